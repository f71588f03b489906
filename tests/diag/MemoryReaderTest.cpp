// Tests of reading memory that may not be readable, as the crash report does.
#include "diag/MemoryReader.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>

namespace kestrel {
namespace {

class MemoryReaderTest : public ::testing::Test {
protected:
    void SetUp() override {
        page_ = static_cast<size_t>(sysconf(_SC_PAGESIZE));
        // A readable page followed by one that cannot be read.
        region_ = static_cast<char*>(
            mmap(nullptr, 2 * page_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
        ASSERT_NE(region_, MAP_FAILED);
        ASSERT_EQ(mprotect(region_ + page_, page_, PROT_NONE), 0);
        for (size_t i = 0; i < page_; ++i) region_[i] = static_cast<char>(i % 251 + 1);
        ASSERT_TRUE(reader_.Open());
    }
    void TearDown() override { munmap(region_, 2 * page_); }
    uintptr_t At(size_t offset) const { return reinterpret_cast<uintptr_t>(region_ + offset); }

    size_t page_ = 0;
    char* region_ = nullptr;
    CMemoryReader reader_;
};

TEST_F(MemoryReaderTest, ReadsReadableMemoryAndRefusesTheRest) {
    char out[64] = {};
    ASSERT_TRUE(reader_.Read(out, At(100), sizeof out));
    EXPECT_EQ(std::memcmp(out, region_ + 100, sizeof out), 0);
    EXPECT_FALSE(reader_.Read(out, At(page_), 1));
    EXPECT_FALSE(reader_.Read(out, 16, 1));  // nothing is mapped at the bottom
    // Across the edge: the readable part arrives, the whole read fails.
    std::memset(out, 0, sizeof out);
    EXPECT_FALSE(reader_.Read(out, At(page_ - 8), 16));
    EXPECT_EQ(std::memcmp(out, region_ + page_ - 8, 8), 0);
    // Still usable after the failures.
    ASSERT_TRUE(reader_.Read(out, At(0), 8));
    EXPECT_EQ(std::memcmp(out, region_, 8), 0);
}

TEST_F(MemoryReaderTest, Strings) {
    std::strcpy(region_, "libexample.so.1");
    char out[32];
    ASSERT_TRUE(reader_.ReadString(out, sizeof out, At(0)));
    EXPECT_STREQ(out, "libexample.so.1");
    char shortOut[8];
    ASSERT_TRUE(reader_.ReadString(shortOut, sizeof shortOut, At(0)));
    EXPECT_STREQ(shortOut, "libexam");
    // A string that runs into the unreadable page ends where it can be read.
    std::memset(region_ + page_ - 4, 'q', 4);
    ASSERT_TRUE(reader_.ReadString(out, sizeof out, At(page_ - 4)));
    EXPECT_STREQ(out, "qqqq");
    EXPECT_FALSE(reader_.ReadString(out, sizeof out, At(page_)));
    EXPECT_STREQ(out, "");
}

}  // namespace
}  // namespace kestrel
