// Tests of the user's folders, as the crash report finds the documents folder.
#include "platform/Paths.h"
#include "support/ScopedEnv.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

namespace kestrel {
namespace {

using test::ScopedEnv;

namespace fs = std::filesystem;

// DocumentsDir tries XDG_DOCUMENTS_DIR from the environment first. Next it reads that key from
// ~/.config/user-dirs.dirs, expanding $HOME. Then it tries ~/Documents, and last the home folder.
// A value naming a missing folder, or a relative one, falls through to the next choice.
TEST(PathsTest, DocumentsFolderFromTheEnvironmentTheDesktopsListOrTheHome) {
    test::TempFolder folder("kestrel-paths");
    ASSERT_TRUE(folder.Made());
    const fs::path home = folder.Path();
    fs::create_directories(home / ".config");
    fs::create_directories(home / "Dokumente");
    fs::create_directories(home / "elsewhere");
    ScopedEnv homeEnv("HOME", home.string());
    // With XDG_CONFIG_HOME unset, the list is looked for under $HOME/.config, where the cases
    // write it.
    ScopedEnv config("XDG_CONFIG_HOME", std::nullopt);
    const fs::path list = home / ".config" / "user-dirs.dirs";

    struct Case {
        const char* name;
        std::optional<std::string> environment;
        std::string listLine;  // "": no list
        bool documentsExists;
        std::string expected;
    };
    const Case cases[] = {
        {"nothing named, no ~/Documents", std::nullopt, "", false, home.string()},
        {"nothing named", std::nullopt, "", true, (home / "Documents").string()},
        {"the list, under $HOME", std::nullopt, "XDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"", true,
         (home / "Dokumente").string()},
        {"the list, absolute", std::nullopt, "XDG_DOCUMENTS_DIR=\"" + (home / "elsewhere").string() + "\"",
         true, (home / "elsewhere").string()},
        {"the list names a missing folder", std::nullopt, "XDG_DOCUMENTS_DIR=\"$HOME/Missing\"", true,
         (home / "Documents").string()},
        {"the list's value is relative", std::nullopt, "XDG_DOCUMENTS_DIR=\"Dokumente\"", false,
         home.string()},
        {"the environment first", (home / "elsewhere").string(), "XDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"",
         true, (home / "elsewhere").string()},
        {"the environment names a missing folder", (home / "Missing").string(), "", true,
         (home / "Documents").string()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // All cases share one home folder, so the list and ~/Documents are set up again for each
        // case.
        fs::remove(list);
        // Another key and a comment come before the documents line, so only the XDG_DOCUMENTS_DIR
        // entry may be taken.
        if (!c.listLine.empty())
            std::ofstream(list) << "# written by xdg-user-dirs-update\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\n"
                                << c.listLine << "\n";
        if (c.documentsExists)
            fs::create_directories(home / "Documents");
        else
            fs::remove(home / "Documents");
        // Sets XDG_DOCUMENTS_DIR to the case's value, or leaves it unset for nullopt, while
        // DocumentsDir runs.
        ScopedEnv documents("XDG_DOCUMENTS_DIR", c.environment);
        EXPECT_EQ(DocumentsDir(), c.expected);
    }
}

}  // namespace
}  // namespace kestrel
