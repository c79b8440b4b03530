// The national portal and WMS dialogs, against a catalogue served on the
// loopback interface and a stand-in catalogue control.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QPushButton>

#include <mutex>

#include "AppProfile.h"
#include "ExtMessageBox.h"
#include "PrivateProfile.h"
#include "ControlRegistry.h"
#include "Dispatch.h"
#include "DlgMapServices.h"
#include "HistoryCombo.h"
#include "HttpTestServer.h"
#include "PluginSettings.h"
#include "SortListCtrl.h"
#include "ThemeTestSupport.h"

using vortana::test::HttpReply;
using vortana::test::HttpRequest;
using vortana::test::HttpTestServer;

namespace {

std::vector<uint8_t> Bytes(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }

std::string Resource(const std::string& address)
{
    return "<OnlineResource xmlns:xlink=\"http://www.w3.org/1999/xlink\" xlink:href=\"" + address + "\"/>";
}

// A catalogue with two services and deliberate irregularities: a name and title ahead of the first
// layer, which must not be listed, mixed CRLF and LF endings, tags in differing case, a numeric
// and a named entity, and a second address in the last layer, which must not replace the first.
std::string Catalogue(const std::string& base)
{
    return "<?xml version='1.0'?>\r\n<WMT_MS_Capabilities>\r\n"
           "  <Name>catalogo</Name>\r\n  <Title>Catalogo</Title>\r\n  " +
           Resource(base + "/cgi-bin/mapserv.exe?map=/ms_ogc/wms3d/CATALOGO.MAP&") +
           "\r\n"
           "  <Layer>\r\n    <name>orto</name>\n    <Title>Ortofoto 2006 fuso 32</Title>\n    " +
           Resource(base + "/orto?map=orto.map") +
           "\n  </Layer>\n"
           "  <Layer>\n    <Name>carta</Name>\n    <TITLE>Carta d&#39;Italia &amp; isole</TITLE>\n    " +
           Resource(base + "/carta?map=carta.map") +
           "\n"
           "    <OnlineResource xlink:href=\"" + base + "/ignored\"/>\n"
           "  </Layer>\n</WMT_MS_Capabilities>";
}

// Serves the catalogue and both services' capabilities and records each request. The mutex guards
// paths and ortoSystems, which the request handler and the tests share.
struct Portal {
    Portal()
        : server([this](const HttpRequest& r) {
              std::lock_guard<std::mutex> lock(mutex);
              // The target is kept with its query, so a test can check the parameters the dialog
              // appended.
              paths.push_back(r.target);
              HttpReply reply;
              if (r.path == "/cgi-bin/mapserv.exe")
                  reply.body = Catalogue(base);
              else if (r.path == "/orto" && !ortoSystems.empty())
                  reply.body = "<?xml version=\"1.0\"?>\n<WMT_MS_Capabilities version=\"1.1.1\">\n<Capability>\n"
                               "<Layer>\n<Title>Root</Title>\n" + ortoSystems +
                               "<Layer>\n<Name>ortofoto</Name>\n</Layer>\n</Layer>\n</Capability>\n"
                               "</WMT_MS_Capabilities>\n";
              else if (r.path == "/orto")
                  // The first layer has no name; its child has one.
                  reply.body = "<Layer>\n<Title>Root</Title>\n<Name></Name>\n<Layer>\n<Name>ortofoto</Name>\n"
                               "</Layer>\n</Layer>\n";
              else if (r.path == "/carta")
                  reply.body = "<Layer>\n<Title>t</Title>\n</Layer>\n<Layer>\n <name>carta_it</name> \n</Layer>";
              else
                  reply.status = 404;
              return reply;
          })
    {
        base = server.BaseUrl();
    }
    std::mutex mutex;
    std::vector<std::string> paths;
    std::string base;
    // Set, the ortophoto's service answers a whole capabilities document
    // listing these systems.
    std::string ortoSystems;
    // Declared last on purpose: members are built in this order and destroyed in reverse, so the
    // mutex, paths and texts used by the handler exist before the server starts and until it is
    // gone.
    HttpTestServer server;
};

// The catalogue control's stand-in: answers VisibleLayers and records the
// addresses it is asked to connect to.
class CatalogueStandIn : public IDispatch {
public:
    // Static because the dialog obtains its control from the registered factory and the test has
    // no pointer to that object. The text therefore persists from one test to the next and has to
    // be set by each test that uses it.
    static std::string& Visible()
    {
        static std::string text;
        return text;
    }
    static std::vector<std::string>& Connected()
    {
        static std::vector<std::string> urls;
        return urls;
    }
    // No name resolves, so the control can only be used through fixed dispatch ids.
    HRESULT GetIDOfName(const char*, DISPID*) override { return DISP_E_UNKNOWNNAME; }
    HRESULT Invoke(DISPID id, uint16_t, std::vector<DispArg>& args, COleVariant* result) override
    {
        // Id 5 is the connect call, whose first argument is the address. Below, id 3 returns the
        // visible layers and any other id simply answers true.
        if (id == 5 && !args.empty()) Connected().push_back(std::string(static_cast<const char*>(args[0].value.strVal)));
        if (result) *result = id == 3 ? COleVariant(Visible().c_str()) : COleVariant(true);
        return S_OK;
    }
};

}  // namespace

