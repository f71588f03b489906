// The language table: translated user texts by section and entry number.
#include "store/LanguageTable.h"

namespace kestrel {

// The program reads no language file: every look-up yields the built-in text.
const char* Lookup(int /*section*/, int /*entry*/, const char* default_text) {
    return default_text;
}

}  // namespace kestrel
