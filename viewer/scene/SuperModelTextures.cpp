// Drape folder preparation: JPEG cell images become compressed textures,
// each cell first taking the facing edge lines of its neighbours so that
// adjacent textures agree along their common border.
#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "Errors.h"
#include "FileUtils.h"
#include "GlExtensions.h"
#include "Qzimage.h"
#include "TexturePiramid.h"
#include "ViewerStrings.h"
#include "scene/SuperModel.h"

namespace {

// Owns one image handle for the length of a scope, so the early returns below need no clean-up. A
// negative handle means that none was obtained. Pass it by reference, since a copy would delete
// the same handle twice.
struct ScopedImage {
    QzimageHandle h = Qzimage_New();
    ~ScopedImage()
    {
        if (h >= 0) Qzimage_Delete(h);
    }
};

// The format must hold exactly as many %s as texts are passed: one when b is null, otherwise two,
// as in kBorderError.
void AddError(const char* format, const char* a, const char* b = nullptr)
{
    CString text;
    if (b)
        text.Format(format, a, b);
    else
        text.Format(format, a);
    Errors_Add(text);
}

const char kCreateError[] = "Errore nella creazione della texture %s";
const char kBorderError[] = "Impossibile ottimizzare i bordi di texture adiacenti, con dimensioni diverese %s %s";

bool ReadImage(const char* path, ScopedImage& image)
{
    if (image.h < 0 || !Qzimage_Read(image.h, path, -1)) {
        AddError(ViewerString(IDS_CANNOT_LOAD_FILE), path);
        return false;
    }
    // The depth is asked again after the first step, so a 1-bit image passes through 8 bits and
    // also ends at 24. Other depths are left as read.
    if (Qzimage_GetDepth(image.h) == 1) Qzimage_Conv1To8(image.h);
    if (Qzimage_GetDepth(image.h) == 8) Qzimage_Conv8To24(image.h);
    return true;
}

// The pixels as stored, three bytes each, rows without gaps.
std::vector<uint8_t> Pixels(QzimageHandle h)
{
    const size_t n = size_t(Qzimage_GetWidth(h)) * size_t(Qzimage_GetHeight(h)) * 3;
    std::vector<uint8_t> out(n);
    // An empty vector stands for a failed read as well as for an image without pixels; callers
    // test for it before copying.
    if (n && !Qzimage_GetImageByte(h, out.data(), 1, 24, nullptr, nullptr, nullptr)) out.clear();
    return out;
}

// One image read from jpegPath written as the ".txc" beside it.
bool Convert(const char* jpegPath, QzimageHandle image)
{
    // Compression goes through an intermediate raw ".tex" pyramid, which is written, opened again
    // and converted to S3TC. Once it has been written, each way out removes it. The path only
    // supplies the file names; the pixels come from the handle.
    const CString tex = ReplaceFileExtension(jpegPath, ".tex");
    if (WriteTexturePiramid(tex.c_str(), image, 2, kPixelKindRaw, -1) <= 0) {
        AddError(kCreateError, tex.c_str());
        return false;
    }
    CListTexturePiramid pyramid;
    if (!pyramid.Open(tex.c_str())) {
        AddError(ViewerString(IDS_CANNOT_LOAD_FILE), tex.c_str());
        std::remove(tex.c_str());
        return false;
    }
    if (!pyramid.ConvertToFormat(kPixelKindS3TC)) {
        AddError(kCreateError, ReplaceFileExtension(tex.c_str(), ".txc").c_str());
        std::remove(tex.c_str());
        pyramid.Reset();
        return false;
    }
    std::remove(tex.c_str());
    pyramid.Reset();
    return true;
}

}  // namespace

