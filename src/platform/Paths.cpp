// The user's folders (XDG base directories).
#include "platform/Paths.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>

namespace kestrel {
namespace {

std::string Env(const char* name) {
    const char* v = std::getenv(name);
    // An empty variable counts as unset.
    return (v && *v) ? std::string(v) : std::string();
}

bool IsDir(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The documents folder the desktop's user-dirs.dirs names
// (XDG_DOCUMENTS_DIR="$HOME/Dokumente" or an absolute path); "" when none.
std::string UserDirsDocuments() {
    // Only a line starting exactly with the key counts, so indented or commented-out lines are
    // skipped. The first match decides the result.
    std::string config = Env("XDG_CONFIG_HOME");
    if (config.empty()) config = HomeDir() + "/.config";
    std::ifstream in(config + "/user-dirs.dirs");
    const std::string key = "XDG_DOCUMENTS_DIR=\"";
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind(key, 0) != 0) continue;
        const size_t end = line.find('"', key.size());
        if (end == std::string::npos) return {};
        std::string value = line.substr(key.size(), end - key.size());
        // substr(5) keeps the slash: "$HOME/Dokumente" gives HomeDir() + "/Dokumente".
        if (value.rfind("$HOME/", 0) == 0) return HomeDir() + value.substr(5);
        // A relative value, or one using any other variable, gives "".
        return value.rfind('/', 0) == 0 ? value : std::string();
    }
    return {};
}

}  // namespace

std::string HomeDir() {
    std::string home = Env("HOME");
    if (!home.empty()) return home;
    // When HOME is unset or empty, the password entry of the real user id is used.
    if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) return pw->pw_dir;
    return "/";
}

std::string ExecutablePath() {
    char buffer[4096];
    // readlink does not add a terminator, so n is used as the length. The size - 1 limit caps the
    // path at 4095 bytes.
    ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (n <= 0) return {};
    return std::string(buffer, static_cast<size_t>(n));
}

std::string ConfigDir() {
    std::string base = Env("XDG_CONFIG_HOME");
    if (base.empty()) base = HomeDir() + "/.config";
    return base + "/kestrel";
}

std::string RuntimeDir() {
    std::string dir = Env("XDG_RUNTIME_DIR");
    if (!dir.empty() && IsDir(dir)) return dir;
    // This fallback is per user under /tmp. MakeDirs' result is ignored, so the path is returned
    // even when it could not be created.
    dir = "/tmp/kestrel-" + std::to_string(getuid());
    MakeDirs(dir);
    return dir;
}

std::string DocumentsDir() {
    std::string dir = Env("XDG_DOCUMENTS_DIR");
    // Each candidate is used only if it names an existing directory; otherwise the next one is
    // tried.
    if (!dir.empty() && IsDir(dir)) return dir;
    dir = UserDirsDocuments();
    if (!dir.empty() && IsDir(dir)) return dir;
    dir = HomeDir() + "/Documents";
    if (IsDir(dir)) return dir;
    return HomeDir();
}

bool MakeDirs(const std::string& path) {
    if (path.empty()) return false;
    if (IsDir(path)) return true;
    auto slash = path.find_last_of('/');
    // Parents are created first, recursively, and their failures are ignored; the final mkdir
    // decides the result. Example: "/a/b" first runs MakeDirs("/a"), then mkdir("/a/b"). The slash
    // > 0 test stops before the root.
    if (slash != std::string::npos && slash > 0) MakeDirs(path.substr(0, slash));
    // EEXIST together with IsDir covers the folder being created by someone else in between. An
    // existing non-directory gives false.
    return mkdir(path.c_str(), 0700) == 0 || (errno == EEXIST && IsDir(path));
}

}  // namespace kestrel
