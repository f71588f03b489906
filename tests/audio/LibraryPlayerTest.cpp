// Tests of CLibraryPlayer: item format, conversion into the FIFO, readiness, end, commands, levels.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "audio/LibraryPlayer.h"
#include "codec/CodingParams.h"
#include "platform/Clock.h"
#include "store/TempDir.h"

namespace kestrel::test {
namespace {

// Polls cond until it holds or a generous deadline passes.
bool WaitFor(const std::function<bool()>& cond, int ms = 10000) {
    // Checks cond about once a millisecond until the deadline passes.
    for (auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
         std::chrono::steady_clock::now() < end;) {
        if (cond()) return true;
        SleepMs(1);
    }
    // One last check after the deadline, so a condition met during the final sleep still counts.
    return cond();
}

// Reads the bytes as 16-bit samples in host order; an odd last byte is dropped.
std::vector<int16_t> Samples(const std::vector<uint8_t>& bytes) {
    std::vector<int16_t> s(bytes.size() / 2);
    std::memcpy(s.data(), bytes.data(), s.size() * 2);
    return s;
}

class LibraryPlayerTest : public TempDirTest {
protected:
    // Writes the samples to the item as raw bytes in host order and returns its path.
    std::string Item(const std::string& name, const std::vector<int16_t>& samples) {
        WriteAll(PathOf(name),
                 std::string_view(reinterpret_cast<const char*>(samples.data()), samples.size() * 2));
        return PathOf(name);
    }
    // An item of a given size filled with one byte value, for tests where only the size matters.
    std::string Item(const std::string& name, size_t bytes, uint8_t fill) {
        WriteAll(PathOf(name), std::string(bytes, static_cast<char>(fill)));
        return PathOf(name);
    }

    // Samples counting up from start, wrapping in 16 bits.
    static std::vector<int16_t> Counting(size_t n, int start = 1) {
        std::vector<int16_t> s(n);
        // Counting(500000) passes 32767 and wraps to -32768, which is harmless where only the
        // first samples are checked.
        for (size_t i = 0; i < n; ++i) s[i] = static_cast<int16_t>(start + static_cast<int>(i));
        return s;
    }

    // Opens and starts converting; waits until both commands are carried out.
    static void Start(CLibraryPlayer& p, const std::string& path, int rate, int mode) {
        ASSERT_TRUE(p.OpenFile(path));
        ASSERT_TRUE(p.StartConverting(rate, mode));
        ASSERT_TRUE(p.WaitIdle(5000));
    }

