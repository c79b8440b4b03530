// Theme building on real configuration databases with georeferenced images
// made here: blobs of every layer, their rows, checksums, folders, the
// warnings, the build log and the multi-image job.
#include <gtest/gtest.h>
#include <zlib.h>

#include <filesystem>
#include <fstream>
#include <regex>

#include "BlobGeometry.h"
#include "Qzimage.h"
#include "ServerTestSupport.h"
#include "ThemeBuilder.h"

namespace fs = std::filesystem;
using namespace plxtest;

namespace {

// A pattern no two neighbouring pixels share, so a shifted paste shows.
void pixel(int x, int yTop, int& r, int& g, int& b)
{
    // Values wrap at 256 through the mask. Pixel (1, 0) is (7, 13, 5) and its diagonal neighbour
    // (0, 1) is (3, 29, 5). The same function writes the sources and gives the expected colours
    // when blobs are read back.
    r = (x * 7 + yTop * 3) & 255;
    g = (x * 13 + yTop * 29) & 255;
    b = (x ^ yTop) * 5 & 255;
}

// Writes an RGB image whose upper-left corner is (ulx, uly) with the cell.
void makeImage(const fs::path& path, int width, int height, double ulx, double uly, double cell, int type = -1)
{
    fs::create_directories(path.parent_path());
    const QzimageHandle h = Qzimage_New();
    ASSERT_GE(h, 0);
    ASSERT_TRUE(Qzimage_Create(h, width, height, 24));
    for (int yTop = 0; yTop < height; ++yTop)
        for (int x = 0; x < width; ++x) {
            int r, g, b;
            pixel(x, yTop, r, g, b);
            // The image counts rows from the bottom while the pattern counts from the top: in a
            // 24-row image the top row 0 is stored as row 23.
            Qzimage_SetRGB(h, x, height - 1 - yTop, r, g, b);
        }
    // The quality belongs to the image handle, so it is set before the save that uses it.
    if (type == 1) Qzimage_SetQuality(h, 100);
    ASSERT_TRUE(Qzimage_Save(h, path.c_str(), type));
    Qzimage_Delete(h);
    // The georeference goes into a separate file found from the image's path, which is why it is
    // written after the handle is released.
    ASSERT_TRUE(Qzimage_WriteGeoref(path.c_str(), ulx, uly, cell));
}

// Computes the checksum with zlib directly, so the values the builder stores are checked against
// an independent result.
uint32_t zlibFileCrc(const std::string& path)
{
    const std::string bytes = ReadFile(path);
    return static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size())));
}

// The defaults give a grid with its lower-left corner at (1000, 2000) and 8 blobs per row. A
// layer-0 blob covers 16 x 16 ground units, and its number is row * 8 + column. The cell doubles
// with each layer.
struct ThemeSpec {
    std::string name = "orto";
    double cell = 1.0;
    long blob = 16;
    double xmin = 1000, ymin = 2000;
    long perRow = 8;
    long maxLayer = 2;
    long storage = 3;
    long storageSubtype = 100;  // JPEG quality; the TIFF compression code for TIFF
};

