// The raster exchange catalogue against the stand-in exchange server over a
// real configuration database and against scripted loopback replies; the
// map-server catalogue over "file://" folders and a loopback HTTP server
// serving the same folders.
#include <gtest/gtest.h>

#include <mutex>

#include "HttpTestServer.h"
#include "PindraTestSupport.h"
#include "PlxExchangeServer.h"
#include "PrivateProfile.h"
#include "ServerMap.h"
#include "SourcesTestSupport.h"

using vortana::test::HttpReply;
using vortana::test::HttpRequest;
using vortana::test::HttpTestServer;
namespace fs = std::filesystem;

namespace {

// Compared whole in the tests below, so text added after it also makes them fail.
const char* const kPellixError = "Errore nel parsing della risposta ricevuta dal server Pellix";

// A server answering every request with one scripted body.
class ScriptedServer {
public:
    // The handler copies the reply while holding the lock, because a request may be answered while
    // the test is setting the next body.
    ScriptedServer()
        : m_server([this](const HttpRequest&) {
              std::lock_guard<std::mutex> lock(m_mu);
              return m_reply;
          })
    {
    }
    void Serve(std::string body, int status = 200)
    {
        std::lock_guard<std::mutex> lock(m_mu);
        // Starting from a fresh reply keeps an earlier call's settings, such as a 404 status, from
        // leaking into the next one.
        m_reply = HttpReply{};
        m_reply.status = status;
        m_reply.body = std::move(body);
    }
    std::string Url() const { return m_server.BaseUrl(); }
    std::vector<HttpRequest> Requests() const { return m_server.Requests(); }

private:
    std::mutex m_mu;
    HttpReply m_reply;
    // Declared last on purpose: the mutex and the reply exist before the handler can run, and they
    // are destroyed after the server.
    HttpTestServer m_server;
};

// Texts of the direct children in tree order. Grandchildren are left out, and a leaf gives an
// empty vector.
std::vector<std::string> Texts(const CPindraCtrl& c, HTREEITEM parent)
{
    std::vector<std::string> out;
    for (HTREEITEM h = c.Tree().GetChildItem(parent); h; h = c.Tree().GetNextSiblingItem(h))
        out.push_back(c.Tree().GetItemText(h).str());
    return out;
}

}  // namespace

TEST(PellixCatalogue, ThemesOfTheUserFromTheExchangeServer)
{
    const std::string db = srctest::MakeConfiguration();
    plxserver::ServerOptions o;
    o.database = db;
    o.socketPort = -1;
    plxserver::ExchangeServer server(o);
    ASSERT_TRUE(server.Start()) << server.Error();
    // The port is read after Start has succeeded, and the same string is later compared with
    // GetURL and the root's text.
    const std::string address = "http://127.0.0.1:" + std::to_string(server.HttpPort());

    CPindraCtrl c;
    ASSERT_TRUE(c.ConnectToPellix(address, "mario", "segreto"));
    EXPECT_EQ(c.GetServerType(), 2);
    EXPECT_EQ(c.GetURL().str(), address);
    EXPECT_EQ(c.GetLastError().str(), "");
    HTREEITEM root = c.Tree().GetRootItem();
    ASSERT_TRUE(root);
    EXPECT_EQ(c.Tree().GetItemText(root).str(), "Brevant Pellix Server - " + address);
    EXPECT_TRUE(c.Tree().IsExpanded(root));
    // The themes listed for the user's group.
    ASSERT_EQ(c.Nodes().size(), 2u);
    EXPECT_EQ(c.Nodes()[1]->Name.str(), "vietato");
    const CatalogNode* orto = c.Nodes()[0];
    EXPECT_EQ(orto->Name.str(), "orto");
    EXPECT_EQ(orto->Title.str(), "Ortofoto di prova");
    EXPECT_NE(orto->Abstract.str().find("Extents = "), std::string::npos) << orto->Abstract.str();
    // The leading line feed checks that the cell size opens its own line, after the extents.
    EXPECT_NE(orto->Abstract.str().find("\nCellsize = 2.5\nBit per pixel = 24"), std::string::npos)
        << orto->Abstract.str();
    EXPECT_EQ(c.Tree().GetItemImage(orto->item), CPindraCtrl::ICON_RADIO_OFF);
    EXPECT_EQ(c.GetItemCheck(orto->item), 0);

    // Accented credentials with the query's own separators arrive whole.
    ASSERT_TRUE(c.ConnectToPellix(address, "nicolò", "città 100%, sì&x=1"));
    EXPECT_EQ(c.Nodes().size(), 2u);
    // Another catalogue, then the exchange server again: a fresh tree.
    ScriptedServer other;
    other.Serve("a\nb\nc\n1 1\ne\nf\ng\nh\n1 1\nj\n");
    ASSERT_TRUE(c.ConnectToPellix(other.Url(), "u", "p"));
    EXPECT_EQ(c.Nodes().size(), 2u);
    ASSERT_TRUE(c.ConnectToPellix(address, "mario", "segreto"));
    // The root and two themes. Items left over from the two catalogues before would raise the
    // count.
    EXPECT_EQ(c.Tree().GetCount(), 3);
}

