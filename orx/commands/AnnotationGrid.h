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

    bool Open(const char* path);
    void Close();
    void Rewind();
    // One line without its line end (a line feed, and a carriage return
    // before it). False at the end of the file.
    bool ReadLine(std::string& line);
    // The next record's extent. numbersRead: how many of the twelve numbers
    // its number line held (no extent below eleven). False when a line is
    // missing.
    bool ReadExtent(AnnotationExtent& extent, int& numbersRead);
    // The next record's extent and its bytes appended to record. False when a
    // line is missing or the number line holds fewer than eleven values.
    bool ReadRecord(AnnotationExtent& extent, std::vector<uint8_t>& record);

private:
    bool ReadThree(std::string& text, std::string& numbers, std::string& text2);
    bool Fill();
    std::FILE* m_File = nullptr;
    // The file is read by blocks; lines are cut out of the block.
    std::vector<char> m_Buffer;
    size_t m_Pos = 0, m_Len = 0;
    // The three lines of the record being read, kept to reuse their storage.
    std::string m_Text, m_Numbers, m_Text2;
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

    long Columns() const { return static_cast<long>(m_Left.size()); }
    long Rows() const { return static_cast<long>(m_Bottom.size()); }
    std::vector<Cell>& Cells() { return m_Cells; }

private:
    std::vector<double> m_Left, m_Bottom;
    double m_dSize = 0;
    std::vector<Cell> m_Cells;
};

// Cells above which ANT2SQL refuses a grid (4,000,000 by default).
QZORX_API void SetAnnotationCellLimit(long long cells);
QZORX_API long long AnnotationCellLimit();