BOOL CSuperModelXXX::PrepareDrapeTextures(const char* folder)
{
    // Tested before any file is touched, so a system without this OpenGL entry point keeps the
    // textures it already has.
    if (!CGlExtensions::GetCompressedTexImageARB()) {
        AddError(ViewerString(IDS_MISSING_EXTENSION), "TXTS3TC");
        return FALSE;
    }
    if (m_tiles.empty()) return FALSE;
    CStringArray jpegs, txcs;
    ListFiles(folder, "*.jpg", &jpegs);
    ListFiles(folder, "*.txc", &txcs);
    // The folder counts as done when both lists have the same length and agree name by name at the
    // same position, ignoring case. Names alone decide, not dates or contents. Two empty lists
    // also succeed, as there is nothing to convert.
    if (jpegs.GetSize() == txcs.GetSize()) {
        if (jpegs.GetSize() == 0) return TRUE;
        bool same = true;
        for (int k = 0; k < jpegs.GetSize() && same; ++k) {
            CString a = ReplaceFileExtension(GetFileNameFromPath(jpegs[k].c_str()).c_str(), nullptr);
            CString b = ReplaceFileExtension(GetFileNameFromPath(txcs[k].c_str()).c_str(), nullptr);
            same = a.CompareNoCase(b) == 0;
        }
        if (same) return TRUE;
    }
    // Stale textures go before their sources are converted again; a texture
    // without a JPEG source cannot be made again and stays.
    auto stem = [](const CString& path) {
        CString s = ReplaceFileExtension(GetFileNameFromPath(path.c_str()).c_str(), nullptr);
        s.MakeLower();
        return std::string(s.c_str());
    };
    std::set<std::string> sources;
    // Lowercase stems let "A_1.JPG" match "a_1.txc". Because the old textures go first, a run
    // stopped by an unreadable JPEG lacks that texture, and the next call does not take the folder
    // as done.
    for (int k = 0; k < jpegs.GetSize(); ++k) sources.insert(stem(jpegs[k]));
    for (int k = 0; k < txcs.GetSize(); ++k)
        if (sources.count(stem(txcs[k]))) std::remove(txcs[k].c_str());

    std::map<std::pair<long, long>, std::string> cells;
    for (int k = 0; k < jpegs.GetSize(); ++k) {
        const CString name = ReplaceFileExtension(GetFileNameFromPath(jpegs[k].c_str()).c_str(), nullptr);
        long i = 0, j = 0;
        // A name such as "12_7" is column 12, row 7 and waits until all cells are known, because
        // its borders need the neighbours. A name without two numbers, such as "Mare", is
        // converted at once with its borders unchanged.
        if (std::sscanf(name.c_str(), "%ld_%ld", &i, &j) == 2) {
            cells[{i, j}] = jpegs[k].c_str();
            continue;
        }
        ScopedImage image;
        if (!ReadImage(jpegs[k].c_str(), image)) return FALSE;
        if (!Convert(jpegs[k].c_str(), image.h)) return FALSE;
    }
    // The position in this table is the case number of the switch below, so the two must change
    // together.
    const long offsets[4][2] = {{0, 1}, {0, -1}, {1, 0}, {-1, 0}};
    for (long i = 0; i < kColumns; ++i)
        for (long j = 0; j < kRows; ++j) {
            auto it = cells.find({i, j});
            if (it == cells.end()) continue;
            const char* path = it->second.c_str();
            ScopedImage image;
            if (!ReadImage(path, image)) return FALSE;
            const int w = Qzimage_GetWidth(image.h), h = Qzimage_GetHeight(image.h);
            std::vector<uint8_t> a = Pixels(image.h);
            const size_t row = size_t(w) * 3;
            for (int n = 0; n < 4; ++n) {
                auto other = cells.find({i + offsets[n][0], j + offsets[n][1]});
                if (other == cells.end()) continue;
                // Neighbours are read from their JPEGs, not from altered buffers, so the visiting
                // order does not matter. Cell (3,4) takes the first row of (3,5), and (3,5) later
                // takes the original last row of (3,4).
                ScopedImage neighbour;
                if (!ReadImage(other->second.c_str(), neighbour)) return FALSE;
                // The copies below use this cell's row length and height for both buffers, so
                // differing sizes end the whole run.
                if (Qzimage_GetWidth(neighbour.h) != w || Qzimage_GetHeight(neighbour.h) != h) {
                    AddError(kBorderError, path, other->second.c_str());
                    return FALSE;
                }
                const std::vector<uint8_t> b = Pixels(neighbour.h);
                // A neighbour whose pixels could not be fetched only leaves this border as it was;
                // missing pixels of the cell itself are reported after the loop.
                if (a.size() != b.size() || a.empty()) continue;
                switch (n) {
                case 0:  // north: its first row becomes our last
                    std::copy(b.begin(), b.begin() + row, a.end() - row);
                    break;
                case 1:  // south: its last row becomes our first
                    std::copy(b.end() - row, b.end(), a.begin());
                    break;
                case 2:  // east: its first column becomes our last
                    // A column is not contiguous, so one pixel is copied per row: with w = 256 a
                    // row has 768 bytes and its last pixel starts at offset 765. East and west
                    // come after north and south and therefore decide the corner pixels.
                    for (int y = 0; y < h; ++y)
                        std::copy_n(&b[y * row], 3, &a[y * row + row - 3]);
                    break;
                default:  // west: its last column becomes our first
                    for (int y = 0; y < h; ++y)
                        std::copy_n(&b[y * row + row - 3], 3, &a[y * row]);
                    break;
                }
            }
            // Convert takes its pixels from the handle, so the altered buffer has to be put back
            // there first.
            if (a.empty() || !Qzimage_CreateFromByte24(image.h, w, h, a.data())) {
                AddError(kCreateError, path);
                return FALSE;
            }
            if (!Convert(path, image.h)) return FALSE;
        }
    return TRUE;
}
