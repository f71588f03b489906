/*
 * Exercises CVirtualComponent, an in-process audio device that hands out numbered handles for
 * enumerators, volume controls and streaming clients, and moves whole device blocks between client
 * queues and endpoint signals, recordings and a render sink. Most tests use simulated pacing,
 * where nothing moves until Advance is called with a number of microseconds, so every byte count
 * can be worked out exactly; the last test runs the device on its own thread against the real
 * clock. A client goes through ClientCreate, ClientOpen and ClientStart in that order, and a
 * refused call leaves a text that ClientGetLastErrorStr returns.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "audio/backends/virtual/VirtualComponent.h"
#include "platform/Clock.h"

namespace kestrel {
namespace {

// Simulated pacing makes time pass only through Advance, so a block moves exactly when the
// advanced time reaches the next block boundary.
VirtualComponentOptions Simulated() {
    VirtualComponentOptions o;
    o.pacing = VirtualPacing::kSimulated;
    return o;
}

// The buffer is prefilled with 'x' so the result holds only what the component wrote up to its
// terminator; a zero return gives the empty string, which no expected error text equals.
std::string ErrorOf(CEndpointComponent& c, uint32_t client) {
    char text[256];
    std::memset(text, 'x', sizeof text);
    return c.ClientGetLastErrorStr(client, text, sizeof text) ? std::string(text) : std::string();
}

// Every operation on handle 0, on a released handle, or on a handle of
// another kind answers 0 (-1 for the default index, 0.0 for a volume).
TEST(VirtualComponent, DeadHandlesAnswerZero) {
    // Three kinds of dead handle are built here: one released after a successful create, an
    // enumerator handle passed to client calls, and a client handle passed to enumerator and
    // volume calls.
    CVirtualComponent c(Simulated());
    uint32_t released = c.ClientCreate(ED_RENDER, 0);
    ASSERT_NE(released, 0u);
    c.ClientRelease(released);
    uint32_t enumerator = c.EnumCreate(ED_RENDER);
    uint32_t client = c.ClientCreate(ED_RENDER, 0);
    ASSERT_NE(enumerator, 0u);
    ASSERT_NE(client, 0u);
    struct Dead {
        const char* name;
        uint32_t clientHandle;
        uint32_t enumHandle;
    };
    const Dead cases[] = {
        {"zero", 0, 0}, {"released", released, released}, {"other kind", enumerator, client}};
    for (const auto& d : cases) {
        SCOPED_TRACE(d.name);
        int16_t pcm[4] = {};
        // Prefilled so the check below proves that a refused ClientGetLastErrorStr leaves the
        // caller's buffer untouched.
        char text[64] = "unchanged";
        EXPECT_EQ(c.ClientOpen(d.clientHandle, 10, 50, 48000, 2, 0), 0);
        EXPECT_EQ(c.ClientGetBlockTime(d.clientHandle), 0);
        EXPECT_EQ(c.ClientStart(d.clientHandle), 0);
        EXPECT_EQ(c.ClientGetBytesFree(d.clientHandle), 0);
        EXPECT_EQ(c.ClientGetBytesBuffered(d.clientHandle), 0);
        EXPECT_EQ(c.ClientAddData(d.clientHandle, pcm, 8), 0);
        EXPECT_EQ(c.ClientGetBytesDone(d.clientHandle), 0);
        // ClientGetData can refuse with -1 as well as 0 (a render client gets -1 further down), so
        // only an upper bound is checked.
        EXPECT_LE(c.ClientGetData(d.clientHandle, pcm, 8), 0);
        EXPECT_EQ(c.ClientGetLastErrorStr(d.clientHandle, text, sizeof text), 0);
        EXPECT_STREQ(text, "unchanged");
        EXPECT_EQ(c.ClientSetWakeEvent(d.clientHandle, nullptr), 0);
        // Stop and Close return nothing; on a dead handle they must simply leave the component
        // undisturbed.
        c.ClientStop(d.clientHandle);
        c.ClientClose(d.clientHandle);
        EXPECT_EQ(c.EnumGetNumEndPoints(d.enumHandle), 0);
        EXPECT_EQ(c.EnumGetDefaultDeviceIndex(d.enumHandle), -1);
        EXPECT_EQ(c.EnumGetEndPointName(d.enumHandle, 0, text, sizeof text), 0);
        EXPECT_EQ(c.VolumeSetMasterVolume(d.enumHandle, 0.5f), 0);
        EXPECT_EQ(c.VolumeGetMasterVolume(d.enumHandle), 0.0f);
    }
    // Creation itself is refused for a direction value that is neither of the two accepted
    // elsewhere, for a negative direction, and for volume on render endpoint 5 when the default
    // options give a single render endpoint.
    EXPECT_EQ(c.ClientCreate(2, 0), 0u);
    EXPECT_EQ(c.EnumCreate(-1), 0u);
    EXPECT_EQ(c.VolumeCreate(ED_RENDER, 5), 0u);
}

TEST(VirtualComponent, EnumeratesEndpointsWithNamesAndDefault) {
    VirtualComponentOptions o = Simulated();
    o.renderEndpoints = {"Desk speakers", "Headphones"};
    o.defaultRender = 1;
    o.captureEndpoints = {{"Mic", CVirtualSignal::Silence()}};
    o.defaultCapture = 7;  // no such endpoint: no default
    CVirtualComponent c(o);

    uint32_t e = c.EnumCreate(ED_RENDER);
    ASSERT_NE(e, 0u);
    EXPECT_EQ(c.EnumGetNumEndPoints(e), 2);
    EXPECT_EQ(c.EnumGetDefaultDeviceIndex(e), 1);
    char name[100];
    ASSERT_NE(c.EnumGetEndPointName(e, 1, name, sizeof name), 0);
    EXPECT_STREQ(name, "Headphones");
    char small[5];
    ASSERT_NE(c.EnumGetEndPointName(e, 0, small, sizeof small), 0);
    EXPECT_STREQ(small, "Desk");  // cut to the buffer, always terminated
    // Indices outside 0 to count - 1, here 2 and -1, are refused rather than clamped.
    EXPECT_EQ(c.EnumGetEndPointName(e, 2, name, sizeof name), 0);
    EXPECT_EQ(c.EnumGetEndPointName(e, -1, name, sizeof name), 0);
    c.EnumRelease(e);
    // A released enumerator answers like any other dead handle.
    EXPECT_EQ(c.EnumGetNumEndPoints(e), 0);

    uint32_t in = c.EnumCreate(ED_CAPTURE);
    EXPECT_EQ(c.EnumGetNumEndPoints(in), 1);
    EXPECT_EQ(c.EnumGetDefaultDeviceIndex(in), -1);
}

// Each case builds its own component so nothing from one refusal carries into the next; after a
// refused open the client is still not open, so ClientStart fails too and its text replaces the
// open error.
TEST(VirtualComponent, OpenFailuresSayWhatWentWrong) {
    struct OpenCase {
        const char* name;
        bool available;
        int direction;
        int endpoint;
        int rate;
        int channels;
        int exclusive;
        const char* error;
    };
    const OpenCase cases[] = {
        {"no server", false, ED_RENDER, 0, 48000, 2, 0, "no sound server running"},
        {"missing render endpoint", true, ED_RENDER, 3, 48000, 2, 0,
         "render endpoint 3 does not exist (there are 1)"},
        {"negative capture endpoint", true, ED_CAPTURE, -1, 48000, 2, 0,
         "capture endpoint -1 does not exist (there are 1)"},
        {"exclusive use", true, ED_RENDER, 0, 48000, 2, 1,
         "exclusive mode is not available: the sound server shares every endpoint"},
        {"rate", true, ED_RENDER, 0, 1000, 2, 0, "a sample rate of 1000 Hz is not supported"},
        {"channels", true, ED_CAPTURE, 0, 48000, 0, 0, "0 channels are not supported"},
    };
    for (const auto& t : cases) {
        SCOPED_TRACE(t.name);
        VirtualComponentOptions o = Simulated();
        o.available = t.available;
        CVirtualComponent c(o);
        EXPECT_EQ(c.Available(), t.available);
        uint32_t h = c.ClientCreate(t.direction, t.endpoint);
        ASSERT_NE(h, 0u);  // the endpoint is checked when opening, so the text can be fetched
        EXPECT_EQ(c.ClientOpen(h, 10, 50, t.rate, t.channels, t.exclusive), 0);
        EXPECT_EQ(ErrorOf(c, h), t.error);
        EXPECT_EQ(c.ClientStart(h), 0);
        EXPECT_EQ(ErrorOf(c, h), "the client is not open");
        c.ClientRelease(h);
    }
    // Without a sound server an enumerator is refused outright, whereas ClientCreate above still
    // returned a handle whose error could be read.
    CVirtualComponent none([] {
        VirtualComponentOptions o;
        o.available = false;
        return o;
    }());
    EXPECT_EQ(none.EnumCreate(ED_CAPTURE), 0u);
}

TEST(VirtualComponent, ARenderEndpointTakesOneClientAtATime) {
    CVirtualComponent c(Simulated());
    uint32_t a = c.ClientCreate(ED_RENDER, 0);
    uint32_t b = c.ClientCreate(ED_RENDER, 0);
    ASSERT_NE(c.ClientOpen(a, 10, 50, 48000, 2, 0), 0);
    // A second open of an open client is refused and the first open stands, so client a keeps
    // endpoint 0; only after ClientClose frees it can client b open.
    EXPECT_EQ(c.ClientOpen(a, 10, 50, 48000, 2, 0), 0);
    EXPECT_EQ(ErrorOf(c, a), "the client is already open");
    EXPECT_EQ(c.ClientOpen(b, 10, 50, 48000, 2, 0), 0);
    EXPECT_EQ(ErrorOf(c, b), "render endpoint 0 is in use by another client");
    c.ClientClose(a);
    EXPECT_NE(c.ClientOpen(b, 10, 50, 48000, 2, 0), 0);
}

// The queue counts change exactly by what is added and by whole device
// blocks, and nothing is consumed before the client starts.
TEST(VirtualComponent, RenderCountsAreExactAndTheDevicePlaysWholeBlocks) {
    CVirtualComponent c(Simulated());
    uint32_t h = c.ClientCreate(ED_RENDER, 0);
    ASSERT_NE(c.ClientOpen(h, 10, 50, 48000, 2, 0), 0);
    EXPECT_EQ(c.ClientGetBlockTime(h), 10);
    EXPECT_EQ(c.ClientGetBytesFree(h), 96000);  // 50 blocks of 1920 bytes
    EXPECT_EQ(c.ClientGetBytesBuffered(h), 0);

    // 1000 stereo frames of 4 bytes make the 4000 bytes added; counting from 1 keeps every sample
    // nonzero so the silence padded after them stands out in the recording.
    std::vector<int16_t> pcm(1000 * 2);
    for (size_t i = 0; i < pcm.size(); ++i) pcm[i] = static_cast<int16_t>(i + 1);
    EXPECT_EQ(c.ClientAddData(h, pcm.data(), 4000), 4000);
    EXPECT_EQ(c.ClientGetBytesBuffered(h), 4000);
    EXPECT_EQ(c.ClientGetBytesFree(h), 92000);

    c.Advance(100000);  // not started: nothing moves
    EXPECT_EQ(c.ClientGetBytesBuffered(h), 4000);

    ASSERT_NE(c.ClientStart(h), 0);
    // Blocks are timed from ClientStart: the first is due 10000 µs after it, so 9999 µs moves
    // nothing and one more microsecond plays 1920 bytes, leaving 4000 - 1920 = 2080.
    c.Advance(9999);
    EXPECT_EQ(c.ClientGetBytesBuffered(h), 4000);
    c.Advance(1);
    EXPECT_EQ(c.ClientGetBytesBuffered(h), 2080);
    EXPECT_EQ(c.ClientGetBytesFree(h), 96000 - 2080);
    // Two more blocks fall due: the second plays 1920 bytes leaving 160, and the third plays those
    // 160 and fills its other 1760 bytes with silence, counted as underrun.
    c.Advance(20000);
    EXPECT_EQ(c.ClientGetBytesBuffered(h), 0);
    EXPECT_EQ(c.ClientStats(h).underrunBytes, 3 * 1920u - 4000u);

    // Three blocks of 480 frames by two channels give 2880 samples: the 2000 that were added, then
    // 880 zeros.
    std::vector<int16_t> played = c.Recording(0);
    ASSERT_EQ(played.size(), 3u * 960u);
    EXPECT_EQ(c.RecordingChannels(0), 2);
    EXPECT_TRUE(std::equal(pcm.begin(), pcm.end(), played.begin()));
    for (size_t i = pcm.size(); i < played.size(); ++i) ASSERT_EQ(played[i], 0) << i;

    // Stopping keeps the queue, closing drops it.
    EXPECT_EQ(c.ClientAddData(h, pcm.data(), 400), 400);
    // Stopped through 50 ms of advanced time, the device takes nothing from the 400 queued bytes.
    c.ClientStop(h);
    c.Advance(50000);
    EXPECT_EQ(c.ClientGetBytesBuffered(h), 400);
    c.ClientClose(h);
    EXPECT_EQ(c.ClientGetBytesBuffered(h), 0);
    EXPECT_EQ(c.ClientGetBlockTime(h), 0);
}

TEST(VirtualComponent, AddDataRefusesWhatDoesNotFitOrIsNotWholeFrames) {
    CVirtualComponent c(Simulated());
    uint32_t h = c.ClientCreate(ED_RENDER, 0);
    ASSERT_NE(c.ClientOpen(h, 1, 2, 48000, 2, 0), 0);  // 2 blocks of 48 frames: 384 bytes
    std::vector<int16_t> pcm(1000);
    struct AddCase {
        int bytes;
        int accepted;
        const char* error;
    };
    // A write larger than the free space is refused whole rather than partly taken; byte counts
    // that are not a multiple of the 4-byte frame, zero included, are refused; 384 fills the queue
    // exactly, so one more frame then finds no room.
    const AddCase cases[] = {
        {388, 0, "388 bytes do not fit: 384 bytes free"},
        {6, 0, "6 bytes are not a whole number of 4-byte sample frames"},
        {0, 0, "0 bytes are not a whole number of 4-byte sample frames"},
        {384, 384, ""},
        {4, 0, "4 bytes do not fit: 0 bytes free"},
    };
    for (const auto& t : cases) {
        SCOPED_TRACE(t.bytes);
        EXPECT_EQ(c.ClientAddData(h, pcm.data(), t.bytes), t.accepted);
        if (t.accepted == 0) {
            EXPECT_EQ(ErrorOf(c, h), t.error);
        }
    }
    EXPECT_EQ(c.ClientGetBytesBuffered(h), 384);
    int16_t buffer[8];
    // A render client cannot be read: ClientGetData answers -1 rather than 0 and names the reason.
    EXPECT_EQ(c.ClientGetData(h, buffer, sizeof buffer), -1);
    EXPECT_EQ(ErrorOf(c, h), "the client is not a capture client");
}

TEST(VirtualComponent, CaptureDeliversWholeBlocksAndCountsWhatOverflows) {
    VirtualComponentOptions o = Simulated();
    // The 10 ms click period equals the 10 ms block, so every captured block begins with a click;
    // the queue holds 15 blocks of 1920 bytes.
    o.captureEndpoints = {{"Clicks", CVirtualSignal::Clicks(10, 0.0)}};
    CVirtualComponent c(o);
    uint32_t h = c.ClientCreate(ED_CAPTURE, 0);
    ASSERT_NE(c.ClientOpen(h, 10, 15, 48000, 2, 0), 0);
    ASSERT_NE(c.ClientStart(h), 0);
    EXPECT_EQ(c.ClientGetBytesDone(h), 0);
    // 25 ms after the start two whole blocks are due, at 10 and 20 ms; the half block in progress
    // is not delivered.
    c.Advance(25000);
    EXPECT_EQ(c.ClientGetBytesDone(h), 2 * 1920);

    // A read takes whole frames only.
    std::vector<int16_t> buffer(2000);
    // 1923 bytes is not a whole number of 4-byte frames, so 480 frames (1920 bytes) are read and
    // one block stays queued.
    EXPECT_EQ(c.ClientGetData(h, buffer.data(), 1923), 1920);
    EXPECT_EQ(buffer[0], 32767);  // the click that starts each 10 ms
    EXPECT_EQ(buffer[1], 32767);
    EXPECT_EQ(buffer[2], 0);
    EXPECT_EQ(c.ClientGetBytesDone(h), 1920);

    // Unread blocks beyond the 15-block queue are dropped and counted.
    c.Advance(200000);
    // By 225 ms the device has captured 22 blocks; one was read, so 21 were waiting, and the queue
    // kept 15 and dropped the other 6, while deviceBytes counts all 22.
    EXPECT_EQ(c.ClientGetBytesDone(h), 15 * 1920);
    EXPECT_EQ(c.ClientStats(h).overrunBytes, 6u * 1920u);
    EXPECT_EQ(c.ClientStats(h).deviceBytes, 22u * 1920u);
}

// The owner of a client can sleep on a wake event: the device side raises it
// for every block it plays or captures, and only then.
TEST(VirtualComponent, WakeEventRisesWithEveryBlockTheDeviceMoves) {
    // One component serves both passes; releasing the client at the end of each pass frees
    // endpoint 0 for the next.
    CVirtualComponent c(Simulated());
    WakeEvent wake;
    ASSERT_TRUE(wake.IsValid());
    for (int direction : {ED_RENDER, ED_CAPTURE}) {
        SCOPED_TRACE(direction);
        uint32_t h = c.ClientCreate(direction, 0);
        ASSERT_NE(c.ClientOpen(h, 10, 20, 48000, 2, 0), 0);
        ASSERT_NE(c.ClientSetWakeEvent(h, &wake), 0);
        // Time advanced before the start does not count toward the first block, which is due 10 ms
        // after ClientStart.
        c.Advance(30000);
        EXPECT_FALSE(wake.Drain()) << "not started: nothing moved";
        ASSERT_NE(c.ClientStart(h), 0);
        c.Advance(9000);
        EXPECT_FALSE(wake.Drain());
        c.Advance(1000);
        // Drain reports whether the event was raised since the last drain and clears it, so the
        // next Drain is false until another block moves.
        EXPECT_TRUE(wake.Drain());
        EXPECT_FALSE(wake.Drain());
        // A null event detaches the old one: blocks keep moving through the next 30 ms but nothing
        // is raised.
        ASSERT_NE(c.ClientSetWakeEvent(h, nullptr), 0);
        c.Advance(30000);
        EXPECT_FALSE(wake.Drain());
        c.ClientRelease(h);
    }
}

// The device clock runs fast or slow by the offset: the blocks due after a
// stretch of nominal time are counted from the offset clock.
TEST(VirtualComponent, ClockOffsetChangesTheDeviceRate) {
    struct DriftCase {
        double ppm;
        uint64_t frames;  // device frames due after 100 s
    };
    // 100 s at 48000 Hz is 4,800,000 nominal frames; +150 ppm adds 4,800,000 x 150 / 1,000,000 =
    // 720 of them, -150 removes 720, and +1000 adds 4800.
    const DriftCase cases[] = {{0, 4800000}, {150, 4800720}, {-150, 4799280}, {1000, 4804800}};
    for (const auto& t : cases) {
        SCOPED_TRACE(t.ppm);
        VirtualComponentOptions o = Simulated();
        o.clockOffsetPpm = t.ppm;
        o.captureEndpoints = {{"Silence", CVirtualSignal::Silence()}};
        CVirtualComponent c(o);
        uint32_t h = c.ClientCreate(ED_CAPTURE, 0);
        ASSERT_NE(c.ClientOpen(h, 10, 15, 48000, 2, 0), 0);
        ASSERT_NE(c.ClientStart(h), 0);
        // Time arrives in 100,000 steps of 1 ms, so the expected counts only come out if the
        // fraction of a frame gained in each step is kept rather than rounded away.
        for (int i = 0; i < 100000; ++i) c.Advance(1000);
        // Only whole 480-frame blocks count: at +150 ppm 4,800,720 / 480 = 10001.5 gives 10001
        // blocks, 19,201,920 bytes, and at -150 ppm 9998.5 gives 9998; the queue overflows long
        // before, yet deviceBytes counts every block.
        EXPECT_EQ(c.ClientStats(h).deviceBytes, t.frames / 480 * 1920);
    }
}

TEST(VirtualComponent, GrantsTheConfiguredBlockTime) {
    VirtualComponentOptions o = Simulated();
    // The granted block time replaces the 3 ms asked for: 7 ms at 48000 Hz is 336 frames of 4
    // bytes, and the queue holds 50 such blocks.
    o.grantedBlockTimeMs = 7;
    CVirtualComponent c(o);
    uint32_t h = c.ClientCreate(ED_RENDER, 0);
    ASSERT_NE(c.ClientOpen(h, 3, 50, 48000, 2, 0), 0);
    EXPECT_EQ(c.ClientGetBlockTime(h), 7);
    EXPECT_EQ(c.ClientGetBytesFree(h), 50 * 336 * 4);
}

TEST(VirtualComponent, RecordingAndSinkSeeWhatIsPlayedAtTheEndpointVolume) {
    VirtualComponentOptions o = Simulated();
    o.recordLimitSamples = 300;  // keeps only the start
    CVirtualComponent c(o);
    std::vector<int16_t> sunk;
    c.SetRenderSink([&](int endpoint, const int16_t* samples, int frames, int channels) {
        EXPECT_EQ(endpoint, 0);
        EXPECT_EQ(channels, 2);
        sunk.insert(sunk.end(), samples, samples + frames * channels);
    });
    uint32_t v = c.VolumeCreate(ED_RENDER, 0);
    // The volume is set on render endpoint 0 before any client opens, and it scales what a client
    // later plays there.
    ASSERT_NE(c.VolumeSetMasterVolume(v, 0.5f), 0);
    EXPECT_EQ(c.VolumeGetMasterVolume(v), 0.5f);

    uint32_t h = c.ClientCreate(ED_RENDER, 0);
    ASSERT_NE(c.ClientOpen(h, 2, 50, 48000, 2, 0), 0);  // blocks of 96 frames
    std::vector<int16_t> pcm(96 * 2 * 3);
    // Every sample is even (1000 + 2i), so halving it at volume 0.5 is exact and the sink can be
    // compared with pcm[i] / 2.
    for (size_t i = 0; i < pcm.size(); ++i) pcm[i] = static_cast<int16_t>(1000 + 2 * i);
    ASSERT_EQ(c.ClientAddData(h, pcm.data(), static_cast<int>(pcm.size() * 2)),
              static_cast<int>(pcm.size() * 2));
    ASSERT_NE(c.ClientStart(h), 0);
    // Three 2 ms blocks of 96 frames are due 2, 4 and 6 ms after the start, so 6000 µs plays all
    // 576 queued samples.
    c.Advance(6000);

    ASSERT_EQ(sunk.size(), pcm.size());
    // The sink receives every played sample, while the recording stops at its 300-sample limit
    // with the first 300 the sink saw.
    for (size_t i = 0; i < pcm.size(); ++i) ASSERT_EQ(sunk[i], pcm[i] / 2) << i;
    std::vector<int16_t> kept = c.Recording(0);
    ASSERT_EQ(kept.size(), 300u);
    EXPECT_TRUE(std::equal(kept.begin(), kept.end(), sunk.begin()));
    c.ClearRecording(0);
    EXPECT_TRUE(c.Recording(0).empty());

    // An out-of-range volume is accepted but clamped, so 7.0 reads back as 1.0.
    EXPECT_NE(c.VolumeSetMasterVolume(v, 7.0f), 0);
    EXPECT_EQ(c.VolumeGetMasterVolume(v), 1.0f);
}

// On the real clock the device runs on its own thread; once ClientStop
// returns, that thread has stopped touching the stream.
TEST(VirtualComponent, RealClockRunsOnItsOwnThreadUntilStopReturns) {
    VirtualComponentOptions o;
    o.captureEndpoints = {{"Sine", CVirtualSignal::Sine(1000, -6)}};
    CVirtualComponent c(o);
    uint32_t h = c.ClientCreate(ED_CAPTURE, 0);
    // Left at its default pacing the component runs on the real clock; mono 2 ms blocks are 96
    // frames of 2 bytes, so 192 bytes each.
    ASSERT_NE(c.ClientOpen(h, 2, 100, 48000, 1, 0), 0);
    // No capture on endpoint 0 has started yet, so its start time reads 0.
    EXPECT_EQ(c.CaptureStartMicros(0), 0u);
    const uint64_t before = MonotonicMicros();
    ASSERT_NE(c.ClientStart(h), 0);
    // The start is told on the clock other processes share.
    EXPECT_GE(c.CaptureStartMicros(0), before);
    EXPECT_LE(c.CaptureStartMicros(0), MonotonicMicros());
    // Waits up to 500 x 10 ms for three blocks (576 bytes) and leaves early once they have
    // arrived.
    for (int i = 0; i < 500 && c.ClientGetBytesDone(h) < 3 * 192; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_GE(c.ClientGetBytesDone(h), 3 * 192);
    c.ClientStop(h);
    // Once ClientStop has returned the device thread no longer adds to the count, so this reading
    // must still hold 30 ms later.
    uint64_t after = c.ClientStats(h).deviceBytes;
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_EQ(c.ClientStats(h).deviceBytes, after);
    // Even when stopped mid-stream, the device has counted only whole 192-byte blocks.
    EXPECT_EQ(after % 192, 0u);
    // A new start is a new beginning of the signal.
    const uint64_t first = c.CaptureStartMicros(0);
    ASSERT_NE(c.ClientStart(h), 0);
    EXPECT_GT(c.CaptureStartMicros(0), first);
    c.ClientStop(h);
    c.ClientRelease(h);
}

}  // namespace
}  // namespace kestrel