class ThemeBuildTest : public ServerTest {
protected:
    void SetUp() override
    {
        ServerTest::SetUp();
        root = vortana::DataFolder() / "themebuild";
        fs::remove_all(root);
        fs::create_directories(root);
        // The log must start absent: one test matches its whole content against a single entry,
        // another checks that refused calls do not create it.
        fs::remove(plx::BuildLogPath().c_str());
        // The hook captures this fixture, so TearDown clears it before the object is destroyed.
        // Each text is kept for the tests, and the default answer is returned so the build runs
        // on.
        plx::SetMessageBoxHook([this](const char* text, const char*, unsigned, int answer) {
            boxes.push_back(text);
            return answer;
        });
    }
    void TearDown() override
    {
        plx::SetMessageBoxHook(nullptr);
        ServerTest::TearDown();
    }
    // Parameter 2 sets how many files a blob folder takes. Parameter 1 starts as "never" so that a
    // test can see the build replace it.
    long open(const std::string& filesPerFolder = "200")
    {
        db = MakeConfigDb("themebuild/config.mdb", {"INSERT INTO Parametri VALUES (1, 'never')",
                                                    "INSERT INTO Parametri VALUES (2, '" + filesPerFolder + "')"});
        return plx::OpenConnection(db.c_str());
    }
    // Each theme gets a store folder of its own, named after it, so several themes in one test do
    // not mix their blob files.
    long newTheme(long index, const ThemeSpec& s)
    {
        const std::string store = (root / ("store_" + s.name)).string();
        return PLXsvr2_NewTheme(index, s.name.c_str(), "descr", store.c_str(), s.cell, 24, s.blob, s.blob, s.xmin,
                                s.ymin, s.perRow, 0, 0, 0, s.maxLayer, 1, 75, s.storage, s.storageSubtype, 0, 5000, "", "");
    }
    // Reads through a separate connection, so it sees only what the open index has already
    // committed to the file.
    std::string q(const std::string& sql) { return QueryText(db, sql); }

    fs::path root;
    std::string db;
    std::vector<std::string> boxes;
};

}  // namespace

TEST_F(ThemeBuildTest, NewThemeRowsAndRefusals)
{
    const long index = open();
    EXPECT_EQ(newTheme(index, {}), 1);
    // The extent of a new theme starts inverted, minimum 999999999 and maximum -999999999, so the
    // first image added replaces all four bounds by plain comparison.
    EXPECT_EQ(q("SELECT Nome, Descrizione, Cellsize, BlobWidth, Xmin, Ymin, MaxBlobPerRiga, MaxPiramidLayer, MinX, "
                "MinY, MaxX, MaxY, Sistema, Referente IS NULL, TipoCompressioneMemorizzazione, Scala FROM TemiRaster"),
              "orto|descr|1.0|16|1000.0|2000.0|8|2|999999999.0|999999999.0|-999999999.0|-999999999.0|0|1|3|5000\n");
    EXPECT_EQ(q("SELECT IDGruppo, Permesso FROM PermessiGruppi WHERE IDTema = (SELECT IDTema FROM TemiRaster)"), "1|1\n");
    EXPECT_EQ(newTheme(index, {}), 0);  // the name is in use
    ThemeSpec blank;
    // A name containing a blank is refused, and so is an unknown connection index below. Neither
    // leaves a row, as the count shows.
    blank.name = "due parole";
    EXPECT_EQ(newTheme(index, blank), 0);
    EXPECT_EQ(newTheme(77, ThemeSpec{.name = "altro"}), 0);
    EXPECT_EQ(q("SELECT COUNT(*) FROM TemiRaster"), "1\n");
    // A new theme is listed for a user of group 1.
    std::vector<CString> list;
    plx::ConnectionAt(index)->ListThemes(list, 1, 1);
    ASSERT_EQ(list.size(), 1u);
}

