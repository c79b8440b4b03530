/*
 * Holds the hooks through which messages, the wait cursor and two dialogs reach the host program.
 * Each sits in a function-local static, so it can be set during static initialization, and setting
 * one replaces the one before.
 */
#include <cstdio>

#include "BuildVariant.h"
#include "QzdbUi.h"

VORTANA_DELIVERABLE(Db);

namespace {
QzdbMessageHook& messageHook()
{
    static QzdbMessageHook hook;
    return hook;
}
QzdbWaitCursorHook& cursorHook()
{
    static QzdbWaitCursorHook hook;
    return hook;
}
}  // namespace

namespace qzdb_detail {
QzdbRecordsetDialogHook& RecordsetDialogHook()
{
    static QzdbRecordsetDialogHook hook;
    return hook;
}
QzdbJoinDialogHook& JoinDialogHook()
{
    static QzdbJoinDialogHook hook;
    return hook;
}
}  // namespace qzdb_detail

void QzdbSetMessageHook(QzdbMessageHook hook) { messageHook() = std::move(hook); }
void QzdbSetWaitCursorHook(QzdbWaitCursorHook hook) { cursorHook() = std::move(hook); }
void QzdbSetRecordsetDialogHook(QzdbRecordsetDialogHook hook) { qzdb_detail::RecordsetDialogHook() = std::move(hook); }
void QzdbSetJoinDialogHook(QzdbJoinDialogHook hook) { qzdb_detail::JoinDialogHook() = std::move(hook); }

// The hook receives a null text unchanged; only the stderr fallback turns it into an empty line,
// and it drops the icon.
void QzdbShowMessage(const char* text, int icon)
{
    if (messageHook()) {
        messageHook()(text, icon);
        return;
    }
    std::fprintf(stderr, "%s\n", text ? text : "");
}

QzdbWaitCursor::QzdbWaitCursor()
{
    if (cursorHook()) cursorHook()(true);
}

QzdbWaitCursor::~QzdbWaitCursor()
{
    if (cursorHook()) cursorHook()(false);
}
