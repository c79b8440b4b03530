// The tile loaders against a model folder written here: meshes from the
// children's archives and the per-child fall-back, textures in the three
// forms (zipped drape buffer, JPEG, ".bin" JPEG 2000 code-stream) decoded by
// the viewer control's hidden map-control instances, the base-texture cache
// test, breaks and bad input. Loads run on worker threads and reach the
// tiles through their Copy operations; the folder is served both as a local
// folder and over HTTP on 127.0.0.1.
#include "TileModelFixture.h"

namespace {

// Every pixel different: for exact comparisons.
Picture Gradient()
{
    // Rows are stored from the top of the picture down. Red is x * 4 and green y * 4, so those two
    // alone tell pixels apart as long as kSide is at most 64; with a larger side they would wrap
    // in a uint8_t and the claim above would rest on blue.
    Picture p;
    p.rgb.resize(size_t(kSide) * kSide * 3);
    for (int y = 0; y < kSide; ++y)
        for (int x = 0; x < kSide; ++x) {
            // Three bytes per pixel, row after row. The pixel at x = 2, y = 3 becomes (8, 12, 23),
            // blue being 2 * 7 + 3 * 3.
            uint8_t* q = &p.rgb[(size_t(y) * kSide + x) * 3];
            q[0] = uint8_t(x * 4), q[1] = uint8_t(y * 4), q[2] = uint8_t((x * 7 + y * 3) & 255);
        }
    return p;
}

class TileLoaders : public TileModelFixture {};

}  // namespace

// ---------------------------------------------------------------- meshes

TEST_F(TileLoaders, MeshesOfEveryLevelReachTheTiles)
{
    // Meshes go in from coarse to fine: first those of the level-4 tile's children, then the base
    // tiles below one of them, then the fine mesh of a single base tile, which carries coordinates
    // of the levels above it.
    LoadTS3Meshes();
    for (CBlobTS3* c : TS4()->m_aChildren) EXPECT_EQ(c->m_bMeshLoaded.load(), 1);
    CBlobTS3* ts3 = TS3(5);
    LoadBaseMeshes(ts3);
    for (CBlobBase* b : ts3->m_aChildren) EXPECT_EQ(b->m_bMeshLoaded.load(), 1);

    // The fine mesh of one base tile, with its ancestors' coordinates.
    CBlobBase* b = ts3->m_aChildren[3];
    // The test writes the tile's decision fields itself, since no view pass runs here. They are
    // set before the download begins and hold while the loader works.
    b->m_Decision.m_nTextureLevel.exchange(0);
    b->m_Decision.m_nMeshState.exchange(1);
    ASSERT_TRUE(b->BeginDownloadMeshTS1());
    CMeshDownloadBlobBase loader;
    EXPECT_EQ(loader.m_nType, -1);
    // The worker thread only fills the loader; the tile is changed afterwards by the Copy call.
    // The result OnThread hands back is the loader's own.
    ASSERT_TRUE(OnThread([&](CThread* t) { return loader.DownloadAndTransform(t, b, 1, &m_server, &m_scene); }));
    EXPECT_EQ(loader.m_pBlob, b);
    EXPECT_EQ(loader.m_pModel, &m_model);
    EXPECT_EQ(loader.m_nType, 1);
    // The mesh is a square grid of samples, and the ancestor coordinates are pairs, hence twice
    // the vertex count.
    EXPECT_EQ(loader.m_Mesh.GetVertexCount(), m_plan.samples * m_plan.samples);
    EXPECT_EQ(loader.m_Mesh.GetFatherCoords().GetSize(), loader.m_Mesh.GetVertexCount() * 2);
    EXPECT_EQ(loader.m_Mesh.GetGrandGrandFatherCoords().GetSize(), loader.m_Mesh.GetVertexCount() * 2)
        << "the super-model tile's coordinates";
    // The copy comes between Begin and End, and the loaded flag is read after End. Without a copy
    // the flag stays 0, as the end of OverHttp shows.
    ASSERT_TRUE(b->CopyMeshFromStructBase(nullptr, 1, loader.m_Mesh, FALSE));
    EXPECT_TRUE(b->EndDownloadMeshTS1());
    EXPECT_EQ(b->m_bMeshTS1Loaded.load(), 1);
    loader.Reset();
    EXPECT_EQ(loader.m_pBlob, nullptr);
    EXPECT_FALSE(loader.m_Mesh.IsLoaded());
    // The count of active downloads returns to zero only if each Begin was matched by its End, so
    // a forgotten End in any of the loads above shows up here.
    EXPECT_EQ(m_model.m_nActiveDownload.load(), 0);
}

