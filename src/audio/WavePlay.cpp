// CWavePlay: playback through a WAVE output device in header blocks, with fill smoothing, mixing, level and
// peaks.
#include "audio/WavePlay.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "audio/AudioDevices.h"
#include "audio/DeviceTrace.h"
#include "audio/InsertSampleFrame.h"
#include "audio/PeakMeter.h"
#include "audio/WaveSystem.h"

namespace kestrel {
namespace {

// Saturates a mixed or scaled sample to the 16-bit range. For example, 30000 + 5000 gives 32767.
int16_t Clip(int v) {
    return static_cast<int16_t>(std::clamp(v, -32768, 32767));
}

}  // namespace

CWavePlay::CWavePlay(CWaveSystem& system) : system_(system) {}

CWavePlay::~CWavePlay() {
    Stop();
}

int CWavePlay::BlockMsFor(int blockTime) {
    // Block time counts in whole tens. For example, 25 gives 12 x 2 + 12 = 36 ms, and 0 or any
    // negative value gives 12 ms.
    return 12 * (std::max(blockTime, 0) / 10) + 12;
}

int CWavePlay::ConverterTaps(int rate) {
    switch (rate) {
        case 8000:
            return 48;
        // 15754 and 31508 share the filter lengths of 16000 and 32000.
        case 15754:
        case 16000:
            return 24;
        case 31508:
        case 32000:
            return 32;
        default:
            return 96;
    }
}

bool CWavePlay::Init(int blockTime, bool enableSrc, RateQuality quality) {
    blockMs_ = BlockMsFor(blockTime);
    src_ = enableSrc;
    quality_ = quality;
    // The allocations use nothrow, so a failure shows up as a null buffer and makes Init return
    // false instead of throwing.
    queue_.reset(new (std::nothrow) uint8_t[kQueueBytes]());
    mix_.reset(new (std::nothrow) int16_t[kMixBytes / 2]());
    converted_.reset(new (std::nothrow) int16_t[kAreaBytes / 2]());
    bool ok = queue_ && mix_ && converted_ && playout_.Init();
    for (Header& h : header_) {
        // Each area has kInsertRoom beyond a full block, so Submit can insert a sample frame into
        // a full block.
        h.area.reset(new (std::nothrow) uint8_t[kAreaBytes + kInsertRoom]());
        h.wave.data = h.area.get();
        h.sent = false;
        h.filled = 0;
        ok = ok && h.area;
    }
    fill_ = mixFill_ = 0;
    PrepareBuffers();
    return ok;
}

void CWavePlay::SetFormat(int sourceRate, int deviceMode) {
    sourceRate_ = sourceRate;
    channels_ = deviceMode >= 20 && deviceMode <= 22 ? 2 : 1;
    PrepareBuffers();
}

void CWavePlay::PrepareBuffers() {
    // This is 96 bytes per ms per channel. For example, stereo with 24 ms gives 4608 bytes. Any
    // stereo 48 ms block (9216) exceeds 8160 and is cut to the 8192-byte area.
    blockBytes_ = channels_ * blockMs_ * 96;
    if (blockBytes_ > 8160) blockBytes_ = kAreaBytes;
    frameBytes_ = channels_ * 2304;
    switch (mode_) {
        case 0:
        case 100:
            priming_ = true;
            headers_ = 5;
            highMark_ = 2 * blockBytes_;
            break;
        case 110:
            priming_ = true;
            headers_ = 5;
            highMark_ = 12 * blockBytes_;
            break;
        default:
            priming_ = false;
            headers_ = kHeaders;
            highMark_ = 12 * blockBytes_;
            break;
    }
    // The high mark is at least one frame plus two blocks and at most the queue. For example, mode
    // 0 in stereo with 4608-byte blocks and 4608-byte frames gives max(9216, 13824) = 13824.
    highMark_ = std::min(std::max(highMark_, frameBytes_ + 2 * blockBytes_), kQueueBytes);
}

void CWavePlay::SetLevel(int level) {
    scaling_ = level != 0;
    // Samples are divided by the divisor, so level 10 multiplies them by about 2.72 and level -10
    // divides them by about 2.72.
    divisor_ = scaling_ ? std::exp(-0.1 * level) : 1.0;
}

void CWavePlay::SetMute(bool on) {
    // Only the switch from muted to unmuted arms the silent countdown.
    if (muted_ && !on) muteCountdown_ = kMuteBlocks;
    muted_ = on;
}

void CWavePlay::SetMixParams(int rate, int deviceMode) {
    if (!open_) return;
    const int channels = deviceMode == 10 ? 1 : 2;
    const int deviceRate = src_ ? kDeviceRate : sourceRate_;
    // Equal formats still go through the converter, as a plain copy.
    const int taps =
        rate == deviceRate && channels == channels_ ? CRateConverter::kMinTaps : ConverterTaps(rate);
    if (!mixConverter_.Init(rate, channels, deviceRate, channels_, taps, quality_)) {
        DeviceTrace("CWavePlay.SetMixParams: Unable to start converter!\n");
    }
}

void CWavePlay::SetSmoothing(int mode, int correction) {
    // The mode can still be changed before playback has started even when it is unchanged, so the
    // buffers follow the latest format.
    if (!started_ || mode != mode_) {
        mode_ = mode;
        PrepareBuffers();
    }
    // A new correction is taken only while none is in progress and playback is not paused.
    if (mode == 20 && !paused_ && correction != 0 && correction_ == 0) {
        // Marks: one frame in each of the next blocks; adaptive: as many
        // frames, by resampling.
        const int frames = correction > 0 ? blockBytes_ + blockBytes_ / 4 : -blockBytes_;
        if (Adaptive()) {
            playout_.Tell(frames);
        } else {
            correction_ = frames;
        }
    }
}

void CWavePlay::GetPeaks(int* left, int* right) {
    if (paused_) return;
    if (left) *left = peakLeft_.load(std::memory_order_relaxed);
    if (right) *right = peakRight_.load(std::memory_order_relaxed);
    // Reading only flags the reset. The device thread zeroes the peaks before its next raise, so
    // the next read covers the blocks returned since this one.
    peakReset_.store(true, std::memory_order_relaxed);
}

std::string CWavePlay::GetLastError() const {
    return WaveDeviceErrorText(errorCode_, true);
}

bool CWavePlay::Start() {
    if (open_) return true;
    for (Header& h : header_) {
        h.sent = false;
        h.filled = 0;
        h.wave.data = h.area.get();
    }
    WaveFormat format{src_ ? kDeviceRate : sourceRate_, channels_};
    if (src_ && !converter_.Init(sourceRate_, channels_, kDeviceRate, channels_, ConverterTaps(sourceRate_),
                                 quality_)) {
        DeviceTrace("CWavePlay.Start: Unable to start converter: %s\n", converter_.ErrorText().c_str());
        errorCode_ = kWaveBadFormat;
        return false;
    }
    auto done = [this](WaveHeader* h) { OnDone(h); };
    errorCode_ = system_.Open(true, device_, format, true, done, open_);
    if (errorCode_ != kWaveOk) {
        DeviceTrace("CWavePlay.Start: direct open failed (%d), trying with conversion\n", errorCode_);
        errorCode_ = system_.Open(true, device_, format, false, done, open_);
    }
    if (errorCode_ != kWaveOk) {
        open_.reset();
        return false;
    }
    adaptive_ = adaptiveWanted_;
    // The playout controller is told the block in frames. Adaptive playout falls back to off when
    // the controller cannot start, but the device stays open.
    if (!playout_.Start(format.rate, channels_, blockBytes_ / (2 * channels_)) && adaptive_) {
        DeviceTrace("CWavePlay.Start: No adaptive playout: %s\n", playout_.ErrorText().c_str());
        adaptive_ = false;
    }
    // Mode 30 plays from its first block. Every other mode starts with kMuteBlocks silent blocks.
    muteCountdown_ = mode_ == 30 ? 0 : kMuteBlocks;
    fill_ = mixFill_ = 0;
    paused_ = autoPaused_ = started_ = mixStarted_ = false;
    correction_ = 0;
    peakLeft_ = peakRight_ = 0;
    return true;
}

void CWavePlay::Pause() {
    if (open_) open_->Pause();
    paused_ = true;
}

void CWavePlay::Continue() {
    if (open_) open_->Restart();
    paused_ = autoPaused_ = false;
}

void CWavePlay::Stop() {
    if (open_) {
        open_->Reset();
        open_.reset();
    }
    for (Header& h : header_) {
        h.sent = false;
        h.filled = 0;
    }
    // Mode -1 matches no real mode, so the next SetSmoothing always prepares the buffers again.
    mode_ = -1;
    muteCountdown_ = 0;
    paused_ = autoPaused_ = started_ = false;
    peakLeft_ = peakRight_ = 0;
}

void CWavePlay::OnDone(WaveHeader* header) {
    // The device's thread: the peaks the block carried raise the meters.
    if (peakReset_.exchange(false, std::memory_order_relaxed)) {
        peakLeft_.store(0, std::memory_order_relaxed);
        peakRight_.store(0, std::memory_order_relaxed);
    }
    // This unpacks the word that Submit packs: the left peak from bits 17 to 31 and the right peak
    // from bits 2 to 16. Both peaks are even values.
    RaisePeak(peakLeft_, static_cast<int>((header->user >> 16) & 0xFFFE));
    RaisePeak(peakRight_, static_cast<int>((header->user >> 1) & 0xFFFE));
    if (wake_) wake_->Signal();
}

// This differs from Playing in that it also frees returned headers for reuse.
int CWavePlay::Reclaim() {
    int playing = 0;
    for (Header& h : header_) {
        if (!h.sent) continue;
        if (h.wave.done.load(std::memory_order_acquire)) {
            h.sent = false;
            h.filled = 0;
        } else {
            ++playing;
        }
    }
    return playing;
}

int CWavePlay::Playing() const {
    int playing = 0;
    for (const Header& h : header_) {
        if (h.sent && !h.wave.done.load(std::memory_order_acquire)) ++playing;
    }
    return playing;
}

int CWavePlay::DeviceFill() const {
    int bytes = fill_;
    for (const Header& h : header_) {
        if (h.sent && !h.wave.done.load(std::memory_order_acquire)) bytes += h.wave.bytes;
    }
    return bytes;
}

int CWavePlay::QueuedBytes() const {
    // A partial queue is reported as one whole block while headers still play. For example, 1000
    // bytes queued with one header out reports 4608.
    if (fill_ >= blockBytes_) return fill_;
    return Playing() > 0 ? blockBytes_ : 0;
}

void CWavePlay::DropFront(int bytes) {
    bytes = std::min(bytes, fill_);
    std::memmove(queue_.get(), queue_.get() + bytes, static_cast<size_t>(fill_ - bytes));
    fill_ -= bytes;
}

void CWavePlay::Poll() {
    if (!open_) return;
    const bool steered = Adaptive() && AutomaticMode();
    if (!started_) {
        if (steered) {
            // The fill is compared in frames against the controller's start fill, that is, the
            // margin plus a block plus the assumed jitter.
            if (fill_ / (2 * channels_) < playout_.Controller().StartFrames()) return;
        } else if (priming_ || mode_ == 30) {
            // Priming waits for two blocks, unless the room below the high mark is already under a
            // block.
            if (fill_ < 2 * blockBytes_ && highMark_ - fill_ >= blockBytes_) return;
        } else {
            // The other modes (10 and 20) start the device paused. In mode 10, FreeSpace restarts
            // it once the queue nears the high mark.
            open_->Pause();
            autoPaused_ = true;
        }
        started_ = true;
    }
    // The device is never left without data.
    if (steered && Reclaim() == 0 && fill_ < blockBytes_) {
        // Less than a block for a device that has nothing left: a gap is
        // coming. What there is fades out before it, silence fills the
        // block, and what comes next fades in.
        playout_.FadeOut(reinterpret_cast<int16_t*>(queue_.get()), fill_ / (2 * channels_));
        std::memset(queue_.get() + fill_, 0, static_cast<size_t>(blockBytes_ - fill_));
        fill_ = blockBytes_;
        playout_.RanDry();
    } else if (Reclaim() == 0 && fill_ == 0) {
        std::memset(queue_.get(), 0, static_cast<size_t>(blockBytes_));
        fill_ = blockBytes_;
    }
    // Mode 30 and steered playback send every whole block. The loop ends when the queue holds less
    // than a block or when WriteBlock finds no free header.
    if (mode_ == 30 || steered) {
        while (fill_ >= blockBytes_) {
            const int before = fill_;
            WriteBlock(false);
            if (fill_ == before) break;  // no free header
        }
        return;
    }
    if (fill_ >= blockBytes_) WriteBlock(false);
    // Priming tops up the device with whatever is queued while fewer than 3 headers play.
    if (priming_ && !muted_ && Reclaim() < 3) WriteBlock(true);
}

void CWavePlay::WriteBlock(bool fill) {
    Header* h = nullptr;
    // A header that is partly filled and not yet sent is finished first, so a partial block from
    // an earlier fill call is not split.
    for (int i = 0; i < headers_ && !h; ++i) {
        if (!header_[i].sent && header_[i].filled > 0) h = &header_[i];
    }
    Reclaim();
    for (int i = 0; i < headers_ && !h; ++i) {
        if (!header_[i].sent) h = &header_[i];
    }
    if (!h) return;
    // Without priming, a short queue pauses the device instead of sending a partial block.
    if (!priming_ && fill_ < blockBytes_) {
        open_->Pause();
        autoPaused_ = true;
        return;
    }
    const int n = std::min(blockBytes_ - h->filled, fill_);
    if (muted_) {
        std::memset(h->area.get() + h->filled, 0, static_cast<size_t>(n));
    } else {
        std::memcpy(h->area.get() + h->filled, queue_.get(), static_cast<size_t>(n));
    }
    DropFront(n);
    h->filled += n;
    if (muteCountdown_ > 0) {
        --muteCountdown_;
        // A fill call during the countdown sends a whole silent block. Otherwise only the bytes
        // just copied are silenced.
        if (fill) {
            std::memset(h->area.get(), 0, static_cast<size_t>(blockBytes_));
            h->filled = blockBytes_;
        } else {
            std::memset(h->area.get() + h->filled - n, 0, static_cast<size_t>(n));
        }
    }
    // A block that is still incomplete after a fill call arms half a block's count of inserted
    // frames, one per later block.
    if (fill && h->filled < blockBytes_ && correction_ == 0) correction_ = blockBytes_ / 2;
    if (h->filled >= blockBytes_) Submit(*h, blockBytes_);
}

void CWavePlay::Submit(Header& h, int bytes) {
    auto* samples = reinterpret_cast<int16_t*>(h.area.get());
    int count = bytes / 2;
    int left = 0;
    int right = 0;
    // The peaks are taken before the mix and the level are applied. Masking with 0xFFFE keeps left
    // in bits 17 to 31 and right in bits 2 to 16, so the two cannot overlap.
    UpdatePeaks(samples, count, channels_, left, right);
    h.wave.user =
        (static_cast<uintptr_t>(left & 0xFFFE) << 16) | (static_cast<uintptr_t>(right & 0xFFFE) << 1);
    if (mixStarted_) {
        const int n = std::min(count, mixFill_ / 2);
        // The mix buffer is consumed sample by sample from its front. Mixing stops once the buffer
        // is drained, until AddMixData buffers more than three blocks again.
        for (int i = 0; i < n; ++i) samples[i] = Clip(samples[i] + mix_[static_cast<size_t>(i)]);
        std::memmove(mix_.get(), mix_.get() + n, static_cast<size_t>(mixFill_ - 2 * n));
        mixFill_ -= 2 * n;
        if (mixFill_ == 0) mixStarted_ = false;
    }
    // Dropping takes the last frame of the block. Inserting adds one frame using the area's extra
    // room. Each adjusts the correction by one per block.
    if (correction_ < 0 && count > channels_) {
        count -= channels_;
        ++correction_;
    } else if (correction_ > 0) {
        InsertSampleFrame(samples, count, channels_);
        count += channels_;
        --correction_;
    }
    if (scaling_) {
        for (int i = 0; i < count; ++i)
            samples[i] = Clip(static_cast<int>(std::lround(samples[i] / divisor_)));
    }
    h.wave.bytes = 2 * count;
    h.sent = true;
    h.filled = 0;
    // Add can fail, so the header is marked sent first and then unmarked on failure.
    if (open_->Add(&h.wave) != kWaveOk) {
        h.sent = false;
        return;
    }
    // The device is paused again because it starts playing as soon as a header is added.
    if (paused_) open_->Pause();
}

int CWavePlay::FreeSpace() {
    // Modes below 100 act once less than a frame of room is left under the high mark. For example,
    // with a mark of 13824 and a fill of 11000, the room is 2824, giving an excess of 1784 and a
    // correction of -892.
    if (mode_ < 100) {
        const int space = highMark_ - fill_;
        if (space < frameBytes_) {
            if (mode_ == 10 && autoPaused_) {
                open_->Restart();
                autoPaused_ = false;
            }
            // Modes 20 and 30 only report the room and leave correction to the caller.
            if (mode_ == 20 || mode_ == 30) return space;
            // Correction starts only while at least three headers play, so a device that is short
            // of data is not thinned further.
            if (Reclaim() >= 3) {
                const int excess = frameBytes_ - space;
                if (muted_) {
                    DropFront(excess);
                } else if (correction_ >= 0) {
                    correction_ = -(excess / 2);
                }
            }
        }
        return highMark_ - fill_;
    }
    // Modes 100 and above correct only above the high mark, and they let the queue fill to its
    // full size.
    if (fill_ > highMark_) {
        const int excess = fill_ - highMark_;
        if (muted_) {
            DropFront(excess);
        } else if (correction_ >= 0) {
            correction_ = -(excess / 2);
        }
    }
    return kQueueBytes - fill_;
}

int CWavePlay::AddData(const int16_t* pcm, int bytes) {
    // Polling first sends any whole blocks, which makes room before the free space is measured.
    Poll();
    if (!open_ || !pcm || bytes <= 0) return 0;
    if (Adaptive()) return AddAdaptive(pcm, bytes);
    const int space = FreeSpace();
    if (space <= 0) return 0;
    if (src_) {
        int used = 0;
        const int made = converter_.Process(pcm, bytes, &used,
                                            reinterpret_cast<int16_t*>(queue_.get() + fill_), space & ~1);
        fill_ += std::max(made, 0);
        return used;
    }
    const int n = std::min(bytes, space) & ~1;
    std::memcpy(queue_.get() + fill_, pcm, static_cast<size_t>(n));
    fill_ += n;
    return n;
}

int CWavePlay::AddAdaptive(const int16_t* pcm, int bytes) {
    const int frameSize = 2 * channels_;
    // Resampled audio comes out a little longer or shorter than it went in.
    int space = std::min(kQueueBytes - fill_, kAreaBytes);
    // An eighth is held back for resampling that lengthens the audio. For example, 8192 leaves
    // 7168 bytes, or 1792 stereo frames.
    space -= space / 8;
    space -= space % frameSize;
    if (space < frameSize) return 0;
    int used = 0;
    int made = 0;
    if (src_) {
        made = std::max(converter_.Process(pcm, bytes, &used, converted_.get(), space), 0);
    } else {
        made = used = std::min(bytes - bytes % frameSize, space);
        std::memcpy(converted_.get(), pcm, static_cast<size_t>(made));
    }
    if (made <= 0) return used;
    // The device fill is reported just before queueing, where it is lowest, and again after it.
    // Both reports happen only once playback has started.
    if (started_) playout_.Arrive(DeviceFill() / frameSize);
    playout_.Steer(mode_ == 20);
    const int frames = made / frameSize;
    int taken = 0;
    while (taken < frames) {
        int in = 0;
        const int out = playout_.Process(converted_.get() + static_cast<ptrdiff_t>(taken) * channels_,
                                         frames - taken, &in);
        // The loop ends when the resampler neither takes nor gives frames. The output copy is
        // capped at the queue's room.
        if (out == 0 && in == 0) break;
        taken += in;
        const int n = std::min(out * frameSize, kQueueBytes - fill_);
        std::memcpy(queue_.get() + fill_, playout_.Data(), static_cast<size_t>(n));
        fill_ += n;
    }
    if (started_) playout_.Queued(DeviceFill() / frameSize);
    Poll();
    return used;
}

int CWavePlay::AddMixData(const int16_t* pcm, int bytes) {
    if (!open_ || !pcm || bytes <= 0 || !mixConverter_.Initialised()) return 0;
    int used = 0;
    const int made =
        mixConverter_.Process(pcm, bytes, &used, mix_.get() + mixFill_ / 2, kMixBytes - mixFill_);
    mixFill_ += std::max(made, 0);
    // Mixing begins only after more than three blocks are buffered. For example, with 4608-byte
    // blocks that is over 13824 bytes.
    if (!mixStarted_ && mixFill_ > 3 * blockBytes_) mixStarted_ = true;
    return used;
}

}  // namespace kestrel
