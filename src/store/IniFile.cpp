// A profile file (INI format) read and edited in memory, with the lookup rules of the private-profile API.
#include "store/IniFile.h"

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>

#include "platform/AtomicFile.h"

namespace kestrel {
namespace {

constexpr size_t npos = std::string::npos;
// This is the UTF-8 byte order mark; Parse strips it, and Text writes it back only when the loaded
// file began with it.
constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";

// '\n' is not included because Parse has already split on it; '\r' is included so the trailing
// '\r' of a CRLF line is trimmed when the line is classified.
bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f';
}

std::string_view Trim(std::string_view s) {
    while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
    while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
    return s;
}

// The comparison is ASCII only and does not depend on the locale: names that differ only in case
// within A to Z match, and other bytes must be equal.
char LowerAscii(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// name and value view into the line given to Classify and are valid only while that string is
// unchanged.
struct LineInfo {
    enum Kind { kOther, kSection, kKey } kind = kOther;
    std::string_view name;
    std::string_view value;
};

// For example, "  Port = \"a b\" \r" gives a key named "Port" with the value "\"a b\"" (Unquote
// removes the quotes later), "=5" has an empty name and counts as other, and ';' marks a comment
// only after leading blanks.
LineInfo Classify(std::string_view line) {
    LineInfo info;
    std::string_view t = Trim(line);
    if (t.empty() || t.front() == ';') return info;
    if (t.front() == '[') {
        size_t close = t.find(']');
        if (close != npos) {
            info.kind = LineInfo::kSection;
            // For "[TCP]", close is 4 and substr(1, 3) gives "TCP"; "[]" is a section with an
            // empty name, and any text after ']' is ignored.
            info.name = Trim(t.substr(1, close - 1));
            return info;
        }
        // A header without its ']' is read like any other line.
    }
    size_t eq = t.find('=');
    if (eq == npos) return info;
    info.name = Trim(t.substr(0, eq));
    if (info.name.empty()) return info;
    info.kind = LineInfo::kKey;
    info.value = Trim(t.substr(eq + 1));
    return info;
}

// Exactly one matching pair of quotes is removed; mismatched quotes or a lone '"' are kept as they
// are.
std::string_view Unquote(std::string_view v) {
    if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front()) {
        return v.substr(1, v.size() - 2);
    }
    return v;
}

bool HasLineBreakOrNul(std::string_view s) {
    // The explicit length of 3 puts the NUL into the set; a plain literal would end at the NUL and
    // search only for "\r\n".
    return s.find_first_of(std::string_view("\r\n\0", 3)) != npos;
}

}  // namespace

void IniFile::Parse(std::string_view text) {
    lines_.clear();
    error_.clear();
    bom_ = text.starts_with(kUtf8Bom);
    if (bom_) text.remove_prefix(kUtf8Bom.size());
    // These defaults apply to an empty or new file, so lines added later use CRLF and end with a
    // line end.
    crlf_ = true;
    finalEol_ = true;
    if (text.empty()) return;
    // Lines keep a trailing '\r' of their own, so untouched lines are written
    // back byte for byte; new lines follow the style of the first line.
    size_t firstNl = text.find('\n');
    // With no '\n' at all, crlf_ stays true; a file whose first byte is '\n' counts as LF.
    if (firstNl != npos) crlf_ = firstNl > 0 && text[firstNl - 1] == '\r';
    finalEol_ = text.back() == '\n';
    // Dropping the final '\n' keeps an empty phantom line out of the list, and Text adds the line
    // end back: "a\nb\n" gives the lines "a" and "b" and is rebuilt as "a\nb\n".
    if (finalEol_) text.remove_suffix(1);
    size_t start = 0;
    while (true) {
        size_t nl = text.find('\n', start);
        if (nl == npos) {
            lines_.emplace_back(text.substr(start));
            break;
        }
        lines_.emplace_back(text.substr(start, nl - start));
        start = nl + 1;
    }
}