    // Reads in pieces until the player reports the end and the FIFO is empty.
    static std::vector<uint8_t> Drain(CLibraryPlayer& p, int piece = 4096) {
        std::vector<uint8_t> out;
        std::vector<uint8_t> buf(static_cast<size_t>(piece));
        bool done = WaitFor([&] {
            // Each poll empties the FIFO of everything ready, piece by piece, until Read returns
            // 0.
            for (int n; (n = p.Read(buf.data(), piece)) > 0;)
                out.insert(out.end(), buf.begin(), buf.begin() + n);
            // Both conditions are needed: the player reports the end while up to kEndedFifoBytes
            // are still queued.
            return p.IsEnded() && p.FifoBytes() == 0;
        });
        EXPECT_TRUE(done) << "the item never ended; " << out.size() << " bytes read";
        return out;
    }
};

TEST_F(LibraryPlayerTest, ChannelsAndLengthComeFromTheItemName) {
    struct Row {
        const char* name;
        size_t bytes;
        int channels;
        int lengthMs;
    };
    // The extension sets the channels: .spcm is stereo, anything else mono. The length is in whole
    // milliseconds at 48000 Hz: 960000 stereo bytes are 240000 frames, 5000 ms. 959 stereo bytes
    // hold 239 whole frames, 4.98 ms, truncated to 4. An empty item still opens, with length 0.
    const std::vector<Row> rows = {
        {"0001 Jingle.spcm", 960000, 2, 5000}, {"0002 Ident.mpcm", 960000, 1, 10000},
        {"0003 Other.wav", 96000, 1, 1000},    {"0004 Odd.spcm", 959, 2, 4},
        {"0005 Empty.mpcm", 0, 1, 0},
    };
    // One player opens every row in turn, so each OpenFile of a new path replaces the last item
    // without any StartConverting.
    CLibraryPlayer p;
    ASSERT_TRUE(p.Init(true));
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_TRUE(p.OpenFile(Item(row.name, row.bytes, 0)));
        ASSERT_TRUE(p.WaitIdle(5000));
        EXPECT_TRUE(p.IsOpen());
        EXPECT_EQ(p.GetFileChannels(), row.channels);
        EXPECT_EQ(p.GetLength(), row.lengthMs);
    }
}

TEST_F(LibraryPlayerTest, AnItemInThePlaybackFormatPassesUnchangedThenSilence) {
    struct Row {
        const char* name;
        std::vector<int16_t> samples;
        int mode;
        size_t audioBytes;  // what must come out before the silence
    };
    // 2401 samples are 1200 stereo frames and one lone sample; only the 4800 bytes of whole frames
    // come out.
    std::vector<int16_t> oddStereo = Counting(2401);  // 4802 bytes: a cut-off last frame
    const std::vector<Row> rows = {
        {"0001 Stereo.spcm", Counting(100000), DM_STEREO, 200000},
        {"0002 Mono.mpcm", Counting(30001, -15000), DM_MONO, 60002},
        {"0003 Cut.spcm", oddStereo, DM_STEREO, 4800},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        CLibraryPlayer p;
        ASSERT_TRUE(p.Init(true));
        Start(p, Item(row.name, row.samples), 48000, row.mode);
        std::vector<uint8_t> out = Drain(p, 1000);
        // The converted silence follows the audio, so out may be longer than the audio but never
        // shorter.
        ASSERT_GE(out.size(), row.audioBytes);
        EXPECT_EQ(std::memcmp(out.data(), row.samples.data(), row.audioBytes), 0);
        EXPECT_TRUE(std::all_of(out.begin() + static_cast<long>(row.audioBytes), out.end(),
                                [](uint8_t b) { return b == 0; }));
        // Output ends on a frame boundary: 2 bytes per mono frame, 4 per stereo frame.
        EXPECT_EQ(out.size() % (row.mode == DM_MONO ? 2 : 4), 0u);
    }
}

TEST_F(LibraryPlayerTest, ChannelsAreConvertedToThePlaybackMode) {
    struct Row {
        const char* name;
        std::vector<int16_t> frame;  // the item is this frame repeated
        int mode;
        std::vector<int16_t> expected;  // each output frame
    };
    // Stereo to mono adds the two sides, 1000 + 2000 = 3000, and clips, so 30000 + 10000 becomes
    // 32767; mono to stereo or joint stereo copies the sample into both sides.
    const std::vector<Row> rows = {
        {"0001 Both.spcm", {1000, 2000}, DM_MONO, {3000}},
        {"0002 Loud.spcm", {30000, 10000}, DM_MONO, {32767}},
        {"0003 Single.mpcm", {1234}, DM_STEREO, {1234, 1234}},
        {"0004 Single.mpcm", {-77}, DM_JOINT_STEREO, {-77, -77}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::vector<int16_t> item;
        // 4800 copies of the frame, a tenth of a second at 48000 Hz.
        for (int i = 0; i < 4800; ++i) item.insert(item.end(), row.frame.begin(), row.frame.end());
        CLibraryPlayer p;
        ASSERT_TRUE(p.Init(true));
        Start(p, Item(row.name, item), 48000, row.mode);
        std::vector<int16_t> out = Samples(Drain(p));
        ASSERT_GE(out.size(), 4800 * row.expected.size());
        for (size_t i = 0; i < 4800 * row.expected.size(); ++i) {
            ASSERT_EQ(out[i], row.expected[i % row.expected.size()]) << "sample " << i;
        }
    }
}

TEST_F(LibraryPlayerTest, RateConversionGivesTheLengthAndToneOfThePlaybackRate) {
    struct Row {
        int rate;
        int mode;
    };
    // One second of a 1 kHz tone at 48000 Hz, mono and stereo.
    std::vector<int16_t> mono(48000), stereo(96000);
    // 12000 × sin at 1 kHz is 48 samples per period, with the same value on both sides of the
    // stereo item.
    for (int i = 0; i < 48000; ++i) {
        auto v = static_cast<int16_t>(std::lround(12000 * std::sin(2 * M_PI * 1000 * i / 48000.0)));
        mono[static_cast<size_t>(i)] = v;
        stereo[static_cast<size_t>(2 * i)] = stereo[static_cast<size_t>(2 * i + 1)] = v;
    }
    const std::string monoPath = Item("0001 Tone.mpcm", mono);
    const std::string stereoPath = Item("0002 Tone.spcm", stereo);
    for (const Row& row :
         std::vector<Row>{{8000, DM_MONO}, {16000, DM_STEREO}, {32000, DM_MONO}, {44100, DM_STEREO}}) {
        for (const std::string& path : {monoPath, stereoPath}) {
            SCOPED_TRACE(std::to_string(row.rate) + " " + path);
            const int channels = row.mode == DM_MONO ? 1 : 2;
            CLibraryPlayer p;
            ASSERT_TRUE(p.Init(true));
            Start(p, path, row.rate, row.mode);
            std::vector<int16_t> out = Samples(Drain(p));
            const size_t frames = out.size() / static_cast<size_t>(channels);
            // One second of audio plus the converted silence behind it.
            EXPECT_GE(frames, static_cast<size_t>(row.rate) - 512);
            EXPECT_LE(frames, static_cast<size_t>(row.rate) * 13 / 10);
            // The tone keeps its pitch: count its periods in the first channel
            // over 0.9 s (with hysteresis, so the filter's faint ringing at
            // the start does not count).
            int periods = 0;
            bool low = false;
            int peak = 0;
            // 0.9 s at the playback rate, for example 7200 frames at 8000 Hz, holds 900 periods of
            // 1 kHz; only the first sample of each frame is examined.
            const size_t span = static_cast<size_t>(row.rate) * 9 / 10;
            for (size_t i = 0; i < span && i < frames; ++i) {
                const int v = out[i * static_cast<size_t>(channels)];
                // A period counts once the signal has gone below -2000 and then above 2000, so
                // ripples near zero never count.
                if (v < -2000) low = true;
                if (low && v > 2000) {
                    ++periods;
                    low = false;
                }
                peak = std::max(peak, std::abs(v));
            }
            EXPECT_NEAR(periods, 900, 2);
            // Stereo folded into mono is the sum of both sides.
            const double amplitude = path == stereoPath && channels == 1 ? 24000 : 12000;
            // For folded stereo the peak must lie between 19200 and 26400; for a 12000 tone
            // between 9600 and 13200.
            EXPECT_GT(peak, amplitude * 0.8);
            EXPECT_LT(peak, std::min(amplitude * 1.1, 32767.0));
        }
    }
}

TEST_F(LibraryPlayerTest, WithoutFastCpuReadsWaitUntilTheFifoHasFilled) {
    CLibraryPlayer p;
    ASSERT_TRUE(p.Init(false));
    Start(p, Item("0001 Long.spcm", Counting(500000)), 48000, DM_STEREO);
    // 48000 Hz stereo: ready when at most 4608 bytes of the 32768 are free.
    int16_t frame[2];
    int n = 0;
    ASSERT_TRUE(WaitFor([&] {
        // Read gives 0 until the player is ready, so the first non-zero read marks readiness.
        if ((n = p.Read(frame, 4)) == 0) return false;
        // Nothing but this read takes from the FIFO, so it held at least
        // this much when the player became ready.
        EXPECT_GE(p.FifoBytes() + 4, CLibraryPlayer::kFifoBytes - 4608);
        return true;
    }));
    // The first frame is the item's first two samples, 1 and 2, so nothing was dropped while the
    // FIFO filled.
    EXPECT_EQ(frame[0], 1);
    EXPECT_EQ(frame[1], 2);
}

TEST_F(LibraryPlayerTest, WithFastCpuThePlayerIsReadyAsSoonAsTheItemOpens) {
    CLibraryPlayer p;
    ASSERT_TRUE(p.Init(true));
    ASSERT_TRUE(p.OpenFile(Item("0001 Long.spcm", Counting(500000))));
    ASSERT_TRUE(p.WaitIdle(5000));
    EXPECT_TRUE(p.IsReady());
    int16_t frame[2];
    // Being ready is not having data: without StartConverting the FIFO stays empty.
    EXPECT_EQ(p.Read(frame, 4), 0);  // nothing converted yet
}

// 2400 samples are 4800 bytes, far below the 28160 bytes readiness waits for otherwise, yet the
// item still drains to its end.
TEST_F(LibraryPlayerTest, AnItemShorterThanTheFifoStillPlaysWithoutFastCpu) {
    CLibraryPlayer p;
    ASSERT_TRUE(p.Init(false));
    std::vector<int16_t> item = Counting(2400);
    Start(p, Item("0001 Blip.spcm", item), 48000, DM_STEREO);
    std::vector<uint8_t> out = Drain(p);
    ASSERT_GE(out.size(), 4800u);
    EXPECT_EQ(std::memcmp(out.data(), item.data(), 4800), 0);
}

TEST_F(LibraryPlayerTest, IsEndedOnlyOnceAtMost1024BytesAreLeft) {
    CLibraryPlayer p;
    ASSERT_TRUE(p.Init(true));
    // 10000 bytes and the 8192 bytes of silence behind them fit the FIFO
    // whole, so once the thread is done the FIFO changes only by our reads.
    Start(p, Item("0001 Short.spcm", Counting(5000)), 48000, DM_STEREO);
    // Waits for the whole item and its silence, 18192 bytes, to be queued before any read.
    ASSERT_TRUE(WaitFor([&] { return p.FifoBytes() == 10000 + 8192; }));
    uint8_t buf[512];
    size_t taken = 0;
    for (;;) {
        const int fifo = p.FifoBytes();
        // Checked before every 512-byte read, so IsEnded is seen to change exactly when the FIFO
        // falls to the threshold; 18192 bytes take 35 full reads and one of 272.
        EXPECT_EQ(p.IsEnded(), fifo <= CLibraryPlayer::kEndedFifoBytes) << fifo << " bytes left";
        int n = p.Read(buf, sizeof buf);
        if (n == 0) break;
        taken += static_cast<size_t>(n);
    }
    EXPECT_EQ(taken, 18192u);
    EXPECT_TRUE(p.IsEnded());
}

TEST_F(LibraryPlayerTest, OpeningTheSamePathRewindsAndAnotherPathSwitches) {
    const std::string a = Item("0001 A.spcm", Counting(200000, 1));
    const std::string b = Item("0002 B.spcm", Counting(200000, 5000));
    CLibraryPlayer p;
    ASSERT_TRUE(p.Init(true));
    Start(p, a, 48000, DM_STEREO);
    // Retries until a single read returns all count samples, count * 2 bytes.
    auto firstSamples = [&](int16_t* out, int count) {
        return WaitFor([&] { return p.Read(out, count * 2) == count * 2; });
    };
    int16_t s[4];
    ASSERT_TRUE(firstSamples(s, 4));
    EXPECT_EQ(s[0], 1);
    ASSERT_TRUE(firstSamples(s, 4));
    // The next four samples start at 5, so reads continue where the last one stopped.
    EXPECT_EQ(s[0], 5);  // playing on

    // Opening the path that is already open goes back to its start.
    ASSERT_TRUE(p.OpenFile(a));
    ASSERT_TRUE(p.WaitIdle(5000));
    EXPECT_TRUE(p.IsConverting());  // a rewind keeps converting
    ASSERT_TRUE(firstSamples(s, 4));
    EXPECT_EQ(s[0], 1);

    ASSERT_TRUE(p.OpenFile(b));
    ASSERT_TRUE(p.WaitIdle(5000));
    EXPECT_FALSE(p.IsConverting());  // a new item waits for its format
    // Once B is open, nothing of A is left to read.
    EXPECT_EQ(p.Read(s, 8), 0);
    ASSERT_TRUE(p.StartConverting(48000, DM_STEREO));
    ASSERT_TRUE(firstSamples(s, 4));
    EXPECT_EQ(s[0], 5000);

    // Rewind returns B to its first sample as well.
    ASSERT_TRUE(p.Rewind());
    ASSERT_TRUE(p.WaitIdle(5000));
    ASSERT_TRUE(firstSamples(s, 4));
    EXPECT_EQ(s[0], 5000);
}

TEST_F(LibraryPlayerTest, CloseAndUnopenableFilesLeaveNothingOpen) {
    CLibraryPlayer p;
    ASSERT_TRUE(p.Init(true));
    // A missing file and a directory both fail to open; each one replaces a playing item that has
    // queued data.
    for (const std::string& bad : {PathOf("missing.spcm"), dir_.string()}) {
        SCOPED_TRACE(bad);
        Start(p, Item("0001 A.spcm", Counting(50000)), 48000, DM_STEREO);
        ASSERT_TRUE(WaitFor([&] { return p.FifoBytes() > 0; }));
        ASSERT_TRUE(p.OpenFile(bad));
        ASSERT_TRUE(p.WaitIdle(5000));
        EXPECT_FALSE(p.IsOpen());
        // The failed open also clears the FIFO of the previous item.
        EXPECT_EQ(p.FifoBytes(), 0);
        EXPECT_EQ(p.GetLength(), 0);
        EXPECT_FALSE(p.IsEnded());
        uint8_t buf[64];
        EXPECT_EQ(p.Read(buf, sizeof buf), 0);
    }
    Start(p, Item("0001 A.spcm", Counting(50000)), 48000, DM_STEREO);
    ASSERT_TRUE(WaitFor([&] { return p.FifoBytes() > 0; }));
    // Close while converting: afterwards nothing is open, converting or ready.
    ASSERT_TRUE(p.Close());
    ASSERT_TRUE(p.WaitIdle(5000));
    EXPECT_FALSE(p.IsOpen());
    EXPECT_FALSE(p.IsConverting());
    EXPECT_FALSE(p.IsReady());
    EXPECT_EQ(p.FifoBytes(), 0);
    EXPECT_EQ(p.GetLength(), 0);
}

TEST_F(LibraryPlayerTest, CommandsPostedInARowAreAllCarriedOutInOrder) {
    const std::string a = Item("0001 A.mpcm", Counting(50000, 1));
    const std::string b = Item("0002 B.spcm", Counting(50000, 9000));
    CLibraryPlayer p;
    ASSERT_TRUE(p.Init(false));
    // Each post waits for the previous command to be carried out.
    EXPECT_TRUE(p.OpenFile(a));
    EXPECT_TRUE(p.StartConverting(8000, DM_MONO));
    EXPECT_TRUE(p.Close());
    EXPECT_TRUE(p.OpenFile(b));
    EXPECT_TRUE(p.StartConverting(48000, DM_STEREO));
    // Only the last OpenFile and StartConverting decide the outcome: B is stereo and plays from
    // 9000, 9001, with no trace of A.
    ASSERT_TRUE(p.WaitIdle(5000));
    EXPECT_EQ(p.GetFileChannels(), 2);
    int16_t s[2];
    ASSERT_TRUE(WaitFor([&] { return p.Read(s, 4) == 4; }));
    EXPECT_EQ(s[0], 9000);
    EXPECT_EQ(s[1], 9001);
}

TEST_F(LibraryPlayerTest, ARateTheConverterRefusesConvertsNothing) {
    CLibraryPlayer p;
    ASSERT_TRUE(p.Init(true));
    // 11025 Hz is refused, though posting the command and waiting for idle still succeed.
    Start(p, Item("0001 A.spcm", Counting(50000)), 11025, DM_STEREO);
    EXPECT_FALSE(p.IsConverting());
    SleepMs(30);
    // 30 ms of waiting shows that nothing was converted, not merely that it was late.
    EXPECT_EQ(p.FifoBytes(), 0);
    EXPECT_FALSE(p.IsEnded());
    // A refused rate leaves the item open, so a valid rate works without reopening it.
    ASSERT_TRUE(p.StartConverting(48000, DM_STEREO));
    int16_t s[2];
    ASSERT_TRUE(WaitFor([&] { return p.Read(s, 4) == 4; }));
    EXPECT_EQ(s[0], 1);
}

TEST_F(LibraryPlayerTest, LevelDividesTheAudioAndPeaksFollowWhatWasRead) {
    struct Row {
        int level;
        double divisor;  // 0: unchanged
    };
    // A level at or above 0 leaves the samples unchanged; a negative level divides them by e to
    // the power of -level / 10, so -6 divides by about 1.822 and -20 by about 7.389.
    const std::vector<Row> rows = {{0, 0}, {7, 0}, {-6, std::exp(0.6)}, {-20, std::exp(2.0)}};
    std::vector<int16_t> stereo;
    for (int i = 0; i < 4800; ++i) {
        // Two spikes: left 20000 at frame 100 and right -32768 at frame 200; every other frame is
        // 3000, -1000.
        stereo.push_back(i == 100 ? 20000 : 3000);
        stereo.push_back(i == 200 ? -32768 : -1000);
    }
    const std::string path = Item("0001 Peaks.spcm", stereo);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.level);
        // The cast truncates toward zero: at -6, 3000 becomes 1646 and -1000 becomes -548.
        auto scaled = [&](int v) { return row.divisor == 0 ? v : static_cast<int>(v / row.divisor); };
        CLibraryPlayer p;
        ASSERT_TRUE(p.Init(true));
        p.SetLevel(row.level);
        Start(p, path, 48000, DM_STEREO);
        int16_t s[4];
        // Eight bytes are two frames, and neither of them holds a spike.
        ASSERT_TRUE(WaitFor([&] { return p.Read(s, 8) == 8; }));
        EXPECT_EQ(s[0], scaled(3000));
        EXPECT_EQ(s[1], scaled(-1000));
        int left, right;
        // Peaks are the absolute values of what the reads returned since the last GetPeaks.
        p.GetPeaks(left, right);
        EXPECT_EQ(left, std::abs(scaled(3000)));
        EXPECT_EQ(right, std::abs(scaled(-1000)));
        p.GetPeaks(left, right);
        EXPECT_EQ(left, 0);  // a read of the peaks resets them
        EXPECT_EQ(right, 0);

        std::vector<int16_t> rest(2000);
        // 2000 samples are frames 2 to 1001, which hold both spikes.
        ASSERT_TRUE(WaitFor([&] { return p.Read(rest.data(), 2000 * 2) == 4000; }));
        p.GetPeaks(left, right);
        EXPECT_EQ(left, std::abs(scaled(20000)));
        // Unscaled, the peak of -32768 is 32768, which does not fit a 16-bit sample.
        EXPECT_EQ(right, std::abs(scaled(-32768)));
    }
}

