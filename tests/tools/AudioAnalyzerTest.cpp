// Tests of the audio analyzer: latency, damaged blocks, glitch events and drop-outs of synthetic recordings.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include "audio-analyze/AudioAnalyzer.h"
#include "audio-analyze/TestSignal.h"

namespace kestrel {
namespace {

// Every clip below is made at this rate unless a row names another, and Frame() turns seconds into
// frames at it, so 1.5 s is frame 72000 and 10 ms is 480 frames.
constexpr int kRate = 48000;

// Builds the default test signal with only length, rate and channel count changed; the damage rows
// rely on its markers sitting at 1, 3, 5 and 7 s of an 8 s clip.
AudioClip Signal(double seconds = 8, int rate = kRate, int channels = 2) {
    TestSignalParams p;
    p.seconds = seconds;
    p.rate = rate;
    p.channels = channels;
    return MakeTestSignal(p);
}

size_t Frame(double seconds, int rate = kRate) {
    // Rounds rather than truncates, so values such as 1.512 s land on frame 72576 and not one
    // below it.
    return static_cast<size_t>(std::lround(seconds * rate));
}

// The recording as the reference arriving after delay frames of silence.
AudioClip Delayed(const AudioClip& ref, size_t delay) {
    AudioClip out = ref;
    // Samples are interleaved, so a delay of 480 frames on a stereo clip prepends 960 zeros; the
    // recording grows by exactly the delay.
    out.samples.insert(out.samples.begin(), delay * ref.channels, 0.0f);
    return out;
}

// Impairments applied in place to a recording.
void Zero(AudioClip& c, size_t at, size_t frames) {
    // Frames are indexed as i * channels + ch and not bounds-checked, so the caller keeps at +
    // frames within Frames().
    for (size_t i = at; i < at + frames; ++i) {
        for (int ch = 0; ch < c.channels; ++ch) c.samples[i * c.channels + ch] = 0;
    }
}

// A factor of 0 silences the range, which is how the silent-recording test builds its input.
void Scale(AudioClip& c, size_t at, size_t frames, float factor) {
    for (size_t i = at; i < at + frames; ++i) {
        for (int ch = 0; ch < c.channels; ++ch) c.samples[i * c.channels + ch] *= factor;
    }
}

// From frame at onward the tone continues with its phase moved by radians.
void ShiftPhase(AudioClip& c, size_t at, double radians) {
    // At 48 kHz one 1 kHz period is 48 frames, so w is 2π/48 radians per frame; the phase is
    // counted from frame 0, which matches only a recording that is not delayed.
    const double w = 2 * std::numbers::pi * 1000.0 / c.rate;
    for (size_t i = at; i < c.Frames(); ++i) {
        const double t = w * static_cast<double>(i);
        // Adding the difference of the moved and unmoved tone leaves everything else in the clip,
        // markers included, as it was.
        const float delta = kToneAmplitude * static_cast<float>(std::sin(t + radians) - std::sin(t));
        for (int ch = 0; ch < c.channels; ++ch) c.samples[i * c.channels + ch] += delta;
    }
}

// Repeats frame at once (count 1) or removes it (count -1).
void SlipFrame(AudioClip& c, size_t at, int count) {
    // Any positive count repeats the frame once, and zero or a negative count removes it.
    auto pos = c.samples.begin() + static_cast<long>(at * c.channels);
    if (count > 0) {
        // The frame is copied out first, because inserting a range taken from the vector itself
        // would read through iterators the insert can invalidate.
        std::vector<float> frame(pos, pos + c.channels);
        c.samples.insert(pos, frame.begin(), frame.end());
    } else {
        c.samples.erase(pos, pos + c.channels);
    }
}

void AddNoise(AudioClip& c, size_t at, size_t frames, double rms) {
    // The fixed seed makes each call add the same noise sequence, so the expected damage counts
    // are repeatable from run to run.
    std::mt19937 random(7);
    std::normal_distribution<double> noise(0.0, rms);
    for (size_t i = at; i < at + frames; ++i) {
        for (int ch = 0; ch < c.channels; ++ch)
            c.samples[i * c.channels + ch] += static_cast<float>(noise(random));
    }
}

AnalysisResult Analyze(const AudioClip& ref, const AudioClip& rec, AnalyzerConfig config = {}) {
    AnalysisResult r;
    std::string error;
    // EXPECT rather than ASSERT, because a fatal assertion cannot be used in a function that
    // returns a value; on failure the default result is returned and the row's own checks fail as
    // well.
    EXPECT_TRUE(AnalyzeRecording(ref, rec, config, r, error)) << error;
    return r;
}

AnalyzerConfig NoSettle() {
    AnalyzerConfig c;
    // With no settling time the analysis starts at the first frame, so damage and latency changes
    // early in the recording are counted.
    c.settleS = 0;
    return c;
}

TEST(TestSignalTest, MarkersSitAtTheirIntervalAndTheToneStaysBelowFullScale) {
    TestSignalParams p;
    p.seconds = 9;
    const std::vector<size_t> at = MarkerPositions(p);
    // For 9 s at the default interval the markers fall at 1, 3, 5 and 7 s, four in all; 9 s itself
    // would be past the end.
    EXPECT_EQ(at, (std::vector<size_t>{Frame(1), Frame(3), Frame(5), Frame(7)}));
    const AudioClip clip = MakeTestSignal(p);
    ASSERT_EQ(clip.Frames(), Frame(9));
    float peak = 0;
    for (float v : clip.samples) peak = std::max(peak, std::abs(v));
    // The tone and a marker add, so their amplitudes summed bound the peak, and the tone alone
    // sets its floor.
    EXPECT_LE(peak, kToneAmplitude + kMarkerAmplitude);
    EXPECT_GE(peak, kToneAmplitude);
    // Both channels carry the same signal, and it is the tone between markers.
    EXPECT_FLOAT_EQ(clip.At(Frame(2) + 12, 0), clip.At(Frame(2) + 12, 1));
    // Frame 96012 is 12 frames into a 48-frame period, a quarter turn, where the sine is 1 and the
    // sample equals the tone amplitude.
    EXPECT_NEAR(clip.At(Frame(2) + 12, 0), kToneAmplitude, 1e-4);
}

TEST(TestSignalTest, ParamsOutOfRangeAreRefused) {
    struct Row {
        const char* name;
        std::function<void(TestSignalParams&)> change;
    } rows[] = {
        {"too short", [](auto& p) { p.seconds = 0.5; }},
        {"rate too low", [](auto& p) { p.rate = 4000; }},
        {"three channels", [](auto& p) { p.channels = 3; }},
        {"tone above a fifth of the rate", [](auto& p) { p.toneHz = 12000; }},
        {"interval too short", [](auto& p) { p.intervalS = 0.05; }},
        {"interval longer than the signal", [](auto& p) { p.intervalS = 20; }},
    };
    // Each row changes one field from the defaults, so the check after the loop, that the defaults
    // are accepted, shows each refusal comes from that row's change.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TestSignalParams p;
        row.change(p);
        std::string error;
        EXPECT_FALSE(ValidTestSignalParams(p, error));
        EXPECT_FALSE(error.empty());
    }
    std::string error;
    EXPECT_TRUE(ValidTestSignalParams(TestSignalParams{}, error)) << error;
}

TEST(AudioAnalyzerLatencyTest, AKnownDelayIsMeasuredToTheFrameWithoutDamage) {
    struct Row {
        const char* name;
        int rate;
        int channels;
        size_t delay;
    } rows[] = {
        {"none", kRate, 2, 0},      {"one frame", kRate, 2, 1},  {"just under a block", kRate, 2, 47},
        {"100 ms", kRate, 2, 4800}, {"1.25 s", kRate, 2, 60000}, {"44.1 kHz mono, 50 ms", 44100, 1, 2205},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const AudioClip ref = Signal(8, row.rate, row.channels);
        const AnalysisResult r = Analyze(ref, Delayed(ref, row.delay), NoSettle());
        // For example, 2205 frames at 44.1 kHz give 50 ms and 60000 frames at 48 kHz give 1250 ms;
        // minimum, maximum and mean must all agree, since the delay never changes.
        const double ms = static_cast<double>(row.delay) * 1000.0 / row.rate;
        ASSERT_TRUE(r.latencyMs.has_value());
        EXPECT_NEAR(*r.latencyMs, ms, 0.01);
        EXPECT_NEAR(*r.latencyMinMs, ms, 0.01);
        EXPECT_NEAR(*r.latencyMaxMs, ms, 0.01);
        EXPECT_EQ(r.markersFound, 4u);
        EXPECT_EQ(r.markersExpected, 4u);
        // An 8 s recording yields more than 7000 blocks, and none of them may be damaged by a pure
        // delay.
        EXPECT_GT(r.blocks, 7000u);
        EXPECT_EQ(r.damagedBlocks, 0u);
        EXPECT_EQ(r.glitches, 0u);
        EXPECT_EQ(r.dropouts, 0u);
        ASSERT_TRUE(r.gainDb.has_value());
        EXPECT_NEAR(*r.gainDb, 0.0, 0.05);
    }
}

TEST(AudioAnalyzerLatencyTest, TheSettledLatencyLeavesOutTheStart) {
    // 100 ms at first; at 4.2 s the receiver plays 200 ms of silence and
    // runs 300 ms behind from then on.
    const AudioClip ref = Signal(12);
    AudioClip rec = Delayed(ref, Frame(0.1));
    // Frame 201600 is 4.2 s into the delayed recording; 9600 silent frames go in there, so every
    // marker from 5 s on arrives 300 ms late.
    rec.samples.insert(rec.samples.begin() + static_cast<long>(Frame(4.2) * 2), Frame(0.2) * 2, 0.0f);

    AnalyzerConfig settled = NoSettle();
    // Settling until 4.5 s leaves out the markers at 1 and 3 s, which arrive at 1.1 and 3.1 s,
    // before the gap.
    settled.settleS = 4.5;
    AnalysisResult r = Analyze(ref, rec, settled);
    ASSERT_TRUE(r.latencyMs.has_value());
    EXPECT_NEAR(*r.latencyMs, 300.0, 0.01);
    EXPECT_NEAR(*r.latencyMinMs, 300.0, 0.01);
    EXPECT_NEAR(*r.latencyMaxMs, 300.0, 0.01);
    EXPECT_EQ(r.glitches, 0u);
    // A 12 s signal carries six markers, at 1, 3, 5, 7, 9 and 11 s; the first still shows 100 ms
    // and the last 300 ms.
    ASSERT_EQ(r.markerLatencyMs.size(), 6u);
    EXPECT_NEAR(r.markerLatencyMs[0].value_or(-1), 100.0, 0.01);
    EXPECT_NEAR(r.markerLatencyMs[5].value_or(-1), 300.0, 0.01);

    // Judged from the start, the gap is one glitch and shows in the range.
    r = Analyze(ref, rec, NoSettle());
    EXPECT_NEAR(*r.latencyMinMs, 100.0, 0.01);
    EXPECT_NEAR(*r.latencyMaxMs, 300.0, 0.01);
    EXPECT_EQ(r.glitches, 1u);
    EXPECT_EQ(r.dropouts, 1u);
    EXPECT_NEAR(r.dropoutMs, 200.0, 1.0);
}

TEST(AudioAnalyzerLatencyTest, ACapturedReferenceIsJudgedFromItsFirstSoundAndAlignedByTheOffset) {
    // The reference as captured where it was fed in: silence, 8 s of signal,
    // silence. The far end's recorder started 300 ms after that capture (or
    // 200 ms before it); the link delays by 100 ms.
    const AudioClip played = Delayed(Signal(), Frame(1.5));
    // The reference gains 1 s of silence at its end, so it runs 10.5 s with sound from 1.5 s to
    // 9.5 s.
    AudioClip reference = played;
    reference.samples.resize(reference.samples.size() + Frame(1.0) * 2, 0.0f);
    struct Row {
        const char* name;
        double offsetMs;
    } rows[] = {{"recorder started later", 300}, {"recorder started earlier", -200}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The bool promotes to 0 or 1, giving 100 ms of delay when the recorder started later and
        // 300 ms when it started 200 ms earlier.
        AudioClip rec = Delayed(played, Frame(0.1 + 0.2 * (row.offsetMs < 0)));
        // Cutting 300 ms from the front imitates the recorder starting late; with the 100 ms
        // delay, sound begins at 1.3 s in the recording against 1.5 s in the reference.
        if (row.offsetMs > 0) rec.samples.erase(rec.samples.begin(), rec.samples.begin() + Frame(0.3) * 2);
        AnalyzerConfig config;
        config.settleS = 1;
        config.offsetMs = row.offsetMs;
        const AnalysisResult r = Analyze(reference, rec, config);
        EXPECT_NEAR(r.latencyMs.value_or(0), 100.0, 0.01);
        EXPECT_EQ(r.markersFound, 4u);
        EXPECT_EQ(r.damagedBlocks, 0u);
        EXPECT_EQ(r.dropouts, 0u);
        // Judged from a second into the signal to its end.
        EXPECT_NEAR(r.analyzedS, 7.0, 0.002);
    }
}

// Damage is placed between the markers (at 1, 3, 5, 7 s) of an 8 s signal.
struct DamageRow {
    // Expected glitch and drop-out counts are exact, while damaged blocks only need to fall within
    // minDamaged to maxDamaged, since damage off the block grid can spill into one more block.
    const char* name;
    std::function<void(AudioClip&)> damage;
    size_t glitches;
    size_t dropouts;
    size_t minDamaged;
    size_t maxDamaged;
};

TEST(AudioAnalyzerDamageTest, InsertedGlitchesAreCountedAsEvents) {
    const DamageRow rows[] = {
        {"zeroed 5 ms", [](AudioClip& c) { Zero(c, Frame(1.5) + 10, Frame(0.005)); }, 1, 1, 5, 6},
        {"zeroed 200 ms", [](AudioClip& c) { Zero(c, Frame(1.5) + 10, Frame(0.2)); }, 1, 1, 200, 201},
        {"phase jump of 0.5 rad on a block edge", [](AudioClip& c) { ShiftPhase(c, Frame(1.5), 0.5); }, 1, 0,
         1, 1},
        {"phase jump of 0.3 rad inside a block", [](AudioClip& c) { ShiftPhase(c, Frame(1.5) + 20, 0.3); }, 1,
         0, 1, 1},
        {"phase reversal", [](AudioClip& c) { ShiftPhase(c, Frame(1.5) + 30, std::numbers::pi); }, 1, 0, 1,
         1},
        {"level dip to 80 % for 10 ms", [](AudioClip& c) { Scale(c, Frame(1.5), Frame(0.01), 0.8f); }, 1, 0,
         10, 10},
        {"level dip to 80 % for 10 ms off the block grid",
         [](AudioClip& c) { Scale(c, Frame(1.5) + 24, Frame(0.01), 0.8f); }, 1, 0, 10, 11},
        {"noise at -20 dB for 50 ms", [](AudioClip& c) { AddNoise(c, Frame(2.0), Frame(0.05), 0.035); }, 1, 0,
         45, 51},
        {"three glitches far apart",
         [](AudioClip& c) {
             // These three events sit at 1.5, 2.5 and 4.0 s, clear of each other and of the
             // markers, so each one counts as its own glitch while only the zeroed one is a
             // drop-out.
             Zero(c, Frame(1.5), Frame(0.003));
             ShiftPhase(c, Frame(2.5) + 5, 1.0);
             Scale(c, Frame(4.0), Frame(0.004), 0.5f);
         },
         3, 1, 5, 9},
        {"two drop-outs 10 ms apart make one glitch",
         [](AudioClip& c) {
             // The gap between the two silences, from 1.502 to 1.512 s, is 10 ms, short enough for
             // both to count as one glitch but still as two drop-outs.
             Zero(c, Frame(1.5), Frame(0.002));
             Zero(c, Frame(1.512), Frame(0.002));
         },
         1, 2, 4, 6},
        {"two drop-outs 30 ms apart make two glitches",
         [](AudioClip& c) {
             Zero(c, Frame(1.5), Frame(0.002));
             // Here the gap is 30 ms, from 1.502 to 1.532 s, and the same two drop-outs count as
             // two glitches.
             Zero(c, Frame(1.532), Frame(0.002));
         },
         2, 2, 4, 6},
        {"one silent channel",
         [](AudioClip& c) {
             // Only the right channel, at odd indices, goes silent for 20 ms; the other still
             // sounds, so it is damage but no drop-out.
             for (size_t i = Frame(1.5); i < Frame(1.52); ++i) c.samples[i * 2 + 1] = 0;
         },
         1, 0, 20, 20},
    };
    const AudioClip ref = Signal();
    for (const DamageRow& row : rows) {
        SCOPED_TRACE(row.name);
        AudioClip rec = ref;
        row.damage(rec);
        const AnalysisResult r = Analyze(ref, rec, NoSettle());
        EXPECT_EQ(r.glitches, row.glitches);
        EXPECT_EQ(r.dropouts, row.dropouts);
        EXPECT_GE(r.damagedBlocks, row.minDamaged);
        EXPECT_LE(r.damagedBlocks, row.maxDamaged);
        EXPECT_EQ(r.markersFound, 4u);
    }
}

TEST(AudioAnalyzerDamageTest, ChangesWithinTheLimitsAreNotDamage) {
    const DamageRow rows[] = {
        {"phase step of 0.1 rad", [](AudioClip& c) { ShiftPhase(c, Frame(1.5) + 7, 0.1); }, 0, 0, 0, 0},
        {"level dip to 95 % for 50 ms", [](AudioClip& c) { Scale(c, Frame(1.5), Frame(0.05), 0.95f); }, 0, 0,
         0, 0},
        {"whole recording 6 dB down", [](AudioClip& c) { Scale(c, 0, c.Frames(), 0.5f); }, 0, 0, 0, 0},
        {"coding noise at -50 dB throughout", [](AudioClip& c) { AddNoise(c, 0, c.Frames(), 0.0011); }, 0, 0,
         0, 0},
    };
    const AudioClip ref = Signal();
    for (const DamageRow& row : rows) {
        SCOPED_TRACE(row.name);
        AudioClip rec = ref;
        row.damage(rec);
        const AnalysisResult r = Analyze(ref, rec, NoSettle());
        EXPECT_EQ(r.damagedBlocks, 0u);
        EXPECT_EQ(r.glitches, 0u);
        EXPECT_EQ(r.dropouts, 0u);
        EXPECT_EQ(r.markersFound, 4u);
    }
    AudioClip quieter = ref;
    Scale(quieter, 0, quieter.Frames(), 0.5f);
    // A factor of 0.5 is 20·log10(0.5) = -6.02 dB, reported as gain rather than as damage.
    EXPECT_NEAR(Analyze(ref, quieter, NoSettle()).gainDb.value_or(0), -6.02, 0.05);
}

TEST(AudioAnalyzerDamageTest, DamageNearAMarkerIsLeftOutOnlyWithinItsGuard) {
    // The marker at 3 s lasts 10 ms; the guard reaches 20 ms past its end.
    struct Row {
        const char* name;
        double at;
        size_t glitches;
    } rows[] = {
        {"inside the marker", 3.004, 0},
        {"12 ms after the marker", 3.022, 0},
        {"40 ms after the marker", 3.050, 1},
        {"40 ms before the marker", 2.958, 1},
    };
    const AudioClip ref = Signal();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The recording is 480 frames (10 ms) late, and the silence is moved by the same 480
        // frames so that it keeps its place relative to the marker.
        AudioClip rec = Delayed(ref, 480);
        // For example, at 3.022 s the 3 ms silence ends at 3.025 s, inside the guard that runs to
        // 3.030 s; at 3.050 s it falls outside it.
        Zero(rec, Frame(row.at) + 480, Frame(0.003));
        EXPECT_EQ(Analyze(ref, rec, NoSettle()).glitches, row.glitches);
    }
}