// The children's archive is used only when it holds one entry per child,
// each under its upper-case name; otherwise every child's own archive.
TEST_F(TileLoaders, ChildrenArchiveOrOneArchivePerChild)
{
    LoadTS3Meshes();
    CBlobTS3* ts3 = TS3(2);
    // The mesh loads of a level-3 tile's children run with this state at 1; the tests that load
    // the level-3 or level-4 texture set it to 2.
    ts3->m_Decision.m_nChildrenState.exchange(1);
    // Each row varies three things: the number of entries, the case of one name, and whether the
    // per-child archives exist. An archive that does not match is not an error by itself; the load
    // fails only when the per-child archives are absent too.
    struct Case {
        const char* what;
        int extra;           // entries added (+1) or removed (-1)
        bool lowerCaseOne;   // one entry named in lower case
        bool perChildFiles;  // the per-child archives exist
        bool ok;
        bool childrenArchiveAsked;
    } cases[] = {
        {"exact archive", 0, false, false, true, true},
        {"one entry too many", +1, false, true, true, true},
        {"one entry too few", -1, false, true, true, true},
        {"too many, no per-child archives", +1, false, false, false, true},
        {"lower-case name, per-child archives", 0, true, true, true, true},
        {"lower-case name, no per-child archives", 0, true, false, false, true},
    };
    HttpTestServer http(HttpTestServer::ServeFolder(m_root.string()));
    for (const Case& c : cases) {
        // Files of the previous row must go, or a row meant to have no per-child archives would
        // find the old ones and succeed.
        fs::remove_all(m_root / "M" / "M" / "TS2");
        for (CBlobBase* b : ts3->m_aChildren) {
            CString p;
            b->GetUrlRelatifMesh(2, p);
            Remove(p);
        }
        // The second argument is false because the test builds the children's archive itself
        // below; only the per-child archives may come from the helper.
        WriteTS3ChildMeshes(ts3, false, c.perChildFiles);
        std::vector<ArchiveEntry> entries;
        for (CBlobBase* b : ts3->m_aChildren)
            entries.push_back({Name(b->m_nX, b->m_nY, ".TS2"), Block(1, b->m_nX, b->m_nY)});
        // The surplus entry repeats the bytes of a valid mesh, so the count alone is what is wrong
        // with the archive.
        if (c.extra > 0) entries.push_back({"El_99_99.TS2", entries[0].bytes});
        if (c.extra < 0) entries.pop_back();
        // Drops the three characters of "El_" and the four of ".TS2", then puts the lower-case
        // forms round the rest: "El_3_1.TS2" has 10 characters, substr(3, 3) gives "3_1", and the
        // name becomes "el_3_1.ts2". The count stays right, so only the name can cause the
        // fall-back.
        if (c.lowerCaseOne) entries[4].name = "el_" + entries[4].name.substr(3, entries[4].name.size() - 7) + ".ts2";
        CString path;
        ASSERT_TRUE(ts3->GetUrlRelatifMeshChildrents(path));
        Put(path, Zip(entries));

        ASSERT_TRUE(ts3->BeginDownloadMeshChildrents()) << c.what;
        CMeshDownloadBlobTS3 loader;
        // A new server object for each row, so that what one row failed to fetch does not carry
        // over into the next. The HTTP server itself is shared, which is why requests are counted
        // from a mark.
        CServer server;
        ASSERT_TRUE(server.Connect((http.BaseUrl() + "/").c_str(), m_ctrl.get()));
        const size_t before = http.Requests().size();
        const BOOL ok = OnThread([&](CThread* t) { return loader.Download(t, ts3, &server, &m_scene); });
        EXPECT_EQ(ok != FALSE, c.ok) << c.what;
        // The loader has a slot for each of the 16 children even after a failed load; whether a
        // slot holds a mesh is asked with IsLoaded.
        ASSERT_EQ(loader.GetMeshCount(), 16) << c.what;
        int built = 0;
        for (int i = 0; i < 16; ++i) built += loader.GetMesh(i).IsLoaded() ? 1 : 0;
        if (c.ok) {
            EXPECT_EQ(built, 16) << c.what;
            EXPECT_EQ(loader.m_pBlob, ts3) << c.what;
            // Mesh i belongs to child i.
            float e[6];
            // Mesh coordinates are relative to the scene: the centre is subtracted and the result
            // divided by the largest size. A child whose extent begins at 1100, in a scene centred
            // on 1000 with a largest size of 400, would give 0.25. A mesh put in the wrong slot
            // would miss its child's value.
            ASSERT_TRUE(loader.GetMesh(7).GetExtent(e[0], e[1], e[2], e[3], e[4], e[5]));
            CBlobBase* child = ts3->m_aChildren[7];
            EXPECT_NEAR(e[0], float((child->m_dExtent[0] - m_scene.m_centreX) / m_scene.m_largestSize), 1e-5) << c.what;
        } else {
            EXPECT_EQ(loader.m_pBlob, nullptr) << c.what;
        }
        const size_t requests = http.Requests().size() - before;
        // False for the first row only. Every other row costs at least 1 + 16 = 17 requests, and
        // more when files are missing, so the check for those is a lower bound.
        const bool fellBack = !(c.extra == 0 && !c.lowerCaseOne);
        // One request for the children's archive, 16 (or 16 x 2 for misses,
        // which the direct fetch retries) when it falls back.
        if (fellBack)
            EXPECT_GE(requests, 17u) << c.what;
        else
            EXPECT_EQ(requests, 1u) << c.what;
        // FALSE ends the download without a delivery, since nothing was copied to the children.
        // That lets the next row begin a download on the same tile; OverHttp passes TRUE after its
        // copies.
        ts3->EndDownloadMeshChildrents(FALSE);
    }
}

// Three kinds of broken archive are loaded in turn, then loaders are called on tiles that are in
// no state to load. Each time the loader must return FALSE, and after the broken archives no child
// may be marked as loaded.
TEST_F(TileLoaders, MeshLoadersRefuseBadInputAndLeaveTheTileUntouched)
{
    LoadTS3Meshes();
    CBlobTS3* ts3 = TS3(1);
    ts3->m_Decision.m_nChildrenState.exchange(1);
    CString path;
    ASSERT_TRUE(ts3->GetUrlRelatifMeshChildrents(path));
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
    } cases[] = {
        {"not a zip", {'P', 'K', 3, 4, 0, 0, 1, 2, 3}},
        {"entries that are no mesh", Zip([&] {
             // Names and count are those of a proper archive, so it gets past both of those checks
             // and the three-byte contents have to make the load fail.
             std::vector<ArchiveEntry> e;
             for (CBlobBase* b : ts3->m_aChildren) e.push_back({Name(b->m_nX, b->m_nY, ".TS2"), {1, 2, 3}});
             return e;
         }())},
        {"empty file", {}},
    };
    for (const Case& c : cases) {
        Put(path, c.bytes);
        ASSERT_TRUE(ts3->BeginDownloadMeshChildrents()) << c.what;
        CMeshDownloadBlobTS3 loader;
        EXPECT_FALSE(OnThread([&](CThread* t) { return loader.Download(t, ts3, &m_server, &m_scene); })) << c.what;
        EXPECT_EQ(loader.m_pBlob, nullptr);
        // The loader never touches the children; only a Copy call would. The flags therefore have
        // to be 0 whatever part of the archive was read.
        for (CBlobBase* b : ts3->m_aChildren) EXPECT_EQ(b->m_bMeshLoaded.load(), 0) << c.what;
        ts3->EndDownloadMeshChildrents(FALSE);
    }
    // Not downloading: refused before any request.
    CMeshDownloadBlobTS3 loader;
    // The thread argument may be null here because the refusal comes first. The previous loop
    // ended its last download, so the tile is idle again.
    EXPECT_FALSE(loader.Download(nullptr, ts3, &m_server, &m_scene));
    CMeshDownloadBlobBase base;
    // BeginDownloadMeshTS1 was not called for this child, and the next call has no tile at all;
    // both must be turned down.
    EXPECT_FALSE(base.DownloadAndTransform(nullptr, ts3->m_aChildren[0], 1, &m_server, &m_scene));
    EXPECT_FALSE(base.DownloadAndTransform(nullptr, nullptr, 1, &m_server, &m_scene));
    CMeshDownloadBlobTS4 ts4Loader;
    EXPECT_FALSE(ts4Loader.Download(nullptr, TS4(), &m_server, &m_scene)) << "children delivered already";
}

