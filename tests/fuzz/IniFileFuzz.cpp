// Fuzz target: INI text parsing, lookups and edits.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "store/IniFile.h"

using kestrel::IniFile;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    IniFile ini(text);
    // Untouched files are written back byte for byte.
    if (ini.Text() != text) std::abort();

    for (const std::string& section : ini.SectionNames()) {
        ini.Find(section, "Key");
        ini.GetInt(section, "PortNumber", 7);
        if (ini.GetString(section, "Name", "").size() > IniFile::kMaxStringChars) std::abort();
    }
    IniFile::ParseInt(text);

    // An edit must be found again after the text is parsed anew, whatever
    // surrounded it.
    std::string section = ini.SectionNames().empty() ? "Fuzz" : ini.SectionNames().front();
    std::string value = IniFile::Quoted(" v=\"1\" ");
    if (ini.SetString(section, "FuzzKey", value)) {
        IniFile again(ini.Text());
        if (again.Find(section, "FuzzKey") != std::string(" v=\"1\" ")) std::abort();
        again.DeleteKey(section, "FuzzKey");
        if (again.Find(section, "FuzzKey").has_value()) std::abort();
    }
    return 0;
}
