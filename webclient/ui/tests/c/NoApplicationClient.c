/* A C program that links the dialog library and calls its exports without
 * any Qt application: every dialog answers 0 and leaves the buffers alone. */
#include <stdio.h>
#include <string.h>

#include "QzwebCliUi.h"

/* Runs the checks in sequence and counts the misses here, so one run names each failed check on
   stderr before main turns the count into the exit status. */
static int failures = 0;

static void expect(int ok, const char* what)
{
    if (!ok) {
        fprintf(stderr, "failed: %s\n", what);
        ++failures;
    }
}

int main(void)
{
    /* The Sized calls below repeat these array lengths as the literals 32 and 8, so change both
       together. */
    char server[32] = "127.0.0.1:1", user[8] = "u", password[8] = "p", project[8] = "x", visibility[8] = "01";
    int32_t mode = 1, split = 1;
    expect(QzwebCli_DialogProject(server, user, password, project, &mode, &split) == 0, "DialogProject");
    expect(QzwebCli_DialogProjectSized(server, 32, user, 8, password, 8, project, 8, &mode, &split) == 0,
           "DialogProjectSized");
    expect(QzwebCli_DialogTheme(server, user, password, project, visibility) == 0, "DialogTheme");
    expect(QzwebCli_DialogThemeSized(server, user, password, project, visibility, 8) == 0, "DialogThemeSized");
    expect(QzwebCli_DialogIdentify(server, project, user, password, 1, 1, 10, 10, 0, 0, 10, 10, "") == 0,
           "DialogIdentify");
    expect(QzwebCli_DialogIdentifyEx(server, project, user, password, 1, 1, 10, 10, 0, 0, 10, 10, "", NULL) == 0,
           "DialogIdentifyEx");
    /* Runs last because the calls share these variables: a change made by an earlier call and left
       in place shows up here, without telling which call made it. */
    expect(strcmp(project, "x") == 0 && strcmp(visibility, "01") == 0 && mode == 1 && split == 1, "buffers kept");
    return failures == 0 ? 0 : 1;
}
