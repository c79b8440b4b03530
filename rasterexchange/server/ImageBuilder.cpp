#include "ImageBuilder.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <climits>
#include <cmath>
#include <cstdio>
#include <map>
#include <mutex>
#include <vector>

#include "BlobGeometry.h"
#include "BlobRecord.h"
#include "Blowfish.h"
#include "Connections.h"
#include "ConvertCoordinates.h"
#include "FileUtils.h"
#include "PathResolve.h"
#include "PellixDatabase.h"
#include "Qzimage.h"
#include "ThemeExpression.h"

namespace {

using plx::ThemeItem;

// Base values of a one-theme build that are not pictures.
constexpr long kNoBaseEmpty = -5;  // no base: an empty picture when nothing is drawn
constexpr long kNoBase = -1;       // no base: -1 when nothing is drawn

// The caller's outputs of one build; any may be null.
struct Outputs {
    double* cell = nullptr;
    long* themeId = nullptr;
    long* layer = nullptr;
    CArray<int>* blobs = nullptr;
    long* blobCount = nullptr;
    long* transportType = nullptr;
    long* transportSubtype = nullptr;
    long* storageType = nullptr;
    long* storageSubtype = nullptr;

    // Cell, theme id and layer only: what later items and bands write.
    Outputs placeOnly() const
    {
        Outputs o;
        o.cell = cell;
        o.themeId = themeId;
        o.layer = layer;
        return o;
    }
};

struct Context {
    long index;
    CPellixDatabase* db;
    long user, group;
};

std::recursive_mutex& buildLock()
{
    static std::recursive_mutex m;
    return m;
}

std::atomic<long> g_overviewBuilds{0};

// The stretch tables by the caller's expression text, kept for the life of
// the library.
std::map<std::string, std::array<unsigned char, 768>>& stretchCache()
{
    static std::map<std::string, std::array<unsigned char, 768>> cache;
    return cache;
}

bool nationalSystem(long code) { return code >= 1001 && code <= 1010; }

bool convertPoint(long from, long to, double& x, double& y)
{
    double a = x, b = y;
    CConvertCoordinates converter;
    if (!converter.Convert(static_cast<CoordinateSystem>(from), static_cast<CoordinateSystem>(to), &a, &b)) return false;
    if (!std::isfinite(a) || !std::isfinite(b)) return false;
    x = a;
    y = b;
    return true;
}

void boundingBox(const double* xs, const double* ys, int n, double& x0, double& y0, double& x1, double& y1)
{
    x0 = x1 = xs[0];
    y0 = y1 = ys[0];
    for (int i = 1; i < n; ++i) {
        x0 = std::min(x0, xs[i]);
        x1 = std::max(x1, xs[i]);
        y0 = std::min(y0, ys[i]);
        y1 = std::max(y1, ys[i]);
    }
}

long truncLong(double v)
{
    if (!(v > -2147483647.0)) return v != v ? 0 : -2147483647L;
    if (v >= 2147483647.0) return 2147483647L;
    return static_cast<long>(v);
}

void blackWhitePalette(QzimageHandle h)
{
    const unsigned char v[2] = {0, 255};
    Qzimage_SetPalette(h, 2, v, v, v);
}

void setCompression(const CTemaRaster& t, const Outputs& o)
{
    if (o.transportType) *o.transportType = t.TipoCompressioneTrasporto;
    if (o.transportSubtype) *o.transportSubtype = t.SottotipoCompressioneTrasporto;
    if (o.storageType) *o.storageType = t.TipoCompressioneMemorizzazione;
    if (o.storageSubtype) *o.storageSubtype = t.SottotipoCompressioneMemorizzazione;
}

void putColour(unsigned char* r, unsigned char* g, unsigned char* b, int entry, long colour)
{
    r[entry] = static_cast<unsigned char>(colour & 0xFF);
    g[entry] = static_cast<unsigned char>((colour >> 8) & 0xFF);
    b[entry] = static_cast<unsigned char>((colour >> 16) & 0xFF);
}

// Entries 0 and 1 of a palette of two entries or more get C0 and C1 (each
// when given).
void colourFirstEntries(QzimageHandle h, const ThemeItem& item)
{
    int n = 0;
    unsigned char r[256] = {}, g[256] = {}, b[256] = {};
    if (!Qzimage_GetPalette(h, &n, r, g, b) || n < 2) return;
    if (item.hasC0) putColour(r, g, b, 0, item.c0);
    if (item.hasC1) putColour(r, g, b, 1, item.c1);
    Qzimage_SetPalette(h, n, r, g, b);
}

// A picture the image library can make: within its pixel bound and int sizes.
bool makeable(double width, double height)
{
    return width >= 1 && height >= 1 && width <= INT_MAX && height <= INT_MAX &&
           width * height <= static_cast<double>(Qzimage_GetMaxImagePixels());
}

// A new picture of the theme's depth filled with its transparent colour
// (black and white palette up to 8 bits); -1 when it cannot be made.
QzimageHandle newThemePicture(double width, double height, const CTemaRaster& t)
{
    if (!makeable(width, height)) return -1;
    const QzimageHandle h = Qzimage_New();
    if (h < 0) return -1;
    if (!Qzimage_Create(h, static_cast<int>(width), static_cast<int>(height), static_cast<int>(t.BitsPerPixel))) {
        Qzimage_Delete(h);
        return -1;
    }
    if (t.BitsPerPixel <= 8) blackWhitePalette(h);
    Qzimage_Fill(h, t.TrasparenteR, t.TrasparenteG, t.TrasparenteB);
    return h;
}

// Image type code of a blob file by its extension; -1 when unknown.
int typeOfExtension(const CString& path)
{
    CString ext = GetExtensionFromPath(path);
    ext.MakeLower();
    if (ext == "bmp") return 0;
    if (ext == "jpg" || ext == "jpeg") return 1;
    if (ext == "gif") return 2;
    if (ext == "png") return 3;
    if (ext == "tif" || ext == "tiff") return 4;
    if (ext == "qzi") return 5;
    return -1;
}

// Reads a blob file into the handle. Enciphered blobs are deciphered in
// memory and decoded from there: the clear bytes never reach a file.
bool readBlobImage(QzimageHandle h, const CString& path, const ThemeItem& item)
{
    if (!item.hasPassword) return Qzimage_Read(h, path, -1) != 0;
    const int type = typeOfExtension(path);
    if (type < 0) return false;
    std::FILE* f = std::fopen(vortana::ResolvePath(path.c_str()).c_str(), "rb");
    if (!f) return false;
    std::vector<unsigned char> bytes;
    unsigned char chunk[1 << 16];
    size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) {
        bytes.insert(bytes.end(), chunk, chunk + n);
        if (bytes.size() > static_cast<size_t>(INT_MAX)) break;
    }
    const bool readError = std::ferror(f) != 0;
    std::fclose(f);
    if (readError) return false;
    return plx::DecodeEncipheredBlob(h, type, bytes, item.password);
}

