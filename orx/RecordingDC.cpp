/*
 * Turns each drawing call into one line of text appended to calls, in call order. The two poly
 * calls share one formatter and differ only in the leading name.
 */
#include "RecordingDC.h"

#include <cstdio>

CDC::~CDC() = default;

namespace {

std::string Runs(const char* name, const POINT* points, const int* counts, int runs)
{
    std::string s = name;
    s += ' ';
    // k is not reset between runs because points is one flat array cut up by counts: with counts
    // {2, 3} the second run starts at points[2].
    int k = 0;
    for (int p = 0; p < runs; ++p) {
        if (p) s += '|';
        for (int i = 0; i < counts[p]; ++i, ++k) {
            if (i) s += ' ';
            s += std::to_string(points[k].x) + "," + std::to_string(points[k].y);
        }
    }
    return s;
}

}  // namespace

void CRecordingDC::Ellipse(int left, int top, int right, int bottom)
{
    // Four ints of up to 11 characters, three commas and the name need at most 55 characters plus
    // the terminator.
    char text[80];
    std::snprintf(text, sizeof text, "Ellipse %d,%d,%d,%d", left, top, right, bottom);
    calls.emplace_back(text);
}

void CRecordingDC::PolyPolyline(const POINT* points, const int* counts, int runs)
{
    calls.push_back(Runs("PolyPolyline", points, counts, runs));
}

void CRecordingDC::PolyPolygon(const POINT* points, const int* counts, int rings)
{
    calls.push_back(Runs("PolyPolygon", points, counts, rings));
}

void CRecordingDC::FillSolidRect(int left, int top, int width, int height, uint32_t colour)
{
    char text[96];
    std::snprintf(text, sizeof text, "FillSolidRect %d,%d,%d,%d %u", left, top, width, height, colour);
    calls.emplace_back(text);
}
