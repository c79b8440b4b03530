#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "WmsSystems.h"

using wmssystems::Choose;
using wmssystems::LayerNames;
using wmssystems::ListedSystems;
using wmssystems::NationalSystemOf;

namespace {

// A 1.1.1 document: "base" (EPSG:4326 and, in one element, EPSG:3857
// and EPSG:32633) holds "strade" (adds EPSG:32632) and "gruppo" (nothing of
// its own), which holds "fiumi" (adds epsg:3003, lower case).
const char* kDoc111 =
    "<?xml version=\"1.0\"?><WMT_MS_Capabilities version=\"1.1.1\"><Service><Name>OGC:WMS</Name></Service>"
    "<Capability><Request/><Layer><Name>base</Name><Title>Base</Title><SRS>EPSG:4326</SRS>"
    "<SRS>EPSG:3857 EPSG:32633</SRS>"
    "<Layer><Name>strade</Name><SRS>EPSG:32632</SRS></Layer>"
    "<Layer><Title>Gruppo</Title><Layer><Name>fiumi</Name><SRS>epsg:3003</SRS></Layer></Layer>"
    "</Layer><Layer><Name>solo</Name><SRS>EPSG:900913</SRS></Layer></Capability></WMT_MS_Capabilities>";

// 1.3.0 with a namespace prefix on every element and CRS in place of SRS.
const char* kDoc130 =
    "<?xml version=\"1.0\"?><wms:WMS_Capabilities xmlns:wms=\"http://www.opengis.net/wms\" version=\"1.3.0\">"
    "<wms:Capability><wms:Layer><wms:CRS>CRS:84</wms:CRS><wms:CRS>EPSG:4326</wms:CRS>"
    "<wms:Layer><wms:Name>ortofoto</wms:Name><wms:CRS>EPSG:32632</wms:CRS></wms:Layer></wms:Layer>"
    "</wms:Capability></wms:WMS_Capabilities>";

std::vector<std::string> Listed(const char* doc, const std::vector<std::string>& layers, bool* ok = nullptr)
{
    std::vector<std::string> systems{"stale"};
    const bool read = ListedSystems(doc, layers, &systems);
    if (ok) *ok = read;
    return systems;
}

}  // namespace

TEST(WmsSystems, LayersOfferTheirOwnSystemsAndThoseOfTheLayersTheyLieIn)
{
    using V = std::vector<std::string>;
    struct Case {
        V layers;
        V systems;
    } cases[] = {
        {{"base"}, {"EPSG:4326", "EPSG:3857", "EPSG:32633"}},
        {{"strade"}, {"EPSG:4326", "EPSG:3857", "EPSG:32633", "EPSG:32632"}},
        // A group without a name passes its parent's systems on.
        {{"fiumi"}, {"EPSG:4326", "EPSG:3857", "EPSG:32633", "EPSG:3003"}},
        // Several layers: only what every one of them offers.
        {{"strade", "fiumi"}, {"EPSG:4326", "EPSG:3857", "EPSG:32633"}},
        {{"strade", "solo"}, {}},
    };
    for (const Case& c : cases) {
        bool ok = false;
        EXPECT_EQ(Listed(kDoc111, c.layers, &ok), c.systems) << c.layers[0];
        EXPECT_TRUE(ok);
    }
    bool ok = false;
    EXPECT_EQ(Listed(kDoc130, {"ortofoto"}, &ok), (V{"CRS:84", "EPSG:4326", "EPSG:32632"}));
    EXPECT_TRUE(ok);
}

TEST(WmsSystems, DocumentsThatTellNothingAreNotReadAsOfferingNothing)
{
    bool ok = true;
    // A layer the document does not hold, no layer asked, a cut document,
    // a service exception, an empty reply.
    EXPECT_TRUE(Listed(kDoc111, {"strade", "assente"}, &ok).empty());
    EXPECT_FALSE(ok);
    EXPECT_TRUE(Listed(kDoc111, {}, &ok).empty());
    EXPECT_FALSE(ok);
    const std::string cut = std::string(kDoc111).substr(0, 120);
    for (const std::string& doc :
         {cut, std::string("<ServiceExceptionReport><ServiceException>no</ServiceException></ServiceExceptionReport>"),
          std::string()}) {
        std::vector<std::string> systems;
        EXPECT_FALSE(ListedSystems(doc, {"base"}, &systems)) << doc;
        EXPECT_TRUE(systems.empty());
    }
}

