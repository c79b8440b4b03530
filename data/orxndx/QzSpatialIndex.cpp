/*
 * Turns the Qzspndx_ calls into work on two index classes, a rectangle tree for type 0 and a point
 * grid for type 1. A handle holds no pointer: its slot is looked up in a table of open objects
 * chosen by its type. Create and Open add an object to a table, Store and the searches borrow it,
 * and Close takes it out. Misuse such as an unknown type or a wrong record size is thrown as a
 * text, while an empty slot gives false.
 */
#include "QzSpatialIndex.h"

#include "HandleTable.h"
#include <algorithm>
#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <locale.h>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

#include "BuildVariant.h"
#include "GridPointIndex.h"
#include "PathResolve.h"
#include "RectTree.h"

VORTANA_DELIVERABLE(OrxNdx);

using qzndx::QzGridPointIndex;
using qzndx::QzRectTree;

namespace {

// Thrown texts: callers catch char*, so they are writable arrays, never
// changed.
char kCreateType[] = "Error Qzspndx_Create: uncorrect IndexType";
char kCreateFile[] = "Error Qzspndx_Create: cannot create index file";
char kCreateObject[] = "Error Qzspndx_Create: cannot create index object";
char kIsValidType[] = "Error Qzspndx_IsValid: uncorrect IndexType";
char kCloseType[] = "Error Qzspndx_Close: uncorrect IndexType";
char kOpenType[] = "Error Qzspndx_Open: uncorrect IndexType";
char kOpenWrongType[] = "Error Qzspndx_Open: wrong type of index file";
char kOpenFile[] = "Error Qzspndx_Open: cannot open index file";
char kOpenObject[] = "Error Qzspndx_Open: cannot create index object";
char kStoreSize[] = "Error Qzspndx_Store: wrong data size";
char kStoreReadOnly[] = "Error Qzspndx_Store: index is opened in read-only mode";
char kStoreType[] = "Error: uncorrect IndexType";
char kSearchType[] = "Error Qzspndx_RangeSearch: uncorrect IndexType";
char kSearchFetch[] = "Error Qzspndx_RangeSearch: can't fetch from cursor";
char kSearchCaller[] = "Error Qzspndx_RangeSearch: No Caller";
char kSearchRectType[] = "Error Qzspndx_RangeSearchRect: uncorrect IndexType";
char kSearchRectCaller[] = "Error Qzspndx_RangeSearchRect: No Caller";
char kSearchPointType[] = "Error Qzspndx_RangeSearchPoint: uncorrect IndexType";
char kSearchPointCaller[] = "Error Qzspndx_RangeSearchRectPoint: No Caller";
char kPrintType[] = "Error Qzspndx_Print: uncorrect IndexType";
char kPrintOpen[] = "Error Qzspndx_Print: cannot open index";

// The tables of open indexes, one per type.
template <typename T>
using Table = vortana::HandleTable<T>;

Table<QzRectTree>& Trees()
{
    static Table<QzRectTree> t;
    return t;
}

Table<QzGridPointIndex>& Grids()
{
    static Table<QzGridPointIndex> t;
    return t;
}

// The tree is queried with the rectangle printed with 10 significant digits,
// so the query is the asked one rounded to that precision. False when a bound
// is not a number (no query can be made of it).
bool RoundQuery(double xmin, double ymin, double xmax, double ymax, QzRectTree::Key* q)
{
    // to_chars writes a point whatever the program's locale is, but strtod follows the current
    // locale, so the text is read back in the C locale. Plain strtod is the fallback when
    // newlocale fails.
    static const locale_t cLocale = ::newlocale(LC_ALL_MASK, "C", nullptr);
    // The arguments come as xmin, ymin, xmax, ymax; the key wants both x values first.
    const double in[4] = {xmin, xmax, ymin, ymax};
    for (int i = 0; i < 4; ++i) {
        if (std::isnan(in[i])) return false;
        // Whole numbers of up to ten digits print exactly: no text needed.
        if (std::isinf(in[i]) || (std::fabs(in[i]) < 1e10 && in[i] == std::floor(in[i]))) {
            (*q)[static_cast<size_t>(i)] = in[i];
            continue;
        }
        // Ten digits need at most 17 characters, as in -1.234567891e-308; one byte is kept back
        // for the closing zero.
        char text[64];
        // For example 1234.5678912 becomes 1234.567891. The rounding goes to the nearest value, so
        // a bound can move inwards as well as outwards.
        const auto r = std::to_chars(text, text + sizeof text - 1, in[i], std::chars_format::general, 10);
        *r.ptr = '\0';
        (*q)[static_cast<size_t>(i)] = cLocale ? ::strtod_l(text, nullptr, cLocale) : std::strtod(text, nullptr);
    }
    return true;
}

QzSpatialIndex Handle(int slot, int type, int dataSize, bool readOnly)
{
    QzSpatialIndex h;
    h.slot = slot;
    h.type = type;
    h.dataSize = dataSize;
    h.readOnly = readOnly;
    return h;
}

}  // namespace

