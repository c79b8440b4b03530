// The exported collections: each operation converts between the caller's
// arrays and the engine's records, sets the engine's process-wide switches
// around one engine operation, and converts back.
#include "Qzvector.h"

#include <algorithm>
#include <cmath>

#include "AttributiDbf.h"
#include "Curve.h"
#include "Geometria.h"
#include "ListaElementi.h"
#include "QzgeomCurve2dInfo.h"
#include "ShapefileTopologia.h"
#include "Testi.h"
#include "Topologia.h"

namespace {

// Publishes a collection's notifier for the length of one operation.
class NotifierScope {
public:
    // There are two process-wide slots, one for arcs and one for polygons; m_arcs remembers which
    // was filled so that the destructor clears the same one.
    NotifierScope(bool arcs, CAdvanceNotifier* notifier) : m_arcs(arcs)
    {
        if (m_arcs) TopoSetNotificatoreArchi(notifier);
        else TopoSetNotificatorePoligoni(notifier);
    }
    // Runs on every way out of the operation. It sets the slot to null and does not bring back an
    // earlier notifier, so scopes of the same kind must not be nested.
    ~NotifierScope()
    {
        if (m_arcs) TopoSetNotificatoreArchi(nullptr);
        else TopoSetNotificatorePoligoni(nullptr);
    }
    // The lambda captures nothing and so carries no notifier of its own: the scope must still be
    // alive while the engine calls it.
    AdvanceCallback Relay() const { return [](const char* text) { TopoNotificaAvanzamento(text); }; }

private:
    bool m_arcs;
};

// The empty test comes first, so a feature without vertices in its extent meets no box.
bool BoxMeets(const CEstensione& e, double xmin, double ymin, double xmax, double ymax)
{
    return !e.IsVuota() && !e.Disgiunta(xmin, ymin, xmax, ymax);
}

// Any nonzero kind is stored as 1. The new field goes into the list's own field table, and the
// result is 1 in every case.
template <class List>
int AddAttributeTo(List& list, const char* name, int kind, int width, int decimals)
{
    list.AggiungiCampo(CCampo(name, kind ? 1 : 0, width, decimals));
    return 1;
}

// Fills one arc from n entries of the shared arrays, starting at from. The arrays count from 0 and
// the arc's vertices from 1: with from 5, X[5] becomes vertex 1 and X[6] vertex 2. Callers check
// the array lengths for X and Y beforehand, as nothing is checked here.
void FillArc(CArco& a, const CArray<double>& X, const CArray<double>& Y, const CArray<double>* Z, size_t from, int n,
             bool hasZ, bool hasM)
{
    a.Alloca(n, hasZ, hasM);
    for (int k = 0; k < n; ++k) {
        a.SetVertice(k + 1, X[static_cast<int>(from) + k], Y[static_cast<int>(from) + k]);
        // A null or short Z array is tolerated: vertices it does not reach keep the height Alloca
        // left them with.
        if (hasZ && Z && static_cast<int>(from) + k < Z->GetSize()) a.SetZ(k + 1, (*Z)[static_cast<int>(from) + k]);
    }
    // Has to follow the loop, since the extent is taken from the vertices just set.
    a.CalcolaEstensione();
}

// The number of vertices that all parts need together: counts {4, 3} give 7.
size_t Total(const CUIntArray& counts)
{
    size_t n = 0;
    for (unsigned c : counts) n += c;
    return n;
}

// Tells whether the arrays hold at least n entries; longer ones pass and the excess is ignored. Z
// counts only if it is needed and given. With counts {4, 3}, an X of 6 entries is refused before
// anything is read past its end.
bool Enough(const CArray<double>& X, const CArray<double>& Y, const CArray<double>* Z, size_t n, bool needZ)
{
    if (static_cast<size_t>(X.GetSize()) < n || static_cast<size_t>(Y.GetSize()) < n) return false;
    return !needZ || !Z || static_cast<size_t>(Z->GetSize()) >= n;
}

// A negative attraction and a degree of 0 or less mean "not given" and leave the default of
// CQzgeomCurve2dInfo in place. An attraction of 0 is a real value and is passed on.
CQzgeomCurve2dInfo Settings(int kind, double detail, int attraction, int degree)
{
    CQzgeomCurve2dInfo info;
    info.m_type = kind;
    info.m_detail = detail;
    if (attraction >= 0) info.m_attraction = attraction;
    if (degree > 0) info.m_degree = degree;
    return info;
}

// Any type other than clamped or closed falls back to kind 1.
int SplineKind(SplineType type) { return type == SplineClamped ? 2 : (type == SplineClosed ? 3 : 1); }

// A polygon from rings given as parts: the first the outer ring, the others holes.
std::unique_ptr<CPoligono> MakePolygon(const CArray<double>& X, const CArray<double>& Y, const CArray<double>* Z,
                                       const CUIntArray& counts, bool hasZ, bool hasM)
{
    auto polygon = std::make_unique<CPoligono>();
    // Start of the current ring in the shared arrays. With counts {5, 4} the outer ring takes
    // entries 0 to 4 and the hole entries 5 to 8.
    size_t from = 0;
    for (int k = 0; k < counts.GetSize(); ++k) {
        const int n = static_cast<int>(counts[k]);
        CPoligono ring;
        ring.Alloca(n, hasZ, hasM);
        for (int v = 0; v < n; ++v) {
            ring.SetVertice(v + 1, X[static_cast<int>(from) + v], Y[static_cast<int>(from) + v]);
            // Reads Z without a length check, so callers must have passed Enough with needZ set
            // whenever hasZ is.
            if (hasZ && Z) ring.Z[static_cast<size_t>(v)] = (*Z)[static_cast<int>(from) + v];
        }
        ring.CalcolaEstensione();
        // The outer ring replaces the still empty polygon as a whole, which is why it has to come
        // before any hole is added.
        if (k == 0) *polygon = std::move(ring);
        else polygon->AggiungiBuco(ring);
        from += static_cast<size_t>(n);
    }
    polygon->CalcolaEstensione();
    // Orientation, label point and area wait until every ring is in, so that they describe the
    // finished polygon with its holes.
    polygon->OrientaOrario();
    double x, y;
    polygon->CalcolaPuntoEtichetta(x, y);
    polygon->PuntoEtichetta = {x, y};
    polygon->Superficie = polygon->CalcolaArea();
    return polygon;
}

// Appends to the arrays without clearing them, which lets the callers lay the outer ring and the
// holes end to end. With Z given, one height per vertex is added, 0 where the ring has none or
// zeros is set, so Z stays as long as X.
void ReadRing(const CPoligono& ring, CArray<double>& X, CArray<double>& Y, CArray<double>* Z, bool zeros)
{
    for (int k = 0; k < ring.NumVertici; ++k) {
        X.Add(ring.X[static_cast<size_t>(k)]);
        Y.Add(ring.Y[static_cast<size_t>(k)]);
        if (Z) Z->Add(zeros || !ring.HaZ() ? 0.0 : ring.Z[static_cast<size_t>(k)]);
    }
}

}  // namespace

