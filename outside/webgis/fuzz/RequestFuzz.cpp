// Requests of any text to the web GIS stand-in (the input is the request
// target, path and query): every command, with sessions and edits kept from
// one input to the next. Nothing may crash or hang, and every answer is one
// of the statuses the stand-in gives.
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>

#include "FuzzFiles.h"
#include "ShapeWriterFast.h"
#include "WebGisServer.h"

namespace {

void writeShapes(const std::filesystem::path& shp, EnumShapeType type,
                 const std::vector<std::vector<std::pair<double, double>>>& shapes, const char* name)
{
    CArray<_ADO_FIELD> fields;
    _ADO_FIELD f;
    f.strName = "NAME";
    f.lType = adVarWChar;
    f.lSize = 20;
    fields.Add(f);
    CShapeWriterFast w;
    if (w.BeginCreate(shp.c_str(), fields, type) != 1) std::abort();
    for (const auto& shape : shapes) {
        CUIntArray parts;
        CArray<double> X, Y, Z, M;
        for (auto [x, y] : shape) {
            X.Add(x);
            Y.Add(y);
        }
        if (type != SHP_POINT) parts.Add(static_cast<unsigned>(X.GetSize()));
        CArray<COleVariant> vals;
        vals.Add(COleVariant(name));
        if (w.WriteFeature(parts, X, Y, Z, M, vals) != 1) std::abort();
    }
    if (w.EndCreate() != 1) std::abort();
}

vortana::webgis::WebGisServer& server()
{
    static std::unique_ptr<vortana::webgis::WebGisServer> s = [] {
        const auto dir = vortana::fuzz::Folder();
        writeShapes(dir / "regions.shp", SHP_POLYGON,
                    {{{0, 0}, {0, 50}, {50, 50}, {50, 0}, {0, 0}}, {{50, 0}, {50, 50}, {100, 50}, {100, 0}, {50, 0}}},
                    "North");
        writeShapes(dir / "roads.shp", SHP_POLYLINE, {{{0, 75}, {100, 75}}, {{-3, -7}, {1e6, 2e6}}}, "Via");
        writeShapes(dir / "towns.shp", SHP_POINT, {{{20, 20}}, {{80, 30}}}, "Roma");
        std::ofstream(dir / "webgis.txt") << "user|anna|pw\n"
                                             "project|demo/italy|Italy demo|gif\n"
                                             "theme|regions|Regioni|regions.shp|7|1|0,160,0\n"
                                             "theme|roads||roads.shp|7|1|0,0,200\n"
                                             "theme|towns|Towns|towns.shp|7|1|200,0,0\n"
                                             "project|demo/png|PNG demo|png\n"
                                             "theme|regions|Regions|regions.shp|3|1|0,160,0\n";
        auto made = std::make_unique<vortana::webgis::WebGisServer>(dir.string());
        if (!made->Ok()) std::abort();
        return made;
    }();
    return *s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 4096) return 0;
    const std::string target(reinterpret_cast<const char*>(data), size);
    vortana::http::HttpRequest req;
    req.method = "GET";
    req.target = target;
    const size_t q = target.find('?');
    req.path = target.substr(0, q);
    req.query = q == std::string::npos ? "" : target.substr(q + 1);
    // Pictures are bounded by the stand-in at 8000 x 8000; inputs asking for
    // more than a megapixel are left out so that one input stays quick.
    const auto query = vortana::webgis::WebGisServer::ParseQuery(req.query);
    auto number = [&](const char* key) {
        auto it = query.find(key);
        return it == query.end() ? 0.0 : std::abs(std::strtod(it->second.c_str(), nullptr));
    };
    if (number("dx") * number("dy") > 1e6 || number("width") * number("itemh") * 3 > 1e6) return 0;
    const vortana::http::HttpReply r = server().Answer(req);
    if (r.status != 200 && r.status != 400 && r.status != 403 && r.status != 404) std::abort();
    return 0;
}
