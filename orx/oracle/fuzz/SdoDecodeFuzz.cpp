// Geometry values from any bytes, in two forms: the row text the database
// gives (parsed as the client stand-in parses it), and a compact binary form
// that reaches the array decoding directly. Decoding must answer TRUE or
// FALSE without reading past the arrays; a decoded geometry must encode and
// decode again.
//
// Input: byte 0 chooses the form (bit 0: 0 text, 1 binary) and the layer's
// dimensions (bits 1-2: none, 2, 3, 4 entries). Text: the rest is a
// geometry row text, or with bit 3 set a dimension array text. Binary:
// byte 1 picks the gtype, byte 2 the triplet count (at most 40), then three
// bytes per triplet (offset, element type from a table, interpretation),
// then the ordinates as 2-byte signed integers.
#include <climits>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "CompositeText.h"
#include "ObjectCursor.h"

namespace {

int ToInt(double v)
{
    if (!(v > INT_MIN && v < INT_MAX)) return 0;  // a number the conversion refuses keeps 0
    return static_cast<int>(std::lround(v));
}

void Decode(const SDOGeometryArrays& arrays, const SDOGeometryIndicator& working, CArray<CSDODimElement>& dims)
{
    ObjectCursor cursor(nullptr);
    cursor.SetDimensions(&dims);
    CSDOGeometry g;
    if (!cursor.ElementsFromArrays(arrays, working, &g)) return;
    for (int e = 0; e < g.m_elements.GetSize(); ++e) {
        const CSDOElement& element = g.m_elements[e];
        if (element.m_points.GetSize() == 0) __builtin_trap();
        if (IsCompoundElementType(element.m_elementType) &&
            element.m_segmentKinds.GetSize() != element.m_points.GetSize())
            __builtin_trap();
    }
    SDOGeometryArrays again;
    SDOGeometryIndicator nulls;
    if (cursor.ArraysFromGeometry(g, FALSE, again, nulls)) {
        CSDOGeometry back;
        cursor.ElementsFromArrays(again, nulls, &back);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1) return 0;
    const uint8_t mode = data[0];
    CArray<CSDODimElement> dims;
    const int dimensionChoice = (mode >> 1) & 3;
    dims.SetSize(dimensionChoice == 0 ? 0 : dimensionChoice + 1);
    SDOGeometryArrays arrays;
    SDOGeometryIndicator working;
    working.atomic = working.gtype = 0;

    if ((mode & 1) == 0) {
        const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
        if (mode & 8) {
            std::vector<pgoci::DimElementValue> elements;
            if (pgoci::ParseDimArray(text, elements)) {
                std::vector<pgoci::DimElementValue> back;
                if (!pgoci::ParseDimArray(pgoci::FormatDimArray(elements), back) || back.size() != elements.size())
                    __builtin_trap();
            }
            return 0;
        }
        pgoci::GeometryValue value;
        if (!pgoci::ParseGeometry(text, value)) return 0;
        pgoci::GeometryValue back;
        if (!pgoci::ParseGeometry(pgoci::FormatGeometry(value), back) || back.ordinates.size() != value.ordinates.size())
            __builtin_trap();
        if (!value.gtype) return 0;
        arrays.gtype = ToInt(*value.gtype);
        arrays.srid = value.srid ? ToInt(*value.srid) : 0;
        arrays.pointX = value.x.value_or(0);
        arrays.pointY = value.y.value_or(0);
        arrays.pointZ = value.z.value_or(0);
        working.elemInfo = value.elemInfoNull ? -1 : 0;
        working.ordinates = value.ordinatesNull ? -1 : 0;
        for (const auto& v : value.elemInfo) {
            if (!v) return 0;  // a null element-information value is refused
            arrays.elemInfo.Add(ToInt(*v));
        }
        for (const auto& v : value.ordinates) arrays.ordinates.Add(v.value_or(0.0));
        Decode(arrays, working, dims);
        return 0;
    }

    if (size < 3) return 0;
    static const int gtypes[] = {2000, 2001, 2002, 2003, 2004, 2005, 2006, 2007, 3002, 0, 2, 1};
    static const int types[] = {1, 2, 3, 4, 5, 1003, 2003, 1005, 2005, 0, 7, -1, 6, 1002, 2002, 9};
    arrays.gtype = gtypes[data[1] % 12];
    const size_t triplets = data[2] % 41;
    size_t at = 3;
    working.elemInfo = working.ordinates = 0;
    for (size_t t = 0; t < triplets && at + 3 <= size; ++t, at += 3) {
        arrays.elemInfo.Add(static_cast<int8_t>(data[at]));
        arrays.elemInfo.Add(types[data[at + 1] % 16]);
        arrays.elemInfo.Add(static_cast<int8_t>(data[at + 2]) % 9);
    }
    for (; at + 2 <= size; at += 2) arrays.ordinates.Add(static_cast<int16_t>(data[at] | (data[at + 1] << 8)) / 8.0);
    Decode(arrays, working, dims);
    return 0;
}
