// Process-wide state of the touch-screen keyboard shared by the widgets of
// one binary (symbols are hidden, so each program or library has its own).
#pragma once

// 1 while the host runs in touch mode. The main control sets its copy; the
// launcher never does, so there edits never open a keyboard.
extern int TouchMode;
