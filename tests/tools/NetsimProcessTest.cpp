/*
 * Runs the kestrel-netsim program as a child process and checks it from outside. NetsimProcess
 * spawns it with standard output on a pipe, buffers what it prints line by line, and can signal
 * and reap it. Small loopback UDP helpers play the client and the target. The first test reads the
 * port the program prints as its first line, relays one datagram up and two down, and expects the
 * counters printed after SIGTERM. The second expects --help to exit 0 with usage text, and a bad
 * option to exit 2 with nothing on standard output.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

// Declared so posix_spawn can hand the test's own environment on to the child.
extern char** environ;

namespace kestrel {
namespace {

// kestrel-netsim started with args, its standard output read through a pipe.
class NetsimProcess {
public:
    explicit NetsimProcess(std::vector<std::string> args) {
        // The binary path from the build becomes argv[0] and also the path posix_spawn runs;
        // posix_spawn does no PATH search, so it must be usable as it stands.
        args.insert(args.begin(), KESTREL_NETSIM_BINARY);
        std::vector<char*> argv;
        // The pointers point into the strings of args, so args must stay alive until posix_spawn
        // has copied them; data() gives the writable char* that argv needs.
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        int out[2];
        EXPECT_EQ(pipe(out), 0);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // In the child the pipe's write end becomes descriptor 1 and its copy of the read end is
        // closed, so the only reader is this object.
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        EXPECT_EQ(posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ), 0);
        posix_spawn_file_actions_destroy(&actions);
        // The parent must drop its write end; otherwise read never sees end of file after the
        // child exits, and ReadRest would sit out its timeout.
        close(out[1]);
        out_ = out[0];
    }
    ~NetsimProcess() {
        // Wait sets pid_ to -1, so only a child not yet reaped is killed and waited for here; the
        // waitpid keeps the killed child from lingering as a zombie.
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        close(out_);
    }

    // The next line of output (waits up to 10 s), without its line feed.
    std::string ReadLine() {
        for (;;) {
            // Only complete lines are returned; a partial line stays in buffered_ until more
            // output arrives.
            if (size_t nl = buffered_.find('\n'); nl != std::string::npos) {
                std::string line = buffered_.substr(0, nl);
                buffered_.erase(0, nl + 1);
                return line;
            }
            // On timeout or end of output, a marker string is returned instead of blocking, so a
            // comparison fails with readable text.
            if (!ReadMore(10000)) return "<eof>";
        }
    }
    // Everything until the process closes its output.
    std::string ReadRest() {
        // Stops after 10 s without output or once the pipe reports end of file.
        while (ReadMore(10000)) {
        }
        // Hands over everything buffered and leaves the buffer empty.
        return std::exchange(buffered_, {});
    }
    // Sends sig and returns the exit status (-1 when it did not exit normally).
    int Signal(int sig) {
        kill(pid_, sig);
        return Wait();
    }
    // Blocks until the child exits and returns its exit code. A child that handles SIGTERM and
    // exits 0 gives 0; one killed by the signal gives -1.
    int Wait() {
        int status = 0;
        waitpid(pid_, &status, 0);
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

private:
    bool ReadMore(int timeoutMs) {
        pollfd p{out_, POLLIN, 0};
        // poll gives 0 on timeout and -1 on error, and both count as no more output; a hang-up
        // also gives 1, and the read that follows returns 0.
        if (poll(&p, 1, timeoutMs) != 1) return false;
        char buf[4096];
        ssize_t n = read(out_, buf, sizeof buf);
        if (n <= 0) return false;
        buffered_.append(buf, static_cast<size_t>(n));
        return true;
    }
    pid_t pid_ = -1;
    int out_ = -1;
    std::string buffered_;
};

// Port 0 lets the kernel pick a free loopback port, which PortOf reads back.
int UdpSocket() {
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
    return fd;
}

uint16_t PortOf(int fd) {
    sockaddr_in sa{};
    socklen_t len = sizeof sa;
    getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len);
    return ntohs(sa.sin_port);
}

void SendTo(int fd, const std::string& text, uint16_t port) {
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    sendto(fd, text.data(), text.size(), 0, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
}

std::string Receive(int fd, uint16_t* fromPort = nullptr) {
    pollfd p{fd, POLLIN, 0};
    // Gives a marker after 10 s without a datagram, so the test does not hang.
    if (poll(&p, 1, 10000) != 1) return "<none>";
    char buf[2048];
    sockaddr_in sa{};
    socklen_t len = sizeof sa;
    ssize_t n = recvfrom(fd, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&sa), &len);
    // The sender's port tells the test which socket the relay uses on the target side.
    if (fromPort) *fromPort = ntohs(sa.sin_port);
    return std::string(buf, n > 0 ? static_cast<size_t>(n) : 0);
}

TEST(NetsimProcess, RelaysBothWaysAndPrintsItsCountersOnSigterm) {
    const int target = UdpSocket();
    const int client = UdpSocket();
    // "--listen 0" lets the program choose its own port, and "--down-drop 1" drops the first
    // datagram going from target to client.
    NetsimProcess netsim({"--listen", "0", "--target", std::to_string(PortOf(target)), "--down-drop", "1"});
    const std::string portLine = netsim.ReadLine();
    // atoi gives 0 for the end marker or other non-numeric text, which the assertion rejects while
    // printing the line.
    const int port = std::atoi(portLine.c_str());
    ASSERT_GT(port, 0) << portLine;

    SendTo(client, "hello", static_cast<uint16_t>(port));
    uint16_t relaySide = 0;
    EXPECT_EQ(Receive(target, &relaySide), "hello");
    // The first downward datagram, removed by --down-drop 1, so the client receives only "answer".
    SendTo(target, "dropped", relaySide);
    SendTo(target, "answer", relaySide);
    EXPECT_EQ(Receive(client), "answer");

    // The program must handle SIGTERM by exiting normally with status 0, which also closes its
    // output for ReadRest.
    EXPECT_EQ(netsim.Signal(SIGTERM), 0);
    const std::string stats = netsim.ReadRest();
    EXPECT_NE(stats.find("up: received=1 sent=1 dropped=0"), std::string::npos) << stats;
    EXPECT_NE(stats.find("down: received=2 sent=1 dropped=1"), std::string::npos) << stats;
    close(target);
    close(client);
}

TEST(NetsimProcess, HelpAndBadOptions) {
    NetsimProcess help({"--help"});
    const std::string text = help.ReadRest();
    EXPECT_EQ(help.Wait(), 0);
    EXPECT_NE(text.find("Usage: kestrel-netsim"), std::string::npos);

    // A loss of 150 is above 100 percent; the program must exit with status 2.
    NetsimProcess bad({"--target", "5004", "--loss", "150"});
    EXPECT_EQ(bad.ReadRest(), "");  // the complaint goes to standard error
    EXPECT_EQ(bad.Wait(), 2);
}

}  // namespace
}  // namespace kestrel
