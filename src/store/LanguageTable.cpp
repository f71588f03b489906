// The language table: translated user texts by section and entry number.
#include "store/LanguageTable.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <utility>

#include "base/Trace.h"
#include "platform/File.h"

namespace kestrel {

// Counts line ends directly followed by a section header; only the pairs CR LF and LF CR count, so
// a file whose lines end with a lone LF or CR gives no marks. Example: "x\r\n[a]" holds one mark
// at p = 1, and sixteen such marks are needed before the loop stops early with true. Stopping at p
// + 5 <= length keeps every read at or below p + 2 in range.
bool IsPlainLanguageText(const uint8_t* data, size_t length) {
    if (length < 5) return false;
    int marks = 0;
    for (size_t p = 0; p + 5 <= length; ++p) {
        bool lineEnd = (data[p] == '\r' && data[p + 1] == '\n') || (data[p] == '\n' && data[p + 1] == '\r');
        if (lineEnd && data[p + 2] == '[' && ++marks >= kLanguagePlainMarks) return true;
    }
    return false;
}

// Both fields are cleared first, so any early false leaves an empty table rather than the previous
// one.
bool CLanguageTable::Load(std::vector<uint8_t> image, const LanguageDecipher& decipher) {
    text_.clear();
    sections_.clear();
    // Checked before deciphering, so an oversized image is never deciphered.
    if (image.size() > kLanguageFileMaxBytes) return false;
    if (!IsPlainLanguageText(image.data(), image.size())) {
        if (!decipher) return false;
        decipher(image.data(), image.size());
        if (!IsPlainLanguageText(image.data(), image.size())) return false;
    }
    // Entries become pointers into text_, so text_ must not be resized after Parse.
    text_.assign(image.begin(), image.end());
    // The last line needs its end too.
    text_.push_back('\0');
    // A failed parse may already have filled some sections, so both fields are cleared again to
    // keep the rule that false means empty.
    if (Parse()) return true;
    text_.clear();
    sections_.clear();
    return false;
}

bool CLanguageTable::LoadFile(const std::string& path, const LanguageDecipher& decipher) {
    CFile file;
    if (!file.Open(path, CFile::Access::kRead)) return false;
    int64_t size = file.Size();
    // The size is checked before the buffer is allocated. A negative size, meaning the size could
    // not be found, is refused.
    if (size < 0 || static_cast<uint64_t>(size) > kLanguageFileMaxBytes) return false;
    std::vector<uint8_t> image(static_cast<size_t>(size));
    // A short read counts as failure, so a partly read file is never parsed.
    if (file.Read(image.data(), image.size()) != size) return false;
    return Load(std::move(image), decipher);
}

// The first pass turns every CR and LF into NUL and counts the section headers. The second pass
// walks from the first header and gives each section the start of every non-comment line up to the
// next '['. Any text before the first header belongs to no section. A file with no header gives
// zero sections and true.
bool CLanguageTable::Parse() {
    char* const begin = text_.data();
    char* const end = begin + text_.size();
    size_t sectionCount = 0;
    char* first = nullptr;
    for (char* p = begin; p != end; ++p) {
        if (*p == '\r' || *p == '\n') *p = '\0';
        // p[-1] was already converted on the previous iteration, so a '[' right after CR or LF is
        // seen as the start of a line.
        if (*p == '[' && (p == begin || p[-1] == '\0')) {
            if (!first) first = p;
            ++sectionCount;
        }
    }
    sections_.resize(sectionCount);
    char* p = first;
    for (auto& entries : sections_) {
        // Past the header line and the line ends after it.
        while (p != end && *p != '\0') ++p;
        while (p != end && *p == '\0') ++p;
        // A header with nothing after it fails the whole load. The NUL added in Load means this
        // also happens when the header is the last line.
        if (p == end) return false;
        while (p != end && *p != '[') {
            if (*p != ';') entries.push_back(p);
            while (p != end && *p != '\0') ++p;
            while (p != end && *p == '\0') ++p;
        }
    }
    return true;
}

int CLanguageTable::EntryCount(int section) const {
    if (section < 0 || section >= SectionCount()) return 0;
    return static_cast<int>(sections_[section].size());
}

const char* CLanguageTable::Lookup(int section, int entry, const char* defaultText) const {
    if (section < 0 || entry < 0 || section >= SectionCount()) return defaultText;
    const auto& entries = sections_[section];
    // The entry index is compared as size_t after the negative check, so the cast cannot wrap.
    if (static_cast<size_t>(entry) >= entries.size() || entries[entry][0] == '\0') return defaultText;
    return entries[entry];
}

namespace {

// Owned here; published through table once it is complete.
std::unique_ptr<CLanguageTable> g_table;
// Readers take the table only through this pointer. The release store in LoadLanguage makes the
// fully built table visible to any thread whose acquire load sees it.
std::atomic<const CLanguageTable*> g_published{nullptr};
std::mutex g_pathMutex;
std::string g_loadedPath;

}  // namespace

bool LoadLanguage(const std::string& path, bool miniIsdn, const LanguageDecipher& decipher) {
    // Because g_table is tested here, a second call never replaces a table that readers may
    // already hold pointers into.
    if (miniIsdn || path.empty() || g_table) return false;
    auto table = std::make_unique<CLanguageTable>();
    if (!table->LoadFile(path, decipher)) {
        Trace("LoadLanguage: %s not loaded; the built-in texts stay\n", path.c_str());
        return false;
    }
    g_table = std::move(table);
    {
        std::lock_guard<std::mutex> lock(g_pathMutex);
        g_loadedPath = path;
    }
    // Published last, after the table is complete and the path is recorded.
    g_published.store(g_table.get(), std::memory_order_release);
    Trace("LoadLanguage: %s, %d sections\n", path.c_str(), g_table->SectionCount());
    return true;
}

void UnloadLanguage() {
    // Unpublished before it is freed, so later Lookup calls fall back to defaultText. Texts
    // already returned become invalid at reset.
    g_published.store(nullptr, std::memory_order_release);
    g_table.reset();
    std::lock_guard<std::mutex> lock(g_pathMutex);
    g_loadedPath.clear();
}

bool HasLanguageTable() {
    return g_published.load(std::memory_order_acquire) != nullptr;
}

std::string LoadedLanguagePath() {
    std::lock_guard<std::mutex> lock(g_pathMutex);
    return g_loadedPath;
}

const char* Lookup(int section, int entry, const char* defaultText) {
    const CLanguageTable* table = g_published.load(std::memory_order_acquire);
    return table ? table->Lookup(section, entry, defaultText) : defaultText;
}

}  // namespace kestrel
