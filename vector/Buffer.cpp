#include "Buffer.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <exception>
#include <mutex>
#include <thread>
#include <cmath>

#include "Geometria.h"
#include "GrigliaEstensioni.h"
#include "ListaElementi.h"
#include "Topologia.h"

namespace {

constexpr double kDeg = M_PI / 180.0;

double Tolerance(double t) { return std::max(t, 1e-6); }

void AddRingsAsArcs(const CPoligono& p, CListaArchi& out)
{
    auto arc = std::make_unique<CArco>();
    p.ConvertiInArco(*arc, 0);
    arc->Codice = 0;
    out.Aggiungi(std::move(arc));
    for (int h = 1; h <= p.NumeroBuchi(); ++h) AddRingsAsArcs(*p.GetBuco(h), out);
}

// The label point made inner: recomputed and stored when it is not
// strictly inside its polygon.
void InnerLabel(CPoligono& p, double& x, double& y)
{
    if (PuntoInPoligono(p.PuntoEtichetta.x, p.PuntoEtichetta.y, p, 1) != kDentro) {
        p.CalcolaPuntoEtichetta(x, y);
        p.PuntoEtichetta = {x, y};
    }
    x = p.PuntoEtichetta.x;
    y = p.PuntoEtichetta.y;
}

bool NearArc(const CArco& a, double d, double x, double y)
{
    const CEstensione& e = a.Estensione;
    if (x < e.xmin - d || x > e.xmax + d || y < e.ymin - d || y > e.ymax + d) return false;
    return DistanzaPuntoArco(x, y, a) <= d;
}

// Keeps the elements for which keep holds, in their order: one pass, where
// removing them one by one would move the whole tail each time.
template <class List, class F>
void KeepOnly(List& list, F&& keep)
{
    size_t w = 0;
    for (size_t r = 0; r < list.Elementi.size(); ++r)
        if (keep(*list.Elementi[r])) list.Elementi[w++] = std::move(list.Elementi[r]);
    if (w != list.Elementi.size()) {
        list.Elementi.resize(w);
        list.Modificato = 1;
    }
}

// Builds P from the boundary list Q, every code 0; sides takes the pieces
// on either side of each of Q's arcs, for the dissolve.
void BuildPieces(CListaArchi& Q, double tolerance, CListaPoligoni& P, TopoLatiArchi& sides)
{
    SetTolleranza(Tolerance(tolerance));
    Q.Estensione.DaLista(Q);
    // The outlines carry no attributes and no direction worth keeping: the
    // clean that keeps neither serves, then the build.
    P.EliminaTutti();
    Q.PulisciArchi(0);
    TopoCostruisciPoligoni(Q, 0, 0, P, nullptr, 0, &sides);
    P.Estensione.DaLista(P);
    for (auto& p : P.Elementi) p->Codice = 0;
}

// Merges the marked pieces over their boundary and keeps only them; the
// label points are the precise ones for a result, the fast ones for a
// step whose polygons become outlines again.
void MergeMarked(CListaPoligoni& P, CListaArchi& Q, const TopoLatiArchi& sides, bool result)
{
    TopoSetArchiConfine(&Q, &sides);
    // The pieces left with code 0 go next: the precise points only for
    // the others.
    DissolviPoligoni(P, -1, nullptr, result ? 2 : 0);
    KeepOnly(P, [](const CPoligono& p) { return p.Codice != 0; });
}

void MarcaVicini(CListaPoligoni& P, const CPoligono& S, const std::vector<const CArco*>& K, double d, int mode)
{
    for (auto& p : P.Elementi) {
        if (p->Codice) continue;
        double x, y;
        InnerLabel(*p, x, y);
        bool anyNear = false, allFar = true;
        for (const CArco* ring : K) {
            if (DistanzaPuntoArco(x, y, *ring) <= d) {
                anyNear = true;
                allFar = false;
            }
        }
        const int where = PuntoInPoligono(x, y, S, 1);
        bool mark = false;
        switch (mode) {
        case 0: mark = anyNear; break;
        case 1: mark = where != kFuori && anyNear; break;
        case 2: mark = where != kDentro && anyNear; break;
        case 3: mark = where != kFuori || anyNear; break;
        case 4: mark = where != kFuori && allFar; break;
        default: break;
        }
        if (mark) p->Codice = 1;
    }
}

// The extents of a list's elements, in order.
template <class List>
std::vector<CEstensione> Extents(const List& list)
{
    std::vector<CEstensione> out;
    out.reserve(list.size());
    for (const auto& e : list) out.push_back(e ? e->Estensione : CEstensione());
    return out;
}

// A polygon list searched by point: the polygons whose outer ring's extent
// holds the point, through a grid over the extents.
class PolygonsByPoint {
public:
    explicit PolygonsByPoint(const CListaPoligoni& list) : m_list(list) { m_grid.Costruisci(Extents(list.Elementi), 0); }
    // Some polygon holds (x, y) strictly inside.
    bool InsideAny(double x, double y) const
    {
        return m_grid.Visita(x, y, [&](int i) {
            const CPoligono* p = m_list.Elementi[i].get();
            return p && PuntoInPoligono(x, y, *p, 1) == kDentro;
        });
    }

private:
    const CListaPoligoni& m_list;
    CGrigliaEstensioni m_grid;
};

// MarcaVicini over every source polygon at once. A point is in the outer
// band when it lies within d of a ring and strictly inside no source: the
// band of one polygon stops where another polygon begins, as the union of
// the buffers less the union of the polygons. Nearness to the rings does
// not depend on the source, so it is found once per piece, and only rings
// and sources whose extents reach the piece's label point are looked at,
// through grids over their extents.
void MarcaViciniTutti(CListaPoligoni& P, const std::vector<const CPoligono*>& S, const std::vector<const CArco*>& K,
                      double d, int mode)
{
    std::vector<CEstensione> ringExtents, sourceExtents;
    for (const CArco* ring : K) ringExtents.push_back(ring->Estensione);
    for (const CPoligono* s : S) sourceExtents.push_back(s->Estensione);
    CGrigliaEstensioni rings, sources;
    rings.Costruisci(ringExtents, d);
    sources.Costruisci(sourceExtents, 0);
    for (auto& p : P.Elementi) {
        if (p->Codice) continue;
        double x, y;
        InnerLabel(*p, x, y);
        const bool anyNear = rings.Visita(x, y, [&](int i) { return DistanzaPuntoArco(x, y, *K[i]) <= d; });
        // Whether some source holds the point inside or on its edge, and
        // whether some holds it strictly inside.
        bool someHolds = false, someStrictly = false;
        sources.Visita(x, y, [&](int i) {
            const int where = PuntoInPoligono(x, y, *S[i], 1);
            if (where != kFuori) someHolds = true;
            if (where == kDentro) someStrictly = true;
            return someStrictly;
        });
        bool mark = false;
        switch (mode) {
        case 0: mark = anyNear; break;
        case 1: mark = someHolds && anyNear; break;
        case 2: mark = !someStrictly && anyNear; break;
        case 3: mark = someHolds || anyNear; break;
        case 4: mark = someHolds && !anyNear; break;
        default: break;
        }
        if (mark) p->Codice = 1;
    }
}

// The widened outlines of segments (ContornoSegmento with both caps) are
// convex, and each holds the band of the core radius d cos(k / 2) around
// its segment, k the whole-degree step: no chord of its caps comes nearer
// the segment than that. A piece of some outline whose two ends lie that
// deep inside another segment's outline lies strictly inside the union of
// the outlines: it can bound only pieces that end up dissolved, never the
// union's edge. Dropping such pieces before the clean leaves the edge of
// the union and every face on either side of it as they were, and spares
// the clean, the build and the dissolve the crowd of crossings inside.
class Capsules {
public:
    void Add(double ax, double ay, double bx, double by, int owner)
    {
        m_segs.push_back({ax, ay, bx, by, owner, CEstensione()});
        CEstensione e;
        e.Estendi(ax, ay);
        e.Estendi(bx, by);
        m_extents.push_back(e);
    }
    void AddRings(const CPoligono& p, int owner)
    {
        auto ring = [&](const CPoligono& r, int& k) {
            for (int i = 0; i + 1 < r.NumVertici; ++i) Add(r.X[i], r.Y[i], r.X[i + 1], r.Y[i + 1], owner < 0 ? k++ : owner);
        };
        int k = 0;
        ring(p, k);
        for (int h = 1; h <= p.NumeroBuchi(); ++h) ring(*p.GetBuco(h), k);
    }
    // depth: how far inside an outline a point must lie to count.
    void Index(double d, double step, double depth)
    {
        m_reach = d * std::cos(static_cast<int>(step) * kDeg / 2) - depth;
        if (m_reach > 0 && !m_segs.empty()) Cells();
    }
    // Whether the segment p-q lies strictly inside the outline of some
    // segment not of owner (owner -1: any): some segment whose extent,
    // widened by the reach, holds p, and both p and q nearer to it than the
    // reach.
    bool Covers(double px, double py, double qx, double qy, int owner) const
    {
        if (!(m_reach > 0) || m_segs.empty()) return false;
        const double r2 = m_reach * m_reach;
        auto covers = [&](const Seg& s) { return s.owner != owner && Near2(px, py, s) < r2 && Near2(qx, qy, s) < r2; };
        for (const Seg& s : m_always)
            if (covers(s)) return true;
        if (m_nx == 0) return false;
        const double fx = (px - m_x0) / m_cw, fy = (py - m_y0) / m_ch;
        if (!(fx >= 0 && fy >= 0 && fx <= m_nx && fy <= m_ny)) return false;
        const int i = std::min(static_cast<int>(fx), m_nx - 1), j = std::min(static_cast<int>(fy), m_ny - 1);
        const size_t c = static_cast<size_t>(j) * m_nx + i;
        const double m = m_reach;
        for (uint32_t k = m_start[c]; k < m_start[c + 1]; ++k) {
            const Seg& s = m_cells[k];
            const CEstensione& e = s.extent;
            if (px < e.xmin - m || px > e.xmax + m || py < e.ymin - m || py > e.ymax + m) continue;
            if (covers(s)) return true;
        }
        return false;
    }
    // Replaces every arc of list from index first on by the runs of its
    // segments that no outline of another owner covers; an arc none of
    // whose segments is covered stays as it is.
    void KeepUncovered(CListaArchi& list, size_t first, const std::vector<int>& owners) const
    {
        std::vector<std::unique_ptr<CArco>> kept;
        for (size_t a = first; a < list.Elementi.size(); ++a) {
            std::unique_ptr<CArco>& arc = list.Elementi[a];
            const int owner = owners[a - first];
            const int n = arc->NumVertici;
            std::vector<char> covered(static_cast<size_t>(std::max(n - 1, 0)), 0);
            bool any = false;
            for (int k = 0; k + 1 < n; ++k)
                if (Covers(arc->X[k], arc->Y[k], arc->X[k + 1], arc->Y[k + 1], owner)) covered[k] = any = true;
            if (!any) {
                kept.push_back(std::move(arc));
                continue;
            }
            for (int k = 0; k + 1 < n;) {
                if (covered[k]) {
                    ++k;
                    continue;
                }
                int e = k;
                while (e + 1 < n && !covered[e]) ++e;
                auto run = std::make_unique<CArco>();
                run->Alloca(e - k + 1, 0, 0);
                for (int v = k; v <= e; ++v) {
                    run->X[v - k] = arc->X[v];
                    run->Y[v - k] = arc->Y[v];
                }
                run->CalcolaEstensione();
                kept.push_back(std::move(run));
                k = e;
            }
        }
        list.Elementi.resize(first);
        for (auto& a : kept) list.Aggiungi(std::move(a));
    }

private:
    struct Seg {
        double ax, ay, bx, by;
        int owner;
        CEstensione extent;
    };
    // A uniform grid over the segments' extents widened by the reach, each
    // cell holding copies of its segments side by side: a point reads one
    // cell's records in a row. A segment with an empty or unbounded extent
    // is looked at for every point.
    void Cells()
    {
        m_always.clear();
        m_cells.clear();
        m_start.clear();
        m_nx = m_ny = 0;
        const double margin = m_reach;
        CEstensione all;
        double sumW = 0, sumH = 0;
        size_t n = 0;
        std::vector<char> bounded(m_segs.size(), 0);
        for (size_t i = 0; i < m_segs.size(); ++i) {
            const CEstensione& e = m_extents[i];
            m_segs[i].extent = e;
            if (e.IsVuota() || !std::isfinite(e.xmin) || !std::isfinite(e.xmax) || !std::isfinite(e.ymin) ||
                !std::isfinite(e.ymax)) {
                m_always.push_back(m_segs[i]);
                continue;
            }
            bounded[i] = 1;
            all.Estendi(e.xmin - margin, e.ymin - margin);
            all.Estendi(e.xmax + margin, e.ymax + margin);
            sumW += e.xmax - e.xmin + 2 * margin;
            sumH += e.ymax - e.ymin + 2 * margin;
            ++n;
        }
        if (n == 0) return;
        m_x0 = all.xmin;
        m_y0 = all.ymin;
        const double w = std::max(all.xmax - all.xmin, 1e-300), h = std::max(all.ymax - all.ymin, 1e-300);
        // About one segment per cell, cells no smaller than a segment's
        // widened extent.
        const double cell = std::max({std::sqrt(w * h / static_cast<double>(n)), sumW / static_cast<double>(n),
                                      sumH / static_cast<double>(n), 1e-300});
        const double cap = 4.0 * static_cast<double>(n) + 16;
        m_nx = std::max(static_cast<int>(std::min(std::ceil(w / cell), cap)), 1);
        m_ny = std::max(static_cast<int>(std::min(std::ceil(h / cell), cap)), 1);
        while (static_cast<double>(m_nx) * m_ny > cap) {
            m_nx = std::max(1, (m_nx + 1) / 2);
            m_ny = std::max(1, (m_ny + 1) / 2);
        }
        m_cw = w / m_nx;
        m_ch = h / m_ny;
        auto at = [](double v, double v0, double size, int cells) {
            const double f = (v - v0) / size;
            if (!(f > 0)) return 0;
            return std::min(static_cast<int>(f), cells - 1);
        };
        std::vector<std::array<int, 4>> ranges(m_segs.size());
        std::vector<uint32_t> count(static_cast<size_t>(m_nx) * m_ny + 1, 0);
        for (size_t i = 0; i < m_segs.size(); ++i) {
            if (!bounded[i]) continue;
            const CEstensione& e = m_extents[i];
            ranges[i] = {at(e.xmin - margin, m_x0, m_cw, m_nx), at(e.xmax + margin, m_x0, m_cw, m_nx),
                         at(e.ymin - margin, m_y0, m_ch, m_ny), at(e.ymax + margin, m_y0, m_ch, m_ny)};
            for (int j = ranges[i][2]; j <= ranges[i][3]; ++j)
                for (int k = ranges[i][0]; k <= ranges[i][1]; ++k) ++count[static_cast<size_t>(j) * m_nx + k + 1];
        }
        for (size_t c = 1; c < count.size(); ++c) count[c] += count[c - 1];
        m_start = count;
        m_cells.resize(count.back());
        for (size_t i = 0; i < m_segs.size(); ++i) {
            if (!bounded[i]) continue;
            for (int j = ranges[i][2]; j <= ranges[i][3]; ++j)
                for (int k = ranges[i][0]; k <= ranges[i][1]; ++k) m_cells[count[static_cast<size_t>(j) * m_nx + k]++] = m_segs[i];
        }
    }
    static double Near2(double px, double py, const Seg& s)
    {
        const double dx = s.bx - s.ax, dy = s.by - s.ay;
        const double len2 = dx * dx + dy * dy;
        double t = len2 > 0 ? ((px - s.ax) * dx + (py - s.ay) * dy) / len2 : 0;
        t = std::clamp(t, 0.0, 1.0);
        const double ex = s.ax + t * dx - px, ey = s.ay + t * dy - py;
        return ex * ex + ey * ey;
    }
    std::vector<Seg> m_segs;
    std::vector<CEstensione> m_extents;
    std::vector<Seg> m_always, m_cells;
    std::vector<uint32_t> m_start;
    double m_x0 = 0, m_y0 = 0, m_cw = 1, m_ch = 1;
    int m_nx = 0, m_ny = 0;
    double m_reach = 0;
};

// How deep inside an outline a piece must lie to be dropped: well beyond
// what the clean's snapping within the tolerance can move.
double CoverDepth(double tolerance, double d) { return std::max(16 * Tolerance(tolerance), 1e-9 * d); }

CPoligono GeneralisedCopy(const CPoligono& source, double d, double step)
{
    CPoligono copy(source);
    copy.Generalizza(2 * d * (1 - std::cos(step * kDeg / 2)));
    copy.CalcolaEstensione();
    return copy;
}

void BufferArco(const CArco& source, double d, double step, double tolerance, CListaArchi& out)
{
    CArco copy(source);
    copy.Generalizza(2 * d * (1 - std::cos(step * kDeg / 2)));
    copy.CalcolaEstensione();
    CListaArchi Q{SenzaModello{}};
    for (int k = 0; k + 1 < copy.NumVertici; ++k) {
        auto outline = std::make_unique<CArco>();
        ContornoSegmento(copy.X[k], copy.Y[k], copy.X[k + 1], copy.Y[k + 1], 1, 1, d, step, *outline);
        if (outline->NumVertici > 0) Q.Aggiungi(std::move(outline));
    }
    if (copy.NumVertici == 1) {
        std::vector<double> x, y;
        PuntiCerchio(copy.X[0], copy.Y[0], d, step, x, y);
        auto circle = std::make_unique<CArco>();
        circle->Alloca(static_cast<int>(x.size()), 0, 0);
        circle->X = x;
        circle->Y = y;
        circle->CalcolaEstensione();
        Q.Aggiungi(std::move(circle));
    }
    CListaPoligoni P;
    TopoLatiArchi sides;
    BuildPieces(Q, tolerance, P, sides);
    for (auto& p : P.Elementi) {
        double x, y;
        InnerLabel(*p, x, y);
        if (NearArc(copy, d, x, y)) p->Codice = 1;
    }
    MergeMarked(P, Q, sides, false);
    for (auto& p : P.Elementi) AddRingsAsArcs(*p, out);
}

// The buffer of one polygon from its generalised copy. Only the pieces of
// the segments' outlines that no other segment's outline covers go into
// the clean (see Capsules).
void BufferPoligono(const CPoligono& copy, double d, double step, double tolerance, int mode, CListaArchi& out)
{
    CListaArchi Q{SenzaModello{}};
    std::vector<int> owners;
    int segment = 0;
    auto outlineRing = [&](const CPoligono& ring) {
        for (int k = 0; k + 1 < ring.NumVertici; ++k, ++segment) {
            auto outline = std::make_unique<CArco>();
            ContornoSegmento(ring.X[k], ring.Y[k], ring.X[k + 1], ring.Y[k + 1], 1, 1, d, step, *outline);
            if (outline->NumVertici > 0) {
                Q.Aggiungi(std::move(outline));
                owners.push_back(segment);
            }
        }
    };
    outlineRing(copy);
    for (int h = 1; h <= copy.NumeroBuchi(); ++h) outlineRing(*copy.GetBuco(h));
    {
        Capsules own;
        own.AddRings(copy, -1);
        own.Index(d, step, CoverDepth(tolerance, d));
        own.KeepUncovered(Q, 0, owners);
    }
    CListaArchi K{SenzaModello{}};
    AddRingsAsArcs(copy, Q);
    AddRingsAsArcs(copy, K);
    CListaPoligoni P;
    TopoLatiArchi sides;
    BuildPieces(Q, tolerance, P, sides);
    std::vector<const CArco*> rings;
    for (const auto& a : K.Elementi) rings.push_back(a.get());
    MarcaVicini(P, copy, rings, d, mode);
    MergeMarked(P, Q, sides, false);
    for (auto& p : P.Elementi) AddRingsAsArcs(*p, out);
}

// Runs buffer(i, list) for the features 0..n-1, each into a list of its
// own, and appends the lists to out in feature order, so the result is the
// one a loop in order gives. Each feature's clean, build and dissolve
// touch nothing another feature's do, so features run on all cores once
// the process-wide tolerance holds the buffers' own value (the features
// before that run alone, in order, as they saw the caller's value).
template <class F>
void EachFeature(int n, double tolerance, CListaArchi& out, F&& buffer)
{
    if (n <= 0) return;
    std::vector<std::unique_ptr<CListaArchi>> parts(static_cast<size_t>(n));
    for (auto& p : parts) p = std::make_unique<CListaArchi>(SenzaModello{});
    int first = 0;
    while (first < n && GetTolleranza() != Tolerance(tolerance)) {
        buffer(first, *parts[static_cast<size_t>(first)]);
        ++first;
    }
    const int workers = std::min<int>(static_cast<int>(std::max(1u, std::thread::hardware_concurrency())), n - first);
    std::atomic<int> next{first};
    std::exception_ptr failure;
    std::mutex failureMutex;
    auto work = [&] {
        try {
            for (int i = next++; i < n; i = next++) buffer(i, *parts[static_cast<size_t>(i)]);
        } catch (...) {
            std::lock_guard lock(failureMutex);
            if (!failure) failure = std::current_exception();
            next = n;
        }
    };
    if (workers > 1 && n - first > 8) {
        std::vector<std::thread> threads;
        for (int w = 1; w < workers; ++w) threads.emplace_back(work);
        work();
        for (auto& t : threads) t.join();
    } else {
        work();
    }
    if (failure) std::rethrow_exception(failure);
    for (auto& p : parts)
        for (auto& a : p->Elementi) out.Aggiungi(std::move(a));
}

}  // namespace

