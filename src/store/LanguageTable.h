// The language table: translated user texts by section and entry number.
#pragma once

namespace kestrel {

// The table's text for entry of section, or default_text when the table has
// none (no table loaded, a negative section or entry, a missing section or
// entry, or an empty entry). default_text may be null; then null means "no
// translation" and the caller keeps what it had. A returned text stays valid
// while the table exists.
// Any thread once the table has been loaded at start-up.
const char* Lookup(int section, int entry, const char* default_text);

}  // namespace kestrel