TEST(PellixCatalogue, RecordsOfTheReplyBecomeThemes)
{
    ScriptedServer server;
    CPindraCtrl c;
    // Eleven lines: two records, the last line ignored.
    server.Serve("a\nTitolo A\n1 2 3 4\n0.5 8\nEPSG:3003\n"
                 "b\n\n10 20 30 40\n1234.5678901234 24.9\nEPSG:32632\norfano\n");
    ASSERT_TRUE(c.ConnectToPellix(server.Url(), "u", "p"));
    ASSERT_EQ(c.Nodes().size(), 2u);
    const CatalogNode* a = c.Nodes()[0];
    const CatalogNode* b = c.Nodes()[1];
    EXPECT_EQ(a->Title.str(), "Titolo A");
    EXPECT_EQ(a->Abstract.str(), "Extents = 1 2 3 4\nCellsize = 0.5\nBit per pixel = 8");
    EXPECT_EQ(a->SRS.str(), "EPSG:3003");
    EXPECT_EQ(b->Title.str(), "b");  // an empty title: the name
    // The cell size is written with 12 significant digits, so 1234.5678901234 ends at
    // 1234.56789012. The bit depth loses its fraction without rounding: 24.9 gives 24.
    EXPECT_EQ(b->Abstract.str(), "Extents = 10 20 30 40\nCellsize = 1234.56789012\nBit per pixel = 24");
    EXPECT_EQ(a->parent, b->parent);
    EXPECT_EQ(Texts(c, c.Tree().GetRootItem()), (std::vector<std::string>{"Titolo A", "b"}));

    // CR LF lines keep their CR; a missing line 4 gives zeros.
    server.Serve("n1\r\nt1\r\next\r\n\r\nsrs\r\n");
    // The address ends in a slash here, which must work as well as the bare one.
    ASSERT_TRUE(c.ConnectToPellix(server.Url() + "/", "u", "p"));
    ASSERT_EQ(c.Nodes().size(), 1u);
    EXPECT_EQ(c.Nodes()[0]->Name.str(), "n1\r");
    EXPECT_EQ(c.Nodes()[0]->Title.str(), "t1\r");
    // The CR before the line feed belongs to the reply's third line; the line feed is the
    // separator between the parts of the abstract.
    EXPECT_EQ(c.Nodes()[0]->Abstract.str(), "Extents = ext\r\nCellsize = 0\nBit per pixel = 0");

    // No complete record, an empty reply, an error status: the parse error.
    for (const auto& [body, status] : std::vector<std::pair<std::string, int>>{
             {"a\nb\nc\nd\n", 200}, {"", 200}, {"a\nb\nc\nd\ne\n", 500}, {"not found", 404}}) {
        // The first body is one line short of a record. The third holds a complete record, so
        // there it is the status 500 alone that refuses it.
        server.Serve(body, status);
        EXPECT_FALSE(c.ConnectToPellix(server.Url(), "u", "p")) << body;
        EXPECT_EQ(c.GetLastError().str(), kPellixError);
        // The control was connected just before the loop, so these checks also show that a failure
        // clears the former address, tree and nodes.
        EXPECT_EQ(c.GetURL().str(), "");
        EXPECT_EQ(c.Tree().GetCount(), 0);
        EXPECT_TRUE(c.Nodes().empty());
    }
    EXPECT_EQ(c.GetServerType(), 2);  // the last catalogue's type stays
}

