// Network namespaces made by a test: routers, hosts and the links between them.
#pragma once

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

namespace kestrel::test {

// Namespaces whose names carry the test process's PID (parallel runs never
// meet), joined by veth pairs. The destructor ends the processes started
// in them (by their PIDs) and deletes the namespaces. Needs root and
// iproute2; Available() is false, with Reason(), where the machine refuses
// namespaces.
class NetLab {
public:
    NetLab() : prefix_("k" + std::to_string(getpid()) + "x" + std::to_string(next_++)) {
        const std::string probe = prefix_ + "probe";
        if (Shell("ip netns add " + probe + " 2>/dev/null") != 0) {
            reason_ =
                "this machine refuses network namespaces (ip netns add failed; root and iproute2 needed)";
            return;
        }
        Shell("ip netns del " + probe);
        available_ = true;
    }
    ~NetLab() {
        for (pid_t pid : children_) {
            kill(pid, SIGTERM);
            int status = 0;
            for (int i = 0; i < 100 && waitpid(pid, &status, WNOHANG) == 0; ++i) usleep(20000);
            if (waitpid(pid, &status, WNOHANG) == 0) {
                kill(pid, SIGKILL);
                waitpid(pid, &status, 0);
            }
        }
        for (auto it = namespaces_.rbegin(); it != namespaces_.rend(); ++it) Shell("ip netns del " + *it);
    }
    NetLab(const NetLab&) = delete;
    NetLab& operator=(const NetLab&) = delete;

    bool Available() const { return available_; }
    const std::string& Reason() const { return reason_; }

    // Makes a namespace with loopback up; its full name.
    std::string Add(const std::string& name) {
        const std::string full = prefix_ + name;
        if (Shell("ip netns add " + full) != 0) return {};
        namespaces_.push_back(full);
        Shell("ip -n " + full + " link set lo up");
        return full;
    }
    // A veth pair between two namespaces with an address (a.b.c.d/len) at
    // each end; the interface names are returned in aIf and bIf.
    bool Link(const std::string& a, const std::string& aAddress, const std::string& b,
              const std::string& bAddress, std::string* aIf = nullptr, std::string* bIf = nullptr) {
        const std::string ia = prefix_ + "v" + std::to_string(links_) + "a";
        const std::string ib = prefix_ + "v" + std::to_string(links_++) + "b";
        if (aIf != nullptr) *aIf = ia;
        if (bIf != nullptr) *bIf = ib;
        return Shell("ip link add " + ia + " netns " + a + " type veth peer name " + ib + " netns " + b) ==
                   0 &&
               Shell("ip -n " + a + " addr add " + aAddress + " dev " + ia) == 0 &&
               Shell("ip -n " + b + " addr add " + bAddress + " dev " + ib) == 0 &&
               Shell("ip -n " + a + " link set " + ia + " up") == 0 &&
               Shell("ip -n " + b + " link set " + ib + " up") == 0;
    }
    // A shell command inside a namespace; its exit status.
    int Run(const std::string& ns, const std::string& command) {
        return Shell("ip netns exec " + ns + " sh -c '" + command + "'");
    }
    // A command's standard output, run inside a namespace.
    std::string Output(const std::string& ns, const std::string& command) {
        const std::string file = "/tmp/" + prefix_ + "-output";
        Run(ns, command + " > " + file + " 2>&1");
        std::ifstream in(file);
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        unlink(file.c_str());
        return text;
    }
    // Starts a program inside a namespace, its output into log; its PID
    // (ended by the destructor), or -1.
    pid_t Start(const std::string& ns, const std::vector<std::string>& argv, const std::string& log) {
        const pid_t pid = fork();
        if (pid == 0) {
            const int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (fd >= 0) {
                dup2(fd, 1);
                dup2(fd, 2);
            }
            std::vector<std::string> all = {"ip", "netns", "exec", ns};
            all.insert(all.end(), argv.begin(), argv.end());
            std::vector<char*> args;
            for (std::string& a : all) args.push_back(a.data());
            args.push_back(nullptr);
            execvp("ip", args.data());
            _exit(127);
        }
        if (pid > 0) children_.push_back(pid);
        return pid;
    }
    // Runs fn on a thread that has entered the namespace (a thread's
    // sockets and routing table are its namespace's), and waits for it.
    // False when the namespace cannot be entered.
    bool In(const std::string& ns, const std::function<void()>& fn) {
        bool entered = false;
        std::thread thread([&] { entered = Enter(ns) && (fn(), true); });
        thread.join();
        return entered;
    }
    // Makes the calling thread enter the namespace.
    static bool Enter(const std::string& ns) {
        const int fd = open(("/run/netns/" + ns).c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return false;
        const bool entered = setns(fd, CLONE_NEWNET) == 0;
        close(fd);
        return entered;
    }
    // Waits up to ms for a file to contain text.
    static bool WaitForText(const std::string& file, const std::string& text, int ms) {
        for (int waited = 0; waited < ms; waited += 20) {
            std::ifstream in(file);
            const std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            if (all.find(text) != std::string::npos) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }
    const std::string& Prefix() const { return prefix_; }

private:
    static int Shell(const std::string& command) {
        const int status = std::system(command.c_str());
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    inline static int next_ = 0;
    std::string prefix_;
    bool available_ = false;
    std::string reason_;
    std::vector<std::string> namespaces_;
    std::vector<pid_t> children_;
    int links_ = 0;
};

}  // namespace kestrel::test
