// The build identity sent on the wire and shown to the user.
#pragma once

#include <cstdint>

namespace kestrel {

inline constexpr uint32_t kVersionNumber = 67590;
inline constexpr const char* kVersionText = "V1.8f.";
inline constexpr const char* kVersionDate = "11-Jan-2021";
inline constexpr const char* kProductText = "Kestrel Marlin FREE";
// The two words of the product text, as the version record carries them.
inline constexpr const char* kProductWord = "Kestrel";
inline constexpr const char* kEditionText = "Marlin FREE";
// The maker's web site, in the window's title and the About box.
inline constexpr const char* kWebAddress = "https://kestrel-codec.org";

}  // namespace kestrel
