// The colour of each operation kind in the event lists, and how a stored colour becomes a colour
// on the screen.
#pragma once

#include <array>
#include <cstdint>

#include "tree/oper_kind.h"

class QColor;
class QPalette;

namespace nimbrel {

// A colour as the preferences store it: 0x00BBGGRR, or a system colour (top byte 0xFF, its index
// in the low byte), or "none" (0x1FFFFFFF).
using TColor = std::uint32_t;
inline constexpr TColor clNone = 0x1FFFFFFF;
inline constexpr TColor clWindow = 0xFF000005;
inline constexpr TColor clInactiveCaption = 0xFF000003;

using TOperColors = std::array<TColor, kOperKindCount>;

// The built-in colours, used when the preferences hold none.
inline constexpr TOperColors DefaultOperColors = {
    clNone,      // Any
    0x0000E2B8,  // Create
    clWindow,    // Read
    clWindow,    // Write
    0x008D8FF9,  // Delete
    0x000084CE,  // Move
    clWindow,    // Link
    0x004FC9FD,  // Security
    0x004FC9FD,  // Attributes
};

// The session's colours: all 0 until the preferences are loaded, which fill Create..Attributes.
TOperColors& CurrentOperColors();

// The colour to paint, or an invalid colour when Color says "paint nothing". System colours come
// from Palette.
QColor ToQColor(TColor Color, const QPalette& Palette);
// A colour chosen on the screen, as stored: 0x00BBGGRR.
TColor FromQColor(const QColor& Color);

}  // namespace nimbrel
