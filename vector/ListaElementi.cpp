/*
 * Holds the behaviour of three lists, of arcs, polygons and points, which answer the same
 * questions: copying, resizing, sorting, calculated fields and selection by point, arc, polygon or
 * rectangle. The lists own their elements through unique pointers, stored from 0 but numbered from
 * 1 for callers. Selections of arcs and polygons first compare extents and go on to the exact
 * geometry only when these meet, so an element's extent must be current before it is queried. Arc
 * and point lists take their fields from a template in the data folder, while polygon lists can
 * take fields, codes and records from a list of label points.
 */
#include "ListaElementi.h"

#include <algorithm>
#include <functional>
#include <cstdio>
#include <map>
#include <mutex>
#include <string>

#include <sys/stat.h>

#include "Geometria.h"
#include "Modulo.h"
#include "Percorsi.h"
#include "PuntoEtichetta.h"

namespace {

// Whether the template file is there. Lists are made by the thousand inside
// one operation: a name that does not match exactly costs a case-blind
// search of the folder, whose answer is kept while the folder is unchanged.
bool TemplateExists(const std::string& path)
{
    // An exact name is settled by this one call and never enters the cache. A folder that bears
    // the name counts as no template.
    struct stat st;
    if (::stat(path.c_str(), &st) == 0) return S_ISREG(st.st_mode);
    // A path without a slash gives an empty folder, and then the search runs uncached, as there is
    // no folder time to compare.
    const std::string folder = path.substr(0, path.find_last_of('/') == std::string::npos ? 0 : path.find_last_of('/'));
    struct stat dir;
    if (folder.empty() || ::stat(folder.c_str(), &dir) != 0) return EsisteFile(path.c_str());
    // The answer is stored with the folder's modification time, which changes when a file in it is
    // added, removed or renamed. Seconds and nanoseconds must both match for the answer to be
    // reused.
    struct Answer {
        timespec changed;
        bool exists;
    };
    static std::mutex guard;
    static std::map<std::string, Answer> answers;
    {
        std::lock_guard<std::mutex> lock(guard);
        const auto it = answers.find(path);
        if (it != answers.end() && it->second.changed.tv_sec == dir.st_mtim.tv_sec &&
            it->second.changed.tv_nsec == dir.st_mtim.tv_nsec)
            return it->second.exists;
    }
    // The search runs without the lock, so that a slow folder does not hold up other threads; two
    // of them may do the same search and store the same answer. The time stored is the one read
    // before the search, so a change made meanwhile shows up as a different time at the next call.
    const bool exists = EsisteFile(path.c_str());
    std::lock_guard<std::mutex> lock(guard);
    answers[path] = {dir.st_mtim, exists};
    return exists;
}

// The template of a kind of list, from the data folder; a missing file
// leaves the list without fields.
void CaricaModello(CListaElementi& list, const char* fileName)
{
    CString folder;
    CartellaDati(folder);
    const std::string path = std::string(folder.c_str()) + "/" + fileName;
    list.SvuotaCampi();
    if (TemplateExists(path)) list.CaricaModelloCampi(path.c_str());
}

// The sides belong to the rectangle. A coordinate that is not a number fails the comparisons and
// counts as outside.
bool InRettangoloChiuso(double x, double y, double xmin, double ymin, double xmax, double ymax)
{
    return x >= xmin && x <= xmax && y >= ymin && y <= ymax;
}

// Whether segment a-b meets one of the rectangle's four sides.
bool SegmentoToccaRettangolo(double ax, double ay, double bx, double by, double xmin, double ymin, double xmax,
                             double ymax)
{
    // A segment lying wholly inside the rectangle meets none of the sides, so callers have to test
    // the vertices separately.
    const double sides[4][4] = {
        {xmin, ymin, xmax, ymin}, {xmax, ymin, xmax, ymax}, {xmax, ymax, xmin, ymax}, {xmin, ymax, xmin, ymin}};
    double x, y;
    for (const auto& s : sides)
        if (IntersezioneSegmenti(ax, ay, bx, by, s[0], s[1], s[2], s[3], x, y) != 0) return true;
    return false;
}

// Works on a copy, so the element's own extent is untouched: 0 to 10 with d = 2 becomes -2 to 12.
CEstensione Allargata(const CEstensione& e, double d)
{
    CEstensione w = e;
    w.xmin -= d;
    w.ymin -= d;
    w.xmax += d;
    w.ymax += d;
    return w;
}

bool ContienePunto(const CEstensione& e, double x, double y) { return InRettangoloChiuso(x, y, e.xmin, e.ymin, e.xmax, e.ymax); }

}  // namespace

