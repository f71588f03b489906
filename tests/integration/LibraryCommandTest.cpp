// The library command of the kestrel program: import, list, move and remove items, and play one by number.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "Process.h"

namespace kestrel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::ChildProcess;
using testing::ReadFile;

// status stays -1 unless the child exits normally; out and err hold the whole of that run's output
// files.
struct CommandRun {
    int status = -1;
    std::string out;
    std::string err;
};

class LibraryCommand : public testing::PrivateFolderTest {
protected:
    void SetUp() override {
        PrivateFolderTest::SetUp();
        // The library location points to a jingles folder inside the test folder, which Files
        // lists.
        std::ofstream(Path("KestrelFree.Ini"))
            << "[Main]\nNoSplash=1\n[Library]\nLocation=" << Path("jingles") << "\n";
    }
    CommandRun Kestrel(std::vector<std::string> args) {
        // The settings and registry options are put first, so every command uses this test's
        // files.
        args.insert(args.begin(), {"--ini", Path("KestrelFree.Ini"), "--registry", Path("registry.ini")});
        ChildProcess child;
        CommandRun r;
        if (!child.Start(KESTREL_EXE, args, dir_.string(),
                         {"XDG_RUNTIME_DIR=" + Path("run"), "HOME=" + dir_.string()}, Path("out"),
                         Path("err"))) {
            // ADD_FAILURE does not stop the test, so the caller gets a run with status -1 and
            // empty output.
            ADD_FAILURE() << "cannot start kestrel";
            return r;
        }
        // A child that is killed by a signal, or that does not end within 60 seconds, also leaves
        // status at -1.
        std::optional<int> status = child.WaitFor(60s);
        EXPECT_TRUE(status.has_value()) << "kestrel did not end";
        if (status && WIFEXITED(*status)) r.status = WEXITSTATUS(*status);
        r.out = ReadFile(Path("out"));
        r.err = ReadFile(Path("err"));
        return r;
    }

    // Names are sorted so that they can be compared with an ordered list, whatever order the
    // folder returns them in.
    std::vector<std::string> Files() const {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(dir_ / "jingles"))
            names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
};

bool HaveSox() {
    // system returns 0 only when both "command -v" checks succeed, that is, when both sox and lame
    // are on the PATH.
    return std::system("command -v sox >/dev/null && command -v lame >/dev/null") == 0;
}

TEST_F(LibraryCommand, ImportsListsMovesAndRemovesItems) {
    if (!HaveSox()) GTEST_SKIP() << "sox or lame is not installed (scripts/deps.sh test)";
    // Makes a 3-second stereo WAV at 44100 Hz and a 2-second mono WAV at 48000 Hz, then encodes
    // the mono one as MP3; the list below reports those channel counts and durations.
    ASSERT_EQ(std::system(("sox -n -r 44100 -c 2 -b 16 '" + Path("Station ident.wav") +
                           "' synth 3 sine 1000 vol 0.5 && sox -n -r 48000 -c 1 -b 16 '" + Path("Bed.wav") +
                           "' synth 2 sine 440 vol 0.5 && lame --quiet '" + Path("Bed.wav") + "' '" +
                           Path("Bed.mp3") + "'")
                              .c_str()),
              0);

    // Items are numbered in the order given. The stereo file is stored with an .spcm extension and
    // the mono file with .mpcm, each name prefixed by its four-digit number.
    CommandRun r = Kestrel({"--library", "import", Path("Station ident.wav"), Path("Bed.mp3")});
    ASSERT_EQ(r.status, 0) << r.err;
    // Not a terminal: plain progress lines, then where each item went.
    EXPECT_NE(r.out.find("progress 50 " + Path("Station ident.wav") + "\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("imported 1 " + Path("jingles/0001 Station ident.spcm") + "\n"), std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("imported 2 " + Path("jingles/0002 Bed.mpcm") + "\n"), std::string::npos) << r.out;

    r = Kestrel({"--library", "list"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "item 1 stereo 3.000 Station ident\nitem 2 mono 2.000 Bed\n");

    // Moving item 2 to position 1 renumbers both files: Bed becomes 0001 and Station ident becomes
    // 0002.
    r = Kestrel({"--library", "move", "2", "1"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "moved 2 1\n");
    EXPECT_EQ(Files(), (std::vector<std::string>{"0001 Bed.mpcm", "0002 Station ident.spcm"}));

    // Removing item 1 deletes Bed, and the remaining item is renumbered to 0001.
    r = Kestrel({"--library", "remove", "1"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(Files(), std::vector<std::string>{"0001 Station ident.spcm"});
}

TEST_F(LibraryCommand, BadCommandsAndFilesAreRefused) {
    // A text file with a .wav name, which the import must refuse by its content.
    std::ofstream(Path("notes.wav")) << "not audio\n";
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string err;
    } cases[] = {
        {{"--library", "import", Path("notes.wav")},
         1,
         "The format of the file:\n\n" + Path("notes.wav") + "\n\nis unrecognised or unsupported."},
        {{"--library", "remove", "3"}, 1, "has no item 3"},
        {{"--library", "move", "1", "2"}, 1, "has no item 1"},
        {{"--library", "remove"}, 2, "--library needs"},
        {{"--library", "shuffle"}, 2, "--library needs"},
        {{"--headless", "--play", "7"}, 2, "has no item 7"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        CommandRun r = Kestrel(c.args);
        EXPECT_EQ(r.status, c.status);
        EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
    }
    // Nothing was left in the library by the refused import.
    EXPECT_TRUE(Files().empty());
}

}  // namespace
}  // namespace kestrel
