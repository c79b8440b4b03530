/*
 * Keeps annotation texts as separately owned copies in a list with a running extent, and reads and
 * writes them as three-line records. Loading fills one working text per record and appends a copy
 * of it; saving prints the values in the order in which loading scans them. Loading and saving
 * return -1 for success and -2 for failure.
 */
#include "Testi.h"

#include <cstdio>
#include <string>

#include "Modulo.h"
#include "Percorsi.h"

// A null text or font becomes an empty string, and a nonzero flag is stored as 1, so 5 and -1 both
// give 1.
void CTesto::Imposta(const char* text, double x1, double y1, double x2, double y2, double a, double b, double c,
                     const char* font, unsigned int d, int f1, int f2, int f3, int f4)
{
    Testo = CString(text ? text : "");
    X1 = x1;
    Y1 = y1;
    X2 = x2;
    Y2 = y2;
    ValoreA = a;
    ValoreB = b;
    ValoreC = c;
    Font = CString(font ? font : "");
    ValoreD = d;
    Flag1 = f1 ? 1 : 0;
    Flag2 = f2 ? 1 : 0;
    Flag3 = f3 ? 1 : 0;
    Flag4 = f4 ? 1 : 0;
}

void CListaTesti::Elimina()
{
    m_testi.clear();
    Estensione.Svuota();
}

int CListaTesti::Aggiungi(const CTesto& testo, int growExtent)
{
    m_testi.push_back(std::make_unique<CTesto>(testo));
    // Both ends of the base line go into the extent; with growExtent 0 the extent stays as it was.
    if (growExtent) {
        Estensione.Estendi(testo.X1, testo.Y1);
        Estensione.Estendi(testo.X2, testo.Y2);
    }
    return -1;
}

const CTesto* CListaTesti::GetTesto(int i) const
{
    return i >= 1 && i <= GetSize() ? m_testi[static_cast<size_t>(i - 1)].get() : nullptr;
}

namespace {

// One whole line without its line break (LF or CR LF); false at the end of
// the file. A last line without a break keeps every character.
bool ReadLine(FILE* f, std::string& line)
{
    line.clear();
    int c;
    bool any = false;
    while ((c = std::fgetc(f)) != EOF) {
        any = true;
        if (c == '\n') break;
        line += static_cast<char>(c);
    }
    if (!any) return false;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return true;
}

}  // namespace

int CListaTesti::LoadFromAnt(const char* path)
{
    CTesto working;
    // Emptied before the file is opened, so a failed load leaves an empty list and not the old
    // texts.
    Elimina();
    FILE* f = nullptr;
    if (ReadApriFile(path, f) != -1) {
        ScriviLogTesto("Impossibile aprire il file", path ? path : "");
        return -2;
    }
    std::string text, values, font;
    while (ReadLine(f, text) && ReadLine(f, values)) {
        double x1, y1, x2, y2, a, c, b = 1;
        unsigned int d, f1, f2, f3, f4;
        // b is scanned last, after the flags. A line with only eleven values is accepted and gets
        // b = 1; with fewer, reading stops and the texts already added stay.
        const int n = std::sscanf(values.c_str(), "%lf %lf %lf %lf %lf %lf %u %u %u %u %u %lf", &x1, &y1, &x2, &y2, &a,
                                  &c, &d, &f1, &f2, &f3, &f4, &b);
        if (n < 11) break;
        if (n == 11) b = 1;
        if (!ReadLine(f, font)) break;
        working.Imposta(text.c_str(), x1, y1, x2, y2, a, b, c, font.c_str(), d, static_cast<int>(f1),
                        static_cast<int>(f2), static_cast<int>(f3), static_cast<int>(f4));
        Aggiungi(working, 1);
    }
    std::fclose(f);
    return -1;
}

int CListaTesti::SaveToAnt(const char* path)
{
    FILE* f = nullptr;
    if (WriteApriFile(path, f) != -1) return -2;
    bool ok = true;
    for (const auto& t : m_testi) {
        // A failed write is only noted, so the loop runs on and the file still gets closed; fclose
        // can fail as well, when it flushes buffered output.
        if (std::fprintf(f, "%s\n%lf %lf %lf %lf %lf %lf %u %u %u %u %u %lf\n%s\n", t->Testo.c_str(), t->X1, t->Y1, t->X2,
                         t->Y2, t->ValoreA, t->ValoreC, t->ValoreD, static_cast<unsigned>(t->Flag1),
                         static_cast<unsigned>(t->Flag2), static_cast<unsigned>(t->Flag3), static_cast<unsigned>(t->Flag4),
                         t->ValoreB, t->Font.c_str()) < 0)
            ok = false;
    }
    if (std::fclose(f) != 0) ok = false;
    return ok ? -1 : -2;
}
