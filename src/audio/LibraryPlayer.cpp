// CLibraryPlayer: the thread that reads a library item ahead and converts it into a FIFO.
#include "audio/LibraryPlayer.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>

#include "audio/PeakMeter.h"
#include "base/Trace.h"
#include "codec/CodingParams.h"
#include "platform/ThreadPriority.h"

namespace kestrel {
namespace {

// Pauses between passes: the short one with fastCpu and the other without while an item is open,
// the idle one otherwise; Sleep ends any of them early on a command or on stop.
constexpr uint32_t kSleepFastMs = 6;
constexpr uint32_t kSleepMs = 12;
constexpr uint32_t kSleepIdleMs = 50;

}  // namespace

CLibraryPlayer::CLibraryPlayer() = default;

CLibraryPlayer::~CLibraryPlayer() {
    {
        // Cleared under wakeMutex_ so Sleep's predicate cannot check run_ just before it changes
        // and then miss the notification.
        std::lock_guard<std::mutex> lock(wakeMutex_);
        run_.store(false, std::memory_order_release);
    }
    wake_.notify_all();
    // Waiting for the thread itself (rather than for a while) keeps the
    // buffers alive for as long as it may touch them; its sleeps end at once
    // and a step is one read of at most 8192 bytes and one conversion.
    if (thread_.joinable()) thread_.join();
    // Closed only after the join, since the thread reads the file until it ends.
    file_.Close();
}

bool CLibraryPlayer::Init(bool fastCpu, RateQuality quality) {
    // A second Init while the thread runs is refused.
    if (thread_.joinable()) return false;
    buffer_.reset(new (std::nothrow) uint8_t[kBufferBytes]);
    if (!buffer_) return false;
    std::memset(buffer_.get(), 0, kBufferBytes);
    // One allocation holds three regions in order: the FIFO the reader takes from, the converter's
    // output, and the block read from the file.
    fifo_ = buffer_.get();
    converted_ = fifo_ + kFifoBytes;
    readBlock_ = converted_ + kConvertedBytes;
    fastCpu_ = fastCpu;
    quality_ = quality;
    run_.store(true, std::memory_order_release);
    pending_.store(CMD_NONE, std::memory_order_release);
    try {
        thread_ = std::thread(&CLibraryPlayer::Run, this);
    } catch (const std::exception&) {
        // With CMD_THREAD_ENDED in the slot WaitSlot cannot return true, so later commands are
        // refused until an Init succeeds.
        run_.store(false);
        pending_.store(CMD_THREAD_ENDED);
        return false;
    }
    return true;
}

// ---- commands ---------------------------------------------------------

bool CLibraryPlayer::Post(int command) {
    std::unique_lock<std::mutex> lock(wakeMutex_);
    // Only one command is pending at a time: this waits up to kPostTimeoutMs for the thread to
    // finish the previous one and gives false if it has not.
    if (!WaitSlot(lock, kPostTimeoutMs)) return false;
    pending_.store(command, std::memory_order_release);
    lock.unlock();
    wake_.notify_all();
    return true;
}

bool CLibraryPlayer::WaitSlot(std::unique_lock<std::mutex>& lock, uint32_t timeoutMs) {
    // Without a thread the slot never empties; no point in waiting for it.
    idle_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                   [this] { return pending_.load(std::memory_order_acquire) <= CMD_NONE; });
    // True only when the slot is empty; a timeout with a command still pending, or any other value
    // at or below CMD_NONE, gives false.
    return pending_.load(std::memory_order_acquire) == CMD_NONE;
}

bool CLibraryPlayer::OpenFile(const std::string& path) {
    // The thread reads argPath_ while executing a command, so it is written only once the previous
    // command is done; Post then waits for the same empty slot.
    if (!WaitIdle(kPostTimeoutMs)) return false;
    argPath_ = path;
    return Post(CMD_OPEN_FILE);
}

bool CLibraryPlayer::Rewind() {
    return Post(CMD_REWIND);
}

bool CLibraryPlayer::Close() {
    return Post(CMD_CLOSE);
}

bool CLibraryPlayer::StartConverting(int rate, int deviceMode) {
    if (!WaitIdle(kPostTimeoutMs)) return false;
    argRate_ = rate;
    argDeviceMode_ = deviceMode;
    return Post(CMD_START_CONVERTING);
}