// ================================================================= arcs

CVelkArcs::CVelkArcs() : m_list(new CListaArchi) {}
// The collection owns its list; the notifier is not freed here and stays the caller's.
CVelkArcs::~CVelkArcs() { delete m_list; }

// Copies the content of the list and not the pointer, so each collection goes on owning its own.
// The notifier of the target is left as it was.
CVelkArcs& CVelkArcs::operator=(const CVelkArcs& other)
{
    if (this != &other) *m_list = *other.m_list;
    return *this;
}

// A fresh list takes the place of the old one, so attribute fields and the Z flag go along with
// the arcs. A list pointer obtained earlier is invalid afterwards.
void CVelkArcs::RemoveAll()
{
    delete m_list;
    m_list = new CListaArchi;
}

// Only the pointer is kept: the notifier must outlive the operations that use it. Null switches
// progress reports off.
void CVelkArcs::SetAdvanceNotifier(CAdvanceNotifier* notifier) { m_notifier = notifier; }
int CVelkArcs::GetSize() const { return m_list->GetSize(); }
int CVelkArcs::HasZ() const { return m_list->HaZ; }

// Returns 0 when the collection already has heights, 1 when they were added now.
int CVelkArcs::AddZ()
{
    if (m_list->HaZ) return 0;
    m_list->AggiungiZ();
    return 1;
}

// Compares extents only, so 1 means that an arc may cross the box. An arc from (0, 0) to (10, 10)
// counts as meeting the box from (8, 0) to (9, 1), although its line passes above it.
int CVelkArcs::FastCheckIntersectsBox(double xmin, double ymin, double xmax, double ymax) const
{
    for (const auto& a : m_list->Elementi)
        if (BoxMeets(a->Estensione, xmin, ymin, xmax, ymax)) return 1;
    return 0;
}

// Indexes are 0-based in this interface and 1-based in the engine's lists, hence i + 1 here and in
// the methods below. An index without an arc gives 0.
int CVelkArcs::FastCheckIntersectsBox(int i, double xmin, double ymin, double xmax, double ymax) const
{
    const CArco* a = m_list->GetElemento(i + 1);
    return a && BoxMeets(a->Estensione, xmin, ymin, xmax, ymax) ? 1 : 0;
}

int CVelkArcs::LoadFromShape(const char* path)
{
    CQzvectorResourceState guard;
    // The leading :: is needed, as the member of the same name would otherwise hide the engine's
    // function. The engine's -1 for success becomes 1, anything else 0.
    return ::LoadFromShape(*m_list, path) == -1 ? 1 : 0;
}

int CVelkArcs::SaveToShape(const char* path)
{
    CQzvectorResourceState guard;
    // SaveToShape takes no argument for this switch, so it has to be set before the call.
    SetScriviCodice(0);
    return ::SaveToShape(*m_list, path) == -1 ? 1 : 0;
}

int CVelkArcs::AddAttribute(const char* name, int kind, int width, int decimals)
{
    return AddAttributeTo(*m_list, name, kind, width, decimals);
}

// Both the arc and the field index are moved from 0-based to 1-based. The result is 1 whatever
// becomes of the value.
int CVelkArcs::SetAttributeValue(int i, int j, const char* text)
{
    m_list->SetValore(i + 1, j + 1, text);
    return 1;
}

int CVelkArcs::SetAttributeValue(int i, const char* name, const char* text)
{
    m_list->SetValore(i + 1, name, text);
    return 1;
}

void CVelkArcs::RemoveAllAttributes() { m_list->SvuotaCampi(); }

