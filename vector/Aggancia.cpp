// Arc dissolve: arcs meeting end to end where no third arc ends become one.
#include <algorithm>
#include <array>
#include <mutex>
#include <string>
#include <vector>

#include "Geometria.h"
#include "ListaElementi.h"
#include "ListaNodi.h"
#include "Modulo.h"
#include "Topologia.h"

namespace {

// Process-wide settings of the dissolves; one topology operation runs at a
// time, the lock only keeps a second thread's reads free of data races.
std::mutex g_settingsMutex;
std::vector<std::string> g_campiDissolvenza;
bool g_tieniPiuLungo = false;
CEstensione g_zona;

bool IsComputed(int type) { return type >= 501 && type <= 999; }

bool AllAttributesEqual(const CListaArchi& arcs, int a, int b)
{
    bool anyComputed = false;
    for (int k = 1; k <= arcs.GetNumCampi(); ++k)
        if (IsComputed(arcs.GetCampo(k)->Tipo)) anyComputed = true;
    if (anyComputed) {
        for (int k = 1; k <= arcs.GetNumCampi(); ++k) {
            if (IsComputed(arcs.GetCampo(k)->Tipo)) continue;
            CString va, vb;
            arcs.GetValore(a, k, va);
            arcs.GetValore(b, k, vb);
            if (va != vb) return false;
        }
        return true;
    }
    CString ra, rb;
    arcs.GetRecord(a, ra);
    arcs.GetRecord(b, rb);
    return ra == rb;
}

bool MayMerge(const CListaArchi& arcs, int kind, int a, int b, const std::vector<std::string>& fields)
{
    switch (kind) {
    case 0: return true;
    case -1: return arcs.GetCodice(a) == arcs.GetCodice(b);
    case -2: return AllAttributesEqual(arcs, a, b);
    case -3: return arcs.GetCodice(a) == arcs.GetCodice(b) && AllAttributesEqual(arcs, a, b);
    case -4:
        for (const std::string& name : fields) {
            CString va, vb;
            arcs.GetValore(a, name.c_str(), va);
            arcs.GetValore(b, name.c_str(), vb);
            if (va != vb) return false;
        }
        return true;
    default: return false;
    }
}

// Whether the ends at `pos` and `pos + 1` of the sorted ends meet, with no
// third end at the same place, inside the zone (when one is set): only such a
// meeting of exactly two arcs may be joined.
bool TwoEndsMeetAlone(const std::vector<PuntoIniFin>& ends, int pos, const CEstensione& zone)
{
    const int count = static_cast<int>(ends.size());
    const PuntoIniFin& e = ends[static_cast<size_t>(pos)];
    const PuntoIniFin& f = ends[static_cast<size_t>(pos + 1)];
    if (!PuntiCoincidenti(e.x, e.y, f.x, f.y)) return false;
    if (pos + 2 < count && PuntiCoincidenti(ends[static_cast<size_t>(pos + 2)].x, ends[static_cast<size_t>(pos + 2)].y, e.x, e.y))
        return false;
    if (pos > 0 && PuntiCoincidenti(ends[static_cast<size_t>(pos - 1)].x, ends[static_cast<size_t>(pos - 1)].y, e.x, e.y))
        return false;
    return zone.IsVuota() || !(e.x < zone.xmin || e.x > zone.xmax || e.y < zone.ymin || e.y > zone.ymax);
}

// After arc t has been joined onto arc m at m's end Fm, t's far end (entry
// `far` of the sorted ends) becomes m's end there; when t was the longer,
// m now runs the other way.
void TakeFarEnd(std::vector<PuntoIniFin>& ends, PosizioniIniFin& pm, int far, int m, int Fm, bool tLonger,
                std::vector<char>& turned)
{
    ends[static_cast<size_t>(far)].arco = m;
    if (Fm == 1) {
        ends[static_cast<size_t>(far)].inizio = 1;
        pm.inizio = far;
    } else {
        ends[static_cast<size_t>(far)].inizio = 0;
        pm.fine = far;
    }
    if (tLonger) {
        turned[static_cast<size_t>(m)] ^= 1;
        std::swap(pm.inizio, pm.fine);
        ends[static_cast<size_t>(pm.inizio)].inizio = 1;
        ends[static_cast<size_t>(pm.fine)].inizio = 0;
    }
}

void Reverse(CArco& a)
{
    std::reverse(a.X.begin(), a.X.end());
    std::reverse(a.Y.begin(), a.Y.end());
    std::reverse(a.Z.begin(), a.Z.end());
    std::reverse(a.M.begin(), a.M.end());
}

}  // namespace

