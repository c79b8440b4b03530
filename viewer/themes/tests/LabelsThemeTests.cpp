// Labels themes: the ".lbl" header and records, importing a label text file
// with its two pictures, stepping one label's value, viewpoint files facing
// the labels, removal, and labels drawn through Mesa.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "../../../tin/tests/CalculatorTestSupport.h"
#include "../../tests/ViewerTestSupport.h"
#include "EglContext.h"
#include "GlOutlineFont.h"
#include "Identify.h"
#include "IniFile.h"
#include "Labels.h"
#include "SceneExtents.h"
#include "TinMesh.h"

namespace {

namespace fs = std::filesystem;

// Splits at '\n' alone, so a '\r' stays on its line and a newline at the end of the file adds no
// empty line. A file that cannot be opened gives an empty vector, so tests that index the result
// rely on the file being there.
std::vector<std::string> Lines(const fs::path& path)
{
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    return lines;
}

// Runs of blanks count as one separator, so the number of words is the number of fields however
// they are spaced.
std::vector<std::string> Words(const std::string& line)
{
    std::istringstream in(line);
    std::vector<std::string> words;
    for (std::string w; in >> w;) words.push_back(w);
    return words;
}

// Each test gets an empty folder that plays the project folder. The code under test keeps themes
// in its Labels subfolder and pictures in Labels/Texture.
class LabelsFiles : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The process id and the test's name keep runs that go on side by side out of each other's
        // folders.
        m_folder = fs::temp_directory_path() /
                   ("lbl_" + std::to_string(::getpid()) + "_" +
                    ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // Leftovers of an aborted run with the same process id would upset the tests that expect a
        // file to be absent or count the files.
        fs::remove_all(m_folder);
        fs::create_directories(m_folder);
    }
    void TearDown() override { fs::remove_all(m_folder); }
    // Joined with std::filesystem, so the tests find on disk what GetLabelsThemeFile spells with
    // backslashes.
    fs::path ThemeFile(const char* name = "signs") const { return m_folder / "Labels" / (std::string(name) + ".lbl"); }
    void WriteText(const fs::path& path, const std::string& text) const
    {
        // The parent is created first, so a test can write ThemeFile() before anything has made
        // the Labels folder.
        fs::create_directories(path.parent_path());
        // Binary mode keeps "\r\n" and '\n' as given. The unnamed stream closes at the end of the
        // statement, so the text is on disk when the caller goes on.
        std::ofstream(path, std::ios::binary) << text;
    }
    // Fixed arguments whose results can be told apart in the header: 10, 20, 30 and 1, 2, 3 are
    // the two colours' bytes, and 0x1ff does not fit 8 bits. A null image stands for no picture
    // and becomes "?" in the header.
    BOOL ImportPlain(const fs::path& input, const char* image1 = nullptr, const char* image2 = nullptr)
    {
        CLabels labels;
        return labels.Import(m_folder.c_str(), input.c_str(), "signs", 1.5, 1, 10, 20, 30, 1, 2, 3, 0x1ff, 7, 0.25,
                             0.5, 0.75, image1, image2, 9);
    }
    fs::path m_folder;
};

TEST_F(LabelsFiles, PathsOfTheThemeTexturesAndPictures)
{
    EXPECT_STREQ(GetLabelsThemeFile("F", "signs"), "F\\Labels\\signs.lbl");
    EXPECT_STREQ(GetLabelsTextureFolder("F"), "F\\Labels\\Texture");
    EXPECT_STREQ(GetLabelsTexturePath("F", "a.png"), "F\\Labels\\Texture\\a.png");
}

TEST_F(LabelsFiles, HeaderReadsQuestionMarksAsNoImagesAndWritesThemBack)
{
    // Three headers in one file, read one after the other through the same FILE. The short one
    // comes last, so no following line can supply its twelfth field.
    const fs::path path = m_folder / "h.lbl";
    WriteText(path, "? ? 1.5 -1 255 65280 300 4 0.1 0.2 0.3 12\n"
                    "a.png b.bmp 2 0 1 2 3 4 5 6 7 8\n"
                    "a.png b.bmp 2 0 1 2 3 4 5 6 7\n");
    std::FILE* fp = std::fopen(path.c_str(), "r");
    ASSERT_TRUE(fp);
    CLabelsHeader h;
    ASSERT_TRUE(ReadLabelsHeader(fp, h));
    EXPECT_TRUE(h.m_image1.IsEmpty());
    EXPECT_TRUE(h.m_image2.IsEmpty());
    EXPECT_EQ(h.m_anchorMode, -1);
    EXPECT_EQ(h.m_colourB, 65280u);
    // Reading keeps the value whole; the cut to 8 bits happens on writing, as the last check of
    // this test shows.
    EXPECT_EQ(h.m_value7, 300u);
    EXPECT_EQ(h.m_value12, 12u);
    CLabelsHeader named;
    ASSERT_TRUE(ReadLabelsHeader(fp, named));
    EXPECT_STREQ(named.m_image1, "a.png");
    EXPECT_STREQ(named.m_image2, "b.bmp");
    // Eleven fields are not a header.
    EXPECT_FALSE(ReadLabelsHeader(fp, named));
    std::fclose(fp);

    // Written back: "?" for empty names, the seventh value cut to 8 bits.
    const fs::path out = m_folder / "o.lbl";
    fp = std::fopen(out.c_str(), "w");
    ASSERT_TRUE(WriteLabelsHeader(fp, h));
    // Closing flushes the stdio buffer; Lines opens the file anew and could otherwise find it
    // empty.
    std::fclose(fp);
    // 300 is 256 + 44, so 44 is what the low 8 bits leave. The reals come out with six decimals.
    EXPECT_EQ(Lines(out)[0], "? ? 1.500000 -1 255 65280 44 4 0.100000 0.200000 0.300000 12");
}

