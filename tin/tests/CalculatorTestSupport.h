// Fixtures of the calculator tests, all generated: terrain models whose
// element meshes are regular grids over a height function, shapefiles
// written by the dataset library, a north-up float GeoTIFF written byte by
// byte, ASCII grids read back from the raster tools.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "AdoTypes.h"
#include "AdvanceNotifier.h"
#include "IniFile.h"
#include "OrbalDatasetInfo.h"
#include "ShapeWriterFast.h"
#include "TinBuilder.h"
#include "TinMesh.h"
#include "TinModelWriter.h"

namespace calctest {

namespace fs = std::filesystem;
using HeightFn = std::function<double(double, double)>;

// With the defaults an element is 10 x 10 units and the model 20 x 20, its lower-left corner at
// the origin.
struct GridModelSpec {
    double x0 = 0.0, y0 = 0.0;
    double spacing = 1.0;   // between grid nodes
    // Cells along one side, so an element has (n + 1) x (n + 1) nodes: 10 gives 121 points and 200
    // triangles.
    int cellsPerElement = 10;
    int elementsX = 2, elementsY = 2;
};

// A model of elementsX x elementsY elements; each element is the regular
// grid of its nodes, two triangles a grid cell, heights from f.
inline fs::path MakeGridModel(const fs::path& folder, const char* name, const GridModelSpec& s, const HeightFn& f)
{
    const fs::path ini = folder / (std::string(name) + ".ini");
    const double size = s.spacing * s.cellsPerElement;
    tintest::ModelWriter writer(ini, size, 0.001);
    const int n = s.cellsPerElement;
    for (int r = 0; r < s.elementsY; ++r)
        for (int c = 0; c < s.elementsX; ++c) {
            CPoint3DArray points;
            CTriangleArray triangles;
            points.vec().reserve(static_cast<size_t>((n + 1) * (n + 1)));
            for (int j = 0; j <= n; ++j)
                for (int i = 0; i <= n; ++i) {
                    // Node numbers run on across elements before they are scaled: the last column
                    // of element 0 is 0 * 10 + 10 and the first of element 1 is 1 * 10 + 0.
                    // Neighbours so compute identical border coordinates, with no rounding gap
                    // between them.
                    const double x = s.x0 + (c * n + i) * s.spacing, y = s.y0 + (r * n + j) * s.spacing;
                    points.Add(CPoint3D(x, y, f(x, y)));
                }
            // Must match the order in which the points were added, i running fastest: with n = 10,
            // id(0, 1) is 11.
            auto id = [n](int i, int j) { return static_cast<uint32_t>(j * (n + 1) + i); };
            for (int j = 0; j < n; ++j)
                for (int i = 0; i < n; ++i) {
                    // Both triangles share the diagonal from (i, j) to (i + 1, j + 1) and run
                    // counter-clockwise for a positive spacing.
                    triangles.Add(CTriangle(id(i, j), id(i + 1, j), id(i + 1, j + 1)));
                    triangles.Add(CTriangle(id(i, j), id(i + 1, j + 1), id(i, j + 1)));
                }
            CTinBuilder builder;
            // A failed expectation marks the test as failed but does not leave the function, so
            // the path is returned either way.
            EXPECT_TRUE(builder.Load(points, &triangles, 0.001));
            EXPECT_TRUE(writer.Add(static_cast<unsigned>(c), static_cast<unsigned>(r), builder, s.x0, s.y0));
        }
    EXPECT_TRUE(writer.Finish());
    return ini;
}

// An open model; the ini object must outlive the model's use of it.
struct OpenModel {
    CIniFile ini;
    bool Open(CTinMesh& mesh, const fs::path& path)
    {
        if (!ini.Open(path.c_str())) return false;
        return mesh.TinOpen(ini, 0, nullptr) != 0;
    }
};

// x and y run in parallel over all parts. parts holds the number of points of each part, not start
// indices, and values is the feature's table row.
struct ShapeFeature {
    std::vector<double> x, y;
    std::vector<unsigned> parts;
    std::vector<COleVariant> values;
};

inline std::string WriteShape(const fs::path& path, EnumShapeType type, const std::vector<_ADO_FIELD>& fieldList,
                              const std::vector<ShapeFeature>& features)
{
    CArray<_ADO_FIELD> fields;
    for (const _ADO_FIELD& f : fieldList) fields.Add(const_cast<_ADO_FIELD&>(f));
    CShapeWriterFast w;
    EXPECT_TRUE(w.BeginCreate(path.c_str(), fields, type));
    for (const ShapeFeature& f : features) {
        CUIntArray parts;
        for (unsigned p : f.parts) parts.Add(p);
        CArray<double> x, y, z, m;
        x.vec() = f.x, y.vec() = f.y;
        // Heights and measures are zero for every shape type, one per point, so the arrays stay as
        // long as x and y.
        z.vec().assign(f.x.size(), 0.0);
        m.vec().assign(f.x.size(), 0.0);
        CArray<COleVariant> row;
        for (const COleVariant& v : f.values) row.Add(const_cast<COleVariant&>(v));
        EXPECT_TRUE(w.WriteFeature(parts, x, y, z, m, row));
    }
    EXPECT_EQ(w.EndCreate(), 1);
    return path.string();
}

inline _ADO_FIELD Field(const char* name, long type, long size = 0)
{
    _ADO_FIELD f;
    f.strName = name;
    f.lType = type;
    f.lSize = size;
    return f;
}

inline COrbalDatasetInfo ShapeInfo(const std::string& path)
{
    COrbalDatasetInfo info;
    info.Reset();
    info.SourceType = 0;
    info.Path = path.c_str();
    return info;
}

// A closed ring from corner points (the first repeated at the end).
inline void AddRing(ShapeFeature& f, const std::vector<std::pair<double, double>>& corners)
{
    // corners must not be empty, since front() is read below. The ring keeps the direction it is
    // given in, and further calls on the same feature append more rings.
    for (const auto& [x, y] : corners) {
        f.x.push_back(x);
        f.y.push_back(y);
    }
    f.x.push_back(corners.front().first);
    f.y.push_back(corners.front().second);
    // The count includes the repeated corner: a square of four corners makes a part of 5 points.
    f.parts.push_back(static_cast<unsigned>(corners.size() + 1));
}

// A single-band float GeoTIFF, north up: upper-left corner (ulx, uly),
// square cells; rows are given north first.
inline void WriteGeoTiff(const fs::path& path, const std::vector<float>& northFirst, int rows, int columns, double ulx,
                         double uly, double cell)
{
    std::vector<unsigned char> b;
    // Low byte first, as the II mark at the head of the file announces.
    auto u16 = [&](uint16_t v) { b.push_back(v & 0xFF), b.push_back(v >> 8); };
    auto u32 = [&](uint32_t v) {
        for (int i = 0; i < 4; ++i) b.push_back(static_cast<unsigned char>(v >> (8 * i)));
    };
    // Copies the bytes as they lie in memory, so it relies on a little-endian host, as does the
    // copy of the cell values at the end.
    auto f64 = [&](double v) {
        unsigned char raw[8];
        std::memcpy(raw, &v, 8);
        b.insert(b.end(), raw, raw + 8);
    };
    // A GeoTIFF key header with two keys: projected coordinates, and cells as areas. The tie point
    // is therefore the outer corner of the first cell, not its centre.
    const uint16_t geoKeys[] = {1, 1, 0, 2, 1024, 0, 1, 1, 1025, 0, 1, 1};
    // Must equal the number of entry calls below, because the offsets after the directory are
    // computed from it.
    const int entries = 14;
    // The directory follows the 8-byte header: a 2-byte count, 12 bytes an entry and a 4-byte
    // link. With 14 entries extra is 8 + 2 + 168 + 4 = 182, which puts the tie point at 206, the
    // keys at 254 and the cells at 278.
    const uint32_t ifd = 8, extra = ifd + 2 + entries * 12 + 4;
    const uint32_t scaleAt = extra, tieAt = scaleAt + 24, keysAt = tieAt + 48;
    const uint32_t dataAt = keysAt + sizeof geoKeys;
    const uint32_t bytes = static_cast<uint32_t>(rows) * static_cast<uint32_t>(columns) * 4;
    b.push_back('I'), b.push_back('I');
    u16(42);
    u32(ifd);
    u16(entries);
    auto entry = [&](uint16_t tag, uint16_t type, uint32_t count, uint32_t value) {
        u16(tag), u16(type), u32(count);
        // A single short sits in the first two bytes of the 4-byte value field and is padded.
        // Other entries store a long there, or the offset of their data.
        if (type == 3 && count == 1) u16(static_cast<uint16_t>(value)), u16(0);
        else u32(value);
    };
    // TIFF wants the entries in ascending tag order, so a new one has to go in at its place.
    entry(256, 4, 1, static_cast<uint32_t>(columns));
    entry(257, 4, 1, static_cast<uint32_t>(rows));
    entry(258, 3, 1, 32);
    entry(259, 3, 1, 1);
    entry(262, 3, 1, 1);
    // All rows form one strip, hence a single offset, a single byte count and rows per strip equal
    // to the image height.
    entry(273, 4, 1, dataAt);
    entry(277, 3, 1, 1);
    entry(278, 4, 1, static_cast<uint32_t>(rows));
    entry(279, 4, 1, bytes);
    entry(284, 3, 1, 1);
    entry(339, 3, 1, 3);
    entry(33550, 12, 3, scaleAt);
    entry(33922, 12, 6, tieAt);
    entry(34735, 3, sizeof geoKeys / 2, keysAt);
    // A zero link ends the chain of directories.
    u32(0);
    // From here the blocks must be written in the order and sizes behind scaleAt, tieAt, keysAt
    // and dataAt.
    f64(cell), f64(cell), f64(0.0);
    f64(0.0), f64(0.0), f64(0.0), f64(ulx), f64(uly), f64(0.0);
    for (uint16_t k : geoKeys) u16(k);
    const size_t at = b.size();
    b.resize(at + bytes);
    // northFirst must hold at least rows x columns values, as the byte count comes from the
    // dimensions and not from the vector.
    std::memcpy(b.data() + at, northFirst.data(), bytes);
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

// An ASCII grid written by the raster tools: values north first.
inline std::vector<double> ReadAsciiGrid(const fs::path& path, int rows, int columns, double* noData = nullptr)
{
    std::ifstream in(path);
    std::string key;
    std::vector<double> grid;
    while (in >> key) {
        const char c = key[0];
        // Header lines are pairs of name and value. The first token that looks like a number is
        // already the first cell, so it is stored here before the plain loop reads the rest.
        if (std::isdigit(static_cast<unsigned char>(c)) || c == '-' || c == '.') {
            grid.push_back(std::stod(key));
            break;
        }
        double value = 0;
        in >> value;
        // Either spelling is taken. Without such a line the caller's variable keeps its value.
        if (noData && (key == "NODATA_value" || key == "nodata_value")) *noData = value;
    }
    double v;
    while (in >> v) grid.push_back(v);
    EXPECT_EQ(grid.size(), static_cast<size_t>(rows) * static_cast<size_t>(columns)) << path;
    return grid;
}

inline std::string RunOutput(const std::string& command)
{
    // Collects standard output only. The result is also empty when the command cannot be started,
    // and its exit status is not reported.
    std::string out;
    if (std::FILE* p = ::popen(command.c_str(), "r")) {
        char buffer[4096];
        size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, p)) > 0) out.append(buffer, n);
        ::pclose(p);
    }
    return out;
}

