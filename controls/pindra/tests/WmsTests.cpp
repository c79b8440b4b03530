// The WMS catalogue against a real HTTP server on loopback serving
// capabilities documents written here.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <mutex>

#include "CapabilitiesDocs.h"
#include "HttpTestServer.h"
#include "PindraTestSupport.h"
#include "WmsCapabilities.h"

using vortana::test::HttpReply;
using vortana::test::HttpRequest;
using vortana::test::HttpTestServer;

namespace {

// Given for a reply that came back but could not be used: broken XML, an empty body, or a status
// such as 404 or 500. Failures of the connection itself have a text that starts with Error in HTTP
// connection.
const char* const kParseError = "Errore nel parsing della risposta XML ricevuta dal server";

// A server answering every request with one reply that the test may change.
class WmsServer {
public:
    // The handler reads m_reply while a test may be replacing it from another thread, so both
    // sides take the same mutex.
    WmsServer()
        : m_server([this](const HttpRequest&) {
              std::lock_guard<std::mutex> lock(m_mu);
              return m_reply;
          })
    {
    }
    void Serve(std::string body, int status = 200)
    {
        std::lock_guard<std::mutex> lock(m_mu);
        // A fresh HttpReply clears what an earlier ServeReply had set, such as a cut or an endless
        // body, so only status, body and content type differ from the defaults.
        m_reply = HttpReply{};
        m_reply.status = status;
        m_reply.body = std::move(body);
        m_reply.headers.emplace_back("Content-Type", "application/vnd.ogc.wms_xml");
    }
    void ServeReply(HttpReply reply)
    {
        std::lock_guard<std::mutex> lock(m_mu);
        m_reply = std::move(reply);
    }
    std::string Url(const std::string& tail = "/wms") const { return m_server.BaseUrl() + tail; }
    std::vector<HttpRequest> Requests() const { return m_server.Requests(); }

private:
    // m_server stays last: it is built after the mutex and reply its handler uses, and destroyed
    // before them, so no request can reach members that are gone.
    std::mutex m_mu;
    HttpReply m_reply;
    HttpTestServer m_server;
};

CatalogNode* Find(const CPindraCtrl& c, const char* name)
{
    for (CatalogNode* n : c.Nodes())
        if (n->Name == name) return n;
    return nullptr;
}

}  // namespace

TEST(WmsAddress, QueryIsAppendedAfterQuestionMarkOrAmpersand)
{
    WmsServer server;
    server.Serve(CapabilitiesDoc(LayerXml("A", "A")));
    // The stored address ends ready for a parameter: with no question mark one is added, otherwise
    // an ampersand unless one already ends the text. So /wms? becomes /wms?&, because a final
    // question mark does not count as a separator.
    struct Case {
        std::string tail, stored;
    } cases[] = {
        {"/wms", "/wms?"},
        {"/wms?map=a", "/wms?map=a&"},
        {"/wms?map=a&", "/wms?map=a&"},
        {"/wms?", "/wms?&"},
    };
    for (const auto& k : cases) {
        CPindraCtrl c;
        ASSERT_TRUE(c.ConnectToServer(server.Url(k.tail))) << k.tail;
        // GetURL keeps the completed address without the request's parameters; the server sees
        // both joined. The server is shared by the cases, so back() is the request of the current
        // one.
        EXPECT_EQ(c.GetURL(), server.Url(k.stored));
        EXPECT_EQ(server.Requests().back().target, k.stored + "SERVICE=WMS&REQUEST=GetCapabilities&VERSION=1.1.1");
        EXPECT_EQ(c.GetLastError(), "");
    }
    EXPECT_EQ(CompleteWmsAddress(""), "?");
}