bool PuntiArco(double cx, double cy, double r, double fromDeg, double toDeg, double step, std::vector<double>& x,
               std::vector<double>& y)
{
    x.clear();
    y.clear();
    const int k = static_cast<int>(step);
    if (k < 1 || !std::isfinite(fromDeg) || !std::isfinite(toDeg)) return false;
    auto bring = [](double v) {
        if (std::fabs(v) > 1e6) v = std::fmod(v, 360.0);
        while (v > 360) v -= 360;
        while (v < 0) v += 360;
        return v;
    };
    const double f = bring(fromDeg);
    double t = bring(toDeg);
    while (t < f) t += 360;
    auto add = [&](double a) {
        x.push_back(cx + r * std::cos(a * kDeg));
        y.push_back(cy + r * std::sin(a * kDeg));
    };
    // The whole degrees between the ends take their cosines and sines
    // from a table computed by the same expressions (every outline of a
    // buffer asks for the same few dozen).
    struct Table {
        double c[721], s[721];
        Table()
        {
            for (int i = 0; i <= 720; ++i) {
                const double a = i;
                c[i] = std::cos(a * kDeg);
                s[i] = std::sin(a * kDeg);
            }
        }
    };
    static const Table table;
    double a = f;
    add(a);
    while (a + k < t) {
        a = std::floor((a + k) / k) * k;
        const int whole = static_cast<int>(a);
        if (whole >= 0 && whole <= 720 && whole == a) {
            x.push_back(cx + r * table.c[whole]);
            y.push_back(cy + r * table.s[whole]);
        } else {
            add(a);
        }
    }
    add(t);
    return true;
}

