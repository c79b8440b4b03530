// Feeds the ini settings reader arbitrary file bytes: reads keys of the
// sections the file has (and some it may not), then writes keys into a
// section the input does not name and checks that a fresh read gives them
// back and that a key read before the write keeps its value.
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "FuzzFiles.h"
#include "PrivateProfile.h"

namespace fz = vortana::fuzz;

namespace {

// The name between the first '[' and the next ']' of the text, if short.
std::string FirstSection(const std::string& text)
{
    const size_t open = text.find('[');
    if (open == std::string::npos) return "Settings";
    const size_t close = text.find_first_of("]\n", open);
    if (close == std::string::npos || close - open > 64) return "Settings";
    return text.substr(open + 1, close - open - 1);
}

// The key of the first "key=value" line after position from, if short.
std::string FirstKey(const std::string& text)
{
    const size_t eq = text.find('=');
    if (eq == std::string::npos) return "Key";
    const size_t start = text.rfind('\n', eq);
    const size_t b = start == std::string::npos ? 0 : start + 1;
    if (eq - b > 64) return "Key";
    return text.substr(b, eq - b);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    const std::string file = (fz::Folder() / "settings.ini").string();
    fz::WriteFile(file, text);
    const std::string section = FirstSection(text), key = FirstKey(text);
    for (int buffer : {1, 2, 16, 8191}) {
        vortana::ProfileReadString(file.c_str(), section.c_str(), key.c_str(), "default", buffer);
        vortana::ProfileReadString(file.c_str(), "Settings", "Key", "", buffer);
    }
    const CString before = vortana::ProfileReadString(file.c_str(), section.c_str(), key.c_str(), "<none>");

    std::string upper = text;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (upper.find("FUZZWRITTEN") != std::string::npos) return 0;
    if (!vortana::ProfileWriteString(file.c_str(), "FuzzWritten", "One", "first value")) return 0;
    if (!vortana::ProfileWriteStrings(file.c_str(), "FuzzWritten", {{"Two", "second"}, {"Three", "3"}})) return 0;
    if (vortana::ProfileReadString(file.c_str(), "FuzzWritten", "One", "") != "first value") std::abort();
    if (vortana::ProfileReadString(file.c_str(), "FUZZWRITTEN", "three", "") != "3") std::abort();
    // Keys the write did not name keep their values.
    if (vortana::ProfileReadString(file.c_str(), section.c_str(), key.c_str(), "<none>") != before) std::abort();
    return 0;
}
