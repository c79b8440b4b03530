// The keyed tile pool, the tile information records and a model's TIN
// information, read from generated descriptions in their text form and in
// their compact form (as written by the ini reader itself).
#include <gtest/gtest.h>

#include <unistd.h>

#include <climits>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "MemoryIniFile.h"
#include "Thread.h"
#include "scene/MyAvl.h"
#include "scene/TinInfo.h"

namespace fs = std::filesystem;

namespace {

// --- keyed pool -------------------------------------------------------------

struct Item {
    int value = -7;  // what a new element holds
    int key = -1;
};

TEST(MyAvl, FillingProtocol)
{
    CMyAvl<Item> pool;
    EXPECT_EQ(pool.GetFreeSlot(), -1);
    EXPECT_EQ(pool.Lookup(0), nullptr);

    ASSERT_TRUE(pool.SetSize(0));
    EXPECT_EQ(pool.GetFreeSlot(), -1);
    EXPECT_EQ(pool.GetCapacity(), 0);

    ASSERT_TRUE(pool.SetSize(5));
    EXPECT_EQ(pool.GetCapacity(), 5);
    EXPECT_EQ(pool.GetFreeCount(), 5);
    EXPECT_EQ(pool.GetAtSlot(3)->value, -7);
    const int keys[5] = {30005, 7, 10000, 0, 2147483647};
    std::vector<Item*> placed;
    for (int k = 0; k < 5; ++k) {
        const int slot = pool.GetFreeSlot();
        EXPECT_EQ(slot, k) << "slots are handed out lowest first";
        Item* item = pool.GetAtSlot(slot);
        item->value = 100 + k;
        ASSERT_TRUE(pool.SetKey(slot, keys[k]));
        placed.push_back(item);
    }
    EXPECT_EQ(pool.GetFreeSlot(), -1);
    EXPECT_EQ(pool.GetCount(), 5);
    EXPECT_EQ(pool.GetFreeCount(), 0);
    for (int k = 0; k < 5; ++k) {
        EXPECT_EQ(pool.GetAt(k), placed[k]);
        EXPECT_EQ(pool.Lookup(keys[k]), placed[k]) << keys[k];
        EXPECT_EQ(pool.Lookup(keys[k])->value, 100 + k);
    }
    EXPECT_EQ(pool.Lookup(50003), nullptr);

    pool.RemoveAll();
    EXPECT_EQ(pool.GetCount(), 0);
    EXPECT_EQ(pool.GetCapacity(), 0);
    for (int key : keys) EXPECT_EQ(pool.Lookup(key), nullptr);
    // A new size starts from fresh elements.
    ASSERT_TRUE(pool.SetSize(2));
    EXPECT_EQ(pool.GetAtSlot(0)->value, -7);
    EXPECT_FALSE(pool.SetSize(-1));
    EXPECT_EQ(pool.GetCapacity(), 0);
}

TEST(MyAvl, RefusedKeysKeepTheSlot)
{
    // A duplicate key: the element stays in its slot, the next element is
    // filled into the same slot, and the final count is one short.
    CMyAvl<Item> pool;
    ASSERT_TRUE(pool.SetSize(4));
    const int keys[4] = {11, 22, 11, 33};
    for (int k = 0; k < 4; ++k) {
        const int slot = pool.GetFreeSlot();
        ASSERT_GE(slot, 0);
        pool.GetAtSlot(slot)->value = k;
        const BOOL ok = pool.SetKey(slot, keys[k]);
        EXPECT_EQ(ok, k == 2 ? FALSE : TRUE) << k;
        if (k == 2) {
            EXPECT_EQ(pool.GetFreeSlot(), slot);
        }
        if (k == 3) {
            EXPECT_EQ(slot, 2) << "the element after the refused one reuses its slot";
        }
    }
    EXPECT_EQ(pool.GetCount(), 3);
    EXPECT_EQ(pool.GetFreeCount(), 1);
    EXPECT_EQ(pool.Lookup(11)->value, 0);
    EXPECT_EQ(pool.Lookup(33)->value, 3);
    EXPECT_EQ(pool.GetAt(2)->value, 3);

    // A slot other than the top of the free stack is refused and changes
    // nothing; so is any slot once the pool is full.
    CMyAvl<Item> other;
    ASSERT_TRUE(other.SetSize(3));
    for (int slot : {1, 2, -1, 3}) {
        EXPECT_FALSE(other.SetKey(slot, 5)) << slot;
        EXPECT_EQ(other.GetCount(), 0);
        EXPECT_EQ(other.GetFreeSlot(), 0);
        EXPECT_EQ(other.Lookup(5), nullptr);
    }
    for (int k = 0; k < 3; ++k) ASSERT_TRUE(other.SetKey(other.GetFreeSlot(), k));
    EXPECT_FALSE(other.SetKey(2, 9));
    EXPECT_EQ(other.GetCount(), 3);
}

TEST(MyAvl, ElementsStayInPlace)
{
    // Pointers taken while filling stay valid however many elements follow.
    CMyAvl<Item> pool;
    const int n = 20000;
    ASSERT_TRUE(pool.SetSize(n));
    Item* first = pool.GetAtSlot(pool.GetFreeSlot());
    first->value = 42;
    ASSERT_TRUE(pool.SetKey(0, 123));
    for (int k = 1; k < n; ++k) ASSERT_TRUE(pool.SetKey(pool.GetFreeSlot(), 1000000 + k));
    EXPECT_EQ(pool.Lookup(123), first);
    EXPECT_EQ(first->value, 42);
    EXPECT_EQ(pool.GetAt(n - 1), pool.GetAtSlot(n - 1));
}

// --- generated TIN descriptions -----------------------------------------------

std::string Num(double v)
{
    char b[40];
    std::snprintf(b, sizeof b, "%.17g", v);
    return b;
}

// One base cell of a generated description.
struct Cell {
    double xMin, yMin, zMin, xMax, yMax, zMax;
    unsigned counts[5][2];  // points and triangles of levels 0 to 4
    bool withLevel3 = true;  // the section carries nPoints_3 / nTriangles_3
    bool withLevel4 = true;
};

// A description of a grid of cells of the given blob size; cells absent from
// the map have no section.
struct Description {
    unsigned elementsX = 10, elementsY = 7;
    double blobSize = 256;
    double x0 = 612345.1, y0 = 4987654.3;
    std::map<std::pair<unsigned, unsigned>, Cell> cells;
    std::map<std::string, std::string> allOverrides;  // key -> value ("" drops the key)