// A blob image freed on every way out.
struct BlobImage {
    QzimageHandle h = Qzimage_New();
    ~BlobImage()
    {
        if (h >= 0) Qzimage_Delete(h);
    }
};

// The affine model fitted between theme and request coordinates, both
// taken relative to the first control point: national coordinates run to
// millions of metres, and the library's fit refuses a well-spread set of
// points a few hundred metres across at that distance from the origin.
struct LocalModel {
    double themeX = 0, themeY = 0, requestX = 0, requestY = 0;

    bool Fit(const std::vector<double>& tx, const std::vector<double>& ty, const std::vector<double>& qx,
             const std::vector<double>& qy)
    {
        Qzimage_AffineReset();
        if (tx.empty()) return false;
        themeX = tx[0];
        themeY = ty[0];
        requestX = qx[0];
        requestY = qy[0];
        for (size_t i = 0; i < tx.size(); ++i)
            Qzimage_AffineAddControlPoint(tx[i] - themeX, ty[i] - themeY, qx[i] - requestX, qy[i] - requestY);
        return Qzimage_AffineCalculate() != 0;
    }
    void ToTheme(double& x, double& y) const
    {
        double a = x - requestX, b = y - requestY;
        Qzimage_AffineApplicaInversa(&a, &b);
        x = a + themeX;
        y = b + themeY;
    }
    void ToRequest(double& x, double& y) const
    {
        double a = x - themeX, b = y - themeY;
        Qzimage_AffineApplicaDiretta(&a, &b);
        x = a + requestX;
        y = b + requestY;
    }
};

// The affine model is reset whenever a build that set it leaves.
struct ModelGuard {
    bool used = false;
    ~ModelGuard()
    {
        if (used) Qzimage_AffineReset();
    }
};

// What a blob paste may write: destination pixels whose centre lies inside
// the blob's ground extent and, with a mask, that the mask selects (black).
// The plain paste also writes the pixel half a source pixel past a blob's
// edge from the blob's own edge pixel, so the next blob of the grid would
// take a column or row that belongs to its neighbour. Builds never overlap
// (the build lock), so one clip per thread is enough.
struct PasteClip {
    double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    const std::vector<unsigned char>* mask = nullptr;  // rows from the top
    double ulx = 0, uly = 0, cell = 1;
    long width = 0, height = 0;
};
thread_local PasteClip g_clip;

