/*
 * Tests the drawn combos, pattern file, font lookup, gradient progress bar, viewer slider,
 * splitter bar and outlined text. Most drawing checks paint into a QImage or grab a widget and
 * compare pixels worked out by hand from the drawing rules. Input is sent as synthetic events or
 * by calling handlers directly, and small recording classes stand in for the viewer and the parent
 * window. The pattern folder and the message box hook are shared by the whole process, so the
 * tests that set them put them back. Font checks need DejaVu Sans installed.
 */
#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QDir>
#include <QFontDatabase>
#include <QImage>
#include <QKeyEvent>
#include <QPainter>
#include <QStyleOptionComboBox>
#include <QStyleOptionViewItem>
#include <QTemporaryDir>
#include <QTest>
#include <QWheelEvent>

#include <cstring>
#include <fstream>
#include <set>
#include <string>
#include <tuple>
#include <sys/utsname.h>
#include <utility>
#include <vector>

#include "ControlNotify.h"
#include "DrawnRules.h"
#include "ExtMessageBox.h"
#include "FontFaceCombo.h"
#include "GradientProgressCtrl.h"
#include "QtTestApp.h"
#include "SplitterBar.h"
#include "StretchedText.h"
#include "StyleCombos.h"

namespace {

// The same colour as MakeRgb(0, 0, 200), which the tests give the combos as ink, so that symbol
// pixels can be told from red frames and white paper.
const QRgb kInk = qRgb(0, 0, 200);

// One item drawn as the list draws it, into a white picture of its size.
QImage DrawListItem(COwnerDrawnCombo& combo, int index, int width, int height, bool selected)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    // Calls the drawing routine directly, so no popup has to be open. The selected flag is the one
    // thing that varies in the item state.
    combo.DrawItem(painter, QRect(0, 0, width, height), index, kDrawEntire | kDrawSelect, selected ? kItemSelected : 0);
    return image;
}

// Collects the coordinates of pixels that match exactly, so blended edge pixels do not count. The
// mask drops the alpha byte, which QImage sets to 0xFF for RGB32.
std::set<std::pair<int, int>> PixelsOf(const QImage& image, QRgb colour)
{
    std::set<std::pair<int, int>> out;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if ((image.pixel(x, y) & 0xFFFFFF) == (colour & 0xFFFFFF))
                out.insert({x, y});
    return out;
}

TEST(StyleCombos, SelectAndReadStylesFromTheTables)
{
    TestApp();
    CStileBordoCtrl border;
    CStileLineaCtrl line;
    CStileLineaSempliceCtrl simple;
    CStilePuntoCtrl point;
    CStyleCombo* combos[] = {&border, &line, &simple, &point};
    for (CStyleCombo* c : combos)
        c->RefreshItems();
    // These counts are the sizes of the built-in style tables. The indices expected further down
    // depend on the order of the entries, so a change to a table shows up here.
    EXPECT_EQ(border.count(), 8);
    EXPECT_EQ(line.count(), 40);
    EXPECT_EQ(simple.count(), 9);
    EXPECT_EQ(point.count(), 35);
    EXPECT_EQ(simple.itemText(0), QStringLiteral(" "));
    EXPECT_EQ(line.itemData(17).toInt(), 17);

    struct Case {
        CStyleCombo* combo;
        int width, style;
        bool found;
        int index;
    };
    const Case cases[] = {
        {&border, 0, 1, true, 0},   {&line, 0, 1, false, -1},  {&line, 3, 2, true, 10},
        {&line, 18, 5, true, 39},   {&simple, 25, 1, true, 8}, {&simple, 25, 2, false, -1},
        {&point, 12, 4, true, 27},  {&point, 1, 5, true, 28},  {&point, 18, 1, false, -1},
    };
    for (const Case& c : cases) {
        // Clearing the selection first makes a failed search leave -1. Otherwise the index from
        // the previous case would remain, since a failure keeps the current item.
        c.combo->setCurrentIndex(-1);
        EXPECT_EQ(c.combo->SelectStyle(c.width, c.style), c.found) << c.width << "/" << c.style;
        EXPECT_EQ(c.combo->currentIndex(), c.index) << c.width << "/" << c.style;
        // The value -5 lies outside the expected results, so the checks prove that both outputs
        // are written. Without a selection they become 1 and 1.
        int w = -5, s = -5;
        EXPECT_EQ(c.combo->GetSelectedStyle(&w, &s), c.found);
        EXPECT_EQ(w, c.found ? c.width : 1);
        EXPECT_EQ(s, c.found ? c.style : 1);
    }
    // A failed selection keeps the one before.
    ASSERT_TRUE(line.SelectStyle(4, 3));
    EXPECT_FALSE(line.SelectStyle(5, 3));
    EXPECT_EQ(line.currentIndex(), 19);
    // An empty list selects nothing.
    line.clear();
    EXPECT_FALSE(line.SelectStyle(1, 1));
    EXPECT_EQ(COwnerDrawnCombo::CompareItem(), -1);
    EXPECT_EQ(point.ItemHeight(), 36);
    EXPECT_EQ(line.ItemHeight(), 24);
}

TEST(StyleCombos, PointSymbolsAtTheirExactPixels)
{
    TestApp();
    CStilePuntoCtrl point;
    point.m_color = MakeRgb(0, 0, 200);
    point.RefreshItems();
    // Item 28: width 1, diagonal cross, centred on (20, 18).
    const auto cross = PixelsOf(DrawListItem(point, 28, 40, 36, false), kInk);
    std::set<std::pair<int, int>> expected;
    // The two diagonals meet at i = 2, pixel (20, 18), which the set holds once: nine pixels in
    // total. Comparing whole sets also rejects stray pixels.
    for (int i = 0; i < 5; ++i) {
        expected.insert({18 + i, 16 + i});
        expected.insert({22 - i, 16 + i});
    }
    EXPECT_EQ(cross, expected);

    // Item 0: width 1, upright cross from (cx, cy-2) and (cx-2, cy), five long.
    const auto upright = PixelsOf(DrawListItem(point, 0, 40, 36, false), kInk);
    expected.clear();
    for (int i = 0; i < 5; ++i) {
        expected.insert({20, 16 + i});
        expected.insert({18 + i, 18});
    }
    EXPECT_EQ(upright, expected);

    // Item 9: a square of width 3, c = 6, covering cx-6..cx+5.
    const auto square = PixelsOf(DrawListItem(point, 9, 40, 36, false), kInk);
    // With the centre at (20, 18) and c = 6 the square covers columns 14 to 25 and rows 12 to 23.
    // The right and bottom edges are exclusive, so (26, 24) stays empty.
    EXPECT_EQ(square.size(), 12u * 12u);
    EXPECT_TRUE(square.count({14, 12}));
    EXPECT_TRUE(square.count({25, 23}));
    EXPECT_FALSE(square.count({26, 24}));
}