bool PuntiCerchio(double cx, double cy, double r, double step, std::vector<double>& x, std::vector<double>& y)
{
    return PuntiArco(cx, cy, r, 0, 360, step, x, y);
}

void ContornoSegmento(double x1, double y1, double x2, double y2, int capStart, int capEnd, double d, double step,
                      CArco& out)
{
    const double a = std::atan2(y2 - y1, x2 - x1) / kDeg;
    const double right = a - 90, left = a + 90;
    std::vector<double> X, Y, ax, ay;
    X.push_back(x1 + d * std::cos(right * kDeg));
    Y.push_back(y1 + d * std::sin(right * kDeg));
    if (capEnd && PuntiArco(x2, y2, d, right, left, step, ax, ay)) {
        X.insert(X.end(), ax.begin(), ax.end());
        Y.insert(Y.end(), ay.begin(), ay.end());
    } else {
        X.push_back(x2 + d * std::cos(right * kDeg));
        Y.push_back(y2 + d * std::sin(right * kDeg));
        X.push_back(x2 + d * std::cos(left * kDeg));
        Y.push_back(y2 + d * std::sin(left * kDeg));
    }
    if (capStart && PuntiArco(x1, y1, d, left, right, step, ax, ay)) {
        X.insert(X.end(), ax.begin(), ax.end());
        Y.insert(Y.end(), ay.begin(), ay.end());
    } else {
        X.push_back(x1 + d * std::cos(left * kDeg));
        Y.push_back(y1 + d * std::sin(left * kDeg));
        X.push_back(X.front());
        Y.push_back(Y.front());
    }
    out.Alloca(static_cast<int>(X.size()), 0, 0);
    out.X = X;
    out.Y = Y;
    out.CalcolaEstensione();
}

