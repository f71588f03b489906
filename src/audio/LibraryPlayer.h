// CLibraryPlayer: the thread that reads a library item ahead and converts it into a FIFO.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "codec/RateConverter.h"
#include "platform/File.h"

namespace kestrel {

// Library items are headerless 16-bit PCM at 48000 Hz, stereo when the path
// ends in ".spcm" (the fourth character from the end is 's'), mono otherwise.
// The player's own thread reads the open item in steps, converts it with a
// CRateConverter to the rate and channels given by StartConverting, and keeps
// up to 32768 bytes of converted audio in a FIFO. The engine's worker reads
// the FIFO through Read() without waiting for the disk or the converter; the
// FIFO's lock is held only while bytes move in or out.
//
// Commands (OpenFile, Rewind, Close, StartConverting) are handed to the
// thread through one pending-command slot with a single producer, the
// engine's worker: posting waits at most 200 ms for the slot to be free
// (which means the previous command has been carried out), stores the
// command and returns. The thread sleeps between steps: 6 ms (fastCpu) or
// 12 ms while an item is open, 50 ms otherwise; a posted command or the
// destructor wakes it at once.
//
// Typical use by the audio hub: Init(fastCpu) once; per item OpenFile(path),
// WaitIdle() before asking GetFileChannels()/GetLength() about the new item,
// StartConverting(rate, mode), then Read() each pass until IsEnded();
// Rewind() or Close() to stop.
class CLibraryPlayer {
public:
    static constexpr int kBufferBytes = 53248;
    static constexpr int kFifoBytes = 32768;
    static constexpr int kConvertedBytes = 12288;
    static constexpr int kReadBytes = 8192;
    static constexpr int kSourceRate = 48000;
    static constexpr int kConverterTaps = 128;
    static constexpr int kEndedFifoBytes = 1024;
    static constexpr int kPostTimeoutMs = 200;

    // Command codes of the pending-command slot.
    enum Command : int {
        CMD_NONE = 0,
        CMD_OPEN_FILE = 10,
        CMD_REWIND = 11,
        CMD_CLOSE = 20,
        CMD_START_CONVERTING = 30,
        CMD_THREAD_ENDED = -1,  // no thread runs (not started, or ended)
    };

    CLibraryPlayer();
    // Stops the thread and waits for it to end (it ends within one step),
    // then closes the file.
    ~CLibraryPlayer();
    CLibraryPlayer(const CLibraryPlayer&) = delete;
    CLibraryPlayer& operator=(const CLibraryPlayer&) = delete;

    // Allocates the buffers and starts the thread (which lowers its own
    // priority); quality is the converter's filter. False when memory or the
    // thread cannot be had, or when the player was initialised already. The
    // owner's thread.
    bool Init(bool fastCpu, RateQuality quality = RateQuality::kStandard);

    // Commands; each returns false when the slot stayed busy for 200 ms or
    // no thread runs. Their effect follows on the player's thread. The
    // engine's worker (the single producer).
    //
    // Opens an item: the path of the open item only rewinds it; another path
    // closes the open item first. A file that cannot be opened leaves the
    // player closed. Conversion stops until the next StartConverting.
    bool OpenFile(const std::string& path);
    // Back to the start of the item; the FIFO and the converted audio are
    // dropped and the player is not ready until the FIFO has filled again.
    bool Rewind();
    // Closes the item and clears every count and flag.
    bool Close();
    // Converts from now on to rate and deviceMode (1 channel for DM_MONO,
    // else 2). When the converter refuses the rates, nothing is converted.
    bool StartConverting(int rate, int deviceMode);

    // Waits at most timeoutMs for the pending command to be carried out;
    // true when the slot is empty. The producer's thread.
    bool WaitIdle(uint32_t timeoutMs);

    // Takes up to bytes bytes (whole sample frames) from the front of the
    // FIFO into buffer, scaled by the library level, and raises the peaks.
    // Returns the count taken; 0 while the player is not ready. The engine's
    // worker (the single consumer); never waits for the disk.
    int Read(void* buffer, int bytes);