TEST(StyleCombos, FramesBorderItemAndDisabledCombo)
{
    TestApp();
    CStileBordoCtrl border;
    border.m_color = MakeRgb(0, 0, 200);
    border.RefreshItems();
    // The width-0 item draws no line at all; width 1 draws one.
    EXPECT_TRUE(PixelsOf(DrawListItem(border, 0, 60, 24, false), kInk).empty());
    // A line of width 1 must lie wholly on row 12, the middle of the 24-pixel item.
    const auto one = PixelsOf(DrawListItem(border, 1, 60, 24, false), kInk);
    EXPECT_FALSE(one.empty());
    for (const auto& p : one)
        EXPECT_EQ(p.second, 12);

    // Selected: a red frame on the item's edge; unselected after a selection
    // change: white.
    QImage selected = DrawListItem(border, 2, 60, 24, true);
    EXPECT_EQ(selected.pixel(0, 0) & 0xFFFFFF, 0xFF0000u);
    EXPECT_EQ(selected.pixel(59, 23) & 0xFFFFFF, 0xFF0000u);
    // Starting from a red picture shows what a pure selection change repaints: the frame turns
    // white, and the inside keeps its old pixels because the item is not redrawn in full.
    QImage red(60, 24, QImage::Format_RGB32);
    red.fill(Qt::red);
    {
        QPainter painter(&red);
        border.DrawItem(painter, QRect(0, 0, 60, 24), 2, kDrawSelect, 0);
    }
    EXPECT_EQ(red.pixel(0, 0) & 0xFFFFFF, 0xFFFFFFu);
    EXPECT_EQ(red.pixel(30, 10) & 0xFFFFFF, 0xFF0000u);  // inside stays

    // An index out of range draws nothing.
    QImage none = DrawListItem(border, 8, 60, 24, true);
    EXPECT_TRUE(PixelsOf(none, qRgb(255, 0, 0)).empty());

    // The edit part of a combo: enabled it shows the line in a red frame,
    // disabled the frame only.
    border.resize(140, 30);
    ASSERT_TRUE(border.SelectStyle(5, 1));
    // grab runs the widget's own painting, so this covers the closed combo, where the other checks
    // call DrawItem.
    QImage enabled = border.grab().toImage().convertToFormat(QImage::Format_RGB32);
    EXPECT_FALSE(PixelsOf(enabled, kInk).empty());
    EXPECT_FALSE(PixelsOf(enabled, qRgb(255, 0, 0)).empty());
    border.setEnabled(false);
    QImage disabled = border.grab().toImage().convertToFormat(QImage::Format_RGB32);
    EXPECT_TRUE(PixelsOf(disabled, kInk).empty());
    EXPECT_FALSE(PixelsOf(disabled, qRgb(255, 0, 0)).empty());
}

TEST(StyleCombos, SimpleLineDropListGrowsTo225)
{
    TestApp();
    QWidget small, tall;
    small.setGeometry(10, 20, 80, 100);
    tall.setGeometry(10, 20, 80, 300);
    CStileLineaSempliceCtrl::GrowDropList(&small);
    CStileLineaSempliceCtrl::GrowDropList(&tall);
    // The height is raised to 225 while position and width stay. A list that is already taller,
    // such as 300, is left alone.
    EXPECT_EQ(small.geometry(), QRect(10, 20, 80, 225));
    EXPECT_EQ(tall.height(), 300);

    CStileLineaSempliceCtrl simple;
    simple.RefreshItems();
    // Three rows alone would make a much lower popup, so the height of 225 shows that the list was
    // grown when it opened.
    simple.setMaxVisibleItems(3);
    simple.resize(120, 28);
    simple.show();
    simple.showPopup();
    EXPECT_EQ(simple.view()->window()->height(), 225);
    simple.hidePopup();
}

// The pattern folder is a setting outside the combo objects. SetUp points it at a temporary
// directory and TearDown resets it, so that later tests do not depend on this one's files.
class PatternFileTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        TestApp();
        ASSERT_TRUE(m_dir.isValid());
        SetPatternFolder(m_dir.path().toStdString());
    }
    void TearDown() override { SetPatternFolder(""); }
    void Write(const std::string& text)
    {
        std::ofstream(PatternFilePath(), std::ios::binary) << text;
    }
    QTemporaryDir m_dir;
};

TEST_F(PatternFileTest, FileLinesAfterTheBuiltInPatterns)
{
    EXPECT_EQ(PatternFilePath(), m_dir.path().toStdString() + "/Pattern.txt");
    struct Case {
        const char* file;  // null: no file
        std::vector<FillPattern> extra;
    };
    // Values are read as hex with or without 0x. A line whose first word is not hex adds nothing;
    // a single value replaces the first of the pair and keeps the second. So "0x1 0x2", "zz 12",
    // "7" gives (1, 2), then nothing, then (7, 2).
    const Case cases[] = {
        {nullptr, {}},
        {"", {}},
        {"zz 12\nnot hex\n", {}},
        {"0x1 0x2\nabc 0x3\n", {{1, 2}, {0xABC, 3}}},
        {"0x1 0x2\nzz 12\n7\n", {{1, 2}, {7, 2}}},
        {"0x1 0x2\n\n", {{1, 2}, {1, 2}}},        // an empty line repeats the pair
        {"\n5\n", {{0, 0}, {5, 0}}},             // before any pair: (0, 0)
        {"FFFFFFFF 0X10", {{0xFFFFFFFF, 0x10}}},  // no line end at the end
    };
    for (const Case& c : cases) {
        // The cases share one path, so the file is removed first. The case with a null text then
        // really runs without a file.
        std::remove(PatternFilePath().c_str());
        if (c.file)
            Write(c.file);
        CPatternCtrl combo;
        combo.RefreshItems();
        // The 47 built-in patterns come first, so line patterns start at index 47 and the built-in
        // indices do not move, whatever the file holds.
        ASSERT_EQ(combo.count(), 47 + static_cast<int>(c.extra.size())) << (c.file ? c.file : "(none)");
        for (size_t i = 0; i < c.extra.size(); ++i)
            EXPECT_EQ(combo.Pattern(47 + static_cast<int>(i)), c.extra[i]) << (c.file ? c.file : "") << " #" << i;
        EXPECT_TRUE(combo.SelectPattern(0x55555555, 0x55555555));
        EXPECT_EQ(combo.currentIndex(), 10);
    }
}

