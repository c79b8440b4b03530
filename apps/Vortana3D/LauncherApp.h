// The launcher's start-up: file types, the hand-over of a viewpoint named on
// the command line, one instance per user, the splash and the main dialog.
#pragma once

#include "CString.h"

class CLauncherApp {
public:
    // The command line after the program's name, as one text (arguments
    // with blanks in double quotes).
    static CString CommandLineText(int argc, char** argv);
    // The whole start-up; runs the main dialog modally and answers false, so
    // the program ends with it.
    bool InitInstance(const CString& commandLine);
    // The program's exit status: 0, or 1 when the start failed (the control
    // could not be made, no project could be had or loaded).
    int ExitCode() const { return m_exitCode; }

private:
    int m_exitCode = 0;
};
