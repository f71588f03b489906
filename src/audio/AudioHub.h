// CAudioHub: the engine's one way to the sound devices: device side, library and notify sound, codec pumps.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "audio/AudioHubServices.h"
#include "audio/AudioHubSettings.h"
#include "audio/CallAudio.h"
#include "audio/CodecPump.h"
#include "audio/HubDevices.h"
#include "audio/LevelMeterSink.h"
#include "audio/LibraryPlayer.h"
#include "audio/NotifySound.h"
#include "codec/CodingParams.h"

namespace kestrel {

class CAudioRecordingSink;
class CCoreCapture;
class CCorePlay;

// Joins the sound devices to the codecs for the engine's worker: the device
// half (CHubDevices: the output and input of the selected interface kind)
// and the codec half (CCodecPump: buffers, encoder, decoder), with the
// library player, the notify sound and the recording sink between them.
// Library items play either to the local output (idle) or into the outgoing
// audio (in a call, replacing the microphone or over it with voice-over on).
// DecodeAndPlay and CaptureAndEncode are the pumps the engine runs on every
// pass.
//
// Every operation belongs to the engine's worker thread (the thread that
// created the hub); the device threads only touch the endpoint clients'
// rings and the wake event. Failures return false (or nothing moves) and
// leave a text for TakeErrorText.
class CAudioHub final : public CCallAudio {
public:
    static constexpr int kNotifyLevel = 6;
    static constexpr const char* kNotifyFileName = "Notify.Wav";

    // services: the endpoints, sound files and recording sink the owner
    // chose; settings: the audio settings it read.
    CAudioHub(AudioHubServices services, const AudioHubSettings& settings);
    // Stops playback, the encoder and the decoder: no device callback runs
    // after it has returned.
    ~CAudioHub() override;
    CAudioHub(const CAudioHub&) = delete;
    CAudioHub& operator=(const CAudioHub&) = delete;

    // --- device side -----------------------------------------------------

    // Starts the library player (fastCpu non-zero: it is ready at once),
    // sets up the shared-mode clients with the settings the hub was made
    // with, loads "Notify.Wav" from the current folder and allocates the
    // buffers. False when the library player or the buffers cannot be had.
    bool Init(int fastCpu) override;
    // A descriptor that becomes readable when a device has played or
    // captured a block; -1 when there is none.
    int WaitDescriptor() const override { return devices_.WaitDescriptor(); }
    // Takes the interface kind and the devices of the shared-mode kind from
    // settings; a running client moves to its new endpoint.
    void ApplyAudioSettings(const AudioHubSettings& settings) override;
    // Output level in 0.1 neper steps; the output boost is added.
    void SetOutputLevel(int32_t level) override;
    void SetLibraryLevel(int32_t level) override;
    // On: library audio is added to the microphone; off: it replaces it.
    void SetVoiceOver(bool on) override;
    // Peak meters with max-hold: side 1 the sent audio (the input, or the
    // library item while one plays, plus the input with voice-over), side 0
    // the output. Each result only raises left and right.
    void GetPeakLevels(int side, int32_t& left, int32_t& right) override;
    // The last device error; false (out untouched) when there is none.
    // Taking it clears it.
    bool TakeErrorText(std::string& out) override;
    // Before a call: takes monoMix from settings. False, with the error
    // text, when the interface kind's devices cannot be had (ASIO here).
    bool PrepareDevice(const AudioHubSettings& settings) override;
    // Plays the notify sound into the output once, when one is loaded, no
    // library item plays and a decoder or an encoder runs.
    void PlayNotifySound() override;
    // Opens a library item for the next StartPlayback.
    void SetPlayFile(const std::string& path) override;
    // In a call: the item is converted to the encoder's format and mixed
    // into the sent audio (and heard in the output); idle: the output opens
    // at 48000 Hz for it. False when no item is open or the output cannot
    // start.
    bool StartPlayback() override;
    // Position and length of the item in ms; true once it has ended.
    bool GetPlaybackProgress(int32_t& position, int32_t& length) override;
    // Only while playing; in a call the outgoing audio goes back to the
    // microphone, idle the output pauses.
    bool PausePlayback() override;
    bool ResumePlayback() override;
    // Only while playing: back to the start of the item; idle the output stops.
    bool StopPlayback() override;
    // The transmit coding StartEncoder will use; nothing starts.
    void StoreEncoderCoding(const CodingParams& params) override;
    void SetOutputMute(bool on) override;
    void SetOutputPaused(bool on) override;
    // Input smoothing parameter (0: corrections on) and output mode and
    // correction, as CCoreCapture and CCorePlay define them.
    void SetSmoothing(int32_t inputParam, int32_t outputParam, int32_t flag) override;

    // --- codec side --------------------------------------------------------