// A record is two text lines and a line of seven reals, five whole numbers and an optional
// thirteenth value. Files with twelve numbers must still read, while writing puts out the
// thirteenth as well.
TEST_F(LabelsFiles, RecordOfTwelveNumbersReadsWithZeroAndIsWrittenWithThirteen)
{
    const fs::path path = m_folder / "r.lbl";
    // The first record ends its text lines with "\r\n". The file is opened without newline
    // translation on this platform, so the reader itself has to drop the '\r'.
    WriteText(path, "Porta Nuova\r\nvia Roma\r\n1 2 3 4 5 6 7 8 9 10 11 12\n"
                    "second\nline\n1 2 3 4 5 6 7 8 9 10 11 12 -3.5\n"
                    "bad\nrecord\n1 2 3 4 5 6 7 8 9 10 11\n");
    std::FILE* fp = std::fopen(path.c_str(), "r");
    ASSERT_TRUE(fp);
    CLabelRecord r;
    ASSERT_TRUE(ReadLabelRecord(fp, r));
    EXPECT_STREQ(r.m_text1, "Porta Nuova");
    EXPECT_STREQ(r.m_text2, "via Roma");
    EXPECT_EQ(r.m_reals[6], 7.0);
    EXPECT_EQ(r.m_numbers[4], 12u);
    EXPECT_EQ(r.m_adjust, 0.0);
    CLabelRecord s;
    ASSERT_TRUE(ReadLabelRecord(fp, s));
    // Reading -3.5 here also shows that the first record, lacking a thirteenth number, did not
    // take anything from the line after it.
    EXPECT_EQ(s.m_adjust, -3.5);
    // Eleven numbers are one too few. Asking again fails as well, so a loop that reads until FALSE
    // comes to an end.
    EXPECT_FALSE(ReadLabelRecord(fp, s));
    EXPECT_FALSE(ReadLabelRecord(fp, s));
    std::fclose(fp);

    const fs::path out = m_folder / "w.lbl";
    fp = std::fopen(out.c_str(), "w");
    ASSERT_TRUE(WriteLabelRecord(fp, r));
    std::fclose(fp);
    const auto lines = Lines(out);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(Words(lines[2]).size(), 13u);
    EXPECT_EQ(Words(lines[2]).back(), "0.000000");
}

TEST_F(LabelsFiles, AdjustLabelStepsOnlyTheLastNumberOfItsRecord)
{
    // The header is already in the form the writer produces, so it must come back byte for byte
    // after the rewrite.
    const std::string header = "a.png ? 1.000000 0 1 2 3 4 0.500000 0.600000 0.700000 8\n";
    WriteText(ThemeFile(), header +
                               "uno\ndue\n1.5 2.5 3.5 4.5 5.5 6.5 7.5 1 2 3 4 5\n"
                               "tre\nquattro\n10.000000 20.000000 30.000000 40.000000 50.000000 60.000000 "
                               "70.000000 6 7 8 9 10 1.000000\n");
    // The index counts from 0 and the step is added to the stored value. Record 0 has twelve
    // numbers, so its value counts as 0 and becomes 0 + 2.5.
    ASSERT_TRUE(CLabels::AdjustLabel(m_folder.c_str(), "signs", 0, 2.5));
    auto lines = Lines(ThemeFile());
    ASSERT_EQ(lines.size(), 7u);
    EXPECT_EQ(lines[0] + "\n", header);
    EXPECT_EQ(lines[1], "uno");
    EXPECT_EQ(lines[2], "due");
    // The whole file is written anew, so this record's 1.5 turns into 1.500000 and it gains a
    // thirteenth number, while its other values stay equal.
    EXPECT_EQ(lines[3], "1.500000 2.500000 3.500000 4.500000 5.500000 6.500000 7.500000 1 2 3 4 5 2.500000");
    EXPECT_EQ(lines[6], "10.000000 20.000000 30.000000 40.000000 50.000000 60.000000 70.000000 6 7 8 9 10 1.000000");
    ASSERT_TRUE(CLabels::AdjustLabel(m_folder.c_str(), "signs", 1, -0.25));
    // 1.0 - 0.25 = 0.75: a negative step lowers the value, and the result replaces the old one.
    EXPECT_EQ(Words(Lines(ThemeFile())[6]).back(), "0.750000");

    // No such record, no file, no header: the file stays as it is.
    const auto before = viewer_test::ReadFile(ThemeFile());
    EXPECT_FALSE(CLabels::AdjustLabel(m_folder.c_str(), "signs", 2, 1));
    EXPECT_FALSE(CLabels::AdjustLabel(m_folder.c_str(), "signs", -1, 1));
    EXPECT_FALSE(CLabels::AdjustLabel(m_folder.c_str(), "other", 0, 1));
    EXPECT_EQ(viewer_test::ReadFile(ThemeFile()), before);
    // The record below the header is sound, so the refusal can come from the header alone.
    WriteText(ThemeFile("broken"), "only three words\nuno\ndue\n1 2 3 4 5 6 7 8 9 10 11 12\n");
    EXPECT_FALSE(CLabels::AdjustLabel(m_folder.c_str(), "broken", 0, 1));
    // A record that does not read ahead of others: rewriting would drop
    // them, so the file stays; blank lines at the end are no records.
    const std::string damaged = header + "uno\ndue\n1 2 3 4 5 6 7 8 9 10 11 12\nbad\nrecord\nx\n"
                                         "tre\nquattro\n1 2 3 4 5 6 7 8 9 10 11 12\n";
    WriteText(ThemeFile("damaged"), damaged);
    // Index 0 names a sound record ahead of the damaged one, and the call is still refused: the
    // whole file has to read before any of it is rewritten.
    EXPECT_FALSE(CLabels::AdjustLabel(m_folder.c_str(), "damaged", 0, 1));
    EXPECT_EQ(viewer_test::ReadFile(ThemeFile("damaged")), std::vector<uint8_t>(damaged.begin(), damaged.end()));
    WriteText(ThemeFile("damaged"), header + "uno\ndue\n1 2 3 4 5 6 7 8 9 10 11 12\n\n  \n");
    EXPECT_TRUE(CLabels::AdjustLabel(m_folder.c_str(), "damaged", 0, 1));
    // The header and the three lines of one record; the blank lines at the end are not carried
    // over.
    EXPECT_EQ(Lines(ThemeFile("damaged")).size(), 4u);
    // Nothing is left beside the theme files.
    int entries = 0;
    for (const auto& e : fs::directory_iterator(m_folder / "Labels")) entries += e.is_regular_file() ? 1 : 0;
    // signs, broken and damaged. A temporary file left over from a rewrite would make a fourth.
    EXPECT_EQ(entries, 3);
}

