// The texts of the terrain library by number. Texts are loaded from the
// string table current on the calling thread; a CQztin2ResourceState makes
// the terrain library's own table current for its lifetime and restores the
// previous one afterwards.
#pragma once

#include "CString.h"
#include "TinExport.h"

using StringTableLookup = const char* (*)(unsigned id);

class QZTIN2_API CQztin2ResourceState {
public:
    CQztin2ResourceState();
    ~CQztin2ResourceState();
    CQztin2ResourceState(const CQztin2ResourceState&) = delete;
    CQztin2ResourceState& operator=(const CQztin2ResourceState&) { return *this; }

private:
    StringTableLookup m_saved;
};

// The text of id in the current table; "" when there is no table or no text.
QZTIN2_API CString LoadResourceString(unsigned id);
// Makes table current on this thread (null: none); returns the previous one.
QZTIN2_API StringTableLookup SetCurrentStringTable(StringTableLookup table);
// The terrain library's own table.
QZTIN2_API const char* Qztin2StringTable(unsigned id);

enum : unsigned {
    IDS_TIN_TRIANGULATION = 39,       // "Calcolo della triangolazione"
    IDS_TIN_TRIANGULATING_POINTS = 45,  // "Triangolazione dei punti quota"
    IDS_TIN_SIMPLIFYING = 88,           // "Semplificazione dei triangoli"
    IDS_TIN_SIMPLIFY_FAILED = 221,      // "Errore nella semplificazione del  il file %s"
    IDS_TIN_PREPARING_DATA = 336,     // "Preparazione dati"
    IDS_TIN_MODEL_SIZE = 337,         // "Calcolo dimensioni del modello"
    IDS_TIN_SELECTING_DATA = 338,     // "Selezione dati"
    IDS_TIN_CANNOT_LOAD_FILE = 219,   // "Impossibile caricare il file %s"
    IDS_TIN_BAD_MODEL_FILE = 220,     // "Il file %s non è corretto"
};
