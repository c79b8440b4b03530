// The catalogue panel with the real catalogue control and the real map
// control on a loopback map server: the host's connection fills catalogue
// 5003 from the server's capabilities, the ticked layer becomes viewer
// 5001's raster overlay (viewer 5005's is cleared), and the overlay's
// settings fetch that layer's picture from the server as the viewer's
// map-service loader does. The viewers are recording stand-ins: what they
// are asked to drape is checked here, their drawing in their own tests.
#include <gtest/gtest.h>

#include <QBuffer>
#include <QImage>

#include <mutex>

#include "CapabilitiesDocs.h"
#include "FotrixCtrl.h"
#include "HttpTestServer.h"
#include "PindraCtrl.h"
#include "PluginMessageBox.h"
#include "PluginTestSupport.h"
#include "SorvexIEpluginCtrl.h"
#include "WindowTimers.h"

using vortana::test::HttpReply;
using vortana::test::HttpRequest;
using vortana::test::HttpTestServer;

namespace {

// A map server: capabilities with the layers "strade" and "fiumi", and a
// picture per layer for GetMap (red for strade, blue for fiumi).
class MapServer {
public:
    MapServer()
        : m_server([this](const HttpRequest& r) {
              std::lock_guard<std::mutex> lock(m_mu);
              m_targets.push_back(r.target);
              HttpReply reply;
              if (r.query.find("GetCapabilities") != std::string::npos) {
                  reply.body = CapabilitiesDoc(LayerXml("strade", "Strade", "") + LayerXml("fiumi", "Fiumi", ""));
                  reply.headers.emplace_back("Content-Type", "application/vnd.ogc.wms_xml");
              } else if (r.query.find("GetMap") != std::string::npos) {
                  const bool roads = r.query.find("LAYERS=strade") != std::string::npos;
                  QImage img(32, 32, QImage::Format_RGB32);
                  img.fill(roads ? QColor(255, 0, 0) : QColor(0, 0, 255));
                  QByteArray png;
                  QBuffer buffer(&png);
                  buffer.open(QIODevice::WriteOnly);
                  img.save(&buffer, "PNG");
                  reply.body.assign(png.constData(), size_t(png.size()));
                  reply.headers.emplace_back("Content-Type", "image/png");
              } else {
                  reply.status = 404;
              }
              return reply;
          })
    {
    }
    std::string Url() const { return m_server.BaseUrl() + "/wms"; }
    std::vector<std::string> Targets()
    {
        std::lock_guard<std::mutex> lock(m_mu);
        return m_targets;
    }

private:
    std::mutex m_mu;
    std::vector<std::string> m_targets;
    HttpTestServer m_server;
};

std::vector<std::string> Lines(const char* prefix)
{
    std::vector<std::string> out;
    for (const auto& l : TraceLines())
        if (l.rfind(prefix, 0) == 0) out.push_back(l);
    return out;
}

// The arguments of the last call with this dispatch id to this child, as
// the recording stand-ins kept them (children are told apart by order: the
// trace names the child, the recording the values).
std::vector<COleVariant> LastArgs(DISPID id, int nth)
{
    int seen = 0;
    for (const auto& c : CRecordingControl::Calls())
        if (c.id == id && seen++ == nth) return c.args;
    return {};
}

std::string Text(const COleVariant& v)
{
    CString s;
    DispArg a(v);
    DispArgToString(a, &s);
    return std::string(static_cast<const char*>(s));
}

long Number(const COleVariant& v)
{
    long l = 0;
    DispArg a(v);
    DispArgToLong(a, &l);
    return l;
}

}  // namespace

