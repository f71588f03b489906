// CAudioHub: the engine's one way to the sound devices: device side, library and notify sound, codec pumps.
#include "audio/AudioHub.h"

#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "audio/AudioDevices.h"
#include "audio/SoundFileReader.h"
#include "base/Trace.h"

namespace kestrel {
namespace {

// Saturates a sum of two 16-bit samples to the int16 range, so 30000 + 10000 = 40000 is sent as
// 32767 instead of wrapping to a negative value.
int16_t Clip(int v) {
    return static_cast<int16_t>(std::clamp(v, -32768, 32767));
}

// Only DM_MONO counts as one channel; GetPlaybackProgress and SetDecoderCoding treat every other
// device mode as two channels.
bool Mono(int deviceMode) {
    return deviceMode == DM_MONO;
}

// The file name in the current folder.
std::string InCurrentFolder(const char* name) {
    char buffer[4096];
    // When getcwd fails (for instance a path longer than the 4096-byte buffer), the bare name is
    // returned unchanged.
    if (!getcwd(buffer, sizeof buffer)) return name;
    std::string path = buffer;
    // A separator is added only when the path does not already end in one, so the root folder "/"
    // gives "/Notify.Wav", not "//Notify.Wav".
    if (path.empty() || path.back() != '/') path += '/';
    return path + name;
}

}  // namespace

// ---- life ---------------------------------------------------------------

CAudioHub::CAudioHub(AudioHubServices services, const AudioHubSettings& settings)
    : services_(std::move(services)),
      settings_(settings),
      devices_(services_.endpoints, services_.asioDrivers, settings, services_.waveDevices) {
    // sink_ starts as &meter_ and is replaced only by a non-null owner sink, so the pumps and the
    // destructor can call it without a null check.
    if (services_.recordingSink) sink_ = services_.recordingSink;
}

CAudioHub::~CAudioHub() {
    // Playback stops first, while the output it may use is still open; then both codec directions
    // close their devices, and only after that is the sink told that the call ended.
    StopPlayback();
    StopEncoder();
    StopDecoder();
    // A hub lives for one call: what records the call ends with it.
    sink_->CallEnded();
}

bool CAudioHub::Init(int fastCpu) {
    // Every rate converter of the hub's clients and player uses this filter.
    const RateQuality quality = settings_.highQualitySrc != 0 ? RateQuality::kHigh : RateQuality::kStandard;
    // An early false return skips the device, notify and buffer set-up below.
    if (!player_.Init(fastCpu != 0, quality)) {
        Trace("CAudioHub.Init: the library player cannot start\n");
        return false;
    }
    // This is the value from construction; PrepareDevice replaces it before each call.
    monoMix_ = settings_.monoMix;
    devices_.Init(quality);

    // A missing or unusable notify sound only means that none is played.
    if (services_.soundFiles) {
        if (std::unique_ptr<CSoundFileReader> reader = services_.soundFiles()) {
            // The level is set only after a successful load; an unloaded sound later fails Rewind
            // in PlayNotifySound and never plays.
            if (notify_.Load(InCurrentFolder(kNotifyFileName), *reader)) notify_.SetLevel(kNotifyLevel);
        }
    }

    if (!codec_.Init()) {
        Trace("CAudioHub.Init: no memory for the buffers\n");
        return false;
    }
    return true;
}

// ---- settings, levels, peaks --------------------------------------------

void CAudioHub::ApplyAudioSettings(const AudioHubSettings& settings) {
    devices_.ApplySettings(settings);
}

void CAudioHub::SetOutputLevel(int32_t level) {
    devices_.SetOutputLevel(level);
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
        // The sent-side meter shows the input whenever no library item is feeding it, paused items
        // included.
        if (!playing_ || paused_) {
            devices_.GetInputPeaks(l, r);
        } else {
            player_.GetPeaks(l, r);
            if (voiceOver_) {
                int inLeft = 0;
                int inRight = 0;
                devices_.GetInputPeaks(inLeft, inRight);
                // The mix clips at full scale, and so does its meter.
                l = std::min(l + inLeft, 32767);
                r = std::min(r + inRight, 32767);
            }
        }
    } else {
        devices_.GetOutputPeaks(l, r);
    }
    // Max-hold: a lower peak never lowers left or right, so the caller resets them to 0 to get a
    // fresh reading.
    left = std::max(left, l);
    right = std::max(right, r);
}

bool CAudioHub::TakeErrorText(std::string& out) {
    return devices_.TakeErrorText(out);
}