TEST_F(PatternFileTest, SelectAppendAndDraw)
{
    CPatternCtrl before;
    before.RefreshItems();
    // Starting at 9 shows that a call without a selection still writes zeros to both outputs.
    uint32_t a = 9, b = 9;
    EXPECT_FALSE(before.GetSelectedPattern(&a, &b));
    EXPECT_EQ(a, 0u);
    EXPECT_EQ(b, 0u);
    ASSERT_TRUE(before.SelectPattern(0x00000000, 0x00040000));
    EXPECT_FALSE(before.SelectPattern(0x12345678, 0x9ABCDEF0));
    EXPECT_TRUE(before.GetSelectedPattern(&a, &b));
    EXPECT_EQ(a, 0u);
    EXPECT_EQ(b, 0x00040000u);

    ASSERT_TRUE(CPatternCtrl::AppendPatternToFile(0xAA55, 0x55AA));
    ASSERT_TRUE(CPatternCtrl::AppendPatternToFile(0x11441144, 0x11441144));  // a built-in one again
    std::ifstream in(PatternFilePath());
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The file text is compared exactly: lower-case hex without leading zeros, one pair to a line,
    // and the second call appends where it might have overwritten.
    EXPECT_EQ(text, "0xaa55 0x55aa\n0x11441144 0x11441144\n");
    CPatternCtrl after;
    after.RefreshItems();
    EXPECT_EQ(after.count(), before.count() + 2);
    // The pattern now exists twice, at built-in index 6 and at 48 from the file. The search
    // returns the first match, so 6.
    ASSERT_TRUE(after.SelectPattern(0x11441144, 0x11441144));
    EXPECT_EQ(after.currentIndex(), 6);

    // Set bits in ink, clear bits in paper, inside the item shrunk by 3.
    after.m_ink = MakeRgb(0, 0, 200);
    after.m_paper = MakeRgb(250, 250, 0);
    // Shrinking by 3 leaves columns 3 to 28 and rows 3 to 20. The pattern repeats every 8 pixels
    // from the picture's origin, not from the shrunken corner: (28, 20) uses column 4 of row 4.
    QImage item = DrawListItem(after, 4, 32, 24, false);  // AA55AA55: rows AA, 55, ...
    EXPECT_EQ(item.pixel(2, 2) & 0xFFFFFF, 0xFFFFFFu);
    EXPECT_EQ(item.pixel(3, 3) & 0xFFFFFF, 0x0000C8u) << "row 3 is 55, column 3 set";
    EXPECT_EQ(item.pixel(4, 3) & 0xFFFFFF, 0xFAFA00u);
    EXPECT_EQ(item.pixel(8, 8) & 0xFFFFFF, 0x0000C8u) << "row 0 is AA, column 0 set";
    EXPECT_EQ(item.pixel(28, 20) & 0xFFFFFF, 0x0000C8u) << "row 4 is AA, column 4 set";
    EXPECT_EQ(item.pixel(27, 20) & 0xFFFFFF, 0xFAFA00u);
    EXPECT_EQ(item.pixel(29, 20) & 0xFFFFFF, 0xFFFFFFu);

    // A folder that cannot take the file.
    SetPatternFolder(m_dir.path().toStdString() + "/missing/folder");
    EXPECT_FALSE(CPatternCtrl::AppendPatternToFile(1, 2));
}

// A font file header: version, table count, then 16-byte records.
std::string FontHeader(uint32_t version, uint16_t count, const std::vector<std::string>& tags)
{
    std::string s;
    // Font files store numbers with the high byte first, hence the loop from 3 down to 0. The
    // header adds up to 4 + 2 + 6 = 12 bytes before the first record.
    auto be32 = [&](uint32_t v) {
        for (int i = 3; i >= 0; --i)
            s.push_back(static_cast<char>(v >> (8 * i)));
    };
    be32(version);
    s.push_back(static_cast<char>(count >> 8));
    s.push_back(static_cast<char>(count));
    s.append(6, '\0');
    for (const std::string& tag : tags) {
        // Tags need at least four characters, or the 16-byte records would slip out of step. The
        // count is a separate argument, so a header can claim more or fewer tables than it holds.
        s.append(tag.substr(0, 4));
        s.append(12, '\x01');
    }
    return s;
}

TEST(FontFiles, SignatureTableFromGeneratedHeaders)
{
    QTemporaryDir dir;
    const std::string path = dir.path().toStdString() + "/font.ttf";
    struct Case {
        std::string bytes;
        bool answer;
        const char* what;
    };
    // The zero tag is built with an explicit length, because a plain literal would end at its
    // first zero byte. The cut-short record keeps 38 bytes, so its DSIG tag at 28 to 31 is
    // present, yet an incomplete record must not count.
    const Case cases[] = {
        {FontHeader(0x00010000, 3, {"cmap", "DSIG", "glyf"}), true, "DSIG"},
        {FontHeader(0x00010000, 2, {"head", "dsig"}), true, "dsig"},
        {FontHeader(0x00010000, 2, {"head", "glyf"}), false, "no signature"},
        {FontHeader(0x4F54544F, 2, {"CFF ", "DSIG"}), false, "OTTO version"},
        {FontHeader(0x00010001, 1, {"DSIG"}), false, "version 1.1"},
        {FontHeader(0x00010000, 3, {"head", std::string("\0abc", 4), "DSIG"}), false, "zero tag ends the list"},
        {FontHeader(0x00010000, 1, {"head", "DSIG"}), false, "count stops before the table"},
        {FontHeader(0x00010000, 40, {"head", "glyf"}), false, "count beyond the file"},
        {FontHeader(0x00010000, 2, {"head", "DSIG"}).substr(0, 12 + 16 + 10), false, "record cut short"},
        {std::string("\0\1\0", 3), false, "short header"},
        {"", false, "empty file"},
    };
    for (const Case& c : cases) {
        // Truncating removes the longer bytes of an earlier case, and the temporary stream is
        // closed before HasSignatureTable opens the file.
        std::ofstream(path, std::ios::binary | std::ios::trunc) << c.bytes;
        EXPECT_EQ(HasSignatureTable(path.c_str()), c.answer) << c.what;
    }
    EXPECT_FALSE(HasSignatureTable((dir.path().toStdString() + "/none.ttf").c_str()));
    EXPECT_FALSE(HasSignatureTable(nullptr));
}

