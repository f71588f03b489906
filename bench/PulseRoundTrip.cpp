// Measures playout-to-capture latency and CPU use of the shared-mode clients on a PulseAudio null sink.
//
// Plays clicks through CCorePlay into a sink and records its monitor with
// CCoreCapture, as the engine worker would (a pass every 2 ms). Prints the
// round-trip latency of each click (from the moment AddData accepts it to
// the Read that returns it) and the process's CPU time over the run.
#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "audio/CoreCapture.h"
#include "audio/CorePlay.h"
#include "audio/backends/pulse/PulseComponent.h"
#include "base/Trace.h"
#include "codec/CodingParams.h"
#include "platform/Clock.h"
#include "platform/ThreadPriority.h"

namespace {

using namespace kestrel;

void Usage() {
    std::printf(
        "usage: kestrel_pulse_roundtrip [--seconds N] [--block-time MS] [--mode M] [--sink NAME] [--trace]\n"
        "Plays a click every 500 ms through the playout client into a PulseAudio sink (default: the\n"
        "server's default sink) and records its monitor with the capture client, on the server named\n"
        "by PULSE_SERVER. Prints the round-trip latency of each click and the CPU time the process\n"
        "used for 48 kHz stereo playout plus capture.\n"
        "  --seconds N      how long to run (default 60)\n"
        "  --block-time MS  playout block time; capture uses it + 3 (default 3)\n"
        "  --mode M         playout smoothing mode 0, 10, 100 or 110 (default 0)\n"
        "  --sink NAME      the sink's name as listed (default: the default sink)\n"
        "  --trace          print the clients' trace lines on standard error\n");
}

double CpuSeconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

int FindEndpoint(CEndpointComponent& c, int direction, const std::string& name, bool fallbackDefault) {
    uint32_t e = c.EnumCreate(direction);
    int found = fallbackDefault ? c.EnumGetDefaultDeviceIndex(e) : -1;
    for (int i = 0; i < c.EnumGetNumEndPoints(e); ++i) {
        char text[200];
        if (c.EnumGetEndPointName(e, i, text, sizeof text) && name == text) found = i;
    }
    c.EnumRelease(e);
    return found;
}

std::string EndpointName(CEndpointComponent& c, int direction, int index) {
    uint32_t e = c.EnumCreate(direction);
    char text[200] = "";
    c.EnumGetEndPointName(e, index, text, sizeof text);
    c.EnumRelease(e);
    return text;
}

}  // namespace

