/*
 * Builds the QzL texts of this control and carries them to the map control. The builder functions
 * check names, files and descriptions with Acceptable and leave the wording to qzl; a refused
 * value gives an empty optional. CQzlLink takes such an optional directly: a refusal is traced and
 * goes no further, while a text is traced and then sent through CallMethod. Tracing comes before
 * the test for a control, so the trace also holds texts that had no control to go to.
 */
#include "PindraQzl.h"

#include "QzlText.h"

namespace pindra_qzl {

namespace {

constexpr DISPID kExecute = 19;
constexpr DISPID kRequest = 20;

}  // namespace

bool Acceptable(const CString& value) { return value.str().find_first_of("|#") == std::string::npos; }

// The texts themselves come from the map control's one builder; this control
// keeps its stricter check ("#" splits the answers it reads) on top of it.

std::optional<CString> LegendDescriptor(const CString& theme, const char* kind, long number)
{
    // The builder answers with an optional too, so callers must test the result even for a name
    // that passes this check.
    return Acceptable(theme) ? qzl::LegendItemKey(theme, kind, number) : std::nullopt;
}

CString NumThemes() { return qzl::NumThemes(); }

CString ThemeName(long number) { return qzl::ThemeName(number); }

CString ThemeProperties(long number) { return qzl::ThemeProperties(number); }

std::optional<CString> ThemeCount(const char* kind, const CString& theme)
{
    return Acceptable(theme) ? qzl::ThemeCount(kind, theme) : std::nullopt;
}

std::optional<CString> LegendClasses(const CString& theme, const char* kind)
{
    return Acceptable(theme) ? qzl::LegendClasses(theme, kind) : std::nullopt;
}

CString LegendItem(const CString& descriptor) { return qzl::ThemeLegendItem(descriptor); }

std::optional<CString> SaveLegendItem(const CString& file, const CString& theme, const char* kind, long number)
{
    return Acceptable(file) && Acceptable(theme) ? qzl::SaveLegendItem(file, theme, kind, number) : std::nullopt;
}

std::optional<CString> SaveLegendItem(const CString& file, const CString& descriptor)
{
    // Only the file is checked. A descriptor such as "|Roads| ARC 3" contains "|" itself and
    // Acceptable would refuse it; its name was checked in LegendDescriptor.
    return Acceptable(file) ? qzl::SaveLegendItem(file, descriptor) : std::nullopt;
}

CString LegendChangeColor(const CString& descriptor, long red, long green, long blue, long thickness, long type)
{
    return qzl::LegendChangeColor(descriptor, red, green, blue, thickness, type);
}

std::optional<CString> LegendChangeDescription(const CString& descriptor, const CString& text)
{
    return Acceptable(text) ? qzl::LegendChangeDescription(descriptor, text) : std::nullopt;
}

std::optional<CString> ThemeShow(const CString& theme, bool on)
{
    return Acceptable(theme) ? qzl::ThemeShow(theme, on) : std::nullopt;
}

CString ThemesFlagBackup(bool firstInstance) { return qzl::ThemesFlagBackup(firstInstance ? 1 : 2); }

}  // namespace pindra_qzl

BOOL CQzlLink::Execute(const CString& command)
{
    m_trace.push_back("QzLexecute " + command.str());
    if (!m_control) return FALSE;
    COleVariant r;
    if (FAILED(m_control->CallMethod(pindra_qzl::kExecute, {DispArg(COleVariant(command))}, &r))) return FALSE;
    bool ok = false;
    DispArg answer(r);
    // TRUE needs an answer that converts to a bool and is true; a call that succeeds with another
    // answer still counts as FALSE.
    return DispArgToBool(answer, &ok) && ok ? TRUE : FALSE;
}

BOOL CQzlLink::Execute(const std::optional<CString>& command)
{
    if (!command) {
        m_trace.push_back("refused");
        return FALSE;
    }
    return Execute(*command);
}

CString CQzlLink::Request(const CString& request)
{
    m_trace.push_back("QzLrequest " + request.str());
    if (!m_control) return CString();
    COleVariant r;
    if (FAILED(m_control->CallMethod(pindra_qzl::kRequest, {DispArg(COleVariant(request))}, &r))) return CString();
    // A reply that is not a string is not converted. The caller sees an empty text, the same as
    // for a failed call.
    if (r.vt != VT_BSTR) return CString();
    return r.strVal;
}

CString CQzlLink::Request(const std::optional<CString>& request)
{
    if (!request) {
        m_trace.push_back("refused");
        return CString();
    }
    return Request(*request);
}