TEST(PellixCatalogue, CredentialsInTheRequest)
{
    ScriptedServer server;
    server.Serve("a\nb\nc\n1 1\ne\n");
    CPindraCtrl c;
    ASSERT_TRUE(c.ConnectToPellix(server.Url(), "", ""));
    ASSERT_TRUE(c.ConnectToPellix(server.Url(), "a&b=c d", "p%#?,"));
    ASSERT_TRUE(c.ConnectToPellix(server.Url(), "solo", ""));
    // The login word is a setting.
    const std::string ini = (vortana::ProfileFolder() / "PLXsvr2.ini").string();
    // The same control is used again after the write, so the setting has to be read at connection
    // time and not once at construction.
    ASSERT_TRUE(vortana::ProfileWriteString(ini.c_str(), "Settings", "DefaultLoginWord", "ospite"));
    ASSERT_TRUE(c.ConnectToPellix(server.Url(), "", ""));
    // Removed so that the word does not change the requests of tests that run later with the same
    // profile folder.
    fs::remove(ini);
    const std::vector<HttpRequest> r = server.Requests();
    // One request for each connection, in the order of the calls above; the indexes below rely on
    // it.
    ASSERT_EQ(r.size(), 4u);
    for (const HttpRequest& q : r) EXPECT_EQ(q.path, "/ThemeList");
    EXPECT_EQ(r[0].query, "user=bvgpq&passwd=bvgpq");
    // Separators inside the values are percent-encoded, so & becomes %26 and = becomes %3D. A
    // space becomes %20, not a plus sign.
    EXPECT_EQ(r[1].query, "user=a%26b%3Dc%20d&passwd=p%25%23%3F%2C");
    // User and password fall back to the login word separately: a given user stays even when the
    // password is empty.
    EXPECT_EQ(r[2].query, "user=solo&passwd=bvgpq");
    EXPECT_EQ(r[3].query, "user=ospite&passwd=ospite");
    EXPECT_EQ(PellixThemeListRequest("http://h", "u", "p").str(), "http://h/ThemeList?user=u&passwd=p");
}

TEST(PellixCatalogue, UnreachableServerKeepsThePreviousType)
{
    ScriptedServer server;
    server.Serve("a\nb\nc\n1 1\ne\n");
    CPindraCtrl c;
    ASSERT_TRUE(c.ConnectToPellix(server.Url(), "u", "p"));
    const int port = vortana::test::UnusedLoopbackPort();
    EXPECT_FALSE(c.ConnectToPellix("http://127.0.0.1:" + std::to_string(port), "u", "p"));
    EXPECT_NE(c.GetLastError().str().find("Error in HTTP connection"), std::string::npos) << c.GetLastError().str();
    // The request address carries the password in its query, so the error text must not quote that
    // part.
    EXPECT_EQ(c.GetLastError().str().find("passwd"), std::string::npos);
    EXPECT_EQ(c.GetURL().str(), "");
    // Type 2 comes from the first, successful connection; the failed one clears the address and
    // the tree but leaves the type.
    EXPECT_EQ(c.GetServerType(), 2);
    EXPECT_EQ(c.Tree().GetCount(), 0);
    EXPECT_FALSE(c.ConnectToPellix("ftp://127.0.0.1", "u", "p"));
}

// --- map servers --------------------------------------------------------------

