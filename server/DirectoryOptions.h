// Command-line options of kestrel-directory.
#pragma once

#include <string>

#include "DirectoryRequests.h"
#include "DirectoryServer.h"
#include "RendezvousService.h"

namespace kestrel {

struct DirectoryOptions {
    RendezvousConfig rendezvous;
    DirectoryServerConfig directory;
    DirectoryRequestsConfig requests;
    std::string database = "kestrel-directory.db";  // SQLite file, created when missing
    std::string ini;  // settings file with the key word and the version server; empty: the defaults
    bool help = false;
};

// Parses argv[1..argc-1]. False with a message in error when an option is
// unknown, lacks its value or has a value out of range. The key word and
// the version server come from --ini (read by LoadDirectorySettings).
bool ParseDirectoryOptions(int argc, const char* const* argv, DirectoryOptions& options, std::string& error);

// Fills the key words and the version server of options.rendezvous and
// options.directory from the settings file options.ini ([Servers]
// ServerKeyWord, DirectoryKeyWord and VersionServer), or
// from the settings' defaults when it is empty. False with a reason when
// the file is named but cannot be read.
bool LoadDirectorySettings(DirectoryOptions& options, std::string& error);

// The --help text.
const char* DirectoryHelpText();

}  // namespace kestrel
