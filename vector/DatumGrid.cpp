#include "DatumGrid.h"

#include <cctype>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <string>

#include "ModelliSpostamento.h"
#include "PathResolve.h"
#include "Percorsi.h"
#include "SpostamentoRegionale.h"

namespace {

constexpr double kColumnStep = 0.125;
constexpr double kRowStep = 1.0 / 12.0;

std::vector<DatumGrid> g_grids;
// The box of every loaded sheet, widened by far more than any datum shift
// (seconds of arc): a point outside it cannot reach a sheet through the
// estimates of the reverse shifts, which are then skipped.
double g_boxWest = 0, g_boxEast = -1, g_boxSouth = 0, g_boxNorth = -1;
constexpr double kEstimateMargin = 0.1;

bool NearSomeSheet(double longitude, double latitude)
{
    return longitude >= g_boxWest && longitude <= g_boxEast && latitude >= g_boxSouth && latitude <= g_boxNorth;
}

// One line of at most 1023 characters (the rest of a longer line is
// skipped), without its line break; false at the end of the file.
bool ReadLine(FILE* file, std::string& line)
{
    line.clear();
    int c = 0;
    bool any = false;
    while ((c = std::fgetc(file)) != EOF) {
        any = true;
        if (c == '\n') break;
        if (line.size() < 1023) line.push_back(static_cast<char>(c));
    }
    if (!any) return false;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return true;
}

// The decimal number the line starts with (after blanks); 0 when none.
double LeadingNumber(const std::string& line)
{
    const char* p = line.c_str();
    const char* end = p + line.size();
    while (p < end && std::isspace(static_cast<unsigned char>(*p))) ++p;
    if (p < end && *p == '+') ++p;
    double value = 0;
    const auto result = std::from_chars(p, end, value, std::chars_format::general);
    return result.ec == std::errc() ? value : 0.0;
}

}  // namespace

void DatumGrid::Reset()
{
    kind = 0;
    for (auto& b : blocks) b.clear();
    west = south = east = north = 0;
}

int DatumGrid::Read(const char* path)
{
    Reset();
    if (!path) return 0;
    FILE* file = std::fopen(vortana::ResolvePath(path).c_str(), "rb");
    if (!file) return 0;
    std::string line;
    std::vector<double> values;
    int lines = 0;
    int expected = 69;
    bool sheet = false;
    while (lines < expected && ReadLine(file, line)) {
        ++lines;
        if (lines == 1) {
            sheet = line.find("FOGLIO") != std::string::npos;
            if (sheet) expected = 149;
            continue;
        }
        values.push_back(LeadingNumber(line));  // from line 2 on
    }
    std::fclose(file);
    if (lines < expected) return 0;

    const size_t nodes = sheet ? 36 : 16;
    // values[0] is line 2; block k starts at line 3, 3 + nodes, then after
    // the ignored line, at 4 + 2 nodes and 4 + 3 nodes.
    const size_t starts[4] = {1, 1 + nodes, 2 + 2 * nodes, 2 + 3 * nodes};
    for (int k = 0; k < 4; ++k) {
        blocks[k].resize(nodes);
        for (size_t i = 0; i < nodes; ++i) blocks[k][i] = values[starts[k] + i] / 3600.0;
    }
    kind = sheet ? 1 : 0;
    south = values[expected - 3];
    west = values[expected - 2];
    east = west + (sheet ? 0.625 : 0.375);
    north = south + (sheet ? 5.0 / 12.0 : 0.25);
    return 1;
}

bool DatumGrid::Covers(double longitude, double latitude) const
{
    return west <= longitude && longitude <= east && south <= latitude && latitude <= north;
}

bool DatumGrid::LookUp(int block, double longitude, double latitude, double* value) const
{
    if (block < 1 || block > 4 || !Covers(longitude, latitude)) return false;
    // The last column and row have no cell beyond them: the east and north
    // edges fail, also where the division below would round just under.
    if (longitude >= east || latitude >= north) return false;
    const int n = kind == 1 ? 6 : 4;
    const std::vector<double>& v = blocks[block - 1];
    if (v.size() != static_cast<size_t>(n * n)) return false;
    const double cx = (longitude - west) / kColumnStep, ry = (latitude - south) / kRowStep;
    const int c = static_cast<int>(cx), r = static_cast<int>(ry);
    if (c < 0 || c > n - 2 || r < 0 || r > n - 2) return false;
    const double fx = (longitude - west - c * kColumnStep) / kColumnStep;
    const double fy = (latitude - south - r * kRowStep) / kRowStep;
    auto at = [&](int col, int row) { return v[static_cast<size_t>(row * n + col)]; };
    *value = (1 - fx) * (1 - fy) * at(c, r) + fx * (1 - fy) * at(c + 1, r) + (1 - fx) * fy * at(c, r + 1) +
             fx * fy * at(c + 1, r + 1);
    return true;
}