TEST(WmsCatalogue, NestedLayersAndStylesBecomeExpandedItems)
{
    WmsServer server;
    // The root layer holds a style and two layers. Under roads are a style with only a name, one
    // with only a title and an empty one; lakes lies one level deeper, under rivers.
    server.Serve(CapabilitiesDoc(
        LayerXml("root", "Tutto",
                 "<Abstract>Radice</Abstract><SRS>EPSG:3003</SRS>" + StyleXml("def", "Predefinito") +
                     LayerXml("roads", "Strade", StyleXml("thin", "") + StyleXml("", "Spesse") + "<Style/>") +
                     LayerXml("rivers", "Fiumi", LayerXml("lakes", "Laghi")))));
    CPindraCtrl c;
    CEventLog log;
    c.Advise(&log);
    ASSERT_TRUE(c.ConnectToServer(server.Url()));
    EXPECT_EQ(c.GetServerType(), 1);
    ICatalogTree& t = c.Tree();
    CatalogNode* root = Find(c, "root");
    ASSERT_TRUE(root);
    EXPECT_EQ(root->Title, "Tutto");
    EXPECT_EQ(root->Abstract, "Radice");
    EXPECT_EQ(root->SRS, "EPSG:3003");  // the last SRS child
    EXPECT_EQ(t.GetRootItem(), root->item);
    EXPECT_TRUE(t.IsExpanded(root->item));
    // Children in document order: the style, then the sub-layers.
    HTREEITEM first = t.GetChildItem(root->item);
    EXPECT_EQ(t.GetItemText(first), "Predefinito");
    EXPECT_EQ(t.GetItemData(first), nullptr);
    EXPECT_EQ(t.GetItemImage(first), CPindraCtrl::ICON_RADIO_OFF);
    CatalogNode* roads = Find(c, "roads");
    EXPECT_EQ(roads->parent, root);
    EXPECT_EQ(t.GetParentItem(roads->item), root->item);
    EXPECT_EQ(t.GetItemImage(roads->item), CPindraCtrl::ICON_CHECK_OFF);
    // A style shows its title, else its name; one with neither is left out.
    HTREEITEM s1 = t.GetChildItem(roads->item);
    HTREEITEM s2 = t.GetNextSiblingItem(s1);
    EXPECT_EQ(t.GetItemText(s1), "thin");
    EXPECT_EQ(t.GetItemText(s2), "Spesse");
    EXPECT_EQ(t.GetNextSiblingItem(s2), nullptr);
    // The empty style is left out of pairs as well as of the tree, so three style elements give
    // two entries. The second entry's name is empty because that style had only the title Spesse.
    ASSERT_EQ(roads->pairs.size(), 2u);
    EXPECT_EQ(roads->pairs[1].first, "");
    EXPECT_TRUE(t.IsExpanded(Find(c, "rivers")->item));
    EXPECT_EQ(t.GetParentItem(Find(c, "lakes")->item), Find(c, "rivers")->item);
    // Parents come before their sub-layers.
    c.SelectAll();
    EXPECT_EQ(c.GetVisibleLayers(), "root\nroads\nrivers\nlakes");
    EXPECT_EQ(c.GetUnvisibleLayers(), "");
}

TEST(WmsCatalogue, LayerWithoutTitleHasANodeButNoItem)
{
    WmsServer server;
    // The untitled layer's sub-layer and style go to the top of the tree.
    server.Serve(CapabilitiesDoc(LayerXml("hidden", "", StyleXml("st", "Stile") + LayerXml("inner", "Interno")) +
                                 LayerXml("shown", "Visibile")));
    CPindraCtrl c;
    ASSERT_TRUE(c.ConnectToServer(server.Url()));
    CatalogNode* hidden = Find(c, "hidden");
    ASSERT_TRUE(hidden);
    // A node without an item is possible, so code that walks the nodes has to check item before
    // using it with the tree.
    EXPECT_EQ(hidden->item, nullptr);
    EXPECT_EQ(c.Tree().GetCount(), 3);
    EXPECT_EQ(c.Tree().GetItemText(c.Tree().GetRootItem()), "Stile");
    EXPECT_EQ(c.Tree().GetParentItem(Find(c, "inner")->item), nullptr);
    c.SelectAll();
    // Having no check box does not keep a layer out: SelectAll marks the node, so hidden is listed
    // with the others.
    EXPECT_EQ(c.GetVisibleLayers(), "hidden\ninner\nshown");
    c.SelectNone();
    EXPECT_EQ(c.GetVisibleLayers(), "");
}