namespace {

// A layer folder <dir>/<name> with its description "<name>.txt" and/or an
// archive "<name>.zip".
void Layer(const fs::path& dir, const std::string& name, const std::string& description, bool archive = false)
{
    if (!description.empty()) srctest::WriteAll(dir / name / (name + ".txt"), description);
    // Just the four signature bytes of a zip and some text. It is enough to be recognised as an
    // archive but could not be unpacked.
    if (archive) srctest::WriteAll(dir / name / (name + ".zip"), "PK\x03\x04 archivio");
    // With neither file the folder is still made, so a reference to it meets an existing but empty
    // folder.
    if (description.empty() && !archive) fs::create_directories(dir / name);
}

// The server folder: maps "citta" (roads 1 1, rivers "0 1", parks "1",
// an archive-only layer, one missing and five unsafe references), "vuota"
// (no description: its own folder is a layer) and "nulla" (neither).
fs::path MakeMapFolder()
{
    // The server folder lies one level down, which leaves room beside it for a folder that "../"
    // would reach.
    const fs::path root = vortana::DataFolder() / "pindra-maps" / "server";
    fs::remove_all(root.parent_path());
    fs::create_directories(root);
    // A secret beside the server folder, which no reference may reach.
    Layer(root.parent_path(), "segreto", "9\nSEG\n0\n0\n1\n1\n");
    // Three lines a record: one the tests do not check, the map's name, its title. The second
    // record has an empty title, and the tenth line starts a record that is not completed.
    srctest::WriteAll(root / "Maps.map", "x\ncitta\nCittà di prova\r\ny\nvuota\n\nz\nnulla\nNullità\nincompleta\n");
    // Pairs of lines, a reference and its flags. The empty reference gives no layer, and neither
    // does the last one, which has no flag line although its folder holds a good description.
    srctest::WriteAll(root / "citta.txt",
                      "strade\r\n1 1\n"
                      "fiumi\n0 1\n"
                      "\n1\n"
                      "parchi\n1\n"
                      "../segreto\n1 1\n"
                      "/etc\n1 1\n"
                      "file:///tmp\n1 1\n"
                      "%2e%2e/segreto\n1 1\n"
                      "C:\\segreto\n1 1\n"
                      "mancante\n1 1\n"
                      "ortofoto\n0 0\n"
                      "senzaflag\n");
    Layer(root, "strade", "2\nSTRXYZ\n100\n200\n300\n400\n255 0 0\n", true);  // .txt wins over .zip
    Layer(root, "fiumi", "2\nFIU\n50\n250\n150\n450\n");
    Layer(root, "parchi", "3\nPAR\n0\n0\n10\n10\nverde\n");
    Layer(root, "ortofoto", "", true);
    Layer(root, "senzaflag", "1\nX\n0\n0\n1\n1\n");
    Layer(root, "mancante", "");
    Layer(root, "vuota", "1\nVUO\n5\n6\n7\n8\n");
    return root;
}

// The label becomes the end of the generated test's name, so it must be unique and made of letters
// and digits.
struct MapServerCase {
    const char* label;
    bool http;
};

}  // namespace

