// plx-make-theme: a configuration database with one user and one raster
// theme of a single colour over a box, for tests that start plxserver on it.
//   plx-make-theme FOLDER USER PASSWORD THEME XMIN YMIN XMAX YMAX CELL RRGGBB
// Writes FOLDER/config.mdb (and the theme's store beside it) and prints its
// path; exit 1 on any failure.
#include <sqlite3.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "PLXsvr2.h"
#include "Qzimage.h"
#include "ThemeBuilder.h"

namespace fs = std::filesystem;

namespace {

// Opens and closes the database for each call, so no connection of this tool is left open while
// the PLXsvr2 functions work on the same file. sqlite3_exec runs all the statements of one text,
// which the schema relies on.
bool Exec(const std::string& path, const std::string& sql)
{
    sqlite3* db = nullptr;
    if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) return false;
    char* error = nullptr;
    const int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error);
    if (rc != SQLITE_OK) std::fprintf(stderr, "plx-make-theme: %s\n", error ? error : "SQL failed");
    sqlite3_free(error);
    sqlite3_close(db);
    return rc == SQLITE_OK;
}

// A text as an SQL literal.
std::string Quoted(const std::string& s)
{
    // A quote inside the text is doubled, so O'Neil becomes 'O''Neil' and does not end the literal
    // early.
    std::string out = "'";
    for (char c : s) out += c == '\'' ? std::string("''") : std::string(1, c);
    return out + "'";
}

int Fail(const char* what)
{
    std::fprintf(stderr, "plx-make-theme: %s\n", what);
    return 1;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 11) {
        std::fprintf(stderr, "usage: %s FOLDER USER PASSWORD THEME XMIN YMIN XMAX YMAX CELL RRGGBB\n", argv[0]);
        return 2;
    }
    const fs::path folder = argv[1];
    const std::string user = argv[2], password = argv[3], theme = argv[4];
    const double xmin = std::atof(argv[5]), ymin = std::atof(argv[6]), xmax = std::atof(argv[7]),
                 ymax = std::atof(argv[8]), cell = std::atof(argv[9]);
    const unsigned long rgb = std::strtoul(argv[10], nullptr, 16);
    // Written as negated comparisons so that a NaN is refused too: every comparison with NaN is
    // false. Text that is no number reads as 0.
    if (!(cell > 0) || !(xmax > xmin) || !(ymax > ymin)) return Fail("the box or the cell size is unusable");
    // Rounded up, so the picture covers the whole box: 100 units at a cell of 30 give 4 columns,
    // 120 units wide.
    const int width = static_cast<int>(std::ceil((xmax - xmin) / cell));
    const int height = static_cast<int>(std::ceil((ymax - ymin) / cell));
    if (width > 20000 || height > 20000) return Fail("the picture would be too large");

    std::error_code ec;
    fs::create_directories(folder, ec);
    const std::string db = (folder / "config.mdb").string();
    // An earlier database is removed, so that the schema meets an empty file. That there may be
    // none to remove is no error, and ec is not looked at.
    fs::remove(db, ec);
    std::ifstream schemaFile(PLXSVR2_SCHEMA_PATH);
    std::stringstream schema;
    schema << schemaFile.rdbuf();
    if (schema.str().empty()) return Fail("the schema is missing");
    if (!Exec(db, schema.str()) || !Exec(db, "INSERT INTO Parametri VALUES (1, 'never')") ||
        !Exec(db, "INSERT INTO Utenti VALUES (7, 3, " + Quoted(user) + ", " + Quoted(password) + ", '')"))
        return 1;

    const fs::path image = folder / (theme + ".png");
    const QzimageHandle h = Qzimage_New();
    if (h < 0 || !Qzimage_Create(h, width, height, 24)) return Fail("no picture");
    // The colour is split by bytes: FF8000 gives 255, 128 and 0.
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) Qzimage_SetRGB(h, x, y, (rgb >> 16) & 255, (rgb >> 8) & 255, rgb & 255);
    const bool saved = Qzimage_Save(h, image.c_str(), 3);
    Qzimage_Delete(h);
    // The upper edge is counted from ymin in whole cells instead of taking ymax, as the rounded-up
    // height may reach above the box.
    if (!saved || !Qzimage_WriteGeoref(image.c_str(), xmin, ymin + height * cell, cell))
        return Fail("the picture was not written");

    PLXsvr2_NoProgress();
    long userId = 0, groupId = 0;
    char unused[1] = {0};
    const long index = PLXsvr2_Init(db.c_str(), unused, 0, 0, user.c_str(), password.c_str(), &userId, &groupId);
    if (index < 0) return Fail("the database does not open");
    const std::string store = (folder / ("store_" + theme)).string();
    // The image is added only when the theme was created; both calls report success as 1.
    const bool built = PLXsvr2_NewTheme(index, theme.c_str(), "Tema di prova", store.c_str(), cell, 24, 256, 256,
                                        xmin, ymin, 256, 0, 0, 0, 4, 3, 75, 3, 95, 0, 5000, "", "") == 1 &&
                       PLXsvr2_AddImageToTheme(index, theme.c_str(), image.c_str(), 0, 0, 0, 0) == 1;
    // Closed before the result is judged, so that a failure closes it as well, and before Exec
    // opens the file again.
    PLXsvr2_Close(index);
    if (!built) return Fail("the theme was not built");
    // Must come after the theme is built: the row takes the theme's ID from TemiRaster by name.
    if (!Exec(db, "INSERT INTO PermessiGruppi SELECT 3, IDTema, 1 FROM TemiRaster WHERE Nome = " + Quoted(theme)))
        return 1;
    // Only the path goes to standard output, messages go to stderr, so a calling test can read the
    // path directly.
    std::printf("%s\n", db.c_str());
    return 0;
}