bool CAudioHub::PrepareDevice(const AudioHubSettings& settings) {
    monoMix_ = settings.monoMix;
    return devices_.CanOpen();
}

void CAudioHub::SetOutputMute(bool on) {
    devices_.SetOutputMute(on);
}

void CAudioHub::SetOutputPaused(bool on) {
    devices_.SetOutputPaused(on);
}

void CAudioHub::SetSmoothing(int32_t inputParam, int32_t outputParam, int32_t flag) {
    devices_.SetSmoothing(inputParam, outputParam, flag);
}

// ---- notify sound -------------------------------------------------------

void CAudioHub::PlayNotifySound() {
    // No notify while a library item plays, when no sound is loaded, or outside a call.
    if (playing_ || !notify_.Rewind() || !InCall()) return;
    // The output's mix path is set to the notify sound's own rate and mode, which AddMix converts
    // from.
    devices_.SetMixParams(notify_.Params().Samplerate, notify_.Params().DeviceMode);
    notifyPlaying_ = true;
}

void CAudioHub::MixNotifySound() {
    if (!notifyPlaying_ || !devices_.HasOutput()) return;
    // Bytes per sample frame: 2 bytes per sample times the channel count, so 4 for stereo.
    const int frame = 2 * ChannelsOfMode(notify_.Params().DeviceMode);
    int want = std::min(devices_.GetMixSpace(), CCodecPump::kBufferBytes);
    // Rounds down to whole frames: 4102 bytes of space in stereo gives 4100.
    want -= want % frame;
    // The shared mix buffer; CapturePump also uses it, but both run on the worker thread, one
    // after the other.
    uint8_t* mix = codec_.Mix();
    const int got = notify_.Read(mix, want);
    if (got <= 0) {
        notifyPlaying_ = false;
        return;
    }
    // The device's mix space is counted in its own format; what a converted
    // sound does not fit (or all of it before the output runs) comes again.
    const int used = devices_.AddMix(reinterpret_cast<const int16_t*>(mix), got);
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
        // In a call the item is converted to the encoder's rate and mode so CapturePump can add or
        // copy it sample for sample over the captured block.
        playRate_ = codec_.EncoderCoding().Samplerate;
        playMode_ = codec_.EncoderCoding().DeviceMode;
        localPlayback_ = false;
    } else {
        // Idle, the output runs at the device rate with the item's own channel count.
        playRate_ = CHubDevices::kDeviceRate;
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
        if (!devices_.OpenOutput(CT_PCM, CHubDevices::kDeviceRate, playMode_, true)) {
            localPlayback_ = false;
            return false;
        }
        // The decoded buffer doubles as the local playback buffer, emptied of stale audio and
        // sized before the player fills it.
        codec_.Decoded().Clear();
        codec_.Decoded().SetCapacity(CCodecPump::kBufferBytes);
    } else {
        devices_.SetMixParams(playRate_, playMode_);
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
    // Bytes per millisecond of one channel: 48000 Hz gives 48 × 2 = 96 bytes; a rate below 1000
    // gives 0 and position 0.
    const int64_t perMs = static_cast<int64_t>(playRate_ / 1000) * 2;
    int64_t ms = perMs > 0 ? taken_ / perMs : 0;
    // Example: taken_ = 960000 bytes at 48000 Hz stereo is 960000 / 96 = 10000, halved to 5000 ms.
    if (!Mono(playMode_)) ms /= 2;
    position = static_cast<int32_t>(std::min<int64_t>(ms, INT32_MAX));
    return ended_;
}

bool CAudioHub::PausePlayback() {
    if (!playing_) return false;
    // In a call the capture pump stops taking library audio; the output runs on.
    if (localPlayback_) devices_.SetOutputPaused(true);
    // paused_ alone is what stops CapturePump mixing library audio in a call.
    paused_ = true;
    return true;
}

bool CAudioHub::ResumePlayback() {
    if (!playing_) return false;
    if (localPlayback_) devices_.SetOutputPaused(false);
    paused_ = false;
    return true;
}

bool CAudioHub::StopPlayback() {
    if (!playing_) return false;
    if (localPlayback_) {
        devices_.StopOutput();
        codec_.Decoded().Clear();
    }
    // Back to the start of the item, ready for the next StartPlayback.
    player_.Rewind();
    // taken_ goes back to 0, so progress reads 0 until the next StartPlayback.
    playing_ = paused_ = ended_ = localPlayback_ = false;
    taken_ = 0;
    return true;
}

// ---- decoder ------------------------------------------------------------

