// Sheet grid files: generated ".gr1"/".gr2" files read, looked up and
// checked against PROJ's grid shift of the same grid written as NTv2.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "DatumGrid.h"
#include "Modulo.h"
#include "ModelliSpostamento.h"
#include "Ntv2Writer.h"
#include "SpostamentoRegionale.h"
#include "TempFiles.h"

namespace fs = std::filesystem;

namespace datumtest {

fs::path Scratch(const std::string& name)
{
    const fs::path p = vortana::PrivateTempFolder() / ("datum-" + name + "-" + std::to_string(::getpid()));
    fs::remove_all(p);
    fs::create_directories(p);
    return p;
}

// Values in seconds for the four blocks, node k at column k % n, row k / n.
struct GridSpec {
    bool sheet = true;
    double west = 11.0, south = 43.0;
    std::vector<double> blocks[4];

    int Side() const { return sheet ? 6 : 4; }
    void Fill(double seed)
    {
        const int nodes = Side() * Side();
        for (int b = 0; b < 4; ++b) {
            blocks[b].resize(nodes);
            for (int k = 0; k < nodes; ++k) blocks[b][k] = (b % 2 ? 2.25 : 5.5) + seed + 0.125 * (k % Side()) - 0.0625 * (k / Side()) + 0.5 * b;
        }
    }
    // The file's lines, cut to at most keep lines when keep > 0.
    std::string Text(int keep = 0) const
    {
        std::vector<std::string> lines;
        lines.push_back(sheet ? "GRIGLIA FOGLIO 123" : "GRIGLIA 4x4");
        lines.push_back("ignored");
        auto add = [&](const std::vector<double>& v) {
            for (double d : v) {
                char t[64];
                std::snprintf(t, sizeof t, "%.6f  secondi", d);
                lines.push_back(t);
            }
        };
        add(blocks[0]);
        add(blocks[1]);
        lines.push_back("---");
        add(blocks[2]);
        add(blocks[3]);
        char t[64];
        std::snprintf(t, sizeof t, "%.10f", south);
        lines.push_back(t);
        std::snprintf(t, sizeof t, "%.10f", west);
        lines.push_back(t);
        if (keep > 0 && static_cast<size_t>(keep) < lines.size()) lines.resize(keep);
        std::string text;
        for (const auto& l : lines) text += l + "\n";
        return text;
    }
    void Write(const fs::path& path, int keep = 0) const { std::ofstream(path, std::ios::binary) << Text(keep); }
};

}  // namespace datumtest

using namespace datumtest;

TEST(DatumGridFile, LayoutsAndSpans)
{
    const fs::path dir = Scratch("layouts");
    GridSpec sheet;
    sheet.Fill(0);
    sheet.Write(dir / "sheet.gr1");
    const std::string sheetText = sheet.Text();
    EXPECT_EQ(std::count(sheetText.begin(), sheetText.end(), '\n'), 149);
    DatumGrid g;
    ASSERT_EQ(g.Read((dir / "sheet.gr1").c_str()), 1);
    EXPECT_EQ(g.kind, 1);
    EXPECT_EQ(g.west, 11.0);
    EXPECT_EQ(g.south, 43.0);
    EXPECT_DOUBLE_EQ(g.east, 11.625);
    EXPECT_DOUBLE_EQ(g.north, 43.0 + 5.0 / 12.0);
    for (int b = 0; b < 4; ++b) {
        ASSERT_EQ(g.blocks[b].size(), 36u);
        EXPECT_DOUBLE_EQ(g.blocks[b][7], sheet.blocks[b][7] / 3600.0) << b;
    }

    GridSpec small;
    small.sheet = false;
    small.west = 12.5;
    small.south = 41.5;
    small.Fill(1);
    small.Write(dir / "small.gr2");
    const std::string smallText = small.Text();
    EXPECT_EQ(std::count(smallText.begin(), smallText.end(), '\n'), 69);
    ASSERT_EQ(g.Read((dir / "small.gr2").c_str()), 1);
    EXPECT_EQ(g.kind, 0);
    EXPECT_DOUBLE_EQ(g.east, 12.875);
    EXPECT_DOUBLE_EQ(g.north, 41.75);
    EXPECT_DOUBLE_EQ(g.blocks[3][15], small.blocks[3][15] / 3600.0);

    // Cut after line 68, a sheet of 69 lines, a missing file: rejected and
    // the record reset.
    small.Write(dir / "cut.gr2", 68);
    EXPECT_EQ(g.Read((dir / "cut.gr2").c_str()), 0);
    EXPECT_TRUE(g.blocks[0].empty());
    sheet.Write(dir / "short.gr1", 69);
    EXPECT_EQ(g.Read((dir / "short.gr1").c_str()), 0);
    EXPECT_EQ(g.Read((dir / "none.gr1").c_str()), 0);

    // A last line without its line break still counts; a line without a
    // number reads 0; an over-long line is one line.
    std::string text = small.Text();
    text.pop_back();
    const size_t third = text.find('\n', text.find('\n') + 1) + 1;
    const size_t fourth = text.find('\n', third) + 1;
    text.replace(third, fourth - third - 1, "abc" + std::string(3000, 'x'));
    std::ofstream(dir / "odd.gr1", std::ios::binary) << text;
    ASSERT_EQ(g.Read((dir / "odd.gr1").c_str()), 1);
    EXPECT_EQ(g.blocks[0][0], 0.0);
    EXPECT_DOUBLE_EQ(g.blocks[0][1], small.blocks[0][1] / 3600.0);
    EXPECT_DOUBLE_EQ(g.west, 12.5);
}

