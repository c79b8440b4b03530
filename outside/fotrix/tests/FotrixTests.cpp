// The map control through its dispatch interface and its C++ members: image
// decoding from memory and files, flips, map-server requests against a real
// HTTP server on 127.0.0.1, and the vector-project hook.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include "ControlRegistry.h"
#include "FotrixCtrl.h"
#include "HttpTestServer.h"
#include "Qzimage.h"

namespace {

using vortana::test::HttpReply;
using vortana::test::HttpRequest;
using vortana::test::HttpTestServer;

// Colour of pixel (x, y), y counted from the top of the picture.
void Colour(int x, int y, uint8_t* r, uint8_t* g, uint8_t* b)
{
    *r = static_cast<uint8_t>(x * 37 + y * 11);
    *g = static_cast<uint8_t>(y * 53 + 7);
    *b = static_cast<uint8_t>(x * y * 5 + 100);
}

// The test picture written as a file of the raster library's type in memory:
// 15 a lossless JPEG 2000 code-stream, 3 PNG.
std::vector<uint8_t> MakePicture(int w, int h, int type)
{
    QzimageHandle img = Qzimage_New();
    EXPECT_TRUE(Qzimage_Create(img, w, h, 24));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            uint8_t r, g, b;
            Colour(x, y, &r, &g, &b);
            Qzimage_SetRGB(img, x, h - 1 - y, r, g, b);  // the library counts rows from the bottom
        }
    std::vector<uint8_t> bytes(static_cast<size_t>(Qzimage_StreamMaxSize(img)));
    int size = static_cast<int>(bytes.size());
    EXPECT_TRUE(Qzimage_Image2Stream(img, bytes.data(), &size, type, 65536));
    bytes.resize(static_cast<size_t>(size));
    Qzimage_Delete(img);
    return bytes;
}

// Checks the open image against the test picture in the given layout; rows
// bottom first when `flipped`.
void ExpectPicture(CFotrixCtrl& c, int w, int h, bool rgb, bool flipped)
{
    ASSERT_EQ(c.GetImageWidth(), w);
    ASSERT_EQ(c.GetImageHeight(), h);
    const auto* p = reinterpret_cast<const uint8_t*>(static_cast<uintptr_t>(c.GetImagePixels()));
    ASSERT_NE(p, nullptr);
    const int bpp = rgb ? 3 : 4;
    for (int row = 0; row < h; ++row)
        for (int x = 0; x < w; ++x) {
            const int y = flipped ? h - 1 - row : row;
            uint8_t r, g, b;
            Colour(x, y, &r, &g, &b);
            const uint8_t* q = p + (static_cast<size_t>(row) * w + x) * bpp;
            if (rgb) {
                ASSERT_EQ(q[0], r) << x << "," << row;
                ASSERT_EQ(q[1], g) << x << "," << row;
                ASSERT_EQ(q[2], b) << x << "," << row;
            } else {
                ASSERT_EQ(q[0], b) << x << "," << row;
                ASSERT_EQ(q[1], g) << x << "," << row;
                ASSERT_EQ(q[2], r) << x << "," << row;
                ASSERT_EQ(q[3], 255) << x << "," << row;
            }
        }
}

COleVariant Address(const void* p) { return COleVariant::I8(static_cast<int64_t>(reinterpret_cast<uintptr_t>(p))); }

BOOL OpenThroughDispatch(IDispatch& d, const std::vector<uint8_t>& bytes, long size)
{
    COleVariant r;
    EXPECT_EQ(d.CallMethod(15, {DispArg(Address(bytes.data())), DispArg(COleVariant(size))}, &r), S_OK);
    return r.boolVal ? TRUE : FALSE;
}

}  // namespace

