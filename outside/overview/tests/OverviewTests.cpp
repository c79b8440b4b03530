// The overview control's core: pictures with world files from folders and
// addresses, the observer drawn at the attached viewer's position and
// heading, the refresh codes, and the members nobody calls.
#include <gtest/gtest.h>

#include "ControlRegistry.h"
#include "HttpTestServer.h"
#include "OverviewCtrl.h"
#include "OverviewFixture.h"

using namespace overview_test;
using vortana::test::HttpReply;
using vortana::test::HttpRequest;
using vortana::test::HttpTestServer;

namespace {
constexpr unsigned kBlue = 0x0000C8, kRed = 0xFF0000, kGreen = 0x00FF00;
constexpr int kViewW = 200, kViewH = 160;  // twice the picture: the position (500505, 5000395) is (101, 81)
}

TEST(OverviewObserver, LandsOnTheViewersPositionTurnedToItsHeading)
{
    const auto dir = MakeFolder("ov_observer");
    COverviewCtrl c;
    ASSERT_TRUE(c.SetProject((dir / "ov.png").string().c_str()));
    ASSERT_TRUE(c.SetObserverImage((dir / "plane.png").string().c_str(), 0xFFFFFF, 270.0));
    FakeViewer viewer;
    ASSERT_EQ(c.CallMethod(10, {DispArg::Dispatch(&viewer)}, nullptr), S_OK);
    // Attaching polls the viewer once by itself, so a position is known before the first call to
    // Poll.
    EXPECT_EQ(viewer.calls, 1);
    ASSERT_TRUE(c.HasObserverPosition());
    double px = 0, py = 0;
    // A picture pixel covers 10 map units and 2 x 2 view pixels. The position is the centre of
    // column 50, row 40, so x is 50.5 * 2 = 101 and y is 40.5 * 2 = 81.
    ASSERT_TRUE(c.MapToView(500505, 5000395, kViewW, kViewH, &px, &py));
    EXPECT_DOUBLE_EQ(px, 101);
    EXPECT_DOUBLE_EQ(py, 81);

    // Each case looks at the green tip 8 pixels from the centre, the red tail 6 pixels the other
    // way, and a point 6 pixels to the side. The arrow is drawn pointing to 270, so it turns by
    // the heading minus 270: heading 0 is a quarter turn counter-clockwise, which takes the tip
    // from (109, 81) to (101, 73).
    struct Case { double heading; int tipX, tipY; int tailX, tailY; int besideX, besideY; };
    // Headings grow counter-clockwise from north, as the viewer's yaw does.
    const Case cases[] = {
        {270, 109, 81, 95, 81, 101, 75},  // east: the picture as drawn
        {0, 101, 73, 101, 87, 107, 81},   // north: tip up
        {180, 101, 89, 101, 75, 95, 81},  // south: tip down
        {90, 93, 81, 107, 81, 101, 87},   // west
    };
    for (const Case& k : cases) {
        viewer.heading = k.heading;
        ASSERT_TRUE(c.Poll());
        const std::vector<uint8_t> view = c.Compose(kViewW, kViewH);
        EXPECT_EQ(PixelOf(view, kViewW, k.tipX, k.tipY), kGreen) << k.heading;
        EXPECT_EQ(PixelOf(view, kViewW, k.tailX, k.tailY), kRed) << k.heading;
        EXPECT_EQ(PixelOf(view, kViewW, k.besideX, k.besideY), kBlue) << k.heading;  // white was left out
        EXPECT_EQ(PixelOf(view, kViewW, 10, 10), kBlue) << k.heading;
    }
    // Not flying: the viewer answers FALSE and the last position stays.
    viewer.flying = false;
    EXPECT_FALSE(c.Poll());
    // Detached: no more polls.
    ASSERT_EQ(c.CallMethod(10, {DispArg(COleVariant())}, nullptr), S_OK);
    // Counted after the detach, so an equal count below shows that Poll did not reach the viewer.
    const int calls = viewer.calls;
    EXPECT_FALSE(c.Poll());
    EXPECT_EQ(viewer.calls, calls);
    EXPECT_EQ(c.AttachedViewer(), nullptr);
}