TEST(AudioAnalyzerDriftTest, ASingleInsertedOrDroppedFrameIsAtMostOneDamagedBlock) {
    const AudioClip ref = Signal();
    for (int count : {1, -1}) {
        // The offsets run from 0 to 47, spreading the slip across the positions within a 48-frame
        // block.
        for (size_t offset : {0, 1, 11, 24, 37, 47}) {
            SCOPED_TRACE(std::string(count > 0 ? "inserted" : "dropped") + " at offset " +
                         std::to_string(offset));
            // 10 ms late, so the blocks start on the same grid.
            AudioClip rec = Delayed(ref, 480);
            SlipFrame(rec, Frame(1.5) + 480 + offset, count);
            const AnalysisResult r = Analyze(ref, rec, NoSettle());
            EXPECT_LE(r.damagedBlocks, 1u);
            EXPECT_LE(r.glitches, 1u);
            EXPECT_EQ(r.dropouts, 0u);
            ASSERT_EQ(r.markersFound, 4u);
            // The markers after the slip arrive a frame later or earlier.
            EXPECT_NEAR(r.markerLatencyMs[3].value_or(-9), 10.0 + count / 48.0, 1e-6);
        }
    }
}

TEST(AudioAnalyzerDriftTest, AClockCorrectedFrameByFrameCountsEachCorrectionAtMostOnce) {
    // A receiver whose clock runs slow inserts a frame every 50 ms.
    const AudioClip ref = Signal();
    AudioClip rec = ref;
    size_t inserted = 0;
    // The loop bound reads the growing length and the position moves on by 2400 frames after each
    // insertion, so about 160 frames go in over the 8 s.
    for (size_t at = Frame(0.025); at < rec.Frames(); at += Frame(0.05)) {
        SlipFrame(rec, at, 1);
        ++inserted;
    }
    const AnalysisResult r = Analyze(ref, rec, NoSettle());
    EXPECT_LE(r.damagedBlocks, inserted);
    EXPECT_LE(r.glitches, inserted);
    EXPECT_EQ(r.dropouts, 0u);
    ASSERT_TRUE(r.latencyMinMs && r.latencyMaxMs);
    // 20 frames a second over the 6 s between the first and last marker.
    EXPECT_NEAR(*r.latencyMaxMs - *r.latencyMinMs, 120 / 48.0, 0.1);
}