// A break between steps ends the load with FALSE and no result.
TEST_F(TileLoaders, ABreakEndsALoad)
{
    LoadTS3Meshes();
    CBlobTS3* ts3 = TS3(0);
    WriteTS3ChildMeshes(ts3);
    ts3->m_Decision.m_nChildrenState.exchange(1);
    ASSERT_TRUE(ts3->BeginDownloadMeshChildrents());
    // The server answers, and the view moves away meanwhile.
    HttpTestServer http([&, files = HttpTestServer::ServeFolder(m_root.string())](const HttpRequest& r) {
        // The state changes inside the request handler, before the reply is made, so the break is
        // certain to fall between the request and the loader's next step. No timing or sleep is
        // involved. The exchange is atomic because the handler and the loader run at the same
        // time.
        ts3->m_Decision.m_nChildrenState.exchange(0);
        return files(r);
    });
    CServer server;
    ASSERT_TRUE(server.Connect(http.BaseUrl().c_str(), m_ctrl.get()));
    CMeshDownloadBlobTS3 loader;
    EXPECT_FALSE(OnThread([&](CThread* t) { return loader.Download(t, ts3, &server, &m_scene); }));
    EXPECT_EQ(loader.m_pBlob, nullptr);
    // Per-child archives were written above, so a fall-back would have found files to fetch. A
    // single request shows that the break stopped the load before it looked for them.
    EXPECT_EQ(http.Requests().size(), 1u) << "no fall-back after a break";
    ts3->EndDownloadMeshChildrents(FALSE);

    // A base texture broken off after its download: FALSE, no stamp.
    ts3->m_Decision.m_nChildrenState.exchange(1);
    // The state is back at 1 because the handler above set it to 0, and the base meshes are loaded
    // through the same children download.
    LoadBaseMeshes(ts3);
    CBlobBase* b = ts3->m_aChildren[1];
    b->m_Decision.m_nTextureLevel.exchange(2);
    WriteBaseLevel(b, 2, NorthRed());
    ASSERT_TRUE(b->BeginDownloadTextureDrape(TEXTURE_FORM_BIN));
    // Read after Begin, so that the later comparison covers the load alone. A level that fails for
    // want of its files is stamped with the current tick, as BaseTextureFormsAndFallBacks checks;
    // a break must not be, or the level would be held back when the view returns to it.
    const uint32_t stamp = b->m_TextureDrape.GetLevelStamp(2);
    HttpTestServer breaking([&, files = HttpTestServer::ServeFolder(m_root.string())](const HttpRequest& r) {
        // Level -1 means that no texture is wanted any more, which is the texture counterpart of
        // children state 0 above.
        b->m_Decision.m_nTextureLevel.exchange(-1);
        return files(r);
    });
    // The same server object is connected again, now to the second HTTP server, whose handler
    // breaks the texture load.
    ASSERT_TRUE(server.Connect(breaking.BaseUrl().c_str(), m_ctrl.get()));
    CTextureDownloadBlobBase texture;
    EXPECT_FALSE(OnThread([&](CThread* t) { return texture.Download(t, b, 2, &server, TEXTURE_FORM_BIN); }));
    EXPECT_EQ(texture.m_pBlob, nullptr);
    EXPECT_EQ(texture.m_Buffer.GetSize(), 0);
    EXPECT_EQ(breaking.Requests().size(), 1u) << "no fall-back to the zipped buffer";
    EXPECT_EQ(b->m_TextureDrape.GetLevelStamp(2), stamp);
    b->EndDownloadTextureDrape();
}

// ---------------------------------------------------------------- textures

// The ".bin" and JPEG pictures reach the loaders' buffers with their rows
// bottom first; a lossless ".bin" keeps every pixel.
TEST_F(TileLoaders, PictureFormsGiveTheSourcePixels)
{
    CBlobBase* b = ReadyBase(1);
    const Picture g = Gradient();
    WriteBaseLevel(b, 1, g, false);
    WriteBaseLevel(b, 0, g, false);

    CTextureDownloadBlobBase loader;
    // A loader that has loaded nothing answers -1 and a null name; after the load below it gives
    // the model's index and texture name.
    EXPECT_EQ(loader.GetModelIndex(), -1);
    EXPECT_EQ(loader.GetActiveTextureName(), nullptr);
    ASSERT_TRUE(b->BeginDownloadTextureDrape(TEXTURE_FORM_BIN));
    ASSERT_TRUE(OnThread([&](CThread* t) { return loader.Download(t, b, 1, &m_server, TEXTURE_FORM_BIN); }));
    b->EndDownloadTextureDrape();
    EXPECT_EQ(loader.m_nLoadedLevel, 1);
    EXPECT_EQ(loader.GetModelIndex(), 0);
    EXPECT_STREQ(loader.GetActiveTextureName(), "T");
    CByteArray expected;
    const std::vector<uint8_t> rows = g.BottomFirst();
    // The last argument picks the buffer's form: FALSE for a single finer level, TRUE for the
    // level-0 form with its longer header. Level 1 is loaded here, so FALSE is the one to compare
    // with. The comparison covers the header as well as the pixels.
    ASSERT_TRUE(BuildRGBTextureBuffer(rows.data(), kSide, kSide, expected, FALSE));
    EXPECT_EQ(loader.m_Buffer.vec(), expected.vec()) << "level form, exactly the source pixels";

    // Level 0 from a picture carries the level-0 header with six levels.
    b->m_Decision.m_nTextureLevel.exchange(0);
    for (int form : {TEXTURE_FORM_BIN, TEXTURE_FORM_JPG}) {
        ASSERT_TRUE(b->BeginDownloadTextureDrape(form));
        // The same loader serves both forms; each load replaces the buffer of the one before.
        ASSERT_TRUE(OnThread([&](CThread* t) { return loader.Download(t, b, 0, &m_server, form); })) << form;
        b->EndDownloadTextureDrape();
        const uint8_t* p = loader.m_Buffer.GetData();
        // The header takes 24 bytes and the pixels follow it, so the size must be at least 24 plus
        // three bytes per pixel. This has to hold before the reads below, which go as far as
        // p[26].
        ASSERT_GT(loader.m_Buffer.GetSize(), 24 + kSide * kSide * 3 - 1);
        EXPECT_EQ(ReadInt32(p), kMaxDrapeLevels);
        EXPECT_EQ(ReadInt32(p + 4), kPixelKindRaw);
        EXPECT_EQ(ReadInt32(p + 8), GL_RGB);
        EXPECT_EQ(ReadInt32(p + 16), kSide);
        // The JPEG is lossy: its first pixel (the south-west corner) is near.
        const Rgb first{p[24], p[25], p[26]};
        // Rows run bottom first in the buffer, so its first pixel is the last row of the picture,
        // at x = 0. The ".bin" must match it exactly, while the JPEG may differ by up to the given
        // tolerance.
        EXPECT_TRUE(Near(first, g.At(0, kSide - 1), form == TEXTURE_FORM_BIN ? 0 : 24)) << form << " " << Show(first);
    }
}

