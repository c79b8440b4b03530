/*
 * Writes attribute tables from element lists, reads them back into fresh lists and checks what
 * becomes of codes, ids, field types and accented text. An element is tied to its table row by
 * NumRecord, which has to be set before LeggiDBF can fill it. Tables come either from ScriviDBF or
 * straight from the dBase library, and two tests also run dbfdump or ogrinfo to see the bytes as
 * another reader does. ScriviDBF and LeggiDBF answer -1 on success and -2 on failure. Tolerance
 * and the code-writing switch are settings outside the lists, so they are set before each test.
 */
#include <gtest/gtest.h>

#include "RunCommand.h"

#include <array>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "AttributiDbf.h"
#include "DbfFile.h"
#include "Geometria.h"
#include "ListaElementi.h"

namespace fs = std::filesystem;

namespace {

using vortana::test::RunCommand;


// The result of DBF_GetFieldNames is not looked at, so a table whose names cannot be read shows up
// as an empty vector.
std::vector<std::string> ColumnNames(const fs::path& path)
{
    CStringArray names;
    DBF_GetFieldNames(path.c_str(), &names);
    std::vector<std::string> out;
    for (int i = 0; i < names.GetSize(); ++i) out.push_back(names[i].c_str());
    return out;
}

class TopologyDbf : public ::testing::Test {
protected:
    void SetUp() override
    {
        SetTolleranza(1e-5);
        SetScriviCodice(1);
        // The directory bears the name of the running test and is emptied first, so files of an
        // earlier run cannot influence this one. It stays after the test for inspection.
        m_dir = fs::temp_directory_path() / ::testing::UnitTest::GetInstance()->current_test_info()->name();
        fs::remove_all(m_dir);
        fs::create_directories(m_dir);
    }
    // One test turns the code column off; this puts it back on for whatever runs next in the
    // process.
    void TearDown() override { SetScriviCodice(1); }
    fs::path m_dir;
};

// Point i gets the code 100 + i and record number i. The list must be empty on entry, because
// GetElemento counts from 1 over the whole list and the record numbers would otherwise go to older
// points.
void AddPoints(CListaPunti& list, int n)
{
    for (int i = 1; i <= n; ++i) {
        list.Aggiungi(std::make_unique<CPunto>(i, i, 100 + i));
        list.GetElemento(i)->NumRecord = i;
    }
}

}  // namespace

TEST_F(TopologyDbf, ListWithoutFieldsKeepsCodesAndDescriptions)
{
    CListaPunti out;
    AddPoints(out, 3);
    out.SetRecord(1, "primo");
    out.SetRecord(3, "terzo con citt\xC3\xA0");
    const fs::path path = m_dir / "plain.dbf";
    ASSERT_EQ(ScriviDBF(path.c_str(), out), -1);
    // With no fields of its own, a list is stored as these two columns, the code being there
    // because SetUp switched it on.
    EXPECT_EQ(ColumnNames(path), (std::vector<std::string>{"DGC_CODICE", "DGC_DESCRI"}));

    CListaPunti in;
    AddPoints(in, 3);
    // The codes are cleared so that the 102 expected below can come only from the file.
    for (int i = 1; i <= 3; ++i) in.SetCodice(i, 0);
    ASSERT_EQ(LeggiDBF(path.c_str(), in), -1);
    // The two columns return as code and record text and must not turn into ordinary fields.
    EXPECT_EQ(in.GetNumCampi(), 0);
    CString record;
    in.GetRecord(3, record);
    EXPECT_STREQ(record.c_str(), "terzo con citt\xC3\xA0");
    in.GetRecord(2, record);
    EXPECT_TRUE(record.IsEmpty());
    EXPECT_EQ(in.GetCodice(2), 102);

    // The file holds Latin-1 bytes, as other readers expect.
    const std::string dump = RunCommand("dbfdump " + path.string());
    // In memory the letter is the UTF-8 pair C3 A0; in the table it is the single byte E0.
    EXPECT_NE(dump.find("terzo con citt\xE0"), std::string::npos) << dump;
}

