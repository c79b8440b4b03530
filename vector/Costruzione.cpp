// Polygons from cleaned arcs: the node list, the ring walk, holes, and the
// entries that clean and build.
#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <map>
#include <unordered_map>
#include <vector>

#include "Geometria.h"
#include "GrigliaEstensioni.h"
#include "ListaElementi.h"
#include "ListaNodi.h"
#include "Modulo.h"
#include "PuntoEtichetta.h"
#include "Topologia.h"

namespace {

void Report(AdvanceCallback progress, unsigned id)
{
    if (progress) progress(QzvectorString(id).c_str());
}

struct NodeEntry {
    double x, y;
    int arc;
    double angle;
};

}  // namespace

int TopoCostruisciListaNodi(const CListaArchi& arcs, CListaNodi& nodes)
{
    nodes.Svuota();
    nodes.Riserva(2 * arcs.GetSize());
    for (int a = 1; a <= arcs.GetSize(); ++a) {
        const CArco& arc = *arcs.GetElemento(a);
        if (arc.NumVertici < 1) continue;
        double angle = 0;
        AngoloUscita(arc, 1, 1, angle);
        nodes.Aggiungi(CNodo(arc.X.front(), arc.Y.front(), a, angle));
        AngoloUscita(arc, arc.NumVertici, -1, angle);
        nodes.Aggiungi(CNodo(arc.X.back(), arc.Y.back(), -a, angle));
    }
    nodes.Ordina(217);
    // Entries alone at their point belong to arcs with a free end: those
    // arcs leave the node list altogether, which may leave further entries
    // alone. A place's entries are the run coincident with its first entry;
    // each place counts its entries still in, and an arc whose removal
    // leaves a place with one entry queues that entry's arc: every entry is
    // removed once, however long the chains of dangling arcs.
    const int count = nodes.GetSize();
    const int nArcs = arcs.GetSize();
    std::vector<int> place(static_cast<size_t>(count) + 1, 0), first, left;
    std::vector<std::array<int, 2>> ends(static_cast<size_t>(nArcs) + 1, std::array<int, 2>{0, 0});
    {
        double fx = 0, fy = 0, x, y, angle;
        int arc, c;
        for (int i = 1; i <= count; ++i) {
            nodes.GetNodo(i, x, y, arc, angle, c);
            if (first.empty() || !PuntiCoincidenti(fx, fy, x, y)) {
                first.push_back(i);
                left.push_back(0);
                fx = x, fy = y;
            }
            place[static_cast<size_t>(i)] = static_cast<int>(first.size()) - 1;
            ++left.back();
            ends[static_cast<size_t>(std::abs(arc))][arc > 0 ? 0 : 1] = i;
        }
    }
    std::vector<char> marked(static_cast<size_t>(nArcs) + 1, 0), gone(static_cast<size_t>(count) + 1, 0);
    std::vector<int> queue;
    auto arcAt = [&](int i) {
        double x, y, angle;
        int arc, c;
        nodes.GetNodo(i, x, y, arc, angle, c);
        return std::abs(arc);
    };
    auto mark = [&](int a) {
        if (a < 1 || marked[static_cast<size_t>(a)]) return;
        marked[static_cast<size_t>(a)] = 1;
        queue.push_back(a);
    };
    for (size_t g = 0; g < first.size(); ++g)
        if (left[g] == 1) mark(arcAt(first[g]));
    while (!queue.empty()) {
        const int a = queue.back();
        queue.pop_back();
        for (int e : ends[static_cast<size_t>(a)]) {
            if (e < 1 || gone[static_cast<size_t>(e)]) continue;
            gone[static_cast<size_t>(e)] = 1;
            const int g = place[static_cast<size_t>(e)];
            if (--left[static_cast<size_t>(g)] != 1) continue;
            for (int k = first[static_cast<size_t>(g)]; k <= count && place[static_cast<size_t>(k)] == g; ++k)
                if (!gone[static_cast<size_t>(k)]) mark(arcAt(k));
        }
    }
    nodes.RimuoviSegnati(gone);
    return -1;
}

