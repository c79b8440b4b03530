// Any bytes as the label-point side file (".shb") of a polygon shapefile:
// the first byte picks one of three sound sets (1, 3 or 7 polygons), the
// rest is the side file. Whatever it holds, the set reads whole (the label
// points then come from the side file or are computed).
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "AttributiDbf.h"
#include "FuzzFiles.h"
#include "Geometria.h"
#include "ListaElementi.h"
#include "ShapefileTopologia.h"

namespace {

const int kSizes[3] = {1, 3, 7};

std::string SetPath(int k) { return (vortana::fuzz::Folder() / ("set" + std::to_string(k))).string(); }

void WriteSets()
{
    SetTolleranza(1e-5);
    SetScriviCodice(1);
    SetScriviFileEtichette(0);
    for (int k = 0; k < 3; ++k) {
        CListaPoligoni polys;
        polys.AggiungiCampo(CCampo("NOME", 0, 8, 0));
        for (int i = 0; i < kSizes[k]; ++i) {
            auto p = std::make_unique<CPoligono>();
            const double x = 10.0 * i;
            for (auto [dx, dy] : {std::pair{0.0, 0.0}, {0.0, 5.0}, {5.0, 5.0}, {5.0, 0.0}, {0.0, 0.0}}) p->Aggiungi(x + dx, dy);
            p->CalcolaEstensione();
            polys.Aggiungi(std::move(p));
            polys.SetValore(i + 1, 1, ("p" + std::to_string(i)).c_str());
        }
        if (ScriviShapePoligoni(SetPath(k).c_str(), polys) != -1) __builtin_trap();
    }
    SetScriviFileEtichette(1);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    vortana::fuzz::WriteSeedsIfAsked([](const std::filesystem::path& dir) {
        vortana::fuzz::WriteFile(dir / "shb0", std::string("\x00", 1) + "1\n                     2.5                      2.5                       25\n");
        vortana::fuzz::WriteFile(dir / "shb1", "\x01" "3\n1 1 25\n11 1 25\n21 1 25\n");
        vortana::fuzz::WriteFile(dir / "shb2", "\x02" "7\n1 1 1\n2 2 2\n3 3 3\nx y z\n5 5 5\n6 6 6\n7 7 7\n");
        vortana::fuzz::WriteFile(dir / "shb3", "\x01" "-3\n1e308 -1e308 nan\n");
    });
    WriteSets();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1) return 0;
    const int k = data[0] % 3;
    const std::string path = SetPath(k);
    vortana::fuzz::WriteFile(path + ".shb", std::string_view(reinterpret_cast<const char*>(data + 1), size - 1));
    CListaPoligoni polys;
    if (LeggiShapePoligoni((path + ".shp").c_str(), polys) != -1 || polys.GetSize() != kSizes[k]) __builtin_trap();
    return 0;
}