// The input has its numbers between the two texts, six reals ahead of five whole numbers and an
// optional twelfth value. The theme wants both texts first and seven reals, so importing reorders
// the lines as well as the numbers.
TEST_F(LabelsFiles, ImportConvertsRecordsAndWritesQuestionMarksWithoutImages)
{
    const fs::path input = m_folder / "in.txt";
    WriteText(input, "Castello\n100 200 300 400 5 6 1 2 3 4 5\nvia Alta\n"
                     "Duomo\n1 2 3 4 55 66 10 20 30 40 50 2.5\npiazza\n"
                     "trailing\nnot numbers\n");
    // The entry "trailing" has no numbers. It ends the import without failing it, and the two
    // records before it are kept.
    ASSERT_TRUE(ImportPlain(input));
    const auto lines = Lines(ThemeFile());
    ASSERT_EQ(lines.size(), 7u);
    // Colour A from its three bytes, colour B likewise, the seventh value
    // masked.
    EXPECT_EQ(lines[0], "? ? 1.500000 1 197121 1971210 255 7 0.250000 0.500000 0.750000 9");
    EXPECT_EQ(lines[1], "Castello");
    EXPECT_EQ(lines[2], "via Alta");
    // The fifth and sixth exchange places; 1.0 where the twelfth is missing.
    EXPECT_EQ(lines[3], "100.000000 200.000000 300.000000 400.000000 6.000000 5.000000 1.000000 1 2 3 4 5");
    // The input's 55 66 becomes 66 55, and its closing 2.5 moves ahead of the five whole numbers
    // to be the seventh real.
    EXPECT_EQ(lines[6], "1.000000 2.000000 3.000000 4.000000 66.000000 55.000000 2.500000 10 20 30 40 50");
    // The texture folder is made even though no picture was imported.
    EXPECT_TRUE(fs::is_directory(m_folder / "Labels" / "Texture"));

    // The theme exists: a second import is refused and changes nothing.
    const auto before = viewer_test::ReadFile(ThemeFile());
    EXPECT_FALSE(ImportPlain(input));
    EXPECT_EQ(viewer_test::ReadFile(ThemeFile()), before);
    // Its records read back with adjustable value 0.
    std::FILE* fp = std::fopen(ThemeFile().c_str(), "r");
    CLabelsHeader h;
    CLabelRecord r;
    ASSERT_TRUE(ReadLabelsHeader(fp, h));
    ASSERT_TRUE(ReadLabelRecord(fp, r));
    // Import writes twelve numbers to a record, so the thirteenth is filled in by the reader.
    EXPECT_EQ(r.m_adjust, 0.0);
    std::fclose(fp);
}

// The picture is a valid one, so the refusal is due to the input text. A failed import must not
// leave copies in the texture folder, since no theme would name them and RemoveThemeFiles could
// not find them.
TEST_F(LabelsFiles, ImportWithoutRecordsLeavesNoThemeAndNoPictures)
{
    viewer_test::Image picture;
    viewer_test::MakeImage(picture.h, 10, 10, [](int, int) { return std::array<int, 3>{1, 2, 3}; });
    const fs::path png = m_folder / "p.png";
    ASSERT_EQ(Qzimage_Save(picture.h, png.c_str(), 3), 1);
    const fs::path input = m_folder / "in.txt";
    WriteText(input, "only a title\n1 2 3\n");
    EXPECT_FALSE(ImportPlain(input, png.c_str(), png.c_str()));
    EXPECT_FALSE(fs::exists(ThemeFile()));
    // is_empty throws when the folder does not exist, so this also requires that the import made
    // it.
    EXPECT_TRUE(fs::is_empty(m_folder / "Labels" / "Texture"));
    EXPECT_FALSE(ImportPlain(m_folder / "missing.txt"));
    EXPECT_FALSE(fs::exists(ThemeFile()));
}

