/*
 * Runs one SQL statement on a borrowed Connection. The order is Open, Prepare, binds and defines,
 * Execute, then Fetch, all on the one statement handle that Open allocates. The calls made through
 * Api go through Check, which turns a status other than OCI_SUCCESS into a thrown exception
 * pointer. Close is the exception and reports nothing.
 */
#include "Cursor.h"

#include <cstring>

const OciApi& Cursor::Api() const
{
    // A cursor on a connection that never loaded the client cannot run:
    // report it as the invalid-handle status it is.
    if (!m_connection || !m_connection->Api()) throw new CCursorDataException(OCI_INVALID_HANDLE);
    return *m_connection->Api();
}

void Cursor::Check(int status)
{
    // OCI_SUCCESS_WITH_INFO is not OCI_SUCCESS, so it throws too. A fetch past the last row
    // returns OCI_NO_DATA (100) and leaves as a CCursorDataException with m_status 100.
    if (status == OCI_SUCCESS) return;
    if (status == OCI_ERROR) {
        sb4 code = 0;
        OraText text[256] = {};
        if (m_connection && m_connection->Api())
            m_connection->Api()->OCIErrorGet(m_connection->ErrorHandle(), 1, nullptr, &code, text, sizeof text,
                                             OCI_HTYPE_ERROR);
        throw new CCursorGeneralException(code, reinterpret_cast<const char*>(text));
    }
    throw new CCursorDataException(status);
}

void Cursor::Open()
{
    Check(Api().OCIHandleAlloc(m_connection->Environment(), reinterpret_cast<void**>(&m_statement), OCI_HTYPE_STMT,
                               0, nullptr));
}

// Call this before the connection logs off, since the statement handle is a child of its
// environment. Clearing the pointer allows a second call.
void Cursor::Close()
{
    if (m_statement && m_connection && m_connection->Api())
        m_connection->Api()->OCIHandleFree(m_statement, OCI_HTYPE_STMT);
    m_statement = nullptr;
}

void Cursor::Prepare(const char* sql)
{
    const char* text = sql ? sql : "";
    Check(Api().OCIStmtPrepare(m_statement, m_connection->ErrorHandle(), reinterpret_cast<const OraText*>(text),
                               static_cast<ub4>(std::strlen(text)), OCI_NTV_SYNTAX, OCI_DEFAULT));
}

// OCI counts positions from 1 and keeps the addresses of value and indicator, reading them at
// Execute, so both must live until then.
void Cursor::BindByPos(int position, void* value, int size, short* indicator, int type)
{
    OCIBind* bind = nullptr;
    Check(Api().OCIBindByPos(m_statement, &bind, m_connection->ErrorHandle(), static_cast<ub4>(position), value, size,
                             static_cast<ub2>(type), indicator, nullptr, nullptr, 0, nullptr, OCI_DEFAULT));
}

void Cursor::BindByName(const char* placeholder, void* value, int size, short* indicator, int type)
{
    OCIBind* bind = nullptr;
    const char* name = placeholder ? placeholder : "";
    Check(Api().OCIBindByName(m_statement, &bind, m_connection->ErrorHandle(), reinterpret_cast<const OraText*>(name),
                              static_cast<sb4>(std::strlen(name)), value, size, static_cast<ub2>(type), indicator,
                              nullptr, nullptr, 0, nullptr, OCI_DEFAULT));
}

// The buffer and indicator are written when rows are fetched, so they must stay valid until the
// last Fetch.
void Cursor::DefineByPos(int position, void* buffer, int size, short* indicator, int type)
{
    OCIDefine* define = nullptr;
    Check(Api().OCIDefineByPos(m_statement, &define, m_connection->ErrorHandle(), static_cast<ub4>(position), buffer,
                               size, static_cast<ub2>(type), indicator, nullptr, nullptr, OCI_DEFAULT));
}

// Pass 0 iterations for a query whose rows come through Fetch, and at least 1 for other
// statements. OCI_DEFAULT does not commit.
void Cursor::Execute(int iterations)
{
    Check(Api().OCIStmtExecute(m_connection->ServiceContext(), m_statement, m_connection->ErrorHandle(),
                               static_cast<ub4>(iterations), 0, nullptr, nullptr, OCI_DEFAULT));
}

void Cursor::Execute(int iterations, int prefetchRows)
{
    ub4 rows = static_cast<ub4>(prefetchRows);
    // The prefetch count is an attribute of the statement handle and must be set before the
    // execution it is to affect.
    Check(Api().OCIAttrSet(m_statement, OCI_HTYPE_STMT, &rows, 4, OCI_ATTR_PREFETCH_ROWS, m_connection->ErrorHandle()));
    Execute(iterations);
}

void Cursor::Fetch(int rows)
{
    Check(Api().OCIStmtFetch(m_statement, m_connection->ErrorHandle(), static_cast<ub4>(rows), OCI_FETCH_NEXT,
                             OCI_DEFAULT));
}

void Cursor::Commit()
{
    // The earlier statement is lost with its binds and defines, so the caller must Prepare again
    // afterwards.
    Close();
    Open();
    Prepare("COMMIT");
    Execute(1);
}
