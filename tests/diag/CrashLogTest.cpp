// Tests of the crash report's text writer: number formats, times, and the
// buffer that is emptied into the file as the report grows.
#include "diag/CrashLog.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

namespace kestrel {
namespace {

namespace fs = std::filesystem;

// Each test gets a fresh, empty folder of its own, and `path_` names the log file inside it.
class CrashLogTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id and the test's name keep parallel runs and separate tests from sharing a
        // folder.
        dir_ = fs::temp_directory_path() / ("kestrel-crashlog-" + std::to_string(getpid()) + "-" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // Clears anything left by an earlier run with the same process id and test name, so
        // `Create` always starts where no log exists.
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        path_ = (dir_ / "log.txt").string();
    }
    void TearDown() override { fs::remove_all(dir_); }

    // Writes one log through `write` and returns the file's bytes exactly as they are on disk.
    std::string Written(const std::function<void(CCrashLog&)>& write) {
        CCrashLog log;
        EXPECT_TRUE(log.Create(path_.c_str()));
        write(log);
        // The read-back below relies on `Close` having written out whatever the buffer still
        // holds.
        log.Close();
        // Binary mode keeps "\r\n" byte for byte, so the line endings are compared as written.
        std::ifstream in(path_, std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }

    fs::path dir_;
    std::string path_;
};

TEST_F(CrashLogTest, Numbers) {
    struct Case {
        std::function<void(CCrashLog&)> write;
        const char* expected;
    };
    // `Hex`'s width is a minimum: 0xDEADBEEF at width 2 still prints all eight digits, and 0 at
    // width 0 prints "0". `DecimalPadded` fills with spaces on the right and never cuts a longer
    // number.
    const Case cases[] = {
        {[](CCrashLog& l) { l.Decimal(0); }, "0"},
        {[](CCrashLog& l) { l.Decimal(-42); }, "-42"},
        {[](CCrashLog& l) { l.Decimal(INT64_MIN); }, "-9223372036854775808"},
        {[](CCrashLog& l) { l.Unsigned(UINT64_MAX); }, "18446744073709551615"},
        {[](CCrashLog& l) { l.Hex(0, 0); }, "0"},
        {[](CCrashLog& l) { l.Hex(0xAB, 2); }, "ab"},
        {[](CCrashLog& l) { l.Hex(0x1234, 8); }, "00001234"},
        {[](CCrashLog& l) { l.Hex(0xDEADBEEF, 2); }, "deadbeef"},
        {[](CCrashLog& l) { l.Hex(UINT64_MAX, 16); }, "ffffffffffffffff"},
        {[](CCrashLog& l) { l.Byte(7); }, "07"},
        {[](CCrashLog& l) { l.DecimalPadded(42, 10); }, "42        "},
        {[](CCrashLog& l) { l.DecimalPadded(-12345678901, 10); }, "-12345678901"},
        {[](CCrashLog& l) {
             l.Text("a\r\n");
             l.Char('b');
         },
         "a\r\nb"},
    };
    for (const Case& c : cases) EXPECT_EQ(Written(c.write), c.expected);
}

TEST_F(CrashLogTest, TimesAsMonthDayYear) {
    struct Case {
        int64_t seconds;
        int64_t offset;
        const char* expected;
    };
    // The offset in seconds is added before formatting: 951782400 is 2/29/2000 00:00:00, and -3600
    // moves it to 23:00 on the 28th.
    const Case cases[] = {
        {0, 0, "1/1/1970 00:00:00"},
        {-1, 0, "12/31/1969 23:59:59"},
        {951782400, 0, "2/29/2000 00:00:00"},      // a leap day
        {951782400, -3600, "2/28/2000 23:00:00"},  // west of UTC, the day before
        {1709301909, 3600, "3/1/2024 15:05:09"},
        {4102444799, 0, "12/31/2099 23:59:59"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Written([&](CCrashLog& l) { l.Time(c.seconds, c.offset); }), c.expected) << c.seconds;
}

TEST_F(CrashLogTest, LongReportsKeepTheirOrderAcrossTheBuffer) {
    // Pieces of every size, also longer than a buffer, add up to several
    // buffers: the file must hold exactly what was appended, in order.
    std::string expected;
    std::string big(3000, 'x');
    // A repeating alphabet rather than one letter, so a dropped, doubled or reordered chunk
    // changes the text.
    for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>('a' + i % 26);
    const std::string written = Written([&](CCrashLog& log) {
        for (int round = 0; round < 12; ++round) {
            log.Text(big.c_str());
            expected += big;
            log.Decimal(round);
            expected += std::to_string(round);
            log.Hex(0xABCDEF, 8);
            expected += "00abcdef";
            log.Char('\n');
            expected += '\n';
        }
        // One piece longer than the whole buffer, passed with an explicit length.
        std::string huge(CCrashLog::kBufferBytes + 100, 'z');
        log.Text(huge.c_str(), huge.size());
        expected += huge;
    });
    // The size check gives a short message before the long string comparison.
    EXPECT_EQ(written.size(), expected.size());
    EXPECT_EQ(written, expected);
}

TEST_F(CrashLogTest, CreateReplacesAnEarlierReportAndKeepsItPrivate) {
    {
        std::ofstream old(path_);
        // The old content is longer than the new, so a file that is overwritten but not truncated
        // would keep a tail.
        old << "an earlier report, longer than the new one";
    }
    EXPECT_EQ(Written([](CCrashLog& l) { l.Text("new"); }), "new");
    struct stat st {};
    ASSERT_EQ(stat(path_.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(CrashLogTest, CreateFailsWhereNoFileCanBeMade) {
    CCrashLog log;
    EXPECT_FALSE(log.Create((dir_ / "missing" / "log.txt").c_str()));
    EXPECT_FALSE(log.IsOpen());
    // A folder can be named but not opened as a file.
    EXPECT_FALSE(log.Create(dir_.c_str()));  // a folder
    log.Text("nowhere");                     // harmless without a file
    log.Close();
}

}  // namespace
}  // namespace kestrel
