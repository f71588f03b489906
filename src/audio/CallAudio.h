// CCallAudio: what the engine's call worker needs of the audio hub.
#pragma once

#include <cstdint>
#include <string>

#include "audio/AudioHubSettings.h"
#include "codec/CodingParams.h"
#include "codec/FrameDecoder.h"

namespace kestrel {

// The sound devices, the library player and the codecs of one call, as the
// worker drives them: it makes a fresh one at start, after every call and
// when the audio is restarted. CAudioHub is the program's; tests give their
// own.
//
// Every operation runs on the connection engine's worker thread only (the
// thread that made the object, or the one that started the engine before
// the worker ran). Operations that can fail return false and leave a text
// for TakeErrorText where a device is the cause; the others have no failure.
class CCallAudio {
public:
    virtual ~CCallAudio() = default;

    // --- life and settings ---

    // Sets up the library player (fastCpu non-zero: ready at once), the
    // devices and the buffers. False when the library player or the buffers
    // cannot be had.
    virtual bool Init(int fastCpu) = 0;
    // A descriptor that becomes readable when a device has played or
    // captured a block; -1 when there is none.
    virtual int WaitDescriptor() const = 0;
    // The audio settings changed: the interface kind and the devices follow
    // settings; a running client moves to its new device.
    virtual void ApplyAudioSettings(const AudioHubSettings& settings) = 0;
    // Before a call, with the settings of now. False, with the error text,
    // when the interface kind's devices cannot be had.
    virtual bool PrepareDevice(const AudioHubSettings& settings) = 0;
    // The last device error; false (out untouched) when there is none.
    // Taking it clears it.
    virtual bool TakeErrorText(std::string& out) = 0;

    // --- levels and output ---

    // Output level in 0.1 neper steps (the output boost is added).
    virtual void SetOutputLevel(int32_t level) = 0;
    virtual void SetLibraryLevel(int32_t level) = 0;
    // On: library audio is added to the microphone; off: it replaces it.
    virtual void SetVoiceOver(bool on) = 0;
    // Peak meters with max-hold: side 1 the sent audio, side 0 the output.
    // Each result only raises left and right.
    virtual void GetPeakLevels(int side, int32_t& left, int32_t& right) = 0;
    virtual void SetOutputMute(bool on) = 0;
    virtual void SetOutputPaused(bool on) = 0;
    // Input smoothing parameter (0: corrections on) and output mode and
    // correction of the playout and capture clients.
    virtual void SetSmoothing(int32_t inputParam, int32_t outputParam, int32_t flag) = 0;
    // Plays the notify sound into the output of a running call once; nothing
    // when there is no sound, an item plays or no call runs.
    virtual void PlayNotifySound() = 0;

    // --- library playback ---

    // Opens an item for the next StartPlayback (a file that cannot be opened
    // makes that StartPlayback fail).
    virtual void SetPlayFile(const std::string& path) = 0;
    // Idle the item plays through the output; in a call it goes into the
    // sent audio. False (with the error text when the output is the cause)
    // when no item is open or the output cannot start.
    virtual bool StartPlayback() = 0;
    // Position and length of the item in ms; true once it has ended.
    virtual bool GetPlaybackProgress(int32_t& position, int32_t& length) = 0;
    // Only while an item plays; false otherwise.
    virtual bool PausePlayback() = 0;
    virtual bool ResumePlayback() = 0;
    virtual bool StopPlayback() = 0;

    // --- encoder (send direction) ---

    // The coding StartEncoder will use; nothing starts.
    virtual void StoreEncoderCoding(const CodingParams& params) = 0;
    // Starts the send direction for the stored coding and opens the input.
    // False (direction stopped) without a coding, for a coding type the hub
    // does not take, or when the input cannot open (with its text).
    virtual bool StartEncoder() = 0;
    virtual void StopEncoder() = 0;
    // The own coding changed (CT_NONE stops the direction). False, as
    // StartEncoder, when the encoder has to restart and cannot.
    virtual bool SetEncoderCoding(const CodingParams& params) = 0;
    // Redundancy for the peer's expected loss in percent in the sent
    // stream. False when the encoder cannot carry it.
    virtual bool SetLossProtection(bool on, int expectedLossPercent) = 0;
    // Coded bytes ready for the link; TakeEncoded moves up to bytes of them
    // into out and returns the count (0 for a null buffer).
    virtual int GetEncodedBytes() const = 0;
    virtual int TakeEncoded(uint8_t* out, int bytes) = 0;
    // Drops captured and encoded audio not yet sent.
    virtual void FlushEncoderBacklog() = 0;
    // The send pumps: capture, then encode. Nothing while no encoder runs.
    virtual void CaptureAndEncode() = 0;

    // --- decoder (receive direction) ---

    // The peer's coding changed; *restarted tells whether the decoder was
    // (re)started. False (direction stopped, with the text when the output
    // is the cause) when the new decoder cannot start.
    virtual bool SetDecoderCoding(const CodingParams& params, bool* restarted) = 0;
    virtual void StopDecoder() = 0;
    // Room for coded bytes from the link; 0 while no decoder runs.
    virtual int GetDecoderInputSpace() const = 0;
    // Coded bytes from the link; false (nothing taken) when they do not fit.
    virtual bool AppendDecoderInput(const uint8_t* data, int bytes) = 0;
    // frames were lost right before the bytes appended next: once the bytes
    // held now are decoded, the decoder makes them up.
    virtual void ConcealLoss(int frames) = 0;
    // Frames the decoder was told were lost, made up, recovered from
    // redundancy and refused, for this object's life.
    virtual LossCounts GetLossCounts() const = 0;
    // The adaptive playout's queue delay in ms and its resampling ratio;
    // false (both untouched) when the output does not play out adaptively.
    virtual bool GetPlayout(double& delayMs, double& ratio) const = 0;
    // The receive pumps: decode, then play (idle: the library item).
    virtual void DecodeAndPlay() = 0;
};

}  // namespace kestrel