TEST(FontFiles, FindFontFileThroughFontconfig)
{
    char name[260];
    char file[260];
    // The search ignores case, and the name that comes back has the font's own spelling with its
    // type added.
    ASSERT_TRUE(FindFontFile("dejavu sans", name, sizeof name, file, sizeof file));
    EXPECT_STREQ(name, "DejaVu Sans (TrueType)");
    EXPECT_TRUE(std::string(file).ends_with("/DejaVuSans.ttf")) << file;

    // Results are cut to fit and still end in a zero: six bytes hold "DejaV", four bytes hold
    // three characters of the path.
    char shortName[6];
    char shortFile[4];
    ASSERT_TRUE(FindFontFile("DejaVu Sans", shortName, sizeof shortName, shortFile, sizeof shortFile));
    EXPECT_STREQ(shortName, "DejaV");
    EXPECT_EQ(std::strlen(shortFile), 3u);

    // Old text in the buffers shows that a failed search empties them, so a caller does not go on
    // with a stale name.
    std::strcpy(name, "old");
    std::strcpy(file, "old");
    EXPECT_FALSE(FindFontFile("", name, sizeof name, file, sizeof file));
    EXPECT_STREQ(name, "");
    EXPECT_STREQ(file, "");
    EXPECT_FALSE(FindFontFile("DejaVu Sans", nullptr, 0, file, sizeof file));
    EXPECT_FALSE(FindFontFile("No Such Face Anywhere", name, sizeof name, file, sizeof file));

    // The test creates none of these files. The upper-case extension and the compressed .pcf.gz
    // both have to be recognised.
    EXPECT_TRUE(IsBitmapFontFile("/usr/share/fonts/X11/misc/6x13.pcf.gz"));
    EXPECT_TRUE(IsBitmapFontFile("/opt/fonts/SERIFE.FON"));
    EXPECT_FALSE(IsBitmapFontFile("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"));

    char system[64];
    int code = -1;
    ASSERT_TRUE(GetSystemVersionName(system, sizeof system, &code));
    EXPECT_EQ(code, 0);
    // The expected prefix comes from uname on the running machine, so the check does not fix one
    // system name.
    utsname info{};
    uname(&info);
    EXPECT_TRUE(std::string(system).starts_with(std::string(info.sysname) + " ")) << system;
    char tiny[4];
    ASSERT_TRUE(GetSystemVersionName(tiny, sizeof tiny, &code));
    EXPECT_EQ(std::strlen(tiny), 3u);
}

// The leftmost column holding a pixel near the colour, or -1.
int LeftmostNear(const QImage& image, QColor colour)
{
    // Columns form the outer loop, so the first hit is the leftmost. The tolerance of 40 per
    // channel accepts slightly blended glyph edges but not white, which differs from red by 255 in
    // green and blue.
    for (int x = 0; x < image.width(); ++x)
        for (int y = 0; y < image.height(); ++y) {
            const QColor c(image.pixel(x, y));
            if (std::abs(c.red() - colour.red()) < 40 && std::abs(c.green() - colour.green()) < 40 &&
                std::abs(c.blue() - colour.blue()) < 40)
                return x;
        }
    return -1;
}

TEST(FontFaceCombo, FacesMarksAndTheSampleColumn)
{
    TestApp();
    CFontFaceCombo combo;
    EXPECT_EQ(combo.m_sampleColor, MakeRgb(60, 0, 0));
    EXPECT_EQ(combo.m_mode, 2);
    EXPECT_EQ(combo.m_sampleText, QStringLiteral("abcdeABCDE"));
    // The counter is static and may already have risen in other tests, so the difference is what
    // counts.
    const int listingsBefore = CInstalledFontList::ListingsMade();
    combo.FillFaces();
    // The installed fonts are listed once for the whole fill.
    EXPECT_EQ(CInstalledFontList::ListingsMade() - listingsBefore, 1);
    ASSERT_EQ(combo.count(), QFontDatabase::families().size());
    EXPECT_EQ(combo.currentIndex(), 0);
    // Each face's marks are what a lookup of its own finds.
    for (int i = 0; i < combo.count(); ++i) {
        char name[260], file[260];
        const QByteArray face = combo.itemText(i).toUtf8();
        // Rebuilds the expected marks one face at a time. Scalability gives the first guess; a
        // bitmap file overrides it, and a signature table adds the OpenType bit. FillFaces must
        // agree although it lists the fonts once.
        int want = QFontDatabase::isSmoothlyScalable(combo.itemText(i)) ? kFontTrueType : kFontRaster;
        if (FindFontFile(face.constData(), name, sizeof name, file, sizeof file)) {
            if (IsBitmapFontFile(file))
                want = kFontRaster;
            else if (HasSignatureTable(file))
                want |= kFontOpenType;
        }
        EXPECT_EQ(combo.itemData(i).toInt(), want) << face.constData();
    }
    const int sans = combo.findText(QStringLiteral("DejaVu Sans"));
    ASSERT_GE(sans, 0);
    EXPECT_TRUE(combo.itemData(sans).toInt() & kFontTrueType);

    // The shortest and the longest name among the faces.
    int shortest = 0, longest = 0;
    for (int i = 0; i < combo.count(); ++i) {
        if (combo.NameWidth(i) < combo.NameWidth(shortest))
            shortest = i;
        if (combo.NameWidth(i) > combo.NameWidth(longest))
            longest = i;
    }
    // The two sample positions compared below differ by this width. More than 20 pixels keeps them
    // apart, given that each check allows 3.
    ASSERT_GT(combo.NameWidth(longest) - combo.NameWidth(shortest), 20);
    EXPECT_EQ(combo.WidestName(), combo.NameWidth(longest));

    // Mode 2: in the edit part the sample follows the selected name; in the
    // list it starts at the common column.
    combo.m_sampleColor = MakeRgb(255, 0, 0);
    // The shortest name separates the two rules best: the sample starts close behind it in the
    // edit part, but at the far common column in the list.
    combo.setCurrentIndex(shortest);
    combo.resize(500, 32);
    const QImage edit = combo.grab().toImage().convertToFormat(QImage::Format_RGB32);
    QStyleOptionComboBox option;
    option.initFrom(&combo);
    const QRect field = combo.style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, &combo);
    // Text start, the width of this name and a gap of 20 give the expected column. The tolerance
    // of 3 covers the space a glyph leaves at its left edge.
    const int own = CFontFaceCombo::TextStart(field.left()) + combo.NameWidth(shortest) + 20;
    const int x = LeftmostNear(edit, Qt::red);
    EXPECT_NEAR(x, own, 3);

    QImage list(500, 30, QImage::Format_RGB32);
    list.fill(Qt::white);
    {
        QPainter painter(&list);
        combo.DrawItem(painter, QRect(0, 0, 500, 30), shortest, false, false, false);
    }
    EXPECT_NEAR(LeftmostNear(list, Qt::red), CFontFaceCombo::TextStart(0) + combo.WidestName() + 20, 3);

    // Modes 0, 1 and 4 reset the widest widths when measuring.
    combo.m_mode = 4;
    // Measuring a single item in mode 4 sets both widest widths back to 0, discarding what the
    // fill had found.
    combo.MeasureItem(0);
    EXPECT_EQ(combo.WidestName(), 0);
    EXPECT_EQ(combo.WidestSample(), 0);
}

