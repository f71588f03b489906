// CLevelMeterSink: the recording sink that only meters: formats, byte counts and peak levels per direction.
#include "audio/LevelMeterSink.h"

#include "audio/PeakMeter.h"
#include "codec/CodingParams.h"

namespace kestrel {

void CLevelMeterSink::SetFormat(Direction& d, int rate, int deviceMode) {
    d.rate = rate;
    d.deviceMode = deviceMode;
}

// Null or empty input returns 0 and counts nothing; otherwise every byte is counted and reported
// as taken, so this sink never holds audio back.
int CLevelMeterSink::Put(Direction& d, const int16_t* samples, int bytes) {
    if (!samples || bytes <= 0) return 0;
    // bytes / 2 samples of 16 bits; the direction's last announced mode decides whether they are
    // split into left and right.
    UpdatePeaks(samples, bytes / 2, ChannelsOfMode(d.deviceMode), d.peakLeft, d.peakRight);
    d.bytes += bytes;
    return bytes;
}

void CLevelMeterSink::SetReceiveFormat(int rate, int deviceMode) {
    SetFormat(side_[kReceived], rate, deviceMode);
}

void CLevelMeterSink::SetSendFormat(int rate, int deviceMode) {
    SetFormat(side_[kSent], rate, deviceMode);
}

int CLevelMeterSink::PutReceived(const int16_t* samples, int bytes) {
    return Put(side_[kReceived], samples, bytes);
}

int CLevelMeterSink::PutSent(const int16_t* samples, int bytes) {
    return Put(side_[kSent], samples, bytes);
}

// Reads and zeroes the side's peaks, so each value covers only the audio since the previous call.
void CLevelMeterSink::TakePeaks(Side side, int& left, int& right) {
    left = side_[side].peakLeft;
    right = side_[side].peakRight;
    side_[side].peakLeft = side_[side].peakRight = 0;
}

}  // namespace kestrel