void TopoSetCampiDissolvenza(const std::vector<std::string>& names)
{
    std::lock_guard<std::mutex> lock(g_settingsMutex);
    g_campiDissolvenza = names;
}

std::vector<std::string> TopoGetCampiDissolvenza()
{
    std::lock_guard<std::mutex> lock(g_settingsMutex);
    return g_campiDissolvenza;
}

void TopoSetTieniPiuLungo(bool on)
{
    std::lock_guard<std::mutex> lock(g_settingsMutex);
    g_tieniPiuLungo = on;
}

void TopoSetRettangoloZona(const CEstensione& zone)
{
    std::lock_guard<std::mutex> lock(g_settingsMutex);
    g_zona = zone;
}

int ListaArchiAggancia(CListaArchi& arcs, int kind, AdvanceCallback progress)
{
    const int n = arcs.GetSize();
    if (n == 0) return -1;
    std::vector<std::string> fields;
    bool keepLonger;
    CEstensione zone;
    {
        std::lock_guard<std::mutex> lock(g_settingsMutex);
        fields = g_campiDissolvenza;
        keepLonger = g_tieniPiuLungo;
        zone = g_zona;
    }
    const CString title = QzvectorString(1037);
    std::vector<PuntoIniFin> ends = CostruisciListaPuntiIniFin(arcs, title.c_str(), progress);
    if (ends.empty()) {
        ScriviLog("ListaArchiAggancia: errore di allocazione lista di punti.");
        return -2;
    }
    std::vector<PosizioniIniFin> index = CostruisciIndicePosizioni(ends, n);
    if (progress) progress(QzvectorString(1038).c_str());

    const int count = static_cast<int>(ends.size());
    std::vector<char> turned(static_cast<size_t>(n) + 1, 0);  // vertices held in reverse order
    CString text;
    for (int pos = 0; pos + 1 < count; ++pos) {
        if (progress && pos % 400 == 0) {
            text.Format(QzvectorString(1039).c_str(), pos, count, pos * 100.0 / count, '%');
            progress(text.c_str());
        }
        const PuntoIniFin& e = ends[static_cast<size_t>(pos)];
        const PuntoIniFin& f = ends[static_cast<size_t>(pos + 1)];
        if (!TwoEndsMeetAlone(ends, pos, zone)) continue;
        const int m = e.arco;
        const int t = f.arco;
        if (m == t) continue;
        if (!MayMerge(arcs, kind, m, t, fields)) continue;

        CArco& am = *arcs.GetElemento(m);
        CArco& at = *arcs.GetElemento(t);
        const int Fm = e.inizio;
        const int Ft = f.inizio;
        const bool tLonger = keepLonger && Fm == Ft && at.CalcolaLunghezza() > am.CalcolaLunghezza();
        // t's far end: its end entry when t starts at the node, else its start.
        const int far = Ft == 1 ? index[static_cast<size_t>(t)].fine : index[static_cast<size_t>(t)].inizio;
        // The merged arc is m then t when m ends at the node, t then m when
        // it starts there; t runs backwards when both start or both end
        // there. The longer vertex array takes in the shorter, at its far
        // end: an array whose far end is the wrong one is turned round once
        // and marked turned, and every arc marked is turned back at the end.
        // Chains of thousands of pieces then cost what their vertices do.
        const bool mFirst = Fm == 0;
        const bool tBackwards = Fm == Ft;
        if (am.NumVertici >= at.NumVertici) {
            char& fm = turned[static_cast<size_t>(m)];
            if (mFirst != (fm == 0)) {
                Reverse(am);
                fm ^= 1;
            }
            const bool backwards = (fm != 0) != (turned[static_cast<size_t>(t)] != 0) != tBackwards;
            am.AccodaTratto(at, backwards ? at.NumVertici : 1, backwards ? 1 : at.NumVertici);
        } else {
            char g = static_cast<char>((turned[static_cast<size_t>(t)] != 0) != tBackwards);
            if (!mFirst != (g == 0)) {
                Reverse(at);
                g ^= 1;
            }
            const bool backwards = (g != 0) != (turned[static_cast<size_t>(m)] != 0);
            at.AccodaTratto(am, backwards ? am.NumVertici : 1, backwards ? 1 : am.NumVertici);
            am.X.swap(at.X);
            am.Y.swap(at.Y);
            am.Z.swap(at.Z);
            am.M.swap(at.M);
            std::swap(am.NumVertici, at.NumVertici);
            turned[static_cast<size_t>(m)] = g;
        }
        at.Alloca(0, 0, 0);
        turned[static_cast<size_t>(t)] = 0;

        TakeFarEnd(ends, index[static_cast<size_t>(m)], far, m, Fm, tLonger, turned);
        ++pos;  // entry pos + 1 is used up
    }

    if (progress) progress(QzvectorString(1040).c_str());
    for (int i = 1; i <= n; ++i)
        if (turned[static_cast<size_t>(i)]) Reverse(*arcs.GetElemento(i));
    std::vector<std::unique_ptr<CArco>> survivors;
    survivors.reserve(arcs.Elementi.size());
    for (auto& a : arcs.Elementi) {
        if (a->NumVertici < 2) continue;
        a->CalcolaEstensione();
        survivors.push_back(std::move(a));
    }
    // Back into the list in their order, with new ids; extent, fields, next
    // id and Z/M flags stay.
    arcs.Elementi.clear();
    for (auto& a : survivors) arcs.Aggiungi(std::move(a));
    arcs.Ordina(217);
    for (int i = 1; i <= arcs.GetSize(); ++i) arcs.CompletaElemento(i);
    arcs.Modificato = 1;
    return -1;
}

