/*
 * Runs the kestrel program as a child process in a private folder and checks its start-up and
 * shutdown from outside. Start sets the runtime, home and config folders under the test folder and
 * runs the child in work. HeadlessArgs names the settings and registry files outside work, so a
 * test can see which settings file was used. LockPath is the file in the runtime folder that
 * InstanceLock::IsLockedElsewhere probes. The tests cover the single-instance rule, a clean
 * SIGTERM shutdown, the event and status lines, SIGINT during a start delay, and the command-line
 * forms with their exit codes and output.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include "Process.h"
#include "net/crypto/KeyDerivation.h"
#include "platform/InstanceLock.h"

namespace kestrel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::ChildProcess;
using testing::ExitCode;
using testing::ReadFile;
using testing::WaitUntil;

// Generous limits: the machine may be loaded. A passing run never waits them out.
constexpr auto kLimit = 30s;

// A private home, runtime folder and settings for each test.
class HeadlessStart : public testing::PrivateFolderTest {
protected:
    void SetUp() override {
        PrivateFolderTest::SetUp();
        // The work folder is every child's working folder and its HOME, so it must exist before
        // the first start.
        fs::create_directories(dir_ / "work");
    }
    std::string LockPath() const { return Path("run/KestrelMarlinFreeClass.lock"); }

    void Start(ChildProcess& child, const std::string& tag, std::vector<std::string> args) {
        std::vector<std::string> env = {"XDG_RUNTIME_DIR=" + Path("run"), "HOME=" + Path("work"),
                                        "XDG_CONFIG_HOME=" + Path("work/config")};
        ASSERT_TRUE(
            child.Start(KESTREL_EXE, args, Path("work"), env, Path(tag + ".out"), Path(tag + ".err")));
    }
    std::vector<std::string> HeadlessArgs() const {
        return {"--headless", "--ini", Path("KestrelFree.Ini"), "--registry", Path("registry.ini")};
    }
};

TEST_F(HeadlessStart, SecondInstanceEndsSilentlyAndSigtermShutsDownCleanly) {
    ChildProcess first;
    Start(first, "first", HeadlessArgs());
    // The second instance is started only once the first holds the lock; otherwise both could race
    // for it.
    ASSERT_TRUE(
        WaitUntil([&] { return first.HasEnded() || InstanceLock::IsLockedElsewhere(LockPath()); }, kLimit));
    ASSERT_FALSE(first.HasEnded()) << ReadFile(Path("first.err"));

    ChildProcess second;
    Start(second, "second", HeadlessArgs());
    // With the first instance running, the second must end with 0 and print nothing at all, while
    // the first keeps running.
    EXPECT_EQ(ExitCode(second.WaitFor(kLimit)), 0);
    EXPECT_EQ(ReadFile(Path("second.out")), "");
    EXPECT_EQ(ReadFile(Path("second.err")), "");
    EXPECT_FALSE(first.HasEnded());

    ASSERT_EQ(kill(first.Pid(), SIGTERM), 0);
    EXPECT_EQ(ExitCode(first.WaitFor(kLimit)), 0) << ReadFile(Path("first.err"));
    EXPECT_EQ(ReadFile(Path("first.err")), "");
    // After a clean exit the lock is free again.
    EXPECT_FALSE(InstanceLock::IsLockedElsewhere(LockPath()));
    // Shutdown saved the (empty) phonebook where the settings put it.
    EXPECT_TRUE(fs::exists(dir_ / "work" / "My Phonebook.Pb"));

    // Start-up used the settings file named on the command line, not one in
    // the working folder.
    EXPECT_NE(ReadFile(Path("KestrelFree.Ini")).find("FastCPU=1"), std::string::npos);
    // The file named by --ini was written with FastCPU=1, and no settings file appeared in the
    // working folder.
    EXPECT_FALSE(fs::exists(dir_ / "work" / "KestrelFree.Ini"));
}

TEST_F(HeadlessStart, ReportsTheEnginesEventsAndItsStatusEverySecond) {
    ChildProcess child;
    Start(child, "events", HeadlessArgs());
    const std::string out = Path("events.out");
    // The wait is for the second status line, so by then the first status line and the start-up
    // events have already been printed.
    ASSERT_TRUE(WaitUntil(
        [&] { return child.HasEnded() || ReadFile(out).find("\nstatus 2.") != std::string::npos; }, kLimit))
        << ReadFile(Path("events.err"));
    ASSERT_EQ(kill(child.Pid(), SIGTERM), 0);
    EXPECT_EQ(ExitCode(child.WaitFor(kLimit)), 0);
    const std::string text = ReadFile(out);
    EXPECT_NE(text.find(" 1034 WM_ENGINE_RUNNING 0 0\n"), std::string::npos) << text;
    EXPECT_NE(text.find(" 1035 WM_ENGINE_STATE "), std::string::npos) << text;
    EXPECT_NE(text.find("\nstatus 1."), std::string::npos) << text;
    // With no call running, the rate and buffer fields of the status line are printed as "-".
    EXPECT_NE(text.find(" txrate=- rxrate=- rxfill=- txfree=- "), std::string::npos) << text;
}

TEST_F(HeadlessStart, CtrlCDuringTheStartDelayEndsWithoutStarting) {
    ChildProcess child;
    std::vector<std::string> args = HeadlessArgs();
    // A start delay of 600 keeps the child waiting. SIGINT is sent only after the child has
    // blocked its termination signals, so the child handles the signal itself instead of dying by
    // the default action.
    args.push_back("startdelay=600");
    Start(child, "delayed", args);
    ASSERT_TRUE(WaitUntil([&] { return child.HasEnded() || testing::TerminationSignalsBlocked(child.Pid()); },
                          kLimit));
    ASSERT_EQ(kill(child.Pid(), SIGINT), 0);
    EXPECT_EQ(ExitCode(child.WaitFor(kLimit)), 0);
    EXPECT_FALSE(fs::exists(LockPath()));  // it never came to the single-instance step
    EXPECT_EQ(ReadFile(Path("delayed.err")), "");
}

TEST_F(HeadlessStart, CommandLineForms) {
    // The token is taken before the runs, so the row that uses today's code is built with the same
    // value that is checked after the runs.
    std::string today = DateToken();
    struct Row {
        const char* name;
        std::vector<std::string> args;
        int exitCode;
        const char* stdoutHas;  // nullptr: stdout must be empty
        const char* stderrHas;  // nullptr: stderr must be empty
    };
    // isdnconfig accepts a "/", a "-" or no prefix. Without a code, or with a wrong one, it ends
    // with 0 and prints nothing; only today's code shows the ISDN card settings.
    const Row rows[] = {
        {"version", {"--version"}, 0, "Kestrel Marlin FREE V1.8f. 11-Jan-2021 (built ", nullptr},
        {"help", {"--help"}, 0, "--headless", nullptr},
        {"unknown option", {"--frobnicate"}, 2, nullptr, "--frobnicate"},
        {"missing value", {"--ini"}, 2, nullptr, "--ini"},
        {"isdnconfig alone", {"isdnconfig"}, 0, nullptr, nullptr},
        {"call with a bad coding",
         {"--headless", "--call", "127.0.0.1:5004", "--coding", "pcm"},
         2,
         nullptr,
         "coding 'pcm'"},
        {"call options without a call",
         {"--headless", "--listen", "5004", "--net-type", "2"},
         2,
         nullptr,
         "need --call"},
        {"isdnconfig with a wrong code", {"/isdnconfig", "id=0123"}, 0, nullptr, nullptr},
        {"isdnconfig with today's code", {"-isdnconfig", "id=" + today}, 0, "ISDN Card Settings", nullptr},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ChildProcess child;
        Start(child, "form", row.args);
        int exitCode = ExitCode(child.WaitFor(kLimit));
        // When the token changes while a run is going on, the child may have judged a different
        // code, so that row is skipped.
        if (row.args.size() > 1 && row.args[1] == "id=" + today && DateToken() != today)
            continue;  // midnight
        EXPECT_EQ(exitCode, row.exitCode);
        std::string out = ReadFile(Path("form.out"));
        std::string err = ReadFile(Path("form.err"));
        if (row.stdoutHas) {
            EXPECT_NE(out.find(row.stdoutHas), std::string::npos) << out;
        } else {
            EXPECT_EQ(out, "");
        }
        if (row.stderrHas) {
            EXPECT_NE(err.find(row.stderrHas), std::string::npos) << err;
        } else {
            EXPECT_EQ(err, "");
        }
    }
    // None of these forms reaches the single-instance step, so no lock file is left.
    EXPECT_FALSE(fs::exists(LockPath()));
}

}  // namespace
}  // namespace kestrel