TEST(FotrixDecoder, LosslessCodeStreamComesBackPixelForPixelInEachLayout)
{
    const int w = 37, h = 23;
    const std::vector<uint8_t> j2k = MakePicture(w, h, 15);
    ASSERT_GT(j2k.size(), 16u);
    CFotrixCtrl c;
    ASSERT_TRUE(OpenThroughDispatch(c, j2k, static_cast<long>(j2k.size())));
    ExpectPicture(c, w, h, false, false);
    COleVariant r;
    ASSERT_EQ(c.CallMethod(16, {DispArg(COleVariant(1L))}, &r), S_OK);
    EXPECT_TRUE(r.boolVal);
    ExpectPicture(c, w, h, false, true);
    // The negated count: three bytes a pixel, red first.
    ASSERT_TRUE(OpenThroughDispatch(c, j2k, -static_cast<long>(j2k.size())));
    ExpectPicture(c, w, h, true, false);
    c.ImageFlip(1);
    ExpectPicture(c, w, h, true, true);
    // Sizes and address through the dispatch too.
    COleVariant width, height, pixels;
    ASSERT_EQ(c.GetProperty(1, &width), S_OK);
    ASSERT_EQ(c.GetProperty(2, &height), S_OK);
    ASSERT_EQ(c.GetProperty(3, &pixels), S_OK);
    EXPECT_EQ(width.lVal, w);
    EXPECT_EQ(height.lVal, h);
    EXPECT_EQ(pixels.vt, VT_I8);
    EXPECT_EQ(pixels.llVal, c.GetImagePixels());
    ASSERT_EQ(c.CallMethod(14, {}, nullptr), S_OK);
    EXPECT_EQ(c.GetImageWidth(), 0);
    EXPECT_EQ(c.GetImagePixels(), 0);
}

TEST(FotrixDecoder, PngByItsSignatureAndFilesThroughImageOpen)
{
    const int w = 16, h = 9;
    const std::vector<uint8_t> png = MakePicture(w, h, 3);
    CFotrixCtrl c;
    ASSERT_TRUE(c.ImageOpenFromBuffer(png.data(), static_cast<long>(png.size())));
    ExpectPicture(c, w, h, false, false);
    // A JPEG (lossy: sizes only) with the negated count, as the level loaders pass it.
    const std::vector<uint8_t> jpeg = MakePicture(40, 30, 1);
    ASSERT_TRUE(c.ImageOpenFromBuffer(jpeg.data(), -static_cast<long>(jpeg.size())));
    EXPECT_EQ(c.GetImageWidth(), 40);
    EXPECT_EQ(c.GetImageHeight(), 30);

    const std::vector<uint8_t> j2k = MakePicture(w, h, 15);
    const auto path = std::filesystem::temp_directory_path() / "tile.bin";
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(j2k.data()), j2k.size());
    COleVariant r;
    ASSERT_EQ(c.CallMethod(13, {DispArg(COleVariant(path.string()))}, &r), S_OK);
    EXPECT_TRUE(r.boolVal);
    ExpectPicture(c, w, h, false, false);
    EXPECT_FALSE(c.ImageOpen((std::filesystem::temp_directory_path() / "missing.bin").string().c_str()));
    EXPECT_EQ(c.GetImagePixels(), 0);
}

TEST(FotrixDecoder, BadDataAnswersFalseAndLeavesNoImage)
{
    const std::vector<uint8_t> j2k = MakePicture(64, 64, 15);
    const std::vector<uint8_t> png = MakePicture(20, 20, 3);
    const std::vector<uint8_t> jpeg = MakePicture(40, 30, 1);
    const std::vector<uint8_t> text = {'<', 'h', 't', 'm', 'l', '>', 'n', 'o', '<', '/', 'h', 't', 'm', 'l', '>'};
    struct Case { const char* name; std::vector<uint8_t> bytes; long size; };
    const Case cases[] = {
        {"cut code-stream", std::vector<uint8_t>(j2k.begin(), j2k.begin() + j2k.size() / 2), 0},
        {"code-stream header only", std::vector<uint8_t>(j2k.begin(), j2k.begin() + 40), 0},
        {"cut png", std::vector<uint8_t>(png.begin(), png.begin() + png.size() / 2), 0},
        {"cut jpeg", std::vector<uint8_t>(jpeg.begin(), jpeg.begin() + jpeg.size() * 2 / 3), 0},
        {"text", text, 0},
        {"zero size", j2k, -0x7fffffff - 1},
    };
    CFotrixCtrl c;
    for (const Case& k : cases) {
        // Something open first: a failed open must not leave it behind.
        ASSERT_TRUE(c.ImageOpenFromBuffer(png.data(), static_cast<long>(png.size())));
        const long size = k.size == -0x7fffffff - 1 ? 0 : static_cast<long>(k.bytes.size());
        EXPECT_FALSE(c.ImageOpenFromBuffer(k.bytes.data(), size)) << k.name;
        EXPECT_EQ(c.GetImageWidth(), 0) << k.name;
        EXPECT_EQ(c.GetImagePixels(), 0) << k.name;
        EXPECT_FALSE(c.ImageFlip(1)) << k.name;
    }
    EXPECT_FALSE(c.ImageOpenFromBuffer(nullptr, 100));
}

