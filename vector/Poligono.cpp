/*
 * Keeps a polygon as parallel arrays of vertex values, where an empty Z or M array means the
 * polygon has no such value, and owns its holes as a list of further polygons. Vertices and holes
 * are numbered from 1. A ring is put together from arcs in walking direction, and the perimeter
 * and area count on its first vertex being repeated at the end. Copying, area, generalization and
 * the adding of Z or M go down into the holes; conversion to an arc and turning the ring handle
 * the outer ring alone.
 */
#include "Poligono.h"

#include <algorithm>
#include <cmath>
#include <new>
#include <utility>

#include "Geometria.h"
#include "ListaElementi.h"
#include "Modulo.h"
#include "PuntoEtichetta.h"

CPoligono::CPoligono() = default;

// A failed allocation is not reported here: it shows as NumVertici 0.
CPoligono::CPoligono(int n)
{
    Alloca(n, 0, 0);
}

CPoligono::CPoligono(const CPoligono& other) { CopiaDa(other); }

CPoligono& CPoligono::operator=(const CPoligono& other)
{
    if (this != &other) CopiaDa(other);
    return *this;
}

CPoligono::CPoligono(CPoligono&&) noexcept = default;
CPoligono& CPoligono::operator=(CPoligono&&) noexcept = default;
CPoligono::~CPoligono() = default;

void CPoligono::CopiaDa(const CPoligono& other)
{
    // The holes are cloned before any member changes, so running out of memory at this point
    // leaves the polygon as it was.
    std::unique_ptr<CListaPoligoni> holes;
    if (other.Buchi) {
        holes = std::make_unique<CListaPoligoni>();
        holes->ProssimoId = other.Buchi->ProssimoId;
        holes->HaZ = other.Buchi->HaZ;
        holes->HaM = other.Buchi->HaM;
        // The copy constructor comes back to CopiaDa, so holes within holes are cloned as well.
        for (const auto& h : other.Buchi->Elementi) holes->Elementi.push_back(std::make_unique<CPoligono>(*h));
        holes->Estensione = other.Buchi->Estensione;
    }
    PuntoEtichetta = other.PuntoEtichetta;
    X = other.X;
    Y = other.Y;
    Z = other.Z;
    M = other.M;
    Superficie = other.Superficie;
    Codice = other.Codice;
    Record = other.Record;
    NumRecord = other.NumRecord;
    NumVertici = other.NumVertici;
    Buchi = std::move(holes);
    IndiceEtichetta = other.IndiceEtichetta;
    Estensione = other.Estensione;
    // The selection belongs to the original; a copy starts unselected.
    Selezionato = 0;
    IdUnivoco = other.IdUnivoco;
}

void CPoligono::Svuota()
{
    PuntoEtichetta = CPuntoEtichetta{};
    X.clear();
    Y.clear();
    Z.clear();
    M.clear();
    // clear keeps the capacity; this asks for the memory back.
    X.shrink_to_fit();
    Y.shrink_to_fit();
    Z.shrink_to_fit();
    M.shrink_to_fit();
    Superficie = 0;
    Codice = 0;
    Record = CString();
    NumRecord = 0;
    NumVertici = 0;
    Buchi.reset();
    IndiceEtichetta = 0;
    Estensione.Svuota();
    Selezionato = 0;
    IdUnivoco = 0;
}

// The old contents are lost in every case, even when n is zero or negative, which counts as
// success with an empty polygon.
int CPoligono::Alloca(int n, int hasZ, int hasM)
{
    Svuota();
    if (n <= 0) return -1;
    if (!DimensionaVertici(X, Y, Z, M, n, hasZ, hasM)) {
        // Some of the arrays may have been sized before the failure; emptying them keeps their
        // lengths in step with NumVertici.
        Svuota();
        ScriviLog("CPoligono::Alloca: errore di allocazione poligono.");
        return -2;
    }
    NumVertici = n;
    return -1;
}

// Z and M get a 0 so that the arrays stay equally long. Unlike the overload for arcs, this one
// keeps a point that coincides with the last vertex.
int CPoligono::Aggiungi(double x, double y)
{
    try {
        X.push_back(x);
        Y.push_back(y);
        if (HaZ()) Z.push_back(0);
        if (HaM()) M.push_back(0);
    } catch (const std::bad_alloc&) {
        // NumVertici is raised only after all arrays have grown, so it still gives the length to
        // cut back to.
        X.resize(static_cast<size_t>(NumVertici));
        Y.resize(static_cast<size_t>(NumVertici));
        if (HaZ()) Z.resize(static_cast<size_t>(NumVertici));
        if (HaM()) M.resize(static_cast<size_t>(NumVertici));
        ScriviLog("CPoligono::Aggiungi: errore di riallocazione poligono.");
        return -2;
    }
    ++NumVertici;
    return -1;
}

