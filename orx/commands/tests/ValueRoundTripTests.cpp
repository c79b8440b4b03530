// Attribute values through the shapefile conversions, run with the qzorxcmd
// front end as a user runs them: 64-bit integers keep every digit, dates stay
// dates, reals keep their value. The input's geometry is made by ogr2ogr and
// its table written byte by byte here; the outputs are read back by shapelib
// (dbfdump, every digit as stored) and OGR (ogrinfo, field types and dates).
#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "../../tests/OrxTestSupport.h"
#include "DbfFile.h"
#include "ShapeConversionSupport.h"
#include "ShapeReader.h"
#include "ShapeReaderFast.h"

namespace fs = std::filesystem;
using namespace shpconv;
using orxtest::FreshDir;
using orxtest::RunCommand;

namespace {

constexpr int kFeatures = 20000;

struct Row {
    int id;
    int64_t big;
    int year, month, day;
    double val;
};

// Random values over the whole ranges, with the limits among them.
std::vector<Row> MakeRows()
{
    std::mt19937_64 rng(132);
    std::uniform_int_distribution<int64_t> big(INT64_MIN, INT64_MAX);
    std::uniform_int_distribution<int> year(1900, 2100), month(1, 12);
    std::uniform_real_distribution<double> val(-1e9, 1e9);
    std::vector<Row> rows;
    for (int i = 1; i <= kFeatures; ++i) {
        Row r{i, big(rng), year(rng), month(rng), 1, val(rng)};
        static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
        int last = days[r.month - 1];
        if (r.month == 2 && r.year % 4 == 0 && (r.year % 100 != 0 || r.year % 400 == 0)) last = 29;
        r.day = std::uniform_int_distribution<int>(1, last)(rng);
        rows.push_back(r);
    }
    rows[0].big = INT64_MAX;
    rows[1].big = INT64_MIN;
    rows[2].big = 9007199254740993;  // the first integer a double cannot hold
    rows[3].big = -1099511627776;
    rows[4].year = 1900, rows[4].month = 1, rows[4].day = 1;
    rows[5].year = 2100, rows[5].month = 12, rows[5].day = 31;
    rows[6].year = 2000, rows[6].month = 2, rows[6].day = 29;
    return rows;
}

std::string Padded(const std::string& s, size_t width, bool right)
{
    if (s.size() >= width) return s.substr(0, width);
    return right ? std::string(width - s.size(), ' ') + s : s + std::string(width - s.size(), ' ');
}

// A dBase III table of the rows: ID N(9,0), BIG N(20,0), DAY D, VAL N(19,6).
void WriteDbf(const fs::path& path, const std::vector<Row>& rows)
{
    struct F {
        const char* name;
        char type;
        int width, decimals;
    };
    const F fields[] = {{"ID", 'N', 9, 0}, {"BIG", 'N', 20, 0}, {"DAY", 'D', 8, 0}, {"VAL", 'N', 19, 6}};
    int recordLength = 1;
    for (const F& f : fields) recordLength += f.width;
    const int headerLength = 32 + 32 * 4 + 1;
    std::string b(32, '\0');
    b[0] = 0x03;
    b[1] = 124, b[2] = 1, b[3] = 1;
    const uint32_t n = static_cast<uint32_t>(rows.size());
    std::memcpy(&b[4], &n, 4);
    b[8] = static_cast<char>(headerLength & 0xFF), b[9] = static_cast<char>(headerLength >> 8);
    b[10] = static_cast<char>(recordLength & 0xFF), b[11] = static_cast<char>(recordLength >> 8);
    for (const F& f : fields) {
        std::string d(32, '\0');
        std::memcpy(&d[0], f.name, std::strlen(f.name));
        d[11] = f.type;
        d[16] = static_cast<char>(f.width);
        d[17] = static_cast<char>(f.decimals);
        b += d;
    }
    b += '\x0D';
    char text[64];
    for (const Row& r : rows) {
        b += ' ';
        b += Padded(std::to_string(r.id), 9, true);
        b += Padded(std::to_string(r.big), 20, true);
        std::snprintf(text, sizeof text, "%04d%02d%02d", r.year, r.month, r.day);
        b += text;
        std::snprintf(text, sizeof text, "%.6f", r.val);
        b += Padded(text, 19, true);
    }
    b += '\x1A';
    std::ofstream(path, std::ios::binary) << b;
}

// Points at (id, id mod 100) made by ogr2ogr; its table is then replaced.
std::string WriteInput(const fs::path& dir, const std::vector<Row>& rows)
{
    {
        std::ofstream csv(dir / "pts.csv");
        csv << "X,Y,ID\n";
        for (const Row& r : rows) csv << r.id << "," << (r.id % 100) << "," << r.id << "\n";
    }
    const std::string shp = (dir / "pts.shp").string();
    EXPECT_EQ(std::system(("ogr2ogr -q -f 'ESRI Shapefile' '" + shp + "' '" + (dir / "pts.csv").string() +
                           "' -oo X_POSSIBLE_NAMES=X -oo Y_POSSIBLE_NAMES=Y")
                              .c_str()),
              0);
    WriteDbf(dir / "pts.dbf", rows);
    return shp;
}

// dbfdump's raw rows ("-r": every field as stored) keyed by the header's
// field names; the tables here hold no texts, so blanks separate fields.
std::vector<std::map<std::string, std::string>> DbfRows(const std::string& dbf)
{
    std::vector<std::map<std::string, std::string>> rows;
    std::istringstream in(RunCommand("dbfdump -r '" + dbf + "'"));
    std::string line;
    std::vector<std::string> names;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::vector<std::string> w;
        for (std::string x; words >> x;) w.push_back(x);
        if (names.empty()) {
            names = w;
            continue;
        }
        std::map<std::string, std::string> row;
        for (size_t i = 0; i < w.size() && i < names.size(); ++i) row[names[i]] = w[i];
        rows.push_back(row);
    }
    return rows;
}