TEST(AudioAnalyzerSilenceTest, ASilentRecordingIsOneLongDropOut) {
    const AudioClip ref = Signal();
    AudioClip rec = ref;
    // The clip keeps its full length with every sample zero, so the blocks are all counted but no
    // marker or gain can be found.
    Scale(rec, 0, rec.Frames(), 0.0f);
    const AnalysisResult r = Analyze(ref, rec, NoSettle());
    EXPECT_FALSE(r.latencyMs.has_value());
    EXPECT_FALSE(r.gainDb.has_value());
    EXPECT_EQ(r.markersFound, 0u);
    EXPECT_EQ(r.markersExpected, 4u);
    EXPECT_GT(r.blocks, 7000u);
    EXPECT_EQ(r.damagedBlocks, r.blocks);
    EXPECT_EQ(r.glitches, 1u);
    EXPECT_EQ(r.dropouts, 1u);
    EXPECT_NEAR(r.dropoutMs, r.analyzedS * 1000, 1.0);
}

TEST(AudioAnalyzerSilenceTest, ASilentStretchOverAMarkerLosesThatMarkerOnly) {
    const AudioClip ref = Signal();
    // 2400 frames is 50 ms, so the marker at 3 s arrives at 3.05 s, inside the silence from 2.0 to
    // 4.0 s.
    AudioClip rec = Delayed(ref, 2400);
    Zero(rec, Frame(2.0), Frame(2.0));  // covers the marker at 3 s
    const AnalysisResult r = Analyze(ref, rec, NoSettle());
    EXPECT_EQ(r.markersFound, 3u);
    EXPECT_EQ(r.markersExpected, 4u);
    // The entry for the lost marker is empty, and the latency comes from the three markers that
    // remain.
    EXPECT_FALSE(r.markerLatencyMs[1].has_value());
    EXPECT_NEAR(r.latencyMs.value_or(0), 50.0, 0.01);
    EXPECT_EQ(r.dropouts, 1u);
    EXPECT_NEAR(r.dropoutMs, 2000, 2);
    EXPECT_EQ(r.glitches, 1u);
}

