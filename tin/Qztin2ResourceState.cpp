#include "Qztin2ResourceState.h"

namespace {
thread_local StringTableLookup t_current = nullptr;
}

const char* Qztin2StringTable(unsigned id)
{
    switch (id) {
    case IDS_TIN_TRIANGULATION: return "Calcolo della triangolazione";
    case IDS_TIN_TRIANGULATING_POINTS: return "Triangolazione dei punti quota";
    case IDS_TIN_SIMPLIFYING: return "Semplificazione dei triangoli";
    // Two blanks, as the text has always read.
    case IDS_TIN_SIMPLIFY_FAILED: return "Errore nella semplificazione del  il file %s";
    case IDS_TIN_PREPARING_DATA: return "Preparazione dati";
    case IDS_TIN_MODEL_SIZE: return "Calcolo dimensioni del modello";
    case IDS_TIN_SELECTING_DATA: return "Selezione dati";
    case IDS_TIN_CANNOT_LOAD_FILE: return "Impossibile caricare il file %s";
    case IDS_TIN_BAD_MODEL_FILE: return "Il file %s non è corretto";
    default: return nullptr;
    }
}

StringTableLookup SetCurrentStringTable(StringTableLookup table)
{
    StringTableLookup previous = t_current;
    t_current = table;
    return previous;
}

CString LoadResourceString(unsigned id)
{
    const char* text = t_current ? t_current(id) : nullptr;
    return CString(text ? text : "");
}

CQztin2ResourceState::CQztin2ResourceState() : m_saved(SetCurrentStringTable(&Qztin2StringTable)) {}

CQztin2ResourceState::~CQztin2ResourceState() { SetCurrentStringTable(m_saved); }
