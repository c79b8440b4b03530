// Compares Qzlos_Visibility with gdal_viewshed (curvature coefficient 0) on a
// synthetic terrain, same observer and heights, and prints the share of equal
// cells and where the two maps differ:
//   geometry_viewshed_compare [size=1000] [observer height=1.8]
#include <stdlib.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "Qzlos.h"
#include "SyntheticTerrain.h"

namespace {

// Runs gdal_viewshed for one observer and loads its map into out, row by row like the Qzlos one.
// Returns false when the command fails or the file does not hold one byte per cell.
bool RunGdal(const bench::Terrain& t, const std::string& base, double x, double y, double oz, std::vector<uint8_t>& out)
{
    // The height is part of the name, so the runs at the full and the truncated height write
    // separate files.
    const std::string target = base + "-vs" + std::to_string(oz) + ".raw";
    char cmd[2048];
    // The ENVI format keeps its header in a separate file, so the target holds bare cell bytes.
    // -tz 0 puts the target on the ground, and hidden and out-of-range cells both become 0.
    std::snprintf(cmd, sizeof cmd,
                  "gdal_viewshed -q -cc 0 -oz %.6f -tz 0 -ox %.6f -oy %.6f -vv 255 -iv 0 -ov 0 -f ENVI '%s.bil' '%s' "
                  ">/dev/null 2>&1",
                  oz, x, y, base.c_str(), target.c_str());
    if (std::system(cmd) != 0) return false;
    std::ifstream in(target, std::ios::binary);
    out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    // A file that cannot be opened gives an empty vector and fails here as well.
    return out.size() == t.heights.size();
}

struct Tally {
    size_t equal = 0, onlyOurs = 0, onlyGdal = 0, diffNearEdge = 0;
};

// A differing cell counts as "near a shadow edge" when the reference map
// changes value within one cell of it.
Tally Compare(const bench::Terrain& t, const std::vector<uint8_t>& ours, const std::vector<uint8_t>& ref)
{
    Tally s;
    for (int r = 0; r < t.rows; ++r) {
        for (int c = 0; c < t.cols; ++c) {
            const size_t at = static_cast<size_t>(r) * t.cols + c;
            // The maps are reduced to seen or not seen before they are compared.
            const bool a = ours[at] == 255, b = ref[at] != 0;
            if (a == b) {
                ++s.equal;
                continue;
            }
            (a ? s.onlyOurs : s.onlyGdal)++;
            bool edge = false;
            // Looks at the 3 x 3 block around the cell, skipping neighbours beyond the border, and
            // stops at the first one whose reference value differs. The cell itself equals b and
            // cannot count.
            for (int dr = -1; dr <= 1 && !edge; ++dr)
                for (int dc = -1; dc <= 1 && !edge; ++dc) {
                    const int rr = r + dr, cc = c + dc;
                    if (rr < 0 || cc < 0 || rr >= t.rows || cc >= t.cols) continue;
                    edge = (ref[static_cast<size_t>(rr) * t.cols + cc] != 0) != b;
                }
            s.diffNearEdge += edge;
        }
    }
    return s;
}

void Print(const char* title, const Tally& s, size_t total)
{
    // Identical maps give diff = 0, and the share is then printed as 0 to avoid a division by
    // zero.
    const size_t diff = s.onlyOurs + s.onlyGdal;
    std::printf("%-46s equal %6.2f%%  only-Qzlos %7zu  only-GDAL %7zu  of the differences near a shadow edge %5.1f%%\n",
                title, 100.0 * s.equal / total, s.onlyOurs, s.onlyGdal, diff ? 100.0 * s.diffNearEdge / diff : 0.0);
}

}  // namespace

// Exits with 2 when the arguments, the tool or the temporary files cannot be used, with 1 when a
// visibility run fails, and with 0 however much the maps differ.
int main(int argc, char** argv)
{
    const int size = argc > 1 ? std::atoi(argv[1]) : 1000;
    const double height = argc > 2 ? std::atof(argv[2]) : 1.8;
    // atoi gives 0 for text that is not a number, so such an argument is refused here too.
    if (size < 2 || std::system("command -v gdal_viewshed >/dev/null 2>&1") != 0) {
        std::fprintf(stderr, "needs a size of 2 or more and gdal_viewshed on the PATH\n");
        return 2;
    }
    std::string tmpl = (std::filesystem::temp_directory_path() / "vortana-viewshed-XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) return 2;
    const std::string base = tmpl + "/terrain";

    bench::Terrain t = bench::MakeTerrain(size);
    if (!bench::WriteBil(t, base)) return 2;
    // Two observers: the centre (a valley on this terrain) and the highest cell.
    size_t top = 0;
    // The strict comparison keeps the first of several equally high cells.
    for (size_t i = 1; i < t.heights.size(); ++i)
        if (t.heights[i] > t.heights[top]) top = i;
    // Pairs of row and column. With size 1000, index 123456 becomes row 123, column 456.
    const int observers[2][2] = {{size / 2, size / 2}, {static_cast<int>(top / size), static_cast<int>(top % size)}};
    const size_t total = t.heights.size();
    for (const auto& o : observers) {
        const int orow = o[0], ocol = o[1];
        const double x = t.CentreX(ocol), y = t.CentreY(orow);
        const int32_t ground = t.heights[static_cast<size_t>(orow) * size + ocol];
        if (Qzlos_Visibility(x, y, height, 1e12, &t.grid, &t.vis, nullptr) != 1) return 1;
        // t.vis points at t.out, so the map just computed is read from there.
        const std::vector<uint8_t> ours = t.out;
        size_t visible = 0;
        for (uint8_t v : ours) visible += v == 255;
        std::printf("\nterrain %dx%d, cell %.2f m, observer at row %d col %d, ground %d, height %.2f (eye level %d)\n",
                    size, size, t.cell, orow, ocol, ground, height, static_cast<int>(ground + height));
        std::printf("Qzlos visible share %.2f%%\n", 100.0 * visible / total);
        std::vector<uint8_t> ref;
        if (!RunGdal(t, base, x, y, height, ref)) return 1;
        Print("gdal_viewshed, same observer height", Compare(t, ours, ref), total);
        // The sweep truncates the eye level to whole units: give GDAL the same one.
        const double truncated = static_cast<int>(ground + height) - ground;
        // On ground 300 a height of 1.8 gives eye level 301 and a truncated height of 1, so GDAL
        // runs again with 1. A whole height such as 2 is unchanged and needs no second run.
        if (truncated != height) {
            if (!RunGdal(t, base, x, y, truncated, ref)) return 1;
            Print("gdal_viewshed, height at the truncated eye level", Compare(t, ours, ref), total);
        }
    }
    std::error_code ec;
    std::filesystem::remove_all(tmpl, ec);
    return 0;
}
