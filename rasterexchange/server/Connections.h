// The process-wide table of open configuration databases: the connection
// index is the position; Init takes the first empty position.
#pragma once

#include "PellixDatabase.h"

namespace plx {

// Makes a record in the first empty position and opens the database in it
// (the position is taken whatever the open gives); -1 when no record could
// be made.
PLXSVR2_API long OpenConnection(const char* path);
// 0 for an index outside the table, else 1 (also for an empty position).
PLXSVR2_API int CloseConnection(long index);
// The record of an index, or null.
PLXSVR2_API CPellixDatabase* ConnectionAt(long index);
PLXSVR2_API void FreeAllConnections();

// Identification on an index: 1 (writing nothing) for an index outside the
// table.
PLXSVR2_API long IdentifyUser(long index, CString& user, const char* password, long* group);
PLXSVR2_API bool HasPermission(long index, long user, long group, long theme);
PLXSVR2_API CString DatabasePath(long index);
PLXSVR2_API void SetDisplayPixelSize(long index, double size);

// The theme list that GetNumThemes rebuilds and GetTheme reads.
PLXSVR2_API std::vector<CString>& ThemeList();

// The process-wide full log mode.
PLXSVR2_API bool& FullLogMode();

}  // namespace plx