// ================================================================== arcs

CListaArchi::CListaArchi() { CaricaModello(*this, "archi.att"); }

// The copies are made beside the old content and swapped in when all are ready, so running out of
// memory while copying leaves the old arcs in place.
CListaArchi& CListaArchi::operator=(const CListaArchi& other)
{
    if (this == &other) return *this;
    std::vector<std::unique_ptr<CArco>> copy;
    copy.reserve(other.Elementi.size());
    for (const auto& a : other.Elementi) copy.push_back(std::make_unique<CArco>(*a));
    Elementi.swap(copy);
    Estensione = other.Estensione;
    CopiaCampi(other);
    ProssimoId = other.ProssimoId;
    HaZ = other.HaZ;
    HaM = other.HaM;
    Modificato = 1;
    return *this;
}

// The template is loaded again, so an emptied list gets its fields the way a newly made one does.
void CListaArchi::EliminaTutti()
{
    SvuotaElementi();
    HaZ = HaM = 0;
    CaricaModello(*this, "archi.att");
}

// Gives up the arcs without deleting them. The release must come before EliminaTutti, which would
// otherwise destroy arcs that the other list now owns.
void CListaArchi::StaccaTutti()
{
    // The records were moved to another list, which owns them now.
    for (auto& a : Elementi) (void)a.release();
    EliminaTutti();
}

// Nothing of the old content survives: the list is rebuilt with n blank arcs, and an n of 0 or
// less leaves it empty.
void CListaArchi::Ridimensiona(int n)
{
    Elementi.clear();
    Estensione.Svuota();
    ProssimoId = 1;
    HaZ = HaM = 0;
    Modificato = 0;
    CaricaModello(*this, "archi.att");
    for (int k = 0; k < n; ++k) Aggiungi(std::make_unique<CArco>());
}

// Puts a copy of the arc before position i. With 3 arcs, i may be 1 to 4, and 4 appends. Answers
// -1 when done and -2 when i is out of range.
int CListaArchi::Inserisci(int i, const CArco& arco, int grow)
{
    if (i < 1 || i > GetSize() + 1) return -2;
    auto copy = std::make_unique<CArco>(arco);
    // The copy gets a new id from this list, so the id of the arc passed in is not carried over.
    copy->IdUnivoco = ProssimoId++;
    Elementi.insert(Elementi.begin() + (i - 1), std::move(copy));
    // With grow 0 the list's extent may no longer cover the new arc, and the caller has to
    // recompute it.
    if (grow) Estensione.Estendi(arco);
    Modificato = 1;
    return -1;
}

