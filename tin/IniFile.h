// Reader and writer of ini text files, foremost a terrain model's file
// (section "ALL" and one section "El_<column>_<row>" per element). The file
// is read once, whole, into memory and every read is answered from there,
// with section and key names compared upper-cased. Writes go straight to the
// file on disk and are not seen by reads until the file is opened again;
// between BeginWrites and CommitWrites they are gathered in memory and the
// file is written once (not at all when the batch is dropped).
#pragma once

#include <memory>

#include "CString.h"
#include "Collections.h"
#include "DateTime.h"
#include "IniText.h"
#include "TinExport.h"

namespace tinini {
class IniEditor;
}

class QZTIN2_API CIniFile {
public:
    CIniFile();
    ~CIniFile();
    CIniFile(const CIniFile&) = delete;
    CIniFile& operator=(const CIniFile&) = delete;

    BOOL Open(const char* path);
    BOOL Close() { return TRUE; }

    const CString& GetPath() const { return m_path; }
    // The model's element folder: the path without its extension.
    const CString& GetFolder() const { return m_folder; }
    const CString& GetTitle() const { return m_title; }
    const CString& GetExtension() const { return m_extension; }

    // The upper-cased names of the loaded sections, in no set order.
    void GetSectionNames(CStringArray& names) const;

    BOOL ReadString(const char* section, const char* key, CString& value) const;
    BOOL ReadInt(const char* section, const char* key, int& value) const;
    BOOL ReadUInt(const char* section, const char* key, unsigned& value) const;
    BOOL ReadDouble(const char* section, const char* key, double& value) const;
    BOOL ReadDate(const char* section, const char* key, COleDateTime& value) const;

    // Gathers the writes from here on; CommitWrites writes them in one
    // atomic replacement of the file, DiscardWrites (and destruction or a
    // new Open) drops them.
    BOOL BeginWrites();
    BOOL CommitWrites();
    void DiscardWrites();
    BOOL IsGatheringWrites() const { return m_batch != nullptr; }
    // Drops section "El_<x>_<y>" with its keys (gathered like the writes).
    BOOL RemoveElementSection(int x, int y);

    BOOL WriteString(const char* section, const char* key, const char* value);
    BOOL WriteInt(const char* section, const char* key, int value);
    BOOL WriteUInt(const char* section, const char* key, unsigned value);
    BOOL WriteDouble(const char* section, const char* key, double value);
    BOOL WriteDate(const char* section, const char* key, const COleDateTime& value);

    // Section "El_<x>_<y>"; a missing key sets the output to "" / 0 / 0.0.
    BOOL ReadElementString(int x, int y, const char* key, CString& value) const;
    BOOL ReadElementInt(int x, int y, const char* key, int& value) const;
    BOOL ReadElementDouble(int x, int y, const char* key, double& value) const;
    BOOL WriteElementString(int x, int y, const char* key, const char* value);
    BOOL WriteElementInt(int x, int y, const char* key, int value);
    BOOL WriteElementDouble(int x, int y, const char* key, double value);
    // Section "El_<n>".
    BOOL ReadElementString(int n, const char* key, CString& value) const;
    BOOL ReadElementInt(int n, const char* key, int& value) const;
    BOOL ReadElementDouble(int n, const char* key, double& value) const;
    BOOL WriteElementString(int n, const char* key, const char* value);
    BOOL WriteElementInt(int n, const char* key, int value);
    BOOL WriteElementDouble(int n, const char* key, double value);

    CString GetElementFileName(int x, int y, const char* suffix) const;
    CString GetElementFilePath(int x, int y, const char* suffix) const;

    // The element folder and its "Tmp" folder.
    BOOL CreateFolders() const;
    // A new empty file with a unique name and the given extension (with its
    // dot) in the "Tmp" folder, or in the element folder itself.
    BOOL CreateTmpFile(CString& out, const char* extension) const;
    BOOL CreateFolderFile(CString& out, const char* extension) const;
    // Appends format (with its one argument) and "\n\r" to Tmp/Error.log.
    BOOL AppendErrorLog(const char* format, const char* argument) const;

private:
    void clear();
    const tinini::KeyMap* section(const char* name) const;
    static BOOL createUniqueFile(const CString& folder, const char* extension, CString& out);

    CString m_path, m_folder, m_title, m_extension;
    tinini::SectionMap m_sections;
    std::unique_ptr<tinini::IniEditor> m_batch;
};
