// A model's tile information read by its tile set (the model values of the
// TIN description, base tile records, and the level-3 and level-4 records
// joined from the tiles loaded below them), checked against an independent
// reading of the description text the demo territory's archives carry; and
// the two whole-model loaders fetched from an HTTP server on 127.0.0.1, the
// second with its JPEG textures decoded and checked against ImageMagick.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "DemoModel.h"
#include "HttpTestServer.h"
#include "MemoryIniFile.h"
#include "Server.h"
#include "TextureBuffer.h"
#include "Thread.h"
#include "WebGrab.h"
#include "scene/BlobBaseInfo.h"
#include "scene/BlobTS3Info.h"
#include "scene/BlobTS4Info.h"
#include "scene/Model.h"
#include "scene/ModelInfo.h"
#include "scene/TinInfo.h"

namespace fs = std::filesystem;
using demoterritory::ArchiveEntry;
using demoterritory::ModelPlan;
using vortana::test::HttpTestServer;

namespace {

// The demo territory's model shape: 900 m squares, hills, 2 x 2 level-4
// tiles (32 x 32 base tiles).
ModelPlan DemoLikePlan(const std::string& name)
{
    ModelPlan s;
    s.name = name;
    s.x0 = 640000.0;
    s.y0 = 4620000.0;
    s.ts4Side = 2;
    s.size = 900.0 * s.ts4Side;
    s.tinCellSize = 1.75;
    s.maxTextureDimension = 256;
    s.height = [](double x, double y) {
        return 40.0 + 25.0 * std::sin((x - 640000.0) / 170.0) * std::cos((y - 4620000.0) / 230.0);
    };
    return s;
}

// An ini text read without the viewer's reader: sections of key = value.
using Ini = std::map<std::string, std::map<std::string, std::string>>;
Ini ParseIni(const std::string& text)
{
    Ini ini;
    std::istringstream in(text);
    std::string line, section;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.size() > 2 && line.front() == '[' && line.back() == ']') {
            section = line.substr(1, line.size() - 2);
            ini[section];
        } else if (const size_t eq = line.find('='); eq != std::string::npos) {
            ini[section][line.substr(0, eq)] = line.substr(eq + 1);
        }
    }
    return ini;
}

std::string Render(const Ini& ini)
{
    std::string t;
    for (const auto& [section, keys] : ini) {
        t += "[" + section + "]\r\n";
        for (const auto& [k, v] : keys) t += k + "=" + v + "\r\n";
    }
    return t;
}

double D(const Ini& ini, const std::string& s, const std::string& k) { return std::stod(ini.at(s).at(k)); }
int I(const Ini& ini, const std::string& s, const std::string& k) { return std::stoi(ini.at(s).at(k)); }
std::string El(int i, int j) { return "El_" + std::to_string(i) + "_" + std::to_string(j); }

CByteArray Bytes(const std::string& text)
{
    CByteArray b;
    b.vec().assign(text.begin(), text.end());
    return b;
}

std::string DescriptionOf(const ModelPlan& s)
{
    for (const ArchiveEntry& e : demoterritory::ModelArchiveEntries(s))
        if (e.name == s.name + ".T3D") return std::string(e.bytes.begin(), e.bytes.end());
    return {};
}

fs::path NewFolder(const std::string& name)
{
    const fs::path p = fs::temp_directory_path() / ("whole-model-" + std::to_string(::getpid()) + "-" + name);
    fs::remove_all(p);
    fs::create_directories(p);
    return p;
}

std::string RunOutput(const std::string& command)
{
    std::string out;
    if (std::FILE* p = ::popen(command.c_str(), "r")) {
        char buf[4096];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
        ::pclose(p);
    }
    return out;
}

bool HaveTool(const char* tool) { return std::system((std::string("command -v ") + tool + " >/dev/null 2>&1").c_str()) == 0; }

