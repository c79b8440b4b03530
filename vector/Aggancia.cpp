// Arc dissolve: arcs meeting end to end where no third arc ends become one.
#include <algorithm>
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
        if (!PuntiCoincidenti(e.x, e.y, f.x, f.y)) continue;
        if (pos + 2 < count && PuntiCoincidenti(ends[static_cast<size_t>(pos + 2)].x, ends[static_cast<size_t>(pos + 2)].y, e.x, e.y))
            continue;
        if (pos > 0 && PuntiCoincidenti(ends[static_cast<size_t>(pos - 1)].x, ends[static_cast<size_t>(pos - 1)].y, e.x, e.y))
            continue;
        if (!zone.IsVuota() && (e.x < zone.xmin || e.x > zone.xmax || e.y < zone.ymin || e.y > zone.ymax)) continue;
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

        PosizioniIniFin& pm = index[static_cast<size_t>(m)];
        if (Fm == 1) {
            ends[static_cast<size_t>(far)].arco = m;
            ends[static_cast<size_t>(far)].inizio = 1;
            pm.inizio = far;
        } else {
            ends[static_cast<size_t>(far)].arco = m;
            ends[static_cast<size_t>(far)].inizio = 0;
            pm.fine = far;
        }
        if (tLonger) {
            turned[static_cast<size_t>(m)] ^= 1;
            std::swap(pm.inizio, pm.fine);
            ends[static_cast<size_t>(pm.inizio)].inizio = 1;
            ends[static_cast<size_t>(pm.fine)].inizio = 0;
        }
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