TEST_F(LabelsFiles, ImportedPicturesGetPowerOfTwoSidesAndRemovalDeletesThem)
{
    struct Case {
        int width, height, wantWidth, wantHeight;
    };
    // 255 by 100 grows to 256 by 128, while 256 by 256 already has power of two sides and must
    // pass through unscaled.
    const Case cases[] = {{255, 100, 256, 128}, {256, 256, 256, 256}};
    std::vector<fs::path> sources;
    for (const Case& c : cases) {
        viewer_test::Image picture;
        viewer_test::MakeImage(picture.h, c.width, c.height, [](int x, int) {
            // The red value is the column number, so one pixel tells whether the picture was
            // shifted or resampled. No case is wider than 256, so the remainder does not wrap.
            return std::array<int, 3>{x % 256, 100, 50};
        });
        sources.push_back(m_folder / ("src" + std::to_string(c.width) + ".png"));
        ASSERT_EQ(Qzimage_Save(picture.h, sources.back().c_str(), 3), 1);
    }
    const fs::path input = m_folder / "in.txt";
    // One complete record is needed, as an import without records fails; "B" is its second text.
    WriteText(input, "A\n1 2 3 4 5 6 1 2 3 4 5\nB\n");
    ASSERT_TRUE(ImportPlain(input, sources[0].c_str(), sources[1].c_str()));
    // The header's first two words are the names of the copies, in the order in which the pictures
    // were passed.
    const auto words = Words(Lines(ThemeFile())[0]);
    ASSERT_GE(words.size(), 2u);
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(words[size_t(i)]);
        // The copies get names of their own beginning with "TS", not the names of their sources.
        EXPECT_EQ(words[size_t(i)].rfind("TS", 0), 0u);
        EXPECT_EQ(fs::path(words[size_t(i)]).extension(), ".png");
        const fs::path copy = m_folder / "Labels" / "Texture" / words[size_t(i)];
        int w = 0, h = 0, bits = 0;
        ASSERT_TRUE(Qzimage_ReadInfo(copy.c_str(), &w, &h, &bits));
        EXPECT_EQ(w, cases[i].wantWidth);
        EXPECT_EQ(h, cases[i].wantHeight);
    }
    // The unchanged copy keeps its pixels.
    viewer_test::Image back;
    ASSERT_TRUE(Qzimage_Read(back.h, (m_folder / "Labels" / "Texture" / words[1]).c_str(), -1));
    EXPECT_EQ(viewer_test::PixelAt(back.h, 77, 3), (std::array<int, 3>{77, 100, 50}));

    ASSERT_TRUE(CLabels::RemoveThemeFiles(m_folder.c_str(), "signs"));
    EXPECT_FALSE(fs::exists(ThemeFile()));
    EXPECT_TRUE(fs::is_empty(m_folder / "Labels" / "Texture"));
    // The theme file is gone now, and removing a theme that does not exist answers FALSE. An empty
    // folder name is refused too.
    EXPECT_FALSE(CLabels::RemoveThemeFiles(m_folder.c_str(), "signs"));
    EXPECT_FALSE(CLabels::RemoveThemeFiles("", "signs"));
}

// The picture names come from the theme file, so they could point anywhere. From Labels/Texture,
// "../../keep.png" leads to the project folder and "..\keep2.png" to Labels; both files must
// survive, and the theme itself is still removed with TRUE.
TEST_F(LabelsFiles, RemovalDeletesOnlyPlainNamesInsideTheTextureFolder)
{
    WriteText(m_folder / "keep.png", "x");
    WriteText(m_folder / "Labels" / "Texture" / "ok.png", "x");
    WriteText(m_folder / "Labels" / "keep2.png", "x");
    WriteText(ThemeFile(), "../../keep.png ..\\keep2.png 1 0 0 0 0 0 0 0 0 0\n");
    ASSERT_TRUE(CLabels::RemoveThemeFiles(m_folder.c_str(), "signs"));
    EXPECT_TRUE(fs::exists(m_folder / "keep.png"));
    EXPECT_TRUE(fs::exists(m_folder / "Labels" / "keep2.png"));
    const std::string absolute = (m_folder / "keep.png").string();
    // An absolute path beside a plain name: the first is left alone while ok.png is deleted, so
    // one refused name does not stop the other.
    WriteText(ThemeFile(), absolute + " ok.png 1 0 0 0 0 0 0 0 0 0\n");
    ASSERT_TRUE(CLabels::RemoveThemeFiles(m_folder.c_str(), "signs"));
    EXPECT_TRUE(fs::exists(m_folder / "keep.png"));
    EXPECT_FALSE(fs::exists(m_folder / "Labels" / "Texture" / "ok.png"));
    // A header that does not read: the theme file goes, the answer is FALSE.
    WriteText(ThemeFile(), "ok.png\n");
    EXPECT_FALSE(CLabels::RemoveThemeFiles(m_folder.c_str(), "signs"));
    EXPECT_FALSE(fs::exists(ThemeFile()));
}

