// Field lists, template files and the fixed-width record texts of the
// feature lists.
#include <strings.h>

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "ListaElementi.h"
#include "Modulo.h"
#include "Percorsi.h"
#include "PathResolve.h"

namespace {

// Code, name, description, width and decimals of each computed field. CampoCalcolato searches by
// code and CodiceCalcolato by name, so both must stay unique. The sizes also matter to LeggiDBF,
// which takes a column for a computed one only when name and size fit.
const CCampoCalcolato kCampiCalcolati[] = {
    {501, "Lunghezza", "Lunghezza dell'arco", 25, 10},
    {502, "CoordX", "Coordinata X del punto", 25, 10},
    {503, "CoordY", "Coordinata Y del punto", 25, 10},
    {504, "Area", "Area del poligono", 25, 10},
    {505, "Perimetro", "Perimetro del poligono", 25, 10},
    {506, "IniCoordX", "Coordinata X del punto iniziale", 25, 10},
    {507, "IniCoordY", "Coordinata Y del punto iniziale", 25, 10},
    {508, "FinCoordX", "Coordinata X del punto finale", 25, 10},
    {509, "FinCoordY", "Coordinata Y del punto finale", 25, 10},
    {510, "ID", "Codice univoco (ID)", 10, 0},
    {511, "Dangle", "Numero dei nodi Dangle", 1, 0},
    {512, "CoordZ", "Coordinata Z del punto", 25, 10},
    {513, "CoordM", "Coordinata M del punto", 25, 10},
};

// Fields brought in by a join are never copied into a list.
bool NomeDiJoin(const CString& name) { return std::strncmp(name.c_str(), "Join.", 5) == 0; }

// Returns value left-aligned and padded with blanks to width. A longer number comes back whole;
// SetValore does the cutting. The hand-written branch leaves out negative zero, which printf
// writes as "-0", and values from 1e15 up, so the conversion to long long is exact.
std::string FormatNumber(double value, int width, int decimals)
{
    // Whole numbers without decimals (the side numbers polygon building
    // writes by the thousand) are written by hand, as "%-W.0lf" writes them.
    if (decimals == 0 && width >= 0 && width < 480 && value == std::floor(value) && std::fabs(value) < 1e15 &&
        !(value == 0 && std::signbit(value))) {
        char digits[24];
        int n = 0;
        long long v = static_cast<long long>(std::fabs(value));
        // Digits come out lowest first and are read back in reverse. The test stands at the end so
        // that 0 still yields one digit.
        do {
            digits[n++] = static_cast<char>('0' + v % 10);
            v /= 10;
        } while (v > 0);
        std::string out;
        if (value < 0) out += '-';
        while (n > 0) out += digits[--n];
        if (static_cast<int>(out.size()) < width) out.append(static_cast<size_t>(width) - out.size(), ' ');
        return out;
    }
    char format[32];
    std::snprintf(format, sizeof format, "%%-%d.%dlf", width, decimals);
    char buffer[512];
    std::snprintf(buffer, sizeof buffer, format, value);
    return buffer;
}

// Column start of field i: the widths of the fields before it.
size_t ColumnStart(const CListaElementi& list, int field)
{
    // Counted in characters: with widths 10, 25 and 5, field 3 starts at 35 and field 1 at 0. The
    // field must exist, since GetCampo's result is dereferenced directly.
    size_t start = 0;
    for (int k = 1; k < field; ++k) start += static_cast<size_t>(list.GetCampo(k)->Larghezza);
    return start;
}

// Also accepts the two pseudo fields, which have no CCampo. GetValore and SetValore deal with
// those first, so past this test GetCampo gives a real field.
bool CampoValido(const CListaElementi& list, int field)
{
    return field == CODICE_CAMPO || field == UNIQUEID_CAMPO || (field >= 1 && field <= list.GetNumCampi());
}

// A description "%%value%%" carries a default value.
bool ValoreDefault(const CString& description, std::string& value)
{
    const std::string d = description.c_str();
    // The percent signs are literal, as no formatting is involved: "%%12%%" yields "12". The
    // length test refuses "%%%%", so a default is never empty.
    if (d.size() <= 4 || d.compare(0, 2, "%%") != 0 || d.compare(d.size() - 2, 2, "%%") != 0) return false;
    value = d.substr(2, d.size() - 4);
    return true;
}

// Record texts hold UTF-8: columns are counted in characters, so an
// accented letter takes one place as it does in the dBase file.
size_t ByteOfChar(const std::string& s, size_t chars)
{
    // Each round steps over one lead byte and its continuation bytes (10xxxxxx). In "è1", three
    // bytes long, the first character ends at byte 2. A text with too few characters answers its
    // full size, which keeps substr in range.
    size_t i = 0;
    while (i < s.size() && chars > 0) {
        ++i;
        while (i < s.size() && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) ++i;
        --chars;
    }
    return i;
}

size_t CharCount(const std::string& s)
{
    size_t n = 0;
    for (unsigned char c : s)
        if ((c & 0xC0) != 0x80) ++n;
    return n;
}

// The first chars characters of s.
std::string CharPrefix(const std::string& s, size_t chars) { return s.substr(0, ByteOfChar(s, chars)); }

std::string Trim(const std::string& s)
{
    size_t b = 0, e = s.size();
    while (b < e && (s[b] == ' ' || s[b] == '\t')) ++b;
    while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t')) --e;
    return s.substr(b, e - b);
}

}  // namespace