// A picture whose north half is red draws red on the tile's north half in
// every form and on every level kind.
TEST_F(TileLoaders, NorthHalfRedInEveryForm)
{
    CBlobBase* b = ReadyBase(1);
    const Picture p = NorthRed();
    WriteBaseLevel(b, 1, p);
    struct Case {
        const char* what;
        int form;
        bool removeJpeg;
    } cases[] = {
        {"zipped S3TC buffer", TEXTURE_FORM_DRI, false},
        {"JPEG", TEXTURE_FORM_JPG, false},
        {"JPEG missing: the zipped buffer", TEXTURE_FORM_JPG, true},
        {".bin", TEXTURE_FORM_BIN, false},
    };
    for (const Case& c : cases) {
        // The drape is emptied so that the colours read back can come only from this row's load
        // and not from a level left by the row before.
        b->m_TextureDrape.Reset();
        // The file stays away for the rest of the loop. The row after this one reads the ".bin",
        // so it does not miss the JPEG, but a new row that needs it has to come earlier.
        if (c.removeJpeg) {
            CString path;
            b->GetUrlRelatifText(1, path, TEXTURE_FORM_JPG);
            Remove(path);
        }
        CTextureDownloadBlobBase loader;
        ASSERT_TRUE(LoadBaseTexture(b, 1, c.form, loader)) << c.what;
        const auto [north, south] = NorthSouth(b, b->m_TextureDrape);
        EXPECT_TRUE(Near(north, kRed)) << c.what << " north " << Show(north);
        EXPECT_TRUE(Near(south, kBlue)) << c.what << " south " << Show(south);
        const int kind = b->m_TextureDrape.GetPixelKind();
        // The pixel kind tells which file was really used: the zipped buffer gives S3TC, a decoded
        // picture gives raw rows. In the third row JPEG is asked for, yet S3TC is expected because
        // the fall-back supplied it.
        EXPECT_EQ(kind, c.form == TEXTURE_FORM_DRI || c.removeJpeg ? kPixelKindS3TC : kPixelKindRaw) << c.what;
    }

    // Level 3 and level 4 through their own loaders and instances.
    CBlobTS3* ts3 = TS3(0);
    CBlobTS4* ts4 = TS4();
    CString path;
    ASSERT_TRUE(ts3->GetUrlRelatifText(path, TEXTURE_FORM_DRI));
    Put(path, Zip({{"t.dri", DriBuffer(p, true, true)}}));
    ASSERT_TRUE(ts3->GetUrlRelatifText(path, TEXTURE_FORM_JPG));
    Put(path, Jpeg(p));
    ASSERT_TRUE(ts3->GetUrlRelatifText(path, TEXTURE_FORM_BIN));
    Put(path, Bin(p));
    ASSERT_TRUE(ts4->GetUrlRelatifText(path, TEXTURE_FORM_JPG));
    Put(path, Jpeg(p));
    ASSERT_TRUE(ts4->GetUrlRelatifText(path, TEXTURE_FORM_BIN));
    Put(path, Bin(p));
    // Both upper tiles are set to state 2 for their own textures; state 1 was used for the mesh
    // loads of children.
    ts3->m_Decision.m_nChildrenState.exchange(2);
    ts4->m_Decision.m_nChildrenState.exchange(2);
    for (int form : {TEXTURE_FORM_DRI, TEXTURE_FORM_JPG, TEXTURE_FORM_BIN}) {
        ts3->m_TextureDrape.Reset();
        ts4->m_TextureDrape.Reset();
        CTextureDownloadBlobTS3 l3;
        CTextureDownloadBlobTS4 l4;
        ASSERT_TRUE(ts3->BeginDownloadTextureDrape());
        // The 7 passed as the third argument does not become the loaded level, which is 0
        // afterwards: a level-3 or level-4 drape has a single level. The base loader does report
        // the level it was given.
        ASSERT_TRUE(OnThread([&](CThread* t) { return l3.Download(t, ts3, 7, &m_server, form); })) << form;
        EXPECT_EQ(l3.m_nLoadedLevel, 0);
        ASSERT_TRUE(ts3->CopyTextureDrapeFromStructBase(l3.GetModelIndex(), 0, l3.m_Buffer));
        ts3->EndDownloadTextureDrape();
        ASSERT_TRUE(ts4->BeginDownloadTextureDrape());
        // Form 0 on level 4 fetches the JPEG: there is no zipped level-4 file.
        ASSERT_TRUE(OnThread([&](CThread* t) { return l4.Download(t, ts4, 7, &m_server, form); })) << form;
        ASSERT_TRUE(ts4->CopyTextureDrapeFromStructBase(l4.GetModelIndex(), 0, l4.m_Buffer));
        ts4->EndDownloadTextureDrape();
        EXPECT_EQ(ReadInt32(l4.m_Buffer.GetData()), 1) << "level-0 form, one level";
        // Each tile is drawn once its drape has received the buffer, and the pair read back is
        // north first, south second.
        for (auto [name, n, s] : {std::tuple{"level 3", NorthSouth(ts3, ts3->m_TextureDrape).first,
                                             NorthSouth(ts3, ts3->m_TextureDrape).second},
                                  std::tuple{"level 4", NorthSouth(ts4, ts4->m_TextureDrape).first,
                                             NorthSouth(ts4, ts4->m_TextureDrape).second}}) {
            EXPECT_TRUE(Near(n, kRed)) << name << " form " << form << " north " << Show(n);
            EXPECT_TRUE(Near(s, kBlue)) << name << " form " << form << " south " << Show(s);
        }
    }
}

// Form 2 mixes kinds in one drape: a kept S3TC level 0 from the zipped
// buffer beside a staged raw level 2 from the ".bin", drawn in turn.
TEST_F(TileLoaders, Form2KeepsAnS3TCLevelBesideABinLevel)
{
    CBlobBase* b = ReadyBase(0);
    m_model.m_Tin.m_nLevel.exchange(1);  // level 0 is kept in memory, the next one staged
    Picture coarse = NorthRed();
    Picture fine = NorthRed();
    // Only pixels with full red are changed: (255, 0, 0) becomes (255, 255, 0), while the blue
    // south has no red and stays. Yellow and red norths then tell which of the two levels was
    // drawn.
    for (size_t k = 0; k < fine.rgb.size(); k += 3)
        if (fine.rgb[k] == 255) fine.rgb[k + 1] = 255;  // the fine level's north is yellow
    WriteBaseLevel(b, 0, coarse);
    WriteBaseLevel(b, 2, fine);
    CString bin0;
    b->GetUrlRelatifText(0, bin0, TEXTURE_FORM_BIN);
    Remove(bin0);  // level 0 has no ".bin": the zipped S3TC buffer is the fall-back

    CTextureDownloadBlobBase loader;
    ASSERT_TRUE(LoadBaseTexture(b, 0, TEXTURE_FORM_BIN, loader));
    // In the level-0 form the pixel kind is the second integer, at byte 4. S3TC here proves that
    // the zipped buffer was taken, since a ".bin" would have given raw rows.
    EXPECT_EQ(ReadInt32(loader.m_Buffer.GetData() + 4), kPixelKindS3TC);
    EXPECT_EQ(b->m_TextureDrape.GetKeptLevel(), 0);
    auto [n0, s0] = NorthSouth(b, b->m_TextureDrape);
    EXPECT_TRUE(Near(n0, kRed)) << "coarse north " << Show(n0);

    // With the model's level back at 0, the next texture is staged and does not replace the kept
    // level. The wanted level must change as well, because it decides what is loaded and drawn.
    m_model.m_Tin.m_nLevel.exchange(0);
    b->m_Decision.m_nTextureLevel.exchange(2);
    ASSERT_TRUE(LoadBaseTexture(b, 2, TEXTURE_FORM_BIN, loader));
    EXPECT_EQ(b->m_TextureDrape.GetKeptLevel(), 0) << "the S3TC level stays";
    auto [n2, s2] = NorthSouth(b, b->m_TextureDrape);
    EXPECT_TRUE(Near(n2, Rgb{255, 255, 0})) << "fine north " << Show(n2);
    EXPECT_TRUE(Near(s2, kBlue)) << "fine south " << Show(s2);

    // Idle: the fine level leaves OpenGL; the coarse one draws again.
    g_tick += 100000;
    b->m_TextureDrape.UnLoadFromOpenGlIfIdle(g_tick.load(), 1000);
    // Level 0 is not loaded again: the drape must redraw it from the copy kept in memory, in S3TC,
    // after having shown a raw level.
    b->m_Decision.m_nTextureLevel.exchange(0);
    auto [n3, s3] = NorthSouth(b, b->m_TextureDrape);
    EXPECT_TRUE(Near(n3, kRed)) << "coarse again north " << Show(n3);
    EXPECT_TRUE(Near(s3, kBlue)) << "coarse again south " << Show(s3);
    m_model.m_Tin.m_nLevel.exchange(0);
}

