// kestrel-rip drives a call between two headless Kestrels on loopback (the script rip_call.sh).
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "CallRig.h"
#include "Process.h"
#include "support/TempFolder.h"

namespace kestrel {
namespace {

namespace fs = std::filesystem;
using testing::ChildProcess;
using testing::ReadFile;

TEST(RemoteControlTest, ScriptMakesWatchesAndEndsACall) {
    test::TempFolder folder("kestrel-rip");
    ASSERT_TRUE(folder.Made());
    const fs::path dir = folder.Path();
    // The script gets this port for the call between its two Kestrels.
    const int port = calltest::FreeUdpPort();
    ASSERT_GT(port, 0);
    ChildProcess script;
    ASSERT_TRUE(script.Start(
        "/bin/sh", {KESTREL_RIP_SCRIPT, KESTREL_EXE, KESTREL_RIP_EXE, dir.string(), std::to_string(port)},
        dir.string(), {}, (dir / "script.out").string(), (dir / "script.err").string()));
    // One limit covers the whole scripted call.
    std::optional<int> status = script.WaitFor(std::chrono::seconds(150));
    if (!status) {
        // Ends the script so that it stops the Kestrels it started.
        kill(script.Pid(), SIGTERM);
        script.WaitFor(std::chrono::seconds(10));
    }
    // Collects the script's output and each side's stdout and stderr from the folders alpha and
    // bravo, for failure messages.
    auto report = [&] {
        std::string text = "--- script:\n" + ReadFile((dir / "script.out").string()) +
                           ReadFile((dir / "script.err").string());
        for (const char* side : {"alpha", "bravo"})
            text += std::string("--- ") + side + " stdout:\n" + ReadFile((dir / side / "out").string()) +
                    "--- stderr:\n" + ReadFile((dir / side / "err").string());
        return text;
    };
    ASSERT_TRUE(status.has_value()) << report();
    // status is the raw wait status, so 0 means the script exited normally with code 0.
    EXPECT_EQ(*status, 0) << report();
    // Keeps the folder after a failure, so the files the report quotes stay available.
    if (HasFailure()) folder.Keep();
}

}  // namespace
}  // namespace kestrel