TEST(MapServiceLines, TagsAndVisibleLayers)
{
    // The 6 is the length of "<Name>", where the text starts. It runs to the next tag or, as in
    // the second case, to the end of the line; a tag with nothing after it gives an empty text.
    EXPECT_EQ(mapservices::TagText("<Name>a b</Name>", 6), "a b");
    EXPECT_EQ(mapservices::TagText("<Name>open", 6), "open");
    EXPECT_EQ(mapservices::TagText("<Name>", 6), "");
    // Case is ignored, but the tag must open the line: one blank or letter before it and there is
    // no match.
    EXPECT_TRUE(mapservices::StartsWithTag("<LAYER> x", "<Layer>"));
    EXPECT_FALSE(mapservices::StartsWithTag(" x<Layer>", "<Layer>"));

    struct Case {
        const char* visible;
        const char* layers;
        const char* styles;
    };
    // Each input line is a layer, a backslash and a style. Blanks are trimmed, empty lines skipped
    // and a third part dropped, so the third case gives "a,c" and "s1,s2". A layer without a style
    // adds nothing to the styles, which leaves "a,b" with just "s1"; with no style at all the
    // result is "default". An empty layer name is left out while its style is kept.
    const Case cases[] = {
        {"a\\s1\nb", "a,b", "s1"},
        {"", "", "default"},
        {" a \\ s1 \\ extra\n\n c\\s2\n", "a,c", "s1,s2"},
        {"\\orphan\nx", "x", "orphan"},
    };
    for (const Case& c : cases) {
        std::string layers, styles;
        mapservices::SplitVisibleLayers(c.visible, layers, styles);
        EXPECT_EQ(layers, c.layers) << c.visible;
        EXPECT_EQ(styles, c.styles) << c.visible;
    }
    std::vector<std::string> lines;
    // Leading blanks, tabs and the carriage return are stripped, and the last line is delivered
    // although no line feed ends it.
    const auto bytes = Bytes("  one \r\n\ttwo\r\nlast");
    mapservices::LineReader reader(bytes);
    for (std::string line; reader.Next(line);) lines.push_back(line);
    EXPECT_EQ(lines, (std::vector<std::string>{"one", "two", "last"}));
}