void TopoAssegnaPoligoniInterni(CListaPoligoni& polygons, int dropOuter, AdvanceCallback, int preciseLabels)
{
    int mostNegative = 0;
    double least = 0;
    for (int i = 1; i <= polygons.GetSize(); ++i) {
        CPoligono* p = polygons.GetElemento(i);
        if (!p) continue;
        p->CalcolaEstensione();
        // Holes it already has: their extents let the search below skip
        // them (a ring that takes hundreds of holes would otherwise wind
        // round every one of them for every further hole).
        for (int h = 1; h <= p->NumeroBuchi(); ++h) p->GetBuco(h)->CalcolaEstensione();
        p->Superficie = p->AreaConSegno();
        if (p->Superficie < 0) {
            if (p->Superficie < least) {
                least = p->Superficie;
                mostNegative = i;
            }
            // Only to find the ring that holds this one: any point inside
            // serves, and the fast form gives one.
            double x, y;
            PuntoEtichettaPoligono(*p, x, y, 0);
            p->PuntoEtichetta = {x, y};
        }
    }
    if (dropOuter && mostNegative) polygons.Rimuovi(mostNegative, 0);
    polygons.Ordina(203);
    const int n = polygons.GetSize();
    // The outer rings by their extents: a hole looks only at the rings whose
    // extent holds its point, still in the list's order (a scan of every
    // ring for every hole grew with the square of the layer).
    std::vector<int> outer;
    std::vector<CEstensione> outerExtents;
    for (int r = 1; r <= n; ++r) {
        const CPoligono* ring = polygons.GetElemento(r);
        if (!ring || ring->Superficie <= 0) continue;
        outer.push_back(r);
        outerExtents.push_back(ring->Estensione);
    }
    CGrigliaEstensioni outerGrid;
    outerGrid.Costruisci(outerExtents, 0);
    // A ring of many vertices that many holes are tested on winds them
    // through an index of its segments by bands of y (the same answers).
    // Such a ring also keeps the boxes of the holes it has taken, in its
    // holes' order, side by side: it may take hundreds, and each further
    // hole is tested against all of them first.
    struct RingIndex {
        std::unique_ptr<CIndiceAnello> edges;
        std::vector<std::array<double, 4>> holeBoxes;  // xmin, xmax, ymin, ymax
    };
    std::vector<RingIndex> indexes(static_cast<size_t>(n) + 1);
    std::vector<int> tested(static_cast<size_t>(n) + 1, 0);
    auto box = [](const CEstensione& e) {
        // An empty extent skips nothing: the hole is always tested.
        constexpr double inf = std::numeric_limits<double>::infinity();
        return e.IsVuota() ? std::array<double, 4>{-inf, inf, -inf, inf}
                           : std::array<double, 4>{e.xmin, e.xmax, e.ymin, e.ymax};
    };
    auto WhereInRing = [&](int r, double x, double y) {
        const CPoligono& ring = *polygons.GetElemento(r);
        if (ring.NumVertici < 64 || ++tested[static_cast<size_t>(r)] < 4) return PuntoInPoligonoConEstensioni(x, y, ring, 1);
        RingIndex& index = indexes[static_cast<size_t>(r)];
        if (!index.edges) {
            index.edges = std::make_unique<CIndiceAnello>(ring);
            for (int h = 1; h <= ring.NumeroBuchi(); ++h) index.holeBoxes.push_back(box(ring.GetBuco(h)->Estensione));
        }
        const auto& boxes = index.holeBoxes;
        for (size_t k = 0; k < boxes.size(); ++k) {
            const auto& e = boxes[k];
            if (x < e[0] || x > e[1] || y < e[2] || y > e[3]) continue;
            const int where = PuntoInPoligono(x, y, *ring.GetBuco(static_cast<int>(k) + 1), 1);
            if (where == kDentro) return static_cast<int>(kFuori);
            if (where == kSulBordo) return static_cast<int>(kSulBordo);
        }
        return index.edges->PuntoInAnello(x, y, 1);
    };
    std::vector<int> candidates;
    for (int h = 1; h <= n; ++h) {
        CPoligono* hole = polygons.GetElemento(h);
        if (!hole || hole->Superficie >= 0) continue;
        const double hx = hole->PuntoEtichetta.x, hy = hole->PuntoEtichetta.y;
        candidates.clear();
        if (std::isfinite(hx) && std::isfinite(hy)) {
            outerGrid.Visita(hx, hy, [&](int k) {
                candidates.push_back(outer[static_cast<size_t>(k)]);
                return false;
            });
            std::sort(candidates.begin(), candidates.end());
        } else {
            candidates = outer;
        }
        for (int r : candidates) {
            CPoligono* ring = polygons.GetElemento(r);
            if (!ring || ring->Superficie <= 0) continue;
            if (!(ring->Superficie > std::fabs(hole->Superficie) * 1.00001)) continue;
            const CEstensione& e = ring->Estensione;
            if (hx < e.xmin || hx > e.xmax || hy < e.ymin || hy > e.ymax) continue;
            if (WhereInRing(r, hx, hy) != kDentro) continue;
            polygons.SetRecord(h, "");
            polygons.Stacca(h);
            ring->AggiungiBuco(std::unique_ptr<CPoligono>(hole));
            RingIndex& index = indexes[static_cast<size_t>(r)];
            if (index.edges) index.holeBoxes.push_back(box(ring->GetBuco(ring->NumeroBuchi())->Estensione));
            break;
        }
    }
    std::vector<std::unique_ptr<CPoligono>> kept;
    for (auto& p : polygons.Elementi)
        if (p && p->Superficie > 0) kept.push_back(std::move(p));
    polygons.Elementi.swap(kept);
    if (dropOuter) {
        for (auto& p : polygons.Elementi) {
            double x, y;
            PuntoEtichettaPoligono(*p, x, y, preciseLabels ? 1 : 0);
            p->PuntoEtichetta = {x, y};
        }
    }
}

