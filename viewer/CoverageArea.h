// The territory for which terrain data exists, as a set of square cells of
// the national grid. The scene asks every frame whether the camera is over a
// covered cell before it keeps the camera above the ground.
#pragma once

#include <cstdint>
#include <string_view>
#include <unordered_set>

#ifndef VIEWER_API
#define VIEWER_API __attribute__((visibility("default")))
#endif
#ifndef TRUE
#define TRUE 1
#define FALSE 0
#endif
using BOOL = int;

class VIEWER_API CCoverageArea {
public:
    static constexpr double kOriginX = 300000.0;
    static constexpr double kOriginY = 3892000.0;
    static constexpr double kCellSide = 7200.0;
    // Columns 0..999 keep the key column + 1000 x row unambiguous.
    static constexpr int kMaxColumn = 999;
    static constexpr int kMaxRow = 4294966;

    // Key of the cell holding the point: column + 1000 x row, both divisions
    // truncated toward zero. FALSE for a point outside the grid's key range
    // (or not a number), which no cell covers.
    static bool CellKey(double x, double y, uint32_t& key);

    // Adds the cells of a list of "column row" lines; lines that are not two
    // integers in range are skipped. Answers the number of cells taken.
    int LoadFromText(std::string_view text);
    // The same from a file; FALSE when it cannot be read.
    bool LoadFromFile(const char* path);

    bool Contains(double x, double y) const;
    bool ContainsCell(int column, int row) const;
    int GetCellCount() const { return static_cast<int>(m_cells.size()); }

    // The process-wide set, built on first use (once, whatever the number of
    // threads asking at the same time): from the file named by the profile
    // setting [COVERAGE] CellList of "Vortana3DViewer.ini" when it names a
    // readable list, else from the list built into the library.
    static const CCoverageArea& Shared();
    // How many times the process-wide set was built (1 after first use).
    static int SharedBuildCount();
    // The built-in list.
    static std::string_view BuiltInCellList();

private:
    std::unordered_set<uint32_t> m_cells;
};

// TRUE when the point (national grid) lies in a covered cell.
VIEWER_API BOOL IsInCoverageArea(double x, double y);