TEST_F(TopologyDbf, IdFieldComesBackComputedWithTheNextId)
{
    // Without the code column the table holds the list's own fields and nothing else, as the
    // column names below show.
    SetScriviCodice(0);
    CListaPunti out;
    out.SvuotaCampi();
    out.AggiungiCampo(CCampo("NOME", 0, 20, 0));
    out.AggiungiCampo(CCampo("ID", 510, 10, 0, "Codice univoco (ID)"));
    out.AggiungiCampo(CCampo("NOME_LUNGO_OLTRE", 0, 6, 0));
    AddPoints(out, 3);
    // The highest id matters after reading: with 40 in the table the list must hand out 41 next.
    out.SetIdUnivoco(2, 40);
    out.SetValore(1, 1, "Rossi \xC3\xA8");
    const fs::path path = m_dir / "ids.dbf";
    ASSERT_EQ(ScriviDBF(path.c_str(), out), -1);
    // dBase limits a column name to 10 characters, so "NOME_LUNGO_OLTRE" is cut to "NOME_LUNGO".
    EXPECT_EQ(ColumnNames(path), (std::vector<std::string>{"NOME", "ID", "NOME_LUNGO"}));

    CListaPunti in;
    AddPoints(in, 3);
    ASSERT_EQ(LeggiDBF(path.c_str(), in), -1);
    ASSERT_EQ(in.GetNumCampi(), 3);
    EXPECT_EQ(in.GetCampo(2)->Tipo, 510);
    EXPECT_EQ(in.GetIdUnivoco(2), 40);
    EXPECT_EQ(in.GetProssimoId(), 41);
    CString v;
    in.GetValore(1, 1, v);
    EXPECT_STREQ(v.c_str(), "Rossi \xC3\xA8");
    const std::string ogr = RunCommand("ogrinfo -q -al " + path.string() + " 2>&1");
    // Another reader sees the same values (the id column's integer kind
    // depends on its width there).
    EXPECT_NE(ogr.find(") = 40\n"), std::string::npos) << ogr;
    EXPECT_NE(ogr.find("NOME (String) = Rossi \xE8\n"), std::string::npos) << ogr;  // the file's own bytes
}

TEST_F(TopologyDbf, ColumnsMapToFieldTypes)
{
    // Made with the dBase library directly: types our writer never produces.
    const fs::path path = m_dir / "types.dbf";
    {
        dbf_file f;
        // The last argument is the sum of the column widths, here 86, and has to follow any change
        // to the DBFLDSET calls.
        ASSERT_NE(DBFALLOC(&f, 6, 20 + 25 + 20 + 8 + 1 + 12), nullptr);
        DBFLDSET(&f, 1, "NOME", 'C', 20, 0);
        DBFLDSET(&f, 2, "Lunghezza", 'N', 25, 10);
        DBFLDSET(&f, 3, "CoordX", 'N', 20, 10);
        DBFLDSET(&f, 4, "GIORNO", 'D', 8, 0);
        DBFLDSET(&f, 5, "OK", 'L', 1, 0);
        DBFLDSET(&f, 6, "ID", 'N', 12, 0);
        ASSERT_NE(DBFOPEN(&f, nullptr, path.c_str()), nullptr);
        const double len = 12.5, x = 3.25, id = 7;
        // Number columns are put with 1 and the address of a double, the name and the date with 0
        // and plain text.
        DBFPUTFLD(&f, 0, 1, "strada");
        DBFPUTFLD(&f, 1, 2, &len);
        DBFPUTFLD(&f, 1, 3, &x);
        DBFPUTFLD(&f, 0, 4, "00000000");
        DBFPUTFLD(&f, 1, 5, "T");
        DBFPUTFLD(&f, 1, 6, &id);
        ASSERT_EQ(DBFWREC(&f), 0);
        // The table has to be closed before LeggiDBF opens the same path further down.
        ASSERT_EQ(DBFCLOSE(&f), 0);
        DBFFREE(&f);
    }
    CListaArchi in;
    in.SvuotaCampi();
    auto arc = std::make_unique<CArco>();
    // Without a record number the arc would not be matched to the table's single row.
    arc->NumRecord = 1;
    in.Aggiungi(std::move(arc));
    ASSERT_EQ(LeggiDBF(path.c_str(), in), -1);
    ASSERT_EQ(in.GetNumCampi(), 6);
    EXPECT_EQ(in.GetCampo(2)->Tipo, 501);        // 25/10: computed
    EXPECT_EQ(in.GetCampo(3)->Tipo, 1);          // 20 wide: an ordinary number
    EXPECT_STREQ(in.GetCampo(4)->Descrizione.c_str(), "DBFDATE");
    // The name and the numeric type turn this column into the id field, whose width is then 10
    // whatever the file says.
    EXPECT_EQ(in.GetCampo(6)->Tipo, 510);        // ID 12 wide becomes the computed ID
    EXPECT_EQ(in.GetCampo(6)->Larghezza, 10);
    CString v;
    in.GetValore(1, 4, v);
    EXPECT_TRUE(v.IsEmpty());  // eight blanks
    // A logical "T" is read as the text "1".
    in.GetValore(1, 5, v);
    EXPECT_STREQ(v.c_str(), "1");
    in.GetValore(1, 6, v);
    EXPECT_STREQ(v.c_str(), "7");
    // The id is reachable both as a field's text and through GetIdUnivoco, and the two must agree.
    EXPECT_EQ(in.GetIdUnivoco(1), 7);
}

