// The themes of one kind that a project knows by name: which were asked for
// and which are shown, each with a small record. Names are kept in capitals;
// a list can also be filled from a model's theme folder by file extension
// and can delete a theme together with its files through its theme class.
#pragma once

#include <map>
#include <string>

#include "CString.h"
#include "Collections.h"

using BOOL = int;

struct CThemeInfoRecord {
    int m_index = 0;
    int m_show = 1;
    CString m_name;
    double m_min[3];
    double m_max[3];
    CStringArray m_names;
    CThemeInfoRecord();
};

class CThemesInfo {
public:
    // Deletes the files of a theme of one kind (model folder, theme name).
    using RemoveFilesFunction = BOOL (*)(const char* modelFolder, const char* themeName);

    CThemesInfo() = default;
    ~CThemesInfo() { RemoveAll(); }
    CThemesInfo(const CThemesInfo&) = delete;
    CThemesInfo& operator=(const CThemesInfo&) = delete;

    // FALSE when already empty.
    BOOL RemoveAll();
    // Lists <modelFolder>\<kind folder>\*<extension> (3, 4, 5, 6, 7, 11);
    // TRUE when every file gave a theme of its own.
    BOOL ReadThemesInfo(const char* modelFolder, int type);
    // A new shown theme; FALSE when present or the type is not 3 to 11.
    BOOL ReadThemeInfo(const char* themeName, int type);
    BOOL Exists(const char* themeName) const;
    BOOL SetShow(const char* themeName, int show);
    int GetShow(const char* themeName) const;
    // Hides every listed theme; FALSE when one is absent.
    BOOL SetThemeShow(const CStringArray& names);
    BOOL GetShownNames(CStringArray& names) const;
    BOOL GetHiddenNames(CStringArray& names) const;
    // The hidden names joined with ";".
    CString GetHiddenNamesText() const;
    CString GetThemeName(int index) const;
    int GetThemeIndex(const char* themeName) const;
    // Deletes the theme's files through its kind, then forgets it.
    BOOL RemoveTheme(const char* modelFolder, const char* themeName);

    int GetType() const { return m_type; }
    int GetCount() const { return int(m_themes.size()); }
    const CThemeInfoRecord* Find(const char* themeName) const;

    // The file removal of a theme kind; kinds without one answer FALSE.
    static void SetRemoveFilesFunction(int type, RemoveFilesFunction function);

    // The kind's folder below a model folder and its extension; FALSE for a
    // kind that has no files of its own.
    static BOOL GetKindFolder(int type, const char** folder, const char** extension, int* showWhenRead);

private:
    static std::string Key(const char* name);

    int m_type = 0;
    // Map order is the order of the shown and hidden name lists.
    std::map<std::string, CThemeInfoRecord> m_themes;
};
