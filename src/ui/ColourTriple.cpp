// ColourTriple: the colour arithmetic the skinned controls share.
#include "ui/ColourTriple.h"

#include <algorithm>

namespace kestrel {
namespace {

// The single range rule for every component, applied before packing and after arithmetic.
int Clamp(int v) {
    return std::clamp(v, 0, 255);
}

}  // namespace

QColor ToQColor(ColourRef colour) {
    // Bits 0-7 give red, 8-15 green and 16-23 blue; the top byte never reaches the colour.
    return QColor(colour & 0xFF, (colour >> 8) & 0xFF, (colour >> 16) & 0xFF);
}

ColourTriple ColourTriple::From(ColourRef colour) {
    return {static_cast<int>(colour & 0xFF), static_cast<int>((colour >> 8) & 0xFF),
            static_cast<int>((colour >> 16) & 0xFF)};
}

ColourRef ColourTriple::ToColourRef() const {
    // Clamping first keeps an out-of-range component from spilling into its neighbour's byte.
    return static_cast<ColourRef>(Clamp(red)) | static_cast<ColourRef>(Clamp(green)) << 8 |
           static_cast<ColourRef>(Clamp(blue)) << 16;
}

ColourTriple ColourTriple::Darkened(int n) const {
    return {Clamp(red - n), Clamp(green - n), Clamp(blue - n)};
}

ColourRef LightenColour(ColourRef colour, int percent) {
    ColourTriple c = ColourTriple::From(colour);
    // For v = 100 and percent 50: 100 + 155 * 0.5 = 177.5, truncated to 177. Percents above 100
    // overshoot and are clamped to 255.
    auto lighten = [percent](int v) { return static_cast<int>(v + (255 - v) * percent * 0.01); };
    return ColourTriple{Clamp(lighten(c.red)), Clamp(lighten(c.green)), Clamp(lighten(c.blue))}.ToColourRef();
}

}  // namespace kestrel