TEST_F(LabelsFiles, CopyImagePowerOfTwoRefusesWhatItCannotRead)
{
    WriteText(m_folder / "not.png", "not a picture");
    EXPECT_FALSE(CopyImagePowerOfTwo((m_folder / "not.png").c_str(), (m_folder / "o.png").c_str()));
    // A failed copy must clear the name. Whoever writes it to a header then gets "?" and not a
    // picture that was never copied.
    CString name = "stale";
    EXPECT_FALSE(CopyLabelImage((m_folder / "not.png").c_str(), m_folder.c_str(), name));
    EXPECT_TRUE(name.IsEmpty());
    // Two copies of one picture get two names.
    viewer_test::Image picture;
    viewer_test::MakeImage(picture.h, 4, 4, [](int, int) { return std::array<int, 3>{9, 9, 9}; });
    ASSERT_EQ(Qzimage_Save(picture.h, (m_folder / "s.png").c_str(), 3), 1);
    CString a, b;
    ASSERT_TRUE(CopyLabelImage((m_folder / "s.png").c_str(), m_folder.c_str(), a));
    ASSERT_TRUE(CopyLabelImage((m_folder / "s.png").c_str(), m_folder.c_str(), b));
    // Removing a theme deletes the pictures it names, so two themes sharing one copy would lose it
    // together. The test made no Labels folder beforehand, and copying works regardless.
    EXPECT_STRNE(a, b);
}

// The ground's height equals x, so a camera height tells at which point the ground was taken.
// Characters such as '/', ':', '*' and '?' in the first text become '_' in the file name, and a
// label with an empty first text gets no file.
TEST_F(LabelsFiles, ViewpointsFaceEachLabelFromItsDistance)
{
    calctest::GridModelSpec spec;  // 0..20 in x and y
    const fs::path ini = calctest::MakeGridModel(m_folder, "model", spec, [](double x, double) { return x; });
    CTinMesh mesh;
    calctest::OpenModel model;
    ASSERT_TRUE(model.Open(mesh, ini));
    // Anchor mode 1: the end of each segment.
    WriteText(ThemeFile(), "? ? 1 1 0 0 0 0 0 0 0 0\n"
                           "Via a/b: c\nsecond\n0 0 12 10 0 0 0 0 0 0 0 0\n"
                           "\nno first text\n0 0 5 5 0 0 0 0 0 0 0 0\n"
                           "far*away?\nx\n0 0 200 200 0 0 0 0 0 0 0 0\n");
    // A folder of its own, so the listing below holds nothing but the viewpoint files.
    const fs::path out = m_folder / "views";
    fs::create_directories(out);
    // Yaw 90: looking east, so the camera stands 4 m west of the label.
    ASSERT_TRUE(WriteLabelViewpoints(ThemeFile().c_str(), out.c_str(), &mesh, MESH_TIN, 3, 4, 90, -5, 1, 20, 30));
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(out)) names.push_back(e.path().filename().string());
    // Directory order is unspecified. In byte order the capital 'V' sorts before 'f'.
    std::sort(names.begin(), names.end());
    ASSERT_EQ(names, (std::vector<std::string>{"Via a_b_ c.v3d", "far_away_.v3d"}));

    CIniFile view;
    ASSERT_TRUE(view.Open((out / "Via a_b_ c.v3d").c_str()));
    // The first label's segment ends at (12, 10). Yaw 90 and distance 4 put the camera at x 12 - 4
    // = 8, y 10. The ground is taken under the camera, 8 and not the label's 12, and the 3 m above
    // ground make 11.
    const std::pair<const char*, double> keys[] = {
        {"AirplanePositionX", 8}, {"AirplanePositionY", 10}, {"AirplanePositionZ", 8 + 3}, {"AirplaneYaw", 90},
        {"AirplanePitch", -5},    {"AirplaneRoll", 1},       {"CameraH", 20},              {"CameraV", 30}};
    for (const auto& [key, want] : keys) {
        double v = -1;
        EXPECT_TRUE(view.ReadDouble("FLY", key, v)) << key;
        EXPECT_NEAR(v, want, 1e-6) << key;
    }
    // Off the terrain everywhere: the height above ground alone.
    CIniFile far;
    ASSERT_TRUE(far.Open((out / "far_away_.v3d").c_str()));
    double z = -1;
    ASSERT_TRUE(far.ReadDouble("FLY", "AirplanePositionZ", z));
    EXPECT_EQ(z, 3.0);

    // Nothing to write: FALSE.
    WriteText(ThemeFile("none"), "? ? 1 1 0 0 0 0 0 0 0 0\n\nsecond\n0 0 1 1 0 0 0 0 0 0 0 0\n");
    // The single label has no first text, so no file can be named after it.
    EXPECT_FALSE(WriteLabelViewpoints(ThemeFile("none").c_str(), out.c_str(), &mesh, MESH_TIN, 3, 4, 0, 0, 0, 0, 0));
}

// The results fit alpha * (2 - shade), with the shade held to 0..1 and the result to at most 255.
// 100 at 0.5 gives 150; 200 at 0 would give 400 and stops at 255; 7.0 counts as 1 and -3.0 as 0.
TEST(LabelShade, DarkerDrawsMoreOpaque)
{
    EXPECT_EQ(ShadeAlpha(100, 1.0), 100);
    EXPECT_EQ(ShadeAlpha(100, 0.5), 150);
    EXPECT_EQ(ShadeAlpha(200, 0.0), 255);
    EXPECT_EQ(ShadeAlpha(100, 7.0), 100);
    EXPECT_EQ(ShadeAlpha(100, -3.0), 200);
}

