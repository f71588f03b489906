// CCoreCapture: the capture client on a shared-mode endpoint, with format conversion, gain and peaks.
#include "audio/CoreCapture.h"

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

constexpr int kErrorTextBytes = 256;

}  // namespace

CCoreCapture::CCoreCapture(CEndpointComponent& component) : component_(component) {
    // Sizes are computed here from the default format, so they are never stale before Init or
    // SetFormat runs.
    PrepareBuffers();
}

CCoreCapture::~CCoreCapture() {
    if (client_) component_.ClientRelease(client_);
}

bool CCoreCapture::Init(int blockTime, int bufferBlocks, RateQuality quality) {
    // At least 1 ms, which keeps 75 / blockTime_ defined; with 10 ms, bufferBlocks_ is at least 7
    // blocks, about 70 ms.
    blockTime_ = std::max(blockTime, 1);
    quality_ = quality;
    bufferBlocks_ = std::max(bufferBlocks, 75 / blockTime_);
    // Both arrays are allocated once and reused by later calls to Init.
    if (!buffer_) buffer_.reset(new (std::nothrow) int16_t[kCaptureBufferBytes / 2]);
    // Room for one inserted stereo frame behind the largest read.
    if (!read_) read_.reset(new (std::nothrow) int16_t[kMaxBlockBytes / 2]);
    fill_ = 0;
    if (!buffer_ || !read_) {
        DeviceTrace("CCoreCapture.Init: Unable to create capture buffer!\n");
        return false;
    }
    PrepareBuffers();
    return true;
}

void CCoreCapture::SetFormat(int deviceRate, int outputRate, int deviceMode) {
    deviceRate_ = deviceRate;
    outputRate_ = outputRate;
    deviceMode_ = deviceMode;
    // For mono mix, the device delivers two channels and the converter's output has one.
    if (deviceMode == DM_MONO_MIX) {
        deviceChannels_ = 2;
        outputChannels_ = 1;
    } else if (deviceMode >= DM_STEREO && deviceMode <= DM_DUAL_MONO) {
        deviceChannels_ = outputChannels_ = 2;
    } else {
        deviceChannels_ = outputChannels_ = 1;
    }
    PrepareBuffers();
}

void CCoreCapture::PrepareBuffers() {
    // b / 500 is the number of bytes in one block: 2 channels at 48000 Hz for 10 ms give b =
    // 960000 and 1920 bytes, capped at kMaxBlockBytes.
    int64_t b = static_cast<int64_t>(deviceChannels_) * deviceRate_ * blockTime_;
    componentBlockBytes_ = static_cast<int>(std::min<int64_t>(2 * b / 1000, kMaxBlockBytes));
    deviceBlockBytes_ = static_cast<int>(std::min<int64_t>(b / 500, componentBlockBytes_));
    // With 1 channel at 16000 Hz for 10 ms, d = 320 output bytes per block.
    int64_t d = static_cast<int64_t>(outputChannels_) * outputRate_ * blockTime_ / 500;
    outputBlockBytes_ = static_cast<int>(d);
    // For that example, lowMark_ = min(2304, 320) + 2 = 322 and highMark_ = 322 + 960 + 2 = 1284,
    // capped at kCaptureBufferBytes.
    lowMark_ = static_cast<int>(std::min<int64_t>(outputChannels_ * 2304, d) + 2 * outputChannels_);
    highMark_ =
        static_cast<int>(std::min<int64_t>(lowMark_ + 3 * d + 2 * outputChannels_, kCaptureBufferBytes));
}

void CCoreCapture::SetDevice(int index) {
    endpoint_ = index;
    // A running client is restarted on the new endpoint; a stopped one simply uses it at the next
    // Start.
    if (client_) Start();
}

void CCoreCapture::SetSmoothing(int inputParam) {
    // Any non-zero value turns off the frame corrections in Store.
    smoothingOff_ = inputParam;
}

void CCoreCapture::SetLevel(int level) {
    if (level == 0) {
        gainOn_ = false;
        gain_ = 1.0;
        return;
    }
    // Level is in 0.1 neper steps: 10 gives e, about 2.718, and -10 gives about 0.368.
    gain_ = level > 0 ? std::exp(0.1 * level) : 1.0 / std::exp(0.1 * -level);
    gainOn_ = true;
}

void CCoreCapture::GetPeaks(int* left, int* right) {
    // The gain goes on the values handed out only: applied to the kept
    // peaks, a second read before new audio would apply it twice.
    double scale = gainOn_ ? gain_ : 1.0;
    if (left) *left = static_cast<int>(peakLeft_ * scale);
    if (right) *right = static_cast<int>(peakRight_ * scale);
    // The kept peaks are zeroed at the next Store, so each read reports the maximum since the
    // previous read.
    peakReset_ = true;
}

void CCoreCapture::GetErrorString() {
    char text[kErrorTextBytes];
    // error_ is replaced only when the component has a text to give.
    if (component_.ClientGetLastErrorStr(client_, text, sizeof text)) {
        error_ = text;
        DeviceTrace("CCoreCapture.GetErrorString: %s\n", text);
    }
}

std::string CCoreCapture::GetLastError() const {
    return SharedDeviceErrorText(error_, false);
}

