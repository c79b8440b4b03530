// Disk R-tree of rectangles with a fixed-size record per rectangle: index type 0
// of the spatial index library (".ndx" beside shapefiles, ".ori" of line and
// polygon themes).
//
// File: pages of 8192 bytes, page 0 the header, page 1 always the root.
// Tree page: page number, free bytes, end of the used record area, slot count,
// then the record area growing upward from offset 16 and the slot table
// growing downward from offset 8188. Slot 0 holds the page's header record
// (root page, level); slots 1.. hold entries: key length, data length, child
// page, key (xmin, xmax, ymin, ymax as doubles), data. Pages go through a pool
// of buffers growing to 8192 (64 MiB), so that a tree being built stays in
// memory; beyond, a buffer not used lately is reused. Changed pages reach the
// file when their buffer is reused and at close, in page order. A tree opened
// to read keeps instead up to as many pages decoded for searching (keys,
// children and records side by side, no bigger than the page), so that it
// answers repeated windows without reading or parsing its pages again.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace qzndx {

class QzRectTree {
public:
    static constexpr int kPageSize = 8192;
    // The smallest pool that ever made sense (a descent and its neighbours),
    // and the one a tree is opened with.
    static constexpr int kPoolPages = 17;
    static constexpr int kOpenPoolPages = 8192;
    // Page offsets are kept as 32-bit signed values, so a file ends at 2 GiB.
    static constexpr uint32_t kMaxPages = 262144;
    static constexpr int kRectExtensionId = 1;
    static constexpr int kKeyLength = 32;
    // Free bytes of an empty tree page once its header record is in place.
    static constexpr int kEmptyPageFree = 8160;
    // Entries whose bounds a search of a tree opened to read tests at once.
    static constexpr int kKeyRun = 16;

    enum class OpenStatus { Ok, CannotOpen, WrongType };

    // Key order on disk: xmin, xmax, ymin, ymax.
    using Key = std::array<double, 4>;
    // One hit: the stored key and the stored record bytes.
    using HitFn = std::function<void(const Key& key, const uint8_t* data, int size)>;

    QzRectTree() = default;
    ~QzRectTree();
    QzRectTree(const QzRectTree&) = delete;
    QzRectTree& operator=(const QzRectTree&) = delete;

    // Writes a new two-page tree file (header page, empty root leaf). The file
    // is written under a sibling name and renamed over the path, so whatever
    // was there stays until the new file is complete.
    static bool CreateFile(const std::filesystem::path& path);

    OpenStatus Open(const std::filesystem::path& path, bool readOnly);
    // Writes back the changed pages and the header page (not when read-only)
    // and closes the file. False when any write of this tree failed.
    bool Close();
    bool IsOpen() const { return m_fd >= 0; }
    bool ReadOnly() const { return m_readOnly; }
    uint32_t PageCount() const { return m_pageCount; }
    // The most page buffers, or decoded pages of a tree opened to read, the
    // open tree uses (at least 2; pages beyond go back to the file, those not
    // used lately first).
    void SetPoolLimit(size_t pages) { m_poolLimit = std::max<size_t>(pages, 2); }

    // From now on, on a tree that holds no entry, inserted entries are kept
    // and packed into pages all at once (sort-tile-recursive: slices by x,
    // pages by y within a slice, then the levels above alike) when the tree
    // is next searched, printed or closed: a tree built from a full set then
    // takes one pass instead of a descent and splits per entry, and its
    // pages overlap little. The file's layout is the one inserts give.
    // Gathering stops (what is kept is packed) before it would hold much
    // memory or come near the page limit.
    void GatherInserts();

    // Inserts one entry. False when the tree is read-only, the entry can never
    // fit a page, the file would grow past kMaxPages (nothing is changed then),
    // or a page could not be read or written.
    bool Insert(const Key& key, const void* data, int size);

    // Reports every leaf entry whose rectangle overlaps the query rectangle,
    // bounds included, depth first in slot order. dataSize is the record size
    // the caller expects; a stored record of another size, an unreadable page
    // or a damaged page ends the search with false.
    bool Search(const Key& query, int dataSize, const HitFn& hit);

    // Text dump of the whole tree, depth first from the root.
    bool Print(std::ostream& out);

