/*
 * Derives from a style number and a few measures all that a message box shows: its buttons, icon,
 * text lines and rectangles. The functions share no state and depend only on their arguments.
 * MessageBoxEffectiveStyle has to come before MessageBoxIconResource, which answers 0 for a style
 * without icon bits.
 */
#include "MessageBoxRules.h"

MessageBoxButtonSet MessageBoxButtonsFor(int style)
{
    switch (style & MB_TYPEMASK) {
    case MB_OKCANCEL:
        return {{{"Ok", IDOK}, {"Annulla", IDCANCEL}, {nullptr, 0}}, 2};
    case MB_ABORTRETRYIGNORE:
        return {{{"Abort", IDABORT}, {"Riprova", IDRETRY}, {"Ignora", IDIGNORE}}, 3};
    case MB_YESNOCANCEL:
        return {{{"Si", IDYES}, {"No", IDNO}, {"Annulla", IDCANCEL}}, 3};
    case MB_YESNO:
        return {{{"Si", IDYES}, {"No", IDNO}, {nullptr, 0}}, 2};
    case MB_RETRYCANCEL:
        return {{{"Riprova", IDRETRY}, {"Annulla", IDCANCEL}, {nullptr, 0}}, 2};
    default:
        return {{{"Ok", IDOK}, {nullptr, 0}, {nullptr, 0}}, 1};
    }
}

int MessageBoxEffectiveStyle(int style)
{
    const int set = style & MB_TYPEMASK;
    // Abort/retry/ignore and retry/cancel stay without an icon unless the style names one.
    if ((style & MB_ICONMASK) == 0 && (set == MB_OK || set == MB_OKCANCEL || set == MB_YESNOCANCEL || set == MB_YESNO))
        style |= MB_ICONWARNING;
    return style;
}

int MessageBoxIconResource(int style)
{
    switch (style & MB_ICONMASK) {
    case MB_ICONWARNING: return 3131;
    case MB_ICONINFORMATION: return 3130;
    case MB_ICONQUESTION: return 3129;
    case MB_ICONERROR: return 3132;
    default: return 0;
    }
}

std::vector<std::string> MessageBoxLines(const std::string& text)
{
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        const size_t end = text.find('\n', start);
        if (end == std::string::npos) {
            lines.push_back(text.substr(start));
            break;
        }
        // Empty pieces in the middle are kept: "a\n\nb" gives three lines.
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    if (lines.empty()) lines.emplace_back();  // an empty text still has its one line
    return lines;
}

MessageBoxGeometry MessageBoxLayout(const MessageBoxMeasures& m)
{
    MessageBoxGeometry g;
    const int w = m.buttonWidth;
    const int bh = m.buttonHeight;
    const int n = m.buttonCount < 1 ? 1 : (m.buttonCount > 3 ? 3 : m.buttonCount);

    if (m.hasIcon) {
        g.icon = {7, 7, m.iconSize + 7, m.iconSize + 7};
        g.text = {m.iconSize + 14, 14, m.widestLine, m.lineHeight * m.lineCount};
    } else {
        g.text = {7, 7, m.widestLine, m.lineHeight * m.lineCount};
    }

    g.width = g.text.right() + 7;
    // With two buttons of 80 the row needs 2 * 87 + 7 = 181; a narrower box is widened to 87 * 3 =
    // 261.
    if (n * (w + 7) + 7 >= g.width) g.width = (w + 7) * (n + 1);

    int bottom = g.text.bottom();
    if (m.hasIcon && g.icon.bottom() > bottom) bottom = g.icon.bottom();
    g.height = bottom + bh + 14;

    // The 14 added to the height are 7 above the buttons and 7 below them.
    const int y = g.height - bh - 7;
    const int c = g.width / 2;
    if (n == 1) {
        g.buttons[0] = {c - w / 2, y, w, bh};
    } else if (n == 2) {
        // In that box of 261 the centre is 130, so the buttons start at 47 and 133, 6 apart.
        g.buttons[0] = {c - w - 3, y, w, bh};
        g.buttons[1] = {c + 3, y, w, bh};
    } else {
        g.buttons[0] = {c - w / 2 - w - 7, y, w, bh};
        g.buttons[1] = {c - w / 2, y, w, bh};
        g.buttons[2] = {c + w / 2 + 7, y, w, bh};
    }
    return g;
}
