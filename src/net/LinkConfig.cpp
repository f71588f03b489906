// LinkConfig: what the stream transport takes from the settings, the registry and the directory client.
#include "net/LinkConfig.h"

#include "store/AppState.h"
#include "store/RegistryKey.h"
#include "store/Settings.h"

namespace kestrel {

// Each field starts from the struct's default and is overwritten only by what the INI file, the
// application state and an opened registry supply.
LinkConfig LinkConfig::Load() {
    LinkConfig config;
    CSettings settings;
    config.StreamPassPhrase = settings.GetINetStreamPassPhrase();
    config.ServerKeyWord = settings.GetServersServerKeyWord();
    config.VersionServerHost = settings.GetServersVersionServer();
    config.AlignFrames = settings.GetINetAlignFrames() != 0;
    config.DirectoryServerHost = GetAppState().directoryServer.Get();
    // The directory server chosen in the application state wins; the INI setting applies only when
    // that one is empty.
    if (config.DirectoryServerHost.empty()) config.DirectoryServerHost = settings.GetServersDirectoryServer();

    CRegistryKey registry;
    const bool open = registry.Open(true);
    // A registry that did not open, or one holding an ID of 0, falls back to the INI value.
    int globalId = open ? registry.GetGlobalID() : 0;
    if (globalId == 0) globalId = settings.GetINetGlobalID();
    config.GlobalID = static_cast<uint32_t>(globalId);
    // Without an opened registry these four keep their defaults: no pinhole, no system-chosen
    // port, port 0 and an active directory.
    if (open) {
        config.RequiresPinhole = registry.GetINetRequiresPinhole() != 0;
        config.OsAssignedPinhole = registry.GetINetOSAssignedPinhole() != 0;
        config.LastPortNumber = registry.GetINetLastPortNumber();
        config.DirectoryActive = registry.GetDirActive();
    }
    return config;
}

}  // namespace kestrel
