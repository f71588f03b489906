// CAudioHub: the engine's one way to the sound devices: device side, library and notify sound, codec pumps.
#include "audio/AudioHub.h"

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <new>

#include "audio/AudioDevices.h"
#include "audio/CoreCapture.h"
#include "audio/CorePlay.h"
#include "audio/EndpointComponent.h"
#include "audio/SoundFileReader.h"
#include "base/Trace.h"
#include "codec/Codec.h"

namespace kestrel {
namespace {

// The text of an ASIO driver index that has no driver behind it.
constexpr const char* kNoAsioDevice = "ASIO device does not exist or is already open.";
// Capture runs its blocks this much longer than playout, in this many blocks.
constexpr int kCaptureExtraMs = 3;
constexpr int kCaptureBufferBlocks = 15;
// A lossless frame may exceed its block of PCM by this much (length prefix
// and frame overhead).
constexpr int kLosslessFrameRoom = 16;
constexpr int kWaveBadDevice = 2;  // MMSYSERR_BADDEVICEID

bool Mono(int deviceMode) {
    return deviceMode == DM_MONO;
}

int16_t Clip(int v) {
    return static_cast<int16_t>(std::clamp(v, -32768, 32767));
}

// The file name in the current folder.
std::string InCurrentFolder(const char* name) {
    char buffer[4096];
    if (!getcwd(buffer, sizeof buffer)) return name;
    std::string path = buffer;
    if (path.empty() || path.back() != '/') path += '/';
    return path + name;
}

}  // namespace

// ---- buffers ------------------------------------------------------------

void CAudioHub::Buffer::Consume(int bytes) {
    bytes = std::clamp(bytes, 0, fill);
    std::memmove(data, data + bytes, static_cast<size_t>(fill - bytes));
    fill -= bytes;
}

void CAudioHub::Buffer::SetCapacity(int bytes) {
    capacity = std::clamp(bytes, 0, kBufferBytes);
}

// ---- life ---------------------------------------------------------------

CAudioHub::CAudioHub(AudioHubServices services, const AudioHubSettings& settings)
    : services_(std::move(services)), settings_(settings) {
    if (services_.recordingSink) sink_ = services_.recordingSink;
}

CAudioHub::~CAudioHub() {
    StopPlayback();
    StopEncoder();
    StopDecoder();
    // A client left open by a failed start stops here too: nothing plays
    // after this.
    if (corePlay_ && corePlay_->ClientHandle()) corePlay_->Stop();
    if (coreCapture_ && coreCapture_->ClientHandle()) coreCapture_->Stop();
    // A hub lives for one call: what records the call ends with it.
    sink_->CallEnded();
}

bool CAudioHub::Init(int fastCpu) {
    fastCpu_ = fastCpu;
    // Every rate converter of the hub's clients and player uses this filter.
    const RateQuality quality = settings_.highQualitySrc != 0 ? RateQuality::High : RateQuality::Standard;
    if (!player_.Init(fastCpu != 0, quality)) {
        Trace("CAudioHub.Init: the library player cannot start\n");
        return false;
    }
    kind_ = settings_.interfaceKind;
    inputBoost_ = settings_.inputBoost;
    outputBoost_ = settings_.outputBoost;
    monoMix_ = settings_.monoMix;

    // WAVE devices and ASIO drivers have no back end here: their kinds fail
    // when a device is opened (UnavailableText).

    // Shared-mode endpoints; their failure leaves the other kinds usable.
    if (services_.endpoints) component_ = services_.endpoints();
    if (component_) {
        const int blockTime = settings_.coreBlockTime;
        auto play = std::make_unique<CCorePlay>(*component_);
        auto capture = std::make_unique<CCoreCapture>(*component_);
        if (play->Init(blockTime, quality) &&
            capture->Init(blockTime + kCaptureExtraMs, kCaptureBufferBlocks, quality)) {
            play->SetDevice(settings_.coreOutput);
            capture->SetDevice(settings_.coreInput);
            play->SetLevel(settings_.playLevel);
            capture->SetLevel(settings_.recLevel + inputBoost_);
            corePlay_ = std::move(play);
            coreCapture_ = std::move(capture);
        } else {
            Trace("CAudioHub.Init: the shared-mode clients cannot be set up\n");
        }
    }

    // A missing or unusable notify sound only means that none is played.
    if (services_.soundFiles) {
        if (std::unique_ptr<CSoundFileReader> reader = services_.soundFiles()) {
            if (notify_.Load(InCurrentFolder(kNotifyFileName), *reader)) notify_.SetLevel(kNotifyLevel);
        }
    }

    allocation_.reset(new (std::nothrow) uint8_t[kAllocationBytes]());
    if (!allocation_) {
        Trace("CAudioHub.Init: no memory for the buffers\n");
        return false;
    }
    uint8_t* at = allocation_.get();
    for (Buffer* b : {&encodedOut_, &decoderIn_, &captureIn_, &decodedOut_}) {
        b->data = at;
        b->fill = 0;
        b->capacity = 0;
        at += kBufferBytes;
    }
    mix_ = at;
    error_.clear();
    return true;
}

CCorePlay* CAudioHub::SharedOutput() const {
    return kind_ == AIK_SHARED ? corePlay_.get() : nullptr;
}

CCoreCapture* CAudioHub::SharedInput() const {
    return kind_ == AIK_SHARED ? coreCapture_.get() : nullptr;
}

std::string CAudioHub::UnavailableText(bool output) const {
    switch (kind_) {
        case AIK_ASIO:
            return kNoAsioDevice;
        case AIK_SHARED:
            return SharedDeviceErrorText("no shared-mode endpoints are available", output);
        default:
            return WaveDeviceErrorText(kWaveBadDevice, output);
    }
}

void CAudioHub::AttachWake() {
    if (!component_ || !wake_.IsValid()) return;
    if (corePlay_ && corePlay_->ClientHandle())
        component_->ClientSetWakeEvent(corePlay_->ClientHandle(), &wake_);
    if (coreCapture_ && coreCapture_->ClientHandle()) {
        component_->ClientSetWakeEvent(coreCapture_->ClientHandle(), &wake_);
    }
}

// ---- settings, levels, peaks --------------------------------------------

void CAudioHub::ApplyAudioSettings(const AudioHubSettings& settings) {
    // Stopping goes to the clients themselves (not through the kind), so a
    // change of kind cannot leave one running unowned.
    kind_ = settings.interfaceKind;
    if (CCorePlay* out = SharedOutput()) out->SetDevice(settings.coreOutput);
    if (CCoreCapture* in = SharedInput()) in->SetDevice(settings.coreInput);
    // A running client was started again on its new endpoint.
    AttachWake();
}

void CAudioHub::SetOutputLevel(int32_t level) {
    if (CCorePlay* out = SharedOutput()) out->SetLevel(level + outputBoost_);
}

void CAudioHub::SetLibraryLevel(int32_t level) {
    player_.SetLevel(level);
}

void CAudioHub::SetVoiceOver(bool on) {
    voiceOver_ = on;
}

void CAudioHub::GetPeakLevels(int side, int32_t& left, int32_t& right) {
    int l = 0;
    int r = 0;
    if (side == 1) {
        if (!playing_ || paused_) {
            if (CCoreCapture* in = SharedInput()) in->GetPeaks(&l, &r);
        } else {
            player_.GetPeaks(l, r);
            if (voiceOver_) {
                int inLeft = 0;
                int inRight = 0;
                if (CCoreCapture* in = SharedInput()) in->GetPeaks(&inLeft, &inRight);
                // The mix clips at full scale, and so does its meter.
                l = std::min(l + inLeft, 32767);
                r = std::min(r + inRight, 32767);
            }
        }
    } else if (CCorePlay* out = SharedOutput()) {
        out->GetPeaks(&l, &r);
    }
    left = std::max(left, l);
    right = std::max(right, r);
}

bool CAudioHub::TakeErrorText(std::string& out) {
    if (error_.empty()) return false;
    out = std::move(error_);
    error_.clear();
    return true;
}

bool CAudioHub::PrepareDevice(const AudioHubSettings& settings) {
    monoMix_ = settings.monoMix;
    if (kind_ == AIK_ASIO) {
        error_ = UnavailableText(true);
        return false;
    }
    return true;
}

void CAudioHub::SetOutputMute(bool on) {
    if (CCorePlay* out = SharedOutput()) out->SetMute(on);
}

void CAudioHub::SetOutputPaused(bool on) {
    CCorePlay* out = SharedOutput();
    if (!out) return;
    if (on) {
        out->Pause();
    } else {
        out->Continue();
    }
}

void CAudioHub::SetSmoothing(int32_t inputParam, int32_t outputParam, int32_t flag) {
    if (CCoreCapture* in = SharedInput()) in->SetSmoothing(inputParam);
    if (CCorePlay* out = SharedOutput()) out->SetSmoothing(outputParam, flag);
}

void CAudioHub::SetMixParams(int rate, int deviceMode) {
    if (CCorePlay* out = SharedOutput()) out->SetMixParams(rate, deviceMode);
}

// ---- devices ------------------------------------------------------------

bool CAudioHub::OpenOutput(int codingType, int sourceRate, int deviceMode, bool localPlayback) {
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
    AttachWake();
    return true;
}

bool CAudioHub::OpenInput(int rate, int captureMode) {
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

// ---- notify sound -------------------------------------------------------

void CAudioHub::PlayNotifySound() {
    if (playing_ || !notify_.Rewind() || !InCall()) return;
    SetMixParams(notify_.Params().Samplerate, notify_.Params().DeviceMode);
    notifyPlaying_ = true;
}

void CAudioHub::MixNotifySound() {
    CCorePlay* out = SharedOutput();
    if (!notifyPlaying_ || !out) return;
    const int frame = 2 * ChannelsOfMode(notify_.Params().DeviceMode);
    int want = std::min(out->GetMixSpace(), kBufferBytes);
    want -= want % frame;
    const int got = notify_.Read(mix_, want);
    if (got <= 0) {
        notifyPlaying_ = false;
        return;
    }
    // The device's mix space is counted in its own format; what a converted
    // sound does not fit (or all of it before the output runs) comes again.
    const int used = out->AddMixData(reinterpret_cast<const int16_t*>(mix_), got);
    notify_.Unread(got - used);
}

// ---- library playback ---------------------------------------------------

void CAudioHub::SetPlayFile(const std::string& path) {
    player_.OpenFile(path);
}

bool CAudioHub::StartPlayback() {
    // The item's channels and length are known once the player has opened it.
    player_.WaitIdle(CLibraryPlayer::kPostTimeoutMs);
    if (!player_.IsOpen()) return false;
    if (InCall()) {
        notifyPlaying_ = false;
        playRate_ = encoderCoding_.Samplerate;
        playMode_ = encoderCoding_.DeviceMode;
        localPlayback_ = false;
    } else {
        playRate_ = kDeviceRate;
        playMode_ = player_.GetFileChannels() == 1 ? DM_MONO : DM_STEREO;
        localPlayback_ = true;
    }
    // Converting first, then back to the start: audio the player converted
    // in the old format is dropped with the rewind. A command the player's
    // thread did not take in time would leave it silent or mid-item.
    if (!player_.StartConverting(playRate_, playMode_) || !player_.Rewind()) {
        Trace("CAudioHub.StartPlayback: the library player does not answer\n");
        localPlayback_ = false;
        return false;
    }
    if (localPlayback_) {
        if (!OpenOutput(CT_PCM, kDeviceRate, playMode_, true)) {
            localPlayback_ = false;
            return false;
        }
        decodedOut_.Clear();
        decodedOut_.SetCapacity(kBufferBytes);
    } else {
        SetMixParams(playRate_, playMode_);
    }
    lengthMs_ = player_.GetLength();
    taken_ = 0;
    ended_ = false;
    paused_ = false;
    playing_ = true;
    return true;
}

bool CAudioHub::GetPlaybackProgress(int32_t& position, int32_t& length) {
    length = lengthMs_;
    const int64_t perMs = static_cast<int64_t>(playRate_ / 1000) * 2;
    int64_t ms = perMs > 0 ? taken_ / perMs : 0;
    if (!Mono(playMode_)) ms /= 2;
    position = static_cast<int32_t>(std::min<int64_t>(ms, INT32_MAX));
    return ended_;
}

bool CAudioHub::PausePlayback() {
    if (!playing_) return false;
    // In a call the capture pump stops taking library audio; the output runs on.
    if (localPlayback_) {
        if (CCorePlay* out = SharedOutput()) out->Pause();
    }
    paused_ = true;
    return true;
}

bool CAudioHub::ResumePlayback() {
    if (!playing_) return false;
    if (localPlayback_) {
        if (CCorePlay* out = SharedOutput()) out->Continue();
    }
    paused_ = false;
    return true;
}

bool CAudioHub::StopPlayback() {
    if (!playing_) return false;
    if (localPlayback_) {
        if (corePlay_) corePlay_->Stop();
        decodedOut_.Clear();
    }
    // Back to the start of the item, ready for the next StartPlayback.
    player_.Rewind();
    playing_ = paused_ = ended_ = localPlayback_ = false;
    taken_ = 0;
    return true;
}

// ---- decoder ------------------------------------------------------------

void CAudioHub::AdoptDecoderCoding(const CodingParams& params) {
    decoderCoding_ = params;
    // A lossless frame can be larger than the block of PCM it codes; the
    // input must hold a whole one, or a large frame would never decode.
    if (params.CodingType == CT_LOSSLESS) {
        decoderCoding_.FrameBytes = lossless_.GetDecodeFrameBytes(params) + kLosslessFrameRoom;
    }
}

bool CAudioHub::SetUpDecoder() {
    activeDecoder_ = nullptr;
    const int32_t type = decoderCoding_.CodingType;
    if ((type & kAllowedTypes) == 0) return false;
    decodeMinSpace_ = 0;
    decodedOut_.SetCapacity(0);
    if (type == CT_PCM) {
        decodeMinSpace_ = 4;
        decodedOut_.SetCapacity(decoderCoding_.FrameBytes);
    } else if (CCodec* codec = SelectSessionCodec(type, lossless_, opus_)) {
        codec->SetDecodeParams(decoderCoding_);
        // A decoder that does not open decodes nothing; the call goes on.
        decoderOpen_ = codec->OpenDecoder();
        if (!decoderOpen_) Trace("CAudioHub.StartDecoder: the decoder for type %d does not open\n", type);
        const int n = codec->GetDecodeFrameBytes(decoderCoding_);
        decodeMinSpace_ = n;
        decodedOut_.SetCapacity(n);
        if (type == CT_LOSSLESS) decoderCoding_.FrameBytes = n + kLosslessFrameRoom;
        activeDecoder_ = codec;
    }
    decoderType_ = type;
    StartFrameDecoder();
    return true;
}

void CAudioHub::StartFrameDecoder() {
    frameDecoder_.Stop();
    if (decoderType_ != CT_PCM && activeDecoder_ == nullptr) return;
    // A codec whose decoder did not open keeps the plain step (which yields
    // nothing) rather than make up audio for ever.
    if (activeDecoder_ != nullptr && !decoderOpen_) return;
    if (!frameDecoder_.Start(decoderCoding_, activeDecoder_)) {
        Trace("CAudioHub.StartDecoder: no loss concealment for type %d\n", decoderType_);
        return;
    }
    // This side decodes redundancy wherever the peer sends it.
    frameDecoder_.SetRedundancyDecoding(true);
}

void CAudioHub::FinishDecoderStart() {
    decodedOut_.SetCapacity(decodedOut_.capacity + 4);
    decoderIn_.SetCapacity(decoderCoding_.FrameBytes);
    decodedOut_.Clear();
    decoderIn_.Clear();
}

bool CAudioHub::StartDecoder() {
    if (!allocation_ || decoderCoding_.CodingType == CT_NONE) return false;
    if (decoderType_ != 0) StopDecoder();
    if (decoderCoding_.Direction == DIR_TRANSMIT_ONLY) return true;
    if (!SetUpDecoder()) return false;
    if (!OpenOutput(decoderType_, decoderCoding_.Samplerate, decoderCoding_.DeviceMode, false)) {
        // A refused start leaves the direction stopped.
        if (activeDecoder_) activeDecoder_->CloseDecoder();
        activeDecoder_ = nullptr;
        decoderType_ = 0;
        decodeMinSpace_ = 0;
        return false;
    }
    sink_->SetReceiveFormat(decoderCoding_.Samplerate, decoderCoding_.DeviceMode);
    FinishDecoderStart();
    return true;
}

void CAudioHub::StopDecoder() {
    frameDecoder_.Stop();
    if (activeDecoder_) activeDecoder_->CloseDecoder();
    activeDecoder_ = nullptr;
    if (decoderType_ != 0) {
        if (corePlay_) corePlay_->Stop();
    }
    decoderType_ = 0;
    decodeMinSpace_ = 0;
    decoderIn_.Clear();
    decodedOut_.Clear();
}

bool CAudioHub::SetDecoderCoding(const CodingParams& params, bool* restarted) {
    bool dummy = false;
    bool& changed = restarted ? *restarted : dummy;
    changed = false;
    if (params.Direction == DIR_TRANSMIT_ONLY) {
        StopDecoder();
        return true;
    }
    if (params.CodingType == CT_NONE) {
        StopDecoder();
        changed = true;
        return true;
    }
    if (decoderType_ != 0 && (params.Samplerate != decoderCoding_.Samplerate ||
                              Mono(params.DeviceMode) != Mono(decoderCoding_.DeviceMode))) {
        // Another rate or channel count needs the output opened again.
        StopDecoder();
    }
    if (decoderType_ == 0) {
        changed = true;
        decoderCoding_ = params;
        SetOutputMute(true);
        return StartDecoder();
    }
    if (params.CodingType != decoderType_) {
        // Another codec on the same output format: the output keeps running.
        if (activeDecoder_) activeDecoder_->CloseDecoder();
        decoderIn_.Clear();
        SetOutputMute(true);
        decoderCoding_ = params;
        changed = true;
        if (!SetUpDecoder()) {
            // A type the hub does not take must not be played as if it were
            // the old one.
            StopDecoder();
            return false;
        }
        FinishDecoderStart();
    }
    const int oldFrameBytes = decoderCoding_.FrameBytes;
    AdoptDecoderCoding(params);
    decoderIn_.SetCapacity(decoderCoding_.FrameBytes);
    // Frames of another size (a new bit rate): the decode step follows.
    if (decoderCoding_.FrameBytes != oldFrameBytes && frameDecoder_.Running()) StartFrameDecoder();
    return true;
}

bool CAudioHub::AppendDecoderInput(const uint8_t* data, int bytes) {
    if (!data || bytes <= 0 || bytes > decoderIn_.Space()) return false;
    std::memcpy(decoderIn_.data + decoderIn_.fill, data, static_cast<size_t>(bytes));
    decoderIn_.fill += bytes;
    return true;
}

void CAudioHub::ConcealLoss(int frames) {
    frameDecoder_.NoteLost(frames, decoderIn_.fill);
}

int CAudioHub::GetDecoderInputSpace() const {
    return std::max(decoderIn_.Space(), 0);
}

// ---- encoder ------------------------------------------------------------

bool CAudioHub::SetUpEncoder() {
    activeEncoder_ = nullptr;
    const int32_t type = encoderCoding_.CodingType;
    if ((type & kAllowedTypes) == 0) return false;
    encodeFrameBytes_ = 0;
    encodedOut_.SetCapacity(0);
    captureIn_.SetCapacity(0);
    if (type == CT_PCM) {
        encodeFrameBytes_ = encoderCoding_.FrameBytes;
        encodedOut_.SetCapacity(encoderCoding_.FrameBytes);
        captureIn_.SetCapacity(2 * encoderCoding_.FrameBytes);
    } else if (CCodec* codec = SelectSessionCodec(type, lossless_, opus_)) {
        codec->SetEncodeParams(encoderCoding_);
        if (!codec->OpenEncoder())
            Trace("CAudioHub.StartEncoder: the encoder for type %d does not open\n", type);
        const int b = codec->GetEncodeFrameBytes(encoderCoding_);
        encodedOut_.SetCapacity(type == CT_LOSSLESS ? b + kLosslessFrameRoom : encoderCoding_.FrameBytes);
        encodeFrameBytes_ = b;
        captureIn_.SetCapacity(b);
        activeEncoder_ = codec;
    }
    return true;
}

bool CAudioHub::StartEncoder() {
    if (!allocation_ || encoderCoding_.CodingType == CT_NONE) return false;
    if (encoderType_ != 0) StopEncoder();
    if (encoderCoding_.Direction == DIR_RECEIVE_ONLY) return true;
    if (!SetUpEncoder()) return false;
    const int captureMode =
        monoMix_ != 0 && encoderCoding_.DeviceMode == DM_MONO ? DM_MONO_MIX : encoderCoding_.DeviceMode;
    if (!OpenInput(encoderCoding_.Samplerate, captureMode)) {
        if (activeEncoder_) activeEncoder_->CloseEncoder();
        activeEncoder_ = nullptr;
        encodeFrameBytes_ = 0;
        return false;
    }
    captureFrameBytes_ = 2 * ChannelsOfMode(encoderCoding_.DeviceMode);
    encoderType_ = encoderCoding_.CodingType;
    sink_->SetSendFormat(encoderCoding_.Samplerate, encoderCoding_.DeviceMode);
    FinishEncoderStart();
    return true;
}

void CAudioHub::FinishEncoderStart() {
    captureIn_.SetCapacity(captureIn_.capacity + 4);
    captureIn_.Clear();
    encodedOut_.Clear();
}

void CAudioHub::StopEncoder() {
    if (activeEncoder_) activeEncoder_->CloseEncoder();
    activeEncoder_ = nullptr;
    if (encoderType_ != 0) {
        if (coreCapture_) coreCapture_->Stop();
    }
    encoderType_ = 0;
    encodeFrameBytes_ = 0;
    captureIn_.Clear();
    encodedOut_.Clear();
}

void CAudioHub::StoreEncoderCoding(const CodingParams& params) {
    encoderCoding_ = params;
}

bool CAudioHub::SetEncoderCoding(const CodingParams& params) {
    if (params.CodingType == CT_NONE) {
        StopEncoder();
        return true;
    }
    if (encoderType_ != 0) {
        const CodingParams& old = encoderCoding_;
        if (params.Samplerate != old.Samplerate || params.CodingRate != old.CodingRate ||
            params.CodingType != old.CodingType || Mono(params.DeviceMode) != Mono(old.DeviceMode) ||
            (params.CodingType == CT_APTX && params.AptxOption != old.AptxOption)) {
            StopEncoder();
        }
    }
    encoderCoding_ = params;
    if (encoderType_ == 0) return StartEncoder();
    if (activeEncoder_) activeEncoder_->SetEncodeParams(encoderCoding_);
    return true;
}

int CAudioHub::GetEncodedBytes() const {
    return encodedOut_.fill;
}

int CAudioHub::TakeEncoded(uint8_t* out, int bytes) {
    if (!out || bytes <= 0) return 0;
    const int n = std::min(bytes, encodedOut_.fill);
    std::memcpy(out, encodedOut_.data, static_cast<size_t>(n));
    encodedOut_.Consume(n);
    return n;
}

bool CAudioHub::SetLossProtection(bool on, int expectedLossPercent) {
    // Kept by the codec for its next encoder too.
    return opus_.SetLossProtection(on, expectedLossPercent);
}

void CAudioHub::FlushEncoderBacklog() {
    // WAVE recording keeps its blocks queued; it has no back end here.
    if (kind_ == AIK_WAVE) return;
    captureIn_.Clear();
    encodedOut_.Clear();
}

// ---- pumps --------------------------------------------------------------

void CAudioHub::DecodeAndPlay() {
    if (!allocation_) return;
    DecodePump();
    PlayoutPump();
}

void CAudioHub::CaptureAndEncode() {
    if (!allocation_) return;
    CapturePump();
    EncodePump();
}

void CAudioHub::DecodePump() {
    if (decoderType_ == 0) return;
    int need = decoderCoding_.FrameBytes;
    if (decoderType_ == CT_PCM) {
        need = decodeMinSpace_;
    } else if (decoderType_ == CT_LOSSLESS) {
        need = 1;
    }
    if (need <= 0 || decoderIn_.fill < need) return;
    const int space = decodedOut_.Space();
    if (space < decodeMinSpace_ || space <= 0) return;
    int produced = 0;
    int consumed = 0;
    auto* out = reinterpret_cast<int16_t*>(decodedOut_.data + decodedOut_.fill);
    if (frameDecoder_.Running()) {
        int inLen = decoderCoding_.FrameBytes;
        if (decoderType_ == CT_LOSSLESS || decoderType_ == CT_PCM) inLen = decoderIn_.fill;
        produced = frameDecoder_.Decode(decoderIn_.data, inLen, &consumed, out, space);
    } else if (activeDecoder_) {
        const int inLen = decoderType_ == CT_LOSSLESS ? decoderIn_.fill : decoderCoding_.FrameBytes;
        produced =
            activeDecoder_->Decode(decoderIn_.data, inLen, &consumed,
                                   reinterpret_cast<int16_t*>(decodedOut_.data + decodedOut_.fill), space);
    } else if (decoderType_ == CT_PCM) {
        produced = consumed = std::min(decoderIn_.fill, space);
        std::memcpy(decodedOut_.data + decodedOut_.fill, decoderIn_.data, static_cast<size_t>(produced));
    }
    decodedOut_.fill += std::max(produced, 0);
    decoderIn_.Consume(consumed);
}

void CAudioHub::PlayoutPump() {
    CCorePlay* out = SharedOutput();
    if (out) out->Activate();
    if (decoderType_ == 0 && localPlayback_ && playing_) {
        const int got = player_.Read(decodedOut_.data + decodedOut_.fill, decodedOut_.Space());
        if (got > 0) {
            decodedOut_.fill += got;
            taken_ += got;
        } else if (decodedOut_.fill == 0) {
            ended_ = player_.IsEnded();
        }
    }
    if (!out || decodedOut_.fill <= 0) return;
    const int written = out->AddData(reinterpret_cast<const int16_t*>(decodedOut_.data), decodedOut_.fill);
    if (written <= 0) return;
    MixNotifySound();
    sink_->PutReceived(reinterpret_cast<const int16_t*>(decodedOut_.data), written & ~1);
    decodedOut_.Consume(written);
}

void CAudioHub::CapturePump() {
    CCoreCapture* in = SharedInput();
    if (encoderType_ == 0 || !in) return;
    int space = captureIn_.Space();
    space -= space % captureFrameBytes_;
    if (space <= 0) return;
    uint8_t* at = captureIn_.data + captureIn_.fill;
    const int got = in->Read(reinterpret_cast<int16_t*>(at), space);
    if (got <= 0) return;
    auto* captured = reinterpret_cast<int16_t*>(at);
    if (playing_ && !paused_ && !localPlayback_) {
        const int lib = std::max(player_.Read(mix_, got), 0);
        std::memset(mix_ + lib, 0, static_cast<size_t>(got - lib));
        taken_ += lib;
        if (lib == 0) ended_ = player_.IsEnded();
        const auto* library = reinterpret_cast<const int16_t*>(mix_);
        const int count = got / 2;
        if (voiceOver_) {
            for (int i = 0; i < count; ++i) captured[i] = Clip(captured[i] + library[i]);
        } else {
            std::memcpy(captured, library, static_cast<size_t>(got));
        }
        // The operator hears what is sent.
        if (CCorePlay* out = SharedOutput()) out->AddMixData(library, got);
    }
    sink_->PutSent(captured, got);
    captureIn_.fill += got;
}

void CAudioHub::EncodePump() {
    if (encoderType_ == 0 || encodeFrameBytes_ <= 0 || captureIn_.fill < encodeFrameBytes_) return;
    const int space = encodedOut_.Space();
    if (encoderType_ == CT_LOSSLESS) {
        if (encodedOut_.fill != 0) return;
    } else if (space < encoderCoding_.FrameBytes || space <= 0) {
        return;
    }
    int produced = 0;
    int consumed = 0;
    if (activeEncoder_) {
        produced = activeEncoder_->Encode(reinterpret_cast<const int16_t*>(captureIn_.data), captureIn_.fill,
                                          &consumed, encodedOut_.data + encodedOut_.fill, space);
    } else if (encoderType_ == CT_PCM) {
        produced = consumed = std::min(captureIn_.fill, space);
        std::memcpy(encodedOut_.data + encodedOut_.fill, captureIn_.data, static_cast<size_t>(produced));
    }
    encodedOut_.fill += std::max(produced, 0);
    captureIn_.Consume(consumed);
}

}  // namespace kestrel