TEST(GradientProgress, ShadesFillAndCaption)
{
    struct ShadeCase {
        COLORREF in, light, dark;
    };
    // A channel changes by 51 only if the result stays within 0 to 255; otherwise it keeps its
    // value and is not clamped. So 230 stays 230 when lightened, 204 becomes 255, and 40 stays 40
    // when darkened while 51 becomes 0.
    const ShadeCase shades[] = {
        {MakeRgb(230, 100, 204), MakeRgb(230, 151, 255), MakeRgb(179, 49, 153)},
        {MakeRgb(40, 51, 255), MakeRgb(91, 102, 255), MakeRgb(40, 0, 204)},
        {MakeRgb(0, 0, 0), MakeRgb(51, 51, 51), MakeRgb(0, 0, 0)},
    };
    for (const ShadeCase& c : shades) {
        EXPECT_EQ(LightenBy51(c.in), c.light);
        EXPECT_EQ(DarkenBy51(c.in), c.dark);
    }
    // Each channel is the mean of the two, rounded down: (160 + 105) / 2 = 132.5 gives 132.
    EXPECT_EQ(BlendShadows(MakeRgb(160, 160, 160), MakeRgb(105, 105, 105)), MakeRgb(132, 132, 132));
    EXPECT_EQ(BlendShadows(MakeRgb(100, 100, 100), MakeRgb(105, 105, 105)), MakeRgb(102, 102, 102));

    EXPECT_EQ(ProgressCaption(0, 200, 50, ""), "25 %");
    EXPECT_EQ(ProgressCaption(0, 200, 50, "testo"), "25 % (testo)");
    // An empty range would divide by zero, so it has to be handled apart and reads 0 %.
    EXPECT_EQ(ProgressCaption(10, 10, 10, ""), "0 %");
    EXPECT_EQ(ProgressExtent(0, 200, 50, 200), 50);
    // The extent is measured from the lower limit and truncated: 100 of 200 steps across 201
    // pixels is 100.5, so 100.
    EXPECT_EQ(ProgressExtent(-100, 100, 0, 201), 100);

    TestApp();
    CGradientProgressCtrl bar;
    bar.SetColor(MakeRgb(230, 60, 20));
    EXPECT_EQ(bar.GetColor(), MakeRgb(230, 60, 20));
    EXPECT_EQ(RedOf(bar.Shade(kShadeLight1)), 230);
    // Three steps of 51 take green from 60 to 213 and blue from 20 to 173. Red stays at 230, since
    // 281 would not fit.
    EXPECT_EQ(bar.Shade(kShadeLight3), MakeRgb(230, 213, 173));
    bar.resize(200, 20);
    // The range equals the width of 200 pixels, so value 50 puts the end of the fill at x = 50 and
    // the columns below can be named directly.
    bar.setRange(0, 200);
    bar.setValue(50);
    const QImage image = bar.grab().toImage().convertToFormat(QImage::Format_RGB32);
    // COLORREF and QRgb keep red and blue in opposite places, so shades are rebuilt channel by
    // channel before comparing.
    auto rgb = [](COLORREF c) { return qRgb(RedOf(c), GreenOf(c), BlueOf(c)); };
    const QRgb background = bar.palette().color(QPalette::Button).rgb();
    EXPECT_EQ(image.pixel(30, 10), rgb(bar.Shade(kShadeLight3)));
    EXPECT_EQ(image.pixel(49, 10), rgb(bar.Shade(kShadeDark2)));   // c - 1
    EXPECT_EQ(image.pixel(50, 10), rgb(bar.Shade(kShadeBlend)));   // c
    EXPECT_EQ(image.pixel(51, 10), rgb(bar.Shade(kShadeShadow)));  // c + 1
    EXPECT_EQ(image.pixel(60, 3), background);
    EXPECT_EQ(image.pixel(0, 5), rgb(bar.Shade(kShadeBase)));
    EXPECT_EQ(image.pixel(30, 19), rgb(bar.Shade(kShadeShadow)));  // the window's bottom line
    // The caption in the middle: black text over its white copy one pixel
    // down and right; a caption text makes it wider.
    auto captionSpan = [](const QImage& im) {
        // Without black pixels left stays at the width and right at -1. The check that right is
        // not less than left then fails, so a missing caption is noticed.
        int left = im.width(), right = -1, white = 0;
        for (int y = 0; y < im.height() - 1; ++y)
            for (int x = 0; x < im.width() - 1; ++x) {
                if (im.pixel(x, y) == qRgb(0, 0, 0)) {
                    left = std::min(left, x);
                    right = std::max(right, x);
                }
                white += im.pixel(x, y) == qRgb(255, 255, 255);
            }
        return std::make_tuple(left, right, white);
    };
    const auto [left, right, white] = captionSpan(image);
    EXPECT_GT(white, 0);
    ASSERT_GE(right, left);
    // The middle of a 200-pixel bar is about 99. The tolerance allows for uneven space around the
    // glyphs.
    EXPECT_NEAR((left + right) / 2, 99, 4);
    bar.SetText("testo");
    EXPECT_EQ(bar.GetText(), "testo");
    const auto [left2, right2, white2] = captionSpan(bar.grab().toImage().convertToFormat(QImage::Format_RGB32));
    EXPECT_GT(right2 - left2, right - left + 20);
    EXPECT_NEAR((left2 + right2) / 2, 99, 4);
}

TEST(FontFaceCombo, MarksByTypeBits)
{
    TestApp();
    CFontFaceCombo combo;
    combo.m_mode = 1;
    // The three items share one text and differ in their type bits, so a difference in the area
    // examined comes from the mark alone.
    combo.addItem(QStringLiteral("DejaVu Sans"), kFontTrueType);
    combo.addItem(QStringLiteral("DejaVu Sans"), kFontTrueType | kFontOpenType);
    combo.addItem(QStringLiteral("DejaVu Sans"), kFontRaster);
    // The marks differ in their ink: blue for TrueType, red for OpenType.
    auto inkAt = [&](int index) {
        QImage image(200, 20, QImage::Format_RGB32);
        image.fill(Qt::white);
        QPainter painter(&image);
        combo.DrawItem(painter, QRect(0, 0, 200, 20), index, false, false, false);
        painter.end();
        std::set<QRgb> colours;
        // Looks at columns 5 to 19 of rows 1 to 16, where the mark is drawn, so that the text to
        // its right does not add colours.
        for (int y = 1; y < 17; ++y)
            for (int x = 5; x < 20; ++x)
                colours.insert(image.pixel(x, y) & 0xFFFFFF);
        return colours;
    };
    const auto trueType = inkAt(0);
    const auto openType = inkAt(1);
    const auto raster = inkAt(2);
    EXPECT_TRUE(trueType.count(0x0000A0));
    EXPECT_FALSE(trueType.count(0xC80000));
    // An OpenType face has both bits set, yet just the red mark may show: it replaces the blue
    // one.
    EXPECT_TRUE(openType.count(0xC80000));
    EXPECT_FALSE(openType.count(0x0000A0));
    EXPECT_FALSE(raster.count(0x0000A0) || raster.count(0xC80000));
    EXPECT_FALSE(trueType.count(0x00FF00)) << "the key colour is transparent";
}

