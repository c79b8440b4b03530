/*
 * Builds the message texts of the cursor exceptions and copies Oracle errors into a CAdoException.
 * The texts pass through CopyCut, so a fixed buffer ends up terminated however long the message
 * is.
 */
#include "CursorExceptions.h"

#include <cstdio>
#include <cstring>

namespace {

// Keeps at most size - 1 characters: "ORACLE" into 4 bytes gives "ORA".
void CopyCut(char* target, size_t size, const char* text)
{
    if (size == 0) return;
    std::strncpy(target, text ? text : "", size - 1);
    target[size - 1] = '\0';
}

}  // namespace

int orxcursor::CException::ReportError() const
{
    char text[1024];
    GetErrorMessage(text, sizeof text);
    std::fprintf(stderr, "%s\n", text);
    return 0;
}

BOOL CCursorGeneralException::GetErrorMessage(char* buffer, unsigned size, unsigned*) const
{
    CString text;
    // The number appears only when positive: error 942 gives "(#942)", while 0 leaves it out.
    if (m_error > 0)
        text.Format("General cursor exception (#%d): %s", m_error, static_cast<const char*>(m_message));
    else
        text.Format("General cursor exception: %s", static_cast<const char*>(m_message));
    if (buffer) CopyCut(buffer, size, text);
    return TRUE;
}

BOOL CCursorDataException::GetErrorMessage(char* buffer, unsigned size, unsigned*) const
{
    CString text;
    text.Format("Cursor data exception (#%d)", m_status);
    if (buffer) CopyCut(buffer, size, text);
    return TRUE;
}

// The caller still owns error and must Delete it. A null error gives "ORACLE error 0" with an
// empty description.
void OCIErrorToAdoException(CCursorGeneralException* error, CAdoException* target, const char* source)
{
    if (!target) return;
    target->m_time = COleDateTime::GetCurrentTime();
    CString message;
    message.Format("ORACLE error %ld", error ? static_cast<long>(error->m_error) : 0L);
    CopyCut(target->m_szMessage, sizeof target->m_szMessage, message);
    CopyCut(target->m_szSource, sizeof target->m_szSource, source ? source : "");
    CopyCut(target->m_szDescription, sizeof target->m_szDescription, error ? static_cast<const char*>(error->m_message) : "");
}
