// Fixtures of the GeoDatabase client tests: stores written straight into
// SQLite files and shapefiles written with the library's own writer.
#pragma once

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "DatabaseTestSupport.h"
#include "Home.h"
#include "ShapeWriterFast.h"

namespace orxclitest {

struct Shape {
    std::vector<std::vector<std::pair<double, double>>> parts;
    std::string name;
    long extra = 0;
};

inline std::filesystem::path FreshDir(const std::string& name)
{
    const auto dir = vortana::DataFolder() / name;
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    return dir;
}

// A polyline shapefile with a NAME text field (and an EXTRA integer field when asked).
inline std::string MakeShapefile(const std::filesystem::path& dir, const std::string& title,
                                 const std::vector<Shape>& shapes, bool extraField = false)
{
    const std::string shp = (dir / (title + ".shp")).string();
    CShapeWriterFast w;
    CArray<_ADO_FIELD> fields;
    _ADO_FIELD name;
    name.strName = "NAME";
    name.lType = 200;
    name.lSize = 20;
    fields.Add(name);
    if (extraField) {
        _ADO_FIELD extra;
        extra.strName = "EXTRA";
        extra.lType = 3;
        extra.lSize = 0;
        fields.Add(extra);
    }
    EXPECT_EQ(w.BeginCreate(shp.c_str(), fields, SHP_POLYLINE), 1);
    for (const Shape& s : shapes) {
        CUIntArray sizes;
        CArray<double> X, Y, Z, M;
        for (const auto& part : s.parts) {
            sizes.Add(static_cast<unsigned>(part.size()));
            for (const auto& [x, y] : part) {
                X.Add(x);
                Y.Add(y);
            }
        }
        CArray<COleVariant> values;
        values.Add(COleVariant(s.name.c_str()));
        if (extraField) values.Add(COleVariant(s.extra));
        EXPECT_EQ(w.WriteFeature(sizes, X, Y, Z, M, values), 1);
    }
    EXPECT_EQ(w.EndCreate(), 1);
    return shp;
}

}  // namespace orxclitest
