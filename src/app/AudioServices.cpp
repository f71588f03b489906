// The audio hub's services for this program: the endpoint back end and the WAVE reader for sound files.
#include "app/AudioServices.h"

#include <mutex>
#include <string>
#include <vector>

#include "app/AudioDeviceSet.h"
#include "audio/AsioDriver.h"
#include "audio/SoundFileReader.h"
#include "audio/backends/AsioDriverFactory.h"
#include "audio/backends/EndpointFactory.h"
#include "base/Trace.h"
#include "media/WaveReader.h"
#include "store/Settings.h"

namespace kestrel {
namespace {

// The hub's sound files (the notify sound) through the WAVE reader, which
// also decodes compressed WAVE formats.
class CWaveSoundReader final : public CSoundFileReader {
public:
    // Sound files are only ever opened for reading.
    bool Open(const std::string& path) override { return reader_.Open(path, CWaveReader::kModeRead); }
    void GetParams(CodingParams& out) const override { reader_.GetParams(out); }
    int64_t Length() const override { return reader_.Length(); }
    uint32_t Read(void* buffer, uint32_t count) override { return reader_.Read(buffer, count); }

private:
    CWaveReader reader_;
};

}  // namespace

// The state lives behind a shared_ptr captured by value, so every copy of the returned function
// shares one lock and one result.
EndpointSource EndpointsFromSettings() {
    struct Shared {
        std::mutex mutex;
        bool made = false;
        std::shared_ptr<CEndpointComponent> component;
    };
    auto shared = std::make_shared<Shared>();
    return [shared]() -> std::shared_ptr<CEndpointComponent> {
        std::lock_guard<std::mutex> lock(shared->mutex);
        if (shared->made) return shared->component;
        // Set before the attempt, so a failed choice is traced once and every later call returns
        // the stored null without trying again.
        shared->made = true;
        EndpointBackend backend = EndpointBackend::kPulse;
        std::string error;
        // Read from a freshly made CSettings on the first call, not from a settings object the
        // caller holds.
        if (!ChooseEndpointBackend(CSettings().GetString("Audio", "Backend", ""), backend, error)) {
            Trace("AudioServices.Endpoints: %s\n", error.c_str());
            return nullptr;
        }
        VirtualComponentOptions options;
        // The environment's options are read only for the virtual back end; the other back ends
        // get them default-constructed.
        if (backend == EndpointBackend::kVirtual && !VirtualOptionsFromEnvironment(options, error)) {
            Trace("AudioServices.Endpoints: %s\n", error.c_str());
            return nullptr;
        }
        shared->component = CreateEndpointComponent(backend, options);
        return shared->component;
    };
}

std::unique_ptr<CAsioDriverList> AsioDriversFromSettings(const CSettings& settings) {
    std::vector<std::string> servers;
    const std::string list = settings.GetJackServers();
    size_t start = 0;
    // The `<=` also handles the piece after the last comma, and an empty list once. For " a, ,b "
    // the pieces trim to "a", "" and "b", and the empty one is skipped; an all-blank piece is
    // cleared by the first erase.
    while (start <= list.size()) {
        size_t comma = list.find(',', start);
        if (comma == std::string::npos) comma = list.size();
        std::string name = list.substr(start, comma - start);
        name.erase(0, name.find_first_not_of(" \t"));
        name.erase(name.find_last_not_of(" \t") + 1);
        if (!name.empty()) servers.push_back(std::move(name));
        start = comma + 1;
    }
    return CreateAsioDriverList(std::move(servers), settings.GetJackClientName());
}

std::string AudioDeviceDescription(const CSettings& settings, const EndpointSource& endpoints) {
    // The set takes a non-const CSettings, so it works on a copy and the caller's settings stay as
    // passed.
    CSettings copy = settings;
    // Without endpoints, a new source is made and called once, so its component is not shared with
    // any hub's.
    CAudioDeviceSet set(copy, endpoints ? endpoints() : EndpointsFromSettings()());
    return set.Devices().DeviceDescription();
}

std::function<std::unique_ptr<CSoundFileReader>()> WaveSoundFiles() {
    // Each call gives a new reader of its own.
    return [] { return std::make_unique<CWaveSoundReader>(); };
}

}  // namespace kestrel