TEST(PortalServices, ListsTheCatalogueAndTakesTheFirstNamedLayer)
{
    ThemeTestApp();
    Portal portal;
    // Has to be written before the dialog is built, because the constructor already works out the
    // catalogue address from it, as the next check shows.
    plugin::WriteProfileString("PortalHost", portal.base.c_str());
    CDlgPortalServices dlg;
    EXPECT_EQ(dlg.m_catalogueAddress, portal.base + CDlgPortalServices::kCataloguePath);
    dlg.OnInitDialog();
    CSortListCtrl* list = dlg.List();
    ASSERT_EQ(list->GetItemCount(), 2);
    // The "fuso 32" at the end of the catalogue's title is not part of the listed name.
    EXPECT_EQ(list->GetItemText(0, 0), "Ortofoto 2006");
    // The numeric entity has become an apostrophe, while the named one is still in its written
    // form.
    EXPECT_EQ(list->GetItemText(1, 0), QString::fromUtf8("Carta d'Italia &amp; isole"));
    EXPECT_EQ(list->GetColumnHeading(0), "Servizio");
    EXPECT_STREQ(dlg.m_names[0], "orto");
    EXPECT_FALSE(dlg.OkButton()->isEnabled());
    list->SelectOnly(0);
    // Selecting a row from code does not stand for a click, so the click handler is called to
    // enable OK.
    dlg.OnListClick();
    EXPECT_TRUE(dlg.OkButton()->isEnabled());
    // OK fetches the chosen service's capabilities and takes the first layer name that is not
    // empty. Here the root layer's name is empty, so the nested "ortofoto" is taken.
    dlg.accept();
    EXPECT_EQ(dlg.result(), QDialog::Accepted);
    EXPECT_STREQ(dlg.m_title, "Ortofoto 2006");
    EXPECT_EQ(std::string(dlg.m_address), portal.base + "/orto?map=orto.map");
    EXPECT_STREQ(dlg.m_layerName, "ortofoto");
    {
        std::lock_guard<std::mutex> lock(portal.mutex);
        // The service address already has a query, so the WMS parameters are joined with "&"
        // rather than a second "?".
        EXPECT_EQ(portal.paths.back(), "/orto?map=orto.map&REQUEST=GetCapabilities&SERVICE=WMS&VERSION=1.1.1");
    }

    CDlgPortalServices second;
    second.OnInitDialog();
    second.List()->SelectOnly(1);
    // Accepted without the click handler: accept reads the selected row itself.
    second.accept();
    EXPECT_STREQ(second.m_layerName, "carta_it");
    // The setting is emptied again so that it does not reach other tests; it is stored outside the
    // dialog.
    plugin::WriteProfileString("PortalHost", "");
}

// A portal service whose layer comes only in a system the territory's
// cannot be converted to is told at OK, and the list stays for another
// choice; a service whose capabilities list no system is taken as before.
TEST(PortalServices, ALayerInNoUsableSystemIsToldAndTheListStays)
{
    ThemeTestApp();
    Portal portal;
    {
        std::lock_guard<std::mutex> lock(portal.mutex);
        // The only system offered is the web's Mercator, which the dialog does not accept for the
        // territory.
        portal.ortoSystems = "<SRS>EPSG:3857</SRS>\n";
    }
    plugin::WriteProfileString("PortalHost", portal.base.c_str());
    std::vector<std::string> shown;
    // Messages go into a list and are answered with OK, so no modal box stops the test.
    SetExtMessageBoxHook([&](const CString& text, const CString&, int) {
        shown.emplace_back(text.c_str());
        return IDOK;
    });
    CDlgPortalServices dlg;
    dlg.OnInitDialog();
    dlg.List()->SelectOnly(0);
    dlg.OnListClick();
    dlg.accept();
    // One message only, and it must name both the system the service offers and the one the
    // territory needs.
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_NE(shown[0].find("EPSG:3857"), std::string::npos) << shown[0];
    EXPECT_NE(shown[0].find(mapservices::kTerritorySystem), std::string::npos) << shown[0];
    EXPECT_NE(dlg.result(), QDialog::Accepted);
    EXPECT_EQ(dlg.List()->GetItemCount(), 2);
    // Emptied so that the check below speaks for the second choice alone.
    shown.clear();
    dlg.List()->SelectOnly(1);
    dlg.accept();
    EXPECT_TRUE(shown.empty());
    EXPECT_EQ(dlg.result(), QDialog::Accepted);
    EXPECT_STREQ(dlg.m_layerName, "carta_it");
    // The hook refers to the local list, so it must be removed before the test returns.
    SetExtMessageBoxHook({});
    plugin::WriteProfileString("PortalHost", "");
}

