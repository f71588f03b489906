// How precisely the impairment relay keeps its delay, and what it costs per datagram.
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "netsim/Impairer.h"
#include "netsim/Relay.h"
#include "platform/Clock.h"

namespace {

// A loopback UDP socket on a port the system assigns. The port is returned through the reference.
int BoundUdp(uint16_t& port) {
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
    socklen_t len = sizeof sa;
    getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len);
    port = ntohs(sa.sin_port);
    return fd;
}

// Sends one datagram at a time through a relay with the given delay and
// reports how much later than the delay each one arrives.
void BM_RelayDelayError(benchmark::State& state) {
    const uint32_t delayMs = static_cast<uint32_t>(state.range(0));
    uint16_t targetPort = 0, clientPort = 0;
    const int target = BoundUdp(targetPort);
    const int client = BoundUdp(clientPort);
    kestrel::RelayConfig config;
    config.targetPort = targetPort;
    // Only the up direction is delayed. The client sends to the relay's listen port, and the relay
    // forwards to targetPort.
    config.up.delayMs = delayMs;
    kestrel::CRelay relay(config);
    std::string error;
    if (!relay.Open(error)) {
        state.SkipWithError(error.c_str());
        return;
    }
    // Run blocks until Stop, so it runs on its own thread, which is joined after Stop.
    std::thread runner([&] { relay.Run(); });
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(relay.ListenPort());
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::vector<double> lateUs;
    for (auto _ : state) {
        const uint64_t start = kestrel::MonotonicMicros();
        sendto(client, "x", 1, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
        pollfd p{target, POLLIN, 0};
        // A datagram not seen within 5 s ends the loop with an error.
        if (poll(&p, 1, 5000) != 1) {
            state.SkipWithError("datagram lost");
            break;
        }
        char buf[16];
        recv(target, buf, sizeof buf, 0);
        // Lateness is the time from send to receipt minus the configured delay, in microseconds.
        // It includes both loopback hops and the relay's own work.
        lateUs.push_back(static_cast<double>(kestrel::MonotonicMicros() - start) - delayMs * 1000.0);
    }
    relay.Stop();
    runner.join();
    close(target);
    close(client);
    if (lateUs.empty()) return;
    std::sort(lateUs.begin(), lateUs.end());
    // With the 200 iterations set below, the median is index 100, p99 is index 198, and the
    // maximum is the last element.
    state.counters["late_median_us"] = lateUs[lateUs.size() / 2];
    state.counters["late_p99_us"] = lateUs[lateUs.size() * 99 / 100];
    state.counters["late_max_us"] = lateUs.back();
}
BENCHMARK(BM_RelayDelayError)->Arg(0)->Arg(2)->Arg(20)->Iterations(200)->UseRealTime();

// The cost of deciding one datagram's fate.
void BM_ImpairerNext(benchmark::State& state) {
    kestrel::ImpairmentConfig config;
    config.lossPercent = 5;
    config.duplicate_percent = 1;
    config.jitterMs = 10;
    config.drops = {{100, 200}};
    kestrel::CImpairer impairer(config, 1);
    uint64_t t = 0;
    // The time argument advances 1000 per call, so the run steps through time at a fixed pace
    // regardless of the real clock.
    for (auto _ : state) benchmark::DoNotOptimize(impairer.Next(t += 1000));
}
BENCHMARK(BM_ImpairerNext);

}  // namespace

BENCHMARK_MAIN();
