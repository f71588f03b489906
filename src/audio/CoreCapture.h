// CCoreCapture: the capture client on a shared-mode endpoint, with format conversion, gain and peaks.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "codec/RateConverter.h"

namespace kestrel {

class CEndpointComponent;

// Captures from a capture client of the endpoint component into a buffer of
// the session's format. The first Read starts the device and the stream
// begins with high-mark bytes of silence; the first 25 blocks are silenced.
// While corrections are on, audio that piles up beyond the low mark is
// trimmed by dropping one sample frame per block, so the delay stays short.
//
// Used only from the engine's worker thread; no locks. Nothing allocates
// after Init() except the converter, which Start() sets up.
class CCoreCapture {
public:
    static constexpr int kCaptureBufferBytes = 49152;
    static constexpr int kReadBytes = 12284;
    static constexpr int kMaxBlockBytes = 12288;
    static constexpr int kMuteBlocks = 25;

    explicit CCoreCapture(CEndpointComponent& component);
    ~CCoreCapture();
    CCoreCapture(const CCoreCapture&) = delete;
    CCoreCapture& operator=(const CCoreCapture&) = delete;

    // Block time in ms (at least 1), the component's buffer in blocks (at
    // least 75 / block time) and the converter's filter. False when the
    // buffers cannot be allocated.
    bool Init(int blockTime, int bufferBlocks, RateQuality quality = RateQuality::kStandard);
    // Device mode 11 (mono mix) captures stereo and sums it to mono; 20 to 22
    // capture and deliver stereo; other modes mono.
    void SetFormat(int deviceRate, int outputRate, int deviceMode);
    void PrepareBuffers();
    // The capture endpoint; a client that exists is started again on it.
    void SetDevice(int index);
    // 0 turns corrections on, any other value off.
    void SetSmoothing(int inputParam);
    // Input level in 0.1 neper steps: samples are scaled by e^(0.1 x level).
    void SetLevel(int level);
    // The largest absolute samples since the last read (with the gain).
    void GetPeaks(int* left, int* right);
    // "Input device error: " and the kept text.
    std::string GetLastError() const;

    // Creates and opens the capture client and the converter; the device
    // starts on the first Read. False, with the reason in GetLastError().
    bool Start();
    void Stop();

    // Copies up to bytes of captured audio (whole samples) into buffer and
    // returns the count; 0 when nothing is ready.
    int Read(int16_t* buffer, int bytes);

    // State, for the hub and for tests.
    int BlockTime() const { return blockTime_; }
    int BufferBlocks() const { return bufferBlocks_; }
    int ComponentBlockBytes() const { return componentBlockBytes_; }
    int DeviceBlockBytes() const { return deviceBlockBytes_; }
    int OutputBlockBytes() const { return outputBlockBytes_; }
    int LowMark() const { return lowMark_; }
    int HighMark() const { return highMark_; }
    int Fill() const { return fill_; }
    int Correction() const { return correction_; }
    int MuteCountdown() const { return muteCountdown_; }
    bool Started() const { return started_; }
    int DeviceChannels() const { return deviceChannels_; }
    int OutputChannels() const { return outputChannels_; }
    uint32_t ClientHandle() const { return client_; }
    // Sample frames inserted and dropped by corrections since Start().
    int64_t InsertedFrames() const { return insertedFrames_; }
    int64_t RemovedFrames() const { return removedFrames_; }

private:
    void Pump();
    void Store(int16_t* samples, int bytes);
    void GetErrorString();

    CEndpointComponent& component_;
    uint32_t client_ = 0;
    int endpoint_ = 0;

    int blockTime_ = 6;
    RateQuality quality_ = RateQuality::kStandard;
    int bufferBlocks_ = 15;
    int deviceRate_ = 48000;
    int deviceChannels_ = 2;
    int outputRate_ = 48000;
    int outputChannels_ = 2;
    int deviceMode_ = 20;

    int componentBlockBytes_ = 0;
    int deviceBlockBytes_ = 0;
    int outputBlockBytes_ = 0;
    int lowMark_ = 0;
    int highMark_ = 0;

    std::unique_ptr<int16_t[]> buffer_;
    int fill_ = 0;  // bytes
    std::unique_ptr<int16_t[]> read_;
    int correction_ = 0;
    int smoothingOff_ = 0;
    int muteCountdown_ = 0;
    bool gainOn_ = false;
    double gain_ = 1.0;
    int peakLeft_ = 0;
    int peakRight_ = 0;
    bool peakReset_ = false;
    bool started_ = false;
    int64_t frameCounter_ = 0;
    int64_t insertedFrames_ = 0;
    int64_t removedFrames_ = 0;
    CRateConverter converter_;
    std::string error_;
};

}  // namespace kestrel
