// One point feature of the topology engine.
#pragma once

#include "CString.h"

// Keeps one point's coordinates with its code, attribute text, record number and selection mark as
// plain public fields.
class CPunto {
public:
    double X = 0, Y = 0, Z = 0, M = 0;
    int Codice = 0;
    CString Record;  // empty: no record
    int NumRecord = 0;
    int Selezionato = 0;
    int IdUnivoco = 0;

    CPunto() = default;
    CPunto(double x, double y, int code) : X(x), Y(y), Codice(code) {}
    // Copy construction starts the new point unselected, while the defaulted assignment below
    // carries Selezionato over, so the two ways of copying give different results.
    CPunto(const CPunto& other)
        : X(other.X), Y(other.Y), Z(other.Z), M(other.M), Codice(other.Codice), Record(other.Record),
          NumRecord(other.NumRecord), Selezionato(0), IdUnivoco(other.IdUnivoco)
    {
    }
    CPunto& operator=(const CPunto& other) = default;

    void SetCodiceRecord(int code, const char* text)
    {
        Codice = code;
        Record = CString(text ? text : "");
    }
    void GetCoordinate(double& x, double& y) const
    {
        x = X;
        y = Y;
    }
};