const CCampoCalcolato* CampoCalcolato(int type)
{
    for (const CCampoCalcolato& c : kCampiCalcolati)
        if (c.codice == type) return &c;
    return nullptr;
}

// ---------------------------------------------------------------- fields

void CListaElementi::SvuotaCampi() { Campi.clear(); }

void CListaElementi::CopiaCampi(const CListaElementi& other)
{
    // Without this, copying a list onto itself would drop its joined fields, which the loop
    // filters out.
    if (&other == this) return;
    std::vector<std::unique_ptr<CCampo>> copy;
    for (const auto& c : other.Campi)
        if (!NomeDiJoin(c->Nome)) copy.push_back(std::make_unique<CCampo>(*c));
    Campi.swap(copy);
}

// Redefines field i in place, or does nothing when there is no such field. No record is rewritten
// here, although a new width moves the start of the columns after it.
void CListaElementi::ImpostaCampo(int i, const char* name, int type, int width, int decimals, const char* description)
{
    CCampo* c = GetCampo(i);
    if (!c) return;
    c->Nome = CString(name ? name : "");
    c->Tipo = type;
    c->SetLarghezza(width);
    c->SetDecimali(decimals);
    c->Descrizione = CString(description ? description : "");
}

bool CListaElementi::LeggiCampo(int i, CString& name, int& type, int& width, int& decimals, CString& description) const
{
    const CCampo* c = GetCampo(i);
    if (!c) return false;
    name = c->Nome;
    type = c->Tipo;
    width = c->Larghezza;
    decimals = c->Decimali;
    description = c->Descrizione;
    return true;
}

// Stores a copy at the end. The answer is -1 even when a "Join." field is skipped, so it does not
// tell whether the field count grew.
int CListaElementi::AggiungiCampo(const CCampo& campo)
{
    if (!NomeDiJoin(campo.Nome)) Campi.push_back(std::make_unique<CCampo>(campo));
    return -1;
}

CCampo* CListaElementi::TrovaCampo(const char* name, int* index) const
{
    if (!name) return nullptr;
    for (int i = 1; i <= GetNumCampi(); ++i) {
        if (strcasecmp(GetCampo(i)->Nome.c_str(), name) == 0) {
            if (index) *index = i;
            return GetCampo(i);
        }
    }
    return nullptr;
}

// Missing fields go to the end, so the columns already there keep their starts. A name found here
// in any case keeps this list's own definition.
void CListaElementi::UnisciCampi(const CListaElementi& other)
{
    if (&other == this) return;
    for (const auto& c : other.Campi)
        if (!TrovaCampo(c->Nome.c_str())) AggiungiCampo(*c);
}