// A model whose structure was built from a description as the base
// download does, so that its tile set holds the tiles of every level.
struct LoadedModel {
    CModel model{"M", nullptr};
    CModelInfo info;
    CMemoryIniFile ini;
    bool Load(const ModelPlan& s, const std::string& description)
    {
        CByteArray text = Bytes(description);
        CByteArray text2 = text;
        if (!ini.LoadFromBuffer(text)) return false;
        CMemoryIniFile reader;
        if (!reader.LoadFromBuffer(text2)) return false;
        info.m_dTinCellSize = s.tinCellSize;
        info.m_nTinMaxTextureDimension = s.maxTextureDimension;
        if (!info.m_TinInfo.Read(nullptr, reader, s.tinCellSize, s.maxTextureDimension)) return false;
        model.m_bShow.exchange(1);
        return model.StartActiveDownloadModelBase() && model.CreateStructurBase(nullptr, info, FALSE);
    }
};

// ---- the model values ----------------------------------------------------

TEST(TileSetInfo, ReadTinInfoGivesTheDescriptionsModelValues)
{
    const ModelPlan s = DemoLikePlan("M");
    const std::string text = DescriptionOf(s);
    ASSERT_FALSE(text.empty());
    const Ini want = ParseIni(text);
    CByteArray buffer = Bytes(text);
    CMemoryIniFile ini;
    ASSERT_TRUE(ini.LoadFromBuffer(buffer));
    CTinXXX tin;
    ASSERT_TRUE(tin.ReadTinInfo(ini));
    EXPECT_EQ(tin.ElementsX, I(want, "ALL", "ElementsX"));
    EXPECT_EQ(tin.ElementsY, I(want, "ALL", "ElementsY"));
    EXPECT_EQ(tin.xMin, D(want, "ALL", "xMin"));
    EXPECT_EQ(tin.yMin, D(want, "ALL", "yMin"));
    EXPECT_EQ(tin.zMin, D(want, "ALL", "zMin"));
    EXPECT_EQ(tin.xMax, D(want, "ALL", "xMax"));
    EXPECT_EQ(tin.yMax, D(want, "ALL", "yMax"));
    EXPECT_EQ(tin.zMax, D(want, "ALL", "zMax"));
    EXPECT_EQ(tin.Tolerance, D(want, "ALL", "Tolerance"));
    EXPECT_EQ(tin.BlobSize, D(want, "ALL", "BlobSize"));
    EXPECT_EQ(tin.nPoints, I(want, "ALL", "nPoints"));
    EXPECT_EQ(tin.nTriangles, I(want, "ALL", "nTriangles"));
    const int points[4] = {tin.nPoints_1, tin.nPoints_2, tin.nPoints_3, tin.nPoints_4};
    const int triangles[4] = {tin.nTriangles_1, tin.nTriangles_2, tin.nTriangles_3, tin.nTriangles_4};
    for (int level = 1; level <= 4; ++level) {
        EXPECT_EQ(points[level - 1], I(want, "ALL", "nPoints_" + std::to_string(level))) << level;
        EXPECT_EQ(triangles[level - 1], I(want, "ALL", "nTriangles_" + std::to_string(level))) << level;
    }
    // 56.25 m tiles: 56.25 + 0.499 truncates to 56, even.
    EXPECT_EQ(tin.BlobSize, 56.25);
    EXPECT_EQ(tin.m_bEvenBlobSize.load(), 1);
}

TEST(TileSetInfo, ReadTinInfoRefusalsAndTheLevelChain)
{
    const Ini full = ParseIni(DescriptionOf(DemoLikePlan("M")));
    Ini only;
    only["ALL"] = full.at("ALL");
    auto read = [](const Ini& ini, CTinXXX& tin) {
        CByteArray buffer = Bytes(Render(ini));
        CMemoryIniFile reader;
        return reader.LoadFromBuffer(buffer) && tin.ReadTinInfo(reader);
    };
    // Each required value missing: FALSE, and nothing of the rest is kept.
    for (const char* key : {"ElementsX", "ElementsY", "xMin", "yMin", "zMin", "xMax", "yMax", "zMax", "Tolerance",
                            "nPoints", "nTriangles"}) {
        Ini cut = only;
        cut["ALL"].erase(key);
        CTinXXX tin;
        tin.BlobSize = 3;
        tin.m_bEvenBlobSize.store(1);
        EXPECT_FALSE(read(cut, tin)) << key;
        EXPECT_EQ(tin.ElementsX, 0) << key;
        EXPECT_EQ(tin.xMax, 0) << key;
        EXPECT_EQ(tin.BlobSize, 0) << key;
        EXPECT_EQ(tin.m_bEvenBlobSize.load(), 0) << key;
    }
    // A level whose point count is missing ends the chain: the finer levels'
    // counts are not read although they are there.
    Ini gap = only;
    gap["ALL"].erase("nPoints_2");
    CTinXXX tin;
    ASSERT_TRUE(read(gap, tin));
    EXPECT_EQ(tin.nPoints_1, I(only, "ALL", "nPoints_1"));
    EXPECT_EQ(tin.nPoints_2, 0);
    EXPECT_EQ(tin.nTriangles_2, 0);
    EXPECT_EQ(tin.nPoints_3, 0);
    EXPECT_EQ(tin.nPoints_4, 0);
    // BlobSize is optional; an odd one clears the flag.
    Ini odd = only;
    odd["ALL"]["BlobSize"] = "56.6";  // 57.099 truncates to 57
    ASSERT_TRUE(read(odd, tin));
    EXPECT_EQ(tin.m_bEvenBlobSize.load(), 0);
    Ini none = only;
    none["ALL"].erase("BlobSize");
    CTinXXX fresh;
    ASSERT_TRUE(read(none, fresh));
    EXPECT_EQ(fresh.BlobSize, 0);
    EXPECT_EQ(fresh.m_bEvenBlobSize.load(), 0);
}

