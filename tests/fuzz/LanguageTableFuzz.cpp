// Fuzz target: language file parsing and look-ups.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "store/LanguageTable.h"

using kestrel::CLanguageTable;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    CLanguageTable table;
    auto flip = [](uint8_t* d, size_t n) {
        for (size_t i = 0; i < n; ++i) d[i] ^= 0x5C;
    };
    if (!table.Load(std::vector<uint8_t>(data, data + size), flip)) {
        if (!table.Empty()) std::abort();
        return 0;
    }
    for (int section = -1; section <= table.SectionCount(); ++section) {
        for (int entry = -1; entry <= table.EntryCount(section); ++entry) {
            const char* text = table.Lookup(section, entry, nullptr);
            // A text is a whole line: never empty, never holding a line end.
            if (text && (text[0] == '\0' || std::strpbrk(text, "\r\n"))) std::abort();
        }
    }
    return 0;
}
