// The user's folders (XDG base directories).
#pragma once

#include <string>

namespace kestrel {

// $XDG_CONFIG_HOME/kestrel, else ~/.config/kestrel. Not created.
std::string ConfigDir();
// $XDG_RUNTIME_DIR, else /tmp/kestrel-<uid> (created 0700 when missing).
std::string RuntimeDir();
// The user's documents folder: $XDG_DOCUMENTS_DIR, else the one the
// desktop's user-dirs.dirs names (in $XDG_CONFIG_HOME, else ~/.config),
// else ~/Documents; the first that exists, else the home folder.
std::string DocumentsDir();
// The home folder ($HOME, else the password database, else "/").
std::string HomeDir();
// The running program's file (from /proc/self/exe); "" when unknown.
std::string ExecutablePath();
// Creates a folder and its parents (mode 0700 for new ones); true when it exists.
bool MakeDirs(const std::string& path);

}  // namespace kestrel
