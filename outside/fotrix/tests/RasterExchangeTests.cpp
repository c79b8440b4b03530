// Server type 2 of the map control: the raster exchange themes of the layer
// lines fetched through the raster exchange client from our own exchange
// server on 127.0.0.1 (HTTP and socket) and from a configuration database
// opened in-process, compared with the source picture.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

#include "ClientTestSupport.h"
#include "FotrixCtrl.h"
#include "HttpTestServer.h"

namespace {

// Mean absolute difference per channel between the control's open picture
// (blue, green, red, alpha; rows top first) and the source picture of the
// fixture's theme "orto" (64 x 64 px of cell 1 from (1000, 2000)); -1 when
// the sizes differ or alpha is not opaque everywhere.
double DifferenceFromSource(const CFotrixCtrl& c, const clitest::Fixture& f)
{
    const QzimageHandle src = Qzimage_New();
    if (!Qzimage_Read(src, (f.root / "in" / "orto.png").c_str(), 3)) return -1;
    const int w = Qzimage_GetWidth(src), h = Qzimage_GetHeight(src);
    if (c.GetImageWidth() != w || c.GetImageHeight() != h) {
        Qzimage_Delete(src);
        return -1;
    }
    const auto* px = reinterpret_cast<const uint8_t*>(static_cast<uintptr_t>(c.GetImagePixels()));
    double sum = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            unsigned char r, g, b;
            Qzimage_GetRGB(src, x, h - 1 - y, &r, &g, &b);  // the library counts rows from the bottom
            const uint8_t* p = px + (size_t(y) * w + x) * 4;
            if (p[3] != 255) {
                Qzimage_Delete(src);
                return -1;
            }
            sum += std::abs(p[0] - b) + std::abs(p[1] - g) + std::abs(p[2] - r);
        }
    Qzimage_Delete(src);
    return sum / (3.0 * w * h);
}

class FotrixRasterExchange : public clitest::ClientTest {};

TEST_F(FotrixRasterExchange, ThemesDrapeThroughEveryTransport)
{
    struct Case {
        const char* name;
        std::string address;
    };
    const Case cases[] = {
        {"http", "http://127.0.0.1:" + std::to_string(server->HttpPort())},
        {"http with a path", "http://127.0.0.1:" + std::to_string(server->HttpPort()) + "/ppp.htm"},
        {"socket", "127.0.0.1:" + std::to_string(server->SocketPort())},
        {"in-process", fixture.db},
    };
    for (const Case& k : cases) {
        CFotrixCtrl c;
        FotrixServer s;
        s.url = k.address.c_str();
        s.type = 2;
        s.layers = "orto";
        s.user = "mario";
        s.password = "segreto";
        c.ServerParameters(s);
        ASSERT_TRUE(c.ImageOpenFromServer(64, 64, 1000, 2000, 1064, 2064)) << k.name;
        EXPECT_GE(DifferenceFromSource(c, fixture), 0) << k.name;
        EXPECT_LT(DifferenceFromSource(c, fixture), 2.0) << k.name;
        // The second viewer's negated sizes are sizes all the same; the
        // connection is kept between requests.
        const long before = server->HttpRequests();
        ASSERT_TRUE(c.ImageOpenFromServer(-32, -32, 1000, 2000, 1064, 2064)) << k.name;
        EXPECT_EQ(c.GetImageWidth(), 32) << k.name;
        EXPECT_EQ(c.GetImageHeight(), 32) << k.name;
        if (std::string(k.name).rfind("http", 0) == 0) {
            EXPECT_EQ(server->HttpRequests(), before + 1) << k.name;
        }
        int connects = 0;
        for (const std::string& line : c.Trace()) {
            connects += line.rfind("RasterExchange connect ", 0) == 0;
            EXPECT_EQ(line.find("segreto"), std::string::npos) << line;
        }
        EXPECT_EQ(connects, 1) << k.name;
    }
}

