/*
 * Rebuilds a label set from the map control's answer: each item the parser returns becomes one
 * label with place, cell and text.
 */
#include "ThemeLabels.h"

#include "QzlText.h"

namespace {

// X or Y times 0.00002 truncated toward zero, kept inside 32 bits.
int32_t Cell(double v)
{
    const double c = v * 0.00002;
    // Casting a double outside the int32_t range is undefined, so both bounds are tested first; an
    // X of 1512345 gives cell 30.
    if (c >= 2147483647.0) return 2147483647;
    if (c <= -2147483648.0) return -2147483647 - 1;
    return static_cast<int32_t>(c);
}

}  // namespace

void CThemeLabels::Fill(const std::string& answer)
{
    m_shown.clear();
    m_labels.clear();
    m_labels.reserve(4096);
    for (const qzl::RangeItem& item : qzl::ParseAttributeRange(answer)) {
        CThemeLabel l;
        l.m_dX = item.x;
        l.m_dY = item.y;
        l.m_nCellX = Cell(item.x);
        l.m_nCellY = Cell(item.y);
        l.m_strText = item.text.c_str();
        // The size before the push numbers the labels consecutively, so a label's index is its id
        // less m_nFirstId.
        l.m_nId = m_nFirstId + static_cast<int32_t>(m_labels.size());
        m_labels.push_back(std::move(l));
    }
    m_labels.shrink_to_fit();
    m_shown.rehash(17 + static_cast<size_t>(1.25 * static_cast<double>(m_labels.size())));
}
