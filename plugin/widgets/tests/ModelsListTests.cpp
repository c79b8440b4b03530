/*
 * Checks the reader and writer of a numbered model list, working on real files under the directory
 * that the VORTANA3D_HOME environment variable names. The variable must be set before these tests
 * run, because its value goes straight into a std::string. The tests built on Models.txt overwrite
 * one and the same file, so each writes its own text before it reads.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "ModelsList.h"

namespace {

std::string modelsFile(const std::string& text)
{
    const std::string path = std::string(std::getenv("VORTANA3D_HOME")) + "/Models.txt";
    // The temporary stream dies at the end of this statement, which flushes and closes the file
    // before the reader opens it. Binary mode keeps \n and \r\n as the test gave them.
    std::ofstream(path, std::ios::binary) << text;
    return path;
}

int countModels(const std::string& path)
{
    // n is both the index asked for and the count so far. With entries 0, 1 and 3 the calls for 0
    // and 1 succeed, the call for 2 fails, and the result is 2.
    int n = 0;
    Model3DRecord rec;
    while (Read3DModelsEntry(rec, path.c_str(), n)) ++n;
    return n;
}

}  // namespace

TEST(ModelsList, ListEndsAtTheFirstIncompleteEntry)
{
    struct Case {
        const char* what;
        const char* text;
        int models;
    } cases[] = {
        {"entries 0, 1 and 3", "[3DModels]\nName0=A\nDrape0=d0\nName1=B\nDrape1=d1\nName3=D\nDrape3=d3\n", 2},
        {"empty Drape0", "[3DModels]\nName0=A\nDrape0=\nName1=B\nDrape1=d1\n", 0},
        {"no name", "[3DModels]\nDrape0=d0\n", 0},
        {"other section", "[Models]\nName0=A\nDrape0=d0\n", 0},
        {"keys in any case", "[3dmodels]\nNAME0=A\ndrape0=d0\nnAmE1=B\nDRAPE1=d1\n", 2},
        {"empty file", "", 0},
    };
    for (const Case& c : cases) EXPECT_EQ(countModels(modelsFile(c.text)), c.models) << c.what;

    const std::string missing = std::string(std::getenv("VORTANA3D_HOME")) + "/none/Models.txt";
    EXPECT_EQ(countModels(missing), 0);
}

TEST(ModelsList, EntryFieldsAndTheNameLeftBehind)
{
    const std::string path =
        modelsFile("[3DModels]\r\nName0=Valle\r\nDescr0=La valle\r\nDrape0=ortofoto\r\nDir0=valle\r\n"
                   "Name1=Lago\r\nDrape1=carta\r\nName2=Solo nome\r\n");
    Model3DRecord rec;
    ASSERT_TRUE(Read3DModelsEntry(rec, path.c_str(), 0));
    EXPECT_EQ(rec.name, CString("Valle"));
    EXPECT_EQ(rec.description, CString("La valle"));
    EXPECT_EQ(rec.drape, CString("ortofoto"));
    EXPECT_EQ(rec.folder, CString("valle"));

    ASSERT_TRUE(Read3DModelsEntry(rec, path.c_str(), 1));  // description and folder may be missing
    EXPECT_EQ(rec.name, CString("Lago"));
    EXPECT_TRUE(rec.description.IsEmpty());
    EXPECT_TRUE(rec.folder.IsEmpty());

    // Entry 2 has a name but no drape. The call returns false, yet the record already holds the
    // new name and an emptied drape, so false does not mean that the record was left alone.
    EXPECT_FALSE(Read3DModelsEntry(rec, path.c_str(), 2));
    EXPECT_EQ(rec.name, CString("Solo nome"));
    EXPECT_TRUE(rec.drape.IsEmpty());
}

TEST(ModelsList, LongValuesAreCutTo4095)
{
    const std::string longText(5000, 'x');
    const std::string path = modelsFile("[3DModels]\nName0=A\nDescr0=" + longText + "\nDrape0=" + longText + "\n");
    Model3DRecord rec;
    ASSERT_TRUE(Read3DModelsEntry(rec, path.c_str(), 0));
    EXPECT_EQ(rec.description.GetLength(), 4095);
    EXPECT_EQ(rec.drape.GetLength(), 4095);
}

TEST(ModelsList, WriterAndReaderAgree)
{
    const std::string path = std::string(std::getenv("VORTANA3D_HOME")) + "/written/Models.txt";
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    Model3DRecord a{"Demo", "ortofoto;carta", "Il modello dimostrativo", "demo"};
    EXPECT_TRUE(Write3DModelsEntry(a, path.c_str(), 0, true));
    Model3DRecord b{"Altro", "carta", "", "non scritta"};
    EXPECT_TRUE(Write3DModelsEntry(b, path.c_str(), 1, false));

    Model3DRecord rec;
    ASSERT_TRUE(Read3DModelsEntry(rec, path.c_str(), 0));
    EXPECT_EQ(rec.name, a.name);
    EXPECT_EQ(rec.drape, a.drape);
    EXPECT_EQ(rec.description, a.description);
    EXPECT_EQ(rec.folder, a.folder);
    ASSERT_TRUE(Read3DModelsEntry(rec, path.c_str(), 1));
    EXPECT_TRUE(rec.folder.IsEmpty());  // the folder was not asked for
    EXPECT_TRUE(rec.description.IsEmpty());

    // The reader gives an empty string both for an empty value and for a missing key, so the raw
    // text has to be searched to tell them apart.
    std::ifstream in(path);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("Descr1="), std::string::npos);  // an empty value is still written
    EXPECT_EQ(text.find("Dir1"), std::string::npos);
}