void OverlayArchi(const CListaArchi& arcs, const CListaPoligoni& polygons, double tolerance, CListaArchi& out)
{
    out.EliminaTutti();
    if (arcs.HaZ) out.AggiungiZ();
    if (arcs.HaM) out.AggiungiM();
    CEstensione pe;
    pe.DaLista(polygons);
    CEstensione ae;
    ae.DaLista(arcs);
    for (int i = 1; i <= arcs.GetSize(); ++i) {
        const CArco* a = arcs.GetElemento(i);
        if (a->Estensione.Disgiunta(pe)) continue;
        auto copy = std::make_unique<CArco>(*a);
        copy->Codice = i;
        copy->Record = CString();
        out.Aggiungi(std::move(copy));
    }
    for (const auto& p : polygons.Elementi)
        if (p && !p->Estensione.Disgiunta(ae)) AddRingsAsArcs(*p, out);
    out.Estensione.DaLista(out);
    SetTolleranza(Tolerance(tolerance));
    out.PulisciArchi(1);
    const int n = arcs.GetSize();
    const PolygonsByPoint inside(polygons);
    KeepOnly(out, [&](const CArco& a) {
        return a.NumVertici >= 2 && a.Codice >= 1 && a.Codice <= n &&
               inside.InsideAny((a.X[0] + a.X[1]) / 2, (a.Y[0] + a.Y[1]) / 2);
    });
    out.Estensione.DaLista(out);
}

