// Font files found by face name through fontconfig, for the OpenGL fonts.
#pragma once

#include <string>

// The file (and face index inside it) that stands for the named face, bold
// or not; a name that matches nothing gives the default sans face. Empty
// when fontconfig finds no font at all.
struct CFontFile {
    std::string path;
    int index = 0;
    bool bold = false;  // the file's own weight is bold
};
CFontFile FindFontFile(const char* face, bool bold);

// The Unicode character that a Windows-1252 byte stands for (0 for the five
// bytes without one).
unsigned Windows1252ToUnicode(unsigned char c);