// Every entry of counts makes one arc of its own. If the arrays are too short for all of them
// together, nothing is added, not even the arcs that would fit.
void CVelkArcs::Add(CArray<double>& X, CArray<double>& Y, CUIntArray& counts)
{
    if (!Enough(X, Y, nullptr, Total(counts), false)) return;
    size_t from = 0;
    for (unsigned n : counts) {
        auto a = std::make_unique<CArco>();
        FillArc(*a, X, Y, nullptr, from, static_cast<int>(n), false, false);
        // The extent must grow before the next line, which moves the arc away and leaves a null
        // pointer.
        m_list->Estensione.Estendi(*a);
        m_list->Aggiungi(std::move(a));
        from += n;
    }
}

// Heights matter only if the collection already has Z, so AddZ has to come first; without it Z may
// be of any length and is ignored.
void CVelkArcs::Add(CArray<double>& X, CArray<double>& Y, CArray<double>& Z, CUIntArray& counts)
{
    if (!Enough(X, Y, &Z, Total(counts), m_list->HaZ != 0)) return;
    size_t from = 0;
    for (unsigned n : counts) {
        auto a = std::make_unique<CArco>();
        FillArc(*a, X, Y, &Z, from, static_cast<int>(n), m_list->HaZ != 0, m_list->HaM != 0);
        m_list->Estensione.Estendi(*a);
        m_list->Aggiungi(std::move(a));
        from += n;
    }
}

// Appends copies, so the other collection keeps its arcs and may be destroyed afterwards. The
// extent is rebuilt once at the end and not per arc.
void CVelkArcs::Add(CVelkArcs* other)
{
    if (!other) return;
    for (const auto& a : other->m_list->Elementi) m_list->Aggiungi(std::make_unique<CArco>(*a));
    m_list->Estensione.DaLista(*m_list);
}

// The arrays are emptied before the index is looked at, so a failed read leaves them empty and
// never with the values of an earlier call. An arc has a single part, hence one entry in counts.
int CVelkArcs::Read(int i, CArray<double>& X, CArray<double>& Y, CUIntArray& counts) const
{
    X.RemoveAll();
    Y.RemoveAll();
    counts.RemoveAll();
    const CArco* a = m_list->GetElemento(i + 1);
    if (!a) return 0;
    for (int k = 0; k < a->NumVertici; ++k) {
        X.Add(a->X[static_cast<size_t>(k)]);
        Y.Add(a->Y[static_cast<size_t>(k)]);
    }
    counts.Add(static_cast<unsigned>(a->NumVertici));
    return 1;
}

// Z is emptied here because the other Read does not know it. Once that Read has succeeded the arc
// exists, so the second lookup needs no null test.
int CVelkArcs::Read(int i, CArray<double>& X, CArray<double>& Y, CArray<double>& Z, CUIntArray& counts) const
{
    Z.RemoveAll();
    if (!Read(i, X, Y, counts)) return 0;
    const CArco* a = m_list->GetElemento(i + 1);
    for (int k = 0; k < a->NumVertici; ++k) Z.Add(a->HaZ() ? a->Z[static_cast<size_t>(k)] : 0.0);
    return 1;
}

// Replaces the vertices of an existing arc. An arc is one part, so counts with any number of
// entries other than one is refused, and a refusal leaves the arc unchanged.
int CVelkArcs::Write(int i, CArray<double>& X, CArray<double>& Y, CUIntArray& counts)
{
    CArco* a = m_list->GetElemento(i + 1);
    if (!a || counts.GetSize() != 1 || !Enough(X, Y, nullptr, counts[0], false)) return 0;
    FillArc(*a, X, Y, nullptr, 0, static_cast<int>(counts[0]), m_list->HaZ != 0, m_list->HaM != 0);
    // Rebuilt from all arcs, since extending could only grow the extent: an arc that reached the
    // old bound may just have been shortened.
    m_list->Estensione.DaLista(*m_list);
    return 1;
}

int CVelkArcs::Write(int i, CArray<double>& X, CArray<double>& Y, CArray<double>& Z, CUIntArray& counts)
{
    CArco* a = m_list->GetElemento(i + 1);
    // The length of Z is checked only if the collection has Z.
    if (!a || counts.GetSize() != 1 || !Enough(X, Y, &Z, counts[0], m_list->HaZ != 0)) return 0;
    FillArc(*a, X, Y, &Z, 0, static_cast<int>(counts[0]), m_list->HaZ != 0, m_list->HaM != 0);
    m_list->Estensione.DaLista(*m_list);
    return 1;
}

// The tolerance is a process-wide setting, so it must be in place before the engine runs. Without
// a notifier the engine gets a null callback, here and in the operations below.
int CVelkArcs::Clean(double tolerance, int keepAttributes)
{
    CQzvectorResourceState guard;
    SetTolleranza(tolerance);
    NotifierScope scope(true, m_notifier);
    m_list->PulisciArchi(keepAttributes, nullptr, m_notifier ? scope.Relay() : nullptr);
    return 1;
}

namespace {

// Common path of the arc dissolves. The kind chooses the merging rule; name matters only for kind
// -4 and may be null otherwise. The engine's -1 is turned into 1.
int ArcDissolve(CListaArchi& list, CAdvanceNotifier* notifier, double tolerance, int kind, const char* name)
{
    CQzvectorResourceState guard;
    SetTolleranza(tolerance);
    // Replaces whatever fields an earlier dissolve left in the process-wide list, with an empty
    // list if there is no name.
    TopoSetCampiDissolvenza(name ? std::vector<std::string>{name} : std::vector<std::string>{});
    // An empty extent lifts the limit. A rectangle left set would keep pseudo-nodes outside it
    // from being merged.
    TopoSetRettangoloZona(CEstensione());
    NotifierScope scope(true, notifier);
    return ListaArchiAggancia(list, kind, notifier ? scope.Relay() : nullptr) == -1 ? 1 : 0;
}

}  // namespace