int main(int argc, char** argv) {
    int seconds = 60;
    int blockTime = 3;
    int mode = 0;
    std::string sinkName;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        bool more = i + 1 < argc;
        if (a == "--help" || a == "-h") {
            Usage();
            return 0;
        } else if (a == "--seconds" && more) {
            seconds = std::atoi(argv[++i]);
        } else if (a == "--block-time" && more) {
            blockTime = std::atoi(argv[++i]);
        } else if (a == "--mode" && more) {
            mode = std::atoi(argv[++i]);
        } else if (a == "--sink" && more) {
            sinkName = argv[++i];
        } else if (a == "--trace") {
            SetTraceToStderr();
        } else {
            std::fprintf(stderr, "unknown argument: %s\n", a.c_str());
            Usage();
            return 2;
        }
    }
    if (seconds < 1 || blockTime < 1 || blockTime > 500) {
        std::fprintf(stderr, "--seconds must be at least 1 and --block-time 1 to 500\n");
        return 2;
    }

    CPulseComponent component;
    if (!component.Available()) {
        std::fprintf(stderr, "no PulseAudio server answers (set PULSE_SERVER)\n");
        return 1;
    }
    int sink = FindEndpoint(component, ED_RENDER, sinkName, sinkName.empty());
    if (sink < 0) {
        std::fprintf(stderr, "no sink named \"%s\"\n", sinkName.c_str());
        return 1;
    }
    std::string sinkText = EndpointName(component, ED_RENDER, sink);
    int monitor = FindEndpoint(component, ED_CAPTURE, "Monitor of " + sinkText, false);
    if (monitor < 0) {
        std::fprintf(stderr, "the sink \"%s\" has no monitor\n", sinkText.c_str());
        return 1;
    }

    CCorePlay play(component);
    CCoreCapture capture(component);
    play.SetDevice(sink);
    capture.SetDevice(monitor);
    if (!play.Init(blockTime) || !capture.Init(blockTime + 3, 15)) return 1;
    play.SetFormat(CT_PCM, 48000, 48000, DM_STEREO);
    play.SetSmoothing(mode, 0);
    capture.SetFormat(48000, 48000, DM_STEREO);
    capture.SetSmoothing(0);
    if (!play.Start()) {
        std::fprintf(stderr, "%s\n", play.GetLastError().c_str());
        return 1;
    }
    if (!capture.Start()) {
        std::fprintf(stderr, "%s\n", capture.GetLastError().c_str());
        return 1;
    }
    std::printf("sink \"%s\", monitor endpoint %d, block time %d ms, mode %d, %d s\n", sinkText.c_str(),
                monitor, blockTime, mode, seconds);

    // The sender: 48 kHz stereo in 5 ms frames, paced by the clock; a click
    // (one full-scale frame) every 500 ms.
    std::vector<int16_t> pending;
    size_t offset = 0;
    uint64_t framesMade = 0;
    uint64_t framesAccepted = 0;
    std::deque<uint64_t> clicks;      // frame index of each click not yet accepted
    std::vector<uint64_t> clickSent;  // when each click was accepted (us)
    std::vector<int16_t> buffer(12288 / 2);
    std::vector<double> latencies;
    size_t matched = 0;  // clicks accepted up to the last one that came back
    bool inClick = false;
    double queuedSum = 0;  // playout queue and capture buffer, sampled each pass (bytes)
    double heldSum = 0;
    uint64_t samples = 0;

    // Like the engine's worker while audio flows.
    std::printf("worker thread: %s\n", SetCurrentThreadPriority(ThreadPriorityLevel::kTimeCritical).c_str());
    // The first Read starts the capture device, which can take the server a
    // while on a busy machine; the sender's clock starts after it, or the
    // audio due meanwhile would pile up in front of the playout queue and be
    // measured as latency.
    for (int i = 0; i < 2500 && capture.Read(buffer.data(), static_cast<int>(buffer.size() * 2)) == 0; ++i) {
        SleepMs(2);
    }
    // A sink that was idle may take its first audio only after a long
    // period of its own (the null sink's idle block lasts up to 2 s), which
    // would fill the playout queue before the first click. Silence is
    // played, paced, until the sink takes it at its rate; then the queue
    // drains to its low mark and the measurement starts.
    {
        const std::vector<int16_t> silence(480, 0);  // 240 frames
        const uint64_t start = MonotonicMicros();
        uint64_t fed = 0;
        uint64_t taken = 0;
        uint64_t takenAt = start;
        uint64_t takenThen = 0;
        bool flowing = false;
        while (!flowing && MonotonicMicros() - start < 5000000) {
            const uint64_t due = (MonotonicMicros() - start) * 48 / 1000;
            for (; fed + 240 <= due; fed += 240) {
                taken += static_cast<uint64_t>(play.AddData(silence.data(), 960)) / 4;
            }
            while (capture.Read(buffer.data(), static_cast<int>(buffer.size() * 2)) > 0) {
            }
            const uint64_t now = MonotonicMicros();
            if (now - takenAt >= 200000) {
                // Flowing once the sink took at least 90 % of real time over 200 ms.
                flowing = taken - takenThen >= 48 * 180;
                takenThen = taken;
                takenAt = now;
            }
            SleepMs(2);
        }
        for (int i = 0; i < 250 && play.Buffered() > play.LowMark(); ++i) {
            while (capture.Read(buffer.data(), static_cast<int>(buffer.size() * 2)) > 0) {
            }
            SleepMs(2);
        }
    }
    const uint64_t begin = MonotonicMicros();
    const double cpuBegin = CpuSeconds();
    while (MonotonicMicros() - begin < static_cast<uint64_t>(seconds) * 1000000u) {
        uint64_t due = (MonotonicMicros() - begin) * 48 / 1000;
        while (framesMade + 240 <= due) {
            for (int f = 0; f < 240; ++f, ++framesMade) {
                int16_t v = framesMade % 24000 == 23999 ? 32000 : 0;
                if (v) clicks.push_back(framesMade);
                pending.push_back(v);
                pending.push_back(v);
            }
        }
        while (offset < pending.size()) {
            int n = play.AddData(pending.data() + offset, static_cast<int>((pending.size() - offset) * 2));
            if (n == 0) break;
            offset += static_cast<size_t>(n) / 2;
            framesAccepted += static_cast<uint64_t>(n) / 4;
            while (!clicks.empty() && framesAccepted > clicks.front()) {
                clickSent.push_back(MonotonicMicros());
                clicks.pop_front();
            }
        }
        if (offset == pending.size()) {
            pending.clear();
            offset = 0;
        }
        for (int n; (n = capture.Read(buffer.data(), static_cast<int>(buffer.size() * 2))) > 0;) {
            for (int i = 0; i < n / 2; i += 2) {
                bool loud = buffer[static_cast<size_t>(i)] > 16000;
                // A click comes back well within the 500 ms to the next one:
                // it belongs to the last click accepted, so a click lost on
                // the way does not shift the ones after it.
                if (loud && !inClick && !clickSent.empty() && clickSent.size() > matched) {
                    matched = clickSent.size();
                    latencies.push_back(static_cast<double>(MonotonicMicros() - clickSent.back()) / 1000);
                }
                inClick = loud;
            }
        }
        queuedSum += play.Buffered();
        heldSum += capture.Fill();
        ++samples;
        SleepMs(2);
    }
    const double cpu = CpuSeconds() - cpuBegin;
    const double wall = static_cast<double>(MonotonicMicros() - begin) / 1e6;
    EndpointStreamStats playStats = component.ClientStats(play.ClientHandle());
    EndpointStreamStats capStats = component.ClientStats(capture.ClientHandle());
    play.Stop();
    capture.Stop();

    if (latencies.size() > 4) latencies.erase(latencies.begin(), latencies.begin() + 4);  // settling
    if (latencies.empty()) {
        std::printf("no click came back\n");
        return 1;
    }
    std::vector<double> sorted = latencies;
    std::sort(sorted.begin(), sorted.end());
    std::printf("round trip (AddData -> Read) over %zu clicks: min %.1f ms, median %.1f ms, max %.1f ms\n",
                sorted.size(), sorted.front(), sorted[sorted.size() / 2], sorted.back());
    std::printf("mean playout queue %.1f ms, mean capture buffer %.1f ms\n", queuedSum / samples / 192.0,
                heldSum / samples / 192.0);
    std::printf("CPU: %.2f s in %.1f s = %.1f %% of one core (playout + capture, 48 kHz stereo)\n", cpu, wall,
                100.0 * cpu / wall);
    std::printf("corrections: playout +%lld/-%lld frames, capture -%lld frames\n",
                static_cast<long long>(play.InsertedFrames()), static_cast<long long>(play.RemovedFrames()),
                static_cast<long long>(capture.RemovedFrames()));
    std::printf("queue underruns %llu bytes, server underruns %llu, capture overruns %llu bytes\n",
                static_cast<unsigned long long>(playStats.underrunBytes),
                static_cast<unsigned long long>(playStats.serverUnderruns),
                static_cast<unsigned long long>(capStats.overrunBytes));
    return 0;
}