// The image covers x 1000..1040 and y 2008..2032. Layers 0, 1 and 2 get 9, 4 and 1 blobs, 14 in
// all, which the limit of 5 files spreads over folders as 5, 5 and 4.
TEST_F(ThemeBuildTest, ImageIsCutIntoEveryLayer)
{
    const long index = open("5");
    ASSERT_EQ(newTheme(index, {}), 1);
    const fs::path image = root / "in" / "a.png";
    makeImage(image, 40, 24, 1000, 2032, 1.0);
    ASSERT_EQ(PLXsvr2_AddImageToTheme(index, "orto", image.c_str(), 0, 0, 0, 0), 1);
    EXPECT_TRUE(boxes.empty());
    EXPECT_EQ(CurrentProgressDialog(), nullptr);
    // Layer 0: columns 0..2, rows 0..2 (the top edge lies on a row boundary);
    // layer 1 (cell 2): 2 x 2; layer 2 (cell 4): one blob.
    EXPECT_EQ(q("SELECT IDLayer, COUNT(*), MIN(Xmax - Xmin), MAX(Ymax - Ymin) FROM Blob GROUP BY IDLayer"),
              "0|9|16.0|16.0\n1|4|32.0|32.0\n2|1|64.0|64.0\n");
    // Numbers follow row * 8 + column: 9 is row 1, column 1, and 16..18 are the row that the top
    // edge only touches.
    EXPECT_EQ(q("SELECT group_concat(IDBlob) FROM (SELECT IDBlob FROM Blob WHERE IDLayer = 0 ORDER BY IDBlob)"),
              "0,1,2,8,9,10,16,17,18\n");
    // The theme's extent follows the image and not the blobs: the bottom is 2032 - 24 = 2008,
    // although the lowest blobs start at 2000.
    EXPECT_EQ(q("SELECT MinX, MinY, MaxX, MaxY FROM TemiRaster"), "1000.0|2008.0|1040.0|2032.0\n");
    EXPECT_NE(q("SELECT ParametroValore FROM Parametri WHERE IDParametro = 1"), "never\n");

    // Every checksum is zlib's over the file; names follow the grid.
    const std::string rows = q("SELECT IDLayer, IDBlob, Locazione, CAST(CRC AS INTEGER) FROM Blob");
    std::istringstream lines(rows);
    std::string line;
    std::map<std::string, int> perFolder;
    while (std::getline(lines, line)) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(line, m, std::regex(R"((\d+)\|(\d+)\|(.*)/1_(\d+)_(\d+)\.png\|(\d+))"))) << line;
        EXPECT_EQ(m[1], m[4]);
        EXPECT_EQ(m[2], m[5]);
        // The path is rebuilt from the matched parts, so this also proves that the file stands
        // where the row says.
        EXPECT_EQ(std::to_string(zlibFileCrc(m[3].str() + "/1_" + m[4].str() + "_" + m[5].str() + ".png")), m[6].str());
        ++perFolder[fs::path(m[3].str()).filename().string()];
    }
    // Folders roll over at the limit of 5 files.
    EXPECT_EQ(perFolder, (std::map<std::string, int>{{"blobdir0", 5}, {"blobdir1", 5}, {"blobdir2", 4}}));

    // Layer-0 blobs decode back to exactly the source pixels they cover.
    for (long id : {0L, 1L, 2L, 8L, 9L, 10L, 16L, 17L, 18L}) {
        const std::string path = q("SELECT Locazione FROM Blob WHERE IDLayer = 0 AND IDBlob = " + std::to_string(id));
        const QzimageHandle h = Qzimage_New();
        ASSERT_TRUE(Qzimage_Read(h, path.substr(0, path.size() - 1).c_str(), -1)) << path;
        const int col = id % 8, row = id / 8;
        int compared = 0;
        for (int by = 0; by < 16; ++by)
            for (int bx = 0; bx < 16; ++bx) {
                const int ix = col * 16 + bx;
                // Converts a blob row to a source row counted from the top. Grid row 0 gives 16 +
                // by, grid row 1 gives by, and grid row 2 gives by - 16, which is negative
                // throughout.
                const int iyTop = 32 - (row * 16 + 16) + by;  // image top is at ground y 2032
                // Blob pixels outside the 40 x 24 source have no expected colour: in column 2, for
                // instance, only bx 0..7 is compared.
                if (ix >= 40 || iyTop < 0 || iyTop >= 24) continue;
                unsigned char r, g, b;
                Qzimage_GetRGB(h, bx, 15 - by, &r, &g, &b);
                int er, eg, eb;
                pixel(ix, iyTop, er, eg, eb);
                // Equality can be exact because PNG is lossless and the theme's cell equals the
                // image's, so no pixel is resampled in layer 0.
                ASSERT_EQ((int)r, er) << id << " " << bx << "," << by;
                ASSERT_EQ((int)g, eg);
                ASSERT_EQ((int)b, eb);
                ++compared;
            }
        if (row < 2) {
            EXPECT_GT(compared, 0) << id;  // row 2 lies above the image
        }
        Qzimage_Delete(h);
    }

    // The build log: date text, database, image and theme, then OK.
    const std::string log = ReadFile(plx::BuildLogPath().c_str());
    // regex_match has to consume the entire log, so a second entry or an extra error line would
    // fail here.
    EXPECT_TRUE(std::regex_match(
        log, std::regex(R"([A-Z][a-z]{2}, \d\d [A-Z][a-z]{2} \d{4} \d\d:\d\d:\d\d\nDatabase .*config\.mdb\nAdded .*a\.png to orto\nOK\n\n)")))
        << log;

    // The same image again rewrites the same blobs.
    Exec(db, "UPDATE Blob SET DataModifica = 1.0, CRC = 0");
    ASSERT_EQ(PLXsvr2_AddImageToTheme(index, "orto", image.c_str(), 0, 0, 0, 0), 1);
    // Still 14 rows, none with the marker date or the zero checksum set just before: the second
    // run updates the existing rows and adds none.
    EXPECT_EQ(q("SELECT COUNT(*), SUM(DataModifica = 1.0), SUM(CRC = 0) FROM Blob"), "14|0|0\n");
    EXPECT_EQ(q("SELECT MinX, MinY, MaxX, MaxY FROM TemiRaster"), "1000.0|2008.0|1040.0|2032.0\n");
}

