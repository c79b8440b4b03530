/*
 * Supplies the library's settings, its log and its message boxes. Each setting is read from the
 * profile file at every call, with a built-in default for a missing key. MessageBox asks the
 * installed hook and otherwise falls back to ServerLog and the caller's default answer.
 */
#include "ServerSupport.h"

#include <cctype>
#include <cstdio>
#include <mutex>

#include "DateTime.h"
#include "Home.h"
#include "PrivateProfile.h"

namespace plx {
namespace {

CString setting(const char* key, const char* defaultValue)
{
    return vortana::ProfileReadString(SettingsFilePath(), "Settings", key, defaultValue);
}

MessageBoxHook& hook()
{
    // Created on first use, so it exists even when called during static initialisation.
    static MessageBoxHook h;
    return h;
}

}  // namespace

CString SettingsFilePath() { return CString((vortana::ProfileFolder() / "PLXsvr2.ini").string()); }
CString DatabasePassword() { return setting("DatabasePassword", "07jun1984"); }
CString MasterUserText() { return setting("MasterUser", "-917"); }
CString MasterPasswordText() { return setting("MasterPassword", "8310452"); }
CString DefaultLoginWord() { return setting("DefaultLoginWord", "bvgpq"); }

void ServerLog(const char* text)
{
    static std::mutex m;
    // Held from opening to closing, so lines from different threads do not mix.
    std::lock_guard<std::mutex> lock(m);
    const auto path = vortana::LogsFolder() / "PLXsvr2.log";
    if (FILE* f = std::fopen(path.c_str(), "a")) {
        std::fprintf(f, "%s %s\n", OleDateToText(OleDateNow()).c_str(), text ? text : "");
        std::fclose(f);
    }
}

void SetMessageBoxHook(MessageBoxHook h) { hook() = std::move(h); }

int MessageBox(const char* text, const char* caption, unsigned type, int defaultAnswer)
{
    if (hook()) return hook()(text, caption, type, defaultAnswer);
    CString line;
    line.Format("%s: %s", caption ? caption : "", text ? text : "");
    ServerLog(line);
    return defaultAnswer;
}

long long LeadingInteger(const char* text)
{
    if (!text) return 0;
    // isdigit needs a non-negative value, which a plain char above 127 may not be.
    const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
    while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r' || *p == '\v' || *p == '\f') ++p;
    bool negative = false;
    if (*p == '+' || *p == '-') negative = *p++ == '-';
    long long value = 0;
    // Saturates instead of overflowing: a long run of digits is simply not
    // any number the comparisons look for.
    for (; std::isdigit(*p); ++p) {
        // The last accepted step yields at most 18 digits, which long long holds; later digits are
        // skipped but still consumed.
        if (value < 100000000000000000LL) value = value * 10 + (*p - '0');
    }
    return negative ? -value : value;
}

}  // namespace plx