TEST_F(FotrixRasterExchange, ListedThemesComposeFirstOnTopAndForbiddenOnesGiveNothing)
{
    CFotrixCtrl c;
    FotrixServer s;
    s.url = ("http://127.0.0.1:" + std::to_string(server->HttpPort())).c_str();
    s.type = 2;
    s.user = "mario";
    s.password = "segreto";
    // A theme the user may not see gives no picture; listed with one he may
    // see, that one still drapes.
    s.layers = "vietato";
    c.ServerParameters(s);
    EXPECT_FALSE(c.ImageOpenFromServer(64, 64, 1000, 2000, 1064, 2064));
    EXPECT_EQ(c.GetImageWidth(), 0);
    s.layers = "orto\nvietato\\default";
    c.ServerParameters(s);
    ASSERT_TRUE(c.ImageOpenFromServer(64, 64, 1000, 2000, 1064, 2064));
    EXPECT_LT(DifferenceFromSource(c, fixture), 2.0);
    // Half the box outside the theme: the picture covers the box.
    ASSERT_TRUE(c.ImageOpenFromServer(32, 32, 1032, 2000, 1096, 2064));
    EXPECT_EQ(c.GetImageWidth(), 32);
    EXPECT_EQ(c.GetImageHeight(), 32);
    // Other login settings: the connection is opened afresh with them.
    s.password = "altra";
    s.layers = "orto";
    c.ServerParameters(s);
    c.ImageOpenFromServer(64, 64, 1000, 2000, 1064, 2064);
    int connects = 0;
    for (const std::string& line : c.Trace()) {
        connects += line.rfind("RasterExchange connect ", 0) == 0;
        EXPECT_EQ(line.find("altra"), std::string::npos) << line;
    }
    EXPECT_EQ(connects, 2);
}

TEST_F(FotrixRasterExchange, BadAddressesAndRequestsAnswerFalse)
{
    int hits = 0;
    vortana::test::HttpTestServer plain([&](const vortana::test::HttpRequest&) {
        ++hits;
        vortana::test::HttpReply reply;
        reply.body = "not a theme list";
        return reply;
    });
    const std::string unused = std::to_string(vortana::test::UnusedLoopbackPort());
    const std::string good = "http://127.0.0.1:" + std::to_string(server->HttpPort());
    struct Case {
        std::string address, layers;
        long w, h;
        double box[4];
    };
    const Case cases[] = {
        {"http://127.0.0.1:" + unused, "orto", 64, 64, {1000, 2000, 1064, 2064}},  // nothing listens
        {plain.BaseUrl(), "orto", 64, 64, {1000, 2000, 1064, 2064}},                 // not an exchange server
        {"https://127.0.0.1:" + unused, "orto", 64, 64, {1000, 2000, 1064, 2064}},   // the client has no TLS
        {"/no/such/config.plx", "orto", 64, 64, {1000, 2000, 1064, 2064}},
        {"", "orto", 64, 64, {1000, 2000, 1064, 2064}},
        {good, "", 64, 64, {1000, 2000, 1064, 2064}},
        {good, "orto", 0, 64, {1000, 2000, 1064, 2064}},
        {good, "orto", 64, 64, {1064, 2000, 1000, 2064}},
        {good, "orto", 64, 64, {1000, 2000, 1064, std::nan("")}},
        {good, "manca", 64, 64, {1000, 2000, 1064, 2064}},
    };
    for (const Case& k : cases) {
        CFotrixCtrl c;
        FotrixServer s;
        s.url = k.address.c_str();
        s.type = 2;
        s.layers = k.layers.c_str();
        s.user = "mario";
        s.password = "segreto";
        c.ServerParameters(s);
        EXPECT_FALSE(c.ImageOpenFromServer(k.w, k.h, k.box[0], k.box[1], k.box[2], k.box[3]))
            << k.address << " " << k.layers;
        EXPECT_EQ(c.GetImagePixels(), 0);
    }
    EXPECT_GE(hits, 1);
}

TEST(FotrixRasterExchangeAddress, AddressFormsTakeTheirTransport)
{
    struct Case {
        const char* address;
        bool ok;
        const char* server;
        long port, http;
    };
    const Case cases[] = {
        {"http://127.0.0.1:8123", true, "127.0.0.1", 8123, 1},
        {"HTTP://plx.example:81/ppp.htm?x", true, "plx.example", 81, 1},
        {"http://plx.example", true, "plx.example", 80, 1},
        {"http://plx.example:", false, "", 0, 0},
        {"http://plx.example:99999", false, "", 0, 0},
        {"http://:80", false, "", 0, 0},
        {"https://plx.example", false, "", 0, 0},
        {"plx.example:7001", true, "plx.example", 7001, 0},
        {"plx.example", false, "", 0, 0},
        {"plx.example:abc", false, "", 0, 0},
        {"", false, "", 0, 0},
    };
    for (const Case& k : cases) {
        CFotrixCtrl::RasterExchangeAddress a;
        EXPECT_EQ(CFotrixCtrl::ParseRasterExchangeAddress(k.address, &a), k.ok) << k.address;
        if (!k.ok) continue;
        EXPECT_EQ(a.server, k.server) << k.address;
        EXPECT_EQ(a.port, k.port) << k.address;
        EXPECT_EQ(a.http, k.http) << k.address;
    }
}

}  // namespace
