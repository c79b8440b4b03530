// Fixtures of the catalogue-source tests: a configuration database with a
// user and a theme served by the stand-in exchange server, map-server
// folders written here, and a vector project engine installed in the map
// control stand-in that answers the catalogue's QzL texts and writes legend
// symbols as bitmap files.
#pragma once

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "DibImage.h"
#include "FotrixCtrl.h"
#include "Home.h"
#include "PLXsvr2.h"
#include "Qzimage.h"
#include "ServerSupport.h"
#include "ThemeBuilder.h"

namespace srctest {

namespace fs = std::filesystem;

// A file that cannot be opened gives an empty string and no test failure here, so a wrong path
// shows up only in what the caller does with the text.
inline std::string ReadAll(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Creates the parent folders first, since an ofstream does not make them, and replaces earlier
// content. Binary mode keeps each "\n" a single byte, and the temporary stream is closed at the
// end of its statement, so the text is on disk on return.
inline void WriteAll(const fs::path& p, const std::string& text)
{
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
}

// Opens, runs and closes in one call, so no connection stays open between steps. A failed ASSERT
// leaves only this function: the test is marked failed but the caller goes on.
inline void Exec(const std::string& path, const std::string& sql)
{
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    char* error = nullptr;
    const int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error);
    // The text is copied before sqlite3_free releases it, and the assertion on rc waits until the
    // database is closed, because a failing ASSERT returns at once.
    const std::string message = error ? error : "";
    sqlite3_free(error);
    sqlite3_close(db);
    ASSERT_EQ(rc, SQLITE_OK) << message;
}

// A configuration database with user "mario" (group 3) who may see theme
// "orto" (48 x 32 pixels of cell 2.5 from (1000, 2000), 24 bits); "vietato"
// exists but is forbidden to the group.
inline std::string MakeConfiguration()
{
    const fs::path root = vortana::DataFolder() / "pindra-pellix";
    // Starting from an empty folder keeps rows and theme stores of an earlier run from colliding
    // with the inserts below.
    fs::remove_all(root);
    fs::create_directories(root);
    const std::string db = (root / "config.mdb").string();
    Exec(db, ReadAll(PLXSVR2_SCHEMA_PATH));
    Exec(db, "INSERT INTO Parametri VALUES (1, 'never')");
    Exec(db, "INSERT INTO Utenti VALUES (7, 3, 'mario', 'segreto', '')");
    // The accents, blank, percent sign, comma, ampersand and equals sign in this second login are
    // characters that matter when the values are put into a URL query.
    Exec(db, "INSERT INTO Utenti VALUES (8, 3, 'nicolò', 'città 100%, sì&x=1', '')");
    // The hook hands back the answer it is given, so a message box needs nobody to press a button.
    plx::SetMessageBoxHook([](const char*, const char*, unsigned, int answer) { return answer; });
    PLXsvr2_NoProgress();
    long user = 0, group = 0;
    char unused[1] = {0};
    const long index = PLXsvr2_Init(db.c_str(), unused, 0, 0, "mario", "segreto", &user, &group);
    // EXPECT rather than ASSERT, since ASSERT returns without a value and cannot be used in a
    // function that returns a string.
    EXPECT_GE(index, 0);
    for (const char* name : {"orto", "vietato"}) {
        const fs::path image = root / "in" / (std::string(name) + ".png");
        fs::create_directories(image.parent_path());
        const QzimageHandle h = Qzimage_New();
        EXPECT_TRUE(Qzimage_Create(h, 48, 32, 24));
        // The products reach 47 * 5 = 235 and 31 * 7 = 217, so they fit a byte, and each pixel
        // gets a colour of its own that reveals its position.
        for (int y = 0; y < 32; ++y)
            for (int x = 0; x < 48; ++x) Qzimage_SetRGB(h, x, y, x * 5, y * 7, 90);
        EXPECT_TRUE(Qzimage_Save(h, image.c_str(), 3));
        Qzimage_Delete(h);
        // 2080 is the top edge: 2000 plus 32 rows of 2.5. The 48 columns span 120 units, from 1000
        // to 1120.
        EXPECT_TRUE(Qzimage_WriteGeoref(image.c_str(), 1000, 2080, 2.5));
        const std::string store = (root / (std::string("store_") + name)).string();
        EXPECT_EQ(PLXsvr2_NewTheme(index, name, "Ortofoto di prova", store.c_str(), 2.5, 24, 16, 16, 1000, 2000, 64,
                                   0, 0, 0, 2, 3, 75, 3, 95, 0, 5000, "", ""),
                  1);
        EXPECT_EQ(PLXsvr2_AddImageToTheme(index, name, image.c_str(), 0, 0, 0, 0), 1);
    }
    PLXsvr2_Close(index);
    // The theme's IDTema is looked up by name, so the permissions can be written only after the
    // themes exist. A name not found would insert no row and raise no error.
    Exec(db, "INSERT INTO PermessiGruppi SELECT 3, IDTema, 1 FROM TemiRaster WHERE Nome = 'orto'");
    Exec(db, "INSERT INTO PermessiGruppi SELECT 3, IDTema, 0 FROM TemiRaster WHERE Nome = 'vietato'");
    return db;
}

// --- the vector project behind the map control --------------------------------

struct LegendClass {
    std::string label;
    int r = 0, g = 0, b = 0;
    long thickness = 1, type = 0;
    std::string description;
    bool symbol = true;  // false: the bitmap is never written
};

// Tests fill this by position, so the order of the fields matters: texts, the three counts, then
// the classes.
struct Theme {
    std::string name, title, description;
    long points = 0, arcs = 0, polygons = 0;
    std::vector<LegendClass> classes;
};

// The state shared by a test and the engines made for it. Legend commands change the classes in
// place, so later requests and symbols show the new values.
struct Project {
    std::vector<Theme> themes;
    std::string numThemesReply;  // when set, the answer to PROJECT_NUMTHEMES
    // Texts passed to Execute, in order, including those that fail or are not recognised; requests
    // are not recorded.
    std::vector<std::string> commands;
};

// The words of a text: "|...|" values whole, the rest split at blanks.
inline std::vector<std::string> Words(const std::string& text)
{
    std::vector<std::string> out;
    size_t i = 0;
    while (i < text.size()) {
        if (text[i] == ' ') {
            ++i;
            continue;
        }
        // An empty pair of bars still gives an empty word, which keeps later words at their
        // positions. Without a closing bar the rest of the text is one word. For example, "A |b c|
        // 2" gives "A", "b c" and "2".
        if (text[i] == '|') {
            const size_t end = text.find('|', i + 1);
            out.push_back(text.substr(i + 1, end == std::string::npos ? std::string::npos : end - i - 1));
            i = end == std::string::npos ? text.size() : end + 1;
            continue;
        }
        const size_t end = text.find(' ', i);
        out.push_back(text.substr(i, end == std::string::npos ? std::string::npos : end - i));
        i = end == std::string::npos ? text.size() : end;
    }
    return out;
}

// The symbol of a class: white ground, a 16 x 16 square of the class colour
// from (4, 4), one black pixel at the top left corner (0, 0).
inline void WriteSymbol(const std::string& path, const LegendClass& c)
{
    DibInfoHeader h;
    h.biWidth = 24;
    h.biHeight = 24;
    h.biBitCount = 24;
    const uint32_t row = CDibImage::BytesPerRow(24, 24);
    std::vector<uint8_t> bits(size_t(row) * 24, 255);
    for (int y = 0; y < 24; ++y)
        for (int x = 0; x < 24; ++x) {
            // Rows are stored bottom up and pixels as blue, green, red. With 72 bytes a row, the
            // top left pixel (0, 0) starts at 72 * 23 = 1656 and the square's corner (4, 4) at 72
            // * 19 + 12 = 1380.
            uint8_t* p = bits.data() + size_t(row) * size_t(23 - y) + size_t(3 * x);
            if (x == 0 && y == 0) p[0] = p[1] = p[2] = 0;
            if (x >= 4 && x < 20 && y >= 4 && y < 20) {
                p[0] = uint8_t(c.b);
                p[1] = uint8_t(c.g);
                p[2] = uint8_t(c.r);
            }
        }
    CDibImage dib;
    ASSERT_TRUE(dib.SetBitmap(h, nullptr, bits.data(), bits.size()));
    ASSERT_TRUE(dib.SaveBmp(path));
}

class ProjectEngine : public IFotrixQzlEngine {
public:
    explicit ProjectEngine(Project* p) : m_p(p) {}

