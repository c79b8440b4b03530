// One configuration database through the three transports (in-process by
// path, HTTP and socket to the stand-in server on 127.0.0.1): theme lists,
// names, the active theme, extents, pictures in memory and in files, the
// last-image block and its notification, and the access rows.
#include <cmath>
#include <thread>

#include "ClientTestSupport.h"
#include "HttpGet.h"

using namespace clitest;

namespace {

// The index is the transport number handed to Open and used for idx[t] in these tests: 0
// in-process, 1 HTTP, 2 socket. The names also become file name stems, so renaming "path" breaks
// the later read of path.png.
const char* kTransportNames[] = {"path", "http", "socket"};

// Adds a line feed only where the last character is not one already, so a terminated record comes
// back unchanged and an empty one becomes a single "\n".
std::string withLineFeed(std::string record)
{
    if (record.empty() || record.back() != '\n') record += '\n';
    return record;
}

}  // namespace

TEST_F(ClientTest, ThemeListsNamesAndActiveThemeAgree)
{
    // Holds one connection per transport. Index 0, the in-process one, supplies the reference
    // values that the other two are compared with.
    long idx[3];
    for (int t = 0; t < 3; ++t) {
        idx[t] = Open(t);
        ASSERT_GE(idx[t], 0) << kTransportNames[t];
        EXPECT_EQ(PLXcli2_IsConnected(idx[t]), 1) << kTransportNames[t];
    }
    // Asserted rather than expected, because the loop below asks for themes 0 and 1 by position
    // and would compare meaningless buffers if the reference list were shorter.
    ASSERT_EQ(PLXcli2_GetThemeNumber(idx[0]), 2);
    for (int t = 1; t < 3; ++t) EXPECT_EQ(PLXcli2_GetThemeNumber(idx[t]), 2) << kTransportNames[t];
    for (long theme = 0; theme < 2; ++theme) {
        char all0[2048], all[2048], name0[256], name[256], d0[256], d[256];
        ASSERT_EQ(PLXcli2_GetThemeAllInfoSized(idx[0], theme, all0, sizeof all0), 1);
        PLXcli2_GetThemeNameSized(idx[0], theme, name0, sizeof name0);
        PLXcli2_GetThemeDescriptionSized(idx[0], theme, d0, sizeof d0);
        for (int t = 1; t < 3; ++t) {
            ASSERT_EQ(PLXcli2_GetThemeAllInfoSized(idx[t], theme, all, sizeof all), 1);
            // The HTTP records are rebuilt line by line, each with its line feed.
            if (t == 1)
                EXPECT_EQ(std::string(all), withLineFeed(all0));
            else
                EXPECT_STREQ(all, all0);
            PLXcli2_GetThemeNameSized(idx[t], theme, name, sizeof name);
            PLXcli2_GetThemeDescriptionSized(idx[t], theme, d, sizeof d);
            EXPECT_STREQ(name, name0) << kTransportNames[t];
            EXPECT_STREQ(d, d0) << kTransportNames[t];
        }
    }
    for (int t = 0; t < 3; ++t) {
        // A bare name in other case becomes the name as the list writes it.
        EXPECT_EQ(PLXcli2_SetActiveTheme(idx[t], "ORTO"), 1) << kTransportNames[t];
        // Success is 0 for the GetActiveTheme calls but 1 for SetActiveTheme, so the two results
        // can't be tested the same way.
        char active[256];
        EXPECT_EQ(PLXcli2_GetActiveThemeSized(idx[t], active, sizeof active), 0);
        EXPECT_STREQ(active, "orto");
        // With parameters the caller's text is kept as given.
        EXPECT_EQ(PLXcli2_SetActiveTheme(idx[t], "Orto?DX=10"), 1);
        // This variant takes no buffer size, so the caller must provide room for the whole
        // expression. Here 256 bytes hold the ten characters of "Orto?DX=10" and the terminator.
        EXPECT_EQ(PLXcli2_GetActiveTheme(idx[t], active), 0);
        EXPECT_STREQ(active, "Orto?DX=10");
        // An unknown name is refused with 0, and the reason is then read from the connection. The
        // same Italian text is expected on each of the three routes.
        EXPECT_EQ(PLXcli2_SetActiveTheme(idx[t], "nessuno"), 0);
        EXPECT_EQ(ErrorOf(idx[t]), "Attivazione tema: Tema non trovato");
    }
}

