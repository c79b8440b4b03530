/*
 * Holds the keyboard's logic as plain functions that share only constant tables. LoadLayoutTable
 * fills a caller's buffer that KeyCharacter reads, while KeyCaption and TypeKey decide what a
 * character shows and types. The checks answer message numbers, 0 for a pass; MessageText maps
 * these to text and the Format functions fill in the values. The placement functions try positions
 * in a fixed order and fall back to one pushed inside the screen.
 */
#include "TouchKeyboardRules.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>

namespace touchkeys {

namespace {

// Four rows of 13, 13, 11 and 10 keys.
constexpr char kQwerty[] = "`1234567890-=qwertyuiop[]\\asdfghjkl;'zxcvbnm,./";
// Each shifted string must keep the key order of its unshifted partner, because one index serves
// both.
constexpr char kQwertyShifted[] = "~!@#$%^&*()_+QWERTYUIOP{}|ASDFGHJKL:\"ZXCVBNM<>?";
constexpr char kAlpha[] = "`1234567890-=abcdefghij[]\\klmnopqrs;'tuvwxyz,./";
constexpr char kAlphaShifted[] = "~!@#$%^&*()_+ABCDEFGHIJ{}|KLMNOPQRS:\"TUVWXYZ<>?";
// 47 keys and the closing zero. LoadLayoutTable copies 48 bytes from each string, so a dropped or
// doubled character has to stop the build.
static_assert(sizeof(kQwerty) == 48 && sizeof(kQwertyShifted) == 48);
static_assert(sizeof(kAlpha) == 48 && sizeof(kAlphaShifted) == 48);

constexpr char kPunctuation[] = "`-=[]\\;',./~!@#$%^&*()_+{}|:\"<>?";
static_assert(sizeof(kPunctuation) == 33);

// The cast matters: std::tolower is undefined for a negative char other than EOF.
char lowerChar(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }

}  // namespace

void LoadLayoutTable(int layoutMode, char table[96])
{
    std::memset(table, 0, 96);
    std::memcpy(table, layoutMode == 1 ? kAlpha : kQwerty, 48);
    std::memcpy(table + 48, layoutMode == 1 ? kAlphaShifted : kQwertyShifted, 48);
}

// Key 1 gives table[1], '1', or shifted table[49], '!'. A key outside 0..46 gives the zero
// character.
char KeyCharacter(const char table[96], int key, bool shifted)
{
    if (key < 0 || key >= kKeyCount) return '\0';
    return table[(shifted ? 48 : 0) + key];
}

const char* Punctuation() { return kPunctuation; }

bool IsLetterOrDigit(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; }

std::string KeyCaption(char c, int characterClass)
{
    if (characterClass == 1 && !IsLetterOrDigit(c)) return " ";
    if (c == '&') return "&&";
    return std::string(1, c);
}

std::string TypeKey(const std::string& text, char c, int characterClass, int maxLength)
{
    const bool allowed = characterClass == 0 || characterClass == 2 || IsLetterOrDigit(c);
    if (!allowed) return text;
    if (maxLength > 0 && text.size() >= static_cast<size_t>(maxLength)) return text;
    return text + c;
}

std::string ApplyCase(std::string text, int caseMode)
{
    for (char& c : text) {
        if (caseMode == 0)
            c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        else if (caseMode == 1)
            c = lowerChar(c);
    }
    return text;
}

std::string RemoveSpaces(std::string text)
{
    std::string out;
    for (char c : text)
        if (c != ' ') out += c;
    return out;
}

bool ContainsAnyOf(const std::string& text, const char* characters)
{
    return characters && text.find_first_of(characters) != std::string::npos;
}

// Comparing over the shorter length means that "ab" already matches the prefix "ABC", and that an
// empty text matches as soon as one prefix is non-empty.
bool MatchesAnyPrefix(const std::string& text, const std::vector<std::string>& prefixes)
{
    for (const std::string& prefix : prefixes) {
        if (prefix.empty()) continue;
        const size_t n = std::min(text.size(), prefix.size());
        bool same = true;
        for (size_t i = 0; i < n && same; ++i) same = lowerChar(text[i]) == lowerChar(prefix[i]);
        if (same) return true;
    }
    return false;
}

int CheckCharacterClass(const std::string& text, int characterClass)
{
    const bool punctuation = ContainsAnyOf(text, kPunctuation);
    if (characterClass == 1 && punctuation) return 7703;
    if (characterClass == 2 && !punctuation) return 7704;
    // Under class 3 "ab" gives 7705, while "ab1" and "ab!" pass.
    if (characterClass == 3 && !punctuation && !ContainsAnyOf(text, "0123456789")) return 7705;
    return 0;
}

int CheckLength(const std::string& text, unsigned minLength, unsigned maxLength)
{
    const size_t n = text.size();
    // The number depends on the minimum alone: with limits 1 and 5, both an empty text and one of
    // six characters give 7702.
    if (n < minLength || (maxLength != 0 && n > maxLength)) return minLength == 1 ? 7702 : 7701;
    return 0;
}

const char* MessageText(int id)
{
    switch (id) {
    case 7701: return "La lunghezza del testo deve essere compresa tra %u e %u caratteri (0 = nessun limite).";
    case 7702: return "Scrivere almeno %u carattere (al massimo %u, 0 = nessun limite).";
    case 7703: return "Il testo deve contenere solo lettere e cifre.";
    case 7704: return "Il testo deve contenere almeno un segno di punteggiatura.";
    case 7705: return "Il testo deve contenere almeno un segno di punteggiatura o una cifra.";
    case 7706: return "Il testo inizia con una sequenza non ammessa.";
    case 7708: return "%s - chiusura tra %d secondi";
    default: return "";
    }
}

std::string FormatLengthMessage(int id, unsigned minLength, unsigned maxLength)
{
    // Only these two formats take the two limits; other texts go back unformatted.
    if (id != 7701 && id != 7702) return MessageText(id);
    char buf[256];
    std::snprintf(buf, sizeof(buf), MessageText(id), minLength, maxLength);
    return buf;
}

std::string FormatCountdownCaption(const std::string& caption, int seconds)
{
    char buf[1024];
    // snprintf cuts a longer result to 1023 characters and still ends it with a zero.
    std::snprintf(buf, sizeof(buf), MessageText(7708), caption.c_str(), seconds);
    return buf;
}

namespace {

// For size 300 in a span of 1000 from 0, 900 becomes 700 and -20 becomes 0.
int ClampInto(int v, int size, int from, int span)
{
    // A frame larger than the span keeps its first pixel on the screen.
    if (size >= span) return from;
    return std::max(from, std::min(v, from + span - size));
}

}  // namespace

// Example: a 400 x 200 frame wanted at (700, 450) on a 1000 x 600 screen at the origin, with a 20
// high edit at y 500. The wanted right side is 1100, so x becomes 600; below would end at 724, so
// the frame goes above, at (600, 296).
Box PlaceOnScreen(int wantX, int wantY, int w, int h, const Box& edit, const Box& screen)
{
    // In a direction in which the frame is larger than the screen, it fits
    // when it starts at the screen's edge.
    auto fits = [](int at, int size, int from, int span) {
        return size >= span ? at == from : at >= from && at + size <= from + span;
    };
    auto inside = [&](const Box& b) { return fits(b.x, b.w, screen.x, screen.w) && fits(b.y, b.h, screen.y, screen.h); };
    const Box wanted{wantX, wantY, w, h};
    if (inside(wanted)) return wanted;
    const int x = ClampInto(wantX, w, screen.x, screen.w);
    const Box below{x, edit.bottom() + 4, w, h};
    if (inside(below)) return below;
    const Box above{x, edit.y - 4 - h, w, h};
    if (inside(above)) return above;
    return {x, ClampInto(wantY, h, screen.y, screen.h), w, h};
}

Box PlaceBesideDialog(int wantX, int wantY, int w, int h, const Box& edit, const Box& dialog, const Box& screen)
{
    // Stricter than the test in PlaceOnScreen: a frame larger than the screen in either direction
    // never passes here and is left to the fallback.
    auto inside = [&](const Box& b) {
        return b.x >= screen.x && b.right() <= screen.right() && b.y >= screen.y && b.bottom() <= screen.bottom();
    };
    const int level = ClampInto(edit.y, h, screen.y, screen.h);
    const int column = ClampInto(dialog.x, w, screen.x, screen.w);
    // The first fit wins. With a dialog from x 100 to 600 on a screen 1000 wide, a frame 400 wide
    // would end at 1004 on the right and start at -304 on the left, so below is tried next.
    for (const Box& b : {Box{dialog.right() + 4, level, w, h}, Box{dialog.x - 4 - w, level, w, h},
                         Box{column, dialog.bottom() + 4, w, h}, Box{column, dialog.y - 4 - h, w, h}})
        if (inside(b)) return b;
    return PlaceOnScreen(wantX, wantY, w, h, edit, screen);
}

}  // namespace touchkeys
