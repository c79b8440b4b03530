// The two exceptions every failing OCI status becomes, thrown as pointers
// and released by the catcher with Delete(); and their conversion into the
// database layer's CAdoException, which is how Oracle errors leave the
// library.
#pragma once

#include "AdoException.h"
#include "CString.h"
#include "OrxExport.h"

// The operations of the class library's exception base that the cursor
// exceptions keep, in its order. The class lives in a namespace of its own:
// the framework's CException (platform/Exception.h) shares its name, and two
// classes of one linkage name would share one type identity, so that a
// handler for either would catch the other and call into the wrong table of
// virtual functions. The code of this library names it CException all the
// same.
namespace orxcursor {
class QZORX_API CException {
public:
    virtual const char* GetRuntimeClassName() const = 0;
    virtual ~CException() = default;
    virtual void Serialize() {}
    virtual void AssertValid() const {}
    virtual void Dump() const {}
    // Copies the text into the buffer, at most size - 1 characters; TRUE.
    virtual BOOL GetErrorMessage(char* buffer, unsigned size, unsigned* helpContext = nullptr) const = 0;
    virtual int ReportError() const;
    void Delete() { delete this; }
};
}  // namespace orxcursor
using orxcursor::CException;

class QZORX_API CCursorGeneralException : public CException {
public:
    CCursorGeneralException(long error, const char* message) : m_error(error), m_message(message) {}
    const char* GetRuntimeClassName() const override { return "CCursorGeneralException"; }
    BOOL GetErrorMessage(char* buffer, unsigned size, unsigned* helpContext = nullptr) const override;

    int m_error;
    CString m_message;
};

class QZORX_API CCursorDataException : public CException {
public:
    explicit CCursorDataException(int status) : m_status(status) {}
    const char* GetRuntimeClassName() const override { return "CCursorDataException"; }
    BOOL GetErrorMessage(char* buffer, unsigned size, unsigned* helpContext = nullptr) const override;

    int m_status;
};

// Fills target: now, "ORACLE error %ld", the source (or empty) and the Oracle
// message, each cut to its 1024-character field.
QZORX_API void OCIErrorToAdoException(CCursorGeneralException* error, CAdoException* target, const char* source);
