// Definition of one attribute field of a feature list.
#pragma once

#include "Collections.h"
#include "CString.h"

// Holds one field's definition as plain public data; width and decimals are clamped by the
// constructor and the two setters, not by direct assignment.
class CCampo {
public:
    CString Nome;
    int Tipo = 0;
    int Larghezza = 0;  // 0..999
    int Decimali = 0;   // 0..99
    CString Descrizione;
    CStringArray Valori;     // coded values ...
    CStringArray Etichette;  // ... and their labels, pairwise
    CString Testo;
    int HaTesto = 0;

    CCampo() = default;
    // A null name or description becomes an empty string.
    CCampo(const char* name, int type, int width, int decimals, const char* description = nullptr)
        : Nome(name ? name : ""), Tipo(type), Larghezza(Clamp(width, 999)), Decimali(Clamp(decimals, 99)),
          Descrizione(description ? description : "")
    {
    }

    void SetLarghezza(int width) { Larghezza = Clamp(width, 999); }
    void SetDecimali(int decimals) { Decimali = Clamp(decimals, 99); }

private:
    // Out-of-range values move to the nearest end: with hi 99, -3 gives 0 and 120 gives 99.
    static int Clamp(int v, int hi) { return v < 0 ? 0 : (v > hi ? hi : v); }
};
