// User texts for why a connection ended, and the short rate text.
#pragma once

#include <string>

namespace kestrel {

// The code a connection leaves when the remote cannot do the fixed-delay mode.
inline constexpr int kFixedDelayRefused = static_cast<int>(0xF000F010u);

// The reason text for code, a connection failure of a destination of the
// given kind (16 network, 128 multicast, 256 Internet: code is a Winsock
// number, or a firewall reason with the top bit set; 32 ISDN: code is an
// ISDN reason). Texts come from the language table (section 17) with English
// defaults. Any other kind gives an empty text. Any thread.
void ComposeErrorText(int kind, int code, std::string& text);

// A short rate with its unit right after the number: whole Mbps from
// 4000001 bit/s on, plain bps up to 10000 bit/s, whole kbps between
// (rounded down). Any thread.
void FormatRate(int bitsPerSecond, std::string& text);

}  // namespace kestrel
