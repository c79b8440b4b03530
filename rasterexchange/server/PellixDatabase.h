// One open configuration database of the raster exchange server: the
// connection, the copies and memos it keeps, user identification,
// permissions, parameters, theme look-ups, theme lists and the access log.
#pragma once

#include <unordered_map>

#include <functional>
#include <memory>
#include <vector>

#include "AccessoRecord.h"
#include "BlobRecord.h"
#include "AdoConnection.h"
#include "AdoRecordset.h"
#include "ServerSupport.h"
#include "TemaRaster.h"
#include "TemaVirtuale.h"

class PLXSVR2_API CPellixDatabase {
public:
    static constexpr long kMasterId = -917;
    static constexpr long kGuestId = 1;

    CPellixDatabase();
    ~CPellixDatabase();
    CPellixDatabase(const CPellixDatabase&) = delete;
    CPellixDatabase& operator=(const CPellixDatabase&) = delete;

    // Opens for reading and writing: in place, then with the database
    // password, then through a private copy of the file. False leaves the
    // record reset and closed.
    bool Open(const char* path);
    void Reset();
    bool IsOpen() const { return m_connection.IsOpen(); }
    // True when the connection works on a private copy of a file that could
    // not be opened in place.
    bool WorksOnCopy() const { return !m_copyPath.IsEmpty(); }
    CString CopyPath() const { return m_copyPath; }

    // The user id of the name and password; the group through group (may be
    // null). When the identification falls back, user becomes "Manager"
    // (master login) or "Bvgpq" (guest).
    long IdentifyUser(CString& user, const char* password, long* group);
    bool HasPermission(long user, long group, long theme);

    bool ReadParameter(long id, CString& value);
    bool WriteParameter(long id, const char* value);
    // Files per blob folder (row 2; 200 when missing or not a positive
    // number) and the base name of blob folders (row 3; "blobdir").
    long FilesPerBlobFolder();
    CString BlobFolderBase();

    bool ThemeByName(const char* name, CTemaRaster& record);
    bool ThemeById(long id, CTemaRaster& record);
    bool VirtualTheme(long id, CTemaVirtuale& record);
    CString ResolveAlias(const char* name);
    bool ThemeGeoExtent(const CTemaRaster& record, double* minX, double* minY, double* maxX, double* maxY);
    // The geographic extent of the theme an expression names (alias first).
    bool ExpressionGeoExtent(const char* expression, double* minX, double* minY, double* maxX, double* maxY);
    void ListThemes(std::vector<CString>& list, long user, long group);

    bool AddAccessRecords(const CAccessoRecord& record);

    // Rows of the Blob table, identified by theme, layer and blob number.
    bool AddBlob(long idTema, long idLayer, long idBlob, const char* path, double xmin, double ymin, double xmax,
                 double ymax, uint32_t crc);
    // Removes the row of a blob whose file could not be saved.
    bool DeleteBlob(long idTema, long idLayer, long idBlob);
    bool TouchBlob(long idTema, long idLayer, long idBlob);
    bool SetBlobCRC(long idTema, long idLayer, long idBlob, uint32_t crc);
    // A blob saved again: its modification time and checksum in one update.
    bool TouchBlobWithCRC(long idTema, long idLayer, long idBlob, uint32_t crc);
    // The rows of one layer whose blob numbers lie in [firstBlob, lastBlob],
    // read with one query (files looked for as ReadBlob does with search).
    bool ReadLayerBlobs(long idTema, long idLayer, long firstBlob, long lastBlob,
                        std::unordered_map<long, CBlobRecord>& records);
    // Reads a row; a file that is not where the row says is looked for under
    // the first folder, then base folder / sub-folder (relative paths only),
    // then, with search, by name below the database's folder. The folder
    // texts may be null.
    bool ReadBlob(long idTema, long idLayer, long idBlob, CBlobRecord& record, bool search, const char* firstFolder,
                  const char* baseFolder, const char* subFolder);
    // Reads the rows of count blob numbers in table order into records and
    // blobs; later positions keep what they held.
    bool ReadBlobs(long idTema, long idLayer, long count, long* blobs, CBlobRecord* records, bool search,
                   const char* firstFolder, const char* baseFolder, const char* subFolder);
    // A new theme row with the placeholder extent, granted to group 1;
    // false for a name in use or holding a blank.
    bool NewTheme(const CTemaRaster& theme);
    bool GrantThemeToDefaultGroup(long idTema);
    // Widens the extent of the named theme to take in the rectangle.
    bool GrowThemeExtent(const char* name, double xmin, double ymin, double xmax, double ymax);
    // Writes the file checksum of every blob of a theme into CRCcorrente.
    bool CalculateCurrentCRC(const char* themeName);

    CString Path() const { return m_path; }
    double PixelSize() const { return m_pixelSize; }
    void SetPixelSize(double size) { m_pixelSize = size; }
    CAdoConnection& Connection() { return m_connection; }

    // Test seam: decides whether the open of a file in place may succeed
    // (the tests run as root, where file modes stop nothing). Null: always.
    using InPlaceOpenFilter = std::function<bool(const char* path)>;
    static void SetInPlaceOpenFilter(InPlaceOpenFilter filter);

private:
    bool openSteps(const CString& file, bool inPlace);
    bool openQuery(CAdoRecordset& rs, const CString& sql, bool forChange = false);
    bool openBound(CAdoRecordset& rs, const char* sql, const std::vector<COleVariant>& params);
    void noteWrite();
    bool readTheme(CAdoRecordset& rs, CTemaRaster& record);
    bool openBlobRow(CAdoRecordset& rs, long idTema, long idLayer, long idBlob, bool forChange);
    void findMovedBlob(CBlobRecord& record, bool search, const char* firstFolder, const char* baseFolder,
                       const char* subFolder);

    CAdoConnection m_connection;
    CString m_path;
    double m_pixelSize = 0.00028;
    std::unique_ptr<CTemaRaster> m_theme;
    long m_lastVirtualId = -1;
    bool m_lastVirtualFound = false;
    std::unique_ptr<CTemaVirtuale> m_virtual;
    long m_userMemoUser = -1, m_userMemoTheme = -1;
    bool m_userMemoAllowed = false;
    long m_groupMemoGroup = -1, m_groupMemoTheme = -1;
    bool m_groupMemoAllowed = false;
    CString m_copyPath;     // the private copy in use, when the file opened only that way
    CString m_copyFolder;   // its unique folder, removed with the copy
    bool m_copyWriteWarned = false;
};