TEST(OverviewProject, LoadsFromAPathOrATextNamingThePictureAndAnswersOnlyWhatLoaded)
{
    const auto dir = MakeFolder("ov_project");
    std::filesystem::create_directories(dir / "pics");
    Write(dir / "pics" / "Ov.PNG", PicturePng());
    Write(dir / "pics" / "Ov.PGW", std::string(kWorldFile));
    // The backslash has to work as a folder separator and the CR must not become part of the name,
    // so that the line leads to pics/Ov.PNG beside the text. The world file's extension is in
    // upper case too.
    Write(dir / "Italia.txt", std::string("pics\\Ov.PNG\r\nsecond line ignored\r\n"));
    // A PNG signature with no image behind it. The world file beside it is good, so the refusal
    // has to come from decoding the picture.
    Write(dir / "broken.png", std::string("\x89PNG\r\n\x1a\nnot really"));
    Write(dir / "broken.pgw", std::string(kWorldFile));
    Write(dir / "noworld.png", PicturePng());
    Write(dir / "badworld.png", PicturePng());
    // The fourth of the six lines is no number, which must refuse the project although the picture
    // is good.
    Write(dir / "badworld.pgw", std::string("10\n0\n0\nabc\n1\n2\n"));

    HttpTestServer server(HttpTestServer::ServeFolder(dir.string()));
    struct Case { std::string value; bool loads; };
    const Case cases[] = {
        {(dir / "ov.png").string(), true},
        {"file://" + (dir / "Italia.txt").string(), true},
        {server.BaseUrl() + "/Italia.txt", true},
        {(dir / "broken.png").string(), false},
        {(dir / "noworld.png").string(), false},
        {(dir / "badworld.png").string(), false},
        {(dir / "missing.png").string(), false},
        {server.BaseUrl() + "/missing.txt", false},
        {"file://" + (dir / "missing.txt").string(), false},
    };
    // One control takes the cases in turn. The good ones come first, so the first bad one also
    // shows that a failed load drops the project loaded before it.
    COverviewCtrl c;
    for (const Case& k : cases) {
        // The put answers S_OK even when nothing loads. The failure shows in the property, which
        // then reads back empty, and in MapToView, which answers false.
        ASSERT_EQ(c.PutProperty(1, COleVariant(k.value)), S_OK);
        COleVariant got;
        ASSERT_EQ(c.GetProperty(1, &got), S_OK);
        EXPECT_EQ(std::string(got.strVal), k.loads ? k.value : std::string()) << k.value;
        double px, py;
        EXPECT_EQ(c.MapToView(500505, 5000395, kViewW, kViewH, &px, &py), k.loads) << k.value;
    }
    // The http text named its picture relative to itself.
    bool fetchedPicture = false;
    for (const HttpRequest& r : server.Requests()) fetchedPicture |= r.path == "/pics/Ov.PNG";
    EXPECT_TRUE(fetchedPicture);
    // Empty unloads.
    ASSERT_TRUE(c.SetProject((dir / "ov.png").string().c_str()));
    ASSERT_EQ(c.PutProperty(1, COleVariant("")), S_OK);
    EXPECT_EQ(std::string(c.GetProject()), "");
    EXPECT_EQ(PixelOf(c.Compose(4, 4), 4, 1, 1), 0x808080u);
}

TEST(OverviewRefresh, PositiveValuesSetThePeriodAndCodesNeverDo)
{
    COverviewCtrl c;
    // Codes come through the same property as the period, and the sign tells them apart: 2500
    // becomes the period, while the two negative values are recorded in order and leave it alone.
    for (long v : {2500L, -98263L, -98266L}) ASSERT_EQ(c.PutProperty(7, COleVariant(v)), S_OK);
    COleVariant period;
    ASSERT_EQ(c.GetProperty(7, &period), S_OK);
    EXPECT_EQ(period.lVal, 2500);
    EXPECT_EQ(c.RecordedCodes(), (std::vector<long>{-98263, -98266}));
    EXPECT_FALSE(c.IsPaused());
    c.SetRefreshInterval(-98268);
    EXPECT_TRUE(c.IsPaused());
    EXPECT_EQ(c.GetRefreshPeriod(), 2500);
    c.SetRefreshInterval(-98269);
    EXPECT_FALSE(c.IsPaused());
    // Neither value may become the period: a Qt timer started with 0 would fire whenever the event
    // loop is idle.
    c.SetRefreshInterval(0);
    c.SetRefreshInterval(-1);
    EXPECT_EQ(c.GetRefreshPeriod(), 2500);
}

