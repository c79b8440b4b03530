// ".avc" options files from any bytes: Read must refuse or load without
// reading past the file or allocating what the file only claims, and what it
// loads must write back as the same bytes (pointer fields as 0, the header's
// two sizes as the record's).
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "FuzzFiles.h"
#include "VideoCompressionOptions.h"

namespace {

void Put32(std::string& s, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; ++i) s[at + i] = static_cast<char>(v >> (8 * i));
}

std::string Seed(uint32_t cbFormat, uint32_t cbParms, size_t present)
{
    std::string s(56, '\0');
    Put32(s, 0, kAvcMagic);
    Put32(s, 4, cbFormat);
    Put32(s, 8, cbParms);
    Put32(s, 12, streamtypeVIDEO);
    Put32(s, 16, MakeFourcc('M', 'S', 'V', 'C'));
    Put32(s, 20, 15);
    Put32(s, 24, 10000);
    Put32(s, 32, AVICOMPRESSF_KEYFRAMES | AVICOMPRESSF_VALID);
    Put32(s, 36, 0x00A41230);
    Put32(s, 40, cbFormat);
    Put32(s, 44, 0x00A41280);
    Put32(s, 48, cbParms);
    for (size_t i = 0; i < present; ++i) s.push_back(static_cast<char>(i * 7));
    return s;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    vortana::fuzz::WriteSeedsIfAsked([](const std::filesystem::path& dir) {
        vortana::fuzz::WriteFile(dir / "empty-blocks.avc", Seed(0, 0, 0));
        vortana::fuzz::WriteFile(dir / "blocks-40-12.avc", Seed(40, 12, 52));
        vortana::fuzz::WriteFile(dir / "format-beyond.avc", Seed(41, 0, 40));
        vortana::fuzz::WriteFile(dir / "negative.avc", Seed(0xFFFFFFF8u, 0, 8));
    });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::filesystem::path in = vortana::fuzz::Folder() / "in.avc";
    const std::filesystem::path out = vortana::fuzz::Folder() / "out.avc";
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    vortana::fuzz::WriteFile(in, bytes);
    CVideoCompressionOptions options;
    if (!options.Read(in.c_str())) {
        static const AVICOMPRESSOPTIONS zero{};
        if (std::memcmp(&options.GetOptions(), &zero, sizeof zero) != 0) std::abort();  // refused, yet options left
        return 0;
    }
    const AVICOMPRESSOPTIONS& o = options.GetOptions();
    const size_t used = 56 + static_cast<size_t>(o.cbFormat) + o.cbParms;
    if (used > size) std::abort();  // loaded more than the file holds
    if (!options.Write(out.c_str())) std::abort();
    std::string expected = bytes.substr(0, used);
    Put32(expected, 4, o.cbFormat);
    Put32(expected, 8, o.cbParms);
    Put32(expected, 36, 0);
    Put32(expected, 44, 0);
    if (vortana::fuzz::ReadFile(out) != expected) std::abort();
    return 0;
}
