// The labels theme: signs standing on the terrain, each a panel carrying a
// text held up by a post, placed along a segment in map coordinates. A theme
// is a text file ".lbl" below the theme folder's "Labels" folder with its two
// pictures in "Labels\Texture". Besides drawing, the theme's files are made
// from a label text file (Import), edited one number at a time (AdjustLabel),
// turned into viewpoint files (WriteLabelViewpoints) and removed.
#pragma once

#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "CString.h"
#include "GlOutlineFont.h"
#include "Identify.h"
#include "Texture.h"
#include "TinElement.h"
#include "scene/Matrix4f.h"

class CSceneExtents;
class CTinMesh;

CString GetLabelsThemeFile(const char* themeFolder, const char* themeName);
CString GetLabelsTextureFolder(const char* themeFolder);
CString GetLabelsTexturePath(const char* themeFolder, const char* imageName);

// The first line of a ".lbl" file. Image names are empty when the file says
// "?"; colours pack red + green * 256 + blue * 65536.
struct CLabelsHeader {
    CString m_image1, m_image2;
    double m_value3 = 0;
    int m_anchorMode = 0;  // -1 start of the segment, 0 its middle, 1 its end
    unsigned m_colourA = 0, m_colourB = 0;
    unsigned m_value7 = 0;  // 0..255
    unsigned m_value8 = 0;
    double m_value9 = 0, m_value10 = 0, m_value11 = 0;
    unsigned m_value12 = 0;
};

// One label of a ".lbl" file: two texts, seven reals (the segment x1, y1,
// x2, y2 first), five unsigned numbers and the value the keyboard editing
// steps.
struct CLabelRecord {
    CString m_text1, m_text2;
    double m_reals[7] = {0, 0, 0, 0, 0, 0, 0};
    unsigned m_numbers[5] = {0, 0, 0, 0, 0};
    double m_adjust = 0;
};

// Record functions: FALSE at the end of the file or on a line that does not
// hold the fields (12 for a header, 12 or 13 numbers for a record).
BOOL ReadLabelsHeader(std::FILE* fp, CLabelsHeader& header);
BOOL WriteLabelsHeader(std::FILE* fp, const CLabelsHeader& header);
BOOL ReadLabelRecord(std::FILE* fp, CLabelRecord& record);
BOOL WriteLabelRecord(std::FILE* fp, const CLabelRecord& record);
// One record of a label text file (first text, 11 or 12 numbers, second
// text) written as a ".lbl" record without the adjustable value.
BOOL ConvertLabelRecord(std::FILE* in, std::FILE* out);

// Copies an image into the texture folder under a new unique name "TS...."
// with the source's extension, with sides made powers of two; outName gets
// "title.extension". FALSE (outName empty) when the source cannot be read or
// written there.
BOOL CopyLabelImage(const char* sourcePath, const char* textureFolder, CString& outName);
// Saves the image at destination, resized to the nearest powers of two of
// its sides when they are not already.
BOOL CopyImagePowerOfTwo(const char* sourcePath, const char* destinationPath);

// One viewpoint file per record with both texts, in outputFolder, named
// after the first text, looking at the label's anchor point from distance
// metres away in the direction of yaw, heightAboveGround over the terrain.
BOOL WriteLabelViewpoints(const char* labelsFile, const char* outputFolder, CTinMesh* terrain, MeshType level,
                          double heightAboveGround, double distance, double yaw, double pitch, double roll,
                          double cameraH, double cameraV);

// min(255, (2 - f) * alpha) with f clamped to 0..1: a darker shade draws a
// label more opaque.
int ShadeAlpha(int alpha, double f);

// The terrain tiles under a square (scene units) appended to tiles. The
// scene supplies it; without one no tile is found and no label is accepted.
using LabelTileLookup =
    std::function<void(double xmin, double ymin, double xmax, double ymax, std::vector<const void*>& tiles)>;
void SetLabelTileLookup(LabelTileLookup lookup);

class CLabel {
public:
    CLabel() = default;
    ~CLabel() = default;
    CLabel(const CLabel&) = delete;
    CLabel& operator=(const CLabel&) = delete;

    // Colours are RGB words (red in the low byte). FALSE for an anchor mode
    // other than -1, 0, 1, an upright angle (cosine 0), a text without
    // width, no terrain height at the anchor point or no tile under it.
    BOOL Init(const char* text, MeshType level, double x1, double y1, double x2, double y2, double panelHeight,
              double angle, double baseHeight, unsigned textColour, unsigned postColour, unsigned panelColour,
              int alpha, double textFractionT, double textFractionU, double postHalfWidth, int anchorMode,
              CGlOutlineFont* font, const CSceneExtents* ext, CTinMesh* terrain, CTexture* panelTexture,
              CTexture* postTexture);
    // FALSE while a highlighted label blinks off.
    BOOL Draw(const CMatrix4f& modelView, double f, CIdentify* identify, int facing);
    BOOL SetHighlight(int on);

    CString m_text;
    float m_x = 0, m_y = 0, m_z = 0;
    float m_panel[4] = {0, 0, 0, 0};  // x0, y0, x1, y1
    float m_post[4] = {0, 0, 0, 0};
    unsigned char m_textColour[4] = {0, 0, 0, 0};
    unsigned char m_postColour[4] = {0, 0, 0, 0};
    unsigned char m_panelColour[4] = {0, 0, 0, 0};
    CGlOutlineFont* m_font = nullptr;
    float m_textScaleX = 0, m_textScaleY = 0, m_textOffsetX = 0, m_textOffsetY = 0;
    int m_anchorMode = 0;
    CMatrix4f m_orientation;
    CTexture* m_panelTexture = nullptr;
    CTexture* m_postTexture = nullptr;
    std::vector<const void*> m_tiles;
    CIdentifyEntry m_entry;
    int m_highlight = 0;
    int m_blink = 1;

private:
    void DrawQuad(const CMatrix4f& m, const float* rect, CTexture* texture, const unsigned char* colour, double f);
};

class CLabels {
public:
    CLabels();
    ~CLabels() { Empty(); }
    CLabels(const CLabels&) = delete;
    CLabels& operator=(const CLabels&) = delete;

    // Records the names and answers FALSE: the viewer reads no label file.
    BOOL Load(const char* modelName, const char* themeName);
    void Empty();

    // Takes the label; it is picked with its index as key.
    void AddLabel(CLabel* label);
    // The theme's outline font of a face, made on first use (OpenGL current).
    CGlOutlineFont* GetFont(const char* face, int size, float depth);

    BOOL Draw(double f, CIdentify* identify);
    const char* GetLabelText(int index) const;
    BOOL SetHighlight(int index, int on);

    BOOL Import(const char* themeFolder, const char* labelTextFile, const char* themeName, double value3,
                int anchorMode, unsigned char bRed, unsigned char bGreen, unsigned char bBlue, unsigned char aRed,
                unsigned char aGreen, unsigned char aBlue, unsigned value7, unsigned value8, double value9,
                double value10, double value11, const char* image1Path, const char* image2Path, unsigned value12);
    static BOOL AdjustLabel(const char* themeFolder, const char* themeName, int labelIndex, double step);
    // Deletes the theme file and the pictures its header names (plain names
    // inside the texture folder only).
    static BOOL RemoveThemeFiles(const char* themeFolder, const char* themeName);

    CString m_themeName;
    int m_facing = 0;
    std::map<std::string, std::unique_ptr<CGlOutlineFont>> m_fonts;
    std::vector<std::unique_ptr<CLabel>> m_labels;
    CTexture m_image1, m_image2;
    CIdentifyInfo m_identifyInfo;
};