// Which form a base-tile load tries, and the stamp of a failed level.
TEST_F(TileLoaders, BaseTextureFormsAndFallBacks)
{
    CBlobBase* b = ReadyBase(1);
    HttpTestServer http(HttpTestServer::ServeFolder(m_root.string()));
    CServer server;
    ASSERT_TRUE(server.Connect(http.BaseUrl().c_str(), m_ctrl.get()));
    const Picture p = NorthRed();
    // Each row gives the files that exist and the exact list of files that must be asked for, so
    // it checks the order of attempts as well as the result. A missing picture leads to the zipped
    // buffer, never from ".bin" to JPEG. Form 3 is unknown to the loader and must cause no
    // request.
    struct Case {
        const char* what;
        int level, form;
        std::vector<int> present;  // forms whose file exists
        bool ok;
        int kind;                  // of the buffer
        // Only the last part of each path is compared. The level is part of the name except for
        // the zipped level 0, which is "X0Y0.dri.zip" beside "X0Y0_0.jpg".
        std::vector<std::string> asked;  // file tails asked, in order
    } cases[] = {
        {"form 0", 1, 0, {0, 1, 2}, true, kPixelKindS3TC, {"X0Y0_1.dri.zip"}},
        {"form 1 on level 1", 1, 1, {0, 1, 2}, true, kPixelKindRaw, {"X0Y0_1.jpg"}},
        {"form 1, JPEG missing", 1, 1, {0}, true, kPixelKindS3TC, {"X0Y0_1.jpg", "X0Y0_1.dri.zip"}},
        {"form 2", 1, 2, {0, 2}, true, kPixelKindRaw, {"X0Y0_1.bin"}},
        {"form 2, .bin missing", 1, 2, {0}, true, kPixelKindS3TC, {"X0Y0_1.bin", "X0Y0_1.dri.zip"}},
        {"form 3", 1, 3, {0, 1, 2}, false, 0, {}},
        {"nothing there", 1, 2, {}, false, 0, {"X0Y0_1.bin", "X0Y0_1.dri.zip"}},
        {"level 0, nothing there", 0, 1, {}, false, 0, {"X0Y0_0.jpg", "X0Y0.dri.zip"}},
    };
    for (const Case& c : cases) {
        // The texture folder is cleared so that exactly the files listed in the row exist when the
        // load starts.
        fs::remove_all(m_root / "M" / "T");
        b->m_TextureDrape.Reset();
        b->m_Decision.m_nTextureLevel.exchange(c.level);
        for (int f : c.present) {
            CString path;
            ASSERT_TRUE(b->GetUrlRelatifText(c.level, path, f));
            // The third argument of DriBuffer is true only at level 0, whose buffer carries the
            // longer header.
            Put(path, f == 0 ? Zip({{"t", DriBuffer(p, true, c.level == 0)}}) : f == 1 ? Jpeg(p) : Bin(p));
        }
        // 7 marks a stamp that nobody has touched, and the clock is set to a different,
        // recognisable value. After the load, 7 means left alone and 123456 means stamped at the
        // time of the failure.
        for (int l = 0; l < kMaxDrapeLevels; ++l) b->m_TextureDrape.SetLevelStamp(l, 7);
        g_tick.store(123456);
        // Connected afresh: the failures of the case before would hold back
        // its files for their back-off delay.
        ASSERT_TRUE(server.Connect(http.BaseUrl().c_str(), m_ctrl.get()));
        const size_t before = http.Requests().size();
        CTextureDownloadBlobBase loader;
        ASSERT_TRUE(b->BeginDownloadTextureDrape(c.form)) << c.what;
        const BOOL ok = OnThread([&](CThread* t) { return loader.Download(t, b, c.level, &server, c.form); });
        b->EndDownloadTextureDrape();
        EXPECT_EQ(ok != FALSE, c.ok) << c.what;
        if (c.ok) {
            // A level-0 buffer holds its pixel kind at byte 4, whereas the buffer of another level
            // begins with the OpenGL format at byte 0. The rows that succeed are all on level 1,
            // so they read byte 0 and expect GL_RGB for raw rows or the DXT1 format for S3TC.
            EXPECT_EQ(ReadInt32(loader.m_Buffer.GetData() + (c.level == 0 ? 4 : 0)),
                      c.kind == kPixelKindRaw ? (c.level == 0 ? kPixelKindRaw : GL_RGB) : (c.level == 0 ? kPixelKindS3TC : GL_COMPRESSED_RGB_S3TC_DXT1_EXT))
                << c.what;
            EXPECT_EQ(loader.m_nLoadedLevel, c.level);
        } else {
            EXPECT_EQ(loader.m_pBlob, nullptr) << c.what;
            EXPECT_EQ(loader.m_Buffer.GetSize(), 0) << c.what;
            // A failed level waits; level 0 is never stamped.
            if (c.form != 3) {
                EXPECT_EQ(b->m_TextureDrape.GetLevelStamp(c.level), c.level == 0 ? 7u : 123456u) << c.what;
            }
        }
        const auto requests = http.Requests();
        std::vector<std::string> asked;
        for (size_t i = before; i < requests.size(); ++i) {
            const std::string& path = requests[i].path;
            // Keeps what follows the last slash or backslash, so "a/b/X0Y0_1.jpg" gives
            // "X0Y0_1.jpg". With no separator find_last_of returns npos, npos + 1 wraps to 0, and
            // the whole path is kept.
            asked.push_back(path.substr(path.find_last_of("/\\") + 1));
        }
        EXPECT_EQ(asked, c.asked) << c.what;
    }
}

