// Feeds the spatial index library an arbitrary index file: opens it as the
// given type (an R-tree of rectangles or a grid of points, 8-byte records),
// runs every kind of search over a few windows, prints an R-tree, and for
// an R-tree opened for writing stores one more rectangle and searches again.
// The seeds are indexes the library built itself (VORTANA_FUZZ_WRITE_SEEDS).
#include <cstdint>
#include <cstdlib>
#include <filesystem>

#include "FuzzFiles.h"
#include "QzSpatialIndex.h"

#ifndef QZSPNDX_FUZZ_TYPE
#define QZSPNDX_FUZZ_TYPE 0
#endif

namespace fz = vortana::fuzz;
namespace fs = std::filesystem;

namespace {

constexpr int kType = QZSPNDX_FUZZ_TYPE;
constexpr int kDataSize = 8;

class Counter : public QzSpatialIndexCaller {
public:
    int Hit(void* record, int size) override { return Check(record, size); }
    int HitRect(double, double, double, double, void* record, int size) override { return Check(record, size); }
    int HitPoint(double, double, void* record, int size) override { return Check(record, size); }
    long hits = 0;

private:
    // The size handed over is the file's own record size (the one given to
    // Open is not checked against the file, so callers go by this one):
    // every byte of it must be readable.
    int Check(void* record, int size)
    {
        if (size < 0 || (size > 0 && !record)) std::abort();
        const auto* bytes = static_cast<const uint8_t*>(record);
        unsigned sum = 0;
        for (int i = 0; i < size; ++i) sum += bytes[i];
        checksum += sum;
        ++hits;
        return 1;
    }
    unsigned checksum = 0;
};

void Searches(QzSpatialIndex index)
{
    const double windows[][4] = {{-1e300, -1e300, 1e300, 1e300}, {0, 0, 100, 100}, {25, 25, 26, 26},
                                 {100, 100, 0, 0}, {-5, -5, -1, -1}};
    for (const auto& w : windows) {
        Counter c;
        Qzspndx_RangeSearch(index, w[0], w[1], w[2], w[3], &c);
        if (kType == 0) {
            Qzspndx_RangeSearchRect(index, w[0], w[1], w[2], w[3], &c);
        } else {
            Qzspndx_RangeSearchPoint(index, w[0], w[1], w[2], w[3], &c);
        }
    }
}

void WriteSeeds(const fs::path& out)
{
    for (int count : {3, 40, 400}) {
        const fs::path file = fz::Folder() / "seed.ndx";
        fs::remove(file);
        QzSpatialIndex index = Qzspndx_Create(file.c_str(), kType, kDataSize, 0, 0, 100, 100);
        if (!Qzspndx_IsValid(index)) std::abort();
        for (int i = 0; i < count; ++i) {
            const double x = (i * 37 % 100), y = (i * 61 % 100);
            int64_t record = i;
            if (kType == 0) {
                Qzspndx_Store(index, x, y, x + 1 + i % 7, y + 1 + i % 5, &record, kDataSize);
            } else {
                Qzspndx_Store(index, x, y, &record, kDataSize);
            }
        }
        if (!Qzspndx_Close(index)) std::abort();
        fs::copy_file(file, out / ("built-" + std::to_string(count)), fs::copy_options::overwrite_existing);
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fz::WriteSeedsIfAsked(WriteSeeds);
    return 0;
}

// Closes an opened index however the calls on it end: a search or a store
// that throws leaves the handle open (the caller may go on using it), so
// skipping the close would keep its page pool for the rest of the run.
class Opened {
public:
    explicit Opened(QzSpatialIndex index) : m_index(index) {}
    ~Opened()
    {
        try {
            if (Qzspndx_IsValid(m_index)) Qzspndx_Close(m_index);
        } catch (const char*) {
        }
    }
    Opened(const Opened&) = delete;
    Opened& operator=(const Opened&) = delete;
    QzSpatialIndex get() const { return m_index; }

private:
    QzSpatialIndex m_index;
};

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const fs::path file = fz::Folder() / "in.ndx";
    const fs::path dump = fz::Folder() / "dump.txt";
    fz::WriteFile(file, std::string_view(reinterpret_cast<const char*>(data), size));
    try {
        Opened index(Qzspndx_Open(file.c_str(), kType, kDataSize, true));
        if (Qzspndx_IsValid(index.get())) Searches(index.get());
    } catch (const char*) {
    }
    if (kType == 0) {
        try {
            Qzspndx_Print(file.c_str(), kType, dump.c_str());
        } catch (const char*) {
        }
        try {
            Opened index(Qzspndx_Open(file.c_str(), kType, kDataSize, false));
            if (Qzspndx_IsValid(index.get())) {
                int64_t record = 77;
                Qzspndx_Store(index.get(), 10, 10, 12, 12, &record, kDataSize);
                Searches(index.get());
            }
        } catch (const char*) {
        }
    }
    return 0;
}
