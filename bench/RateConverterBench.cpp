// Throughput of CRateConverter beside libsoxr on the same 16-bit stereo input (audio seconds per CPU second).
#include <benchmark/benchmark.h>
#include <soxr.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <memory>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include "codec/RateConverter.h"

namespace kestrel {
namespace {

// The filter length handed to every CRateConverter::Init and printed in the summary heading; the
// libsoxr runs do not take it, so their quality comes from the recipe alone.
constexpr int kTaps = 96;
constexpr int kChannels = 2;
// Name of the counter each run sets and SummaryReporter looks up, so the two must match. It holds
// the iteration count as a rate, and since each iteration converts one second of input audio, the
// rate reads as audio seconds per second of measured time.
const char* const kCounter = "audio_s/cpu_s";

struct Conversion {
    int inRate;
    int outRate;
};

// Register names each pair "src/IN->OUT/..." and PrintSummary prints one row per pair in this
// order; the list holds both upsampling and downsampling cases.
const Conversion kConversions[] = {
    {44100, 48000}, {48000, 44100}, {8000, 48000}, {32000, 48000}, {48000, 16000},
};

// Builds the middle part of each benchmark name, e.g. {44100, 48000} gives "44100->48000".
// Register and PrintSummary must build identical names, or Value finds nothing and prints nan.
std::string Label(const Conversion& c) {
    return std::to_string(c.inRate) + "->" + std::to_string(c.outRate);
}

// One second of stereo programme-like audio: two tones and some noise at
// about -6 dBFS peak.
std::vector<int16_t> Programme(int rate) {
    // Interleaved left/right samples for one second at the given rate: 44100 gives 88200 values.
    std::vector<int16_t> pcm(static_cast<size_t>(rate) * kChannels);
    // A fixed seed, so every run and both libraries convert the same samples.
    std::mt19937 rng(42);
    std::normal_distribution<double> noise(0.0, 1500.0);
    // Radians per sample of a 440 Hz and a 3150 Hz tone; even at 8000 Hz the 3150 Hz tone lies
    // below the 4000 Hz Nyquist limit.
    const double w1 = 2 * std::numbers::pi * 440.0 / rate, w2 = 2 * std::numbers::pi * 3150.0 / rate;
    for (int i = 0; i < rate; ++i) {
        const double tone = 7000 * std::sin(w1 * i) + 5000 * std::sin(w2 * i);
        pcm[2 * static_cast<size_t>(i)] = static_cast<int16_t>(std::lround(tone + noise(rng)));
        // The right channel carries 0.7 of the left tone plus its own noise draw, so the two
        // channels differ.
        pcm[2 * static_cast<size_t>(i) + 1] = static_cast<int16_t>(std::lround(0.7 * tone + noise(rng)));
    }
    return pcm;
}

// Device-sized pieces of 10 ms, as the audio paths hand them over.
int ChunkFrames(int rate) {
    // For example, 44100 gives 441 frames per piece and 8000 gives 80. Every listed rate is a
    // multiple of 100, so the second splits into whole pieces.
    return rate / 100;
}

// Each iteration feeds the whole second through Process in 10 ms pieces, advancing by the bytes
// Process reports as used. The converter is not reset between iterations, so its state carries
// over from one pass to the next.
void RunKestrel(benchmark::State& state, Conversion conv, RateQuality quality, RateKernel kernel) {
    CRateConverter rc;
    // If either the kernel choice or the set-up fails, the benchmark reports an error instead of a
    // result.
    if (!rc.UseKernel(kernel) || !rc.Init(conv.inRate, kChannels, conv.outRate, kChannels, kTaps, quality)) {
        state.SkipWithError("cannot set up the converter");
        return;
    }
    const std::vector<int16_t> in = Programme(conv.inRate);
    // Piece size in bytes: 441 frames × 2 channels × 2 bytes = 1764 at 44100 Hz.
    const int chunkBytes = ChunkFrames(conv.inRate) * kChannels * 2;
    const int total = static_cast<int>(in.size() * 2);
    // 131072 bytes of output room, far above what one piece yields (10 ms at 48000 Hz stereo is
    // 1920 bytes).
    std::vector<int16_t> out(65536);
    const int outCap = static_cast<int>(out.size() * 2);
    int64_t produced = 0;
    for (auto _ : state) {
        // pos counts bytes; in.data() + pos / 2 turns it into an int16 index.
        for (int pos = 0; pos < total;) {
            int used = 0;
            produced +=
                rc.Process(in.data() + pos / 2, std::min(chunkBytes, total - pos), &used, out.data(), outCap);
            // If Process takes nothing, the loop stops rather than spinning, and the rest of that
            // second is skipped for this iteration.
            if (used == 0) break;
            pos += used;
        }
        benchmark::DoNotOptimize(out.data());
    }
    // kIsRate divides the iteration count by the measured time: 2000 iterations in 0.5 s reports
    // 4000.
    state.counters[kCounter] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    benchmark::DoNotOptimize(produced);
}

// Mirrors RunKestrel with libsoxr, using interleaved 16-bit input and output and the recipe the
// caller gives; lengths here are counted in frames, not bytes.
void RunSoxr(benchmark::State& state, Conversion conv, unsigned long recipe) {
    soxr_io_spec_t io = soxr_io_spec(SOXR_INT16_I, SOXR_INT16_I);
    // SOXR_NO_DITHER turns off the dither libsoxr otherwise applies to integer output.
    io.flags = SOXR_NO_DITHER;
    const soxr_quality_spec_t q = soxr_quality_spec(recipe, 0);
    // Limits libsoxr to one thread.
    const soxr_runtime_spec_t rt = soxr_runtime_spec(1);
    soxr_error_t err = nullptr;
    // soxr_delete frees the resampler on every return path, including the error path below.
    std::unique_ptr<soxr, void (*)(soxr_t)> s(
        soxr_create(conv.inRate, conv.outRate, kChannels, &err, &io, &q, &rt), soxr_delete);
    if (!s || err != nullptr) {
        state.SkipWithError("cannot set up libsoxr");
        return;
    }
    const std::vector<int16_t> in = Programme(conv.inRate);
    const size_t chunk = static_cast<size_t>(ChunkFrames(conv.inRate));
    const size_t frames = in.size() / kChannels;
    std::vector<int16_t> out(65536);
    const size_t outFrames = out.size() / kChannels;
    size_t produced = 0;
    for (auto _ : state) {
        for (size_t pos = 0; pos < frames;) {
            size_t idone = 0, odone = 0;
            soxr_process(s.get(), in.data() + pos * kChannels, std::min(chunk, frames - pos), &idone,
                         out.data(), outFrames, &odone);
            produced += odone;
            // Stops only when libsoxr neither takes input nor gives output, so a call that only
            // drains buffered output keeps the loop going.
            if (idone == 0 && odone == 0) break;
            pos += idone;
        }
        benchmark::DoNotOptimize(out.data());
    }
    state.counters[kCounter] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    benchmark::DoNotOptimize(produced);
}

// Keeps the median of every benchmark's repetitions for the summary table.
class SummaryReporter : public benchmark::ConsoleReporter {
public:
    // Prints each report as usual, then keeps the counter of a run when the run is either the
    // median aggregate of its repetitions or a plain iteration run without repetitions. Means and
    // the other aggregates are ignored. Values are keyed by the registered name, e.g.
    // "src/44100->48000/ours".
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
            const bool single = run.run_type == Run::RT_Iteration && run.repetitions <= 1;
            const auto it = run.counters.find(kCounter);
            if ((median || single) && it != run.counters.end()) {
                values_[run.run_name.function_name] = it->second.value;
            }
        }
    }

