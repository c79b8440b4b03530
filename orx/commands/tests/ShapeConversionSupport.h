// Fixtures of the shapefile conversion tests: the qzorxcmd front end run as
// a user runs it, a generated set of real size, and the features of a set as
// ogrinfo lists them, for comparisons with ogr2ogr.
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "../../tests/OrxTestSupport.h"
#include "../../tests/RawShapeSet.h"

namespace shpconv {

using orxtest::Feature;
using orxtest::Field;
using orxtest::RunCommand;

constexpr int kRecords = 6000;

// Squares of side 5 at (10 n, 3 (n mod 50)) with ID n, NAME "p<n>" and
// VAL n / 4: a feature's attributes tell where its geometry must be.
inline std::string WriteGrid(const std::filesystem::path& dir)
{
    const std::string path = (dir / "grid.shp").string();
    CArray<_ADO_FIELD> fields;
    fields.Add(Field("ID", 3));
    fields.Add(Field("NAME", 200, 12));
    fields.Add(Field("VAL", 5));
    std::vector<Feature> features;
    for (int n = 1; n <= kRecords; ++n) {
        const double x = 10.0 * n, y = 3.0 * (n % 50);
        features.push_back({{5}, {x, x, x + 5, x + 5, x}, {y, y + 5, y + 5, y, y}, {}, {}});
    }
    EXPECT_TRUE(orxtest::WriteFeatures(path, SHP_POLYGON, fields, features, [](size_t i) {
        const int n = static_cast<int>(i) + 1;
        CArray<COleVariant> v;
        v.Add(COleVariant(int32_t(n)));
        v.Add(COleVariant(CString("p" + std::to_string(n))));
        v.Add(COleVariant(n / 4.0));
        return v;
    }));
    return path;
}

// The first record, the last, every 37th and a run of five: 169 of 6000.
inline std::vector<int> DeletedRecords()
{
    std::vector<int> d = {1, kRecords, 500, 501, 502, 503, 504};
    for (int n = 37; n < kRecords; n += 37) d.push_back(n);
    std::sort(d.begin(), d.end());
    d.erase(std::unique(d.begin(), d.end()), d.end());
    return d;
}

// Output of a front-end command (stderr included), with its log in dir.
struct CmdRun {
    int status = -1;
    std::string out;
    int Exit() const { return WIFEXITED(status) ? WEXITSTATUS(status) : -1; }
};

inline CmdRun Qzorx(const std::filesystem::path& dir, const std::string& arguments)
{
    CmdRun r;
    r.out = RunCommand(std::string(QZORXCMD) + " " + arguments + " -LOG '" + (dir / "run.log").string() + "'",
                       &r.status);
    return r;
}

// The features of a shapefile as ogrinfo lists them, one line each in the
// order of the file: the fields ID, NAME and VAL (numbers by value, so that
// field widths do not count) and the coordinates rounded to the grid.
inline std::vector<std::string> OgrFeatures(const std::string& shp)
{
    const std::string dump = RunCommand("ogrinfo -ro -al -q '" + shp + "'");
    std::vector<std::string> features;
    std::istringstream in(dump);
    std::string line, id, name, val;
    auto number = [](const std::string& text) {
        char b[64];
        std::snprintf(b, sizeof b, "%.4f", std::stod(text));
        return std::string(b);
    };
    while (std::getline(in, line)) {
        // Field names in any case: a server may have folded them.
        const auto eq = line.find(") = ");
        std::string field = line.size() > 2 && eq != std::string::npos ? line.substr(2, line.find(" (") - 2) : "";
        for (char& ch : field) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
        if (field == "ID") id = number(line.substr(eq + 4));
        else if (field == "NAME") name = line.substr(eq + 4);
        else if (field == "VAL") val = number(line.substr(eq + 4));
        else if (line.rfind("  POLYGON ((", 0) == 0) {
            std::string coords;
            std::string text = line.substr(12);
            for (char& ch : text)
                if (ch == '(' || ch == ')' || ch == ',') ch = ' ';
            std::istringstream c(text);
            double v;
            while (c >> v) coords += " " + std::to_string(std::lround(v * 100));
            features.push_back(id + "|" + name + "|" + val + "|" + coords);
            id.clear();
            name.clear();
            val.clear();
        }
    }
    return features;
}

inline bool HaveReferenceTools()
{
    return std::system("command -v ogr2ogr >/dev/null 2>&1 && command -v ogrinfo >/dev/null 2>&1") == 0;
}

}  // namespace shpconv
