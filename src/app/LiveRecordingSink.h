// CLiveRecordingSink: the audio hub's recording sink that keeps every call on disk with the live recorder.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "audio/AudioRecordingSink.h"
#include "media/LiveRecorder.h"

namespace kestrel {

class CCodecEngine;

// A call is recorded when recording is on for it: for every call when
// `always` is set ([Recording] Always, or the headless host's option), or
// when the engine's record switch turns it on (SetRecording). A recording
// starts when the call's first codec starts (the call streams), or at once
// when the switch is turned on during the call; it stops when the switch is
// turned off or the call ends (its audio hub goes). At the call's end the
// switch falls back to `always` for the next call. Each recording gets its own
// files, named after the remote's user name from its version record (the
// files are renamed to it two seconds into the call when it comes later).
// The settings are read as each recording starts; settings that name no
// source record both directions. Every block is also
// handed on to `next` (another sink, or null), so the live recording sits
// in front of any other recording or meter.
//
// The sink operations run on the engine's worker thread; StartedPaths,
// TakeErrorText and the engine pointer may be used from any thread.
class CLiveRecordingSink final : public CAudioRecordingSink {
public:
    // settings: the recording settings of now (called on the worker thread).
    CLiveRecordingSink(std::function<LiveRecordingSettings()> settings, bool always,
                       CAudioRecordingSink* next);
    ~CLiveRecordingSink() override;

    // The engine whose remote's name the files get (null: "call").
    void SetEngine(const CCodecEngine* engine) { engine_.store(engine, std::memory_order_release); }

    void SetReceiveFormat(int rate, int deviceMode) override;
    void SetSendFormat(int rate, int deviceMode) override;
    int PutReceived(const int16_t* samples, int bytes) override;
    int PutSent(const int16_t* samples, int bytes) override;
    void CallEnded() override;
    // Turning it off does not wait for the disk: the recorder's writer
    // closes the files on its own thread.
    void SetRecording(bool on) override;
    // False also once every file of the recording was lost (a full disk).
    bool IsRecording() const override { return recorder_.IsWriting(); }

    // The files of the recordings started so far, and again under their new
    // names once named after the remote: taking them empties the list.
    std::vector<std::string> TakeStartedPaths();
    // What went wrong since the last call ("" when nothing): a recording that
    // could not start or lost a file.
    std::string TakeErrorText();
    // Bytes the recorder dropped (all recordings).
    uint64_t DroppedBytes() const { return dropped_.load(std::memory_order_relaxed); }

private:
    // The version record that names the remote arrives within a few hundred
    // ms of the call's audio; it is looked at once, this long after the
    // start, on a put (the engine's lock is taken only then).
    static constexpr auto kNameDelay = std::chrono::seconds(2);
    static constexpr int kNameCheckPuts = 16;

    void StartIfWanted();
    // Ends the running recording; with wait, also waits for its files (and
    // for those of one ended earlier without waiting) and takes its losses.
    void StopRecording(bool wait);
    void NameWhenKnown();

    std::function<LiveRecordingSettings()> settings_;
    const bool always_;
    CAudioRecordingSink* next_;
    std::atomic<const CCodecEngine*> engine_{nullptr};
    CLiveRecorder recorder_;
    bool wanted_;                 // the switch: this call is to be recorded
    bool streaming_ = false;      // a codec of this call has started
    bool stopPending_ = false;    // a recording ended without waiting for its files
    bool failedToStart_ = false;  // this call's recording could not start
    bool named_ = false;          // this call's files have the remote's name (or never will)
    int puts_ = 0;
    std::chrono::steady_clock::time_point startedAt_;
    std::atomic<uint64_t> dropped_{0};
    std::mutex mutex_;  // the two lists below
    std::vector<std::string> started_;
    std::string errors_;
    std::string lastRecorderError_;  // the recorder's text already taken
};

}  // namespace kestrel