void LoadDatumGridsFrom(const CString& folder)
{
    g_grids.clear();
    for (const char* pattern : {"*.gr1", "*.gr2"}) {
        CStringArray files;
        ElencaFile(folder, pattern, files);
        for (int i = 0; i < files.GetSize(); ++i) {
            DatumGrid grid;
            if (grid.Read(files[i].c_str())) g_grids.push_back(std::move(grid));
        }
    }
    g_boxWest = g_boxSouth = 0;
    g_boxEast = g_boxNorth = -1;
    for (size_t k = 0; k < g_grids.size(); ++k) {
        const DatumGrid& g = g_grids[k];
        if (k == 0 || g.west < g_boxWest) g_boxWest = g.west;
        if (k == 0 || g.east > g_boxEast) g_boxEast = g.east;
        if (k == 0 || g.south < g_boxSouth) g_boxSouth = g.south;
        if (k == 0 || g.north > g_boxNorth) g_boxNorth = g.north;
    }
    if (!g_grids.empty()) {
        g_boxWest -= kEstimateMargin;
        g_boxSouth -= kEstimateMargin;
        g_boxEast += kEstimateMargin;
        g_boxNorth += kEstimateMargin;
    }
}

void LoadDatumGrids()
{
    CString data;
    CartellaDati(data);
    // Without a data folder the grids are sought at the file system's root.
    LoadDatumGridsFrom(data.IsEmpty() ? CString("/Griglie") : data + "/Griglie");
}

void UnloadDatumGrids()
{
    g_grids.clear();
    g_boxWest = g_boxSouth = 0;
    g_boxEast = g_boxNorth = -1;
}
size_t DatumGridCount() { return g_grids.size(); }

const DatumGrid* FindDatumGrid(double longitude, double latitude)
{
    for (const DatumGrid& g : g_grids)
        if (g.Covers(longitude, latitude)) return &g;
    return nullptr;
}

namespace {

// The point moved by the blocks (longitude, latitude) looked up at the
// given Roma40 position, with sign +1 or -1.
int Shift(double at_lon, double at_lat, int lonBlock, int latBlock, double sign, double longitude, double latitude,
          double* outLongitude, double* outLatitude)
{
    const DatumGrid* grid = FindDatumGrid(at_lon, at_lat);
    if (!grid) return 0;
    double dLon = 0, dLat = 0;
    if (!grid->LookUp(lonBlock, at_lon, at_lat, &dLon) || !grid->LookUp(latBlock, at_lon, at_lat, &dLat)) return 0;
    *outLongitude = longitude + sign * dLon;
    *outLatitude = latitude + sign * dLat;
    return 1;
}

}  // namespace

int GridShiftRoma40ToED50(double longitude, double latitude, double* outLongitude, double* outLatitude)
{
    return Shift(longitude, latitude, 2, 1, 1.0, longitude, latitude, outLongitude, outLatitude);
}

int GridShiftRoma40ToWGS84(double longitude, double latitude, double* outLongitude, double* outLatitude)
{
    return Shift(longitude, latitude, 4, 3, 1.0, longitude, latitude, outLongitude, outLatitude);
}

int GridShiftED50ToRoma40(double longitude, double latitude, double* outLongitude, double* outLatitude)
{
    if (!NearSomeSheet(longitude, latitude)) return 0;
    double dLon = 0, dLat = 0;
    CoarseShiftED50ToRoma40(longitude, latitude, &dLon, &dLat);
    return Shift(longitude + dLon, latitude + dLat, 2, 1, -1.0, longitude, latitude, outLongitude, outLatitude);
}

int GridShiftWGS84ToRoma40(double longitude, double latitude, double* outLongitude, double* outLatitude)
{
    if (!NearSomeSheet(longitude, latitude)) return 0;
    double lon = longitude, lat = latitude;
    MolodenskyShift(2, &lon, &lat);
    double dLon = 0, dLat = 0;
    CoarseShiftED50ToRoma40(lon, lat, &dLon, &dLat);
    return Shift(lon + dLon, lat + dLat, 4, 3, -1.0, longitude, latitude, outLongitude, outLatitude);
}

int GridChainED50ToWGS84(double longitude, double latitude, double* outLongitude, double* outLatitude)
{
    double lon = 0, lat = 0;
    if (!GridShiftED50ToRoma40(longitude, latitude, &lon, &lat)) return 0;
    return GridShiftRoma40ToWGS84(lon, lat, outLongitude, outLatitude);
}

int GridChainWGS84ToED50(double longitude, double latitude, double* outLongitude, double* outLatitude)
{
    double lon = 0, lat = 0;
    if (!GridShiftWGS84ToRoma40(longitude, latitude, &lon, &lat)) return 0;
    return GridShiftRoma40ToED50(lon, lat, outLongitude, outLatitude);
}