// A flat terrain 0..20 by 0..20 at height 0, scene extents around it, and an
// outline font: what a label needs to be prepared and drawn.
class LabelsGl : public ::testing::Test {
protected:
    static constexpr int kSize = 128;
    void SetUp() override
    {
        // The GL context comes first, since fonts, textures and drawing need a current one. A
        // failed ASSERT here keeps the test body from running.
        m_context = std::make_unique<vortana::test::EglContext>(kSize, kSize);
        ASSERT_TRUE(m_context->IsValid()) << m_context->Error();
        m_folder = fs::temp_directory_path() /
                   ("lblgl_" + std::to_string(::getpid()) + "_" +
                    ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(m_folder);
        calctest::GridModelSpec spec;
        const fs::path ini = calctest::MakeGridModel(m_folder, "flat", spec, [](double, double) { return 0.0; });
        ASSERT_TRUE(m_model.Open(m_mesh, ini));
        // The 20 m of terrain become one scene unit centred on (10, 10), so scene x is (x - 10) /
        // 20 and a height of 4 m is 0.2.
        m_ext.SetExtents(0, 0, -10, 20, 20, 10);
        m_ext.Calculate();
        // Init refuses a label with no tile beneath it, so this lookup reports one for any
        // rectangle. The tile is static because its address is handed out and has to outlive the
        // call.
        SetLabelTileLookup([](double, double, double, double, std::vector<const void*>& tiles) {
            static int tile;
            tiles.push_back(&tile);
        });
    }
    void TearDown() override
    {
        // The lookup is shared by the whole process and would carry over into the next test. The
        // labels are emptied while the context still exists, so that GL objects they hold can be
        // freed.
        SetLabelTileLookup(nullptr);
        m_labels.Empty();
        m_context.reset();
        std::error_code ec;
        fs::remove_all(m_folder, ec);
    }
    // A picture with a red left half and a green right half as the post's.
    void LoadPostImage(CTexture& texture)
    {
        // Two halves of different colour make the direction of the picture visible, which a plain
        // colour would not.
        viewer_test::Image picture;
        viewer_test::MakeImage(picture.h, 8, 8, [](int x, int) {
            return x < 4 ? std::array<int, 3>{255, 0, 0} : std::array<int, 3>{0, 255, 0};
        });
        const fs::path png = m_folder / "post.png";
        ASSERT_EQ(Qzimage_Save(picture.h, png.c_str(), 3), 1);
        ASSERT_TRUE(texture.Load(png.c_str(), 0, 0, 0, 0, 0, 0));
    }
    // Scene 0.5 units wide, looking north: east to the right, up is up.
    std::vector<uint8_t> Render()
    {
        glViewport(0, 0, kSize, kSize);
        glMatrixMode(GL_PROJECTION);
        glLoadIdentity();
        // The view is 1 unit wide and 0.5 high with its lower edge at -0.05, so a pixel covers
        // 1/128 across and 1/256 upward. At relies on these same numbers; change both together.
        glOrtho(-0.5, 0.5, -0.05, 0.45, -10, 10);
        glMatrixMode(GL_MODELVIEW);
        glLoadIdentity();
        // Turns scene z into the window's up and scene y into the viewing direction.
        glRotatef(-90, 1, 0, 0);
        glClearColor(0, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT);
        // EXPECT and not ASSERT, because gtest's ASSERT macros need a function that returns void.
        EXPECT_TRUE(m_labels.Draw(1.0, nullptr));
        return m_context->ReadPixels();
    }
    // The pixel at scene x (east) and height z.
    std::array<int, 3> At(const std::vector<uint8_t>& px, double x, double z) const
    {
        // Row 0 is the bottom row, as OpenGL delivers it. For x -0.32 and z 0.1 this gives column
        // 23 and row 38. There is no range check: x must lie in -0.5..0.5 and z in -0.05..0.45,
        // upper ends excluded.
        const int col = int((x + 0.5) * kSize), row = int((z + 0.05) / 0.5 * kSize);
        const uint8_t* p = &px[(size_t(row) * kSize + size_t(col)) * 4];
        return {p[0], p[1], p[2]};
    }
    void SavePng(const std::vector<uint8_t>& px, const char* name) const
    {
        std::vector<uint8_t> bgr(size_t(kSize) * kSize * 3);
        // RGBA to BGR: byte c of the target is byte 2 - c of the source, and alpha is dropped.
        for (size_t i = 0; i < size_t(kSize) * kSize; ++i)
            for (int c = 0; c < 3; ++c) bgr[i * 3 + size_t(c)] = px[i * 4 + size_t(2 - c)];
        viewer_test::Image image;
        ASSERT_TRUE(Qzimage_CreateFromByte24(image.h, kSize, kSize, bgr.data()));
        // With the variable set the pictures outlast the test for someone to look at; otherwise
        // they go to the test's folder, which TearDown deletes.
        const char* keep = std::getenv("VORTANA_TEST_PNG_DIR");
        const fs::path folder = keep ? fs::path(keep) : m_folder;
        Qzimage_Save(image.h, (folder / name).c_str(), 3);
    }
    // Segment (5,10)-(15,10) of the 20 m scene: half a scene unit long.
    // Panel 2 m high on 4 m, post 4 m wide, white panel, blue text.
    CLabel* MakeLabel(int anchorMode, CTexture* post, const char* text = "EXIT")
    {
        auto label = std::make_unique<CLabel>();
        // The colours passed to Init below have red in the lowest byte, so 0xff0000 is the blue of
        // the text and 0xffff00 the cyan of a post without texture.
        CGlOutlineFont* font = m_labels.GetFont("Arial", 12, 0.0f);
        if (!label->Init(text, MESH_TIN, 5, 10, 15, 10, 2, 0, 4, 0xff0000u, 0xffff00u, 0xffffffu, 255, 0.9, 0.9,
                         2, anchorMode, font, &m_ext, &m_mesh, nullptr, post))
            return nullptr;
        // The label is handed over to m_labels; the pointer returned is for looking at it and must
        // not be deleted by the test. When Init refuses, the unique_ptr deletes the label and the
        // caller gets null.
        CLabel* raw = label.release();
        m_labels.AddLabel(raw);
        return raw;
    }

    // Members are destroyed in reverse order, so m_labels goes before the extents and the mesh
    // whose addresses its labels were given.
    std::unique_ptr<vortana::test::EglContext> m_context;
    fs::path m_folder;
    CTinMesh m_mesh;
    calctest::OpenModel m_model;
    CSceneExtents m_ext;
    CLabels m_labels;
};

TEST_F(LabelsGl, InitRefusesWhatCannotStandOnTheTerrain)
{
    CGlOutlineFont* font = m_labels.GetFont("Arial", 12, 0.0f);
    struct Case {
        const char* what;
        const char* text;
        double x1, x2, angle;
        int anchorMode;
        bool ok;
    };
    // The anchor mode runs from -1 to 1. -270 degrees is the same direction as 90, so the check
    // has to cope with angles outside one turn. The last case anchors at x 70, far beyond the
    // terrain's 20.
    const Case cases[] = {
        {"standing", "A", 5, 15, 0, 0, true},       {"turned", "A", 5, 15, 30, -1, true},
        {"anchor mode 2", "A", 5, 15, 0, 2, false}, {"anchor mode -2", "A", 5, 15, 0, -2, false},
        {"upright", "A", 5, 15, 90, 0, false},      {"upright below", "A", 5, 15, -270, 0, false},
        {"empty text", "", 5, 15, 0, 0, false},     {"off the terrain", "A", 50, 70, 0, 1, false},
    };
    for (const Case& c : cases) {
        // A new label for each case, so nothing an earlier Init set can affect the next.
        CLabel label;
        EXPECT_EQ(label.Init(c.text, MESH_TIN, c.x1, 10, c.x2, 10, 2, c.angle, 4, 0, 0, 0, 255, 1, 1, 1, c.anchorMode,
                             font, &m_ext, &m_mesh, nullptr, nullptr) != 0,
                  c.ok)
            << c.what;
    }
    // No tile under the label: refused, as while the tiles list none.
    SetLabelTileLookup(nullptr);
    CLabel label;
    EXPECT_FALSE(label.Init("A", MESH_TIN, 5, 10, 15, 10, 2, 0, 4, 0, 0, 0, 255, 1, 1, 1, 0, font, &m_ext, &m_mesh,
                            nullptr, nullptr));
}

TEST_F(LabelsGl, GeometryFollowsTheAnchorMode)
{
    CLabel* start = MakeLabel(-1, nullptr);
    CLabel* middle = MakeLabel(0, nullptr);
    CLabel* end = MakeLabel(1, nullptr);
    // The same segment anchored at its start, middle and end: x 5, 10 and 15 become -0.25, 0 and
    // 0.25.
    ASSERT_TRUE(start && middle && end);
    // 20 m scene: 10 m of segment are 0.5 units, the post 4 m wide 0.2.
    EXPECT_NEAR(start->m_x, -0.25, 1e-6);
    EXPECT_NEAR(middle->m_x, 0.0, 1e-6);
    EXPECT_NEAR(end->m_x, 0.25, 1e-6);
    // Panel and post are left, bottom, right, top, measured from the anchor. The panel covers the
    // same stretch of ground in all three modes, so it begins at 0, -0.25 or -0.5.
    EXPECT_NEAR(start->m_panel[0], 0, 1e-6);
    EXPECT_NEAR(start->m_panel[2], 0.5, 1e-6);
    EXPECT_NEAR(middle->m_panel[0], -0.25, 1e-6);
    EXPECT_NEAR(end->m_panel[0], -0.5, 1e-6);
    EXPECT_NEAR(end->m_panel[2], 0, 1e-6);
    EXPECT_NEAR(start->m_post[0], -0.1, 1e-6);
    // At the segment's end the post's left and right are exchanged, which is what mirrors its
    // picture.
    EXPECT_NEAR(end->m_post[0], 0.1, 1e-6);
    EXPECT_NEAR(end->m_post[2], -0.1, 1e-6);
    // Panel from 4 m to 6 m, the post from the ground to the panel's top.
    EXPECT_NEAR(start->m_panel[1], 0.2, 1e-6);
    EXPECT_NEAR(start->m_panel[3], 0.3, 1e-6);
    EXPECT_NEAR(start->m_post[3], 0.3, 1e-6);
    // Indexes follow the order of adding and start at 0. With three labels index 3 is out of range
    // and gives null, and the last label's key is 2.
    EXPECT_EQ(m_labels.GetLabelText(1), std::string("EXIT"));
    EXPECT_EQ(m_labels.GetLabelText(3), nullptr);
    EXPECT_EQ(end->m_entry.m_key, 2);
    EXPECT_EQ(end->m_entry.m_info->m_type, 4);
}

TEST_F(LabelsGl, DrawsPanelPostAndTextAndMirrorsThePostAtTheEnd)
{
    CTexture post;
    LoadPostImage(post);
    ASSERT_TRUE(MakeLabel(-1, &post));
    auto px = Render();
    SavePng(px, "label_start.png");
    // Post from x -0.35 to -0.15, below the panel (heights 0 to 0.2): its
    // picture's red half on the west, green on the east.
    EXPECT_EQ(At(px, -0.32, 0.1), (std::array<int, 3>{255, 0, 0}));
    EXPECT_EQ(At(px, -0.18, 0.1), (std::array<int, 3>{0, 255, 0}));
    // The white panel from x -0.25 to 0.25 at heights 0.2 to 0.3, with blue
    // text on it; nothing beside it.
    int white = 0, blue = 0;
    // About 1700 sample points, not pixels. Just pure white and pure blue count, so blended edges
    // of letters drop out, and the low limits leave room for another shape of the font.
    for (double x = -0.24; x < 0.24; x += 0.005)
        for (double z = 0.205; z < 0.295; z += 0.005) {
            const auto c = At(px, x, z);
            white += c == std::array<int, 3>{255, 255, 255};
            blue += c == std::array<int, 3>{0, 0, 255};
        }
    EXPECT_GT(white, 200);
    EXPECT_GT(blue, 20);
    EXPECT_EQ(At(px, 0.4, 0.25), (std::array<int, 3>{0, 0, 0}));
    EXPECT_EQ(At(px, 0.0, 0.1), (std::array<int, 3>{0, 0, 0}));

    // At the segment's end the post stands at x 0.25 and its picture runs
    // from east to west.
    m_labels.m_labels.clear();
    ASSERT_TRUE(MakeLabel(1, &post));
    px = Render();
    SavePng(px, "label_end.png");
    // The post now runs from x 0.15 to 0.35. Green, the picture's right half, is on the west side
    // here.
    EXPECT_EQ(At(px, 0.18, 0.1), (std::array<int, 3>{0, 255, 0}));
    EXPECT_EQ(At(px, 0.32, 0.1), (std::array<int, 3>{255, 0, 0}));
    m_labels.m_labels.clear();
}

TEST_F(LabelsGl, HighlightedLabelBlinksAndPickingDrawsNoText)
{
    ASSERT_TRUE(MakeLabel(0, nullptr));
    // The first argument is the label's index and there is just label 0; the second switches the
    // highlight on or off.
    EXPECT_FALSE(m_labels.SetHighlight(1, 1));
    ASSERT_TRUE(m_labels.SetHighlight(0, 1));
    CMatrix4f identity;
    CLabel& label = *m_labels.m_labels[0];
    // A highlighted label skips every other draw and answers FALSE for it, beginning with the
    // first. It keeps that state between calls, so the number of calls before each check matters.
    EXPECT_FALSE(label.Draw(identity, 1, nullptr, 0));
    EXPECT_TRUE(label.Draw(identity, 1, nullptr, 0));
    EXPECT_FALSE(label.Draw(identity, 1, nullptr, 0));
    ASSERT_TRUE(m_labels.SetHighlight(0, 0));
    EXPECT_TRUE(label.Draw(identity, 1, nullptr, 0));
    EXPECT_TRUE(label.Draw(identity, 1, nullptr, 0));
    // Without a post texture the post shows its colour (cyan).
    const auto px = Render();
    EXPECT_EQ(At(px, -0.05, 0.1), (std::array<int, 3>{0, 255, 255}));
}

TEST_F(LabelsGl, PickingFindsTheLabelUnderThePixel)
{
    ASSERT_TRUE(MakeLabel(-1, nullptr, "A"));
    ASSERT_TRUE(MakeLabel(1, nullptr, "B"));
    // Supplies the model and theme names that EndPick reports below. The labels added before it
    // stay in the list.
    m_labels.Load("model", "signs");
    // Drawn for the matrices it leaves set, which are read back next; picking has to use the same
    // view.
    Render();
    float projection[16], modelview[16];
    glGetFloatv(GL_PROJECTION_MATRIX, projection);
    glGetFloatv(GL_MODELVIEW_MATRIX, modelview);
    struct Case {
        double x, z;
        int cls, key;
    };
    // Window pixels, y downward: the second label's post east of the
    // middle, the first's west of it, and empty sky above both.
    const Case cases[] = {{0.3, 0.1, IDENTIFY_LABEL, 1}, {-0.3, 0.1, IDENTIFY_LABEL, 0}, {0.0, 0.4, 0, 0}};
    for (const Case& c : cases) {
        // The same mapping as in At with y turned over: z 0.1 is row 38 from below and 127 - 38 =
        // 89 from above.
        const int px = int((c.x + 0.5) * kSize), py = kSize - 1 - int((c.z + 0.05) / 0.5 * kSize);
        CIdentify identify;
        // Prepare comes before the draw and EndPick after it, and a new CIdentify is used for each
        // pixel. The labels take part in picking because it is passed to Draw.
        ASSERT_TRUE(identify.Prepare(px, py, projection, modelview));
        m_labels.Draw(1.0, &identify);
        CString model, theme;
        int type = -1, key = -1;
        EXPECT_EQ(identify.EndPick(nullptr, model, theme, type, key), c.cls) << c.x;
        // With nothing under the pixel EndPick answers 0 and the other results are not looked at.
        if (c.cls) {
            EXPECT_EQ(key, c.key);
            EXPECT_EQ(type, 4);
            EXPECT_STREQ(theme, "signs");
            EXPECT_STREQ(model, "model");
        }
    }
}

}  // namespace