TEST(CatalogueDrape, TickedLayerDrapesTheFirstViewerAndClearsTheSecond)
{
    TestApp();
    plugin::SetMessageBoxHook([](const CString&, const CString&, int) { return 1; });
    HostedStandIns::Register();
    // The real catalogue and map control under their ProgIDs.
    vortana::com::RegisterControlClass({CPindraCtrl::kProgId, CPindraCtrl::kClassId,
                                        [] { return std::unique_ptr<IDispatch>(new CPindraCtrl); }});
    vortana::com::RegisterControlClass({CFotrixCtrl::kProgId, CFotrixCtrl::kClassId,
                                        [] { return std::unique_ptr<IDispatch>(new CFotrixCtrl); }});
    MapServer server;
    CTickTimers timers;
    QWidget container;
    container.resize(1200, 800);
    CSorvexIEpluginCtrl ctrl;
    ctrl.SetTimers(&timers);
    ASSERT_TRUE(ctrl.CreateControlWindow(&container, QRect(0, 0, 1200, 800)));
    QCoreApplication::processEvents();

    // The host connects catalogue 5003 to the map server.
    ASSERT_TRUE(ctrl.SetCatalogConnection(server.Url().c_str(), 1, "/doc/aiuto.html", "pa55word", 1, 80, "EPSG:4326"));
    EXPECT_EQ(ctrl.Catalog1().GetServerType(), 1);
    EXPECT_EQ(std::string(ctrl.Catalog1().GetURL()).rfind(server.Url(), 0), 0u);
    EXPECT_STREQ(ctrl.Catalog2().GetURL(), "") << "catalogue 5006 is not connected";

    // Every layer of 5003 ticked through the panel's button; the layers
    // switched reach the viewers through the catalogue's handler.
    ctrl.OnSelectAllThemes();
    const CString visible = ctrl.Catalog1().GetVisibleLayers();
    EXPECT_STREQ(visible, "strade\nfiumi");
    CRecordingControl::Calls().clear();
    plugin::ClearDispatchTrace();
    ctrl.OnCatalogThemesChanged();
    ASSERT_EQ(Lines("5001 call 136").size(), 1u);
    ASSERT_EQ(Lines("5005 call 136").size(), 1u);
    // The recording order: 5001's overlay first, then 5005's clearing.
    const std::vector<COleVariant> drape = LastArgs(136, 0);
    const std::vector<COleVariant> cleared = LastArgs(136, 1);
    ASSERT_EQ(drape.size(), 8u);
    ASSERT_EQ(cleared.size(), 8u);
    EXPECT_EQ(Text(drape[0]), server.Url());
    EXPECT_EQ(Number(drape[1]), 1);
    EXPECT_EQ(Text(drape[2]), "strade\nfiumi");
    EXPECT_EQ(Text(drape[3]), "dorev");
    EXPECT_EQ(Text(drape[4]), "pa55word");  // reaches the viewer, never the trace
    EXPECT_EQ(Text(cleared[0]), "");
    EXPECT_EQ(Text(cleared[2]), "");
    EXPECT_EQ(Number(cleared[1]), 0);
    for (const auto& l : TraceLines()) EXPECT_EQ(l.find("pa55word"), std::string::npos) << l;

    // The overlay's settings fetch the first layer's picture from the server
    // as the viewer's map-service loader does, through a map control.
    CFotrixCtrl loader;
    FotrixServer s;
    s.url = Text(drape[0]).c_str();
    s.type = Number(drape[1]);
    s.layers = "strade";  // the loader asks one layer at a time
    s.user = Text(drape[3]).c_str();
    s.password = Text(drape[4]).c_str();
    s.imageType = Number(drape[5]);
    s.imageQuality = Number(drape[6]);
    s.srs = Text(drape[7]).c_str();
    ASSERT_TRUE(loader.ServerParameters(s));
    ASSERT_TRUE(loader.ImageOpenFromServer(32, 32, 0, 0, 1000, 1000));
    ASSERT_EQ(loader.GetImageWidth(), 32);
    const auto* pixels = reinterpret_cast<const uint8_t*>(loader.GetImagePixels());
    ASSERT_TRUE(pixels);
    // Blue, green, red, 255: the middle pixel is the red of "strade".
    const uint8_t* mid = pixels + (16 * 32 + 16) * 4;
    EXPECT_EQ(mid[0], 0);
    EXPECT_EQ(mid[1], 0);
    EXPECT_EQ(mid[2], 255);
    bool askedMap = false;
    for (const auto& t : server.Targets()) {
        EXPECT_EQ(t.find("pa55word"), std::string::npos) << t;
        askedMap = askedMap || t.find("GetMap") != std::string::npos;
    }
    EXPECT_TRUE(askedMap);

    // A layer switched in 5006 clears viewer 5001's overlay.
    CRecordingControl::Calls().clear();
    plugin::ClearDispatchTrace();
    ctrl.OnCatalog2ThemesChanged();
    ASSERT_EQ(Lines("5001 call 136").size(), 1u);
    const std::vector<COleVariant> afterSecond = LastArgs(136, 1);
    ASSERT_EQ(afterSecond.size(), 8u);
    EXPECT_EQ(Text(afterSecond[0]), "");
    EXPECT_EQ(Text(afterSecond[2]), "");
    plugin::SetMessageBoxHook(nullptr);
}