// ---- tile records --------------------------------------------------------

TEST(TileSetInfo, BaseTileRecordsAreTheirSections)
{
    const ModelPlan s = DemoLikePlan("M");
    const std::string text = DescriptionOf(s);
    const Ini want = ParseIni(text);
    LoadedModel m;
    ASSERT_TRUE(m.Load(s, text));
    CTinXXX& tin = m.model.m_Tin;
    const double unit = std::pow(s.tinCellSize * s.maxTextureDimension, 2);
    const int n = demoterritory::BaseSide(s);
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) {
            const std::string sec = El(i, j);
            CBlobBaseInfo info;
            ASSERT_TRUE(tin.GetInfoBlobBase(i, j, m.ini, info)) << sec;
            EXPECT_EQ(std::string(info.m_strName.c_str()), want.at(sec).at("Path"));
            EXPECT_EQ(info.m_nKey, i * 10000 + j);
            EXPECT_EQ(info.xMin, D(want, sec, "xMin"));
            EXPECT_EQ(info.yMax, D(want, sec, "yMax"));
            EXPECT_EQ(info.zMin, D(want, sec, "zMin"));
            EXPECT_EQ(info.zMax, D(want, sec, "zMax"));
            EXPECT_EQ(info.nPoints, I(want, sec, "nPoints"));
            EXPECT_EQ(info.nTriangles_2, I(want, sec, "nTriangles_2"));
            EXPECT_EQ(info.xMinTextGeoref, D(want, sec, "xMinTextGeoref"));
            EXPECT_EQ(info.yMaxTextGeoref, D(want, sec, "yMaxTextGeoref"));
            EXPECT_EQ(info.width, D(want, "ALL", "BlobSize"));
            EXPECT_EQ(info.height, D(want, "ALL", "BlobSize"));
            const double area = (D(want, sec, "yMax") - D(want, sec, "yMin")) *
                                (D(want, sec, "xMax") - D(want, sec, "xMin")) / unit;
            EXPECT_NEAR(info.m_dArea, area, 1e-12 * area) << sec;
        }
    // A place without a section: FALSE and an empty record.
    CBlobBaseInfo info;
    EXPECT_FALSE(tin.GetInfoBlobBase(n, 0, m.ini, info));
    EXPECT_EQ(info.m_nKey, -1);
    EXPECT_EQ(info.xMax, 0);
    // Without a model the tile set resets itself.
    CTinXXX alone;
    ASSERT_TRUE(alone.ReadTinInfo(m.ini));
    EXPECT_FALSE(alone.GetInfoBlobBase(0, 0, m.ini, info));
    EXPECT_EQ(alone.ElementsX, 0);
}