TEST_F(ThemeBuildTest, LayersWarningsAndEdges)
{
    // The image is 20 x 12 with cell 1 in every case, covering y 2008..2020. In "half" a blob
    // spans 8 units, so columns 0..2 and rows 1..2 give 6 blobs. In "near" 10 units lie left of
    // the grid, under the blob's 16; in "far" 20 do, and the warning appears.
    struct Case {
        const char* name;
        double cell;
        long maxLayer;
        double ulx;
        std::vector<std::string> layers;  // "layer|count"
        int warnings;                      // how many 25052 boxes
    } cases[] = {
        {"half", 0.5, 2, 1000, {"0|6", "1|4", "2|1"}, 0},   // layers at 0.5, 1 and 2
        {"negative", 1.0, -3, 1000, {"0|4"}, 0},
        {"near", 1.0, 0, 1000 - 10, {"0|2"}, 0},             // less than a blob left: column 0, no warning
        {"far", 1.0, 0, 1000 - 20, {"0|2"}, 1},              // more than a blob left: warning
    };
    const long index = open();
    for (const Case& c : cases) {
        // The list collects over the whole test, so it is emptied to count the boxes of this case
        // alone.
        boxes.clear();
        ThemeSpec s;
        s.name = c.name;
        s.cell = c.cell;
        s.maxLayer = c.maxLayer;
        ASSERT_EQ(newTheme(index, s), 1);
        const fs::path image = root / "in" / (std::string(c.name) + ".png");
        makeImage(image, 20, 12, c.ulx, 2020, c.cell == 0.5 ? 1.0 : 1.0);
        ASSERT_EQ(PLXsvr2_AddImageToTheme(index, c.name, image.c_str(), 0, 0, 0, 0), 1) << c.name;
        std::string expected;
        for (const std::string& l : c.layers) expected += l + "\n";
        // All cases share one database, so the blobs are picked by theme name.
        EXPECT_EQ(q(std::string("SELECT IDLayer, COUNT(*) FROM Blob WHERE IDTema = (SELECT IDTema FROM TemiRaster "
                                "WHERE Nome = '") + c.name + "') GROUP BY IDLayer"),
                  expected)
            << c.name;
        int seen = 0;
        for (const std::string& b : boxes) seen += b.find("margine sinistro piu' a sinistra") != std::string::npos;
        EXPECT_EQ(seen, c.warnings) << c.name;
        // The total is compared as well, so a box with some other text does not go unnoticed.
        EXPECT_EQ(boxes.size(), static_cast<size_t>(c.warnings)) << c.name;
    }
    // Cell 0.5: the blob extents double with each layer.
    EXPECT_EQ(q("SELECT IDLayer, MIN(Xmax - Xmin) FROM Blob WHERE IDTema = 1 GROUP BY IDLayer"),
              "0|8.0\n1|16.0\n2|32.0\n");
}

