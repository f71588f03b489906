// A profile file (INI format) read and edited in memory, with the lookup rules of the private-profile API.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrel {

// Holds the lines of one INI file and answers lookups the way the classic
// profile functions do:
//  - section and key names are compared without regard to (ASCII) case, and
//    blanks around names and values do not count;
//  - the first matching section is the only one consulted, and within it the
//    first matching key wins;
//  - a value enclosed in one pair of matching single or double quotes is
//    returned without them;
//  - lines starting with ';' are comments; a line without '=' is not a key.
// Editing a key rewrites only that key's line, so other sections, comments,
// unknown keys, the order of lines and the line-ending style stay as they
// were. Any bytes at all parse without failing.
//
// Not thread-safe; an object belongs to one thread at a time.
class IniFile {
public:
    // The longest text GetString returns.
    static constexpr size_t kMaxStringChars = 120;

    IniFile() = default;
    explicit IniFile(std::string_view text) { Parse(text); }

    // Replaces the contents with the parsed text.
    void Parse(std::string_view text);
    // Reads a file. A file that does not exist gives an empty profile and
    // true. Any other failure (unreadable, a folder) gives false, leaves the
    // profile empty and sets error(); a caller must then not save over the file.
    bool Load(const std::string& path);
    // Writes the text atomically (temporary file, flush, rename): the old file
    // stays whole when this fails. mode as for AtomicFileWriter. False on
    // failure, with error() set.
    bool Save(const std::string& path, int mode = -1);
    // The file's text as Save would write it.
    std::string Text() const;

    // The value of the first `key` in the first `section`: blanks trimmed and
    // enclosing quotes removed, not length-limited. nullopt when absent.
    std::optional<std::string> Find(std::string_view section, std::string_view key) const;
    // Find cut to kMaxStringChars; `def` (also cut) when absent.
    std::string GetString(std::string_view section, std::string_view key, std::string_view def) const;
    // The integer read: the value parsed by ParseInt; `def` when the key is
    // absent or its text does not start with a number.
    int GetInt(std::string_view section, std::string_view key, int def) const;

    // Sets a key's value, adding the key at the end of its section, or the
    // section at the end of the file, when missing. False (nothing changed)
    // when a name is empty after trimming, or a name or the value holds a
    // character the format cannot carry: CR, LF or NUL anywhere, ']' in a
    // section name, '=' in a key name, or a key name starting with '[' or ';'.
    bool SetString(std::string_view section, std::string_view key, std::string_view value);
    // The names of the sections in file order, each name once (first spelling).
    std::vector<std::string> SectionNames() const;
    // Removes every line of `key` in the first `section`. True when one was removed.
    bool DeleteKey(std::string_view section, std::string_view key);

    // The profile integer of a text: leading blanks, an optional '+' or '-',
    // then decimal digits up to the first other character. Values beyond 32
    // bits wrap as they do in 32-bit arithmetic. nullopt when no digit follows.
    static std::optional<int> ParseInt(std::string_view text);

    // True when two names are equal without regard to ASCII case.
    static bool SameName(std::string_view a, std::string_view b);

    // The text to store so that reading gives back exactly `value`: the value
    // itself, or the value in double quotes when it has blanks at either end
    // or is itself enclosed in a pair of quotes.
    static std::string Quoted(std::string_view value);

    const std::string& error() const { return error_; }

private:
    // Index of the first line of the first section called `section`, or npos.
    size_t FindSection(std::string_view section) const;
    // Index of the first key line called `key` in the section whose header is
    // at `header`, or npos.
    size_t FindKey(size_t header, std::string_view key) const;
    // One past the last line of the section whose header is at `header`.
    size_t SectionEnd(size_t header) const;

    std::vector<std::string> lines_;
    bool crlf_ = true;      // new lines end with CR LF (the file's own style)
    bool finalEol_ = true;  // the last line ends with a line break
    bool bom_ = false;
    std::string error_;
};

}  // namespace kestrel