TEST_F(TopologyDbf, IdColumnWithoutCodeColumnKeepsLaterColumnsInPlace)
{
    const fs::path path = m_dir / "shift.dbf";
    {
        dbf_file f;
        ASSERT_NE(DBFALLOC(&f, 3, 20 + 12 + 8), nullptr);
        DBFLDSET(&f, 1, "NOME", 'C', 20, 0);
        // The id column stands in the middle on purpose: if its special handling moved the column
        // count by one, VAL after it would be read from the wrong place.
        DBFLDSET(&f, 2, "ID", 'N', 12, 0);
        DBFLDSET(&f, 3, "VAL", 'N', 8, 2);
        ASSERT_NE(DBFOPEN(&f, nullptr, path.c_str()), nullptr);
        const double id = 5, val = 2.5;
        DBFPUTFLD(&f, 0, 1, "Verdi");
        DBFPUTFLD(&f, 1, 2, &id);
        DBFPUTFLD(&f, 1, 3, &val);
        ASSERT_EQ(DBFWREC(&f), 0);
        ASSERT_EQ(DBFCLOSE(&f), 0);
        DBFFREE(&f);
    }
    CListaPunti in;
    AddPoints(in, 1);
    ASSERT_EQ(LeggiDBF(path.c_str(), in), -1);
    CString v;
    in.GetValore(1, "VAL", v);
    // The text keeps the column's two decimals, so 2.5 comes back as "2.50".
    EXPECT_STREQ(v.c_str(), "2.50");
    in.GetValore(1, "NOME", v);
    EXPECT_STREQ(v.c_str(), "Verdi");
}

TEST_F(TopologyDbf, BadFilesLeaveTheListAlone)
{
    CListaPunti in;
    AddPoints(in, 2);
    in.SetRecord(1, "resta");
    const fs::path junk = m_dir / "junk.dbf";
    { FILE* f = std::fopen(junk.c_str(), "wb"); std::fputs("not a table", f); std::fclose(f); }
    // Both a file that is no table and a missing one give -2, and the failure must come before the
    // list is changed.
    EXPECT_EQ(LeggiDBF(junk.c_str(), in), -2);
    EXPECT_EQ(LeggiDBF((m_dir / "none.dbf").c_str(), in), -2);
    CString record;
    in.GetRecord(1, record);
    EXPECT_STREQ(record.c_str(), "resta");
    // Features whose record number is 0 keep their records.
    in.GetElemento(1)->NumRecord = 0;
    ASSERT_EQ(ScriviDBF((m_dir / "two.dbf").c_str(), in), -1);
    in.SetRecord(2, "cambiato");
    ASSERT_EQ(LeggiDBF((m_dir / "two.dbf").c_str(), in), -1);
    in.GetRecord(1, record);
    EXPECT_STREQ(record.c_str(), "resta");
    // The parent directories do not exist, and the writer reports that instead of making them.
    EXPECT_EQ(ScriviDBF((m_dir / "no" / "dir" / "x.dbf").c_str(), in), -2);
}

