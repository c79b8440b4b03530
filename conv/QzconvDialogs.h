// The dialogs of the conversion library live in a Qt library of their own,
// libQzconvUi.so, which installs them here when it is loaded. The library
// loads it from its own folder at the first dialog call; without it the
// dialog exports answer 0.
#pragma once

#include "Qzconv.h"

#ifdef __cplusplus
extern "C" {
#endif

// Each provider answers 1 when the user confirmed and 0 otherwise (also when
// no dialog could be shown). The pointers are the library's own CSystem and
// CConversion objects (copies the caller keeps or drops).
typedef struct QzconvDialogProviders {
    // Chooses a catalogue system; *chosen receives its ID (-1 for none).
    int (*selectSystem)(int presetFamily, int presetSystem, int* chosen);
    int (*defineSystem)(void* system);
    int (*defineConversion)(void* conversion);
    int (*calculator)(void);
} QzconvDialogProviders;

// Installs (or with null removes) the providers; the table is copied.
QZCONV_API void Qzconv_SetDialogProviders(const QzconvDialogProviders* providers);

// The manual page the help command passes on: 1 after loading; dialogs set it
// while they are open and restore it afterwards.
QZCONV_API int Qzconv_GetHelpPage(void);
QZCONV_API void Qzconv_SetHelpPage(int page);

// The folder of this library's own file (the about and help programs and the
// manual sit beside it).
QZCONV_API int Qzconv_GetLibraryFolder(char* buffer, int size);

QZCONV_API int Qzconv_CustomSystem_Select(int h);
QZCONV_API int Qzconv_CustomSystem_Define(int h);
QZCONV_API int Qzconv_Conversion_Define(int h);
QZCONV_API void Qzconv_Calculator(void);

#ifdef __cplusplus
}
#endif
