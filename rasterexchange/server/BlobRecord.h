// One row of the Blob table in memory, and the checksum and file helpers of
// the blob store.
#pragma once

#include <cstddef>
#include <cstdint>

#include "AdoRecordset.h"
#include "CString.h"
#include "ServerSupport.h"

class PLXSVR2_API CBlobRecord {
public:
    CBlobRecord() { Reset(); }
    void Reset();
    // Reads the current row of the recordset; false at its end.
    bool Read(CAdoRecordset& rs);

    long IDTema;
    long IDLayer;
    long IDBlob;
    CString Locazione;
    double Xmin, Ymin, Xmax, Ymax;
    double CRC;
    double CRCcorrente;
    double DataCreazione;  // OLE dates
    double DataModifica;
    long Legenda;
    long NumeroAccessi;
    double DataUltimoAccesso;
};

// Message boxes of the blob store and the theme builder.
enum : unsigned { PLX_MB_ICONINFORMATION = 0x40, PLX_MB_ICONWARNING = 0x30, PLX_MB_ICONERROR = 0x10 };

class CBlowfish;
// Deciphers a whole file into target: the blocks of 8 bytes with the cipher,
// the last 0 to 7 bytes copied as they are. 1 when the target was written
// whole (through a sibling file, so a failure leaves an old target intact),
// 0 when the source cannot be read or the target written.
PLXSVR2_API long DecipherFile(const CBlowfish& cipher, const char* source, const char* target);

extern "C" {
// CRC-32 (the zlib one) continued over the bytes; 0 for a null block.
PLXSVR2_API uint32_t CRC32Update(uint32_t crc, const void* bytes, size_t length);
// CRC-32 of a whole file; 0 when it is missing or cannot be read.
PLXSVR2_API uint32_t FileCRC(const char* path);
PLXSVR2_API long PLXsvr2_CalculateCRC(long index, const char* themeName);
}