    Cell& Add(unsigned i, unsigned j)
    {
        Cell c{};
        c.xMin = x0 + i * blobSize;
        c.yMin = y0 + j * blobSize;
        c.xMax = c.xMin + blobSize;
        c.yMax = c.yMin + blobSize;
        c.zMin = 100.25 + 3 * i + j / 3.0;
        c.zMax = c.zMin + 57.1 + i;
        for (unsigned k = 0; k < 5; ++k) {
            c.counts[k][0] = 4000 - 700 * k + 10 * i + j;
            c.counts[k][1] = 2 * c.counts[k][0] + 1;
        }
        return cells[{i, j}] = c;
    }
    void Fill()
    {
        for (unsigned i = 0; i < elementsX; ++i)
            for (unsigned j = 0; j < elementsY; ++j) Add(i, j);
    }

    std::string Text() const
    {
        std::vector<std::pair<std::string, std::string>> all = {
            {"ElementsX", std::to_string(elementsX)},
            {"ElementsY", std::to_string(elementsY)},
            {"xMin", Num(x0)},
            {"yMin", Num(y0)},
            {"zMin", "12.5"},
            {"xMax", Num(x0 + elementsX * blobSize)},
            {"yMax", Num(y0 + elementsY * blobSize)},
            {"zMax", "1780.75"},
            {"Tolerance", "0.35"},
            {"nPoints", "250000"},
            {"nTriangles", "499000"},
            {"BlobSize", Num(blobSize)},
            {"nPoints_1", "120000"},
            {"nTriangles_1", "239000"},
            {"nPoints_2", "60000"},
            {"nTriangles_2", "119000"},
            {"nPoints_3", "20000"},
            {"nTriangles_3", "39000"},
            {"nPoints_4", "5000"},
            {"nTriangles_4", "9900"},
        };
        std::string s = "[ALL]\r\n";
        for (auto& [key, value] : all) {
            auto o = allOverrides.find(key);
            const std::string v = o == allOverrides.end() ? value : o->second;
            if (!v.empty()) s += key + "=" + v + "\r\n";
        }
        const char* suffix[5] = {"", "_1", "_2", "_3", "_4"};
        for (const auto& [ij, c] : cells) {
            s += "[El_" + std::to_string(ij.first) + "_" + std::to_string(ij.second) + "]\r\n";
            s += "Path=El_" + std::to_string(ij.first) + "_" + std::to_string(ij.second) + ".tin\r\n";
            s += "xMin=" + Num(c.xMin) + "\r\nyMin=" + Num(c.yMin) + "\r\nzMin=" + Num(c.zMin) + "\r\n";
            s += "xMax=" + Num(c.xMax) + "\r\nyMax=" + Num(c.yMax) + "\r\nzMax=" + Num(c.zMax) + "\r\n";
            s += "xMinTextGeoref=" + Num(c.xMin) + "\r\nyMaxTextGeoref=" + Num(c.yMax) + "\r\n";
            for (int k = 0; k < 5; ++k) {
                if ((k == 3 && !c.withLevel3) || (k == 4 && !c.withLevel4)) continue;
                s += std::string("nPoints") + suffix[k] + "=" + std::to_string(c.counts[k][0]) + "\r\n";
                s += std::string("nTriangles") + suffix[k] + "=" + std::to_string(c.counts[k][1]) + "\r\n";
            }
        }
        return s;
    }
};

CByteArray Bytes(const std::string& text)
{
    CByteArray b;
    b.vec().assign(text.begin(), text.end());
    return b;
}

fs::path Folder()
{
    const fs::path folder = fs::temp_directory_path() / ("tileinfo_" + std::to_string(::getpid()));
    fs::create_directories(folder);
    return folder;
}

bool LoadText(CMemoryIniFile& ini, const std::string& text)
{
    CByteArray b = Bytes(text);
    return ini.LoadFromBuffer(b);
}

// The compact twin of a text description, written by the reader and read
// back as the loader of model information reads it.
bool LoadCompactTwin(CMemoryIniFile& compact, const std::string& text)
{
    CMemoryIniFile source;
    if (!LoadText(source, text)) return false;
    const fs::path file = Folder() / "twin.tin";
    if (!source.WriteTinInfo(file.c_str())) return false;
    std::ifstream in(file, std::ios::binary);
    CByteArray bytes;
    bytes.vec().assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return compact.ReadTinInfo(nullptr, bytes);
}

constexpr double kCellSize = 2.0;
constexpr uint32_t kTextureSide = 128;  // area unit (128 x 2)^2 = 65536

void ExpectSameBase(const CBlobBaseInfo& a, const CBlobBaseInfo& b)
{
    EXPECT_EQ(a.m_strName, b.m_strName);
    EXPECT_EQ(a.x, b.x);
    EXPECT_EQ(a.y, b.y);
    EXPECT_EQ(a.m_nKey, b.m_nKey);
    EXPECT_EQ(a.xMin, b.xMin);
    EXPECT_EQ(a.yMin, b.yMin);
    EXPECT_EQ(a.zMin, b.zMin);
    EXPECT_EQ(a.xMax, b.xMax);
    EXPECT_EQ(a.yMax, b.yMax);
    EXPECT_EQ(a.zMax, b.zMax);
    EXPECT_EQ(a.nPoints, b.nPoints);
    EXPECT_EQ(a.nTriangles, b.nTriangles);
    EXPECT_EQ(a.xMinTextGeoref, b.xMinTextGeoref);
    EXPECT_EQ(a.yMaxTextGeoref, b.yMaxTextGeoref);
    EXPECT_EQ(a.width, b.width);
    EXPECT_EQ(a.height, b.height);
    EXPECT_EQ(a.nPoints_1, b.nPoints_1);
    EXPECT_EQ(a.nTriangles_1, b.nTriangles_1);
    EXPECT_EQ(a.nPoints_2, b.nPoints_2);
    EXPECT_EQ(a.nTriangles_2, b.nTriangles_2);
    EXPECT_EQ(a.m_dArea, b.m_dArea);
}

template <class T>
void ExpectSameCoarse(const T& a, const T& b)
{
    EXPECT_EQ(a.m_strName, b.m_strName);
    EXPECT_EQ(a.x, b.x);
    EXPECT_EQ(a.y, b.y);
    EXPECT_EQ(a.m_nKey, b.m_nKey);
    EXPECT_EQ(a.xMin, b.xMin);
    EXPECT_EQ(a.yMin, b.yMin);
    EXPECT_EQ(a.zMin, b.zMin);
    EXPECT_EQ(a.xMax, b.xMax);
    EXPECT_EQ(a.yMax, b.yMax);
    EXPECT_EQ(a.zMax, b.zMax);
    EXPECT_EQ(a.nPoints, b.nPoints);
    EXPECT_EQ(a.nTriangles, b.nTriangles);
    EXPECT_EQ(a.xMinTextGeoref, b.xMinTextGeoref);
    EXPECT_EQ(a.yMaxTextGeoref, b.yMaxTextGeoref);
    EXPECT_EQ(a.width, b.width);
    EXPECT_EQ(a.height, b.height);
    EXPECT_EQ(a.m_dArea, b.m_dArea);
    EXPECT_EQ(a.m_ChildKeys.vec(), b.m_ChildKeys.vec());
}

void ExpectSameInfo(const CTinInfo& a, const CTinInfo& b)
{
    EXPECT_EQ(a.ElementsX, b.ElementsX);
    EXPECT_EQ(a.ElementsY, b.ElementsY);
    EXPECT_EQ(a.xMin, b.xMin);
    EXPECT_EQ(a.yMin, b.yMin);
    EXPECT_EQ(a.zMin, b.zMin);
    EXPECT_EQ(a.xMax, b.xMax);
    EXPECT_EQ(a.yMax, b.yMax);
    EXPECT_EQ(a.zMax, b.zMax);
    EXPECT_EQ(a.Tolerance, b.Tolerance);
    EXPECT_EQ(a.nPoints, b.nPoints);
    EXPECT_EQ(a.nTriangles, b.nTriangles);
    EXPECT_EQ(a.BlobSize, b.BlobSize);
    EXPECT_EQ(a.m_bEvenBlobSize, b.m_bEvenBlobSize);
    const uint32_t la[8] = {a.nPoints_1, a.nTriangles_1, a.nPoints_2, a.nTriangles_2,
                            a.nPoints_3, a.nTriangles_3, a.nPoints_4, a.nTriangles_4};
    const uint32_t lb[8] = {b.nPoints_1, b.nTriangles_1, b.nPoints_2, b.nTriangles_2,
                            b.nPoints_3, b.nTriangles_3, b.nPoints_4, b.nTriangles_4};
    for (int k = 0; k < 8; ++k) EXPECT_EQ(la[k], lb[k]) << "level value " << k;

    ASSERT_EQ(a.m_BlobsBaseInfo.GetCount(), b.m_BlobsBaseInfo.GetCount());
    ASSERT_EQ(a.m_BlobsTS3Info.GetCount(), b.m_BlobsTS3Info.GetCount());
    ASSERT_EQ(a.m_BlobsTS4Info.GetCount(), b.m_BlobsTS4Info.GetCount());
    EXPECT_EQ(a.m_BlobsBaseInfo.GetCapacity(), b.m_BlobsBaseInfo.GetCapacity());
    for (int k = 0; k < a.m_BlobsBaseInfo.GetCount(); ++k) {
        SCOPED_TRACE("base record " + std::to_string(k));
        ExpectSameBase(*a.m_BlobsBaseInfo.GetAt(k), *b.m_BlobsBaseInfo.GetAt(k));
    }
    for (int k = 0; k < a.m_BlobsTS3Info.GetCount(); ++k) {
        SCOPED_TRACE("level-3 record " + std::to_string(k));
        ExpectSameCoarse(*a.m_BlobsTS3Info.GetAt(k), *b.m_BlobsTS3Info.GetAt(k));
    }
    for (int k = 0; k < a.m_BlobsTS4Info.GetCount(); ++k) {
        SCOPED_TRACE("level-4 record " + std::to_string(k));
        ExpectSameCoarse(*a.m_BlobsTS4Info.GetAt(k), *b.m_BlobsTS4Info.GetAt(k));
        EXPECT_EQ(a.m_BlobsTS4Info.GetAt(k)->m_nCount, b.m_BlobsTS4Info.GetAt(k)->m_nCount);
    }
}

// --- TIN information ------------------------------------------------------------

TEST(TinInfo, TextAndCompactTwinGiveTheSamePools)
{
    // The twin meets the conditions under which the two forms agree: paths
    // "El_i_j.tin", counts within 16 bits, TS1 and TS2 points in every cell,
    // level-3 and level-4 counts above 0 where those records exist, indices
    // at most 49, and texture georeferences equal to the cells' corners.
    Description d;
    d.Fill();
    const std::string text = d.Text();
    CMemoryIniFile textIni, compactIni;
    ASSERT_TRUE(LoadText(textIni, text));
    ASSERT_TRUE(LoadCompactTwin(compactIni, text));
    ASSERT_TRUE(compactIni.IsTinInfo());

    CTinInfo fromText, fromCompact;
    ASSERT_TRUE(fromText.Read(nullptr, textIni, kCellSize, kTextureSide));
    ASSERT_TRUE(fromCompact.Read(nullptr, compactIni, kCellSize, kTextureSide));
    ExpectSameInfo(fromText, fromCompact);

    // 10 x 7: 70 base slots, all filled; a 3 x 2 level-3 and a 1 x 1
    // level-4 grid.
    EXPECT_EQ(fromText.m_BlobsBaseInfo.GetCapacity(), 70);
    EXPECT_EQ(fromText.m_BlobsBaseInfo.GetCount(), 70);
    EXPECT_EQ(fromText.m_BlobsTS3Info.GetCapacity(), 6);
    EXPECT_EQ(fromText.m_BlobsTS3Info.GetCount(), 6);
    EXPECT_EQ(fromText.m_BlobsTS4Info.GetCapacity(), 1);
    EXPECT_EQ(fromText.m_BlobsTS4Info.GetCount(), 1);
    EXPECT_EQ(fromText.m_bEvenBlobSize, 1);

    // A few values by hand.
    const CBlobBaseInfo* b = fromText.m_BlobsBaseInfo.Lookup(9 * 10000 + 6);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->m_strName, "El_9_6.tin");
    EXPECT_EQ(b->xMin, d.x0 + 9 * 256);
    EXPECT_EQ(b->width, 256.0);
    EXPECT_DOUBLE_EQ(b->m_dArea, 1.0);  // 256^2 / (128 x 2)^2
    EXPECT_EQ(b->nPoints_2, static_cast<int>((d.cells[{9, 6}]).counts[2][0]));
    // The last level-3 column holds base columns 8 and 9 only; rows 4 to 6.
    const CBlobTS3Info* t3 = fromText.m_BlobsTS3Info.Lookup(2 * 10000 + 1);
    ASSERT_NE(t3, nullptr);
    EXPECT_EQ(t3->m_ChildKeys.vec(), (std::vector<unsigned>{80004, 80005, 80006, 90004, 90005, 90006}));
    EXPECT_EQ(t3->xMinTextGeoref, d.x0 + 8 * 256);
    EXPECT_EQ(t3->yMaxTextGeoref, d.y0 + 8 * 256);  // the block's top, above the missing row 7
    EXPECT_EQ(t3->width, 1024.0);
    EXPECT_EQ(t3->xMax, d.x0 + 10 * 256);
    EXPECT_EQ(t3->yMax, d.y0 + 7 * 256);
    EXPECT_EQ(t3->nPoints, static_cast<int>((d.cells[{2, 1}]).counts[3][0]));
    const CBlobTS4Info* t4 = fromText.m_BlobsTS4Info.GetAt(0);
    EXPECT_EQ(t4->m_nKey, 0);
    EXPECT_EQ(t4->m_nCount, 70);  // base cells below, with the even flag
    EXPECT_EQ(t4->m_ChildKeys.vec(), (std::vector<unsigned>{0, 1, 10000, 10001, 20000, 20001}));
    EXPECT_EQ(t4->width, 4096.0);
    EXPECT_EQ(t4->yMaxTextGeoref, d.y0 + 16 * 256);
    EXPECT_EQ(t4->nTriangles, static_cast<int>((d.cells[{0, 0}]).counts[4][1]));
}