bool IniFile::Load(const std::string& path) {
    namespace fs = std::filesystem;
    // The state is cleared first, so a failed load leaves an empty file rather than the previous
    // lines.
    Parse({});
    std::error_code ec;
    fs::file_status st = fs::status(path, ec);
    // not_found is tested before ec, so a missing file counts as an empty file and is not an
    // error, even if ec was set; the first Save then creates it.
    if (st.type() == fs::file_type::not_found) return true;
    if (ec || st.type() != fs::file_type::regular) {
        error_ = "cannot read " + path + (ec ? ": " + ec.message() : std::string(": not a file"));
        return false;
    }
    std::ifstream in(path, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Reading to the end sets eof; a stream that failed to open or broke while reading is neither
    // good nor at eof, and that is reported as an error.
    if (!in.good() && !in.eof()) {
        error_ = "cannot read " + path;
        return false;
    }
    Parse(text);
    return true;
}

bool IniFile::Save(const std::string& path, int mode) {
    // error_ is cleared so that a message from an earlier failure is not mistaken for one from
    // this write.
    error_.clear();
    return WriteFileAtomic(path, std::string_view(Text()), &error_, mode);
}

std::string IniFile::Text() const {
    std::string out;
    if (bom_) out += kUtf8Bom;
    for (size_t i = 0; i < lines_.size(); ++i) {
        out += lines_[i];
        // Every line gets a '\n' except the last, which gets one only when the file ended with
        // one; lines that kept their own '\r' reproduce CRLF byte for byte.
        if (i + 1 < lines_.size() || finalEol_) out += '\n';
    }
    return out;
}

// The first header that matches, ignoring case, wins, so a later duplicate section is never found
// by lookups or by SetString.
size_t IniFile::FindSection(std::string_view section) const {
    section = Trim(section);
    for (size_t i = 0; i < lines_.size(); ++i) {
        LineInfo info = Classify(lines_[i]);
        if (info.kind == LineInfo::kSection && SameName(info.name, section)) return i;
    }
    return npos;
}

size_t IniFile::SectionEnd(size_t header) const {
    // The result is the index of the next header, or lines_.size() when the section runs to the
    // end of the file.
    size_t i = header + 1;
    while (i < lines_.size() && Classify(lines_[i]).kind != LineInfo::kSection) ++i;
    return i;
}

size_t IniFile::FindKey(size_t header, std::string_view key) const {
    key = Trim(key);
    size_t end = SectionEnd(header);
    // Only the first matching key in the section is found; later duplicates are shadowed.
    for (size_t i = header + 1; i < end; ++i) {
        LineInfo info = Classify(lines_[i]);
        if (info.kind == LineInfo::kKey && SameName(info.name, key)) return i;
    }
    return npos;
}

std::optional<std::string> IniFile::Find(std::string_view section, std::string_view key) const {
    size_t header = FindSection(section);
    if (header == npos) return std::nullopt;
    size_t line = FindKey(header, key);
    if (line == npos) return std::nullopt;
    // The value was trimmed by Classify and is then unquoted, so Key = "  a " reads back as "  a "
    // with its inner spaces kept.
    return std::string(Unquote(Classify(lines_[line]).value));
}

std::string IniFile::GetString(std::string_view section, std::string_view key, std::string_view def) const {
    std::optional<std::string> v = Find(section, key);
    std::string out = v ? std::move(*v) : std::string(def);
    // The cut to kMaxStringChars applies to the default as well as to a stored value.
    if (out.size() > kMaxStringChars) out.resize(kMaxStringChars);
    return out;
}

int IniFile::GetInt(std::string_view section, std::string_view key, int def) const {
    std::optional<std::string> v = Find(section, key);
    if (!v) return def;
    return ParseInt(*v).value_or(def);
}

// Only the leading digits count: "12abc" gives 12, " -7" gives -7, and "abc" or "+" give nullopt.
std::optional<int> IniFile::ParseInt(std::string_view text) {
    size_t i = 0;
    while (i < text.size() && IsBlank(text[i])) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    if (i >= text.size() || text[i] < '0' || text[i] > '9') return std::nullopt;
    uint32_t value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        // Overflow wraps modulo 2^32 instead of stopping, so "4294967295" gives -1.
        value = value * 10u + static_cast<uint32_t>(text[i] - '0');
    }
    // Negating the unsigned value avoids signed overflow, so "-2147483648" comes out exactly.
    if (negative) value = 0u - value;
    return static_cast<int>(value);
}

