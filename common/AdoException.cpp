#include "AdoException.h"

#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <unistd.h>

#include "BuildVariant.h"
#include "Home.h"

namespace {

// The process-wide state of this copy of the library.
struct AdoSwitches {
    std::atomic<int> disabled{0};
    int showToLog = 1;
    CString comment;
    CAdoException lastRecord;
    AdoMessageBoxHook box;
};

AdoSwitches& switches()
{
    static AdoSwitches s;
    return s;
}

// How many quiet scopes the calling thread is in.
thread_local int t_quietScopes = 0;

// Whether a report of the calling thread is dropped.
bool silenced() { return switches().disabled.load(std::memory_order_relaxed) != 0 || t_quietScopes > 0; }

// Copies at most 1,023 bytes, never cutting a UTF-8 character in two.
void copyCut(char (&dst)[1024], const CString& src)
{
    size_t n = static_cast<size_t>(src.GetLength());
    if (n > 1023) {
        n = 1023;
        while (n > 0 && (static_cast<unsigned char>(src.c_str()[n]) & 0xC0) == 0x80) --n;
    }
    std::memcpy(dst, src.c_str(), n);
    dst[n] = '\0';
}

CString reportTime(double oleDate) { return OleDateToText(oleDate); }

CString withComment(CString text)
{
    const CString& c = switches().comment;
    if (!c.IsEmpty()) text += " (" + c + ")";
    return text;
}

void appendToLog(const CString& text, const char* format)
{
    const std::string path = vortana::LogFilePath("c:\\ADOerror.log").string();
    if (FILE* f = std::fopen(path.c_str(), "a")) {
        std::fprintf(f, format, text.c_str());
        std::fclose(f);
    }
}

void showBox(const CString& text)
{
    if (switches().box) {
        switches().box(text);
    } else {
        std::cerr << text.c_str() << std::endl;
    }
}

CString exePath()
{
    char buf[4096];
    ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n < 0) return CString();
    if (n > 260) n = 260;
    return CString(buf, static_cast<int>(n));
}

CString msgText(const AdoError& e)
{
    return "Msg: " + e.Message() + " Source: " + MaskSecrets(e.Source()) +
           " Description: " + MaskSecrets(e.Description());
}

bool keyAt(const std::string& s, size_t i, const char* key)
{
    size_t n = std::strlen(key);
    if (i + n > s.size()) return false;
    for (size_t k = 0; k < n; ++k)
        if (std::tolower(static_cast<unsigned char>(s[i + k])) != key[k]) return false;
    return true;
}

}  // namespace

CString AdoErrorMessage(uint32_t code)
{
    switch (code) {
    case 0x80004001u: return "Not implemented";
    case 0x80004003u: return "Invalid pointer";
    case 0x80004005u: return "Unspecified error";
    case 0x8007000Eu: return "Not enough storage is available to complete this operation.";
    case 0x80070057u: return "The parameter is incorrect.";
    default: break;
    }
    CString s;
    if (code >= 0x80040201u && code <= 0x8004FFFFu)
        s.Format("IDispatch error #%d", static_cast<int>(code - 0x80040200u));
    else
        s.Format("Unknown error 0x%0lX", static_cast<unsigned long>(code));
    return s;
}

CString AdoError::Message() const { return AdoErrorMessage(m_code); }

