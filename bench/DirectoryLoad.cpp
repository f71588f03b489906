// A load run of kestrel-directory on loopback: a database of N entries, then
// C clients at once asking "getentry" and "search" for a while; prints the
// requests per second and the 99th-percentile latency of each, and the
// server's resident memory. Not a Google Benchmark: a timed run.
//
//   kestrel_directory_load PATH/TO/kestrel-directory [ENTRIES] [CLIENTS] [SECONDS]
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "DirectoryStore.h"
#include "net/DirectoryMessage.h"
#include "net/ServiceKey.h"
#include "net/Socket.h"

using namespace kestrel;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

const char* const kPlaces[] = {"Bergen", "Oslo", "Tromso", "Lyon", "Porto", "Leeds", "Graz", "Turku"};

// Reads the VmRSS line of the process's status file. atol skips the spaces after the 6-character
// label and stops at the unit, giving kilobytes. Returns -1 when the line or the file is absent.
long ResidentKb(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
    }
    return -1;
}

// Client threads append their latencies here once each, under the mutex, after the run stops.
struct Results {
    std::mutex mutex;
    std::vector<double> getentryMs, searchMs;
    long failures = 0;
};

// Each request opens a fresh connection. It waits up to 100 times 50 ms for the connect to finish,
// sends one entry, then reads answers. For a getentry (stream false), the first answer decides,
// and it succeeds if it has an "id" field. For a search, success needs a record whose result is
// "done". If the stream ends before that, the request counts as failed.
bool Ask(int port, const AesContext& enc, const AesContext& dec, const DirectoryEntry& request, bool stream) {
    CSocket socket;
    if (!socket.Create(true) || !socket.Connect("127.0.0.1", port, 64)) return false;
    for (int i = 0; i < 100 && !socket.IsConnected(); ++i) {
        if (socket.GetState() == SocketState::kClosed) return false;
        socket.WaitWritable(50);
    }
    CDirectoryMessage message(enc, dec);
    CDirectoryText text;
    text.AddEntry(request);
    if (!message.Send(socket, text)) return false;
    while (message.Receive(socket)) {
        const DirectoryEntry answer = message.Fields();
        message.Pop();
        const auto result = answer.find("result");
        if (!stream) return answer.count("id") == 1;
        if (result != answer.end() && result->second == "done") return true;
    }
    return false;
}

