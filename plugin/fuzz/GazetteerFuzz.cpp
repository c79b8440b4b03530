// The gazetteer ("Vortana3Dcap.dat", table Capoluoghi) with any rows: each
// input line is one town, its fields separated by tabs in the order Nome, ID,
// CoordX, CoordY, CoordZ, ZMax, ABITANTI, CODCOM, CODISTAT, Regione,
// Provincia, CAP. A field is a text, or "#n" (null), "#i..." (an integer),
// "#r..." (a real) or "#b..." (the bytes as a blob). A first line "!nocap"
// leaves the CAP column out (one query fails), "!notable" makes no table.
// The in-memory gazetteer is read from it and every entry handed on.
#include <sqlite3.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "DataFiles.h"
#include "FuzzFiles.h"

namespace {

const char* const kSeeds[] = {
    "Milano\t#i1\t#r1514000.5\t#r5034000\t#r120\t#r150\t#i1350000\tF205\t015146\tLombardia\tMI\t20100\n"
    "Bergamo\t#i2\t1550000\t5060000\t#r249\t#r500\t#i120000\tA794\t016024\tLombardia\tBG\t24100\n"
    "Citt\xc3\xa0 di Castello\t#i3\t#r1\t#r2\t#r3\t#r4\t#i5\tC745\t054013\tUmbria\tPG\t06012\n",
    "!nocap\n#n\t#n\t#n\t#n\t#n\t#n\t#n\t#n\t#n\t#n\t#n\n#bbytes\t#i-9223372036854775808\t#r1e308\tnan\t-inf\t#r-1e308"
    "\t#i99999999999\ttoo long for its field\t0123456789abcdefghij\t#b\t\n",
    "!notable\n",
    "a\t#i1\nb\t#i1\t1\t2\n",
};

void Bind(sqlite3_stmt* st, int column, std::string_view field)
{
    if (field.size() >= 2 && field[0] == '#') {
        const std::string rest(field.substr(2));
        switch (field[1]) {
        case 'n': sqlite3_bind_null(st, column); return;
        case 'i': sqlite3_bind_int64(st, column, std::strtoll(rest.c_str(), nullptr, 10)); return;
        case 'r': sqlite3_bind_double(st, column, std::strtod(rest.c_str(), nullptr)); return;
        case 'b': sqlite3_bind_blob(st, column, rest.data(), int(rest.size()), SQLITE_TRANSIENT); return;
        default: break;
        }
    }
    sqlite3_bind_text(st, column, field.data(), int(field.size()), SQLITE_TRANSIENT);
}

// Builds the database at path from the input; false when it cannot be made.
bool MakeDatabase(const std::string& path, std::string_view text)
{
    bool cap = true, table = true;
    if (text.substr(0, 7) == "!nocap\n") cap = false, text.remove_prefix(7);
    else if (text.substr(0, 9) == "!notable\n") table = false, text.remove_prefix(9);
    sqlite3* db = nullptr;
    if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) {
        sqlite3_close(db);
        return false;
    }
    std::string columns = "Nome, ID, CoordX, CoordY, CoordZ, ZMax, ABITANTI, CODCOM, CODISTAT, Regione, Provincia";
    if (cap) columns += ", CAP";
    const int count = cap ? 12 : 11;
    bool ok = true;
    if (table) {
        sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
        ok = sqlite3_exec(db, ("CREATE TABLE Capoluoghi (" + columns + ")").c_str(), nullptr, nullptr, nullptr) ==
             SQLITE_OK;
        std::string marks = "?";
        for (int i = 1; i < count; ++i) marks += ", ?";
        sqlite3_stmt* st = nullptr;
        ok = ok && sqlite3_prepare_v2(db, ("INSERT INTO Capoluoghi VALUES (" + marks + ")").c_str(), -1, &st,
                                      nullptr) == SQLITE_OK;
        for (size_t rows = 0; ok && !text.empty() && rows < 2000; ++rows) {
            const size_t nl = text.find('\n');
            std::string_view line = text.substr(0, nl);
            text.remove_prefix(nl == std::string_view::npos ? text.size() : nl + 1);
            sqlite3_reset(st);
            sqlite3_clear_bindings(st);
            for (int c = 1; c <= count; ++c) {
                const size_t tab = line.find('\t');
                Bind(st, c, line.substr(0, tab));
                if (tab == std::string_view::npos) break;
                line.remove_prefix(tab + 1);
            }
            sqlite3_step(st);
        }
        sqlite3_finalize(st);
        sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    }
    sqlite3_close(db);
    return ok || !table;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    vortana::fuzz::WriteSeedsIfAsked([](const std::filesystem::path& dir) {
        int i = 0;
        for (const char* s : kSeeds) vortana::fuzz::WriteFile(dir / ("gazetteer" + std::to_string(i++)), s);
    });
    // Failed queries are logged: the log goes to the private folder.
    ::setenv("VORTANA3D_HOME", (vortana::fuzz::Folder() / "home").c_str(), 1);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    vortana::fuzz::ClearFolder();
    const std::string path = (vortana::fuzz::Folder() / "Vortana3Dcap.dat").string();
    if (!MakeDatabase(path, std::string_view(reinterpret_cast<const char*>(data), size))) return 0;
    plugin::Gazetteer g;
    size_t texts = 0;
    if (!plugin::LoadGazetteer(path.c_str(), g, [&](const CString& text, int) { texts += text.GetLength() > 0; }))
        __builtin_trap();
    for (const auto& town : g.towns)
        if (town.name[sizeof town.name - 1] || town.codcom[sizeof town.codcom - 1] ||
            town.codistat[sizeof town.codistat - 1])
            __builtin_trap();  // every text is cut with room for its end
    return 0;
}