TEST(WmsSystems, TheOwnSystemWhenListedElseOneTheConversionReaches)
{
    using V = std::vector<std::string>;
    struct Case {
        const char* own;
        V listed;
        const char* chosen;
    } cases[] = {
        {"EPSG:32632", {"EPSG:4326", "EPSG:32632"}, "EPSG:32632"},
        {"epsg:32632", {"EPSG:32632"}, "EPSG:32632"},
        // Not listed: WGS84 systems before ED50 ones before Roma 40 ones,
        // whatever the document's order.
        {"EPSG:32632", {"EPSG:3857", "EPSG:4326"}, "EPSG:4326"},
        {"EPSG:32632", {"EPSG:3003", "EPSG:23032", "EPSG:32633"}, "EPSG:32633"},
        {"EPSG:32632", {"EPSG:4265", "EPSG:4230"}, "EPSG:4230"},
        {"EPSG:3004", {"EPSG:3003"}, "EPSG:3003"},
        // Nothing the conversion knows.
        {"EPSG:32632", {"EPSG:3857", "EPSG:900913", "CRS:84"}, ""},
        {"EPSG:32632", {}, ""},
        // An own system outside the conversion's: only itself will do.
        {"EPSG:25832", {"EPSG:4326"}, ""},
        {"EPSG:25832", {"EPSG:25832", "EPSG:4326"}, "EPSG:25832"},
    };
    for (const Case& c : cases) EXPECT_EQ(Choose(c.own, c.listed), c.chosen) << c.own << " " << c.listed.size();
}

TEST(WmsSystems, NationalCodesAndLayerLists)
{
    EXPECT_EQ(NationalSystemOf("EPSG:32632"), 1005);
    EXPECT_EQ(NationalSystemOf(" epsg:4326 "), 1010);
    EXPECT_EQ(NationalSystemOf("EPSG:3003"), 1003);
    EXPECT_EQ(NationalSystemOf("EPSG:4265"), 1009);
    EXPECT_EQ(NationalSystemOf("EPSG:3857"), 0);
    EXPECT_EQ(NationalSystemOf("EPSG:326320"), 0);
    EXPECT_EQ(NationalSystemOf(""), 0);
    EXPECT_EQ(LayerNames(" isola , ,strade,"), (std::vector<std::string>{"isola", "strade"}));
    EXPECT_TRUE(LayerNames("").empty());
    const std::string text = wmssystems::NoSystemMessage("http://127.0.0.1/wms", "EPSG:32632", {"EPSG:3857"});
    EXPECT_NE(text.find("EPSG:32632"), std::string::npos);
    EXPECT_NE(text.find("EPSG:3857"), std::string::npos);
    EXPECT_NE(text.find("http://127.0.0.1/wms"), std::string::npos);
    EXPECT_NE(wmssystems::NoSystemMessage("x", "EPSG:32632", {}).find("nessuno"), std::string::npos);
    // Shown in a message box that does not wrap: every line but the one
    // holding the address stays short, for a service listing many systems.
    std::vector<std::string> many;
    for (int i = 0; i < 40; ++i) many.push_back("EPSG:" + std::to_string(2000 + i * 37));
    const std::string address = "http://127.0.0.1:8080/servizi/cartografia/wms";
    const std::string long_ = wmssystems::NoSystemMessage(address, "EPSG:32632", many);
    for (const std::string& s : many) EXPECT_NE(long_.find(s), std::string::npos) << s;
    size_t start = 0;
    while (start <= long_.size()) {
        size_t end = long_.find('\n', start);
        if (end == std::string::npos) end = long_.size();
        const std::string line = long_.substr(start, end - start);
        if (line.find(address) == std::string::npos) EXPECT_LE(line.size(), 80u) << line;
        start = end + 1;
    }
}
