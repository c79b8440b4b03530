// Graphic-object files (".gra"): the keyword table, the form detection, the
// reading loop and one reader and one writer per record kind, shared by every
// program that reads or writes these files. Two forms carry the same records:
//  - text: keyword lines, further lines of numbers right after them;
//  - binary: the magic "Qz Gra 1", then records of an int32 identifier and
//    the payload of their kind, little-endian, no padding.
// Nothing here touches OpenGL.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "Point3D.h"
#include "Strip.h"
#include "Triangle.h"

enum GraRecordId : int {
    GRA_COLOR = 1,
    GRA_FACE = 2,
    GRA_LINES = 3,
    GRA_POINTS = 4,
    GRA_LINESIZE = 5,
    GRA_POINTSIZE = 6,
    GRA_TEXTURE = 7,
    GRA_TRISET = 8,
    GRA_TRISTRIP = 9,
    GRA_TEXT = 10,
    GRA_INSERT = 11,
    GRA_CYLINDER = 12,
    GRA_CUBOID = 13,
    GRA_CUBOIDEX = 14,
    GRA_FACE4 = 15,
    GRA_FACE4EX = 16,
    GRA_SPHERE = 17,
    GRA_EXTRAFRUSTUM = 18,
    GRA_FALSESOLID = 19,
    GRA_TEXTUREDFACE4 = 20,  // binary form only
    GRA_DRAWORDER = 21,
    GRA_CUBOIDEXS = 22,
    GRA_LINESTIPPLE = 23,
    GRA_LIMIT_HEIGHT_TO_FLY = 24,
};

// The 8 bytes that open a binary file (no terminator written).
extern const char kGraMagic[9];

// One row of the keyword table; the table ends with an empty keyword and 0.
struct GraKeyword {
    char keyword[256];
    int id;
};
extern const GraKeyword kGraKeywords[24];

// Case-insensitive; 0 for an unknown word.
int GraKeywordToId(const char* word);
// nullptr for 20 and any identifier not in the table.
const char* GraIdToKeyword(int id);

// Form of a file: -1 unreadable (missing, unreadable or shorter than 8
// bytes), 1 binary (the magic in any letter case), 0 text.
int GraDetectForm(const char* path);

// Bytes between the read position and the end of the file (0 when unknown).
int64_t GraBytesLeft(std::FILE* fp);

// Next line of a text file, at most 1023 characters (longer lines come in
// pieces), trimmed of white space and line ends (LF or CR LF); false at the
// end of the file.
bool GraReadLine(std::FILE* fp, char* buffer, int size);

// Receives each record of a file in order. line is the trimmed keyword line in
// the text form, empty in the binary form; the handler reads the payload with
// the readers below. FALSE fails the whole file.
class IGraRecordHandler {
public:
    virtual ~IGraRecordHandler() = default;
    virtual int OnRecord(int id, std::FILE* fp, int binary, const char* line) = 0;
};

// Reads a whole file: 1 when read to its end; 0 for an unreadable or too
// short file, a stream error in the binary form or a handler answering 0.
// binaryOut receives the form. The path goes through the platform path layer.
int GraReadFile(const char* path, IGraRecordHandler& handler, int* binaryOut = nullptr);

// ---- Record values --------------------------------------------------------

struct GraColor {
    int16_t r = 255, g = 255, b = 255, a = 255;  // as read, not clamped
};

struct GraTexture {
    std::string path;  // empty: texturing off
    float repetitionsX = 0, repetitionsY = 0;
    int transparentR = -1, transparentG = -1, transparentB = -1;
    int tolerance = 0;
};

// FACE, LINES, POINTS.
struct GraPointList {
    int key = -1;
    std::vector<CPoint3D> points;
};

struct GraTriSet {
    int key = -1;
    std::vector<CPoint3D> points;
    std::vector<CTriangle> triangles;
};

struct GraTriStrip {
    int key = -1;
    std::vector<CPoint3D> points;
    std::vector<CStrip> strips;
};

struct GraInsert {
    int mode = 0;
    double origin[3] = {0, 0, 0};
    double position[3] = {0, 0, 0};
    double angles[3] = {0, 0, 0};
    double scale[3] = {1, 1, 1};
};

struct GraCylinder {
    int key = -1;
    CPoint3D p1, p2;
    double a = 0, b = 0, c = 0, d = 0;
    int n = 0;
    double e = 0;
};

// CUBOID, FACE4: centre and three sizes.
struct GraBox {
    int key = -1;
    CPoint3D centre;
    double dx = 0, dy = 0, dz = 0;
};

// CUBOIDEX, CUBOIDEXS.
struct GraCorners8 {
    int key = -1;
    CPoint3D corners[8];
};

