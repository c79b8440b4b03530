/*
 * Runs the ECW reader against a synthetic decoder that answers from layouts registered under a
 * file name, so no real ECW data is needed. A test registers a layout, opens it through the format
 * class or the exported functions, and then compares pixels, the views the decoder was asked for,
 * and the messages sent to the host. Decoder, host window, display counter and message pump are
 * settings shared by the whole process, so they must be in place before a format is opened or
 * drawn and be reset after the test. Picture rows count from the bottom while decoder lines count
 * from the top, which explains the flipped row numbers in the expectations.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "FileUtils.h"
#include "ImageTestSupport.h"
#include "Qzimage.h"
#include "QzimageEcw.h"
#include "SyntheticDecoders.h"

namespace qzimage {
namespace {

using test::EcwLayout;
using test::ReadAll;
using test::SyntheticEcw;
using test::TempFolder;

// One host message as Record received it. The text is a copy, because the pointer passed in lParam
// need not stay valid after the call.
struct Message {
    unsigned id;
    intptr_t lParam;
    std::string text;
};
// Global because Record is registered with a null context and has no other place to write to.
std::vector<Message> g_messages;

void Record(void*, VortanaWindow, unsigned message, intptr_t, intptr_t lParam)
{
    Message m{message, lParam, {}};
    // Only the start message carries a string address in lParam. Progress messages carry a number
    // there, which must not be read as a pointer.
    if (message == kEcwMessageStart) m.text = reinterpret_cast<const char*>(lParam);
    g_messages.push_back(m);
}

// Holds the decoder together with the library, so a test can add files or make lines fail even
// after a format has been opened.
class EcwTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        decoder = std::make_shared<SyntheticEcw>();
        SetEcwDecoder(decoder);
        QzimageUi_SetHostMessage(&Record, nullptr);
        g_messages.clear();
    }
    // The window and counter addresses set by the tests belong to local variables that no longer
    // exist at this point. Left in place, they would be used by whichever test draws next.
    void TearDown() override
    {
        SetEcwDecoder(nullptr);
        QzimageUi_SetHostMessage(nullptr, nullptr);
        Qzimage_SetMainframeHandle(nullptr);
        Qzimage_SetPtrNumeroVisualizzazione(nullptr);
        // The pump flag goes back to 1, because ANewerDrawingEndsTheWait relies on it being on and
        // other tests turn it off.
        Qzimage_ProcessECWMessage(1);
        SetMessagePump(nullptr);
    }
    // Puts an empty file on disk so that the path exists, and registers the layout under the same
    // path, from which the decoder takes the picture. Names of streams have no disk file and are
    // added to decoder->files directly.
    std::string AddFile(const std::string& name, EcwLayout layout)
    {
        const std::string path = dir.File(name);
        test::WriteAll(path, {});
        decoder->files[path] = layout;
        return path;
    }

    TempFolder dir;
    std::shared_ptr<SyntheticEcw> decoder;
};

TEST(EcwNames, AddressNormalisation)
{
    struct Case {
        const char* name;
        const char* result;
        int remote;
    };
    // A recognised address gets a lower-case scheme and forward slashes, loses any text before the
    // scheme, and has the run of slashes after it reduced to two. Local names keep their
    // backslashes.
    const Case cases[] = {
        {"ECWP:\\\\server\\images\\city.ecw", "ecwp://server/images/city.ecw", 1},
        {"ecwp://server/a.ecw", "ecwp://server/a.ecw", 1},
        {"x ecwp:///\\/host/b.ecw", "ecwp://host/b.ecw", 1},
        {"C:\\data\\ortho.ecw", "C:\\data\\ortho.ecw", 0},
        {"/data/Ecwp:/a.ecw", "/data/Ecwp:/a.ecw", 0},  // only the two spellings
    };
    for (const Case& c : cases) {
        // Starting at -1 makes a name for which the flag is not written fail the comparison.
        int remote = -1;
        EXPECT_EQ(std::string(NormaliseEcwName(CString(c.name), &remote).c_str()), c.result) << c.name;
        EXPECT_EQ(remote, c.remote) << c.name;
    }
}

TEST(EcwHooksExport, EachStoresAndReturnsItsArgument)
{
    int counter = 5;
    EXPECT_EQ(Qzimage_SetPtrNumeroVisualizzazione(&counter), &counter);
    EXPECT_EQ(EcwHooks().displayCounter, &counter);
    int window = 0;
    EXPECT_EQ(Qzimage_SetMainframeHandle(&window), &window);
    EXPECT_EQ(Qzimage_ProcessECWMessage(0), 0);
    EXPECT_EQ(EcwHooks().pumpMessages, 0);
    // This test does not use the fixture, so it has to clear the addresses of its own local
    // variables itself.
    Qzimage_SetPtrNumeroVisualizzazione(nullptr);
    Qzimage_SetMainframeHandle(nullptr);
    Qzimage_ProcessECWMessage(1);
}

TEST_F(EcwTest, BandCounts)
{
    // readInfo and read are the expected results of those calls, bits the depth after Read, and
    // constructorOpens tells whether constructing with the name already opens the file. Four bands
    // show the difference: the constructor refuses them, yet Read takes them as 32 bits.
    struct Case {
        int bands;
        int readInfo, read, bits;
        bool constructorOpens;
    };
    const Case cases[] = {
        {1, 1, 1, 8, true}, {2, 0, 0, 0, false}, {3, 1, 1, 24, true}, {4, 1, 1, 32, false},
    };
    for (const Case& c : cases) {
        EcwLayout layout;
        layout.width = 40;
        layout.height = 30;
        layout.bands = c.bands;
        const std::string file = AddFile("b" + std::to_string(c.bands) + ".ecw", layout);
        int w = 0, h = 0, bits = 0;
        EXPECT_EQ(Qzimage_ReadInfo(file.c_str(), &w, &h, &bits), c.readInfo) << c.bands;
        if (c.readInfo) {
            EXPECT_EQ(bits, 8 * c.bands);
        }
        CQzimageEcw constructed{CString(file)};
        EXPECT_EQ(constructed.IsOpen(), c.constructorOpens) << c.bands;
        CQzimageEcw format;
        EXPECT_EQ(format.Read(CString(file)), c.read) << c.bands;
        EXPECT_EQ(format.GetDepth(), c.bits) << c.bands;
        // This holds for two bands as well, where Read has just failed, so IsOnDemand says nothing
        // about whether a picture is open.
        EXPECT_EQ(format.IsOnDemand(), 1);
        if (c.bands != 2) {
            // A window always comes back as 24 bits, in memory.
            const int handle = Qzimage_New();
            // Both corners are included: columns 2 to 11 make 10 pixels and rows 3 to 8 make 6.
            ASSERT_EQ(Qzimage_ReadPartial(handle, file.c_str(), -1, 2, 3, 11, 8), 1) << c.bands;
            EXPECT_EQ(Qzimage_GetDepth(handle), 24);
            EXPECT_EQ(Qzimage_GetWidth(handle), 10);
            EXPECT_EQ(Qzimage_GetHeight(handle), 6);
            EXPECT_EQ(Qzimage_GetImageType(handle), 0);
            unsigned char r, g, b;
            ASSERT_EQ(Qzimage_GetRGB(handle, 0, 5, &r, &g, &b), 1);  // top-left of the window
            uint8_t er, eg, eb;
            // A single band is repeated in the three channels.
            if (c.bands == 1) er = eg = eb = test::SyntheticGrey(2, 3);
            else test::SyntheticPixel(2, 3, &er, &eg, &eb);
            EXPECT_TRUE(r == er && g == eg && b == eb) << c.bands;
            Qzimage_Delete(handle);
        }
    }
}

TEST_F(EcwTest, WindowCornersAreClampedAndOrdered)
{
    EcwLayout layout;
    layout.width = 50;
    layout.height = 20;
    const std::string file = AddFile("w.ecw", layout);
    struct Case {
        int x0, y0, x1, y1, width, height;
    };
    // The first window is cut to columns 0 to 49 and rows 0 to 19. A second corner that lies
    // before the first is not swapped with it: 30, 15 to 10, 2 gives a single pixel.
    const Case cases[] = {{-5, -5, 100, 100, 50, 20}, {10, 5, 10, 5, 1, 1}, {30, 15, 10, 2, 1, 1}};
    for (const Case& c : cases) {
        CQzimageEcw format;
        ASSERT_EQ(format.ReadPartial(CString(file), c.x0, c.y0, c.x1, c.y1), 1);
        EXPECT_EQ(format.GetWidth(), c.width);
        EXPECT_EQ(format.GetHeight(), c.height);
        // A window is a finished copy in memory, so the file is closed again and later pixel reads
        // do not go to the decoder.
        EXPECT_EQ(format.IsOnDemand(), 0);
        EXPECT_FALSE(format.IsOpen());
    }
    // A line the decoder cannot give ends the copy with 0.
    decoder->failLineAt = 3;
    CQzimageEcw format;
    EXPECT_EQ(format.ReadPartial(CString(file), 0, 0, 49, 19), 0);
    // The format is new, so having no image means that the partly filled copy was dropped.
    EXPECT_FALSE(format.HasImage());
}

TEST_F(EcwTest, OnDemandPixelsReadOneLinePerRow)
{
    EcwLayout layout;
    layout.width = 64;
    layout.height = 48;
    const std::string file = AddFile("px.ecw", layout);
    const int h = Qzimage_New();
    ASSERT_EQ(Qzimage_Read(h, file.c_str(), -1), 1);
    EXPECT_EQ(Qzimage_GetImageType(h), 10);
    // Opening may already have set views; clearing the list leaves the ones caused by the pixel
    // reads below.
    decoder->views.clear();
    // The columns of one row are read together before moving on, so keeping the last line is
    // enough to serve eight reads from one view.
    for (int y : {47, 20, 0})
        for (int x : {0, 1, 33, 63}) {
            unsigned char r, g, b;
            ASSERT_EQ(Qzimage_GetRGB(h, x, y, &r, &g, &b), 1);
            uint8_t er, eg, eb;
            test::SyntheticPixel(x, 47 - y, &er, &eg, &eb);  // the bottom row too, and the last column
            EXPECT_TRUE(r == er && g == eg && b == eb) << x << "," << y;
            // The index of an on-demand pixel is its red value, as there is no palette to point
            // into.
            EXPECT_EQ(Qzimage_GetIndex(h, x, y), er);
        }
    EXPECT_EQ(decoder->views.size(), 3u);  // one view per row
    EXPECT_EQ(decoder->views[0].viewWidth, 64);
    EXPECT_EQ(decoder->views[0].viewHeight, 1);
    unsigned char r;
    // Column 64 and row 48 are the first ones outside the picture.
    EXPECT_EQ(Qzimage_GetRGB(h, 64, 0, &r, nullptr, nullptr), 0);
    EXPECT_EQ(Qzimage_GetRGB(h, 0, 48, &r, nullptr, nullptr), 0);
    char text1[64], text2[64];
    Qzimage_GetDescription(h, text1, text2);
    EXPECT_STREQ(text1, "ER-Mapper ECW Format, 24 bit.");
    EXPECT_STREQ(text2, "Read Only");
    // Unlike a picture in memory, which answers 1 to a null context, an on-demand picture answers
    // 0.
    EXPECT_EQ(Qzimage_Draw(h, nullptr, 0, 0, 10, 10, 0, 0), 0);
    Qzimage_Delete(h);
}

TEST_F(EcwTest, DrawingLocalFilesSendsNoMessages)
{
    EcwLayout layout;
    layout.width = 400;
    layout.height = 300;
    const std::string file = AddFile("local.ecw", layout);
    int window = 0;
    // The window is set on purpose: the silence must come from the file being local, not from the
    // lack of a receiver.
    Qzimage_SetMainframeHandle(&window);
    CQzimageEcw format{CString(file)};
    ASSERT_TRUE(format.IsOpen());
    EXPECT_FALSE(format.IsRemote());
    VortanaBitmap* bitmap = VortanaBitmapCreate(100, 50);
    VortanaDC dc{bitmap};
    ASSERT_EQ(format.Stretch(&dc, 0, 0, 100, 50, 40, 60, 200, 100), 1);
    EXPECT_TRUE(g_messages.empty());
    // The view is the destination plus one pixel over the source rectangle,
    // whose top is counted from the top of the picture; drawn twice (the
    // complete picture once more).
    ASSERT_EQ(decoder->views.size(), 2u);
    const test::ViewCall v = decoder->views[0];
    EXPECT_TRUE(v.world);
    EXPECT_EQ(v.viewWidth, 101);
    EXPECT_EQ(v.viewHeight, 51);
    EXPECT_DOUBLE_EQ(v.x0, 40);
    // The source rectangle starts 60 rows above the bottom and is 100 high, so its top lies at 300
    // - 60 - 100 = 140 and its lower edge at 240. The right edge is 40 + 200, which happens to be
    // 240 too.
    EXPECT_DOUBLE_EQ(v.y0, 300 - 60 - 100);
    EXPECT_DOUBLE_EQ(v.x1, 240);
    EXPECT_DOUBLE_EQ(v.y1, 240);
    EXPECT_EQ(decoder->drawCalls, 2);
    VortanaBitmapFree(bitmap);
}

TEST_F(EcwTest, StreamsReportProgressAndTheDisplayText)
{
    EcwLayout layout;
    layout.width = 100;
    layout.height = 100;
    // Steps of 40 give 40 and 80; the third would be 120 and is reported as 100.
    layout.percentStep = 40;
    const std::string name29 = "ecwp://h/abcdefghijklmnop.ecw";  // 29 characters
    ASSERT_EQ(name29.size(), 29u);
    const std::string name30 = "ecwp://hostname.example/x.ecw";
    decoder->files["ecwp://h/abcdefghijklmnop.ecw"] = layout;
    decoder->files["ecwp://hostname.example/xx.ecw"] = layout;
    int window = 0;
    Qzimage_SetMainframeHandle(&window);
    VortanaBitmap* bitmap = VortanaBitmapCreate(10, 10);
    VortanaDC dc{bitmap};
    {
        // The capital, backslash spelling opens the layout registered under name29, so the name is
        // normalised before the decoder sees it.
        CQzimageEcw format{CString("ECWP:\\\\h\\abcdefghijklmnop.ecw")};
        ASSERT_TRUE(format.IsOpen());
        ASSERT_EQ(format.Read(CString(name29.c_str())), 1);
        ASSERT_EQ(format.Stretch(&dc, 0, 0, 10, 10, 0, 0, 100, 100), 1);
        ASSERT_GE(g_messages.size(), 3u);
        EXPECT_EQ(g_messages.front().id, kEcwMessageStart);
        EXPECT_EQ(g_messages.front().text, name29);  // shorter than 30: as it is
        std::vector<intptr_t> progress;
        // The first and last messages are start and done; those between them must be progress.
        for (size_t i = 1; i + 1 < g_messages.size(); ++i) {
            EXPECT_EQ(g_messages[i].id, kEcwMessageProgress);
            progress.push_back(g_messages[i].lParam);
        }
        EXPECT_EQ(progress, (std::vector<intptr_t>{40, 80, 100}));
        EXPECT_EQ(g_messages.back().id, kEcwMessageDone);
        // Once on the data available at first, and once more when the stream is complete.
        EXPECT_EQ(decoder->drawCalls, 2);
    }
    // The next block looks at the front of the list, which must be its own start message.
    g_messages.clear();
    {
        CQzimageEcw format;
        ASSERT_EQ(format.Read(CString("ecwp://hostname.example/xx.ecw")), 1);
        ASSERT_EQ(format.Stretch(&dc, 0, 0, 10, 10, 0, 0, 100, 100), 1);
        ASSERT_FALSE(g_messages.empty());
        // This name has exactly 30 characters and is already shortened. The host fills its 16
        // characters and the file part is under 12, so nothing is actually lost, but the dots are
        // added all the same.
        EXPECT_EQ(g_messages.front().text, "ecwp://hostname.example.../xx.ecw...");
    }
    VortanaBitmapFree(bitmap);
}

TEST_F(EcwTest, DisplayTextOfLongNames)
{
    struct Case {
        const char* name;
        const char* text;
    };
    // In the first case the last 12 characters of the file part are "/picture.ecw", slash
    // included, which gives the double slash. Where the name does not split, the folder is written
    // with backslashes and cut at 15 characters, as in "\data\folder-wi"; a shorter one such as
    // "ecwp:\" stays whole.
    const Case cases[] = {
        // Protocol, "//", 16 characters of the host, ".../", the last 12 of the file part, "...".
        {"ecwp://a-very-long-host-name.example.org/folder/subfolder/picture.ecw",
         "ecwp://a-very-long-host...//picture.ecw..."},
        // Names that do not split: 15 characters of the folder, "../", the file name.
        {"ecwp://nohostpartatallhereinthisname.ecw", "ecwp:\\../nohostpartatallhereinthisname.ecw"},
        {"/data/folder-with-long-name/sub/ortho_2019.ecw", "\\data\\folder-wi../ortho_2019.ecw"},
    };
    for (const Case& c : cases) {
        EcwLayout layout;
        layout.width = layout.height = 8;
        decoder->files[c.name] = layout;
        CQzimageEcw format;
        ASSERT_EQ(format.Read(CString(c.name)), 1);
        EXPECT_EQ(std::string(format.DisplayText().c_str()), c.text) << c.name;
    }
}

TEST_F(EcwTest, ANewerDrawingEndsTheWait)
{
    EcwLayout layout;
    layout.width = 100;
    layout.height = 100;
    // Ten steps are needed to reach 100, so the stream is still incomplete when the pump runs for
    // the second time.
    layout.percentStep = 10;
    decoder->files["ecwp://h/s.ecw"] = layout;
    int counter = 0;
    int window = 0;
    Qzimage_SetPtrNumeroVisualizzazione(&counter);
    Qzimage_SetMainframeHandle(&window);
    // The host's event loop starts a newer drawing while the stream waits.
    int pumped = 0;
    // Raising the counter is how a newer drawing makes itself known: the waiting one finds the
    // value changed and gives up.
    SetMessagePump([&]() {
        if (++pumped == 2) ++counter;
        return 0;
    });
    CQzimageEcw format{CString("ecwp://h/s.ecw")};
    VortanaBitmap* bitmap = VortanaBitmapCreate(10, 10);
    VortanaDC dc{bitmap};
    // Being overtaken is not an error: the result is still 1, but the final drawing and the done
    // message are left out.
    ASSERT_EQ(format.Stretch(&dc, 0, 0, 10, 10, 0, 0, 100, 100), 1);
    EXPECT_EQ(decoder->drawCalls, 1);  // no final drawing
    for (const Message& m : g_messages) EXPECT_NE(m.id, kEcwMessageDone);
    // Without the pump flag the loop waits for the whole stream.
    Qzimage_ProcessECWMessage(0);
    pumped = 0;
    decoder->drawCalls = 0;
    ASSERT_EQ(format.Stretch(&dc, 0, 0, 10, 10, 0, 0, 100, 100), 1);
    // With the flag off the pump is not called, so the counter cannot change during the wait and
    // both drawings take place.
    EXPECT_EQ(pumped, 0);
    EXPECT_EQ(decoder->drawCalls, 2);
    VortanaBitmapFree(bitmap);
}

TEST_F(EcwTest, BipExportOfTheWholeImage)
{
    EcwLayout layout;
    layout.width = 1000;
    layout.height = 800;
    // The layout gives the outer corner of the upper-left pixel, while the header wants its
    // centre, half a cell further: 1500000.5 + 0.25 = 1500000.75 and 5000000.25 - 0.25 =
    // 5000000.0.
    layout.ulx = 1500000.5;
    layout.uly = 5000000.25;
    layout.cellX = 0.5;
    layout.cellY = -0.5;
    const std::string file = AddFile("whole.ecw", layout);
    const int h = Qzimage_New();
    ASSERT_EQ(Qzimage_Read(h, file.c_str(), -1), 1);
    // An on-demand picture refuses other type codes, even 10, the code it reports as its own image
    // type.
    EXPECT_EQ(Qzimage_Save(h, dir.File("x.tif").c_str(), 4), 0);  // BIP only
    EXPECT_EQ(Qzimage_Save(h, dir.File("x.ecw").c_str(), 10), 0);
    const std::string bip = dir.File("out.bip");
    ASSERT_EQ(Qzimage_Save(h, bip.c_str(), 7), 1);
    const std::vector<uint8_t> raw = ReadAll(bip);
    // Three bytes per pixel and nothing else: no header inside the file and no row padding.
    ASSERT_EQ(raw.size(), 1000u * 800u * 3u);
    // The permissions of any new file, not those of a private temporary file.
    test::WriteAll(dir.File("plain"), {});
    EXPECT_EQ(std::filesystem::status(bip).permissions(), std::filesystem::status(dir.File("plain")).permissions());
    for (int y : {0, 401, 799})
        for (int x : {0, 517, 999}) {
            uint8_t r, g, b;
            // The file line is used without flipping, because the export writes the top line
            // first.
            test::SyntheticPixel(x, y, &r, &g, &b);
            const size_t at = (static_cast<size_t>(y) * 1000 + x) * 3;
            ASSERT_TRUE(raw[at] == r && raw[at + 1] == g && raw[at + 2] == b) << x << "," << y;
        }
    // The header goes beside the data under the same name with the extension replaced. The
    // comparison is exact, so the padding spaces of the numbers count as well.
    const std::vector<uint8_t> header = ReadAll(dir.File("out.hdr"));
    char expected[1024];
    std::snprintf(expected, sizeof expected,
                  "BYTEORDER I\nLAYOUT BIP\nNROWS 800\nNCOLS 1000\nNBANDS 3\nNBITS 8\nULXMAP %31.14lf\n"
                  "ULYMAP %31.14lf\nXDIM   %31.14lf\nYDIM   %31.14lf\n",
                  1500000.75, 5000000.0, 0.5, -0.5);  // the centre of the upper-left pixel
    EXPECT_EQ(std::string(header.begin(), header.end()), expected);
    // A failing line keeps whatever was there before.
    decoder->failLineAt = 10;
    decoder->lineCalls = 0;
    // The old content is put there first so that its survival can be checked: a failed export must
    // leave an existing file as it was.
    test::WriteAll(bip, {'o', 'l', 'd'});
    EXPECT_EQ(Qzimage_Save(h, bip.c_str(), 7), 0);
    EXPECT_EQ(ReadAll(bip), (std::vector<uint8_t>{'o', 'l', 'd'}));
    Qzimage_Delete(h);
}

TEST_F(EcwTest, GeoreferenceFromTheFile)
{
    struct Case {
        int bands;
        int result;
    };
    // Four bands give no georeference even though Read accepts such a file.
    for (const Case& c : {Case{1, 1}, Case{3, 1}, Case{2, 0}, Case{4, 0}}) {
        EcwLayout layout;
        layout.width = layout.height = 10;
        layout.bands = c.bands;
        layout.ulx = 700000;
        layout.uly = 4600000;
        layout.cellX = 2.5;
        const std::string file = AddFile("g" + std::to_string(c.bands) + ".ecw", layout);
        // The values start at -1 to show that a failing call writes them too: 0 for the position
        // and 1 for the cell size.
        double x = -1, y = -1, cell = -1;
        EXPECT_EQ(ReadEcwGeoref(file.c_str(), &x, &y, &cell), c.result) << c.bands;
        EXPECT_EQ(x, c.result ? 700000.0 : 0.0);
        EXPECT_EQ(y, c.result ? 4600000.0 : 0.0);
        EXPECT_EQ(cell, c.result ? 2.5 : 1.0);
        // The same through the georeference export.
        x = y = cell = -1;
        // The outputs were set back to -1 just before, otherwise the values of the first call
        // could pass for those of this one.
        EXPECT_EQ(Qzimage_ReadGeoref(file.c_str(), &x, &y, &cell), c.result) << c.bands;
        EXPECT_EQ(x, c.result ? 700000.0 : 0.0);
        EXPECT_EQ(cell, c.result ? 2.5 : 1.0);
    }
    // A file that does not exist ends in the same fallback as an unsupported band count.
    double x = -1, y = -1, cell = -1;
    EXPECT_EQ(ReadEcwGeoref(dir.File("none.ecw").c_str(), &x, &y, &cell), 0);
    EXPECT_EQ(cell, 1.0);
}

// Runs without the fixture and so without a decoder, which depends on the fixture having removed
// its own in TearDown.
TEST(EcwWithoutDecoder, FilesDoNotOpenAndNothingIsShown)
{
    TempFolder dir;
    const std::string file = dir.File("a.ecw");
    // The file exists and is not empty, so the failures below come from the absent decoder and not
    // from a missing path.
    test::WriteAll(file, {'x'});
    const int h = Qzimage_New();
    EXPECT_EQ(Qzimage_Read(h, file.c_str(), -1), 0);
    int w, ht, bits;
    EXPECT_EQ(Qzimage_ReadInfo(file.c_str(), &w, &ht, &bits), 0);
    EXPECT_EQ(Qzimage_ReadPartial(h, file.c_str(), -1, 0, 0, 5, 5), 0);
    double x, y, cell;
    EXPECT_EQ(ReadEcwGeoref(file.c_str(), &x, &y, &cell), 0);
    // The cell size is set to 1 here as well, so a caller dividing by it does not meet a zero.
    EXPECT_EQ(cell, 1.0);
    Qzimage_Delete(h);
}

}  // namespace
}  // namespace qzimage