int TopoCostruisciPoligoni(CListaArchi& arcs, int removeDangles, double dangleTolerance, CListaPoligoni& out,
                           AdvanceCallback progress, int preciseLabels, TopoLatiArchi* sides)
{
    int left = 0, right = 0;
    if (!sides) {
        arcs.TrovaCampo("$$$LPOL$$$", &left);
        arcs.TrovaCampo("$$$RPOL$$$", &right);
    }
    const bool recording = sides || (left > 0 && right > 0);

    Report(progress, 1233);
    if (arcs.HaZ) out.AggiungiZ();
    if (arcs.HaM) out.AggiungiM();
    CListaNodi nodes;
    TopoCostruisciListaNodi(arcs, nodes);

    Report(progress, 1234);
    const int nArcs = arcs.GetSize();
    for (auto& a : arcs.Elementi) a->NumRecord = 0;
    const int count = nodes.GetSize();
    std::vector<NodeEntry> entries(static_cast<size_t>(count) + 1);
    std::vector<char> visited(static_cast<size_t>(count) + 1, 0);
    std::vector<int> plus(static_cast<size_t>(nArcs) + 1, 0), minus(static_cast<size_t>(nArcs) + 1, 0);
    for (int i = 1; i <= count; ++i) {
        NodeEntry& e = entries[static_cast<size_t>(i)];
        int c;
        nodes.GetNodo(i, e.x, e.y, e.arc, e.angle, c);
        std::vector<int>& slot = e.arc > 0 ? plus : minus;
        if (slot[static_cast<size_t>(std::abs(e.arc))] == 0) slot[static_cast<size_t>(std::abs(e.arc))] = i;
    }

    std::vector<std::vector<int>> recorded;
    std::vector<int> ringUses(static_cast<size_t>(nArcs) + 1, 0);
    CString text;
    for (int i = 1; i <= count; ++i) {
        if (progress && i % 100 == 0) {
            text.Format(QzvectorString(1235).c_str(), i, count, i * 100.0 / count, '%');
            progress(text.c_str());
        }
        if (visited[static_cast<size_t>(i)]) continue;
        const double px = entries[static_cast<size_t>(i)].x, py = entries[static_cast<size_t>(i)].y;
        auto ring = std::make_unique<CPoligono>();
        if (arcs.HaZ) ring->Z.clear();
        std::vector<int> used;
        bool closed = false;
        int c = i;
        for (int steps = 0; steps <= 2 * count + 2; ++steps) {
            const int s = entries[static_cast<size_t>(c)].arc;
            CArco& arc = *arcs.GetElemento(std::abs(s));
            if (arc.NumRecord > 1) break;
            const int u = s > 0 ? minus[static_cast<size_t>(s)] : plus[static_cast<size_t>(-s)];
            if (u == 0) break;
            ring->Aggiungi(arc, s > 0 ? 1 : -1);
            used.push_back(s);
            ++arc.NumRecord;
            ++ringUses[static_cast<size_t>(std::abs(s))];
            const NodeEntry& eu = entries[static_cast<size_t>(u)];
            if (PuntiCoincidenti(eu.x, eu.y, px, py)) {
                ring->Aggiungi(px, py);
                if (ring->HaZ()) ring->Z.back() = ring->Z.front();
                if (ring->HaM()) ring->M.back() = ring->M.front();
                visited[static_cast<size_t>(c)] = 1;
                closed = true;
                break;
            }
            const int next = nodes.NodoSuccessivo(u, eu.x, eu.y);
            if (next == 0) break;
            visited[static_cast<size_t>(c)] = 1;
            c = next;
        }
        if (closed) {
            ring->CalcolaEstensione();
            out.Aggiungi(std::move(ring));
            recorded.push_back(recording ? used : std::vector<int>());
        } else {
            for (int s : used) {
                --arcs.GetElemento(std::abs(s))->NumRecord;
            }
        }
        for (int s : used) ringUses[static_cast<size_t>(std::abs(s))] = 0;
    }

    // Each polygon carries its own recorded arcs through the hole
    // assignment and the sort: keep them beside it by its address, which
    // both keep. Not by its unique id: a ring that becomes a hole takes a
    // new id from its polygon's hole list (1, 2, ...), and would then find
    // the arcs of the polygon first built under that id, the other side of
    // those arcs written with the wrong polygon.
    std::unordered_map<const CPoligono*, std::vector<int>> byRing;
    for (int k = 1; k <= out.GetSize(); ++k) byRing[out.GetElemento(k)] = recorded[static_cast<size_t>(k - 1)];

    Report(progress, 1236);
    TopoAssegnaPoligoniInterni(out, 1, nullptr, preciseLabels);
    Report(progress, 1237);
    for (auto& p : out.Elementi) {
        p->CalcolaEstensione();
        p->Superficie = p->CalcolaArea();
    }
    Report(progress, 1238);
    std::vector<std::unique_ptr<CPoligono>> kept;
    for (auto& p : out.Elementi)
        if (p->Superficie > 0) kept.push_back(std::move(p));
    out.Elementi.swap(kept);
    Report(progress, 1239);
    out.Ordina(210);
    Report(progress, 1240);

    if (sides) {
        sides->assign(static_cast<size_t>(nArcs) + 1, std::array<int, 2>{0, 0});
        auto write = [&](int s, int k) { (*sides)[static_cast<size_t>(std::abs(s))][s < 1 ? 0 : 1] = k; };
        for (int k = 1; k <= out.GetSize(); ++k) {
            const CPoligono& p = *out.GetElemento(k);
            for (int s : byRing[&p]) write(s, k);
            for (int h = 1; h <= p.NumeroBuchi(); ++h)
                for (int s : byRing[p.GetBuco(h)]) write(s, k);
        }
    } else if (recording) {
        auto write = [&](int s, long k) {
            // Written by hand: formatting two numbers per arc showed in the
            // buffers' profile.
            char digits[24], text[24];
            int n = 0;
            for (unsigned long v = static_cast<unsigned long>(k < 0 ? -k : k); n == 0 || v > 0; v /= 10)
                digits[n++] = static_cast<char>('0' + v % 10);
            int w = 0;
            if (k < 0) text[w++] = '-';
            while (n > 0) text[w++] = digits[--n];
            text[w] = '\0';
            if (s < 1) arcs.SetValore(-s, left, text);
            else arcs.SetValore(s, right, text);
        };
        for (int k = 1; k <= out.GetSize(); ++k) {
            const CPoligono& p = *out.GetElemento(k);
            for (int s : byRing[&p]) write(s, k);
            for (int h = 1; h <= p.NumeroBuchi(); ++h)
                for (int s : byRing[p.GetBuco(h)]) write(s, k);
        }
    }
    if (removeDangles) {
        Report(progress, 1241);
        arcs.EliminaArchiDangle(dangleTolerance);
    }
    out.Modificato = 1;
    return -1;
}