bool CAudioHub::StartDecoder() {
    const CodingParams& coding = codec_.DecoderCoding();
    if (!codec_.Ready() || coding.CodingType == CT_NONE) return false;
    // A running decoder is closed first, so the start always sets up a fresh decoder and output.
    if (codec_.DecoderType() != 0) StopDecoder();
    // Transmit-only: success with nothing set up and no output opened.
    if (coding.Direction == DIR_TRANSMIT_ONLY) return true;
    if (!codec_.SetUpDecoder()) return false;
    if (!devices_.OpenOutput(codec_.DecoderType(), coding.Samplerate, coding.DeviceMode, false)) {
        // A refused start leaves the direction stopped.
        codec_.AbortDecoderStart();
        return false;
    }
    // The sink learns the receive format only once the output has opened.
    sink_->SetReceiveFormat(coding.Samplerate, coding.DeviceMode);
    codec_.FinishDecoderStart();
    return true;
}

void CAudioHub::StopDecoder() {
    // Read before stopping: the output is closed only for a decoder that ran, so stopping an idle
    // decoder leaves local library playback on the output untouched.
    const bool running = codec_.DecoderType() != 0;
    codec_.StopDecoder();
    if (running) devices_.StopOutput();
}

bool CAudioHub::SetDecoderCoding(const CodingParams& params, bool* restarted) {
    bool dummy = false;
    // restarted may be null; the local dummy takes the flag then.
    bool& changed = restarted ? *restarted : dummy;
    changed = false;
    // Transmit-only stops the decoder without reporting it as restarted.
    if (params.Direction == DIR_TRANSMIT_ONLY) {
        StopDecoder();
        return true;
    }
    if (params.CodingType == CT_NONE) {
        StopDecoder();
        changed = true;
        return true;
    }
    const CodingParams& current = codec_.DecoderCoding();
    // A new rate or channel count stops the decoder, so the block below restarts it with changed
    // set.
    if (codec_.DecoderType() != 0 &&
        (params.Samplerate != current.Samplerate || Mono(params.DeviceMode) != Mono(current.DeviceMode))) {
        // Another rate or channel count needs the output opened again.
        StopDecoder();
    }
    if (codec_.DecoderType() == 0) {
        changed = true;
        codec_.SetDecoderCoding(params);
        // The output is muted before the new decoder starts.
        devices_.SetOutputMute(true);
        return StartDecoder();
    }
    // Same rate and channels, another codec: only the decoder is swapped and the output keeps
    // running.
    if (params.CodingType != codec_.DecoderType()) {
        // Another codec on the same output format: the output keeps running.
        codec_.CloseDecoderForSwap();
        devices_.SetOutputMute(true);
        codec_.SetDecoderCoding(params);
        changed = true;
        if (!codec_.SetUpDecoder()) {
            // A type the hub does not take must not be played as if it were
            // the old one.
            StopDecoder();
            return false;
        }
        codec_.FinishDecoderStart();
    }
    // With the same type, only the coding parameters are updated in the running decoder.
    codec_.UpdateDecoderCoding(params);
    return true;
}

bool CAudioHub::AppendDecoderInput(const uint8_t* data, int bytes) {
    return codec_.AppendDecoderInput(data, bytes);
}

void CAudioHub::ConcealLoss(int frames) {
    codec_.ConcealLoss(frames);
}

int CAudioHub::GetDecoderInputSpace() const {
    return codec_.GetDecoderInputSpace();
}

// ---- encoder ------------------------------------------------------------

bool CAudioHub::StartEncoder() {
    const CodingParams& coding = codec_.EncoderCoding();
    if (!codec_.Ready() || coding.CodingType == CT_NONE) return false;
    if (codec_.EncoderType() != 0) StopEncoder();
    if (coding.Direction == DIR_RECEIVE_ONLY) return true;
    if (!codec_.SetUpEncoder()) return false;
    // A mono call with monoMix set captures in DM_MONO_MIX, so both input channels are mixed into
    // the one sent channel.
    const int captureMode = monoMix_ != 0 && coding.DeviceMode == DM_MONO ? DM_MONO_MIX : coding.DeviceMode;
    if (!devices_.OpenInput(coding.Samplerate, captureMode)) {
        codec_.AbortEncoderStart();
        return false;
    }
    codec_.FinishEncoderStart();
    sink_->SetSendFormat(coding.Samplerate, coding.DeviceMode);
    return true;
}

void CAudioHub::StopEncoder() {
    const bool running = codec_.EncoderType() != 0;
    codec_.StopEncoder();
    if (running) devices_.StopInput();
}

void CAudioHub::StoreEncoderCoding(const CodingParams& params) {
    codec_.SetEncoderCoding(params);
}