int CVelkArcs::DissolveAlways(double tolerance) { return ArcDissolve(*m_list, m_notifier, tolerance, 0, nullptr); }
// Kind -4 compares only the fields set beforehand, here the single one named.
int CVelkArcs::DissolveAttribute(const char* name, double tolerance)
{
    return ArcDissolve(*m_list, m_notifier, tolerance, -4, name);
}
int CVelkArcs::DissolveAllAttributes(double tolerance) { return ArcDissolve(*m_list, m_notifier, tolerance, -2, nullptr); }

// Replaces this collection with the overlay of arcs and polygons. With either of them null the
// collection stays untouched.
int CVelkArcs::GeometricIntersect(CVelkArcs* arcs, CVelkPolygons* polygons, double tolerance)
{
    CQzvectorResourceState guard;
    if (!arcs || !polygons) return 1;
    // Built apart and copied at the end, because arcs may be this very collection and must stay
    // intact while the overlay reads it.
    CListaArchi result;
    OverlayArchi(*arcs->m_list, *polygons->Lista(), tolerance, result);
    *m_list = result;
    return 1;
}

int CVelkArcs::AutoSnapDangles(double distance)
{
    CQzvectorResourceState guard;
    NotifierScope scope(true, m_notifier);
    return m_list->AutoSnapDangles(distance, m_notifier ? scope.Relay() : nullptr) == -1 ? 1 : 0;
}

// As the form above, but also hands snapped on to the engine.
int CVelkArcs::AutoSnapDangles(double distance, int* snapped)
{
    CQzvectorResourceState guard;
    NotifierScope scope(true, m_notifier);
    return m_list->AutoSnapDangles(distance, m_notifier ? scope.Relay() : nullptr, snapped) == -1 ? 1 : 0;
}

int CVelkArcs::Generalize(double tolerance)
{
    CQzvectorResourceState guard;
    m_list->GeneralizzaArchi(tolerance);
    return 1;
}

namespace {

// Applies one group of settings to each arc in place. Curving moves and adds vertices, so the
// list's extent is rebuilt afterwards and the list marked as changed.
void CurveArcs(CListaArchi& list, const CQzgeomCurve2dInfo& info)
{
    CQzvectorResourceState guard;
    for (int i = 1; i <= list.GetSize(); ++i) CurvaArcoChiuso(*list.GetElemento(i), info);
    list.Estensione.DaLista(list);
    list.Modificato = 1;
}

void CurvePolygons(CListaPoligoni& list, const CQzgeomCurve2dInfo& info)
{
    CQzvectorResourceState guard;
    // Empty slots in the list are skipped.
    for (auto& p : list.Elementi)
        if (p) CurvaPoligono(*p, info);
    list.Estensione.DaLista(list);
    list.Modificato = 1;
}

}  // namespace

// -1 and 0 leave attraction and degree at their defaults, as a spline takes neither from the
// caller.
int CVelkArcs::CurveSpline(SplineType type, double detail)
{
    CurveArcs(*m_list, Settings(SplineKind(type), detail, -1, 0));
    return 1;
}

// Kind 0 is the Bezier curve; the degree stays at its default.
int CVelkArcs::CurveBezier(double detail, int attraction)
{
    CurveArcs(*m_list, Settings(0, detail, attraction, 0));
    return 1;
}

// Kind 7 is the B-spline, the one curve here that passes a degree on; 0 or less keeps the default.
int CVelkArcs::CurveBSpline(int degree, double detail, int attraction)
{
    CurveArcs(*m_list, Settings(7, detail, attraction, degree));
    return 1;
}

// ============================================================= polygons

CVelkPolygons::CVelkPolygons() : m_list(new CListaPoligoni) {}
CVelkPolygons::~CVelkPolygons() { delete m_list; }

// Copies the polygons themselves, not the pointer to them; the notifier stays as it was.
CVelkPolygons& CVelkPolygons::operator=(const CVelkPolygons& other)
{
    if (this != &other) *m_list = *other.m_list;
    return *this;
}

// Drops the fields and the Z flag together with the polygons, since the list object itself is
// replaced.
void CVelkPolygons::RemoveAll()
{
    delete m_list;
    m_list = new CListaPoligoni;
}

void CVelkPolygons::SetAdvanceNotifier(CAdvanceNotifier* notifier) { m_notifier = notifier; }
int CVelkPolygons::GetSize() const { return m_list->GetSize(); }
int CVelkPolygons::HasZ() const { return m_list->HaZ; }

int CVelkPolygons::AddZ()
{
    if (m_list->HaZ) return 0;
    m_list->AggiungiZ();
    return 1;
}

// Tests extents only: a box lying wholly inside a hole still counts as met. Empty slots are passed
// over.
int CVelkPolygons::FastCheckIntersectsBox(double xmin, double ymin, double xmax, double ymax) const
{
    for (const auto& p : m_list->Elementi)
        if (p && BoxMeets(p->Estensione, xmin, ymin, xmax, ymax)) return 1;
    return 0;
}

int CVelkPolygons::FastCheckIntersectsBox(int i, double xmin, double ymin, double xmax, double ymax) const
{
    const CPoligono* p = m_list->GetElemento(i + 1);
    return p && BoxMeets(p->Estensione, xmin, ymin, xmax, ymax) ? 1 : 0;
}

