// CWaveRecord: recording from a WAVE input device in header blocks, with fill smoothing, level and peaks.
#include "audio/WaveRecord.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "audio/AudioDevices.h"
#include "audio/DeviceTrace.h"
#include "audio/InsertSampleFrame.h"
#include "audio/PeakMeter.h"
#include "audio/WavePlay.h"
#include "audio/WaveSystem.h"

namespace kestrel {

CWaveRecord::CWaveRecord(CWaveSystem& system) : system_(system) {}

CWaveRecord::~CWaveRecord() {
    // Stop resets and releases the open device, which holds the callback that captures this,
    // before the members are destroyed.
    Stop();
}

bool CWaveRecord::Init(int blockTime, int numBlocks, bool enableSrc, RateQuality quality) {
    blockMs_ = CWavePlay::BlockMsFor(blockTime);
    src_ = enableSrc;
    quality_ = quality;
    // At 192 bytes per ms (48000 Hz, two channels, 2 bytes a sample) a header area fits one block
    // of the largest device format; the capture buffer gets four times that. For example, 24 ms
    // gives 4608 and 18432 bytes.
    largestBlock_ = blockMs_ * 192;
    bufferBytes_ = blockMs_ * 768;
    buffer_.reset(new (std::nothrow) uint8_t[static_cast<size_t>(bufferBytes_)]());
    bool ok = buffer_ != nullptr;
    // There are always at least 3 headers: numBlocks 1 still gives 3.
    header_ = std::vector<Header>(static_cast<size_t>(std::max(numBlocks, 3)));
    for (Header& h : header_) {
        // Each area has kInsertRoom bytes past the largest block, because Store can grow a block
        // in place by one sample frame.
        h.area.reset(new (std::nothrow) uint8_t[static_cast<size_t>(largestBlock_ + kInsertRoom)]());
        h.wave.data = h.area.get();
        // One failed allocation makes the result false, but the loop still runs to the end, so
        // every header's data pointer is set, to null where its area failed.
        ok = ok && h.area;
    }
    fill_ = 0;
    // Before SetFormat this uses the default formats, 48000 Hz stereo on both sides.
    PrepareBuffers();
    return ok;
}

void CWaveRecord::SetFormat(int outputRate, int deviceMode) {
    if (deviceMode == 11) {
        deviceChannels_ = 2;
        outputChannels_ = 1;
    } else if (deviceMode >= 20 && deviceMode <= 22) {
        deviceChannels_ = outputChannels_ = 2;
    } else {
        deviceChannels_ = outputChannels_ = 1;
    }
    outputRate_ = outputRate;
    // With conversion on, the device always runs at 48000 Hz and the converter resamples to
    // outputRate; without it, both rates match.
    deviceRate_ = src_ ? kDeviceRate : outputRate;
    PrepareBuffers();
}

void CWaveRecord::PrepareBuffers() {
    // Bytes per block are channels x rate x ms x 2 bytes / 1000, that is / 500: stereo 48000 Hz at
    // 24 ms gives 4608. The min keeps a device block inside its header area.
    deviceBlockBytes_ = std::min(deviceChannels_ * deviceRate_ * blockMs_ / 500, largestBlock_);
    outputBlockBytes_ = outputChannels_ * outputRate_ * blockMs_ / 500;
    highMark_ = outputBlockBytes_ + outputChannels_ * 2306;
    // With corrections off the whole buffer is usable. With them on, it is two output blocks plus
    // one output frame (2 bytes a channel), capped at the buffer: stereo 4608-byte blocks give 4 +
    // 9216 = 9220.
    capacity_ = smoothingOff_ != 0 ? bufferBytes_
                                   : std::min(2 * outputChannels_ + 2 * outputBlockBytes_, bufferBytes_);
}

void CWaveRecord::SetSmoothing(int inputParam) {
    // Any nonzero value means off, and an unchanged value skips the recomputation.
    if (inputParam == smoothingOff_) return;
    smoothingOff_ = inputParam;
    PrepareBuffers();
}

void CWaveRecord::SetLevel(int level) {
    gain_ = level != 0;
    // For example, level 10 gives e, about 2.718, and level -10 about 0.368.
    factor_ = gain_ ? std::exp(0.1 * level) : 1.0;
}

void CWaveRecord::GetPeaks(int* left, int* right) {
    // The peaks are kept from the raw device samples, and the gain is applied only here, capped at
    // 32767: a raw peak of 20000 at level 10 gives 54365, reported as 32767.
    const double k = gain_ ? factor_ : 1.0;
    if (left) *left = std::min(32767, static_cast<int>(peakLeft_.load(std::memory_order_relaxed) * k));
    if (right) *right = std::min(32767, static_cast<int>(peakRight_.load(std::memory_order_relaxed) * k));
    // The device thread clears the peaks at its next block, so each call covers what came since
    // the one before.
    peakReset_.store(true, std::memory_order_relaxed);
}

std::string CWaveRecord::GetLastError() const {
    return WaveDeviceErrorText(errorCode_, false);
}

bool CWaveRecord::Open() {
    // An open device is kept as it is; the converter is not set up again.
    if (open_) return true;
    // The converter goes from the device's rate and channels to the output's and must be ready
    // before any block arrives.
    if (!converter_.Init(deviceRate_, deviceChannels_, outputRate_, outputChannels_,
                         CWavePlay::ConverterTaps(outputRate_), quality_)) {
        DeviceTrace("CWaveRecord.Open: Unable to start converter: %s\n", converter_.ErrorText().c_str());
        errorCode_ = kWaveBadFormat;
        return false;
    }
    // open_ is filled only on success; the device hands each finished header to OnDone.
    errorCode_ = system_.Open(
        false, device_, WaveFormat{deviceRate_, deviceChannels_}, false, [this](WaveHeader* h) { OnDone(h); },
        open_);
    if (errorCode_ != kWaveOk) {
        open_.reset();
        return false;
    }
    // started_ false makes the first Read queue the headers and start the device.
    muteCountdown_ = kMuteBlocks;
    peakLeft_ = peakRight_ = 0;
    started_ = false;
    correction_ = 0;
    frames_ = 0;
    return true;
}

void CWaveRecord::Stop() {
    if (open_) {
        open_->Reset();
        open_.reset();
    }
    started_ = false;
    muteCountdown_ = 0;
    fill_ = 0;
    peakLeft_ = peakRight_ = 0;
}

void CWaveRecord::OnDone(WaveHeader* header) {
    // The device's thread: the block's peaks, and its place in the order.
    if (peakReset_.exchange(false, std::memory_order_relaxed)) {
        peakLeft_.store(0, std::memory_order_relaxed);
        peakRight_.store(0, std::memory_order_relaxed);
    }
    int left = 0;
    int right = 0;
    UpdatePeaks(reinterpret_cast<const int16_t*>(header->data), header->recorded / 2, deviceChannels_, left,
                right);
    RaisePeak(peakLeft_, left);
    RaisePeak(peakRight_, right);
    // Sequence numbers start at 1 and rise with each returned block; Read takes the lowest done
    // one, so blocks are used in the order the device returned them.
    header->user = sequence_.fetch_add(1, std::memory_order_relaxed) + 1;
    // Wakes the worker so that it calls Read.
    if (wake_) wake_->Signal();
}

bool CWaveRecord::StartRecording() {
    for (Header& h : header_) {
        h.wave.bytes = deviceBlockBytes_;
        if ((errorCode_ = open_->Add(&h.wave)) != kWaveOk) return false;
    }
    if ((errorCode_ = open_->Start()) != kWaveOk) return false;
    // The buffer starts full of silence, a whole capacity, as a cushion before the first converted
    // block.
    std::memset(buffer_.get(), 0, static_cast<size_t>(bufferBytes_));
    fill_ = capacity_;
    muteCountdown_ = kMuteBlocks;
    started_ = true;
    return true;
}

void CWaveRecord::Store(uint8_t* data, int bytes) {
    // With the buffer full the block is dropped whole, and the mute countdown does not advance.
    const int space = capacity_ - fill_;
    if (space <= 0) return;
    // The data is silenced in place, before the corrections and the conversion.
    if (muteCountdown_ > 0) {
        --muteCountdown_;
        std::memset(data, 0, static_cast<size_t>(bytes));
    }
    auto* samples = reinterpret_cast<int16_t*>(data);
    int count = bytes / 2;
    if (smoothingOff_ == 0) {
        // A negative correction drops the last frame of this block (one sample per device channel)
        // and counts up to zero; a block of one frame or less is left whole. A positive one
        // inserts a frame into the header area's spare room.
        if (correction_ < 0 && count > deviceChannels_) {
            count -= deviceChannels_;
            ++correction_;
        } else if (correction_ > 0) {
            InsertSampleFrame(samples, count, deviceChannels_);
            count += deviceChannels_;
            --correction_;
        }
    }
    int used = 0;
    // Process takes bytes (2 per sample), and the space is rounded down to even bytes; a negative
    // result adds nothing.
    const int made = converter_.Process(samples, 2 * count, &used,
                                        reinterpret_cast<int16_t*>(buffer_.get() + fill_), space & ~1);
    fill_ += std::max(made, 0);
    // Above the high mark a pending insert is cancelled, or, at zero, one frame is dropped from
    // each of the next deviceBlockBytes_ / 2 blocks: 2304 blocks for 4608-byte blocks.
    if (smoothingOff_ == 0 && fill_ > highMark_) {
        if (correction_ > 0) {
            correction_ = 0;
        } else if (correction_ == 0) {
            correction_ = -(deviceBlockBytes_ / 2);
        }
    }
}

int CWaveRecord::Read(int16_t* buffer, int bytes) {
    // Nothing is read without an open device, a buffer and a positive byte count.
    if (!open_ || !buffer || bytes <= 0) return 0;
    if (!started_ && !StartRecording()) return 0;
    Header* next = nullptr;
    // Of the headers the device has finished, the one with the lowest sequence number is taken; at
    // most one block is stored per call.
    for (Header& h : header_) {
        if (h.wave.done.load(std::memory_order_acquire) && (!next || h.wave.user < next->wave.user))
            next = &h;
    }
    if (next) {
        frames_ += next->wave.recorded / deviceChannels_;
        Store(next->area.get(), next->wave.recorded);
        next->wave.bytes = deviceBlockBytes_;
        // The block goes back to the device at once, at the full device block size.
        open_->Add(&next->wave);
    }
    // With nothing buffered, the silent start still returns the whole request as zeros; after it,
    // 0.
    if (fill_ == 0) {
        if (muteCountdown_ <= 0) return 0;
        std::memset(buffer, 0, static_cast<size_t>(bytes));
        return bytes;
    }
    // n is even and at most what is buffered: 5 bytes asked with 100 buffered gives 4.
    const int n = std::min(bytes, fill_) & ~1;
    const auto* in = reinterpret_cast<const int16_t*>(buffer_.get());
    for (int i = 0; i < n / 2; ++i) {
        // With gain, each sample is rounded and clamped to 16 bits: 20000 at level 10 gives 54365,
        // stored as 32767.
        buffer[i] = gain_ ? static_cast<int16_t>(
                                std::clamp(static_cast<int>(std::lround(in[i] * factor_)), -32768, 32767))
                          : in[i];
    }
    // The buffer is linear, so the bytes left over move to its front.
    std::memmove(buffer_.get(), buffer_.get() + n, static_cast<size_t>(fill_ - n));
    fill_ -= n;
    return n;
}

}  // namespace kestrel