bool CLibraryPlayer::WaitIdle(uint32_t timeoutMs) {
    std::unique_lock<std::mutex> lock(wakeMutex_);
    return WaitSlot(lock, timeoutMs);
}

// ---- the thread -------------------------------------------------------

void CLibraryPlayer::Sleep(uint32_t ms) {
    std::unique_lock<std::mutex> lock(wakeMutex_);
    // Ends early when the player stops or a command arrives, so commands do not wait out the
    // pause.
    wake_.wait_for(lock, std::chrono::milliseconds(ms), [this] {
        return !run_.load(std::memory_order_acquire) || pending_.load(std::memory_order_acquire) > CMD_NONE;
    });
}

void CLibraryPlayer::Run() {
    open_.store(false, std::memory_order_release);
    Trace("CLibraryPlayer.Run: priority %s\n",
          SetCurrentThreadPriority(ThreadPriorityLevel::kBelowNormal).c_str());
    while (run_.load(std::memory_order_acquire)) {
        passes_.fetch_add(1, std::memory_order_relaxed);
        int command = pending_.load(std::memory_order_acquire);
        if (command > CMD_NONE) {
            Execute(command);
            {
                std::lock_guard<std::mutex> lock(wakeMutex_);
                // The slot is emptied under wakeMutex_ and only after the command has run, so
                // WaitSlot cannot miss the change and a caller that sees it finds the command's
                // effects in place.
                pending_.store(CMD_NONE, std::memory_order_release);
            }
            idle_.notify_all();
        }
        // While an item is open each pass drains converted audio into the FIFO before converting
        // more, since Refill converts only once converted_ is empty.
        if (open_.load(std::memory_order_relaxed)) {
            MoveConvertedToFifo();
            Refill();
            Sleep(fastCpu_ ? kSleepFastMs : kSleepMs);
        } else {
            Sleep(kSleepIdleMs);
        }
    }
    {
        std::lock_guard<std::mutex> lock(wakeMutex_);
        // The slot never empties again, so commands posted after this give false.
        pending_.store(CMD_THREAD_ENDED, std::memory_order_release);
    }
    idle_.notify_all();
}

void CLibraryPlayer::Execute(int command) {
    switch (command) {
        case CMD_OPEN_FILE:
            DoOpenFile();
            break;
        case CMD_REWIND:
            DoRewind();
            break;
        case CMD_CLOSE:
            DoClose();
            break;
        case CMD_START_CONVERTING:
            DoStartConverting();
            break;
        default:
            break;
    }
}

void CLibraryPlayer::DoOpenFile() {
    const std::string path = argPath_;
    if (open_.load(std::memory_order_relaxed)) {
        // Opening the item already open only rewinds it; another item closes the current one
        // first.
        if (path == path_) {
            DoRewind();
            return;
        }
        DoClose();
    }
    if (!file_.Open(path, CFile::Access::kRead)) {
        Trace("CLibraryPlayer.OpenFile: cannot open %s\n", path.c_str());
        // On failure the player is left closed with no item.
        DoClose();
        return;
    }
    endOfFile_.store(false, std::memory_order_release);
    converting_.store(false, std::memory_order_release);
    {
        std::lock_guard<std::mutex> lock(fifoLock_);
        fifoCount_ = 0;
    }
    convertedCount_.store(0, std::memory_order_release);
    readFill_ = readPos_ = 0;
    path_ = path;
    // With fastCpu the reader may take audio as soon as any is converted; otherwise Refill holds
    // it back until the FIFO is nearly full.
    ready_.store(fastCpu_, std::memory_order_release);
    // A path whose fourth character from the end is 's' is read as two-channel, any other as one.
    const int channels = path.size() >= 4 && path[path.size() - 4] == 's' ? 2 : 1;
    fileChannels_.store(channels, std::memory_order_release);
    const int64_t size = std::max<int64_t>(file_.Size(), 0);
    // The length divides the byte size by 96 per channel: a 960000-byte one-channel file gives
    // 10000 ms, a two-channel one of that size 5000 ms.
    lengthMs_.store(static_cast<int>(std::min<int64_t>(size / (channels * 96), INT32_MAX)),
                    std::memory_order_release);
    open_.store(true, std::memory_order_release);
}

