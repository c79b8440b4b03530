// The ADO-shaped vocabulary of the database layer: type and option codes that
// callers and stored files speak in, the column record, and the error the
// backends raise in place of a COM error.
#pragma once

#include <cstdint>
#include <exception>

#include "CString.h"
#include "Collections.h"

// ADO DataTypeEnum codes used by the layer.
enum AdoDataType : long {
    adEmpty = 0,
    adSmallInt = 2,
    adInteger = 3,
    adSingle = 4,
    adDouble = 5,
    adCurrency = 6,
    adDate = 7,
    adBSTR = 8,
    adBoolean = 11,
    adDecimal = 14,
    adTinyInt = 16,
    adUnsignedTinyInt = 17,
    adBigInt = 20,
    adGUID = 72,
    adBinary = 128,
    adChar = 129,
    adWChar = 130,
    adNumeric = 131,
    adDBDate = 133,
    adDBTime = 134,
    adDBTimeStamp = 135,
    adVarChar = 200,
    adLongVarChar = 201,
    adVarWChar = 202,
    adLongVarWChar = 203,
    adVarBinary = 204,
    adLongVarBinary = 205,
};

// Field attribute bits (FieldAttributeEnum).
enum : long {
    adFldUpdatable = 0x4,
    adFldUnknownUpdatable = 0x8,
    adFldFixed = 0x10,
    adFldIsNullable = 0x20,
    adFldMayBeNull = 0x40,
    adFldLong = 0x80,
    adFldRowID = 0x100,
    adFldKeyColumn = 0x8000,
};

// Column attributes of a catalogue column (ColumnAttributesEnum).
enum : long { adColFixed = 1, adColNullable = 2 };

// Connect modes, open options, cursors, locks, cursor locations.
enum : long {
    adModeUnknown = 0,
    adModeRead = 1,
    adModeWrite = 2,
    adModeReadWrite = 3,
    adCmdText = 1,
    adCmdFile = 256,
    adCmdTableDirect = 512,
    adOpenForwardOnly = 0,
    adOpenKeyset = 1,
    adOpenDynamic = 2,
    adOpenStatic = 3,
    adLockUnspecified = -1,
    adLockReadOnly = 1,
    adLockPessimistic = 2,
    adLockOptimistic = 3,
    adLockBatchOptimistic = 4,
    adUseNone = 1,
    adUseServer = 2,
    adUseClient = 3,
    adStateClosed = 0,
    adStateOpen = 1,
};

// Isolation levels (IsolationLevelEnum).
enum : long {
    adXactUnspecified = -1,
    adXactChaos = 0x10,
    adXactReadUncommitted = 0x100,
    adXactReadCommitted = 0x1000,
    adXactRepeatableRead = 0x10000,
    adXactSerializable = 0x100000,
};

// Result codes in the HRESULT manner. The layer reports every failure with one
// of these, a source and a description.
enum : uint32_t {
    AdoE_NotImpl = 0x80004001u,
    AdoE_Pointer = 0x80004003u,
    AdoE_Fail = 0x80004005u,
    AdoE_OutOfMemory = 0x8007000Eu,
    AdoE_InvalidArg = 0x80070057u,
    AdoE_ObjectClosed = 0x800A0E78u,     // operation not allowed on a closed object
    AdoE_ProviderNotFound = 0x800A0E7Au, // no backend for the connection string
    AdoE_ItemNotFound = 0x800A0CC1u,     // no item of that name or position
    AdoE_NotSupported = 0x800A0CB3u,     // the backend cannot do this
    AdoE_BadArguments = 0x800A0BB9u,     // arguments of the wrong type or out of range
};

// Column description of a table or a recordset.
struct _ADO_FIELD {
    CString strName;
    long lType = 0;
    long lSize = 0;
    long lAttributes = adColNullable;
};
using CAdoFieldArray = CArray<_ADO_FIELD>;

// What a failing backend call raises: the stand-in for a COM error.
class AdoError : public std::exception {
public:
    AdoError(uint32_t code, CString source, CString description)
        : m_code(code), m_source(std::move(source)), m_description(std::move(description)) {}
    uint32_t Code() const { return m_code; }
    const CString& Source() const { return m_source; }
    const CString& Description() const { return m_description; }
    // The text of the code itself, as the system gives it (see AdoErrorMessage).
    CString Message() const;
    const char* what() const noexcept override { return m_description.c_str(); }

private:
    uint32_t m_code;
    CString m_source;
    CString m_description;
};

// The message text of a result code: the system's text for the generic codes
// it knows, "IDispatch error #n" for the interface-specific range and
// "Unknown error 0x..." otherwise.
CString AdoErrorMessage(uint32_t code);
