// The audio hub's services for this program: the endpoint back end and the WAVE reader for sound files.
#pragma once

#include <functional>
#include <memory>
#include <string>

namespace kestrel {

class CAsioDriverList;
class CEndpointComponent;
class CSettings;
class CSoundFileReader;

// Gives an endpoint component to the hubs that ask (null: none).
using EndpointSource = std::function<std::shared_ptr<CEndpointComponent>()>;

// A source of the component the environment or the settings choose
// (KESTREL_AUDIO, else "Backend" of section "Audio": PulseAudio or the
// virtual device), made when a hub first asks and shared by every later hub
// of the source. A bad choice gives null and is traced. Any thread.
EndpointSource EndpointsFromSettings();

// The ASIO kind's drivers: the default JACK server and those named by
// "Servers" of section "JACK" (comma-separated), our client named
// "ClientName" there. An empty list in a build without JACK. Any thread.
std::unique_ptr<CAsioDriverList> AsioDriversFromSettings(const CSettings& settings);

// The description of the chosen input for the version report ("WAVE: ...",
// "ASIO: ...", "Core: ..."; see CAudioDevices::DeviceDescription), reading
// these endpoints (empty: those the settings choose) and the drivers the
// settings name. UI thread, at start.
std::string AudioDeviceDescription(const CSettings& settings, const EndpointSource& endpoints);

// Readers of the hubs' sound files (the notify sound) through the WAVE
// reader, which also decodes compressed WAVE formats. Any thread.
std::function<std::unique_ptr<CSoundFileReader>()> WaveSoundFiles();

}  // namespace kestrel