    // A benchmark that was skipped, filtered out or never registered gives NaN, which prints as
    // nan and makes its ratio nan too.
    double Value(const std::string& name) const {
        const auto it = values_.find(name);
        return it == values_.end() ? NAN : it->second;
    }

    void PrintSummary() const {
        std::printf(
            "\nMedian throughput, seconds of 16-bit stereo audio per CPU second (taps %d, 10 ms pieces)\n",
            kTaps);
        std::printf("%-13s %8s %8s %7s |", "conversion", "soxr-MQ", "ours", "ratio");
        for (RateKernel k : kAllRateKernels) std::printf(" %8s %6s", RateKernelName(k), "ratio");
        std::printf(" | %8s %8s %6s\n", "soxr-HQ", "ours-HQ", "ratio");
        for (const Conversion& c : kConversions) {
            const std::string base = "src/" + Label(c) + "/";
            const double mq = Value(base + "soxr-MQ"), ours = Value(base + "ours");
            std::printf("%-13s %8.0f %8.0f %7.2f |", Label(c).c_str(), mq, ours, ours / mq);
            for (RateKernel k : kAllRateKernels) {
                // The best kernel is registered only as "ours", so its column reuses that value
                // instead of looking up an "ours-NAME" run that Register never made.
                const double v = k == BestRateKernel() ? ours : Value(base + "ours-" + RateKernelName(k));
                std::printf(" %8.0f %6.2f", v, v / mq);
            }
            const double soxrHq = Value(base + "soxr-HQ"), hq = Value(base + "ours-HQ");
            std::printf(" | %8.0f %8.0f %6.2f\n", soxrHq, hq, hq / soxrHq);
        }
    }

private:
    // The median counter per benchmark name; a later report under the same name overwrites the
    // earlier one.
    std::map<std::string, double> values_;
};

