// Registration of the library's user-interface callbacks with Qt: window
// capture, the clipboard, message boxes and the save-as dialog.
#pragma once

void InstallSaveDialog();
void InstallUiHooks();