    // Starts the receive direction for the decoder coding and opens the
    // output. False (direction stopped) without buffers or coding, for a
    // coding type the hub does not take, or when the output cannot open.
    bool StartDecoder();
    void StopDecoder() override;
    // The peer's coding changed. *restarted tells whether the decoder was
    // (re)started; the output reopens only for a new rate or channel count.
    // False when the new decoder cannot start.
    bool SetDecoderCoding(const CodingParams& params, bool* restarted) override;
    // Starts the send direction for the stored encoder coding and opens the
    // input. False as StartDecoder.
    bool StartEncoder() override;
    void StopEncoder() override;
    // The own coding changed; the encoder restarts only for a new rate, bit
    // rate, type or channel count. False when it cannot start.
    bool SetEncoderCoding(const CodingParams& params) override;
    // Coded bytes from the link; false (nothing taken) when they do not fit.
    bool AppendDecoderInput(const uint8_t* data, int bytes) override;
    int GetDecoderInputSpace() const override;
    // Coded bytes ready for the link; TakeEncoded moves up to bytes of them
    // out and returns the count.
    int GetEncodedBytes() const override;
    int TakeEncoded(uint8_t* out, int bytes) override;
    // Drops captured and encoded audio not yet sent.
    void FlushEncoderBacklog() override;
    // frames were lost right before the coded bytes appended next: once the
    // bytes held now are decoded, the decoder makes them up (from the next
    // frame's redundancy, the codec's concealment or a repetition of the
    // audio before the gap).
    void ConcealLoss(int frames) override;
    // Frames lost, made up, recovered from redundancy and refused by the
    // decoder so far (for this hub's life).
    LossCounts GetLossCounts() const override { return codec_.GetLossCounts(); }
    bool GetPlayout(double& delayMs, double& ratio) const override {
        return devices_.GetPlayout(delayMs, ratio);
    }
    // Redundant data for the frame before each frame in the sent stream,
    // sized for the peer's expected loss in percent; only Opus has it.
    // False when the encoder cannot.
    bool SetLossProtection(bool on, int expectedLossPercent) override;
    // The receive pumps (decode, then play) and the send pumps (capture,
    // then encode); nothing before Init.
    void DecodeAndPlay() override;
    void CaptureAndEncode() override;

    // --- for the engine's owner and for tests ------------------------------

    CLevelMeterSink& Meter() { return meter_; }
    int InterfaceKind() const { return devices_.Kind(); }
    int32_t DecoderType() const { return codec_.DecoderType(); }
    int32_t EncoderType() const { return codec_.EncoderType(); }
    const CodingParams& DecoderCoding() const { return codec_.DecoderCoding(); }
    const CodingParams& EncoderCoding() const { return codec_.EncoderCoding(); }
    // Fill and capacity of the codec-side buffers.
    struct BufferState {
        int fill = 0;
        int capacity = 0;
    };
    BufferState EncodedOutState() const { return State(codec_.EncodedOut()); }
    BufferState DecoderInState() const { return State(codec_.DecoderIn()); }
    BufferState CaptureInState() const { return State(codec_.Captured()); }
    BufferState DecodedOutState() const { return State(codec_.Decoded()); }
    int DecodeMinSpace() const { return codec_.DecodeMinSpace(); }
    int EncodeFrameBytes() const { return codec_.EncodeFrameBytes(); }
    bool Playing() const { return playing_; }
    bool PlaybackPaused() const { return paused_; }
    bool NotifyPlaying() const { return notifyPlaying_; }
    bool VoiceOver() const { return voiceOver_; }
    bool MonoMix() const { return monoMix_ != 0; }
    const CNotifySound& Notify() const { return notify_; }
    CLibraryPlayer& Player() { return player_; }
    // The shared-mode clients (null when the kind has none).
    CCorePlay* SharedOutput() const { return devices_.SharedOutput(); }
    CCoreCapture* SharedInput() const { return devices_.SharedInput(); }

private:
    static BufferState State(const CCodecPump::Buffer& b) { return {b.fill, b.capacity}; }
    bool InCall() const { return codec_.DecoderType() != 0 || codec_.EncoderType() != 0; }
    void PlayoutPump();
    void CapturePump();
    void MixNotifySound();

    AudioHubServices services_;
    AudioHubSettings settings_;
    CHubDevices devices_;
    CCodecPump codec_;
    CLibraryPlayer player_;
    CNotifySound notify_;
    CLevelMeterSink meter_;
    // Where both directions' audio goes: the owner's sink, else the meter.
    CAudioRecordingSink* sink_ = &meter_;

    int monoMix_ = 0;

    // Library playback.
    bool playing_ = false;
    bool paused_ = false;
    bool ended_ = false;
    bool localPlayback_ = false;  // idle playback through the output
    int64_t taken_ = 0;           // bytes taken from the player
    int32_t lengthMs_ = 0;
    int playRate_ = CHubDevices::kDeviceRate;
    int playMode_ = DM_STEREO;
    bool voiceOver_ = false;
    bool notifyPlaying_ = false;
};

}  // namespace kestrel
