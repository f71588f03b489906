// ColourTriple: the colour arithmetic the skinned controls share.
#pragma once

#include <QColor>

#include <cstdint>

namespace kestrel {

// A colour as 0x00BBGGRR (red in the low byte).
using ColourRef = uint32_t;

// A ColourRef as a QColor (the top byte is ignored).
QColor ToQColor(ColourRef colour);

// Red, green and blue, each kept within 0-255 after every change.
struct ColourTriple {
    int red = 0;
    int green = 0;
    int blue = 0;

    static ColourTriple From(ColourRef colour);
    ColourRef ToColourRef() const;
    QColor ToQColor() const { return QColor(red, green, blue); }
    // n subtracted from each component (negative n adds), then clamped.
    ColourTriple Darkened(int n) const;
};

// Each component c becomes c + (255 - c) * percent / 100, truncated:
// 0 keeps the colour, 100 gives white.
ColourRef LightenColour(ColourRef colour, int percent);

}  // namespace kestrel