TEST(PortalServices, NoHostOrAFailedFetchLeavesTheListEmptyAndSaysWhy)
{
    ThemeTestApp();
    plugin::WriteProfileString("PortalHost", "");
    EXPECT_EQ(mapservices::CatalogueAddress(), "");
    // Nothing listens on this port, so the fetch fails on the local machine without any outside
    // network.
    const int port = vortana::test::UnusedLoopbackPort();
    const std::string closed = "http://127.0.0.1:" + std::to_string(port) + CDlgPortalServices::kCataloguePath;
    std::vector<std::string> messages;
    SetExtMessageBoxHook([&](const CString& text, const CString&, int) {
        messages.push_back(text.c_str());
        return IDOK;
    });
    // The setting missing is named with its section and file; a portal that
    // does not answer is named by its address.
    const std::pair<std::string, std::string> cases[] = {
        {std::string(), "impostare la chiave PortalHost nella sezione [Settings] del file " +
                            std::string(static_cast<const char*>(plugin::ProfilePath())) + "."},
        {closed, "Impossibile leggere il catalogo dei servizi da " + closed + " (chiave PortalHost)."},
    };
    for (const auto& [address, said] : cases) {
        messages.clear();
        CDlgPortalServices dlg;
        // Set between construction and OnInitDialog, so it replaces the address derived from the
        // setting just before the catalogue is fetched.
        dlg.m_catalogueAddress = address;
        dlg.OnInitDialog();
        EXPECT_EQ(dlg.List()->GetItemCount(), 0) << address;
        EXPECT_FALSE(dlg.OkButton()->isEnabled());
        ASSERT_EQ(messages.size(), 1u) << address;
        EXPECT_NE(messages[0].find(said), std::string::npos) << messages[0];
        dlg.accept();  // nothing selected: stays open
        EXPECT_NE(dlg.result(), QDialog::Accepted);
    }
    SetExtMessageBoxHook({});
    // A host written without a scheme gets http in front, and its trailing slash is dropped before
    // the catalogue path is appended.
    plugin::WriteProfileString("PortalHost", "portal.example/");
    EXPECT_EQ(mapservices::CatalogueAddress(),
              std::string("http://portal.example") + CDlgPortalServices::kCataloguePath);
    plugin::WriteProfileString("PortalHost", "");
}