// Code 217 is the one order known here; another code leaves the arcs where they are but still
// marks the list as modified.
void CListaArchi::Ordina(int code)
{
    if (code == 217) {
        // Starts within the tolerance compare equal, which is not transitive
        // (nor is any order with coordinates that are not numbers): the
        // merge sort never reads outside the range whatever it is told.
        // Sorted by keys read once into an array (the arcs themselves lie
        // all over memory), then moved into their places: the same order
        // as sorting the arcs, stably, by arcs without vertices last, among
        // the others those with a negative record count after the rest,
        // then by the first vertex.
        struct Key {
            double x, y;
            int rank;  // 0, 1 negative record count, 2 no vertices
            // The arc's position before sorting, used afterwards to move it into place.
            size_t at;
        };
        std::vector<Key> keys(Elementi.size());
        for (size_t i = 0; i < Elementi.size(); ++i) {
            const CArco& a = *Elementi[i];
            const bool empty = a.NumVertici == 0;
            // An arc without vertices has no first coordinate to read, so it gets zeros, which the
            // comparison never looks at.
            keys[i] = {empty ? 0.0 : a.X[0], empty ? 0.0 : a.Y[0], empty ? 2 : a.NumRecord < 0 ? 1 : 0, i};
        }
        // Rank decides first, then x, and y only when the x values count as equal. Arcs of rank 2
        // compare equal and so keep their order. For example, an arc without vertices, one with
        // record count -1 and one with count 3 come out in the reverse order.
        std::stable_sort(keys.begin(), keys.end(), [](const Key& a, const Key& b) {
            if (a.rank != b.rank) return a.rank < b.rank;
            if (a.rank == 2) return false;
            if (!UgualeOrdinato(a.x, b.x)) return MinoreOrdinato(a.x, b.x);
            return MinoreOrdinato(a.y, b.y);
        });
        std::vector<std::unique_ptr<CArco>> sorted(Elementi.size());
        // Each position occurs once among the keys, so every arc is moved exactly once and the old
        // vector is left with null pointers, dropped after the swap.
        for (size_t i = 0; i < keys.size(); ++i) sorted[i] = std::move(Elementi[keys[i].at]);
        Elementi.swap(sorted);
    }
    Modificato = 1;
}

int CListaArchi::NumeroSegmenti() const
{
    int n = 0;
    // An arc without vertices would count as -1 segments without the lower bound; arcs of 4, 0 and
    // 1 vertices give 3.
    for (const auto& a : Elementi) n += std::max(a->NumVertici - 1, 0);
    return n;
}

void CListaArchi::AggiungiZ()
{
    for (auto& a : Elementi) a->AggiungiZ();
    HaZ = 1;
    Modificato = 1;
}

void CListaArchi::AggiungiM()
{
    for (auto& a : Elementi) a->AggiungiM();
    HaM = 1;
    Modificato = 1;
}

void CListaArchi::RimuoviM()
{
    for (auto& a : Elementi) a->RimuoviM();
    HaM = 0;
    Modificato = 1;
}

// Each arc is completed again after its vertices have been simplified. The list's extent is
// rebuilt once after the loop, because extending it could only make it larger, while simplified
// arcs may cover less.
void CListaArchi::GeneralizzaArchi(double tolerance)
{
    for (int i = 1; i <= GetSize(); ++i) {
        GetElemento(i)->Generalizza(tolerance);
        CompletaElemento(i);
    }
    Estensione.DaLista(*this);
    Modificato = 1;
}

// These codes must stay the same as the ones ValoreCalcolato answers for arcs.
int CListaArchi::IsCampoCalcolatoValido(int type) const
{
    switch (type) {
    case 501: case 506: case 507: case 508: case 509: case 510: case 511:
        return 1;
    default:
        return 0;
    }
}

// Answers false, leaving value as it was, for a missing arc or an unknown code. Vertices are
// numbered from 1, so NumVertici is the number of the last one.
bool CListaArchi::ValoreCalcolato(int type, int i, double& value) const
{
    const CArco* a = GetElemento(i);
    if (!a) return false;
    double x, y;
    switch (type) {
    case 501: value = a->CalcolaLunghezza(); return true;
    case 506: a->GetVertice(1, x, y); value = x; return true;
    case 507: a->GetVertice(1, x, y); value = y; return true;
    case 508: a->GetVertice(a->NumVertici, x, y); value = x; return true;
    case 509: a->GetVertice(a->NumVertici, x, y); value = y; return true;
    case 510: value = a->IdUnivoco; return true;
    // Adds the answers for the two ends of the arc, the start and the finish being told apart by
    // the second argument.
    case 511: value = FineLibera(i, 1) + FineLibera(i, 0); return true;
    default: return false;
    }
}

// Stops at the first segment within d, the distance d itself included. For an arc from (0, 0) to
// (10, 0) and d = 2, the point (5, 1) passes the widened box and lies 1 away, so the answer is 1.
// An arc with fewer than two vertices has no segment and answers 0.
int CListaArchi::VicinoPunto(int i, double x, double y, double d) const
{
    const CArco* a = GetElemento(i);
    if (!a || !ContienePunto(Allargata(a->Estensione, d), x, y)) return 0;
    for (int k = 0; k + 1 < a->NumVertici; ++k)
        if (DistanzaPuntoSegmentoGrezza(x, y, a->X[k], a->Y[k], a->X[k + 1], a->Y[k + 1]) <= d) return 1;
    return 0;
}

