// What the helper library asks of a user interface: message boxes, the wait
// cursor and the set-up dialogs. The dialog target installs real ones; without
// them messages go to standard error, the cursor does nothing and a set-up
// counts as cancelled.
#pragma once

#include <functional>

#include "QzdbApi.h"

class CQzdbRecordset;
class CQzdbJoin;

enum QzdbMessageIcon { QzdbIconError = 0x10, QzdbIconInformation = 0x40 };

using QzdbMessageHook = std::function<void(const char* text, int icon)>;
using QzdbWaitCursorHook = std::function<void(bool show)>;
// Runs the set-up dialog on the object's members; true on OK with the
// dialog's values copied back into the members.
using QzdbRecordsetDialogHook = std::function<bool(CQzdbRecordset& source, bool readProfile)>;
using QzdbJoinDialogHook = std::function<bool(CQzdbJoin& join, bool readProfile)>;

QZDB_API void QzdbSetMessageHook(QzdbMessageHook hook);
QZDB_API void QzdbSetWaitCursorHook(QzdbWaitCursorHook hook);
QZDB_API void QzdbSetRecordsetDialogHook(QzdbRecordsetDialogHook hook);
QZDB_API void QzdbSetJoinDialogHook(QzdbJoinDialogHook hook);

QZDB_API void QzdbShowMessage(const char* text, int icon);

// Message texts of the library.
inline constexpr const char* kQzdbMsgQueryMissing = "Attenzione!\n\nInserire la query di selezione...\n";
inline constexpr const char* kQzdbMsgForeignKeyMissing = "Attenzione!\n\nInserire il nome del campo chiave esterno...\n";
inline constexpr const char* kQzdbMsgResyncUnsupported =
    "Attenzione!\n\nIl resync richiesto non \xC3\xA8 supportato da questa Join\ne quindi non potr\xC3\xA0 essere realizzato...\n";

// Shows the wait cursor for its lifetime.
class QZDB_API QzdbWaitCursor {
public:
    QzdbWaitCursor();
    ~QzdbWaitCursor();
    QzdbWaitCursor(const QzdbWaitCursor&) = delete;
    QzdbWaitCursor& operator=(const QzdbWaitCursor&) = delete;
};

namespace qzdb_detail {
QzdbRecordsetDialogHook& RecordsetDialogHook();
QzdbJoinDialogHook& JoinDialogHook();
}  // namespace qzdb_detail