TEST_F(ClientTest, ExtentsAgree)
{
    long idx[3];
    for (int t = 0; t < 3; ++t) ASSERT_GE(idx[t] = Open(t), 0);
    struct Case {
        const char* expression;
        double dx, dy;
    };
    // DX and DY shift the extent without changing its size: "orto?DX=10" moves x from 1000..1064
    // to 1010..1074. The last case shows that a second "?" separates parameters and that spaces
    // around "=" are accepted.
    const Case cases[] = {{"orto", 0, 0}, {"orto?DX=10", 10, 0}, {"orto?DY=5", 0, 5}, {"orto?DX=3?DY = 4", 3, 4}};
    for (const Case& c : cases) {
        for (int t = 0; t < 3; ++t) {
            ASSERT_EQ(PLXcli2_SetActiveTheme(idx[t], c.expression), 1);
            // The -1 values can't be mistaken for results, so an output that the call leaves
            // unwritten fails the checks below.
            double e[4] = {-1, -1, -1, -1};
            long pw = -1, ph = -1, bits = -1;
            // A requested size of 0 x 0 asks for the theme's own extent, with no fitting to a
            // picture's aspect. It also returns the native 64 x 64 pixels and the bit depth.
            ASSERT_EQ(PLXcli2_GetActiveThemeExtent(idx[t], 0, 0, &e[0], &e[1], &e[2], &e[3], &pw, &ph, &bits), 1)
                << c.expression << " " << kTransportNames[t] << " " << ErrorOf(idx[t]);
            EXPECT_DOUBLE_EQ(e[0], 1000 + c.dx) << c.expression << " " << kTransportNames[t];
            EXPECT_DOUBLE_EQ(e[1], 2000 + c.dy) << c.expression << " " << kTransportNames[t];
            EXPECT_DOUBLE_EQ(e[2], 1064 + c.dx) << c.expression << " " << kTransportNames[t];
            EXPECT_DOUBLE_EQ(e[3], 2064 + c.dy) << c.expression << " " << kTransportNames[t];
            EXPECT_EQ(pw, 64);
            EXPECT_EQ(ph, 64);
            EXPECT_EQ(bits, 24);
            // Widened about the centre to the aspect of 128 x 64.
            ASSERT_EQ(PLXcli2_GetActiveThemeExtent(idx[t], 128, 64, &e[0], &e[1], &e[2], &e[3], nullptr, nullptr,
                                                   nullptr),
                      1);
            // The height of 64 units stays, so the 2:1 aspect needs a width of 128. Around the
            // centre x of 1032 that gives 1032 - 64 = 968 and 1032 + 64 = 1096, plus DX, while
            // ymin remains 2000 plus DY. The null pointers show that pixel size and depth are
            // optional outputs.
            EXPECT_DOUBLE_EQ(e[0], 968 + c.dx);
            EXPECT_DOUBLE_EQ(e[2], 1096 + c.dx);
            EXPECT_DOUBLE_EQ(e[1], 2000 + c.dy);
        }
    }
}