void Register() {
    for (const Conversion& c : kConversions) {
        const std::string base = "src/" + Label(c) + "/";
        benchmark::RegisterBenchmark((base + "soxr-MQ").c_str(), RunSoxr, c, SOXR_MQ);
        benchmark::RegisterBenchmark((base + "ours").c_str(), RunKestrel, c, RateQuality::kStandard,
                                     BestRateKernel());
        // Each instruction set on its own, for machines that lack the best.
        for (RateKernel k : kAllRateKernels) {
            // The best kernel is already measured as "ours". Kernels this CPU cannot run are left
            // out, and their summary columns show nan.
            if (k == BestRateKernel() || !RateKernelSupported(k)) continue;
            benchmark::RegisterBenchmark((base + "ours-" + RateKernelName(k)).c_str(), RunKestrel, c,
                                         RateQuality::kStandard, k);
        }
        benchmark::RegisterBenchmark((base + "soxr-HQ").c_str(), RunSoxr, c, SOXR_HQ);
        benchmark::RegisterBenchmark((base + "ours-HQ").c_str(), RunKestrel, c, RateQuality::kHigh,
                                     BestRateKernel());
    }
}

}  // namespace
}  // namespace kestrel

// Unless told otherwise, repeats each benchmark five times in random
// interleaving (a shared machine drifts) and reports medians.
int main(int argc, char** argv) {
    // A copy of argv, so that default flags can be inserted after the program name. The added
    // strings are locals that live until main returns, so the pointers stay valid.
    std::vector<char*> args(argv, argv + argc);
    bool repetitionsGiven = false;
    for (int i = 1; i < argc; ++i) {
        // rfind(..., 0) == 0 is a prefix test, so any argument starting with
        // "--benchmark_repetitions" counts as given.
        if (std::string(argv[i]).rfind("--benchmark_repetitions", 0) == 0) repetitionsGiven = true;
    }
    std::string reps = "--benchmark_repetitions=5",
                interleave = "--benchmark_enable_random_interleaving=true",
                aggregates = "--benchmark_report_aggregates_only=true", minTime = "--benchmark_min_time=0.2";
    if (!repetitionsGiven) {
        // The defaults are inserted after the program name, ahead of the user's own flags.
        args.insert(args.begin() + 1, {reps.data(), interleave.data(), aggregates.data(), minTime.data()});
    }
    int count = static_cast<int>(args.size());
    // Initialize removes the flags it recognises and lowers count; anything left over is an
    // unknown argument and makes the program exit with 1.
    benchmark::Initialize(&count, args.data());
    if (benchmark::ReportUnrecognizedArguments(count, args.data())) return 1;
    kestrel::Register();
    kestrel::SummaryReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.PrintSummary();
    benchmark::Shutdown();
    return 0;
}