    BOOL Execute(const CString& command) override
    {
        m_p->commands.push_back(command.str());
        const std::vector<std::string> w = Words(command.str());
        // The words after BMP are the file path, the theme name, one that Find ignores, and the
        // class number. An unknown class or one with symbol false returns FALSE and leaves no
        // file.
        if (w.size() >= 6 && w[0] == "SAVE_LEGEND_ITEM" && w[1] == "BMP") {
            LegendClass* c = Find(w[3], w[4], w[5]);
            if (!c || !c->symbol) return FALSE;
            WriteSymbol(w[2], *c);
            return TRUE;
        }
        if (w.size() == 9 && w[0] == "LEGEND_CHANGE_COLOR") {
            LegendClass* c = Find(w[1], w[2], w[3]);
            if (!c) return FALSE;
            c->r = std::stoi(w[4]);
            c->g = std::stoi(w[5]);
            c->b = std::stoi(w[6]);
            c->thickness = std::stol(w[7]);
            c->type = std::stol(w[8]);
            return TRUE;
        }
        // The count must be exactly five, so a description with blanks has to come between bars;
        // otherwise the command falls through to the final TRUE and changes nothing.
        if (w.size() == 5 && w[0] == "LEGEND_CHANGE_DESCRIPTION") {
            LegendClass* c = Find(w[1], w[2], w[3]);
            if (!c) return FALSE;
            c->description = w[4];
            return TRUE;
        }
        return TRUE;
    }

