// The dialogs' own texts: captions, labels, menu items and messages.
#pragma once

namespace qzconvui {

inline constexpr const char* kTxtFilter = "File di testo (*.txt)|*.txt|Tutti i file (*.*)|*.*||";          // 24674
inline constexpr const char* kSaveDescriptionTitle = "Seleziona file per salvataggio descrizione...";     // 24675
inline constexpr const char* kCannotWrite = "Attenzione!\n\nImpossibile scrivere sul file...\n";         // 24676
inline constexpr const char* kSaveTableTitle = "Seleziona file per salvataggio tabella...";              // 24677
inline constexpr const char* kConfirmClear = "Attenzione!\n\nConfermi azzeramento della tabella?\n";    // 24678
inline constexpr const char* kQzcFilter = "File di Conversione (*.qzc)|*.qzc|Tutti i file (*.*)|*.*||";   // 24679
inline constexpr const char* kOpenConversionTitle = "Seleziona file della conversione...";               // 24680
inline constexpr const char* kSaveConversionTitle = "Seleziona file per salvataggio conversione...";     // 24681
inline constexpr const char* kParametri = "Parametri";                                                   // 24682
inline constexpr const char* kValori = "Valori";                                                         // 24683
inline constexpr const char* kQzsFilter = "File di Sistema (*.qzs)|*.qzs|Tutti i file (*.*)|*.*||";       // 24684
inline constexpr const char* kOpenSystemTitle = "Seleziona sistema di coordinate...";                   // 24685
inline constexpr const char* kSaveSystemTitle = "Seleziona file per salvataggio sistema...";             // 24686

inline constexpr const char* kCalculatorCaption = "Brevant Coordinate Calculator";
inline constexpr const char* kConversionCaption = "Selezione dei sistemi di coordinate per la conversione...";
inline constexpr const char* kSelectCaption = "Selezione di un sistema di coordinate esistente...";
inline constexpr const char* kDefineCaption = "Definizione di un nuovo sistema di coordinate...";
inline constexpr const char* kAboutCaption = "Informazioni su Brevant Coordinate Calculator";
inline constexpr const char* kAboutText = "Utility di conversione tra sistemi di coordinate";
inline constexpr const char* kAboutVersion = "Versione 1.1";

inline constexpr const char* kBothUndefined = "INPUT AND OUTPUT SYSTEM UNDEFINED";
inline constexpr const char* kInputUndefined = "INPUT SYSTEM UNDEFINED";
inline constexpr const char* kOutputUndefined = "OUTPUT SYSTEM UNDEFINED";

// Menu command ids.
enum : int {
    ID_INPUT_SELECT = 24772,
    ID_INPUT_DEFINE = 24773,
    ID_OUTPUT_SELECT = 24774,
    ID_OUTPUT_DEFINE = 24775,
    ID_SAVE_DESCRIPTION = 24776,
    ID_SAVE_TABLE = 24777,
    ID_EXIT = 24778,
    ID_CLEAR_ROW = 24779,
    ID_CLEAR_TABLE = 24780,
    ID_ABOUT = 24781,
    ID_INPUT_SAVE = 24782,
    ID_OUTPUT_SAVE = 24783,
    ID_INPUT_OPEN = 24784,
    ID_OUTPUT_OPEN = 24785,
    ID_FILE_OPEN = 57601,
    ID_FILE_SAVE_AS = 57603,
    ID_HELP = 57670,
};

}  // namespace qzconvui