bool IniFile::SameName(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (LowerAscii(a[i]) != LowerAscii(b[i])) return false;
    }
    return true;
}

// The value is wrapped in double quotes when trimming or Unquote would change it on reading: " a"
// becomes "\" a\"", and "'x'" becomes "\"'x'\"", which reads back as 'x'.
std::string IniFile::Quoted(std::string_view value) {
    if (value.empty()) return {};
    bool strip = IsBlank(value.front()) || IsBlank(value.back()) || Unquote(value).size() != value.size();
    return strip ? '"' + std::string(value) + '"' : std::string(value);
}

bool IniFile::SetString(std::string_view section, std::string_view key, std::string_view value) {
    section = Trim(section);
    key = Trim(key);
    if (section.empty() || key.empty()) return false;
    if (HasLineBreakOrNul(section) || HasLineBreakOrNul(key) || HasLineBreakOrNul(value)) return false;
    // These values could not be read back as written: a ']' in the section would end the header
    // early, an '=' in the key would split it, and a key starting with '[' or ';' would be read as
    // a header or a comment.
    if (section.find(']') != npos || key.find('=') != npos || key.front() == '[' || key.front() == ';') {
        return false;
    }
    const char* cr = crlf_ ? "\r" : "";
    size_t header = FindSection(section);
    if (header == npos) {
        // A new section goes at the end, after a blank line when the file
        // does not already end with one.
        if (!lines_.empty() && !Trim(lines_.back()).empty()) lines_.push_back(cr);
        // cr is "\r" in a CRLF file, so each new line, including the blank separator, follows the
        // file's style.
        lines_.push_back("[" + std::string(section) + "]" + cr);
        lines_.push_back(std::string(key) + "=" + std::string(value) + cr);
        // The new key is now the last line, so it must get a line end even if the file had none.
        finalEol_ = true;
        return true;
    }
    size_t line = FindKey(header, key);
    if (line != npos) {
        // Keep everything up to the '=' as it was written.
        std::string& text = lines_[line];
        bool hadCr = !text.empty() && text.back() == '\r';
        // The first '=' is where Classify split the key, so the key and any spacing before the '='
        // are kept, while any spacing after it is replaced: "Port = 80\r" set to 90 becomes "Port
        // =90\r".
        text.resize(text.find('=') + 1);
        text += value;
        if (hadCr) text += '\r';
        return true;
    }
    // A new key goes after the section's last non-blank line, so a blank
    // line separating it from the next section stays where it is.
    size_t insert = SectionEnd(header);
    while (insert > header + 1 && Trim(lines_[insert - 1]).empty()) --insert;
    // For the lines "[A]", "x=1", "", "[B]", SectionEnd is 3, the loop backs up to 2, and y=2 is
    // inserted there, ahead of the blank line.
    lines_.insert(lines_.begin() + static_cast<std::ptrdiff_t>(insert),
                  std::string(key) + "=" + std::string(value) + cr);
    // Inserting as the last line of the file needs a final line end, as a new section does.
    if (insert == lines_.size() - 1) finalEol_ = true;
    return true;
}

// Each name appears once, ignoring case, in file order and with its first spelling.
std::vector<std::string> IniFile::SectionNames() const {
    std::vector<std::string> names;
    for (const std::string& line : lines_) {
        LineInfo info = Classify(line);
        if (info.kind != LineInfo::kSection) continue;
        bool seen = false;
        for (const std::string& n : names) seen = seen || SameName(n, info.name);
        if (!seen) names.emplace_back(info.name);
    }
    return names;
}

bool IniFile::DeleteKey(std::string_view section, std::string_view key) {
    size_t header = FindSection(section);
    if (header == npos) return false;
    bool removed = false;
    // FindKey runs again after each erase because erasing shifts the indices; every duplicate of
    // the key is removed, but only in the first section with that name.
    for (size_t line = FindKey(header, key); line != npos; line = FindKey(header, key)) {
        lines_.erase(lines_.begin() + static_cast<std::ptrdiff_t>(line));
        removed = true;
    }
    return removed;
}

}  // namespace kestrel
