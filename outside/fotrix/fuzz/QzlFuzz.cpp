// The QzL parser, the answer readers, the saved vector project's reader and
// the drawing reader on arbitrary bytes: none may crash, hang or leak.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <unistd.h>

#include "FotrixCtrl.h"
#include "QzlParse.h"
#include "QzlText.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    if (auto c = qzl::Parse(text)) {
        long l = 0;
        double d = 0;
        for (size_t i = 0; i < c->Count() + 1; ++i) {
            (void)c->Long(i, &l);
            (void)c->Double(i, &d);
        }
    }
    (void)qzl::ParseAttributeRange(text);
    qzl::IdentifyAnswer a;
    (void)qzl::ParseIdentify(text, &a);
    double x = 0, y = 0;
    (void)qzl::ParseXY(text, &x, &y);

    // As a saved project: the header line first, then the input's lines.
    static const std::string path = [] {
        const std::string p = std::filesystem::temp_directory_path() / ("qzl-fuzz-" + std::to_string(getpid()));
        return p + ".qzp";
    }();
    if (std::FILE* f = std::fopen(path.c_str(), "wb")) {
        std::fputs("VORTANA3D VECTOR PROJECT 1\n", f);
        std::fwrite(data, 1, size, f);
        std::fclose(f);
        CFotrixCtrl control;
        control.VelkLoadProject(path.c_str());
        // Texts that write files are left out: the fuzzer names any path.
        const auto c = qzl::Parse(text);
        const std::string k = c ? c->keyword : std::string();
        if (k != "PROJECT_SAVE" && k != "PROJECT_SAVEAS" && k != "SAVE_LEGEND_ITEM" && k != "THEME_SAVELEGEND")
            control.QzLexecute(text.c_str());
        (void)control.QzLrequest(text.c_str());
        control.VelkNewProject();
    }
    // As a drawing file.
    static const std::string dxf = path.substr(0, path.size() - 4) + ".dxf";
    if (std::FILE* f = std::fopen(dxf.c_str(), "wb")) {
        std::fwrite(data, 1, size, f);
        std::fclose(f);
        CFotrixCtrl control;
        control.QzLexecute("THEME_NEW |D| 1");
        control.QzLexecute(("AUTOCAD_IMPORT |" + dxf + "| |D| -NOBLACKBACKGROUND -NOADVANCEDIALOG").c_str());
        (void)control.QzLrequest("ARCS_IN_ATTRIBUTE_RANGE |D| |LAYER| A zzz NOSORT");
        control.VelkNewProject();
    }
    return 0;
}
