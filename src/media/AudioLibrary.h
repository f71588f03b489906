// CAudioLibrary: the library folder of numbered audio items and their naming and numbering.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kestrel {

// One item of the library.
struct LibraryItem {
    int number = 0;    // 1 ... 998
    std::string name;  // the file name without its number, blank and extension
    int channels = 0;  // 2 for ".spcm", 1 for ".mpcm"
    std::string path;  // folder/file name
};

// An item is a file in the library folder named from a four-digit number, a
// blank, a name and ".spcm" (two channels) or ".mpcm" (one channel), for
// example "0007 Station ident.spcm"; it holds headerless 16-bit little-endian
// PCM at 48000 Hz. The number identifies the item. Number 0 is used only for
// a moment while an item is moved.
//
// Renumbering never replaces a file: it fails when the new number is taken,
// so two items never share a number. One thread at a time (the UI thread, or
// the headless host's).
class CAudioLibrary {
public:
    static constexpr int kMaxNumber = 998;
    static constexpr const char* kStereoExtension = ".spcm";
    static constexpr const char* kMonoExtension = ".mpcm";

    explicit CAudioLibrary(std::string folder);

    const std::string& Folder() const { return folder_; }
    // Creates the folder (and its parents) when missing; false when it cannot.
    bool CreateFolder() const;

    // The items of the folder, ordered by number (an unreadable folder has none).
    std::vector<LibraryItem> Items() const;
    // Path of the item with this number; "" when there is none.
    std::string ItemPath(int number) const;
    // The first number from 1 to 998 that no file name in the folder starts
    // with (in four digits); 0 when all are taken.
    int FindFreeNumber() const;
    // True when a file name in the folder starts with number's four digits.
    bool NumberTaken(int number) const { return !FileWithNumber(number).empty(); }

    // Renames the file of number `from` to number `to`, keeping the rest of
    // its name. False when no file has number `from`, a file has number `to`
    // already, or the rename fails.
    bool Renumber(int from, int to) const;
    // Deletes item `number` and closes the gap: number+1 becomes number,
    // number+2 becomes number+1 and so on up to the first number missing.
    // False when the item does not exist or cannot be deleted.
    bool Remove(int number) const;
    // Moves item `from` to place `to`, shifting the items between by one
    // towards `from`. Returns the number the item has afterwards: `to` when
    // every number between is taken, else the place next to the first gap
    // (nothing is lost or doubled); 0 when `from` does not exist or cannot
    // be renamed; `from` when `to` equals it.
    int Move(int from, int to) const;

    // The file name of an item: "%04d <name><extension>".
    static std::string ItemFileName(int number, std::string_view name, int channels);
    // An item's name from the path of the file it is imported from: the file
    // name without folder and extension, cut (at a character boundary) so
    // that the item's file name stays within the file system's 255 bytes.
    static std::string ItemNameFor(std::string_view sourcePath);
    // The four-digit form of a number.
    static std::string NumberText(int number);

private:
    // Names of the files of the folder (not of sub-folders).
    std::vector<std::string> FileNames() const;
    // File name of the first file starting with number's four digits; "".
    std::string FileWithNumber(int number) const;

    std::string folder_;
};

}  // namespace kestrel