int CVelkPolygons::LoadFromShape(const char* path)
{
    CQzvectorResourceState guard;
    return ::LoadFromShape(*m_list, path) == -1 ? 1 : 0;
}

int CVelkPolygons::SaveToShape(const char* path)
{
    CQzvectorResourceState guard;
    SetScriviCodice(0);
    // The label file switch is process-wide, so its value is kept, set to 0 for this one write and
    // put back whatever the result: a caller who had 1 finds 1 again.
    const int labels = GetScriviFileEtichette();
    SetScriviFileEtichette(0);
    const int result = ::SaveToShape(*m_list, path);
    SetScriviFileEtichette(labels);
    return result == -1 ? 1 : 0;
}

int CVelkPolygons::AddAttribute(const char* name, int kind, int width, int decimals)
{
    return AddAttributeTo(*m_list, name, kind, width, decimals);
}

int CVelkPolygons::SetAttributeValue(int i, int j, const char* text)
{
    m_list->SetValore(i + 1, j + 1, text);
    return 1;
}

int CVelkPolygons::SetAttributeValue(int i, const char* name, const char* text)
{
    m_list->SetValore(i + 1, name, text);
    return 1;
}

void CVelkPolygons::RemoveAllAttributes() { m_list->SvuotaCampi(); }

// All the parts together make one polygon, unlike the arcs, where each part is a feature. Empty
// counts are refused because there would be no outer ring.
void CVelkPolygons::Add(CArray<double>& X, CArray<double>& Y, CUIntArray& counts)
{
    if (counts.GetSize() == 0 || !Enough(X, Y, nullptr, Total(counts), false)) return;
    m_list->Aggiungi(MakePolygon(X, Y, nullptr, counts, m_list->HaZ != 0, m_list->HaM != 0));
}

void CVelkPolygons::Add(CArray<double>& X, CArray<double>& Y, CArray<double>& Z, CUIntArray& counts)
{
    if (counts.GetSize() == 0 || !Enough(X, Y, &Z, Total(counts), m_list->HaZ != 0)) return;
    m_list->Aggiungi(MakePolygon(X, Y, &Z, counts, m_list->HaZ != 0, m_list->HaM != 0));
}

// Appends copies and leaves the other collection as it is; empty slots are not carried over.
void CVelkPolygons::Add(CVelkPolygons* other)
{
    if (!other) return;
    for (const auto& p : other->m_list->Elementi)
        if (p) m_list->Aggiungi(std::make_unique<CPoligono>(*p));
    m_list->Estensione.DaLista(*m_list);
}

// Gives the rings in the order in which Add and Write take them, the outer one first. A polygon of
// 5 vertices with a hole of 4 gives 9 coordinates and counts {5, 4}. A missing index leaves the
// arrays empty.
int CVelkPolygons::Read(int i, CArray<double>& X, CArray<double>& Y, CUIntArray& counts) const
{
    X.RemoveAll();
    Y.RemoveAll();
    counts.RemoveAll();
    const CPoligono* p = m_list->GetElemento(i + 1);
    if (!p) return 0;
    ReadRing(*p, X, Y, nullptr, false);
    counts.Add(static_cast<unsigned>(p->NumVertici));
    // Holes are numbered from 1, so the last one is NumeroBuchi itself.
    for (int h = 1; h <= p->NumeroBuchi(); ++h) {
        ReadRing(*p->GetBuco(h), X, Y, nullptr, false);
        counts.Add(static_cast<unsigned>(p->GetBuco(h)->NumVertici));
    }
    return 1;
}

int CVelkPolygons::Read(int i, CArray<double>& X, CArray<double>& Y, CArray<double>& Z, CUIntArray& counts) const
{
    X.RemoveAll();
    Y.RemoveAll();
    Z.RemoveAll();
    counts.RemoveAll();
    const CPoligono* p = m_list->GetElemento(i + 1);
    if (!p) return 0;
    // The outer ring decides for the whole polygon: if it has no heights, the holes are read as
    // zeros too.
    const bool zeros = !p->HaZ();
    ReadRing(*p, X, Y, &Z, zeros);
    counts.Add(static_cast<unsigned>(p->NumVertici));
    for (int h = 1; h <= p->NumeroBuchi(); ++h) {
        ReadRing(*p->GetBuco(h), X, Y, &Z, zeros);
        counts.Add(static_cast<unsigned>(p->GetBuco(h)->NumVertici));
    }
    return 1;
}

// Builds a whole new polygon and assigns it over the old one, so holes, label point and area match
// the new rings. All checks come first, and a refusal leaves the polygon as it was.
int CVelkPolygons::Write(int i, CArray<double>& X, CArray<double>& Y, CUIntArray& counts)
{
    CPoligono* p = m_list->GetElemento(i + 1);
    if (!p || counts.GetSize() == 0 || !Enough(X, Y, nullptr, Total(counts), false)) return 0;
    *p = *MakePolygon(X, Y, nullptr, counts, m_list->HaZ != 0, m_list->HaM != 0);
    // Set after the assignment, which has just overwritten every member.
    p->IdUnivoco = 0;
    m_list->Estensione.DaLista(*m_list);
    return 1;
}