TEST(FotrixDecoder, ACodeStreamClaimingAHugePictureIsRefusedBeforeDecoding)
{
    std::vector<uint8_t> j2k = MakePicture(16, 16, 15);
    ASSERT_GE(j2k.size(), 24u);
    // The size marker's width and height: 249 x 327686 pixels from a few hundred bytes.
    const uint8_t width[4] = {0, 0, 0, 0xF9}, height[4] = {0, 5, 0, 6};
    std::copy(width, width + 4, j2k.begin() + 8);
    std::copy(height, height + 4, j2k.begin() + 12);
    CFotrixCtrl c;
    EXPECT_FALSE(c.ImageOpenFromBuffer(j2k.data(), static_cast<long>(j2k.size())));
    EXPECT_EQ(c.GetImagePixels(), 0);
    // The limit is a setting: a small one refuses a small picture too.
    const std::vector<uint8_t> ok = MakePicture(16, 16, 15);
    CFotrixCtrl::SetMaxImagePixels(255);
    EXPECT_FALSE(c.ImageOpenFromBuffer(ok.data(), static_cast<long>(ok.size())));
    CFotrixCtrl::SetMaxImagePixels(0);
    EXPECT_EQ(CFotrixCtrl::GetMaxImagePixels(), int64_t(8192) * 8192);
    EXPECT_TRUE(c.ImageOpenFromBuffer(ok.data(), static_cast<long>(ok.size())));
}

TEST(FotrixControl, CreatedByProgIdAndUnknownMembersFailAsTheFactorySays)
{
    HRESULT hr = E_FAIL;
    std::unique_ptr<IDispatch> d = vortana::com::CreateControl("FOTRIX.FotrixCtrl.1", &hr);
    ASSERT_EQ(hr, S_OK);
    ASSERT_TRUE(d);
    COleVariant r;
    EXPECT_EQ(d->CallMethod(23, {}, &r), DISP_E_MEMBERNOTFOUND);
    EXPECT_EQ(d->CallMethod(999, {}, &r), DISP_E_MEMBERNOTFOUND);
    DISPID id = 0;
    ASSERT_EQ(d->GetIDOfName("ImageOpenFromServer", &id), S_OK);
    EXPECT_EQ(id, 17);
    EXPECT_EQ(d->CallMethod(15, {DispArg(COleVariant("not an address")), DispArg(COleVariant(10L))}, &r),
              DISP_E_TYPEMISMATCH);
}

