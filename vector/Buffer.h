// Overlays and buffers: pieces of arcs inside polygons, the intersection of
// two polygon layers, and the area within a distance of points, arcs or
// polygons.
#pragma once

#include <vector>

class CArco;
class CPoligono;
class CListaArchi;
class CListaPoligoni;
class CListaPunti;

// The kept area of a polygon buffer (d the distance).
enum _PolygonsBufferMode : int {
    BufferBoth = 0,    // within d of the boundary, both sides
    BufferInside = 1,  // the inner band
    BufferOutside = 2, // the outer band
    BufferGrow = 3,    // the polygon and its outer band
    BufferShrink = 4,  // inside and farther than d from every ring
};

// Points of an arc of circle from fromDeg to toDeg on the whole-degree grid
// of the step's integer part; false for steps below 1.
bool PuntiArco(double cx, double cy, double r, double fromDeg, double toDeg, double step, std::vector<double>& x,
               std::vector<double>& y);
bool PuntiCerchio(double cx, double cy, double r, double step, std::vector<double>& x, std::vector<double>& y);
void ContornoSegmento(double x1, double y1, double x2, double y2, int capStart, int capEnd, double d, double step,
                      CArco& out);

// The pieces of arcs inside polygons into out (codes: the source arcs' indexes).
void OverlayArchi(const CListaArchi& arcs, const CListaPoligoni& polygons, double tolerance, CListaArchi& out);
// The intersection of two polygon layers into out.
void OverlayPoligoni(const CListaPoligoni& a, const CListaPoligoni& b, double tolerance, CListaPoligoni& out);

// Buffers of a layer into out: polygons with code 1 and no fields. Exactly
// one source is given. Answers false (out empty) for a distance <= 0, a step
// below 1 or an empty result.
bool GeneraBuffer(const CListaPunti* points, const CListaArchi* arcs, const CListaPoligoni* polygons, double d,
                  double step, double tolerance, int mode, CListaPoligoni& out);
