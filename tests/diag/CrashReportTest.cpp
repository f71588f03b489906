// Tests of the crash report: a helper program is made to fault in each way
// and the report it leaves is read back section by section.
//
// The helper is a program of its own rather than a fork of this test: the
// sanitizer build puts its own handlers on the fault signals at start, and
// the helper is started with those turned off, so that the fault reaches
// the crash handler as it does in the codec.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <ucontext.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "diag/CrashHandler.h"
#include "support/TempFolder.h"

namespace kestrel {
namespace {

namespace fs = std::filesystem;
using test::ReadAll;

std::vector<std::string> SplitLines(const std::string& text) {
    std::vector<std::string> lines;
    size_t at = 0;
    for (size_t end; (end = text.find("\r\n", at)) != std::string::npos; at = end + 2)
        lines.push_back(text.substr(at, end - at));
    lines.push_back(text.substr(at));
    return lines;
}

uint64_t HexValue(const std::string& text) {
    return std::stoull(text, nullptr, 16);
}

// The value after "word " on a line of the helper's output.
uint64_t Said(const std::string& out, const std::string& word) {
    std::smatch m;
    if (!std::regex_search(out, m, std::regex("(^|\n)" + word + " ([0-9a-f]+)\n"))) return 0;
    return HexValue(m[2]);
}

// True when a thread of the process runs a handler of signo: the signal is
// then the one blocked signal of the thread (the helper blocks none of its
// own; a thread being created has all of them blocked for a moment).
bool HandlingSignal(pid_t pid, int signo) {
    std::error_code error;
    for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", error)) {
        std::ifstream in(task.path() / "status");
        std::string line;
        while (std::getline(in, line))
            if (line.rfind("SigBlk:", 0) == 0 &&
                std::stoull(line.substr(7), nullptr, 16) == 1ull << (signo - 1))
                return true;
    }
    return false;
}

// True when the process's main thread waits in the system call number.
bool MainThreadWaitsIn(pid_t pid, long number) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/syscall");
    long current = -1;
    return (in >> current) && current == number;
}

class CrashReportTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(folder_.Made());
        root_ = folder_.Path();
        docs_ = root_ / "Documents";
        fs::create_directories(docs_);
        report_ = docs_ / kCrashReportName;
        marker_ = root_ / "config" / "kestrel" / kCrashMarkerName;
    }
    void TearDown() override {
        // A test may have taken the write permission away; the folder
        // goes with all it holds.
        std::error_code error;
        fs::permissions(docs_, fs::perms::owner_all, error);
    }

    // Starts the helper with the test's folders and without the
    // sanitizer's own fault handlers.
    pid_t Start(const std::vector<std::string>& args) {
        std::vector<std::string> env;
        for (char** e = environ; *e; ++e) {
            const std::string entry = *e;
            if (entry.rfind("XDG_DOCUMENTS_DIR=", 0) != 0 && entry.rfind("XDG_CONFIG_HOME=", 0) != 0 &&
                entry.rfind("ASAN_OPTIONS=", 0) != 0)
                env.push_back(entry);
        }
        env.push_back("XDG_DOCUMENTS_DIR=" + docs_.string());
        env.push_back("XDG_CONFIG_HOME=" + (root_ / "config").string());
        env.push_back(
            "ASAN_OPTIONS=handle_segv=0:handle_sigbus=0:handle_sigfpe=0:handle_sigill=0:handle_abort=0:"
            "allow_user_segv_handler=1:detect_leaks=0");
        std::vector<std::string> argStore{KESTREL_CRASH_HELPER};
        argStore.insert(argStore.end(), args.begin(), args.end());
        std::vector<char*> argv, envp;
        for (std::string& a : argStore) argv.push_back(a.data());
        argv.push_back(nullptr);
        for (std::string& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
        const std::string out = (root_ / "out.txt").string();
        pid_t pid = fork();
        if (pid == 0) {
            int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            if (fd < 0 || dup2(fd, 1) < 0) _exit(126);
            execve(argv[0], argv.data(), envp.data());
            _exit(127);
        }
        return pid;
    }

    // The wait status; the helper is killed after 60 s.
    int Wait(pid_t pid) {
        int status = 0;
        for (int waited = 0; waitpid(pid, &status, WNOHANG) == 0; waited += 10) {
            if (waited > 60000) {
                kill(pid, SIGKILL);
                waitpid(pid, &status, 0);
                ADD_FAILURE() << "the helper did not end";
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return status;
    }

    int Run(const std::vector<std::string>& args) { return Wait(Start(args)); }
    std::string Out() const { return ReadAll(root_ / "out.txt"); }

    test::TempFolder folder_{"kestrel-crash"};
    fs::path root_, docs_, report_, marker_;
};

// What one way of failing must leave in the report.
struct Fault {
    const char* mode;
    int signo;
    const char* firstLine;  // after the program name
    const char* module;     // the module that holds the instruction pointer
    const char* address;    // the fault address line, with ADDR for the helper's address; "" for none
    const char* codeStart;  // the first code bytes, "" when they vary
};

const Fault kFaults[] = {
    {"segv", SIGSEGV, " caused an Access Violation (SIGSEGV 11, code 2) ", "kestrel_crash_helper",
     "Write to location ADDR caused an access violation.", ""},
    {"bus", SIGBUS, " caused an In Page Error (SIGBUS 7, code 2) ", "kestrel_crash_helper",
     "Read from location ADDR caused a bus error.", ""},
    {"ill", SIGILL, " caused an Illegal Instruction (SIGILL 4, code 2) ", "kestrel_crash_helper", "",
     "0f 0b "},
    {"fpe", SIGFPE, " caused an Integer Divide by Zero (SIGFPE 8, code 1) ", "kestrel_crash_helper", "", ""},
    {"abrt", SIGABRT, " caused an Abort (SIGABRT 6, code -6) ", "libc.so.6",
     "Signal sent by process PID (this process) of user UID.", ""},
    {"jump", SIGSEGV, " caused an Access Violation (SIGSEGV 11, code 2) ", "Unknown",
     "Read from location ADDR caused an access violation.", "?? ?? ?? ?? "},
};

// Reads a whole report and checks every section's format; returns false
// (with failures recorded) where it does not match.
void CheckReport(const std::string& text, const Fault& fault, const std::string& out, pid_t pid) {
    SCOPED_TRACE(fault.mode);
    const std::vector<std::string> lines = SplitLines(text);
    size_t n = 0;
    auto next = [&]() -> std::string { return n < lines.size() ? lines[n++] : std::string("<end>"); };
    // The line's captures (the whole line first); none when it does not match.
    auto expectMatch = [&](const std::string& pattern) {
        const std::string line = next();
        std::smatch m;
        std::vector<std::string> captures;
        EXPECT_TRUE(std::regex_match(line, m, std::regex(pattern))) << "line " << n << ": " << line;
        for (const auto& capture : m) captures.push_back(capture.str());
        return captures;
    };
    const std::string helperPath = fs::canonical(KESTREL_CRASH_HELPER).string();
    const std::string hex16 = "([0-9a-f]{16})";

    EXPECT_EQ(next(), std::string("kestrel_crash_helper") + fault.firstLine);
    const std::vector<std::string> where =
        expectMatch("in module " + std::string(fault.module) + " at " + hex16 +
                    (std::string(fault.module) == "Unknown" ? "" : " \\(.+\\+0x([0-9a-f]+)\\)") + "\\.");
    const uint64_t ip = where.size() > 1 ? HexValue(where[1]) : 0;
    const uint64_t moduleOffset = where.size() > 2 && !where[2].empty() ? HexValue(where[2]) : 0;
    EXPECT_EQ(next(), "");
    expectMatch(
        "Exception handler called in CCrashHandler::OnSignal, thread \\d+( \\(the main thread\\))?\\.");
    expectMatch("Error occurred at \\d{1,2}/\\d{1,2}/\\d{4} \\d\\d:\\d\\d:\\d\\d");
    EXPECT_EQ(next().rfind(helperPath + ", run by ", 0), 0u);
    expectMatch("Operating system: Linux .+");
    expectMatch("[1-9]\\d*processor\\(s\\), type .+");
    expectMatch("\\d{1,3}% memory in use\\.");
    for (const char* what : {"physical memory", "physical memory free", "paging file", "paging file free",
                             "user address space", "user address space free"})
        expectMatch(std::string("\\d+ MBytes ") + what + "\\.");
    if (*fault.address) {
        std::string expected = fault.address;
        char address[32];
        std::snprintf(address, sizeof address, "%016lx", static_cast<unsigned long>(Said(out, "address")));
        expected = std::regex_replace(expected, std::regex("ADDR"), address);
        expected = std::regex_replace(expected, std::regex("PID"), std::to_string(pid));
        expected = std::regex_replace(expected, std::regex("UID"), std::to_string(getuid()));
        EXPECT_EQ(next(), expected);
    }

    EXPECT_EQ(next(), "");
    EXPECT_EQ(next(), "Context:");
    uint64_t rsp = 0, rip = 0;
    const char* labels[7][3] = {{"RAX", "RBX", "RCX"},   {"RDX", "RSI", "RDI"}, {"RBP", "RSP", "R8"},
                                {"R9", "R10", "R11"},    {"R12", "R13", "R14"}, {"R15", "RIP", "EFLAGS"},
                                {"TRAPNO", "ERR", "CR2"}};
    for (auto& row : labels) {
        std::string pattern;
        for (const char* label : row) {
            std::string padded = std::string(label) + ":";
            padded.resize(8, ' ');
            pattern += (pattern.empty() ? "" : "  ") + padded + "0x" + hex16;
        }
        const std::vector<std::string> m = expectMatch(pattern);
        if (m.size() < 4) continue;
        if (std::string(row[1]) == "RSP") rsp = HexValue(m[2]);
        if (std::string(row[1]) == "RIP") rip = HexValue(m[2]);
    }
    EXPECT_EQ(rip, ip);

    EXPECT_EQ(next(), "");
    EXPECT_EQ(next(), "Bytes at RIP:");
    const std::string code = next();
    EXPECT_TRUE(std::regex_match(code, std::regex("(([0-9a-f]{2}|\\?\\?) ){128}"))) << code;
    EXPECT_EQ(code.rfind(fault.codeStart, 0), 0u) << code;
    EXPECT_EQ(next(), "");
    EXPECT_EQ(next(), "Stack:");

    // Four words a line from the stack pointer up to the end of the stack or
    // 12288 bytes, whichever comes first; missing columns are blanks, so the
    // characters of every line start in the same column.
    const uint64_t stackTop = Said(out, "stack-top");
    const uint64_t end = std::min<uint64_t>(rsp + 12288, stackTop);
    uint64_t expectedAddress = rsp;
    size_t stackLines = 0;
    const std::regex stackLine("0x" + hex16 + ": ((?:[0-9a-f]{16} ){1,4})((?: {17})*)(.*)");
    for (std::string line = next(); !line.empty(); line = next(), ++stackLines) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(line, m, stackLine)) << line;
        EXPECT_EQ(HexValue(m[1]), expectedAddress) << line;
        const size_t words = m[2].length() / 17;
        EXPECT_EQ(m[3].length(), (4 - words) * 17) << line;
        std::string chars;
        for (size_t w = 0; w < words; ++w) {
            uint64_t value = HexValue(m[2].str().substr(w * 17, 16));
            for (int b = 0; b < 8; ++b) {
                const unsigned char c = static_cast<unsigned char>(value >> (8 * b));
                chars += c >= 0x20 && c <= 0x7E ? static_cast<char>(c) : '.';
            }
        }
        EXPECT_EQ(m[4].str(), chars) << line;
        expectedAddress += 8 * words;
        if (words < 4) {
            EXPECT_EQ(expectedAddress, end) << "only the last line may be short";
        }
    }
    EXPECT_GT(stackLines, 0u);
    EXPECT_EQ(expectedAddress, end) << "the dump ends at the stack's end or 12288 bytes up";

    // The modules, the program first.
    size_t modules = 0;
    bool libc = false;
    for (std::string line = next(); line.rfind("Module ", 0) == 0; line = next()) {
        EXPECT_EQ(line, "Module " + std::to_string(++modules));
        const std::string path = next();
        const std::vector<std::string> image =
            expectMatch("Image Base: 0x" + hex16 + "  Image Size: 0x([0-9a-f]{8,})");
        const std::vector<std::string> file =
            expectMatch("File Size:  (\\d+) *  File Time:  (\\d+/\\d+/\\d{4} \\d\\d:\\d\\d:\\d\\d|Unknown)");
        const std::vector<std::string> id = expectMatch("Build ID:   ([0-9a-f]+|none)");
        EXPECT_EQ(next(), "");
        if (modules == 1) {
            EXPECT_EQ(path, helperPath);
            ASSERT_EQ(file.size(), 3u);
            EXPECT_EQ(std::stoull(file[1]), fs::file_size(helperPath));
            std::string size = std::to_string(fs::file_size(helperPath));
            size.resize(std::max<size_t>(size.size(), 10), ' ');
            EXPECT_EQ(file[0].rfind("File Size:  " + size + "  File Time:  ", 0), 0u) << file[0];
            ASSERT_EQ(id.size(), 2u);
            EXPECT_EQ(id[1].length(), 40u) << "the toolchain links with a build id";
            if (std::string(fault.module) == "kestrel_crash_helper" && image.size() == 3) {
                EXPECT_EQ(HexValue(image[1]) + moduleOffset, ip);
            }
        }
        if (path.find("/libc.so.6") != std::string::npos) libc = true;
    }
    EXPECT_GE(modules, 3u);
    EXPECT_TRUE(libc);
    EXPECT_EQ(n, lines.size()) << "nothing after the module list";
}

