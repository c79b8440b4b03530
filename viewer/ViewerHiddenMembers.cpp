// The hidden methods (image copy to a texture file, overlay switches), the
// map-service raster overlay, and the path of the overview map project.
#include <cctype>
#include <cstring>
#include <string>

#include "FileUtils.h"
#include "HostIni.h"
#include "IniFile.h"
#include "MemoryIniFile.h"
#include "PathResolve.h"
#include "Qzimage.h"
#include "SorvexViewerCtrl.h"
#include "FrameOverlays.h"
#include "ViewerDispatchTable.h"
#include "scene/EnvironmentSettings.h"

namespace {

// Scrubs a text in place so the secret does not linger in freed memory.
void Wipe(CString& text)
{
    const int n = text.GetLength();
    if (n > 0) {
        volatile char* p = text.GetBuffer(n);
        for (int i = 0; i < n; ++i) p[i] = 0;
        text.ReleaseBuffer(0);
    }
    text.Empty();
}

bool ValidAccessString(const CString& s, int length)
{
    if (s.GetLength() != length) return false;
    for (int i = 0; i < length; ++i)
        if (!std::isalnum(static_cast<unsigned char>(s[i]))) return false;
    return true;
}

// The folder joined with a name, with the separator the folder uses.
CString Join(const CString& folder, const char* name)
{
    if (folder.IsEmpty()) return CString(name);
    const char sep = folder.Find('/') >= 0 ? '/' : '\\';
    CString out = folder;
    if (out[out.GetLength() - 1] != '/' && out[out.GetLength() - 1] != '\\') out += sep;
    out += name;
    return out;
}

std::string Native(const CString& path) { return vortana::ResolvePath(std::string((const char*)path)).string(); }

}  // namespace

void CRasterOverlaySettings::WipePassword() { Wipe(password); }

bool HiddenAccessMatches(int method, const char* given)
{
    if (!given) return false;
    const int length = method == 3 ? 23 : method == 4 ? 27 : 0;
    if (length == 0) return false;
    const CString path = HostIniPath("Vortana3DViewer.ini");
    if (!FileExists(path)) return false;
    CMemoryIniFile ini;
    CString expected;
    if (!ini.Load(path) || !ini.ReadSection("ACCESS", method == 3 ? "Qzpri3" : "Qzpri4", expected)) return false;
    bool ok = ValidAccessString(expected, length);
    // Every byte of the configured text and its terminator is compared,
    // whatever the given text holds; a longer given text differs at the
    // terminator.
    const size_t givenLength = std::strlen(given);
    unsigned diff = ok ? 0u : 1u;
    for (int i = 0; i <= length; ++i) {
        const unsigned char a = i < expected.GetLength() ? static_cast<unsigned char>(expected[i]) : 0;
        const unsigned char b = static_cast<size_t>(i) <= givenLength ? static_cast<unsigned char>(given[i]) : 0xFF;
        diff |= static_cast<unsigned>(a ^ b);
    }
    Wipe(expected);
    return ok && diff == 0;
}

BOOL CSorvexViewerCtrl::Qzpri3(const CString& access, const CString& source, const CString& dest, BOOL openGlMode)
{
    if (!HiddenAccessMatches(3, access)) return FALSE;
    const std::string from = Native(source), to = Native(dest);
    if (openGlMode) return CopyImageAsTexture(from.c_str(), to.c_str());
    const QzimageHandle image = Qzimage_New();
    if (image < 0) return FALSE;
    BOOL result = FALSE;
    if (Qzimage_Read(image, from.c_str(), -1) && Qzimage_GetWidth(image) >= 1 && Qzimage_GetHeight(image) >= 1)
        result = Qzimage_Save(image, to.c_str(), -1) ? TRUE : FALSE;
    Qzimage_Delete(image);
    return result;
}

void CSorvexViewerCtrl::Qzpri4(const CString& access, BOOL crosshair, BOOL makerLabel)
{
    if (!HiddenAccessMatches(4, access)) return;
    // Nothing is drawn at once: the next frame shows the switches.
    m_periphery.crosshair = crosshair != FALSE;
    m_periphery.makerLabel = makerLabel != FALSE;
    CFrameOverlays::SetSwitches(*this, crosshair != FALSE, makerLabel != FALSE);
}

BOOL CSorvexViewerCtrl::RasterOverlay(const CString& url, long type, const CString& layers, const CString& user,
                                      const CString& password, long imageType, long imageQuality, const CString& srs)
{
    CProject& project = m_scene.GetProject();
    if (type == 0) {
        // Only the super-model's tiles are told to ask the map service again;
        // settings, hidden instances and the manager stay as they were.
        project.m_SuperModel.WMSDisconnect(TRUE);
        return TRUE;
    }
    CRasterOverlaySettings& s = m_periphery.raster;
    s.url = url;
    s.type = type;
    s.layers = layers;
    s.user = user;
    s.WipePassword();
    s.password = password;
    s.imageType = imageType;
    s.imageQuality = imageQuality;
    s.srs = srs;

    // The first five hidden map controls fetch the map-service images.
    constexpr DISPID kServerParameters = 18;
    for (int ordinal = 1; ordinal <= 5; ++ordinal) {
        IDispatch* fotrix = GetFotrix(ordinal);
        if (!fotrix) continue;
        COleVariant answer;
        fotrix->CallMethod(kServerParameters,
                           {DispArg(COleVariant(s.url)), DispArg(COleVariant(s.type)), DispArg(COleVariant(s.layers)),
                            DispArg(COleVariant(s.user)), DispArg(COleVariant(s.password)),
                            DispArg(COleVariant(s.imageType)), DispArg(COleVariant(s.imageQuality)),
                            DispArg(COleVariant(s.srs))},
                           &answer);
    }
    project.WMSDisconnect();
    if (layers.IsEmpty()) return TRUE;
    // CProject::RasterOverlay disconnects once more and connects the
    // map-service texture manager, which reads the settings above; the image
    // type travels as its number in text.
    CString imageTypeText;
    imageTypeText.Format("%ld", imageType);
    return project.RasterOverlay(s.url, s.type, s.layers, s.user, s.password, imageTypeText, s.imageQuality, s.srs);
}

CString CSorvexViewerCtrl::GetOverviewPath()
{
    if (!m_scene.IsLoaded()) {
        viewer_dispatch::Trace("SorvexViewerCtrl", "GetOverviewPath(...)");
        return CString();
    }
    CString folder, title;
    SplitPath(m_scene.GetProjectFilePath(), &folder, &title, nullptr);
    if (title.IsEmpty()) return CString();
    const CString projectFolder = Join(folder, title);
    const CString iprPath = Join(projectFolder, title + ".ipr");
    if (!FileExists(iprPath)) return CString();
    CIniFile ini;
    CString named;
    if (!ini.Open(iprPath) || !ini.ReadString("OVERVIEW", "OverviewProjectPath", named) || named.IsEmpty())
        return CString();
    if (FileExists(named)) return named;
    CString namedTitle, namedExtension;
    SplitPath(named, nullptr, &namedTitle, &namedExtension);
    if (namedTitle.IsEmpty()) return CString();
    const CString fallback =
        Join(Join(projectFolder, "Overview"), namedExtension.IsEmpty() ? namedTitle : namedTitle + "." + namedExtension);
    return FileExists(fallback) ? fallback : CString();
}
