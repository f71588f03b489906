// PhonebookEntry: one destination of the phonebook, a 484-byte record laid out as in the phonebook file.
#include "store/PhonebookEntry.h"

namespace kestrel {

PhonebookEntry PhonebookEntry::Blank() {
    PhonebookEntry e;
    std::memset(&e, 0, sizeof e);
    e.Coding.Clear();
    return e;
}

std::string_view PhonebookEntry::CutText(std::string_view text, size_t maxBytes) {
    if (text.size() <= maxBytes) return text;
    size_t cut = maxBytes;
    // A byte 10xxxxxx continues the character before it, which would be cut
    // in two; a character has at most three of them.
    for (int back = 0; back < 3 && cut > 0 && (static_cast<uint8_t>(text[cut]) & 0xC0) == 0x80; ++back) {
        --cut;
    }
    if ((static_cast<uint8_t>(text[cut]) & 0xC0) == 0x80) cut = maxBytes;  // not UTF-8 after all
    return text.substr(0, cut);
}

}  // namespace kestrel
