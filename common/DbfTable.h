// dBase tables made from a list of column descriptions.
#pragma once

#include "AdoTypes.h"
#include "DbfFile.h"

// Defines the table from the columns (types mapped below, names cut to 10
// characters) and opens it for writing at the path. The open handle, or null.
//   integers of every kind, text pointers, dispatch, error, variant, unknown,
//   file time, GUID, binary, user-defined, time, time stamp, chapter,
//   property variant, variable numeric, variable and long binary -> N 10.0
//   single, double, decimal, numeric -> N 20.8
//   currency, date, boolean, database date -> C of the column's size (at most 254)
//   texts -> C of the column's size; a size over 254 is lowered to 254 in the list
//   any other code -> C of the column's size, 254 when it is not 1 to 254
dbf_file* DBF_Create(dbf_file* f, const char* path, _ADO_FIELD* fields, int count);
// DBF_Create with a handle of its own, closed at once: an empty table. 1, or 0.
int DBF_CreateEmpty(const char* path, _ADO_FIELD* fields, int count);
