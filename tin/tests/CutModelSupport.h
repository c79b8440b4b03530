// Fixtures of the tests that cut features into a model: a model of 2 x 2
// elements of 10 x 10 on the test plane, its full TIN a 4 x 4 grid per
// element, levels 1 and 2 a 2 x 2 grid (level 2 lifted by kLevel2Lift), a
// super-model descriptor; shapefile sources; checks on the written files.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "AdoTypes.h"
#include "IniFile.h"
#include "ShapeWriterFast.h"
#include "TinBuilder.h"
#include "TinIndex.h"
#include "TinTestSupport.h"

namespace cuttest {

namespace fs = std::filesystem;

// Builds a small tiled TIN model on disk, writes shapefiles to use with it, and reads files back
// to judge them. MakeCutModel leaves an ini beside a folder of element files; WriteShape turns a
// list of features into a shapefile, and ShapeInfo turns its path into the description that opens
// it. The checks that read files take them as they stand on disk, so they belong after the code
// under test has finished writing. The Expect helpers report through gtest, and one that stops at
// a fatal assertion returns to a caller that goes on running.
constexpr double kLevel2Lift = 2.0;
constexpr double kTolerance = 0.001;

struct Spike {
    double x, y, z;
};

// The extension carries its own dot: column 1, row 0 and ".ts2" give folder/m/El_1_0.ts2.
inline fs::path ElementFile(const fs::path& folder, int c, int r, const char* ext)
{
    return folder / "m" / ("El_" + std::to_string(c) + "_" + std::to_string(r) + ext);
}

// folder/m.ini with its elements in folder/m; spike raises one vertex of
// the full TIN.
inline fs::path MakeCutModel(const fs::path& folder, bool descriptor = true, std::optional<Spike> spike = {})
{
    // Clears the elements of an earlier call, together with any m.imd among them, so that a model
    // asked for without a descriptor really has none.
    fs::remove_all(folder / "m");
    const fs::path ini = folder / "m.ini";
    // Indexed by level directly, so slot 0 stays unused.
    unsigned levelPoints[3] = {}, levelTriangles[3] = {};
    {
        // The inner block destroys the writer and the keys before the path is handed back. Both
        // work on the same ini file.
        tintest::ModelWriter writer(ini, 10.0, kTolerance);
        CIniFile keys;
        keys.Open(ini.c_str());
        for (int r = 0; r < 2; ++r)
            for (int c = 0; c < 2; ++c) {
                CPoint3DArray pts;
                CTriangleArray tris;
                tintest::GridMesh(c * 10.0, r * 10.0, 10.0, 4, pts, tris);
                // The match is exact, so a spike has to name a grid vertex to the last bit; one
                // that matches no vertex changes nothing and raises no error. A spike on the line
                // between two elements is raised in both, which keeps their common edge equal.
                // Levels 1 and 2 get meshes of their own below and never see it.
                if (spike)
                    for (CPoint3D& p : pts.vec())
                        if (p.x == spike->x && p.y == spike->y) p.z = spike->z;
                CTinBuilder builder;
                EXPECT_TRUE(builder.Load(pts, &tris, kTolerance));
                EXPECT_TRUE(writer.Add(static_cast<unsigned>(c), static_cast<unsigned>(r), builder, 0, 0));
                for (int level = 1; level <= 2; ++level) {
                    tintest::GridMesh(c * 10.0, r * 10.0, 10.0, 2, pts, tris);
                    if (level == 2)
                        for (CPoint3D& p : pts.vec()) p.z += kLevel2Lift;
                    CTinBuilder strips;
                    EXPECT_TRUE(strips.Load(pts, &tris, kTolerance));
                    const std::string ext = ".ts" + std::to_string(level);
                    EXPECT_TRUE(strips.Save(ElementFile(folder, c, r, ext.c_str()).c_str()));
                    // The counts are taken from the saved file as it reads back, not from the mesh
                    // handed to the builder, so the keys agree with the file even where the
                    // builder changes the mesh.
                    CPoint3DArray back;
                    CTriangleArray backTriangles;
                    EXPECT_TRUE(CTinBuilder::TinGetPointsAndTriangles(ElementFile(folder, c, r, ext.c_str()).c_str(),
                                                                      back, backTriangles));
                    keys.WriteElementInt(c, r, ("nPoints_" + std::to_string(level)).c_str(), back.GetSize());
                    keys.WriteElementInt(c, r, ("nTriangles_" + std::to_string(level)).c_str(),
                                         backTriangles.GetSize());
                    // The totals are sums over the elements, so a vertex on a shared edge counts
                    // once for each element that holds it.
                    levelPoints[level] += static_cast<unsigned>(back.GetSize());
                    levelTriangles[level] += static_cast<unsigned>(backTriangles.GetSize());
                }
            }
        EXPECT_TRUE(writer.Finish());
        for (int level = 1; level <= 2; ++level) {
            keys.WriteUInt("ALL", ("nPoints_" + std::to_string(level)).c_str(), levelPoints[level]);
            keys.WriteUInt("ALL", ("nTriangles_" + std::to_string(level)).c_str(), levelTriangles[level]);
        }
    }
    if (descriptor) tintest::WriteText(folder / "m" / "m.imd", "[GENERAL]\r\nSUPERMODEL=1\r\n");
    return ini;
}

// The entries of parts are vertex counts, one for each part, and add up to the length of x and y.
// For shapes without heights z stays empty.
struct Feature {
    std::vector<double> x, y, z;
    std::vector<unsigned> parts;
};

// A shapefile with one integer field "ID" (1, 2, ...) and optional
// double field values.
inline std::string WriteShape(const fs::path& folder, const char* name, EnumShapeType type,
                              const std::vector<Feature>& features, const char* doubleField = nullptr,
                              const std::vector<std::optional<double>>& values = {})
{
    const std::string path = (folder / name).string();
    CArray<_ADO_FIELD> fields;
    _ADO_FIELD id;
    // Type 3 is the integer field and type 5, below, the double field. The values of each row must
    // follow the order in which the fields are added here.
    id.strName = "ID", id.lType = 3;
    fields.Add(id);
    if (doubleField) {
        _ADO_FIELD v;
        v.strName = doubleField, v.lType = 5;
        fields.Add(v);
    }
    CShapeWriterFast w;
    EXPECT_TRUE(w.BeginCreate(path.c_str(), fields, type));
    int n = 0;
    for (const Feature& f : features) {
        CUIntArray parts;
        for (unsigned p : f.parts) parts.Add(p);
        // No measures are written: m is passed empty for each feature.
        CArray<double> x, y, z, m;
        x.vec() = f.x, y.vec() = f.y, z.vec() = f.z;
        CArray<COleVariant> row;
        row.Add(COleVariant(int32_t(n + 1)));
        if (doubleField) {
            const size_t i = static_cast<size_t>(n);
            // A value that is missing, or lies past the end of the list, becomes an empty variant,
            // so the row still has one entry for each field. With values {1.5, nullopt} and three
            // features, the rows hold 1.5, empty and empty.
            if (i < values.size() && values[i]) row.Add(COleVariant(*values[i]));
            else row.Add(COleVariant());
        }
        ++n;
        EXPECT_TRUE(w.WriteFeature(parts, x, y, z, m, row));
    }
    // The path is returned only after the writer has closed the shapefile, so a reader can open it
    // at once.
    EXPECT_EQ(w.EndCreate(), 1);
    return path;
}

inline COrbalDatasetInfo ShapeInfo(const std::string& path)
{
    COrbalDatasetInfo info;
    // Reset has to come before the assignments, or it would undo them.
    info.Reset();
    info.SourceType = 0;
    info.Path = path.c_str();
    return info;
}

// The regular files directly in folder, by name, with their bytes.
inline std::map<std::string, std::string> Snapshot(const fs::path& folder)
{
    // A map keyed by name makes two snapshots comparable with ==, whatever order the directory is
    // listed in. Subfolders such as Tmp are left out.
    std::map<std::string, std::string> files;
    for (const auto& e : fs::directory_iterator(folder))
        if (e.is_regular_file()) files[e.path().filename().string()] = tintest::ReadText(e.path());
    return files;
}

// Any entry in Tmp counts as a failure, whatever its extension, and each is reported by name. A
// folder that was never made passes.
inline void ExpectNoTmpShapefile(const fs::path& elementFolder)
{
    const fs::path tmp = elementFolder / "Tmp";
    if (!fs::exists(tmp)) return;
    for (const auto& e : fs::directory_iterator(tmp)) ADD_FAILURE() << "left in Tmp: " << e.path().filename();
}

// The plan area the triangles cover.
inline double PlanArea(const CPoint3DArray& pts, const CTriangleArray& tris)
{
    double area = 0;
    for (const CTriangle& t : tris.vec()) {
        const CPoint3D &a = pts.vec()[t.i0], &b = pts.vec()[t.i1], &c = pts.vec()[t.i2];
        // Half the absolute cross product of two edges, so the winding does not matter: legs of 10
        // along x and y give 50. Triangles that overlap in plan are counted twice.
        area += std::fabs((b.x - a.x) * (c.y - a.y) - (c.x - a.x) * (b.y - a.y)) / 2;
    }
    return area;
}

// The index block of a ".tin" file names, for the centroid of every
// triangle, that very triangle.
inline void ExpectIndexFindsTriangles(const fs::path& tin)
{
    std::FILE* fp = std::fopen(tin.c_str(), "rb");
    ASSERT_NE(fp, nullptr);
    int32_t np = 0, nt = 0;
    double extent[6];
    // The file starts with two 4-byte counts and six doubles, 56 bytes in all, followed by the
    // points, the triangles and the index block. The reads must keep this order, because the index
    // is read from wherever the triangles end.
    ASSERT_EQ(std::fread(&np, 4, 1, fp), 1u);
    ASSERT_EQ(std::fread(&nt, 4, 1, fp), 1u);
    ASSERT_EQ(std::fread(extent, sizeof extent, 1, fp), 1u);
    CPoint3DArray pts;
    CTriangleArray tris;
    pts.SetSize(np);
    tris.SetSize(nt);
    ASSERT_EQ(std::fread(pts.GetData(), sizeof(CPoint3D), static_cast<size_t>(np), fp), static_cast<size_t>(np));
    ASSERT_EQ(std::fread(tris.GetData(), sizeof(CTriangle), static_cast<size_t>(nt), fp), static_cast<size_t>(nt));
    CTinIndex index;
    ASSERT_TRUE(index.ReadFromBinaryFile(fp, &pts, &tris));
    std::fclose(fp);
    for (int k = 0; k < nt; ++k) {
        const CTriangle& t = tris[k];
        // The centroid lies strictly inside its triangle in plan, so no neighbour sharing an edge
        // or a vertex can be an equally good answer.
        const double cx = (pts[t.i0].x + pts[t.i1].x + pts[t.i2].x) / 3;
        const double cy = (pts[t.i0].y + pts[t.i1].y + pts[t.i2].y) / 3;
        EXPECT_EQ(index.FindTriangle(cx, cy), k) << tin << " triangle " << k;
    }
}

inline void ExpectElementKeys(CIniFile& keys, int c, int r, const CPoint3DArray& pts, const CTriangleArray& tris)
{
    // Starting at -1 keeps a key that could not be read from passing as a count of zero.
    int np = -1, nt = -1;
    EXPECT_TRUE(keys.ReadElementInt(c, r, "nPoints", np));
    EXPECT_TRUE(keys.ReadElementInt(c, r, "nTriangles", nt));
    EXPECT_EQ(np, pts.GetSize());
    EXPECT_EQ(nt, tris.GetSize());
    double zmin = 0, zmax = 0;
    EXPECT_TRUE(keys.ReadElementDouble(c, r, "zMin", zmin));
    EXPECT_TRUE(keys.ReadElementDouble(c, r, "zMax", zmax));
    // The limits start inverted, so the first vertex sets both.
    double lo = 1e300, hi = -1e300;
    for (const CPoint3D& p : pts.vec()) lo = std::min(lo, p.z), hi = std::max(hi, p.z);
    EXPECT_NEAR(zmin, lo, 1e-6);
    EXPECT_NEAR(zmax, hi, 1e-6);
}

// Every coordinate of every element file, and every value of the model
// file, is a number.
inline void ExpectFilesFinite(const fs::path& elementFolder)
{
    for (const auto& e : fs::directory_iterator(elementFolder)) {
        const std::string ext = e.path().extension().string();
        if (ext != ".tin" && ext != ".ts1" && ext != ".ts2") continue;
        CPoint3DArray pts;
        CTriangleArray tris;
        ASSERT_TRUE(CTinBuilder::TinGetPointsAndTriangles(e.path().c_str(), pts, tris)) << e.path();
        for (const CPoint3D& p : pts.vec())
            EXPECT_TRUE(std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z)) << e.path();
        if (ext == ".tin") {
            std::FILE* fp = std::fopen(e.path().c_str(), "rb");
            ASSERT_NE(fp, nullptr);
            double extent[6];
            // Skips the two counts. The extent is read separately because the point reader above
            // does not hand it back.
            std::fseek(fp, 8, SEEK_SET);
            EXPECT_EQ(std::fread(extent, sizeof extent, 1, fp), 1u);
            std::fclose(fp);
            for (double v : extent) EXPECT_TRUE(std::isfinite(v)) << e.path();
        }
    }
    fs::path ini = elementFolder;
    // += appends to the last name without a separator, so folder/m becomes folder/m.ini beside the
    // folder. The argument must therefore not end in a slash.
    ini += ".ini";
    std::string text = tintest::ReadText(ini);
    // Lower case lets a single search catch NaN, Inf and the like. The search covers the whole
    // text, so a key that merely contains "inf" or "nan" would fail it too.
    for (char& ch : text) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    EXPECT_EQ(text.find("nan"), std::string::npos);
    EXPECT_EQ(text.find("inf"), std::string::npos);
}

}  // namespace cuttest
