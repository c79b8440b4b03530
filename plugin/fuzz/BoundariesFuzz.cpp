// Any bytes as the municipal boundary file ("Vortana3Dcom.dat"): read into a
// table, searched at points on and around every polygon read, and loaded by
// the position locator, whose thread is started and stopped again.
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "FuzzFiles.h"
#include "PositionLocator.h"

namespace {

void Le32(std::string& out, uint32_t v)
{
    for (int i = 0; i < 4; ++i) out += char((v >> (8 * i)) & 0xff);
}

void Float(std::string& out, float f)
{
    uint32_t bits;
    std::memcpy(&bits, &f, 4);
    Le32(out, bits);
}

// One record: vertex count, the three names in fields of 19, 19 and 29
// bytes, then every x and every y.
void Record(std::string& out, const char* region, const char* province, const char* town,
            const std::vector<std::pair<float, float>>& pts)
{
    Le32(out, uint32_t(pts.size()));
    for (auto [text, width] : {std::pair{region, 19}, {province, 19}, {town, 29}}) {
        std::string field(text);
        field.resize(size_t(width), '\0');
        out += field;
    }
    for (auto& p : pts) Float(out, p.first);
    for (auto& p : pts) Float(out, p.second);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    vortana::fuzz::WriteSeedsIfAsked([](const std::filesystem::path& dir) {
        std::string two;
        Le32(two, 2);
        Record(two, "Lombardia", "Milano", "Milano", {{0, 0}, {0, 10}, {10, 10}, {10, 0}});
        Record(two, "Lombardia", "Bergamo", "Citt\xe0 \"Alta\"", {{20, 0}, {20, 10}, {30, 10}});
        vortana::fuzz::WriteFile(dir / "boundaries-two", two);
        std::string odd;
        Le32(odd, 3);
        Record(odd, "R", "P", "empty", {});
        Record(odd, "R", "P", "huge", {{1e30f, -1e30f}, {-1e30f, 1e30f}, {1e30f, 1e30f}});
        Le32(odd, 0x7fffffff);  // a count the file cannot hold
        vortana::fuzz::WriteFile(dir / "boundaries-odd", odd);
    });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const std::string path = (vortana::fuzz::Folder() / "Vortana3Dcom.dat").string();
    vortana::fuzz::WriteFile(path, std::string_view(reinterpret_cast<const char*>(data), size));
    std::vector<plugin::CMunicipalPolygon> table;
    if (!plugin::ReadMunicipalBoundaries(path.c_str(), table)) __builtin_trap();
    for (const auto& p : table) {
        if (p.count <= 0 || p.x.size() != size_t(p.count) || p.y.size() != size_t(p.count)) __builtin_trap();
        plugin::FindMunicipality(table, p.x[0], p.y[0]);
        plugin::FindMunicipality(table, (p.minX + p.maxX) / 2, (p.minY + p.maxY) / 2);
        plugin::PointInPolygon(p.x[0] + 0.5, p.y[0] - 0.5, p.x.data(), p.y.data(), p.count);
    }
    plugin::LoadMunicipalBoundaries(path.c_str(), nullptr);
    if (plugin::GetMunicipalityCount() != int(table.size())) __builtin_trap();
    CString town, province, region;
    if (!table.empty()) plugin::LookupMunicipality(table[0].x[0], table[0].y[0], &town, &province, &region);
    plugin::SetLocatorPosition(1, 1);
    plugin::StopLocator();
    return 0;
}
