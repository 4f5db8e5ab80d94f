/*
 * Turns a stored colour into a QColor and back, and holds the session's table of colours by
 * operation kind. ToQColor reads the top byte. 0xFF picks a palette role by the low byte, and any
 * other nonzero top byte paints nothing. Zero means 0x00BBGGRR, with red in the low byte.
 * FromQColor packs a screen colour into that same layout.
 */
#include "main_view/oper_colors.h"

#include <QColor>
#include <QPalette>

namespace nimbrel {

TOperColors& CurrentOperColors() {
    static TOperColors colors{};
    return colors;
}

QColor ToQColor(TColor Color, const QPalette& Palette) {
    if ((Color >> 24) == 0xFF) {
        switch (Color & 0xFF) {
            case 3:  // inactive caption
                return Palette.color(QPalette::Disabled, QPalette::WindowText);
            case 5:  // window background
                return Palette.color(QPalette::Base);
            case 8:  // window text
                return Palette.color(QPalette::Text);
            case 13:  // highlight
                return Palette.color(QPalette::Highlight);
            case 14:  // highlighted text
                return Palette.color(QPalette::HighlightedText);
            case 15:  // button face
                return Palette.color(QPalette::Button);
            default:
                return {};
        }
    }
    // clNone is 0x1FFFFFFF: its top byte 0x1F is neither 0 nor 0xFF, so it ends here as an invalid
    // colour.
    if ((Color >> 24) != 0) {
        return {};  // "none", "default" and other special values paint nothing
    }
    // Example: 0x0000E2B8 gives red 0xB8, green 0xE2 and blue 0x00.
    return QColor(static_cast<int>(Color & 0xFF), static_cast<int>(Color >> 8 & 0xFF),
                  static_cast<int>(Color >> 16 & 0xFF));
}

TColor FromQColor(const QColor& Color) {
    const QColor rgb = Color.toRgb();
    return static_cast<TColor>(rgb.blue()) << 16 | static_cast<TColor>(rgb.green()) << 8 |
           static_cast<TColor>(rgb.red());
}

}  // namespace nimbrel
