/*
 * Holds the vertices, attributes and extent of an arc, and cuts two overlapping segments into
 * pieces. X and Y have NumVertici entries each, while Z and M are either empty or just as long, so
 * an empty array means the arc lacks that dimension. Vertex positions passed in count from 1, the
 * arrays from 0. The public appends check their input and hand over to Accoda, which does the
 * copying. Changing vertices leaves Estensione as it was, so CalcolaEstensione has to follow.
 * Status results are -1 for success and -2 for lack of memory.
 */
#include "Arco.h"

#include <algorithm>
#include <cmath>
#include <new>
#include <utility>

#include "DouglasPeucker.h"
#include "Geometria.h"
#include "Modulo.h"

// The copy starts unselected but keeps the same IdUnivoco, so a caller needing a distinct id must
// assign one.
CArco::CArco(const CArco& other)
    : X(other.X), Y(other.Y), Z(other.Z), M(other.M), Codice(other.Codice), Record(other.Record),
      NumRecord(other.NumRecord), NumVertici(other.NumVertici), Estensione(other.Estensione), Selezionato(0),
      IdUnivoco(other.IdUnivoco)
{
}

CArco& CArco::operator=(const CArco& other)
{
    // Without this return, assigning an arc to itself would clear its selection.
    if (this == &other) return *this;
    X = other.X;
    Y = other.Y;
    Z = other.Z;
    M = other.M;
    Codice = other.Codice;
    Record = other.Record;
    NumRecord = other.NumRecord;
    NumVertici = other.NumVertici;
    Estensione = other.Estensione;
    Selezionato = 0;
    IdUnivoco = other.IdUnivoco;
    return *this;
}

void CArco::Svuota()
{
    X.clear();
    Y.clear();
    Z.clear();
    M.clear();
    X.shrink_to_fit();
    Y.shrink_to_fit();
    Z.shrink_to_fit();
    M.shrink_to_fit();
    NumVertici = 0;
    Codice = 0;
    Record = CString();
    NumRecord = 0;
    IdUnivoco = 0;
    Estensione.Svuota();
    Selezionato = 0;
}