// Each field is a header line (20 bytes of name, 20 of numbers, then the description), its domain
// lines and, if flagged, one text line. The old fields go before the file is opened, so a failed
// open leaves the list without fields. The first header that does not fit ends the reading: fields
// read until then stay and the answer is still -1.
int CListaElementi::CaricaModelloCampi(const char* path)
{
    SvuotaCampi();
    FILE* file = nullptr;
    if (ReadApriFile(path, file) != -1) {
        ScriviLogTesto("Impossibile aprire il file", path ? path : "");
        return -2;
    }
    char header[1001];
    while (std::fgets(header, sizeof header, file)) {
        std::string line = header;
        // Header lines run up to 999 characters; a longer one is cut there.
        if (!line.empty() && line.back() != '\n') {
            int c;
            while ((c = std::fgetc(file)) != EOF && c != '\n') {
            }
        }
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
        if (line.size() < 20) break;
        const std::string name = Trim(line.substr(0, 20));
        const std::string numbers = line.size() > 20 ? line.substr(20, 20) : std::string();
        int type = 0, width = 0, decimals = 0, domains = 0, hasText = 0;
        // All five numbers are required. "1 10 2 0 0" means a numeric field 10 wide with 2
        // decimals, no domain lines and no text line.
        if (std::sscanf(numbers.c_str(), " %4d %3d %2d %3d %2d", &type, &width, &decimals, &domains, &hasText) != 5)
            break;
        std::string description = line.size() > 40 ? line.substr(40) : std::string();

        if (type > 999) {
            // An external table named by its .dbf file: kept as
            // "folder|name|dBASE IV;".
            CString folder, stem, extension;
            DividiPercorso(CString(description.c_str()), folder, stem, extension);
            if (strcasecmp(extension.c_str(), "dbf") == 0 && EsisteFile(description.c_str()))
                description = std::string(folder.c_str()) + "|" + stem.c_str() + "|dBASE IV;";
        }
        if (const CCampoCalcolato* computed = CampoCalcolato(type)) {
            width = computed->larghezza;
            decimals = computed->decimali;
        }
        CCampo campo(name.c_str(), type, width, decimals, description.c_str());
        char text[200];
        for (int k = 0; k < domains; ++k) {
            if (LeggiRiga(file, text, 200) != -1) break;
            std::vector<std::string> tokens;
            std::string token;
            for (const char* p = text;; ++p) {
                // The end of the text counts as a separator, so the last token is stored before
                // the loop ends. "1, Bosco" gives "1" and "Bosco", with no empty token between.
                if (*p == '\0' || *p == ' ' || *p == ',' || *p == '\t') {
                    if (!token.empty()) tokens.push_back(token);
                    token.clear();
                    if (*p == '\0') break;
                } else {
                    token += *p;
                }
            }
            // Both lists grow together, so entry k of Etichette is the label of entry k of Valori.
            // Lines with fewer than two tokens are passed over.
            if (tokens.size() >= 2) {
                campo.Valori.Add(CString(tokens[0].c_str()));
                campo.Etichette.Add(CString(tokens[1].c_str()));
            }
        }
        campo.HaTesto = hasText;
        // The text line must be consumed when flagged; left unread, it would be taken for the next
        // field's header.
        if (hasText && LeggiRiga(file, text, 200) == -1) campo.Testo = CString(Trim(text).c_str());
        AggiungiCampo(campo);
    }
    std::fclose(file);
    return -1;
}

// ---------------------------------------------------------------- values

int CListaElementi::IndiceCampo(const char* name) const
{
    if (!name) return 0;
    int index = 0;
    // The list's own fields come first, so a field named "Codice" hides the feature code. The two
    // special names must match exactly, while field names match in any case.
    if (TrovaCampo(name, &index)) return index;
    if (std::strcmp(name, "Codice") == 0) return CODICE_CAMPO;
    if (std::strcmp(name, "QZVELKUNIQUEID") == 0) return UNIQUEID_CAMPO;
    return 0;
}

// Case counts here, unlike in TrovaCampo. The 0 for an unknown name is no code in the table, so
// CampoCalcolato answers null for it.
int CListaElementi::CodiceCalcolato(const char* name)
{
    if (!name) return 0;
    for (const CCampoCalcolato& c : kCampiCalcolati)
        if (std::strcmp(c.nome, name) == 0) return c.codice;
    return 0;
}

int CListaElementi::TipoCampo(int field) const
{
    if (field == CODICE_CAMPO || field == UNIQUEID_CAMPO) return 1;
    const CCampo* c = GetCampo(field);
    return c ? c->Tipo : -2;
}

// When this answers 0, value is left as it was, whereas the overload by name empties it for an
// unknown name.
int CListaElementi::GetValore(int feature, int field, CString& value) const
{
    if (field == CODICE_CAMPO || field == UNIQUEID_CAMPO) {
        if (feature < 1 || feature > GetSize()) return 0;
        value.Format("%ld", static_cast<long>(field == CODICE_CAMPO ? GetCodice(feature) : GetIdUnivoco(feature)));
        return 1;
    }
    CString record;
    if (!CampoValido(*this, field) || !GetRecord(feature, record)) return 0;
    const size_t start = ColumnStart(*this, field);
    const std::string r = record.c_str();
    std::string v;
    const size_t from = ByteOfChar(r, start);
    // Records may end early, as LeggiDBF stores them without trailing blanks: a column past the
    // end reads as empty and still answers 1. With widths 4 and 3, field 2 of "Roma12" is "12".
    if (CharCount(r) > start) {
        v = CharPrefix(r.substr(from), static_cast<size_t>(GetCampo(field)->Larghezza));
        while (!v.empty() && v.back() == ' ') v.pop_back();
    }
    value = CString(v.c_str());
    return 1;
}

