// The annotation file of ANT2SQL and its grid: records of three lines (a
// text, a line of numbers, a second text), the extent of each annotation,
// the byte record stored per annotation, and the square grid whose cells
// gather the records they touch.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "CString.h"
#include "Collections.h"
#include "OrxExport.h"

struct AnnotationExtent {
    double xmin = 1e300, ymin = 1e300, xmax = -1e300, ymax = -1e300;
};

// The rectangle of a text of size h placed along (x1, y1)-(x2, y2): the line
// moved 2/3 h to its right and h to its left.
QZORX_API AnnotationExtent AnnotationExtentOf(double x1, double y1, double x2, double y2, double h);

class QZORX_API CAnnotationFile {
public:
    // The longest line kept, without its line end; the rest of a longer line
    // is skipped up to its line feed so the three-line records stay in step.
    static constexpr size_t kMaxLine = 1022;

    CAnnotationFile() = default;
    ~CAnnotationFile() { Close(); }
    CAnnotationFile(const CAnnotationFile&) = delete;
    CAnnotationFile& operator=(const CAnnotationFile&) = delete;

    // Reads the whole file into memory. False when it cannot be opened; a
    // read error ends the file as its end would.
    bool Open(const char* path);
    void Close();
    // Back to the first record (and the first line). The records already
    // read are kept: reading them again costs no parsing.
    void Rewind();
    // One line without its line end (a line feed, and a carriage return
    // before it). False at the end of the file. Lines have a cursor of their
    // own, apart from the records'.
    bool ReadLine(std::string& line);
    // The next record's extent. numbersRead: how many of the twelve numbers
    // its number line held (no extent below eleven). False when a line is
    // missing.
    bool ReadExtent(AnnotationExtent& extent, int& numbersRead);
    // The next record's extent and its bytes appended to record. False when a
    // line is missing or the number line holds fewer than eleven values.
    bool ReadRecord(AnnotationExtent& extent, std::vector<uint8_t>& record);

    // One record as read: its number line's values and where its two texts
    // lie in the file's bytes.
    struct Entry {
        AnnotationExtent extent;
        double x1 = 0, y1 = 0, x2 = 0, y2 = 0, h = 0, v6 = 0;
        uint32_t u[5] = {0, 0, 0, 0, 0};
        double v12 = 1.0;
        int count = 0;  // values read; -1 for none at all
        size_t text = 0, text2 = 0;
        uint16_t textLength = 0, text2Length = 0;
    };
    // The records ReadRecord would give from here on, taken at once: their
    // entries in file order, up to the first one ReadRecord refuses (read
    // past, as ReadRecord does). They stay valid until the file closes.
    struct Records {
        const Entry* first = nullptr;
        size_t count = 0;
    };
    Records TakeRecords();
    // A record's bytes as ReadRecord appends them, and their number.
    void AppendRecord(const Entry& e, std::vector<uint8_t>& out) const;
    static size_t RecordSize(const Entry& e);

private:
    // The next line's start and length by the line rules, from pos.
    bool NextLine(size_t& pos, size_t& start, size_t& length) const;
    // The next record; the first call parses them all, once. Null when a
    // line is missing.
    const Entry* Next();
    // Every record of the file at once, the number lines read in parallel.
    void ParseAll();
    static constexpr size_t kRecordsPerWorker = 8192;
    std::vector<char> m_Data;
    bool m_Open = false;
    // Records parsed (all of the file's once m_Complete) and the next one to
    // hand out.
    std::vector<Entry> m_Entries;
    size_t m_Next = 0, m_LinePos = 0;
    bool m_Complete = false;
};

// The column-major grid over the annotations' extent: cells of one size
// starting at the extent's lower-left corner, as many as fit below its upper
// and right edges (the last ones reaching past them).
class QZORX_API CAnnotationGrid {
public:
    struct Cell {
        double xmin, ymin, xmax, ymax;
        std::vector<uint8_t> bytes;
        long records = 0;
    };
    // False when more than maxCells cells would be needed.
    bool Build(const AnnotationExtent& total, double cellSize, long long maxCells);
    // Appends the record to every cell its extent touches (borders count).
    void Add(const AnnotationExtent& extent, const std::vector<uint8_t>& record);
    // Every record the file's ReadRecord would give from here on, added as
    // Add adds them one after another (the same bytes in each cell, in file
    // order), the cells shared out among threads. The number of records.
    long AddRecords(CAnnotationFile& file);

    long Columns() const { return static_cast<long>(m_Left.size()); }
    long Rows() const { return static_cast<long>(m_Bottom.size()); }
    std::vector<Cell>& Cells() { return m_Cells; }

private:
    // The columns [c0, c1) and rows [r0, r1) an extent touches.
    struct Span {
        size_t c0, c1, r0, r1;
    };
    Span SpanOf(const AnnotationExtent& e) const;
    // Records a thread takes at least: fewer go on one thread.
    static constexpr size_t kRecordsPerThread = 16384;
    std::vector<double> m_Left, m_Bottom;
    double m_dSize = 0;
    std::vector<Cell> m_Cells;
};

// Cells above which ANT2SQL refuses a grid (4,000,000 by default).
QZORX_API void SetAnnotationCellLimit(long long cells);
QZORX_API long long AnnotationCellLimit();
