/*
 * Moves attributes between a feature list and a dBase table. Reading rebuilds the list's fields
 * from the columns, then walks the records once, turning each into a fixed-width text for the
 * features whose record number names it; the features and those numbers must therefore be in the
 * list beforehand. Writing derives the columns from the fields, then puts out one record per
 * feature in list order. Both writing functions consult one process-wide flag for the code column
 * and must agree on it. Tables are held by handles whose deleter is Libera, so an early return
 * releases them.
 */
#include "AttributiDbf.h"

#include <algorithm>
#include <charconv>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <string>
#include <vector>

#include "AtomicFile.h"
#include "CodePage.h"
#include "Encoding.h"
#include "ListaElementi.h"
#include "Modulo.h"

namespace {

// DBFDefinisciFile and ScriviDBF each read this, so it must keep its value throughout a write, or
// the columns filled would not be those defined.
std::atomic<int> g_scriviCodice{1};

// A table being written that was not closed is dropped: the file it was
// to replace stays as it was.
void Libera(dbf_file* f)
{
    if (!f) return;
    if (f->writer) {
        delete f->writer;
        f->writer = nullptr;
        f->fp = nullptr;
    } else if (f->fp) {
        DBFCLOSE(f);
    }
    DBFFREE(f);
    delete f;
}

using DbfHandle = std::unique_ptr<dbf_file, void (*)(dbf_file*)>;

// The number stored in a numeric column; 0 for blanks or no number.
double ParseNumber(const char* raw, size_t width)
{
    // from_chars accepts neither leading blanks nor a plus sign, so both are skipped by hand; it
    // stops by itself at trailing blanks. "  +12.5 " gives 12.5. The column has no terminator,
    // hence the explicit end at width.
    size_t b = 0;
    while (b < width && raw[b] == ' ') ++b;
    if (b < width && raw[b] == '+') ++b;
    double v = 0;
    const auto result = std::from_chars(raw + b, raw + width, v);
    return result.ec == std::errc() ? v : 0;
}

// value as "%-W.Dlf" would write it, without the formatting machinery;
// -1 when the fast form does not apply (the caller falls back).
int FormatFixed(char* out, size_t size, double value, int width, int decimals)
{
    if (!std::isfinite(value)) return -1;
    // One byte is kept back for the terminator. 3.5 with width 8 and 2 decimals becomes "3.50" and
    // four blanks, answering 8. A number longer than width is not cut, and the caller compares the
    // answer with the column to notice it.
    const auto result = std::to_chars(out, out + size - 1, value, std::chars_format::fixed, decimals);
    if (result.ec != std::errc()) return -1;
    int n = static_cast<int>(result.ptr - out);
    while (n < width && static_cast<size_t>(n) < size - 1) out[n++] = ' ';
    out[n] = '\0';
    return n;
}

// Base type of a field: the external types (1000 and up) carry it.
int TipoBase(int type) { return type >= 1000 ? type - 1000 : type; }

}  // namespace

void SetScriviCodice(int on) { g_scriviCodice = on ? 1 : 0; }
int GetScriviCodice() { return g_scriviCodice; }