// As the form above, with heights; Z must be long enough only if the collection has Z.
int CVelkPolygons::Write(int i, CArray<double>& X, CArray<double>& Y, CArray<double>& Z, CUIntArray& counts)
{
    CPoligono* p = m_list->GetElemento(i + 1);
    if (!p || counts.GetSize() == 0 || !Enough(X, Y, &Z, Total(counts), m_list->HaZ != 0)) return 0;
    *p = *MakePolygon(X, Y, &Z, counts, m_list->HaZ != 0, m_list->HaM != 0);
    p->IdUnivoco = 0;
    m_list->Estensione.DaLista(*m_list);
    return 1;
}

// Makes one polygon of each triangle. A triangle is skipped, and the rest still added, if an index
// lies outside the points or if it has no area.
void CVelkPolygons::AddTriangles(CArray<CPoint3D>& points, CArray<CTriangle>& triangles)
{
    const int n = points.GetSize();
    for (const CTriangle& t : triangles) {
        const uint32_t idx[3] = {t.i0, t.i1, t.i2};
        // The indexes are unsigned, so one upper bound is enough: with 3 points, index 3 is
        // already out.
        if (idx[0] >= static_cast<uint32_t>(n) || idx[1] >= static_cast<uint32_t>(n) || idx[2] >= static_cast<uint32_t>(n))
            continue;
        auto p = std::make_unique<CPoligono>();
        p->Alloca(4, m_list->HaZ, m_list->HaM);
        // Four vertices close the ring: k % 3 runs 0, 1, 2, 0, so the last repeats the first.
        for (int k = 0; k < 4; ++k) {
            const CPoint3D& q = points[static_cast<int>(idx[k % 3])];
            p->SetVertice(k + 1, q.x, q.y);
            if (m_list->HaZ) p->Z[static_cast<size_t>(k)] = q.z;
        }
        p->OrientaOrario();
        // Tested after orienting, so triangles of either winding pass and collinear ones are
        // dropped. Written as a negation it also drops an area that is not a number.
        if (!(p->AreaConSegno() > 0)) continue;
        p->CalcolaEstensione();
        double x, y;
        p->CalcolaPuntoEtichetta(x, y);
        p->PuntoEtichetta = {x, y};
        p->Superficie = p->CalcolaArea();
        m_list->Aggiungi(std::move(p));
    }
    m_list->Estensione.DaLista(*m_list);
}

// Replaces the collection with the polygons built from the arcs. A null arcs leaves it unchanged.
int CVelkPolygons::Clean(CVelkArcs* arcs, double tolerance, double dangleTolerance)
{
    CQzvectorResourceState guard;
    if (!arcs) return 1;
    SetTolleranza(tolerance);
    NotifierScope scope(false, m_notifier);
    // dangleTolerance serves as switch and as length: 0.5 passes 1 and 0.5, while 0 or a negative
    // value passes 0 as the switch.
    m_list->CostruisciDaArchi(*arcs->Lista(), dangleTolerance > 0 ? 1 : 0, dangleTolerance, nullptr,
                              m_notifier ? scope.Relay() : nullptr);
    return 1;
}

// The same build with label points, which are handed to the engine along with createLabels. Both
// arcs and labels must be given, otherwise nothing is done.
int CVelkPolygons::Clean(CVelkArcs* arcs, CVelkPoints* labels, double tolerance, double dangleTolerance,
                         int createLabels)
{
    CQzvectorResourceState guard;
    if (!arcs || !labels) return 1;
    SetTolleranza(tolerance);
    NotifierScope scope(false, m_notifier);
    m_list->CostruisciDaArchiEtichette(*arcs->Lista(), *labels->Lista(), dangleTolerance > 0 ? 1 : 0, dangleTolerance,
                                       createLabels, nullptr, m_notifier ? scope.Relay() : nullptr);
    return 1;
}

// For arcs that are already clean: no dangle values are passed, so dangles have to be dealt with
// beforehand.
int CVelkPolygons::BuildFromCleanArcs(CVelkArcs* arcs, CVelkPoints* labels, double tolerance, int createLabels)
{
    CQzvectorResourceState guard;
    if (!arcs || !labels) return 1;
    SetTolleranza(tolerance);
    NotifierScope scope(false, m_notifier);
    m_list->CostruisciDaArchiPulitiEtichette(*arcs->Lista(), *labels->Lista(), createLabels,
                                             m_notifier ? scope.Relay() : nullptr);
    return 1;
}

int CVelkPolygons::Remove(int i)
{
    // erase does no range check of its own, so it is done here. The index is used as it is,
    // because Elementi is an ordinary 0-based vector.
    if (i < 0 || i >= m_list->GetSize()) return 0;
    m_list->Elementi.erase(m_list->Elementi.begin() + i);
    // Recomputed from the remaining polygons, as the removed one may have held a bound.
    m_list->Estensione.DaLista(*m_list);
    m_list->Modificato = 1;
    return 1;
}

namespace {

// Common path of the polygon dissolves, with the notifier published in the polygon slot.
int PolygonDissolve(CListaPoligoni& list, CAdvanceNotifier* notifier, double tolerance, int kind, const char* name)
{
    CQzvectorResourceState guard;
    SetTolleranza(tolerance);
    TopoSetCampiDissolvenza(name ? std::vector<std::string>{name} : std::vector<std::string>{});
    NotifierScope scope(false, notifier);
    // Kept in a variable so that the field list can be emptied before returning; otherwise the
    // name would stay in the process-wide list after this call.
    const int result = DissolviPoligoni(list, kind, notifier ? scope.Relay() : nullptr);
    if (name) TopoSetCampiDissolvenza({});
    return result == -1 ? 1 : 0;
}

}  // namespace

