// State of the control's hidden methods and of its raster overlay: the map
// server settings of the last RasterOverlay that named a server (the
// password held in memory only, wiped when replaced or destroyed) and the
// two overlay switches of the second hidden method.
#pragma once

#include "CString.h"

struct CRasterOverlaySettings {
    CString url;
    long type = -1;
    CString layers;
    CString user;
    CString password;
    long imageType = -1;
    long imageQuality = -1;
    CString srs;

    CRasterOverlaySettings() = default;
    CRasterOverlaySettings(const CRasterOverlaySettings&) = delete;
    CRasterOverlaySettings& operator=(const CRasterOverlaySettings&) = delete;
    ~CRasterOverlaySettings() { WipePassword(); }
    void WipePassword();
};

struct CViewerPeriphery {
    CRasterOverlaySettings raster;
    bool crosshair = false;
    bool makerLabel = false;
};

// The hidden methods' access strings are settings of "Vortana3DViewer.ini",
// section "ACCESS": key "Qzpri3" (23 letters or digits) and key "Qzpri4"
// (27). There is no built-in value: unset or malformed, the method stays
// closed. `given` must equal the configured text exactly; the comparison
// takes the same time wherever the texts differ.
bool HiddenAccessMatches(int method, const char* given);