void CLibraryPlayer::DoRewind() {
    // The item's format and converter are kept; only position, buffered audio and the end flag are
    // reset, and readiness starts over.
    file_.Seek(0, CFile::Origin::kBegin);
    ready_.store(false, std::memory_order_release);
    {
        std::lock_guard<std::mutex> lock(fifoLock_);
        fifoCount_ = 0;
    }
    convertedCount_.store(0, std::memory_order_release);
    readFill_ = readPos_ = 0;
    endOfFile_.store(false, std::memory_order_release);
}

void CLibraryPlayer::DoClose() {
    file_.Close();
    path_.clear();
    open_.store(false, std::memory_order_release);
    converting_.store(false, std::memory_order_release);
    endOfFile_.store(false, std::memory_order_release);
    ready_.store(false, std::memory_order_release);
    {
        std::lock_guard<std::mutex> lock(fifoLock_);
        fifoCount_ = 0;
    }
    convertedCount_.store(0, std::memory_order_release);
    readFill_ = readPos_ = 0;
    readSize_ = 0;
    lengthMs_.store(0, std::memory_order_release);
}

void CLibraryPlayer::DoStartConverting() {
    const int rate = argRate_;
    const int outChannels = argDeviceMode_ == DM_MONO ? 1 : 2;
    // The converter turns the file's channels at kSourceRate into outChannels at rate; any mode
    // other than DM_MONO gives two channels.
    if (!converter_.Init(kSourceRate, fileChannels_.load(std::memory_order_relaxed), rate, outChannels,
                         kConverterTaps, quality_)) {
        // The converter is unusable now; converting on with it would only
        // swallow the item.
        Trace("CLibraryPlayer.StartConverting: %s\n", converter_.ErrorText().c_str());
        converting_.store(false, std::memory_order_release);
        return;
    }
    const int frameBytes = 2 * fileChannels_.load(std::memory_order_relaxed);
    // A read is limited so that its conversion fits converted_, then cut to whole frames: 8190
    // bytes of a two-channel item become 8188.
    readSize_ = std::min(converter_.InputBytesFor(kConvertedBytes), kReadBytes);
    readSize_ -= readSize_ % frameBytes;
    outChannels_.store(outChannels, std::memory_order_release);
    // Free FIFO bytes at or below which playing may begin: 48000 Hz stereo gives 480 * 2 * 24 / 5
    // = 4608, already a multiple of 4.
    readyThreshold_ = (rate / 100 * outChannels * 24 / 5) & ~3;
    converting_.store(true, std::memory_order_release);
}

void CLibraryPlayer::MoveConvertedToFifo() {
    const int waiting = convertedCount_.load(std::memory_order_relaxed);
    if (waiting == 0) return;
    int moved;
    {
        std::lock_guard<std::mutex> lock(fifoLock_);
        // Moves what fits; the rest is shifted to the front of converted_ and stays for the next
        // pass.
        moved = std::min(kFifoBytes - fifoCount_, waiting);
        std::memcpy(fifo_ + fifoCount_, converted_, static_cast<size_t>(moved));
        fifoCount_ += moved;
    }
    std::memmove(converted_, converted_ + moved, static_cast<size_t>(waiting - moved));
    convertedCount_.store(waiting - moved, std::memory_order_release);
}

void CLibraryPlayer::Refill() {
    if (!converting_.load(std::memory_order_relaxed)) return;
    // A new block is converted only once the previous output has all gone to the FIFO, because
    // Process writes converted_ from its start.
    if (!endOfFile_.load(std::memory_order_relaxed) && convertedCount_.load(std::memory_order_relaxed) == 0) {
        bool reachedEnd = false;
        if (readPos_ == readFill_) {
            const int frameBytes = 2 * fileChannels_.load(std::memory_order_relaxed);
            int64_t got = readSize_ > 0 ? file_.Read(readBlock_, static_cast<size_t>(readSize_)) : 0;
            // A cut-off last frame is not audio.
            if (got > 0) got -= got % frameBytes;
            if (got <= 0) {
                // The converter still holds the end of the item; a block of
                // silence pushes it out.
                reachedEnd = true;
                std::memset(readBlock_, 0, static_cast<size_t>(readSize_));
                got = readSize_;
            }
            readFill_ = static_cast<int>(got);
            readPos_ = 0;
        }
        int consumed = 0;
        int produced =
            converter_.Process(reinterpret_cast<const int16_t*>(readBlock_ + readPos_), readFill_ - readPos_,
                               &consumed, reinterpret_cast<int16_t*>(converted_), kConvertedBytes);
        // Input the converter leaves stays for the next step; a remainder it
        // can never take (less than a frame) is dropped.
        readPos_ = consumed == 0 && produced == 0 ? readFill_ : readPos_ + consumed;
        convertedCount_.store(produced, std::memory_order_release);
        // Only now: IsEnded() must not see the end before the last block.
        if (reachedEnd) endOfFile_.store(true, std::memory_order_release);
    }
    if (!ready_.load(std::memory_order_relaxed)) {
        int freeBytes;
        {
            std::lock_guard<std::mutex> lock(fifoLock_);
            freeBytes = kFifoBytes - fifoCount_;
        }
        // At the end of an item shorter than the FIFO nothing more will come,
        // so what there is must play.
        const bool waiting = convertedCount_.load(std::memory_order_relaxed) > 0;
        // Ready when converted output still waits and the FIFO has no more than readyThreshold_
        // bytes free; once set it stays until a rewind, close or new item.
        if ((waiting && freeBytes <= readyThreshold_) || endOfFile_.load(std::memory_order_relaxed)) {
            ready_.store(true, std::memory_order_release);
        }
    }
}

