// The two whole-model loaders of the model information: the same reading as
// the high-resolution archive, from the archives named after the model
// alone, and the second with its textures turned into raw RGB buffers.
#include <exception>
#include <filesystem>
#include <fstream>
#include <vector>

#include "FileUtils.h"
#include "Qzimage.h"
#include "Server.h"
#include "TempFiles.h"
#include "TextureBuffer.h"
#include "Thread.h"
#include "Trace.h"
#include "scene/BlobBase.h"
#include "scene/Model.h"
#include "scene/ModelInfo.h"

namespace {

constexpr const char* kSource = "ModelInfo";

BOOL Fail(const CModel* model, const char* method)
{
    if (!model || !model->IsBreakDownload()) TraceError(0, kSource, method, 0);
    return FALSE;
}

bool Wanted(const CModel* model)
{
    return model && !model->IsBreakDownload() && model->IsBaseDownloadFresh();
}

// One texture entry decoded by the raster library (which reads files by
// their contents) into a raw RGB buffer; FALSE when it is no image.
BOOL DecodeTexture(const CString& entryName, const CByteArray& contents, CByteArray& out)
{
    CString extension = GetExtensionFromPath(entryName.c_str());
    if (extension.IsEmpty()) extension = "TMP";
    const std::filesystem::path file = vortana::CreateUniqueTempFile("TEX", extension.str());
    if (file.empty()) return FALSE;
    BOOL ok = FALSE;
    const QzimageHandle image = Qzimage_New();
    {
        std::ofstream write(file, std::ios::binary | std::ios::trunc);
        write.write(reinterpret_cast<const char*>(contents.vec().data()),
                    static_cast<std::streamsize>(contents.vec().size()));
        ok = write.good() ? TRUE : FALSE;
    }
    if (ok && image >= 0 && Qzimage_Read(image, file.c_str(), -1) == 1) {
        const int w = Qzimage_GetWidth(image), h = Qzimage_GetHeight(image);
        ok = FALSE;
        if (w > 0 && h > 0 && static_cast<int64_t>(w) * h <= (int64_t{1} << 28)) {
            std::vector<unsigned char> rgb(static_cast<size_t>(w) * static_cast<size_t>(h) * 3);
            size_t k = 0;
            // Row 0 of the image is its bottom row, as OpenGL's first row.
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x, k += 3) Qzimage_GetRGB(image, x, y, &rgb[k], &rgb[k + 1], &rgb[k + 2]);
            ok = BuildRGBTextureBuffer(rgb.data(), w, h, out, TRUE);
        }
    } else {
        ok = FALSE;
    }
    if (image >= 0) Qzimage_Delete(image);
    std::error_code ec;
    std::filesystem::remove(file, ec);
    return ok;
}

}  // namespace

// Fetches the archive at the relative path and reads it like the
// high-resolution one.
static BOOL DownloadNamedArchive(CModelInfo& info, CThread* thread, CModel* model, CServer* server,
                                 const char* suffix, const char* method)
{
    try {
        if (!Wanted(model) || !server || !IsSafePathName(model->m_strName.c_str())) return Fail(model, method);
        info.m_Archive.RemoveAll();
        CString path;
        path.Format("%s%s", model->m_strName.c_str(), suffix);
        if (!server->DownloadEx(thread, &info.m_Archive, path.c_str())) return Fail(model, method);
        return info.UnZip(thread, model);
    } catch (const std::exception&) {
        return Fail(model, method);
    }
}

BOOL CModelInfo::DownloadModel(CThread* thread, CModel* model, CServer* server)
{
    return DownloadNamedArchive(*this, thread, model, server, ".zip", "DownloadModel");
}

BOOL CModelInfo::DownloadModelWithJPG(CThread* thread, CModel* model, CServer* server)
{
    if (!DownloadNamedArchive(*this, thread, model, server, "_jpg.zip", "DownloadModelWithJPG")) return FALSE;
    try {
        for (int k = 0; k < m_Textures.GetSize(); ++k) {
            const int entry = static_cast<int>(m_Textures[k]);
            if (entry < 0 || entry >= m_EntryContents.GetSize()) return Fail(model, "DownloadModelWithJPG");
            if (thread) thread->Throttle();
            CByteArray decoded;
            if (!DecodeTexture(m_EntryNames[entry], m_EntryContents[entry], decoded))
                return Fail(model, "DownloadModelWithJPG");
            m_EntryContents[entry] = std::move(decoded);
        }
        return Wanted(model) ? TRUE : FALSE;
    } catch (const std::exception&) {
        return Fail(model, "DownloadModelWithJPG");
    }
}
