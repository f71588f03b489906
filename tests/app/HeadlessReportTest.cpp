// Tests of the headless host's line formats, which scripts and tests read.
#include "app/HeadlessReport.h"

#include <gtest/gtest.h>

namespace kestrel {
namespace {

// The elapsed milliseconds print as seconds with three decimals (12345 gives 12.345, 7 gives
// 0.007), then the message number, its name, and both parameters.
TEST(HeadlessReportTest, EventLines) {
    EXPECT_EQ(FormatEventLine({WM_ENGINE_STATE, 50, 256}, 12345), "event 12.345 1035 WM_ENGINE_STATE 50 256");
    EXPECT_EQ(FormatEventLine({WM_ENGINE_REMOTE_VERSION, 0, 0xF000F010u}, 7),
              "event 0.007 1041 WM_ENGINE_REMOTE_VERSION 0 4026593296");
    // 1050 has no name, so "?" takes the name's place.
    EXPECT_EQ(FormatEventLine({1050, 1, 2}, 0), "event 0.000 1050 ? 1 2");
}

// A default snapshot with state 16 shows "idle", "none" for both codings, "-" for the unset rates,
// fill, free space, playout and ratio, and zeros for peaks and counters.
TEST(HeadlessReportTest, StatusLines) {
    StatusSnapshot s;
    s.elapsedMs = 3000;
    s.state = 16;
    EXPECT_EQ(FormatStatusLine(s),
              "status 3.000 state=16 idle tx=none rx=none txrate=- rxrate=- rxfill=- txfree=- txpeak=0,0 "
              "rxpeak=0,0 "
              "lost=0 concealed=0 recovered=0 refused=0 cpu=0 playout=- ratio=-");
    s.state = 50;
    s.transmit.CodingType = CT_OPUS_MUSIC;
    s.transmit.CodingRate = 128000;
    s.transmit.Samplerate = 48000;
    s.transmit.DeviceMode = DM_STEREO;
    s.receive.CodingType = CT_PCM;
    s.receive.CodingRate = 256000;
    s.receive.Samplerate = 16000;
    s.receive.DeviceMode = DM_MONO;
    s.sendRate = 131200;
    // A rate of 0 prints as 0, not as the "-" of the default snapshot.
    s.receiveRate = 0;
    s.receiveFill = 87;
    s.sendFree = 100;
    s.transmitPeak[0] = 1200;
    s.transmitPeak[1] = 1180;
    s.receivePeak[0] = 32767;
    s.receivePeak[1] = 5;
    s.loss = {12, 9, 2, 1};
    s.cpuLoad = 81;
    s.playoutDelayTenths = 124;
    s.playoutRatioPpm = -150;
    // Codings print as type/rate/sample rate/device mode in numbers. Playout 124 tenths gives
    // 12.4, and ratio -150 ppm gives 1 - 0.000150 = 0.999850 with six decimals.
    EXPECT_EQ(FormatStatusLine(s),
              "status 3.000 state=50 streaming tx=97/128000/48000/20 rx=1/256000/16000/10 txrate=131200 "
              "rxrate=0 rxfill=87 "
              "txfree=100 txpeak=1200,1180 rxpeak=32767,5 lost=12 concealed=9 recovered=2 refused=1 cpu=81 "
              "playout=12.4 ratio=0.999850");
    // A state without a name keeps the line's fields in place.
    s = StatusSnapshot{};
    // One millisecond prints as 0.001.
    s.elapsedMs = 1;
    s.state = 7;
    EXPECT_EQ(
        FormatStatusLine(s),
        "status 0.001 state=7 - tx=none rx=none txrate=- rxrate=- rxfill=- txfree=- txpeak=0,0 rxpeak=0,0 "
        "lost=0 concealed=0 recovered=0 refused=0 cpu=0 playout=- ratio=-");
}

}  // namespace
}  // namespace kestrel
