// CLiveRecordingSink: the audio hub's recording sink that keeps every call on disk with the live recorder.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "audio/AudioRecordingSink.h"
#include "media/LiveRecorder.h"

namespace kestrel {

class CCodecEngine;

// A recording starts when a call's first codec starts (the call streams)
// and stops when the call ends (its audio hub goes); each call gets its own
// files, named after the remote's user name from its version record (they
// are renamed to it two seconds into the call, when it has come). Every
// block is also handed on to `next` (another sink, or null), so the live
// recording sits in front of any other recording or meter.
//
// The sink operations run on the engine's worker thread; StartedPaths,
// TakeErrorText and the engine pointer may be used from any thread.
class CLiveRecordingSink final : public CAudioRecordingSink {
public:
    CLiveRecordingSink(LiveRecordingSettings settings, CAudioRecordingSink* next);
    ~CLiveRecordingSink() override;

    // The engine whose remote's name the files get (null: "call").
    void SetEngine(const CCodecEngine* engine) { engine_.store(engine, std::memory_order_release); }

    void SetReceiveFormat(int rate, int deviceMode) override;
    void SetSendFormat(int rate, int deviceMode) override;
    int PutReceived(const int16_t* samples, int bytes) override;
    int PutSent(const int16_t* samples, int bytes) override;
    void CallEnded() override;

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

    void StartIfIdle();
    void NameWhenKnown();

    LiveRecordingSettings settings_;
    CAudioRecordingSink* next_;
    std::atomic<const CCodecEngine*> engine_{nullptr};
    CLiveRecorder recorder_;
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