TEST_F(ThemeBuildTest, SourceAndStorageFormats)
{
    // The storage codes select the blob format: 3 writes png, 1 jpg and 4 tif. The last field is
    // the type passed to save the source image, so source and blob formats differ in each case.
    struct Case {
        const char* name;
        const char* file;
        long storage;
        const char* extension;
        int type;
    } cases[] = {
        {"fromjpeg", "s.jpg", 3, "png", 1},
        {"fromtiff", "s.tif", 1, "jpg", 4},
        {"totiff", "t.png", 4, "tif", 3},
    };
    const long index = open();
    for (const Case& c : cases) {
        ThemeSpec s;
        s.name = c.name;
        s.storage = c.storage;
        // For TIFF the subtype is a compression code, so the default of 100, meant as a JPEG
        // quality, has to be replaced.
        if (c.storage == 4) s.storageSubtype = 1;
        s.maxLayer = 0;
        ASSERT_EQ(newTheme(index, s), 1);
        const fs::path image = root / "in" / c.file;
        makeImage(image, 16, 16, 1000, 2016, 1.0, c.type);
        ASSERT_EQ(PLXsvr2_AddImageToTheme(index, c.name, image.c_str(), 0, 0, 0, 0), 1) << c.name;
        const std::string path = q(std::string("SELECT Locazione FROM Blob WHERE IDBlob = 0 AND IDTema = (SELECT IDTema "
                                               "FROM TemiRaster WHERE Nome = '") + c.name + "')");
        ASSERT_FALSE(path.empty()) << c.name;
        const std::string file = path.substr(0, path.size() - 1);
        EXPECT_EQ(fs::path(file).extension().string(), std::string(".") + c.extension);
        int w = 0, h = 0, bits = 0;
        // Only the extension and the size are checked, not the colours, because two of the three
        // cases pass through lossy JPEG.
        EXPECT_TRUE(Qzimage_ReadInfo(file.c_str(), &w, &h, &bits)) << file;
        EXPECT_EQ(w, 16);
        EXPECT_EQ(h, 16);
    }
}