TEST(TinInfo, WhereTheTwoFormsDiffer)
{
    // A base cell without TS1 and TS2 points is a record in the text form
    // only.
    Description d;
    d.Fill();
    Cell& bare = d.cells[{4, 4}];
    bare.counts[1][0] = bare.counts[2][0] = 0;
    // A level-3 cell whose section lacks the level-3 counts: the text form
    // keeps the record with counts 0, the compact form (count 0) refuses it.
    d.cells[{1, 0}].withLevel3 = false;
    const std::string text = d.Text();
    CMemoryIniFile textIni, compactIni;
    ASSERT_TRUE(LoadText(textIni, text));
    ASSERT_TRUE(LoadCompactTwin(compactIni, text));
    CTinInfo fromText, fromCompact;
    ASSERT_TRUE(fromText.Read(nullptr, textIni, kCellSize, kTextureSide));
    ASSERT_TRUE(fromCompact.Read(nullptr, compactIni, kCellSize, kTextureSide));

    EXPECT_EQ(fromText.m_BlobsBaseInfo.GetCount(), 70);
    EXPECT_NE(fromText.m_BlobsBaseInfo.Lookup(40004), nullptr);
    EXPECT_EQ(fromCompact.m_BlobsBaseInfo.GetCount(), 69);
    EXPECT_EQ(fromCompact.m_BlobsBaseInfo.Lookup(40004), nullptr);
    EXPECT_EQ(fromCompact.m_BlobsBaseInfo.GetCapacity(), 70);

    const CBlobTS3Info* kept = fromText.m_BlobsTS3Info.Lookup(10000);
    ASSERT_NE(kept, nullptr);
    EXPECT_EQ(kept->nPoints, 0);
    EXPECT_EQ(kept->nTriangles, 0);
    EXPECT_EQ(kept->m_ChildKeys.GetSize(), 16);
    EXPECT_EQ(fromText.m_BlobsTS3Info.GetCount(), 6);
    EXPECT_EQ(fromCompact.m_BlobsTS3Info.Lookup(10000), nullptr);
    EXPECT_EQ(fromCompact.m_BlobsTS3Info.GetCount(), 5);
    // The level-3 cell beside it is the same in both.
    ExpectSameCoarse(*fromText.m_BlobsTS3Info.Lookup(0), *fromCompact.m_BlobsTS3Info.Lookup(0));
    // Its level-4 parent counts one level-3 child less in the compact form.
    EXPECT_EQ(fromText.m_BlobsTS4Info.GetAt(0)->m_ChildKeys.GetSize(), 6);
    EXPECT_EQ(fromCompact.m_BlobsTS4Info.GetAt(0)->m_ChildKeys.GetSize(), 5);

    // A level-4 element with point count 0 in the compact form: no level-4
    // record, and the read fails with it.
    Description e;
    e.Fill();
    e.cells[{0, 0}].withLevel4 = false;
    CMemoryIniFile eText, eCompact;
    ASSERT_TRUE(LoadText(eText, e.Text()));
    ASSERT_TRUE(LoadCompactTwin(eCompact, e.Text()));
    CTinInfo infoText, infoCompact;
    ASSERT_TRUE(infoText.Read(nullptr, eText, kCellSize, kTextureSide));
    EXPECT_EQ(infoText.m_BlobsTS4Info.GetAt(0)->nPoints, 0);
    EXPECT_FALSE(infoCompact.Read(nullptr, eCompact, kCellSize, kTextureSide));
    EXPECT_EQ(infoCompact.m_BlobsBaseInfo.GetCapacity(), 0);
    EXPECT_EQ(infoCompact.ElementsX, 0u);
}

