#include "DataFiles.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "AdoConnection.h"
#include "AdoException.h"
#include "AdoRecordset.h"
#include "AdoTable.h"
#include "FileUtils.h"
#include "PluginResources.h"
#include "Utf8Cut.h"

namespace fs = std::filesystem;

namespace plugin {

namespace {

constexpr size_t kBuckets = 10117;

bool Exists(const CString& path)
{
    std::error_code ec;
    return fs::exists(fs::path(static_cast<const char*>(path)), ec);
}

CString Join(const char* folder, const char* name)
{
    CString path;
    path.Format("%s/%s", folder ? folder : "", name);
    return path;
}

CString FieldText(CAdoRecordset& rs, long index)
{
    COleVariant v;
    if (!rs.GetFieldValue(index, v)) return CString();
    return VariantToString(v);
}

// Whether the number text of x (15 significant digits) reads back as x:
// so it does when x's shortest exact form has at most 15 digits, since the
// 15-digit rounding then is that form.
bool ReadsBackExactly(double x)
{
    if (!std::isfinite(x)) return false;
    char text[64];
    const auto done = std::to_chars(text, text + sizeof text, x);
    if (done.ec != std::errc()) return false;
    int digits = 0, zeros = 0;
    bool leading = true;
    for (const char* p = text; p != done.ptr && *p != 'e'; ++p) {
        if (*p < '0' || *p > '9') continue;
        if (*p == '0') {
            if (!leading) ++zeros;
            continue;
        }
        leading = false;
        digits += zeros + 1;
        zeros = 0;
    }
    return digits <= 15;
}

// atof/atoi on the text: a text that is no number reads 0. A number read
// back from its text is the number itself when the text holds it exactly,
// and is taken as it is then.
double FieldDouble(CAdoRecordset& rs, long index)
{
    COleVariant v;
    if (!rs.GetFieldValue(index, v)) return 0.0;
    constexpr long long kExact = 1LL << 53;
    switch (v.vt) {
    case VT_R8:
        if (ReadsBackExactly(v.dblVal)) return v.dblVal;
        break;
    case VT_I4: return double(v.lVal);
    case VT_I2: return double(v.iVal);
    case VT_I8:
        if (v.llVal > -kExact && v.llVal < kExact) return double(v.llVal);
        break;
    default: break;
    }
    return std::atof(VariantToString(v));
}
int32_t FieldInt(CAdoRecordset& rs, long index)
{
    COleVariant v;
    if (!rs.GetFieldValue(index, v)) return 0;
    switch (v.vt) {
    case VT_I4: return int32_t(v.lVal);
    case VT_I2: return int32_t(v.iVal);
    default: return int32_t(std::atoi(VariantToString(v)));
    }
}

void CopyCut(char* out, size_t size, const CString& text) { CopyUtf8Cut(out, size, static_cast<const char*>(text)); }

std::string Upper(const CString& text)
{
    std::string s = static_cast<const char*>(text);
    for (char& c : s) c = char(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// Opens sql on the connection; TRUE when it answered at least one row.
bool OpenRows(CAdoRecordset& rs, CAdoConnection& c, const char* sql)
{
    if (!rs.OpenSQL(c, sql, adLockOptimistic, adOpenKeyset, nullptr, adUseNone)) return false;
    if (rs.GetRecordCount() <= 0) {
        rs.Close();
        return false;
    }
    rs.MoveFirst();
    return true;
}

}  // namespace

static BOOL CreatePoiDatabaseOrThrow(const char* path);

const char* const kGazetteerQueries[4] = {
    "SELECT Regione, Min(CoordX) AS XMIN, Min(CoordY) AS YMIN, Max(CoordX) AS XMAX, Max(CoordY) AS YMAX, "
    "Min(CoordZ), Max(Zmax) FROM Capoluoghi GROUP BY Regione; ",
    "SELECT Provincia, Min(CoordX) AS XMIN, Min(CoordY) AS YMIN, Max(CoordX) AS XMAX, Max(CoordY) AS YMAX, "
    "Min(CoordZ), Max(Zmax) FROM Capoluoghi GROUP BY Provincia; ",
    "SELECT CAP, Min(CoordX) AS XMIN, Min(CoordY) AS YMIN, Max(CoordX) AS XMAX, Max(CoordY) AS YMAX, "
    "Min(CoordZ), Max(Zmax) FROM Capoluoghi GROUP BY CAP; ",
    "SELECT Nome, ID, CoordX, CoordY, CoordZ, ZMax, ABITANTI, CODCOM, CODISTAT FROM Capoluoghi",
};

void Gazetteer::Reset()
{
    extents.clear();
    extents.reserve(kBuckets);
    poiNames.clear();
    poiNames.reserve(kBuckets);
    towns.clear();
    townIndex.clear();
    townIndex.reserve(kBuckets);
}

BOOL LoadGazetteer(const char* path, Gazetteer& g, const CompletionSink& sink)
{
    g.Reset();
    if (!path || !*path || !Exists(path)) return FALSE;
    CAdoConnection c;
    c.SetACCESS2000(path);
    try {
        if (!c.Open(adModeRead)) return FALSE;
    } catch (const CAdoException&) {
        return FALSE;
    }

    // The three extent groups: key prefix and whether the key is upper-cased.
    const struct {
        const char* prefix;
        bool upper;
    } groups[3] = {{"REGIONE ", true}, {"PROVINCIA DI ", true}, {"", false}};
    for (int q = 0; q < 3; ++q) try {
        CAdoRecordset rs;
        if (!OpenRows(rs, c, kGazetteerQueries[q])) continue;
        while (!rs.IsEOF()) {
            const CString key = CString(groups[q].prefix) + FieldText(rs, 0);
            std::string k = groups[q].upper ? Upper(key) : std::string(static_cast<const char*>(key));
            PlaceExtent e;
            e.xmin = FieldDouble(rs, 1);
            e.ymin = FieldDouble(rs, 2);
            e.xmax = FieldDouble(rs, 3);
            e.ymax = FieldDouble(rs, 4);
            e.zmin = FieldDouble(rs, 5);
            e.zmax = FieldDouble(rs, 6);
            if (sink) sink(CString(k.c_str()), 0);
            g.extents[std::move(k)] = e;
            rs.MoveNext();
        }
        rs.Close();
    } catch (const CAdoException&) {
        // This part stays empty; the other queries still run.
    }
    try {
        CAdoRecordset rs;
        if (OpenRows(rs, c, kGazetteerQueries[3])) {
        g.towns.reserve(size_t(rs.GetRecordCount()));
        while (!rs.IsEOF()) {
            TownRecord t;
            const CString name = FieldText(rs, 0);
            CopyCut(t.name, sizeof t.name, name);
            t.id = FieldInt(rs, 1);
            t.x = FieldDouble(rs, 2);
            t.y = FieldDouble(rs, 3);
            t.z = FieldDouble(rs, 4);
            t.zmax = FieldDouble(rs, 5);
            t.inhabitants = FieldInt(rs, 6);
            CopyCut(t.codcom, sizeof t.codcom, FieldText(rs, 7));
            CopyCut(t.codistat, sizeof t.codistat, FieldText(rs, 8));
            if (sink) sink(name, t.id);
            g.towns.push_back(t);
            // A repeated id points at the later town.
            g.townIndex[t.id] = int(g.towns.size()) - 1;
            rs.MoveNext();
        }
        rs.Close();
        }
    } catch (const CAdoException&) {
    }
    try {
        c.Close();
    } catch (const CAdoException&) {
    }
    return TRUE;
}

BOOL CreatePoiDatabase(const char* path)
{
    // A database already there is the user's: never made again.
    if (!path || !*path || Exists(path)) return FALSE;
    // The database layer of this module reports failures by throwing; a
    // half-made file goes, so the next start tries again.
    try {
        if (CreatePoiDatabaseOrThrow(path)) return TRUE;
    } catch (const CAdoException&) {
    }
    std::error_code ec;
    fs::remove(path, ec);
    return FALSE;
}

static BOOL CreatePoiDatabaseOrThrow(const char* path)
{
    CAdoConnection c;
    c.SetACCESS2000(path);
    CAdoTable maker;
    if (!maker.CreateDatabase(c)) return FALSE;
    if (!c.Open(adModeReadWrite)) return FALSE;
    const struct {
        const char* name;
        long type;
        long size;
    } columns[18] = {
        {"ID", adInteger, 4},       {"X", adDouble, 0},          {"Y", adDouble, 0},
        {"Z", adDouble, 0},         {"Nome", adVarWChar, 255},   {"Nota", adVarWChar, 255},
        {"URL", adVarWChar, 255},   {"ImageName", adVarWChar, 255}, {"Dimensione", adInteger, 4},
        {"Opacita", adInteger, 4},  {"FlyX", adDouble, 0},       {"FlyY", adDouble, 0},
        {"FlyZ", adDouble, 0},      {"FlyYaw", adDouble, 0},     {"FlyPitch", adDouble, 0},
        {"FlyRoll", adDouble, 0},   {"FlyCameraH", adDouble, 0}, {"FlyCameraV", adDouble, 0},
    };
    CAdoFieldList fields;
    for (const auto& col : columns) {
        _ADO_FIELD f;
        f.strName = col.name;
        f.lType = col.type;
        f.lSize = col.size;
        // Every column is required (fixed, not nullable). The database layer
        // reads attribute 1 alone as "provider default" (nullable), so the
        // required column is asked for with no nullable bit.
        f.lAttributes = 0;
        fields.Add(f);
    }
    CAdoTable table;
    const BOOL made = table.Create(c, "POI", fields);
    table.Close();
    c.Close();
    return made;
}

CString PrepareCodecSettings(const char* optionsFile)
{
    if (!optionsFile || !*optionsFile) return CString();
    const fs::path options(optionsFile);
    const std::string name = options.stem().string();
    if (name.empty()) return CString();
    const fs::path ini = options.parent_path() / "CODEC.ini";
    std::error_code ec;
    if (fs::exists(ini, ec)) return CString(ini.string().c_str());
    fs::create_directories(options.parent_path(), ec);
    // Written beside and renamed when complete: the recorder never reads a
    // half-written file.
    const fs::path part = ini.string() + ".part";
    FILE* f = std::fopen(part.c_str(), "wb");
    if (!f) return CString();
    const std::string text = "[CODEC]\nName=" + name + "\n";
    const bool written = std::fwrite(text.data(), 1, text.size(), f) == text.size();
    const bool closed = std::fclose(f) == 0;
    if (written && closed) {
        fs::rename(part, ini, ec);
        if (!ec) return CString(ini.string().c_str());
    }
    fs::remove(part, ec);
    return CString();
}

DataFilePaths PrepareDataFiles(const char* folder)
{
    DataFilePaths p;
    // Skies and their previews in the order of the resource table.
    for (int i = 0; i < 4; ++i) {
        CString name, sample;
        name.Format("Vortana3Dsky%d.jpg", i);
        sample.Format("Vortana3Dsky%dsample.jpg", i);
        p.sky[i] = ExtractResourceToFile(266 + i, "SKY", folder, name);
        p.skySample[i] = ExtractResourceToFile(270 + i, "SKY", folder, sample);
    }
    p.recentSearches = Join(folder, "Vortana3Dric.dat");
    p.marker = ExtractResourceToFile(297, "POI", folder, "Vortana3Dedpal.bmp");
    p.poiFolder = Join(folder, "POI");
    if (!Exists(p.poiFolder)) p.poiFolder = ExtractZipResource(277, "POI", folder, "POI");
    p.poiDatabase = Join(folder, "Vortana3Dpoi.dat");
    // A failed creation leaves the file missing, so the next start tries again.
    if (!Exists(p.poiDatabase)) CreatePoiDatabase(p.poiDatabase);
    p.boundaries = ExtractResourceToFile(296, "COMUNI", folder, "Vortana3Dcom.dat");
    p.gazetteer = ExtractResourceToFile(255, "CAPOLUOGHI", folder, "Vortana3Dcap.dat");
    return p;
}

}  // namespace plugin