TEST_F(ThemeBuildTest, FailuresLeaveNoHalfWork)
{
    const long index = open();
    ThemeSpec s;
    s.maxLayer = 0;
    ASSERT_EQ(newTheme(index, s), 1);
    const fs::path good = root / "in" / "good.png";
    makeImage(good, 20, 12, 1000, 2012, 1.0);
    // Missing theme, unreadable image, image without georeference: 0, no log.
    EXPECT_EQ(PLXsvr2_AddImageToTheme(index, "nessuno", good.c_str(), 0, 0, 0, 0), 0);
    // The temporary stream is destroyed at the end of the statement, so the text is on disk before
    // the builder opens the file.
    std::ofstream(root / "in" / "bad.png") << "not an image";
    EXPECT_EQ(PLXsvr2_AddImageToTheme(index, "orto", (root / "in" / "bad.png").c_str(), 0, 0, 0, 0), 0);
    const fs::path plain = root / "in" / "plain.png";
    makeImage(plain, 8, 8, 0, 0, 1.0);
    char side[260] = {};
    Qzimage_FileNameGeoref(plain.c_str(), side);
    // Deleting the georeference file leaves a readable image without a position, so the refusal
    // below can only come from the missing georeference.
    fs::remove(side);
    EXPECT_EQ(PLXsvr2_AddImageToTheme(index, "orto", plain.c_str(), 0, 0, 0, 0), 0);
    EXPECT_EQ(PLXsvr2_AddImageToTheme(42, "orto", good.c_str(), 0, 0, 0, 0), 0);
    EXPECT_EQ(CurrentProgressDialog(), nullptr);
    // Refused calls stop before anything is logged. SetUp removed the file, so its absence here
    // shows that none of them wrote to it.
    EXPECT_FALSE(fs::exists(plx::BuildLogPath().c_str()));
    EXPECT_EQ(q("SELECT COUNT(*) FROM Blob"), "0\n");

    // A blob that cannot be saved: its new row is taken back, the rest is built.
    const fs::path store = root / "store_orto" / "blobdir0";
    // A folder takes the name of the file for blob 1 of layer 0, so that one save must fail. The
    // image spans columns 0..1 of row 0, and blob 0 is still written.
    fs::create_directories(store / "1_0_1.png");
    // The call answers 1 although one blob failed: a save error shows up in the log and in the
    // missing row, not in the result.
    ASSERT_EQ(PLXsvr2_AddImageToTheme(index, "orto", good.c_str(), 0, 0, 0, 0), 1);
    EXPECT_EQ(q("SELECT group_concat(IDBlob) FROM Blob"), "0\n");
    std::string log = ReadFile(plx::BuildLogPath().c_str());
    EXPECT_NE(log.find("Added " + good.string() + " to orto\nError on Save\n\n"), std::string::npos) << log;
    for (const auto& e : fs::directory_iterator(store))
        EXPECT_EQ(e.path().filename().string().find(".partial"), std::string::npos);

    // A blob file that vanished is read as an error and written again.
    fs::remove(store / "1_0_1.png");
    const std::string blob0 = q("SELECT Locazione FROM Blob WHERE IDBlob = 0");
    // Only the file goes, its row stays. The next build therefore tries to read the old blob, logs
    // the error and writes the file anew. Blob 1 can be saved this time, which brings the count to
    // 2.
    fs::remove(blob0.substr(0, blob0.size() - 1));
    ASSERT_EQ(PLXsvr2_AddImageToTheme(index, "orto", good.c_str(), 0, 0, 0, 0), 1);
    log = ReadFile(plx::BuildLogPath().c_str());
    EXPECT_NE(log.rfind("Error on Read\n\n"), std::string::npos);
    EXPECT_TRUE(fs::exists(blob0.substr(0, blob0.size() - 1)));
    EXPECT_EQ(q("SELECT COUNT(*) FROM Blob"), "2\n");
}

// Init, Add and Go work on one shared job and must be called in that order. The images are built
// in the order added, and what was built before a failure stays.
TEST_F(ThemeBuildTest, MultiImageStopsAtTheFirstFailure)
{
    const long index = open();
    ThemeSpec s;
    s.maxLayer = 0;
    ASSERT_EQ(newTheme(index, s), 1);
    const fs::path first = root / "in" / "first.png", third = root / "in" / "third.png";
    makeImage(first, 16, 16, 1000, 2016, 1.0);
    // Placed five blobs to the right, this image would add blob 5 and its neighbours, so its
    // absence from the list below is easy to see.
    makeImage(third, 16, 16, 1000 + 16 * 5, 2016, 1.0);
    PLXsvr2_MultiImage_Init(index, "orto", 1, 255, 255, 255);
    PLXsvr2_MultiImage_Add(first.c_str());
    PLXsvr2_MultiImage_Add((root / "in" / "missing.png").c_str());
    PLXsvr2_MultiImage_Add(third.c_str());
    EXPECT_EQ(PLXsvr2_MultiImage_Go(), 0);
    // These four blobs come from the first image alone: its right edge at 1016 and top edge at
    // 2016 lie on blob boundaries, which also brings in column 1 and row 1.
    EXPECT_EQ(q("SELECT group_concat(IDBlob) FROM Blob"), "0,1,8,9\n");
    const std::string log = ReadFile(plx::BuildLogPath().c_str());
    EXPECT_NE(log.find("first.png"), std::string::npos);
    EXPECT_EQ(log.find("third.png"), std::string::npos);
    // An empty list answers 1.
    PLXsvr2_MultiImage_Init(index, "orto", 0, 0, 0, 0);
    EXPECT_EQ(PLXsvr2_MultiImage_Go(), 1);
}
