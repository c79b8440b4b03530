// Any bytes as a raster exchange theme list and as a map's description
// file: the theme list either gives no catalogue or one theme per complete
// five-line record; the description gives layers only from safe references
// below the map's folder.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "PindraCtrl.h"
#include "ServerMap.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    CByteArray reply;
    reply.vec().assign(data, data + size);
    CPindraCtrl c;
    c.BeginConnection();
    if (!c.FillFromThemeList(reply, "http://127.0.0.1")) {
        if (!c.Nodes().empty() || c.Tree().GetCount() != 0) std::abort();
    } else {
        c.EndConnection(2);
        if (c.Nodes().empty() || c.Tree().GetCount() != static_cast<int>(c.Nodes().size()) + 1) std::abort();
        for (CatalogNode* n : c.Nodes())
            if (c.NodeOf(n->item) != n) std::abort();
        c.SelectAll();
        c.GetVisibleLayers();
    }

    static const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("pindra-fuzz-" + std::to_string(getpid()));
    std::filesystem::create_directories(folder / "m");
    std::ofstream(folder / "map.txt", std::ios::binary).write(reinterpret_cast<const char*>(data), std::streamsize(size));
    std::ofstream(folder / "m" / "m.txt") << "1\nABC\n0\n0\n1\n1\n";
    CServerMap map;
    const std::string base = "file://" + folder.string();
    if (map.Load((base + "/map.txt").c_str())) {
        // Layers only below the map's folder (names in any case: files are
        // matched case-insensitively when the exact name is missing).
        for (int i = 0; i < map.GetLayerCount(); ++i) {
            const std::string& address = map.Layer(i)->address.str();
            if (address.rfind(base + "/", 0) != 0 || address.find("..") != std::string::npos) std::abort();
        }
    }
    return 0;
}