TEST(SelectWms, HistoryLayersAndTitle)
{
    ThemeTestApp();
    // Registers the control under the class name the dialog asks for; the factory makes a new
    // object for each request.
    vortana::com::RegisterControlClass({"PINDRA.PindraCtrl.1", "{16AF8BD2-EEE3-4524-BBFE-9FEF6B0D4B72}",
                                        [] { return std::unique_ptr<IDispatch>(new CatalogueStandIn); }});
    CatalogueStandIn::Visible() = "a\\s1\nb";
    // The list is static, so addresses left by an earlier use would spoil the count of 2 below.
    CatalogueStandIn::Connected().clear();
    {
        CDlgSelectWms dlg;
        dlg.OnInitDialog();
        // With no history yet, the box offers just the scheme to type after.
        EXPECT_EQ(dlg.History()->currentText(), "http://");
        EXPECT_FALSE(dlg.OkButton()->isEnabled());
        // The same address is listed twice: the control connects both times, but the history holds
        // it once.
        for (int i = 0; i < 2; ++i) {
            dlg.History()->setEditText("http://wms.example/service");
            dlg.OnListLayers();
        }
        EXPECT_EQ(dlg.History()->count(), 1);
        EXPECT_TRUE(dlg.OkButton()->isEnabled());
        EXPECT_EQ(CatalogueStandIn::Connected().size(), 2u);
        dlg.accept();
        EXPECT_STREQ(dlg.m_layers, "a,b");
        // Layer "b" has no style, so one style stands beside two layers.
        EXPECT_STREQ(dlg.m_styles, "s1");
        // No title was entered, so this is the dialog's default.
        EXPECT_STREQ(dlg.m_title, "Servizio WMS");
        EXPECT_STREQ(dlg.m_serverAddress, "http://wms.example/service");
    }
    // The history is in the control's profile, not the program's.
    const std::string controlProfile(plugin::ProfilePath());
    EXPECT_STREQ(vortana::ProfileReadString(controlProfile.c_str(), "Vortana3DWMS", "URL0", ""),
                 "http://wms.example/service");
    EXPECT_STREQ(vortana::ProfileReadString(controlProfile.c_str(), "Vortana3DWMS", "URL", ""),
                 "http://wms.example/service");
    EXPECT_STREQ(AppProfileGetString("Vortana3DWMS", "URL0", ""), "");
    // Garbled keys are skipped: only URL0, URL1... in order count.
    vortana::ProfileWriteString(controlProfile.c_str(), "Vortana3DWMS", "URLx", "http://garbled/");
    CatalogueStandIn::Visible() = "";
    CDlgSelectWms again;
    again.OnInitDialog();
    EXPECT_EQ(again.History()->currentText(), "http://wms.example/service");
    EXPECT_EQ(again.History()->count(), 1);
    // OK works without listing any layers in this dialog: the layers stay empty and the style is
    // "default".
    again.accept();
    EXPECT_STREQ(again.m_styles, "default");
    EXPECT_STREQ(again.m_layers, "");
    vortana::com::UnregisterControlClass("PINDRA.PindraCtrl.1");
}

TEST(SelectWms, LayersOfferedInNoUsableSystemAreToldAndTheChoiceStays)
{
    ThemeTestApp();
    vortana::com::RegisterControlClass({"PINDRA.PindraCtrl.1", "{16AF8BD2-EEE3-4524-BBFE-9FEF6B0D4B72}",
                                        [] { return std::unique_ptr<IDispatch>(new CatalogueStandIn); }});
    // "mercatore" only in the web's Mercator, "gradi" in degrees and in it.
    HttpTestServer server([](const HttpRequest& r) {
        HttpReply reply;
        if (r.query.find("REQUEST=GetCapabilities") == std::string::npos) {
            reply.status = 404;
            return reply;
        }
        // In WMS a layer inherits its parent's systems. "mercatore" thus has EPSG:3857 alone,
        // while "gradi" has that one and its own EPSG:4326.
        reply.body = "<?xml version=\"1.0\"?><WMT_MS_Capabilities version=\"1.1.1\"><Capability><Layer>"
                     "<Title>Tutti</Title><SRS>EPSG:3857</SRS><Layer><Name>mercatore</Name></Layer>"
                     "<Layer><Name>gradi</Name><SRS>EPSG:4326</SRS></Layer></Layer></Capability>"
                     "</WMT_MS_Capabilities>";
        return reply;
    });
    std::vector<std::string> shown;
    SetExtMessageBoxHook([&](const CString& text, const CString&, int) {
        shown.emplace_back(text.c_str());
        return IDOK;
    });
    struct Case {
        const char* visible;
        // In the second case "gradi" would be usable, but one unusable layer is enough to refuse
        // the whole choice. "assente" is not in the document at all and passes.
        bool told;
    } cases[] = {{"mercatore", true}, {"gradi\nmercatore", true}, {"gradi", false}, {"assente", false}};
    for (const Case& c : cases) {
        // The list is shared by the four cases, so each starts with it empty.
        shown.clear();
        CatalogueStandIn::Visible() = c.visible;
        CDlgSelectWms dlg;
        dlg.OnInitDialog();
        dlg.History()->setEditText((server.BaseUrl() + "/wms").c_str());
        dlg.OnListLayers();
        dlg.accept();
        if (c.told) {
            // Told which systems the service has, and the dialog stays open
            // with the choice made.
            ASSERT_EQ(shown.size(), 1u) << c.visible;
            EXPECT_NE(shown[0].find("EPSG:3857"), std::string::npos) << shown[0];
            EXPECT_NE(shown[0].find("EPSG:32632"), std::string::npos) << shown[0];
            EXPECT_NE(dlg.result(), QDialog::Accepted) << c.visible;
        } else {
            // Degrees can be converted; a layer the document does not hold
            // is left to the service to answer.
            EXPECT_TRUE(shown.empty()) << c.visible;
            EXPECT_EQ(dlg.result(), QDialog::Accepted) << c.visible;
        }
    }
    SetExtMessageBoxHook({});
    vortana::com::UnregisterControlClass("PINDRA.PindraCtrl.1");
}

