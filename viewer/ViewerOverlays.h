// The textured overlays laid over the 3D view after the scene and the
// fly-parameter block: the pulsing maker label with an optional text label,
// the crosshair at the centre, and the compass rose around the anchor of
// mouse driving. Pictures are painted into bitmaps, made textures, and drawn
// as screen-aligned quads with additive blending, so that their black pixels
// leave the view unchanged.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "CString.h"
#include "Gdi.h"
#include "Painter.h"

class CTexture;

// A rectangle of the normalised frame (x to the right, y upwards, -0.5..0.5).
struct COverlayQuad {
    float x0, y0, x1, y1;
};

// Paints a compass rose: two eight-point stars and the letters N, E, S, W.
class CCompassRose {
public:
    int m_cx = 0, m_cy = 0;
    int m_size = 0;                    // diameter of the large star
    uint32_t m_foreColor = 0x00FAC8;   // E, W and every second triangle (RGB(200,250,0))
    uint32_t m_backColor = 0x00B400;   // N, S and the other triangles (RGB(0,180,0))

    void Draw(CPainter& painter, double angleDegrees);
    void DrawStar(CPainter& painter, int size, double angleDegrees);
    // A point turned about the centre as the rose turns its corners
    // (window coordinates, y downwards).
    CPainterPoint Rotate(int x, int y, double angleDegrees) const;
};

// What the overlays read of the control in one frame.
struct COverlayFrame {
    int width = 1, height = 1;  // client size
    int displaceRight = 0, displaceBottom = 0;
    CString labelText;          // CopyrightLabel
    bool movieWriterOpen = false;
    bool mouseDriving = false;
    int anchorX = -1000, anchorY = -1000;
    // GetFlightAttitude's heading, when it answered TRUE.
    bool headingValid = false;
    double heading = 0;
};

class CViewerOverlays {
public:
    CViewerOverlays();
    ~CViewerOverlays();
    CViewerOverlays(const CViewerOverlays&) = delete;
    CViewerOverlays& operator=(const CViewerOverlays&) = delete;

    // The two flags of the hidden switch: crosshair, then maker label.
    void SetSwitches(bool crosshair, bool makerLabel)
    {
        m_crosshair = crosshair;
        m_makerLabel = makerLabel;
    }
    bool GetCrosshair() const { return m_crosshair; }
    bool GetMakerLabel() const { return m_makerLabel; }
    void SetColors(uint32_t fore, uint32_t back)
    {
        m_rose.m_foreColor = fore;
        m_rose.m_backColor = back;
    }

    // Drawn with the control's context current, in this order, after the
    // fly-parameter block.
    void DrawMakerLabel(const COverlayFrame& frame);
    void DrawCrosshair(const COverlayFrame& frame);
    void DrawMouseCompass(const COverlayFrame& frame);
    // All three in order (the frame's overlays after the fly block).
    void DrawAll(const COverlayFrame& frame);
    // Releases the textures (project unload, destruction; the context that
    // made them must be current).
    void Release();
    // The label text is painted again at the next frame (CopyrightLabel set).
    void ForgetLabelTexture();

    // Pulse of the maker label: one step; answers the new alpha.
    unsigned char PulseStep();
    unsigned char GetPulseAlpha() const { return m_pulseAlpha; }
    double GetCompassHeading() const { return m_compassHeading; }
    bool HasLabelTexture() const;
    bool HasCompassTexture() const;

    // The pictures, painted as the textures get them (tests look at them).
    static VortanaBitmap* PaintMakerLabel();
    static VortanaBitmap* PaintLabelText(const std::string& text);
    static VortanaBitmap* PaintCompass(const CCompassRose& colours, double heading);
    // Point size of the label text by its length.
    static double LabelPointSize(size_t length);
    // The quads (normalised frame).
    static COverlayQuad MakerQuad(const COverlayFrame& f);
    static COverlayQuad LabelQuad(const COverlayFrame& f);
    static COverlayQuad CrosshairQuad(const COverlayFrame& f);
    static COverlayQuad CompassQuad(const COverlayFrame& f);

private:
    bool m_crosshair = false;
    bool m_makerLabel = false;
    unsigned char m_pulseAlpha = 255;
    int m_pulseStep = -4;
    double m_compassHeading = 0;
    std::string m_paintedLabel;
    CCompassRose m_rose;
    std::unique_ptr<CTexture> m_maker, m_text, m_crosshairTexture, m_compass;
};

// The crosshair picture of resource 231: a 128 x 128 red sight of two
// circles, a centre dot and four ticks on black (32 bits, top-down).
VortanaBitmap* PaintCrosshairBitmap();