TEST(TinInfo, CompactElementsAreIndexedColumnFirst)
{
    // Base cell (3, 5) has key 30005 but its compact element is the one
    // indexed 3 + 10000 x 5 = 50003; cell (5, 3) is keyed 50003 and takes
    // the element indexed 30005.
    Description d;
    d.elementsX = d.elementsY = 6;
    d.Add(3, 5);
    d.Add(5, 3);
    d.cells[{3, 5}].zMax = 777.5;
    d.cells[{5, 3}].zMax = 333.25;
    // The level-3 and level-4 counts sit in the sections of the coarse cells.
    d.Add(0, 0);
    d.Add(1, 0);
    d.Add(0, 1);
    d.Add(1, 1);
    CMemoryIniFile compact;
    ASSERT_TRUE(LoadCompactTwin(compact, d.Text()));
    ASSERT_NE(compact.LookupTinInfoElement(50003), nullptr);
    EXPECT_EQ(compact.LookupTinInfoElement(50003)->ZMax, 777.5);

    CTinInfo info;
    ASSERT_TRUE(info.Read(nullptr, compact, kCellSize, kTextureSide));
    const CBlobBaseInfo* a = info.m_BlobsBaseInfo.Lookup(30005);
    const CBlobBaseInfo* b = info.m_BlobsBaseInfo.Lookup(50003);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(a->x, 3);
    EXPECT_EQ(a->y, 5);
    EXPECT_EQ(a->zMax, 777.5);
    EXPECT_EQ(a->m_strName, "El_3_5.tin");
    EXPECT_EQ(b->zMax, 333.25);
    EXPECT_EQ(b->m_strName, "El_5_3.tin");
}

