/*
 * Drives the whiteboard widget as a host program and a user would, and compares the results byte
 * by byte or pixel by pixel. Drawings made by small helpers go into a board, are saved as a
 * scenario and read back into a second board, which must match the first in data and picture. The
 * expected file content is put together here by hand, so a format change shows even when writer
 * and reader still agree. Other cases use damaged files, reveal strokes, hatching, text shadows
 * and mouse input. The fixture's temporary folder holds the files, starting with the still used as
 * background.
 */
#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <QTest>

#include <cstring>
#include <fstream>

#include "DibDraw.h"
#include "LavagnaScenario.h"
#include "LavagnaWnd.h"
#include "QtTestApp.h"

namespace {

// A file that cannot be opened gives an empty vector, not an error, so a comparison with expected
// bytes then fails on the content.
std::vector<uint8_t> ReadAll(const QString& path)
{
    std::ifstream in(path.toStdString(), std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The stream is a temporary that closes at the end of the statement, so the bytes are on disk
// before the caller opens the file again.
void WriteAll(const QString& path, const std::vector<uint8_t>& bytes)
{
    std::ofstream(path.toStdString(), std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// Builds the expected file bytes item by item.
struct Bytes {
    std::vector<uint8_t> b;
    Bytes& u32(uint32_t v)
    {
        // Low byte first on any host: 65280 (0xFF00) becomes 00 FF 00 00.
        for (int i = 0; i < 4; ++i) b.push_back(uint8_t(v >> (8 * i)));
        return *this;
    }
    // The length goes in front and there is no terminator: "7" becomes 01 00 00 00 37, and an
    // empty string is just four zero bytes.
    Bytes& item(const std::string& s)
    {
        u32(uint32_t(s.size()));
        b.insert(b.end(), s.begin(), s.end());
        return *this;
    }
    Bytes& raw(const uint8_t* p, size_t n)
    {
        u32(uint32_t(n));
        b.insert(b.end(), p, p + n);
        return *this;
    }
};

lavagna::FontRecord Font(int height, const char* face)
{
    lavagna::FontRecord f;
    f.SetHeight(height);
    f.SetWeight(400);
    f.SetFaceName(face);
    return f;
}

// The low byte of a colour is red, so 0x0000FF paints red and 0xFF0000 paints blue, the reverse of
// the order in qRgb.
lavagna::Drawing Stroke(uint32_t color, uint32_t width, std::vector<lavagna::Point> pts, int hatch = 0)
{
    lavagna::Drawing d;
    d.color = color;
    d.width = width;
    d.hatch = hatch;
    d.points = std::move(pts);
    return d;
}

// A text drawing has one point, the place where the text is put, and its bytes are taken as they
// are without conversion.
lavagna::Drawing Text(const char* text, uint32_t color, int height, lavagna::Point at, bool shadow)
{
    lavagna::Drawing d;
    d.text = 1;
    d.shadow = shadow ? 1 : 0;
    d.color = color;
    d.textBytes = text;
    d.font = Font(height, "DejaVu Sans");
    d.points = {at};
    return d;
}

// A 64 x 48 background whose pixels differ from white and from each other.
QImage Still()
{
    QImage img(64, 48, QImage::Format_RGB32);
    // The largest values are 63 * 4 = 252 and 47 * 5 = 235, so no channel wraps round and each
    // position keeps a colour of its own.
    for (int y = 0; y < 48; ++y)
        for (int x = 0; x < 64; ++x) img.setPixel(x, y, qRgb(x * 4, y * 5, 100));
    return img;
}

class WhiteboardTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The application object has to exist before a test builds a widget. If one of the
        // assertions below fails, gtest skips the test body.
        TestApp();
        ASSERT_TRUE(m_dir.isValid());
        CDibImage dib;
        ASSERT_TRUE(DibFromImage(dib, Still()));
        ASSERT_TRUE(dib.SaveBmp(file("still.bmp").toStdString()));
    }
    QString file(const char* name) const { return m_dir.filePath(name); }
    QTemporaryDir m_dir;
};

TEST_F(WhiteboardTest, GoldenScenarioBytesAndRedrawAfterLoading)
{
    CLavagnaWnd board;
    board.resize(64, 48);
    ASSERT_TRUE(board.SetBackgroundImage(file("still.bmp")));
    board.m_penWidth = 7;
    board.m_penColor = 0x00FF00;
    board.m_hatch = 1;
    board.AddDrawing(Stroke(255, 3, {{2, 2}, {60, 40}}));
    board.AddDrawing(Stroke(0xFF0000, 6, {{5, 30}, {50, 30}}, 1));
    board.AddDrawing(Stroke(lavagna::kRevealColor, 5, {{10, 5}, {10, 40}}));
    board.AddDrawing(Text("Ab", 0x00FFFF, 16, {20, 20}, true));
    ASSERT_TRUE(board.SaveScenario(file("s.lav")));

    Bytes e;
    // The board's settings come first, as decimal text: pen width 7, colour 0x00FF00 as 65280 and
    // hatch 1. The last of the seven items is the number of drawings that follow.
    e.item("1").item("").item("7").item("65280").item("1").item("0").item("4");
    // Appends one drawing as the file should hold it. The numeric fields are text items, but the
    // points are binary: two points give the count 2, the byte length 16 and then four 32-bit
    // coordinates, 24 bytes in all.
    auto drawing = [&](const lavagna::Drawing& d, const char* color, const char* hatch, const char* text, const char* shadow) {
        e.item("1").item(std::to_string(d.width)).item(color).item(hatch).item(text).item(shadow);
        e.raw(d.font.bytes.data(), 60).item(d.textBytes);
        e.u32(uint32_t(d.points.size())).u32(uint32_t(8 * d.points.size()));
        for (const auto& p : d.points) e.u32(uint32_t(p.x)).u32(uint32_t(p.y));
    };
    drawing(board.Drawings()[0], "255", "0", "0", "0");
    drawing(board.Drawings()[1], "16711680", "1", "0", "0");
    // The reveal colour is written as an unsigned number, 4294967295, and not as -1.
    drawing(board.Drawings()[2], "4294967295", "0", "0", "0");
    drawing(board.Drawings()[3], "65535", "0", "1", "1");
    EXPECT_EQ(ReadAll(file("s.lav")), e.b);
    // The font record: height, weight and the face name at their offsets.
    const auto& fb = board.Drawings()[3].font.bytes;
    EXPECT_EQ(fb[0], 16);
    // The weight is stored low byte first: 400 is 0x190, so the bytes are 0x90 and 0x01.
    EXPECT_EQ(fb[16] | (fb[17] << 8), 400);
    // The name is read up to its zero byte. It starts at 28 in a record of 60 bytes, which leaves
    // 32 bytes for the name and its terminator.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(fb.data() + 28)), "DejaVu Sans");

    // The second board gets the same size and still before loading. The reveal stroke shows the
    // still, so the two pictures could not match without it.
    const QImage before = board.Render();
    CLavagnaWnd again;
    again.resize(64, 48);
    ASSERT_TRUE(again.SetBackgroundImage(file("still.bmp")));
    ASSERT_TRUE(again.LoadScenario(file("s.lav")));
    EXPECT_EQ(again.Drawings(), board.Drawings());
    EXPECT_EQ(again.m_penWidth, 7u);
    EXPECT_EQ(again.m_penColor, 0x00FF00u);
    EXPECT_EQ(again.m_hatch, 1);
    EXPECT_EQ(again.Render(), before);
}

// Pins the settings of a fresh board, width 10, colour 255 and hatch 0, and shows that a count of
// zero is a valid file and not an error.
TEST_F(WhiteboardTest, EmptyBoardRoundTripsWithNoDrawings)
{
    CLavagnaWnd board;
    ASSERT_TRUE(board.SaveScenario(file("e.lav")));
    Bytes e;
    e.item("1").item("").item("10").item("255").item("0").item("0").item("0");
    EXPECT_EQ(ReadAll(file("e.lav")), e.b);
    CLavagnaWnd other;
    // The receiving board starts with a drawing and another pen width, so the checks below prove
    // that loading replaces the old state and does not add to it.
    other.AddDrawing(Stroke(255, 2, {{1, 1}}));
    other.m_penWidth = 3;
    ASSERT_TRUE(other.LoadScenario(file("e.lav")));
    EXPECT_TRUE(other.Drawings().empty());
    EXPECT_EQ(other.m_penWidth, 10u);
    // Without viewpoint bytes there is nothing to write.
    EXPECT_FALSE(other.SaveViewpointFile(file("vp.bin")));
    // The refusal must come before the file is created, or an empty one would stay behind.
    EXPECT_FALSE(QFile::exists(file("vp.bin")));
}

TEST_F(WhiteboardTest, ViewpointBytesTravelWithTheScenario)
{
    // The zero byte and the 255 are there on purpose: code that treated the data as
    // zero-terminated or as encoded text would shorten or change it.
    WriteAll(file("in.vp"), {0, 1, 2, 255, 'x'});
    CLavagnaWnd board;
    EXPECT_FALSE(board.LoadViewpointFile(file("missing.vp")));
    ASSERT_TRUE(board.LoadViewpointFile(file("in.vp")));
    ASSERT_TRUE(board.SaveScenario(file("v.lav")));
    CLavagnaWnd other;
    ASSERT_TRUE(other.LoadScenario(file("v.lav")));
    ASSERT_TRUE(other.SaveViewpointFile(file("out.vp")));
    EXPECT_EQ(ReadAll(file("out.vp")), (std::vector<uint8_t>{0, 1, 2, 255, 'x'}));
}

// Loading must be all or nothing. Each damaged file is given both to the widget and to the parser
// below it, and neither may change what it held before.
TEST_F(WhiteboardTest, BadScenarioLeavesTheBoardUnchanged)
{
    lavagna::Board good;
    good.drawings.push_back(Stroke(255, 4, {{1, 2}, {3, 4}}));
    const std::vector<uint8_t> base = lavagna::WriteScenario(good);
    // The count item follows six items of 5, 4, 6, 7, 5 and 5 bytes; the
    // points count is 24 bytes before the end (count, length, two points).
    const size_t countAt = 32;
    // Checks the offset worked out above: 5 + 4 + 6 + 7 + 5 + 5 = 32 is the length of the count
    // item, and its digit follows four bytes later. If the header changes, the test stops here
    // instead of damaging the wrong bytes.
    ASSERT_EQ(base[countAt + 4], '1');
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
    };
    // Overwrites bytes in place, so the file keeps its size and the replacement has to fit between
    // the offset and the end.
    auto with = [&](size_t at, std::vector<uint8_t> repl) {
        std::vector<uint8_t> b = base;
        std::copy(repl.begin(), repl.end(), b.begin() + long(at));
        return b;
    };
    // Each entry breaks one thing. The count of 9 promises nine drawings where one is stored, and
    // the points count of 3 disagrees with the 16 bytes that follow it. Offset 4 + 1 is the length
    // of the second item, which becomes 65535, far more than this file holds.
    std::vector<Case> cases = {
        {"negative count", with(countAt, {2, 0, 0, 0, '-', '1'})},
        {"count beyond the data", with(countAt + 4, {'9'})},
        {"points beyond the data", with(base.size() - 24, {3, 0, 0, 0})},
        {"points count negative", with(base.size() - 24, {0xFF, 0xFF, 0xFF, 0xFF})},
        {"item length past the end", with(4 + 1, {0xFF, 0xFF, 0, 0})},
        {"truncated", std::vector<uint8_t>(base.begin(), base.end() - 1)},
        {"empty", {}},
    };
    for (const Case& c : cases) {
        WriteAll(file("bad.lav"), c.bytes);
        CLavagnaWnd board;
        // Width 21 and the stroke at 7,7 differ from what the damaged files contain, so a partly
        // applied load would show.
        board.m_penWidth = 21;
        board.AddDrawing(Stroke(0xFF, 9, {{7, 7}}));
        const auto before = board.Drawings();
        EXPECT_FALSE(board.LoadScenario(file("bad.lav"))) << c.name;
        EXPECT_EQ(board.Drawings(), before) << c.name;
        EXPECT_EQ(board.m_penWidth, 21u) << c.name;
        // The target starts filled, so a parser that cleared it before finding the error would be
        // caught.
        lavagna::Board parsed = good;
        EXPECT_FALSE(lavagna::ReadScenario(c.bytes.data(), c.bytes.size(), parsed)) << c.name;
        EXPECT_EQ(parsed, good) << c.name;
    }
    CLavagnaWnd board;
    EXPECT_FALSE(board.LoadScenario(file("missing.lav")));
}

TEST_F(WhiteboardTest, RevealBringsBackTheStillAndNeedsOne)
{
    CLavagnaWnd bare;
    bare.resize(40, 30);
    const QImage blank = bare.Render();
    // Without a background there is nothing to reveal, so the stroke must leave the picture as it
    // was and not paint its marker colour.
    bare.AddDrawing(Stroke(lavagna::kRevealColor, 8, {{5, 5}, {30, 20}}));
    EXPECT_EQ(bare.Render(), blank);

    CLavagnaWnd board;
    board.resize(64, 48);
    ASSERT_TRUE(board.SetBackgroundImage(file("still.bmp")));
    // A band 20 wide around row 24 covers both pixels tested below, at x = 32 and x = 10.
    board.AddDrawing(Stroke(0x0000FF, 20, {{0, 24}, {63, 24}}));
    const QImage painted = board.Render();
    EXPECT_EQ(painted.pixel(32, 24), qRgb(255, 0, 0));
    // Order matters here: the reveal works on what was drawn before it, so it comes after the
    // band. It is 6 wide around x = 32, which leaves x = 10 painted.
    board.AddDrawing(Stroke(lavagna::kRevealColor, 6, {{32, 10}, {32, 40}}));
    const QImage revealed = board.Render();
    EXPECT_EQ(revealed.pixel(32, 24), Still().pixel(32, 24));
    EXPECT_EQ(revealed.pixel(10, 24), qRgb(255, 0, 0));  // outside the reveal
    // Undo takes the reveal away; undo on an empty board does nothing.
    board.DeleteLastDrawing();
    EXPECT_EQ(board.Render(), painted);
    board.DeleteAllDrawings();
    const QImage still = board.Render();
    board.DeleteLastDrawing();
    EXPECT_TRUE(board.Drawings().empty());
    EXPECT_EQ(board.Render(), still);
    // Board and still are both 64 x 48, so the cleared board can be compared with the still pixel
    // for pixel.
    EXPECT_EQ(still, Still());
}

TEST_F(WhiteboardTest, HatchMergesTheColourOnACheckerboard)
{
    QImage black(32, 32, QImage::Format_RGB32);
    // The small blue part tells merging from replacing: a hatched pixel must come out red and
    // still keep its blue of 0x10.
    black.fill(qRgb(0, 0, 0x10));
    CDibImage dib;
    ASSERT_TRUE(DibFromImage(dib, black));
    ASSERT_TRUE(dib.SaveBmp(file("black.bmp").toStdString()));
    CLavagnaWnd board;
    board.resize(32, 32);
    ASSERT_TRUE(board.SetBackgroundImage(file("black.bmp")));
    board.AddDrawing(Stroke(0x0000FF, 10, {{0, 16}, {31, 16}}, 1));
    const QImage img = board.Render();
    // The stroke is 10 wide around row 16. The loops stay inside it and away from its ends, where
    // the outline would decide the result.
    for (int y = 13; y < 19; ++y)
        for (int x = 4; x < 28; ++x) {
            // Even rows use 10101010 and odd rows 01010101, with the leftmost pixel in the highest
            // bit, so a pixel is set when x + y is even. At x = 4, y = 14 the mask is 0x08 and
            // 0xAA has that bit; at x = 5 the mask is 0x04 and it does not.
            const bool set = ((y % 2 == 0) ? 0xAA : 0x55) & (0x80 >> (x % 8));
            EXPECT_EQ(img.pixel(x, y), set ? qRgb(255, 0, 0x10) : qRgb(0, 0, 0x10)) << x << "," << y;
        }
    EXPECT_EQ(img.pixel(16, 2), qRgb(0, 0, 0x10));
}

TEST_F(WhiteboardTest, ShadowSitsOneFontFifteenthOff)
{
    struct Case {
        int height;
        int offset;
    };
    // Height 30 gives 2 pixels and 16 gives 1. Height 10 also gives 1 although a fifteenth of it
    // is less than a pixel, so a small font keeps a visible shadow.
    for (const Case c : {Case{10, 1}, Case{16, 1}, Case{30, 2}}) {
        CLavagnaWnd shadowed;
        shadowed.resize(120, 60);
        shadowed.AddDrawing(Text("Wg", 0x0000FF, c.height, {10, 40}, true));
        CLavagnaWnd manual;
        manual.resize(120, 60);
        // Builds the expected picture from two plain texts. The dark copy goes in first, because
        // later drawings cover earlier ones.
        manual.AddDrawing(Text("Wg", 0x1E1E1E, c.height, {10 + c.offset, 40 + c.offset}, false));
        manual.AddDrawing(Text("Wg", 0x0000FF, c.height, {10, 40}, false));
        EXPECT_EQ(shadowed.Render(), manual.Render()) << c.height;
        // One pixel further must give a different picture; otherwise the equality above would
        // prove little.
        CLavagnaWnd wrong;
        wrong.resize(120, 60);
        wrong.AddDrawing(Text("Wg", 0x1E1E1E, c.height, {10 + c.offset + 1, 40 + c.offset + 1}, false));
        wrong.AddDrawing(Text("Wg", 0x0000FF, c.height, {10, 40}, false));
        EXPECT_NE(shadowed.Render(), wrong.Render()) << c.height;
    }
}

// Answers the text question at once in place of a dialog, and counts how often it was asked.
class AnswerProvider : public IBoardTextProvider {
public:
    bool AskText(QWidget*, BoardTextAnswer& a) override
    {
        ++asked;
        // This is UTF-8 text with two characters outside ASCII, which the board has to convert
        // before it stores them.
        a.text = "Caffè €";
        a.color = 0x00FF00;
        a.font = Font(12, "DejaVu Sans");
        a.shadow = true;
        return true;
    }
    int asked = 0;
};

TEST_F(WhiteboardTest, MouseDrawsStrokesAndTextThroughTheProvider)
{
    CLavagnaWnd board;
    board.resize(80, 60);
    board.m_penWidth = 4;
    board.m_penColor = 0x123456;
    QTest::mousePress(&board, Qt::LeftButton, {}, QPoint(5, 5));
    // A move event names no button as changed but lists the left one as held, which makes it a
    // drag. sendEvent delivers it at once, so its point is stored before the release.
    QMouseEvent move(QEvent::MouseMove, QPointF(20, 15), QPointF(20, 15), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&board, &move);
    QTest::mouseRelease(&board, Qt::LeftButton, {}, QPoint(30, 25));
    ASSERT_EQ(board.Drawings().size(), 1u);
    // Press, move and release each add a point, so the stroke ends where the button was let go.
    EXPECT_EQ(board.Drawings()[0].points, (std::vector<lavagna::Point>{{5, 5}, {20, 15}, {30, 25}}));
    EXPECT_EQ(board.Drawings()[0].width, 4u);
    EXPECT_EQ(board.Drawings()[0].color, 0x123456u);

    // Text mode: the default answer is Cancel.
    board.m_textMode = 1;
    QTest::mouseClick(&board, Qt::LeftButton, {}, QPoint(10, 40));
    EXPECT_EQ(board.Drawings().size(), 1u);
    // The test keeps its own shared pointer so that it can read the counter after the click.
    auto provider = std::make_shared<AnswerProvider>();
    board.SetTextProvider(provider);
    QTest::mouseClick(&board, Qt::LeftButton, {}, QPoint(10, 40));
    ASSERT_EQ(board.Drawings().size(), 2u);
    // A click is a press and a release, but the question may come only once.
    EXPECT_EQ(provider->asked, 1);
    const auto& t = board.Drawings()[1];
    EXPECT_EQ(t.text, 1);
    EXPECT_EQ(t.shadow, 1);
    // In Windows-1252 è is 0xE8 and € is 0x80, one byte each, so the seven characters take seven
    // bytes.
    EXPECT_EQ(t.textBytes, std::string("Caff\xE8 \x80"));  // stored as Windows-1252
    EXPECT_EQ(lavagna::Cp1252ToUtf8(t.textBytes), "Caffè €");
    EXPECT_EQ(t.points, (std::vector<lavagna::Point>{{10, 40}}));
}

TEST_F(WhiteboardTest, SaveImageWritesTheBoardAt24Bits)
{
    CLavagnaWnd board;
    // The board is larger than the still on purpose: the saved file must have the still's 64 x 48
    // and not the widget's 100 x 100.
    board.resize(100, 100);
    ASSERT_TRUE(board.SetBackgroundImage(file("still.bmp")));
    board.AddDrawing(Stroke(0x00FF00, 5, {{0, 0}, {63, 47}}));
    ASSERT_TRUE(board.SaveImage(file("board.bmp")));
    CDibImage dib;
    ASSERT_TRUE(dib.LoadBmp(file("board.bmp").toStdString()));
    EXPECT_EQ(dib.GetBitCount(), 24);
    EXPECT_EQ(dib.GetWidth(), 64);
    EXPECT_EQ(dib.GetHeight(), 48);
    EXPECT_EQ(DibToImage(dib), board.Render(QSize(64, 48)));
    // The folders on this path do not exist, and saving must report that as a failure.
    EXPECT_FALSE(board.SaveImage(m_dir.filePath("no/such/dir/board.bmp")));
}

}  // namespace