TEST(WmsCatalogue, DeclarationIsRemovedAndTheRestOfItsLineKept)
{
    const std::string body = LayerXml("A", "Alfa");
    // The end of the declaration has to be found by structure, not by the first closing angle
    // bracket: one row has that sign inside a quoted entity value and again within the subset.
    // Lower-case doctype is accepted too. When the subset is never closed, the connection fails
    // with the parse error.
    struct Case {
        const char* what;
        std::string doc;
        bool ok;
    } cases[] = {
        {"subset over several lines", CapabilitiesDoc(body), true},
        {"root on the declaration line",
         "<?xml version=\"1.0\"?>\n<!DOCTYPE WMT_MS_Capabilities SYSTEM \"x.dtd\"><WMT_MS_Capabilities><Capability>" +
             body + "</Capability></WMT_MS_Capabilities>",
         true},
        {"subset and root on one line",
         "<!doctype WMT_MS_Capabilities [<!ENTITY e \"a>b\"> <!ELEMENT x (#PCDATA)>]><WMT_MS_Capabilities>"
         "<Capability>" + body + "</Capability></WMT_MS_Capabilities>",
         true},
        {"declaration never closed", "<!DOCTYPE WMT_MS_Capabilities [ <!ELEMENT x EMPTY>\n<WMT_MS_Capabilities/>",
         false},
        {"no declaration, one line", "<WMT_MS_Capabilities><Capability>" + body + "</Capability></WMT_MS_Capabilities>",
         true},
    };
    WmsServer server;
    for (const auto& k : cases) {
        server.Serve(k.doc);
        CPindraCtrl c;
        EXPECT_EQ(c.ConnectToServer(server.Url()) != 0, k.ok) << k.what;
        if (k.ok) {
            ASSERT_EQ(c.Nodes().size(), 1u) << k.what;
            EXPECT_EQ(c.Nodes()[0]->Title, "Alfa");
        } else {
            EXPECT_EQ(c.GetLastError(), kParseError);
        }
    }
    // Each line loses the blanks at both ends, CR LF becomes LF, and the last line gets a newline
    // even though the input had none.
    EXPECT_EQ(PrepareCapabilitiesText(Bytes("  <a>\r\n\t<b/>  \r\n</a>")), "<a>\n<b/>\n</a>\n");
    // The bracket inside the comment does not end the subset. The blank before the root element is
    // kept, as it stands in the middle of its line.
    EXPECT_EQ(PrepareCapabilitiesText(Bytes("<!DOCTYPE a [\n<!-- ] > -->\n]> <a/>\n")), " <a/>\n");
}

TEST(WmsCatalogue, FailuresLeaveAnEmptyTreeAndThePreviousType)
{
    WmsServer server;
    // The 404 row carries a good document, so the status alone makes it fail. The last two rows
    // are well-formed XML without the expected root name: the connection succeeds, with no error
    // and no layers.
    struct Case {
        const char* what;
        std::string body;
        int status;
        bool ok;
        std::string error;
    } cases[] = {
        {"not found", CapabilitiesDoc(LayerXml("A", "A")), 404, false, kParseError},
        {"server error", "", 500, false, kParseError},
        {"not XML", "<html><body>oops", 200, false, kParseError},
        {"empty", "", 200, false, kParseError},
        {"version 1.3.0",
         "<?xml version=\"1.0\"?><WMS_Capabilities version=\"1.3.0\"><Capability><Layer><Name>A</Name>"
         "<Title>A</Title></Layer></Capability></WMS_Capabilities>",
         200, true, ""},
        {"names are case-sensitive on the path",
         "<wmt_ms_capabilities><Capability><Layer><Title>A</Title></Layer></Capability></wmt_ms_capabilities>", 200,
         true, ""},
    };
    for (const auto& k : cases) {
        CPindraCtrl c;
        // A good catalogue with Zeta checked is loaded first. An empty tree, node list and
        // visible-layer text afterwards therefore show that the second connection cleared it,
        // while the type 1 was already set by the first.
        server.Serve(CapabilitiesDoc(LayerXml("Z", "Zeta")));
        ASSERT_TRUE(c.ConnectToServer(server.Url()));
        c.SelectAll();
        server.Serve(k.body, k.status);
        EXPECT_EQ(c.ConnectToServer(server.Url()) != 0, k.ok) << k.what;
        EXPECT_EQ(c.GetLastError(), k.error) << k.what;
        EXPECT_EQ(c.Tree().GetCount(), 0) << k.what;
        EXPECT_TRUE(c.Nodes().empty());
        EXPECT_EQ(c.GetServerType(), 1);
        EXPECT_EQ(c.GetVisibleLayers(), "");
        EXPECT_EQ(c.GetURL(), k.ok ? server.Url() + "?" : "") << k.what;
    }
}

