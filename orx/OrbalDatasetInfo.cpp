/*
 * Holds the description of one vector source, saves it to an ini section, loads it back and
 * answers questions about the source's attributes. SourceType steers nearly all of it: kinds 0 and
 * 1 are files handled by static reader functions on Path, kinds 2 to 4 are databases reached
 * through the shared store with a connection built from the fields. Read and Write must agree on
 * section and key names, and the defaults in Read repeat those of Reset. Passwords are sealed on
 * the way to the file and opened on the way back. Database errors in the attribute queries end as
 * FALSE with an emptied list.
 */
#include "OrbalDatasetInfo.h"

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "AdoException.h"
#include "DataProtection.h"
#include "DatabaseStore.h"
#include "FileUtils.h"
#include "PrivateProfile.h"
#include "OrbalReader.h"
#include "ShapeReader.h"
#include "ShapeReaderFast.h"

namespace {

// Shared by Read and Write. With another name, files already saved would still open but yield
// nothing except defaults.
const char kSection[] = "OrbalDatasetInfo";

// A value is one ini line: line breaks become blanks, so a multi-line text
// (a filter above all) keeps all of its words instead of silently losing
// everything after its first line.
CString OneLine(const CString& text)
{
    // Replaced one for one, so a CR LF pair becomes two blanks and the length stays the same. The
    // breaks are not restored on reading: a description with a multi-line filter no longer equals
    // its saved copy.
    std::string s = text.str();
    for (char& c : s)
        if (c == '\r' || c == '\n')
            c = ' ';
    return CString(s);
}

// The sealed form of a password for the file (empty stays empty); false when
// it cannot be sealed, so that it is never written in clear nor lost silently.
bool ProtectedForFile(const CString& password, std::string* sealed)
{
    // Cleared first, so that a failure cannot leave an earlier value in the caller's string.
    sealed->clear();
    if (password.IsEmpty())
        return true;
    CString hex;
    if (!vortana::ProtectText(password, &hex))
        return false;
    *sealed = hex.str();
    return true;
}

bool Exists(const CString& path)
{
    // The error_code form does not throw: a path that cannot be examined counts as absent. A
    // folder counts as present.
    std::error_code ec;
    return !path.IsEmpty() && std::filesystem::exists(std::filesystem::path(path.str()), ec);
}

// Fills just the fields of the given kind. Other kinds leave the connection type as constructed,
// so callers run DatabasePrecondition first. The time-out used is Timeout, not TimeoutEditing.
CGeoDatabaseConnectInfo ConnectionOf(const COrbalDatasetInfo& info)
{
    CGeoDatabaseConnectInfo c;
    c.m_Timeout = info.Timeout;
    if (info.SourceType == 2) {
        c.m_Type = CGeoDatabaseConnectInfo::ConnectAccess;
        c.m_MDBPath = info.Path;
    } else if (info.SourceType == 3) {
        c.m_Type = CGeoDatabaseConnectInfo::ConnectSQLServer;
        c.m_SQLServerName = info.SQLServerName;
        c.m_SQLDatabaseName = info.SQLDatabaseName;
        c.m_SQLUserID = info.SQLUserID;
        c.m_SQLPassword = info.SQLPassword;
    } else if (info.SourceType == 4) {
        c.m_Type = CGeoDatabaseConnectInfo::ConnectOracle;
        c.m_ORADataSource = info.ORADataSource;
        c.m_ORAUserID = info.ORAUserID;
        c.m_ORAPassword = info.ORAPassword;
    }
    return c;
}

// Cheap tests made before a connection is tried. User names and passwords may be empty, and kinds
// outside 2 to 4 fail.
bool DatabasePrecondition(const COrbalDatasetInfo& info)
{
    switch (info.SourceType) {
    case 2: return FileExists(info.Path) != 0;
    case 3: return !info.SQLServerName.IsEmpty() && !info.SQLDatabaseName.IsEmpty();
    case 4: return !info.ORADataSource.IsEmpty();
    default: return false;
    }
}

}  // namespace

