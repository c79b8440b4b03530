/* The web map client's dialogs, in a library of their own so that QzwebCli
 * stays free of Qt. Each dialog is modal, has no owner window, reads what it
 * shows through one request of QzwebCli and returns 0 at once when the
 * calling program has no QApplication.
 *
 * Texts are UTF-8. The unsized exports copy into caller buffers of unknown
 * size, as older callers expect: the caller must leave room for the longest
 * text. New callers use the ...Sized forms, which take each written buffer's
 * size right after it, never write past it (a text that does not fit is cut
 * to size - 1 bytes and its terminator) and return -1 instead of 1 when a
 * text was cut. */
#ifndef QZWEBCLIUI_H
#define QZWEBCLIUI_H

#include <stdint.h>

#define QZWEBCLIUI_API __attribute__((visibility("default")))

#ifdef __cplusplus
extern "C" {
#endif

/* Connection and project. viewMode: 0 "Normale", 1 "Per bande orizzontali",
 * -1 none; split (may be null): the separate raster and vector check box.
 * 1 on OK, 0 on "Annulla" (nothing written). */
QZWEBCLIUI_API int32_t QzwebCli_DialogProject(char* server, char* user, char* password, char* project,
                                              int32_t* viewMode, int32_t* split);
QZWEBCLIUI_API int32_t QzwebCli_DialogProjectSized(char* server, int32_t serverSize, char* user, int32_t userSize,
                                                   char* password, int32_t passwordSize, char* project,
                                                   int32_t projectSize, int32_t* viewMode, int32_t* split);

/* Visible themes: one character per theme, "1" visible, "0" hidden; a theme
 * past the end counts as visible. OK writes the edited string (one longer
 * than the theme count) and returns 1; "Annulla" returns 0. */
QZWEBCLIUI_API int32_t QzwebCli_DialogTheme(const char* server, const char* user, const char* password,
                                            const char* project, char* visibility);
QZWEBCLIUI_API int32_t QzwebCli_DialogThemeSized(const char* server, const char* user, const char* password,
                                                 const char* project, char* visibility, int32_t visibilitySize);

/* The feature at a point: 1 when the dialog was shown, 0 when nothing was found. */
QZWEBCLIUI_API int32_t QzwebCli_DialogIdentify(const char* server, const char* project, const char* user,
                                               const char* password, double x, double y, int32_t width,
                                               int32_t height, double xmin, double ymin, double xmax, double ymax,
                                               const char* show);
/* As above; found is called first with theme, feature type and id, and a 0
 * from it skips the dialog (the result is then 1). */
typedef int32_t (*QzwebCliFoundCallback)(const char* theme, const char* featureType, int32_t featureId);
QZWEBCLIUI_API int32_t QzwebCli_DialogIdentifyEx(const char* server, const char* project, const char* user,
                                                 const char* password, double x, double y, int32_t width,
                                                 int32_t height, double xmin, double ymin, double xmax, double ymax,
                                                 const char* show, QzwebCliFoundCallback found);

#ifdef __cplusplus
}
#endif

#endif