TEST(ServerMapReader, DescriptionsArchivesFlagsAndRefusedReferences)
{
    const fs::path root = MakeMapFolder();
    CServerMap map;
    ASSERT_TRUE(map.Load(("file://" + root.string() + "/citta.txt").c_str()));
    // Roads, rivers, parks and the archive. The other references are dropped without failing the
    // load.
    ASSERT_EQ(map.GetLayerCount(), 4);
    const CServerMapLayer* roads = map.Layer(0);
    EXPECT_EQ(roads->name.str(), "strade");
    EXPECT_EQ(dynamic_cast<const CServerMapArchive*>(roads), nullptr);
    EXPECT_EQ(roads->kind, 2);
    // The file says STRXYZ; the code keeps the first three characters.
    EXPECT_EQ(roads->code.str(), "STR");
    EXPECT_EQ(roads->hasColor, 1);
    // Red sits in the low byte, so the line "255 0 0" reads as 0x0000FF.
    EXPECT_EQ(roads->color, 0x0000FFu);
    EXPECT_EQ(roads->visible, 1u);
    const CServerMapLayer* rivers = map.Layer(1);
    EXPECT_EQ(rivers->visible, 0u);
    EXPECT_EQ(rivers->secondFlag, 1u);
    EXPECT_EQ(rivers->hasColor, 0);
    // With no seventh line hasColor stays 0 and the colour is white.
    EXPECT_EQ(rivers->color, 0xFFFFFFu);
    const CServerMapLayer* parks = map.Layer(2);
    EXPECT_EQ(parks->visible, 1u);
    // The flag line is a lone "1": a missing second flag counts as 1.
    EXPECT_EQ(parks->secondFlag, 1u);
    EXPECT_EQ(parks->hasColor, 0);  // a line 7 that is not three numbers
    const CServerMapLayer* photo = map.Layer(3);
    EXPECT_NE(dynamic_cast<const CServerMapArchive*>(photo), nullptr);
    EXPECT_EQ(photo->name.str(), "ortofoto");
    EXPECT_EQ(photo->xmax, 0);
    // The extent covers the layers (the archive's zeros included).
    EXPECT_EQ(map.xmin, 0);
    EXPECT_EQ(map.ymin, 0);
    // 300 comes from the roads and 450 from the rivers. The zero minimum is given by the parks as
    // well as by the archive.
    EXPECT_EQ(map.xmax, 300);
    EXPECT_EQ(map.ymax, 450);
    EXPECT_TRUE(map.IsValid());
    CString name;
    EXPECT_EQ(map.GetVisible(1, &name), 0u);
    EXPECT_EQ(name.str(), "fiumi");
    EXPECT_EQ(map.GetVisible(9, &name), 0u);
    // The name still held "fiumi" from the call before, so an index out of range must empty it,
    // not leave it alone.
    EXPECT_EQ(name.str(), "");
    // Layer names match in any case.
    map.SetVisible("FIUMI", 1);
    EXPECT_EQ(map.GetVisible("fiumi"), 1u);
    map.SetVisible(0u);
    // The roads were loaded with flag 1, so this zero comes from the call with a single value.
    EXPECT_EQ(map.GetVisible("strade"), 0u);
    map.SetVisible(7, 1);  // out of range: nothing
    // An unknown name gives 0, the same answer as a hidden layer.
    EXPECT_EQ(map.GetVisible("nessuno"), 0u);

    // Only "file://" and http addresses are read.
    EXPECT_FALSE(map.Load((root.string() + "/citta.txt").c_str()));
    // The map was valid before this call, so a refused address also drops the earlier state.
    EXPECT_FALSE(map.IsValid());
    // A single layer.
    ASSERT_TRUE(map.LoadSingle(("file://" + root.string() + "/vuota").c_str()));
    // The address names the layer's folder, and the description is the file of the same name
    // inside it.
    ASSERT_EQ(map.GetLayerCount(), 1);
    EXPECT_EQ(map.xmin, 5);
    EXPECT_EQ(map.ymax, 8);
    EXPECT_FALSE(map.LoadSingle(("file://" + root.string() + "/nulla").c_str()));

    // Parent steps with either slash, absolute paths, schemes, a drive letter and percent-encoded
    // dots, which have to be recognised in both letter cases.
    for (const char* bad : {"../x", "a/../x", "..\\x", "/abs", "\\abs", "http://h/x", "file:///x", "C:\\x",
                            "%2E%2E/x", "a/%2e%2e"})
        EXPECT_FALSE(servermap::IsSafeReference(bad)) << bad;
    // Two dots inside a name, as in "a..b", are no parent step, so a plain search for ".." would
    // refuse too much.
    for (const char* good : {"strade", "sub/strade", "a..b", "sub\\strade"})
        EXPECT_TRUE(servermap::IsSafeReference(good)) << good;
}

