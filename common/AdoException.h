// Reporting of failing database calls and the ADO_ switches.
//
// Every deliverable that links this library holds its own switches, comment
// and last error record (hidden symbols), and reports in the form its build
// uses (DatabaseReportForm in BuildVariant.h):
//   - Exception: the error record is thrown as CAdoException; the catcher
//     writes it with DumpError (log file, or a message box when show-to-log
//     is 0);
//   - LogInPlace: one line is appended to the log file and the operation
//     takes its failure path;
//   - MessageBox: the error is shown through the message-box hook and the
//     operation takes its failure path.
// With reporting disabled nothing is recorded, thrown, logged or shown.
//
// No secret reaches a report: passwords in connection strings and credentials
// in URLs are masked in every text that is recorded, logged or shown.
#pragma once

#include <functional>

#include "AdoTypes.h"
#include "DateTime.h"

// Exported from every deliverable that carries the library, and bound inside
// it to its own copy ("protected"): a call by name from the deliverable's own
// code never reaches another deliverable's switches.
#define VORTANA_ADO_EXPORT __attribute__((visibility("protected")))

// Thrown by value out of one deliverable and caught in another, so its type
// is visible across libraries; its operations stay each deliverable's own,
// so a catcher reports with its own switches and comment.
class __attribute__((visibility("default"))) CAdoException {
public:
    COleDateTime m_time;
    char m_szMessage[1024] = {};
    char m_szSource[1024] = {};
    char m_szDescription[1024] = {};

    // Appends the report to the log file, or shows it in a message box when
    // show-to-log is 0. Nothing when reporting is disabled.
    __attribute__((visibility("hidden"))) void DumpError();
    // The report text: time, source, message and description on four lines,
    // then " (comment)" when a comment is set.
    __attribute__((visibility("hidden"))) CString FormatReport() const;
};

// Turns the error into the process-wide record and throws a copy of it;
// returns at once when reporting is disabled.
void ThrowAdoError(const AdoError& error);

// Reports the error in this build's form (see above). Returns when the form
// does not throw, or when reporting is disabled; the caller then takes its
// failure path.
void ReportAdoError(const AdoError& error);

// Sets the comment that the next reports carry, as the failing operation's
// trace text. The older builds carry no comment: there it does nothing.
void SetAdoTraceComment(const CString& comment);

// The last error record made by ThrowAdoError.
CAdoException AdoLastErrorRecord();

// Shows a text in a message box with an OK button and waits. A user-interface
// target installs it; without one the text goes to standard error.
using AdoMessageBoxHook = std::function<void(const CString& text)>;
void SetAdoMessageBoxHook(AdoMessageBoxHook hook);
// Shows a text of the library through that hook (standard error without one).
void ShowAdoMessageBox(const CString& text);

// The text with every password and URL credential replaced by "****".
CString MaskSecrets(const CString& text);

// The one-line entry of the builds that report in place (without the line end).
CString FormatInPlaceLogLine(const AdoError& error);

extern "C" {
VORTANA_ADO_EXPORT void ADO_DisableDumpError();
VORTANA_ADO_EXPORT void ADO_EnableDumpError();
VORTANA_ADO_EXPORT int ADO_GetDisabledDumpError();
VORTANA_ADO_EXPORT void ADO_SetShowMessageToLog(int show);
VORTANA_ADO_EXPORT int ADO_GetShowMessageToLog();
VORTANA_ADO_EXPORT void ADO_SetExceptionComment(const char* comment);
}

// The switches as this copy of the library holds them. Code inside a
// deliverable calls these, never the exported names, so that it always
// reaches its own switches even when several deliverables export them.
int AdoReportingDisabled();
void SetAdoReportingDisabled(int disabled);

// Silences the reports of the calling thread while it lives (scopes nest):
// the clean-up pattern of the catchers. Other threads go on reporting, and
// the process-wide switch above is left as it is.
class AdoQuietScope {
public:
    AdoQuietScope();
    ~AdoQuietScope();
    AdoQuietScope(const AdoQuietScope&) = delete;
    AdoQuietScope& operator=(const AdoQuietScope&) = delete;
};