TEST(DatumGridFile, LookUpEdgesAndOrder)
{
    const fs::path dir = Scratch("lookup");
    GridSpec a;
    a.Fill(0);
    a.Write(dir / "B.GR1");
    GridSpec b = a;  // overlaps a, loaded later
    b.Fill(10);
    b.Write(dir / "a.gr2");
    GridSpec c = a;
    c.Fill(20);
    c.Write(dir / "c.gr1");  // same place as B.GR1, sorted after it
    std::ofstream(dir / "note.txt") << "x";
    fs::create_directories(dir / "folder.gr1");

    LoadDatumGridsFrom(dir.c_str());
    ASSERT_EQ(DatumGridCount(), 3u);

    // The south-west node gives v(0, 0) exactly, from the first ".gr1".
    double lon = 0, lat = 0;
    ASSERT_EQ(GridShiftRoma40ToED50(11.0, 43.0, &lon, &lat), 1);
    EXPECT_EQ(lon, 11.0 + a.blocks[1][0] / 3600.0);
    EXPECT_EQ(lat, 43.0 + a.blocks[0][0] / 3600.0);
    ASSERT_EQ(GridShiftRoma40ToWGS84(11.0, 43.0, &lon, &lat), 1);
    EXPECT_EQ(lon, 11.0 + a.blocks[3][0] / 3600.0);
    EXPECT_EQ(lat, 43.0 + a.blocks[2][0] / 3600.0);

    // Bilinear inside a cell.
    ASSERT_EQ(GridShiftRoma40ToED50(11.0 + 0.125 * 2.25, 43.0 + 3.5 / 12.0, &lon, &lat), 1);
    const double fx = 0.25, fy = 0.5;
    auto v = [&](int blk, int col, int row) { return a.blocks[blk][row * 6 + col] / 3600.0; };
    const double expected = (1 - fx) * (1 - fy) * v(1, 2, 3) + fx * (1 - fy) * v(1, 3, 3) + (1 - fx) * fy * v(1, 2, 4) +
                            fx * fy * v(1, 3, 4);
    EXPECT_NEAR(lon - (11.0 + 0.125 * 2.25), expected, 1e-15);

    // The east and north edges fail; outside fails; outputs stay as they were.
    const DatumGrid* g = FindDatumGrid(11.3, 43.2);
    ASSERT_NE(g, nullptr);
    double value = 0;
    EXPECT_FALSE(g->LookUp(2, 11.625, 43.2, &value));
    EXPECT_FALSE(g->LookUp(2, 11.3, 43.0 + 5.0 / 12.0, &value));
    lon = lat = -1;
    EXPECT_EQ(GridShiftRoma40ToED50(11.625, 43.2, &lon, &lat), 0);
    EXPECT_EQ(GridShiftRoma40ToED50(10.0, 43.2, &lon, &lat), 0);
    EXPECT_EQ(lon, -1);
    EXPECT_EQ(lat, -1);

    // Reverse: with the mean-shift estimate the constant part comes back.
    CreateCoarseShiftModels();
    double r40lon = 0, r40lat = 0, back = 0, backLat = 0;
    ASSERT_EQ(GridShiftRoma40ToED50(11.3, 43.2, &lon, &lat), 1);
    ASSERT_EQ(GridShiftED50ToRoma40(lon, lat, &r40lon, &r40lat), 1);
    EXPECT_NEAR(r40lon, 11.3, 1e-7);
    EXPECT_NEAR(r40lat, 43.2, 1e-7);
    ASSERT_EQ(GridChainED50ToWGS84(lon, lat, &back, &backLat), 1);
    double wlon = 0, wlat = 0;
    ASSERT_EQ(GridShiftRoma40ToWGS84(r40lon, r40lat, &wlon, &wlat), 1);
    EXPECT_EQ(back, wlon);
    EXPECT_EQ(backLat, wlat);
    ASSERT_EQ(GridChainWGS84ToED50(wlon, wlat, &back, &backLat), 1);
    EXPECT_NEAR(back, lon, 2e-6);  // sampled once at an estimate: close, not exact
    EXPECT_NEAR(backLat, lat, 2e-6);

    // An ED50 point just east of the sheet whose Roma40 estimate falls back
    // inside it is still shifted.
    ASSERT_EQ(GridShiftED50ToRoma40(11.625 + 0.0003, 43.2, &r40lon, &r40lat), 1);
    EXPECT_LT(r40lon, 11.625);
    EXPECT_EQ(GridShiftED50ToRoma40(11.625 + 0.01, 43.2, &r40lon, &r40lat), 0);

    UnloadDatumGrids();
    EXPECT_EQ(GridShiftRoma40ToED50(11.3, 43.2, &lon, &lat), 0);
    LoadDatumGridsFrom((dir / "missing").c_str());
    EXPECT_EQ(DatumGridCount(), 0u);
}