TEST_F(CrashReportTest, EachFaultWritesOneWholeReportAndEndsWithItsSignal) {
    for (const Fault& fault : kFaults) {
        SCOPED_TRACE(fault.mode);
        fs::remove(report_);
        pid_t pid = Start({fault.mode});
        int status = Wait(pid);
        ASSERT_TRUE(WIFSIGNALED(status)) << "exit " << WEXITSTATUS(status);
        EXPECT_EQ(WTERMSIG(status), fault.signo);
        ASSERT_TRUE(fs::exists(report_));
        EXPECT_EQ(fs::status(report_).permissions() & fs::perms::all,
                  fs::perms::owner_read | fs::perms::owner_write);
        CheckReport(ReadAll(report_), fault, Out(), pid);
        EXPECT_EQ(ReadAll(marker_), report_.string());
    }
}

TEST_F(CrashReportTest, StackDumpStopsAtTheEndOfTheStack) {
    // A thread whose stack ends a little above its stack pointer.
    pid_t pid = Start({"thread-segv"});
    int status = Wait(pid);
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), SIGSEGV);
    Fault fault = kFaults[0];
    fault.mode = "thread-segv";
    const std::string text = ReadAll(report_);
    CheckReport(text, fault, Out(), pid);
    EXPECT_EQ(text.find("(the main thread)"), std::string::npos);
}

