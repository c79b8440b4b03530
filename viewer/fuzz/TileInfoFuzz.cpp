// Reads arbitrary bytes as a model's TIN description, as an ini text (first
// byte even) or in the compact form (first byte odd), builds the tile
// information of the three levels from it and checks the pools: every
// filled record is found under its key, and every child key of a coarse
// record names a record of the finer level.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "FuzzFiles.h"
#include "MemoryIniFile.h"
#include "scene/TinInfo.h"

namespace {

void Check(bool condition)
{
    if (!condition) std::abort();
}

template <class T>
void CheckPool(const CMyAvl<T>& pool)
{
    Check(pool.GetCount() + pool.GetFreeCount() == pool.GetCapacity());
    for (int k = 0; k < pool.GetCount(); ++k) {
        const T* record = pool.GetAt(k);
        Check(pool.Lookup(record->m_nKey) == record);
    }
}

std::string TextSeed(unsigned columns, unsigned rows, double blob)
{
    std::string s = std::string(1, '\0') + "[ALL]\r\n";
    s += "ElementsX=" + std::to_string(columns) + "\r\nElementsY=" + std::to_string(rows) + "\r\n";
    s += "xMin=0\r\nyMin=0\r\nzMin=0\r\nxMax=1000\r\nyMax=1000\r\nzMax=50\r\nTolerance=0.5\r\n";
    s += "nPoints=100\r\nnTriangles=180\r\nBlobSize=" + std::to_string(blob) + "\r\nnPoints_1=50\r\n";
    for (unsigned i = 0; i < columns; ++i)
        for (unsigned j = 0; j < rows; ++j) {
            const std::string name = "El_" + std::to_string(i) + "_" + std::to_string(j);
            s += "[" + name + "]\r\nPath=" + name + ".tin\r\n";
            s += "xMin=" + std::to_string(i * blob) + "\r\nyMin=" + std::to_string(j * blob) + "\r\nzMin=1\r\n";
            s += "xMax=" + std::to_string((i + 1) * blob) + "\r\nyMax=" + std::to_string((j + 1) * blob) + "\r\n";
            s += "zMax=9\r\nnPoints=20\r\nnTriangles=30\r\nnPoints_1=10\r\nnPoints_3=8\r\nnPoints_4=4\r\n";
        }
    return s;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    vortana::fuzz::WriteSeedsIfAsked([](const std::filesystem::path& folder) {
        vortana::fuzz::WriteFile(folder / "text_5x3", TextSeed(5, 3, 256));
        vortana::fuzz::WriteFile(folder / "text_2x2_odd", TextSeed(2, 2, 255));
        // The compact twin of the first, written by the ini reader.
        std::string text = TextSeed(5, 3, 256).substr(1);
        CByteArray bytes;
        bytes.vec().assign(text.begin(), text.end());
        CMemoryIniFile ini;
        const std::filesystem::path twin = folder / "twin.tmp";
        if (ini.LoadFromBuffer(bytes) && ini.WriteTinInfo(twin.c_str())) {
            vortana::fuzz::WriteFile(folder / "compact_5x3", "\x01" + vortana::fuzz::ReadFile(twin));
            std::filesystem::remove(twin);
        }
    });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1) return 0;
    CByteArray bytes;
    bytes.vec().assign(data + 1, data + size);
    CMemoryIniFile description;
    const bool loaded = (data[0] & 1) ? description.ReadTinInfo(nullptr, bytes) : description.LoadFromBuffer(bytes);
    if (!loaded) return 0;
    CTinInfo info;
    if (!info.Read(nullptr, description, 2.0, 128)) {
        Check(info.m_BlobsBaseInfo.GetCapacity() == 0 && info.ElementsX == 0);
        return 0;
    }
    CheckPool(info.m_BlobsBaseInfo);
    CheckPool(info.m_BlobsTS3Info);
    CheckPool(info.m_BlobsTS4Info);
    for (int k = 0; k < info.m_BlobsTS3Info.GetCount(); ++k)
        for (unsigned key : info.m_BlobsTS3Info.GetAt(k)->m_ChildKeys)
            Check(info.m_BlobsBaseInfo.Lookup(static_cast<int32_t>(key)) != nullptr);
    for (int k = 0; k < info.m_BlobsTS4Info.GetCount(); ++k)
        for (unsigned key : info.m_BlobsTS4Info.GetAt(k)->m_ChildKeys)
            Check(info.m_BlobsTS3Info.Lookup(static_cast<int32_t>(key)) != nullptr);
    return 0;
}
