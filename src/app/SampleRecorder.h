// CSampleRecorder: carries 16-bit PCM from a thread that must not wait to a WAV file written on another.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "base/SpscRing.h"
#include "media/WaveFile.h"

namespace kestrel {

// The producer announces the format once (SetFormat) and hands over samples
// (Put); neither waits, locks nor allocates, so the producer may be a device
// thread or the engine's worker. The consumer opens the file when the first
// samples arrive and appends what has come on every Drain. A second format
// different from the first ends the recording (a file has one format); the
// samples that do not fit the ring are counted, not waited for.
class CSampleRecorder {
public:
    // Seconds of audio the ring holds between two drains.
    static constexpr int kRingSeconds = 10;

    CSampleRecorder() = default;
    ~CSampleRecorder();
    CSampleRecorder(const CSampleRecorder&) = delete;
    CSampleRecorder& operator=(const CSampleRecorder&) = delete;

    // Consumer, before the producer starts: where the file goes (replaced
    // when it exists). False, with a text, when the file cannot be created
    // or the ring cannot be had; nothing is recorded then.
    bool Create(const std::string& path, std::string& error);

    // Producer: the format of what follows (rate in Hz, 1 or 2 channels).
    // The same format again changes nothing.
    void SetFormat(int rate, int channels);
    // Producer: count samples (whole frames of the announced format).
    void Put(const int16_t* samples, size_t count);

    // Consumer: writes what has come into the file. False once a write has
    // failed (later samples are dropped).
    bool Drain();
    // Consumer, after the producer has stopped: drains and closes the file
    // with its final sizes; removes it when no audio came. False when
    // writing failed at any point.
    bool Close();

    // Samples that found the ring full or came after a format change.
    uint64_t Dropped() const { return dropped_.load(std::memory_order_relaxed); }
    // When the first samples were handed over: the monotonic clock in
    // microseconds (shared by the processes of one machine), 0 before.
    uint64_t FirstSampleMicros() const { return firstMicros_.load(std::memory_order_acquire); }
    // Sample frames written to the file so far.
    uint64_t FramesWritten() const { return framesWritten_; }
    const std::string& Path() const { return path_; }

private:
    std::string path_;
    SpscRing<int16_t> ring_;
    // Written by the producer before the first samples, read by the consumer.
    std::atomic<int> rate_{0};
    std::atomic<int> channels_{0};
    std::atomic<bool> ended_{false};
    std::atomic<uint64_t> dropped_{0};
    std::atomic<uint64_t> firstMicros_{0};

    CWaveFile file_;
    bool open_ = false;
    bool failed_ = false;
    bool closed_ = false;
    uint64_t framesWritten_ = 0;
    std::vector<int16_t> chunk_;
};

}  // namespace kestrel