void OverlayPoligoni(const CListaPoligoni& a, const CListaPoligoni& b, double tolerance, CListaPoligoni& out)
{
    CListaArchi R{SenzaModello{}};
    CEstensione ea, eb;
    ea.DaLista(a);
    eb.DaLista(b);
    // Only the polygons of the other list whose extents come within the
    // tolerance can touch: a grid over them finds those.
    auto gather = [&](const CListaPoligoni& from, const CListaPoligoni& against, const CEstensione& extent) {
        CGrigliaEstensioni near;
        near.Costruisci(Extents(against.Elementi), GetTolleranza());
        for (const auto& p : from.Elementi) {
            if (!p || p->Estensione.Disgiunta(extent)) continue;
            const bool meets = near.VisitaRettangolo(p->Estensione, [&](int j) {
                const CPoligono* q = against.Elementi[j].get();
                return q && PoligoniSiToccano(*p, *q);
            });
            if (meets) AddRingsAsArcs(*p, R);
        }
    };
    gather(a, b, eb);
    gather(b, a, ea);
    R.Estensione.DaLista(R);
    SetTolleranza(Tolerance(tolerance));
    R.PulisciArchi(0);
    // The rings are clean now, every arc with a code of its own: building
    // through the clean that keeps attributes would clean them again for
    // nothing.
    out.EliminaTutti();
    TopoCostruisciPoligoni(R, 0, 0, out);
    out.Estensione.DaLista(out);
    const PolygonsByPoint insideA(a), insideB(b);
    KeepOnly(out, [&](CPoligono& p) {
        double x, y;
        InnerLabel(p, x, y);
        return insideA.InsideAny(x, y) && insideB.InsideAny(x, y);
    });
    out.Estensione.DaLista(out);
}

