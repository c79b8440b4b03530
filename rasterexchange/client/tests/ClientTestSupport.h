// Fixtures of the client tests: one configuration database with a user and
// two themes built here (one the user may see, one listed but forbidden),
// the stand-in exchange server on 127.0.0.1 serving it, and a recorder of
// the host-window notifications.
#pragma once

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "AdvanceNotifier.h"
#include "Home.h"
#include "ImageBuilder.h"
#include "PLXcli2.h"
#include "PLXsvr2.h"
#include "PlxExchangeServer.h"
#include "Qzimage.h"
#include "ServerSupport.h"
#include "ThemeBuilder.h"
#include "../../server/tests/ServerTestSupport.h"

namespace clitest {

namespace fs = std::filesystem;

// The configuration-database helpers are the server tests' own.
using plxtest::Exec;
using plxtest::QueryText;
using plxtest::ReadFile;

// A 24-bit georeferenced PNG, never pure black.
inline void MakeImage(const fs::path& path, int width, int height, double ulx, double uly, double cell, int seed)
{
    fs::create_directories(path.parent_path());
    const QzimageHandle h = Qzimage_New();
    ASSERT_TRUE(Qzimage_Create(h, width, height, 24));
    // The seed moves only the red channel, and "| 1" keeps blue odd, so no pixel can be (0, 0, 0).
    // Pixel x = 1, y = 2 with seed 40 gives red 53, green 71 and blue 15.
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            Qzimage_SetRGB(h, x, y, (x * 7 + y * 3 + seed) & 255, (x * 13 + y * 29) & 255, ((x ^ y) * 5 & 255) | 1);
    ASSERT_TRUE(Qzimage_Save(h, path.c_str(), 3));
    Qzimage_Delete(h);
    // This takes the path rather than the handle, so it comes after the save.
    ASSERT_TRUE(Qzimage_WriteGeoref(path.c_str(), ulx, uly, cell));
}

// Compares RGB pixel by pixel and counts a pixel once however many of its channels differ. Images
// of different sizes give -1, so a test expecting 0 fails on them too.
inline long CountDifferentPixels(QzimageHandle a, QzimageHandle b)
{
    if (Qzimage_GetWidth(a) != Qzimage_GetWidth(b) || Qzimage_GetHeight(a) != Qzimage_GetHeight(b)) return -1;
    long n = 0;
    for (int y = 0; y < Qzimage_GetHeight(a); ++y)
        for (int x = 0; x < Qzimage_GetWidth(a); ++x) {
            unsigned char r1, g1, b1, r2, g2, b2;
            Qzimage_GetRGB(a, x, y, &r1, &g1, &b1);
            Qzimage_GetRGB(b, x, y, &r2, &g2, &b2);
            if (r1 != r2 || g1 != g2 || b1 != b2) ++n;
        }
    return n;
}

// Notifications to the host window, with a copy of the block at the time.
struct Recorder : IAdvanceWindow {
    struct Entry {
        unsigned message;
        intptr_t wParam;
        intptr_t lParam;
        PLXcli2LastImage block;
    };
    std::vector<Entry> entries;
    void SendAdvanceMessage(unsigned message, intptr_t wParam, intptr_t lParam) override
    {
        // lParam is read as a pointer to a PLXcli2LastImage, so it must point to a live block for
        // each message sent here. The copy keeps the values of that moment, whatever the block
        // holds later.
        entries.push_back({message, wParam, lParam, *reinterpret_cast<const PLXcli2LastImage*>(lParam)});
    }
};

// The ids stay -1 until MakeFixture reads them back from the finished database.
struct Fixture {
    std::string db;
    fs::path root;
    long ortoId = -1;
    long forbiddenId = -1;
};

// Theme "orto": 64 x 64 pixels of cell 1 from (1000, 2000), PNG in the
// store and in transport. Theme "vietato": listed for the user's group,
// without permission.
inline Fixture MakeFixture(long transportType = 3, long width = 64, long blob = 16)
{
    Fixture f;
    f.root = vortana::DataFolder() / "client";
    // The directory name is fixed under the data folder, so whatever an earlier fixture left there
    // has to go before the schema is run again.
    fs::remove_all(f.root);
    fs::create_directories(f.root);
    f.db = (f.root / "config.mdb").string();
    Exec(f.db, ReadFile(PLXSVR2_SCHEMA_PATH));
    Exec(f.db, "INSERT INTO Parametri VALUES (1, 'never')");
    // Both users belong to group 3, the group of the permission rows written at the end.
    Exec(f.db, "INSERT INTO Utenti VALUES (7, 3, 'mario', 'segreto', '')");
    Exec(f.db, "INSERT INTO Utenti VALUES (8, 3, 'nicolò', 'città 100%, sì', '')");
    // Answers each message box with the answer it is given, so that no box waits for a person.
    plx::SetMessageBoxHook([](const char*, const char*, unsigned, int answer) { return answer; });
    PLXsvr2_NoProgress();
    long user = 0, group = 0;
    char unused[1] = {0};
    const long index = PLXsvr2_Init(f.db.c_str(), unused, 0, 0, "mario", "segreto", &user, &group);
    // EXPECT and not ASSERT here: the ASSERT macros return without a value, which a function
    // returning a Fixture cannot do.
    EXPECT_GE(index, 0);
    const char* names[] = {"orto", "vietato"};
    for (int i = 0; i < 2; ++i) {
        const fs::path image = f.root / "in" / (std::string(names[i]) + ".png");
        // The y passed is the upper edge: with width 64 and cell 1 the image spans 1000 to 1064
        // and 2000 to 2064. The seeds 0 and 40 give the two themes different reds.
        MakeImage(image, static_cast<int>(width), static_cast<int>(width), 1000, 2000 + static_cast<double>(width),
                  1.0, i * 40);
        const std::string store = (f.root / ("store_" + std::string(names[i]))).string();
        EXPECT_EQ(PLXsvr2_NewTheme(index, names[i], "Ortofoto di prova", store.c_str(), 1.0, 24, blob, blob, 1000,
                                   2000, 64, 0, 0, 0, 2, transportType, 75, 3, 95, 0, 5000, "", ""),
                  1);
        EXPECT_EQ(PLXsvr2_AddImageToTheme(index, names[i], image.c_str(), 0, 0, 0, 0), 1);
    }
    PLXsvr2_Close(index);
    f.ortoId = std::stol(QueryText(f.db, "SELECT IDTema FROM TemiRaster WHERE Nome = 'orto'"));
    f.forbiddenId = std::stol(QueryText(f.db, "SELECT IDTema FROM TemiRaster WHERE Nome = 'vietato'"));
    // The ids exist only once the themes are made, so the permissions come last. The row with 0
    // leaves "vietato" in the theme list but has its images refused.
    Exec(f.db, "INSERT INTO PermessiGruppi VALUES (3, " + std::to_string(f.ortoId) + ", 1)");
    Exec(f.db, "INSERT INTO PermessiGruppi VALUES (3, " + std::to_string(f.forbiddenId) + ", 0)");
    return f;
}

inline std::string ErrorOf(long index)
{
    char buffer[1024] = "";
    PLXcli2_GetErrorSized(index, buffer, sizeof buffer);
    return buffer;
}

class ClientTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The database must be complete before the server is given its path. A failed ASSERT here
        // makes GoogleTest skip the test body but still run TearDown.
        fixture = MakeFixture();
        plxserver::ServerOptions o;
        o.database = fixture.db;
        server = std::make_unique<plxserver::ExchangeServer>(o);
        ASSERT_TRUE(server->Start()) << server->Error();
    }
    void TearDown() override
    {
        // Connections close while the server still runs. A test that disconnects by itself takes
        // the index out of this list, because freed indexes are given out again.
        for (long i : opened) PLXcli2_Disconnect(i);
        server.reset();
        // These hooks outlive the fixture object, so they are cleared here or the next test would
        // run with them.
        plxcli::SetShowTextObserver(nullptr);
        plxcli::SetMessageBoxHook(nullptr);
        plxcli::SetHostEventPump(nullptr);
    }
    long Open(int transport)  // 0 path, 1 HTTP, 2 socket
    {
        // Path and socket both pass the HTTP flag 0 and differ in the server text and port. A
        // failed connection is returned but not recorded for TearDown.
        long i = -1;
        if (transport == 0) i = PLXcli2_Connect("mario", "segreto", fixture.db.c_str(), 0, 0);
        if (transport == 1) i = PLXcli2_Connect("mario", "segreto", "127.0.0.1", server->HttpPort(), 1);
        if (transport == 2) i = PLXcli2_Connect("mario", "segreto", "127.0.0.1", server->SocketPort(), 0);
        if (i >= 0) opened.push_back(i);
        return i;
    }

    Fixture fixture;
    std::unique_ptr<plxserver::ExchangeServer> server;
    std::vector<long> opened;
};

}  // namespace clitest
