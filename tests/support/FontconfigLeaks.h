// Leaks the leak checker does not report for the tests that draw text with Qt.
// Include from exactly one source file of a test program.
#pragma once

// Fontconfig keeps its caches for the life of the process and never frees
// them. Read by LeakSanitizer when the tests run under it.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\n";
}