int LeggiDBF(const char* path, CListaElementi& list)
{
    DbfHandle f(new dbf_file, Libera);
    if (!path || !DBFOPEN(f.get(), path, nullptr)) {
        ScriviLogTesto("Impossibile aprire il file", path ? path : "");
        return -2;
    }
    // Texts are read in the code page the table declares beside it.
    TextCodePage page;
    std::string why;
    if (!CodePageOfTable(path, &page, &why)) {
        ScriviLogTesto("Codifica dei testi non riconosciuta", why.c_str());
        return -2;
    }
    struct Colonna {
        int numero;      // 1-based in the file
        char tipo;
        int larghezza;
        int decimali;
        bool codice;     // "DGC_CODICE"
        bool descrizione;  // "DGC_DESCRI"
        bool id12 = false;  // the "ID" column, stored 12 wide
    };
    std::vector<Colonna> colonne;
    // The fields are emptied only after the table has opened and its code page is known, so both
    // failures leave the list as it was.
    list.SvuotaCampi();
    for (int k = 1; k <= f->fields; ++k) {
        const dbf_field* d = f->fld_des[k];
        const std::string name = page.ToUtf8(d->name);
        // Neither special column becomes a field. The code goes to SetCodice, while the
        // description's text still enters the record: that is how ScriviDBF stores the records of
        // a list without fields.
        Colonna c{k, d->type, d->width, d->dec_pos, name == "DGC_CODICE", name == "DGC_DESCRI"};
        if (!c.codice && !c.descrizione) {
            int type = 0, decimals = 0;
            const char* description = "";
            switch (d->type) {
            case 'N': type = 1; decimals = d->dec_pos; break;
            case 'F': type = 1; decimals = 5; break;
            case 'D': description = "DBFDATE"; break;
            default: break;
            }
            CCampo campo(name.c_str(), type, d->width, decimals, description);
            const int code = CListaElementi::CodiceCalcolato(name.c_str());
            if (const CCampoCalcolato* computed = CampoCalcolato(code)) {
                // A matching name is not enough: "Area" as 25.10 becomes computed field 504, but
                // as 12.2 it stays an ordinary number. "ID" is also accepted 12 wide, and the
                // field then takes the 10 of the computed table.
                const bool sameSize = d->width == computed->larghezza && decimals == computed->decimali;
                const bool wideId = code == 510 && d->width == 12 && decimals == 0;
                if (sameSize || wideId) {
                    campo = CCampo(computed->nome, code, computed->larghezza, computed->decimali, computed->descrizione);
                    c.id12 = wideId;
                }
            }
            list.AggiungiCampo(campo);
        }
        colonne.push_back(c);
    }

    // Feature i takes its attributes from record NumRecord(i); one record
    // may feed several features.
    std::vector<int> firstFeature(static_cast<size_t>(f->records) + 1, 0);
    // Holds only the second and later features of a record. Features 1, 2 and 3 with records 5, 5
    // and 7 give firstFeature[5] = 1, firstFeature[7] = 3 and the pair (5, 2) here.
    std::vector<std::pair<int, int>> moreFeatures;  // record, feature
    for (int i = 1; i <= list.GetSize(); ++i) {
        const int r = list.GetNumRecord(i);
        if (r < 1 || static_cast<uint32_t>(r) > f->records) continue;
        if (firstFeature[static_cast<size_t>(r)] == 0) firstFeature[static_cast<size_t>(r)] = i;
        else moreFeatures.emplace_back(r, i);
    }
    std::sort(moreFeatures.begin(), moreFeatures.end());

    // Number formats, worked out once per column.
    std::vector<std::string> formats(colonne.size()), wideFormats(colonne.size());
    for (size_t k = 0; k < colonne.size(); ++k) {
        const Colonna& c = colonne[k];
        const int decimals = c.tipo == 'F' ? 5 : c.decimali;
        char format[32];
        if (c.id12) std::snprintf(format, sizeof format, "%%-%d.%dlf", 10, 0);
        else std::snprintf(format, sizeof format, "%%-%d.%dlf", c.larghezza, decimals);
        formats[k] = format;
        std::snprintf(format, sizeof format, "%%-%d.%dG", c.larghezza, decimals);
        wideFormats[k] = format;
    }

    std::vector<char> buffer;
    std::string text;
    char number[512];
    for (uint32_t r = 1; r <= f->records; ++r) {
        if (DBFNEXTR(f.get()) != 0) break;
        const int first = firstFeature[r];
        // Tested only after DBFNEXTR, because the table is read in sequence and unused records
        // have to be passed as well.
        if (first == 0) continue;
        text.clear();
        bool hasCode = false;
        double code = 0;
        for (size_t k = 0; k < colonne.size(); ++k) {
            const Colonna& c = colonne[k];
            if (c.codice) {
                double v = 0;
                DBFGETFLD(f.get(), 1, c.numero, &v);
                hasCode = true;
                code = v;
                continue;
            }
            const char* raw = f->record + f->fld_des[c.numero]->offset;
            const size_t width = static_cast<size_t>(c.larghezza);
            switch (c.tipo) {
            case 'N':
            case 'F': {
                const double v = ParseNumber(raw, width);
                // The ID column read 12 wide is written 10 wide, as the list
                // holds it, so every later column keeps its place.
                const int columnWidth = c.id12 ? 10 : c.larghezza;
                const int decimals = c.id12 ? 0 : (c.tipo == 'F' ? 5 : c.decimali);
                int n = FormatFixed(number, sizeof number, v, columnWidth, decimals);
                if (n < 0) n = std::snprintf(number, sizeof number, formats[k].c_str(), v);
                // A number too long for its column is written again in exponent form. In a column
                // 8 wide with 2 decimals, 12345678 would take 11 places as "12345678.00", so it
                // becomes "1.2E+07" and a blank.
                if (!c.id12 && n > c.larghezza) n = std::snprintf(number, sizeof number, wideFormats[k].c_str(), v);
                // snprintf answers the length it wanted, which can exceed the buffer, or a
                // negative number on error; the clamp keeps append within what was written.
                text.append(number, static_cast<size_t>(std::clamp(n, 0, static_cast<int>(sizeof number) - 1)));
                break;
            }
            case 'L': {
                const char ch = width ? raw[0] : ' ';
                text += (ch == 'F' || ch == 'f' || ch == 'N' || ch == 'n') ? '0'
                        : (ch == 'T' || ch == 't' || ch == 'Y' || ch == 'y') ? '1' : ' ';
                if (width > 1) text.append(width - 1, ' ');
                break;
            }
            default: {
                std::string_view value(raw, width);
                // A date of eight zeros is stored as blanks, so it reads back as empty.
                if (c.tipo == 'D' && width == 8 && value == "00000000") {
                    text.append(8, ' ');
                    break;
                }
                bool plain = true;
                for (char ch : value)
                    if (static_cast<unsigned char>(ch) >= 0x80) plain = false;
                if (plain) text.append(value);
                else text += page.ToUtf8(value);
                break;
            }
            }
        }
        while (!text.empty() && text.back() == ' ') text.pop_back();
        // Uses the current record's text and code by reference, so it has to run before the next
        // round clears them. A table without a code column leaves the features' codes alone.
        auto give = [&](int feature) {
            if (hasCode) list.SetCodice(feature, static_cast<int>(code));
            list.SetRecord(feature, text.c_str());
        };
        give(first);
        // Feature numbers start at 1, so the pair (r, 0) sorts before every entry of record r.
        auto it = std::lower_bound(moreFeatures.begin(), moreFeatures.end(), std::make_pair(static_cast<int>(r), 0));
        for (; it != moreFeatures.end() && it->first == static_cast<int>(r); ++it) give(it->second);
    }
    DBFCLOSE(f.get());

    int idField = 0;
    for (int k = 1; k <= list.GetNumCampi(); ++k)
        if (list.GetCampo(k)->Tipo == 510) idField = k;
    if (idField) {
        // The next free ID follows the largest one read: 3, 9 and 4 give 10. A feature with an
        // empty ID gets 0, and if none has one the next is 1.
        int largest = 0;
        for (int i = 1; i <= list.GetSize(); ++i) {
            CString v;
            list.GetValore(i, idField, v);
            const int id = static_cast<int>(std::strtod(v.c_str(), nullptr));
            list.SetIdUnivoco(i, id);
            if (id > largest) largest = id;
        }
        list.SetProssimoId(largest + 1);
    }
    return -1;
}