int CListaArchi::VicinoArco(int i, const CArco* other, double d) const
{
    const CArco* a = GetElemento(i);
    // Two arcs whose boxes stay apart even after one is widened by d are farther apart than d, so
    // the costly distance between them is not computed.
    if (!a || !other || Allargata(a->Estensione, d).Disgiunta(other->Estensione)) return 0;
    return DistanzaArcoArco(*a, *other) <= d ? 1 : 0;
}

// With touch, contact with the polygon is enough. Without it, no vertex may be outside, and a
// vertex on the border is accepted; the segments between vertices are not examined.
int CListaArchi::InPoligono(int i, int touch, const CPoligono* p) const
{
    const CArco* a = GetElemento(i);
    if (!a || !p || a->Estensione.Disgiunta(p->Estensione)) return 0;
    if (touch) return ArcoToccaPoligono(*a, *p);
    for (int k = 0; k < a->NumVertici; ++k)
        if (PuntoInPoligono(a->X[k], a->Y[k], *p, 0) == kFuori) return 0;
    return 1;
}

int CListaArchi::InRettangolo(int i, int touch, double xmin, double ymin, double xmax, double ymax) const
{
    const CArco* a = GetElemento(i);
    if (!a || a->Estensione.Disgiunta(xmin, ymin, xmax, ymax)) return 0;
    // Testing the vertices is enough here: a rectangle is convex, so a segment between two points
    // in it stays in it.
    if (!touch) {
        for (int k = 0; k < a->NumVertici; ++k)
            if (!InRettangoloChiuso(a->X[k], a->Y[k], xmin, ymin, xmax, ymax)) return 0;
        return 1;
    }
    for (int k = 0; k < a->NumVertici; ++k)
        if (InRettangoloChiuso(a->X[k], a->Y[k], xmin, ymin, xmax, ymax)) return 1;
    // Catches an arc that passes through without a vertex inside, such as (-5, 5) to (15, 5)
    // across the square from 0 to 10.
    for (int k = 0; k + 1 < a->NumVertici; ++k)
        if (SegmentoToccaRettangolo(a->X[k], a->Y[k], a->X[k + 1], a->Y[k + 1], xmin, ymin, xmax, ymax)) return 1;
    return 0;
}

// =============================================================== polygons

CListaPoligoni& CListaPoligoni::operator=(const CListaPoligoni& other)
{
    if (this == &other) return *this;
    std::vector<std::unique_ptr<CPoligono>> copy;
    copy.reserve(other.Elementi.size());
    // A slot emptied by Stacca is copied as an empty slot, so that positions in both lists agree.
    for (const auto& p : other.Elementi) copy.push_back(p ? std::make_unique<CPoligono>(*p) : nullptr);
    Elementi.swap(copy);
    Estensione = other.Estensione;
    CopiaCampi(other);
    ProssimoId = other.ProssimoId;
    HaZ = other.HaZ;
    HaM = other.HaM;
    // The label list is shared, not copied: both polygon lists point to the same one, which must
    // outlive their use of it.
    ListaEtichette = other.ListaEtichette;
    Modificato = 1;
    return *this;
}

// No template is loaded for polygons, so the list is left without fields until some are given to
// it. The link to the labels is dropped as well, which leaves the label list itself untouched.
void CListaPoligoni::EliminaTutti()
{
    SvuotaElementi();
    SvuotaCampi();
    ListaEtichette = nullptr;
}

// Drops the old polygons and the link to the labels, but makes no call to clear the fields, unlike
// EliminaTutti.
void CListaPoligoni::Ridimensiona(int n)
{
    Elementi.clear();
    Estensione.Svuota();
    ProssimoId = 1;
    HaZ = HaM = 0;
    Modificato = 0;
    ListaEtichette = nullptr;
    for (int k = 0; k < n; ++k) Aggiungi(std::make_unique<CPoligono>());
}

