// CLevelMeterSink: the recording sink that only meters: formats, byte counts and peak levels per direction.
#pragma once

#include <cstdint>

#include "audio/AudioRecordingSink.h"

namespace kestrel {

// Keeps, for the received and the sent audio, the announced format, the
// bytes handed in and the peak levels (largest absolute sample per channel
// since the last TakePeaks; mono gives the same value on both sides).
// Worker thread only.
class CLevelMeterSink final : public CAudioRecordingSink {
public:
    enum Side : int { kReceived = 0, kSent = 1 };

    struct Direction {
        int rate = 0;
        int deviceMode = 0;
        int64_t bytes = 0;
        int peakLeft = 0;
        int peakRight = 0;
    };

    void SetReceiveFormat(int rate, int deviceMode) override;
    void SetSendFormat(int rate, int deviceMode) override;
    int PutReceived(const int16_t* samples, int bytes) override;
    int PutSent(const int16_t* samples, int bytes) override;

    const Direction& Get(Side side) const { return side_[side]; }
    // The side's peaks since the last call; the call resets them.
    void TakePeaks(Side side, int& left, int& right);

private:
    static void SetFormat(Direction& d, int rate, int deviceMode);
    static int Put(Direction& d, const int16_t* samples, int bytes);

    Direction side_[2];
};

}  // namespace kestrel