int insideClip(double x, double y)
{
    const PasteClip& c = g_clip;
    if (!(x >= c.x0 && x < c.x1 && y >= c.y0 && y < c.y1)) return 0;
    if (!c.mask) return 1;
    const double i = std::floor((x - c.ulx) / c.cell), j = std::floor((c.uly - y) / c.cell);
    if (!(i >= 0 && j >= 0 && i < c.width && j < c.height)) return 0;
    return (*c.mask)[static_cast<size_t>(j) * static_cast<size_t>(c.width) + static_cast<size_t>(i)];
}

// The pixels a mask picture selects (its black ones), rows from the top;
// empty when its size is not the picture's.
std::vector<unsigned char> maskSelection(QzimageHandle mask, long width, long height)
{
    std::vector<unsigned char> selected;
    if (Qzimage_GetWidth(mask) != width || Qzimage_GetHeight(mask) != height) return selected;
    selected.resize(static_cast<size_t>(width) * static_cast<size_t>(height));
    for (long j = 0; j < height; ++j)
        for (long i = 0; i < width; ++i) {
            unsigned char r = 1, g = 1, b = 1;
            Qzimage_GetRGB(mask, static_cast<int>(i), static_cast<int>(height - 1 - j), &r, &g, &b);
            selected[static_cast<size_t>(j * width + i)] = (r | g | b) == 0 ? 1 : 0;
        }
    return selected;
}

void logTooLarge(const char* item, double width, double height)
{
    CString line;
    line.Format("Picture of %.0f x %.0f pixels for \"%s\" is larger than the image library can make", width, height,
                plx::MaskExpressionSecrets(item ? item : "").c_str());
    plx::ServerLog(line);
}

long buildTheme(const Context& cx, const std::string& itemText, long base, long width, long height, double xmin,
                double ymin, double& xmax, double& ymax, const Outputs& o, int paletteLimit);

// The extent of one item in the caller's coordinates.
bool itemExtent(CPellixDatabase* db, const std::string& itemText, double* xmin, double* ymin, double* xmax,
                double* ymax)
{
    if (!db) return false;
    const ThemeItem item = plx::ParseThemeItem(itemText);
    CTemaRaster theme;
    if (!db->ThemeByName(item.name.c_str(), theme)) return false;
    double x0, y0, x1, y1;
    CTemaVirtuale virt;
    if (db->VirtualTheme(theme.IDTema, virt)) {
        x0 = y0 = 1e300;
        x1 = y1 = -1e300;
        for (int i = 0; i < 10; ++i) {
            CTemaRaster member;
            if (!db->ThemeById(virt.IDTema[i], member)) continue;
            x0 = std::min(x0, member.MinX);
            y0 = std::min(y0, member.MinY);
            x1 = std::max(x1, member.MaxX);
            y1 = std::max(y1, member.MaxY);
        }
        // No member: the start values are no extent to hand out or convert.
        if (x0 > x1 || y0 > y1) return false;
    } else {
        x0 = theme.MinX;
        y0 = theme.MinY;
        x1 = theme.MaxX;
        y1 = theme.MaxY;
    }
    x0 += item.dx;
    x1 += item.dx;
    y0 += item.dy;
    y1 += item.dy;
    double xs[4] = {x0, x1, x1, x0}, ys[4] = {y0, y0, y1, y1};
    if (nationalSystem(theme.Sistema) && item.sys) {
        if (item.sys != theme.Sistema) {
            bool ok = true;
            for (int i = 0; i < 4 && ok; ++i) ok = convertPoint(theme.Sistema, item.sys, xs[i], ys[i]);
            if (ok) boundingBox(xs, ys, 4, x0, y0, x1, y1);
        }
    } else if (item.HasControlPoints()) {
        ModelGuard guard;
        guard.used = true;
        LocalModel model;
        // Points that fit no model (the fit answers 0) are ignored.
        if (model.Fit(item.gcpThemeX, item.gcpThemeY, item.gcpRequestX, item.gcpRequestY)) {
            for (int i = 0; i < 4; ++i) model.ToRequest(xs[i], ys[i]);
            boundingBox(xs, ys, 4, x0, y0, x1, y1);
        }
    }
    if (xmin) *xmin = x0;
    if (ymin) *ymin = y0;
    if (xmax) *xmax = x1;
    if (ymax) *ymax = y1;
    return true;
}