// The constructor relies on this to set the three int members, which have no initialisers. A new
// member has to be added here, in operator== and in Read and Write. Kind -1 matches no case below,
// so an unset description answers with empty texts and FALSE.
void COrbalDatasetInfo::Reset()
{
    SourceType = -1;
    Path.Empty();
    FeatureClass.Empty();
    SQLServerName.Empty();
    SQLDatabaseName.Empty();
    SQLUserID.Empty();
    SQLPassword.Empty();
    SQLViewName.Empty();
    ORADataSource.Empty();
    ORAUserID.Empty();
    ORAPassword.Empty();
    FilterWhereClause.Empty();
    Timeout = 10000;
    TimeoutEditing = 10000;
}

int COrbalDatasetInfo::operator==(const COrbalDatasetInfo& o) const
{
    // The dataset cache finds its entries by this equality, so a difference in filter or time-out
    // alone makes two entries: the same file with Timeout 10000 and 20000 is two sources.
    return SourceType == o.SourceType && Timeout == o.Timeout && TimeoutEditing == o.TimeoutEditing &&
           Path.Compare(o.Path) == 0 && FeatureClass.CompareNoCase(o.FeatureClass) == 0 &&
           SQLServerName.Compare(o.SQLServerName) == 0 && SQLDatabaseName.Compare(o.SQLDatabaseName) == 0 &&
           SQLUserID.Compare(o.SQLUserID) == 0 && SQLPassword.Compare(o.SQLPassword) == 0 &&
           SQLViewName.Compare(o.SQLViewName) == 0 && ORADataSource.CompareNoCase(o.ORADataSource) == 0 &&
           ORAUserID.CompareNoCase(o.ORAUserID) == 0 && ORAPassword.Compare(o.ORAPassword) == 0 &&
           FilterWhereClause.Compare(o.FilterWhereClause) == 0;
}

BOOL COrbalDatasetInfo::Read(const char* file)
{
    if (!file || !FileExists(file))
        return FALSE;
    // One more than kMaxValueLength is asked for to leave room for the terminator: 8191 for a
    // value of 8190 characters.
    auto text = [file](const char* key, const char* def) {
        return vortana::ProfileReadString(file, kSection, key, def, kMaxValueLength + 1);
    };
    // A sealed value that does not open (another user's or machine's, or
    // damaged) leaves the password empty: it is never taken as the password.
    auto password = [&text](const char* key) {
        CString sealed = text(key, ""), plain;
        if (!sealed.IsEmpty())
            vortana::UnprotectText(sealed, &plain);
        return plain;
    };
    // The default -1 is the unset kind of Reset, so a file without this key describes no source.
    SourceType = static_cast<int>(std::atol(text("SourceType", "-1")));
    Path = text("Path", "");
    FeatureClass = text("FeatureClass", "");
    SQLServerName = text("SQLServerName", "");
    SQLDatabaseName = text("SQLDatabaseName", "");
    SQLUserID = text("SQLUserID", "");
    SQLPassword = password("SQLPassword");
    SQLViewName = text("SQLViewName", "");
    ORADataSource = text("ORADataSource", "");
    ORAUserID = text("ORAUserID", "");
    ORAPassword = password("ORAPassword");
    FilterWhereClause = text("FilterWhereClause", "");
    Timeout = std::atoi(text("Timeout", "10000"));
    TimeoutEditing = std::atoi(text("TimeoutEditing", "10000"));

    // A set moved together with its ".ors" is found beside it again.
    if (!Path.IsEmpty() && !Exists(Path)) {
        // Example: /new/map.ors holds Path /old/roads.shp, which is gone. The candidate is
        // /new/roads.shp, taken if it exists; otherwise the stored Path stays. The change is in
        // memory only, the file keeps the old path until Write.
        CString folder, name, extension;
        SplitPath(Path, &folder, &name, &extension);
        std::filesystem::path here = std::filesystem::path(file).parent_path();
        // Adds the dot only if the extension came without one: "roads" with "shp" or ".shp" both
        // give "roads.shp".
        std::string leaf = name.str() + (extension.IsEmpty() ? "" : (extension[0] == '.' ? "" : ".")) +
                           extension.str();
        CString candidate((here / leaf).string());
        if (Exists(candidate))
            Path = candidate;
    }
    return TRUE;
}