// Texts and field names are read in the code page the table's ".cpg" names:
// the same bytes are other letters in ISO-8859-2 ("\xA9" is "Š"), in
// Windows-1250 ("\xBE" is "ľ") and in Windows-1252 ("©", "¾"), which a table
// without a ".cpg" is read in. A ".cpg"
// naming a page no converter knows leaves the list alone.
TEST_F(TopologyDbf, TextsAreReadInTheCodePageTheCpgNames)
{
    const fs::path path = m_dir / "pages.dbf";
    {
        dbf_file f;
        ASSERT_NE(DBFALLOC(&f, 1, 20), nullptr);
        // The column name carries a non-ASCII byte too, so names and values are both put through
        // the conversion.
        DBFLDSET(&f, 1, "M\xCCSTO", 'C', 20, 0);  // "MĚSTO" in ISO-8859-2
        ASSERT_NE(DBFOPEN(&f, nullptr, path.c_str()), nullptr);
        DBFPUTFLD(&f, 0, 1, "\xA9umava \xBEi\xBEkov");
        ASSERT_EQ(DBFWREC(&f), 0);
        ASSERT_EQ(DBFCLOSE(&f), 0);
        DBFFREE(&f);
    }
    // The ".cpg" lies beside the table under the same base name; the table itself stays the same
    // for all cases.
    const fs::path cpg = m_dir / "pages.cpg";
    struct Case {
        const char* cpg;  // null: no ".cpg"
        const char* name;
        const char* text;
    };
    // "88592" and "ISO-8859-2" with a line end must lead to the same page, so spelling and
    // trailing line breaks are tolerated. In 1250 the name reads as in ISO-8859-2, but A9 and BE
    // give other letters, which tells the two pages apart.
    const Case cases[] = {
        {nullptr, "MÌSTO", "©umava ¾i¾kov"},
        {"88592", "MĚSTO", "Šumava žižkov"},
        {"ISO-8859-2\r\n", "MĚSTO", "Šumava žižkov"},
        {"1250", "MĚSTO", "©umava ľiľkov"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cpg ? c.cpg : "(none)");
        // The file of the previous case has to go first, or the case without a ".cpg" could be
        // read in a leftover page. Removing a file that is not there is no error.
        fs::remove(cpg);
        if (c.cpg) {
            FILE* f = std::fopen(cpg.c_str(), "wb");
            std::fputs(c.cpg, f);
            std::fclose(f);
        }
        CListaPunti in;
        AddPoints(in, 1);
        ASSERT_EQ(LeggiDBF(path.c_str(), in), -1);
        ASSERT_EQ(in.GetNumCampi(), 1);
        EXPECT_STREQ(in.GetCampo(1)->Nome.c_str(), c.name);
        CString v;
        in.GetValore(1, 1, v);
        EXPECT_STREQ(v.c_str(), c.text);
        // The separate name reader must choose the same page as LeggiDBF.
        EXPECT_EQ(ColumnNames(path), std::vector<std::string>{c.name});
    }
    {
        FILE* f = std::fopen(cpg.c_str(), "wb");
        std::fputs("NOSUCHPAGE", f);
        std::fclose(f);
    }
    CListaPunti in;
    AddPoints(in, 1);
    in.SetRecord(1, "resta");
    // An unknown page is a failure, not a reason to fall back to Windows-1252 as when the ".cpg"
    // is absent.
    EXPECT_EQ(LeggiDBF(path.c_str(), in), -2);
    CString record;
    in.GetRecord(1, record);
    EXPECT_STREQ(record.c_str(), "resta");
    EXPECT_TRUE(ColumnNames(path).empty());
}