long buildTheme(const Context& cx, const std::string& itemText, long base, long width, long height, double xmin,
                double ymin, double& xmax, double& ymax, const Outputs& o, int paletteLimit)
{
    if (width < 1 || height < 1) return -1;
    // An empty or inverted rectangle has no cell to divide by: answered as
    // a request without pixels.
    if (!std::isfinite(xmin) || !std::isfinite(ymin) || !std::isfinite(xmax) || !std::isfinite(ymax) ||
        !(xmax > xmin) || !(ymax > ymin))
        return -1;
    const double cxs = (xmax - xmin) / width, cys = (ymax - ymin) / height;
    if (cxs > cys)
        ymax = ymin + cxs * height;
    else if (cxs < cys)
        xmax = xmin + cys * width;

    const ThemeItem item = plx::ParseThemeItem(itemText);
    const double rx0 = xmin - item.dx, ry0 = ymin - item.dy, rx1 = xmax - item.dx, ry1 = ymax - item.dy;
    const bool colours = item.hasC0 || item.hasC1;
    const bool hasBase = base >= 0;
    if (hasBase && colours && Qzimage_GetDepth(base) == 8) {
        int n = 0;
        unsigned char r[256] = {}, g[256] = {}, b[256] = {};
        if (Qzimage_GetPalette(base, &n, r, g, b) && n > 1) {
            if (item.hasC0) putColour(r, g, b, 254, item.c0);
            if (item.hasC1) putColour(r, g, b, item.hasC0 ? 253 : 254, item.c1);
            Qzimage_SetPalette(base, 255, r, g, b);
        }
    }

    CPellixDatabase* db = cx.db;
    CTemaRaster theme;
    if (!db || !db->ThemeByName(item.name.c_str(), theme)) return -2;

    CTemaVirtuale virt;
    if (db->VirtualTheme(theme.IDTema, virt)) {
        double r = (rx1 - rx0) / width;
        if (nationalSystem(theme.Sistema) && item.sys && item.sys != theme.Sistema) {
            double ax = theme.MinX, ay = theme.MinY, bx = theme.MaxX, by = theme.MaxY;
            if (convertPoint(theme.Sistema, item.sys, ax, ay) && convertPoint(theme.Sistema, item.sys, bx, by)) {
                const double cw = std::fabs(bx - ax), ch = std::fabs(by - ay);
                const double rw = rx1 - rx0, rh = ry1 - ry0;
                double xs[4], ys[4];
                long wPrime;
                bool ok = true;
                if (cw >= rw && ch >= rh) {
                    const double px[4] = {rx0, rx1, rx1, rx0}, py[4] = {ry0, ry0, ry1, ry1};
                    for (int i = 0; i < 4 && ok; ++i) {
                        xs[i] = px[i];
                        ys[i] = py[i];
                        ok = convertPoint(item.sys, theme.Sistema, xs[i], ys[i]);
                    }
                    wPrime = truncLong(width * 1.15);
                } else {
                    const double px[4] = {theme.MinX, theme.MaxX, theme.MaxX, theme.MinX};
                    const double py[4] = {theme.MinY, theme.MinY, theme.MaxY, theme.MaxY};
                    std::copy(px, px + 4, xs);
                    std::copy(py, py + 4, ys);
                    wPrime = truncLong(width * 1.25 * std::max(cw / rw, ch / rh));
                }
                if (ok && wPrime >= 1) {
                    double x0, y0, x1, y1;
                    boundingBox(xs, ys, 4, x0, y0, x1, y1);
                    r = (x1 - x0) / wPrime;
                }
            }
        }
        const long member = virt.ThemeForScale(r);
        if (member < 0) {
            if (hasBase) return base;
            const QzimageHandle h = Qzimage_New();
            if (h < 0) return -3;
            if (!makeable(width, height) ||
                !Qzimage_Create(h, static_cast<int>(width), static_cast<int>(height), 1)) {
                Qzimage_Delete(h);
                logTooLarge(itemText.c_str(), width, height);
                return -3;
            }
            blackWhitePalette(h);
            Qzimage_Fill(h, 255, 255, 255);
            if (o.transportType) *o.transportType = 5;
            if (o.transportSubtype) *o.transportSubtype = 0;
            return h;
        }
        if (!db->ThemeById(member, theme)) return -2;
    }

    const bool allowed = plx::HasPermission(cx.index, cx.user, cx.group, theme.IDTema);
    const int tr = theme.TrasparenteR, tg = theme.TrasparenteG, tb = theme.TrasparenteB;

    // Working rectangle and size, in the theme's coordinates.
    double wx0 = rx0, wy0 = ry0, wx1 = rx1, wy1 = ry1;
    double wcell = (rx1 - rx0) / width;
    double wPrime = width, hPrime = height;
    bool transformed = false;
    ModelGuard model;
    LocalModel local;
    if (nationalSystem(theme.Sistema) && item.sys) {
        double ax = theme.MinX, ay = theme.MinY, bx = theme.MaxX, by = theme.MaxY;
        if (item.sys != theme.Sistema && convertPoint(theme.Sistema, item.sys, ax, ay) &&
            convertPoint(theme.Sistema, item.sys, bx, by)) {
            const double ex0 = std::min(ax, bx), ex1 = std::max(ax, bx);
            const double ey0 = std::min(ay, by), ey1 = std::max(ay, by);
            if (ex1 < rx0 || ex0 > rx1 || ey1 < ry0 || ey0 > ry1) {
                if (!allowed) return -4;
                if (o.themeId) *o.themeId = theme.IDTema;
                if (o.layer) *o.layer = 0;
                if (o.blobCount) *o.blobCount = 0;
                if (o.blobs && o.blobs->GetSize() > 0) (*o.blobs)[0] = -1;
                setCompression(theme, o);
                if (hasBase) return base;
                const QzimageHandle h = newThemePicture(width, height, theme);
                if (h < 0) logTooLarge(itemText.c_str(), width, height);
                return h < 0 ? -3 : h;
            }
            const double cw = ex1 - ex0, ch = ey1 - ey0, rw = rx1 - rx0, rh = ry1 - ry0;
            // Theme corners and request corners of the four pairs.
            std::vector<double> tx(4), ty(4), qx(4), qy(4);
            bool ok = true;
            model.used = true;
            if (cw >= rw && ch >= rh) {
                const double px[4] = {rx0, rx1, rx1, rx0}, py[4] = {ry0, ry0, ry1, ry1};
                for (int i = 0; i < 4 && ok; ++i) {
                    qx[i] = tx[i] = px[i];
                    qy[i] = ty[i] = py[i];
                    ok = convertPoint(item.sys, theme.Sistema, tx[i], ty[i]);
                }
                wPrime = std::trunc(width * 1.15);
            } else {
                const double px[4] = {theme.MinX, theme.MaxX, theme.MaxX, theme.MinX};
                const double py[4] = {theme.MinY, theme.MinY, theme.MaxY, theme.MaxY};
                for (int i = 0; i < 4 && ok; ++i) {
                    qx[i] = tx[i] = px[i];
                    qy[i] = ty[i] = py[i];
                    ok = convertPoint(theme.Sistema, item.sys, qx[i], qy[i]);
                }
                wPrime = std::trunc(width * 1.25 * std::max(cw / rw, ch / rh));
            }
            if (ok && local.Fit(tx, ty, qx, qy)) {
                transformed = true;
                boundingBox(tx.data(), ty.data(), 4, wx0, wy0, wx1, wy1);
            } else {
                Qzimage_AffineReset();
                wPrime = width;
            }
        }
    } else if (item.HasControlPoints()) {
        model.used = true;
        if (local.Fit(item.gcpThemeX, item.gcpThemeY, item.gcpRequestX, item.gcpRequestY)) {
            double tx[4] = {rx0, rx1, rx1, rx0}, ty[4] = {ry0, ry0, ry1, ry1};
            for (int i = 0; i < 4; ++i) local.ToTheme(tx[i], ty[i]);
            boundingBox(tx, ty, 4, wx0, wy0, wx1, wy1);
            wPrime = std::trunc(width * 1.1);
            transformed = true;
        } else {
            // Control points that fit no model are ignored.
            Qzimage_AffineReset();
        }
    }
    if (transformed) {
        wPrime = std::max(1.0, wPrime);
        wcell = (wx1 - wx0) / wPrime;
        if (!(wcell > 0) || !std::isfinite(wcell)) return -1;
        hPrime = std::max(1.0, std::trunc((wy1 - wy0) / wcell + 0.5));
    }

    if (theme.MaxPixelsToSend > 0 && static_cast<double>(theme.MaxPixelsToSend) * 1000000.0 < wPrime * hPrime)
        return -3;
    if (!allowed) return -4;
    if (o.cell) *o.cell = wcell;
    if (!makeable(wPrime, hPrime)) {
        logTooLarge(itemText.c_str(), wPrime, hPrime);
        return -3;
    }
    const long W = static_cast<long>(wPrime), H = static_cast<long>(hPrime);

    // The mask: its picture over the working rectangle at the working size.
    QzimageHandle mask = -1;
    if (!item.mask.empty()) {
        CTemaRaster maskTheme;
        if (db->ThemeByName(item.mask.c_str(), maskTheme) &&
            plx::HasPermission(cx.index, cx.user, cx.group, maskTheme.IDTema)) {
            double mx1 = wx1, my1 = wy1;
            const long m = buildTheme(cx, item.mask, kNoBase, W, H, wx0, wy0, mx1, my1, Outputs{}, 0);
            mask = m >= 0 ? m : -1;
        }
    }
    const std::vector<unsigned char> selection = mask >= 0 ? maskSelection(mask, W, H) : std::vector<unsigned char>();

    // The picture drawn into: the base when it has the working georeference,
    // else one of our own made at the first blob.
    QzimageHandle picture = hasBase && !transformed ? base : -1;
    const bool ownPicture = picture < 0;
    double layerCell = theme.Cellsize;
    const long layer = plx::PyramidLayerForRequest(theme, wcell, &layerCell);
    const plx::BlobRange range = plx::BlobRangeFor(theme, layerCell, wx0, wy0, wx1, wy1);
    long count = 0;
    bool failed = false;
    if (plx::BlobRangeReadable(range)) {
        std::vector<long> ids = plx::BlobNumbers(theme, range);
        std::vector<CBlobRecord> records(ids.size());
        const CString dbFolder = GetFolderFromPath(db->Path());
        db->ReadBlobs(theme.IDTema, layer, static_cast<long>(ids.size()), ids.data(), records.data(), true,
                      theme.Locazione, dbFolder, theme.Nome);
        for (const CBlobRecord& rec : records) {
            if (rec.IDTema != theme.IDTema || rec.IDLayer != layer) continue;
            if (o.blobs && count < o.blobs->GetSize()) (*o.blobs)[static_cast<int>(count)] = static_cast<int>(rec.IDBlob);
            ++count;
            BlobImage blob;
            if (blob.h < 0 || !readBlobImage(blob.h, rec.Locazione, item)) continue;
            if (picture < 0) {
                picture = Qzimage_New();
                if (picture < 0 || !Qzimage_Create(picture, static_cast<int>(W), static_cast<int>(H),
                                                   static_cast<int>(theme.BitsPerPixel))) {
                    if (picture >= 0) Qzimage_Delete(picture);
                    picture = -1;
                    failed = true;
                    break;
                }
                if (theme.BitsPerPixel <= 8) blackWhitePalette(picture);
                Qzimage_CopyPalette(picture, blob.h);
                if (paletteLimit > 0) {
                    int n = 0;
                    unsigned char r[256] = {}, g[256] = {}, b[256] = {};
                    if (Qzimage_GetPalette(picture, &n, r, g, b) && n > 1 && n > paletteLimit)
                        Qzimage_SetPalette(picture, paletteLimit, r, g, b);
                }
                Qzimage_Fill(picture, tr, tg, tb);
            }
            if (hasBase && colours) colourFirstEntries(blob.h, item);
            if (item.lum != 0) Qzimage_Luminance(blob.h, 1, tr, tg, tb, static_cast<int>(item.lum));
            double bx0, by0, bx1, by1;
            plx::BlobExtent(theme, layer, rec.IDBlob, &bx0, &by0, &bx1, &by1);
            g_clip = PasteClip{bx0, by0, bx1, by1, selection.empty() ? nullptr : &selection, wx0, wy1, wcell, W, H};
            Qzimage_MosaicaWithClipping(picture, blob.h, wx0, wy1, wcell, bx0, by1, layerCell, 1, tr, tg, tb,
                                        insideClip);
        }
    }
    if (mask >= 0) Qzimage_Delete(mask);
    if (failed) {
        logTooLarge(itemText.c_str(), wPrime, hPrime);
        return -3;
    }

    if (o.themeId) *o.themeId = theme.IDTema;
    if (o.layer) *o.layer = layer;
    if (o.blobs && count < o.blobs->GetSize()) (*o.blobs)[static_cast<int>(count)] = -1;
    if (o.blobCount) *o.blobCount = count;
    setCompression(theme, o);

    if (picture < 0) {
        if (hasBase) return base;  // reprojected onto a base and nothing drawn
        if (base != kNoBaseEmpty) return base;
        picture = newThemePicture(wPrime, hPrime, theme);
        if (picture < 0) {
            logTooLarge(itemText.c_str(), wPrime, hPrime);
            return -3;
        }
    }
    if (!hasBase && colours) colourFirstEntries(picture, item);
    if (!transformed) return picture;

    // Back into the request's rectangle and size. The transform samples
    // the source where each output pixel's upper-left corner maps to, and
    // takes a position inside a source row as the row below it. Handing it
    // the output georeference moved by half a pixel (so the corner stands
    // for the centre) and the source's moved up by one row makes every
    // output pixel take the working pixel under its centre: nearest. Both
    // are relative to the model's origins.
    const double requestCell = (rx1 - rx0) / width;
    const QzimageHandle out = Qzimage_New();
    const bool ok =
        out >= 0 && Qzimage_AffineTransformExBackColor(out, static_cast<int>(width), static_cast<int>(height),
                                                       rx0 + requestCell / 2 - local.requestX,
                                                       ry1 - requestCell / 2 - local.requestY, requestCell, picture,
                                                       wx0 - local.themeX, wy1 - wcell - local.themeY, wcell, 0,
                                                       nullptr, tr, tg, tb);
    Qzimage_AffineReset();
    model.used = false;
    if (ownPicture) Qzimage_Delete(picture);
    if (!ok) {
        if (out >= 0) Qzimage_Delete(out);
        logTooLarge(itemText.c_str(), static_cast<double>(width), static_cast<double>(height));
        return hasBase ? base : -3;
    }
    if (o.cell) *o.cell = requestCell;
    if (!hasBase) return out;
    // A reprojected item over a base: its picture is pasted onto the base in
    // the request's georeference, the transparent colour left out.
    Qzimage_Mosaica(base, out, rx0, ry1, requestCell, rx0, ry1, requestCell, 1, tr, tg, tb);
    Qzimage_Delete(out);
    return base;
}

