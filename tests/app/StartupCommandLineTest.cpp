/*
 * Tests how CStartupCommandLine parses an argv into classic parameters (startdelay=, isdnconfig,
 * id=) and long options (--headless, --ini, --library and others). ParseArgs puts a program name
 * first, runs Parse on a parser built with kToday, and hands back the result with the parser,
 * whose accessors the tests then read. Unknown or malformed classic words are ignored, while a bad
 * long option makes Parse return false with ErrorText naming it.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/StartupCommandLine.h"

namespace kestrel {
namespace {

// Two day codes, as DateToken gives them: "today" and "tomorrow".
constexpr const char* kToday = "3d741cd145e470700884011d0e08deae0926e44f";
// Any code other than the one the parser was built with; an id= carrying it does not match.
constexpr const char* kTomorrow = "0123456789abcdef0123456789abcdef01234567";

struct Parsed {
    bool ok;
    // Built with kToday, the code every id= value is compared with.
    CStartupCommandLine line{kToday};
};

Parsed ParseArgs(std::vector<std::string> args) {
    // argv[0] is the program name; the pointers stay valid because args lives until Parse returns.
    std::vector<const char*> argv{"kestrel"};
    for (const std::string& a : args) argv.push_back(a.c_str());
    Parsed p;
    p.ok = p.line.Parse(static_cast<int>(argv.size()), argv.data());
    return p;
}

TEST(CStartupCommandLine, ClassicParameters) {
    struct Row {
        const char* name;
        std::vector<std::string> args;
        uint32_t startDelay;
        bool isdnConfig;
        bool matched;
    };
    const std::string id = std::string("id=") + kToday;
    // Classic names take a slash, dash, backslash or no prefix, in any case; the value must follow
    // '=', leading digits count and trailing junk is ignored, a minus sign gives 0, and overflow
    // saturates at 4294967295; the last one wins; the id must match exactly, in lower case with no
    // extra characters, before or after isdnconfig.
    const Row rows[] = {
        {"nothing", {}, 0, false, false},
        {"plain", {"startdelay=5"}, 5, false, false},
        {"slash and mixed case", {"/StartDelay=3"}, 3, false, false},
        {"dash", {"-startdelay=3"}, 3, false, false},
        {"backslash", {"\\STARTDELAY=7"}, 7, false, false},
        {"zero", {"startdelay=0"}, 0, false, false},
        {"without equals sign", {"startdelay3"}, 0, false, false},
        {"separate value", {"startdelay", "3"}, 0, false, false},
        {"not a number", {"startdelay=soon"}, 0, false, false},
        {"trailing junk", {"startdelay=12s"}, 12, false, false},
        {"negative", {"startdelay=-5"}, 0, false, false},
        {"too large saturates", {"startdelay=99999999999"}, 4294967295u, false, false},
        {"last one wins", {"startdelay=5", "startdelay=9"}, 9, false, false},
        {"two leading dashes are not classic", {"--", "--startdelay=5"}, 0, false, false},
        {"isdnconfig alone", {"isdnconfig"}, 0, true, false},
        {"isdnconfig any case", {"/ISDNConfig"}, 0, true, false},
        {"isdnconfig with today's id", {"isdnconfig", id}, 0, true, true},
        {"id before isdnconfig", {"-ID=" + std::string(kToday), "isdnconfig"}, 0, true, true},
        {"tomorrow's id", {"isdnconfig", std::string("id=") + kTomorrow}, 0, true, false},
        {"id in upper case hex",
         {"isdnconfig", "id=3D741CD145E470700884011D0E08DEAE0926E44F"},
         0,
         true,
         false},
        {"id with extra character", {"isdnconfig", id + "0"}, 0, true, false},
        {"empty id", {"isdnconfig", "id="}, 0, true, false},
        {"unknown classic parameters ignored", {"foo", "/bar=1", "-x", "C:\\file.pb"}, 0, false, false},
        {"all together", {"/startdelay=2", "isdnconfig", id}, 2, true, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Parsed p = ParseArgs(row.args);
        // Every row parses: classic oddities are ignored, never errors.
        ASSERT_TRUE(p.ok) << p.line.ErrorText();
        EXPECT_EQ(p.line.StartDelay(), row.startDelay);
        EXPECT_EQ(p.line.IsdnConfig(), row.isdnConfig);
        EXPECT_EQ(p.line.ServiceCodeMatched(), row.matched);
        // No classic parameter sets a long option.
        EXPECT_FALSE(p.line.Options().headless);
    }
}

TEST(CStartupCommandLine, LongOptions) {
    struct Row {
        const char* name;
        std::vector<std::string> args;
        StartupOptions expected;
    };
    // Default options with one change applied.
    auto with = [](auto change) {
        StartupOptions o;
        change(o);
        return o;
    };
    const Row rows[] = {
        {"headless", {"--headless"}, with([](StartupOptions& o) { o.headless = true; })},
        {"version", {"--version"}, with([](StartupOptions& o) { o.showVersion = true; })},
        {"help", {"--help"}, with([](StartupOptions& o) { o.showHelp = true; })},
        {"short help", {"-h"}, with([](StartupOptions& o) { o.showHelp = true; })},
        {"ini as next argument", {"--ini", "/tmp/a.ini"}, with([](StartupOptions& o) {
             o.iniPath = "/tmp/a.ini";
         })},
        {"ini with equals", {"--ini=/tmp/b.ini"}, with([](StartupOptions& o) { o.iniPath = "/tmp/b.ini"; })},
        {"registry", {"--registry", "reg.txt"}, with([](StartupOptions& o) { o.registryPath = "reg.txt"; })},
        {"mixed with classic", {"--headless", "startdelay=4", "--ini", "x.ini"}, with([](StartupOptions& o) {
             o.headless = true;
             o.iniPath = "x.ini";
         })},
        {"after -- everything is classic", {"--", "--headless"}, StartupOptions{}},
        {"library takes every word after it",
         {"--ini", "k.ini", "--library", "import", "a.wav", "--headless", "b.mp3"},
         with([](StartupOptions& o) {
             o.iniPath = "k.ini";
             o.library = {"import", "a.wav", "--headless", "b.mp3"};
         })},
        {"library with equals", {"--library=list"}, with([](StartupOptions& o) { o.library = {"list"}; })},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Parsed p = ParseArgs(row.args);
        ASSERT_TRUE(p.ok) << p.line.ErrorText();
        const StartupOptions& o = p.line.Options();
        EXPECT_EQ(o.headless, row.expected.headless);
        EXPECT_EQ(o.showVersion, row.expected.showVersion);
        EXPECT_EQ(o.showHelp, row.expected.showHelp);
        EXPECT_EQ(o.iniPath, row.expected.iniPath);
        EXPECT_EQ(o.registryPath, row.expected.registryPath);
        EXPECT_EQ(o.library, row.expected.library);
    }
    // Classic parameters still count after long options.
    EXPECT_EQ(ParseArgs({"--headless", "startdelay=4"}).line.StartDelay(), 4u);
}

TEST(CStartupCommandLine, BadLongOptionsAreErrors) {
    struct Row {
        std::vector<std::string> args;
        const char* errorMentions;
    };
    // Long options are matched exactly and case-sensitively; classic names are not long options;
    // --ini and --registry need a non-empty value, flags take none, an unknown option fails even
    // after a good one, and --library needs a command.
    const Row rows[] = {
        {{"--headles"}, "--headles"},
        {{"--HEADLESS"}, "--HEADLESS"},
        {{"--startdelay=5"}, "--startdelay"},
        {{"--ini"}, "--ini"},
        {{"--ini="}, "--ini"},
        {{"--registry", ""}, "--registry"},
        {{"--headless=yes"}, "--headless"},
        {{"--version", "--nope"}, "--nope"},
        {{"--library"}, "--library"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.args[0]);
        Parsed p = ParseArgs(row.args);
        EXPECT_FALSE(p.ok);
        // The error text names the offending option.
        EXPECT_NE(p.line.ErrorText().find(row.errorMentions), std::string::npos) << p.line.ErrorText();
    }
}

TEST(CStartupCommandLine, HelpListsEveryOption) {
    std::string help = CStartupCommandLine::HelpText();
    // Each option as the help writes it, value name included.
    for (const char* option : {"--headless", "--version", "--help", "--ini PATH", "--registry PATH",
                               "--library COMMAND", "startdelay="})
        EXPECT_NE(help.find(option), std::string::npos) << option;
}

}  // namespace
}  // namespace kestrel