TEST(OverviewMembers, ByProgIdUnusedMembersAnswerNothingAndQzlIsTraced)
{
    HRESULT hr = E_FAIL;
    std::unique_ptr<IDispatch> d = vortana::com::CreateControl("VORTANA3DOVERVIEW.Vortana3DOverviewCtrl.1", &hr);
    ASSERT_EQ(hr, S_OK);
    ASSERT_TRUE(d);
    auto* c = dynamic_cast<COverviewCtrl*>(d.get());
    ASSERT_NE(c, nullptr);
    COleVariant r;
    EXPECT_EQ(d->CallMethod(21, {}, &r), DISP_E_MEMBERNOTFOUND);
    EXPECT_EQ(d->CallMethod(7777, {}, &r), DISP_E_MEMBERNOTFOUND);
    for (DISPID id : {2, 4, 5, 6}) {
        // r and v start with values other than 0, so a getter or a conversion that wrote nothing
        // would fail the check.
        r = COleVariant(5L);
        ASSERT_EQ(d->GetProperty(id, &r), S_OK) << id;
        long v = 1;
        ASSERT_TRUE(DispArgToLong(DispArg(r), &v)) << id;
        EXPECT_EQ(v, 0) << id;
    }
    for (DISPID id : {8, 11, 12, 13, 14, 15, 16, 17, 20}) {
        r = COleVariant(5L);
        ASSERT_EQ(d->CallMethod(id, {DispArg(COleVariant(1.0))}, &r), S_OK) << id;
        EXPECT_FALSE(r.boolVal) << id;
    }
    ASSERT_EQ(d->PutProperty(3, COleVariant(0L)), S_OK);
    EXPECT_EQ(c->GetBorderStyle(), 0);
    ASSERT_EQ(d->CallMethod(19, {DispArg(COleVariant("$$$OVERVIEW_RESET$$$"))}, &r), S_OK);
    EXPECT_TRUE(r.boolVal);
    ASSERT_EQ(d->CallMethod(18, {DispArg(COleVariant("$$$OVERVIEW_CC$$$ 1 500000 5000000"))}, &r), S_OK);
    EXPECT_EQ(std::string(r.strVal), "");
    // The trace holds both texts in call order, each after the name of its entry point, and keeps
    // the request although its answer was empty.
    EXPECT_EQ(c->Trace(), (std::vector<std::string>{"QzLexecute $$$OVERVIEW_RESET$$$",
                                                    "QzLrequest $$$OVERVIEW_CC$$$ 1 500000 5000000"}));
    EXPECT_EQ(d->CallMethod(-552, {}, &r), S_OK);
    // An unreadable observer picture answers FALSE.
    ASSERT_EQ(d->CallMethod(9, {DispArg(COleVariant("/no/such/plane.gif")), DispArg(COleVariant(0xFFFFFFL)),
                                DispArg(COleVariant(90.0))},
                            &r),
              S_OK);
    // The call itself still returned S_OK, so a host has to look at the result to notice the
    // failure.
    EXPECT_FALSE(r.boolVal);
}

TEST(OverviewObserver, AGifPictureWithWhiteLeftOut)
{
    const auto dir = MakeFolder("ov_gif");
    // The observer arrow as an 8-bit GIF, as the product's airplane picture is.
    QzimageHandle img = Qzimage_New();
    Qzimage_Create(img, 21, 5, 24);
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 21; ++x) {
            // Rows 1 to 3 hold the bar: columns 0 to 16 are the red tail, 17 to 20 the green tip.
            // The rest is white, the colour left out below. The bar looks the same from above and
            // below, so the 4 - y does not change the picture.
            const bool bar = y >= 1 && y <= 3;
            Qzimage_SetRGB(img, x, 4 - y, bar ? (x >= 17 ? 0 : 255) : 255, bar ? (x >= 17 ? 255 : 0) : 255,
                           bar ? 0 : 255);
        }
    ASSERT_TRUE(Qzimage_Conv24To8(img));
    std::vector<uint8_t> gif(static_cast<size_t>(Qzimage_StreamMaxSize(img)));
    int size = static_cast<int>(gif.size());
    // size goes in as the room in the buffer and comes back as the bytes used, to which the vector
    // is then cut.
    ASSERT_TRUE(Qzimage_Image2Stream(img, gif.data(), &size, 2, 0));
    gif.resize(static_cast<size_t>(size));
    Qzimage_Delete(img);
    ASSERT_EQ(std::string(gif.begin(), gif.begin() + 3), "GIF");
    Write(dir / "Vortana3Dairplane.gif", gif);

    COverviewCtrl c;
    ASSERT_TRUE(c.SetProject((dir / "ov.png").string().c_str()));
    COleVariant r;
    ASSERT_EQ(c.CallMethod(9, {DispArg(COleVariant((dir / "Vortana3Dairplane.gif").string())),
                               DispArg(COleVariant(0xFFFFFFL)), DispArg(COleVariant(270.0))},
                           &r),
              S_OK);
    ASSERT_TRUE(r.boolVal);
    FakeViewer viewer;
    c.AttachViewer(&viewer);
    const std::vector<uint8_t> view = c.Compose(kViewW, kViewH);
    // Column 10, the middle of the 21, lies on x 101. So 109 is column 18, in the green, and 95 is
    // column 4, in the red. Attaching has already polled, so no call to Poll is needed.
    EXPECT_EQ(PixelOf(view, kViewW, 109, 81), kGreen);
    EXPECT_EQ(PixelOf(view, kViewW, 95, 81), kRed);
    EXPECT_EQ(PixelOf(view, kViewW, 101, 75), kBlue);
}

