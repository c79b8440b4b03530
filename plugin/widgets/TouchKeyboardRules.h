// The rules of the touch-screen keyboard that do not need a window: its
// layouts, key captions, what a key press types and the checks Enter runs.
#pragma once

#include <string>
#include <vector>

namespace touchkeys {

constexpr int kKeyCount = 47;
constexpr int kFirstKey = 1001;
constexpr int kLastKey = 1047;

// Layout mode (profile "Settings"/"QuertyMode"): 0 QWERTY, 1 alphabetic.
// The table holds the unshifted layout at 0..46 and the shifted one at
// 48..94, each followed by its zero.
void LoadLayoutTable(int layoutMode, char table[96]);

// The character of key i (0..46).
char KeyCharacter(const char table[96], int key, bool shifted);

// The 32 punctuation characters of the layouts.
const char* Punctuation();
bool IsLetterOrDigit(char c);

// Character classes: 0 any, 1 letters and digits only, 2 must hold
// punctuation, 3 must hold punctuation or a digit.
// A key caption: blank for a non-alphanumeric key under class 1, "&&" for
// "&" (a single "&" would mark a shortcut), else the character.
std::string KeyCaption(char c, int characterClass);

// The text after pressing a key that types c: unchanged when the class
// refuses c or the text already holds maxLength characters (0: no limit).
std::string TypeKey(const std::string& text, char c, int characterClass, int maxLength);

// Case modes: 0 upper, 1 lower, 2 unchanged.
std::string ApplyCase(std::string text, int caseMode);
std::string RemoveSpaces(std::string text);

bool ContainsAnyOf(const std::string& text, const char* characters);
// True when some non-empty prefix of the array and the text agree, without
// regard to case, over the shorter of their two lengths.
bool MatchesAnyPrefix(const std::string& text, const std::vector<std::string>& prefixes);

// The message number Enter raises for the class (0: the text passes).
int CheckCharacterClass(const std::string& text, int characterClass);

// The length check of the edit: 0 when it passes, else 7702 (minimum 1) or 7701.
int CheckLength(const std::string& text, unsigned minLength, unsigned maxLength);

// Texts of messages 7701-7706 and 7708 (printf formats: 7701/7702 take the
// minimum and maximum as unsigned, 7708 the caption and the seconds).
const char* MessageText(int id);
std::string FormatLengthMessage(int id, unsigned minLength, unsigned maxLength);
std::string FormatCountdownCaption(const std::string& caption, int seconds);

// A rectangle in screen pixels: left, top, width, height.
struct Box {
    int x = 0, y = 0, w = 0, h = 0;
    int right() const { return x + w; }
    int bottom() const { return y + h; }
    bool operator==(const Box& o) const { return x == o.x && y == o.y && w == o.w && h == o.h; }
};

// Where the keyboard's frame (size w x h) goes for an edit at `edit` when it
// asks for (wantX, wantY), on a screen whose free area is `screen`: the
// wanted place when the whole frame fits there; otherwise below the edit,
// then above it (each as near the wanted column as the screen allows), so the
// keyboard does not cover the edit it types into; when neither fits, the
// wanted place pushed inside the screen (its top-left corner kept on screen
// when the frame is larger than the screen).
Box PlaceOnScreen(int wantX, int wantY, int w, int h, const Box& edit, const Box& screen);

// The same for an edit inside a dialog whose frame is `dialog`: first beside
// the dialog (right of it, then left of it, level with the edit as far as
// the screen allows), then below it, then above it (each as near the
// dialog's left side as the screen allows), so that the keyboard covers
// none of the dialog's fields; where none of these fits, PlaceOnScreen's
// places, which at least leave the edit itself in sight.
Box PlaceBesideDialog(int wantX, int wantY, int w, int h, const Box& edit, const Box& dialog, const Box& screen);

}  // namespace touchkeys
