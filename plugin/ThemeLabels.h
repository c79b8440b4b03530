// The labels of one overlay theme: a place and a text per feature, read from
// the map control's attribute-range answer. The locator thread of the main
// control reads them while the window thread fills them, so every access to
// the labels, the map of shown points of interest, the colour, the dimension
// and the active flag happens under the set's lock.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "CString.h"
#include "PluginApi.h"

using COLORREF = uint32_t;

class PLUGIN_API CThemeLabel {
public:
    double m_dX = 0, m_dY = 0;
    // 50 km cells: X and Y times 0.00002, truncated toward zero.
    int32_t m_nCellX = 0, m_nCellY = 0;
    double m_dZ = -100000.0;
    double m_dDistance = 1e300;
    CString m_strText;
    int32_t m_nId = 0;
};

class PLUGIN_API CThemeLabels {
public:
    explicit CThemeLabels(int firstId) : m_nFirstId(firstId) {}

    void Lock() { m_mu.lock(); }
    void Unlock() { m_mu.unlock(); }
    std::mutex& Mutex() { return m_mu; }

    // Fills the set from an answer of the map control (the caller holds the
    // lock): the labels and the shown map emptied, then one label per line
    // after the first whose X and Y read and are not 0, with the value's
    // words joined by single blanks; ids from the first id on.
    void Fill(const std::string& answer);
    // Labels, in answer order; the lock must be held.
    std::vector<CThemeLabel> m_labels;
    // Ids of the labels' points of interest now shown in the viewers.
    std::unordered_map<int, int> m_shown;
    int m_nDimension = 10;
    COLORREF m_colour = 16777215;
    int m_bActive = 0;
    int m_nFirstId;
    // How many ids from the first one belong to the set: a refill with more
    // labels than that takes a fresh range, so ids never run into the next
    // set's.
    int m_nIdRange = 0;

private:
    std::mutex m_mu;
};