TEST(WmsCatalogue, UnreachableServerGivesTheHelpersTextAndKeepsTheType)
{
    CPindraCtrl c;
    // The pair sets the type to 3 without any server, so the later checks can tell a kept type
    // from the 0 of a new control and the 1 of a WMS connection.
    c.BeginConnection();
    c.EndConnection(3);  // a previous catalogue of another kind
    const int port = vortana::test::UnusedLoopbackPort();
    ASSERT_GT(port, 0);
    EXPECT_FALSE(c.ConnectToServer("http://127.0.0.1:" + std::to_string(port) + "/wms"));
    EXPECT_EQ(c.GetLastError().Find("Error in HTTP connection"), 0) << c.GetLastError().c_str();
    EXPECT_EQ(c.GetURL(), "");
    EXPECT_EQ(c.GetServerType(), 3);
    EXPECT_EQ(c.Tree().GetCount(), 0);
    EXPECT_FALSE(c.ConnectToServer("not an address"));
    EXPECT_NE(c.GetLastError(), "");
    EXPECT_EQ(c.GetServerType(), 3);
}

TEST(WmsCatalogue, FileAddressFailsWithoutAnErrorText)
{
    // The file exists and holds a good document, so the refusal is due to the kind of address and
    // not to its content.
    const auto file = std::filesystem::temp_directory_path() / "capabilities.xml";
    {
        std::ofstream out(file);
        out << CapabilitiesDoc(LayerXml("A", "A"));
    }
    CPindraCtrl c;
    EXPECT_FALSE(c.ConnectToServer(("file://" + file.string()).c_str()));
    EXPECT_EQ(c.GetLastError(), "");
    EXPECT_EQ(c.GetURL(), "");
    EXPECT_EQ(c.GetServerType(), 0);
}

TEST(WmsCatalogue, DeepNestingFailsAsAParseError)
{
    std::string deep;
    // Openings and closings are balanced, 600 of each, so the document is well-formed and only its
    // depth can make it fail.
    for (int i = 0; i < 600; ++i) deep += "<Layer><Title>x</Title>";
    for (int i = 0; i < 600; ++i) deep += "</Layer>";
    WmsServer server;
    server.Serve(CapabilitiesDoc(deep));
    CPindraCtrl c;
    EXPECT_FALSE(c.ConnectToServer(server.Url()));
    EXPECT_EQ(c.GetLastError(), kParseError);
    EXPECT_EQ(c.Tree().GetCount(), 0);
    EXPECT_TRUE(c.Nodes().empty());
}

TEST(WmsCatalogue, TextsAreReadAsUtf8OrWindows1252)
{
    CPindraCtrl c;
    // The header names ISO-8859-1, but the bytes decide: the lone E0 is not valid UTF-8 and is
    // read as Windows-1252, giving C3 A0, while C3 A8 is valid UTF-8 and stays. Both occur in the
    // same document, so the choice is not made once for the whole of it.
    const std::string doc = "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><WMT_MS_Capabilities><Capability>"
                            "<Layer><Name>citt\xe0</Name><Title>Citt\xe0</Title></Layer>"
                            "<Layer><Name>\xc3\xa8</Name><Title>  molti   spazi </Title><Abstract><![CDATA[a<b]]>"
                            "</Abstract></Layer></Capability></WMT_MS_Capabilities>";
    ASSERT_TRUE(c.FillFromCapabilities(Bytes(doc)));
    ASSERT_EQ(c.Nodes().size(), 2u);
    EXPECT_EQ(c.Nodes()[0]->Name, "citt\xc3\xa0");
    EXPECT_EQ(c.Nodes()[1]->Name, "\xc3\xa8");
    // Blanks at the ends go and inner runs shrink to one; in the abstract below, the CDATA text
    // keeps its angle bracket.
    EXPECT_EQ(c.Nodes()[1]->Title, "molti spazi");
    EXPECT_EQ(c.Nodes()[1]->Abstract, "a<b");
}