TEST(TinInfo, EvenBlobSizeFlag)
{
    struct Case {
        const char* blobSize;  // nullptr: key missing
        int32_t even;
    };
    const Case cases[] = {{"256", 1}, {"255", 0},   {"255.6", 1}, {"0", 0},       {nullptr, 0},
                          {"254.5", 1}, {"-256", 0}, {"1.6", 1},   {"1e300", 1}, {"nan", 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.blobSize ? c.blobSize : "missing");
        Description d;
        d.Fill();
        d.allOverrides["BlobSize"] = c.blobSize ? c.blobSize : "";
        CMemoryIniFile ini;
        ASSERT_TRUE(LoadText(ini, d.Text()));
        CTinInfo info;
        ASSERT_TRUE(info.Read(nullptr, ini, kCellSize, kTextureSide));
        EXPECT_EQ(info.m_bEvenBlobSize, c.even);
        EXPECT_EQ(CTinInfo::IsEvenBlobSize(info.BlobSize), c.even);
    }
}

TEST(TinInfo, GeoreferenceOfBlocksWithMissingCells)
{
    // Level-3 block (0, 0) whose first existing cell (columns first) is at
    // column 2, row 1; cell (3, 3) widens the extent.
    Description d;
    d.elementsX = d.elementsY = 16;
    d.Add(2, 1);
    d.Add(2, 2);
    d.Add(3, 3);
    // A second level-3 block, (1, 2), whose first cell is (5, 8): it is the
    // first level-3 record of level-4 block (0, 0), at column 1, row 2.
    d.Add(5, 8);
    d.Add(6, 9);
    for (const char* blob : {"256", "255"}) {
        SCOPED_TRACE(blob);
        const double size = std::atof(blob);
        Description dd = d;
        dd.blobSize = size;
        // The cells keep their places on the 256 m grid either way.
        dd.allOverrides["BlobSize"] = blob;
        CMemoryIniFile ini;
        ASSERT_TRUE(LoadText(ini, dd.Text()));
        CTinInfo info;
        ASSERT_TRUE(info.Read(nullptr, ini, kCellSize, kTextureSide));
        const bool even = size == 256;
        ASSERT_EQ(info.m_bEvenBlobSize, even ? 1 : 0);
        const Cell& first = dd.cells[{2, 1}];
        const CBlobTS3Info* t3 = info.m_BlobsTS3Info.Lookup(0);
        ASSERT_NE(t3, nullptr);
        EXPECT_EQ(t3->m_ChildKeys.vec(), (std::vector<unsigned>{20001, 20002, 30003}));
        EXPECT_EQ(t3->xMin, first.xMin);
        EXPECT_EQ(t3->yMin, first.yMin);
        const Cell& last = dd.cells[{3, 3}];
        EXPECT_EQ(t3->xMax, last.xMax);
        EXPECT_EQ(t3->yMax, last.yMax);
        if (even) {
            EXPECT_EQ(t3->xMinTextGeoref, first.xMin - 2 * size);
            EXPECT_EQ(t3->yMaxTextGeoref, first.yMax + 2 * size);
            EXPECT_EQ(t3->width, 4 * size);
            EXPECT_EQ(t3->height, 4 * size);
            // The block's texture then spans exactly base cells 0..3 x 0..3.
            EXPECT_EQ(t3->xMinTextGeoref, dd.x0);
            EXPECT_EQ(t3->yMaxTextGeoref, dd.y0 + 4 * size);
        } else {
            EXPECT_EQ(t3->xMinTextGeoref, t3->xMin);
            EXPECT_EQ(t3->yMaxTextGeoref, t3->yMax);
            EXPECT_EQ(t3->width, t3->xMax - t3->xMin);
            EXPECT_EQ(t3->height, t3->yMax - t3->yMin);
        }
        EXPECT_DOUBLE_EQ(t3->m_dArea, (t3->yMax - t3->yMin) * (t3->xMax - t3->xMin) / (16 * 65536.0));

        const CBlobTS3Info* second = info.m_BlobsTS3Info.Lookup(10002);
        ASSERT_NE(second, nullptr);
        const CBlobTS4Info* t4 = info.m_BlobsTS4Info.Lookup(0);
        ASSERT_NE(t4, nullptr);
        EXPECT_EQ(t4->m_ChildKeys.vec(), (std::vector<unsigned>{0, 10002}));
        if (even) {
            EXPECT_EQ(t4->m_nCount, 5);  // base cells below
            EXPECT_EQ(t4->xMinTextGeoref, t3->xMinTextGeoref);
            EXPECT_EQ(t4->yMaxTextGeoref, t3->yMaxTextGeoref + 3 * 4 * size);
            EXPECT_EQ(t4->width, 16 * size);
            EXPECT_EQ(t4->height, 16 * size);
        } else {
            EXPECT_EQ(t4->m_nCount, 2);  // level-3 records found
            EXPECT_EQ(t4->xMinTextGeoref, t4->xMin);
            EXPECT_EQ(t4->width, t4->xMax - t4->xMin);
        }
        EXPECT_DOUBLE_EQ(t4->m_dArea, (t4->yMax - t4->yMin) * (t4->xMax - t4->xMin) / (256 * 65536.0));
    }

    // The level-4 georeference when the first level-3 record is at column 1,
    // row 2 of its block.
    Description e;
    e.elementsX = e.elementsY = 16;
    e.Add(5, 8);
    CMemoryIniFile ini;
    ASSERT_TRUE(LoadText(ini, e.Text()));
    CTinInfo info;
    ASSERT_TRUE(info.Read(nullptr, ini, kCellSize, kTextureSide));
    const CBlobTS3Info* t3 = info.m_BlobsTS3Info.Lookup(10002);
    const CBlobTS4Info* t4 = info.m_BlobsTS4Info.Lookup(0);
    ASSERT_NE(t3, nullptr);
    ASSERT_NE(t4, nullptr);
    EXPECT_EQ(t4->xMinTextGeoref, t3->xMinTextGeoref - 1 * 4 * 256);
    EXPECT_EQ(t4->yMaxTextGeoref, t3->yMaxTextGeoref + 1 * 4 * 256);
    EXPECT_EQ(t4->xMinTextGeoref, e.x0);
    EXPECT_EQ(t4->yMaxTextGeoref, e.y0 + 16 * 256);
}

