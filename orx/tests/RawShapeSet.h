// A point shapefile set written byte by byte, for the cases the library's own
// writers never make: null records among the points, tables without a field,
// and ".dbf" records marked deleted.
#pragma once

#include <cstdint>
#include <cstring>
#include <fstream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace rawshp {

struct Point {
    double x, y;
};

inline void PutBig(std::string& b, int32_t v)
{
    const uint32_t u = static_cast<uint32_t>(v);
    for (int s = 24; s >= 0; s -= 8) b.push_back(static_cast<char>((u >> s) & 0xFF));
}

inline void PutLittle(std::string& b, int32_t v)
{
    const uint32_t u = static_cast<uint32_t>(v);
    for (int s = 0; s <= 24; s += 8) b.push_back(static_cast<char>((u >> s) & 0xFF));
}

inline void PutDouble(std::string& b, double v)
{
    char bytes[8];
    std::memcpy(bytes, &v, 8);
    b.append(bytes, 8);
}

inline std::string Header(int32_t lengthBytes, const std::vector<std::optional<Point>>& points)
{
    double box[4] = {0, 0, 0, 0};
    bool first = true;
    for (const auto& p : points) {
        if (!p) continue;
        if (first || p->x < box[0]) box[0] = p->x;
        if (first || p->y < box[1]) box[1] = p->y;
        if (first || p->x > box[2]) box[2] = p->x;
        if (first || p->y > box[3]) box[3] = p->y;
        first = false;
    }
    std::string h;
    PutBig(h, 9994);
    for (int i = 0; i < 5; ++i) PutBig(h, 0);
    PutBig(h, lengthBytes / 2);
    PutLittle(h, 1000);
    PutLittle(h, 1);  // point set
    for (double v : box) PutDouble(h, v);
    for (int i = 0; i < 4; ++i) PutDouble(h, 0.0);
    return h;
}

// "<title>.shp/.shx/.dbf" in dir: one record per entry (no value: a null
// record), one text field NAME of width 10 per row when names are given,
// rows rows in the table (at least the names given).
inline std::string WritePointSet(const std::string& dir, const std::string& title,
                                 const std::vector<std::optional<Point>>& points,
                                 const std::vector<std::string>& names, size_t rows)
{
    std::string records, index;
    int32_t offset = 100;
    for (size_t i = 0; i < points.size(); ++i) {
        const int32_t content = points[i] ? 20 : 4;
        PutBig(index, offset / 2);
        PutBig(index, content / 2);
        PutBig(records, static_cast<int32_t>(i + 1));
        PutBig(records, content / 2);
        PutLittle(records, points[i] ? 1 : 0);
        if (points[i]) {
            PutDouble(records, points[i]->x);
            PutDouble(records, points[i]->y);
        }
        offset += 8 + content;
    }
    const std::string base = dir + "/" + title;
    std::ofstream(base + ".shp", std::ios::binary)
        << Header(static_cast<int32_t>(100 + records.size()), points) << records;
    std::ofstream(base + ".shx", std::ios::binary)
        << Header(static_cast<int32_t>(100 + index.size()), points) << index;

    const bool field = !names.empty();
    if (rows < names.size()) rows = names.size();
    std::string dbf;
    dbf.push_back(3);
    dbf.push_back(126);
    dbf.push_back(1);
    dbf.push_back(1);
    PutLittle(dbf, static_cast<int32_t>(rows));
    const int headerSize = 32 + (field ? 32 : 0) + 1;
    const int recordSize = 1 + (field ? 10 : 0);
    dbf.push_back(static_cast<char>(headerSize & 0xFF));
    dbf.push_back(static_cast<char>(headerSize >> 8));
    dbf.push_back(static_cast<char>(recordSize & 0xFF));
    dbf.push_back(static_cast<char>(recordSize >> 8));
    dbf.append(20, '\0');
    if (field) {
        std::string d = "NAME";
        d.resize(11, '\0');
        d.push_back('C');
        d.append(4, '\0');
        d.push_back(10);
        d.push_back(0);
        d.append(14, '\0');
        dbf += d;
    }
    dbf.push_back(0x0D);
    for (size_t r = 0; r < rows; ++r) {
        dbf.push_back(' ');
        if (field) {
            std::string v = r < names.size() ? names[r] : "";
            v.resize(10, ' ');
            dbf += v;
        }
    }
    dbf.push_back(0x1A);
    std::ofstream(base + ".dbf", std::ios::binary) << dbf;
    return base + ".shp";
}

// Marks the records of those numbers (from 1) of a ".dbf" deleted, as dBase
// does; false when the file could not be changed so.
inline bool MarkDeleted(const std::string& dbf, const std::vector<int>& records)
{
    std::fstream f(dbf, std::ios::in | std::ios::out | std::ios::binary);
    unsigned char head[12];
    if (!f.read(reinterpret_cast<char*>(head), 12)) return false;
    const long header = head[8] | (head[9] << 8);
    const long length = head[10] | (head[11] << 8);
    for (int n : records) {
        f.seekp(header + (n - 1) * length);
        f.put('*');
    }
    return f.good();
}

}  // namespace rawshp