class MapServerCatalogue : public ::testing::TestWithParam<MapServerCase> {};

TEST_P(MapServerCatalogue, MapsAndLayersInReverseFileOrder)
{
    const fs::path root = MakeMapFolder();
    std::unique_ptr<HttpTestServer> http;
    std::string url = "file://" + root.string();
    if (GetParam().http) {
        // The parent folder is served, so the one beside the server folder really can be fetched.
        // A request for it would show in the log checked at the end.
        http = std::make_unique<HttpTestServer>(HttpTestServer::ServeFolder(root.parent_path().string()));
        url = http->BaseUrl() + "/server";
    }
    CPindraCtrl c;
    ASSERT_TRUE(c.ConnectToServerMap(url));
    EXPECT_EQ(c.GetServerType(), 3);
    EXPECT_EQ(c.GetURL().str(), url);
    HTREEITEM rootItem = c.Tree().GetRootItem();
    ASSERT_TRUE(rootItem);
    EXPECT_EQ(c.Tree().GetItemText(rootItem).str(), "Layer pubblicati da " + url);
    EXPECT_EQ(Texts(c, rootItem), (std::vector<std::string>{"Città di prova", "vuota", "Nullità"}));
    ASSERT_EQ(c.Nodes().size(), 3u);
    const CatalogNode* city = c.Nodes()[0];
    EXPECT_EQ(city->Name.str(), "citta");
    EXPECT_EQ(Texts(c, city->item), (std::vector<std::string>{"ortofoto", "parchi", "fiumi", "strade"}));
    // Each pair is a layer's name and its first flag as text, in the order of the tree: the
    // rivers' "0 1" gives "0".
    const std::vector<std::pair<CString, CString>> pairs = {
        {"ortofoto", "0"}, {"parchi", "1"}, {"fiumi", "0"}, {"strade", "1"}};
    EXPECT_EQ(city->pairs, pairs);
    EXPECT_TRUE(c.Tree().IsExpanded(city->item));
    // A map without a description is its own single layer; one with
    // neither shows no layers.
    EXPECT_EQ(Texts(c, c.Nodes()[1]->item), std::vector<std::string>{"vuota"});
    EXPECT_EQ(c.Nodes()[1]->pairs.size(), 1u);
    EXPECT_TRUE(c.Nodes()[2]->pairs.empty());
    EXPECT_EQ(c.Tree().GetItemImage(city->item), CPindraCtrl::ICON_RADIO_OFF);
    // Layers start unchecked in the tree, also those whose flag is "1".
    EXPECT_EQ(c.Tree().GetItemImage(c.Tree().GetChildItem(city->item)), CPindraCtrl::ICON_CHECK_OFF);
    // Selecting everything: the last map and its "1" layers are reported.
    c.SelectAll();
    // Maps exclude one another like radio buttons, so the last one stays selected, and it has no
    // layers to add.
    EXPECT_EQ(c.GetVisibleLayers().str(), "nulla");
    c.SelectNone();
    c.SetCheckRecursive(city->item, TRUE);
    // The map's name, then its layers with flag "1" in tree order. The archive and the rivers,
    // both "0", are left out although the whole branch was checked.
    EXPECT_EQ(c.GetVisibleLayers().str(), "citta\nparchi\nstrade");
    if (http) {
        // Nothing outside the served folder was asked for.
        for (const HttpRequest& r : http->Requests()) EXPECT_EQ(r.path.rfind("/server/", 0), 0u) << r.path;
    }
}

INSTANTIATE_TEST_SUITE_P(Sources, MapServerCatalogue,
                         ::testing::Values(MapServerCase{"folder", false}, MapServerCase{"http", true}),
                         [](const auto& info) { return std::string(info.param.label); });