TEST(TinInfo, LevelCountChain)
{
    struct Case {
        const char* what;
        std::vector<std::string> dropped;
        uint32_t expected[8];  // nPoints_1, nTriangles_1 ... nPoints_4, nTriangles_4
    };
    const Case cases[] = {
        {"all present", {}, {120000, 239000, 60000, 119000, 20000, 39000, 5000, 9900}},
        {"a gap at level 3", {"nPoints_3"}, {120000, 239000, 60000, 119000, 0, 0, 0, 0}},
        {"no level 1", {"nPoints_1"}, {0, 0, 0, 0, 0, 0, 0, 0}},
        {"a triangle count missing", {"nTriangles_1", "nTriangles_4"}, {120000, 0, 60000, 119000, 20000, 39000, 5000, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Description d;
        d.Fill();
        for (const std::string& key : c.dropped) d.allOverrides[key] = "";
        CMemoryIniFile ini;
        ASSERT_TRUE(LoadText(ini, d.Text()));
        CTinInfo info;
        ASSERT_TRUE(info.Read(nullptr, ini, kCellSize, kTextureSide));
        const uint32_t got[8] = {info.nPoints_1, info.nTriangles_1, info.nPoints_2, info.nTriangles_2,
                                 info.nPoints_3, info.nTriangles_3, info.nPoints_4, info.nTriangles_4};
        for (int k = 0; k < 8; ++k) EXPECT_EQ(got[k], c.expected[k]) << "value " << k;
    }
}

void ExpectCleared(const CTinInfo& info)
{
    EXPECT_EQ(info.ElementsX, 0u);
    EXPECT_EQ(info.ElementsY, 0u);
    EXPECT_EQ(info.xMin, 0.0);
    EXPECT_EQ(info.zMax, 0.0);
    EXPECT_EQ(info.Tolerance, 0.0);
    EXPECT_EQ(info.nPoints, 0u);
    EXPECT_EQ(info.BlobSize, 0.0);
    EXPECT_EQ(info.m_bEvenBlobSize, 0);
    EXPECT_EQ(info.nPoints_1, 0u);
    EXPECT_EQ(info.nTriangles_4, 0u);
    EXPECT_EQ(info.m_BlobsBaseInfo.GetCapacity(), 0);
    EXPECT_EQ(info.m_BlobsTS3Info.GetCapacity(), 0);
    EXPECT_EQ(info.m_BlobsTS4Info.GetCapacity(), 0);
}

TEST(TinInfo, RefusedDescriptionsLeaveEverythingCleared)
{
    struct Case {
        const char* what;
        std::function<void(Description&)> change;
    };
    std::vector<Case> cases;
    for (const char* key : {"ElementsX", "ElementsY", "xMin", "yMin", "zMin", "xMax", "yMax", "zMax", "Tolerance",
                            "nPoints", "nTriangles"})
        cases.push_back({key, [key](Description& d) { d.allOverrides[key] = ""; }});
    cases.push_back({"no base section", [](Description& d) { d.cells.clear(); }});
    cases.push_back({"no readable base section", [](Description& d) {
                         d.cells.clear();
                         d.Add(20, 20);  // outside the grid
                     }});
    cases.push_back({"grid of 0 columns", [](Description& d) { d.allOverrides["ElementsX"] = "0"; }});
    cases.push_back({"negative grid", [](Description& d) { d.allOverrides["ElementsY"] = "-3"; }});
    cases.push_back({"grid too large", [](Description& d) { d.allOverrides["ElementsX"] = "2000000"; }});
    cases.push_back({"side too large", [](Description& d) {
                         d.allOverrides["ElementsX"] = "10001";
                         d.allOverrides["ElementsY"] = "1";
                     }});
    cases.push_back({"cells beyond the grid only", [](Description& d) { d.allOverrides["ElementsX"] = "4294967295"; }});

    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Description d;
        d.Fill();
        c.change(d);
        CMemoryIniFile ini;
        ASSERT_TRUE(LoadText(ini, d.Text()));
        CTinInfo info;
        // A reader that held a model forgets it.
        CMemoryIniFile good;
        Description g;
        g.Fill();
        ASSERT_TRUE(LoadText(good, g.Text()));
        ASSERT_TRUE(info.Read(nullptr, good, kCellSize, kTextureSide));
        EXPECT_FALSE(info.Read(nullptr, ini, kCellSize, kTextureSide));
        ExpectCleared(info);
    }

    // The same refusals from a compact header.
    CMemoryIniFile compact;
    Description d;
    d.Fill();
    ASSERT_TRUE(LoadCompactTwin(compact, d.Text()));
    CTinInfo info;
    ASSERT_TRUE(info.Read(nullptr, compact, kCellSize, kTextureSide));
    for (int32_t ex : {-1, 0, 20000, 0x7FFFFFFF}) {
        SCOPED_TRACE(ex);
        Description big = d;
        big.allOverrides["ElementsX"] = std::to_string(ex);
        CMemoryIniFile c;
        ASSERT_TRUE(LoadCompactTwin(c, big.Text()));
        EXPECT_EQ(c.GetTinInfoHeader().ElementsX, ex);
        EXPECT_FALSE(info.Read(nullptr, c, kCellSize, kTextureSide));
        ExpectCleared(info);
    }

    // Reset clears a read model.
    ASSERT_TRUE(info.Read(nullptr, compact, kCellSize, kTextureSide));
    info.Reset();
    ExpectCleared(info);
}

TEST(TinInfo, PoolReadersFailAlone)
{
    // A pool reader that finds no record of its level clears everything.
    Description d;
    d.Fill();
    CMemoryIniFile ini;
    ASSERT_TRUE(LoadText(ini, d.Text()));
    CTinInfo info;
    ASSERT_TRUE(info.Read(nullptr, ini, kCellSize, kTextureSide));
    info.m_BlobsBaseInfo.RemoveAll();
    EXPECT_FALSE(info.ReadInfoFromAllBlobTS3(nullptr, ini, kCellSize, kTextureSide));
    ExpectCleared(info);

    ASSERT_TRUE(info.Read(nullptr, ini, kCellSize, kTextureSide));
    ASSERT_TRUE(info.ReadInfoFromAllBlobTS4(nullptr, ini, kCellSize, kTextureSide));
    EXPECT_EQ(info.m_BlobsTS4Info.GetCount(), 1);
    info.m_BlobsTS3Info.RemoveAll();
    EXPECT_FALSE(info.ReadInfoFromAllBlobTS4(nullptr, ini, kCellSize, kTextureSide));
    ExpectCleared(info);
}

// Counts the loading thread's throttle calls through the tick it reads.
int g_ticks = 0;
uint32_t CountingTick()
{
    ++g_ticks;
    return 0;  // never past the interval: no call sleeps
}

TEST(TinInfo, ThrottlesTheLoadingThread)
{
    Description d;
    d.Fill();
    CMemoryIniFile text, compact;
    ASSERT_TRUE(LoadText(text, d.Text()));
    ASSERT_TRUE(LoadCompactTwin(compact, d.Text()));

    const int32_t active = LoaderThrottleActive.load(), sleepNow = LoaderSleepNow.load();
    LoaderThrottleActive = 1;
    LoaderSleepNow = 0;
    SetViewerTickCountSource(&CountingTick);
    CThread thread;
    CTinInfo info;
    g_ticks = 0;
    const BOOL fromText = info.Read(&thread, text, kCellSize, kTextureSide);
    const int textCalls = g_ticks;
    g_ticks = 0;
    const BOOL fromCompact = info.Read(&thread, compact, kCellSize, kTextureSide);
    const int compactCalls = g_ticks;
    SetViewerTickCountSource(nullptr);
    LoaderThrottleActive = active;
    LoaderSleepNow = sleepNow;

    EXPECT_TRUE(fromText);
    EXPECT_TRUE(fromCompact);
    // Twice around "BlobSize" (text form only); once per grid column of each
    // level (10 + 3 + 1); once per column of every level-3 block (6 x 4) and
    // of the level-4 block (4).
    EXPECT_EQ(textCalls, 2 + 14 + 24 + 4);
    EXPECT_EQ(compactCalls, 14 + 24 + 4);
}

TEST(TinInfo, PlacesWithoutA32BitKeyHaveNoRecord)
{
    // Called directly, the readers refuse places whose key x x 10000 + y
    // (or, for a coarse record, the key of a cell of its block) does not fit
    // in 32 bits; a place just inside is read.
    Description d;
    d.elementsX = d.elementsY = 1;
    d.Add(0, 0);
    std::string text = d.Text();
    text += "[El_214748_3647]\r\nPath=x\r\nxMin=0\r\nyMin=0\r\nzMin=0\r\nxMax=1\r\nyMax=1\r\nzMax=1\r\n"
            "nPoints=3\r\nnTriangles=1\r\n";
    CMemoryIniFile ini;
    ASSERT_TRUE(LoadText(ini, text));
    CBlobBaseInfo base;
    EXPECT_TRUE(base.Read(214748, 3647, ini, 256, 1));
    EXPECT_EQ(base.m_nKey, 2147483647);
    for (auto [x, y] : {std::pair{-1, 0}, {0, -1}, {214748, 3648}, {214749, 0}, {INT_MAX, INT_MAX}}) {
        SCOPED_TRACE(std::to_string(x) + "," + std::to_string(y));
        EXPECT_FALSE(base.Read(x, y, ini, 256, 1));
        EXPECT_EQ(base.m_nKey, -1);
    }
    CMyAvl<CBlobBaseInfo> basePool;
    ASSERT_TRUE(basePool.SetSize(1));
    ASSERT_TRUE(basePool.GetAtSlot(0)->Read(0, 0, ini, 256, 1));
    ASSERT_TRUE(basePool.SetKey(0, 0));
    CBlobTS3Info t3;
    EXPECT_TRUE(t3.Build(nullptr, 0, 0, ini, 256, 1, TRUE, basePool));
    CMyAvl<CBlobTS3Info> ts3Pool;
    ASSERT_TRUE(ts3Pool.SetSize(1));
    ASSERT_TRUE(ts3Pool.GetAtSlot(0)->Build(nullptr, 0, 0, ini, 256, 1, TRUE, basePool));
    ASSERT_TRUE(ts3Pool.SetKey(0, 0));
    CBlobTS4Info t4;
    EXPECT_TRUE(t4.Build(nullptr, 0, 0, ini, 256, 1, TRUE, ts3Pool));
    EXPECT_EQ(t4.m_nCount, 1);
    for (auto [x, y] : {std::pair{-1, 0}, {0, -1}, {53688, 0}, {INT_MAX, 0}, {0, INT_MAX}}) {
        SCOPED_TRACE(std::to_string(x) + "," + std::to_string(y));
        EXPECT_FALSE(t3.Build(nullptr, x, y, ini, 256, 1, TRUE, basePool));
        EXPECT_EQ(t3.m_nKey, -1);
        EXPECT_TRUE(t3.m_ChildKeys.IsEmpty());
        EXPECT_FALSE(t4.Build(nullptr, x, y, ini, 256, 1, TRUE, ts3Pool));
        EXPECT_EQ(t4.m_nCount, 0);
    }
}

}  // namespace
