// CLiveRecordingSink: the audio hub's recording sink that keeps every call on disk with the live recorder.
#include "app/LiveRecordingSink.h"

#include <ctime>
#include <utility>

#include "app/CodecEngine.h"

namespace kestrel {

CLiveRecordingSink::CLiveRecordingSink(std::function<LiveRecordingSettings()> settings, bool always,
                                       CAudioRecordingSink* next)
    : settings_(std::move(settings)), always_(always), next_(next), wanted_(always) {}

CLiveRecordingSink::~CLiveRecordingSink() {
    CallEnded();
}

void CLiveRecordingSink::StartIfWanted() {
    if (!wanted_ || !streaming_ || recorder_.IsRecording() || failedToStart_) return;
    // A recording switched off earlier in this call has had its files closed
    // by now; its losses are taken before the next one starts.
    StopRecording(true);
    // A recording that starts with the call begins before the remote's
    // version record has come: its files begin as "call" and are named
    // after the remote a little later.
    const CCodecEngine* engine = engine_.load(std::memory_order_acquire);
    const std::string remote = engine ? engine->GetRemoteVersion().UserNameText() : std::string();
    LiveRecordingSettings settings = settings_();
    // Recording asked for without a choice of directions: both.
    if (settings.sources == 0)
        settings.sources = LiveRecordingSettings::kSourceReceived | LiveRecordingSettings::kSourceSent;
    if (!recorder_.Start(settings, remote, std::time(nullptr))) {
        failedToStart_ = true;
        const std::string text = recorder_.ErrorText();
        std::lock_guard<std::mutex> lock(mutex_);
        errors_ += (errors_.empty() ? "" : "\n") + ("The call is not recorded: " + text);
        lastRecorderError_ = text;  // told here, not again as a lost file
        return;
    }
    startedAt_ = std::chrono::steady_clock::now();
    puts_ = 0;
    named_ = !remote.empty();
    std::lock_guard<std::mutex> lock(mutex_);
    for (const std::string& path : recorder_.Paths()) started_.push_back(path);
}

void CLiveRecordingSink::StopRecording(bool wait) {
    if (recorder_.IsRecording()) {
        recorder_.StopSoon();
        stopPending_ = true;
    }
    if (!wait || !stopPending_) return;
    stopPending_ = false;
    const bool ok = recorder_.Stop();
    dropped_.fetch_add(recorder_.DroppedBytes(), std::memory_order_relaxed);
    if (!ok) {
        const std::string text = recorder_.ErrorText();
        std::lock_guard<std::mutex> lock(mutex_);
        // Told already while the call ran?
        if (text != lastRecorderError_) errors_ += (errors_.empty() ? "" : "\n") + text;
        lastRecorderError_.clear();
    }
}

void CLiveRecordingSink::SetRecording(bool on) {
    wanted_ = on;
    if (!on) {
        StopRecording(false);
        return;
    }
    failedToStart_ = false;  // asked again: tried again
    StartIfWanted();
}

void CLiveRecordingSink::NameWhenKnown() {
    if (named_ || !recorder_.IsRecording() || ++puts_ % kNameCheckPuts != 0) return;
    if (std::chrono::steady_clock::now() - startedAt_ < kNameDelay) return;
    named_ = true;
    const CCodecEngine* engine = engine_.load(std::memory_order_acquire);
    if (!engine || !recorder_.NameAfter(engine->GetRemoteVersion().UserNameText())) return;
    std::lock_guard<std::mutex> lock(mutex_);
    for (const std::string& path : recorder_.Paths()) started_.push_back(path);
}

void CLiveRecordingSink::SetReceiveFormat(int rate, int deviceMode) {
    if (next_) next_->SetReceiveFormat(rate, deviceMode);
    recorder_.SetReceiveFormat(rate, deviceMode);
    streaming_ = true;
    StartIfWanted();
}

void CLiveRecordingSink::SetSendFormat(int rate, int deviceMode) {
    if (next_) next_->SetSendFormat(rate, deviceMode);
    recorder_.SetSendFormat(rate, deviceMode);
    streaming_ = true;
    StartIfWanted();
}

int CLiveRecordingSink::PutReceived(const int16_t* samples, int bytes) {
    if (next_) next_->PutReceived(samples, bytes);
    recorder_.PutReceived(samples, bytes);
    NameWhenKnown();
    return bytes;
}

int CLiveRecordingSink::PutSent(const int16_t* samples, int bytes) {
    if (next_) next_->PutSent(samples, bytes);
    recorder_.PutSent(samples, bytes);
    return bytes;
}

void CLiveRecordingSink::CallEnded() {
    if (next_) next_->CallEnded();
    StopRecording(true);
    failedToStart_ = false;
    // A hub made again between calls leaves the switch as it is.
    if (streaming_) wanted_ = always_;
    streaming_ = false;
}

std::vector<std::string> CLiveRecordingSink::TakeStartedPaths() {
    std::lock_guard<std::mutex> lock(mutex_);
    return std::exchange(started_, {});
}

std::string CLiveRecordingSink::TakeErrorText() {
    // A file the recorder lost while the call runs is told at once.
    const std::string live = recorder_.ErrorText();
    std::lock_guard<std::mutex> lock(mutex_);
    if (!live.empty() && live != lastRecorderError_) {
        errors_ += (errors_.empty() ? "" : "\n") + live;
        lastRecorderError_ = live;
    }
    return std::exchange(errors_, {});
}

}  // namespace kestrel
