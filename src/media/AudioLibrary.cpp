// CAudioLibrary: the library folder of numbered audio items and their naming and numbering.
#include "media/AudioLibrary.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "platform/Paths.h"

namespace kestrel {
namespace {

namespace fs = std::filesystem;

// Byte limit for a whole item file name; the next two constants are the fixed parts that surround
// the name in every item file name.
constexpr size_t kMaxFileNameBytes = 255;
constexpr size_t kNumberPrefixBytes = 5;  // four digits and a blank
constexpr size_t kExtensionBytes = 5;     // ".spcm" or ".mpcm"

bool EndsWith(std::string_view text, std::string_view tail) {
    return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
}

// The number of a file name that starts with four digits; -1 otherwise.
int LeadingNumber(std::string_view fileName) {
    // Only the first four bytes are examined: "0007 x.spcm" gives 7, "12ab" gives -1, and "00071"
    // also gives 7 because a fifth digit is not looked at.
    if (fileName.size() < 4) return -1;
    int n = 0;
    for (size_t i = 0; i < 4; ++i) {
        if (fileName[i] < '0' || fileName[i] > '9') return -1;
        n = n * 10 + (fileName[i] - '0');
    }
    return n;
}

}  // namespace

CAudioLibrary::CAudioLibrary(std::string folder) : folder_(std::move(folder)) {}

bool CAudioLibrary::CreateFolder() const {
    return MakeDirs(folder_);
}

std::string CAudioLibrary::NumberText(int number) {
    char text[16];
    // %04d pads to four digits, so 7 becomes "0007"; numbers with more digits come out longer,
    // still within the 16-byte buffer.
    std::snprintf(text, sizeof text, "%04d", number);
    return text;
}

std::string CAudioLibrary::ItemFileName(int number, std::string_view name, int channels) {
    // ItemFileName(7, "Station ident", 2) gives "0007 Station ident.spcm"; every channel count
    // other than 1 gets the stereo extension.
    return NumberText(number) + " " + std::string(name) + (channels == 1 ? kMonoExtension : kStereoExtension);
}

std::string CAudioLibrary::ItemNameFor(std::string_view sourcePath) {
    // Only '/' is treated as a folder separator.
    if (size_t slash = sourcePath.find_last_of('/'); slash != std::string_view::npos)
        sourcePath.remove_prefix(slash + 1);
    // dot > 0 keeps a name that starts with a dot, such as ".wav", from becoming empty; only the
    // last dot is cut, so "a.b.wav" gives "a.b".
    if (size_t dot = sourcePath.find_last_of('.'); dot != std::string_view::npos && dot > 0)
        sourcePath = sourcePath.substr(0, dot);
    // 255 - 5 - 5 leaves 245 bytes for the name.
    constexpr size_t kMaxName = kMaxFileNameBytes - kNumberPrefixBytes - kExtensionBytes;
    if (sourcePath.size() > kMaxName) {
        size_t cut = kMaxName;
        // Back up over UTF-8 continuation bytes so no character is split.
        while (cut > 0 && (static_cast<unsigned char>(sourcePath[cut]) & 0xC0) == 0x80) --cut;
        sourcePath = sourcePath.substr(0, cut);
    }
    return std::string(sourcePath);
}

std::vector<std::string> CAudioLibrary::FileNames() const {
    std::vector<std::string> names;
    std::error_code ec;
    // Iteration stops at the first error, so a missing or unreadable folder yields an empty list.
    for (fs::directory_iterator it(folder_, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code typeError;
        // An entry whose type cannot be read makes is_directory return false, so it is listed as a
        // file.
        if (it->is_directory(typeError)) continue;
        names.push_back(it->path().filename().string());
    }
    return names;
}

std::vector<LibraryItem> CAudioLibrary::Items() const {
    std::vector<LibraryItem> items;
    for (const std::string& file : FileNames()) {
        // Files with neither extension, numbers of 0 or above 998, and names shorter than prefix
        // plus extension are skipped, as are hidden temporary files, which fail the digit check.
        const bool stereo = EndsWith(file, kStereoExtension);
        if (!stereo && !EndsWith(file, kMonoExtension)) continue;
        const int number = LeadingNumber(file);
        if (number < 1 || number > kMaxNumber || file.size() < kNumberPrefixBytes + kExtensionBytes) continue;
        LibraryItem item;
        item.number = number;
        // Drops the five prefix bytes and five extension bytes: "0007 Station ident.spcm" gives
        // "Station ident"; the blank after the digits is not checked.
        item.name = file.substr(kNumberPrefixBytes, file.size() - kNumberPrefixBytes - kExtensionBytes);
        item.channels = stereo ? 2 : 1;
        item.path = folder_ + "/" + file;
        items.push_back(std::move(item));
    }
    std::sort(items.begin(), items.end(), [](const LibraryItem& a, const LibraryItem& b) {
        // Equal numbers are ordered by path, so the order is the same on every call.
        return a.number != b.number ? a.number < b.number : a.path < b.path;
    });
    return items;
}

std::string CAudioLibrary::ItemPath(int number) const {
    // Only valid items are searched, so a non-item file carrying this number still gives "".
    for (const LibraryItem& item : Items())
        if (item.number == number) return item.path;
    return {};
}

std::string CAudioLibrary::FileWithNumber(int number) const {
    std::vector<std::string> names = FileNames();
    // Sorting makes the choice among several files sharing a number the same on every call; unlike
    // Items, any file with four leading digits counts here.
    std::sort(names.begin(), names.end());
    for (const std::string& file : names)
        if (LeadingNumber(file) == number) return file;
    return {};
}

int CAudioLibrary::FindFreeNumber() const {
    // Every file whose name starts with four digits reserves its number, whether or not it is a
    // valid item.
    std::vector<bool> taken(kMaxNumber + 1, false);
    for (const std::string& file : FileNames()) {
        const int number = LeadingNumber(file);
        if (number >= 1 && number <= kMaxNumber) taken[static_cast<size_t>(number)] = true;
    }
    for (int number = 1; number <= kMaxNumber; ++number)
        if (!taken[static_cast<size_t>(number)]) return number;
    return 0;
}

bool CAudioLibrary::Renumber(int from, int to) const {
    const std::string file = FileWithNumber(from);
    if (file.empty() || !FileWithNumber(to).empty()) return false;
    std::error_code ec;
    // substr(4) keeps everything after the digits, so "0007 Station ident.spcm" renumbered to 12
    // becomes "0012 Station ident.spcm".
    fs::rename(folder_ + "/" + file, folder_ + "/" + NumberText(to) + file.substr(4), ec);
    return !ec;
}

bool CAudioLibrary::Remove(int number) const {
    const std::string path = ItemPath(number);
    if (path.empty()) return false;
    std::error_code ec;
    if (!fs::remove(path, ec)) return false;
    // Each following number is shifted down until Renumber fails at the first missing one:
    // removing 3 with 4, 5 and 7 present renames 4 to 3 and 5 to 4, then stops at 6.
    for (int n = number; n < kMaxNumber && Renumber(n + 1, n); ++n) {
    }
    return true;
}

int CAudioLibrary::Move(int from, int to) const {
    if (ItemPath(from).empty()) return 0;
    if (to == from) return from;
    // The item is parked under number 0 so that its own number is free for the shift.
    if (!Renumber(from, 0)) return 0;
    // Each rename frees the number it came from; the item takes the last one
    // freed, which is `to` unless a gap stopped the shift early.
    int place = from;
    if (to < from) {
        // Moving 5 to 2 renames 4 to 5, 3 to 4, 2 to 3, then the item from 0 to 2; if 3 were
        // missing, the loop stops after 4 to 5 and the item takes 4.
        for (int n = from - 1; n >= to && Renumber(n, n + 1); --n) place = n;
    } else {
        for (int n = from + 1; n <= to && Renumber(n, n - 1); ++n) place = n;
    }
    // If this last rename fails, the item keeps number 0 and 0 is returned.
    return Renumber(0, place) ? place : 0;
}

}  // namespace kestrel