QzSpatialIndexCaller::QzSpatialIndexCaller() = default;
QzSpatialIndexCaller::QzSpatialIndexCaller(const QzSpatialIndexCaller&) = default;
QzSpatialIndexCaller& QzSpatialIndexCaller::operator=(const QzSpatialIndexCaller&) = default;

QzSpatialIndex Qzspndx_Create(const char* path, int type, int dataSize, double xmin, double ymin, double xmax,
                              double ymax)
{
    // The type is known to be good before anything happens to the path.
    if (type != 0 && type != 1) throw kCreateType;
    if (dataSize < 0) throw kCreateObject;
    if (!path || !*path) throw kCreateFile;
    const auto file = vortana::ResolvePath(path);
    if (type == 0) {
        std::unique_ptr<QzRectTree> tree(new (std::nothrow) QzRectTree);
        if (!tree) throw kCreateObject;
        // CreateFile leaves a complete empty index at the path, and Open then reads it back like
        // any other file, here for reading and writing. The extent arguments play no part for a
        // tree.
        if (!QzRectTree::CreateFile(file) || tree->Open(file, false) != QzRectTree::OpenStatus::Ok)
            throw kCreateFile;
        // A new index is mostly filled from a full set before it is read.
        tree->GatherInserts();
        return Handle(Trees().Add(std::move(tree)), 0, dataSize, false);
    }
    std::unique_ptr<QzGridPointIndex> grid(new (std::nothrow) QzGridPointIndex);
    if (!grid) throw kCreateObject;
    // An extent of 0..400 by 0..100 gives the origin (200, 50) and a cell side of 0.025 * 400 =
    // 10.
    double ox = (xmin + xmax) / 2, oy = (ymin + ymax) / 2;
    double cell = 0.025 * std::max(xmax - xmin, ymax - ymin);
    // An extent of one point (or none) still needs a usable grid.
    if (!std::isfinite(ox)) ox = 0;
    if (!std::isfinite(oy)) oy = 0;
    // A single point gives a side of 0, and an extent with both pairs of bounds swapped a negative
    // one; both fall back to 1.
    if (!std::isfinite(cell) || cell <= 0) cell = 1.0;
    if (!grid->Start(file, ox, oy, cell, dataSize)) throw kCreateFile;
    return Handle(Grids().Add(std::move(grid)), 1, dataSize, false);
}

QzSpatialIndex Qzspndx_Open(const char* path, int type, int dataSize, bool readOnly)
{
    if (type != 0 && type != 1) throw kOpenType;
    if (!path || !*path) throw kOpenFile;
    const auto file = vortana::ResolvePath(path);
    if (type == 0) {
        std::unique_ptr<QzRectTree> tree(new (std::nothrow) QzRectTree);
        if (!tree) throw kOpenObject;
        switch (tree->Open(file, readOnly)) {
        case QzRectTree::OpenStatus::Ok: break;
        case QzRectTree::OpenStatus::WrongType: throw kOpenWrongType;
        case QzRectTree::OpenStatus::CannotOpen: throw kOpenFile;
        }
        // The tree is not asked for its record size: dataSize is the caller's word, and a search
        // fails when it finds records of another size.
        return Handle(Trees().Add(std::move(tree)), 0, dataSize, readOnly);
    }
    std::unique_ptr<QzGridPointIndex> grid(new (std::nothrow) QzGridPointIndex);
    if (!grid) throw kOpenObject;
    if (!grid->Open(file)) throw kOpenFile;
    // An opened grid is read-only by nature; the handle does not say so.
    return Handle(Grids().Add(std::move(grid)), 1, dataSize, false);
}

bool Qzspndx_IsValid(QzSpatialIndex index)
{
    if (index.type == 0) return Trees().Get(index.slot) != nullptr;
    if (index.type == 1) return Grids().Get(index.slot) != nullptr;
    throw kIsValidType;
}

bool Qzspndx_Close(QzSpatialIndex index)
{
    if (index.type == 0) {
        // Once taken out, the object is no longer found by a lookup. A search whose callback
        // closes the index still holds its own shared_ptr, so the object outlives this call
        // although its file is closed.
        auto tree = Trees().Take(index.slot);
        return tree ? tree->Close() : false;
    }
    if (index.type == 1) {
        auto grid = Grids().Take(index.slot);
        return grid ? grid->Close() : false;
    }
    throw kCloseType;
}

bool Qzspndx_Store(QzSpatialIndex index, double xmin, double ymin, double xmax, double ymax, void* record, int size)
{
    if (index.type != 0) throw kStoreType;
    std::shared_ptr<QzRectTree> tree = Trees().Get(index.slot);
    if (!tree) return false;
    if (index.readOnly) throw kStoreReadOnly;
    if (size != index.dataSize) throw kStoreSize;
    // The braces put the bounds into key order, both x values before both y values. The tree
    // answers false for a NaN bound or a record too large for a page.
    return tree->Insert({xmin, xmax, ymin, ymax}, record, size);
}