TEST(FotrixControl, ServerParametersAreReadAndWrittenAsPropertiesButThePasswordIsNotReadBack)
{
    CFotrixCtrl c;
    COleVariant r;
    ASSERT_EQ(c.CallMethod(18,
                           {DispArg(COleVariant("http://h/wms")), DispArg(COleVariant(1L)), DispArg(COleVariant("a\\s")),
                            DispArg(COleVariant("anna")), DispArg(COleVariant("s3cret!")), DispArg(COleVariant(2L)),
                            DispArg(COleVariant(75L)), DispArg(COleVariant("EPSG:3003"))},
                           &r),
              S_OK);
    EXPECT_TRUE(r.boolVal);
    struct Expect { DISPID id; const char* text; long value; };
    const Expect expected[] = {{5, "http://h/wms", 0}, {6, nullptr, 1},  {7, "a\\s", 0},    {8, "anna", 0},
                               {9, "", 0},             {10, nullptr, 2}, {11, nullptr, 75}, {12, "EPSG:3003", 0}};
    for (const Expect& e : expected) {
        COleVariant v;
        ASSERT_EQ(c.GetProperty(e.id, &v), S_OK) << e.id;
        if (e.text) EXPECT_EQ(std::string(v.strVal), e.text) << e.id;
        else EXPECT_EQ(v.lVal, e.value) << e.id;
    }
    EXPECT_EQ(std::string(c.GetServer().password), "s3cret!");
    ASSERT_EQ(c.PutProperty(12, COleVariant("0")), S_OK);
    ASSERT_EQ(c.PutProperty(6, COleVariant(3L)), S_OK);
    EXPECT_EQ(std::string(c.GetServer().srs), "0");
    EXPECT_EQ(c.GetServer().type, 3);
    for (const std::string& line : c.Trace()) EXPECT_EQ(line.find("s3cret"), std::string::npos) << line;
}

TEST(FotrixServer, GetMapAddressesForEachSettingCase)
{
    FotrixServer s;
    s.url = "http://127.0.0.1:1/wms";
    s.type = 1;
    s.layers = "roads\\thin\r\nrivers\n\nborders\\\nplaces & towns";
    struct Case { const char* srs; long imageType; long w, h; const char* url; const char* expected; };
    const Case cases[] = {
        {"", 1, 512, 512, "http://127.0.0.1:1/wms",
         "http://127.0.0.1:1/wms?SERVICE=WMS&VERSION=1.1.1&REQUEST=GetMap&LAYERS=roads,rivers,borders,places%20%26%20towns"
         "&STYLES=thin,,,&SRS=EPSG:32632&BBOX=1000.5,5000,2000,6000.25&WIDTH=512&HEIGHT=512&FORMAT=image/jpeg"},
        {"0", 2, -512, -512, "http://127.0.0.1:1/wms?map=x",
         "http://127.0.0.1:1/wms?map=x&SERVICE=WMS&VERSION=1.1.1&REQUEST=GetMap&LAYERS=roads,rivers,borders,"
         "places%20%26%20towns&STYLES=thin,,,&SRS=EPSG:32632&BBOX=1000.5,5000,2000,6000.25&WIDTH=512&HEIGHT=512"
         "&FORMAT=image/png"},
        {"EPSG:3003", 2, 256, -128, "http://127.0.0.1:1/wms?",
         "http://127.0.0.1:1/wms?SERVICE=WMS&VERSION=1.1.1&REQUEST=GetMap&LAYERS=roads,rivers,borders,"
         "places%20%26%20towns&STYLES=thin,,,&SRS=EPSG:3003&BBOX=1000.5,5000,2000,6000.25&WIDTH=256&HEIGHT=128"
         "&FORMAT=image/png"},
    };
    for (const Case& k : cases) {
        s.srs = k.srs;
        s.imageType = k.imageType;
        s.url = k.url;
        EXPECT_EQ(CFotrixCtrl::BuildGetMapUrl(s, k.w, k.h, 1000.5, 5000, 2000, 6000.25), k.expected) << k.srs;
    }
    EXPECT_EQ(CFotrixCtrl::BuildGetMapUrl(s, 0, 512, 0, 0, 1, 1), "");
    s.type = 3;  // no layer scheme is known for it
    EXPECT_EQ(CFotrixCtrl::BuildGetMapUrl(s, 512, 512, 0, 0, 1, 1), "");
}