TEST(AudioAnalyzerSilenceTest, ARecordingCutShortCountsAsMissingOnlyWhenALengthIsExpected) {
    const AudioClip ref = Signal();
    AudioClip rec = ref;
    // The recording is cut to 6 s, 288000 stereo frames; without an expected length the analysis
    // just ends there, so only the markers at 1, 3 and 5 s are expected.
    rec.samples.resize(Frame(6) * 2);

    AnalysisResult r = Analyze(ref, rec, NoSettle());
    EXPECT_EQ(r.shortMs, 0);
    EXPECT_EQ(r.damagedBlocks, 0u);
    EXPECT_EQ(r.markersExpected, 3u);
    EXPECT_NEAR(r.analyzedS, 6.0, 0.002);

    AnalyzerConfig expect = NoSettle();
    // With an expected length of 8 s, the missing 2 s count as short time, as one drop-out and
    // glitch, and as the lost marker at 7 s.
    expect.expectS = 8;
    r = Analyze(ref, rec, expect);
    EXPECT_NEAR(r.shortMs, 2000, 0.1);
    EXPECT_EQ(r.markersExpected, 4u);
    EXPECT_EQ(r.markersFound, 3u);
    EXPECT_EQ(r.dropouts, 1u);
    EXPECT_NEAR(r.dropoutMs, 2000, 2);
    EXPECT_EQ(r.glitches, 1u);
    EXPECT_NEAR(r.analyzedS, 8.0, 0.002);
}

