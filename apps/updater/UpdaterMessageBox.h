// The updater's message boxes: the system's standard ones (not the skinned
// boxes of the main control), titled with the application's title. One
// function shows them all, so tests and headless runs can answer them.
#pragma once

#include <functional>

#include "CString.h"
#include "MessageBoxRules.h"

class QWidget;

// The application title, which is also the title of every box.
inline constexpr const char* kUpdaterTitle = "Aggiornamento di Vortana 3D";

// Shows the box modally and answers the button that ended it (IDOK, IDYES,
// IDNO, ...). Style: the MB_ button sets and icons of MessageBoxRules.h.
int UpdaterMessageBox(QWidget* owner, const CString& text, int style);

// When set, every box goes to the hook with its text, title and style, and
// answers what the hook answers, without showing anything. An empty
// function unsets it.
using UpdaterMessageBoxHook = std::function<int(const CString& text, const CString& caption, int style)>;
void SetUpdaterMessageBoxHook(UpdaterMessageBoxHook hook);