// The level-3 loader falls back to the zipped buffer, the level-4 loader
// has none; pictures that do not decode fail and reset the loader.
TEST_F(TileLoaders, LevelTextureFallBacksAndBadPictures)
{
    CBlobTS3* ts3 = TS3(0);
    CBlobTS4* ts4 = TS4();
    LoadTS3Meshes();
    ts3->m_Decision.m_nChildrenState.exchange(2);
    const Picture p = NorthRed();
    const std::vector<uint8_t> j2k = Bin(p);
    CString dri, jpg, bin, jpg4, bin4;
    ts3->GetUrlRelatifText(dri, 0);
    ts3->GetUrlRelatifText(jpg, 1);
    ts3->GetUrlRelatifText(bin, 2);
    ts4->GetUrlRelatifText(jpg4, 1);
    ts4->GetUrlRelatifText(bin4, 2);
    // Only the level-3 tile gets a zipped buffer. That is what makes the two result columns differ
    // for the pictures that cannot be decoded.
    Put(dri, Zip({{"t", DriBuffer(p, true, true)}}));
    const std::vector<uint8_t> png = Encode(p, 3, 0);
    // A bad picture still gives TRUE on level 3, through the zipped buffer, and FALSE on level 4.
    // The PNG shows that the content decides and not the file's extension. On level 3 TRUE could
    // come from either file, so it is the level-4 result that proves the PNG was decoded.
    struct Case {
        const char* what;
        std::vector<uint8_t> picture;
        bool ts3Ok;  // through the zipped fall-back
        bool ts4Ok;
    } cases[] = {
        {"garbage", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}, true, false},
        {"cut JPEG 2000", std::vector<uint8_t>(j2k.begin(), j2k.begin() + 40), true, false},
        {"PNG tolerated", png, true, true},
    };
    for (const Case& c : cases) {
        // The same bytes go under the JPEG and the ".bin" name of both tiles, so forms 1 and 2
        // must give the same answers.
        for (const CString* path : {&jpg, &bin, &jpg4, &bin4}) Put(*path, c.picture);
        // A picture file that is no picture is not read again within its
        // delay: each case opens the project again.
        ASSERT_TRUE(m_server.Connect(m_root.string().c_str(), m_server.GetViewerControl()));
        for (int form : {1, 2}) {
            CTextureDownloadBlobTS3 l3;
            ASSERT_TRUE(ts3->BeginDownloadTextureDrape());
            EXPECT_EQ(OnThread([&](CThread* t) { return l3.Download(t, ts3, 0, &m_server, form); }) != FALSE, c.ts3Ok)
                << c.what << " form " << form;
            ts3->EndDownloadTextureDrape();
            CTextureDownloadBlobTS4 l4;
            ASSERT_TRUE(ts4->BeginDownloadTextureDrape());
            EXPECT_EQ(OnThread([&](CThread* t) { return l4.Download(t, ts4, 0, &m_server, form); }) != FALSE, c.ts4Ok)
                << c.what << " form " << form;
            ts4->EndDownloadTextureDrape();
            // A failed load must leave the loader as if it had never been used: no tile, level -1
            // and an empty buffer.
            if (!c.ts4Ok) {
                EXPECT_EQ(l4.m_pBlob, nullptr);
                EXPECT_EQ(l4.m_nLoadedLevel, -1);
                EXPECT_EQ(l4.m_Buffer.GetSize(), 0);
            }
        }
    }
    // Without the control's instances a picture cannot be decoded.
    CServer noControl;
    // This server reads the same folder but has no viewer control, and so no hidden instance to
    // decode with.
    ASSERT_TRUE(noControl.Connect(m_root.string().c_str(), nullptr));
    Put(jpg4, Jpeg(p));
    CTextureDownloadBlobTS4 l4;
    ASSERT_TRUE(ts4->BeginDownloadTextureDrape());
    EXPECT_FALSE(l4.Download(nullptr, ts4, 0, &noControl, 1));
    // The same tile, file and form succeed through the fixture's server, so the missing control
    // was the reason for the failure above. These calls run on the test's own thread, with no
    // thread object.
    EXPECT_TRUE(l4.Download(nullptr, ts4, 0, &m_server, 1));
    ts4->EndDownloadTextureDrape();
    // The loader still holds the result of the successful load, so this call checks two things:
    // that a tile outside Begin and End is refused, and that the refusal clears what was there.
    EXPECT_FALSE(l4.Download(nullptr, ts4, 0, &m_server, 1)) << "the tile is not downloading";
    EXPECT_EQ(l4.m_pBlob, nullptr) << "a failed load resets";
}