TEST(FotrixServer, GetMapAgainstTheLoopbackServer)
{
    const int w = 32, h = 24;
    const std::vector<uint8_t> png = MakePicture(w, h, 3);
    std::string mode = "png";
    HttpTestServer server([&](const HttpRequest&) {
        HttpReply reply;
        if (mode == "png") {
            reply.headers.push_back({"Content-Type", "image/png"});
            reply.body.assign(png.begin(), png.end());
        } else if (mode == "redirect") {
            reply.status = 302;
            reply.headers.push_back({"Location", "/elsewhere"});
        } else if (mode == "404") {
            reply.status = 404;
            reply.body = "not here";
        } else if (mode == "text") {
            reply.headers.push_back({"Content-Type", "application/vnd.ogc.se_xml"});
            reply.body = "<ServiceExceptionReport><ServiceException>bad layer</ServiceException></ServiceExceptionReport>";
        } else {
            reply.headers.push_back({"Content-Type", "image/png"});
            reply.body.assign(png.begin(), png.end());
            reply.cutAfter = static_cast<long long>(png.size() / 2);
        }
        return reply;
    });
    CFotrixCtrl c;
    FotrixServer s;
    s.url = (server.BaseUrl() + "/cgi/wms").c_str();
    s.type = 1;
    s.layers = "ortho\\default";
    s.user = "mario";
    s.password = "pa:ss word";
    s.imageType = 2;
    s.srs = "0";
    c.ServerParameters(s);
    COleVariant r;
    ASSERT_EQ(c.CallMethod(17, {DispArg(COleVariant(-32L)), DispArg(COleVariant(-24L)), DispArg(COleVariant(10.0)),
                                DispArg(COleVariant(20.0)), DispArg(COleVariant(30.0)), DispArg(COleVariant(40.0))},
                           &r),
              S_OK);
    ASSERT_TRUE(r.boolVal);
    ExpectPicture(c, w, h, false, false);
    const std::vector<HttpRequest> requests = server.Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].path, "/cgi/wms");
    EXPECT_EQ(requests[0].query, "SERVICE=WMS&VERSION=1.1.1&REQUEST=GetMap&LAYERS=ortho&STYLES=default"
                                 "&SRS=EPSG:32632&BBOX=10,20,30,40&WIDTH=32&HEIGHT=24&FORMAT=image/png");
    // "mario:pa:ss word" in base 64: in the header, not in the address.
    ASSERT_TRUE(requests[0].headers.count("authorization"));
    EXPECT_EQ(requests[0].headers.at("authorization"), "Basic bWFyaW86cGE6c3Mgd29yZA==");
    EXPECT_EQ(requests[0].target.find("mario"), std::string::npos);

    // The reference system as sent, for an empty one and a set one.
    for (const char* srs : {"", "EPSG:3003"}) {
        s.srs = srs;
        c.ServerParameters(s);
        ASSERT_TRUE(c.ImageOpenFromServer(512, -512, 1.5, -2, 3e6, 4.25)) << srs;
        EXPECT_EQ(server.Requests().back().query,
                  std::string("SERVICE=WMS&VERSION=1.1.1&REQUEST=GetMap&LAYERS=ortho&STYLES=default&SRS=") +
                      (*srs ? srs : "EPSG:32632") + "&BBOX=1.5,-2,3000000,4.25&WIDTH=512&HEIGHT=512&FORMAT=image/png");
    }
    for (const char* failing : {"404", "text", "cut", "redirect"}) {
        mode = failing;
        ASSERT_TRUE(c.ImageOpenFromBuffer(png.data(), static_cast<long>(png.size())));
        EXPECT_FALSE(c.ImageOpenFromServer(512, 512, 10, 20, 30, 40)) << failing;
        EXPECT_EQ(c.GetImagePixels(), 0) << failing;
    }
    // With credentials a redirect is not followed.
    for (const HttpRequest& req : server.Requests()) EXPECT_NE(req.path, "/elsewhere");
    for (const std::string& line : c.Trace()) {
        EXPECT_EQ(line.find("pa:ss"), std::string::npos) << line;
        EXPECT_EQ(line.find("cGE6c3M"), std::string::npos) << line;
    }
    // Without credentials no authentication goes out.
    s.user = "";
    s.password = "";
    c.ServerParameters(s);
    mode = "png";
    EXPECT_TRUE(c.ImageOpenFromServer(32, 24, 0, 0, 1, 1));
    EXPECT_FALSE(server.Requests().back().headers.count("authorization"));
}

