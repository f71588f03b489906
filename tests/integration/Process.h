// Starting and watching kestrel processes from tests.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/TempFolder.h"

namespace kestrel::testing {

// One child process with its output in files; killed and reaped when the
// object goes if the test did not wait for it.
class ChildProcess {
public:
    // Starts program with args in folder cwd, with the current environment
    // plus env ("NAME=value"); stdout and stderr go to outPath and errPath.
    bool Start(const std::string& program, const std::vector<std::string>& args, const std::string& cwd,
               const std::vector<std::string>& env, const std::string& outPath, const std::string& errPath) {
        std::vector<std::string> argStore{program};
        argStore.insert(argStore.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (std::string& a : argStore) argv.push_back(a.data());
        argv.push_back(nullptr);
        std::vector<std::string> envStore;
        for (char** e = environ; *e; ++e) envStore.emplace_back(*e);
        envStore.insert(envStore.end(), env.begin(), env.end());
        std::vector<char*> envp;
        for (std::string& e : envStore) envp.push_back(e.data());
        envp.push_back(nullptr);

        pid_ = fork();
        if (pid_ < 0) return false;
        if (pid_ == 0) {
            // Only async-signal-safe calls until exec.
            sigset_t none;
            sigemptyset(&none);
            sigprocmask(SIG_SETMASK, &none, nullptr);
            if (chdir(cwd.c_str()) != 0) _exit(126);
            int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            if (out < 0 || err < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0) _exit(126);
            execve(program.c_str(), argv.data(), envp.data());
            _exit(127);
        }
        return true;
    }

    ~ChildProcess() {
        if (pid_ > 0 && !status_) {
            kill(pid_, SIGKILL);
            int status = 0;
            waitpid(pid_, &status, 0);
        }
    }

    pid_t Pid() const { return pid_; }

    // The wait status once the process has ended, or nothing after timeout.
    std::optional<int> WaitFor(std::chrono::milliseconds timeout) {
        auto deadline = std::chrono::steady_clock::now() + timeout;
        while (!status_) {
            int status = 0;
            pid_t r = waitpid(pid_, &status, WNOHANG);
            if (r == pid_) {
                status_ = status;
                break;
            }
            if (std::chrono::steady_clock::now() >= deadline) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return status_;
    }

    bool HasEnded() { return WaitFor(std::chrono::milliseconds(0)).has_value(); }

private:
    pid_t pid_ = -1;
    std::optional<int> status_;
};

inline std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Polls condition every 20 ms until it holds or timeout passes.
template <typename Condition>
bool WaitUntil(Condition condition, std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// The exit code of a wait status; minus the signal's number for a process a
// signal ended, -1000 for one that has not ended.
inline int ExitCode(std::optional<int> status) {
    if (!status) return -1000;
    if (WIFSIGNALED(*status)) return -WTERMSIG(*status);
    return WEXITSTATUS(*status);
}

// A folder of the test's own, removed afterwards, with a runtime folder
// "run" that only the owner may enter (where the single-instance lock goes).
class PrivateFolderTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(folder_.Made());
        dir_ = folder_.Path();
        std::filesystem::create_directories(dir_ / "run");
        std::filesystem::permissions(dir_ / "run", std::filesystem::perms::owner_all);
    }

    std::string Path(const std::string& name) const { return (dir_ / name).string(); }

    test::TempFolder folder_;
    std::filesystem::path dir_;
};

// True when /proc shows SIGTERM and SIGINT blocked in the process's main
// thread: from then on those signals wait for its signal loop.
inline bool TerminationSignalsBlocked(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("SigBlk:", 0) != 0) continue;
        unsigned long long mask = std::stoull(line.substr(7), nullptr, 16);
        unsigned long long want = (1ull << (SIGTERM - 1)) | (1ull << (SIGINT - 1));
        return (mask & want) == want;
    }
    return false;
}

}  // namespace kestrel::testing
