// CHubDevices: the audio hub's device half: the output and input of the selected interface kind.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "audio/AudioHubSettings.h"
#include "codec/RateConverter.h"
#include "platform/EventWaiter.h"

namespace kestrel {

class CAsioDriverList;
class CAsioHost;
class CCoreCapture;
class CCorePlay;
class CEndpointComponent;
class CWavePlay;
class CWaveRecord;
class CWaveSystem;

// Opens and runs the output and input of the interface kind the settings
// select (AudioHubSettings::interfaceKind). Shared-mode endpoints play through
// CCorePlay and capture through CCoreCapture over the endpoint component;
// ASIO drivers through CAsioHost, whose driver is opened and started before a
// call (CanOpen) or for local playback, and closed when both directions have
// stopped; WAVE devices through CWavePlay and CWaveRecord, opened for each
// call or local playback and stopped at its end. Keeps the output's level
// (with the boost), mute, pause, smoothing and mix input, and wakes the
// owner's thread when a device has played or captured a block.
//
// Every operation belongs to the thread that owns the hub; the device threads
// only touch the clients' rings and the wake event. Opening fails with false
// and leaves a text for TakeErrorText.
class CHubDevices {
public:
    // The rate the shared-mode devices run at.
    static constexpr int kDeviceRate = 48000;

    // endpoints: the shared-mode component (empty, or null from it: none);
    // asioDrivers: the ASIO kind's drivers; waveDevices: the WAVE devices
    // (each empty, or null from it: none).
    CHubDevices(std::function<std::shared_ptr<CEndpointComponent>()> endpoints,
                std::function<std::unique_ptr<CAsioDriverList>()> asioDrivers,
                const AudioHubSettings& settings,
                std::function<std::unique_ptr<CWaveSystem>()> waveDevices = nullptr);
    // Stops both clients: no device callback runs after it has returned.
    ~CHubDevices();
    CHubDevices(const CHubDevices&) = delete;
    CHubDevices& operator=(const CHubDevices&) = delete;

    // Sets up the shared-mode clients with the settings the devices were
    // made with, every converter with quality. Their failure only leaves the
    // shared-mode kind without devices.
    void Init(RateQuality quality);
    // The interface kind in use: the settings' kind, except that shared-mode
    // endpoints without a sound server at Init fall back to WAVE devices.
    int Kind() const { return kind_; }
    // A descriptor that becomes readable when a device has played or
    // captured a block; -1 when there is none.
    int WaitDescriptor() const { return wake_.Fd(); }
    // Takes the interface kind and the shared-mode endpoints from settings;
    // a running client moves to its new endpoint.
    void ApplySettings(const AudioHubSettings& settings);
    // Before a call: the ASIO kind opens and starts its driver now. False,
    // with the error text, when the kind's devices cannot be had.
    bool CanOpen();
    // Whether the kind has an output to play or mix into, and an input.
    bool HasOutput() const;
    bool HasInput() const;

    // Output: codingType and sourceRate of the audio handed to Play, in
    // deviceMode; localPlayback: a library item played while idle.
    bool OpenOutput(int codingType, int sourceRate, int deviceMode, bool localPlayback);
    void StopOutput();
    // Gives the output its next share of the device's time (shared mode).
    void Activate();
    // Bytes of PCM handed to the output; returns the bytes it took.
    int Play(const int16_t* pcm, int bytes);
    // Audio mixed into the output (library audio heard locally, the notify
    // sound), in the format SetMixParams last set.
    void SetMixParams(int rate, int deviceMode);
    int GetMixSpace() const;
    int AddMix(const int16_t* pcm, int bytes);

    // Input at rate in captureMode (DM_MONO_MIX mixes both channels).
    bool OpenInput(int rate, int captureMode);
    void StopInput();
    // Up to bytes of captured PCM; returns the bytes read.
    int Capture(int16_t* pcm, int bytes);

    // Output level in 0.1 neper steps; the output boost is added.
    void SetOutputLevel(int32_t level);
    void SetOutputMute(bool on);
    void SetOutputPaused(bool on);
    // Input smoothing parameter (0: corrections on) and output mode and
    // correction, as CCoreCapture and CCorePlay define them.
    void SetSmoothing(int32_t inputParam, int32_t outputParam, int32_t flag);
    // Peaks since the last call, each 0..32767 (0 without a device).
    void GetOutputPeaks(int& left, int& right);
    void GetInputPeaks(int& left, int& right);
    // The adaptive playout's queue delay in ms and its resampling ratio;
    // false when the output does not play out adaptively (or is stopped).
    bool GetPlayout(double& delayMs, double& ratio) const;

    // The last device error; false (out untouched) when there is none.
    // Taking it clears it.
    bool TakeErrorText(std::string& out);

    // The shared-mode clients (null when the kind has none).
    CCorePlay* SharedOutput() const;
    CCoreCapture* SharedInput() const;
    // The ASIO host (null when the kind is another).
    CAsioHost* Asio() const;
    // The WAVE output and input (null when the kind is another).
    CWavePlay* WaveOutput() const;
    CWaveRecord* WaveInput() const;

private:
    // kind, or WAVE for shared mode when no sound server answered at Init.
    int UsableKind(int kind) const;
    // The device error text of an interface kind that has no device here.
    std::string UnavailableText(bool output) const;
    void AttachWake();
    // Opens and starts the selected driver; false with the error text.
    bool StartAsio();
    // Closes the driver once neither direction uses it.
    void CloseAsioWhenIdle();

    std::function<std::shared_ptr<CEndpointComponent>()> endpoints_;
    AudioHubSettings settings_;
    // Declared before the device objects: it outlives their device threads.
    WakeEvent wake_;
    std::shared_ptr<CEndpointComponent> component_;
    std::unique_ptr<CCorePlay> corePlay_;
    std::unique_ptr<CCoreCapture> coreCapture_;
    std::function<std::unique_ptr<CAsioDriverList>()> asioDrivers_;
    std::unique_ptr<CAsioDriverList> asioList_;
    std::unique_ptr<CAsioHost> asio_;  // after its list: it refers to it
    std::function<std::unique_ptr<CWaveSystem>()> waveDevices_;
    std::unique_ptr<CWaveSystem> waveSystem_;
    std::unique_ptr<CWavePlay> wavePlay_;  // after their system: they refer to it
    std::unique_ptr<CWaveRecord> waveRecord_;
    bool asioLocal_ = false;        // the driver plays a library item while idle
    bool sharedAvailable_ = false;  // the sound server answered at Init
    int kind_ = 0;
    int inputBoost_ = 0;
    int outputBoost_ = 0;
    std::string error_;
};

}  // namespace kestrel