TEST(FotrixServer, OtherServerTypesAnswerFalseWithoutARequest)
{
    int hits = 0;
    HttpTestServer server([&](const HttpRequest&) {
        ++hits;
        return HttpReply();
    });
    CFotrixCtrl c;
    // Type 4 draws the vector project's themes: no request either. Type 2
    // asks the raster exchange client (RasterExchangeTests.cpp); an address
    // that names no raster exchange source gives no picture.
    for (long type : {0L, 3L, 5L}) {
        FotrixServer s;
        s.url = server.BaseUrl().c_str();
        s.type = type;
        s.layers = "a";
        c.ServerParameters(s);
        EXPECT_FALSE(c.ImageOpenFromServer(512, 512, 0, 0, 1, 1)) << type;
    }
    FotrixServer s;
    s.url = "no-such-source";
    s.type = 2;
    s.layers = "a";
    c.ServerParameters(s);
    EXPECT_FALSE(c.ImageOpenFromServer(512, 512, 0, 0, 1, 1));
    s.url = server.BaseUrl().c_str();
    s.type = 4;
    s.layers = "";
    c.ServerParameters(s);
    // An empty vector project has nothing to draw.
    EXPECT_FALSE(c.ImageOpenFromServer(16, 16, 0, 0, 1, 1));
    EXPECT_EQ(c.GetImageWidth(), 0);
    EXPECT_EQ(hits, 0);
}

namespace {
struct RecordingEngine : IFotrixQzlEngine {
    std::vector<std::string>* seen;
    explicit RecordingEngine(std::vector<std::string>* s) : seen(s) {}
    BOOL Execute(const CString& c) override { seen->push_back("x " + c.str()); return TRUE; }
    CString Request(const CString& r) override { seen->push_back("r " + r.str()); return "answer"; }
    BOOL NewProject() override { seen->push_back("new"); return TRUE; }
    BOOL LoadProject(const CString& p) override { seen->push_back("load " + p.str()); return TRUE; }
};
}  // namespace

TEST(FotrixQzl, MembersGoToTheEngineHookAndAreTraced)
{
    SetFotrixQzlEngineFactory(nullptr);
    {
        CFotrixCtrl c;  // no engine installed
        COleVariant r;
        ASSERT_EQ(c.CallMethod(19, {DispArg(COleVariant("ZOOM_ALL"))}, &r), S_OK);
        EXPECT_FALSE(r.boolVal);
        ASSERT_EQ(c.CallMethod(20, {DispArg(COleVariant("GET_EXTENT"))}, &r), S_OK);
        EXPECT_EQ(r.vt, VT_BSTR);
        EXPECT_EQ(std::string(r.strVal), "");
        ASSERT_EQ(c.CallMethod(21, {}, &r), S_OK);
        EXPECT_FALSE(r.boolVal);
        ASSERT_EQ(c.CallMethod(22, {DispArg(COleVariant("/p/vector.qzp"))}, &r), S_OK);
        EXPECT_FALSE(r.boolVal);
        const std::vector<std::string> expected = {"QzLexecute ZOOM_ALL", "QzLrequest GET_EXTENT", "VelkNewProject",
                                                   "VelkLoadProject /p/vector.qzp"};
        EXPECT_EQ(c.Trace(), expected);
    }
    std::vector<std::string> seen;
    SetFotrixQzlEngineFactory([&] { return std::make_unique<RecordingEngine>(&seen); });
    {
        CFotrixCtrl c;
        EXPECT_TRUE(c.QzLexecute("A|b"));
        EXPECT_EQ(std::string(c.QzLrequest("Q")), "answer");
        EXPECT_TRUE(c.VelkNewProject());
        EXPECT_TRUE(c.VelkLoadProject("f"));
    }
    SetFotrixQzlEngineFactory(MakeVectorProjectEngine);
    const std::vector<std::string> expected = {"x A|b", "r Q", "new", "load f"};
    EXPECT_EQ(seen, expected);
}