// Walks the arc backwards when dir is negative. An arc with fewer than 2 vertices adds nothing and
// counts as success. After the last arc the ring still lacks its closing vertex, which the caller
// has to add.
int CPoligono::Aggiungi(const CArco& arco, int dir)
{
    const int n = arco.NumVertici;
    if (n < 2) return -1;
    try {
        // Vertices already in the ring get 0 when the first arc with Z arrives. With no vertices
        // yet the array stays empty, which is why the loop below also asks the arc.
        if (arco.HaZ() && !HaZ()) Z.assign(static_cast<size_t>(NumVertici), 0.0);
        if (arco.HaM() && !HaM()) M.assign(static_cast<size_t>(NumVertici), 0.0);
        const size_t room = static_cast<size_t>(NumVertici) + static_cast<size_t>(n);
        X.reserve(room);
        Y.reserve(room);
        if (HaZ()) Z.reserve(room);
        if (HaM()) M.reserve(room);
    } catch (const std::bad_alloc&) {
        ScriviLog("CPoligono::Aggiungi: errore di allocazione poligono.");
        return -2;
    }
    // The arc's last vertex in the walking direction starts the next arc of
    // the ring, so it is left out.
    const int first = dir < 0 ? n : 1;
    // An arc of 4 vertices gives 1, 2, 3 forwards and 4, 3, 2 backwards; one of 2 gives a single
    // vertex.
    const int last = dir < 0 ? 2 : n - 1;
    const int step = dir < 0 ? -1 : 1;
    for (int k = first;; k += step) {
        const size_t s = static_cast<size_t>(k - 1);
        // A vertex that coincides with the last one added is dropped, so arcs that meet leave no
        // zero-length side.
        if (NumVertici == 0 || !PuntiCoincidenti(X.back(), Y.back(), arco.X[s], arco.Y[s])) {
            X.push_back(arco.X[s]);
            Y.push_back(arco.Y[s]);
            if (HaZ() || arco.HaZ()) Z.push_back(arco.HaZ() ? arco.Z[s] : 0.0);
            if (HaM() || arco.HaM()) M.push_back(arco.HaM() ? arco.M[s] : 0.0);
            ++NumVertici;
        }
        if (k == last) break;
    }
    return -1;
}

// Gives the hole zero Z or M values where the outer ring has them; a hole that has them alone
// keeps them.
void CPoligono::SistemaBuco(CPoligono& buco) const
{
    buco.Codice = kCodiceBuco;
    buco.Record = CString();
    if (HaZ() && !buco.HaZ()) buco.AggiungiZ();
    if (HaM() && !buco.HaM()) buco.AggiungiM();
}

void CPoligono::AggiungiBuco(const CPoligono& buco)
{
    AggiungiBuco(std::make_unique<CPoligono>(buco));
}

void CPoligono::AggiungiBuco(std::unique_ptr<CPoligono> buco)
{
    if (!buco) return;
    if (!Buchi) Buchi = std::make_unique<CListaPoligoni>();
    // Has to come before the move, which leaves buco null.
    SistemaBuco(*buco);
    Buchi->Aggiungi(std::move(buco));
}

int CPoligono::NumeroBuchi() const { return Buchi ? Buchi->GetSize() : 0; }

const CPoligono* CPoligono::GetBuco(int i) const { return Buchi ? Buchi->GetElemento(i) : nullptr; }
CPoligono* CPoligono::GetBuco(int i) { return Buchi ? Buchi->GetElemento(i) : nullptr; }

void CPoligono::GetVertice(int i, double& x, double& y) const
{
    if (i < 1 || i > NumVertici) {
        // Callers can tell a bad number by this value in both coordinates.
        x = y = kValoreNullo;
        return;
    }
    x = X[static_cast<size_t>(i - 1)];
    y = Y[static_cast<size_t>(i - 1)];
}

// Moves just the vertex named: whoever moves vertex 1 of a closed ring has to set vertex
// NumVertici too. A number out of range is ignored.
void CPoligono::SetVertice(int i, double x, double y)
{
    if (i < 1 || i > NumVertici) return;
    X[static_cast<size_t>(i - 1)] = x;
    Y[static_cast<size_t>(i - 1)] = y;
}

// The ring is closed: the last vertex answers with the first one's value,
// and the first one's value is written to both.
double CPoligono::GetZ(int i) const
{
    if (Z.empty() || i < 1 || i > NumVertici) return 0;
    return i == NumVertici ? Z.front() : Z[static_cast<size_t>(i - 1)];
}

