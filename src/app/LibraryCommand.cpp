// CLibraryCommand: the audio library from the command line (list, import, remove, move).
#include "app/LibraryCommand.h"

#include <unistd.h>

#include <charconv>
#include <filesystem>
#include <system_error>

#include "media/AudioLibrary.h"
#include "media/LibraryImport.h"
#include "platform/TerminationSignals.h"
#include "store/Settings.h"

namespace kestrel {
namespace {

constexpr int kBarWidth = 30;

// A whole decimal number in [1, CAudioLibrary::kMaxNumber]; 0 otherwise.
int ParseNumber(const std::string& text) {
    // from_chars takes no sign or spaces and fails on overflow, and the end check rejects trailing
    // text. So "12a" and "+3" give 0, while "007" gives 7.
    int value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || value < 1 ||
        value > CAudioLibrary::kMaxNumber)
        return 0;
    return value;
}

// An empty text counts as a path, not as a number.
bool AllDigits(const std::string& text) {
    if (text.empty()) return false;
    for (char c : text)
        if (c < '0' || c > '9') return false;
    return true;
}

CSettings SettingsOf(const StartupOptions& options) {
    return options.iniPath.empty() ? CSettings() : CSettings(options.iniPath);
}

void DrawBar(std::FILE* out, const std::string& path, int percent) {
    // Integer division rounds down: 50% gives 15 '#' and 15 '.', and 99% gives 29 '#' and one '.'.
    const int filled = percent * kBarWidth / 100;
    // The leading '\r' returns to the start of the line, so each bar overwrites the one before;
    // the flush makes it show before the next step.
    std::fprintf(out, "\r[%s%s] %3d%% %s", std::string(static_cast<size_t>(filled), '#').c_str(),
                 std::string(static_cast<size_t>(kBarWidth - filled), '.').c_str(), percent, path.c_str());
    std::fflush(out);
}

}  // namespace

CLibraryCommand::CLibraryCommand(const StartupOptions& options)
    : options_(options), folder_(Folder(options)), args_(options.library) {}

std::string CLibraryCommand::Folder(const StartupOptions& options) {
    return SettingsOf(options).GetLibraryLocation();
}

std::string CLibraryCommand::ResolvePlayItem(const StartupOptions& options, std::string& error) {
    // Anything with a non-digit goes back unchanged and unchecked as a path.
    if (!AllDigits(options.play)) return options.play;
    const std::string folder = Folder(options);
    // Digits out of range, such as "0", give 0 here and then the error below, as does a number
    // with no item.
    const int number = ParseNumber(options.play);
    std::string path = number != 0 ? CAudioLibrary(folder).ItemPath(number) : std::string();
    if (path.empty()) error = "--play: the library in " + folder + " has no item " + options.play;
    return path;
}

int CLibraryCommand::Run(std::FILE* out, std::FILE* err) {
    // A verb with the wrong count of words, such as "remove" alone or "list x", falls through to
    // the usage line and status 2.
    const std::string verb = args_.empty() ? std::string() : args_[0];
    if (verb == "list" && args_.size() == 1) return List(out);
    if (verb == "import" && args_.size() >= 2) return Import(out, err);
    if (verb == "remove" && args_.size() == 2) return Remove(out, err);
    if (verb == "move" && args_.size() == 3) return Move(out, err);
    std::fprintf(
        err, "kestrel: --library needs list, import FILE..., remove N or move N M (try 'kestrel --help')\n");
    return 2;
}

int CLibraryCommand::List(std::FILE* out) {
    for (const LibraryItem& item : CAudioLibrary(folder_).Items()) {
        std::error_code ec;
        const auto bytes = std::filesystem::file_size(item.path, ec);
        // A file whose size cannot be read lists as 0.000 s. Otherwise seconds = bytes / (2 *
        // channels * 48000), so 1,920,000 bytes of stereo list as 10.000.
        const double seconds = ec ? 0.0 : static_cast<double>(bytes) / (2.0 * item.channels * 48000);
        std::fprintf(out, "item %d %s %.3f %s\n", item.number, item.channels == 1 ? "mono" : "stereo",
                     seconds, item.name.c_str());
    }
    return 0;
}