TEST(WmsCatalogue, ThousandsOfLayersAllBecomeItems)
{
    // 5,000 layers under one group, each with a style: a catalogue of a
    // large national server.
    std::string inner;
    for (int i = 0; i < 5000; ++i)
        inner += LayerXml("l" + std::to_string(i), "Layer " + std::to_string(i), StyleXml("s", "Stile"));
    WmsServer server;
    server.Serve(CapabilitiesDoc(LayerXml("root", "Tutti", inner)));
    CPindraCtrl c;
    ASSERT_TRUE(c.ConnectToServer(server.Url()));
    EXPECT_EQ(c.GetLastError(), "");
    EXPECT_EQ(c.Nodes().size(), 5001u);
    EXPECT_EQ(c.Tree().GetCount(), 1 + 5000 * 2);  // the group, each layer and its style
    const CatalogNode* last = Find(c, "l4999");
    ASSERT_NE(last, nullptr);
    EXPECT_EQ(last->Title, "Layer 4999");
    ASSERT_EQ(last->pairs.size(), 1u);
}

TEST(WmsCatalogue, BadRepliesFailWithAClearTextAndTheNextGoodServerLists)
{
    const std::string good = CapabilitiesDoc(LayerXml("A", "A") + LayerXml("B", "B"));
    const std::string http = "Error in HTTP connection";
    struct Case {
        const char* what;
        HttpReply reply;
        std::string error;   // the whole text, or its start when prefix
        bool prefix;
    };
    auto reply = [](std::string body, int status = 200) {
        HttpReply r;
        r.status = status;
        r.body = std::move(body);
        return r;
    };
    std::vector<Case> cases;
    cases.push_back({"truncated XML", reply(good.substr(0, good.size() / 2)), kParseError, false});
    // The length 16 is given because the bytes include zeros; built from the bare literal, the
    // string would stop at the first of them, after 8 bytes.
    cases.push_back({"binary, not XML", reply(std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16)), kParseError, false});
    cases.push_back({"HTTP 500 with a page", reply("<html><body>Internal error</body></html>", 500), kParseError,
                     false});
    {
        HttpReply r = reply(good);
        r.cutAfter = static_cast<long long>(good.size() / 3);  // the connection drops mid-body
        cases.push_back({"connection cut mid-body", r, http, true});
    }
    {
        HttpReply r;
        // No length is announced, so the limit can only be noticed while the body is being read.
        r.sendContentLength = false;
        r.generatedBytes = HttpReply::kEndless;
        cases.push_back({"endless body", r,
                         http + ": 12030 (Reply longer than " + std::to_string(kMaxWmsCapabilitiesBytes) + " bytes)",
                         false});
    }
    {
        HttpReply r;
        r.generatedBytes = kMaxWmsCapabilitiesBytes * 4;  // announced, refused before it is read
        cases.push_back({"huge announced body", r,
                         http + ": 12030 (Reply longer than " + std::to_string(kMaxWmsCapabilitiesBytes) + " bytes)",
                         false});
    }
    WmsServer server;
    {
        HttpReply r = reply("", 302);
        // The server gives the same 302 to every request, so the address it points to answers with
        // the redirect again.
        r.headers.emplace_back("Location", server.Url("/wms?loop=1"));
        cases.push_back({"redirect loop", r, http, true});
    }
    for (const Case& k : cases) {
        CPindraCtrl c;
        server.ServeReply(k.reply);
        EXPECT_FALSE(c.ConnectToServer(server.Url())) << k.what;
        const CString error = c.GetLastError();
        if (k.prefix)
            EXPECT_EQ(error.Find(k.error.c_str()), 0) << k.what << ": " << error.c_str();
        else
            EXPECT_EQ(error, k.error.c_str()) << k.what;
        EXPECT_EQ(c.Tree().GetCount(), 0) << k.what;
        EXPECT_TRUE(c.Nodes().empty()) << k.what;
        // The same control asked again of a good server lists its layers.
        server.Serve(good);
        ASSERT_TRUE(c.ConnectToServer(server.Url())) << k.what;
        EXPECT_EQ(c.GetLastError(), "") << k.what;
        EXPECT_EQ(c.Nodes().size(), 2u) << k.what;
    }
}
