// Fixtures of the graphics generator tests: shapefiles with heights, a
// record-by-record reader of graphic-object files, a grid terrain model.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <array>
#include <filesystem>
#include <string>
#include <vector>

#include "CalculatorTestSupport.h"
#include "TinTestSupport.h"
#include "GraphicsFormat.h"

namespace gratest {

namespace fs = std::filesystem;

// Turns features held in memory into shapefiles, and graphic-object files back into vectors that
// tests can inspect. Ring, Line and Point each fill a one-part Feature, WriteShape passes a list
// of them through the shapefile writer, and ReadBack collects a written file in a Records handler.
// In a Feature x, y and z run parallel, and parts holds the number of vertices of each part. The
// checks made on the way are non-fatal, so a helper still returns its result after a failed one.
struct Feature {
    std::vector<double> x, y, z;
    std::vector<unsigned> parts;
    std::vector<COleVariant> values;
};

// Closes the ring by repeating the first corner, so four corners give five vertices and a part
// size of 5. The list must not be empty, because front() is read.
inline Feature Ring(const std::vector<std::array<double, 3>>& corners, std::vector<COleVariant> values = {})
{
    Feature f;
    for (const auto& c : corners) f.x.push_back(c[0]), f.y.push_back(c[1]), f.z.push_back(c[2]);
    f.x.push_back(corners.front()[0]), f.y.push_back(corners.front()[1]), f.z.push_back(corners.front()[2]);
    f.parts.push_back(static_cast<unsigned>(corners.size() + 1));
    f.values = std::move(values);
    return f;
}

// Heights are filled with 0 to keep z as long as x; a test that needs real heights replaces z
// afterwards.
inline Feature Line(const std::vector<std::array<double, 2>>& vertices, std::vector<COleVariant> values = {})
{
    Feature f;
    for (const auto& v : vertices) f.x.push_back(v[0]), f.y.push_back(v[1]), f.z.push_back(0);
    f.parts.push_back(static_cast<unsigned>(vertices.size()));
    f.values = std::move(values);
    return f;
}

inline Feature Point(double x, double y, double z = 0, std::vector<COleVariant> values = {})
{
    Feature f;
    f.x = {x}, f.y = {y}, f.z = {z};
    f.parts = {1};
    f.values = std::move(values);
    return f;
}

inline COrbalDatasetInfo WriteShape(const fs::path& path, EnumShapeType type, const std::vector<_ADO_FIELD>& fieldList,
                                    const std::vector<Feature>& features)
{
    CArray<_ADO_FIELD> fields;
    for (const _ADO_FIELD& f : fieldList) fields.Add(const_cast<_ADO_FIELD&>(f));
    CShapeWriterFast w;
    EXPECT_TRUE(w.BeginCreate(path.c_str(), fields, type));
    for (const Feature& f : features) {
        CUIntArray parts;
        for (unsigned p : f.parts) parts.Add(p);
        CArray<double> x, y, z, m;
        x.vec() = f.x, y.vec() = f.y, z.vec() = f.z;
        // The measures are zeros, one per vertex, so that all four coordinate arrays have the same
        // length.
        m.vec().assign(f.x.size(), 0.0);
        CArray<COleVariant> row;
        for (const COleVariant& v : f.values) row.Add(const_cast<COleVariant&>(v));
        EXPECT_TRUE(w.WriteFeature(parts, x, y, z, m, row));
    }
    // The file is finished before the dataset info is made from its path.
    EXPECT_EQ(w.EndCreate(), 1);
    return calctest::ShapeInfo(path.string());
}

// Every record of a file, in order, read with the format's own readers.
struct Records : public IGraRecordHandler {
    // Holds the kinds of all accepted records in file order, while the vectors below keep only the
    // order within one kind. The two are matched by counting: the second GRA_TEXTURE in ids
    // belongs to textures[1].
    std::vector<int> ids;
    std::vector<GraColor> colors;
    std::vector<GraTexture> textures;
    std::vector<GraPointList> lines;
    std::vector<int> lineSizes;
    std::vector<GraLineStipple> stipples;
    std::vector<GraTriSet> triSets;
    std::vector<GraFace4Ex> faces;
    std::vector<GraFalseSolid> falseSolids;
    std::vector<GraCorners8> cuboids;
    std::vector<GraCylinder> cylinders;
    std::vector<GraTexturedFace4> texturedFaces;
    // Stays -1 until GraReadFile stores the form of the file here.
    int binary = -1;

    // Appends an empty element to the vector of the record's kind and lets the format's reader
    // fill it in place. If that reader fails, the element stays but the id is not added, so the
    // vectors match ids only when each read succeeded.
    int OnRecord(int id, std::FILE* fp, int form, const char* line) override
    {
        bool ok = true;
        switch (id) {
        case GRA_COLOR: ok = GraReadColor(fp, form, &colors.emplace_back(), line); break;
        case GRA_TEXTURE: ok = GraReadTexture(fp, form, &textures.emplace_back(), line); break;
        case GRA_LINES: ok = GraReadPointList(fp, form, &lines.emplace_back(), line); break;
        case GRA_LINESIZE: ok = GraReadInteger(fp, form, &lineSizes.emplace_back(), line); break;
        case GRA_LINESTIPPLE: ok = GraReadLineStipple(fp, form, &stipples.emplace_back(), line); break;
        case GRA_TRISET: ok = GraReadTriSet(fp, form, &triSets.emplace_back(), line); break;
        case GRA_FACE4EX: ok = GraReadFace4Ex(fp, form, &faces.emplace_back(), line); break;
        case GRA_FALSESOLID: ok = GraReadFalseSolid(fp, form, &falseSolids.emplace_back(), line); break;
        case GRA_CUBOIDEX: ok = GraReadCorners8(fp, form, &cuboids.emplace_back(), line); break;
        case GRA_CYLINDER: ok = GraReadCylinder(fp, form, &cylinders.emplace_back(), line); break;
        case GRA_TEXTUREDFACE4: ok = GraReadTexturedFace4(fp, form, &texturedFaces.emplace_back(), line); break;
        // These kinds are noted by id alone; their contents are not read here.
        case GRA_EXTRAFRUSTUM:
        case GRA_DRAWORDER:
        case GRA_LIMIT_HEIGHT_TO_FLY: break;
        // A kind without a case is refused, so a generator that starts to write a new one needs a
        // case here first.
        default: ok = false; break;
        }
        if (!ok) return 0;
        ids.push_back(id);
        return 1;
    }
};

// Expects the binary form, so a text file fails the check even if its records are readable.
inline Records ReadBack(const fs::path& path)
{
    Records r;
    EXPECT_TRUE(GraReadFile(path.c_str(), r, &r.binary)) << path;
    EXPECT_EQ(r.binary, 1) << path;
    return r;
}

inline int CountOf(const std::string& bytes, const std::string& what)
{
    int n = 0;
    // Moving on by one character counts overlapping matches too: "aa" is found twice in "aaa".
    for (size_t at = bytes.find(what); at != std::string::npos; at = bytes.find(what, at + 1)) ++n;
    return n;
}

}  // namespace gratest