TEST(GradientProgress, VerticalBar)
{
    TestApp();
    CGradientProgressCtrl bar;
    bar.setOrientation(Qt::Vertical);
    bar.SetColor(MakeRgb(200, 120, 30));
    bar.resize(20, 100);
    bar.setRange(0, 100);
    bar.setValue(60);
    auto rgb = [](COLORREF c) { return qRgb(RedOf(c), GreenOf(c), BlueOf(c)); };
    // A vertical bar fills from the bottom. Value 60 of 100 on a height of 100 puts the top edge
    // of the fill at y = 40, so row 30 is background and row 60 lies inside.
    QImage image = bar.Render();
    const QRgb background = bar.palette().color(QPalette::Button).rgb();
    EXPECT_EQ(image.pixel(10, 30), background);               // above y = 100 - 60
    EXPECT_EQ(image.pixel(10, 60), rgb(bar.Shade(kShadeLight3)));
    EXPECT_EQ(image.pixel(0, 70), rgb(bar.Shade(kShadeDark1)));  // (a, d-1) to (a, b+1)
    EXPECT_EQ(image.pixel(1, 70), rgb(bar.Shade(kShadeBase)));   // (a+1, d-2) to (a+1, b+1)
    EXPECT_EQ(image.pixel(10, 99), rgb(bar.Shade(kShadeDark2)));

    // Under 4 pixels high: a base box outlined in dark 1.
    bar.setValue(3);
    image = bar.Render();
    EXPECT_EQ(image.pixel(0, 97), rgb(bar.Shade(kShadeDark1)));
    EXPECT_EQ(image.pixel(10, 98), rgb(bar.Shade(kShadeBase)));
    EXPECT_EQ(image.pixel(10, 96), background);
}

TEST(GradientProgress, StripesMoveOnTheTimer)
{
    TestApp();
    CGradientProgressCtrl bar;
    bar.resize(120, 16);
    EXPECT_FALSE(bar.GetIndeterminate());
    bar.SetIndeterminate(true);
    EXPECT_TRUE(bar.GetIndeterminate());
    EXPECT_TRUE(bar.StripeTimerActive());
    EXPECT_EQ(bar.StripeOffset(), 0);
    const QImage first = bar.Render();
    // The handler is called directly, so the test moves the stripes one step at a time without
    // waiting for the real timer.
    bar.OnTimer(CGradientProgressCtrl::kStripeTimer);
    EXPECT_EQ(bar.StripeOffset(), 1);
    EXPECT_NE(bar.Render(), first);
    bar.OnTimer(7);  // another timer
    EXPECT_EQ(bar.StripeOffset(), 1);
    // One step was made above, and 19 more make 20, the distance between stripes. The offset wraps
    // to 0 and the picture equals the first one, so the motion has no jump.
    for (int i = 0; i < 19; ++i)
        bar.OnTimer(CGradientProgressCtrl::kStripeTimer);
    EXPECT_EQ(bar.StripeOffset(), 0);
    EXPECT_EQ(bar.Render(), first);
    EXPECT_TRUE(bar.StripeTimerActive());
    bar.SetIndeterminate(false);
    EXPECT_FALSE(bar.StripeTimerActive());

    // Each stripe: nine shaded lines at 45 degrees, 20 pixels apart.
    const auto stripes = HorizontalStripes(0, 0, 40, 10, 0);
    // Four stripes of nine lines cover the box, so entry 9 opens the second stripe. Its x is -9 +
    // 20 = 11, and its dark line starts at 11 - 10 = 1.
    ASSERT_EQ(stripes.size(), 4u * 9u);
    EXPECT_EQ(stripes[0].shade, kShadeDark2);
    // The first starts at x = a + offset + h - 19 = -9: its dark line runs
    // from (x - h, b) to (x, d).
    EXPECT_EQ(stripes[0].points[0], (DrawPoint{-19, 0}));
    EXPECT_EQ(stripes[0].points[1], (DrawPoint{-9, 10}));
    EXPECT_EQ(stripes[1].shade, kShadeDark1);
    EXPECT_EQ(stripes[1].points[0], (DrawPoint{-18, 0}));
    EXPECT_EQ(stripes[5].shade, kShadeLight2);
    EXPECT_EQ(stripes[5].points[0], (DrawPoint{-13, 0}));  // k = 6: k = 5 is the fill
    EXPECT_EQ(stripes[9].points[0], (DrawPoint{1, 0}));
    // A box without width or without height yields no lines at all.
    EXPECT_TRUE(HorizontalShading(5, 0, 5, 10).empty());
    EXPECT_TRUE(VerticalShading(0, 7, 10, 7).empty());
}

// Both calls go into one list, so the test can check their order as well as their arguments.
class RecordingViewer : public IViewerWheelTarget {
public:
    void SetFocus() override { calls.push_back("SetFocus"); }
    void SetMinRequestTextureChange(int value, int mode) override
    {
        calls.push_back(std::to_string(value) + "," + std::to_string(mode));
    }
    std::vector<std::string> calls;
};

