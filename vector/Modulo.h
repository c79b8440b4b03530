// The topology library around its engine: load and unload of the library,
// its string table, the relay that turns the engine's progress texts into
// notifier messages, the message pump run during long operations, the debug
// log and a few file helpers.
#pragma once

#include <cstddef>
#include <cstdio>

#include "AdvanceNotifier.h"
#include "CString.h"

#define QZVECTOR_API __attribute__((visibility("default")))

// Run when the library is loaded and unloaded (the shared library calls them
// from its constructor and destructor; tests call them directly). Work that
// belongs to the library's life, such as loading data files, hangs here.
void QzvectorModuleLoad();
void QzvectorModuleUnload();

// Kept for the exported operations' shape: the library has no resource
// chain to switch, so the guard only remembers that one was made.
class QZVECTOR_API CQzvectorResourceState {
public:
    CQzvectorResourceState();
    ~CQzvectorResourceState();
    CQzvectorResourceState(const CQzvectorResourceState& other) = default;
    CQzvectorResourceState& operator=(const CQzvectorResourceState& other);

private:
    const void* m_hSaved;
};

// The library's texts by number; empty for a number it does not have.
CString QzvectorString(unsigned id);

// The notifiers of the arc and of the polygon operation that is running
// (null when none): set by the exported operations around their work.
void TopoSetNotificatoreArchi(CAdvanceNotifier* notifier);
void TopoSetNotificatorePoligoni(CAdvanceNotifier* notifier);
CAdvanceNotifier* TopoGetNotificatoreArchi();
CAdvanceNotifier* TopoGetNotificatorePoligoni();

// Relays a progress text ending in "(p.pp%)" to the current notifier, then
// pumps messages; answers what the pump answers.
int TopoNotificaAvanzamento(const char* text);
// Lets the host handle the messages waiting for the calling thread; 1 when
// the host met a request to quit, else 0.
int TopoPompaMessaggi();

// The host's message pump (a Qt host passes a function that processes its
// pending events; headless there is none). Answers 1 when quitting.
using QzvectorMessagePump = int (*)();
extern "C" QZVECTOR_API void Qzvector_SetMessagePump(QzvectorMessagePump pump);

// Debug log "VECTOR.LOG" in the logs folder, one line per call.
void ScriviLog(const char* message);
void ScriviLogNumero(const char* message, long value);
void ScriviLogTesto(const char* message, const char* text);

// Opens path for writing: -1 with the file, or -2 (logged) when it cannot.
int WriteApriFile(const char* path, FILE*& file);
int ChiudiFile(FILE* file);

// path with its extension replaced by extension (which carries its dot), or
// extended when the file name has none. Only the last path component is
// looked at, with either separator.
CString CambiaEstensione(const char* path, const char* extension);
// The same into a caller's buffer of size bytes (cut to fit, always ended).
void CambiaEstensione(const char* path, const char* extension, char* out, size_t size);

bool EsisteFile(const char* path);