TEST_F(CrashReportTest, NextStartTellsOfTheReportOnce) {
    const std::string tell = "pending " + report_.string() + "\n";
    EXPECT_EQ(Run({"tell"}), 0);
    EXPECT_EQ(Out(), "");
    Run({"segv"});
    EXPECT_EQ(Run({"tell"}), 0);
    EXPECT_EQ(Out(), tell);
    EXPECT_FALSE(fs::exists(marker_));
    EXPECT_EQ(Run({"tell"}), 0);
    EXPECT_EQ(Out(), "");
    // A report the user has removed is not told of.
    Run({"abrt"});
    fs::remove(report_);
    EXPECT_EQ(Run({"tell"}), 0);
    EXPECT_EQ(Out(), "");
}

TEST_F(CrashReportTest, UnwritableDocumentsFolderWritesNothingAndTheSignalGoesOn) {
    struct Case {
        const char* name;
        bool permissions;  // else the report's name is taken by a folder
    };
    for (const Case& c : {Case{"read-only folder", true}, Case{"name taken by a folder", false}}) {
        SCOPED_TRACE(c.name);
        fs::remove_all(report_);
        fs::remove(marker_);
        if (c.permissions) {
            if (geteuid() == 0) continue;  // root writes through any permissions
            fs::permissions(docs_, fs::perms::owner_read | fs::perms::owner_exec);
        } else {
            fs::create_directory(report_);
        }
        int status = Run({"segv"});
        fs::permissions(docs_, fs::perms::owner_all);
        ASSERT_TRUE(WIFSIGNALED(status));
        EXPECT_EQ(WTERMSIG(status), SIGSEGV);
        EXPECT_EQ(fs::is_regular_file(report_), false);
        if (!c.permissions) {
            EXPECT_TRUE(fs::is_empty(report_));
        }
        EXPECT_FALSE(fs::exists(marker_));
    }
}