    CString Request(const CString& request) override
    {
        const std::vector<std::string> w = Words(request.str());
        if (w.empty()) return CString();
        if (w[0] == "PROJECT_NUMTHEMES")
            return m_p->numThemesReply.empty() ? std::to_string(m_p->themes.size()) : m_p->numThemesReply;
        if (w.size() < 2) return CString();
        if (w[0] == "THEME_NAME" || w[0] == "THEME_PROPERTIES") {
            // Themes are numbered from 1, so 1 is themes[0]; 0 or a number past the end gives an
            // empty answer.
            const long j = std::stol(w[1]);
            if (j < 1 || j > long(m_p->themes.size())) return CString();
            const Theme& t = m_p->themes[size_t(j - 1)];
            return w[0] == "THEME_NAME" ? t.name : t.title + "#" + t.description + "\nmore";
        }
        const Theme* t = ThemeNamed(w[1]);
        if (w[0] == "THEME_NUMPOINTS") return t ? std::to_string(t->points) : "0";
        if (w[0] == "THEME_NUMARCS") return t ? std::to_string(t->arcs) : "0";
        if (w[0] == "THEME_NUMPOLYGONS") return t ? std::to_string(t->polygons) : "0";
        if (w[0] == "THEME_LEGEND_CLASSES" && t) {
            // Four heading lines starting with the class count, then three lines for each class
            // with the label first. Two classes therefore make 4 + 2 * 3 = 10 lines.
            std::string out = std::to_string(t->classes.size()) + "\nfield\nx\nx";
            for (const LegendClass& c : t->classes) out += "\n" + c.label + "\nsymbol\nvalue";
            return out;
        }
        if (w[0] == "THEME_LEGEND_ITEM" && w.size() == 4) {
            const LegendClass* c = Find(w[1], w[2], w[3]);
            if (!c) return CString();
            // The first line holds colour, thickness and type, such as "220 40 40 3 1"; the
            // description starts on the fourth line, after two fillers.
            return std::to_string(c->r) + " " + std::to_string(c->g) + " " + std::to_string(c->b) + " " +
                   std::to_string(c->thickness) + " " + std::to_string(c->type) + "\nA\nB\n" + c->description;
        }
        return CString();
    }
    BOOL NewProject() override { return TRUE; }
    BOOL LoadProject(const CString&) override { return TRUE; }

private:
    Theme* ThemeNamed(const std::string& name)
    {
        for (Theme& t : m_p->themes)
            if (t.name == name) return &t;
        return nullptr;
    }
    // Class numbers start at 1. Text that is not a number becomes 0 and so finds nothing. The
    // pointer leads into the project's own vector and is good only until that vector changes size.
    LegendClass* Find(const std::string& theme, const std::string&, const std::string& number)
    {
        Theme* t = ThemeNamed(theme);
        if (!t) return nullptr;
        const long m = std::strtol(number.c_str(), nullptr, 10);
        if (m < 1 || m > long(t->classes.size())) return nullptr;
        return &t->classes[size_t(m - 1)];
    }
    // Not owned: the project must outlive every map control that holds this engine.
    Project* m_p;
};

// Installs the engine for map controls made while it lives.
class EngineInstalled {
public:
    explicit EngineInstalled(Project* p)
    {
        // Each call makes a new engine, but all of them work on the same project.
        SetFotrixQzlEngineFactory([p] { return std::make_unique<ProjectEngine>(p); });
    }
    ~EngineInstalled() { SetFotrixQzlEngineFactory(nullptr); }
};

}  // namespace srctest
