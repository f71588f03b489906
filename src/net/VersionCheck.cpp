// The version check: whether it runs at this start, and what it tells the user.
#include "net/VersionCheck.h"

#include "net/DirectoryClient.h"
#include "store/RegistryKey.h"

namespace kestrel {
namespace {

constexpr uint32_t kWeekSeconds = 604800;
constexpr int kQuietStarts = 10;

}  // namespace

bool ShouldCheckAutomatically(CRegistryKey& registry, uint32_t now, int start_counter) {
    bool check = false;
    if (registry.GetUpdated() != 0) {
        registry.SetUpdated(0);
        check = true;
    }
    const uint32_t started = registry.GetStarted();
    if (started != 0 && now > started && now - started > kWeekSeconds) check = true;
    return check || start_counter % 16 == 0;
}

UpdateNotice DecideUpdateNotice(bool sent, const std::string& new_version, bool automatic, int start_counter,
                                int& last_warn) {
    UpdateNotice notice;
    if (!sent) {
        if (!automatic) {
            notice.NoUpdates = true;
            notice.Text = "There are no updates available at this time.";
        }
        return notice;
    }
    // An empty text names no version: there is nothing to offer.
    const bool newer = !new_version.empty() && (new_version[0] == 'V' || new_version.size() < 4);
    if (!newer) return notice;
    if (automatic && last_warn != 0) {
        const int since = start_counter - last_warn;
        if (since >= 0 && since <= kQuietStarts) return notice;
    }
    last_warn = start_counter + 1;
    notice.AskToDownload = true;
    notice.NewVersion = new_version;
    notice.Text = "A new version (" + new_version +
                  ") is available from the Kestrel website\n\nWould you like to download it now?";
    return notice;
}

UpdateNotice CheckForUpdates(CDirectoryClient& client, CRegistryKey& registry, int start_counter,
                             bool automatic) {
    std::string new_version;
    const bool sent = client.SendUpdate(new_version, automatic);
    int last_warn = registry.GetLastWarn();
    const int before = last_warn;
    UpdateNotice notice = DecideUpdateNotice(sent, new_version, automatic, start_counter, last_warn);
    if (last_warn != before) registry.SetLastWarn(last_warn);
    return notice;
}

}  // namespace kestrel