// Hands the polygon over to the caller, who must already hold its pointer, since it is not
// returned here. The slot stays as a null pointer so that later polygons keep their numbers; this
// is why the loops over this list test for null.
int CListaPoligoni::Stacca(int i)
{
    if (i < 1 || i > GetSize()) return -2;
    (void)Elementi[static_cast<size_t>(i - 1)].release();
    Modificato = 1;
    return -1;
}

void CListaPoligoni::Ordina(int code)
{
    auto live = [](const std::unique_ptr<CPoligono>& p) { return p != nullptr; };
    if (code == 203) {
        std::sort(Elementi.begin(), Elementi.end(), [&](const auto& a, const auto& b) {
            // Empty slots go last, and two of them compare equal, as a sort needs.
            if (!live(a) || !live(b)) return live(a) && !live(b);
            return MinoreOrdinato(a->Superficie, b->Superficie);
        });
    } else if (code == 210) {
        std::sort(Elementi.begin(), Elementi.end(), [&](const auto& a, const auto& b) {
            if (!live(a) || !live(b)) return live(a) && !live(b);
            // The operands are exchanged to sort downwards: a polygon whose top is at 9 comes
            // before one whose top is at 4.
            return MinoreOrdinato(b->Estensione.ymax, a->Estensione.ymax);
        });
    }
    Modificato = 1;
}

void CListaPoligoni::AggiungiZ()
{
    for (auto& p : Elementi)
        if (p) p->AggiungiZ();
    HaZ = 1;
    Modificato = 1;
}

void CListaPoligoni::AggiungiM()
{
    for (auto& p : Elementi)
        if (p) p->AggiungiM();
    HaM = 1;
    Modificato = 1;
}

// Works as for arcs, passing over the empty slots; the list's extent is rebuilt once at the end.
void CListaPoligoni::GeneralizzaPoligoni(double tolerance)
{
    for (int i = 1; i <= GetSize(); ++i) {
        if (CPoligono* p = GetElemento(i)) {
            p->Generalizza(tolerance);
            CompletaElemento(i);
        }
    }
    Estensione.DaLista(*this);
    Modificato = 1;
}

// Gives each polygon the code and record of the first label found inside it, in the order of the
// index. The fields are copied from the labels first, so that the records taken over match the
// fields of this list. The address of labels is kept for ValoreCalcolato, so that list must
// outlive its use here.
void CListaPoligoni::AssegnaAttributiDaEtichette(CListaPunti& labels, int createLabels)
{
    // Without labels and without leave to create them, the polygons keep the codes and records
    // they have.
    if (labels.GetSize() == 0 && !createLabels) return;
    CopiaCampi(labels);
    ListaEtichette = &labels;
    const CIndiceEtichette index(labels);
    for (int i = 1; i <= GetSize(); ++i) {
        CPoligono* p = GetElemento(i);
        if (!p) continue;
        // Holes carry a fixed code and an empty record, whatever label their polygon gets.
        for (int h = 1; h <= p->NumeroBuchi(); ++h) {
            p->GetBuco(h)->Codice = kCodiceBuco;
            p->GetBuco(h)->Record = CString();
        }
        // The labels in the window are tested against one polygon: its
        // holes' boxes, measured once, spare the holes far from each.
        const std::vector<CEstensione> holes = EstensioniBuchi(*p);
        // Earlier attributes are cleared before the search, so a polygon that holds no label ends
        // with code 0 and an empty record.
        p->Codice = 0;
        p->Record = CString();
        p->IndiceEtichetta = 0;
        // Starts as an empty range. The window is chosen by x alone, so labels far above or below
        // may be in it and are discarded by the point test.
        int first = 0, last = -1;
        index.Finestra(p->Estensione.xmin, p->Estensione.xmax, first, last);
        for (int k = first; k <= last; ++k) {
            double x, y;
            int point;
            if (!index.GetVoce(k, x, y, point)) continue;
            // A label on the border is not taken, since only kDentro is accepted; when several
            // labels lie inside, the first one ends the search.
            if (PuntoInPoligonoConEstensioni(x, y, *p, holes, 1) == kDentro) {
                const CPunto* label = labels.GetElemento(point);
                p->Codice = label->Codice;
                p->Record = label->Record;
                p->IndiceEtichetta = point;
                break;
            }
        }
        // Index 0 means that no label was found. The new label goes to the end of the list, so the
        // new size is its number: after 7 labels it is 8. The polygon's code and record stay
        // blank.
        if (p->IndiceEtichetta == 0 && createLabels) {
            double x, y;
            p->CalcolaPuntoEtichetta(x, y);
            labels.Aggiungi(std::make_unique<CPunto>(x, y, 0));
            p->IndiceEtichetta = labels.GetSize();
        }
        CompletaElemento(i);
    }
    if (createLabels) labels.Estensione.DaLista(labels);
    Modificato = 1;
}

