// CLibraryCommand: the audio library from the command line (list, import, remove, move).
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "app/StartupCommandLine.h"

namespace kestrel {

// Runs "--library list | import FILE... | remove N | move N M" on the library
// folder of the settings file ("Location" of [Library]), then the program
// ends. Output lines go to out, each starting with a word that says what it
// is; errors go to err. An import shows a progress bar when out is a
// terminal and "progress" lines otherwise; Ctrl+C or SIGTERM cancels it and
// leaves the library as it was. UI thread (the only one).
class CLibraryCommand {
public:
    explicit CLibraryCommand(const StartupOptions& options);

    // Exit status: 0 done, 1 failed, 2 bad command.
    int Run(std::FILE* out, std::FILE* err);

    // The library folder the settings file of these options names.
    static std::string Folder(const StartupOptions& options);
    // The item a "--play" value names: digits are an item number of the
    // library, anything else a path. "" with error set when no item has the
    // number.
    static std::string ResolvePlayItem(const StartupOptions& options, std::string& error);

private:
    int List(std::FILE* out);
    int Import(std::FILE* out, std::FILE* err);
    int Remove(std::FILE* out, std::FILE* err);
    int Move(std::FILE* out, std::FILE* err);

    const StartupOptions& options_;
    std::string folder_;
    std::vector<std::string> args_;  // the words after "--library"
};

}  // namespace kestrel