AudioClip Programme(double seconds = 8) {
    TestSignalParams p;
    // The programme signal needs the programme judge as well, as ProgrammeJudge sets it; the two
    // go together in the programme tests.
    p.kind = SignalKind::kProgramme;
    p.seconds = seconds;
    return MakeTestSignal(p);
}

AnalyzerConfig ProgrammeJudge() {
    AnalyzerConfig c = NoSettle();
    c.signal = SignalKind::kProgramme;
    return c;
}

// Replaces frames [at, at + frames) by what came just before them, over and
// over, as a loss concealment that repeats the last period does.
void RepeatBefore(AudioClip& c, size_t at, size_t frames, size_t period) {
    for (size_t i = at; i < at + frames; ++i) {
        // Reading from i - period, a frame replaced earlier in this loop is read again, so with
        // frames longer than period the same stretch repeats; at must be at least period.
        for (int ch = 0; ch < c.channels; ++ch)
            c.samples[i * c.channels + ch] = c.samples[(i - period) * c.channels + ch];
    }
}

// The recording played period frames faster (ratio above 1) or slower, read
// by linear interpolation, as a resampling playout would stretch it.
AudioClip Stretched(const AudioClip& c, double ratio) {
    AudioClip out;
    out.rate = c.rate;
    out.channels = c.channels;
    // Stopping while pos + 1 is still inside the clip keeps At(i + 1) in range; a ratio of 1.001
    // yields about 0.1 % fewer frames, some 384 fewer over 8 s.
    for (double pos = 0; pos + 1 < static_cast<double>(c.Frames()); pos += ratio) {
        const size_t i = static_cast<size_t>(pos);
        const float f = static_cast<float>(pos - static_cast<double>(i));
        for (int ch = 0; ch < c.channels; ++ch)
            out.samples.push_back((1 - f) * c.At(i, ch) + f * c.At(i + 1, ch));
    }
    return out;
}

