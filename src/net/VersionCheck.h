// The version check: whether it runs at this start, and what it tells the user.
#pragma once

#include <cstdint>
#include <string>

namespace kestrel {

class CDirectoryClient;
class CRegistryKey;

// What the check leaves for the window: a question to ask (download the new
// version?) or, for a manual check without news, the "no updates" notice.
struct UpdateNotice {
    bool AskToDownload = false;
    bool NoUpdates = false;
    std::string NewVersion;  // the server's version text
    std::string Text;        // the question or the notice
};

// Whether the automatic check runs at this start: when "Updated" is set
// (it is cleared), when "Started" is set and lies more than a week before
// now (seconds since 1970), or when the start counter is a multiple of 16.
bool ShouldCheckAutomatically(CRegistryKey& registry, uint32_t now, int startCounter);

// The notice for the outcome of a version report: sent tells whether it
// succeeded, newVersion is the server's text. A text starting with "V", or
// one of 1 to 3 characters, names a newer version. An automatic check keeps
// quiet about failures, and about news when the last notice was given 0 to
// 10 starts ago (lastWarn, the start counter + 1 at that notice, 0: never);
// a notice sets lastWarn. Any thread.
UpdateNotice DecideUpdateNotice(bool sent, const std::string& newVersion, bool automatic, int startCounter,
                                int& lastWarn);

// The whole check: SendUpdate, then DecideUpdateNotice with the registry's
// "LastWarn", which it updates. Blocks for the client's bounded waits: the
// directory service's thread.
UpdateNotice CheckForUpdates(CDirectoryClient& client, CRegistryKey& registry, int startCounter,
                             bool automatic);

}  // namespace kestrel