TEST_F(ClientTest, PicturesArePixelIdentical)
{
    long idx[3];
    for (int t = 0; t < 3; ++t) ASSERT_GE(idx[t] = Open(t), 0);
    long handles[3];
    for (int t = 0; t < 3; ++t) {
        ASSERT_EQ(PLXcli2_SetActiveTheme(idx[t], "orto"), 1);
        // With a null file name the result is a picture handle, where 0 is valid and a negative
        // value means failure. The rectangle is 48 x 32 units for 48 x 32 pixels, so one pixel
        // covers one unit.
        handles[t] = PLXcli2_GetImageRect(idx[t], 48, 32, 1004, 2010, 1052, 2042, nullptr);
        ASSERT_GE(handles[t], 0) << kTransportNames[t] << " " << ErrorOf(idx[t]);
        EXPECT_EQ(Qzimage_GetWidth(static_cast<int>(handles[t])), 48);
        EXPECT_EQ(Qzimage_GetHeight(static_cast<int>(handles[t])), 32);
        // The same request again gives the same handle without a second request.
        const long before = server->HttpRequests() + server->SocketMessages();
        // Both server counters are summed, so the check works for whichever network route is in
        // use. For the in-process connection the sum has to stay level as well.
        EXPECT_EQ(PLXcli2_GetImageRect(idx[t], 48, 32, 1004, 2010, 1052, 2042, nullptr), handles[t]);
        EXPECT_EQ(server->HttpRequests() + server->SocketMessages(), before);
    }
    EXPECT_EQ(CountDifferentPixels(static_cast<int>(handles[0]), static_cast<int>(handles[1])), 0);
    EXPECT_EQ(CountDifferentPixels(static_cast<int>(handles[0]), static_cast<int>(handles[2])), 0);
    // GetImageAll and GetImagePos at the theme's own resolution agree too.
    long all[3], pos[3];
    for (int t = 0; t < 3; ++t) {
        all[t] = PLXcli2_GetImageAll(idx[t], 32, 32, nullptr);
        ASSERT_GE(all[t], 0) << kTransportNames[t];
        // The picture is copied before the next request on the same connection, so the comparison
        // after the loop does not depend on what GetImagePos does with the earlier handle. The
        // copies belong to the test, which deletes them at the end.
        QzimageHandle copy = Qzimage_New();
        Qzimage_Copy(copy, static_cast<int>(all[t]));
        all[t] = copy;
        // The point 1032, 2032 is the centre of the theme's extent, and a cell size of 1.0 matches
        // its 64 pixels over 64 units.
        pos[t] = PLXcli2_GetImagePos(idx[t], 16, 16, 1032, 2032, 1.0, nullptr);
        ASSERT_GE(pos[t], 0) << kTransportNames[t];
    }
    EXPECT_EQ(CountDifferentPixels(static_cast<int>(all[0]), static_cast<int>(all[1])), 0);
    EXPECT_EQ(CountDifferentPixels(static_cast<int>(all[0]), static_cast<int>(all[2])), 0);
    EXPECT_EQ(CountDifferentPixels(static_cast<int>(pos[0]), static_cast<int>(pos[2])), 0);
    for (long h : all) Qzimage_Delete(static_cast<int>(h));
}