// The union of the sections' extents of the base cells in the square
// [c0, c0 + side) x [r0, r0 + side) that the description holds.
bool Union(const Ini& ini, int c0, int r0, int side, double e[6], std::vector<unsigned>* keys)
{
    bool found = false;
    for (int dx = 0; dx < side; ++dx)
        for (int dy = 0; dy < side; ++dy) {
            const std::string sec = El(c0 + dx, r0 + dy);
            if (!ini.count(sec)) continue;
            const double v[6] = {D(ini, sec, "xMin"), D(ini, sec, "yMin"), D(ini, sec, "zMin"),
                                 D(ini, sec, "xMax"), D(ini, sec, "yMax"), D(ini, sec, "zMax")};
            for (int k = 0; k < 6; ++k) e[k] = !found ? v[k] : k < 3 ? std::min(e[k], v[k]) : std::max(e[k], v[k]);
            found = true;
            if (keys) keys->push_back(static_cast<unsigned>((c0 + dx) * 10000 + r0 + dy));
        }
    return found;
}

TEST(TileSetInfo, BlockRecordsJoinTheLoadedTilesBelow)
{
    const ModelPlan s = DemoLikePlan("M");
    Ini ini = ParseIni(DescriptionOf(s));
    // Holes: one base cell of the first block, the whole level-3 block (1, 1)
    // and the three level-3 blocks of level-4 tile (1, 1) but one.
    ini.erase(El(0, 0));
    for (int dx = 0; dx < 4; ++dx)
        for (int dy = 0; dy < 4; ++dy) ini.erase(El(4 + dx, 4 + dy));
    for (int bx = 4; bx < 8; ++bx)
        for (int by = 4; by < 8; ++by)
            if (bx != 7 || by != 6)
                for (int dx = 0; dx < 4; ++dx)
                    for (int dy = 0; dy < 4; ++dy) ini.erase(El(4 * bx + dx, 4 * by + dy));
    // Level-3 and level-4 counts in the block sections, as the finer levels'
    // descriptions carry them.
    ini[El(0, 0)]["nPoints_3"] = "321";
    ini[El(0, 0)]["nTriangles_3"] = "600";
    ini[El(1, 0)]["nPoints_4"] = "77";
    ini[El(1, 0)]["nTriangles_4"] = "140";
    const std::string text = Render(ini);
    ini.erase(El(0, 0));  // only the counts: no base cell there
    ini.erase(El(1, 0));
    const Ini full = ParseIni(DescriptionOf(s));
    ini[El(1, 0)] = full.at(El(1, 0));
    LoadedModel m;
    ASSERT_TRUE(m.Load(s, text));
    CTinXXX& tin = m.model.m_Tin;
    ASSERT_EQ(tin.m_bEvenBlobSize.load(), 1);
    const double blob = D(ini, "ALL", "BlobSize");
    const double unit = std::pow(s.tinCellSize * s.maxTextureDimension, 2);

    int withRecord = 0;
    for (int i = 0; i < 8; ++i)
        for (int j = 0; j < 8; ++j) {
            double e[6];
            std::vector<unsigned> keys;
            const bool any = Union(ini, 4 * i, 4 * j, 4, e, &keys);
            CBlobTS3Info info;
            ASSERT_EQ(tin.GetInfoBlobTS3(i, j, m.ini, info), any ? TRUE : FALSE) << i << " " << j;
            if (!any) {
                EXPECT_EQ(info.m_nKey, -1);
                EXPECT_EQ(info.m_ChildKeys.GetSize(), 0);
                continue;
            }
            ++withRecord;
            EXPECT_EQ(info.m_nKey, i * 10000 + j);
            EXPECT_EQ(std::vector<unsigned>(info.m_ChildKeys.vec().begin(), info.m_ChildKeys.vec().end()), keys);
            for (int k = 0; k < 6; ++k) EXPECT_EQ((&info.xMin)[k], e[k]) << k;
            // The texture covers the whole block: its corner is the block's.
            EXPECT_NEAR(info.xMinTextGeoref, s.x0 + 4 * i * blob, 1e-6);
            EXPECT_NEAR(info.yMaxTextGeoref, s.y0 + 4 * (j + 1) * blob, 1e-6);
            EXPECT_EQ(info.width, 4 * blob);
            EXPECT_NEAR(info.m_dArea, (e[4] - e[1]) * (e[3] - e[0]) / (16 * unit), 1e-12);
            EXPECT_EQ(info.nPoints, i == 0 && j == 0 ? 321 : 0);
            EXPECT_EQ(info.nTriangles, i == 0 && j == 0 ? 600 : 0);
        }
    EXPECT_EQ(withRecord, 64 - 1 - 15);

    for (int i = 0; i < 2; ++i)
        for (int j = 0; j < 2; ++j) {
            double e[6];
            const bool any = Union(ini, 16 * i, 16 * j, 16, e, nullptr);
            ASSERT_TRUE(any);
            CBlobTS4Info info;
            ASSERT_TRUE(tin.GetInfoBlobTS4(i, j, m.ini, info)) << i << " " << j;
            for (int k = 0; k < 6; ++k) EXPECT_EQ((&info.xMin)[k], e[k]) << i << j << k;
            std::set<unsigned> blocks;
            for (int bx = 0; bx < 4; ++bx)
                for (int by = 0; by < 4; ++by) {
                    double b[6];
                    if (Union(ini, 4 * (4 * i + bx), 4 * (4 * j + by), 4, b, nullptr))
                        blocks.insert(static_cast<unsigned>((4 * i + bx) * 10000 + 4 * j + by));
                }
            EXPECT_EQ(std::set<unsigned>(info.m_ChildKeys.vec().begin(), info.m_ChildKeys.vec().end()), blocks);
            // Base cells below, with an even blob size.
            int cells = 0;
            for (int x = 0; x < 16; ++x)
                for (int y = 0; y < 16; ++y) cells += ini.count(El(16 * i + x, 16 * j + y)) ? 1 : 0;
            EXPECT_EQ(info.m_nCount, cells);
            EXPECT_NEAR(info.xMinTextGeoref, s.x0 + 16 * i * blob, 1e-6);
            EXPECT_NEAR(info.yMaxTextGeoref, s.y0 + 16 * (j + 1) * blob, 1e-6);
            EXPECT_EQ(info.width, 16 * blob);
            EXPECT_NEAR(info.m_dArea, (e[4] - e[1]) * (e[3] - e[0]) / (256 * unit), 1e-12);
            EXPECT_EQ(info.nPoints, i == 1 && j == 0 ? 77 : 0);
        }
    // Past the grid, and without a model.
    CBlobTS4Info none;
    EXPECT_FALSE(tin.GetInfoBlobTS4(5, 5, m.ini, none));
    EXPECT_EQ(none.m_nKey, -1);
    CTinXXX alone;
    CBlobTS3Info block;
    EXPECT_FALSE(alone.GetInfoBlobTS3(0, 0, m.ini, block));
}

