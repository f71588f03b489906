// CHubDevices: the audio hub's device half: the output and input of the selected interface kind.
#include "audio/HubDevices.h"

#include "audio/AsioHost.h"
#include "audio/AudioDevices.h"
#include "audio/CoreCapture.h"
#include "audio/CorePlay.h"
#include "audio/EndpointComponent.h"
#include "audio/WavePlay.h"
#include "audio/WaveRecord.h"
#include "audio/WaveSystem.h"
#include "base/Trace.h"
#include "codec/CodingParams.h"

namespace kestrel {
namespace {

// The text of an ASIO driver index that has no driver behind it.
constexpr const char* kNoAsioDevice = "ASIO device does not exist or is already open.";
// Capture runs its blocks this much longer than playout, in this many blocks.
constexpr int kCaptureExtraMs = 3;
// Capture blocks are coreBlockTime + kCaptureExtraMs long, 15 deep. For example, a 10 ms setting
// gives 13 ms blocks.
constexpr int kCaptureBufferBlocks = 15;

}  // namespace

// The factories are only stored here and called in Init. An empty factory leaves that interface
// kind absent.
CHubDevices::CHubDevices(std::function<std::shared_ptr<CEndpointComponent>()> endpoints,
                         std::function<std::unique_ptr<CAsioDriverList>()> asioDrivers,
                         const AudioHubSettings& settings,
                         std::function<std::unique_ptr<CWaveSystem>()> waveDevices)
    : endpoints_(std::move(endpoints)),
      settings_(settings),
      asioDrivers_(std::move(asioDrivers)),
      waveDevices_(std::move(waveDevices)) {}

// Core clients are stopped only while they hold a client handle. ASIO is closed, and both WAVE
// objects are stopped.
CHubDevices::~CHubDevices() {
    // A client left open by a failed start stops here too: nothing plays
    // after this.
    if (corePlay_ && corePlay_->ClientHandle()) corePlay_->Stop();
    if (coreCapture_ && coreCapture_->ClientHandle()) coreCapture_->Stop();
    if (asio_) asio_->Close();
    if (wavePlay_) wavePlay_->Stop();
    if (waveRecord_) waveRecord_->Stop();
}

// Each kind is set up on its own, and a failure only traces and leaves that kind's pointers null.
void CHubDevices::Init(RateQuality quality) {
    inputBoost_ = settings_.inputBoost;
    outputBoost_ = settings_.outputBoost;

    // WAVE devices: opened for each call or local playback.
    if (waveDevices_) waveSystem_ = waveDevices_();
    if (waveSystem_) {
        const bool src = settings_.waveSrc != 0;
        auto play = std::make_unique<CWavePlay>(*waveSystem_);
        auto record = std::make_unique<CWaveRecord>(*waveSystem_);
        // Play and record are kept only if both initialise, so wavePlay_ and waveRecord_ are
        // either both set or both null.
        if (play->Init(settings_.playBlockTime, src, quality) &&
            record->Init(settings_.recBlockTime, settings_.recNumBlocks, src, quality)) {
            play->SetDevice(settings_.playCard);
            record->SetDevice(settings_.recCard);
            play->SetLevel(settings_.playLevel + outputBoost_);
            play->SetAdaptive(settings_.adaptivePlayout);
            record->SetLevel(settings_.recLevel + inputBoost_);
            play->SetWakeEvent(&wake_);
            record->SetWakeEvent(&wake_);
            wavePlay_ = std::move(play);
            waveRecord_ = std::move(record);
        } else {
            Trace("CAudioHub.Init: the WAVE buffers cannot be allocated\n");
        }
    }

    // ASIO drivers: the list is read now, a driver opened before a call.
    if (asioDrivers_) asioList_ = asioDrivers_();
    if (asioList_) {
        asio_ = std::make_unique<CAsioHost>(*asioList_, quality);
        // If the driver list cannot be read, asio_ is dropped, so Asio() stays null even when ASIO
        // is the selected kind.
        if (asio_->ReadDriverList()) {
            asio_->SelectDriver(settings_.asioCard, settings_.asioInput, settings_.asioOutput);
            asio_->SetBlockTime(settings_.asioBlockTime);
            asio_->SetLevel(settings_.playLevel);
            asio_->SetAdaptive(settings_.adaptivePlayout);
            asio_->SetInputLevel(settings_.recLevel + inputBoost_);
            asio_->SetWakeEvent(&wake_);
        } else {
            Trace("CAudioHub.Init: the ASIO drivers cannot be listed\n");
            asio_.reset();
        }
    }

    // Shared-mode endpoints count as there only when the sound server
    // answers now; without one the shared-mode kind runs on WAVE devices.
    if (endpoints_) component_ = endpoints_();
    // sharedAvailable_ is decided once, here; ApplySettings reuses it. kind_ is chosen before the
    // component check below, so the kind does not depend on the clients being set up.
    sharedAvailable_ = component_ && component_->Available();
    kind_ = UsableKind(settings_.interfaceKind);
    // Their failure leaves the other kinds usable.
    if (!component_) return;
    const int blockTime = settings_.coreBlockTime;
    auto play = std::make_unique<CCorePlay>(*component_);
    auto capture = std::make_unique<CCoreCapture>(*component_);
    // As with WAVE, the play and capture clients are kept only as a pair.
    if (play->Init(blockTime, quality) &&
        capture->Init(blockTime + kCaptureExtraMs, kCaptureBufferBlocks, quality)) {
        play->SetDevice(settings_.coreOutput);
        capture->SetDevice(settings_.coreInput);
        play->SetLevel(settings_.playLevel);
        play->SetAdaptive(settings_.adaptivePlayout);
        capture->SetLevel(settings_.recLevel + inputBoost_);
        corePlay_ = std::move(play);
        coreCapture_ = std::move(capture);
    } else {
        Trace("CAudioHub.Init: the shared-mode clients cannot be set up\n");
    }
}

// Only the shared kind is replaced. A selected ASIO without a driver stays ASIO, so Asio() is
// null, HasOutput is false, and UnavailableText gives the ASIO text.
int CHubDevices::UsableKind(int kind) const {
    return kind == AIK_SHARED && !sharedAvailable_ ? AIK_WAVE : kind;
}

// These accessors return non-null only for the current kind_, so the dispatch methods below reach
// one kind at a time.
CCorePlay* CHubDevices::SharedOutput() const {
    return kind_ == AIK_SHARED ? corePlay_.get() : nullptr;
}

CCoreCapture* CHubDevices::SharedInput() const {
    return kind_ == AIK_SHARED ? coreCapture_.get() : nullptr;
}

CAsioHost* CHubDevices::Asio() const {
    return kind_ == AIK_ASIO ? asio_.get() : nullptr;
}

CWavePlay* CHubDevices::WaveOutput() const {
    return kind_ == AIK_WAVE ? wavePlay_.get() : nullptr;
}

CWaveRecord* CHubDevices::WaveInput() const {
    return kind_ == AIK_WAVE ? waveRecord_.get() : nullptr;
}

bool CHubDevices::HasOutput() const {
    return SharedOutput() != nullptr || Asio() != nullptr || WaveOutput() != nullptr;
}

bool CHubDevices::HasInput() const {
    return SharedInput() != nullptr || Asio() != nullptr || WaveInput() != nullptr;
}

// Opens the driver at kDeviceRate and starts it. On failure it keeps the driver's text, or the
// fixed text if that is empty, and closes the driver so the next attempt starts from closed.
bool CHubDevices::StartAsio() {
    CAsioHost* asio = Asio();
    if (!asio) {
        error_ = UnavailableText(true);
        return false;
    }
    if (asio->Open(kDeviceRate) && asio->Start()) return true;
    error_ = asio->GetErrorText();
    if (error_.empty()) error_ = kNoAsioDevice;
    asio->Close();
    return false;
}

// Closes the driver only when neither direction is open, so stopping the output while input runs
// keeps it open.
void CHubDevices::CloseAsioWhenIdle() {
    if (asio_ && !asio_->OutputOpen() && !asio_->InputOpen()) asio_->Close();
}

// The output flag chooses the direction wording for the shared and WAVE texts. The ASIO text is
// the same for both directions.
std::string CHubDevices::UnavailableText(bool output) const {
    switch (kind_) {
        case AIK_ASIO:
            return kNoAsioDevice;
        case AIK_SHARED:
            return SharedDeviceErrorText("no shared-mode endpoints are available", output);
        default:
            return WaveDeviceErrorText(kWaveBadDeviceId, output);
    }
}

// Needs a valid wake_. Attaches it to every core client that holds a handle, whatever kind_ is.
void CHubDevices::AttachWake() {
    if (!component_ || !wake_.IsValid()) return;
    if (corePlay_ && corePlay_->ClientHandle())
        component_->ClientSetWakeEvent(corePlay_->ClientHandle(), &wake_);
    if (coreCapture_ && coreCapture_->ClientHandle()) {
        component_->ClientSetWakeEvent(coreCapture_->ClientHandle(), &wake_);
    }
}

void CHubDevices::ApplySettings(const AudioHubSettings& settings) {
    // Stopping goes to the clients themselves (not through the kind), so a
    // change of kind cannot leave one running unowned.
    kind_ = UsableKind(settings.interfaceKind);
    // The driver and channels take effect when the driver is opened next.
    if (asio_) asio_->SelectDriver(settings.asioCard, settings.asioInput, settings.asioOutput);
    if (wavePlay_) wavePlay_->SetDevice(settings.playCard);
    if (waveRecord_) waveRecord_->SetDevice(settings.recCard);
    if (CCorePlay* out = SharedOutput()) out->SetDevice(settings.coreOutput);
    if (CCoreCapture* in = SharedInput()) in->SetDevice(settings.coreInput);
    // A running client was started again on its new endpoint.
    AttachWake();
}

// Non-ASIO kinds are not checked up front. For ASIO, the driver is opened and started here, so
// true leaves it running, and false leaves the reason in error_.
bool CHubDevices::CanOpen() {
    if (kind_ != AIK_ASIO) return true;
    return StartAsio();
}

// The text is handed over once. It is cleared after the move because a moved-from string is valid
// but unspecified.
bool CHubDevices::TakeErrorText(std::string& out) {
    if (error_.empty()) return false;
    out = std::move(error_);
    error_.clear();
    return true;
}

// ---- output -------------------------------------------------------------

bool CHubDevices::OpenOutput(int codingType, int sourceRate, int deviceMode, bool localPlayback) {
    // asioLocal_ records local playback so that StopOutput can undo the smoothing set here. If a
    // format fails, the output is stopped and the driver closes if input is idle.
    if (CAsioHost* asio = Asio()) {
        asioLocal_ = localPlayback;
        if (localPlayback) {
            // The library item as it comes; the input stays off.
            asio->SetInputSmoothing(1);
            asio->SetOutputSmoothing(30, 0);
        }
        if (!StartAsio()) return false;
        if (!asio->SetOutputFormat(codingType, sourceRate, deviceMode) ||
            (localPlayback && !asio->SetInputFormat(codingType, sourceRate, deviceMode))) {
            error_ = asio->GetErrorText();
            asio->StopOutput();
            CloseAsioWhenIdle();
            return false;
        }
        return true;
    }
    // WAVE objects received wake_ in Init, so no AttachWake is needed on this path.
    if (CWavePlay* wave = WaveOutput()) {
        if (localPlayback) wave->SetSmoothing(30, 0);
        wave->SetFormat(sourceRate, deviceMode);
        if (!wave->Start()) {
            error_ = wave->GetLastError();
            return false;
        }
        return true;
    }
    CCorePlay* out = SharedOutput();
    if (!out) {
        error_ = UnavailableText(true);
        return false;
    }
    if (localPlayback) out->SetSmoothing(30, 0);
    out->SetFormat(codingType, kDeviceRate, sourceRate, deviceMode);
    if (!out->Start()) {
        error_ = out->GetLastError();
        return false;
    }
    // Attached only after Start, because AttachWake skips a client that has no handle yet.
    AttachWake();
    return true;
}

// Stops the outputs of every kind present, not just the current one.
void CHubDevices::StopOutput() {
    if (corePlay_) corePlay_->Stop();
    if (wavePlay_) wavePlay_->Stop();
    if (asio_) {
        asio_->StopOutput();
        if (asioLocal_) {
            // Local playback set the input up too, with both directions in
            // its own modes; a call starts from the usual ones.
            asio_->StopInput();
            // Puts back the call smoothing values of 10 and 10, 0 in place of local playback's 1
            // and 30, 0.
            asio_->SetInputSmoothing(10);
            asio_->SetOutputSmoothing(10, 0);
            asioLocal_ = false;
        }
        CloseAsioWhenIdle();
    }
}

// Only shared and WAVE output need this call; ASIO does nothing here.
void CHubDevices::Activate() {
    if (CCorePlay* out = SharedOutput()) out->Activate();
    if (CWavePlay* wave = WaveOutput()) wave->Poll();
}

// Checks ASIO, then WAVE, then shared, and at most one of these is non-null. With no output it
// returns 0.
int CHubDevices::Play(const int16_t* pcm, int bytes) {
    if (CAsioHost* asio = Asio()) return asio->AddData(pcm, bytes);
    if (CWavePlay* wave = WaveOutput()) return wave->AddData(pcm, bytes);
    CCorePlay* out = SharedOutput();
    return out ? out->AddData(pcm, bytes) : 0;
}

void CHubDevices::SetMixParams(int rate, int deviceMode) {
    // For ASIO, mixing is also switched on here.
    if (CAsioHost* asio = Asio()) {
        asio->SetMixFormat(rate, deviceMode);
        asio->SetMixing(true);
    }
    if (CCorePlay* out = SharedOutput()) out->SetMixParams(rate, deviceMode);
    if (CWavePlay* wave = WaveOutput()) wave->SetMixParams(rate, deviceMode);
}

int CHubDevices::GetMixSpace() const {
    if (CAsioHost* asio = Asio()) return asio->GetMixSpace();
    if (CWavePlay* wave = WaveOutput()) return wave->GetMixSpace();
    CCorePlay* out = SharedOutput();
    return out ? out->GetMixSpace() : 0;
}

int CHubDevices::AddMix(const int16_t* pcm, int bytes) {
    if (CAsioHost* asio = Asio()) return asio->AddMixData(pcm, bytes);
    if (CWavePlay* wave = WaveOutput()) return wave->AddMixData(pcm, bytes);
    CCorePlay* out = SharedOutput();
    return out ? out->AddMixData(pcm, bytes) : 0;
}

// ---- input --------------------------------------------------------------

bool CHubDevices::OpenInput(int rate, int captureMode) {
    // ASIO input always uses CT_PCM at the requested rate.
    if (CAsioHost* asio = Asio()) {
        if (!StartAsio()) return false;
        if (!asio->SetInputFormat(CT_PCM, rate, captureMode)) {
            error_ = asio->GetErrorText();
            return false;
        }
        return true;
    }
    if (CWaveRecord* wave = WaveInput()) {
        wave->SetFormat(rate, captureMode);
        // WAVE input uses Open, where the other input paths use Start.
        if (!wave->Open()) {
            error_ = wave->GetLastError();
            return false;
        }
        return true;
    }
    CCoreCapture* in = SharedInput();
    if (!in) {
        error_ = UnavailableText(false);
        return false;
    }
    in->SetFormat(kDeviceRate, rate, captureMode);
    if (!in->Start()) {
        error_ = in->GetLastError();
        return false;
    }
    AttachWake();
    return true;
}

// Like StopOutput, this stops the input of every kind present.
void CHubDevices::StopInput() {
    if (coreCapture_) coreCapture_->Stop();
    if (waveRecord_) waveRecord_->Stop();
    if (asio_) {
        asio_->StopInput();
        CloseAsioWhenIdle();
    }
}

// With no input for the current kind it returns 0.
int CHubDevices::Capture(int16_t* pcm, int bytes) {
    if (CAsioHost* asio = Asio()) return asio->Read(pcm, bytes);
    if (CWaveRecord* wave = WaveInput()) return wave->Read(pcm, bytes);
    CCoreCapture* in = SharedInput();
    return in ? in->Read(pcm, bytes) : 0;
}

// ---- levels -------------------------------------------------------------

void CHubDevices::SetOutputLevel(int32_t level) {
    if (asio_) asio_->SetLevel(level + outputBoost_);
    if (wavePlay_) wavePlay_->SetLevel(level + outputBoost_);
    if (CCorePlay* out = SharedOutput()) out->SetLevel(level + outputBoost_);
}

// Unlike SetOutputLevel, muting reaches only the current kind's output.
void CHubDevices::SetOutputMute(bool on) {
    if (CAsioHost* asio = Asio()) asio->SetMute(on);
    if (CCorePlay* out = SharedOutput()) out->SetMute(on);
    if (CWavePlay* wave = WaveOutput()) wave->SetMute(on);
}

void CHubDevices::SetOutputPaused(bool on) {
    if (CAsioHost* asio = Asio()) {
        if (on) {
            asio->Pause();
        } else {
            asio->Continue();
        }
    }
    if (CWavePlay* wave = WaveOutput()) {
        if (on) {
            wave->Pause();
        } else {
            wave->Continue();
        }
    }
    CCorePlay* out = SharedOutput();
    if (!out) return;
    if (on) {
        out->Pause();
    } else {
        out->Continue();
    }
}

// inputParam goes to capture; outputParam and flag go to playback.
void CHubDevices::SetSmoothing(int32_t inputParam, int32_t outputParam, int32_t flag) {
    if (CAsioHost* asio = Asio()) {
        asio->SetInputSmoothing(inputParam);
        asio->SetOutputSmoothing(outputParam, flag);
    }
    if (CCoreCapture* in = SharedInput()) in->SetSmoothing(inputParam);
    if (CCorePlay* out = SharedOutput()) out->SetSmoothing(outputParam, flag);
    if (CWaveRecord* in = WaveInput()) in->SetSmoothing(inputParam);
    if (CWavePlay* out = WaveOutput()) out->SetSmoothing(outputParam, flag);
}

// The peaks stay 0 when the current kind has no output.
void CHubDevices::GetOutputPeaks(int& left, int& right) {
    left = right = 0;
    if (CAsioHost* asio = Asio()) asio->GetPeaks(&left, &right);
    if (CCorePlay* out = SharedOutput()) out->GetPeaks(&left, &right);
    if (CWavePlay* wave = WaveOutput()) wave->GetPeaks(&left, &right);
}

// Reports only for an output that is open and adaptive: ASIO checks OutputOpen, WAVE checks Open,
// and shared checks Running. When it returns false, delayMs and ratio are left untouched.
bool CHubDevices::GetPlayout(double& delayMs, double& ratio) const {
    if (const CAsioHost* asio = Asio(); asio && asio->OutputOpen() && asio->Adaptive()) {
        delayMs = asio->PlayoutDelayMs();
        ratio = asio->PlayoutRatio();
        return true;
    }
    if (const CWavePlay* wave = WaveOutput(); wave && wave->Open() && wave->Adaptive()) {
        delayMs = wave->PlayoutDelayMs();
        ratio = wave->PlayoutRatio();
        return true;
    }
    const CCorePlay* out = SharedOutput();
    if (!out || !out->Running() || !out->Adaptive()) return false;
    delayMs = out->PlayoutDelayMs();
    ratio = out->PlayoutRatio();
    return true;
}

// The peaks stay 0 when the current kind has no input.
void CHubDevices::GetInputPeaks(int& left, int& right) {
    left = right = 0;
    if (CAsioHost* asio = Asio()) asio->GetInputPeaks(&left, &right);
    if (CCoreCapture* in = SharedInput()) in->GetPeaks(&left, &right);
    if (CWaveRecord* wave = WaveInput()) wave->GetPeaks(&left, &right);
}

}  // namespace kestrel