// ---- the reader's side ------------------------------------------------

int CLibraryPlayer::Read(void* buffer, int bytes) {
    // Nothing is handed out until Refill or DoOpenFile has set ready_.
    if (!ready_.load(std::memory_order_acquire) || buffer == nullptr || bytes <= 0) return 0;
    const int channels = outChannels_.load(std::memory_order_acquire);
    const int frameBytes = 2 * channels;
    int taken;
    {
        std::lock_guard<std::mutex> lock(fifoLock_);
        taken = std::min(bytes, fifoCount_);
        // Only whole output frames: asking for 10 bytes of stereo with 100 buffered takes 8.
        taken -= taken % frameBytes;
        if (taken == 0) return 0;
        std::memcpy(buffer, fifo_, static_cast<size_t>(taken));
        fifoCount_ -= taken;
        // The rest moves to the FIFO's front, so buffered audio always starts at fifo_.
        std::memmove(fifo_, fifo_ + taken, static_cast<size_t>(fifoCount_));
    }
    auto* samples = static_cast<int16_t*>(buffer);
    const int count = taken / 2;
    // Level and peaks are applied to the caller's copy after the lock is released, so the thread
    // is not held up by them.
    if (scaling_.load(std::memory_order_relaxed)) {
        const double divisor = divisor_.load(std::memory_order_relaxed);
        for (int i = 0; i < count; ++i) samples[i] = static_cast<int16_t>(samples[i] / divisor);
    }
    int left = 0;
    int right = 0;
    for (int i = 0; i < count; ++i) {
        const int magnitude = std::abs(static_cast<int>(samples[i]));
        // In stereo the odd-indexed samples are the right channel; mono reports its one peak on
        // both sides.
        int& side = (channels == 2 && (i & 1)) ? right : left;
        side = std::max(side, magnitude);
    }
    if (channels == 1) right = left;
    RaisePeak(peakLeft_, left);
    RaisePeak(peakRight_, right);
    return taken;
}

bool CLibraryPlayer::IsEnded() const {
    if (!endOfFile_.load(std::memory_order_acquire) || convertedCount_.load(std::memory_order_acquire) != 0) {
        return false;
    }
    // The item counts as ended when the file is exhausted, nothing converted waits and at most
    // kEndedFifoBytes remain buffered.
    return FifoBytes() <= kEndedFifoBytes;
}

int CLibraryPlayer::FifoBytes() const {
    std::lock_guard<std::mutex> lock(fifoLock_);
    return fifoCount_;
}

void CLibraryPlayer::SetLevel(int level) {
    // Only attenuation: level -10 gives divisor e, about 2.72; zero or positive levels turn
    // scaling off and leave samples untouched.
    if (level < 0) {
        divisor_.store(std::exp(0.1 * -level), std::memory_order_relaxed);
        scaling_.store(true, std::memory_order_relaxed);
    } else {
        scaling_.store(false, std::memory_order_relaxed);
    }
}

void CLibraryPlayer::GetPeaks(int& left, int& right) {
    // Each call takes and resets the peaks collected by Read.
    left = peakLeft_.exchange(0, std::memory_order_relaxed);
    right = peakRight_.exchange(0, std::memory_order_relaxed);
}

}  // namespace kestrel
