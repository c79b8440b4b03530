// The WMS catalogue on a capabilities document of 10,000 layers with two
// styles each: the whole ConnectToServer (loopback fetch, line preparation,
// parse, tree fill into the memory tree) beside tinyxml2 parsing the same
// document alone. The whole call should stay within 5x of the bare parse.
#include <benchmark/benchmark.h>

#include <tinyxml2.h>

#include <QApplication>

#include "HttpTestServer.h"
#include "PindraCtrl.h"
#include "PindraWnd.h"

namespace {

// One top layer, 100 groups and 99 layers in each make 10,001 Layer elements. With two styles on
// each of the 9,900 inner layers, that is 29,801 tree items. The declaration with an internal
// subset gives PrepareCapabilitiesText something to remove.
std::string Document()
{
    std::string s =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<!DOCTYPE WMT_MS_Capabilities SYSTEM \"http://example.invalid/WMS_MS_Capabilities.dtd\"\n"
        " [\n <!ELEMENT VendorSpecificCapabilities EMPTY>\n ]>\n"
        "<WMT_MS_Capabilities version=\"1.1.1\">\n<Capability>\n<Layer>\n<Title>Tutti</Title>\n";
    for (int g = 0; g < 100; ++g) {
        s += "  <Layer>\n    <Name>gruppo" + std::to_string(g) + "</Name>\n    <Title>Gruppo " + std::to_string(g) +
             "</Title>\n";
        for (int i = 0; i < 99; ++i) {
            const std::string id = std::to_string(g) + "_" + std::to_string(i);
            s += "    <Layer queryable=\"1\">\n      <Name>strato" + id + "</Name>\n      <Title>Strato " + id +
                 "</Title>\n      <Abstract>Descrizione dello strato " + id +
                 "</Abstract>\n      <SRS>EPSG:4326</SRS>\n      <SRS>EPSG:3003</SRS>\n"
                 "      <LatLonBoundingBox minx=\"6.6\" miny=\"36.6\" maxx=\"18.5\" maxy=\"47.1\"/>\n"
                 "      <Style><Name>default</Name><Title>Predefinito</Title></Style>\n"
                 "      <Style><Name>alt</Name><Title>Alternativo</Title></Style>\n    </Layer>\n";
        }
        s += "  </Layer>\n";
    }
    s += "</Layer>\n</Capability>\n</WMT_MS_Capabilities>\n";
    return s;
}

const std::string& Doc()
{
    // Built at the first call and kept, so all the benchmarks read the same bytes.
    static const std::string doc = Document();
    return doc;
}

void BM_TinyXmlParseAlone(benchmark::State& state)
{
    for (auto _ : state) {
        // The same parser settings as in FillFromCapabilities; with others the two times could not
        // be compared. The document is also built and freed within each round, as in the full
        // call.
        tinyxml2::XMLDocument doc(true, tinyxml2::COLLAPSE_WHITESPACE);
        benchmark::DoNotOptimize(doc.Parse(Doc().data(), Doc().size()));
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(Doc().size()));
}
BENCHMARK(BM_TinyXmlParseAlone)->Unit(benchmark::kMillisecond);

void BM_ConnectToServer(benchmark::State& state)
{
    // Answers any request with the document, whatever its path or parameters.
    vortana::test::HttpTestServer server([](const vortana::test::HttpRequest&) {
        vortana::test::HttpReply r;
        r.body = Doc();
        return r;
    });
    const CString url = server.BaseUrl() + "/wms";
    size_t nodes = 0;
    for (auto _ : state) {
        // A new control each round, so every fill starts from an empty catalogue. Its construction
        // and destruction count in the time.
        CPindraCtrl c;
        if (!c.ConnectToServer(url)) state.SkipWithError("connection failed");
        nodes = c.Nodes().size();
    }
    state.counters["layers"] = double(nodes);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(Doc().size()));
}
BENCHMARK(BM_ConnectToServer)->Unit(benchmark::kMillisecond);

// The same into the Qt window's tree (off screen): 30,000 items with icons.
void BM_ConnectToServerIntoTheWindow(benchmark::State& state)
{
    // QApplication keeps references to argc and argv, which must live as long as it does, hence
    // static.
    static int argc = 1;
    static char name[] = "pindra_bench";
    static char* argv[] = {name, nullptr};
    // Must be set before the application object is made, since the platform is chosen there.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // A process may have only one, and the library can call this function several times while it
    // settles the number of rounds.
    static QApplication* app = new QApplication(argc, argv);
    (void)app;
    vortana::test::HttpTestServer server([](const vortana::test::HttpRequest&) {
        vortana::test::HttpReply r;
        r.body = Doc();
        return r;
    });
    const CString url = server.BaseUrl() + "/wms";
    // Declared before the window that points to it, so it is destroyed after it. The control is
    // kept across rounds, so later ones connect over a filled catalogue.
    CPindraCtrl c;
    CTickTimers ticks;
    CPindraWnd wnd(&c, &ticks);
    wnd.resize(300, 500);
    wnd.show();
    for (auto _ : state) {
        if (!c.ConnectToServer(url)) state.SkipWithError("connection failed");
        // Lets the window handle its pending events within the measured time.
        QApplication::processEvents();
    }
    state.counters["items"] = double(c.Tree().GetCount());
}
BENCHMARK(BM_ConnectToServerIntoTheWindow)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
