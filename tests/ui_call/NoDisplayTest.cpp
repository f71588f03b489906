// Without a display the program says so in one line and runs headless.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include "integration/Process.h"
#include "support/TempFolder.h"

namespace kestrel {
namespace {

namespace fs = std::filesystem;
using testing::ChildProcess;
using testing::ReadFile;
using testing::WaitUntil;

// There are two rows: every display variable unset, and only DISPLAY set to a display that cannot
// be opened. Each row must print its own line and keep running until SIGTERM.
TEST(NoDisplayTest, RunsHeadlessWithOneLineWhenNoDisplayCanBeUsed) {
    struct Case {
        // env(1) takes -u NAME to remove a variable and NAME=value to set one, before the program
        // to run.
        std::vector<std::string> env;  // for env(1): unset or set
        const char* line;
    } cases[] = {
        {{"-u", "DISPLAY", "-u", "WAYLAND_DISPLAY", "-u", "QT_QPA_PLATFORM"},
         "kestrel: no display; running without a window\n"},
        {{"-u", "WAYLAND_DISPLAY", "-u", "QT_QPA_PLATFORM", "DISPLAY=:64999"},
         "kestrel: the display cannot be opened; running without a window\n"},
    };
    for (const Case& c : cases) {
        test::TempFolder folder("kestrel-nodisplay");
        ASSERT_TRUE(folder.Made());
        const fs::path dir = folder.Path();
        // The runtime folder gets owner-only permissions, as XDG_RUNTIME_DIR is expected to have.
        fs::create_directories(dir / "run");
        fs::permissions(dir / "run", fs::perms::owner_all);
        std::ofstream(dir / "k.ini") << "[Main]\nNoSplash=1\n[RIP]\nEnable=0\n";
        std::vector<std::string> args = c.env;
        // HOME and XDG_RUNTIME_DIR point into the temporary folder, and the settings file and
        // registry store are passed by path, so the run uses nothing outside the folder.
        args.insert(args.end(), {"XDG_RUNTIME_DIR=" + (dir / "run").string(), "HOME=" + dir.string(),
                                 KESTREL_EXE, "--ini", (dir / "k.ini").string(), "--registry",
                                 (dir / "registry.ini").string(), "--audio", "virtual"});
        ChildProcess child;
        ASSERT_TRUE(child.Start("/usr/bin/env", args, dir.string(), {}, (dir / "out").string(),
                                (dir / "err").string()));
        const std::string out = (dir / "out").string();
        // On timeout both output files are printed to show what the program wrote instead.
        ASSERT_TRUE(
            WaitUntil([&] { return ReadFile(out).find("running without a window") != std::string::npos; },
                      std::chrono::seconds(40)))
            << ReadFile(out) << ReadFile((dir / "err").string());
        kill(child.Pid(), SIGTERM);
        const auto status = child.WaitFor(std::chrono::seconds(20));
        ASSERT_TRUE(status.has_value());
        // Headless mode must treat SIGTERM as a normal shutdown with exit status 0.
        EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0);
        // The one line, and Qt's own complaint about the display at most.
        const std::string err = ReadFile((dir / "err").string());
        // Only containment is checked, so Qt's own messages about the display may surround the
        // line.
        EXPECT_NE(err.find(c.line), std::string::npos) << err;
    }
}

}  // namespace
}  // namespace kestrel
