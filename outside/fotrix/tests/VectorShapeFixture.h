// Small shapefile sets written by the system's own writer, for the vector
// project's tests and benchmark.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "ShapeWriter.h"

namespace fotrix_test {

// Writes in-memory shapes as a shapefile through CShapeWriter: the extent of all points is
// gathered first because BeginCreate takes it, then each shape becomes one feature, and EndCreate
// finishes the set.
struct Shape {
    std::vector<double> x, y;
    std::vector<unsigned> parts;  // empty: one part
    std::vector<std::string> values;
};

struct Field {
    std::string name;
    long type;  // adVarWChar (text) or adDouble
    long size;
};

inline bool WriteShapefile(const std::filesystem::path& shp, EnumShapeType type, const std::vector<Field>& fields,
                           const std::vector<Shape>& shapes)
{
    CArray<_ADO_FIELD> f;
    for (const Field& d : fields) {
        _ADO_FIELD a;
        a.strName = d.name.c_str();
        a.lType = d.type;
        a.lSize = d.size;
        f.Add(a);
    }
    // Inverted start values let the first point set all four bounds; y needs at least as many
    // entries as x.
    double xmin = 1e300, ymin = 1e300, xmax = -1e300, ymax = -1e300;
    for (const Shape& s : shapes)
        for (size_t i = 0; i < s.x.size(); ++i) {
            xmin = std::min(xmin, s.x[i]);
            xmax = std::max(xmax, s.x[i]);
            ymin = std::min(ymin, s.y[i]);
            ymax = std::max(ymax, s.y[i]);
        }
    CShapeWriter w;
    // The margin of 1 keeps a lone point at (5, 5) from giving an empty extent: it becomes 4 to 6.
    if (w.BeginCreate(shp.c_str(), f, type, xmin - 1, ymin - 1, xmax + 1, ymax + 1) != 1) return false;
    for (const Shape& s : shapes) {
        CUIntArray parts;
        for (unsigned p : s.parts) parts.Add(p);
        // The default part is a point count: five points give the single entry 5.
        if (s.parts.empty() && type != SHP_POINT) parts.Add(static_cast<unsigned>(s.x.size()));
        CArray<double> X, Y, Z, M;
        for (size_t i = 0; i < s.x.size(); ++i) {
            X.Add(s.x[i]);
            Y.Add(s.y[i]);
        }
        CArray<COleVariant> values;
        for (size_t i = 0; i < fields.size(); ++i) {
            // Values match fields by position; missing ones become empty text or 0, and
            // non-numeric text for adDouble makes std::stod throw.
            const std::string v = i < s.values.size() ? s.values[i] : std::string();
            if (fields[i].type == adDouble) values.Add(COleVariant(std::stod(v.empty() ? "0" : v)));
            else values.Add(COleVariant(v.c_str()));
        }
        if (w.WriteFeature(parts, X, Y, Z, M, values) != 1) return false;
    }
    return w.EndCreate() == 1;
}

}  // namespace fotrix_test
