// Encode plus decode throughput of each codec and configuration, as multiples of real time.
#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <random>
#include <vector>

#include "codec/Codec.h"
#include "codec/LosslessCodec.h"
#include "codec/Mp2Codec.h"
#include "codec/Mp3Codec.h"
#include "codec/OpusCodec.h"

namespace kestrel {
namespace {

// Two tones with a little noise: neither silence nor incompressible.
std::vector<int16_t> ProgrammeSignal(int rate, int channels, int samples) {
    // The fixed seed gives every run and every codec the same samples, so results can be compared
    // across configurations.
    std::mt19937 gen(1);
    std::normal_distribution<double> noise(0, 300);
    // Samples are interleaved: sample i of channel c sits at i * channels + c.
    std::vector<int16_t> pcm(static_cast<size_t>(samples) * channels);
    for (int i = 0; i < samples; ++i) {
        for (int c = 0; c < channels; ++c) {
            const double t = static_cast<double>(i) / rate;
            // The first tone depends on the channel (220 Hz for channel 0, 330 Hz for channel 1),
            // so stereo channels differ. The two tone peaks add up to 14000, well inside the int16
            // range before noise.
            const double v = 9000 * std::sin(2 * M_PI * (220 + 110 * c) * t) +
                             5000 * std::sin(2 * M_PI * 1375 * t) + noise(gen);
            pcm[static_cast<size_t>(i) * channels + c] = static_cast<int16_t>(v);
        }
    }
    return pcm;
}

// Starting from Cleared keeps fields not set here from carrying values over. Complete runs after
// the four assignments, so it sees them.
CodingParams Params(int32_t type, int32_t rate, int32_t samplerate, int32_t mode) {
    CodingParams p = CodingParams::Cleared();
    p.CodingType = type;
    p.CodingRate = rate;
    p.Samplerate = samplerate;
    p.DeviceMode = mode;
    p.Complete(true, true);
    return p;
}

// One iteration encodes and decodes one second of audio frame by frame, the
// way the session does; "x_realtime" is seconds of audio per second of CPU.
void EncodeDecode(benchmark::State& state, std::unique_ptr<CCodec> codec, CodingParams p) {
    // Both directions are configured before either is opened. If either open fails, the benchmark
    // is reported as skipped rather than timed.
    codec->SetEncodeParams(p);
    codec->SetDecodeParams(p);
    if (!codec->OpenEncoder() || !codec->OpenDecoder()) {
        state.SkipWithError("open failed");
        return;
    }
    const int channels = p.Channels();
    // One second of audio: the frame count equals the sample rate, so 48000 Hz stereo gives 96000
    // int16 values.
    const std::vector<int16_t> pcm = ProgrammeSignal(p.Samplerate, channels, p.Samplerate);
    const int frameBytes = codec->GetEncodeFrameBytes(p);
    // Every codec gets a coded buffer of CMp3Codec::kMinEncodeRoom bytes.
    std::vector<uint8_t> coded(CMp3Codec::kMinEncodeRoom);
    // The size is counted in int16 units: the decode frame's bytes halved, plus 8 samples of
    // slack.
    std::vector<int16_t> decoded(codec->GetDecodeFrameBytes(p) / 2 + 8);
    int64_t codedBytes = 0;
    for (auto _ : state) {
        // Sizes here are in bytes (remaining samples times 2). The loop stops once less than one
        // encode frame is left, so a trailing partial frame is never coded.
        for (size_t pos = 0; (pcm.size() - pos) * 2 >= static_cast<size_t>(frameBytes);) {
            int consumed = 0;
            const int n = codec->Encode(pcm.data() + pos, static_cast<int>((pcm.size() - pos) * 2), &consumed,
                                        coded.data(), static_cast<int>(coded.size()));
            // A codec that consumes nothing would otherwise loop forever on the same position.
            if (consumed <= 0) break;
            pos += consumed / 2;
            codedBytes += n;
            int used = 0;
            // One Encode call can yield several coded frames. Decoding continues until all n bytes
            // are used, or until the decoder consumes nothing.
            for (int off = 0; off < n; off += used) {
                const int m = codec->Decode(coded.data() + off, n - off, &used, decoded.data(),
                                            static_cast<int>(decoded.size() * 2));
                benchmark::DoNotOptimize(m);
                if (used <= 0) break;
            }
        }
    }
    // kIsRate divides the iteration count by the measured CPU time, which is process-wide because
    // of MeasureProcessCPUTime. Each iteration is one second of audio, so 50 iterations in 0.5 s
    // gives 100.
    state.counters["x_realtime"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    // The coded bytes of all iterations, averaged per one-second iteration, give the bitrate:
    // 16000 bytes per second gives 128 kbit/s.
    state.counters["kbit_s"] = benchmark::Counter(static_cast<double>(codedBytes) * 8 / 1000 /
                                                  static_cast<double>(state.iterations()));
}

// Each run builds a fresh codec of type T. The lambda copies p, so the parameters outlive this
// call.
template <class T>
void Register(const char* name, CodingParams p) {
    benchmark::RegisterBenchmark(name,
                                 [p](benchmark::State& s) { EncodeDecode(s, std::make_unique<T>(), p); })
        ->Unit(benchmark::kMillisecond)
        ->MeasureProcessCPUTime();
}

// The immediately invoked lambda registers every configuration during static initialisation,
// before BENCHMARK_MAIN's main runs. Lossless configurations pass a coding rate of 0.
const bool registered = [] {
    Register<CLosslessCodec>("lossless/mono/16000", Params(CT_LOSSLESS, 0, 16000, DM_MONO));
    Register<CLosslessCodec>("lossless/stereo/44100", Params(CT_LOSSLESS, 0, 44100, DM_STEREO));
    Register<CLosslessCodec>("lossless/stereo/48000", Params(CT_LOSSLESS, 0, 48000, DM_STEREO));
    Register<COpusCodec>("opus-voice/mono/16000/24k", Params(CT_OPUS_VOICE, 24000, 16000, DM_MONO));
    Register<COpusCodec>("opus-voice/mono/48000/24k", Params(CT_OPUS_VOICE, 24000, 48000, DM_MONO));
    Register<COpusCodec>("opus-music/stereo/48000/64k", Params(CT_OPUS_MUSIC, 64000, 48000, DM_STEREO));
    Register<COpusCodec>("opus-music/stereo/48000/128k", Params(CT_OPUS_MUSIC, 128000, 48000, DM_STEREO));
    Register<COpusCodec>("opus-music/stereo/48000/510k", Params(CT_OPUS_MUSIC, 510000, 48000, DM_STEREO));
    Register<CMp2Codec>("mp2/stereo/48000/256k", Params(CT_MPEG_L2, 256000, 48000, DM_STEREO));
    Register<CMp2Codec>("mp2/mono/48000/128k", Params(CT_MPEG_L2, 128000, 48000, DM_MONO));
    Register<CMp3Codec>("mp3/joint/44100/128k", Params(CT_MPEG_L3, 128000, 44100, DM_JOINT_STEREO));
    Register<CMp3Codec>("mp3/stereo/48000/320k", Params(CT_MPEG_L3, 320000, 48000, DM_STEREO));
    Register<CMp3Codec>("mp3/mono/22050/64k", Params(CT_MPEG_L3, 64000, 22050, DM_MONO));
    return true;
}();

}  // namespace
}  // namespace kestrel

BENCHMARK_MAIN();