// ---- whole-model archives over HTTP --------------------------------------

struct HttpModel {
    fs::path folder;
    HttpTestServer http;
    CServer server;
    CThread thread;
    CModel model;
    explicit HttpModel(const std::string& name)
        : folder(NewFolder(name)), http(HttpTestServer::ServeFolder(folder.string())), model("M", nullptr)
    {
        thread.CreateDownloader(WEBGRAB_TS2, "Vortana3D-test", nullptr);
        server.Connect(http.BaseUrl().c_str(), nullptr);
        model.m_bShow.exchange(1);
    }
    ~HttpModel()
    {
        std::error_code ec;
        fs::remove_all(folder, ec);
    }
    void Write(const std::string& file, const std::vector<ArchiveEntry>& entries)
    {
        std::string error;
        ASSERT_TRUE(demoterritory::WriteZip((folder / file).string(), entries, &error)) << error;
    }
    // Requests for the path (a missing file may be asked again once).
    size_t RequestsFor(const std::string& path)
    {
        size_t n = 0;
        for (const auto& r : http.Requests()) n += r.path == path ? 1 : 0;
        return n;
    }
};

TEST(WholeModel, DownloadModelFetchesTheModelsArchiveAndReadsIt)
{
    const ModelPlan s = DemoLikePlan("M");
    const std::vector<ArchiveEntry> entries = demoterritory::ModelArchiveEntries(s);
    HttpModel h("plain");
    h.Write("M.zip", entries);
    CModelInfo info;
    ASSERT_TRUE(h.model.StartActiveDownloadModelBase());
    ASSERT_TRUE(info.DownloadModel(&h.thread, &h.model, &h.server));
    EXPECT_EQ(h.RequestsFor("/M.zip"), 1u);
    ASSERT_EQ(info.m_EntryNames.GetSize(), static_cast<int>(entries.size()));
    for (size_t k = 0; k < entries.size(); ++k) {
        EXPECT_EQ(std::string(info.m_EntryNames[static_cast<int>(k)].c_str()), entries[k].name);
        // The descriptions are parsed in place by the ini reader (their line
        // ends become string ends); every other entry is as zipped.
        const std::vector<uint8_t>& got = info.m_EntryContents[static_cast<int>(k)].vec();
        const bool description = entries[k].name == "M.M3D" || entries[k].name == "M.T3D";
        if (description) EXPECT_GE(got.size(), entries[k].bytes.size()) << entries[k].name;
        else EXPECT_EQ(got, entries[k].bytes) << entries[k].name;
    }
    // Read like the high-resolution archive: level 4 (4 meshes, 4 textures)
    // and the description's values.
    EXPECT_EQ(info.m_nLevel, 4);
    EXPECT_EQ(info.m_dTinCellSize, s.tinCellSize);
    EXPECT_EQ(info.m_nTinMaxTextureDimension, s.maxTextureDimension);
    const Ini want = ParseIni(DescriptionOf(s));
    EXPECT_EQ(info.m_TinInfo.xMax, D(want, "ALL", "xMax"));
    EXPECT_EQ(info.m_TinInfo.m_BlobsBaseInfo.GetCount(), 32 * 32);
    // It can be taken by the model like the high-resolution one.
    EXPECT_TRUE(h.model.CreateStructurBase(nullptr, info, FALSE));
    EXPECT_EQ(h.model.m_Tin.m_BlobsTS4.GetCount(), 4);
}