std::unique_ptr<dbf_file, void (*)(dbf_file*)> DBFDefinisciFile(const char* path, const CListaElementi& list)
{
    DbfHandle none(nullptr, Libera);
    const int fields = list.GetNumCampi();
    const bool code = g_scriviCodice || fields == 0;
    // With the code column, fields of 10, 25 and 5 make 4 columns and a length of 50. A list
    // without fields gets code and description, 2 columns and 60, even when the flag is off.
    int columns = fields + (code ? 1 : 0);
    int length = 0;
    for (int k = 1; k <= fields; ++k) length += list.GetCampo(k)->Larghezza;
    if (code) length += 10;
    if (code && fields == 0) {
        columns = 2;
        length += 50;
    }
    DbfHandle f(new dbf_file, Libera);
    if (!DBFALLOC(f.get(), columns, length)) {
        ScriviLog("DBFDefinisciFile: Errore di memoria nell'allocazione dei campi.");
        return none;
    }
    int column = 1;
    if (code) DBFLDSET(f.get(), column++, "DGC_CODICE", 'N', 10, 0);
    if (fields == 0) DBFLDSET(f.get(), column++, "DGC_DESCRI", 'C', 50, 0);
    for (int k = 1; k <= fields; ++k) {
        const CCampo* c = list.GetCampo(k);
        std::string name = Utf8ToCp1252(c->Nome.c_str());
        // dBase names hold ten bytes. Cutting after the conversion, where each character is one
        // byte, cannot split an accented letter.
        if (name.size() > 10) name.resize(10);
        // The date mark is tested before the type, because LeggiDBF gives date fields type 0 and
        // they would otherwise be written as text.
        if (std::strcmp(c->Descrizione.c_str(), "DBFDATE") == 0)
            DBFLDSET(f.get(), column++, name.c_str(), 'D', 8, 0);
        else
            DBFLDSET(f.get(), column++, name.c_str(), (c->Tipo == 0 || c->Tipo == 1000) ? 'C' : 'N', c->Larghezza,
                     c->Decimali);
    }
    if (!path || !DBFOPEN(f.get(), nullptr, path)) return none;
    return f;
}