void CListaArchi::PulisciArchi(int keepAttributes, const std::vector<CEstensione>* zones, AdvanceCallback progress)
{
    // The zones are laid over the records themselves: an extent left stale
    // by whoever added them would leave arcs outside every zone, uncleaned.
    CEstensione saved;
    saved.DaLista(*this);
    const int S = NumeroSegmenti() / 10000;
    if (S >= 2 && !saved.IsVuota()) {
        const int b = static_cast<int>(std::sqrt(static_cast<double>(S)));
        const double w = (saved.xmax - saved.xmin) / b;
        const double h = (saved.ymax - saved.ymin) / b;
        int zone = 0;
        // Zone bounds from whole indexes: adding w again and again drifts
        // and could add or lose a zone at the far edge.
        // Along an axis of zero extent every zone would hold the same arcs:
        // one zone covers it.
        const int bx = w > 0 ? b : 0;
        const int by = h > 0 ? b : 0;
        const int zonesCount = (bx + 1) * (by + 1);
        for (int ix = 0; ix <= bx; ++ix) {
            for (int iy = 0; iy <= by; ++iy) {
                ++zone;
                CEstensione rect;
                rect.xmin = saved.xmin + ix * w;
                rect.xmax = rect.xmin + w;
                rect.ymin = saved.ymin + iy * h;
                rect.ymax = rect.ymin + h;
                CListaArchi part{SenzaModello{}};
                part.UnisciCampi(*this);
                part.HaZ = HaZ;
                part.HaM = HaM;
                std::vector<std::unique_ptr<CArco>> stay;
                for (auto& a : Elementi) {
                    if (!a->Estensione.Disgiunta(rect)) part.Elementi.push_back(std::move(a));
                    else stay.push_back(std::move(a));
                }
                Elementi.swap(stay);
                if (progress) {
                    CString text;
                    text.Format(QzvectorString(1308).c_str(), zone, zonesCount, zone * 100.0 / zonesCount, '%');
                    progress(text.c_str());
                }
                TopoSetRettangoloZona(rect);
                TopoPuliziaGeometria(part, keepAttributes, zones, nullptr);
                TopoSetRettangoloZona(CEstensione());
                for (auto& a : part.Elementi) Elementi.push_back(std::move(a));
                part.StaccaTutti();
            }
        }
        ListaArchiAggancia(*this, keepAttributes ? -3 : 0);
    } else {
        TopoPuliziaGeometria(*this, keepAttributes, zones, progress);
    }
    for (int i = 1; i <= GetSize(); ++i) CompletaElemento(i);
    Estensione = saved;
    Modificato = 1;
}