// Adds one arc for each ring, outer or hole, to what out already holds. The Z and M flags are
// carried over first, before any arc is added.
void CListaPoligoni::ConvertiInArchi(CListaArchi& out, int withCode, AdvanceCallback progress) const
{
    if (HaZ) out.AggiungiZ();
    if (HaM) out.AggiungiM();
    const int n = GetSize();
    // The function calls itself for the holes, so holes nested in holes are converted too; it is a
    // std::function so that it can refer to itself by name.
    std::function<void(const CPoligono&)> addRings = [&](const CPoligono& p) {
        auto arco = std::make_unique<CArco>();
        p.ConvertiInArco(*arco, withCode);
        out.Aggiungi(std::move(arco));
        for (int h = 1; h <= p.NumeroBuchi(); ++h) addRings(*p.GetBuco(h));
    };
    for (int i = 1; i <= n; ++i) {
        // Reports at every hundredth polygon: with 250 polygons, at 100 (40 per cent) and at 200
        // (80 per cent).
        if (progress && i % 100 == 0) {
            CString text;
            text.Format(QzvectorString(1054).c_str(), i, n, i * 100.0 / n, '%');
            progress(text.c_str());
        }
        if (const CPoligono* p = GetElemento(i)) addRings(*p);
    }
    if (progress) progress(QzvectorString(1055).c_str());
    out.Estensione.DaLista(out);
}

// Searches from number from down to 1, so later polygons win over earlier ones. To go on after a
// hit at i, pass i - 1, but stop after a hit at 1: 0 is out of range and starts again from the
// last. Both found and index may be null, and they are not written when the answer is -2.
int CListaPoligoni::TrovaPoligono(double x, double y, CPoligono** found, int* index, int from) const
{
    if (from < 1 || from > GetSize()) from = GetSize();
    for (int i = from; i >= 1; --i) {
        CPoligono* p = GetElemento(i);
        if (p && ContienePunto(p->Estensione, x, y) && PuntoInPoligono(x, y, *p, 1) == kDentro) {
            if (found) *found = p;
            if (index) *index = i;
            return -1;
        }
    }
    return -2;
}

// Searches in the same order as TrovaPoligono, but a point on the border also counts as a hit.
int CListaPoligoni::TrovaPoligonoNonEsterno(double x, double y, CPoligono** found, int* index, int from) const
{
    if (from < 1 || from > GetSize()) from = GetSize();
    for (int i = from; i >= 1; --i) {
        CPoligono* p = GetElemento(i);
        if (p && ContienePunto(p->Estensione, x, y) && PuntoInPoligono(x, y, *p, 0) != kFuori) {
            if (found) *found = p;
            if (index) *index = i;
            return -1;
        }
    }
    return -2;
}

// These codes must stay the same as the ones ValoreCalcolato answers for polygons.
int CListaPoligoni::IsCampoCalcolatoValido(int type) const
{
    switch (type) {
    case 502: case 503: case 504: case 505: case 506: case 507: case 510:
        return 1;
    default:
        return 0;
    }
}

bool CListaPoligoni::ValoreCalcolato(int type, int i, double& value) const
{
    const CPoligono* p = GetElemento(i);
    if (!p) return false;
    double x, y;
    switch (type) {
    case 502:
    case 503: {
        // The coordinates are those of the label, read from the label list at the time of the
        // call. A polygon without a label has no value for these two codes, and the answer is
        // false.
        const CPunto* label = ListaEtichette ? ListaEtichette->GetElemento(p->IndiceEtichetta) : nullptr;
        if (!label) return false;
        value = type == 502 ? label->X : label->Y;
        return true;
    }
    case 504: value = p->CalcolaArea(); return true;
    case 505: value = p->CalcolaPerimetro(); return true;
    case 506: p->GetVertice(1, x, y); value = x; return true;
    case 507: p->GetVertice(1, x, y); value = y; return true;
    case 510: value = p->IdUnivoco; return true;
    default: return false;
    }
}