    // True when the end of the item was reached, no converted audio waits
    // and the FIFO holds at most 1024 bytes. Any thread.
    bool IsEnded() const;

    // Library level in steps of 0.1 neper: below 0 divides the audio by
    // e^(0.1 x |level|); 0 or above leaves it unchanged. Any thread.
    void SetLevel(int level);

    // Largest absolute samples taken by Read since the previous call (mono
    // audio gives the same on both sides); the call resets them. Any thread.
    void GetPeaks(int& left, int& right);

    // Length of the open item in ms (file size / (channels x 96)), 0 when
    // none is open. Any thread.
    int GetLength() const { return lengthMs_.load(std::memory_order_acquire); }
    // Channels of the open item (1 or 2). Any thread.
    int GetFileChannels() const { return fileChannels_.load(std::memory_order_acquire); }

    // State for monitoring and tests. Any thread.
    bool IsOpen() const { return open_.load(std::memory_order_acquire); }
    bool IsConverting() const { return converting_.load(std::memory_order_acquire); }
    bool IsReady() const { return ready_.load(std::memory_order_acquire); }
    // The end of the item's file has been read (its last audio may still be
    // on the way into the FIFO).
    bool EndOfFile() const { return endOfFile_.load(std::memory_order_acquire); }
    int FifoBytes() const;
    // Passes of the thread's loop so far (each followed by one sleep).
    uint64_t Passes() const { return passes_.load(std::memory_order_relaxed); }

private:
    bool Post(int command);
    // Waits on the locked wake mutex for an empty slot; false on time-out or
    // when no thread runs.
    bool WaitSlot(std::unique_lock<std::mutex>& lock, uint32_t timeoutMs);
    void Run();
    void Execute(int command);
    void Sleep(uint32_t ms);

    void DoOpenFile();
    void DoRewind();
    void DoClose();
    void DoStartConverting();
    void MoveConvertedToFifo();
    void Refill();

    // Command slot and the thread's sleep.
    std::atomic<int> pending_{CMD_THREAD_ENDED};
    std::mutex wakeMutex_;
    std::condition_variable wake_;  // the thread: a command or the end
    std::condition_variable idle_;  // the producer: the slot is free again
    std::atomic<bool> run_{false};
    std::thread thread_;
    bool fastCpu_ = false;
    RateQuality quality_ = RateQuality::kStandard;  // set before the thread starts
    std::atomic<uint64_t> passes_{0};

    // Arguments of the pending command, written by the producer before it
    // stores the command code.
    std::string argPath_;
    int argRate_ = 0;
    int argDeviceMode_ = 0;

    // One allocation: FIFO, converted block, read block.
    std::unique_ptr<uint8_t[]> buffer_;
    uint8_t* fifo_ = nullptr;
    uint8_t* converted_ = nullptr;
    uint8_t* readBlock_ = nullptr;

    mutable std::mutex fifoLock_;  // guards fifo_ and fifoCount_
    int fifoCount_ = 0;

    // Owned by the thread.
    CFile file_;
    std::string path_;
    CRateConverter converter_;
    int readSize_ = 0;        // bytes read from the file per step
    int readFill_ = 0;        // bytes in the read block
    int readPos_ = 0;         // bytes of the read block already converted
    int readyThreshold_ = 0;  // FIFO free space at which the player becomes ready

    // Written by the thread, read by others.
    std::atomic<bool> open_{false};
    std::atomic<bool> converting_{false};
    std::atomic<bool> endOfFile_{false};
    std::atomic<bool> ready_{false};
    std::atomic<int> convertedCount_{0};
    std::atomic<int> fileChannels_{1};
    std::atomic<int> outChannels_{2};
    std::atomic<int> lengthMs_{0};

    // Level and peaks.
    std::atomic<bool> scaling_{false};
    std::atomic<double> divisor_{1.0};
    std::atomic<int> peakLeft_{0};
    std::atomic<int> peakRight_{0};
};

}  // namespace kestrel
