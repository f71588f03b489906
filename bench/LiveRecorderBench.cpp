// What the live recorder costs in a call: CPU time (the caller's puts and the writer thread together) per
// second of call recorded, as a share of one core.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cmath>
#include <ctime>
#include <filesystem>
#include <numbers>
#include <string>
#include <vector>

#include "codec/CodingParams.h"
#include "media/LiveRecorder.h"

namespace kestrel {
namespace {

namespace fs = std::filesystem;

constexpr int kCallSeconds = 60;
// The call's audio is handed in ten times faster than real time, so that
// the writer, waking every 100 ms, never finds more than a second waiting.
constexpr int kSpeedUp = 10;

double ProcessCpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// One direction's audio in 10 ms blocks: a tone at the call's rate and channels.
std::vector<int16_t> Block(int rate, int channels, double hz) {
    const int frames = rate / 100;
    std::vector<int16_t> pcm(static_cast<size_t>(frames) * static_cast<size_t>(channels));
    for (int i = 0; i < frames; ++i)
        for (int c = 0; c < channels; ++c)
            pcm[static_cast<size_t>(i * channels + c)] =
                static_cast<int16_t>(std::lround(8000 * std::sin(2 * std::numbers::pi * hz * i / rate)));
    return pcm;
}

// A call of kCallSeconds at `rate` and `channels` each way, recorded with
// `numFiles` and `codingType` (raw MP3 when it is MP3).
void RecordCall(benchmark::State& state, int rate, int channels, int numFiles, int codingType) {
    const fs::path dir = fs::temp_directory_path() / ("kestrel-recorder-bench-" + std::to_string(getpid()));
    LiveRecordingSettings settings;
    settings.sources = LiveRecordingSettings::kSourceReceived | LiveRecordingSettings::kSourceSent;
    settings.numFiles = numFiles;
    settings.codingType = codingType;
    settings.location = dir.string();
    const int mode = channels == 1 ? DM_MONO : DM_STEREO;
    const std::vector<int16_t> received = Block(rate, channels, 440), sent = Block(rate, channels, 997);
    const int bytes = static_cast<int>(received.size() * sizeof(int16_t));
    double cpu = 0;
    uint64_t dropped = 0;
    for (auto _ : state) {
        fs::remove_all(dir);
        CLiveRecorder recorder;
        recorder.SetReceiveFormat(rate, mode);
        recorder.SetSendFormat(rate, mode);
        const double start = ProcessCpuSeconds();
        if (!recorder.Start(settings, "Studio B", std::time(nullptr))) {
            state.SkipWithError(recorder.ErrorText().c_str());
            return;
        }
        for (int block = 0; block < kCallSeconds * 100; ++block) {
            recorder.PutReceived(received.data(), bytes);
            recorder.PutSent(sent.data(), bytes);
            usleep(10000 / kSpeedUp);
        }
        if (!recorder.Stop()) {
            state.SkipWithError(recorder.ErrorText().c_str());
            return;
        }
        cpu += ProcessCpuSeconds() - start;
        dropped += recorder.DroppedBytes();
    }
    fs::remove_all(dir);
    const double calls = static_cast<double>(state.iterations());
    state.counters["cpu_%_of_a_core"] = 100 * cpu / calls / kCallSeconds;
    state.counters["dropped_bytes"] = static_cast<double>(dropped);
}

BENCHMARK_CAPTURE(RecordCall, Pcm48StereoTwoFiles, 48000, 2, 2, CT_PCM)
    ->Iterations(1)
    ->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(RecordCall, Pcm48StereoOneMixedFile, 48000, 2, 1, CT_PCM)
    ->Iterations(1)
    ->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(RecordCall, Pcm44k1MonoTwoFiles, 44100, 1, 2, CT_PCM)
    ->Iterations(1)
    ->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(RecordCall, mp3_128k_two_files, 48000, 2, 2, CT_MPEG_L3)
    ->Iterations(1)
    ->Unit(benchmark::kSecond);

}  // namespace
}  // namespace kestrel

BENCHMARK_MAIN();
