// The version check: whether it runs at this start, and what it tells the user.
#include "net/VersionCheck.h"

#include "net/DirectoryClient.h"
#include "store/RegistryKey.h"

namespace kestrel {
namespace {

// 7 × 24 × 3600 seconds.
constexpr uint32_t kWeekSeconds = 604800;
constexpr int kQuietStarts = 10;

}  // namespace

bool ShouldCheckAutomatically(CRegistryKey& registry, uint32_t now, int startCounter) {
    bool check = false;
    // "Updated" triggers one check: it is cleared here, so the next start does not check on its
    // account.
    if (registry.GetUpdated() != 0) {
        registry.SetUpdated(0);
        check = true;
    }
    const uint32_t started = registry.GetStarted();
    // now > started keeps the unsigned subtraction from wrapping when the clock reads earlier than
    // "Started". Example: started 1,000,000 and now 1,700,000 give 700,000 > 604,800, so a check
    // runs.
    if (started != 0 && now > started && now - started > kWeekSeconds) check = true;
    // Counter 32 checks and 33 does not; 0 also checks.
    return check || startCounter % 16 == 0;
}

UpdateNotice DecideUpdateNotice(bool sent, const std::string& newVersion, bool automatic, int startCounter,
                                int& lastWarn) {
    UpdateNotice notice;
    if (!sent) {
        if (!automatic) {
            notice.NoUpdates = true;
            notice.Text = "There are no updates available at this time.";
        }
        return notice;
    }
    // An empty text names no version: there is nothing to offer.
    const bool newer = !newVersion.empty() && (newVersion[0] == 'V' || newVersion.size() < 4);
    if (!newer) return notice;
    // Manual checks ignore the quiet period. Example: a notice at counter 20 stored lastWarn 21;
    // at counter 25 since is 4, so the check stays quiet; at 32 since is 11, so the notice is
    // given.
    if (automatic && lastWarn != 0) {
        const int since = startCounter - lastWarn;
        if (since >= 0 && since <= kQuietStarts) return notice;
    }
    // The +1 keeps lastWarn non-zero even for a notice at counter 0, since 0 means "never".
    lastWarn = startCounter + 1;
    notice.AskToDownload = true;
    notice.NewVersion = newVersion;
    notice.Text = "A new version (" + newVersion +
                  ") is available from the Kestrel website\n\nWould you like to download it now?";
    return notice;
}

UpdateNotice CheckForUpdates(CDirectoryClient& client, CRegistryKey& registry, int startCounter,
                             bool automatic) {
    std::string newVersion;
    const bool sent = client.SendUpdate(newVersion, automatic);
    int lastWarn = registry.GetLastWarn();
    const int before = lastWarn;
    UpdateNotice notice = DecideUpdateNotice(sent, newVersion, automatic, startCounter, lastWarn);
    // The registry is written only when a notice changed lastWarn.
    if (lastWarn != before) registry.SetLastWarn(lastWarn);
    return notice;
}

}  // namespace kestrel