TEST_F(ClientTest, FilesWorldFilesBlockAndNotification)
{
    long idx[3];
    // One recorder per connection, so that the number of entries counts that connection's
    // notifications alone. Each is registered before the first picture is requested, or that
    // picture's message would be missed.
    Recorder windows[3];
    for (int t = 0; t < 3; ++t) {
        ASSERT_GE(idx[t] = Open(t), 0);
        ASSERT_EQ(PLXcli2_SendMessageToWnd(idx[t], &windows[t]), 1);
        ASSERT_EQ(PLXcli2_SetActiveTheme(idx[t], "orto"), 1);
    }
    const fs::path out = fixture.root / "out";
    fs::create_directories(out);
    std::string pngBytes[3];
    for (int t = 0; t < 3; ++t) {
        const std::string png = (out / (std::string(kTransportNames[t]) + ".png")).string();
        // With a file name the call returns 1 for success, not a handle. The picture goes to disk
        // and its details to the last-image block.
        ASSERT_EQ(PLXcli2_GetImageRect(idx[t], 32, 32, 1000, 2000, 1032, 2032, png.c_str()), 1)
            << kTransportNames[t] << " " << ErrorOf(idx[t]);
        ASSERT_TRUE(fs::exists(png));
        pngBytes[t] = ReadFile(png);
        double ulx = 0, uly = 0, cell = 0;
        // The georeference gives the upper left corner, so uly is the rectangle's ymax of 2032 and
        // not its ymin. The cell size is 32 units / 32 pixels = 1.0.
        ASSERT_TRUE(Qzimage_ReadGeoref(png.c_str(), &ulx, &uly, &cell));
        EXPECT_DOUBLE_EQ(ulx, 1000);
        EXPECT_DOUBLE_EQ(uly, 2032);
        EXPECT_DOUBLE_EQ(cell, 1.0);
        // Must hold before entries[0] is touched. It is checked ahead of the second picture below,
        // whose own notification could raise the count, and the reference e is not used after that
        // request either.
        ASSERT_EQ(windows[t].entries.size(), 1u) << kTransportNames[t];
        const auto& e = windows[t].entries[0];
        EXPECT_EQ(e.message, 0x87D1u);
        EXPECT_EQ(e.wParam, 0);
        EXPECT_STREQ(e.block.theme, "orto");
        EXPECT_STREQ(e.block.fileName, png.c_str());
        EXPECT_STREQ(e.block.user, "mario");
        EXPECT_EQ(e.block.themeId, fixture.ortoId);
        EXPECT_EQ(e.block.userId, 7);
        EXPECT_EQ(e.block.width, 32);
        EXPECT_EQ(e.block.height, 32);
        EXPECT_DOUBLE_EQ(e.block.xmin, 1000);
        EXPECT_DOUBLE_EQ(e.block.ymax, 2032);
        EXPECT_DOUBLE_EQ(e.block.cellSize, 1.0);
        // In-process files keep the code 0 of the block; the network routes
        // give the file's type.
        EXPECT_EQ(e.block.imageType, t == 0 ? 0 : 3);
        // The same block is now read through the query functions. Their answers have to match what
        // the notification carried, file name included.
        EXPECT_STREQ(PLXcli2_QueryLastImage_ThemeName(idx[t]), "orto");
        EXPECT_STREQ(PLXcli2_QueryLastImage_FileName(idx[t]), png.c_str());
        EXPECT_STREQ(PLXcli2_QueryLastImage_User(idx[t]), "mario");
        EXPECT_EQ(PLXcli2_QueryLastImage_Width(idx[t]), 32);
        EXPECT_EQ(PLXcli2_QueryLastImage_Height(idx[t]), 32);
        EXPECT_DOUBLE_EQ(PLXcli2_QueryLastImage_Xmin(idx[t]), 1000);
        EXPECT_DOUBLE_EQ(PLXcli2_QueryLastImage_Ymin(idx[t]), 2000);
        EXPECT_DOUBLE_EQ(PLXcli2_QueryLastImage_Xmax(idx[t]), 1032);
        EXPECT_DOUBLE_EQ(PLXcli2_QueryLastImage_Ymax(idx[t]), 2032);
        EXPECT_DOUBLE_EQ(PLXcli2_QueryLastImage_Cellsize(idx[t]), 1.0);

        // An extension outside the table: TIFF under ".tif".
        const std::string jpeg = (out / (std::string(kTransportNames[t]) + ".jpeg")).string();
        // The call still reports success although the file lands under another name, so callers
        // must not assume that the path they passed exists. The types 4 and 3 expected here are
        // those FileTypeFor gives for an unknown extension and for ".png".
        ASSERT_EQ(PLXcli2_GetImageRect(idx[t], 32, 32, 1000, 2000, 1032, 2032, jpeg.c_str()), 1);
        const fs::path tif = fs::path(jpeg).replace_extension(".tif");
        EXPECT_FALSE(fs::exists(jpeg));
        ASSERT_TRUE(fs::exists(tif)) << kTransportNames[t];
        EXPECT_TRUE(fs::exists(fs::path(tif).replace_extension(".tfw")));
        EXPECT_EQ(PLXcli2_QueryLastImage_ImageType(idx[t]), t == 0 ? 0 : 4);
        const QzimageHandle a = Qzimage_New(), b = Qzimage_New();
        ASSERT_TRUE(Qzimage_Read(a, tif.c_str(), -1));
        // The reference is the in-process PNG for all three transports. It exists because t = 0
        // runs first, so the order of the loop matters. Comparing pixels rather than bytes lets a
        // TIFF be checked against a PNG.
        ASSERT_TRUE(Qzimage_Read(b, (out / "path.png").c_str(), -1));
        EXPECT_EQ(CountDifferentPixels(a, b), 0) << kTransportNames[t];
        Qzimage_Delete(a);
        Qzimage_Delete(b);
    }
    // The PNG body of the network routes is written unchanged; the
    // in-process picture is saved by the same encoder.
    EXPECT_EQ(pngBytes[1], pngBytes[2]);
    EXPECT_EQ(pngBytes[0], pngBytes[1]);
    // Access rows of in-process deliveries say "LOCAL".
    const std::string rows = QueryText(fixture.db, "SELECT IDUtente, IDTema, IndirizzoRete FROM Accessi");
    // Searches for the row instead of comparing the whole table, since other deliveries may have
    // left rows too. User 7 is the same number the block reported for "mario".
    EXPECT_NE(rows.find("7|" + std::to_string(fixture.ortoId) + "|LOCAL"), std::string::npos) << rows;
}

