// The QzL texts this control sends to its hidden map control, and the link
// that carries them. Every text is built here, in one place: a value that
// would break a text's fields (a "|" ends a quoted value, a "#" splits the
// replies) is refused, and a refused text is never sent. The link sends
// commands through dispatch member 19 and requests through member 20, and
// keeps a trace of what went out.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "CString.h"
#include "Dispatch.h"

using BOOL = int;
#ifndef TRUE
#define TRUE 1
#define FALSE 0
#endif

namespace pindra_qzl {

// Kinds of a vector theme, as the texts name them.
const char* const kPoint = "POINT";
const char* const kArc = "ARC";
const char* const kPolygon = "POLYGON";

// True when the value may stand inside a text.
bool Acceptable(const CString& value);

// A legend descriptor "|name| KIND number"; empty when the name is refused.
std::optional<CString> LegendDescriptor(const CString& theme, const char* kind, long number);

// Requests.
CString NumThemes();
CString ThemeName(long number);
CString ThemeProperties(long number);
std::optional<CString> ThemeCount(const char* kind, const CString& theme);
std::optional<CString> LegendClasses(const CString& theme, const char* kind);
CString LegendItem(const CString& descriptor);

// Commands.
std::optional<CString> SaveLegendItem(const CString& file, const CString& theme, const char* kind, long number);
std::optional<CString> SaveLegendItem(const CString& file, const CString& descriptor);
CString LegendChangeColor(const CString& descriptor, long red, long green, long blue, long thickness, long type);
std::optional<CString> LegendChangeDescription(const CString& descriptor, const CString& text);
std::optional<CString> ThemeShow(const CString& theme, bool on);
CString ThemesFlagBackup(bool firstInstance);
const char* const kWmsTerminate = "WMS_TERMINATE";
const char* const kWmsRestart = "WMS_RESTART";
const char* const kRedrawOff = "APPLICATION_FLAGREDRAW OFF";
const char* const kShowAllOff = "THEME_SHOW_ALL OFF";

}  // namespace pindra_qzl

// The path of the texts to the map control. Without a control every
// command answers FALSE and every request an empty text.
class CQzlLink {
public:
    void SetControl(IDispatch* control) { m_control = control; }
    IDispatch* Control() const { return m_control; }

    BOOL Execute(const CString& command);
    BOOL Execute(const std::optional<CString>& command);
    CString Request(const CString& request);
    CString Request(const std::optional<CString>& request);

    // "QzLexecute TEXT" and "QzLrequest TEXT", oldest first; a refused text
    // leaves "refused" alone.
    const std::vector<std::string>& Trace() const { return m_trace; }
    void ClearTrace() { m_trace.clear(); }

private:
    IDispatch* m_control = nullptr;
    std::vector<std::string> m_trace;
};