int CListaPoligoni::VicinoPunto(int i, double x, double y, double d) const
{
    const CPoligono* p = GetElemento(i);
    if (!p || !ContienePunto(Allargata(p->Estensione, d), x, y)) return 0;
    return PuntoInPoligono(x, y, *p, 0) == kDentro ? 1 : 0;
}

int CListaPoligoni::VicinoArco(int i, const CArco* a, double d) const
{
    const CPoligono* p = GetElemento(i);
    if (!p || !a || Allargata(a->Estensione, d).Disgiunta(p->Estensione)) return 0;
    return ArcoToccaPoligono(*a, *p);
}

// Without touch, the vertices of the outer ring decide, and one on the other polygon's border is
// accepted. Holes need no test, as they lie within that ring.
int CListaPoligoni::InPoligono(int i, int touch, const CPoligono* other) const
{
    const CPoligono* p = GetElemento(i);
    if (!p || !other || p->Estensione.Disgiunta(other->Estensione)) return 0;
    if (touch) return PoligoniSiToccano(*p, *other);
    for (int k = 0; k < p->NumVertici; ++k)
        if (PuntoInPoligono(p->X[k], p->Y[k], *other, 0) == kFuori) return 0;
    return 1;
}

int CListaPoligoni::InRettangolo(int i, int touch, double xmin, double ymin, double xmax, double ymax) const
{
    const CPoligono* p = GetElemento(i);
    if (!p || p->Estensione.Disgiunta(xmin, ymin, xmax, ymax)) return 0;
    if (!touch) {
        for (int k = 0; k < p->NumVertici; ++k)
            if (!InRettangoloChiuso(p->X[k], p->Y[k], xmin, ymin, xmax, ymax)) return 0;
        return 1;
    }
    // Finds a rectangle that lies wholly inside the polygon, where no vertex is in the rectangle
    // and no sides cross.
    const double corners[4][2] = {{xmin, ymin}, {xmax, ymin}, {xmax, ymax}, {xmin, ymax}};
    for (const auto& c : corners)
        if (PuntoInPoligono(c[0], c[1], *p, 0) != kFuori) return 1;
    // Finds the opposite case, a polygon small enough to lie wholly inside the rectangle.
    for (int k = 0; k < p->NumVertici; ++k)
        if (InRettangoloChiuso(p->X[k], p->Y[k], xmin, ymin, xmax, ymax)) return 1;
    // What remains is a crossing with neither corners nor vertices inside, such as a long thin
    // polygon lying across the rectangle.
    auto ringMeets = [&](const CPoligono& r) {
        for (int k = 0; k + 1 < r.NumVertici; ++k)
            if (SegmentoToccaRettangolo(r.X[k], r.Y[k], r.X[k + 1], r.Y[k + 1], xmin, ymin, xmax, ymax)) return true;
        return false;
    };
    if (ringMeets(*p)) return 1;
    // The border of a hole belongs to the polygon too, so a rectangle crossed by it counts as
    // touched even if its corners all lie in the hole.
    for (int h = 1; h <= p->NumeroBuchi(); ++h)
        if (ringMeets(*p->GetBuco(h))) return 1;
    return 0;
}

// ================================================================= points

CListaPunti::CListaPunti() { CaricaModello(*this, "punti.att"); }

CListaPunti& CListaPunti::operator=(const CListaPunti& other)
{
    if (this == &other) return *this;
    std::vector<std::unique_ptr<CPunto>> copy;
    copy.reserve(other.Elementi.size());
    int id = 1;
    for (const auto& p : other.Elementi) {
        copy.push_back(std::make_unique<CPunto>(*p));
        // Points are renumbered from 1 in list order, so ids 4, 9 and 12 become 1, 2 and 3. An id
        // noted from the source list must not be used to look up a point in the copy.
        copy.back()->IdUnivoco = id++;
    }
    Elementi.swap(copy);
    Estensione = other.Estensione;
    CopiaCampi(other);
    ProssimoId = other.ProssimoId;
    HaZ = other.HaZ;
    HaM = other.HaM;
    Modificato = 1;
    return *this;
}

