/*
 * Holds the coordinate-system catalogue in memory and answers look-ups over it by id or name.
 * LoadDefaultCatalogue picks a database file, falling back on the built-in copy, and passes it
 * with CataloguePassword's result to Load, which refills the vectors of the single shared
 * Catalogue table by table. The look-ups are linear scans of those vectors and report an unknown
 * id through a fallback value, not an exception. Load must have succeeded before they find
 * anything, and a later Load or Clear invalidates pointers and references to records.
 * IsAngleParameter stands apart: it reads a constant table and works without a loaded catalogue.
 */
#include "Catalogue.h"

#include "CatalogueSource.h"
#include "EmbeddedCatalogue.h"
#include "PathResolve.h"
#include "TempFiles.h"
#include "Home.h"

#include <strings.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

namespace qzconv {

namespace {

// Compares without regard to case but otherwise exactly: "wgs 84" matches "WGS 84", while "WGS84"
// without the blank does not.
bool SameName(const std::string& a, const char* b) { return ::strcasecmp(a.c_str(), b) == 0; }

// Angle parameters per projection code, as bit masks over Par1..Par13.
constexpr unsigned Bit(int par) { return 1u << (par - 1); }
// Bits are counted from Par1 as bit 0, so this is 4 + 8 + 16 + 32 = 60 and marks the zero-based
// indexes 2 to 5.
constexpr unsigned kConic = Bit(3) | Bit(4) | Bit(5) | Bit(6);
constexpr unsigned kCentreOrigin = Bit(5) | Bit(6);
constexpr unsigned kCentre = Bit(5);
// Indexed directly by projection code, so the rows must stay in code order. A row left out would
// shift every later projection and leave the last entry 0 without a compile error.
constexpr unsigned kAngleMask[31] = {
    0,                                                             // 0 geographic
    0,                                                             // 1 UTM
    0,                                                             // 2 State Plane
    kConic,                                                        // 3 Albers
    kConic,                                                        // 4 Lambert conformal conic
    kCentreOrigin,                                                 // 5 Mercator
    kCentreOrigin,                                                 // 6 polar stereographic
    kCentreOrigin,                                                 // 7 polyconic
    kConic,                                                        // 8 equidistant conic
    kCentreOrigin,                                                 // 9 transverse Mercator
    kCentreOrigin,                                                 // 10 stereographic
    kCentreOrigin,                                                 // 11 Lambert azimuthal
    kCentreOrigin,                                                 // 12 azimuthal equidistant
    kCentreOrigin,                                                 // 13 gnomonic
    kCentreOrigin,                                                 // 14 orthographic
    kCentreOrigin,                                                 // 15 vertical perspective
    kCentre,                                                       // 16 sinusoidal
    kCentreOrigin,                                                 // 17 equirectangular
    kCentre,                                                       // 18 Miller
    kCentreOrigin,                                                 // 19 Van der Grinten
    Bit(4) | Bit(5) | Bit(6) | Bit(9) | Bit(10) | Bit(11) | Bit(12),  // 20 Hotine
    kCentre,                                                       // 21 Robinson
    kCentre,                                                       // 22 space oblique Mercator
    0,                                                             // 23 Alaska
    0,                                                             // 24 Goode
    kCentre,                                                       // 25 Mollweide
    0,                                                             // 26 interrupted Mollweide
    kCentre,                                                       // 27 Hammer
    kCentre,                                                       // 28 Wagner IV
    kCentre,                                                       // 29 Wagner VII
    Bit(5) | Bit(6) | Bit(9),                                      // 30 oblated equal-area
};

// Strips blanks, tabs and both line-end characters, so a "\r" left by getline on a file with CRLF
// line ends goes too. For "  ab " b is 2 and the last kept position is 3, giving a length of 2; a
// text of blanks alone becomes empty.
std::string Trim(const std::string& s)
{
    const size_t b = s.find_first_not_of(" \t\r\n");
    if (b == std::string::npos) return {};
    return s.substr(b, s.find_last_not_of(" \t\r\n") - b + 1);
}

}  // namespace

// The index is zero-based while Bit counts from 1: Par3 of projection 3 is index 2, and 60 >> 2 =
// 15 has its lowest bit set, so it is an angle. Index 6 gives 60 >> 6 = 0, so Par7 is not.
bool IsAngleParameter(int projection, int index)
{
    // Both limits guard what follows: the projection code indexes an array of 31 entries, and the
    // parameter index is a shift count.
    if (projection < 0 || projection > 30 || index < 0 || index > 12) return false;
    return (kAngleMask[projection] >> index) & 1u;
}

// The static local is built on the first call, and C++ makes that construction happen once even
// when several threads arrive together. It starts with empty tables; loading is a separate step.
Catalogue& Catalogue::Instance()
{
    static Catalogue c;
    return c;
}

void Catalogue::Clear()
{
    m_units.clear();
    m_projections.clear();
    m_spheroids.clear();
    m_datums.clear();
    m_families.clear();
    m_systems.clear();
}

// Each table is emptied just before it is read, so a second Load replaces records and does not
// append to them. Rows keep the order the database returns, which matters for duplicates: a
// look-up that stops at an id takes the earliest row. The results of ForEachRow are not passed on,
// so 1 means that the database opened, not that all six tables were filled.
int Catalogue::Load(const std::string& path, const std::string& password)
{
    CatalogueSource db;
    // A database that cannot be opened is a failure: the caller may retry,
    // and no conversion silently runs on fallback values it did not ask for.
    if (!db.Open(path, password)) return 0;

    // Clearing starts only after Open has succeeded; done earlier, a wrong path would wipe a
    // catalogue that is already in use.
    m_units.clear();
    db.ForEachRow("Unit", [&](const CatalogueRow& r) {
        UnitRecord u;
        u.UnitID = static_cast<int>(r.Long("UnitID"));
        u.UnitName = r.Text("UnitName");
        u.UnitNote = r.Text("UnitNote");
        m_units.push_back(std::move(u));
    });

    m_projections.clear();
    db.ForEachRow("Projection", [&](const CatalogueRow& r) {
        ProjectionRecord p;
        p.ProjectionID = static_cast<int>(r.Long("ProjectionID"));
        p.ProjectionName = r.Text("ProjectionName");
        p.ProjectionShortName = r.Text("ProjectionShortName");
        for (int i = 0; i < 13; ++i) {
            // Columns are numbered from 1 and the array from 0, so i = 0 reads "ProjectionPar1"
            // and i = 12 reads "ProjectionPar13". A column the table lacks gives an empty label.
            const std::string column = "ProjectionPar" + std::to_string(i + 1);
            p.ProjectionPar[static_cast<size_t>(i)] = r.Text(column.c_str());
        }
        m_projections.push_back(std::move(p));
    });

    m_spheroids.clear();
    db.ForEachRow("Spheroid", [&](const CatalogueRow& r) {
        SpheroidRecord s;
        s.SpheroidID = static_cast<int>(r.Long("SpheroidID"));
        s.SpheroidName = r.Text("SpheroidName");
        s.SpheroidMajor = r.Double("SpheroidMajor");
        s.SpheroidMinor = r.Double("SpheroidMinor");
        s.SpheroidNote = r.Text("SpheroidNote");
        m_spheroids.push_back(std::move(s));
    });

    m_datums.clear();
    db.ForEachRow("Datum", [&](const CatalogueRow& r) {
        DatumRecord d;
        d.DatumID = static_cast<int>(r.Long("DatumID"));
        d.DatumSpheroidID = static_cast<int>(r.Long("DatumSpheroidID"));
        d.DatumName = r.Text("DatumName");
        d.DatumDX = r.Double("DatumDX");
        d.DatumDY = r.Double("DatumDY");
        d.DatumDZ = r.Double("DatumDZ");
        d.DatumRO = r.Double("DatumRO");
        d.DatumRF = r.Double("DatumRF");
        d.DatumRK = r.Double("DatumRK");
        d.DatumDS = r.Double("DatumDS");
        d.DatumNote = r.Text("DatumNote");
        m_datums.push_back(std::move(d));
    });

    m_families.clear();
    db.ForEachRow("SystemFamily", [&](const CatalogueRow& r) {
        FamilyRecord f;
        f.SystemFamilyID = static_cast<int>(r.Long("SystemFamilyID"));
        f.SystemFamilyName = r.Text("SystemFamilyName");
        f.SystemFamilyShortName = r.Text("SystemFamilyShortName");
        f.SystemFamilyNote = r.Text("SystemFamilyNote");
        m_families.push_back(std::move(f));
    });

    m_systems.clear();
    db.ForEachRow("System", [&](const CatalogueRow& r) {
        CSystem s;
        s.SystemID = static_cast<int>(r.Long("SystemID"));
        s.SystemName = r.Text("SystemName");
        s.SystemShortName = r.Text("SystemShortName");
        s.SystemFamilyID = static_cast<int>(r.Long("SystemFamilyID"));
        s.SystemProjectionID = static_cast<int>(r.Long("SystemProjectionID"));
        s.SystemZone = static_cast<int>(r.Long("SystemZone"));
        // Parameters are kept as the table holds them, with angles still in decimal degrees;
        // CConversion packs them when it takes the system over.
        for (int i = 0; i < CSystem::kParCount; ++i) {
            const std::string column = "Par" + std::to_string(i + 1);
            s.Par[i] = r.Double(column.c_str());
        }
        s.SpheroidID = static_cast<int>(r.Long("SpheroidID"));
        s.DatumID = static_cast<int>(r.Long("DatumID"));
        s.UnitID = static_cast<int>(r.Long("UnitID"));
        s.SystemNote = r.Text("SystemNote");
        // Marks the record as a complete system, as opposed to a CSystem that nobody has filled
        // in.
        s.Defined = 1;
        m_systems.push_back(std::move(s));
    });
    return 1;
}

// An unknown id gets the fixed axes at the end, not an error, so a caller that must tell the two
// cases apart asks SpheroidExists first. The radius is the major axis in both cases.
SpheroidAxesValues Catalogue::SpheroidAxes(int id) const
{
    for (const auto& s : m_spheroids)
        if (s.SpheroidID == id) return {s.SpheroidMajor, s.SpheroidMinor, s.SpheroidMajor};
    return {6378206.4, 6356583.8, 6378206.4};
}

SpheroidShapeValues Catalogue::SpheroidShape(int id) const
{
    const SpheroidAxesValues ax = SpheroidAxes(id);
    const double a = ax.major, b = ax.minor;
    // A sphere has no flattening; its inverse is infinite and its flattening 0.
    const double invf = a != b ? a / (a - b) : 0.0;
    return {a, invf, (a * a - b * b) / (a * a)};
}

// The first record with this id decides by its name, so the test follows the catalogue's spelling
// and not the axis lengths. An unknown id is false, even though SpheroidAxes would still return
// axes for it.
bool Catalogue::SpheroidIsClarke1866(int id) const
{
    for (const auto& s : m_spheroids)
        if (s.SpheroidID == id) return SameName(s.SpheroidName, "Clarke 1866");
    return false;
}

bool Catalogue::SpheroidIsGrs1980(int id) const
{
    for (const auto& s : m_spheroids)
        if (s.SpheroidID == id) return SameName(s.SpheroidName, "GRS 1980");
    return false;
}

// Searches by name because ids belong to the catalogue's data; the constant is used when no record
// carries the name, as with an empty catalogue. That id is not checked against the table.
int Catalogue::Wgs84SpheroidId() const
{
    for (const auto& s : m_spheroids)
        if (SameName(s.SpheroidName, "WGS 84")) return s.SpheroidID;
    return 21;
}

bool Catalogue::SpheroidExists(int id) const
{
    for (const auto& s : m_spheroids)
        if (s.SpheroidID == id) return true;
    return false;
}

std::string Catalogue::SpheroidName(int id) const
{
    for (const auto& s : m_spheroids)
        if (s.SpheroidID == id) return s.SpheroidName;
    return {};
}

// An unknown datum yields a zero shift, which cannot be told from a datum whose stored shift is
// zero. All three pointers are written on either path and must not be null.
void Catalogue::DatumShift(int id, double* dx, double* dy, double* dz) const
{
    for (const auto& d : m_datums)
        if (d.DatumID == id) {
            *dx = d.DatumDX;
            *dy = d.DatumDY;
            *dz = d.DatumDZ;
            return;
        }
    *dx = *dy = *dz = 0.0;
}

// Unlike the spheroid tests, this goes on past a record whose id matches but whose name does not,
// so with duplicate ids one matching name is enough.
bool Catalogue::DatumIsWgs84(int id) const
{
    for (const auto& d : m_datums)
        if (d.DatumID == id && SameName(d.DatumName, "WGS 84")) return true;
    return false;
}

int Catalogue::Wgs84DatumId() const
{
    for (const auto& d : m_datums)
        if (SameName(d.DatumName, "WGS 84")) return d.DatumID;
    return 196;
}

// The pointer may be null when only the datum's existence matters. On false the target is left
// untouched, so the caller must not read it without checking the result.
bool Catalogue::DatumSpheroid(int id, int* spheroid) const
{
    for (const auto& d : m_datums)
        if (d.DatumID == id) {
            if (spheroid) *spheroid = d.DatumSpheroidID;
            return true;
        }
    return false;
}

std::string Catalogue::DatumName(int id) const
{
    for (const auto& d : m_datums)
        if (d.DatumID == id) return d.DatumName;
    return {};
}

std::string Catalogue::FamilyName(int id) const
{
    for (const auto& f : m_families)
        if (f.SystemFamilyID == id) return f.SystemFamilyName;
    return {};
}

// A known projection gives 13 labels, some possibly empty, in the same zero-based order that
// IsAngleParameter uses. An unknown one gives an empty vector, so check the size before indexing.
std::vector<std::string> Catalogue::ProjectionLabels(int id) const
{
    for (const auto& p : m_projections)
        if (p.ProjectionID == id) return {p.ProjectionPar.begin(), p.ProjectionPar.end()};
    return {};
}

// The pointer refers to an element of m_systems: it is not the caller's to delete, and it dangles
// once Load or Clear has run. Copy the record to keep it longer.
const CSystem* Catalogue::FindSystem(int id) const
{
    for (const auto& s : m_systems)
        if (s.SystemID == id) return &s;
    return nullptr;
}

// Returns Load's result, or 0 when loading throws. When the built-in copy was used, usedPath names
// a temporary file that no longer exists by the time the function returns, so it serves for
// display and not for reopening.
int LoadDefaultCatalogue(const std::string& folder, std::string* usedPath)
{
    std::string path = vortana::ResolvePath((std::filesystem::path(folder) / "Qzconv400.dat").string()).string();
    std::filesystem::path temp;
    std::error_code ec;
    // With an error code passed in, exists does not throw; a path that cannot be examined counts
    // as missing and leads to the built-in copy.
    if (!std::filesystem::exists(path, ec)) {
        // A new file of our own, created atomically in the private temporary
        // folder: no name another user could guess or replace.
        temp = vortana::CreateUniqueTempFile("ccc", "dat");
        if (!temp.empty()) {
            std::FILE* f = std::fopen(temp.c_str(), "wb");
            const size_t size = EmbeddedCatalogueSize();
            bool written = f && size > 0 && std::fwrite(EmbeddedCatalogueData(), 1, size, f) == size;
            // Writes are buffered, so a full disk may show only when fclose flushes; its result
            // counts as much as fwrite's. If anything fails, path keeps naming the absent file and
            // Load then fails in the ordinary way.
            if (f && std::fclose(f) != 0) written = false;
            if (written) path = temp.string();
        }
    }
    if (usedPath) *usedPath = path;
    int result = 0;
    try {
        result = Catalogue::Instance().Load(path, CataloguePassword());
    } catch (...) {
        result = 0;
    }
    // Load's CatalogueSource has been closed by its destructor by now, on the exception path as
    // well. The removal stands after the catch so that it happens whichever way loading ended.
    if (!temp.empty()) std::filesystem::remove(temp, ec);
    return result;
}

// Reads line by line, and the first Password key inside the section wins. Section and key ignore
// case, lines starting with ";" are skipped, and keys before any section header do not count. A
// missing file simply ends the loop at once.
std::string CataloguePassword()
{
    // [Catalogue] Password=... in profile/Qzconv.ini; the shipped default
    // otherwise. The value is only ever handed to the database layer.
    std::ifstream in(vortana::ProfileFolder() / "Qzconv.ini");
    std::string line;
    bool inSection = false;
    while (std::getline(in, line)) {
        const std::string t = Trim(line);
        if (t.empty() || t[0] == ';') continue;
        if (t.front() == '[') {
            // Every header resets the flag, so another section ends the search until [Catalogue]
            // appears again.
            inSection = ::strcasecmp(t.c_str(), "[Catalogue]") == 0;
            continue;
        }
        if (!inSection) continue;
        const size_t eq = t.find('=');
        // Only the first "=" splits the line, so a value may contain more of them: "Password =
        // a=b" yields "a=b". An empty value is returned as empty and does not fall through to the
        // default.
        if (eq != std::string::npos && ::strcasecmp(Trim(t.substr(0, eq)).c_str(), "Password") == 0)
            return Trim(t.substr(eq + 1));
    }
    return "7vok52";
}

}  // namespace qzconv