TEST(WholeModel, DownloadModelRefusals)
{
    const ModelPlan s = DemoLikePlan("M");
    HttpModel h("refusals");
    CModelInfo info;
    // Each case its own model name: what was fetched once is kept in the
    // download cache.
    auto fresh = [](const char* name) {
        auto m = std::make_unique<CModel>(name, nullptr);
        m->m_bShow.exchange(1);
        EXPECT_TRUE(m->StartActiveDownloadModelBase());
        return m;
    };
    // Not on the server.
    EXPECT_FALSE(info.DownloadModel(&h.thread, fresh("Absent").get(), &h.server));
    EXPECT_GE(h.RequestsFor("/Absent.zip"), 1u);
    // Not a zip archive.
    std::ofstream(h.folder / "Broken.zip") << "PK\x03\x04 but nothing after";
    EXPECT_FALSE(info.DownloadModel(&h.thread, fresh("Broken").get(), &h.server));
    EXPECT_GE(h.RequestsFor("/Broken.zip"), 1u);
    // Without the IMD entry the archive is not usable.
    std::vector<ArchiveEntry> entries = demoterritory::ModelArchiveEntries(s);
    std::erase_if(entries, [](const ArchiveEntry& e) { return e.name == "M.IMD"; });
    h.Write("NoImd.zip", entries);
    EXPECT_FALSE(info.DownloadModel(&h.thread, fresh("NoImd").get(), &h.server));
    EXPECT_GE(h.RequestsFor("/NoImd.zip"), 1u);
    // A name that would leave the project's folder is never asked for.
    CModel outside("../M", nullptr);
    outside.m_bShow.exchange(1);
    ASSERT_TRUE(outside.StartActiveDownloadModelBase());
    const size_t before = h.http.Requests().size();
    EXPECT_FALSE(info.DownloadModel(&h.thread, &outside, &h.server));
    EXPECT_EQ(h.http.Requests().size(), before);
    // A model no longer wanted is not fetched.
    CModel idle("M", nullptr);
    EXPECT_FALSE(info.DownloadModel(&h.thread, &idle, &h.server));
}

// A picture of w x h with ramps, as a binary PPM.
std::string RampPpm(int w, int h, int seed)
{
    std::string ppm = "P6\n" + std::to_string(w) + " " + std::to_string(h) + "\n255\n";
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            ppm += static_cast<char>((x * 255) / (w - 1));
            ppm += static_cast<char>((y * 255) / (h - 1));
            ppm += static_cast<char>((seed * 40 + x + y) & 0xFF);
        }
    return ppm;
}