TEST_F(CrashReportTest, SecondFaultOfAnotherThreadWritesNothingMore) {
    // The report's name is a FIFO: the first fault's handler waits in its
    // opening until this test reads, while a second thread faults too.
    ASSERT_EQ(mkfifo(report_.c_str(), 0600), 0);
    const fs::path go = root_ / "go";
    pid_t pid = Start({"two-faults", go.string()});
    ASSERT_TRUE([&] {
        for (int waited = 0; waited < 30000; waited += 10) {
            if (HandlingSignal(pid, SIGSEGV) && MainThreadWaitsIn(pid, SYS_openat)) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }()) << "the first fault is being handled";
    std::ofstream(go).put('\n');
    ASSERT_TRUE([&] {
        for (int waited = 0; waited < 30000; waited += 10) {
            if (HandlingSignal(pid, SIGBUS)) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }()) << "the second fault is being handled";
    const std::string text = ReadAll(report_);  // opens the FIFO: the first report flows
    int status = Wait(pid);
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), SIGSEGV) << "the process ends with the first fault";
    EXPECT_EQ(text.rfind("kestrel_crash_helper caused an Access Violation (SIGSEGV 11", 0), 0u) << text;
    EXPECT_EQ(text.find("Exception handler called", text.find("Exception handler called") + 1),
              std::string::npos)
        << "one report only";
    EXPECT_NE(text.find("\r\nModule 1\r\n"), std::string::npos) << "the report is whole";
}

TEST_F(CrashReportTest, OnlyTheFirstReportOfAProcessIsWritten) {
    // In a child, as the flag lasts as long as the process. Its first report
    // is of a signal another process sent: no fault name, no address.
    const fs::path first = root_ / "first.txt";
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        if (!CCrashHandler::Install(docs_.string(), (root_ / "state").string())) _exit(10);
        ucontext_t context;
        getcontext(&context);
        siginfo_t info{};
        info.si_signo = SIGSEGV;
        info.si_code = SI_USER;
        info.si_pid = 4242;
        info.si_uid = 1234;
        if (!CCrashHandler::WriteReport(SIGSEGV, &info, &context, "the test")) _exit(11);
        if (rename(report_.c_str(), first.c_str()) != 0) _exit(12);
        info.si_code = BUS_ADRERR;
        if (CCrashHandler::WriteReport(SIGBUS, &info, &context, "the test")) _exit(13);
        if (access(report_.c_str(), F_OK) == 0) _exit(14);
        _exit(0);
    }
    int status = Wait(pid);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0);
    const std::string text = ReadAll(first);
    EXPECT_EQ(text.rfind("kestrel_diag_tests caused an Unknown exception type (SIGSEGV 11, code 0) \r\n", 0),
              0u)
        << text;
    EXPECT_NE(text.find("\r\nException handler called in the test, thread "), std::string::npos);
    EXPECT_NE(
        text.find(" MBytes user address space free.\r\nSignal sent by process 4242 of user 1234.\r\n\r\n"
                  "Context:\r\n"),
        std::string::npos)
        << text;
    EXPECT_EQ(text.find(" location "), std::string::npos);
    EXPECT_TRUE(fs::exists(root_ / "state" / kCrashMarkerName));
}

}  // namespace
}  // namespace kestrel
