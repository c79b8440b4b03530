#include "ShapeSetFiles.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include "Encoding.h"
#include "FileUtils.h"
#include "ShapeFile.h"

namespace vortana::shp {

bool MapShapeFile(const CString& shp, bool privateSequential, int* fd, int64_t* size, const unsigned char** view)
{
    *fd = ::open(ShapeNativePath(shp).c_str(), O_RDONLY | O_CLOEXEC);
    if (*fd < 0) return false;
    struct stat st;
    if (fstat(*fd, &st) != 0 || st.st_size < SHAPE_HEADER_SIZE) return false;
    *size = st.st_size;
    void* mapped = mmap(nullptr, static_cast<size_t>(*size), PROT_READ, privateSequential ? MAP_PRIVATE : MAP_SHARED,
                        *fd, 0);
    if (mapped == MAP_FAILED) return false;
    *view = static_cast<const unsigned char*>(mapped);
    if (privateSequential) madvise(mapped, static_cast<size_t>(*size), MADV_SEQUENTIAL);
    return true;
}

void ReadAttNames(const CString& att, CStringArray& names)
{
    names.RemoveAll();
    if (!FileExists(att)) return;
    std::FILE* f = std::fopen(ShapeNativePath(att).c_str(), "rb");
    if (!f) return;
    char line[256];
    while (std::fgets(line, 255, f)) {  // at most 254 characters at a time
        char word[256];
        if (std::sscanf(line, "%255s", word) == 1) names.Add(CString(WindowsTextToUtf8(word)));
    }
    std::fclose(f);
}

CString DescribeShapeSet(const char* path, int* count, CString (*shxPath)(const char*, const char*))
{
    if (!path || !FileExists(path)) return "";
    EnumShapeType type = SHP_NULL;
    if (ShapeReadHeaderType(path, &type) == FEATURE_NONE) return "";
    double box[4] = {0, 0, 0, 0};
    if (std::FILE* f = std::fopen(ShapeNativePath(path).c_str(), "rb")) {
        if (std::fseek(f, 36, SEEK_SET) == 0)
            for (double& v : box) v = ShapeFileReadDouble(f, SHAPE_LITTLE_ENDIAN);
        std::fclose(f);
    }
    CString text;
    text.Format("ShapeType = %s\nExtents = (%.10G,%.10G) - (%.10G,%.10G)\nHasZ = %u    HasM = %u",
                GetShapeTypeName(type).c_str(), box[0], box[1], box[2], box[3], ShapeTypeHasZ(type) ? 1u : 0u,
                ShapeTypeHasM(type) ? 1u : 0u);
    if (count) *count = static_cast<int>(ShapeRecordCount(shxPath(path, "shx")));
    return text;
}

int ShapeSetHasZHasM(const char* path, int* hasZ, int* hasM)
{
    if (!path || !FileExists(path)) return 0;
    EnumShapeType type = SHP_NULL;
    if (ShapeReadHeaderType(path, &type) == FEATURE_NONE) return 0;
    if (hasZ) *hasZ = ShapeTypeHasZ(type) ? 1 : 0;
    if (hasM) *hasM = ShapeTypeHasM(type) ? 1 : 0;
    return 1;
}

}  // namespace vortana::shp