bool CCoreCapture::Start() {
    // A client that already exists is released first, so Start also serves as a restart.
    if (client_) {
        component_.ClientRelease(client_);
        client_ = 0;
    }
    started_ = false;
    client_ = component_.ClientCreate(ED_CAPTURE, endpoint_);
    if (!client_) {
        error_ = "cannot create a capture client";
        DeviceTrace("CCoreCapture.Start: Unable to create client!\n");
        return false;
    }
    // A second open is tried with the last argument 0 when the first one fails.
    if (!component_.ClientOpen(client_, blockTime_, bufferBlocks_, deviceRate_, deviceChannels_, 1) &&
        !component_.ClientOpen(client_, blockTime_, bufferBlocks_, deviceRate_, deviceChannels_, 0)) {
        DeviceTrace("CCoreCapture.Start: Unable to open client!\n");
        GetErrorString();
        return false;
    }
    // The device may grant a different block time, and every size then follows it.
    int granted = component_.ClientGetBlockTime(client_);
    if (granted != blockTime_) {
        DeviceTrace("CCoreCapture.Start: Using a block time of %d instead of %d\n", granted, blockTime_);
        blockTime_ = granted;
        PrepareBuffers();
    }
    // For example, 320 output bytes per block give 40 taps, but never fewer than kMinTaps.
    int taps = std::max(outputBlockBytes_ / 8, CRateConverter::kMinTaps);
    if (!converter_.Init(deviceRate_, deviceChannels_, outputRate_, outputChannels_, taps, quality_)) {
        error_ = "cannot convert to " + std::to_string(outputRate_) + " Hz audio: " + converter_.ErrorText();
        DeviceTrace("CCoreCapture.Start: Unable to start converter!\n");
        return false;
    }
    muteCountdown_ = kMuteBlocks;
    peakLeft_ = peakRight_ = 0;
    peakReset_ = false;
    frameCounter_ = 0;
    insertedFrames_ = removedFrames_ = 0;
    fill_ = 0;
    correction_ = 0;
    error_.clear();
    return true;
}

void CCoreCapture::Stop() {
    if (client_) {
        component_.ClientStop(client_);
        component_.ClientClose(client_);
        component_.ClientRelease(client_);
        client_ = 0;
    }
    started_ = false;
    muteCountdown_ = 0;
    fill_ = 0;
    peakLeft_ = peakRight_ = 0;
}

void CCoreCapture::Pump() {
    if (!client_ || !buffer_) return;
    // The first Pump only starts the client and fills the buffer; no device data is read in that
    // call.
    if (!started_) {
        // A device that does not start gives nothing, not endless silence.
        if (!component_.ClientStart(client_)) {
            GetErrorString();
            return;
        }
        started_ = true;
        // The stream begins with high-mark bytes of silence.
        std::memset(buffer_.get(), 0, static_cast<size_t>(highMark_));
        fill_ = highMark_;
        muteCountdown_ = kMuteBlocks;
        return;
    }
    if (component_.ClientGetBytesDone(client_) <= 0) return;
    int got = component_.ClientGetData(client_, read_.get(), kReadBytes);
    if (got <= 0) {
        GetErrorString();
        return;
    }
    frameCounter_ += got / deviceChannels_;
    Store(read_.get(), got);
}

void CCoreCapture::Store(int16_t* samples, int bytes) {
    // Room is counted only up to highMark_; when the buffer is full, the whole read is dropped.
    int space = highMark_ - fill_;
    if (space <= 0) return;
    const int frame = 2 * deviceChannels_;
    if (smoothingOff_ == 0) {
        // A negative correction drops one sample frame per read, but only when more than one frame
        // was read; a positive one inserts a frame, using the spare room in read_.
        if (correction_ < 0 && bytes > frame) {
            ++correction_;
            bytes -= frame;
            ++removedFrames_;
        } else if (correction_ > 0) {
            --correction_;
            InsertSampleFrame(samples, bytes / 2, deviceChannels_);
            bytes += frame;
            ++insertedFrames_;
        }
    }
    int used = 0;
    int16_t* out = buffer_.get() + fill_ / 2;
    int converted = std::max(converter_.Process(samples, bytes, &used, out, space), 0);
    // The first kMuteBlocks stores after a start are zeroed, though they still fill the buffer.
    if (muteCountdown_ > 0) {
        --muteCountdown_;
        std::memset(out, 0, static_cast<size_t>(converted));
    }
    if (peakReset_) {
        peakLeft_ = peakRight_ = 0;
        peakReset_ = false;
    }
    UpdatePeaks(out, converted / 2, outputChannels_, peakLeft_, peakRight_);
    fill_ += converted;
    // Once fill passes lowMark_, correction_ is set to -(deviceBlockBytes_ / 2) frames to drop, so
    // 1920 gives -960; a positive correction is cancelled instead.
    if (smoothingOff_ == 0 && fill_ > lowMark_) {
        correction_ = correction_ <= 0 ? -(deviceBlockBytes_ / 2) : 0;
    }
}

int CCoreCapture::Read(int16_t* buffer, int bytes) {
    if (!buffer || bytes <= 0) return 0;
    Pump();
    // Nothing buffered gives nothing, also while the start is still being
    // silenced: the stream already began with high-mark bytes of silence, and
    // zeros handed out here would run ahead of the device by as much as the
    // reader asks for.
    if (fill_ == 0) return 0;
    // The count is rounded down to even: asking 101 bytes with 500 held gives 100.
    int n = std::min(bytes, fill_) & ~1;
    const int count = n / 2;
    if (gainOn_) {
        for (int i = 0; i < count; ++i) {
            // The gain saturates, so a sample of 20000 times 2.718 becomes 32767.
            buffer[i] =
                static_cast<int16_t>(std::clamp(buffer_[static_cast<size_t>(i)] * gain_, -32768.0, 32767.0));
        }
    } else {
        std::memcpy(buffer, buffer_.get(), static_cast<size_t>(n));
    }
    std::memmove(buffer_.get(), buffer_.get() + count, static_cast<size_t>(fill_ - n));
    fill_ -= n;
    return n;
}

}  // namespace kestrel
