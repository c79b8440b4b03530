#include "PindraQzl.h"

namespace pindra_qzl {

namespace {

constexpr DISPID kExecute = 19;
constexpr DISPID kRequest = 20;

std::optional<CString> Text(bool ok, const CString& text)
{
    if (!ok) return std::nullopt;
    return text;
}

}  // namespace

bool Acceptable(const CString& value) { return value.str().find_first_of("|#") == std::string::npos; }

std::optional<CString> LegendDescriptor(const CString& theme, const char* kind, long number)
{
    CString t;
    t.Format("|%s| %s %ld", theme.c_str(), kind, number);
    return Text(Acceptable(theme), t);
}

CString NumThemes() { return "PROJECT_NUMTHEMES"; }

CString ThemeName(long number)
{
    CString t;
    t.Format("THEME_NAME %ld", number);
    return t;
}

CString ThemeProperties(long number)
{
    CString t;
    t.Format("THEME_PROPERTIES %ld", number);
    return t;
}

std::optional<CString> ThemeCount(const char* kind, const CString& theme)
{
    CString t;
    t.Format("THEME_NUM%sS |%s|", kind, theme.c_str());
    return Text(Acceptable(theme), t);
}

std::optional<CString> LegendClasses(const CString& theme, const char* kind)
{
    CString t;
    t.Format("THEME_LEGEND_CLASSES |%s| %s", theme.c_str(), kind);
    return Text(Acceptable(theme), t);
}

CString LegendItem(const CString& descriptor)
{
    CString t;
    t.Format("THEME_LEGEND_ITEM %s", descriptor.c_str());
    return t;
}

std::optional<CString> SaveLegendItem(const CString& file, const CString& theme, const char* kind, long number)
{
    CString t;
    t.Format("SAVE_LEGEND_ITEM BMP |%s| |%s| %s %ld 24 24 255 255 255 -10", file.c_str(), theme.c_str(), kind, number);
    return Text(Acceptable(file) && Acceptable(theme), t);
}

std::optional<CString> SaveLegendItem(const CString& file, const CString& descriptor)
{
    CString t;
    t.Format("SAVE_LEGEND_ITEM BMP |%s| %s 24 24 255 255 255 -10", file.c_str(), descriptor.c_str());
    return Text(Acceptable(file), t);
}

CString LegendChangeColor(const CString& descriptor, long red, long green, long blue, long thickness, long type)
{
    CString t;
    t.Format("LEGEND_CHANGE_COLOR %s %ld %ld %ld %ld %ld", descriptor.c_str(), red, green, blue, thickness, type);
    return t;
}

std::optional<CString> LegendChangeDescription(const CString& descriptor, const CString& text)
{
    CString t;
    t.Format("LEGEND_CHANGE_DESCRIPTION %s |%s|", descriptor.c_str(), text.c_str());
    return Text(Acceptable(text), t);
}

std::optional<CString> ThemeShow(const CString& theme, bool on)
{
    CString t;
    t.Format("THEME_SHOW |%s| %s", theme.c_str(), on ? "ON" : "OFF");
    return Text(Acceptable(theme), t);
}

CString ThemesFlagBackup(bool firstInstance)
{
    return firstInstance ? "PROJECT_THEMESFLAG_BACKUP 1" : "PROJECT_THEMESFLAG_BACKUP 2";
}

}  // namespace pindra_qzl

BOOL CQzlLink::Execute(const CString& command)
{
    m_trace.push_back("QzLexecute " + command.str());
    if (!m_control) return FALSE;
    COleVariant r;
    if (FAILED(m_control->CallMethod(pindra_qzl::kExecute, {DispArg(COleVariant(command))}, &r))) return FALSE;
    bool ok = false;
    DispArg answer(r);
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
