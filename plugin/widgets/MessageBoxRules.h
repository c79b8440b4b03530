// What the skinned message box shows for a style, and where it puts things:
// the button sets, the default icon and the layout arithmetic, kept apart
// from the widgets so they read as plain rules.
#pragma once

#include <string>
#include <vector>

// Message-box style: the low four bits choose the button set, the next four
// the icon.
enum : int {
    MB_OK = 0x00,
    MB_OKCANCEL = 0x01,
    MB_ABORTRETRYIGNORE = 0x02,
    MB_YESNOCANCEL = 0x03,
    MB_YESNO = 0x04,
    MB_RETRYCANCEL = 0x05,
    MB_ICONERROR = 0x10,
    MB_ICONQUESTION = 0x20,
    MB_ICONWARNING = 0x30,
    MB_ICONINFORMATION = 0x40,
    MB_TYPEMASK = 0x0F,
    MB_ICONMASK = 0xF0,
};

// Identifiers of the button that ended a box.
enum : int { IDOK = 1, IDCANCEL = 2, IDABORT = 3, IDRETRY = 4, IDIGNORE = 5, IDYES = 6, IDNO = 7 };

// Control numbers of the box's template.
enum : int {
    IDC_MSGBOX_BUTTON1 = 6001,
    IDC_MSGBOX_BUTTON2 = 6002,
    IDC_MSGBOX_BUTTON3 = 6003,
    IDC_MSGBOX_ICON = 6004,
    IDC_MSGBOX_TEXT = 6005,
};

struct MessageBoxButton {
    const char* text;  // nullptr: hidden and disabled
    int result;
};

struct MessageBoxButtonSet {
    MessageBoxButton buttons[3];
    int shown;  // 1 to 3
};

// The three buttons for the style's button set (sets above 5 show "Ok").
MessageBoxButtonSet MessageBoxButtonsFor(int style);

// The style with the warning icon added when it names no icon and its
// button set is 0, 1, 3 or 4.
int MessageBoxEffectiveStyle(int style);

// Icon resource of the style's icon bits: 3131 warning, 3130 information,
// 3129 question, 3132 error, 0 none.
int MessageBoxIconResource(int style);

// The lines of a text: the pieces between "\n" (a final "\n" adds none).
std::vector<std::string> MessageBoxLines(const std::string& text);

struct MbRect {
    int x = 0, y = 0, w = 0, h = 0;
    int right() const { return x + w; }
    int bottom() const { return y + h; }
    bool operator==(const MbRect&) const = default;
};

struct MessageBoxMeasures {
    int widestLine = 0;  // pixels
    int lineCount = 0;
    int lineHeight = 0;  // pixels
    bool hasIcon = false;
    int iconSize = 32;   // pixels, square
    int buttonWidth = 0;
    int buttonHeight = 0;
    int buttonCount = 1;
};

struct MessageBoxGeometry {
    MbRect icon;
    MbRect text;
    int width = 0;
    int height = 0;
    MbRect buttons[3];
};

// Positions in pixels inside the box (its client area), from the measures.
MessageBoxGeometry MessageBoxLayout(const MessageBoxMeasures& m);