TEST(MapServerCatalogueEdges, PlainPathsEmptyListsAndFailures)
{
    const fs::path root = MakeMapFolder();
    CPindraCtrl c;
    // A backslash path: the list from the "file://" form; the layers too.
    std::string backslashed = root.string();
    for (char& ch : backslashed)
        if (ch == '/') ch = '\\';
    ASSERT_TRUE(c.ConnectToServerMap(backslashed));
    // GetURL gives the completed address, while the root's text further down keeps the path as it
    // was typed.
    EXPECT_EQ(c.GetURL().str(), "file://" + root.string());
    ASSERT_EQ(c.Nodes().size(), 3u);
    EXPECT_EQ(c.Nodes()[0]->pairs.size(), 4u);
    EXPECT_EQ(c.Tree().GetItemText(c.Tree().GetRootItem()).str(), "Layer pubblicati da " + backslashed);
    EXPECT_EQ(CompleteServerMapAddress("FILE:///x").str(), "FILE:///x");
    EXPECT_EQ(CompleteServerMapAddress("HTTP://h").str(), "HTTP://h");
    EXPECT_EQ(CompleteServerMapAddress("d:\\mappe").str(), "file://d:/mappe");

    // A list without a complete record, an empty reply: TRUE, an empty tree.
    srctest::WriteAll(root / "Maps.map", "x\nsolo\n");
    // Two lines where a record needs three. The tree of the previous connection must still be
    // gone.
    ASSERT_TRUE(c.ConnectToServerMap(root.string()));
    EXPECT_EQ(c.GetServerType(), 3);
    EXPECT_EQ(c.Tree().GetCount(), 0);
    EXPECT_EQ(c.GetVisibleLayers().str(), "");
    {
        HttpTestServer empty([](const HttpRequest&) { return HttpReply{}; });
        // The same empty reply is an error for a theme list and a valid, empty catalogue for a map
        // list.
        ASSERT_TRUE(c.ConnectToPellix(empty.BaseUrl(), "u", "p") == FALSE);
        ASSERT_TRUE(c.ConnectToServerMap(empty.BaseUrl()));
        EXPECT_EQ(c.GetServerType(), 3);
        EXPECT_EQ(c.Tree().GetCount(), 0);
    }

    // No list: FALSE with a reason, no address, the type stays.
    EXPECT_FALSE(c.ConnectToServerMap((root / "assente").string()));
    EXPECT_FALSE(c.GetLastError().IsEmpty());
    EXPECT_EQ(c.GetURL().str(), "");
    EXPECT_EQ(c.GetServerType(), 3);

    // Over HTTP an archive probe that meets an error page finds no layer.
    HttpTestServer errors([](const HttpRequest& r) {
        // The two addresses matched below keep the default status; the requests for the layer
        // itself end in the 404 branch.
        HttpReply reply;
        if (r.path == "/Maps.map") {
            reply.body = "x\nm\nM\n";
        } else if (r.path == "/m.txt") {
            reply.body = "a\n1 1\n";
        } else {
            reply.status = 404;
            reply.body = "1\nNOT\n0\n0\n1\n1\n";  // looks like a description, yet is an error
        }
        return reply;
    });
    ASSERT_TRUE(c.ConnectToServerMap(errors.BaseUrl()));
    // The map is still listed when its layer cannot be found; it just has no pairs.
    ASSERT_EQ(c.Nodes().size(), 1u);
    EXPECT_TRUE(c.Nodes()[0]->pairs.empty());
    // A map name that leads outside the server's place is listed, not read.
    srctest::WriteAll(root / "Maps.map", "x\n../segreto\nFuori\n");
    ASSERT_TRUE(c.ConnectToServerMap(root.string()));
    ASSERT_EQ(c.Nodes().size(), 1u);
    // The folder beside the server's has a valid description, so following the name would have
    // produced a layer here.
    EXPECT_TRUE(c.Nodes()[0]->pairs.empty());
    const int port = vortana::test::UnusedLoopbackPort();
    EXPECT_FALSE(c.ConnectToServerMap("http://127.0.0.1:" + std::to_string(port)));
    EXPECT_NE(c.GetLastError().str().find("Error in HTTP connection"), std::string::npos);
}