// Values are taken by copy because they are sorted. The index is floor(p * n), clamped to the last
// element: with 200 values, p 0.99 picks index 198 and p 0.5 picks index 100.
double Percentile(std::vector<double> values, double p) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, static_cast<size_t>(p * static_cast<double>(values.size())))];
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s PATH/TO/kestrel-directory [ENTRIES] [CLIENTS] [SECONDS]\n", argv[0]);
        return 2;
    }
    // atoi gives 0 for text that is not a number.
    const int entries = argc > 2 ? std::atoi(argv[2]) : 10000;
    const int clients = argc > 3 ? std::atoi(argv[3]) : 50;
    const int seconds = argc > 4 ? std::atoi(argv[4]) : 20;
    std::string templ = (fs::temp_directory_path() / "kestrel-dirload-XXXXXX").string();
    // mkdtemp rewrites the XXXXXX in place, so the string's own buffer is passed.
    if (mkdtemp(templ.data()) == nullptr) return 1;
    const fs::path dir = templ;
    const std::string db = (dir / "directory.db").string();
    {
        // The store lives in its own scope, so it is destroyed before the server is started on the
        // same database file.
        CDirectoryStore store;
        std::string error;
        if (!store.Open(db, error)) {
            std::fprintf(stderr, "%s\n", error.c_str());
            return 1;
        }
        // Seed 1 makes the locations and descriptions the same on every run.
        std::mt19937 random(1);
        uint32_t id = 0;
        std::string secret;
        for (int i = 0; i < entries; ++i) {
            store.CreateEntry({{"name", "Studio " + std::to_string(i)},
                               {"location", kPlaces[random() % 8]},
                               {"description", "programme " + std::to_string(random() % 1000)},
                               {"email", "studio" + std::to_string(i) + "@example.org"},
                               {"active", "1"},
                               {"useinet", "1"},
                               {"portnumber", "5007"}},
                              id, secret);
        }
    }
    std::ofstream(dir / "server.ini") << "[Servers]\nVersionServer=127.0.0.1\n";
    const pid_t server = fork();
    // The child sends its stdout to server.out so the parent can read the port from it. _exit(127)
    // ends the child if freopen or exec fails, without running the parent's cleanup.
    if (server == 0) {
        const std::string out = (dir / "server.out").string();
        if (!std::freopen(out.c_str(), "w", stdout)) _exit(127);
        // Port 0 lets the system choose a port. The parent learns it from the server's first
        // output line.
        execl(argv[1], argv[1], "--address", "127.0.0.1", "--port", "0", "--database", db.c_str(), "--ini",
              (dir / "server.ini").c_str(), "--max-per-address", "1000", static_cast<char*>(nullptr));
        _exit(127);
    }
    int port = 0;
    // Polls every 50 ms, up to 200 times, so the server has 10 s to print its first line.
    for (int i = 0; i < 200 && port == 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        std::ifstream out(dir / "server.out");
        std::string line;
        if (std::getline(out, line) && line.rfind("listening on 127.0.0.1:", 0) == 0)
            port = std::atoi(line.c_str() + 23);
    }
    if (port == 0) {
        std::fprintf(stderr, "the server did not start\n");
        kill(server, SIGTERM);
        return 1;
    }
    AesContext enc, dec;
    DeriveServiceKey("Skua", "127.0.0.1", enc, dec);
    // A baseline taken before any client connects.
    const long rssBefore = ResidentKb(server);

    Results results;
    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
    for (int c = 0; c < clients; ++c) {
        // Everything is captured by reference except c, whose loop variable changes.
        threads.emplace_back([&, c] {
            // A per-thread seed of c + 7 gives each client a different but repeatable sequence.
            std::mt19937 random(static_cast<unsigned>(c) + 7);
            std::vector<double> getMs, searchMs;
            long failures = 0;
            for (int n = 0; !stop; ++n) {
                // Requests 3, 7, 11 and so on are searches.
                const bool search = n % 4 == 3;  // three look-ups to one search
                DirectoryEntry request;
                if (search) {
                    request = {{"command", "search"},
                               {"search", "Studio " + std::to_string(random() % 1000)},
                               {"field", "name"},
                               {"type", "inet"}};
                } else {
                    // Ids 1 to entries, chosen at random.
                    request = {{"command", "getentry"}, {"entry", std::to_string(random() % entries + 1)}};
                }
                const auto start = Clock::now();
                // The latency includes connecting and, for a search, every streamed result. Failed
                // requests are timed and counted too.
                const bool ok = Ask(port, enc, dec, request, search);
                const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
                if (!ok) ++failures;
                (search ? searchMs : getMs).push_back(ms);
            }
            // Merging once per thread keeps lock contention out of the measured loop.
            std::lock_guard<std::mutex> lock(results.mutex);
            results.getentryMs.insert(results.getentryMs.end(), getMs.begin(), getMs.end());
            results.searchMs.insert(results.searchMs.end(), searchMs.begin(), searchMs.end());
            results.failures += failures;
        });
    }
    long rssPeak = rssBefore;
    // Server memory is sampled every 100 ms for the whole run, so the peak has 100 ms resolution.
    for (int s = 0; s < seconds * 10; ++s) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        rssPeak = std::max(rssPeak, ResidentKb(server));
    }
    // Each thread finishes its request in flight before it sees stop. Joining before the kill
    // keeps the server alive until then.
    stop = true;
    for (std::thread& t : threads) t.join();
    kill(server, SIGTERM);
    waitpid(server, nullptr, 0);
    fs::remove_all(dir);

    std::printf("kestrel-directory load: %d entries, %d clients, %d s on loopback\n", entries, clients,
                seconds);
    // Rates divide all completed requests, failed ones included, by the nominal seconds, not by
    // the measured wall time.
    std::printf("getentry: %.0f requests/s, p99 %.2f ms, median %.2f ms\n",
                results.getentryMs.size() / double(seconds), Percentile(results.getentryMs, 0.99),
                Percentile(results.getentryMs, 0.5));
    std::printf("search:   %.0f requests/s, p99 %.2f ms, median %.2f ms (up to 100 entries each)\n",
                results.searchMs.size() / double(seconds), Percentile(results.searchMs, 0.99),
                Percentile(results.searchMs, 0.5));
    std::printf("failed requests: %ld\n", results.failures);
    std::printf("server resident memory: %ld kB at start, %ld kB at most\n", rssBefore, rssPeak);
    return 0;
}