// The cache test against a bound disk cache.
TEST_F(TileLoaders, CacheTestTable)
{
    // Three answers are told apart: 0 when the level would have to be fetched, 1 when a suitable
    // file is in the disk cache, and 2 when the drape already holds the level in an acceptable
    // kind.
    CBlobBase* b = ReadyBase(3);
    HttpTestServer http(HttpTestServer::ServeFolder(m_root.string()));
    CServer server;
    ASSERT_TRUE(server.Connect(http.BaseUrl().c_str(), m_ctrl.get()));
    CThread queue;
    ASSERT_TRUE(queue.CreateDownloader(WEBGRAB_TEXTURE_HIGH, "Mozilla/5.0", nullptr));
    const Picture p = NorthRed();
    // Levels 1 and 3 in every form, fetched once so the cache holds them.
    for (int level : {1, 3}) {
        WriteBaseLevel(b, level, p);
        for (int f : {0, 1, 2}) {
            CString path;
            CByteArray bytes;
            ASSERT_TRUE(b->GetUrlRelatifText(level, path, f));
            // The bytes are dropped; the fetch matters only because it leaves the file in this
            // server's cache.
            ASSERT_TRUE(server.DownloadEx(&queue, &bytes, path.c_str()));
        }
    }
    // Without a tile the answer is 0, although level 1 is cached.
    EXPECT_EQ(IsTextureBlobBaseCached(&queue, nullptr, 1, &server, 0), 0);

    // The drape does not hold the wanted level.
    b->m_Decision.m_nTextureLevel.exchange(3);
    struct Miss {
        // Levels 1 and 3 were fetched above and answer 1 in each form listed; levels 2 and 4 were
        // not and answer 0. Nothing can answer 2 while the drape is empty.
        int level, form, answer;
    } misses[] = {{1, 0, 1}, {1, 1, 1}, {1, 2, 1}, {3, 1, 1}, {2, 0, 0}, {2, 1, 0}, {4, 1, 0}, {4, 2, 0}};
    for (const Miss& m : misses)
        EXPECT_EQ(IsTextureBlobBaseCached(&queue, b, m.level, &server, m.form), m.answer)
            << "level " << m.level << " form " << m.form;
    // Level 4's zipped file only: a JPEG request above level 2 is not served by it.
    CString path;
    CByteArray bytes;
    b->GetUrlRelatifText(4, path, 0);
    // From here on level 4 has a cached zipped buffer and no cached picture. Form 0 wants that
    // very file and form 2 accepts it as its fall-back, while form 1 looks only for the JPEG on
    // this level.
    Put(path, Zip({{"t", DriBuffer(p, true, false)}}));
    ASSERT_TRUE(server.DownloadEx(&queue, &bytes, path.c_str()));
    EXPECT_EQ(IsTextureBlobBaseCached(&queue, b, 4, &server, 1), 0);
    EXPECT_EQ(IsTextureBlobBaseCached(&queue, b, 4, &server, 0), 1);
    EXPECT_EQ(IsTextureBlobBaseCached(&queue, b, 4, &server, 2), 1);

    // The drape holds level 3 as S3TC.
    CTextureDownloadBlobBase loader;
    // The drape now holds S3TC. Form 0 asks for that kind and form 2 takes either, so both answer
    // 2; form 1 wants raw rows and goes back to the cache test. There level 3 looks for the JPEG,
    // and levels 2 and 1 for the zipped buffer, of which only level 1's is cached.
    ASSERT_TRUE(LoadBaseTexture(b, 3, TEXTURE_FORM_DRI, loader));
    ASSERT_EQ(b->m_TextureDrape.GetPixelKind(), kPixelKindS3TC);
    EXPECT_EQ(IsTextureBlobBaseCached(&queue, b, 3, &server, 2), 2) << "form 2 never refetches";
    EXPECT_EQ(IsTextureBlobBaseCached(&queue, b, 3, &server, 0), 2) << "same kind";
    EXPECT_EQ(IsTextureBlobBaseCached(&queue, b, 3, &server, 1), 1) << "other kind, JPEG above level 2";
    EXPECT_EQ(IsTextureBlobBaseCached(&queue, b, 2, &server, 1), 0) << "other kind, zipped at level 2";
    EXPECT_EQ(IsTextureBlobBaseCached(&queue, b, 1, &server, 1), 1) << "other kind, zipped at level 1";

    // The drape holds level 3 as raw rows.
    b->m_TextureDrape.Reset();
    // The same checks with the kinds exchanged: now form 0 is the one that does not match. Form 1
    // matches, yet it answers 1 and not 2, because level 3 is not the finest and the cache is
    // still consulted.
    ASSERT_TRUE(LoadBaseTexture(b, 3, TEXTURE_FORM_BIN, loader));
    ASSERT_EQ(b->m_TextureDrape.GetPixelKind(), kPixelKindRaw);
    EXPECT_EQ(IsTextureBlobBaseCached(&queue, b, 3, &server, 2), 2) << "form 2 whatever kind";
    EXPECT_EQ(IsTextureBlobBaseCached(&queue, b, 3, &server, 0), 1) << "other kind: zipped test";
    EXPECT_EQ(IsTextureBlobBaseCached(&queue, b, 2, &server, 0), 0);
    EXPECT_EQ(IsTextureBlobBaseCached(&queue, b, 3, &server, 1), 1) << "same kind, not the finest: JPEG test";
    // The finest level, small in OpenGL, with its zipped buffer cached: 1.
    b->m_Decision.m_nTextureLevel.exchange(5);
    b->m_TextureDrape.Reset();
    b->GetUrlRelatifText(5, path, 0);
    Put(path, Zip({{"t", DriBuffer(p, true, false)}}));
    WriteBaseLevel(b, 5, p);
    // This load does not go through the server under test, so its cache knows nothing of level 5;
    // the first check below depends on that.
    ASSERT_TRUE(LoadBaseTexture(b, 5, TEXTURE_FORM_JPG, loader));
    // Drawn for its side effect, the upload into OpenGL; the colours are not used. The next line
    // makes sure that level 5 really is the one uploaded.
    NorthSouth(b, b->m_TextureDrape);
    ASSERT_EQ(b->m_TextureDrape.GetLevelInOpenGl(), 5);
    EXPECT_EQ(IsTextureBlobBaseCached(&queue, b, 5, &server, 1), 0) << "nothing of level 5 cached yet";
    b->GetUrlRelatifText(5, path, 0);
    ASSERT_TRUE(server.DownloadEx(&queue, &bytes, path.c_str()));
    // The cached zipped buffer is accepted here for a JPEG request above level 2, unlike on level
    // 4 earlier, where the drape was empty.
    EXPECT_EQ(IsTextureBlobBaseCached(&queue, b, 5, &server, 1), 1);
}

// ---------------------------------------------------------------- threads

// The texture threads of the three tile kinds load at once, each through
// its own hidden instance.
TEST_F(TileLoaders, ThreeTextureThreadsAtOnce)
{
    CBlobBase* b = ReadyBase(1);
    CBlobTS3* ts3 = TS3(1);
    CBlobTS4* ts4 = TS4();
    ts3->m_Decision.m_nChildrenState.exchange(2);
    const Picture p = NorthRed();
    WriteBaseLevel(b, 1, p);
    CString path;
    ts3->GetUrlRelatifText(path, 2);
    Put(path, Bin(p));
    ts4->GetUrlRelatifText(path, 2);
    Put(path, Bin(p));
    // The three tiles are put into the downloading state before a thread starts and leave it after
    // the threads have ended, so the state stays the same for all 24 loads.
    ASSERT_TRUE(b->BeginDownloadTextureDrape(2));
    ASSERT_TRUE(ts3->BeginDownloadTextureDrape());
    ASSERT_TRUE(ts4->BeginDownloadTextureDrape());
    // One loader per thread: the jobs share the server and the counter, but no loader. The buffers
    // are read only after the threads are done.
    CTextureDownloadBlobBase lb;
    CTextureDownloadBlobTS3 l3;
    CTextureDownloadBlobTS4 l4;
    std::atomic<int> ok{0};
    // The thread function takes a single pointer, so the work and the shared counter travel
    // together in one Job.
    struct Job {
        std::function<BOOL()> run;
        std::atomic<int>* ok;
    };
    // The threads receive pointers to these elements, so the vector must not grow or go away
    // before they have ended.
    std::vector<Job> jobs = {
        {[&] {
             // Eight loads in a row make it likely that the three threads decode at the same time.
             // The first failure ends the job, which is then not counted.
             for (int i = 0; i < 8; ++i)
                 if (!lb.Download(nullptr, b, 1, &m_server, 2)) return FALSE;
             return TRUE;
         }, &ok},
        {[&] {
             for (int i = 0; i < 8; ++i)
                 if (!l3.Download(nullptr, ts3, 0, &m_server, 2)) return FALSE;
             return TRUE;
         }, &ok},
        {[&] {
             for (int i = 0; i < 8; ++i)
                 if (!l4.Download(nullptr, ts4, 0, &m_server, 2)) return FALSE;
             return TRUE;
         }, &ok},
    };
    CThread threads[3];
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(threads[i].Create(
            [](void* p) -> unsigned {
                auto* j = static_cast<Job*>(p);
                // Increments the counter that the pointer leads to, not the pointer; it is atomic
                // because the three threads share it.
                if (j->run()) ++*j->ok;
                return 0;
            },
            &jobs[size_t(i)]));
    for (CThread& t : threads) t.Resume();
    // The checks below rely on each job having run to its end when Terminate returns: the count
    // must be 3 and the buffers are read without a lock.
    for (CThread& t : threads) t.Terminate();
    EXPECT_EQ(ok.load(), 3);
    CByteArray expected;
    const std::vector<uint8_t> rows = p.BottomFirst();
    // TRUE builds the level-0 form that the level-3 and level-4 loaders produce. The base loader
    // fetched level 1, whose buffer has the other form, so it is not compared. Byte equality is
    // possible because the ".bin" is lossless, and a mix-up between threads would break it.
    BuildRGBTextureBuffer(rows.data(), kSide, kSide, expected, TRUE);
    EXPECT_EQ(l3.m_Buffer.vec(), expected.vec());
    EXPECT_EQ(l4.m_Buffer.vec(), expected.vec());
    b->EndDownloadTextureDrape();
    ts3->EndDownloadTextureDrape();
    ts4->EndDownloadTextureDrape();
}