bool GeneraBuffer(const CListaPunti* points, const CListaArchi* arcs, const CListaPoligoni* polygons, double d,
                  double step, double tolerance, int mode, CListaPoligoni& out)
{
    out.EliminaTutti();
    if (!(d > 0) || static_cast<int>(step) < 1) return false;
    CListaArchi B{SenzaModello{}};
    if (points) {
        for (const auto& p : points->Elementi) {
            std::vector<double> x, y;
            PuntiCerchio(p->X, p->Y, d, step, x, y);
            auto circle = std::make_unique<CArco>();
            circle->Alloca(static_cast<int>(x.size()), 0, 0);
            circle->X = x;
            circle->Y = y;
            circle->CalcolaEstensione();
            B.Aggiungi(std::move(circle));
        }
    } else if (arcs) {
        EachFeature(static_cast<int>(arcs->Elementi.size()), tolerance, B, [&](int i, CListaArchi& to) {
            const CArco* a = arcs->Elementi[static_cast<size_t>(i)].get();
            if (a->NumVertici > 0) BufferArco(*a, d, step, tolerance, to);
        });
    } else if (polygons) {
        const int n = static_cast<int>(polygons->Elementi.size());
        std::vector<CPoligono> copies(static_cast<size_t>(n));
        for (int i = 0; i < n; ++i) {
            const CPoligono* p = polygons->Elementi[static_cast<size_t>(i)].get();
            if (p && p->NumVertici > 0) copies[static_cast<size_t>(i)] = GeneralisedCopy(*p, d, step);
        }
        // Where each feature's buffer holds the outlines of its segments
        // (the band on both sides, the grown polygon), the outline of one
        // feature's buffer that lies deep inside another feature's segment
        // outline is inside the layer's union: it is dropped here as the
        // feature's own inner pieces were.
        const bool holdsOutlines = mode == BufferBoth || mode == BufferGrow;
        Capsules others;
        if (holdsOutlines) {
            for (int i = 0; i < n; ++i)
                if (copies[static_cast<size_t>(i)].NumVertici > 0) others.AddRings(copies[static_cast<size_t>(i)], i);
            others.Index(d, step, CoverDepth(tolerance, d));
        }
        EachFeature(n, tolerance, B, [&](int i, CListaArchi& to) {
            const CPoligono& copy = copies[static_cast<size_t>(i)];
            if (copy.NumVertici == 0) return;
            BufferPoligono(copy, d, step, tolerance, mode, to);
            if (holdsOutlines) others.KeepUncovered(to, 0, std::vector<int>(to.Elementi.size(), i));
        });
    }
    if (B.GetSize() == 0) return false;
    TopoLatiArchi sides;
    BuildPieces(B, tolerance, out, sides);
    if (points) {
        std::vector<CEstensione> at;
        for (const auto& q : points->Elementi) {
            CEstensione e;
            e.Estendi(q->X, q->Y);
            at.push_back(e);
        }
        CGrigliaEstensioni grid;
        grid.Costruisci(at, d);
        for (auto& p : out.Elementi) {
            double x, y;
            InnerLabel(*p, x, y);
            const auto& q = points->Elementi;
            if (grid.Visita(x, y, [&](int i) { return Distanza(x, y, q[i]->X, q[i]->Y) <= d; })) p->Codice = 1;
        }
    } else if (arcs) {
        CGrigliaEstensioni grid;
        grid.Costruisci(Extents(arcs->Elementi), d);
        for (auto& p : out.Elementi) {
            double x, y;
            InnerLabel(*p, x, y);
            const auto& a = arcs->Elementi;
            if (grid.Visita(x, y, [&](int i) { return NearArc(*a[i], d, x, y); })) p->Codice = 1;
        }
    } else {
        CListaArchi K{SenzaModello{}};
        for (const auto& p : polygons->Elementi)
            if (p) AddRingsAsArcs(*p, K);
        std::vector<const CArco*> rings;
        for (const auto& a : K.Elementi) rings.push_back(a.get());
        std::vector<const CPoligono*> sources;
        for (const auto& p : polygons->Elementi)
            if (p) sources.push_back(p.get());
        MarcaViciniTutti(out, sources, rings, d, mode);
    }
    MergeMarked(out, B, sides, true);
    out.SvuotaCampi();
    for (auto& p : out.Elementi) {
        p->Codice = 1;
        p->Record = CString();
    }
    out.Estensione.DaLista(out);
    return out.GetSize() > 0;
}
