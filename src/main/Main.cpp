// Entry point of the kestrel binary.
#include <cstdio>
#include <cstring>

namespace {

constexpr const char* kProductText = "Kestrel Marlin FREE";
constexpr const char* kVersionText = "V1.8f.";
constexpr const char* kVersionDate = "11-Jan-2021";

void PrintHelp() {
    std::printf(
        "Usage: kestrel [options]\n"
        "\n"
        "  --headless      run without a window until Ctrl+C or SIGTERM\n"
        "  --version       print the version and exit\n"
        "  --help          print this help and exit\n");
}

}  // namespace

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--version") == 0) {
            std::printf("%s %s %s (built %s)\n", kProductText, kVersionText, kVersionDate, __DATE__);
            return 0;
        }
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            PrintHelp();
            return 0;
        }
    }
    PrintHelp();
    return 1;
}