void Wheel(QWidget* w, int delta)
{
    // The amount is passed as the vertical angle delta. sendEvent delivers the event before it
    // returns, so an event on the stack is enough and the caller can check the result at once.
    QWheelEvent event(QPointF(5, 5), QPointF(w->mapToGlobal(QPoint(5, 5))), QPoint(), QPoint(0, delta), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(w, &event);
}

TEST(ViewerSlider, WheelGoesToTheViewerAndTheSliderStays)
{
    TestApp();
    CViewerSliderWnd slider;
    slider.setRange(0, 100);
    slider.setValue(40);
    slider.resize(200, 24);
    Wheel(&slider, 120);  // no viewer: nothing
    // Arrow and End keys would move an ordinary slider. Here the value stays at 40.
    QTest::keyClick(&slider, Qt::Key_Right);
    QTest::keyClick(&slider, Qt::Key_End);
    EXPECT_EQ(slider.value(), 40);

    RecordingViewer viewer;
    slider.SetViewer(&viewer);
    Wheel(&slider, 120);
    Wheel(&slider, -240);
    Wheel(&slider, 40000);  // passed on as a signed 16-bit value
    // Focus goes to the viewer before each change. The delta 40000 does not fit in a signed 16-bit
    // value and arrives as 40000 - 65536 = -25536.
    const std::vector<std::string> expected = {"SetFocus", "120,-999", "SetFocus", "-240,-999", "SetFocus",
                                               "-25536,-999"};
    EXPECT_EQ(viewer.calls, expected);
    EXPECT_EQ(slider.value(), 40);
}

// Acts as parent widget and message receiver in one object. The bar gets just the parent through
// Create, so it has to reach the notify interface from there.
class NotifyHost : public QWidget, public IControlNotify {
public:
    void OnControlNotify(unsigned message, intptr_t wParam, intptr_t lParam) override
    {
        messages.push_back({message, wParam, lParam});
    }
    struct Message {
        unsigned code;
        intptr_t wParam, lParam;
    };
    std::vector<Message> messages;
};

TEST(SplitterBar, ReleaseClampsButReportsTheUnclampedPosition)
{
    TestApp();
    NotifyHost host;
    host.setGeometry(100, 100, 200, 200);
    host.show();
    QWidget other(&host);
    other.setGeometry(0, 0, 200, 90);
    CSplitterBar bar;
    ASSERT_TRUE(bar.Create(&host, QRect(0, 100, 200, 6), 999, true));
    EXPECT_EQ(bar.LowerLimit(), 0);
    EXPECT_EQ(bar.UpperLimit(), 200);
    EXPECT_EQ(bar.CursorId(), kCursorSplitHorizontalBar);
    EXPECT_EQ(bar.cursor().shape(), Qt::SplitVCursor);

    // A move without the button held does nothing.
    QTest::mouseMove(&bar, QPoint(5, 3));
    EXPECT_FALSE(bar.IsDragging());
    EXPECT_EQ(bar.Tracker(), nullptr);

    QTest::mousePress(&bar, Qt::LeftButton, Qt::NoModifier, QPoint(5, 3));
    EXPECT_TRUE(bar.IsDragging());
    ASSERT_NE(bar.Tracker(), nullptr);
    EXPECT_EQ(bar.Tracker()->geometry().size(), bar.size());
    const QPoint release(5, -150);  // 50 pixels above the host
    // Worked out before the release, because the release moves the bar and mapToGlobal would then
    // give a different answer.
    const int screenY = bar.mapToGlobal(release).y();
    QTest::mouseRelease(&bar, Qt::LeftButton, Qt::NoModifier, release);
    EXPECT_FALSE(bar.IsDragging());
    // The release point lies at 100 - 150 = -50 in the host, so the bar stops at the limit 0. The
    // message still carries the screen position of -50, so a receiver has to apply the limits
    // itself.
    EXPECT_EQ(bar.y(), 0);
    ASSERT_EQ(host.messages.size(), 1u);
    EXPECT_EQ(host.messages[0].code, kMsgSplitterMoved);
    EXPECT_EQ(host.messages[0].wParam, screenY);
    EXPECT_EQ(host.messages[0].wParam, host.mapToGlobal(QPoint(0, -50)).y());
    EXPECT_EQ(host.messages[0].lParam, reinterpret_cast<intptr_t>(&bar));
    // Without panes nothing else moved.
    EXPECT_EQ(other.geometry(), QRect(0, 0, 200, 90));
    bar.RecalcLayout();
    EXPECT_EQ(other.geometry(), QRect(0, 0, 200, 90));

    // Placing works only for the bar's own orientation.
    const QRect before = bar.geometry();
    // This bar is horizontal, so PlaceLeftOf must leave it alone; PlaceBelow is its counterpart.
    // The vertical bar further down is tested the other way round.
    bar.PlaceLeftOf(&other, 35, 10);
    EXPECT_EQ(bar.geometry(), before);
    const int f = GetSplitterMetrics().frame;
    QWidget lower(&host);
    lower.setGeometry(10, 120, 150, 60);
    bar.PlaceBelow(&lower);
    // The bar takes the left edge and width of the widget and overlaps its top by two pixels. Its
    // thickness comes from the system frame metric, not from the six pixels given to Create.
    EXPECT_EQ(bar.geometry(), QRect(10, 120 - f + 2, 150, f));

    CSplitterBar vertical;
    ASSERT_TRUE(vertical.Create(&host, QRect(100, 0, 6, 200), 999, false));
    EXPECT_EQ(vertical.CursorId(), kCursorSplitVerticalBar);
    vertical.PlaceBelow(&lower);
    EXPECT_EQ(vertical.geometry(), QRect(100, 0, 6, 200));
    vertical.PlaceLeftOf(&lower, 35, 10);
    // The bar starts 35 above the widget, at 85, and the height 60 grows by 35 + 10 to 105, so it
    // reaches 10 below.
    EXPECT_EQ(vertical.geometry(), QRect(10 + 2 - f, 120 - 35, f, 60 + 45));
}

TEST(SplitterBar, PanesFollowTheBar)
{
    TestApp();
    NotifyHost host;
    host.setGeometry(50, 50, 200, 200);
    host.show();
    QWidget first(&host), second(&host);
    first.setGeometry(0, 0, 200, 100);
    second.setGeometry(0, 100, 200, 100);
    CSplitterBar bar;
    ASSERT_TRUE(bar.Create(&host, QRect(0, 0, 200, 4), 999, true));
    // SetPanes moves the bar from y = 0 to the seam at 100, centred by half the frame. The limits
    // become the top of the first pane and the bottom of the second.
    bar.SetPanes(&first, &second);
    const auto m = GetSplitterMetrics();
    EXPECT_EQ(bar.y(), 100 - m.frame / 2);
    EXPECT_EQ(bar.LowerLimit(), 0);
    EXPECT_EQ(bar.UpperLimit(), 200);
    QTest::mousePress(&bar, Qt::LeftButton, Qt::NoModifier, QPoint(5, 1));
    // Mouse positions are relative to the bar, so this drags it up by about 40 pixels. The panes
    // are checked after the release.
    QTest::mouseMove(&bar, QPoint(5, -40));
    QTest::mouseRelease(&bar, Qt::LeftButton, Qt::NoModifier, QPoint(5, -40));
    const QRect r = bar.geometry();
    // Each pane runs under the bar by one border width, while the outer edges stay at 0 and 199.
    // QRect::bottom is the last row inside, hence the + 1 below.
    EXPECT_EQ(first.geometry(), QRect(0, 0, 200, r.top() + m.border));
    EXPECT_EQ(second.geometry().top(), r.bottom() + 1 - m.border);
    EXPECT_EQ(second.geometry().bottom(), 199);
    EXPECT_EQ(host.messages.size(), 1u);

    // Painting: black inside a frame of RGB 36, 36, 36.
    const QImage image = bar.grab().toImage().convertToFormat(QImage::Format_RGB32);
    EXPECT_EQ(image.pixel(0, 0), qRgb(36, 36, 36));
    // The bar's thickness depends on the metrics. At two pixels or fewer the frame leaves no
    // inside to look at.
    if (image.height() > 2) {
        EXPECT_EQ(image.pixel(5, 1), qRgb(0, 0, 0));
    }
}

TEST(OutlinedText, StretchingDoublesEveryX)
{
    TestApp();
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(20);
    TextOutline outline;
    ASSERT_TRUE(GetTextOutline(font, QStringLiteral("Vortana"), &outline));
    ASSERT_EQ(outline.points.size(), outline.types.size());
    EXPECT_EQ(outline.types.front(), kPathMoveTo);
    std::set<int> kinds;
    for (uint8_t t : outline.types)
        kinds.insert(t & ~kPathCloseFigure);
    EXPECT_TRUE(kinds.count(kPathLineTo) || kinds.count(kPathBezierTo));
    for (uint8_t t : outline.types)
        EXPECT_TRUE(t == 6 || t == 2 || t == 3 || t == 4 || t == 5) << int(t);

    // The height is kept and the width doubled, with the origin at x = 7, so a point at x = 10
    // lands at 7 + 20 = 27.
    const std::vector<DrawPoint> stretched =
        StretchOutline(outline, 7, 30, outline.extentHeight, 2 * outline.extentWidth);
    ASSERT_EQ(stretched.size(), outline.points.size());
    for (size_t i = 0; i < stretched.size(); ++i) {
        const DrawPoint p = outline.points[i];
        // Points left of the origin, which a glyph may have, are left out of the exact check.
        if (p.x >= 0) {
            EXPECT_EQ(stretched[i].x - 7, 2 * p.x) << i;
        }
    }

    // Drawn: the ink stays inside the stretched box.
    QImage image(300, 60, QImage::Format_RGB32);
    image.fill(Qt::white);
    {
        QPainter painter(&image);
        painter.setFont(font);
        painter.setPen(QPen(Qt::black, 1));
        painter.setBrush(Qt::black);
        EXPECT_TRUE(DrawStretchedText(painter, 20, 40, 30, 200, QStringLiteral("Vortana")));
        EXPECT_FALSE(DrawStretchedText(painter, 20, 40, 30, 200, QString()));
    }
    int left = 300, right = -1;
    for (int y = 0; y < 60; ++y)
        for (int x = 0; x < 300; ++x)
            if (image.pixel(x, y) == qRgb(0, 0, 0)) {
                left = std::min(left, x);
                right = std::max(right, x);
            }
    // The text starts at 20 and is stretched to 200, so its ink should end near 220. The right
    // side gets more tolerance because the space beside the last glyph is stretched too.
    EXPECT_NEAR(left, 20, 4);
    EXPECT_NEAR(right, 220, 8);
}

TEST(OutlinedText, GuideLinesAndTheirMessages)
{
    TestApp();
    std::vector<std::string> shown;
    // The hook takes the place of the message box, so the test does not stop for input. It records
    // text, caption and icon bits as one string and answers OK.
    SetExtMessageBoxHook([&](const CString& text, const CString& caption, int style) {
        shown.push_back(std::string(text.c_str()) + "|" + caption.c_str() + "|" +
                        std::to_string(style & MB_ICONMASK));
        return IDOK;
    });
    struct Case {
        std::vector<DrawPoint> line;
        bool ok;
        size_t count;
    };
    // Segments turn into pixel steps without the final end point: 10 for the first case, 3 + 3 for
    // the second, where the diagonal needs three steps. Two equal points give none, so the call
    // fails.
    const Case cases[] = {
        {{{0, 0}, {10, 0}}, true, 10},
        {{{0, 0}, {3, 3}, {3, 0}}, true, 6},
        {{{5, 5}, {5, 5}}, false, 0},
        {{{0, 0}, {64000, 0}}, true, 64000},
    };
    for (const Case& c : cases) {
        std::vector<DrawPoint> line = c.line;
        EXPECT_EQ(DensifyGuideLine(line), c.ok);
        EXPECT_EQ(line.size(), c.count);
    }
    // The zero-length line failed above without a message, so no text may have been recorded up to
    // here.
    EXPECT_TRUE(shown.empty());
    std::vector<DrawPoint> line{{0, 0}, {10, 0}};
    DensifyGuideLine(line);
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(line[static_cast<size_t>(i)], (DrawPoint{i, 0}));
    std::vector<DrawPoint> corner{{0, 0}, {3, 3}, {3, 0}};
    DensifyGuideLine(corner);
    const std::vector<DrawPoint> cornerPixels{{0, 0}, {1, 1}, {2, 2}, {3, 3}, {3, 2}, {3, 1}};
    EXPECT_EQ(corner, cornerPixels);

    std::vector<DrawPoint> one{{4, 4}};
    EXPECT_FALSE(DensifyGuideLine(one));
    EXPECT_TRUE(one.empty());
    std::vector<DrawPoint> far{{0, 0}, {70000, 0}};
    EXPECT_FALSE(DensifyGuideLine(far));
    EXPECT_TRUE(far.empty());
    // Coordinates far apart must not wrap the count into range.
    std::vector<DrawPoint> huge{{-2000000000, 0}, {2000000000, 0}, {-2000000000, 0}};
    EXPECT_FALSE(DensifyGuideLine(huge));
    // The hook refers to the local vector, so it is removed before this function ends. A later
    // message would otherwise write to a destroyed object.
    SetExtMessageBoxHook({});
    const std::vector<std::string> expected = {
        "You need at least two points for a guide line.|Not enough points!|16",
        "Make your guide lines a bit shorter please!|Too many points!|16",
        "Make your guide lines a bit shorter please!|Too many points!|16",
    };
    EXPECT_EQ(shown, expected);
}

TEST(OutlinedText, BendingBetweenStraightLines)
{
    TextOutline outline;
    // Besides three ordinary points there is one left of the start and one with a negative y, to
    // test both ways of falling outside the text box.
    outline.points = {{0, 0}, {50, 10}, {100, 20}, {-5, 3}, {20, -4}};
    outline.types = {kPathMoveTo, kPathLineTo, kPathLineTo, kPathLineTo, kPathLineTo | kPathCloseFigure};
    outline.extentWidth = 100;
    outline.extentHeight = 20;
    std::vector<DrawPoint> top, bottom;
    // 101 points, 0 to 100, so the extent of 100 still maps to an existing point at the right end.
    for (int x = 0; x < 101; ++x) {
        top.push_back({x, 0});
        bottom.push_back({x, 100});
    }
    const std::vector<DrawPoint> bent = BendOutline(outline, top, bottom);
    ASSERT_EQ(bent.size(), 5u);
    EXPECT_EQ(bent[0], (DrawPoint{0, 0}));
    // Height is interpolated between the lines: y = 10 of 20 lies halfway between 0 and 100, so
    // 50. It is not limited to the gap, so y = -4 continues above the top line to -20.
    EXPECT_EQ(bent[1], (DrawPoint{50, 50}));
    EXPECT_EQ(bent[2], (DrawPoint{100, 100}));
    EXPECT_EQ(bent[3].x, 0);  // left of the start: the first point of each line
    EXPECT_EQ(bent[4].y, -20);
    EXPECT_TRUE(BendOutline(outline, {}, bottom).empty());

    // The sizes grow to the largest coordinates and do not shrink: the width rises from 3 to 100,
    // the height stays at 30 because the largest y is 20.
    int w = 3, h = 30;
    ExtendToPath(outline.points.data(), 5, &w, &h);
    EXPECT_EQ(w, 100);
    EXPECT_EQ(h, 30);

    TestApp();
    QImage image(120, 120, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    painter.setBrush(Qt::black);
    // The count of 3 takes the first three points and leaves out the two that lie outside the text
    // box.
    EXPECT_TRUE(RenderPath(painter, bent.data(), outline.types.data(), 3, false));
    painter.setFont(QFont(QStringLiteral("DejaVu Sans")));
    EXPECT_TRUE(DrawTextBetweenLines(painter, top, bottom, QStringLiteral("Ab"), true));
    // With one line empty there is nothing to bend between, so the call has to fail, just as
    // BendOutline returned no points above.
    EXPECT_FALSE(DrawTextBetweenLines(painter, top, {}, QStringLiteral("Ab"), true));
}

}  // namespace