bool Qzspndx_Store(QzSpatialIndex index, double x, double y, void* record, int size)
{
    if (index.type != 1) throw kStoreType;
    std::shared_ptr<QzGridPointIndex> grid = Grids().Get(index.slot);
    if (!grid) return false;
    // Create and Open leave readOnly false for a grid, so their handles pass this check and the
    // answer comes from the grid's own Store.
    if (index.readOnly) throw kStoreReadOnly;
    if (size != index.dataSize) throw kStoreSize;
    return grid->Store(x, y, record, size);
}

namespace {

bool TreeSearch(QzRectTree* tree, const QzSpatialIndex& index, double xmin, double ymin, double xmax, double ymax,
                QzSpatialIndexCaller* caller, bool withRect)
{
    QzRectTree::Key q;
    if (!RoundQuery(xmin, ymin, xmax, ymax, &q)) return true;  // nothing to search for
    const bool ok = tree->Search(q, index.dataSize, [&](const QzRectTree::Key& k, const uint8_t* data, int size) {
        void* record = const_cast<uint8_t*>(data);
        // The key holds xmin, xmax, ymin, ymax, so elements 1 and 2 change places on the way to
        // the callback.
        if (withRect) caller->HitRect(k[0], k[2], k[1], k[3], record, size);
        else caller->Hit(record, size);
    });
    // A search can fail part-way, on an unreadable page or a record of another size; hits handed
    // out before that are not taken back.
    if (!ok) throw kSearchFetch;
    return true;
}

// Unlike the tree's, the grid's query is passed on unrounded, and a failed search is returned as
// false instead of thrown.
bool GridSearch(QzGridPointIndex* grid, double xmin, double ymin, double xmax, double ymax,
                QzSpatialIndexCaller* caller)
{
    return grid->Search(xmin, ymin, xmax, ymax, [caller](double x, double y, const void* record, int size) {
        caller->HitPoint(x, y, const_cast<void*>(record), size);
    });
}

}  // namespace

bool Qzspndx_RangeSearch(QzSpatialIndex index, double xmin, double ymin, double xmax, double ymax,
                         QzSpatialIndexCaller* caller)
{
    if (!caller) throw kSearchCaller;
    if (index.type == 1) {
        // The local shared_ptr keeps the grid alive until the last callback returns, even if a
        // callback closes the index.
        std::shared_ptr<QzGridPointIndex> grid = Grids().Get(index.slot);
        return grid ? GridSearch(grid.get(), xmin, ymin, xmax, ymax, caller) : false;
    }
    if (index.type == 0) {
        std::shared_ptr<QzRectTree> tree = Trees().Get(index.slot);
        return tree ? TreeSearch(tree.get(), index, xmin, ymin, xmax, ymax, caller, false) : false;
    }
    throw kSearchType;
}

bool Qzspndx_RangeSearchRect(QzSpatialIndex index, double xmin, double ymin, double xmax, double ymax,
                             QzSpatialIndexCaller* caller)
{
    if (!caller) throw kSearchRectCaller;
    if (index.type != 0) throw kSearchRectType;
    std::shared_ptr<QzRectTree> tree = Trees().Get(index.slot);
    return tree ? TreeSearch(tree.get(), index, xmin, ymin, xmax, ymax, caller, true) : false;
}

bool Qzspndx_RangeSearchPoint(QzSpatialIndex index, double xmin, double ymin, double xmax, double ymax,
                              QzSpatialIndexCaller* caller)
{
    if (!caller) throw kSearchPointCaller;
    if (index.type != 1) throw kSearchPointType;
    std::shared_ptr<QzGridPointIndex> grid = Grids().Get(index.slot);
    return grid ? GridSearch(grid.get(), xmin, ymin, xmax, ymax, caller) : false;
}

bool Qzspndx_Print(const char* indexPath, int type, const char* outputPath)
{
    if (type != 0) throw kPrintType;
    if (!indexPath || !*indexPath) throw kPrintOpen;
    QzRectTree tree;
    // The file is opened here on its own, apart from the tables of open indexes, so entries that
    // an open handle still keeps in memory do not show up in the dump.
    if (tree.Open(vortana::ResolvePath(indexPath), false) != QzRectTree::OpenStatus::Ok) throw kPrintOpen;
    if (!outputPath || !*outputPath) {
        tree.Close();
        return false;
    }
    std::ofstream out(vortana::ResolvePath(outputPath), std::ios::out | std::ios::trunc);
    bool ok = out.is_open() && tree.Print(out);
    // Buffered text may reach the file only on close, so the stream state is tested after it; a
    // full disk can show up as late as this.
    out.close();
    if (out.fail()) ok = false;
    tree.Close();
    return ok;
}
