// CLiveRecorder: records both directions of a call to Broadcast WAVE or MP3 files while it runs.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <ctime>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/SpscRing.h"
#include "codec/RateConverter.h"

namespace kestrel {

class CSettings;

// The recording settings (section [Recording]).
struct LiveRecordingSettings {
    static constexpr int kSourceReceived = 1;
    static constexpr int kSourceSent = 2;

    int sources = 0;                      // kSourceReceived | kSourceSent
    int numFiles = 1;                     // 2: a file per direction; else one file for both
    std::string location = "Recordings";  // folder of the files
    int codingType = 1;                   // 1 (CT_PCM) or 64 (CT_MPEG_L3)
    int codingRate = 128000;              // bit/s of MP3
    int fileType = 0;                     // MP3 only: 0 raw MP3, 1 Broadcast WAVE
    // The converters' filter ([Audio] HighQualitySRC).
    RateQuality quality = RateQuality::kStandard;

    static LiveRecordingSettings From(const CSettings& settings);
};

// Two recording channels, the first for the received audio, the second for
// the sent audio. Each converts what it is handed to 48000 Hz stereo and
// keeps it in a ring of 960000 bytes (5 seconds); the recorder's own writer
// thread takes it from the rings into the files every 100 ms, so the
// caller never waits for the disk. Bytes that find a ring full are dropped
// and counted.
//
// Files go to the settings' folder, named by the start's local date and
// time and the remote's name: "2026-12-13 14-05-09 Studio B received.wav"
// and "... sent.wav" (a file per direction), or "... call.wav" (one file:
// both directions mixed). PCM is written as Broadcast WAVE with "bext";
// MP3 (LAME at the settings' bit rate) as a raw ".mp3" stream or wrapped in
// Broadcast WAVE. A file that cannot be written (a full disk) ends the
// recording of that file: what reached the disk stays readable, with its
// header sizes rewritten to match, and ErrorText() says what happened.
//
// The owner (the engine's worker) calls Start, Stop and the format and put
// operations from one thread; the put operations never lock or wait, and
// allocate nothing with the standard filter (libsoxr, the high quality, may
// grow its buffers during its first blocks). ErrorText() and the counters
// may be read from any thread.
class CLiveRecorder {
public:
    static constexpr int kRate = 48000;
    static constexpr int kRingBytes = 960000;
    static constexpr int kMaxPutOutputBytes = 40960;
    static constexpr int kConverterTaps = 64;
    static constexpr int kWriterPeriodMs = 100;
    enum Direction { kReceived = 0, kSent = 1 };

    CLiveRecorder();
    // Stops a running recording as Stop() does.
    ~CLiveRecorder();
    CLiveRecorder(const CLiveRecorder&) = delete;
    CLiveRecorder& operator=(const CLiveRecorder&) = delete;

    // Creates the folder and the files and starts the writer. False, with
    // ErrorText() set and nothing left behind, when no source is selected,
    // the coding is not one of the two, or a file cannot be created.
    bool Start(const LiveRecordingSettings& settings, const std::string& remoteName, std::time_t startTime);
    // Writes what the rings still hold and closes the files with their
    // final sizes. False when any file failed during the recording.
    bool Stop();
    // Ends the recording without waiting for the disk: the audio handed in
    // from now on is not taken, and the writer thread writes what the rings
    // hold and closes the files on its own. Stop (or the next Start) then
    // waits for it and tells how the files fared.
    void StopSoon();
    // Started, and not stopped since.
    bool IsRecording() const { return running_ && !stopping_; }
    // Recording, and a file of it is still written (not every one was lost).
    bool IsWriting() const { return IsRecording() && writing_.load(std::memory_order_relaxed) > 0; }

    // The format of the audio handed in for a direction (mode DM_MONO is one
    // channel, anything else two); sets its converter up when it changed.
    void SetReceiveFormat(int rate, int deviceMode) { SetFormat(kReceived, rate, deviceMode); }
    void SetSendFormat(int rate, int deviceMode) { SetFormat(kSent, rate, deviceMode); }
    // 16-bit PCM of a direction. Returns the bytes of 48 kHz stereo produced
    // into its ring (0 while the direction is not recorded or paused).
    int PutReceived(const int16_t* samples, int bytes) { return Put(kReceived, samples, bytes); }
    int PutSent(const int16_t* samples, int bytes) { return Put(kSent, samples, bytes); }
    // Audio of a paused direction is not taken.
    void SetPaused(Direction direction, bool paused);

    // Gives the files of the running recording the remote's name once it is
    // known (a recording may have to start before): they are renamed, and
    // the description of a WAVE file follows at the stop. A file whose new
    // name is taken keeps its name. True when any file was renamed.
    bool NameAfter(const std::string& remoteName);
    // The files of the running or last recording.
    std::vector<std::string> Paths() const;
    // Why the last recording lost a file ("" when it did not). Any thread.
    std::string ErrorText() const;
    // Bytes that found a ring full. Any thread.
    uint64_t DroppedBytes() const { return dropped_.load(std::memory_order_relaxed); }

    // The remote's name made safe for a file name: no folder separators,
    // control characters or leading dots, at most 64 bytes; "call" when
    // nothing is left.
    static std::string SafeName(const std::string& remoteName);

private:
    struct Channel;
    struct Output;

    void SetFormat(int direction, int rate, int deviceMode);
    int Put(int direction, const int16_t* samples, int bytes);
    void WriterLoop();
    // Moves what the rings hold into the files; at the end also the
    // remainders a mixed file keeps for the slower direction.
    void Drain(bool final);
    void Fail(Output& output, const std::string& why);
    void SetError(std::string text);
    bool OpenOutput(Output& output, const std::string& path, const std::string& what);
    void CloseOutputs();

    LiveRecordingSettings settings_;
    std::string prefix_;  // folder and start time of the file names
    std::unique_ptr<Channel> channels_[2];
    std::vector<std::unique_ptr<Output>> outputs_;
    std::thread writer_;
    // The writer's wake-up, the error text, and the names and descriptions
    // of the files (renamed while the writer runs).
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    bool stop_ = false;
    bool running_ = false;   // the writer thread runs (the owner's thread only)
    bool stopping_ = false;  // it was told to stop (the owner's thread only)
    std::string error_;
    std::atomic<uint64_t> dropped_{0};
    std::atomic<int> writing_{0};      // files of the recording not lost
    std::vector<int16_t> scratch_[2];  // the writer's copies out of the rings
};

}  // namespace kestrel
