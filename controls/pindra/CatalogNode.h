// The record behind a catalogue tree item: a layer, theme, map or root.
#pragma once

#include <utility>
#include <vector>

#include "CatalogTree.h"
#include "CString.h"

struct CatalogNode {
    CatalogNode* parent = nullptr;
    CString Name;
    CString Title;
    CString Abstract;
    CString SRS;
    long checked = 0;
    HTREEITEM item = nullptr;
    // WMS: the styles (Name, Title); map server: the map's layers (name,
    // "1"/"0" shown by default).
    std::vector<std::pair<CString, CString>> pairs;
    long selectedPair = -1;
};
