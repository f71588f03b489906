// Two stream transports on loopback carrying 48 kHz stereo PCM both ways at
// the real rate: datagrams per second and the CPU time the pair uses.
//
// KESTREL_LINK_BENCH_SECONDS sets how long the audio runs (default 20).
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "codec/CodingParams.h"
#include "net/InetLink.h"
#include "platform/Clock.h"
#include "platform/SocketApi.h"

namespace kestrel {
namespace {

// User plus system CPU time of the whole process, every thread included, in seconds.
double CpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

uint16_t FreePort() {
    const int fd = SocketCreate(false);
    SocketBindAddress(fd, {0x7F000001, 0});
    Ipv4Endpoint local;
    SocketGetSockName(fd, local);
    SocketClose(fd);
    return local.port;
}

LinkConfig Config() {
    LinkConfig config;
    // An address reserved for documentation, given as the directory server host.
    config.DirectoryServerHost = "192.0.2.1";
    return config;
}

// Pumps both links, waiting on their sockets up to waitMs between passes.
void PumpBoth(CINetLink& a, CINetLink& b, int waitMs) {
    a.Pump();
    b.Pump();
    // Both links are pumped first, then their sockets are waited on.
    const int fds[] = {a.WaitDescriptor(), b.WaitDescriptor()};
    for (int fd : fds) {
        // Only the first descriptor gets the full waitMs, because waitMs becomes 0 after the first
        // entry either way. The second is polled without waiting, and a negative descriptor is
        // skipped.
        if (fd >= 0) SocketWait(fd, true, false, waitMs);
        waitMs = 0;
    }
}

void BM_LinkPairPcmStereo(benchmark::State& state) {
    const char* env = std::getenv("KESTREL_LINK_BENCH_SECONDS");
    const double seconds = env ? std::atof(env) : 20.0;
    CodingParams pcm = CodingParams::Cleared();
    pcm.CodingType = CT_PCM;
    pcm.Samplerate = 48000;
    pcm.DeviceMode = DM_STEREO;
    pcm.Complete(true, false);
    const int frame = pcm.FrameBytes;                    // 960 bytes: 5 ms
    const double framesPerSecond = 48000.0 * 4 / frame;  // 200

    // The benchmark runs with Iterations(1), so this body runs once.
    for (auto _ : state) {
        CINetLink caller(Config());
        CINetLink answerer(Config());
        const uint16_t port = FreePort();
        // The answerer listens on the port just found. The caller listens on 0 and then connects
        // to the answerer.
        if (!caller.Init() || !caller.Open() || !caller.Listen(0) || !answerer.Init() || !answerer.Open() ||
            !answerer.Listen(port) || !caller.Connect("127.0.0.1", port, 64)) {
            state.SkipWithError("links could not be opened");
            return;
        }
        // Set-up as the engines do it, at the real rate: the caller streams,
        // the answerer takes the caller's coding for its own once it knows it.
        std::vector<uint8_t> block(static_cast<size_t>(frame), 0x5A);
        std::vector<uint8_t> sink(CINetLink::kBufferBytes);
        caller.SetTransmitCoding(pcm);
        bool answerCoded = false;
        const uint64_t setupStart = MonotonicMicros();
        uint64_t setupFrames = 0;
        bool callerCoded = false;
        bool audioFlows[2] = {false, false};  // past the datagrams dropped after a coding change
        // Set-up ends once the caller has seen the answerer's coding and both sides have received
        // audio after that.
        while (!(callerCoded && audioFlows[0] && audioFlows[1])) {
            const uint64_t now = MonotonicMicros() - setupStart;
            // Set-up gets 10 s of wall time.
            if (now > 10'000'000) {
                state.SkipWithError("the call did not come up");
                return;
            }
            // A frame is due once elapsed seconds times 200 reach the count sent so far: at 0.5 s,
            // 100 frames are due. At most one frame is added per pass.
            const bool due =
                static_cast<double>(now) / 1e6 * framesPerSecond >= static_cast<double>(setupFrames);
            if (due) ++setupFrames;
            if (due && caller.GetStatus() == TS_CONNECTED) caller.WriteAudio(block.data(), frame);
            // The answerer adopts the caller's coding once it is announced, and only once.
            if (!answerCoded && answerer.HasRemoteCodingChanged()) {
                CodingParams coding;
                answerer.GetRemoteCoding(coding);
                answerer.SetTransmitCoding(coding);
                answerCoded = true;
            }
            if (due && answerCoded) answerer.WriteAudio(block.data(), frame);
            callerCoded = callerCoded || caller.HasRemoteCodingChanged();
            CINetLink* pair[] = {&caller, &answerer};
            for (int i = 0; i < 2; ++i) {
                pair[i]->GetSendSpace();
                while (pair[i]->GetReceivedBytes() > 0) {
                    pair[i]->ReadAudio(sink.data(), static_cast<int>(sink.size()));
                    // The flag takes callerCoded, so audio read before the caller has seen the
                    // remote coding does not count as flowing.
                    audioFlows[i] = callerCoded;
                }
            }
            PumpBoth(caller, answerer, 2);
        }

        CINetLink* links[] = {&caller, &answerer};
        uint64_t written[2] = {0, 0};
        uint64_t received[2] = {0, 0};
        uint64_t refused = 0;
        // The snapshot keeps set-up datagrams out of the rates.
        const CINetLink::Counters before[2] = {caller.GetCounters(), answerer.GetCounters()};
        const double cpuStart = CpuSeconds();
        const uint64_t start = MonotonicMicros();
        for (;;) {
            const double elapsed = static_cast<double>(MonotonicMicros() - start) / 1e6;
            if (elapsed >= seconds) break;
            // The number of frames due by now: at 2.5 s, 500 frames.
            const auto due = static_cast<uint64_t>(elapsed * framesPerSecond);
            for (int i = 0; i < 2; ++i) {
                CINetLink& link = *links[i];
                // One frame per pass each way, as the engine's transmit path does.
                if (written[i] < due) {
                    // When there is too little send space or the write fails, written stays the
                    // same. The frame is then retried on the next pass and the refusal is counted.
                    if (link.GetSendSpace() >= frame && link.WriteAudio(block.data(), frame)) {
                        ++written[i];
                    } else {
                        ++refused;
                    }
                }
                while (link.GetReceivedBytes() > 0) {
                    received[i] +=
                        static_cast<uint64_t>(link.ReadAudio(sink.data(), static_cast<int>(sink.size())));
                }
            }
            // Sleep until the next frame is due or a datagram arrives.
            const double next = static_cast<double>(written[0] < written[1] ? written[0] : written[1]) + 1;
            const int waitMs = static_cast<int>((next / framesPerSecond - elapsed) * 1000);
            PumpBoth(caller, answerer, waitMs < 0 ? 0 : waitMs > 5 ? 5 : waitMs);
            if (caller.GetStatus() != TS_CONNECTED || answerer.GetStatus() != TS_CONNECTED) {
                state.SkipWithError("the call ended");
                return;
            }
        }
        const double wall = static_cast<double>(MonotonicMicros() - start) / 1e6;
        const double cpu = CpuSeconds() - cpuStart;
        // Each count is the sum of both links' changes since the snapshot.
        const uint64_t sent = caller.GetCounters().DatagramsSent - before[0].DatagramsSent +
                              answerer.GetCounters().DatagramsSent - before[1].DatagramsSent;
        const uint64_t taken = caller.GetCounters().DatagramsReceived - before[0].DatagramsReceived +
                               answerer.GetCounters().DatagramsReceived - before[1].DatagramsReceived;
        state.counters["seconds"] = wall;
        state.counters["datagrams_sent_per_s"] = static_cast<double>(sent) / wall;
        state.counters["datagrams_received_per_s"] = static_cast<double>(taken) / wall;
        // Frames written times 960 bytes times 8 bits, halved to give one direction, per second,
        // in kbit. At 200 frames per second each way this is 1536.
        state.counters["audio_kbit_per_s_each_way"] =
            static_cast<double>(written[0] + written[1]) * frame * 8 / 2 / wall / 1000;
        state.counters["received_kbit_per_s_each_way"] =
            static_cast<double>(received[0] + received[1]) * 8 / 2 / wall / 1000;
        // This can exceed 100 when the process's threads use more than one core.
        state.counters["cpu_percent_of_one_core"] = 100 * cpu / wall;
        state.counters["writes_deferred"] = static_cast<double>(refused);
    }
}
// One timed run measured in wall-clock time, reported in seconds.
BENCHMARK(BM_LinkPairPcmStereo)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
}  // namespace kestrel

BENCHMARK_MAIN();