void freeAll(std::initializer_list<long> handles)
{
    for (long h : handles)
        if (h >= 0) Qzimage_Delete(static_cast<QzimageHandle>(h));
}

// The automatic stretch of a composite: cached tables, or tables computed
// from an overview of the red item's extent.
void stretchComposite(const Context& cx, const std::string& callerText, const std::vector<std::string>& items,
                      QzimageHandle composite)
{
    auto& cache = stretchCache();
    const auto found = cache.find(callerText);
    if (found != cache.end()) {
        const auto& t = found->second;
        Qzimage_ApplyStretching(composite, t.data(), t.data() + 256, t.data() + 512);
        return;
    }
    ++g_overviewBuilds;
    double x0, y0, x1, y1;
    if (!itemExtent(cx.db, items[0], &x0, &y0, &x1, &y1)) return;
    const double ew = x1 - x0, eh = y1 - y0;
    if (!(ew > 0) || !(eh > 0)) return;
    long ow, oh;
    if (ew >= eh) {
        ow = 1400;
        oh = truncLong(1400 * (eh / ew));
    } else {
        oh = 1400;
        ow = truncLong(1400 * (ew / eh));
    }
    QzimageHandle bands[3] = {-1, -1, -1};
    bool ok = true;
    for (int k = 0; k < 3 && ok; ++k) {
        double bx1 = x1, by1 = y1;
        bands[k] = buildTheme(cx, items[static_cast<size_t>(k)], kNoBase, ow, oh, x0, y0, bx1, by1, Outputs{}, 0);
        ok = bands[k] >= 0;
    }
    QzimageHandle overview = -1;
    std::array<unsigned char, 768> tables{};
    if (ok) {
        overview = Qzimage_New();
        ok = overview >= 0 && Qzimage_Create(overview, 1, 1, 8) && Qzimage_CreateFrom3Bands(overview, bands[0], bands[1], bands[2]) &&
             Qzimage_CalculateStretching(overview, tables.data(), tables.data() + 256, tables.data() + 512, 1, 2.6);
    }
    freeAll({bands[0], bands[1], bands[2], overview});
    if (!ok) return;
    cache[callerText] = tables;
    Qzimage_ApplyStretching(composite, tables.data(), tables.data() + 256, tables.data() + 512);
}