    struct Entry {
        Key key;
        uint32_t child = 0;
        std::vector<uint8_t> data;
        int RecordLength() const { return 8 + kKeyLength + static_cast<int>(data.size()); }
    };

private:
    struct Frame {
        uint32_t page = 0;
        bool used = false;
        bool dirty = false;
        // Used since the reuse of buffers last passed this one.
        bool recent = false;
        alignas(8) uint8_t bytes[kPageSize];
    };
    // A page of a tree opened to read (its pages never change), decoded
    // once for searching, in place of its bytes: the bounds of each run of
    // kKeyRun entries, then the entries' keys, both as xmin, -xmax, ymin,
    // -ymax, so that one comparison of four lanes against the query's xmax,
    // -xmin, ymax, -ymin tells an overlap and a search skips the runs it
    // misses; then the child page of each entry of an internal page, or the
    // records of a leaf one after the other. A search reads nothing else of
    // the page, and the hits of a leaf go out straight from here (the node
    // is held while they do, so a search from inside a hit leaves it).
    struct Node {
        uint32_t page = 0;
        bool used = false;
        bool recent = false;  // as for a frame
        int pins = 0;         // searches handing out this leaf's hits
        int level = 0;
        int count = 0;        // entries
        // The length of every record of a leaf, or -1 when they differ:
        // then each entry has its record's offset and length in a copy of
        // the page's record area.
        int dataLength = 0;
        size_t tailAt = 0;  // byte offset of the children or records
        const uint8_t* Mem() const { return big.empty() ? inline_ : big.data(); }
        uint8_t* Mem() { return big.empty() ? inline_ : big.data(); }
        // Room for any page laid out as the tree writes them; a damaged page
        // whose slots overlap may need more.
        alignas(64) uint8_t inline_[kPageSize];
        std::vector<uint8_t> big;
    };
    struct Todo {
        uint32_t page;
        int level;
    };
    bool SearchNodes(const Key& query, int dataSize, const HitFn& hit);
    Node* NodeFor(uint32_t page);
    void DropNodes();
    bool Decode(Node* node, const uint8_t* p);
    uint8_t* Fetch(uint32_t page);
    Frame* FetchFrame(uint32_t page);
    uint8_t* NewPage(uint32_t* pageNo);
    Frame* FrameFor(uint32_t page, bool load);
    bool WriteFrame(Frame& f);
    bool WriteHeaderPage();
    bool ReadPageRaw(uint32_t page, uint8_t* buf);
    bool WritePageRaw(uint32_t page, const uint8_t* buf);
    bool WritePagesRaw(Frame* const* frames, size_t n);
    bool PageIsSound(const uint8_t* p, uint32_t pageNo) const;
    bool PrintPage(std::ostream& out, uint32_t page, int expectLevel);
    bool ReadEntries(uint32_t page, int* level, std::vector<Entry>* entries);
    bool WritePage(uint32_t page, int level, const std::vector<Entry>& entries);
    bool WriteRun(const uint8_t* bytes, uint32_t firstPage, size_t pages);
    void MarkDirtyPage(uint32_t page);
    static size_t SplitEntries(std::vector<Entry>& entries);
    bool PackGathered();

    std::filesystem::path m_path;
    int m_fd = -1;
    bool m_readOnly = false;
    bool m_writeFailed = false;
    uint32_t m_pageCount = 0;
    uint32_t m_freeHead = 0;
    size_t m_hand = 0;  // the next buffer the reuse looks at
    std::vector<std::unique_ptr<Frame>> m_pool;  // fixed in place: pages are handed out by address
    std::vector<Frame*> m_where;                 // each page's buffer, when it has one
    size_t m_poolLimit = kPoolPages;
    // Decoded pages of a tree opened to read, reused like the frames.
    std::vector<std::unique_ptr<Node>> m_nodes;
    std::vector<Node*> m_nodeOf;  // each page's node, when it has one
    size_t m_nodeHand = 0;
    int m_searching = 0;  // searches under way (one may run inside another's hit)
    // Nodes of a tree closed from inside a hit, kept until its search ends.
    std::vector<std::unique_ptr<Node>> m_retired;
    std::vector<Todo> m_todo;  // the outermost search's pages to visit
    bool m_gathering = false;
    // The gathered entries side by side: keys, and their records' bytes
    // end to end (one allocation for all, not one per entry).
    std::vector<Key> m_gatheredKeys;
    std::vector<uint8_t> m_gatheredData;
    std::vector<uint64_t> m_gatheredEnds;
    uint64_t m_gatheredBytes = 0;  // their footprints in pages
};

}  // namespace qzndx
