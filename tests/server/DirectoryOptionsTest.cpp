/*
 * Tests the directory server's command-line parsing and settings loading. A helper builds an argv
 * and hands it to ParseDirectoryOptions. The tests then check the defaults, accepted values,
 * refused values with their error text, and where the key word and version server come from.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "DirectoryOptions.h"
#include "support/TempFolder.h"

namespace kestrel {
namespace {

// args is a by-value copy, so the c_str pointers in argv stay valid until Parse returns. The
// program name goes in slot 0, as in a real argv.
bool Parse(std::vector<std::string> args, DirectoryOptions& options, std::string& error) {
    args.insert(args.begin(), "kestrel-directory");
    std::vector<const char*> argv;
    for (const auto& a : args) argv.push_back(a.c_str());
    return ParseDirectoryOptions(static_cast<int>(argv.size()), argv.data(), options, error);
}

TEST(DirectoryOptions, ValuesAndDefaults) {
    DirectoryOptions options;
    std::string error;
    ASSERT_TRUE(Parse({}, options, error));
    EXPECT_EQ(options.rendezvous.Address, "0.0.0.0");
    EXPECT_EQ(options.rendezvous.Port, 3435);
    EXPECT_TRUE(options.ini.empty());

    // The same options object is parsed again, so these values overwrite the defaults. Both the
    // "--name=value" and "--name value" forms are used, and port 0 is accepted.
    ASSERT_TRUE(
        Parse({"--address=127.0.0.2", "--port", "0", "--max-users", "7", "--ini", "a.ini"}, options, error));
    EXPECT_EQ(options.rendezvous.Address, "127.0.0.2");
    EXPECT_EQ(options.rendezvous.Port, 0);
    EXPECT_EQ(options.rendezvous.MaxUsers, 7u);
    EXPECT_EQ(options.ini, "a.ini");
    EXPECT_FALSE(options.help);
}

TEST(DirectoryOptions, BadValuesAreRefusedWithAReason) {
    struct Case {
        std::vector<std::string> args;
        const char* error;
    };
    // Each error is matched with find, so a fragment is enough. 65536 is one past the largest
    // 16-bit port, and a host name is refused where an address is expected.
    const Case cases[] = {
        {{"--port", "65536"}, "bad value for --port: 65536"},
        {{"--port", "-1"}, "bad value for --port"},
        {{"--port=12a"}, "bad value for --port"},
        {{"--address", "dir.example.net"}, "bad value for --address"},
        {{"--max-users", "0"}, "bad value for --max-users"},
        {{"--port"}, "--port needs a value"},
        {{"--verbose"}, "unknown option: --verbose"},
        {{"stray"}, "unexpected argument: stray"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error);
        DirectoryOptions options;
        std::string error;
        EXPECT_FALSE(Parse(c.args, options, error));
        EXPECT_NE(error.find(c.error), std::string::npos) << error;
    }
    DirectoryOptions options;
    std::string error;
    // Options are read in order: --help ends the reading.
    EXPECT_FALSE(Parse({"--port", "99999999", "--help"}, options, error));
    // Here the out-of-range port follows --help and is never read, so parsing succeeds. In the
    // line above, the same port fails before --help is reached.
    ASSERT_TRUE(Parse({"--help", "--port", "99999999"}, options, error));
    EXPECT_TRUE(options.help);
}

TEST(DirectoryOptions, KeyWordAndVersionServerComeFromTheSettingsFile) {
    DirectoryOptions options;
    std::string error;
    ASSERT_TRUE(LoadDirectorySettings(options, error));
    EXPECT_EQ(options.rendezvous.ServerKeyWord, "Tern");  // the codec's default
    EXPECT_EQ(options.rendezvous.VersionServerHost, "localhost");

    test::TempFolder folder("kestrel-dirsettings");
    ASSERT_TRUE(folder.Made());
    options.ini = (folder / "server.ini").string();
    // The file does not exist yet, so loading fails with "cannot read".
    EXPECT_FALSE(LoadDirectorySettings(options, error));
    EXPECT_NE(error.find("cannot read"), std::string::npos);
    // The temporary stream is flushed and closed at the end of this statement, before the next
    // load reads the file.
    std::ofstream(options.ini) << "[Servers]\nServerKeyWord=Wren\nVersionServer=10.1.2.3\n";
    ASSERT_TRUE(LoadDirectorySettings(options, error));
    EXPECT_EQ(options.rendezvous.ServerKeyWord, "Wren");
    EXPECT_EQ(options.rendezvous.VersionServerHost, "10.1.2.3");
}

}  // namespace
}  // namespace kestrel