// The field lines of "ogrinfo -so": "NAME: Type (w.d)"; whole-number fields
// too wide for 32 bits are looked at for what they hold (ADJUST_TYPE).
std::string OgrSchema(const std::string& shp)
{
    std::istringstream in(RunCommand("ogrinfo -ro -so -al -oo ADJUST_TYPE=YES '" + shp + "'"));
    std::string line, out;
    bool fields = false;
    while (std::getline(in, line)) {
        if (line.rfind("Layer SRS WKT", 0) == 0 || line.rfind("Geometry Column", 0) == 0) fields = true;
        if (line.find(": ") != std::string::npos && (line.find("Date") != std::string::npos ||
                                                     line.find("Integer") != std::string::npos ||
                                                     line.find("Real") != std::string::npos))
            out += line + "\n";
    }
    (void)fields;
    return out;
}

// Every DAY as ogrinfo gives it, in record order.
std::vector<std::string> OgrDates(const std::string& shp)
{
    std::vector<std::string> dates;
    std::istringstream in(RunCommand("ogrinfo -ro -al -q '" + shp + "'"));
    std::string line;
    while (std::getline(in, line)) {
        const auto at = line.find("DAY (Date) = ");
        if (at != std::string::npos) dates.push_back(line.substr(at + 13));
    }
    return dates;
}

}  // namespace

