// Leaks the leak checker does not report for the window's tests.

// Fontconfig keeps its caches for the life of the process and never frees
// them. Read by LeakSanitizer when the tests run under it.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\n";
}
