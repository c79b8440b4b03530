// Shapefiles of the topology library: its own readers and writers of the
// feature lists (".shp", ".shx", ".dbf" and the label-point side file
// ".shb"), and the flag that marks a polygon shapefile as clean.
#pragma once

#include "Modulo.h"

class CListaPunti;
class CListaArchi;
class CListaPoligoni;

enum : int {
    kShapePunti = 10001,
    kShapeArchi = 10002,
    kShapePoligoni = 10003,
    kErroreRecord = 20001,    // the record loop failed; the list is emptied
    kErroreAttributi = 20002  // the geometry was read, the table was not
};

// The kind of list a shapefile feeds, or -2.
int TipoShapefile(const char* path);

int LeggiShapePunti(const char* path, CListaPunti& list);
int LeggiShapeArchi(const char* path, CListaArchi& list);
int LeggiShapePoligoni(const char* path, CListaPoligoni& list);
int ScriviShapePunti(const char* path, CListaPunti& list);
int ScriviShapeArchi(const char* path, CListaArchi& list);
int ScriviShapePoligoni(const char* path, CListaPoligoni& list);

// Whether the polygon writer writes the ".shb" (initially on).
void SetScriviFileEtichette(int on);
int GetScriviFileEtichette();

// The list's own load and save: loading a file of another kind answers 0
// and leaves the list as it was.
int LoadFromShape(CListaPunti& list, const char* path);
int LoadFromShape(CListaArchi& list, const char* path);
int LoadFromShape(CListaPoligoni& list, const char* path);
int SaveToShape(CListaPunti& list, const char* path);
int SaveToShape(CListaArchi& list, const char* path);
int SaveToShape(CListaPoligoni& list, const char* path);

extern "C" {
QZVECTOR_API int Qzvector_IsTopologyOK(const char* path);
QZVECTOR_API int Qzvector_SetTopologyOK(const char* path);
QZVECTOR_API int Qzvector_CorrectTopology(const char* path, char* message);
}