int CLibraryCommand::Import(std::FILE* out, std::FILE* err) {
    CAudioLibrary library(folder_);
    // The folder is made before any file is started; failing here ends the command with status 1
    // and imports nothing.
    if (!library.CreateFolder()) {
        std::fprintf(err, "kestrel: cannot create the library folder %s\n", folder_.c_str());
        return 1;
    }
    const RateQuality quality =
        SettingsOf(options_).GetAudioHighQualitySRC() != 0 ? RateQuality::kHigh : RateQuality::kStandard;
    const bool terminal = isatty(fileno(out)) != 0;
    // Polled without blocking at each step below. A signal turns into Cancel, and the loop keeps
    // stepping until Step gives a result other than kMore.
    TerminationSignals signals;
    CLibraryImport import(library, quality);
    // One file after the other; the queue stops at a file that cannot be
    // started, as the window's import does.
    for (size_t i = 1; i < args_.size(); ++i) {
        const std::string& path = args_[i];
        if (!import.Start(path)) {
            std::fprintf(err, "kestrel: %s\n", import.ErrorText().c_str());
            return 1;
        }
        if (terminal) {
            std::fprintf(out, "%s\n", CLibraryImport::kProgressTitle);
            DrawBar(out, path, 0);
        }
        int shown = 0;
        CLibraryImport::StepResult result;
        while ((result = import.Step()) == CLibraryImport::StepResult::kMore) {
            if (signals.Wait(0) != 0) import.Cancel();
            const int percent = import.Percent();
            if (terminal && percent != shown) {
                DrawBar(out, path, percent);
            } else if (!terminal && percent / 10 > shown / 10) {
                std::fprintf(out, "progress %d %s\n", percent / 10 * 10, path.c_str());
            }
            shown = percent;
        }
        if (terminal) {
            // A cancelled or failed import keeps its partial bar; the newline ends the bar's line
            // in every case.
            if (result == CLibraryImport::StepResult::kDone) DrawBar(out, path, 100);
            std::fputc('\n', out);
        }
        switch (result) {
            case CLibraryImport::StepResult::kDone:
                std::fprintf(out, "imported %d %s\n", import.Number(), import.ItemPath().c_str());
                // Flushed so that a process reading the output sees each imported item as soon as
                // it is done.
                std::fflush(out);
                break;
            case CLibraryImport::StepResult::kCancelled:
                std::fprintf(err, "kestrel: the import of %s was cancelled\n", path.c_str());
                return 1;
            // Any other result is a failure. Returning here leaves the files imported before it in
            // the library and does not start the rest.
            default:
                std::fprintf(err, "kestrel: %s\n", import.ErrorText().c_str());
                return 1;
        }
    }
    return 0;
}

int CLibraryCommand::Remove(std::FILE* out, std::FILE* err) {
    const int number = ParseNumber(args_[1]);
    CAudioLibrary library(folder_);
    // An unparsable number and a number with no item get the same message and status 1.
    if (number == 0 || library.ItemPath(number).empty()) {
        std::fprintf(err, "kestrel: the library in %s has no item %s\n", folder_.c_str(), args_[1].c_str());
        return 1;
    }
    if (!library.Remove(number)) {
        std::fprintf(err, "kestrel: item %d could not be removed\n", number);
        return 1;
    }
    std::fprintf(out, "removed %d\n", number);
    return 0;
}

int CLibraryCommand::Move(std::FILE* out, std::FILE* err) {
    const int from = ParseNumber(args_[1]);
    const int to = ParseNumber(args_[2]);
    CAudioLibrary library(folder_);
    if (from == 0 || library.ItemPath(from).empty()) {
        std::fprintf(err, "kestrel: the library in %s has no item %s\n", folder_.c_str(), args_[1].c_str());
        return 1;
    }
    // The target is only range-checked, not looked up, so it may lie past the last item. A bad
    // target is a usage error, status 2.
    if (to == 0) {
        std::fprintf(err, "kestrel: %s is not an item number (1 to %d)\n", args_[2].c_str(),
                     CAudioLibrary::kMaxNumber);
        return 2;
    }
    // The number where Move placed the item is what gets printed, not the asked number; 0 means it
    // failed.
    const int landed = library.Move(from, to);
    if (landed == 0) {
        std::fprintf(err, "kestrel: item %d could not be moved\n", from);
        return 1;
    }
    std::fprintf(out, "moved %d %d\n", from, landed);
    return 0;
}

}  // namespace kestrel