int CVelkPolygons::DissolveAlways(double tolerance) { return PolygonDissolve(*m_list, m_notifier, tolerance, 0, nullptr); }
int CVelkPolygons::DissolveAttribute(const char* name, double tolerance)
{
    return PolygonDissolve(*m_list, m_notifier, tolerance, -4, name);
}
// Uses kind -3 where the arcs use -2, as -2 is not among the kinds of the polygon dissolve.
int CVelkPolygons::DissolveAllAttributes(double tolerance)
{
    return PolygonDissolve(*m_list, m_notifier, tolerance, -3, nullptr);
}

int CVelkPolygons::Buffer(double distance, _PolygonsBufferMode mode, double step, double tolerance)
{
    CQzvectorResourceState guard;
    // Steps below one degree cannot lay the angular grid: refused, the
    // collection left as it was.
    if (static_cast<int>(step) < 1) return 0;
    // The engine reads the present polygons while it writes the new ones, so the two need separate
    // lists.
    CListaPoligoni result;
    const bool ok = GeneraBuffer(nullptr, nullptr, m_list, distance, step, tolerance, mode, result);
    // Emptied before ok is looked at: a failed buffer leaves an empty collection, while a refused
    // step leaves the old polygons.
    m_list->EliminaTutti();
    if (!ok) return 0;
    *m_list = result;
    return 1;
}

// The buffers replace what the collection held and are not added to it. The mode is fixed to
// BufferGrow, as there is no choice of mode for arcs.
int CVelkPolygons::BufferFromArcs(CVelkArcs* arcs, double distance, double step, double tolerance)
{
    CQzvectorResourceState guard;
    // The cast cuts off decimals, so a step of 0.9 becomes 0 and is refused, while 1.5 passes.
    if (!arcs || static_cast<int>(step) < 1) return 0;
    CListaPoligoni result;
    const bool ok = GeneraBuffer(nullptr, arcs->Lista(), nullptr, distance, step, tolerance, BufferGrow, result);
    m_list->EliminaTutti();
    if (!ok) return 0;
    *m_list = result;
    return 1;
}

// Works as BufferFromArcs does, with the points in the engine's first slot: a null argument or a
// small step changes nothing, a failed buffer empties the collection.
int CVelkPolygons::BufferFromPoints(CVelkPoints* points, double distance, double step, double tolerance)
{
    CQzvectorResourceState guard;
    if (!points || static_cast<int>(step) < 1) return 0;
    CListaPoligoni result;
    const bool ok = GeneraBuffer(points->Lista(), nullptr, nullptr, distance, step, tolerance, BufferGrow, result);
    m_list->EliminaTutti();
    if (!ok) return 0;
    *m_list = result;
    return 1;
}

int CVelkPolygons::GeometricIntersect(CVelkPolygons* a, CVelkPolygons* b, double tolerance)
{
    CQzvectorResourceState guard;
    if (!a || !b) return 1;
    // a or b may be this collection, so the result is assigned only when the overlay has finished
    // reading both.
    CListaPoligoni result;
    OverlayPoligoni(*a->m_list, *b->m_list, tolerance, result);
    *m_list = result;
    return 1;
}

int CVelkPolygons::Generalize(double tolerance)
{
    CQzvectorResourceState guard;
    m_list->GeneralizzaPoligoni(tolerance);
    return 1;
}

// The three curve methods differ only in the settings they build, and CurvePolygons does the work;
// the kinds are the same as for arcs.
int CVelkPolygons::CurveSpline(SplineType type, double detail)
{
    CurvePolygons(*m_list, Settings(SplineKind(type), detail, -1, 0));
    return 1;
}

int CVelkPolygons::CurveBezier(double detail, int attraction)
{
    CurvePolygons(*m_list, Settings(0, detail, attraction, 0));
    return 1;
}

int CVelkPolygons::CurveBSpline(int degree, double detail, int attraction)
{
    CurvePolygons(*m_list, Settings(7, detail, attraction, degree));
    return 1;
}

// ================================================================ points

CVelkPoints::CVelkPoints() : m_list(new CListaPunti) {}
CVelkPoints::~CVelkPoints() { delete m_list; }

// Copies the points into this collection's own list.
CVelkPoints& CVelkPoints::operator=(const CVelkPoints& other)
{
    if (this != &other) *m_list = *other.m_list;
    return *this;
}

// Fields and the Z flag go too, as with arcs and polygons.
void CVelkPoints::RemoveAll()
{
    delete m_list;
    m_list = new CListaPunti;
}

int CVelkPoints::GetSize() const { return m_list->GetSize(); }
int CVelkPoints::FeatureNumber() const { return GetSize(); }
int CVelkPoints::HasZ() const { return m_list->HaZ; }

int CVelkPoints::AddZ()
{
    if (m_list->HaZ) return 0;
    m_list->AggiungiZ();
    return 1;
}

// Looks at the extent of the whole collection and not at single points: with points at (0, 0) and
// (10, 10), a box from (4, 4) to (5, 5) gives 1 although no point lies in it.
int CVelkPoints::FastCheckIntersectsBox(double xmin, double ymin, double xmax, double ymax) const
{
    return BoxMeets(m_list->Estensione, xmin, ymin, xmax, ymax) ? 1 : 0;
}

// Exact, unlike the test of the whole collection; a point on the edge of the box counts as inside.
int CVelkPoints::FastCheckIntersectsBox(int i, double xmin, double ymin, double xmax, double ymax) const
{
    const CPunto* p = m_list->GetElemento(i + 1);
    return p && p->X >= xmin && p->X <= xmax && p->Y >= ymin && p->Y <= ymax ? 1 : 0;
}

