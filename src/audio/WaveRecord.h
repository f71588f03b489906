// CWaveRecord: recording from a WAVE input device in header blocks, with fill smoothing, level and peaks.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "audio/WaveDevice.h"
#include "codec/RateConverter.h"
#include "platform/EventWaiter.h"

namespace kestrel {

class CWaveSystem;

// Records through a WAVE input device into a ring of headers, each block
// converted to the call's rate and channels into a capture buffer that
// starts with a buffer's worth of silence. With corrections on, the buffer
// is held below a high mark by dropping or inserting single device sample
// frames, one per block. The first 25 blocks are silent; the input level
// and peak meters are applied here.
//
// Device modes: 11 records two channels into one; 20 to 22 two into two;
// the others one into one. With "EnableSRC" the device runs at 48000 Hz.
// Used from the engine's worker thread; the device's thread only raises the
// peaks and numbers the headers it returns.
class CWaveRecord {
public:
    static constexpr int kMuteBlocks = 25;
    static constexpr int kDeviceRate = 48000;

    explicit CWaveRecord(CWaveSystem& system);
    ~CWaveRecord();
    CWaveRecord(const CWaveRecord&) = delete;
    CWaveRecord& operator=(const CWaveRecord&) = delete;

    // Block time and number of blocks (at least 3) from the settings;
    // allocates the capture buffer and the header areas. False when that
    // fails.
    bool Init(int blockTime, int numBlocks, bool enableSrc, RateQuality quality = RateQuality::kStandard);
    void SetFormat(int outputRate, int deviceMode);
    // Device and output bytes per block, the high mark and the capacity.
    void PrepareBuffers();
    // 0: corrections on; anything else: off.
    void SetSmoothing(int inputParam);
    void SetDevice(int index) { device_ = index; }
    // Signalled from the device's thread whenever it returns a block.
    void SetWakeEvent(const WakeEvent* wake) { wake_ = wake; }
    // 0: no gain; else samples are multiplied by e^(0.1 x level).
    void SetLevel(int level);
    void GetPeaks(int* left, int* right);
    // "Input device error:" and the text of the last device error code.
    std::string GetLastError() const;

    // Starts the converter and opens the device. False, with the error code
    // kept, when either fails.
    bool Open();
    void Stop();
    // Up to bytes of captured audio; returns the bytes read (zeros during
    // the silent start when nothing is there yet).
    int Read(int16_t* buffer, int bytes);

    // State, for the hub and for tests.
    bool IsOpen() const { return open_ != nullptr; }
    bool Started() const { return started_; }
    int BlockMs() const { return blockMs_; }
    int NumBlocks() const { return static_cast<int>(header_.size()); }
    int DeviceBlockBytes() const { return deviceBlockBytes_; }
    int OutputBlockBytes() const { return outputBlockBytes_; }
    int HighMark() const { return highMark_; }
    int Capacity() const { return capacity_; }
    int Fill() const { return fill_; }
    int Correction() const { return correction_; }
    int MuteCountdown() const { return muteCountdown_; }
    int LastErrorCode() const { return errorCode_; }
    int64_t Frames() const { return frames_; }

private:
    struct Header {
        WaveHeader wave;
        std::unique_ptr<uint8_t[]> area;
    };

    bool StartRecording();
    void Store(uint8_t* data, int bytes);
    void OnDone(WaveHeader* header);

    CWaveSystem& system_;
    const WakeEvent* wake_ = nullptr;
    std::unique_ptr<CWaveDevice> open_;
    int device_ = -1;
    int errorCode_ = 0;

    int blockMs_ = 24;
    bool src_ = true;
    RateQuality quality_ = RateQuality::kStandard;
    int largestBlock_ = 0;
    std::vector<Header> header_;
    std::unique_ptr<uint8_t[]> buffer_;
    int bufferBytes_ = 0;

    int deviceRate_ = 48000;
    int deviceChannels_ = 2;
    int outputRate_ = 48000;
    int outputChannels_ = 2;
    int deviceBlockBytes_ = 0;
    int outputBlockBytes_ = 0;
    int highMark_ = 0;
    int capacity_ = 0;
    int fill_ = 0;

    int smoothingOff_ = 0;
    int correction_ = 0;
    int muteCountdown_ = 0;
    bool gain_ = false;
    double factor_ = 1.0;
    bool started_ = false;
    int64_t frames_ = 0;
    std::atomic<uint32_t> sequence_{0};
    std::atomic<int> peakLeft_{0};
    std::atomic<int> peakRight_{0};
    std::atomic<bool> peakReset_{false};

    CRateConverter converter_;
};

}  // namespace kestrel
