// Grid point index: index type 1 of the spatial index library (".ori" of point
// themes). Points with a fixed-size record each, grouped by the square cell of
// a regular grid. Built in one pass (Create, Store..., Close) with a memory
// buffer per cell that spills to a cell file every 16 KB; afterwards only read,
// through a read-only mapping of the whole file.
//
// File: uint32 magic 0x00523851, uint32 record count, uint32 dataSize, double
// originX, originY, cellSize, uint32 cell count; a 24-byte directory entry per
// cell (int32 ix, iy, uint32 count, 4 bytes without meaning, uint64 offset);
// then each cell's records together: float dx, dy from the origin and the
// record bytes.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace qzndx {

class QzGridPointIndex {
public:
    static constexpr uint32_t kMagic = 0x00523851;
    static constexpr int kHeaderSize = 40;
    static constexpr int kDirectoryEntrySize = 24;
    static constexpr size_t kSpillBytes = 16384;
    static constexpr size_t kBuildBuckets = 2921;

    using HitFn = std::function<void(double x, double y, const void* record, int size)>;

    QzGridPointIndex() = default;
    ~QzGridPointIndex();
    QzGridPointIndex(const QzGridPointIndex&) = delete;
    QzGridPointIndex& operator=(const QzGridPointIndex&) = delete;

    // Starts a build. The final file is written under a sibling name and
    // renamed over the path at Close, so an existing index stays until the new
    // one is complete. Cell files go to a private folder made for this index.
    bool Start(const std::filesystem::path& path, double originX, double originY, double cellSize, int dataSize);
    // Appends one point. False when the point cannot be placed (not a number)
    // or a spill to the cell file did not complete.
    bool Store(double x, double y, const void* record, int size);
    bool Building() const { return m_output != nullptr; }

    bool Open(const std::filesystem::path& path);
    bool Mapped() const { return m_view != nullptr; }
    int DataSize() const { return m_dataSize; }

    // Build: writes the final file (false when any write failed; the file at
    // the path is then left as it was). Opened: releases the mapping.
    bool Close();

    // Points of the rectangle widened by 0.2 cell on every side, cell by cell
    // (ix, then iy, ascending), in file order within a cell. False when the
    // index is not opened.
    bool Search(double xmin, double ymin, double xmax, double ymax, const HitFn& hit) const;

    // Cell of a coordinate: truncation toward zero, so cell 0 spans two cell
    // widths around the origin axis. Values beyond the 32-bit range saturate.
    static int32_t CellOf(double offset, double cellSize);

private:
    struct Cell {
        int32_t ix = 0, iy = 0;
        std::string fileName;
        std::FILE* file = nullptr;
        uint64_t spilled = 0;
        std::vector<uint8_t> buffer;
        uint32_t count = 0;
        bool spillFailed = false;
    };
    struct DirEntry {
        int32_t ix, iy;
        uint32_t count;
        uint64_t offset;
    };

    void ReleaseBuild();
    void ReleaseMapping();
    bool Finish();
    static size_t Bucket(int32_t ix, int32_t iy, size_t buckets);

    // Build state.
    std::filesystem::path m_path;
    std::filesystem::path m_partPath;   // the sibling being written
    std::filesystem::path m_cellFolder; // private folder of the cell files
    std::string m_cellBase;
    double m_originX = 0, m_originY = 0, m_cellSize = 10.0;
    int m_dataSize = 4;
    std::FILE* m_output = nullptr;
    std::vector<std::vector<std::unique_ptr<Cell>>> m_cells;

    // Opened state.
    int m_fd = -1;
    const uint8_t* m_view = nullptr;
    uint64_t m_fileSize = 0;
    uint32_t m_recordCount = 0;
    std::vector<DirEntry> m_lookup;  // sorted by (ix, iy), first entry of a key wins
};

}  // namespace qzndx
