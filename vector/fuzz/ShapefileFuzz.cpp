// Shapefile sets from any bytes: the input is split into the main file and
// its index; the three readers must end cleanly whatever they hold.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include <unistd.h>

#include "Geometria.h"
#include "ListaElementi.h"
#include "ShapefileTopologia.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const std::filesystem::path dir = [] {
        auto d = std::filesystem::temp_directory_path() / ("topo_shp_fuzz_" + std::to_string(getpid()));
        std::filesystem::create_directories(d);
        return d;
    }();
    if (size < 2) return 0;
    const size_t split = data[0] * 4u + 100u;
    const size_t cut = split < size - 1 ? split : size - 1;
    {
        std::ofstream(dir / "f.shp", std::ios::binary).write(reinterpret_cast<const char*>(data + 1), static_cast<std::streamsize>(cut));
        std::ofstream(dir / "f.shx", std::ios::binary)
            .write(reinterpret_cast<const char*>(data + 1 + cut), static_cast<std::streamsize>(size - 1 - cut));
    }
    SetTolleranza(1e-5);
    const std::string path = (dir / "f.shp").string();
    CListaPunti points;
    LeggiShapePunti(path.c_str(), points);
    CListaArchi arcs;
    LeggiShapeArchi(path.c_str(), arcs);
    CListaPoligoni polygons;
    LeggiShapePoligoni(path.c_str(), polygons);
    return 0;
}