inline bool HaveTool(const char* name)
{
    // The shell's lookup exits with zero when it finds the name; its output is discarded.
    return std::system((std::string("command -v ") + name + " > /dev/null 2>&1").c_str()) == 0;
}

// Records the macro and its steps with their units as the model sees them,
// and the texts the notifier's window receives.
class RecordingMesh : public CTinMesh, public IAdvanceWindow {
public:
    std::vector<std::string> calls, texts;
    // Sum of the current step's advances: set to zero at its start and written at its end, so
    // advances of 3 and 4 give "end 7".
    int units = 0;
    CAdvanceNotifier notifier;
    using CTinMesh::AdvanceNotifyMacroStart;
    using CTinMesh::AdvanceNotifyStart;
    RecordingMesh()
    {
        // The object is its own window and the notifier keeps its address, so it must stay in
        // place while the notifier is used.
        notifier.m_hWnd = this;
        SetAdvanceNotifier(&notifier);
    }
    void AdvanceNotifyMacroStart(int steps, unsigned titleId) override
    {
        // Recorded before the base class is called, so the entry is there by the time any text
        // from that call arrives.
        calls.push_back("macro " + std::to_string(steps) + " " + std::to_string(titleId));
        CTinMesh::AdvanceNotifyMacroStart(steps, titleId);
    }
    void AdvanceNotifyStart(int total, unsigned titleId, unsigned textId) override
    {
        units = 0;
        calls.push_back("step " + std::to_string(total) + " " + std::to_string(textId));
        CTinMesh::AdvanceNotifyStart(total, titleId, textId);
    }
    void AdvanceNotify(int n) override
    {
        units += n;
        CTinMesh::AdvanceNotify(n);
    }
    void AdvanceNotifyEnd() override
    {
        calls.push_back("end " + std::to_string(units));
        CTinMesh::AdvanceNotifyEnd();
    }
    void AdvanceNotifyMacroClose() override
    {
        calls.push_back("close");
        CTinMesh::AdvanceNotifyMacroClose();
    }
    void SendAdvanceMessage(unsigned message, intptr_t, intptr_t lParam) override
    {
        // lParam is read as a C string for these two messages only. The text is copied, so the
        // sender's buffer need not outlast the call.
        if (message == WM_ADVANCE_MACRO_START || message == WM_ADVANCE_PROGRESS)
            texts.push_back(reinterpret_cast<const char*>(lParam));
    }
};

}  // namespace calctest
