// CCorePlay: the playout client on a shared-mode endpoint, with fill smoothing, mixing, level and peaks.
#include "audio/CorePlay.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>

#include "audio/AudioDevices.h"
#include "audio/DeviceTrace.h"
#include "audio/EndpointComponent.h"
#include "audio/InsertSampleFrame.h"
#include "audio/PeakMeter.h"
#include "codec/CodingParams.h"

namespace kestrel {
namespace {

// Length of the start-up hold. Start arms it unless the mode is 30, and until it expires AddData
// reports all its input as consumed without queuing any of it.
constexpr int kHoldMs = 20;
// Size of the buffer for the component's error text, which it cuts to fit and NUL-terminates.
constexpr int kErrorTextBytes = 256;

// Saturates a sum to the 16-bit range so that mixing cannot wrap around; for example 30000 + 10000
// gives 32767.
int16_t Clip(int v) {
    return static_cast<int16_t>(std::clamp(v, -32768, 32767));
}

}  // namespace

// The defaults (3 ms, 48000 Hz, stereo, mode 10) give 576-byte blocks, a low mark of 10944 and a
// high mark of 24768. The buffers themselves are only allocated by Init.
CCorePlay::CCorePlay(CEndpointComponent& component) : component_(component) {
    PrepareBuffers();
}

CCorePlay::~CCorePlay() {
    if (client_) component_.ClientRelease(client_);
}

// The buffers are allocated only once and kept across later Init calls. With nothrow, a failed
// allocation makes Init return false instead of throwing.
bool CCorePlay::Init(int blockTime, RateQuality quality) {
    blockTime_ = std::max(blockTime, 1);
    quality_ = quality;
    mixFill_ = 0;
    if (!mix_) mix_.reset(new (std::nothrow) int16_t[kMixBufferBytes / 2]);
    // One stereo frame beyond the largest block: an inserted frame fits.
    if (!block_) block_.reset(new (std::nothrow) int16_t[kMaxBlockBytes / 2]);
    if (!mix_ || !block_ || !playout_.Init()) {
        DeviceTrace("CCorePlay.Init: Unable to create mix buffer!\n");
        return false;
    }
    PrepareBuffers();
    return true;
}

// The device side always stays at deviceChannels_; only the source channel count follows the
// device mode.
void CCorePlay::SetFormat(int codingType, int deviceRate, int sourceRate, int deviceMode) {
    codingType_ = codingType;
    deviceRate_ = deviceRate;
    sourceRate_ = sourceRate;
    sourceChannels_ = deviceMode >= DM_STEREO && deviceMode <= DM_DUAL_MONO ? 2 : 1;
    PrepareBuffers();
}

void CCorePlay::PrepareBuffers() {
    // Computed in 64 bits so that the product cannot overflow. 3 ms at 48000 Hz stereo gives 3 x
    // 48000 x 2 x 2 / 1000 = 576 bytes, and anything above 12288 is capped.
    int64_t bytes = static_cast<int64_t>(blockTime_) * deviceRate_ * deviceChannels_ * 2 / 1000;
    blockBytes_ = static_cast<int>(std::min<int64_t>(bytes, kMaxBlockBytes));
    frameBytes_ = deviceChannels_ * 2304;
    switch (mode_) {
        case 0:
            // Mode 0 at 576-byte blocks gives 1728 and 2 x 4608 + 1728 = 10944.
            lowMark_ = 3 * blockBytes_;
            highMark_ = 2 * frameBytes_ + 3 * blockBytes_;
            break;
        case 100:
            lowMark_ = 15 * blockBytes_;
            highMark_ = 2 * frameBytes_ + 15 * blockBytes_;
            break;
        case 110:
            lowMark_ = 30 * blockBytes_;
            highMark_ = 3 * frameBytes_ + 30 * blockBytes_;
            break;
        default:
            // Modes 10, 20, 30 and the stopped value -1 land here; at 576-byte blocks this gives
            // 24768 - 13824 = 10944 and 24768.
            lowMark_ = 43 * blockBytes_ - 3 * frameBytes_;
            highMark_ = 43 * blockBytes_;
            break;
    }
    // With short blocks the marks can lie beyond what the component holds
    // (30 blocks and three frames of 110 are 31104 bytes at 3 ms, its 50
    // blocks 28800): the fill could never pass the high mark, and audio that
    // arrives too fast would pile up in front of the device for good. Keep
    // the marks where AddData can still reach them.
    if (capacity_ > 0 && highMark_ > capacity_ - 3 * blockBytes_) {
        // With a 28800-byte client buffer the high mark becomes 27072. The low mark is kept at
        // least one block below it.
        highMark_ = capacity_ - 3 * blockBytes_;
        lowMark_ = std::min(lowMark_, highMark_ - blockBytes_);
    }
    DeviceTrace("CCorePlay.PrepareBuffers: Block: %d Frame: %d Lo %d Hi %d\n", blockBytes_, frameBytes_,
                lowMark_, highMark_);
}

// Start stops the old client before creating one on the new endpoint.
void CCorePlay::SetDevice(int index) {
    endpoint_ = index;
    if (client_) Start();
}

// Level 0 switches scaling off entirely. Level 10, for example, gives a divisor of e^-1, about
// 0.368, so samples are multiplied by about 2.72 and then clamped.
void CCorePlay::SetLevel(int level) {
    if (level == 0) {
        scaling_ = false;
        divisor_ = 1.0;
        return;
    }
    divisor_ = std::exp(-0.1 * level);
    scaling_ = true;
}

void CCorePlay::SetMute(bool on) {
    // Only a change from muted to unmuted arms the countdown; calling SetMute(false) again does
    // not rearm it.
    if (muted_ && !on) muteCountdown_ = kMuteBlocks;
    muted_ = on;
}

void CCorePlay::SetMixParams(int rate, int deviceMode) {
    // Without a client the format is ignored, and Start resets the mix converter to the device
    // format. This call therefore has to come after Start.
    if (!client_) return;
    int channels = deviceMode == DM_MONO ? 1 : 2;
    // Equal formats still (re)start the converter, as a plain copy, so that
    // an earlier conversion does not stay in place.
    int taps = rate == deviceRate_ && channels == deviceChannels_ ? CRateConverter::kMinTaps
                                                                  : CRateConverter::TapsForRate(rate);
    if (!mixConverter_.Init(rate, channels, deviceRate_, deviceChannels_, taps, quality_)) {
        DeviceTrace("CCorePlay.SetMixParams: Unable to start converter!\n");
    }
}

void CCorePlay::SetSmoothing(int mode, int correction) {
    // Stop sets mode_ to -1, so the first call after a restart always recomputes the marks. Once
    // the device is activated, repeating the same mode leaves them as they are.
    if (!activated_ || mode != mode_) {
        mode_ = mode;
        PrepareBuffers();
    }
    // A request is taken only while none is pending, whether as frames or through the playout. Its
    // size is always blockBytes_, whatever correction's value: at 576-byte blocks of 3 ms, that is
    // 576 frames spread over about 1.7 s.
    if (mode == 20 && !paused_ && correction != 0 && correction_ == 0 && playout_.Told() == 0) {
        // Marks: one frame in each of the next block-bytes blocks; adaptive:
        // as many frames, by resampling.
        if (Adaptive()) {
            playout_.Tell(correction > 0 ? blockBytes_ : -blockBytes_);
        } else {
            correction_ = correction > 0 ? blockBytes_ : -blockBytes_;
        }
    }
}

void CCorePlay::GetPeaks(int* left, int* right) {
    // While paused, the outputs are not written, so the caller's variables keep their values and
    // the peaks are not reset.
    if (paused_) return;
    if (left) *left = peakLeft_;
    if (right) *right = peakRight_;
    // The next queued block zeroes the peaks before it is measured, so every read covers the audio
    // queued since the previous read.
    peakReset_ = true;
}

void CCorePlay::GetErrorString() {
    char text[kErrorTextBytes];
    // The kept text is replaced only when the component actually wrote one.
    if (component_.ClientGetLastErrorStr(client_, text, sizeof text)) {
        error_ = text;
        DeviceTrace("CCorePlay.GetErrorString: %s\n", text);
    }
}

std::string CCorePlay::GetLastError() const {
    return SharedDeviceErrorText(error_, true);
}

bool CCorePlay::Start() {
    if (client_) Stop();
    // Cleared first so that PrepareBuffers limits the marks only with the size of the new client.
    capacity_ = 0;
    client_ = component_.ClientCreate(ED_RENDER, endpoint_);
    if (!client_) {
        error_ = "cannot create a render client";
        DeviceTrace("CCorePlay.Start: Unable to create client!\n");
        return false;
    }
    // The first kMuteBlocks blocks after a start are queued as silence.
    muteCountdown_ = kMuteBlocks;
    if (!component_.ClientOpen(client_, blockTime_, kComponentBufferBlocks, deviceRate_, deviceChannels_,
                               1)) {
        DeviceTrace("CCorePlay.Start: Trying out shared mode...\n");
        if (!component_.ClientOpen(client_, blockTime_, kComponentBufferBlocks, deviceRate_, deviceChannels_,
                                   0)) {
            DeviceTrace("CCorePlay.Start: Unable to open client!\n");
            GetErrorString();
            return false;
        }
    }
    int granted = component_.ClientGetBlockTime(client_);
    // Read right after opening, with nothing queued yet, this is the whole size of the client's
    // buffer.
    capacity_ = component_.ClientGetBytesFree(client_);
    if (granted != blockTime_) {
        DeviceTrace("CCorePlay.Start: Using a block time of %d instead of %d\n", granted, blockTime_);
        blockTime_ = granted;
    }
    // The block time granted by the component may differ from the one asked for, so the block
    // bytes and marks are recomputed from it.
    PrepareBuffers();
    // Very short blocks at low rates would ask for fewer taps than a filter has.
    int taps = std::max(static_cast<int>(static_cast<int64_t>(sourceRate_) * blockBytes_ / deviceRate_ / 8),
                        CRateConverter::kMinTaps);
    // For example, 48000 Hz in and out with 576-byte blocks asks for 48000 x 576 / 48000 / 8 = 72
    // taps.
    if (!decode_.Init(sourceRate_, sourceChannels_, deviceRate_, deviceChannels_, taps, quality_)) {
        error_ = "cannot convert " + std::to_string(sourceRate_) + " Hz audio: " + decode_.ErrorText();
        DeviceTrace("CCorePlay.Start: Unable to start converter!\n");
        return false;
    }
    // The mix path starts as a plain copy in the device format until SetMixParams sets another
    // format.
    mixConverter_.Init(deviceRate_, deviceChannels_, deviceRate_, deviceChannels_, CRateConverter::kMinTaps);
    adaptive_ = adaptiveWanted_;
    // Blocks of 576 bytes are 144 stereo frames. If the playout cannot start, the output falls
    // back to correcting with marks.
    if (!playout_.Start(deviceRate_, deviceChannels_, blockBytes_ / (2 * deviceChannels_)) && adaptive_) {
        DeviceTrace("CCorePlay.Start: No adaptive playout: %s\n", playout_.ErrorText().c_str());
        adaptive_ = false;
    }
    DeviceTrace("CCorePlay.Start: Playing!\n");
    paused_ = false;
    activated_ = false;
    mixStarted_ = false;
    mixFill_ = 0;
    correction_ = 0;
    insertedFrames_ = removedFrames_ = 0;
    running_ = true;
    if (mode_ != 30) hold_.Start(kHoldMs);
    peakLeft_ = peakRight_ = 0;
    peakReset_ = true;
    error_.clear();
    return true;
}

// This reads the component's count live at each call.
int CCorePlay::Buffered() const {
    return client_ ? component_.ClientGetBytesBuffered(client_) : 0;
}

void CCorePlay::Pause() {
    // activated_ stays set, so Continue can restart the device; AddData keeps queuing in the
    // meantime.
    if (client_) component_.ClientStop(client_);
    paused_ = true;
    DeviceTrace("CCorePlay.Pause: Paused!\n");
}

void CCorePlay::Continue() {
    // An output that was never activated is not started here; Activate starts it later, once its
    // threshold is met.
    if (client_ && activated_ && !component_.ClientStart(client_)) GetErrorString();
    paused_ = false;
    DeviceTrace("CCorePlay.Continue: Playing!\n");
}

void CCorePlay::Stop() {
    DeviceTrace("CCorePlay.Stop: Stopped!\n");
    if (client_) {
        component_.ClientStop(client_);
        component_.ClientClose(client_);
        component_.ClientRelease(client_);
        client_ = 0;
    }
    capacity_ = 0;
    // -1 matches none of the modes, so the next SetSmoothing recomputes the marks.
    mode_ = -1;
    muteCountdown_ = 0;
    paused_ = false;
    activated_ = false;
    running_ = false;
    hold_.Stop();
    peakLeft_ = peakRight_ = 0;
}

void CCorePlay::Activate() {
    if (!client_ || !running_) return;
    if (!activated_) {
        // A paused output stays stopped however much is queued: it fills up
        // until Continue, and the caller's buffer in front of it fills too.
        if (paused_) return;
        // In the adaptive automatic modes the controller decides how many frames must be queued
        // before the start.
        if (Adaptive() && AutomaticMode()) {
            const int start = static_cast<int>(playout_.Controller().StartFrames()) * 2 * deviceChannels_;
            if (component_.ClientGetBytesBuffered(client_) < start) return;
        } else if (mode_ == 0 || mode_ == 100 || mode_ == 110) {
            if (component_.ClientGetBytesBuffered(client_) <= lowMark_) return;
        } else if (component_.ClientGetBytesFree(client_) >= 3 * blockBytes_) {
            return;
        }
        if (!component_.ClientStart(client_)) {
            GetErrorString();
            return;
        }
        activated_ = true;
        return;
    }
    // Corrections are never stacked: the one that is pending has to finish before the fill is
    // checked again.
    if (mode_ == 20 || mode_ == 30 || correction_ != 0 || Adaptive()) return;
    int buffered = component_.ClientGetBytesBuffered(client_);
    if (buffered < lowMark_) {
        // At 576-byte blocks, 288 frames are added one per block. Removal goes more slowly, at 144
        // frames.
        correction_ = blockBytes_ / 2;
        DeviceTrace("CCorePlay.Activate: %d < %d - Smooth ADDING - sync: %d!\n", buffered, lowMark_,
                    correction_);
    } else if (buffered > highMark_) {
        correction_ = -(blockBytes_ >> 2);
        DeviceTrace("CCorePlay.Activate: %d > %d - Smooth REMOVING - sync: %d!\n", buffered, highMark_,
                    correction_);
    }
}

int CCorePlay::AddData(const int16_t* pcm, int bytes) {
    if (!running_ || !pcm || bytes <= 0) return 0;
    // Activating first lets the device start before the new block is converted.
    Activate();
    int free = component_.ClientGetBytesFree(client_);
    // Returning 0 here tells the caller to keep its data and offer it again later.
    if (free < 2 * blockBytes_) return 0;
    if (hold_.IsActive()) {
        if (!hold_.Expired()) return bytes;
        hold_.Stop();
    }
    free = std::min(free, kBlockBufferBytes);
    // A frame about to be inserted must fit as well, or the block would not;
    // resampled blocks come out a little longer or shorter than they went in.
    if (correction_ > 0) free -= 2 * deviceChannels_;
    // For example, 12284 free bytes leave 12284 - 1535 = 10749 bytes for the block going into the
    // resampler.
    if (Adaptive()) free -= free / 8;
    int used = 0;
    int produced = decode_.Process(pcm, bytes, &used, block_.get(), free);
    if (produced > 0) {
        // The countdown runs down once per converted block, even in mode 30, where the block is
        // still played as decoded.
        if (muted_ || muteCountdown_ > 0) {
            if (muteCountdown_ > 0) --muteCountdown_;
            if (mode_ != 30) std::memset(block_.get(), 0, static_cast<size_t>(produced));
        }
        if (Adaptive()) {
            QueueAdaptive(block_.get(), produced);
        } else {
            AddBlockToQueue(block_.get(), produced);
        }
    }
    if (mode_ == 0 && used < bytes) {
        DeviceTrace("CCorePlay.AddData: Not all fits! Size %d Used: %d  New Free: %d Buffered: %d\n", bytes,
                    used, component_.ClientGetBytesFree(client_), component_.ClientGetBytesBuffered(client_));
    }
    // Input left over beyond used stays with the caller and has to be passed in again.
    return used;
}

int CCorePlay::AddMixData(const int16_t* pcm, int bytes) {
    // Mix audio is refused before the device runs, so it cannot pile up during the start.
    if (!activated_ || !pcm || bytes <= 0) return 0;
    int used = 0;
    int produced =
        mixConverter_.Process(pcm, bytes, &used, mix_.get() + mixFill_ / 2, kMixBufferBytes - mixFill_);
    mixFill_ += std::max(produced, 0);
    if (used < bytes) DeviceTrace("CCorePlay.AddMixData: Not all data added: %d of %d.\n", used, bytes);
    // Mixing begins only after more than three blocks are buffered, 1728 bytes at 576-byte blocks,
    // so the following blocks have mix audio to cover them.
    if (!mixStarted_ && mixFill_ > 3 * blockBytes_) {
        mixStarted_ = true;
        DeviceTrace("CCorePlay.AddMixData: Start! %d available, blocksize: %d.\n", mixFill_, blockBytes_);
    }
    return used;
}

void CCorePlay::QueueAdaptive(const int16_t* samples, int bytes) {
    const int channels = deviceChannels_;
    const int frameSize = 2 * channels;
    // Once the device runs, the fill is reported in frames both before and after the block is
    // queued.
    if (activated_) playout_.Arrive(Buffered() / frameSize);
    playout_.Steer(mode_ == 20);
    const int frames = bytes / frameSize;
    int taken = 0;
    while (taken < frames) {
        int used = 0;
        const int out =
            playout_.Process(samples + static_cast<ptrdiff_t>(taken) * channels, frames - taken, &used);
        // The loop stops as soon as a call neither takes frames nor gives any.
        if (out == 0 && used == 0) break;
        taken += used;
        if (out > 0) AddBlockToQueue(playout_.Data(), out * frameSize);
    }
    if (activated_) playout_.Queued(Buffered() / frameSize);
}

void CCorePlay::AddBlockToQueue(int16_t* samples, int bytes) {
    const int count = bytes / 2;
    // Peaks are measured before mixing, correction and level scaling are applied.
    if (peakReset_) {
        peakLeft_ = peakRight_ = 0;
        peakReset_ = false;
    }
    UpdatePeaks(samples, count, deviceChannels_, peakLeft_, peakRight_);

    // When the mix buffer runs dry, mixing waits again until more than three blocks are buffered.
    if (mixFill_ == 0) mixStarted_ = false;
    if (mixStarted_) {
        int n = bytes;
        if (mixFill_ < n) {
            n = mixFill_;
            DeviceTrace("CCorePlay.AddBlockToQueue: Not enough Mix data: %d need: %d\n.", mixFill_, bytes);
        }
        for (int i = 0; i < n / 2; ++i) samples[i] = Clip(samples[i] + mix_[static_cast<size_t>(i)]);
        // Shifts the unmixed rest of the mix buffer to its front; the n bytes consumed are n / 2
        // samples.
        std::memmove(mix_.get(), mix_.get() + n / 2, static_cast<size_t>(mixFill_ - n));
        mixFill_ -= n;
    }

    const int frame = 2 * deviceChannels_;
    // A frame is dropped by shortening the block, and only when the block holds more than one
    // frame.
    if (correction_ < 0 && bytes > frame) {
        if (++correction_ == 0) DeviceTrace("CCorePlay.AddBlockToQueue: Removing done!\n");
        bytes -= frame;
        ++removedFrames_;
    } else if (correction_ > 0) {
        if (--correction_ == 0) DeviceTrace("CCorePlay.AddBlockToQueue: Adding done!\n");
        // The block grows by one frame here; block_ and the reduced free count in AddData leave
        // room for it.
        InsertSampleFrame(samples, bytes / 2, deviceChannels_);
        bytes += frame;
        ++insertedFrames_;
    }

    if (scaling_) {
        for (int i = 0; i < bytes / 2; ++i) {
            // For example, a sample of 20000 divided by 0.368 comes to about 54366 and is clamped
            // to 32767.
            samples[i] = static_cast<int16_t>(std::clamp(samples[i] / divisor_, -32768.0, 32767.0));
        }
    }

    // When the component accepts nothing, this block is not retried; only the error text is kept.
    if (!component_.ClientAddData(client_, samples, bytes)) GetErrorString();
}

}  // namespace kestrel
