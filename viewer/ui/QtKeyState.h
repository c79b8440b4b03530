// The keyboard state the viewer's navigation reads, fed from the window's
// key events: Qt key codes become Windows virtual-key codes, held keys are
// kept in a process-wide set, and the set answers the viewer's key queries.
#pragma once

// The virtual-key code of a Qt key; 0 for a key without one.
int VirtualKeyFromQt(int qtKey);
// Records a key going down or up (Qt key code).
void QtKeyChanged(int qtKey, bool down);
// Every key up (the window lost the focus).
void QtKeysReleased();
// Whether a virtual key is held; the viewer's key-state provider.
bool QtVirtualKeyDown(int virtualKey);
// Makes the set the viewer library's key-state provider.
void InstallQtKeyState();