CString MaskSecrets(const CString& text)
{
    const std::string& s = text.str();
    std::string out;
    out.reserve(s.size());
    size_t i = 0;
    while (i < s.size()) {
        // "Password = value" / "Pwd=value" up to the next ';' (or the quote,
        // brace or '&' that ends the carrier), quoted values whole.
        size_t keyLen = keyAt(s, i, "password") ? 8 : keyAt(s, i, "pwd") ? 3 : 0;
        if (keyLen) {
            size_t j = i + keyLen;
            while (j < s.size() && (s[j] == ' ' || s[j] == '\t')) ++j;
            if (j < s.size() && s[j] == '=') {
                ++j;
                while (j < s.size() && (s[j] == ' ' || s[j] == '\t')) ++j;
                out.append(s, i, j - i);
                size_t end = j;
                if (j < s.size() && (s[j] == '\'' || s[j] == '{' || (s[j] == '"' && s.find('"', j + 1) != std::string::npos &&
                                                                       s.find(';', j) > s.find('"', j + 1)))) {
                    // Quoted or braced: up to the closing mark; a doubled mark
                    // stands for itself.
                    char close = s[j] == '{' ? '}' : s[j];
                    size_t q = j + 1;
                    while (q < s.size() && !(s[q] == close && (q + 1 >= s.size() || s[q + 1] != close))) {
                        if (s[q] == close) ++q;
                        ++q;
                    }
                    end = q >= s.size() ? s.size() : q + 1;
                } else {
                    while (end < s.size() && s[end] != ';' && s[end] != '"' && s[end] != '&' && s[end] != '\n') ++end;
                }
                if (end > j) out += "****";
                i = end;
                continue;
            }
        }
        // "scheme://user:secret@host"
        if (s.compare(i, 3, "://") == 0) {
            size_t at = s.find('@', i + 3);
            size_t stop = s.find_first_of("/?# \t\n\"", i + 3);
            if (at != std::string::npos && (stop == std::string::npos || at < stop)) {
                size_t colon = s.find(':', i + 3);
                if (colon != std::string::npos && colon < at) {
                    out.append(s, i, colon + 1 - i);
                    out += "****";
                    i = at;
                    continue;
                }
            }
        }
        out += s[i++];
    }
    return CString(out);
}

CString CAdoException::FormatReport() const
{
    CString text;
    text.Format("%s\n%s\n%s\n%s", reportTime(m_time.Value()).c_str(), m_szSource, m_szMessage, m_szDescription);
    return withComment(text);
}

void CAdoException::DumpError()
{
    if (silenced()) return;
    const CString text = FormatReport();
    if (switches().showToLog)
        appendToLog(text, "%s\n\n");
    else
        showBox(text);
}

void ThrowAdoError(const AdoError& error)
{
    if (silenced()) return;
    CAdoException& rec = switches().lastRecord;
    rec.m_time = COleDateTime(OleDateNow());
    copyCut(rec.m_szMessage, error.Message());
    copyCut(rec.m_szSource, MaskSecrets(error.Source()));
    copyCut(rec.m_szDescription, MaskSecrets(error.Description()));
    throw CAdoException(rec);
}

CString FormatInPlaceLogLine(const AdoError& error)
{
    CString line;
    line.Format("%-17s: Code = %08lx %s", reportTime(OleDateNow()).c_str(), static_cast<unsigned long>(error.Code()),
                msgText(error).c_str());
    line = withComment(line);
    line += " Exe=" + exePath();
    return line;
}

void ReportAdoError(const AdoError& error)
{
    if (silenced()) return;
    switch (vortana::DatabaseReportForm()) {
    case vortana::DbReportForm::Exception: ThrowAdoError(error); return;
    case vortana::DbReportForm::LogInPlace: appendToLog(FormatInPlaceLogLine(error), "%s\n"); return;
    case vortana::DbReportForm::MessageBox: showBox(msgText(error)); return;
    }
}

void SetAdoTraceComment(const CString& comment)
{
    if (vortana::DatabaseIsOlderBuild()) return;
    switches().comment = comment;
}

CAdoException AdoLastErrorRecord() { return switches().lastRecord; }

void SetAdoMessageBoxHook(AdoMessageBoxHook hook) { switches().box = std::move(hook); }

void ShowAdoMessageBox(const CString& text) { showBox(text); }

int AdoReportingDisabled() { return silenced() ? 1 : 0; }
void SetAdoReportingDisabled(int disabled) { switches().disabled = disabled; }

AdoQuietScope::AdoQuietScope() { ++t_quietScopes; }
AdoQuietScope::~AdoQuietScope() { --t_quietScopes; }

extern "C" {
void ADO_DisableDumpError() { switches().disabled = 1; }
void ADO_EnableDumpError() { switches().disabled = 0; }
int ADO_GetDisabledDumpError() { return switches().disabled; }
void ADO_SetShowMessageToLog(int show) { switches().showToLog = show; }
int ADO_GetShowMessageToLog() { return switches().showToLog; }
void ADO_SetExceptionComment(const char* comment)
{
    // The older builds do not carry this export; their reports never hold a comment.
    if (vortana::DatabaseIsOlderBuild()) return;
    switches().comment = comment ? comment : "";
}
}
