// The events of the catalogue control, with their dispatch ids.
#pragma once

#include <cstdint>

#include "CString.h"

using PINDRA_COLORREF = uint32_t;  // 0x00BBGGRR

class IPindraEvents {
public:
    virtual ~IPindraEvents() = default;
    virtual void CursorOnLayer(const CString& /*Name*/, const CString& /*Title*/, const CString& /*Abstract*/) {}  // 1
    virtual void CursorOnNothing() {}                                                                                 // 2
    virtual void VelkThemesChanged() {}                                                                               // 3
    virtual void EditColorAndDescription(const CString& /*ThemeName*/, PINDRA_COLORREF* /*Color*/,
                                         CString* /*Description*/, long* /*Spessore*/, long* /*Tipologia*/) {}        // 4
    virtual void VelkLegendItemPopup(const CString& /*ThemeName*/, long /*ItemIndex*/) {}                             // 5
    virtual void VelkThemePopup(const CString& /*ThemeName*/) {}                                                      // 6
};