namespace {

// An arc being joined: its vertices only, for the joins of a clean's
// segments, which come by the ten thousand and are mostly joined at once.
// A chain still one segment reads that segment's ends and owns no vertex
// array: only the chains that take others in make one.
struct Catena {
    const std::array<double, 4>* seg = nullptr;
    std::vector<double> XY;  // x, y, x, y, ...
    int Size() const { return seg ? 2 : static_cast<int>(XY.size() / 2); }
    double X(int k) const { return seg ? (*seg)[2 * static_cast<size_t>(k)] : XY[2 * static_cast<size_t>(k)]; }
    double Y(int k) const { return seg ? (*seg)[2 * static_cast<size_t>(k) + 1] : XY[2 * static_cast<size_t>(k) + 1]; }
    void Own()
    {
        if (!seg) return;
        XY.assign(seg->begin(), seg->end());
        seg = nullptr;
    }
    void Clear()
    {
        seg = nullptr;
        XY.clear();
    }
    void Reverse()
    {
        Own();
        const size_t n = XY.size() / 2;
        if (n < 2) return;
        for (size_t i = 0, j = n - 1; i < j; ++i, --j) {
            std::swap(XY[2 * i], XY[2 * j]);
            std::swap(XY[2 * i + 1], XY[2 * j + 1]);
        }
    }
    // Vertices from..to (1-based, either way) of other, each one that
    // coincides with the last one here left out, as CArco::AccodaTratto.
    void Append(const Catena& other, int from, int to)
    {
        const int n = other.Size();
        if (n <= 0) return;
        Own();
        from = std::clamp(from, 1, n);
        to = std::clamp(to, 1, n);
        const size_t room = XY.size() + 2 * static_cast<size_t>(std::abs(to - from) + 1);
        if (XY.capacity() < room) XY.reserve(std::max(room, 2 * XY.capacity()));
        const int step = to >= from ? 1 : -1;
        for (int k = from;; k += step) {
            const double x = other.X(k - 1), y = other.Y(k - 1);
            if (XY.empty() || !PuntiCoincidenti(XY[XY.size() - 2], XY.back(), x, y)) {
                XY.push_back(x);
                XY.push_back(y);
            }
            if (k == to) break;
        }
    }
    double Length() const
    {
        double length = 0;
        for (int k = 0; k + 1 < Size(); ++k) length += Distanza(X(k), Y(k), X(k + 1), Y(k + 1));
        return length;
    }
};

}  // namespace