TEST_F(LibraryPlayerTest, MonoAudioGivesTheSamePeakOnBothSides) {
    std::vector<int16_t> mono(4800, 10);
    mono[7] = -32768;
    mono[8] = 5000;
    CLibraryPlayer p;
    ASSERT_TRUE(p.Init(true));
    Start(p, Item("0001 Mono.mpcm", mono), 48000, DM_MONO);
    int16_t s[16];
    // 16 samples cover the -32768 at index 7, so both sides report 32768.
    ASSERT_TRUE(WaitFor([&] { return p.Read(s, 32) == 32; }));
    int left, right;
    p.GetPeaks(left, right);
    EXPECT_EQ(left, 32768);
    EXPECT_EQ(right, 32768);
}

TEST_F(LibraryPlayerTest, CommandsFailWithoutAThreadAndInitWorksOnce) {
    CLibraryPlayer idle;
    // Without Init there is no thread, so every command fails and reads give 0.
    EXPECT_FALSE(idle.OpenFile(PathOf("x.spcm")));
    EXPECT_FALSE(idle.Rewind());
    EXPECT_FALSE(idle.Close());
    EXPECT_FALSE(idle.StartConverting(48000, DM_STEREO));
    EXPECT_FALSE(idle.WaitIdle(10));
    uint8_t buf[16];
    EXPECT_EQ(idle.Read(buf, sizeof buf), 0);
    EXPECT_FALSE(idle.IsEnded());

    CLibraryPlayer p;
    EXPECT_TRUE(p.Init(false));
    // A second Init fails while the first thread runs.
    EXPECT_FALSE(p.Init(false));
    EXPECT_TRUE(p.Rewind());  // harmless without an item
    EXPECT_TRUE(p.WaitIdle(5000));
}

