// The language table: translated user texts by section and entry number.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace kestrel {

// The largest language file that is read.
inline constexpr size_t kLanguageFileMaxBytes = 102400;
// A text is plain when at least this many lines start a section after a line
// end (see IsPlainLanguageText).
inline constexpr int kLanguagePlainMarks = 16;

// Deciphers a file image in place (the enciphered form of a language file).
using LanguageDecipher = std::function<void(uint8_t* data, size_t length)>;

// True when data looks like a plain language file: at least
// kLanguagePlainMarks positions p (0 <= p <= length - 5) where bytes p, p+1
// are CR LF or LF CR and byte p+2 is '['.
bool IsPlainLanguageText(const uint8_t* data, size_t length);

// The texts of one language file. Lines end at CR, LF or any run of them;
// empty lines are skipped. A line beginning with '[' starts the next section
// (the first section is 0; the rest of the line is not read), a line
// beginning with ';' is a comment, and every other line is the next entry
// of its section (the first is 0). The texts are kept in one buffer for the
// life of the table. One thread builds it; afterwards any thread may read.
class CLanguageTable {
public:
    // Builds the table from a whole file image: when it is not plain, it is
    // deciphered with decipher (when given) and tested again. False (the
    // table left empty) when it is larger than kLanguageFileMaxBytes, not
    // plain even after deciphering, or has a section header on its last line.
    bool Load(std::vector<uint8_t> image, const LanguageDecipher& decipher);
    // Reads the file whole and loads it. False as Load, or when the file
    // cannot be opened or read whole.
    bool LoadFile(const std::string& path, const LanguageDecipher& decipher);

    bool Empty() const { return sections_.empty(); }
    int SectionCount() const { return static_cast<int>(sections_.size()); }
    // The number of entries of section (0 for a section that does not exist).
    int EntryCount(int section) const;

    // The text of entry in section, or defaultText when there is none (a
    // negative section or entry, a section or entry that does not exist, or
    // an empty entry).
    const char* Lookup(int section, int entry, const char* defaultText) const;

private:
    bool Parse();

    std::vector<char> text_;
    std::vector<std::vector<const char*>> sections_;
};

// The program's table. LoadLanguage fills it once at start-up, before any
// thread but the main one runs: from the file at path, unless the mini ISDN
// mode is on, path is empty, or a table is loaded already. Every failure is
// silent (traced): the built-in texts stay. True when a table was loaded.
// Main thread, at start-up.
bool LoadLanguage(const std::string& path, bool miniIsdn, const LanguageDecipher& decipher);
// Frees the program's table (the built-in texts are used again). Main
// thread, when nothing else looks texts up.
void UnloadLanguage();
// True while the program's table is loaded. Any thread.
bool HasLanguageTable();
// The file that filled the program's table; empty while none is loaded.
// Any thread.
std::string LoadedLanguagePath();

// The program table's text for entry of section, or defaultText when the
// table has none (no table loaded, a negative section or entry, a missing
// section or entry, or an empty entry). defaultText may be null; then null
// means "no translation" and the caller keeps what it had. A returned text
// stays valid while the table exists.
// Any thread once the table has been loaded at start-up.
const char* Lookup(int section, int entry, const char* defaultText);

}  // namespace kestrel