void TopoArchiDaSegmenti(CListaArchi& arcs, const std::vector<std::array<double, 4>>& segments)
{
    // The same joins as two-vertex arcs added in order and then dissolved
    // with kind 0 (the same ends list, the same pairs in the same order,
    // the same vertex kept where two meet), without making an arc of each
    // segment first.
    bool keepLonger;
    CEstensione zone;
    {
        std::lock_guard<std::mutex> lock(g_settingsMutex);
        keepLonger = g_tieniPiuLungo;
        zone = g_zona;
    }
    const int n = static_cast<int>(segments.size());
    // Each segment's arc would have taken a unique id.
    arcs.ProssimoId += n;
    if (n == 0) return;
    std::vector<Catena> chains(static_cast<size_t>(n) + 1);
    std::vector<PuntoIniFin> ends;
    ends.reserve(2 * static_cast<size_t>(n));
    for (int i = 1; i <= n; ++i) {
        const auto& s = segments[static_cast<size_t>(i - 1)];
        chains[static_cast<size_t>(i)].seg = &s;
        ends.push_back({s[0], s[1], 1, i});
        ends.push_back({s[2], s[3], 0, i});
    }
    std::stable_sort(ends.begin(), ends.end(), [](const PuntoIniFin& a, const PuntoIniFin& b) {
        return !UgualeOrdinato(a.x, b.x) ? MinoreOrdinato(a.x, b.x) : MinoreOrdinato(a.y, b.y);
    });
    std::vector<PosizioniIniFin> index = CostruisciIndicePosizioni(ends, n);
    const int count = static_cast<int>(ends.size());
    std::vector<char> turned(static_cast<size_t>(n) + 1, 0);
    for (int pos = 0; pos + 1 < count; ++pos) {
        const PuntoIniFin& e = ends[static_cast<size_t>(pos)];
        const PuntoIniFin& f = ends[static_cast<size_t>(pos + 1)];
        if (!TwoEndsMeetAlone(ends, pos, zone)) continue;
        const int m = e.arco;
        const int t = f.arco;
        if (m == t) continue;
        Catena& am = chains[static_cast<size_t>(m)];
        Catena& at = chains[static_cast<size_t>(t)];
        const int Fm = e.inizio;
        const int Ft = f.inizio;
        const bool tLonger = keepLonger && Fm == Ft && at.Length() > am.Length();
        const int far = Ft == 1 ? index[static_cast<size_t>(t)].fine : index[static_cast<size_t>(t)].inizio;
        const bool mFirst = Fm == 0;
        const bool tBackwards = Fm == Ft;
        if (am.Size() >= at.Size()) {
            char& fm = turned[static_cast<size_t>(m)];
            if (mFirst != (fm == 0)) {
                am.Reverse();
                fm ^= 1;
            }
            const bool backwards = (fm != 0) != (turned[static_cast<size_t>(t)] != 0) != tBackwards;
            am.Append(at, backwards ? at.Size() : 1, backwards ? 1 : at.Size());
        } else {
            char g = static_cast<char>((turned[static_cast<size_t>(t)] != 0) != tBackwards);
            if (!mFirst != (g == 0)) {
                at.Reverse();
                g ^= 1;
            }
            const bool backwards = (g != 0) != (turned[static_cast<size_t>(m)] != 0);
            at.Append(am, backwards ? am.Size() : 1, backwards ? 1 : am.Size());
            std::swap(am.seg, at.seg);
            am.XY.swap(at.XY);
            turned[static_cast<size_t>(m)] = g;
        }
        at.Clear();
        turned[static_cast<size_t>(t)] = 0;

        TakeFarEnd(ends, index[static_cast<size_t>(m)], far, m, Fm, tLonger, turned);
        ++pos;
    }
    for (int i = 1; i <= n; ++i) {
        Catena& c = chains[static_cast<size_t>(i)];
        if (c.Size() < 2) continue;
        if (turned[static_cast<size_t>(i)]) c.Reverse();
        auto a = std::make_unique<CArco>();
        const int size = c.Size();
        a->NumVertici = size;
        a->X.resize(static_cast<size_t>(size));
        a->Y.resize(static_cast<size_t>(size));
        for (int k = 0; k < size; ++k) {
            a->X[static_cast<size_t>(k)] = c.X(k);
            a->Y[static_cast<size_t>(k)] = c.Y(k);
        }
        a->CalcolaEstensione();
        arcs.Aggiungi(std::move(a));
    }
    arcs.Ordina(217);
    for (int i = 1; i <= arcs.GetSize(); ++i) arcs.CompletaElemento(i);
    arcs.Modificato = 1;
}
