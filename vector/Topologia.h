// The topology engine's operations on feature lists: the arc dissolve, the
// arc clean, polygon building and the process-wide settings they share.
#pragma once

#include <array>

#include <string>
#include <vector>

#include "AdvanceNotifier.h"
#include "Estensione.h"

class CListaArchi;
class CListaPoligoni;
class CListaNodi;

// The fields compared by the dissolve of kind -4.
void TopoSetCampiDissolvenza(const std::vector<std::string>& names);
std::vector<std::string> TopoGetCampiDissolvenza();
// While on, a dissolve merging two arcs that both start or both end at the
// node keeps the direction of the longer one (set by the clean only).
void TopoSetTieniPiuLungo(bool on);
// While set, dissolves merge no pseudo-node outside this rectangle (bounds
// included); an empty extent clears it.
void TopoSetRettangoloZona(const CEstensione& zone);

// Merges arcs meeting end to end at pseudo-nodes when the kind's rule
// allows it (0 always, -1 equal codes, -2 all attributes, -3 codes and all
// attributes, -4 the dissolve fields). -1, or -2 out of memory.
int ListaArchiAggancia(CListaArchi& arcs, int kind, AdvanceCallback progress = nullptr);

// Cleans the arcs into arc-node topology within the tolerance; with
// keepAttributes every result arc keeps an input arc's code, record text and
// direction. zones (may be null) limits the clean to arcs meeting them.
void TopoPuliziaGeometria(CListaArchi& arcs, int keepAttributes, const std::vector<CEstensione>* zones,
                          AdvanceCallback progress = nullptr);
void TopoRipristinaVerso(CListaArchi& arcs, const CListaArchi& sources);
// Appends to arcs what a clean keeping no attributes makes of its segments
// (x1, y1, x2, y2): the arcs that joining them where no third one meets
// gives, sorted as the dissolve of arcs sorts them.
void TopoArchiDaSegmenti(CListaArchi& arcs, const std::vector<std::array<double, 4>>& segments);
int TopoVersoConcorde(const CListaArchi& sources, int source, double ax, double ay, double bx, double by);

int TopoCostruisciListaNodi(const CListaArchi& arcs, CListaNodi& nodes);
// The polygons on either side of each arc (index 1-based, slot 0 unused):
// [0] the left one, [1] the right one, 0 for none.
using TopoLatiArchi = std::vector<std::array<int, 2>>;
// preciseLabels 0 gives the polygons the fast form of the label point (for
// pieces that only need some point inside). With sides, the polygons on
// either side of each arc are written there instead of into the arcs'
// "$$$LPOL$$$"/"$$$RPOL$$$" fields, which the arcs then need not have.
int TopoCostruisciPoligoni(CListaArchi& arcs, int removeDangles, double dangleTolerance, CListaPoligoni& out,
                           AdvanceCallback progress = nullptr, int preciseLabels = 1, TopoLatiArchi* sides = nullptr);
// Boundary arcs already carrying "$$$LPOL$$$"/"$$$RPOL$$$" for the next
// polygon dissolve (the buffers set them), or the sides given apart, as
// TopoCostruisciPoligoni wrote them; the dissolve clears both.
void TopoSetArchiConfine(CListaArchi* arcs, const TopoLatiArchi* sides = nullptr);
// Removes the boundaries between neighbouring polygons whose attributes
// agree by the kind's rule (0, -1, -3, -4) and rebuilds the polygons. -1.
// preciseLabels 2 gives the precise label points only to the polygons with
// a nonzero code, the fast ones to the rest (for callers that drop those).
int DissolviPoligoni(CListaPoligoni& polygons, int kind, AdvanceCallback progress = nullptr, int preciseLabels = 1);

void TopoAssegnaPoligoniInterni(CListaPoligoni& polygons, int dropOuter, AdvanceCallback progress = nullptr,
                                int preciseLabels = 1);
