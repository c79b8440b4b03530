// The program's answers to the libraries that ask their host to show
// something: the raster exchange server's progress dialog, the raster
// exchange client's retry prompts and the GeoDatabase lock refusal and
// warnings as the program's message boxes, the open-dataset dialog and the
// feature-class chooser. Without a display the libraries
// keep their own fallbacks (standard error, the default answer).
#pragma once

class QWidget;

// Installs every hook and sets the raster library's pixel width from the
// main screen's physical size; `owner` is the program's main window (the progress
// dialog's owner). Safe to call more than once.
void InstallProgramHooks(QWidget* owner);

// Whether the hooks of message boxes were installed by the last call (false
// without a display that shows windows).
bool ProgramMessageHooksInstalled();
