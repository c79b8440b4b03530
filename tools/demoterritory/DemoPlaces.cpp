/*
 * Derives the island's municipalities, towns and place names from the terrain and fixed seeds, and
 * packs the place names into one zip per municipality. Points are drawn at random and kept only
 * where the ground, the distance from boundaries and the wanted municipality allow. Outlines and
 * point lookup rest on the same two radii and the same numbering, 0 to 3 for the inner quarters
 * and 4 to 11 for the outer sectors, so they have to change together.
 */
#include "DemoPlaces.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <set>

#include "DemoModel.h"

namespace demoterritory {

namespace {

constexpr double kPi = 3.14159265358979323846;
// The inner quarters reach this share of the radius; the outer sectors go
// from there to a little past the coast, so that the whole shore belongs
// to a municipality.
constexpr double kInnerShare = 0.45;
constexpr double kOuterReach = 200.0;
constexpr int kPlaceNamesPerMunicipality = 60;

// A linear congruential generator modulo 2^64; the wrap of unsigned arithmetic is part of it. Next
// keeps the top 31 bits and Unit divides by 2^31, so the result can be 0 but stays below 1.
struct Lcg {
    uint64_t s;
    uint32_t Next()
    {
        s = s * 6364136223846793005ull + 1442695040888963407ull;
        return uint32_t(s >> 33);
    }
    double Unit() { return Next() / 2147483648.0; }
};

struct RegionDef {
    const char* name;
    const char* provinces[3];
};
const RegionDef kRegions[4] = {
    {"Friuli-Venezia Giulia", {"Udine", "Pordenone", "Gorizia"}},
    {"Veneto", {"Belluno", "Treviso", "Venezia"}},
    {"Trentino-Alto Adige", {"Trento", "Bolzano", nullptr}},
    {"Lombardia", {"Sondrio", "Brescia", "Bergamo"}},
};

// Inner quarters first (east, north, west, south of the centre, counter-
// clockwise), then the outer sectors from the east counter-clockwise.
const char* const kMunicipalityNames[12] = {
    "Borgo Alto",  "Monte Calvo", "Pian del Sole", "Colle Rosso", "Punta Ferla",  "Cala Brina",
    "Capo Serro",  "Marina Olmo", "Scoglio Nero",  "Rada Lunga",  "Porto Selva", "Lido Verno",
};

double InnerRadius(const CDemoTerrain& t) { return kInnerShare * t.Radius(); }
double OuterRadius(const CDemoTerrain& t) { return t.Radius() + kOuterReach; }
// On a small island the full margin would take too much of the land: radius 1000 gives 250, and
// from radius 1600 on the margin is the full 400.
double Margin(const CDemoTerrain& t) { return std::min(kCoastMargin, 0.25 * t.Radius()); }

std::string Word(Lcg& r)
{
    static const char* const b[] = {"ver", "lan", "mor", "sel", "tar", "bel", "gar", "fon", "ris", "dol", "cam", "pre"};
    static const char* const c[] = {"ano", "ino", "ego", "ate", "one", "ara", "ella", "uzzo", "enza", "ico"};
    std::string w = std::string(b[r.Next() % 12]) + c[r.Next() % 10];
    w[0] = char(std::toupper(static_cast<unsigned char>(w[0])));
    return w;
}

// A name not given yet: a repeated one gets a number.
std::string Unique(std::set<std::string>& given, const std::string& name)
{
    std::string n = name;
    // insert refuses a name already in the set, so a second "Monte Verano" becomes "Monte Verano
    // 2", a third "Monte Verano 3".
    for (int k = 2; !given.insert(n).second; ++k) n = name + " " + std::to_string(k);
    return n;
}

// Within a few metres of a line between two municipalities: the outlines
// are kept as chords in single precision, so that a place there could fall
// on the neighbour's side of them.
bool NearBoundary(const CDemoTerrain& t, double x, double y)
{
    constexpr double kClear = 5.0;
    const double dx = x - t.CentreX(), dy = y - t.CentreY();
    const double r = std::hypot(dx, dy);
    // Only the inner circle is tested here: the outer one lies past the coast, where no place
    // stands.
    if (std::fabs(r - InnerRadius(t)) < kClear) return true;
    double a = std::atan2(dy, dx);
    if (a < 0) a += 2 * kPi;
    const double sector = kPi / 4;
    const double off = std::fmod(a, sector);
    // Angle times radius is the arc length to the nearest multiple of 45 degrees: 0.004 rad at
    // 1000 m is 4 m, which is too near. The inner quarters meet only at multiples of 90 degrees,
    // so for them this clears a few more lines than needed.
    return std::min(off, sector - off) * r < kClear;
}

// A point of the ground where places stand, inside municipality m (any when
// m < 0); false when none was found in a bounded number of draws.
bool DrawGround(const CDemoTerrain& t, Lcg& r, int m, double& x, double& y)
{
    // The draws cover the square round the circle of allowed ground; points in its corners fail
    // IsDemoPlaceGround and are drawn again.
    const double reach = t.Radius() - Margin(t);
    for (int attempt = 0; attempt < 10000; ++attempt) {
        x = t.CentreX() + (2 * r.Unit() - 1) * reach;
        y = t.CentreY() + (2 * r.Unit() - 1) * reach;
        if (!IsDemoPlaceGround(t, x, y)) continue;
        if (NearBoundary(t, x, y)) continue;
        if (m >= 0 && DemoMunicipalityAt(t, x, y) != m) continue;
        return true;
    }
    return false;
}

double Tenths(double v) { return std::floor(v * 10) / 10; }

}  // namespace

const char* DemoRegionName(int region) { return region >= 0 && region < 4 ? kRegions[region].name : ""; }

const char* DemoProvinceName(int region, int province)
{
    if (region < 0 || region >= 4 || province < 0 || province >= 3) return nullptr;
    return kRegions[region].provinces[province];
}

std::vector<DemoMunicipality> DemoMunicipalities(const CDemoTerrain& t)
{
    std::vector<DemoMunicipality> out;
    const double cx = t.CentreX(), cy = t.CentreY(), ri = InnerRadius(t), ro = OuterRadius(t);
    // Adds steps + 1 points, both ends included. With a1 below a0 the arc runs clockwise, which
    // the outer sectors use for their inner edge.
    auto arc = [&](DemoMunicipality& m, double radius, double a0, double a1, int steps) {
        for (int k = 0; k <= steps; ++k) {
            const double a = a0 + (a1 - a0) * k / steps;
            m.outline.emplace_back(cx + radius * std::cos(a), cy + radius * std::sin(a));
        }
    };
    for (int i = 0; i < 12; ++i) {
        DemoMunicipality m;
        char code[16];
        std::snprintf(code, sizeof code, "099%03d", i + 1);
        m.code = code;
        m.name = kMunicipalityNames[i];
        if (i < 4) {
            m.region = i;
            m.province = 0;
            m.outline.emplace_back(cx, cy);
            arc(m, ri, i * kPi / 2, (i + 1) * kPi / 2, 20);
        } else {
            const int s = i - 4;
            m.region = s / 2;
            m.province = 1 + s % 2;
            // The region with two provinces has no third one for its second sector: s = 5 gives
            // region 2 and province 2, which is null, so it shares province 1 with sector s = 4.
            if (!DemoProvinceName(m.region, m.province)) m.province = 1;
            arc(m, ro, s * kPi / 4, (s + 1) * kPi / 4, 10);
            // The inner arc goes back the other way, so that the outline runs once round the ring
            // piece without crossing itself.
            arc(m, ri, (s + 1) * kPi / 4, s * kPi / 4, 10);
        }
        out.push_back(std::move(m));
    }
    return out;
}

int DemoMunicipalityAt(const CDemoTerrain& t, double x, double y)
{
    const double dx = x - t.CentreX(), dy = y - t.CentreY();
    const double r = std::hypot(dx, dy);
    // Written as a negation so that a NaN coordinate also answers -1.
    if (!(r < OuterRadius(t))) return -1;
    double a = std::atan2(dy, dx);
    if (a < 0) a += 2 * kPi;
    // A tiny negative angle plus 2 pi can round to 2 pi itself, which would give quarter 4 or
    // sector 8; the minimum keeps it in the last one.
    if (r < InnerRadius(t)) return std::min(3, int(a / (kPi / 2)));
    return 4 + std::min(7, int(a / (kPi / 4)));
}

bool IsDemoPlaceGround(const CDemoTerrain& t, double x, double y)
{
    return std::hypot(x - t.CentreX(), y - t.CentreY()) < t.Radius() - Margin(t) && t.Height(x, y) > 1.0;
}

std::vector<DemoTown> DemoTowns(const CDemoTerrain& t, int count)
{
    static const char* const a[] = {"San", "Borgo", "Villa", "Castel", "Monte", "Ponte", "Colle", "Rocca", "Porto", "Valle"};
    std::vector<DemoTown> towns;
    towns.reserve(size_t(std::max(0, count)));
    std::set<std::string> given;
    Lcg r{255};
    for (int i = 0; i < count; ++i) {
        DemoTown town;
        // When no ground is found the list ends early, so a caller may get fewer towns than count.
        if (!DrawGround(t, r, -1, town.x, town.y)) break;
        // Rounded before the municipality and the height are looked up, so that both belong to the
        // coordinates that are kept.
        town.x = std::round(town.x * 100) / 100;
        town.y = std::round(town.y * 100) / 100;
        town.municipality = DemoMunicipalityAt(t, town.x, town.y);
        town.z = Tenths(t.Height(town.x, town.y));
        // Low reference heights keep the search's view close: the camera
        // looks at the town from a few hundred metres, not from the sea.
        town.zmax = town.z + 20 + std::floor(r.Unit() * 60);
        // The product of two draws leans towards small towns: the range is 50 to 6049, the mean
        // about 1550.
        town.inhabitants = int(50 + r.Unit() * r.Unit() * 6000);
        std::string name = a[r.Next() % 10];
        town.name = Unique(given, name + " " + Word(r));
        towns.push_back(std::move(town));
    }
    return towns;
}

std::vector<DemoPlaceName> DemoPlaceNames(const CDemoTerrain& t, int municipality)
{
    struct Kind {
        int group, category;
        const char* prefix;
    };
    static const Kind kinds[] = {
        {1, 7, "Borgo"}, {1, 6, "Case"},  {1, 1, "Casale"}, {3, 3, "Monte"}, {3, 53, "Valle"},
        {3, 95, "Bosco"}, {3, 31, "Grotta"}, {4, 4, "Rio"},   {4, 20, "Fonte"}, {4, 29, "Lago"},
        {2, 10, "Ponte"}, {2, 28, "Torre"}, {2, 12, "Croce"},
    };
    constexpr int kKinds = int(sizeof kinds / sizeof kinds[0]);
    std::vector<DemoPlaceName> out;
    std::set<std::string> given;
    // A seed of its own for each municipality, so that its places don't depend on how many draws
    // another one took.
    Lcg r{uint64_t(1000 + municipality) * 7919};
    for (int i = 0; i < kPlaceNamesPerMunicipality; ++i) {
        DemoPlaceName p;
        if (!DrawGround(t, r, municipality, p.x, p.y)) break;
        p.x = std::round(p.x * 100) / 100;
        p.y = std::round(p.y * 100) / 100;
        p.z = Tenths(t.Height(p.x, p.y));
        // The kinds take turns: 60 places over 13 kinds make four full rounds, and the first 8
        // kinds get a fifth place.
        const Kind& k = kinds[i % kKinds];
        p.group = k.group;
        p.category = k.category;
        p.name = Unique(given, std::string(k.prefix) + " " + Word(r));
        out.push_back(std::move(p));
    }
    return out;
}

std::string DemoPlaceNamesText(const std::vector<DemoPlaceName>& names)
{
    std::string text;
    char line[160];
    for (const DemoPlaceName& p : names) {
        std::snprintf(line, sizeof line, "%.2f %.2f %.1f %d %d\r\n", p.x, p.y, p.z, p.group, p.category);
        text += line;
        // The name is added outside the fixed buffer, so its length has no bound here.
        text += p.name + "\r\n";
    }
    return text;
}

bool WriteDemoPlaceNameArchives(const std::string& folder, const CDemoTerrain& t, std::string* error)
{
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) {
        if (error) *error = "cannot make " + folder + ": " + ec.message();
        return false;
    }
    const std::vector<DemoMunicipality> municipalities = DemoMunicipalities(t);
    // The index in this list is the number DemoMunicipalityAt answers, which DrawGround compares
    // with; reordering the list would put places into the wrong archive.
    for (size_t m = 0; m < municipalities.size(); ++m) {
        const std::string text = DemoPlaceNamesText(DemoPlaceNames(t, int(m)));
        ArchiveEntry entry{municipalities[m].code + ".txt", std::vector<uint8_t>(text.begin(), text.end())};
        const std::string path = (std::filesystem::path(folder) / (municipalities[m].code + ".zip")).string();
        if (!WriteZip(path, {entry}, error)) return false;
    }
    return true;
}

}  // namespace demoterritory