void CListaPoligoni::CostruisciDaArchiPulitiEtichette(CListaArchi& arcs, CListaPunti& labels, int createLabels,
                                                     AdvanceCallback progress)
{
    EliminaTutti();
    TopoCostruisciPoligoni(arcs, 0, 0.0, *this, progress);
    Report(progress, 1056);
    AssegnaAttributiDaEtichette(labels, createLabels);
    HaZ = arcs.HaZ;
    HaM = arcs.HaM;
    Report(progress, 1055);
    Estensione.DaLista(*this);
    Modificato = 1;
}

void CListaPoligoni::CostruisciDaArchi(CListaArchi& arcs, int option, double value,
                                       const std::vector<CEstensione>* zones, AdvanceCallback progress)
{
    EliminaTutti();
    arcs.PulisciArchi(1, zones, progress);
    TopoCostruisciPoligoni(arcs, option, value, *this, progress);
    HaZ = arcs.HaZ;
    HaM = arcs.HaM;
    Report(progress, 1055);
    Estensione.DaLista(*this);
    Modificato = 1;
}

void CListaPoligoni::CostruisciDaArchiEtichette(CListaArchi& arcs, CListaPunti& labels, int option, double value,
                                                int createLabels, const std::vector<CEstensione>* zones,
                                                AdvanceCallback progress)
{
    EliminaTutti();
    arcs.PulisciArchi(1, zones, progress);
    TopoCostruisciPoligoni(arcs, option, value, *this, progress);
    Report(progress, 1056);
    AssegnaAttributiDaEtichette(labels, createLabels);
    HaZ = arcs.HaZ;
    HaM = arcs.HaM;
    Report(progress, 1055);
    Estensione.DaLista(*this);
    Modificato = 1;
}