BOOL COrbalDatasetInfo::Write(const char* file)
{
    if (!file)
        return FALSE;
    auto number = [](int value) { return std::to_string(static_cast<long>(value)); };
    auto text = [](const CString& value) { return OneLine(value).str(); };
    // Both passwords are sealed before anything is written, so if either fails the existing file
    // stays as it was.
    std::string sqlPassword, oraPassword;
    if (!ProtectedForFile(SQLPassword, &sqlPassword) || !ProtectedForFile(ORAPassword, &oraPassword))
        return FALSE;
    // All fourteen keys in one rewrite of the file, in their order.
    const std::vector<std::pair<std::string, std::string>> entries = {
        {"SourceType", number(SourceType)},
        {"Path", text(Path)},
        {"FeatureClass", text(FeatureClass)},
        {"SQLServerName", text(SQLServerName)},
        {"SQLDatabaseName", text(SQLDatabaseName)},
        {"SQLUserID", text(SQLUserID)},
        {"SQLPassword", sqlPassword},
        {"SQLViewName", text(SQLViewName)},
        {"ORADataSource", text(ORADataSource)},
        {"ORAUserID", text(ORAUserID)},
        {"ORAPassword", oraPassword},
        {"FilterWhereClause", text(FilterWhereClause)},
        {"Timeout", number(Timeout)},
        {"TimeoutEditing", number(TimeoutEditing)},
    };
    return vortana::ProfileWriteStrings(file, kSection, entries) ? TRUE : FALSE;
}

// Kind 3 joins server and database: SRV and GIS give "SRV/GIS".
CString COrbalDatasetInfo::GetSourceName() const
{
    switch (SourceType) {
    case 0:
    case 1:
    case 2: return Path;
    case 3: return SQLServerName + "/" + SQLDatabaseName;
    case 4: return ORADataSource;
    default: return CString();
    }
}

CString COrbalDatasetInfo::GetFeatureClass() const
{
    switch (SourceType) {
    case 0:
    // For files the FeatureClass member is ignored and the name comes from the path:
    // /data/roads.shp gives "roads".
    case 1: {
        CString folder, name, extension;
        SplitPath(Path, &folder, &name, &extension);
        return name;
    }
    case 2:
    case 3:
    case 4: return FeatureClass;
    default: return CString();
    }
}

// Works from the description alone, with no open source needed. The list is emptied first, so an
// early FALSE does not leave old names in it.
BOOL COrbalDatasetInfo::GetAttributeNames(CStringArray& names)
{
    names.RemoveAll();
    switch (SourceType) {
    case 0: return FileExists(Path) ? CShapeReader::GetAttributeNames(Path, names) : FALSE;
    case 1: return FileExists(Path) ? COrbalReader::GetAttributeNames(Path, names) : FALSE;
    case 2:
    case 3:
    case 4: {
        COrbalDatabaseStore* store = Orbal_GetDatabaseStore();
        if (!DatabasePrecondition(*this) || !store)
            return FALSE;
        CGeoDatabaseConnectInfo connection = ConnectionOf(*this);
        try {
            return store->GetAttributeNames(SourceType, connection, FeatureClass, names);
        } catch (const CAdoException&) {
            // The error is swallowed without a report, and names gathered before it are dropped so
            // that FALSE comes with an empty list.
            names.RemoveAll();
            return FALSE;
        }
    }
    default: return FALSE;
    }
}

// Same scheme as GetAttributeNames, except that kind 0 goes through the fast shapefile reader
// here.
BOOL COrbalDatasetInfo::GetAttributeDistinctValues(const char* attribute, CStringArray& values)
{
    values.RemoveAll();
    switch (SourceType) {
    case 0:
        return FileExists(Path) ? CShapeReaderFast::GetAttributeDistinctValues(Path, attribute, values) : FALSE;
    case 1: return FileExists(Path) ? COrbalReader::GetAttributeDistinctValues(Path, attribute, values) : FALSE;
    case 2:
    case 3:
    case 4: {
        COrbalDatabaseStore* store = Orbal_GetDatabaseStore();
        if (!DatabasePrecondition(*this) || !store)
            return FALSE;
        CGeoDatabaseConnectInfo connection = ConnectionOf(*this);
        try {
            return store->GetAttributeDistinctValues(SourceType, connection, FeatureClass, attribute, values);
        } catch (const CAdoException&) {
            values.RemoveAll();
            return FALSE;
        }
    }
    default: return FALSE;
    }
}
