// Feeds the terrain library's ini reader arbitrary bytes: reads the sections
// and keys a model file has, then writes a key into a section the input does
// not name and checks that a fresh read of the file gives it back and keeps
// what was there.
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "FuzzFiles.h"
#include "IniFile.h"

namespace fz = vortana::fuzz;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    tinini::SectionMap parsed;
    tinini::ParseIniText(text, parsed);
    const std::filesystem::path file = fz::Folder() / "model.ini";
    fz::WriteFile(file, text);
    CIniFile ini;
    if (!ini.Open(file.c_str())) return 0;
    CStringArray sections;
    ini.GetSectionNames(sections);
    CString value;
    int i = 0;
    unsigned u = 0;
    double d = 0;
    COleDateTime when;
    const char* keys[] = {"ElementsX", "ElementsY", "xMin", "Tolerance", "nPoints", "Date"};
    for (int s = 0; s < sections.GetSize() && s < 8; ++s)
        for (const char* key : keys) {
            ini.ReadString(sections[s], key, value);
            ini.ReadInt(sections[s], key, i);
            ini.ReadUInt(sections[s], key, u);
            ini.ReadDouble(sections[s], key, d);
            ini.ReadDate(sections[s], key, when);
        }
    ini.ReadElementDouble(0, 0, "xMin", d);
    ini.ReadElementInt(3, "nPoints", i);

    // A key written into a new section reads back, and an existing key of
    // the ALL section keeps its value.
    CString before;
    const BOOL hadKey = ini.ReadString("ALL", "ElementsX", before);
    if (!ini.WriteString("FUZZWRITTEN", "Key", "value 1")) return 0;
    CIniFile again;
    if (!again.Open(file.c_str())) std::abort();
    CString back;
    std::string upper = text;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (upper.find("FUZZWRITTEN") == std::string::npos) {
        if (!again.ReadString("FUZZWRITTEN", "Key", back) || back != "value 1") std::abort();
    }
    CString after;
    if (hadKey && (!again.ReadString("ALL", "ElementsX", after) || after != before)) std::abort();
    return 0;
}