long threeBands(const Context& cx, const std::string& callerText, const std::vector<std::string>& items, bool stretch,
                long width, long height, double xmin, double ymin, double* xmax, double* ymax, const Outputs& o)
{
    const long red = buildTheme(cx, items[0], kNoBaseEmpty, width, height, xmin, ymin, *xmax, *ymax, o, 0);
    if (red < 0) return red;
    const Outputs later = o.placeOnly();
    const long green = buildTheme(cx, items[1], kNoBaseEmpty, width, height, xmin, ymin, *xmax, *ymax, later, 0);
    if (green < 0) {
        freeAll({red});
        return green;
    }
    const long blue = buildTheme(cx, items[2], kNoBaseEmpty, width, height, xmin, ymin, *xmax, *ymax, later, 0);
    if (blue < 0) {
        freeAll({red, green});
        return blue;
    }
    const QzimageHandle composite = Qzimage_New();
    // The composite's handle must hold an image before the bands replace it.
    if (composite < 0 || !Qzimage_Create(composite, 1, 1, 8) ||
        !Qzimage_CreateFrom3Bands(composite, red, green, blue)) {
        freeAll({red, green, blue, composite});
        return -2;
    }
    if (stretch) stretchComposite(cx, callerText, items, composite);
    freeAll({red, green, blue});
    return composite;
}

