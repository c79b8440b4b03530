// Drawing attributes of one draped feature, and the legend that gives each
// feature its attributes from the value of one attribute.
#pragma once

#include <cstdint>

#include "CString.h"
#include "Collections.h"
#include "TinExport.h"

class COrbalDataset;

class QZTIN2_API CDrapeObjectInfo {
public:
    CDrapeObjectInfo();
    CDrapeObjectInfo(const unsigned char color[4], const unsigned char outlineColor[4], double width,
                     int stippleFactor, uint16_t stipplePattern, unsigned char* pattern, int asLines,
                     const char* name);
    CDrapeObjectInfo(const CDrapeObjectInfo& other);
    CDrapeObjectInfo& operator=(const CDrapeObjectInfo& other);
    ~CDrapeObjectInfo() = default;

    unsigned char m_Color[4];         // red, green, blue, alpha
    unsigned char m_OutlineColor[4];  // red, green, blue, alpha
    double m_dWidth;
    int m_nStippleFactor;
    uint16_t m_wStipplePattern;  // 0: solid
    unsigned char* m_pPattern;   // carried along, never written
    int m_bAsLines;              // lines as line objects (else ribbons)
    CString m_strName;
};

class QZTIN2_API CDrapeLegend {
public:
    CDrapeLegend();

    // Reads a legend text file: 1 when every class was read; 0 for a file that
    // does not open, a header of another kind, a missing or unreadable class
    // line, or a line or attribute name too long to hold (the classes read so
    // far are kept).
    int Read(const char* path);
    // The record of the first class holding the feature's value, else
    // m_Default. Unreadable values count as 0 or as empty text.
    CDrapeObjectInfo& Classify(COrbalDataset& dataset, int objectId);

    CArray<CDrapeObjectInfo> m_Classes;
    CStringArray m_LowerBounds, m_UpperBounds;
    CString m_strField;
    int m_bNumeric = 0;
    CDrapeObjectInfo m_Default;
};
