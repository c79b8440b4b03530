// Any bytes as a project's model list ("Models.txt", section "3DModels"):
// read as opening a project reads it; no model whose name could lead out of
// the publication folder may come through.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include "FuzzFiles.h"
#include "ProjectOpenSupport.h"

namespace {

const char* const kSeeds[] = {
    "[3DModels]\r\nName0=Italia\r\nDescr0=Tutta l'Italia\r\nDrape0=ZE2000\r\nDir0=italia\r\n"
    "Name1=Alpi\r\nDrape1=ZE2000old\r\n",
    "[3dmodels]\nname0=..\\..\\etc\ndrape0=x\nName1=C:sys\nDrape1=y\nName2=ok\nDrape2=\"quoted\"\nName3=a/b\nDrape3=z\n",
    "[3DModels]\nName0=\nDrape0=nothing\nName1=never\nDrape1=read\n",
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    vortana::fuzz::WriteSeedsIfAsked([](const std::filesystem::path& dir) {
        int i = 0;
        for (const char* s : kSeeds) vortana::fuzz::WriteFile(dir / ("models" + std::to_string(i++)), s);
    });
    // Skipped names are logged: the log goes to the private folder.
    ::setenv("VORTANA3D_HOME", (vortana::fuzz::Folder() / "home").c_str(), 1);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const std::string path = (vortana::fuzz::Folder() / "Models.txt").string();
    vortana::fuzz::WriteFile(path, std::string_view(reinterpret_cast<const char*>(data), size));
    for (const auto& model : plugin::ReadPublishedModels(path.c_str()))
        if (!plugin::IsSafeModelName(model.Name) || model.Drape.IsEmpty()) __builtin_trap();
    std::error_code ec;
    std::filesystem::remove(static_cast<const char*>(plugin::PluginLogPath()), ec);
    return 0;
}
