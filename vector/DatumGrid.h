// Sheet grids of the Roma40 -> ED50 and Roma40 -> WGS84 shifts, read from
// the ".gr1"/".gr2" files of the data folder's "Griglie" when the library
// loads and kept, read-only, until it unloads.
#pragma once

#include <vector>

#include "CString.h"

class DatumGrid {
public:
    // 1 when the file was read to its last line (149 lines for a sheet grid
    // whose header holds "FOGLIO", else 69); 0 when it cannot be opened or
    // ends early. The record is reset first.
    int Read(const char* path);
    void Reset();

    bool Covers(double longitude, double latitude) const;
    // Bilinear value of block (1 to 4) at the position; false outside the
    // record or on its east or north edge.
    bool LookUp(int block, double longitude, double latitude, double* value) const;

    int kind = 0;  // 1: 6 x 6 sheet grid, 0: 4 x 4 grid
    std::vector<double> blocks[4];  // degrees, row by row from the south-west node
    double west = 0, south = 0, east = 0, north = 0;
};

// Empties the set and reads every "*.gr1" then every "*.gr2" file of
// CartellaDati()/Griglie (names matched regardless of case, sorted by name
// within each list), keeping those that read.
void LoadDatumGrids();
// The same from another folder.
void LoadDatumGridsFrom(const CString& folder);
void UnloadDatumGrids();
size_t DatumGridCount();

// The first loaded record covering the point, or null.
const DatumGrid* FindDatumGrid(double longitude, double latitude);

// Degrees in and out; outputs written only on success (1).
int GridShiftRoma40ToED50(double longitude, double latitude, double* outLongitude, double* outLatitude);
int GridShiftED50ToRoma40(double longitude, double latitude, double* outLongitude, double* outLatitude);
int GridShiftRoma40ToWGS84(double longitude, double latitude, double* outLongitude, double* outLatitude);
int GridShiftWGS84ToRoma40(double longitude, double latitude, double* outLongitude, double* outLatitude);
int GridChainED50ToWGS84(double longitude, double latitude, double* outLongitude, double* outLatitude);
int GridChainWGS84ToED50(double longitude, double latitude, double* outLongitude, double* outLatitude);
