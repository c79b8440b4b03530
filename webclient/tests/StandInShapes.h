// Shapefiles for the stand-in server's test projects.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "AdoTypes.h"
#include "ShapeWriterFast.h"

// Writes one shapefile for a test project: the field list first, then one feature for each entry
// of shapes, then EndCreate. Each field is text of size 20. Lines and polygons get a single part
// entry holding the point count, so a five-point ring gives 5; points get none. values needs a row
// for each shape. A failed ASSERT leaves only this function, not its caller.
inline void writeShapes(const std::filesystem::path& shp, EnumShapeType type, const std::vector<std::vector<std::pair<double, double>>>& shapes,
                 const std::vector<std::vector<std::string>>& values, const std::vector<const char*>& fieldNames)
{
    CArray<_ADO_FIELD> fields;
    for (const char* n : fieldNames) {
        _ADO_FIELD f;
        f.strName = n;
        f.lType = adVarWChar;
        f.lSize = 20;
        fields.Add(f);
    }
    CShapeWriterFast w;
    ASSERT_EQ(w.BeginCreate(shp.c_str(), fields, type), 1);
    for (size_t i = 0; i < shapes.size(); ++i) {
        CUIntArray parts;
        CArray<double> X, Y, Z, M;
        for (auto [x, y] : shapes[i]) {
            X.Add(x);
            Y.Add(y);
        }
        if (type != SHP_POINT) parts.Add(static_cast<unsigned>(X.GetSize()));
        CArray<COleVariant> vals;
        for (const auto& v : values[i]) vals.Add(COleVariant(v.c_str()));
        ASSERT_EQ(w.WriteFeature(parts, X, Y, Z, M, vals), 1);
    }
    ASSERT_EQ(w.EndCreate(), 1);
}