int ScriviDBF(const char* path, CListaElementi& list)
{
    DbfHandle f = DBFDefinisciFile(path, list);
    if (!f) {
        ScriviLogTesto("Impossibile creare il file dbf", path ? path : "");
        return -2;
    }
    const int fields = list.GetNumCampi();
    // Must stay the same test as in DBFDefinisciFile: it decides whether the first field is column
    // 1 or 2.
    const bool code = g_scriviCodice || fields == 0;
    for (int i = 1; i <= list.GetSize(); ++i) {
        int column = 1;
        if (code) {
            const double value = list.GetCodice(i);
            DBFPUTFLD(f.get(), 1, column++, &value);
        }
        if (fields == 0) {
            CString record;
            list.GetRecord(i, record);
            const std::string text = Utf8ToCp1252(record.c_str());
            DBFPUTFLD(f.get(), 0, column++, text.c_str());
        }
        for (int k = 1; k <= fields; ++k, ++column) {
            const CCampo* c = list.GetCampo(k);
            CString value;
            // The ID comes from the feature itself, since the record text may hold an older one or
            // none.
            if (c->Tipo == 510) value.Format("%ld", static_cast<long>(list.GetIdUnivoco(i)));
            else list.GetValore(i, k, value);
            // Has to split fields into numbers and texts just as DBFDefinisciFile did when it
            // chose the column types.
            if (TipoBase(c->Tipo) != 0 && std::strcmp(c->Descrizione.c_str(), "DBFDATE") != 0) {
                double number = 0;
                if (std::sscanf(value.c_str(), "%lf", &number) != 1) number = 0;
                DBFPUTFLD(f.get(), 1, column, &number);
            } else {
                const std::string text = Utf8ToCp1252(value.c_str());
                DBFPUTFLD(f.get(), 0, column, text.c_str());
            }
        }
        if (DBFWREC(f.get()) != 0) {
            ScriviLogTesto("Errore di scrittura di record sul file", path);
            return -2;  // the handle is released without renaming over the old file
        }
    }
    // Closing completes the new table, so a failure here counts as a failed write even though
    // every record went through.
    if (DBFCLOSE(f.get()) != 0) {
        ScriviLogTesto("Errore di scrittura di record sul file", path);
        return -2;
    }
    return -1;
}