bool CAudioHub::SetEncoderCoding(const CodingParams& params) {
    if (params.CodingType == CT_NONE) {
        StopEncoder();
        return true;
    }
    // The new coding is stored in either case; if no encoder runs afterwards, including one
    // stopped here, StartEncoder starts it with that coding.
    if (codec_.EncoderType() != 0 && codec_.NeedsEncoderRestart(params)) StopEncoder();
    codec_.SetEncoderCoding(params);
    if (codec_.EncoderType() == 0) return StartEncoder();
    codec_.UpdateEncodeParams();
    return true;
}

int CAudioHub::GetEncodedBytes() const {
    return codec_.GetEncodedBytes();
}

int CAudioHub::TakeEncoded(uint8_t* out, int bytes) {
    return codec_.TakeEncoded(out, bytes);
}

bool CAudioHub::SetLossProtection(bool on, int expectedLossPercent) {
    return codec_.SetLossProtection(on, expectedLossPercent);
}

void CAudioHub::FlushEncoderBacklog() {
    // WAVE recording keeps its blocks queued.
    if (devices_.Kind() == AIK_WAVE) return;
    codec_.FlushBacklog();
}

// ---- pumps --------------------------------------------------------------

void CAudioHub::DecodeAndPlay() {
    if (!codec_.Ready()) return;
    // Decoding comes before playout, so freshly decoded audio can play in the same pass.
    codec_.Decode();
    PlayoutPump();
}

void CAudioHub::CaptureAndEncode() {
    if (!codec_.Ready()) return;
    CapturePump();
    codec_.Encode();
}

void CAudioHub::PlayoutPump() {
    devices_.Activate();
    CCodecPump::Buffer& decoded = codec_.Decoded();
    // The player fills the decoded buffer only while no decoder runs, so the two never write into
    // it at once.
    if (codec_.DecoderType() == 0 && localPlayback_ && playing_) {
        const int got = player_.Read(decoded.data + decoded.fill, decoded.Space());
        if (got > 0) {
            decoded.fill += got;
            taken_ += got;
        } else if (decoded.fill == 0) {
            ended_ = player_.IsEnded();
        }
    }
    if (!devices_.HasOutput() || decoded.fill <= 0) return;
    const int written = devices_.Play(reinterpret_cast<const int16_t*>(decoded.data), decoded.fill);
    if (written <= 0) return;
    // The notify sound is mixed only in passes where the device took audio.
    MixNotifySound();
    // The sink gets whole samples: 1023 written bytes hand it 1022, while all 1023 are consumed.
    sink_->PutReceived(reinterpret_cast<const int16_t*>(decoded.data), written & ~1);
    decoded.Consume(written);
}

void CAudioHub::CapturePump() {
    CCodecPump::Buffer& captureIn = codec_.Captured();
    if (codec_.EncoderType() == 0 || !devices_.HasInput()) return;
    int space = captureIn.Space();
    // Rounds the space to whole capture frames: with 640-byte frames, 1500 bytes of space gives
    // 1280.
    space -= space % codec_.CaptureFrameBytes();
    if (space <= 0) return;
    uint8_t* at = captureIn.data + captureIn.fill;
    const int got = devices_.Capture(reinterpret_cast<int16_t*>(at), space);
    if (got <= 0) return;
    auto* captured = reinterpret_cast<int16_t*>(at);
    if (playing_ && !paused_ && !localPlayback_) {
        uint8_t* mix = codec_.Mix();
        // A negative read counts as 0, and the shortfall is filled with silence, so a short read
        // mixes zeros over the rest of the block.
        const int lib = std::max(player_.Read(mix, got), 0);
        std::memset(mix + lib, 0, static_cast<size_t>(got - lib));
        taken_ += lib;
        // The player is asked whether the item ended only when it gave nothing.
        if (lib == 0) ended_ = player_.IsEnded();
        const auto* library = reinterpret_cast<const int16_t*>(mix);
        const int count = got / 2;
        if (voiceOver_) {
            for (int i = 0; i < count; ++i) captured[i] = Clip(captured[i] + library[i]);
        } else {
            // Without voice-over the library audio replaces the microphone.
            std::memcpy(captured, library, static_cast<size_t>(got));
        }
        // The operator hears what is sent.
        devices_.AddMix(library, got);
    }
    // The sink gets the block as mixed, which is what the encoder will send.
    sink_->PutSent(captured, got);
    // The fill advances only after mixing, so Encode never sees an unmixed block.
    captureIn.fill += got;
}

}  // namespace kestrel