TEST_F(LibraryPlayerTest, TheThreadSleepsBetweenItsSteps) {
    struct Row {
        bool fastCpu;
        bool withItem;
        int sleepMs;
    };
    const std::string path = Item("0001 Long.spcm", Counting(500000));
    // With no item and no fast CPU a pass sleeps 50 ms; with an item it sleeps 12 ms without fast
    // CPU and 6 ms with it.
    for (const Row& row : std::vector<Row>{{false, false, 50}, {false, true, 12}, {true, true, 6}}) {
        SCOPED_TRACE(std::to_string(row.sleepMs) + " ms");
        CLibraryPlayer p;
        ASSERT_TRUE(p.Init(row.fastCpu));
        if (row.withItem) Start(p, path, 48000, DM_STEREO);
        ASSERT_TRUE(p.WaitIdle(5000));
        // Each pass ends in a sleep of its full length unless a command
        // arrives, so a spinning thread would show thousands of passes.
        const auto t0 = std::chrono::steady_clock::now();
        const uint64_t before = p.Passes();
        SleepMs(300);
        const uint64_t passes = p.Passes() - before;
        const auto elapsedMs =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0)
                .count();
        // For 300 ms at 12 ms per pass this allows 27 passes; the 2 cover a pass already under way
        // and rounding.
        EXPECT_LE(passes, static_cast<uint64_t>(elapsedMs / row.sleepMs + 2));
    }
}

TEST_F(LibraryPlayerTest, DestroyingThePlayerWhileItConvertsEndsItsThread) {
    const std::string path = Item("0001 Long.spcm", Counting(500000));
    for (bool fastCpu : {false, true}) {
        // The player goes out of scope right after the commands are posted, so the test finishes
        // only if destruction ends the thread during conversion.
        CLibraryPlayer p;
        ASSERT_TRUE(p.Init(fastCpu));
        ASSERT_TRUE(p.OpenFile(path));
        ASSERT_TRUE(p.StartConverting(44100, DM_STEREO));
    }
}

}  // namespace
}  // namespace kestrel::test
