// The overlay project's small ini files (".lay", ".leg"): one section, one
// "key=value" line per key, in the order written. Reading answers numbers as
// signed 32-bit values (so 4294967295 reads -1) and a missing key as the
// given default; texts are taken as UTF-8 or, when not valid, Windows-1252.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "CString.h"

class COverlayIni {
public:
    // Writing: keys in order; Save writes the whole file to a sibling and
    // renames it over the target.
    void Set(const char* key, const std::string& value) { m_out.emplace_back(key, value); }
    void SetInt(const char* key, long long value) { Set(key, std::to_string(value)); }
    // A text key whose value is empty is not written at all.
    void SetText(const char* key, const CString& value)
    {
        if (!value.IsEmpty()) Set(key, value.str());
    }
    bool Save(const std::string& path, const char* section) const;

    // Reading: false when the file does not open (every key then reads its
    // default).
    bool Load(const std::string& path, const char* section);
    int GetInt(const char* key, int defaultValue) const;
    CString GetText(const char* key) const;

private:
    std::vector<std::pair<std::string, std::string>> m_out;
    std::map<std::string, std::string> m_in;  // upper-cased keys
};
