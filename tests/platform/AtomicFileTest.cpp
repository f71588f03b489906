/*
 * Tests whole-file replacement through WriteFileAtomic and AtomicFileWriter, which write a
 * temporary file first. After success, mid-write failure or an abandoned writer, the folder holds
 * only the target with either its old or its new content. The tests also check which permission
 * bits a replaced file keeps. A static hook makes writers fail after a given byte count, so
 * TearDown always resets it.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/AtomicFile.h"
#include "support/TempFolder.h"

namespace kestrel {
namespace {

namespace fs = std::filesystem;
using test::ReadAll;

class AtomicFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(folder_.Made());
        dir_ = folder_.Path();
    }
    // The failure hook is static, so without this reset a test that set it would break the writes
    // of later tests.
    void TearDown() override { AtomicFileWriter::FailAfterBytesForTesting(SIZE_MAX); }
    // Counts entries in the test folder; any leftover temporary file shows up as an extra entry.
    size_t FilesInDir() const {
        return static_cast<size_t>(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()));
    }
    test::TempFolder folder_{"kestrel-atomic"};
    fs::path dir_;
};

TEST_F(AtomicFileTest, ReplacesContent) {
    auto path = (dir_ / "a.ini").string();
    ASSERT_TRUE(WriteFileAtomic(path, std::string_view("first")));
    ASSERT_TRUE(WriteFileAtomic(path, std::string_view("second")));
    EXPECT_EQ(ReadAll(path), "second");
    EXPECT_EQ(FilesInDir(), 1u);  // no temporary file left behind
}

TEST_F(AtomicFileTest, FailureHalfWayKeepsOldFile) {
    auto path = (dir_ / "book.pb").string();
    ASSERT_TRUE(WriteFileAtomic(path, std::string_view("old content")));
    // Writing fails after 4 bytes, partway through the new content. The old file must stay intact
    // and an error text must be returned.
    AtomicFileWriter::FailAfterBytesForTesting(4);
    std::string error;
    EXPECT_FALSE(WriteFileAtomic(path, std::string_view("new content that is longer"), &error));
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(ReadAll(path), "old content");
    EXPECT_EQ(FilesInDir(), 1u);
}

TEST_F(AtomicFileTest, AbandonedWriterLeavesNothing) {
    auto path = (dir_ / "x").string();
    {
        // The writer goes out of scope without being finished, so neither the target nor its
        // temporary file may remain.
        AtomicFileWriter w(path);
        ASSERT_TRUE(w.Write("partial"));
    }
    EXPECT_FALSE(fs::exists(path));
    EXPECT_EQ(FilesInDir(), 0u);
}

TEST_F(AtomicFileTest, ModeKeptUnlessGiven) {
    auto path = (dir_ / "settings.ini").string();
    // perms::all keeps only the read, write and execute bits, dropping setuid, setgid and sticky.
    auto perms = [&] { return fs::status(path).permissions() & fs::perms::all; };
    ASSERT_TRUE(WriteFileAtomic(path, std::string_view("a")));
    EXPECT_EQ(perms(), fs::perms(0644));
    fs::permissions(path, fs::perms(0640));
    ASSERT_TRUE(WriteFileAtomic(path, std::string_view("b")));
    // With no mode given, a replaced file keeps its existing 0640. An explicit 0600 below
    // overrides it.
    EXPECT_EQ(perms(), fs::perms(0640));
    ASSERT_TRUE(WriteFileAtomic(path, std::string_view("c"), nullptr, 0600));
    EXPECT_EQ(perms(), fs::perms(0600));
}

TEST_F(AtomicFileTest, MissingFolderFails) {
    std::string error;
    EXPECT_FALSE(WriteFileAtomic((dir_ / "no" / "such" / "file").string(), std::string_view("x"), &error));
    // The error text mentions the temporary file, because creating it in the missing folder is the
    // step that fails.
    EXPECT_NE(error.find("temporary"), std::string::npos);
}

}  // namespace
}  // namespace kestrel
