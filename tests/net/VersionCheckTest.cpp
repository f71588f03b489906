/*
 * Checks the two update-check decisions. DecideUpdateNotice turns a check result into the text and
 * whether to offer a download, and keeps a last-warned start count so automatic checks do not
 * repeat the offer too often. ShouldCheckAutomatically decides from stored times, a flag and the
 * start count whether to check at all, using a CRegistryKey backed by an .ini file unique to this
 * process.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "net/VersionCheck.h"
#include "store/RegistryKey.h"

namespace kestrel {
namespace {

TEST(VersionCheck, WhatTheUserIsTold) {
    int lastWarn = 0;
    // "V1.9a." offers the download, and lastWarn becomes the start count plus one (5 becomes 6).
    UpdateNotice notice = DecideUpdateNotice(true, "V1.9a.", false, 5, lastWarn);
    EXPECT_TRUE(notice.AskToDownload);
    EXPECT_EQ(
        notice.Text,
        "A new version (V1.9a.) is available from the Kestrel website\n\nWould you like to download it now?");
    EXPECT_EQ(lastWarn, 6);

    struct Case {
        const char* name;
        bool sent;
        const char* text;
        bool automatic;
        bool ask;
        bool noUpdates;
    };
    // A failed manual check says there are no updates, while a failed automatic one says nothing.
    // "1.9" offers a download, but "1.9a." and "" do not, and lastWarn moves only when the
    // download is offered.
    const Case cases[] = {
        {"manual, failed", false, "", false, false, true},
        {"automatic, failed", false, "", true, false, false},
        {"short text", true, "1.9", false, true, false},
        {"other text", true, "1.9a.", false, false, false},
        {"empty text", true, "", false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int warn = 0;
        const UpdateNotice n = DecideUpdateNotice(c.sent, c.text, c.automatic, 3, warn);
        EXPECT_EQ(n.AskToDownload, c.ask);
        EXPECT_EQ(n.NoUpdates, c.noUpdates);
        if (c.noUpdates) {
            EXPECT_EQ(n.Text, "There are no updates available at this time.");
        }
        EXPECT_EQ(warn, c.ask ? 4 : 0);
    }
}

TEST(VersionCheck, AutomaticNoticesAtMostOnceInTwelveStarts) {
    int lastWarn = 0;
    EXPECT_TRUE(DecideUpdateNotice(true, "V1.9a.", true, 32, lastWarn).AskToDownload);
    EXPECT_EQ(lastWarn, 33);
    // An automatic offer needs the start count minus lastWarn to be at least 11: 7 and 10 are
    // refused, and 52 − 41 = 11 is offered. A manual check ignores the gap but still moves
    // lastWarn.
    EXPECT_FALSE(DecideUpdateNotice(true, "V1.9a.", true, 40, lastWarn).AskToDownload);  // 40 - 33 = 7
    EXPECT_FALSE(DecideUpdateNotice(true, "V1.9a.", true, 43, lastWarn).AskToDownload);  // 10
    EXPECT_TRUE(DecideUpdateNotice(true, "V1.9a.", false, 40, lastWarn).AskToDownload);  // manual: always
    EXPECT_EQ(lastWarn, 41);
    EXPECT_TRUE(DecideUpdateNotice(true, "V1.9a.", true, 52, lastWarn).AskToDownload);  // 11
    EXPECT_EQ(lastWarn, 53);
}

TEST(VersionCheck, WhenTheAutomaticCheckRuns) {
    const std::filesystem::path path = std::filesystem::temp_directory_path() /
                                       ("kestrel-versioncheck-" + std::to_string(getpid()) + ".ini");
    CRegistryKey registry(path.string());
    ASSERT_TRUE(registry.Open());
    // A fixed "now" keeps the results independent of the clock.
    const uint32_t now = 1700000000;
    EXPECT_FALSE(ShouldCheckAutomatically(registry, now, 5));
    EXPECT_TRUE(ShouldCheckAutomatically(registry, now, 32));
    // More than 604800 seconds since the recorded start triggers a check; exactly 604800 does not.
    registry.SetStarted(now - 604801);
    EXPECT_TRUE(ShouldCheckAutomatically(registry, now, 5));
    registry.SetStarted(now - 604800);
    EXPECT_FALSE(ShouldCheckAutomatically(registry, now, 5));
    // The Updated flag forces one check and is cleared by it, so the next call is false again.
    registry.SetUpdated(1);
    EXPECT_TRUE(ShouldCheckAutomatically(registry, now, 5));
    EXPECT_EQ(registry.GetUpdated(), 0);
    EXPECT_FALSE(ShouldCheckAutomatically(registry, now, 5));
    std::filesystem::remove(path);
}

}  // namespace
}  // namespace kestrel
