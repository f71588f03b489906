/*
 * Tests a per-name lock file at "<dir>/<name>.lock" that only one holder can own at a time.
 * Acquire returns kAcquired, kHeldElsewhere or kFailed. Releasing or destroying the holder frees
 * the name. A symlink, a folder or a missing directory in the file's place makes Acquire fail with
 * an error text.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/InstanceLock.h"
#include "support/TempFolder.h"

namespace kestrel {
namespace {

namespace fs = std::filesystem;

class InstanceLockTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(folder_.Made());
        dir_ = folder_.Path().string();
    }
    test::TempFolder folder_{"kestrel-lock"};
    std::string dir_;
};

TEST_F(InstanceLockTest, OnlyOneHolderAtATime) {
    InstanceLock first;
    ASSERT_EQ(first.Acquire(dir_, "KestrelMarlinFreeClass"), InstanceLock::Result::kAcquired);
    EXPECT_TRUE(first.IsHeld());
    EXPECT_EQ(first.Path(), dir_ + "/KestrelMarlinFreeClass.lock");
    // The lock file is created with owner read and write only (0600).
    EXPECT_EQ(fs::status(first.Path()).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
    // IsLockedElsewhere checks the file by path, so it reports the lock even though the holder is
    // in this process.
    EXPECT_TRUE(InstanceLock::IsLockedElsewhere(first.Path()));
    // Acquiring again on the object that already holds the lock still reports kAcquired.
    EXPECT_EQ(first.Acquire(dir_, "KestrelMarlinFreeClass"), InstanceLock::Result::kAcquired);

    // A second open of the file is a second holder, even in this process.
    InstanceLock second;
    EXPECT_EQ(second.Acquire(dir_, "KestrelMarlinFreeClass"), InstanceLock::Result::kHeldElsewhere);
    EXPECT_FALSE(second.IsHeld());
    // After kHeldElsewhere the same object can still acquire another name, which is a different
    // file.
    EXPECT_EQ(second.Acquire(dir_, "OtherClass"), InstanceLock::Result::kAcquired);

    first.Release();
    EXPECT_FALSE(InstanceLock::IsLockedElsewhere(dir_ + "/KestrelMarlinFreeClass.lock"));
    InstanceLock third;
    EXPECT_EQ(third.Acquire(dir_, "KestrelMarlinFreeClass"), InstanceLock::Result::kAcquired);
}

TEST_F(InstanceLockTest, EndsWhenTheObjectGoes) {
    {
        InstanceLock lock;
        ASSERT_EQ(lock.Acquire(dir_, "App"), InstanceLock::Result::kAcquired);
    }
    InstanceLock again;
    EXPECT_EQ(again.Acquire(dir_, "App"), InstanceLock::Result::kAcquired);
}

TEST_F(InstanceLockTest, RefusesPlantedOrUnreachableFiles) {
    fs::path target = fs::path(dir_) / "elsewhere";
    {
        std::FILE* f = std::fopen(target.c_str(), "w");
        ASSERT_NE(f, nullptr);
        std::fclose(f);
    }
    // A symlink named Linked.lock, pointing to a regular file, makes Acquire return kFailed with
    // an error text instead of locking the file the link points to.
    fs::create_symlink(target, fs::path(dir_) / "Linked.lock");
    InstanceLock linked;
    EXPECT_EQ(linked.Acquire(dir_, "Linked"), InstanceLock::Result::kFailed);
    EXPECT_FALSE(linked.ErrorText().empty());

    fs::create_directory(fs::path(dir_) / "Folder.lock");
    InstanceLock folder;
    EXPECT_EQ(folder.Acquire(dir_, "Folder"), InstanceLock::Result::kFailed);

    InstanceLock missing;
    EXPECT_EQ(missing.Acquire(dir_ + "/no/such/folder", "App"), InstanceLock::Result::kFailed);
    // The error text includes the directory that could not be reached.
    EXPECT_NE(missing.ErrorText().find("no/such/folder"), std::string::npos);
}

}  // namespace
}  // namespace kestrel