std::vector<uint8_t> ReadAll(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(WholeModel, DownloadModelWithJpgDecodesEveryTextureAsImageMagickDoes)
{
    if (!HaveTool("convert")) GTEST_SKIP() << "ImageMagick is not installed";
    const ModelPlan s = DemoLikePlan("M");
    HttpModel h("jpg");
    std::vector<ArchiveEntry> entries = demoterritory::ModelArchiveEntries(s);
    // The textures as JPEG pictures of odd sizes (rows not a multiple of 4).
    std::map<std::string, std::vector<uint8_t>> expected;
    std::map<std::string, std::pair<int, int>> sides;
    int seed = 0;
    for (ArchiveEntry& e : entries) {
        if (e.name.size() < 4 || e.name.substr(e.name.size() - 4) != ".TXC") continue;
        e.name = e.name.substr(0, e.name.size() - 4) + ".JPG";
        const int w = 37 + 10 * seed, hgt = 21 + 6 * seed;
        const fs::path ppm = h.folder / ("t" + std::to_string(seed) + ".ppm");
        const fs::path jpg = h.folder / ("t" + std::to_string(seed) + ".jpg");
        std::ofstream(ppm, std::ios::binary) << RampPpm(w, hgt, seed);
        ASSERT_EQ(std::system(("convert '" + ppm.string() + "' -quality 85 '" + jpg.string() + "'").c_str()), 0);
        e.bytes = ReadAll(jpg);
        // ImageMagick's decoding, rows from the top.
        const std::string rgb = RunOutput("convert '" + jpg.string() + "' -depth 8 rgb:-");
        ASSERT_EQ(rgb.size(), static_cast<size_t>(w) * hgt * 3);
        std::vector<uint8_t> bottomFirst;
        for (int y = hgt - 1; y >= 0; --y)
            bottomFirst.insert(bottomFirst.end(), rgb.begin() + static_cast<long>(y) * w * 3,
                               rgb.begin() + static_cast<long>(y + 1) * w * 3);
        expected[e.name] = bottomFirst;
        sides[e.name] = {w, hgt};
        ++seed;
    }
    ASSERT_EQ(expected.size(), 4u);
    h.Write("M_jpg.zip", entries);
    CModelInfo info;
    ASSERT_TRUE(h.model.StartActiveDownloadModelBase());
    ASSERT_TRUE(info.DownloadModelWithJPG(&h.thread, &h.model, &h.server));
    EXPECT_EQ(h.RequestsFor("/M_jpg.zip"), 1u);
    ASSERT_EQ(info.m_Textures.GetSize(), 4);
    for (int k = 0; k < info.m_Textures.GetSize(); ++k) {
        const int entry = static_cast<int>(info.m_Textures[k]);
        const std::string name = info.m_EntryNames[entry].c_str();
        const std::vector<uint8_t>& got = info.m_EntryContents[entry].vec();
        const auto [w, hgt] = sides.at(name);
        ASSERT_EQ(got.size(), 24u + static_cast<size_t>(w) * hgt * 3) << name;
        const int32_t header[6] = {ReadInt32(&got[0]),  ReadInt32(&got[4]),  ReadInt32(&got[8]),
                                   ReadInt32(&got[12]), ReadInt32(&got[16]), ReadInt32(&got[20])};
        EXPECT_EQ(header[0], 1);
        EXPECT_EQ(header[1], 3);
        EXPECT_EQ(header[2], 0x1907) << "GL_RGB";
        EXPECT_EQ(header[3], 3);
        EXPECT_EQ(header[4], w);
        EXPECT_EQ(header[5], hgt);
        const std::vector<uint8_t>& want = expected.at(name);
        int worst = 0;
        for (size_t b = 0; b < want.size(); ++b) worst = std::max(worst, std::abs(int(got[24 + b]) - int(want[b])));
        // Both decode with libjpeg; rounding of the colour conversion may
        // differ by one.
        EXPECT_LE(worst, 1) << name;
    }

    // One texture that is no picture: the whole load fails (another model
    // name: the first archive is in the download cache).
    for (ArchiveEntry& e : entries)
        if (e.name == "X1Y0L4.JPG") e.bytes.assign(200, 0x5A);
    h.Write("B_jpg.zip", entries);
    CModelInfo bad;
    CModel again("B", nullptr);
    again.m_bShow.exchange(1);
    ASSERT_TRUE(again.StartActiveDownloadModelBase());
    EXPECT_FALSE(bad.DownloadModelWithJPG(&h.thread, &again, &h.server));
}

}  // namespace