double CPoligono::GetM(int i) const
{
    if (M.empty() || i < 1 || i > NumVertici) return 0;
    return i == NumVertici ? M.front() : M[static_cast<size_t>(i - 1)];
}

void CPoligono::SetZ(int i, double z)
{
    if (Z.empty() || i < 1 || i > NumVertici) return;
    Z[static_cast<size_t>(i - 1)] = z;
    // A value written to the last vertex itself is not read back, since GetZ answers with the
    // first one's.
    if (i == 1) Z.back() = z;
}

void CPoligono::SetM(int i, double m)
{
    if (M.empty() || i < 1 || i > NumVertici) return;
    M[static_cast<size_t>(i - 1)] = m;
    if (i == 1) M.back() = m;
}

void CPoligono::SetCodiceRecord(int code, const char* text)
{
    Codice = code;
    Record = CString(text ? text : "");
}

void CPoligono::AggiungiZ()
{
    // Values already there are kept; only a missing array is filled with zeros.
    if (NumVertici > 0 && Z.empty()) Z.assign(static_cast<size_t>(NumVertici), 0.0);
    for (int h = 1; h <= NumeroBuchi(); ++h) GetBuco(h)->AggiungiZ();
}

void CPoligono::AggiungiM()
{
    if (NumVertici > 0 && M.empty()) M.assign(static_cast<size_t>(NumVertici), 0.0);
    for (int h = 1; h <= NumeroBuchi(); ++h) GetBuco(h)->AggiungiM();
}

void CPoligono::RimuoviM()
{
    M.clear();
    M.shrink_to_fit();
    for (int h = 1; h <= NumeroBuchi(); ++h) GetBuco(h)->RimuoviM();
}

void CPoligono::ConvertiInArco(CArco& arco, int withCode) const
{
    arco.Alloca(NumVertici, HaZ(), HaM());
    if (NumVertici > 0) {
        arco.X = X;
        arco.Y = Y;
        if (HaZ()) arco.Z = Z;
        if (HaM()) arco.M = M;
    }
    // A known extent is taken over without a check, so it has to be up to date with the vertices.
    if (Estensione.IsVuota()) arco.CalcolaEstensione();
    else arco.Estensione = Estensione;
    if (withCode) {
        arco.Codice = Codice;
        arco.Record = CString();
    }
}

double CPoligono::CalcolaPerimetro() const
{
    double length = 0;
    for (int k = 0; k + 1 < NumVertici; ++k) length += Distanza(X[k], Y[k], X[k + 1], Y[k + 1]);
    return length;
}

// Sums the trapezoids between each side and the x axis, giving a positive area for a clockwise
// ring. For (0,0), (0,1), (1,1), (1,0), (0,0) only the top side counts: 1 * (1 + 1) * 0.5 = 1.
double CPoligono::AreaConSegno() const
{
    double s = 0;
    for (int i = 1; i < NumVertici; ++i) s += (X[i] - X[i - 1]) * (Y[i] + Y[i - 1]) * 0.5;
    return s;
}

// Works for either direction of the rings: a 10 by 10 square with a 2 by 2 hole gives 100 - 4 =
// 96. A hole's own holes are taken off its area first.
double CPoligono::CalcolaArea() const
{
    double holes = 0;
    for (int h = 1; h <= NumeroBuchi(); ++h) holes += GetBuco(h)->CalcolaArea();
    return std::fabs(AreaConSegno()) - std::fabs(holes);
}

// Z and M are turned along with X and Y, so each value stays with its vertex. A closed ring keeps
// its starting vertex, and one of zero area is left alone.
void CPoligono::OrientaOrario()
{
    if (AreaConSegno() >= 0) return;
    std::reverse(X.begin(), X.end());
    std::reverse(Y.begin(), Y.end());
    std::reverse(Z.begin(), Z.end());
    std::reverse(M.begin(), M.end());
}

void CPoligono::CalcolaPuntoEtichetta(double& x, double& y) const { PuntoEtichettaPoligono(*this, x, y, 1); }

// The simplification itself is the arc's. The count comes back with the arrays because vertices
// may have gone; Superficie keeps its earlier value.
void CPoligono::Generalizza(double tolerance)
{
    for (int h = 1; h <= NumeroBuchi(); ++h) GetBuco(h)->Generalizza(tolerance);
    CArco arco;
    ConvertiInArco(arco, 1);
    arco.Generalizza(tolerance);
    X.swap(arco.X);
    Y.swap(arco.Y);
    Z.swap(arco.Z);
    M.swap(arco.M);
    NumVertici = arco.NumVertici;
    Estensione = arco.Estensione;
}

// To be called after adding or moving vertices, since Aggiungi and SetVertice leave the extent as
// it was.
void CPoligono::CalcolaEstensione() { Estensione.DaPoligono(*this); }
