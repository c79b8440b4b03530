// Themes: reading rows (with and without the optional columns), the list
// records and who sees which, the geographic extent, virtual themes, aliases
// and the copies a connection keeps.
#include <proj.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "ConvertCoordinates.h"
#include "DateTime.h"
#include "PLXsvr2.h"
#include "ServerTestSupport.h"

namespace plxtest {
namespace {

// One row feeds both the INSERT statement and the expected record, so the two cannot drift apart.
// The colours are long so that a row can hold values beyond a byte.
struct ThemeRow {
    const char* nome;
    const char* descrizione;
    const char* hierarchy;
    const char* srs;
    long sistema;
    double minX, minY, maxX, maxY;
    double cellsize;
    long bpp;
    long r, g, b;
};

// The tests address these rows by position, and position p becomes theme id p + 1, so a new row
// belongs at the end. The rows differ on purpose: "wgs" has an SRS of its own, "nascosto" is
// granted to nobody, "catasto" and "nascosto" have no geographic extent, and "utente" has colours
// above 255.
const ThemeRow kThemes[] = {
    {"ortofoto", "Ortofoto 2006", "Base/Foto", "", 1003, 1500000, 4800000, 1510000, 4810000, 0.5, 24, 255, 254, 253},
    {"catasto", "Catasto", "", "", 1007, 1000, 2000, 3000, 4000, 0.1, 8, 0, 0, 0},
    {"wgs", "Mondo", "", "EPSG:4326 custom", 1010, 10, 44, 11, 45, 0.0001, 24, 1, 2, 3},
    {"utente", "Solo utente", "H", "", 1005, 600000, 4900000, 610000, 4920000, 2, 32, 273, 511, 256},
    {"nascosto", "Nessuno", "", "", 0, 0, 0, 1, 1, 1, 1, 9, 9, 9},
    {"ed50", "Fuso 33", "", "", 1002, 300000, 4500000, 320000, 4530000, 5, 24, 255, 255, 255},
};

// Builds the INSERT for one row, leaving out Hierarchy and SRS when the table lacks them. The
// texts go between quotes unescaped, so a row must not contain an apostrophe. %.17g writes enough
// digits for a double to come back unchanged.
std::string insertTheme(const ThemeRow& t, bool optional)
{
    char sql[2048];
    if (optional)
        std::snprintf(sql, sizeof sql,
                      "INSERT INTO TemiRaster (Nome, Descrizione, Hierarchy, SRS, Sistema, MinX, MinY, MaxX, MaxY, "
                      "Cellsize, BitsPerPixel, TrasparenteR, TrasparenteG, TrasparenteB) VALUES ('%s', '%s', '%s', "
                      "'%s', %ld, %.17g, %.17g, %.17g, %.17g, %.17g, %ld, %ld, %ld, %ld)",
                      t.nome, t.descrizione, t.hierarchy, t.srs, t.sistema, t.minX, t.minY, t.maxX, t.maxY,
                      t.cellsize, t.bpp, t.r, t.g, t.b);
    else
        std::snprintf(sql, sizeof sql,
                      "INSERT INTO TemiRaster (Nome, Descrizione, Sistema, MinX, MinY, MaxX, MaxY, Cellsize, "
                      "BitsPerPixel, TrasparenteR, TrasparenteG, TrasparenteB) VALUES ('%s', '%s', %ld, %.17g, "
                      "%.17g, %.17g, %.17g, %.17g, %ld, %ld, %ld, %ld)",
                      t.nome, t.descrizione, t.sistema, t.minX, t.minY, t.maxX, t.maxY, t.cellsize, t.bpp, t.r,
                      t.g, t.b);
    return sql;
}

// Theme ids follow the table order: 1 ortofoto ... 6 ed50.
std::vector<std::string> themeDb(bool optional)
{
    std::vector<std::string> s = {"INSERT INTO Utenti VALUES (7, 3, 'mario', 'segreto', '')"};
    for (const ThemeRow& t : kThemes) s.push_back(insertTheme(t, optional));
    // The grants are read as holder, theme, flag. Group 3 gets themes 1, 2 (twice), 3 and 6, user
    // 7 gets 3 and 4, and group 1 gets 3. Theme 5 is in none of them, so only the master login can
    // list it.
    for (const char* grant :
         {"INSERT INTO PermessiGruppi VALUES (3, 1, 1)", "INSERT INTO PermessiGruppi VALUES (3, 2, 0)",
          "INSERT INTO PermessiGruppi VALUES (3, 2, 1)", "INSERT INTO PermessiGruppi VALUES (3, 3, 1)",
          "INSERT INTO PermessiUtenti VALUES (7, 3, 1)", "INSERT INTO PermessiUtenti VALUES (7, 4, 0)",
          "INSERT INTO PermessiGruppi VALUES (3, 6, 1)", "INSERT INTO PermessiGruppi VALUES (1, 3, 1)"})
        s.push_back(grant);
    return s;
}

// The geographic extent as the record should carry it: the four corners
// converted one by one, then the smallest and largest of each coordinate.
bool expectedGeo(const ThemeRow& t, double geo[4])
{
    // This system is already geographic, so the stored extent is taken over without a conversion.
    if (t.sistema == 1010) {
        geo[0] = t.minX, geo[1] = t.minY, geo[2] = t.maxX, geo[3] = t.maxY;
        return true;
    }
    // Systems such as 1007 and 0 cannot be converted. The function then returns false and leaves
    // geo unset, so callers must look at the result first.
    if (!((t.sistema >= 1001 && t.sistema <= 1006) || t.sistema == 1008 || t.sistema == 1009)) return false;
    const double xs[4] = {t.minX, t.maxX, t.maxX, t.minX};
    const double ys[4] = {t.minY, t.minY, t.maxY, t.maxY};
    geo[0] = geo[1] = 1e300;
    geo[2] = geo[3] = -1e300;
    for (int i = 0; i < 4; ++i) {
        double x = xs[i], y = ys[i];
        CConvertCoordinates c;
        // Convert overwrites x and y, which is why each corner starts from fresh copies.
        EXPECT_EQ(c.Convert(static_cast<CoordinateSystem>(t.sistema), SystemGeographicWGS84, &x, &y), 1);
        geo[0] = std::min(geo[0], x);
        geo[1] = std::min(geo[1], y);
        geo[2] = std::max(geo[2], x);
        geo[3] = std::max(geo[3], y);
    }
    return true;
}

// Builds the text a theme record should have: name, description with the hierarchy after a hash,
// extent, cell size with depth and colours, and SRS. The geographic extent continues the third
// line after two blanks and is left out when there is none.
std::string expectedRecord(const ThemeRow& t, bool optional)
{
    char line[512];
    std::string r = std::string(t.nome) + "\n" + t.descrizione;
    if (optional && *t.hierarchy) r += std::string("#") + t.hierarchy;
    std::snprintf(line, sizeof line, "\n%20.10lf %20.10lf %20.10lf %20.10lf", t.minX, t.minY, t.maxX, t.maxY);
    r += line;
    double geo[4];
    if (expectedGeo(t, geo)) {
        std::snprintf(line, sizeof line, "  %20.10lf %20.10lf %20.10lf %20.10lf", geo[0], geo[1], geo[2], geo[3]);
        r += line;
    }
    // Colours are cut to their low byte: the 273, 511 and 256 of "utente" are written as 17, 255
    // and 0.
    std::snprintf(line, sizeof line, "\n%20.10lf %ld %u %u %u\n", t.cellsize, t.bpp, unsigned(t.r & 0xFF),
                  unsigned(t.g & 0xFF), unsigned(t.b & 0xFF));
    r += line;
    // A stored SRS wins over the one derived from the system, so "wgs" shows its custom text
    // instead of EPSG:4326.
    r += optional && *t.srs ? t.srs : CTemaRaster::SrsOfSystem(t.sistema);
    return r;
}

// Logs in, builds the list and reads it back record by record. GetNumThemes has to come first
// because it fills the list GetTheme reads. It also writes the name it settled on into the buffer,
// hence the writable copy of user. Sorting makes the comparison independent of the list order
// while keeping duplicates.
std::vector<std::string> listed(long index, const char* user, const char* password, std::string* effective = nullptr)
{
    char name[64];
    std::snprintf(name, sizeof name, "%s", user);
    const long n = PLXsvr2_GetNumThemes(index, name, password);
    if (effective) *effective = name;
    std::vector<std::string> out;
    for (long i = 0; i < n; ++i) {
        char buffer[4096];
        EXPECT_EQ(PLXsvr2_GetTheme(0, i, buffer), 1);
        out.push_back(buffer);
    }
    std::sort(out.begin(), out.end());
    return out;
}

// Takes positions in kThemes, not theme ids. A position may be repeated when a theme is expected
// twice.
std::vector<std::string> expectedList(std::initializer_list<int> positions, bool optional)
{
    std::vector<std::string> out;
    for (int p : positions) out.push_back(expectedRecord(kThemes[p], optional));
    std::sort(out.begin(), out.end());
    return out;
}

using ThemeTest = ServerTest;

TEST_F(ThemeTest, ListRecordsAndWhoSeesWhat)
{
    // The same expectations run against a table with and without SRS and Hierarchy, so older
    // databases must give the same themes, only with shorter records.
    for (bool optional : {true, false}) {
        SCOPED_TRACE(optional ? "with SRS and Hierarchy" : "without the optional columns");
        // Only what this run adds to the log counts: earlier tests of the
        // process may have written to it.
        const size_t logBefore = AdoLogText().size();
        const std::string path = MakeConfigDb(optional ? "themes.mdb" : "themes_old.mdb", themeDb(optional), optional);
        long user = 0;
        const long index = PLXsvr2_Init(path.c_str(), nullptr, 0, 0, "", "", &user, nullptr);
        std::string effective;
        // Group 3: ortofoto, catasto twice (two grant rows), wgs, ed50; the
        // user's own wgs row adds nothing, his row for "utente" (even with 0)
        // adds it.
        EXPECT_EQ(listed(index, "mario", "segreto", &effective), expectedList({0, 1, 1, 2, 5, 3}, optional));
        EXPECT_EQ(effective, "mario");
        // The guest (group 1) and the master login.
        EXPECT_EQ(listed(index, "mario", "sbagliata", &effective), expectedList({2}, optional));
        EXPECT_EQ(effective, "Bvgpq");
        EXPECT_EQ(listed(index, "-917", "8310452", &effective), expectedList({0, 1, 2, 3, 4, 5}, optional));
        EXPECT_EQ(effective, "Manager");
        if (!optional) {
            // Missing optional columns are a normal case and must leave no trace in the log.
            EXPECT_EQ(AdoLogText().substr(logBefore), "");
        }
    }
}

TEST_F(ThemeTest, RecordLayoutAndListBoundaries)
{
    const std::string path = MakeConfigDb("layout.mdb", themeDb(true));
    long aUser = 0;
    const long a = PLXsvr2_Init(path.c_str(), nullptr, 0, 0, "", "", &aUser, nullptr);
    // The buffer is larger than the name passed in because "Manager" is written over "-917".
    char user[16] = "-917";
    ASSERT_EQ(PLXsvr2_GetNumThemes(a, user, "8310452"), 6);
    char buffer[4096];
    ASSERT_EQ(PLXsvr2_GetTheme(0, 0, buffer), 1);
    const std::string record = buffer;
    EXPECT_EQ(std::count(record.begin(), record.end(), '\n'), 4);
    EXPECT_NE(record.back(), '\n');
    // Each number of the extent line is twenty characters wide.
    const std::string line3 = record.substr(record.find('\n', record.find('\n') + 1) + 1);
    EXPECT_EQ(line3.substr(0, 20), "  1500000.0000000000");
    std::fill(std::begin(buffer), std::end(buffer), 'z');
    // Six themes make 0 to 5 the valid positions. Outside them the call returns 0 and leaves the
    // buffer alone, which the 'z' filling shows.
    EXPECT_EQ(PLXsvr2_GetTheme(0, 6, buffer), 0);
    EXPECT_EQ(PLXsvr2_GetTheme(0, -1, buffer), 0);
    EXPECT_EQ(buffer[0], 'z');
    // The sized form cuts and tells the whole length.
    char small[9];
    // Nine bytes hold eight characters and the terminator. The return value is the full length, so
    // a caller can tell that the text was cut and how much room it needs.
    EXPECT_EQ(PLXsvr2_GetThemeSized(0, small, sizeof small), static_cast<long>(record.size()));
    EXPECT_EQ(std::string(small), record.substr(0, 8));
    EXPECT_EQ(PLXsvr2_GetThemeSized(6, small, sizeof small), -1);
    char tiny[4] = "-91";
    // This login fails, so the guest name "Bvgpq" is written, cut to the three characters that fit
    // before the terminator.
    PLXsvr2_GetNumThemesSized(a, tiny, sizeof tiny, "x");
    EXPECT_STREQ(tiny, "Bvg");

    // The list belongs to the process: another connection's rebuild replaces it.
    const std::string other = MakeConfigDb("other.mdb", {insertTheme(kThemes[4], true)});
    long bUser = 0;
    const long b = PLXsvr2_Init(other.c_str(), nullptr, 0, 0, "", "", &bUser, nullptr);
    char master[16] = "-917";
    ASSERT_EQ(PLXsvr2_GetNumThemes(b, master, "8310452"), 1);
    // The connection number given here is not an open one, yet the call succeeds, since the list
    // is not looked up by connection.
    ASSERT_EQ(PLXsvr2_GetTheme(123, 0, buffer), 1);
    EXPECT_EQ(std::string(buffer), expectedRecord(kThemes[4], true));
    // An unknown connection gives 0 themes and also empties the shared list, so the record that
    // was readable a moment ago is gone.
    EXPECT_EQ(PLXsvr2_GetNumThemes(99, master, "8310452"), 0);
    EXPECT_EQ(PLXsvr2_GetTheme(0, 0, buffer), 0);
}

// Checks the extent of each theme twice: strictly against the project's converter, to 1e-9, and
// loosely against PROJ, whose difference is only printed and recorded and cannot fail the test.
TEST_F(ThemeTest, GeographicExtentFollowsTheConverter)
{
    const std::string path = MakeConfigDb("geo.mdb", themeDb(true));
    long indexUser = 0;
    const long index = PLXsvr2_Init(path.c_str(), nullptr, 0, 0, "", "", &indexUser, nullptr);
    PJ_CONTEXT* ctx = proj_context_create();
    double worst = 0;
    for (const ThemeRow& t : kThemes) {
        double got[4] = {0, 0, 0, 0};
        double want[4];
        const bool can = expectedGeo(t, want);
        EXPECT_EQ(PLXsvr2_GetThemeExtentGeo(index, t.nome, &got[0], &got[1], &got[2], &got[3]), can ? 1 : 0) << t.nome;
        if (!can) continue;
        for (int i = 0; i < 4; ++i) EXPECT_NEAR(got[i], want[i], 1e-9) << t.nome << " " << i;
        // Plausibility only: PROJ from the EPSG code of the system.
        const char* srs = CTemaRaster::SrsOfSystem(t.sistema);
        PJ* pj = proj_create_crs_to_crs(ctx, srs, "EPSG:4326", nullptr);
        // Systems PROJ cannot build from their code, if any, are left out of the comparison
        // instead of failing the test.
        if (!pj) continue;
        // EPSG:4326 puts latitude first. The normalised transformation gives longitude first, the
        // order of the extents compared here. It is a separate object, so both have to be
        // destroyed.
        PJ* norm = proj_normalize_for_visualization(ctx, pj);
        const double xs[4] = {t.minX, t.maxX, t.maxX, t.minX};
        const double ys[4] = {t.minY, t.minY, t.maxY, t.maxY};
        double p[4] = {1e300, 1e300, -1e300, -1e300};
        for (int i = 0; i < 4; ++i) {
            PJ_COORD c = proj_trans(norm, PJ_FWD, proj_coord(xs[i], ys[i], 0, 0));
            p[0] = std::min(p[0], c.xy.x), p[1] = std::min(p[1], c.xy.y);
            p[2] = std::max(p[2], c.xy.x), p[3] = std::max(p[3], c.xy.y);
        }
        for (int i = 0; i < 4; ++i) worst = std::max(worst, std::fabs(p[i] - got[i]));
        proj_destroy(norm);
        proj_destroy(pj);
    }
    proj_context_destroy(ctx);
    std::printf("geographic extents: worst difference to PROJ %.3g degrees\n", worst);
    RecordProperty("worst_difference_to_proj_degrees", std::to_string(worst));
    double x = 0;
    // One variable serves for all four outputs because both calls must fail: the first has an
    // unknown theme, the second an invalid connection.
    EXPECT_EQ(PLXsvr2_GetThemeExtentGeo(index, "assente", &x, &x, &x, &x), 0);
    EXPECT_EQ(PLXsvr2_GetThemeExtentGeo(-1, "ortofoto", &x, &x, &x, &x), 0);
}

TEST_F(ThemeTest, VirtualThemesAliasesAndCopies)
{
    // Themes added here follow the six of kThemes, so their ids start at 7. The virtual and alias
    // rows refer to those ids, which makes the order of the insertions matter.
    std::vector<std::string> rows = themeDb(true);
    rows.push_back("INSERT INTO TemiRaster (Nome, Descrizione, Sistema, MinX, MinY, MaxX, MaxY) VALUES "
                   "('virtuale', 'V', 1003, 0, 0, 0, 0)");  // id 7
    rows.push_back("INSERT INTO TemiVirtuali (IDTemaVirtuale, MetriPerUnita, IDTema0, ScalaMax0, IDTema1, ScalaMax1, "
                   "IDTema2, ScalaMax2) VALUES (7, 1, 1, 5000, 6, 20000, 0, 99999)");
    rows.push_back("INSERT INTO TemiRaster (Nome, Sistema) VALUES ('alias1', 1010)");  // id 8
    rows.push_back("INSERT INTO TemiAlias VALUES (8, 'virtuale?DX=1')");
    rows.push_back("INSERT INTO TemiRaster (Nome, Sistema) VALUES ('vuoto', 1003)");  // id 9
    // The first member is 0 and the second a real theme. An empty place ends the list of members,
    // so theme 9 finds nothing at any scale tried below.
    rows.push_back("INSERT INTO TemiVirtuali (IDTemaVirtuale, MetriPerUnita, IDTema0, ScalaMax0, IDTema1, ScalaMax1) "
                   "VALUES (9, 1, 0, 5000, 1, 20000)");
    const std::string path = MakeConfigDb("virtual.mdb", rows);
    CPellixDatabase db;
    ASSERT_TRUE(db.Open(path.c_str()));

    CTemaVirtuale v;
    ASSERT_TRUE(db.VirtualTheme(7, v));
    EXPECT_DOUBLE_EQ(v.PixelSize, 0.00028);
    db.SetPixelSize(1.0);
    ASSERT_TRUE(db.VirtualTheme(7, v));  // from the copy, with the current pixel size
    EXPECT_EQ(v.PixelSize, 1.0);
    // With a pixel size of 1 and one metre per unit, r compares directly with ScalaMax. The limits
    // are inclusive: 5000 still picks theme 1, 5000.1 goes to theme 6, and beyond 20000 the answer
    // is -1, because the 99999 of the empty third place does not count.
    struct Case {
        double r;
        long member;
    } cases[] = {{1, 1}, {5000, 1}, {5000.1, 6}, {20000, 6}, {20001, -1}};
    for (const Case& c : cases) EXPECT_EQ(v.ThemeForScale(c.r), c.member) << c.r;
    v.MetriPerUnita = 2;
    // Two metres per unit double the scale, so the limit of 5000 is now reached at 2500, and
    // 2500.05 is just past it.
    EXPECT_EQ(v.ThemeForScale(2500), 1);
    EXPECT_EQ(v.ThemeForScale(2500.05), 6);
    CTemaVirtuale empty;
    ASSERT_TRUE(db.VirtualTheme(9, empty));
    EXPECT_EQ(empty.ThemeForScale(1), -1);
    // Theme 1 exists but has no row in TemiVirtuali, so it is not a virtual theme.
    EXPECT_FALSE(db.VirtualTheme(1, v));

    // The extent of a virtual theme is the union of its members'; an alias
    // stands for the theme of its expression.
    double g[4], w[4];
    ASSERT_TRUE(db.ExpressionGeoExtent("alias1", &g[0], &g[1], &g[2], &g[3]));
    ThemeRow both = kThemes[0];
    // The union of themes 1 and 6: x from 300000 to 1510000 and y from 4500000 to 4810000,
    // converted as system 1003. The zeros stored for "virtuale" itself play no part, nor does the
    // DX of the alias expression.
    both.minX = 300000, both.minY = 4500000, both.maxX = 1510000, both.maxY = 4810000;
    ASSERT_TRUE(expectedGeo(both, w));
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(g[i], w[i], 1e-9);
    // An alias gives back its whole expression, keys included. A name that is no alias comes back
    // unchanged, even with quotes in it.
    EXPECT_EQ(db.ResolveAlias("alias1").str(), "virtuale?DX=1");
    EXPECT_EQ(db.ResolveAlias("x' OR 1=1 --").str(), "x' OR 1=1 --");

    // Copies are not refreshed by writes, even through the same connection.
    CTemaRaster t;
    ASSERT_TRUE(db.ThemeByName("ortofoto", t));
    ASSERT_TRUE(db.Connection().Execute("UPDATE TemiRaster SET Descrizione = 'nuova' WHERE IDTema = 1"));
    ASSERT_TRUE(db.ThemeByName("ortofoto", t));
    EXPECT_EQ(t.Descrizione.str(), "Ortofoto 2006#Base/Foto");
    ASSERT_TRUE(db.ThemeById(1, t));
    EXPECT_EQ(t.Descrizione.str(), "Ortofoto 2006#Base/Foto");
    EXPECT_FALSE(db.ThemeByName("ORTOFOTO", t));  // the table decides, and finds nothing
    // Loading another theme displaces the kept copy, so the next look-up of "ortofoto" reads the
    // table again and sees the new description.
    ASSERT_TRUE(db.ThemeById(2, t));
    ASSERT_TRUE(db.ThemeByName("ortofoto", t));
    EXPECT_EQ(t.Descrizione.str(), "nuova#Base/Foto");
    // A failed virtual look-up is remembered until another id is queried;
    // an answer from the copy does not count as a query.
    EXPECT_FALSE(db.VirtualTheme(3, v));
    ASSERT_TRUE(db.Connection().Execute("INSERT INTO TemiVirtuali (IDTemaVirtuale, MetriPerUnita, IDTema0, ScalaMax0) "
                                        "VALUES (3, 1, 1, 10)"));
    EXPECT_FALSE(db.VirtualTheme(3, v));
    // Theme 7 is in the copy because the extent of "alias1" loaded it again after theme 9. Were it
    // not, this call would be a query and the failure of 3 would be forgotten too early.
    ASSERT_TRUE(db.VirtualTheme(7, v));  // the copy holds 7
    EXPECT_FALSE(db.VirtualTheme(3, v));
    ASSERT_TRUE(db.VirtualTheme(9, v));  // a query
    EXPECT_TRUE(db.VirtualTheme(3, v));
    EXPECT_FALSE(db.ThemeByName("x' OR '1'='1", t));

    // A virtual theme none of whose members exists has no extent to give.
    ASSERT_TRUE(db.Connection().Execute("INSERT INTO TemiRaster (Nome, Sistema) VALUES ('orfano', 1010)"));  // id 10
    // No theme has the id 555, so the virtual theme is found but there is no member extent to
    // join.
    ASSERT_TRUE(db.Connection().Execute("INSERT INTO TemiVirtuali (IDTemaVirtuale, MetriPerUnita, IDTema0, ScalaMax0) "
                                        "VALUES (10, 1, 555, 10)"));
    EXPECT_FALSE(db.ExpressionGeoExtent("orfano", &g[0], &g[1], &g[2], &g[3]));
}

TEST_F(ThemeTest, EveryColumnIsReadWithItsType)
{
    // The INSERT names no columns, so the values must follow the order of the table. NULL lets the
    // database assign the id, which is 1 in an empty table. Most values differ, so that a column
    // read into the wrong field shows up.
    const std::string path = MakeConfigDb(
        "columns.mdb",
        {"INSERT INTO TemiRaster VALUES (NULL, 'tutto', 'D', 'C:\\temi\\tutto', 0.25, 8, 256, 128, 1000.5, 2000.5, "
         "500, 10, 20, 30, '2026-12-17 10:30:00', 4, 1, 2, 3, 4, 1004, 'EPSG:3004', 10000, 'Rossi', 'note', 1, 75, 3, "
         "90, 12, 'A/B')"});
    CPellixDatabase db;
    ASSERT_TRUE(db.Open(path.c_str()));
    CTemaRaster t;
    ASSERT_TRUE(db.ThemeByName("tutto", t));
    EXPECT_EQ(t.IDTema, 1);
    EXPECT_EQ(t.Descrizione.str(), "D#A/B");
    EXPECT_EQ(t.Locazione.str(), "C:\\temi\\tutto");
    EXPECT_EQ(t.Cellsize, 0.25);
    EXPECT_EQ(t.BitsPerPixel, 8);
    EXPECT_EQ(t.BlobWidth, 256);
    EXPECT_EQ(t.BlobHeight, 128);
    EXPECT_EQ(t.Xmin, 1000.5);
    EXPECT_EQ(t.Ymin, 2000.5);
    EXPECT_EQ(t.MaxBlobPerRiga, 500);
    EXPECT_EQ(t.TrasparenteR + t.TrasparenteG + t.TrasparenteB, 60);
    // The date is split into its parts so that the check does not depend on the fraction of a day
    // in an OLE date.
    const DateParts d = OleDateToParts(t.DataCreazione);
    EXPECT_EQ(d.year, 2026);
    EXPECT_EQ(d.month, 12);
    EXPECT_EQ(d.day, 17);
    EXPECT_EQ(d.hour, 10);
    EXPECT_EQ(d.minute, 30);
    EXPECT_EQ(t.MaxPiramidLayer, 4);
    EXPECT_EQ(t.MaxY, 4);
    EXPECT_EQ(t.Sistema, 1004);
    EXPECT_EQ(t.SRS.str(), "EPSG:3004");
    EXPECT_EQ(t.Scala, 10000);
    EXPECT_EQ(t.Referente.str(), "Rossi");
    EXPECT_EQ(t.Note.str(), "note");
    EXPECT_EQ(t.TipoCompressioneTrasporto, 1);
    EXPECT_EQ(t.SottotipoCompressioneTrasporto, 75);
    EXPECT_EQ(t.TipoCompressioneMemorizzazione, 3);
    EXPECT_EQ(t.SottotipoCompressioneMemorizzazione, 90);
    EXPECT_EQ(t.MaxPixelsToSend, 12);
}

TEST_F(ThemeTest, ThemeRowDefaultsAndTransparentBytes)
{
    CTemaRaster t;
    EXPECT_EQ(t.IDTema, -1);
    EXPECT_EQ(t.MaxBlobPerRiga, 10000);
    EXPECT_EQ(t.TrasparenteR, 255);
    struct Case {
        long sistema;
        const char* srs;
    } cases[] = {{1001, "EPSG:23032"}, {1002, "EPSG:23033"}, {1003, "EPSG:3003"}, {1004, "EPSG:3004"},
                 {1005, "EPSG:32632"}, {1006, "EPSG:32633"}, {1007, "CRS:1"},     {1008, "EPSG:4230"},
                 {1009, "EPSG:4265"},  {1010, "EPSG:4326"},  {0, "CRS:1"},        {2000, "CRS:1"}};
    // SrsOfSystem needs no row or database. Systems without an EPSG code here, 1007 as well as 0
    // and 2000, fall back to "CRS:1".
    for (const Case& c : cases) EXPECT_STREQ(CTemaRaster::SrsOfSystem(c.sistema), c.srs);
}

}  // namespace
}  // namespace plxtest