// ---------------------------------------------------------------- HTTP

// The whole chain over HTTP from the loopback server: meshes and textures
// of each level; a server that answers 404 fails the load cleanly.
TEST_F(TileLoaders, OverHttp)
{
    WriteTS4ChildMeshes();
    CBlobTS3* ts3 = TS3(3);
    // Only the children's archive is written, without per-child files, so the load further down
    // has to succeed through that archive.
    WriteTS3ChildMeshes(ts3, true, false);
    const Picture p = NorthRed();
    // Captured by reference: setting it later turns the running server into one that answers 404,
    // with no new connection.
    bool answer404 = false;
    HttpTestServer http([&, files = HttpTestServer::ServeFolder(m_root.string())](const HttpRequest& r) {
        if (answer404) {
            HttpReply reply;
            reply.status = 404;
            reply.body = "not here";
            return reply;
        }
        return files(r);
    });
    CServer server;
    ASSERT_TRUE(server.Connect((http.BaseUrl() + "/").c_str(), m_ctrl.get()));
    CThread thread;
    ASSERT_TRUE(thread.CreateDownloader(WEBGRAB_TS2, "Mozilla/5.0", nullptr));

    CBlobTS4* ts4 = TS4();
    // The level-4 tile is taken with LockChildrents, where the level-3 tile uses
    // BeginDownloadMeshChildrents; both are ended by EndDownloadMeshChildrents.
    ASSERT_TRUE(ts4->LockChildrents());
    CMeshDownloadBlobTS4 l4;
    ASSERT_TRUE(OnThread([&](CThread* t) { return l4.Download(t, ts4, &server, &m_scene); }, &thread));
    // Mesh i belongs to child i. The copies are made before End(TRUE), which reports the children
    // as delivered, and before the next finer level is loaded.
    for (size_t i = 0; i < ts4->m_aChildren.size(); ++i)
        ASSERT_TRUE(ts4->m_aChildren[i]->CopyMeshFromStructBase(nullptr, l4.GetMesh(int(i)), FALSE));
    ASSERT_TRUE(ts4->EndDownloadMeshChildrents(TRUE));

    ts3->m_Decision.m_nChildrenState.exchange(1);
    ASSERT_TRUE(ts3->BeginDownloadMeshChildrents());
    CMeshDownloadBlobTS3 l3;
    ASSERT_TRUE(OnThread([&](CThread* t) { return l3.Download(t, ts3, &server, &m_scene); }, &thread));
    for (size_t i = 0; i < ts3->m_aChildren.size(); ++i)
        ASSERT_TRUE(ts3->m_aChildren[i]->CopyMeshFromStructBase(nullptr, 2, l3.GetMesh(int(i)), FALSE));
    ASSERT_TRUE(ts3->EndDownloadMeshChildrents(TRUE));

    // A child of the tile just filled, so it already has its own mesh when the finer one and the
    // texture arrive.
    CBlobBase* b = ts3->m_aChildren[5];
    b->m_Decision.m_nTextureLevel.exchange(2);
    b->m_Decision.m_nMeshState.exchange(1);
    WriteBaseLevel(b, 2, p);
    ASSERT_TRUE(b->BeginDownloadMeshTS1());
    CMeshDownloadBlobBase lm;
    ASSERT_TRUE(OnThread([&](CThread* t) { return lm.DownloadAndTransform(t, b, 1, &server, &m_scene); }, &thread));
    ASSERT_TRUE(b->CopyMeshFromStructBase(nullptr, 1, lm.m_Mesh, FALSE));
    b->EndDownloadMeshTS1();
    CTextureDownloadBlobBase lt;
    ASSERT_TRUE(b->BeginDownloadTextureDrape(2));
    ASSERT_TRUE(OnThread([&](CThread* t) { return lt.Download(t, b, 2, &server, 2); }, &thread));
    ASSERT_TRUE(b->CopyTextureDrapeFromStructBase(lt.GetModelIndex(), 2, lt.m_Buffer, 2));
    b->EndDownloadTextureDrape();
    const auto [north, south] = NorthSouth(b, b->m_TextureDrape);
    EXPECT_TRUE(Near(north, kRed)) << Show(north);
    EXPECT_TRUE(Near(south, kBlue)) << Show(south);

    // 404 everywhere (nothing cached for level 3): FALSE, loaders empty.
    answer404 = true;
    // Level 2 was fetched over this connection and could come from the cache; level 3 was never
    // asked for, so the 404 is the only answer it can get.
    b->m_Decision.m_nTextureLevel.exchange(3);
    ASSERT_TRUE(b->BeginDownloadTextureDrape(2));
    EXPECT_FALSE(OnThread([&](CThread* t) { return lt.Download(t, b, 3, &server, 2); }, &thread));
    // The loader held the level-2 result until this load, so the null pointer shows that the
    // failure cleared it.
    EXPECT_EQ(lt.m_pBlob, nullptr);
    b->EndDownloadTextureDrape();
    // Another child, whose fine mesh has not been fetched before, for the same reason.
    CBlobBase* other = ts3->m_aChildren[6];
    other->m_Decision.m_nTextureLevel.exchange(0);
    other->m_Decision.m_nMeshState.exchange(1);
    ASSERT_TRUE(other->BeginDownloadMeshTS1());
    CMeshDownloadBlobBase lm2;
    EXPECT_FALSE(OnThread([&](CThread* t) { return lm2.DownloadAndTransform(t, other, 1, &server, &m_scene); }));
    EXPECT_EQ(lm2.m_pBlob, nullptr);
    // End is called after a failed load too, to take the tile out of its downloading state. As
    // nothing was copied, the fine mesh must still count as not loaded.
    other->EndDownloadMeshTS1();
    EXPECT_EQ(other->m_bMeshTS1Loaded.load(), 0);
}
