// Parses arbitrary bytes as an ini text, then reads back a few sections and
// keys, among them the first header and key the text holds.
#include <cstdint>
#include <string>

#include "MemoryIniFile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    CByteArray buffer;
    buffer.vec().assign(data, data + size);
    CMemoryIniFile ini;
    if (!ini.LoadFromBuffer(buffer)) return 0;
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::string section = "ALL", key = "XMIN";
    const size_t open = text.find('[');
    const size_t close = text.find(']', open == std::string::npos ? 0 : open);
    if (open != std::string::npos && close != std::string::npos) section = text.substr(open + 1, close - open - 1);
    const size_t eq = text.find('=', close == std::string::npos ? 0 : close);
    if (eq != std::string::npos) {
        size_t start = text.rfind('\n', eq);
        start = start == std::string::npos ? 0 : start + 1;
        key = text.substr(start, eq - start);
    }
    CString value;
    UINT u = 0;
    double d = 0;
    COleDateTime date;
    ini.ReadSection(section.c_str(), key.c_str(), value);
    ini.ReadUInt(section.c_str(), key.c_str(), u);
    ini.ReadDouble(section.c_str(), key.c_str(), d);
    ini.ReadDate(section.c_str(), key.c_str(), date);
    ini.ReadElementString(1, 2, key.c_str(), value);
    ini.ReadElementDouble(3, key.c_str(), d);
    // The text form of a tiled TIN written and read back.
    if (ini.GetSection("ALL")) {
        CTinInfoHeader header;
        header.ReadFromSection(*ini.GetSection("ALL"));
    }
    return 0;
}