struct GraFace4Ex {
    int key = -1;
    CPoint3D corners[4];
};

struct GraTexturedFace4 {
    int key = -1;
    CPoint3D corners[4];
    float s[4] = {0, 0, 0, 0}, t[4] = {0, 0, 0, 0};
};

struct GraSphere {
    int key = -1;
    CPoint3D centre;
    double radius = 0;
    int n = 0;
};

struct GraFalseSolid {
    int key = -1;
    CPoint3D point;
    int n = 0;
    double u = 0, w = 0;
};

struct GraLineStipple {
    int factor = 1;
    int16_t pattern = 0;
};

// ---- Readers: TRUE when the record was read whole -------------------------
// fp is positioned after the identifier (binary) or after the keyword line
// (text, line holds it). A failed record leaves what follows to be read as
// new records; a binary count larger than the bytes left moves to the end of
// the file, as reading it would.

int GraReadColor(std::FILE* fp, int binary, GraColor* out, const char* line);
int GraReadTexture(std::FILE* fp, int binary, GraTexture* out, const char* line);
int GraReadPointList(std::FILE* fp, int binary, GraPointList* out, const char* line);
int GraReadInteger(std::FILE* fp, int binary, int* out, const char* line);  // LINESIZE, POINTSIZE
int GraReadLineStipple(std::FILE* fp, int binary, GraLineStipple* out, const char* line);
int GraReadTriSet(std::FILE* fp, int binary, GraTriSet* out, const char* line);
int GraReadTriStrip(std::FILE* fp, int binary, GraTriStrip* out, const char* line);
int GraReadInsert(std::FILE* fp, int binary, GraInsert* out, const char* line);
int GraReadCylinder(std::FILE* fp, int binary, GraCylinder* out, const char* line);
int GraReadBox(std::FILE* fp, int binary, GraBox* out, const char* line);  // CUBOID, FACE4
int GraReadCorners8(std::FILE* fp, int binary, GraCorners8* out, const char* line);
int GraReadFace4Ex(std::FILE* fp, int binary, GraFace4Ex* out, const char* line);
int GraReadTexturedFace4(std::FILE* fp, int binary, GraTexturedFace4* out, const char* line);
int GraReadSphere(std::FILE* fp, int binary, GraSphere* out, const char* line);
int GraReadFalseSolid(std::FILE* fp, int binary, GraFalseSolid* out, const char* line);

// ---- Writers: TRUE when everything was written ----------------------------
// Text: doubles "%.20G", counts and keys "%d", a negative key left out.

int GraWriteColor(std::FILE* fp, int binary, int r, int g, int b, int a);
int GraWriteTexture(std::FILE* fp, int binary, const char* path, float repetitionsX, float repetitionsY,
                    int transparentR, int transparentG, int transparentB, int tolerance);
// id: GRA_FACE, GRA_LINES or GRA_POINTS.
int GraWritePointList(std::FILE* fp, int binary, int id, const CPoint3D* points, int count, int key);
// id: GRA_LINESIZE or GRA_POINTSIZE.
int GraWriteInteger(std::FILE* fp, int binary, int id, int value);
int GraWriteLineStipple(std::FILE* fp, int binary, int factor, int16_t pattern);
int GraWriteTriSet(std::FILE* fp, int binary, const CPoint3D* points, int nPoints, const CTriangle* triangles,
                   int nTriangles, int key);
int GraWriteTriStrip(std::FILE* fp, int binary, const CPoint3D* points, int nPoints, const CStrip* strips,
                     int nStrips, int key);
int GraWriteInsert(std::FILE* fp, int binary, const GraInsert& insert);
int GraWriteCylinder(std::FILE* fp, int binary, const GraCylinder& c);
// id: GRA_CUBOID or GRA_FACE4.
int GraWriteBox(std::FILE* fp, int binary, int id, const GraBox& box);
// id: GRA_CUBOIDEX or GRA_CUBOIDEXS.
int GraWriteCorners8(std::FILE* fp, int binary, int id, const CPoint3D* corners, int key);
int GraWriteFace4Ex(std::FILE* fp, int binary, const CPoint3D* corners, int key);
// FALSE in the text form, which has no such record.
int GraWriteTexturedFace4(std::FILE* fp, int binary, const GraTexturedFace4& face);
int GraWriteSphere(std::FILE* fp, int binary, const GraSphere& s);
int GraWriteFalseSolid(std::FILE* fp, int binary, const GraFalseSolid& f);
// EXTRAFRUSTUM, DRAWORDER, LIMIT_HEIGHT_TO_FLY: the identifier or keyword alone.
int GraWriteFlag(std::FILE* fp, int binary, int id);
