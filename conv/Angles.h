// The four forms angles take inside the library: decimal degrees (systems and
// users), degree/minute/second triples, radians (the projection routines) and
// the packed DDDMMMSSS.SS form of the projection parameters; plus the D:MM:SS
// text shown and read by the dialogs.
#pragma once

#include <string>

#include "ConvApi.h"

namespace qzconv {

struct Dms {
    int d = 0;
    int m = 0;
    double s = 0.0;
};

// No sign handling: a negative angle comes with all three parts negative.
QZCONV_CXX double DmsToDegrees(int d, int m, double s);
// Every part carries the sign of the angle.
QZCONV_CXX Dms DegreesToDms(double x);
QZCONV_CXX double DegreesToRadians(double x);
QZCONV_CXX double RadiansToDegrees(double x);
QZCONV_CXX Dms RadiansToDms(double x);
QZCONV_CXX double DmsToRadians(int d, int m, double s);
QZCONV_CXX double DmsToPacked(int d, int m, double s);
QZCONV_CXX double DegreesToPacked(double x);
QZCONV_CXX double PackedToDegrees(double p);

// "D:MM:SS" with up to twelve significant digits of seconds; a leading "-"
// marks a negative angle, also when the degrees are 0.
QZCONV_CXX std::string FormatDms(int d, int m, double s);
inline std::string FormatDms(const Dms& a) { return FormatDms(a.d, a.m, a.s); }

// Reads a D:MM:SS text back into decimal degrees: blanks around it ignored, a
// leading "-" makes the whole angle negative, missing parts count 0.
QZCONV_CXX double ParseDmsText(const std::string& text);

// Normalises an edited cell: angle cells become a D:MM:SS text; the zone cell
// of UTM and State Plane keeps a number in 1..60 or -60..-1 and is emptied
// otherwise. calculatorCell treats the text as an angle whatever the
// projection (the calculator's degree cells).
QZCONV_CXX std::string ParseDmsCell(const std::string& text, int projection, int parameterIndex, bool calculatorCell = false);

}  // namespace qzconv