int CVelkPoints::LoadFromShape(const char* path)
{
    CQzvectorResourceState guard;
    return ::LoadFromShape(*m_list, path) == -1 ? 1 : 0;
}

int CVelkPoints::SaveToShape(const char* path)
{
    CQzvectorResourceState guard;
    SetScriviCodice(0);
    return ::SaveToShape(*m_list, path) == -1 ? 1 : 0;
}

int CVelkPoints::AddAttribute(const char* name, int kind, int width, int decimals)
{
    return AddAttributeTo(*m_list, name, kind, width, decimals);
}

int CVelkPoints::SetAttributeValue(int i, int j, const char* text)
{
    m_list->SetValore(i + 1, j + 1, text);
    return 1;
}

int CVelkPoints::SetAttributeValue(int i, const char* name, const char* text)
{
    m_list->SetValore(i + 1, name, text);
    return 1;
}

void CVelkPoints::RemoveAllAttributes() { m_list->SvuotaCampi(); }

// The counts are ignored, as each coordinate pair is a point of its own. The shorter array sets
// the number: 5 X and 3 Y give 3 points.
void CVelkPoints::Add(CArray<double>& X, CArray<double>& Y, CUIntArray&)
{
    const int n = std::min(X.GetSize(), Y.GetSize());
    for (int k = 0; k < n; ++k) m_list->Aggiungi(std::make_unique<CPunto>(X[k], Y[k], 0));
    m_list->Estensione.DaLista(*m_list);
}

// The shortest of the three arrays sets the number of points, so an empty Z adds none.
void CVelkPoints::Add(CArray<double>& X, CArray<double>& Y, CArray<double>& Z, CUIntArray&)
{
    const int n = std::min({X.GetSize(), Y.GetSize(), Z.GetSize()});
    for (int k = 0; k < n; ++k) {
        auto p = std::make_unique<CPunto>(X[k], Y[k], 0);
        p->Z = Z[k];
        m_list->Aggiungi(std::move(p));
    }
    m_list->Estensione.DaLista(*m_list);
}

void CVelkPoints::Add(CVelkPoints* other)
{
    if (!other) return;
    for (const auto& p : other->m_list->Elementi) m_list->Aggiungi(std::make_unique<CPunto>(*p));
    m_list->Estensione.DaLista(*m_list);
}

int CVelkPoints::Read(int i, CArray<double>& X, CArray<double>& Y, CUIntArray& counts) const
{
    X.RemoveAll();
    Y.RemoveAll();
    counts.RemoveAll();
    const CPunto* p = m_list->GetElemento(i + 1);
    if (!p) return 0;
    X.Add(p->X);
    Y.Add(p->Y);
    counts.Add(1);
    return 1;
}

// The second lookup cannot give null, since Read has just found the same point.
int CVelkPoints::Read(int i, CArray<double>& X, CArray<double>& Y, CArray<double>& Z, CUIntArray& counts) const
{
    Z.RemoveAll();
    if (!Read(i, X, Y, counts)) return 0;
    Z.Add(m_list->GetElemento(i + 1)->Z);
    return 1;
}

// Either pointer may be null if only the other coordinate is wanted.
int CVelkPoints::ReadCoords(int i, double* x, double* y) const
{
    const CPunto* p = m_list->GetElemento(i + 1);
    if (!p) return 0;
    if (x) *x = p->X;
    if (y) *y = p->Y;
    return 1;
}

// Takes the first entry of each array and ignores the rest. Height and measure are reset to 0, so
// the point keeps none from its former place.
int CVelkPoints::Write(int i, CArray<double>& X, CArray<double>& Y, CUIntArray&)
{
    CPunto* p = m_list->GetElemento(i + 1);
    if (!p || X.GetSize() == 0 || Y.GetSize() == 0) return 0;
    p->X = X[0];
    p->Y = Y[0];
    p->Z = p->M = 0;
    m_list->Estensione.DaLista(*m_list);
    return 1;
}

int CVelkPoints::Write(int i, CArray<double>& X, CArray<double>& Y, CArray<double>& Z, CUIntArray& counts)
{
    // Has to run first, because it resets Z; the height is set afterwards, and an empty Z array
    // leaves it at 0.
    if (!Write(i, X, Y, counts)) return 0;
    if (Z.GetSize() > 0) m_list->GetElemento(i + 1)->Z = Z[0];
    return 1;
}

// ================================================================= texts

CVelkTexts::CVelkTexts() : m_list(new CListaTesti) {}
CVelkTexts::~CVelkTexts() { delete m_list; }
// Empties the list in place, so the list object stays the same, unlike in the other collections.
void CVelkTexts::RemoveAll() { m_list->Elimina(); }
int CVelkTexts::GetSize() const { return m_list->GetSize(); }

// The old texts are gone even if the file cannot be opened, as the list is emptied first.
int CVelkTexts::LoadFromAntFile(const char* path)
{
    CQzvectorResourceState guard;
    return m_list->LoadFromAnt(path) == -1 ? 1 : 0;
}

// Gives 0 if opening, writing or closing the file fails; the texts in memory stay unchanged.
int CVelkTexts::SaveToAntFile(const char* path)
{
    CQzvectorResourceState guard;
    return m_list->SaveToAnt(path) == -1 ? 1 : 0;
}