namespace {

void WriteNtv2(const fs::path& path, const GridSpec& g)
{
    WriteNtv2Sheet(
        path, g.west, g.south, g.Side(), [&](int k) { return g.blocks[0][k]; }, [&](int k) { return g.blocks[1][k]; });
}

std::vector<std::pair<double, double>> RunCct(const fs::path& grid, const std::vector<std::pair<double, double>>& in)
{
    const fs::path input = grid.parent_path() / "cct-input.txt";
    {
        std::ofstream f(input);
        f.precision(12);
        for (auto [lon, lat] : in) f << lon << " " << lat << " 0 0\n";
    }
    const std::string cmd = "cct -d 12 +proj=hgridshift +grids='" + grid.string() + "' '" + input.string() + "'";
    std::vector<std::pair<double, double>> out;
    FILE* pipe = ::popen(cmd.c_str(), "r");
    if (!pipe) return out;
    char line[512];
    while (std::fgets(line, sizeof line, pipe)) {
        double a = 0, b = 0;
        if (std::sscanf(line, "%lf %lf", &a, &b) == 2) out.emplace_back(a, b);
    }
    ::pclose(pipe);
    return out;
}

}  // namespace

TEST(DatumGridFile, AgreesWithProjGridShift)
{
    const fs::path dir = Scratch("ntv2");
    // Values a float holds exactly; one node first alone, to pin the
    // writer's orientation and signs.
    GridSpec g;
    for (auto& b : g.blocks) b.assign(36, 0.0);
    g.blocks[0][2 * 6 + 4] = 3.5;   // latitude, column 4, row 2
    g.blocks[1][2 * 6 + 4] = -1.25;  // longitude
    const std::vector<std::pair<double, double>> points = {
        {11.5, 43.0 + 2.0 / 12}, {11.45, 43.17}, {11.55, 43.21}, {11.01, 43.01}, {11.3, 43.3},
    };
    for (int round = 0; round < 2; ++round) {
        if (round == 1) g.Fill(0.375);
        g.Write(dir / "g.gr1");
        WriteNtv2(dir / "g.gsb", g);
        LoadDatumGridsFrom(dir.c_str());
        ASSERT_EQ(DatumGridCount(), 1u);
        const auto proj = RunCct(dir / "g.gsb", points);
        ASSERT_EQ(proj.size(), points.size()) << "cct gave no answer";
        for (size_t k = 0; k < points.size(); ++k) {
            double lon = 0, lat = 0;
            ASSERT_EQ(GridShiftRoma40ToED50(points[k].first, points[k].second, &lon, &lat), 1);
            EXPECT_NEAR(lon, proj[k].first, 1e-9) << round << " " << k;
            EXPECT_NEAR(lat, proj[k].second, 1e-9) << round << " " << k;
        }
    }
    UnloadDatumGrids();
}

// The library's load reads the sheets of its data folder's "Griglie", and
// its unload lets them go.
TEST(DatumGridFile, LoadedWithTheLibrary)
{
    const fs::path home = Scratch("home");
    const char* old = std::getenv("VORTANA3D_HOME");
    const std::string saved = old ? old : "";
    ::setenv("VORTANA3D_HOME", home.c_str(), 1);
    fs::create_directories(home / "data" / "Griglie");
    GridSpec g;
    g.Fill(0);
    g.Write(home / "data" / "Griglie" / "Foglio.GR1");
    g.Write(home / "data" / "Griglie" / "rotto.gr2", 100);

    QzvectorModuleLoad();
    EXPECT_EQ(DatumGridCount(), 1u);
    double lon = 0, lat = 0;
    EXPECT_EQ(GridShiftRoma40ToED50(11.0, 43.0, &lon, &lat), 1);
    QzvectorModuleUnload();
    EXPECT_EQ(DatumGridCount(), 0u);

    if (old) ::setenv("VORTANA3D_HOME", saved.c_str(), 1);
    else ::unsetenv("VORTANA3D_HOME");
    QzvectorModuleLoad();  // as the other tests found it
    fs::remove_all(home);
}
