// One access to be written to the Accessi table: a user read some blobs of
// one layer of one theme.
#pragma once

#include <cstdint>
#include <vector>

#include "CString.h"
#include "DateTime.h"

class CAccessoRecord {
public:
    CAccessoRecord() { Reset(); }
    void Reset()
    {
        IDUtente = IDTema = IDLayer = -1;
        Blobs.clear();
        IndirizzoRete.Empty();
        Data = OleDateNow();
        QuantitaKB = 0;
        TempoElaborazione = 0;
    }

    long IDUtente;
    long IDTema;
    long IDLayer;
    std::vector<int32_t> Blobs;
    CString IndirizzoRete;
    double Data;  // OLE date
    double QuantitaKB;
    double TempoElaborazione;  // seconds
};
