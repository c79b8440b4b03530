/*
 * Turns numeric ids into Italian texts through a lookup function that is current for the calling
 * thread. Constructing a CQztin2ResourceState makes Qztin2StringTable current and keeps the
 * previous lookup; destroying it puts that one back. LoadResourceString asks whichever lookup is
 * current at that moment, so it must run while the wanted state object is alive. Nested objects
 * must end in reverse order, as local variables do, or an older lookup would be restored too
 * early.
 */
#include "Qztin2ResourceState.h"

namespace {
// Each thread starts with no table and switches only its own, so a state object created on one
// thread has no effect on another.
thread_local StringTableLookup t_current = nullptr;
}

const char* Qztin2StringTable(unsigned id)
{
    // The texts are string literals, so the returned pointers stay valid and need no freeing. A
    // literal id below must differ from the IDS_TIN constants, since duplicate case values do not
    // compile. Any %s is returned as it stands, for the caller to fill.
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
    // The calculator's progress texts and the aspect legend's class names.
    case 46: return "Calcolo della carta ipsometrica";
    case 47: return "Interpolazione delle quote";
    case 48: return "Calcolo del modello digitale del terreno";
    case 49: return "Calcolo dell'illuminamento solare";
    case 50: return "Fusione del DTM e dell'ombreggiatura";
    case 51: return "Salvataggio dell'immagine";
    case 52: return "Lettura dei poligoni di clipping e creazione della maschera";
    case 53: return "Calcolo del DTM";
    case 54: return "Calcolo delle pendenze";
    case 55: return "Calcolo della Carta delle Pendenze";
    case 56: return "Calcolo della Carta dell'Esposizione dei Versanti";
    case 57: return "Calcolo dell'esposizione";
    case 58: return "Calcolo della Carta dell'Illuminamento Solare";
    case 59: return "Export dei triangoli su file di poligoni 2D";
    case 60: return "Export dei triangoli su file di poligoni 3D";
    case 61: return "Salvataggio dei triangoli";
    case 62: return "Calcolo ed esportazione delle curve di livello";
    case 63: return "Generazione delle curve di livello";
    case 64: return "Calcolo ed esportazione delle polilinee di confine";
    case 65: return "Generazione delle polilinee di confine";
    case 66: return "Calcolo ed esportazione delle fasce altimetriche";
    case 67: return "Elaborazione delle fasce altimetriche";
    case 68: return "Calcolo ed esportazione dei punti quotati";
    case 69: return "Interpolazione delle quote";
    case 70: return "Assegnamento quote a shapefile esistente";
    case 71: return "Interpolazione quote e salvataggio in 2D";
    case 72: return "Interpolazione quote e salvataggio in 3D";
    case 73: return "Elaborazione delle curve di livello";
    case 74: return "Elaborazione delle polilinee di confine";
    case 75: return "Calcolo della mappa di visibilità";
    case 76: return "Calcolo della differenza di volume";
    case 77: return "Calcolo delle differenze di volume";
    case 78: return "Calcolo della area 3D di uno shapefile poligonale";
    case 79: return "Scomposizione e interpolazione dei poligoni";
    case 82: return "Drappeggio degli archi sul TIN";
    case 84: return "Drappeggio dei poligoni sul TIN";
    case 85: return "Elaborazione degli archi";
    case 87: return "Elaborazione dei poligoni";
    // The titles and texts of cutting buildings and streets into a model.
    case 89: return "Modifica del TIN con edifici";
    case 90: return "Modifica del TIN con strade";
    case 91: return "Intersezione del TIN: taglio delle linee";
    case 92: return "Intersezione del TIN: replace dei poligoni";
    case 94: return "Aggiunta delle strade ai Tin semplificati";
    // The eight directions run clockwise from north in consecutive ids: 327 + 3 = 330 is the
    // south-east. The flat class follows them at 335.
    case 327: return "Nord";
    case 328: return "Nord-Est";
    case 329: return "Est";
    case 330: return "Sud-Est";
    case 331: return "Sud";
    case 332: return "Sud-Ovest";
    case 333: return "Ovest";
    case 334: return "Nord-Ovest";
    case 335: return "N.D.(zona piatta)";
    // The ids have gaps, such as 80, 81 and 83. They give null here, which LoadResourceString
    // turns into an empty text.
    default: return nullptr;
    }
}

StringTableLookup SetCurrentStringTable(StringTableLookup table)
{
    // The old lookup, possibly null, goes back to the caller, who needs it to undo the switch.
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