TEST(ProgrammeSignalTest, ALongerSignalBeginsWithTheShorterOneAndKeepsBelowFullScale) {
    const AudioClip shorter = Programme(4);
    const AudioClip longer = Programme(6);
    ASSERT_EQ(shorter.Frames(), Frame(4));
    ASSERT_EQ(longer.Frames(), Frame(6));
    // The shorter clip must be an exact prefix of the longer one, so the programme is the same
    // whatever length is asked for.
    EXPECT_TRUE(std::equal(shorter.samples.begin(), shorter.samples.end(), longer.samples.begin()));
    float peak = 0;
    double energy = 0;
    for (float v : longer.samples) {
        peak = std::max(peak, std::abs(v));
        energy += static_cast<double>(v) * v;
    }
    EXPECT_LE(peak, 0.5f + kMarkerAmplitude);
    // Loud enough to judge: about -20 dBFS or more.
    EXPECT_GT(std::sqrt(energy / static_cast<double>(longer.samples.size())), 0.05);
}

TEST(ProgrammeJudgeTest, ACleanDelayedOrQuieterRecordingHasNoDamage) {
    const AudioClip ref = Programme();
    struct Row {
        const char* name;
        size_t delay;
        float gain;
    } rows[] = {{"on time", 0, 1.0f}, {"73.4 ms late", 3523, 1.0f}, {"6 dB down", 480, 0.5f}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        AudioClip rec = Delayed(ref, row.delay);
        Scale(rec, 0, rec.Frames(), row.gain);
        const AnalysisResult r = Analyze(ref, rec, ProgrammeJudge());
        EXPECT_EQ(r.markersFound, 4u);
        // For example, 3523 frames at 48 kHz is 73.396 ms, which the latency must match to within
        // 0.01 ms.
        EXPECT_NEAR(r.latencyMs.value_or(-1), row.delay / 48.0, 0.01);
        EXPECT_GT(r.blocks, 600u);
        EXPECT_EQ(r.damagedBlocks, 0u);
        EXPECT_EQ(r.dropouts, 0u);
        EXPECT_NEAR(r.gainDb.value_or(0), 20 * std::log10(row.gain), 0.05);
        // A clean copy, delayed or scaled, must keep its baseline signal-to-noise ratio above 55
        // dB.
        EXPECT_GT(r.baselineSnrDb.value_or(0), 55);
    }
}