TEST_F(ClientTest, CatalogueThemeListMatchesTheHttpList)
{
    CByteArray a, b;
    CString error;
    // The same credentials are sent in two forms, as named parameters and as a comma-separated
    // list. Both addresses must answer with identical bytes.
    ASSERT_TRUE(HttpGetData((std::string("http://127.0.0.1:") + std::to_string(server->HttpPort()) +
                             "/ThemeList?user=mario&passwd=segreto")
                                .c_str(),
                            &a, 0, nullptr, &error));
    ASSERT_TRUE(HttpGetData((std::string("http://127.0.0.1:") + std::to_string(server->HttpPort()) +
                             "/ppp.htm?0,mario,segreto")
                                .c_str(),
                            &b, 0, nullptr, &error));
    EXPECT_EQ(a.vec(), b.vec());
    const std::string body(a.vec().begin(), a.vec().end());
    // Ten line feeds are two themes of five lines each, the record length that ParseThemeListBody
    // cuts by. The rfind call with position 0 is a "starts with" test: the first line is the bare
    // theme name.
    EXPECT_EQ(std::count(body.begin(), body.end(), '\n'), 10);
    EXPECT_EQ(body.rfind("orto\n", 0), 0u);
}

TEST_F(ClientTest, AccentedCredentialsTravelInThePeersCodePage)
{
    // Over HTTP the comma cannot travel; over the socket and in-process it can.
    EXPECT_EQ(PLXcli2_Connect("nicolò", "città 100%, sì", "127.0.0.1", server->HttpPort(), 1), -1);
    // The new password drops the comma but keeps an accent, a space, "%", "?" and "&", characters
    // that need escaping in a query. It is stored before the connects, so all three present the
    // same one.
    Exec(fixture.db, "UPDATE Utenti SET UtentePassword = 'città 100% sì?&' WHERE IDUtente = 8");
    // The last argument selects HTTP when 1. With 0, a database path and port 0 open in-process,
    // while a host and port use the socket.
    const long idx[3] = {PLXcli2_Connect("nicolò", "città 100% sì?&", fixture.db.c_str(), 0, 0),
                         PLXcli2_Connect("nicolò", "città 100% sì?&", "127.0.0.1", server->HttpPort(), 1),
                         PLXcli2_Connect("nicolò", "città 100% sì?&", "127.0.0.1", server->SocketPort(), 0)};
    for (int t = 0; t < 3; ++t) {
        ASSERT_GE(idx[t], 0) << t;
        // These connections were made with PLXcli2_Connect directly, so they are entered in the
        // fixture's list by hand.
        opened.push_back(idx[t]);
        // The guest would see no theme: the user was recognised.
        EXPECT_EQ(PLXcli2_GetThemeNumber(idx[t]), 2) << t;
        ASSERT_EQ(PLXcli2_SetActiveTheme(idx[t], "orto"), 1);
        const std::string png = (fixture.root / ("u" + std::to_string(t) + ".png")).string();
        ASSERT_EQ(PLXcli2_GetImageRect(idx[t], 8, 8, 1000, 2000, 1008, 2008, png.c_str()), 1) << t;
        // The user name has to come back as the UTF-8 text that was passed in, whatever encoding
        // it had on the way.
        EXPECT_STREQ(PLXcli2_QueryLastImage_User(idx[t]), "nicolò") << t;
        if (t > 0) {
            EXPECT_EQ(PLXcli2_QueryLastImage_ImageType(idx[t]), 3);
        }
    }
}