long overlays(const Context& cx, const std::vector<std::string>& items, long width, long height, double xmin,
              double ymin, double* xmax, double* ymax, const Outputs& o)
{
    int colourKeys = 0;
    for (size_t i = 1; i < items.size(); ++i) {
        const ThemeItem item = plx::ParseThemeItem(items[i]);
        colourKeys += (item.hasC0 ? 1 : 0) + (item.hasC1 ? 1 : 0);
    }
    long current = kNoBaseEmpty;
    for (size_t i = 0; i < items.size(); ++i) {
        CTemaRaster theme;
        if (!cx.db || !cx.db->ThemeByName(plx::ItemThemeName(items[i]).c_str(), theme)) continue;
        const bool first = i == 0;
        // Later items' colours take entries 254 and 253 of the 255 the base
        // keeps; the first item's palette stops below them so that none of
        // its colours is replaced (a limit of 256 - C would leave its entry
        // 254, and with two colours 253, to be painted over).
        const int limit = first && theme.BitsPerPixel == 8 ? (colourKeys > 0 ? 255 - colourKeys : 256) : 0;
        const long base = current;
        const long result = buildTheme(cx, items[i], base, width, height, xmin, ymin, *xmax, *ymax,
                                       first ? o : o.placeOnly(), limit);
        // A failing item's code replaces the picture built so far.
        if (base >= 0 && result != base) Qzimage_Delete(base);
        current = result;
    }
    return current;
}

}  // namespace

