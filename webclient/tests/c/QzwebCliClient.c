/* A C program linked against the shared library: the exports are reachable
 * under their plain names and behave without any network. */
#include <stdio.h>
#include <string.h>

#include "QzwebCli.h"

static int failures = 0;

static void check(int ok, const char* what)
{
    if (!ok) {
        fprintf(stderr, "failed: %s\n", what);
        ++failures;
    }
}

int main(void)
{
    char text[64] = "untouched";
    uint32_t error = 0;
    double xmin = -1, ymin = -1, xmax = -1, ymax = -1;

    check(QzwebCli_ErrorString(29003, text) == 1, "29003 is in the table");
    check(strcmp(text, "Impossibile aprire il file in scrittura") == 0, "29003 text");
    strcpy(text, "untouched");
    check(QzwebCli_ErrorString(5, text) == 0 && strcmp(text, "untouched") == 0, "unknown code");

    /* A server text holding a blank is no address: refused before sending. */
    check(QzwebCli_ProjectList("/nonexistent/out.txt", "no such host", "u", "p", 1, &error) == 0, "bad address fails");
    check(error == 29001, "bad address code");
    check(QzwebCli_ReadProjectExtents("no such host", "p", "u", "w", 1, 1, &xmin, &ymin, &xmax, &ymax) == 0,
          "extents fail");
    check(xmin == -1 && ymax == -1, "extents untouched");
    check(QzwebCli_SessionOpen("no such host") == -1, "session open fails");

    /* The session calls: no project yet, so nothing is sent. */
    check(Tellumo_ReadThemesInfo() == 0, "themes need a project");
    check(Tellumo_ReadLastError(text) == 1 && strcmp(text, "Nessun progetto selezionato.") == 0, "no project text");
    check(Tellumo_ReadLastErrorSized(text, 5) == 0 && strcmp(text, "Ness") == 0, "last error cut");
    check(Tellumo_SetThemeVisible(0, 1) == 0, "no themes yet");
    check(Tellumo_ReadLastError(text) == 1 && strcmp(text, "Indice del tema non corretto.") == 0, "index text");
    check(Tellumo_GetThemesSized(text, sizeof text) == 1 && text[0] == 0, "no theme names");
    check(Tellumo_IdentifyEntityReadAttributes(text, text) == 0, "no identify yet");
    return failures ? 1 : 0;
}