// On failure some arrays may already have the new size, so the caller has to clear them, as Alloca
// does. n must not be negative: the cast would turn it into a huge size.
bool DimensionaVertici(std::vector<double>& x, std::vector<double>& y, std::vector<double>& z,
                       std::vector<double>& m, int n, int hasZ, int hasM)
{
    try {
        x.resize(static_cast<size_t>(n));
        y.resize(static_cast<size_t>(n));
        if (hasZ) z.resize(static_cast<size_t>(n));
        if (hasM) m.resize(static_cast<size_t>(n));
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

// Wipes code, record and id along with the vertices, even when n is 0 or less, which counts as
// success and leaves an empty arc.
int CArco::Alloca(int n, int hasZ, int hasM)
{
    Svuota();
    if (n <= 0) return -1;
    if (!DimensionaVertici(X, Y, Z, M, n, hasZ, hasM)) {
        Svuota();
        ScriviLog("CArco::Alloca: errore di allocazione arco.");
        return -2;
    }
    NumVertici = n;
    return -1;
}

void CArco::GetVertice(int i, double& x, double& y) const
{
    if (i < 1 || i > NumVertici) {
        x = y = kValoreNullo;
        return;
    }
    x = X[static_cast<size_t>(i - 1)];
    y = Y[static_cast<size_t>(i - 1)];
}

void CArco::SetVertice(int i, double x, double y)
{
    if (i < 1 || i > NumVertici) return;
    X[static_cast<size_t>(i - 1)] = x;
    Y[static_cast<size_t>(i - 1)] = y;
}

// A 0 can mean a stored zero, an arc without Z or a position out of range; the caller cannot tell
// which.
double CArco::GetZ(int i) const { return (Z.empty() || i < 1 || i > NumVertici) ? 0 : Z[static_cast<size_t>(i - 1)]; }
double CArco::GetM(int i) const { return (M.empty() || i < 1 || i > NumVertici) ? 0 : M[static_cast<size_t>(i - 1)]; }

void CArco::SetZ(int i, double z)
{
    if (!Z.empty() && i >= 1 && i <= NumVertici) Z[static_cast<size_t>(i - 1)] = z;
}

void CArco::SetM(int i, double m)
{
    if (!M.empty() && i >= 1 && i <= NumVertici) M[static_cast<size_t>(i - 1)] = m;
}

void CArco::SetCodiceRecord(int code, const char* text)
{
    Codice = code;
    Record = CString(text ? text : "");
}

// An arc without vertices stays without Z, since an empty array cannot mark the dimension as
// present.
void CArco::AggiungiZ()
{
    if (NumVertici > 0 && Z.empty()) Z.assign(static_cast<size_t>(NumVertici), 0.0);
}

void CArco::AggiungiM()
{
    if (NumVertici > 0 && M.empty()) M.assign(static_cast<size_t>(NumVertici), 0.0);
}

void CArco::RimuoviM()
{
    M.clear();
    M.shrink_to_fit();
}

// Copies vertices from..to of other, both included and in either direction: 3 to 1 appends the
// third, second and first. Both must already lie within other, as they index its arrays unchecked.
int CArco::Accoda(const CArco& other, int from, int to)
{
    const int count = std::abs(to - from) + 1;
    const bool withZ = HaZ() || other.HaZ();
    const bool withM = HaM() || other.HaM();
    try {
        // All the room is reserved before the first vertex is added, so running out of memory
        // leaves NumVertici, X and Y contents unchanged.
        const size_t room = static_cast<size_t>(NumVertici) + static_cast<size_t>(count);
        // Arcs grow by many appends in a row (the dissolve chains segments):
        // the room grows geometrically, so the vertices are not copied over
        // again for every piece.
        auto grow = [room](std::vector<double>& v) {
            if (v.capacity() < room) v.reserve(std::max(room, 2 * v.capacity()));
        };
        grow(X);
        grow(Y);
        if (withZ) {
            // When only other has Z, the vertices already here get 0, keeping Z in step with X.
            if (Z.empty()) Z.assign(static_cast<size_t>(NumVertici), 0.0);
            grow(Z);
        }
        if (withM) {
            if (M.empty()) M.assign(static_cast<size_t>(NumVertici), 0.0);
            grow(M);
        }
    } catch (const std::bad_alloc&) {
        return -2;
    }
    const int step = to >= from ? 1 : -1;
    for (int k = from;; k += step) {
        const size_t s = static_cast<size_t>(k - 1);
        const double x = other.X[s];
        const double y = other.Y[s];
        // Compares with the last vertex kept, so the node shared by two arcs is stored once: A, B
        // followed by B, C gives A, B, C. The vertex already here wins, along with its Z and M.
        if (NumVertici == 0 || !PuntiCoincidenti(X.back(), Y.back(), x, y)) {
            X.push_back(x);
            Y.push_back(y);
            if (withZ) Z.push_back(other.HaZ() ? other.Z[s] : 0.0);
            if (withM) M.push_back(other.HaM() ? other.M[s] : 0.0);
            ++NumVertici;
        }
        if (k == to) break;
    }
    return -1;
}

int CArco::AccodaArco(const CArco& other)
{
    if (other.NumVertici <= 0) return -1;
    return Accoda(other, 1, other.NumVertici);
}

int CArco::AccodaTratto(const CArco& other, int from, int to)
{
    if (other.NumVertici <= 0) return -1;
    // Needs at least one vertex in other, or the clamp's bounds would cross. With 5 vertices, 0 to
    // 9 becomes 1 to 5, and 7 to 9 becomes the fifth vertex alone.
    from = std::clamp(from, 1, other.NumVertici);
    to = std::clamp(to, 1, other.NumVertici);
    return Accoda(other, from, to);
}

double CArco::CalcolaLunghezza() const
{
    double length = 0;
    for (int k = 0; k + 1 < NumVertici; ++k) length += Distanza(X[k], Y[k], X[k + 1], Y[k + 1]);
    return length;
}

// Simplifies copies and swaps them in at the end, so a failed allocation leaves the arc untouched.
// A closed arc is simplified without its repeated last vertex, which is put back afterwards.
void CArco::Generalizza(double tolerance)
{
    if (NumVertici < 3) return;
    const bool closed = X.front() == X.back() && Y.front() == Y.back();
    const int n = closed ? NumVertici - 1 : NumVertici;
    std::vector<double> x, y, z, m;
    try {
        x.assign(X.begin(), X.begin() + n);
        y.assign(Y.begin(), Y.begin() + n);
        if (HaZ()) z.assign(Z.begin(), Z.begin() + n);
        if (HaM()) m.assign(M.begin(), M.begin() + n);
    } catch (const std::bad_alloc&) {
        return;
    }
    int kept = vortana::SemplificaDouglasPeucker(x.data(), y.data(), HaZ() ? z.data() : nullptr,
                                                 HaM() ? m.data() : nullptr, n, tolerance);
    if (kept == n) return;
    // Douglas-Peucker keeps both ends of a line, so a ring's last distinct vertex survives even
    // when it is superfluous. It is tested here against the segment joining its neighbours round
    // the ring. Requiring more than 3 leaves at least three vertices plus the closing one.
    if (closed && kept > 3) {
        const int last = kept - 1;
        if (DistanzaPuntoSegmento(x[last], y[last], x[0], y[0], x[last - 1], y[last - 1]) <= tolerance) --kept;
    }
    x.resize(static_cast<size_t>(kept));
    y.resize(static_cast<size_t>(kept));
    if (HaZ()) z.resize(static_cast<size_t>(kept));
    if (HaM()) m.resize(static_cast<size_t>(kept));
    if (closed) {
        x.push_back(x.front());
        y.push_back(y.front());
        if (HaZ()) z.push_back(z.front());
        if (HaM()) m.push_back(m.front());
    }
    X.swap(x);
    Y.swap(y);
    if (HaZ()) Z.swap(z);
    if (HaM()) M.swap(m);
    NumVertici = static_cast<int>(X.size());
}

void CArco::CalcolaEstensione() { Estensione.DaArco(*this); }

// Sorts the four ends by one coordinate and makes a piece between each neighbouring pair. The
// segments, p1-p2 with tag 1 and p3-p4 with tag 2, are expected to overlap on one line. On the x
// axis, 0-6 and 4-10 give 0-4 with tag 1, then 4-6 and 6-10 with tag 2. Returns how many pieces
// were filled, 0 to 3.
int PezziSovrapposti(const CPuntoSovrapposto& p1, const CPuntoSovrapposto& p2, const CPuntoSovrapposto& p3,
                     const CPuntoSovrapposto& p4, CPezzoSovrapposto pezzi[3])
{
    struct Estremo {
        CPuntoSovrapposto p;
        int tag;
    };
    Estremo r[4] = {{p1, 1}, {p2, 1}, {p3, 2}, {p4, 2}};
    const bool byX = std::fabs(p1.x - p4.x) > 1e-10;
    std::sort(r, r + 4, [byX](const Estremo& a, const Estremo& b) { return byX ? a.p.x < b.p.x : a.p.y < b.p.y; });
    for (int k = 0; k < 3; ++k) pezzi[k] = CPezzoSovrapposto{};
    int count = 0;
    auto add = [&](const Estremo& a, const Estremo& b, int tag) {
        // Ends that coincide give no piece, and later ones move up: 0-10 with 0-4 fills two slots,
        // 0-4 and 4-10.
        if (PuntiCoincidenti(a.p.x, a.p.y, b.p.x, b.p.y)) return;
        pezzi[count].tag = tag;
        pezzi[count].inizio = a.p;
        pezzi[count].fine = b.p;
        ++count;
    };
    add(r[0], r[1], r[0].tag);
    add(r[1], r[2], r[1].tag);
    add(r[2], r[3], r[3].tag);
    // The middle piece can pass the test in add and still be so short that its midpoint coincides
    // with both its ends. It is then stretched to the end of the last piece, keeping its own tag,
    // and the third slot is emptied.
    if (count == 3) {
        const double mx = (pezzi[1].inizio.x + pezzi[1].fine.x) / 2;
        const double my = (pezzi[1].inizio.y + pezzi[1].fine.y) / 2;
        if (PuntiCoincidenti(pezzi[1].inizio.x, pezzi[1].inizio.y, mx, my) &&
            PuntiCoincidenti(pezzi[1].fine.x, pezzi[1].fine.y, mx, my)) {
            pezzi[1].inizio = pezzi[0].fine;
            pezzi[1].fine = pezzi[2].fine;
            pezzi[2] = CPezzoSovrapposto{};
            count = 2;
        }
    }
    return count;
}