long PLXsvr2_CreateImage(long index, const char* expression, long user, long group, long width, long height,
                         double xmin, double ymin, double* xmax, double* ymax, double* cell, long* themeId,
                         long* layer, CArray<int>* blobs, long* blobCount, long* transportType,
                         long* transportSubtype, long* storageType, long* storageSubtype)
{
    if (!xmax || !ymax) return -1;
    std::lock_guard<std::recursive_mutex> lock(buildLock());
    const Context cx{index, plx::ConnectionAt(index), user, group};
    const std::string callerText = expression ? expression : "";
    const std::string text = cx.db ? std::string(cx.db->ResolveAlias(callerText.c_str()).c_str()) : callerText;
    const plx::SplitExpression split = plx::SplitThemeExpression(text);
    Outputs o;
    o.cell = cell;
    o.themeId = themeId;
    o.layer = layer;
    o.blobs = blobs;
    o.blobCount = blobCount;
    o.transportType = transportType;
    o.transportSubtype = transportSubtype;
    o.storageType = storageType;
    o.storageSubtype = storageSubtype;
    if (split.suffix != plx::ExpressionSuffix::None && split.items.size() == 3)
        return threeBands(cx, callerText, split.items, split.suffix == plx::ExpressionSuffix::ThreeBandsStretch, width,
                          height, xmin, ymin, xmax, ymax, o);
    return overlays(cx, split.items, width, height, xmin, ymin, xmax, ymax, o);
}

long PLXsvr2_ShowTheme(long index, const char* expression, long user, long group, VortanaDC* dc, long x, long y,
                       long width, long height, double xmin, double ymin, double* xmax, double* ymax, double* cell,
                       long, long* themeId, long* layer, CArray<int>* blobs)
{
    const long h = PLXsvr2_CreateImage(index, expression, user, group, width, height, xmin, ymin, xmax, ymax, cell,
                                       themeId, layer, blobs, nullptr, nullptr, nullptr, nullptr, nullptr);
    if (h < 0) return 0;
    Qzimage_Draw(h, dc, static_cast<int>(x), static_cast<int>(y), static_cast<int>(width), static_cast<int>(height), 0,
                 0);
    Qzimage_Delete(h);
    return 1;
}

long PLXsvr2_GetThemeExtent(long index, const char* item, double* xmin, double* ymin, double* xmax, double* ymax)
{
    std::lock_guard<std::recursive_mutex> lock(buildLock());
    return itemExtent(plx::ConnectionAt(index), item ? item : "", xmin, ymin, xmax, ymax) ? 1 : 0;
}

namespace plx {
long StretchOverviewBuilds() { return g_overviewBuilds.load(); }

bool DecodeEncipheredBlob(int handle, int type, std::vector<unsigned char>& bytes, const std::string& key)
{
    if (bytes.empty() || bytes.size() > static_cast<size_t>(INT_MAX)) return false;
    const CBlowfish cipher(reinterpret_cast<const unsigned char*>(key.data()),
                           static_cast<int>(std::min<size_t>(key.size(), INT_MAX)));
    // Whole blocks are deciphered; the last 0 to 7 bytes stay as they are.
    cipher.Decrypt(bytes.data(), bytes.size() - bytes.size() % 8);
    const bool ok = Qzimage_Stream2Image(handle, type, bytes.data(), static_cast<int>(bytes.size())) != 0;
    // The clear bytes do not outlive the decoding.
    std::fill(bytes.begin(), bytes.end(), 0);
    return ok;
}
}  // namespace plx
