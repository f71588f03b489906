// The headless codec tells, once, of the crash report a crashed run left.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>

#include "Process.h"

namespace kestrel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::ChildProcess;
using testing::ReadFile;
using testing::WaitUntil;

constexpr auto kLimit = 30s;

class CrashNotice : public testing::PrivateFolderTest {
protected:
    void SetUp() override {
        PrivateFolderTest::SetUp();
        // The report goes into the Documents folder and its marker into config/kestrel, so both
        // folders must exist before any run; the child finds them through the environment that
        // Start sets.
        fs::create_directories(dir_ / "work" / "Documents");
        fs::create_directories(dir_ / "work" / "config" / "kestrel");
    }

    void Start(ChildProcess& child, const std::string& tag) {
        // Points the runtime, home, config and documents folders into the private test folder, so
        // the instance lock, the settings and the crash files of one test never touch another's.
        std::vector<std::string> env = {"XDG_RUNTIME_DIR=" + Path("run"), "HOME=" + Path("work"),
                                        "XDG_CONFIG_HOME=" + Path("work/config"),
                                        "XDG_DOCUMENTS_DIR=" + Path("work/Documents")};
        // Each run writes to its own tag.out and tag.err, so one run's streams can be checked
        // apart from another's. An ASSERT inside this void helper returns only from the helper,
        // not from the test.
        ASSERT_TRUE(child.Start(
            KESTREL_EXE, {"--headless", "--ini", Path("KestrelFree.Ini"), "--registry", Path("registry.ini")},
            Path("work"), env, Path(tag + ".out"), Path(tag + ".err")));
    }
    // Starts one instance, waits for its first status line and stops it.
    void RunOnce(const std::string& tag) {
        ChildProcess child;
        Start(child, tag);
        // A status line that follows a newline means the instance is past its start-up; a child
        // that has already ended also stops the wait, so a failed start is reported with its
        // stderr instead of waiting out the limit.
        ASSERT_TRUE(WaitUntil(
            [&] {
                return child.HasEnded() ||
                       ReadFile(Path(tag + ".out")).find("\nstatus ") != std::string::npos;
            },
            kLimit))
            << ReadFile(Path(tag + ".err"));
        // The instance must end on SIGTERM with exit code 0; a signal death or any other code
        // fails the assertion.
        ASSERT_EQ(kill(child.Pid(), SIGTERM), 0);
        auto status = child.WaitFor(kLimit);
        ASSERT_TRUE(status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0)
            << ReadFile(Path(tag + ".err"));
    }
};

TEST_F(CrashNotice, TheNextRunningStartTellsWhereTheReportIsOnce) {
    const std::string report = Path("work/Documents/Kestrel_Marlin_ERRORLOG.TXT");
    // The marker's content is the report's path (written below), and the third run quotes that
    // path back in its notice.
    const fs::path marker = dir_ / "work" / "config" / "kestrel" / "crash-report-pending";

    // A codec runs (past its start-up); meanwhile a report and its marker
    // appear, as a crash leaves them.
    ChildProcess first;
    Start(first, "first");
    // The report and marker are written only after the first instance is past start-up, so that
    // instance cannot see them as it starts.
    ASSERT_TRUE(WaitUntil(
        [&] {
            return first.HasEnded() || ReadFile(Path("first.out")).find("\nstatus ") != std::string::npos;
        },
        kLimit))
        << ReadFile(Path("first.err"));
    std::ofstream(report) << "report\r\n";
    std::ofstream(marker) << report;

    // A second start ends at once and says nothing: the notice waits.
    ChildProcess second;
    // The second start finds the first instance running and must end with code 0, print nothing
    // and leave the marker in place.
    Start(second, "second");
    auto status = second.WaitFor(kLimit);
    ASSERT_TRUE(status && WIFEXITED(*status));
    EXPECT_EQ(WEXITSTATUS(*status), 0);
    EXPECT_EQ(ReadFile(Path("second.err")), "");
    EXPECT_TRUE(fs::exists(marker));
    // The running instance, when stopped, must also have said nothing about the crash.
    ASSERT_EQ(kill(first.Pid(), SIGTERM), 0);
    ASSERT_TRUE(first.WaitFor(kLimit));
    EXPECT_EQ(ReadFile(Path("first.err")), "");

    // The first run alone after the crash prints the notice to stderr, deletes the marker and
    // keeps the report.
    RunOnce("third");
    EXPECT_EQ(ReadFile(Path("third.err")), "kestrel: the last run ended with a fault; its report is " +
                                               report +
                                               ": please send it with a few words on what happened\n");
    EXPECT_FALSE(fs::exists(marker));
    EXPECT_TRUE(fs::exists(report));

    // With the marker gone the fourth run prints nothing, which is what makes the notice appear
    // only once.
    RunOnce("fourth");
    EXPECT_EQ(ReadFile(Path("fourth.err")), "");
    // Its status lines carry the processor load.
    EXPECT_TRUE(std::regex_search(ReadFile(Path("fourth.out")), std::regex(" refused=\\d+ cpu=\\d{1,3} ")));
}

}  // namespace
}  // namespace kestrel