TEST(ValueRoundTrips, BigIntegersAndDatesThroughEveryShapefileConversion)
{
    ASSERT_TRUE(HaveReferenceTools()) << "ogr2ogr and ogrinfo (gdal-bin) are installed with the project's packages";
    ASSERT_EQ(std::system("command -v dbfdump >/dev/null 2>&1"), 0) << "dbfdump (shapelib) is installed";
    auto dir = FreshDir("value_roundtrips");
    const std::vector<Row> rows = MakeRows();
    const std::string shp = WriteInput(dir, rows);

    std::vector<std::string> wantDates;
    for (const Row& r : rows) {
        char text[16];
        std::snprintf(text, sizeof text, "%04d/%02d/%02d", r.year, r.month, r.day);
        wantDates.push_back(text);
    }
    ASSERT_EQ(OgrDates(shp), wantDates) << "the input as OGR reads it";

    struct Case {
        std::string label, command, readBack;
    };
    const std::string mdb = (dir / "out.mdb").string();
    const std::string orx = (dir / "out.orx").string();
    const std::vector<Case> cases = {
        {"SHP2SHP", "SHP2SHP '" + shp + "' '" + (dir / "out.shp").string() + "'", ""},
        {"SHP2ACC", "SHP2ACC '" + shp + "' '" + mdb + "' PTS",
         "ACC2SHP '" + mdb + "' PTS '" + (dir / "fromacc.shp").string() + "'"},
        {"SHP2ORX", "SHP2ORX '" + shp + "' '" + orx + "'",
         "ORX2SHP '" + orx + "' '" + (dir / "fromorx.shp").string() + "'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const CmdRun run = Qzorx(dir, c.command);
        ASSERT_EQ(run.Exit(), 0) << run.out;
        std::string written = (dir / "out.shp").string();
        if (!c.readBack.empty()) {
            const std::string back = c.readBack.substr(c.readBack.rfind(" '") + 2);
            written = back.substr(0, back.size() - 1);
            const CmdRun b = Qzorx(dir, c.readBack);
            ASSERT_EQ(b.Exit(), 0) << b.out;
        }
        // Dates are Date fields, the wide integers whole-number fields.
        const std::string schema = OgrSchema(written);
        EXPECT_NE(schema.find("DAY: Date (10.0)"), std::string::npos) << schema;
        EXPECT_NE(schema.find("BIG: Integer64 (20.0)"), std::string::npos) << schema;
        EXPECT_EQ(OgrDates(written), wantDates);
        const auto stored = DbfRows(std::string(written, 0, written.size() - 4) + ".dbf");
        ASSERT_EQ(stored.size(), rows.size());
        size_t wrong = 0, firstWrong = 0;
        for (size_t i = 0; i < rows.size(); ++i) {
            char day[16];
            std::snprintf(day, sizeof day, "%04d%02d%02d", rows[i].year, rows[i].month, rows[i].day);
            auto at = [&](const char* name) {
                auto f = stored[i].find(name);
                return f == stored[i].end() ? std::string() : f->second;
            };
            // The input holds the real with six decimals, the output with eight.
            char input[64];
            std::snprintf(input, sizeof input, "%.6f", rows[i].val);
            const std::string val = at("VAL");
            const bool same = at("ID") == std::to_string(rows[i].id) && at("BIG") == std::to_string(rows[i].big) &&
                              at("DAY") == day && !val.empty() && std::abs(std::stod(val) - std::stod(input)) <= 1e-7;
            if (!same && wrong++ == 0) firstWrong = i;
        }
        EXPECT_EQ(wrong, 0u) << "first at record " << firstWrong + 1 << ": " << stored[firstWrong].at("BIG")
                             << " for " << rows[firstWrong].big;
    }
    if (::testing::Test::HasFailure()) return;
    // The database holds them as integers and dates, the same digits.
    EXPECT_EQ(RunCommand("sqlite3 '" + mdb + "' \"SELECT typeof(BIG), COUNT(*) FROM PTS GROUP BY 1\""),
              "integer|" + std::to_string(kFeatures) + "\n");
    EXPECT_EQ(RunCommand("sqlite3 '" + mdb + "' \"SELECT BIG FROM PTS WHERE ID IN (1, 2, 3) ORDER BY ID\""),
              "9223372036854775807\n-9223372036854775808\n9007199254740993\n");
}

// Texts through SHP2SHP: written in the code page the output declares in its
// ".cpg" (Windows-1252), so OGR reads every accented name as it was; a text
// with characters that page cannot hold fails the run, naming field and
// record, and leaves no output behind.
TEST(ValueRoundTrips, TextsKeepTheirCharactersInTheDeclaredCodePage)
{
    ASSERT_TRUE(HaveReferenceTools());
    auto dir = FreshDir("text_roundtrips");
    // Names from the letters Windows-1252 holds, the euro sign among them.
    const std::vector<std::string> pieces = {"Città", "Müller", "naïve", "Ærø", "€uro", "Straße", "façade",
                                             "Œuvre", "São", "Ñandú", "l'île", "Ævar"};
    std::mt19937 rng(1252);
    std::vector<std::string> names;
    {
        std::ofstream csv(dir / "a.csv");
        csv << "X,Y,NAME\n";
        for (int i = 1; i <= kFeatures; ++i) {
            std::string name = pieces[rng() % pieces.size()] + " " + std::to_string(i) + " " +
                               pieces[rng() % pieces.size()];
            names.push_back(name);
            csv << i << "," << (i % 100) << ",\"" << name << "\"\n";
        }
    }
    const std::string in = (dir / "a.shp").string(), out = (dir / "out.shp").string();
    ASSERT_EQ(std::system(("ogr2ogr -q -f 'ESRI Shapefile' '" + in + "' '" + (dir / "a.csv").string() +
                           "' -oo X_POSSIBLE_NAMES=X -oo Y_POSSIBLE_NAMES=Y -lco ENCODING=CP1252")
                              .c_str()),
              0);
    const CmdRun run = Qzorx(dir, "SHP2SHP '" + in + "' '" + out + "'");
    ASSERT_EQ(run.Exit(), 0) << run.out;
    std::ifstream cpg(dir / "out.cpg");
    std::string page;
    std::getline(cpg, page);
    EXPECT_EQ(page, "1252");
    std::vector<std::string> read;
    std::istringstream listing(RunCommand("ogrinfo -ro -al -q '" + out + "'"));
    for (std::string line; std::getline(listing, line);) {
        const auto at = line.find("NAME (String) = ");
        if (at != std::string::npos) read.push_back(line.substr(at + 16));
    }
    EXPECT_EQ(read, names);

    // A UTF-8 set holding Greek letters, which Windows-1252 has not.
    {
        std::ofstream csv(dir / "b.csv");
        csv << "X,Y,NAME\n1,1,Città\n2,2,Ωμέγα\n3,3,ok\n";
    }
    const std::string greek = (dir / "b.shp").string(), refused = (dir / "refused.shp").string();
    ASSERT_EQ(std::system(("ogr2ogr -q -f 'ESRI Shapefile' '" + greek + "' '" + (dir / "b.csv").string() +
                           "' -oo X_POSSIBLE_NAMES=X -oo Y_POSSIBLE_NAMES=Y -lco ENCODING=UTF-8")
                              .c_str()),
              0);
    const CmdRun bad = Qzorx(dir, "SHP2SHP '" + greek + "' '" + refused + "'");
    EXPECT_NE(bad.Exit(), 0) << bad.out;
    EXPECT_NE(bad.out.find("campo NAME (record 2)"), std::string::npos) << bad.out;
    EXPECT_NE(bad.out.find("Windows-1252"), std::string::npos) << bad.out;
    for (const char* ext : {".shp", ".shx", ".dbf", ".cpg"})
        EXPECT_FALSE(fs::exists(dir / (std::string("refused") + ext))) << ext;
}

namespace {

// The values of one String field as OGR reads them, in record order.
std::vector<std::string> OgrTexts(const std::string& shp, const std::string& field)
{
    std::vector<std::string> out;
    const std::string head = field + " (String) = ";
    std::istringstream listing(RunCommand("ogrinfo -ro -al -q '" + shp + "'"));
    for (std::string line; std::getline(listing, line);) {
        const auto at = line.find(head);
        if (at != std::string::npos) out.push_back(line.substr(at + head.size()));
    }
    return out;
}

// The field names as OGR reads them.
std::vector<std::string> OgrFieldNames(const std::string& shp)
{
    std::vector<std::string> out;
    std::istringstream listing(RunCommand("ogrinfo -ro -so -al '" + shp + "'"));
    for (std::string line; std::getline(listing, line);) {
        const auto at = line.find(": String (");
        if (at != std::string::npos) out.push_back(line.substr(0, at));
    }
    return out;
}

// Every field's text of every record, through a reader of ours.
template <class Reader>
std::map<std::string, std::vector<std::string>> ReaderTexts(const std::string& shp)
{
    std::map<std::string, std::vector<std::string>> out;
    Reader r;
    if (r.Open(shp.c_str()) != 1) {
        ADD_FAILURE() << "cannot open " << shp;
        return out;
    }
    CStringArray names;
    r.GetFieldNames(names);
    const int records = r.GetNumFeatures();
    for (int id = 1; id <= records; ++id) {
        CArray<COleVariant> values;
        if (r.ReadAttributes(id, values) != 1) {
            ADD_FAILURE() << "record " << id << " of " << shp;
            break;
        }
        for (int i = 0; i < names.GetSize() && i < values.GetSize(); ++i)
            out[names[i].str()].push_back(values[i].strVal.str());
    }
    r.Close();
    return out;
}

}  // namespace

// Sets made by OGR in three code pages, each declared in its ".cpg": every
// text and field name reads as OGR reads it, through SHP2SHP, SHP2ACC and
// SHP2ORX (their outputs read by OGR and sqlite3) and through both shapefile
// readers. The names hold the cases a
// guess gets wrong: Windows-1252 bytes that form valid UTF-8 ("Ã©" is the
// UTF-8 of "é"), and ISO-8859-2 letters whose bytes are other letters in
// Windows-1252 (0xA9 is "Š" there and "©" in Windows-1252). A ".cpg" naming a
// page no converter knows refuses the set, naming the file and the page.
TEST(ValueRoundTrips, SetsAreReadInTheCodePageTheirCpgNames)
{
    ASSERT_TRUE(HaveReferenceTools());
    auto dir = FreshDir("cpg_reading");
    struct Page {
        const char* encoding;                // as given to OGR
        const char* cpg;                     // rewritten over OGR's own, or null
        std::vector<std::string> pieces;     // the letters of the names
        const char* field;                   // the accented field name, or null
    };
    const std::vector<Page> pages = {
        {"UTF-8", nullptr, {"Città", "Müller", "Straße", "€uro", "Ærø", "Œuvre", "Ñandú", "l'île"}, "CITTÀ"},
        {"CP1252", "1252", {"Ã©tage", "MÃ¼ller", "Â°C", "Città", "Straße", "€uro", "Œuvre", "façade"}, "CITTÀ"},
        {"ISO-8859-2", "88592", {"Šumava", "Žižkov", "šíp", "Düsseldorf", "Köln", "žár", "Ó"}, "ŠKODA"},
    };
    for (const Page& page : pages) {
        SCOPED_TRACE(page.encoding);
        const std::string tag = page.encoding;
        std::mt19937 rng(7);
        {
            std::ofstream csv(dir / (tag + ".csv"));
            csv << "X,Y,NAME," << page.field << "\n";
            for (int i = 1; i <= kFeatures; ++i)
                csv << i << "," << (i % 100) << ",\"" << page.pieces[rng() % page.pieces.size()] << " " << i << " "
                    << page.pieces[rng() % page.pieces.size()] << "\"," << page.pieces[i % page.pieces.size()] << "\n";
        }
        const std::string in = (dir / (tag + ".shp")).string(), out = (dir / (tag + "_out.shp")).string();
        ASSERT_EQ(std::system(("ogr2ogr -q -f 'ESRI Shapefile' '" + in + "' '" + (dir / (tag + ".csv")).string() +
                               "' -oo X_POSSIBLE_NAMES=X -oo Y_POSSIBLE_NAMES=Y -lco ENCODING=" + page.encoding)
                                  .c_str()),
                  0);
        if (page.cpg) std::ofstream(dir / (tag + ".cpg"), std::ios::trunc) << page.cpg << "\r\n";
        const std::vector<std::string> names = OgrTexts(in, "NAME"), accented = OgrTexts(in, page.field);
        ASSERT_EQ(names.size(), static_cast<size_t>(kFeatures));
        ASSERT_EQ(OgrFieldNames(in), (std::vector<std::string>{"NAME", page.field}));

        // Through the command: the output (Windows-1252, as written) holds
        // what OGR read from the input.
        const CmdRun run = Qzorx(dir, "SHP2SHP '" + in + "' '" + out + "'");
        ASSERT_EQ(run.Exit(), 0) << run.out;
        EXPECT_EQ(OgrFieldNames(out), (std::vector<std::string>{"NAME", page.field}));
        EXPECT_EQ(OgrTexts(out, "NAME"), names);
        EXPECT_EQ(OgrTexts(out, page.field), accented);

        // Into a database and into an ORX set, each read back from there.
        const std::string mdb = (dir / (tag + ".mdb")).string(), orx = (dir / (tag + ".orx")).string();
        const std::string fromAcc = (dir / (tag + "_acc.shp")).string(), fromOrx = (dir / (tag + "_orx.shp")).string();
        for (const std::string& words :
             {"SHP2ACC '" + in + "' '" + mdb + "' T", "ACC2SHP '" + mdb + "' T '" + fromAcc + "'",
              "SHP2ORX '" + in + "' '" + orx + "'", "ORX2SHP '" + orx + "' '" + fromOrx + "'"}) {
            const CmdRun step = Qzorx(dir, words);
            ASSERT_EQ(step.Exit(), 0) << words << "\n" << step.out;
        }
        std::vector<std::string> stored;
        {
            std::istringstream rows(RunCommand("sqlite3 '" + mdb + "' 'SELECT NAME FROM T ORDER BY rowid'"));
            for (std::string line; std::getline(rows, line);) stored.push_back(line);
        }
        EXPECT_EQ(stored, names) << "the database's texts";
        for (const std::string& back : {fromAcc, fromOrx}) {
            SCOPED_TRACE(back);
            EXPECT_EQ(OgrTexts(back, "NAME"), names);
            EXPECT_EQ(OgrTexts(back, page.field), accented);
        }

        // Through the readers.
        auto full = ReaderTexts<CShapeReader>(in);
        auto fast = ReaderTexts<CShapeReaderFast>(in);
        EXPECT_EQ(full["NAME"], names);
        EXPECT_EQ(full[page.field], accented);
        EXPECT_EQ(fast["NAME"], names);
        EXPECT_EQ(fast[page.field], accented);
        // The dBase library's table helpers name the fields so too.
        CStringArray fields;
        ASSERT_EQ(DBF_GetFieldNames((dir / (tag + ".dbf")).c_str(), &fields), 1);
        ASSERT_EQ(fields.GetSize(), 4);  // X, Y, NAME and the accented one
        EXPECT_EQ(fields[3].str(), page.field);
    }

    // A field name the output's code page cannot hold is refused by name,
    // before any file is made.
    {
        std::ofstream(dir / "greek.csv") << "X,Y,ΩMEGA\n1,1,a\n";
        const std::string greek = (dir / "greek.shp").string();
        ASSERT_EQ(std::system(("ogr2ogr -q -f 'ESRI Shapefile' '" + greek + "' '" + (dir / "greek.csv").string() +
                               "' -oo X_POSSIBLE_NAMES=X -oo Y_POSSIBLE_NAMES=Y -lco ENCODING=UTF-8")
                                  .c_str()),
                  0);
        const CmdRun refused = Qzorx(dir, "SHP2SHP '" + greek + "' '" + (dir / "greek_out.shp").string() + "'");
        EXPECT_NE(refused.Exit(), 0) << refused.out;
        EXPECT_NE(refused.out.find("Il nome del campo ΩMEGA non può essere scritto"), std::string::npos) << refused.out;
        for (const char* ext : {".shp", ".shx", ".dbf", ".cpg"})
            EXPECT_FALSE(fs::exists(dir / (std::string("greek_out") + ext))) << ext;
    }

    // A page no converter knows.
    const std::string in = (dir / "UTF-8.shp").string(), out = (dir / "unknown_out.shp").string();
    std::ofstream(dir / "UTF-8.cpg", std::ios::trunc) << "NOSUCHPAGE";
    const CmdRun bad = Qzorx(dir, "SHP2SHP '" + in + "' '" + out + "'");
    EXPECT_NE(bad.Exit(), 0) << bad.out;
    EXPECT_NE(bad.out.find("The code page file " + (dir / "UTF-8.cpg").string() +
                           " names the code page \"NOSUCHPAGE\", which this system cannot convert."),
              std::string::npos)
        << bad.out;
    for (const char* ext : {".shp", ".shx", ".dbf", ".cpg"})
        EXPECT_FALSE(fs::exists(dir / (std::string("unknown_out") + ext))) << ext;
    CShapeReaderFast fast;
    EXPECT_EQ(fast.Open(in.c_str()), 0);
    EXPECT_NE(fast.GetOpenError().str().find("NOSUCHPAGE"), std::string::npos);
    CStringArray fields;
    EXPECT_EQ(DBF_GetFieldNames((dir / "UTF-8.dbf").c_str(), &fields), 0);
}