TEST(SelectWms, TheAddressBoxFillsTheRowBetweenItsLabelAndTheButton)
{
    ThemeTestApp();
    // The layout is checked without the catalogue control, whatever another test may have
    // registered.
    vortana::com::UnregisterControlClass("PINDRA.PindraCtrl.1");
    CDlgSelectWms dlg;
    dlg.OnInitDialog();
    // Layouts assign their geometry when the dialog is shown and its events are processed;
    // positions read before that would be meaningless.
    dlg.show();
    QApplication::processEvents();
    const QWidget* label = nullptr;
    // Label and button are found by their visible text, so changing either text makes the ASSERT
    // below fail.
    for (const QLabel* l : dlg.findChildren<QLabel*>())
        if (l->text().startsWith("URL del server")) label = l;
    const QWidget* list = nullptr;
    for (const QPushButton* b : dlg.findChildren<QPushButton*>())
        if (b->text() == "Elenca i Layer del servizio WMS") list = b;
    ASSERT_TRUE(label && list);
    const QRect box = dlg.History()->geometry();
    // Room for a whole address of a map server, and no unused room beside
    // it: the box runs from the label to the button, a layout gap each side.
    EXPECT_GE(box.width(), 250);
    EXPECT_GE(box.left(), label->geometry().right());
    EXPECT_LE(box.right(), list->geometry().left());
    // Up to 16 pixels are allowed on each side as the layout's gap.
    EXPECT_LE(box.left() - label->geometry().right(), 16);
    EXPECT_LE(list->geometry().left() - box.right(), 16);
    // OK and Annulla keep their own width, at the right.
    EXPECT_LE(dlg.OkButton()->width(), 120);
    EXPECT_GE(dlg.OkButton()->geometry().left(), box.left());
    // Widened by the user, the box takes the extra width.
    dlg.resize(dlg.width() + 200, dlg.height());
    QApplication::processEvents();
    // Of the 200 pixels added, at least 190 must go to the address box, leaving 10 for rounding
    // and the other widgets.
    EXPECT_GE(dlg.History()->width(), box.width() + 190);
    dlg.hide();
}

TEST(SelectWms, WithoutTheCatalogueControlItsCallsDoNothing)
{
    ThemeTestApp();
    vortana::com::UnregisterControlClass("PINDRA.PindraCtrl.1");
    CDlgSelectWms dlg;
    // A missing control must not keep the dialog from opening; it shows only when layers are asked
    // for.
    dlg.OnInitDialog();
    dlg.History()->setEditText("http://other.example/");
    std::vector<std::string> shown;
    SetExtMessageBoxHook([&](const CString& text, const CString&, int) {
        shown.emplace_back(text.c_str());
        return IDOK;
    });
    dlg.OnListLayers();
    // Removed before the assertions, because a failing ASSERT leaves the function at once and the
    // hook would keep referring to a destroyed list.
    SetExtMessageBoxHook({});
    // The user is told why nothing is listed.
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_NE(shown[0].find("il catalogo dei layer non"), std::string::npos) << shown[0];
    // OK still goes through and gives the same values as an empty choice.
    dlg.accept();
    EXPECT_STREQ(dlg.m_layers, "");
    EXPECT_STREQ(dlg.m_styles, "default");
}
