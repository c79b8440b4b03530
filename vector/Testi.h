// Annotation texts placed along a base line, and their ".ant" file: three
// lines per text (the text; twelve values; the font).
#pragma once

#include <memory>
#include <vector>

#include "CString.h"
#include "Estensione.h"

class CTesto {
public:
    CString Testo;
    double X1 = 0, Y1 = 0;
    double X2 = 10, Y2 = 0;
    double ValoreA = 10;
    double ValoreB = 1;
    double ValoreC = 0;
    CString Font = "Arial";
    unsigned int ValoreD = 0;
    int Flag1 = 0, Flag2 = 0, Flag3 = 0, Flag4 = 0;

    CTesto() = default;
    CTesto(const char* text, double x1, double y1, double x2, double y2, double a, double b, double c, const char* font,
           unsigned int d, int f1, int f2, int f3, int f4)
    {
        Imposta(text, x1, y1, x2, y2, a, b, c, font, d, f1, f2, f3, f4);
    }
    void Imposta(const char* text, double x1, double y1, double x2, double y2, double a, double b, double c,
                 const char* font, unsigned int d, int f1, int f2, int f3, int f4);
};

class CListaTesti {
public:
    CEstensione Estensione;

    int GetSize() const { return static_cast<int>(m_testi.size()); }
    void Elimina();
    int Aggiungi(const CTesto& testo, int growExtent);
    // Text i (1-based), null outside the list.
    const CTesto* GetTesto(int i) const;
    int LoadFromAnt(const char* path);
    int SaveToAnt(const char* path);

private:
    std::vector<std::unique_ptr<CTesto>> m_testi;
};