int CListaElementi::GetValore(int feature, const char* name, CString& value) const
{
    const int field = IndiceCampo(name);
    if (field == 0) {
        value = CString();
        return 0;
    }
    return GetValore(feature, field, value);
}

int CListaElementi::SetValore(int feature, int field, const char* text)
{
    if (feature < 1 || feature > GetSize()) return 0;
    if (field == CODICE_CAMPO) {
        SetCodice(feature, static_cast<int>(std::strtol(text ? text : "", nullptr, 10)));
        return 1;
    }
    if (field == UNIQUEID_CAMPO) {
        SetIdUnivoco(feature, static_cast<int>(std::strtol(text ? text : "", nullptr, 10)));
        return 1;
    }
    CString record;
    if (!CampoValido(*this, field) || !GetRecord(feature, record)) return 0;
    const CCampo* campo = GetCampo(field);
    const size_t start = ColumnStart(*this, field);
    const size_t width = static_cast<size_t>(campo->Larghezza);
    const std::string old = record.c_str();
    const size_t oldChars = CharCount(old);
    // The record is rebuilt as prefix, new value and tail. With widths 4, 3 and 5, writing "7"
    // into text field 2 of "Roma12 Lazio" gives "Roma7  Lazio".
    std::string result = CharPrefix(old, start);
    if (oldChars < start) result.append(start - oldChars, ' ');
    std::string value = text ? text : "";
    if (campo->Tipo == 1) value = FormatNumber(std::strtod(value.c_str(), nullptr), campo->Larghezza, campo->Decimali);
    // Cutting and then padding to exactly the field's width keeps the later columns in place.
    value = CharPrefix(value, width);
    const size_t valueChars = CharCount(value);
    if (valueChars < width) value.append(width - valueChars, ' ');
    result += value;
    if (oldChars > start + width) result += old.substr(ByteOfChar(old, start + width));
    return SetRecord(feature, result.c_str());
}

int CListaElementi::SetValore(int feature, const char* name, const char* text)
{
    const int field = IndiceCampo(name);
    return field == 0 ? 0 : SetValore(feature, field, text);
}

// Here field is the column to write, type the computed code and i the feature. When
// ValoreCalcolato gives no value the text stays empty, and SetValore blanks the column of a
// computed field.
int CListaElementi::CalcolaCampo(int field, int type, int i)
{
    const CCampoCalcolato* c = CampoCalcolato(type);
    if (!c || !IsCampoCalcolatoValido(type)) return 0;
    double value = 0;
    std::string text;
    if (ValoreCalcolato(type, i, value)) {
        char buffer[512];
        if (c->decimali > 0) text = FormatNumber(value, c->larghezza, c->decimali);
        else {
            char format[32];
            std::snprintf(format, sizeof format, "%%-%dld", c->larghezza);
            // The cast drops any fraction, where FormatNumber would round.
            std::snprintf(buffer, sizeof buffer, format, static_cast<long>(value));
            text = buffer;
        }
    }
    const int result = SetValore(i, field, text.c_str());
    SetModificato();
    return result;
}

void CListaElementi::CompletaElemento(int feature)
{
    if (feature < 1 || feature > GetSize()) return;
    for (int i = 1; i <= GetNumCampi(); ++i) {
        const CCampo* campo = GetCampo(i);
        // Computed columns are refreshed on every call, whatever they held.
        if (IsCampoCalcolatoValido(campo->Tipo)) {
            CalcolaCampo(i, campo->Tipo, feature);
            continue;
        }
        std::string fallback;
        CString current;
        // A default goes only into an empty column, so values already entered survive. GetValore
        // drops trailing blanks, so a column of blanks counts as empty.
        if (ValoreDefault(campo->Descrizione, fallback) && GetValore(feature, i, current) && current.IsEmpty())
            SetValore(feature, i, fallback.c_str());
    }
}