void CListaPunti::EliminaTutti()
{
    SvuotaElementi();
    HaZ = HaM = 0;
    CaricaModello(*this, "punti.att");
}

// As for arcs, the old points are dropped and n blank ones are added after the template has been
// loaded.
void CListaPunti::Ridimensiona(int n)
{
    Elementi.clear();
    Estensione.Svuota();
    ProssimoId = 1;
    HaZ = HaM = 0;
    Modificato = 0;
    CaricaModello(*this, "punti.att");
    for (int k = 0; k < n; ++k) Aggiungi(std::make_unique<CPunto>());
}

// A missing point gives kValoreNullo for both coordinates, whereas GetZ and GetM answer 0, which
// cannot be told from a stored 0.
void CListaPunti::GetCoordinate(int i, double& x, double& y) const
{
    const CPunto* p = GetElemento(i);
    x = p ? p->X : kValoreNullo;
    y = p ? p->Y : kValoreNullo;
}

double CListaPunti::GetZ(int i) const
{
    const CPunto* p = GetElemento(i);
    return p ? p->Z : 0;
}

double CListaPunti::GetM(int i) const
{
    const CPunto* p = GetElemento(i);
    return p ? p->M : 0;
}

int CListaPunti::IsCampoCalcolatoValido(int type) const
{
    switch (type) {
    case 502: case 503: case 504: case 505: case 506: case 507: case 510:
        return 1;
    // Z and M are offered only when the list has them. ValoreCalcolato does not check the flags,
    // so callers should ask here first.
    case 512:
        return HaZ ? 1 : 0;
    case 513:
        return HaM ? 1 : 0;
    default:
        return 0;
    }
}

bool CListaPunti::ValoreCalcolato(int type, int i, double& value) const
{
    const CPunto* p = GetElemento(i);
    if (!p) return false;
    switch (type) {
    case 502: case 506: value = p->X; return true;
    case 503: case 507: value = p->Y; return true;
    // The codes that give area and perimeter for polygons are valid for points too, and give 0.
    case 504: case 505: value = 0; return true;
    case 510: value = p->IdUnivoco; return true;
    case 512: value = p->Z; return true;
    case 513: value = p->M; return true;
    default: return false;
    }
}

// A point exactly d away counts as near.
int CListaPunti::VicinoPunto(int i, double x, double y, double d) const
{
    const CPunto* p = GetElemento(i);
    return p && Distanza(p->X, p->Y, x, y) <= d ? 1 : 0;
}

int CListaPunti::VicinoArco(int i, const CArco* a, double d) const
{
    const CPunto* p = GetElemento(i);
    return p && a && DistanzaPuntoArco(p->X, p->Y, *a) <= d ? 1 : 0;
}

int CListaPunti::InPoligono(int i, int touch, const CPoligono* poly) const
{
    const CPunto* p = GetElemento(i);
    if (!p || !poly) return 0;
    const int where = PuntoInPoligono(p->X, p->Y, *poly, 0);
    // With touch a point on the border counts; without it the point must be strictly inside, which
    // is stricter than the vertex test for arcs and polygons.
    return touch ? (where != kFuori ? 1 : 0) : (where == kDentro ? 1 : 0);
}

int CListaPunti::InRettangolo(int i, int touch, double xmin, double ymin, double xmax, double ymax) const
{
    const CPunto* p = GetElemento(i);
    if (!p) return 0;
    if (touch) return InRettangoloChiuso(p->X, p->Y, xmin, ymin, xmax, ymax) ? 1 : 0;
    // Follows the same rule as InPoligono: for a rectangle from 0 to 10, the point (10, 5) is
    // selected only with touch.
    return (p->X > xmin && p->X < xmax && p->Y > ymin && p->Y < ymax) ? 1 : 0;
}
