/*
 * Runs the save-as conversation between an image handle and a dialog callback that the host
 * program registers. A save copies the callback out under a lock, fills a request from the image
 * and the current AIMA settings, and lets the callback edit it. On acceptance the path is rebuilt
 * to match the chosen type, the quality and settings are stored, and the image is written. Without
 * a registered callback nothing is saved.
 */
#include "SaveDialog.h"

#include <cstring>
#include <mutex>

#include "FileUtils.h"
#include "ImageTable.h"
#include "PathResolve.h"
#include "QzimageAima.h"
#include "Qzimage.h"

namespace qzimage {

namespace {

// The lock covers run and context together, so a caller cannot pair one registration's function
// with another's context.
struct DialogHook {
    std::mutex lock;
    QzimageSaveDialogFn run = nullptr;
    void* context = nullptr;
};

DialogHook& Hook()
{
    // A function-local static is built at first use, so registration works even during static
    // initialisation elsewhere.
    static DialogHook hook;
    return hook;
}

constexpr size_t kCallerBuffer = 260;

// Cuts text to size - 1 characters and always terminates it. A size of 0 would wrap around, so
// size must be at least 1.
void CopyText(char* out, size_t size, const std::string& text)
{
    const size_t n = std::min(text.size(), size - 1);
    std::memcpy(out, text.data(), n);
    out[n] = '\0';
}

}  // namespace

const char* SaveExtension(int code)
{
    switch (code) {
    case 0: return ".bmp";
    case 1: return ".jpg";
    case 2: return ".gif";
    case 3: return ".png";
    case 5: return ".qzi";
    case 6: return ".bil";
    case 7: return ".bip";
    case 8: return ".bsq";
    case 11: return ".fot";
    case 12: return ".map";
    case 13: return ".gfc";
    case 14: return ".gaf";
    case 15: return ".jp2";
    default: return ".tif";
    }
}

CString RebuildSavePath(const CString& chosen, int code)
{
    CString folder, title;
    // No extension is requested from the split, because the type code alone decides the new one.
    SplitPath(chosen.c_str(), &folder, &title, nullptr);
    return folder + "/" + title + SaveExtension(code);
}

std::string CutAndPad(const std::string& text, size_t n)
{
    std::string out = text.substr(0, std::min(text.size(), n));
    // Pads what the cut left short: "AB" with n = 5 gets three spaces.
    out.resize(n, ' ');
    return out;
}

}  // namespace qzimage

using namespace qzimage;

extern "C" {

// A null run unregisters the dialog. A save that has already copied the old pair may still call
// it, so the old context must outlive such a call.
__attribute__((visibility("default"))) void QzimageUi_SetSaveDialog(QzimageSaveDialogFn run, void* context)
{
    std::lock_guard<std::mutex> lock(Hook().lock);
    Hook().run = run;
    Hook().context = context;
}

// Returns 0 for a refusal, 2 for a cancel, and otherwise the result of Qzimage_Save.
__attribute__((visibility("default"))) int Qzimage_DialogSave(QzimageHandle handle, char* fileName, int* type)
{
    ImageRef image = LookupHandle(handle);
    if (!image || !image->GetFormat() || !fileName || !type) return 0;
    // Images served from their file hold no pixels of their own but are not empty.
    if (!image->IsValid() && !image->IsOnDemand()) return 0;
    QzimageSaveDialogFn run;
    void* context;
    {
        // The lock is released before the dialog runs, so an open dialog does not block
        // registration.
        std::lock_guard<std::mutex> lock(Hook().lock);
        run = Hook().run;
        context = Hook().context;
    }
    // No dialog to show: as if the user cancelled.
    if (!run) return 2;

    QzimageSaveDialogRequest request{};
    CopyText(request.fileName, sizeof request.fileName, std::string(fileName, strnlen(fileName, kCallerBuffer)));
    request.type = *type;
    request.quality = image->GetFormat()->GetQuality();
    request.bitsPerPixel = image->GetDepth();
    CString extension;
    SplitPath(image->GetFileName().c_str(), nullptr, nullptr, &extension);
    request.fromSid = extension.CompareNoCase("sid") == 0 ? 1 : 0;
    request.fromEcw = extension.CompareNoCase("ecw") == 0 ? 1 : 0;
    // The dialog edits copies: a cancel leaves the settings as they were.
    const AimaHeaderSettings before = GetAimaHeaderSettings();
    request.referenceSystem = before.code;
    CopyText(request.identifier, sizeof request.identifier, before.identifier);
    CopyText(request.istatCode, sizeof request.istatCode, before.istat);
    CopyText(request.belfioreCode, sizeof request.belfioreCode, before.belfiore);

    if (!run(context, &request)) return 2;
    // The callback may have filled the array to its last byte, so the end is set again before it
    // is read as a string.
    request.fileName[sizeof request.fileName - 1] = '\0';
    const CString path = RebuildSavePath(CString(request.fileName), request.type);
    // The caller's buffer holds 260 bytes: a longer path is refused whole.
    if (static_cast<size_t>(path.GetLength()) >= kCallerBuffer) return 0;
    std::memcpy(fileName, path.c_str(), static_cast<size_t>(path.GetLength()) + 1);
    *type = request.type;
    image->GetFormat()->SetQuality(request.quality);
    AimaHeaderSettings settings = before;
    // A code outside 1 to 5 keeps the previous reference system.
    if (request.referenceSystem >= 1 && request.referenceSystem <= 5) settings.code = request.referenceSystem;
    request.identifier[sizeof request.identifier - 1] = '\0';
    request.istatCode[sizeof request.istatCode - 1] = '\0';
    request.belfioreCode[sizeof request.belfioreCode - 1] = '\0';
    settings.identifier = CutAndPad(request.identifier, 8);
    settings.istat = CutAndPad(request.istatCode, 11);
    settings.belfiore = CutAndPad(request.belfioreCode, 5);
    SetAimaHeaderSettings(settings);
    return Qzimage_Save(handle, fileName, *type);
}

}  // extern "C"