namespace {
// A GIF89a of 8 x 8 pixels whose palette entry 0 (black) is the file's
// transparent entry, as the product's airplane picture has it: entry 1 red
// in the middle 2 x 2 pixels, entry 0 everywhere else. The picture data is
// written as literal 3-bit codes, a clear code every two pixels so that the
// code width never grows.
std::vector<uint8_t> GifWithTransparentEntry()
{
    // Sizes are 16-bit with the low byte first, so 8, 0 is 8. In 0x81 the top bit announces a
    // palette and the low three bits, 1, give its size: 2 to the power 1 + 1, or four entries.
    std::vector<uint8_t> g = {'G', 'I', 'F', '8', '9', 'a', 8, 0, 8, 0, 0x81, 0, 0};
    const uint8_t palette[4][3] = {{0, 0, 0}, {255, 0, 0}, {40, 40, 40}, {255, 255, 255}};
    for (const auto& c : palette) g.insert(g.end(), c, c + 3);
    g.insert(g.end(), {0x21, 0xF9, 4, 0x01, 0, 0, 0, 0});  // transparent entry 0
    // The last byte is the minimum code size. With 2, codes 0 to 3 are pixels, 4 is clear, 5 is
    // the end, and codes start 3 bits wide.
    g.insert(g.end(), {0x2C, 0, 0, 0, 0, 8, 0, 8, 0, 0, 2});
    std::vector<int> codes;
    for (int i = 0; i < 64; ++i) {
        // After a clear the next free table entry is 6. Two pixels add just that one; a third
        // would add 7, fill the 3-bit range and widen the codes to 4 bits.
        if (i % 2 == 0) codes.push_back(4);
        const int x = i % 8, y = i / 8;
        codes.push_back(x >= 3 && x <= 4 && y >= 3 && y <= 4 ? 1 : 0);
    }
    codes.push_back(5);
    std::vector<uint8_t> data;
    unsigned acc = 0;
    int bits = 0;
    for (int c : codes) {
        // Codes are packed from the low bit up. The first three, 4, 0 and 0, make 9 bits: the byte
        // 0x04 goes out and one bit waits for the next code.
        acc |= unsigned(c) << bits;
        bits += 3;
        while (bits >= 8) {
            data.push_back(uint8_t(acc & 0xFF));
            acc >>= 8;
            bits -= 8;
        }
    }
    if (bits) data.push_back(uint8_t(acc & 0xFF));
    // A data block gives its length in one byte, so it can hold at most 255. Here 64 pixels, 32
    // clears and the end code are 97 codes, or 291 bits, which fit in 37 bytes.
    g.push_back(uint8_t(data.size()));
    g.insert(g.end(), data.begin(), data.end());
    g.insert(g.end(), {0, 0x3B});
    return g;
}
}  // namespace

// The observer picture keeps its own transparency besides the caller's
// colour: around the red middle of the marker the overview's picture shows,
// never a square of the transparent entry's black.
TEST(OverviewObserver, AGifsOwnTransparentEntryLetsThePictureShowAroundTheMarker)
{
    const auto dir = MakeFolder("ov_gif_transparent");
    Write(dir / "Vortana3Dairplane.gif", GifWithTransparentEntry());
    COverviewCtrl c;
    ASSERT_TRUE(c.SetProject((dir / "ov.png").string().c_str()));
    // No pixel of this GIF is white, so the caller's colour removes nothing and the transparency
    // has to come from the file.
    ASSERT_TRUE(c.SetObserverImage((dir / "Vortana3Dairplane.gif").string().c_str(), 0xFFFFFF, 90.0));
    FakeViewer viewer;
    c.AttachViewer(&viewer);
    const std::vector<uint8_t> view = c.Compose(kViewW, kViewH);
    int red = 0, black = 0, blue = 0;
    // These 13 x 13 pixels take in the whole 8 x 8 marker with a margin. Besides the 4 red ones,
    // the other 165 must be exactly the picture's blue, so a blended edge would fail too.
    for (int y = 81 - 6; y <= 81 + 6; ++y)
        for (int x = 101 - 6; x <= 101 + 6; ++x) {
            const unsigned p = PixelOf(view, kViewW, x, y);
            red += p == kRed;
            black += p == 0;
            blue += p == kBlue;
        }
    EXPECT_EQ(red, 4);
    EXPECT_EQ(black, 0);
    EXPECT_EQ(blue, 13 * 13 - 4);
}