// What a playout's clock corrections do against what a lost stretch does:
// the first is no damage on programme audio, the second is, however it is
// concealed.
TEST(ProgrammeJudgeTest, CorrectionsAreNotDamageWhileDropOutsAndRepeatedPeriodsAre) {
    const AudioClip ref = Programme();
    struct Row {
        const char* name;
        std::function<AudioClip()> make;
        // Damaged blocks must lie between leastDamaged and mostDamaged, which sit in that order
        // (most first) in each row.
        size_t mostDamaged;
        size_t leastDamaged;
        size_t glitches;
    } rows[] = {
        {"one frame inserted",
         [&] {
             AudioClip c = Delayed(ref, 480);
             SlipFrame(c, Frame(2.3), 1);
             return c;
         },
         0, 0, 0},
        {"a frame dropped every 100 ms",
         [&] {
             AudioClip c = Delayed(ref, 960);
             // Stepping down from 7.95 s to 0.15 s in 100 ms steps removes the later frames first,
             // so each removal leaves the earlier positions where they were; the loop stops before
             // going below 4800, which the unsigned subtraction needs.
             for (size_t at = Frame(7.95); at > Frame(0.1); at -= Frame(0.1)) SlipFrame(c, at, -1);
             return c;
         },
         0, 0, 0},
        {"resampled 1000 ppm fast", [&] { return Stretched(Delayed(ref, 960), 1.001); }, 0, 0, 0},
        {"resampled 1000 ppm slow", [&] { return Stretched(Delayed(ref, 960), 0.999); }, 0, 0, 0},
        {"20 ms of silence",
         [&] {
             AudioClip c = Delayed(ref, 480);
             Zero(c, Frame(2.3), Frame(0.02));
             return c;
         },
         3, 2, 1},
        {"20 ms concealed by repeating the last 5 ms",
         [&] {
             AudioClip c = Delayed(ref, 480);
             RepeatBefore(c, Frame(4.6), Frame(0.02), Frame(0.005));
             return c;
         },
         3, 1, 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const AnalysisResult r = Analyze(ref, row.make(), ProgrammeJudge());
        EXPECT_EQ(r.markersFound, 4u);
        EXPECT_LE(r.damagedBlocks, row.mostDamaged);
        EXPECT_GE(r.damagedBlocks, row.leastDamaged);
        EXPECT_EQ(r.glitches, row.glitches);
        // Even the damaged rows keep the segmental signal-to-noise ratio above 30 dB.
        EXPECT_GT(r.segSnrDb.value_or(0), 30);
    }
}

TEST(ProgrammeJudgeTest, ARepeatedPeriodHidesFromTheToneJudgeButNotFromTheProgrammeJudge) {
    // 10 ms are ten whole periods of the 1 kHz tone.
    AudioClip tone = Signal();
    AudioClip toneRec = tone;
    // Forty ms are rebuilt from the 10 ms before them; ten whole tone periods repeat exactly, so
    // the tone judge sees no change.
    RepeatBefore(toneRec, Frame(4.6), Frame(0.04), Frame(0.01));
    EXPECT_EQ(Analyze(tone, toneRec, NoSettle()).damagedBlocks, 0u);

    const AudioClip programme = Programme();
    AudioClip programmeRec = programme;
    RepeatBefore(programmeRec, Frame(4.6), Frame(0.04), Frame(0.01));
    const AnalysisResult r = Analyze(programme, programmeRec, ProgrammeJudge());
    EXPECT_GE(r.damagedBlocks, 3u);
    EXPECT_EQ(r.glitches, 1u);
}

TEST(ProgrammeJudgeTest, AJumpInTheQueueSpoilsNoMoreThanTheSecondItFallsIn) {
    // 20 ms of audio left out, as a queue trimmed at once would.
    const AudioClip ref = Programme(12);
    AudioClip rec = Delayed(ref, 4800);
    // Removing frames 249600 to 250560 makes all later audio 20 ms early; the test requires that
    // this spoils at least one block and no more than 100.
    rec.samples.erase(rec.samples.begin() + static_cast<long>(Frame(5.2) * 2),
                      rec.samples.begin() + static_cast<long>(Frame(5.22) * 2));
    const AnalysisResult r = Analyze(ref, rec, ProgrammeJudge());
    EXPECT_GE(r.damagedBlocks, 1u);
    EXPECT_LE(r.damagedBlocks, 100u);
    // The 12 s programme carries six markers, and all must survive the jump.
    EXPECT_EQ(r.markersFound, 6u);
}

TEST(ProgrammeJudgeTest, NoiseOfALossyCodingSetsTheBaselineAndALossStillShows) {
    const AudioClip ref = Programme();
    AudioClip rec = Delayed(ref, 480);
    // An rms of 0.003 stands for coding noise; it lowers the baseline into the 15 to 40 dB range,
    // against which the 30 ms silence must still show.
    AddNoise(rec, 0, rec.Frames(), 0.003);  // about 30 dB below the mix
    AudioClip lost = rec;
    Zero(lost, Frame(3.3), Frame(0.03));
    const AnalysisResult clean = Analyze(ref, rec, ProgrammeJudge());
    EXPECT_EQ(clean.damagedBlocks, 0u);
    EXPECT_LT(clean.baselineSnrDb.value_or(99), 40);
    EXPECT_GT(clean.baselineSnrDb.value_or(0), 15);
    const AnalysisResult r = Analyze(ref, lost, ProgrammeJudge());
    EXPECT_GE(r.damagedBlocks, 3u);
    EXPECT_EQ(r.glitches, 1u);
    EXPECT_EQ(r.dropouts, 1u);
}

TEST(AudioAnalyzerErrorsTest, RecordingsThatCannotBeJudgedAreRefused) {
    const AudioClip ref = Signal();
    AnalysisResult r;
    std::string error;
    // The recording is at 44.1 kHz against a 48 kHz reference, and the error must name the sample
    // rate.
    EXPECT_FALSE(AnalyzeRecording(ref, Signal(8, 44100), AnalyzerConfig{}, r, error));
    EXPECT_NE(error.find("sample rate"), std::string::npos) << error;

    // A plain tone without markers gives nothing to measure latency by.
    AudioClip tone = ref;
    for (size_t i = 0; i < tone.Frames(); ++i) {
        // The tone here has phase 0 at frame 0 in both channels and no markers; it takes the
        // reference's place.
        const float v =
            kToneAmplitude * static_cast<float>(std::sin(2 * std::numbers::pi * 1000.0 * i / kRate));
        tone.samples[i * 2] = tone.samples[i * 2 + 1] = v;
    }
    error.clear();
    EXPECT_FALSE(AnalyzeRecording(tone, ref, AnalyzerConfig{}, r, error));
    EXPECT_NE(error.find("no markers"), std::string::npos) << error;

    error.clear();
    // An empty recording must be refused with some error message.
    EXPECT_FALSE(AnalyzeRecording(ref, AudioClip{}, AnalyzerConfig{}, r, error));
    EXPECT_FALSE(error.empty());
}

}  // namespace
}  // namespace kestrel
