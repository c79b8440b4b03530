/*
 * Holds a fixed table of control descriptions and gives two ways to read it: the whole list in
 * table order, or one entry looked up by id. Both hand out the table's own storage rather than
 * copies, so what a caller gets stays valid until the table is destroyed at program exit. Nothing
 * here changes the table after it is built, so lookups need no lock. It is built during static
 * initialization, so static initializers in other source files must not rely on it being ready.
 */
#include "SurfaceTemplate.h"

namespace plugin {

namespace {
using K = SurfaceKind;
// Fields are filled by position: id, kind, picture, tip, caption. The last two are both strings,
// so swapping them still compiles; row 280 leaves the tip empty to put its text in the caption.
// Ids must stay unique, because a lookup stops at the first match and a second row with the same
// id would never be found. Rows are not sorted by id (256 comes before 253), so a binary search
// would fail.
const std::vector<SurfaceControl> kControls = {
    // Navigation and drawing tools.
    {249, K::CheckButton, 368, "Attiva/Disattiva la modalità a schermo pieno", ""},
    {237, K::CheckButton, 355, "Modalità Volo", ""},
    {239, K::CheckButton, 358, "Modalità Spostamento", ""},
    {241, K::CheckButton, 359, "Modalità Zoom Avanti", ""},
    {242, K::CheckButton, 354, "Modalità Zoom Indietro", ""},
    {240, K::CheckButton, 356, "Modalità Interroga", ""},
    {243, K::CheckButton, 357, "Strumenti avanzati", ""},
    {244, K::CheckButton, 366, "Misurazione della distanza tra due punti", ""},
    {245, K::CheckButton, 367, "Misurazione di un'area", ""},
    {246, K::CheckButton, 362, "Gestione di punti di interesse", ""},
    {247, K::CheckButton, 363, "Disegno di linee sul modello 3D", ""},
    {248, K::CheckButton, 364, "Disegno in modalità lavagna", ""},
    {250, K::PushButton, 382, "Elimina l'ultimo disegno", ""},
    {251, K::PushButton, 383, "Elimina tutti i disegni", ""},
    {252, K::PushButton, 384, "Salva il disegno con nome...", ""},
    {256, K::PushButton, 388, "Carica un disegno precedentemente salvato...", ""},
    {253, K::CheckButton, 385, "Modalità cancella", ""},
    {254, K::CheckButton, 386, "Modalità trasparente", ""},
    {255, K::CheckButton, 387, "Aggiungi annotazione", ""},
    {280, K::ColorButton, 0, "", "Colore linee"},
    {281, K::LineStyleCombo, 0, "", ""},
    // Bottom bar, search and panels.
    {308, K::PushButton, 252, "Imposta la vista corrente come vista iniziale", ""},
    {215, K::PushButton, 254, "Impostazioni generali", ""},
    {213, K::CheckButton, 0, "Imposta la velocità di movimento", ""},
    {219, K::MenuButton, 0, "Seleziona il parametro da modificare", ""},
    {214, K::PushButton, 251, "Salva la vista corrente su file", ""},
    {236, K::PushButton, 313, "Registra un filmato durante il volo", ""},
    {211, K::PushButton, 250, "Mostra informazioni sul programma", ""},
    {216, K::PushButton, 249, "Apri help su Vortana 3D", ""},
    {209, K::Slider, 0, "", ""},
    {6006, K::Label, 0, "", "Ricerca:"},
    {218, K::SearchEdit, 0, "", ""},
    {208, K::RadioButton, 0, "", "Tutti"},
    {212, K::RadioButton, 0, "", "Località"},
    {222, K::RadioButton, 0, "", "POI"},
    {259, K::CheckButton, 0, "Imposta la modalità di ricerca: all'inizio oppure ovunque nella stringa", ""},
    {217, K::PushButton, 253, "Avvia ricerca della località o del POI", ""},
    {258, K::PushButton, 30053, "Apri finestra di ricerca avanzata", ""},
    {220, K::CheckButton, 278, "Interroga le coordinate del modello 3D o i POI", ""},
    {221, K::CheckButton, 279, "Inserisce o modifica un Punto di Interesse POI", ""},
    {223, K::CheckButton, 0, "Apre/Chiude il pannello di selezione dei dati sovrapposti al modello", ""},
    {229, K::PushButton, 291, "Impostazioni per l'accesso ai dati vettoriali", ""},
    {228, K::PushButton, 292, "Aggiorna visualizzazione 3D", ""},
    {226, K::PushButton, 295, "Seleziona tutti i temi", ""},
    {227, K::PushButton, 30047, "Deseleziona tutti i temi", ""},
    {224, K::PushButton, 293, "Espandi l'albero dei temi vettoriali", ""},
    {225, K::PushButton, 294, "Chiudi l'albero dei temi vettoriali", ""},
    {238, K::PushButton, 326, "Selezione del modello 3D da visualizzare", ""},
    {257, K::CheckButton, 395, "Attiva doppio visualizzatore", ""},
    {230, K::CheckButton, 298, "Attiva l'editazione in 3D", ""},
    {231, K::CheckButton, 299, "Edita punti", ""},
    {232, K::CheckButton, 30048, "Edita archi", ""},
    {233, K::CheckButton, 30049, "Edita poligoni", ""},
    {234, K::PushButton, 300, "Salva le coordinate inserite su file", ""},
    {235, K::PushButton, 301, "Azzera le coordinate già inserite", ""},
    {270, K::Label, 0, "", "Comune:"},
    {271, K::Label, 0, "", "Provincia:"},
    {272, K::Label, 0, "", "Regione:"},
    {267, K::Label, 0, "", ""},
    {268, K::Label, 0, "", ""},
    {269, K::Label, 0, "", ""},
    {266, K::Label, 0, "", ""},
    {273, K::Label, 0, "", ""},
    {1000, K::TabStrip, 0, "", ""},
};
}  // namespace

// Returns a reference, so binding it to a plain vector variable copies all the rows.
const std::vector<SurfaceControl>& SurfaceControls() { return kControls; }

// The caller does not own the result and must not delete it.
const SurfaceControl* FindSurfaceControl(int id)
{
    // The reference matters: with a copy as loop variable, the returned address would dangle. Id
    // 249 matches on the first row, while 1000 is reached only after all the others.
    for (const auto& c : kControls)
        if (c.id == id) return &c;
    // An unknown id, such as 210, ends here, so callers must test for null before using the
    // result.
    return nullptr;
}

}  // namespace plugin
