/*
 * Turns a message number into a fixed Italian text; the pointers lead to string literals, so
 * callers must not free or change them, and the texts with %s still need formatting with one
 * string argument.
 */
#include "ViewerStrings.h"

const char* ViewerString(int id)
{
    switch (id) {
    case IDS_PBUFFER_EXTENSIONS:
        return "La scheda hardware non supporta le estensioni OpenGl necessarie per il rendering offscreen "
               "(WGL_ARB_pbuffer e WGL_ARB_pixel_format)";
    case IDS_PBUFFER_NO_CONTEXT:
        return "Errore interno: nessun resource context OpenGL attivo al momento della creazione del p-buffer";
    case IDS_PBUFFER_NO_PIXELFORMAT:
        return "La scheda hardware non dispone di un pixel format adatto alle richieste";
    case IDS_PBUFFER_SIZE:
        // The two escaped bytes are the UTF-8 form of an accented e. The space after them also
        // ends the hex escape.
        return "La scheda hardware non \xC3\xA8 in grado di creare il Pbuffer della dimensione richiesta";
    case IDS_EXPORT_PROGRESS:
        return "Generazione immagine";
    case IDS_CANNOT_LOAD_THEME:
        return "Impossibile caricare il tema %s";
    case IDS_CANNOT_CONNECT_THEME:
        return "Impossibile connettersi al tema Pellix %s";
    case IDS_MISSING_EXTENSION:
        return "La scheda non supporta l' estensione: %s";
    case IDS_CANNOT_LOAD_FILE:
        return "Impossibile caricare il file %s";
    case IDS_MOVIE_PROGRESS:
        return "Generazione filmato";
    default:
        return "";
    }
}
