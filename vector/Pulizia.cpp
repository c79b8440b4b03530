// Arc clean: polylines into arc-node topology within the tolerance.
#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <unordered_map>
#include <vector>

#include "Geometria.h"
#include "ListaElementi.h"
#include "Modulo.h"
#include "Topologia.h"

namespace {

constexpr double kNoValue = -1e300;

struct CSegmento {
    double x1, y1, x2, y2;
    double z1, m1, z2, m2;
    int source;
    int state;  // 0 live, 1 processed, -1 removed
};

struct End {
    double x, y, z, m;
};

End End1(const CSegmento& s) { return {s.x1, s.y1, s.z1, s.m1}; }
End End2(const CSegmento& s) { return {s.x2, s.y2, s.z2, s.m2}; }

// A segment from two ends, the end of smaller x first, and on equal x the
// end of smaller y: collinear segments then always point the same way, so
// vertical overlaps digitised in opposite directions are found as overlaps.
CSegmento Make(const End& a, const End& b, int source)
{
    if (b.x < a.x || (b.x == a.x && b.y < a.y)) return {b.x, b.y, a.x, a.y, b.z, b.m, a.z, a.m, source, 0};
    return {a.x, a.y, b.x, b.y, a.z, a.m, b.z, b.m, source, 0};
}

void Report(AdvanceCallback progress, unsigned id)
{
    if (progress) progress(QzvectorString(id).c_str());
}

void ReportCount(AdvanceCallback progress, unsigned id, int i, int n)
{
    if (!progress || n <= 0) return;
    CString text;
    text.Format(QzvectorString(id).c_str(), i, n, i * 100.0 / n, '%');
    progress(text.c_str());
}

void SortTable(std::vector<CSegmento>& table)
{
    // Equal keys keep their input order, so which duplicate survives (and
    // with it the kept attributes) is reproducible.
    std::stable_sort(table.begin(), table.end(), [](const CSegmento& a, const CSegmento& b) {
        const bool la = a.state >= 0, lb = b.state >= 0;
        if (la != lb) return la;
        if (!la) return false;
        if (a.x1 != b.x1) return a.x1 < b.x1;
        return a.y1 < b.y1;
    });
}

void RemoveExactDuplicates(std::vector<CSegmento>& table)
{
    for (size_t i = 0; i < table.size(); ++i) {
        if (table[i].state < 0) continue;
        for (size_t j = i + 1; j < table.size(); ++j) {
            // Sorted by x1 then y1: the candidates are the run of equal starts.
            if (table[j].state < 0 || table[j].x1 != table[i].x1 || table[j].y1 != table[i].y1) break;
            if (table[j].x2 == table[i].x2 && table[j].y2 == table[i].y2) table[j].state = -1;
        }
    }
}

// Z (or M) moved onto a shared end: the other end's value when it has one.
void Share(double& moved, double& kept)
{
    if (!ValoreNonImpostato(kept)) moved = kept;
    else kept = moved;
}

class Cleaner {
public:
    Cleaner(std::vector<CSegmento>& table, size_t sorted, double T, bool keep)
        : m_t(table), m_sorted(sorted), m_T(T), m_keep(keep)
    {
        m_b.resize(m_t.size());
        for (size_t i = 0; i < m_t.size(); ++i) Sync(i);
    }

    void Run(AdvanceCallback progress)
    {
        for (size_t q = 0; q < m_t.size(); ++q) {
            if (q % 100 == 0) ReportCount(progress, 1228, static_cast<int>(q), static_cast<int>(m_t.size()));
            if (q == m_sorted) {
                // The pieces split off so far, none processed yet, become
                // the next sorted run: they are swept like the input was.
                std::stable_sort(m_t.begin() + static_cast<std::ptrdiff_t>(q), m_t.end(), BySweep);
                m_sorted = m_t.size();
                m_active.clear();
                for (size_t i = q; i < m_t.size(); ++i) Sync(i);
            }
            if (m_t[q].state != 0) continue;
            // A bound on the restarts of one segment: hostile input (huge
            // coordinates, NaN) cannot keep the pass going forever.
            int budget = 100000;
            while (budget-- > 0) {
                const Outcome o = Scan(q);
                if (o == Outcome::Done || m_t[q].state == -1) break;
            }
            if (m_t[q].state == 0) m_t[q].state = 1;
            Sync(q);
        }
    }

private:
    enum class Outcome { Done, Restart };

    static bool BySweep(const CSegmento& a, const CSegmento& b)
    {
        const bool la = a.state >= 0, lb = b.state >= 0;
        if (la != lb) return la;
        if (!la) return false;
        if (a.x1 != b.x1) return a.x1 < b.x1;
        return a.y1 < b.y1;
    }

    // Q (at q, in the sorted run) against the segments after it: the rest
    // of the sorted run up to the end of Q's reach in x, then the pieces
    // split off since the run began. Pieces lying wholly behind the sweep
    // can meet no later segment of the run and leave the pieces' list (the
    // margin covers ends moved by the tolerance).
    Outcome Scan(size_t q)
    {
        bool restartAfter = false;
        {
            // From the bounds, where a piece no longer live lies behind any
            // sweep position (the table holds finite coordinates only).
            const double behind = m_t[q].x1 - 4 * m_T;
            size_t w = 0;
            for (size_t r = 0; r < m_active.size(); ++r) {
                m_active[w] = m_active[r];
                w += !(m_b[m_active[r]].x2 < behind);
            }
            m_active.resize(w);
        }
        auto visit = [&](size_t s, bool sorted) -> int {
            if (m_t[q].state != 0) return 2;
            const CSegmento& Q = m_t[q];
            const CSegmento& S = m_t[s];
            if (S.state != 0) return 0;
            if (S.x1 > Q.x2 + m_T) return sorted ? 1 : 0;
            if (Q.x1 - m_T > S.x2) return 0;
            const double qlo = std::min(Q.y1, Q.y2), qhi = std::max(Q.y1, Q.y2);
            if (std::min(S.y1, S.y2) > qhi + m_T) return 0;
            if (std::max(S.y1, S.y2) < qlo - m_T) return 0;
            const PairResult pair = Pair(q, s);
            Sync(q);
            Sync(s);
            switch (pair) {
            case PairResult::Restart: return 3;
            case PairResult::RestartAfter: restartAfter = true; break;
            case PairResult::Continue: break;
            }
            // Q gone: the next visit would end the scan.
            return m_t[q].state != 0 ? 2 : 0;
        };
        // Most visits end at the tests of the bounds, read from the compact
        // copy: only a segment that passes them (or may end the run) is
        // visited in full, in the same order, so the pairs met are the same.
        // Q's bounds change only through a pair.
        Window w = WindowOf(m_t[q]);
        for (size_t s = NextInRun(q + 1, w); s < m_sorted; s = NextInRun(s + 1, w)) {
            const int r = visit(s, true);
            if (r == 1) break;
            if (r == 2) return Outcome::Done;
            if (r == 3) return Outcome::Restart;
            w = WindowOf(m_t[q]);
        }
        // Pairs may add pieces to the list while it is walked: by index.
        for (size_t k = NextPiece(0, w); k < m_active.size(); k = NextPiece(k + 1, w)) {
            const int r = visit(m_active[k], false);
            if (r == 2) return Outcome::Done;
            if (r == 3) return Outcome::Restart;
            w = WindowOf(m_t[q]);
        }
        return restartAfter ? Outcome::Restart : Outcome::Done;
    }

    enum class PairResult { Continue, Restart, RestartAfter };

    // PuntiCoincidenti with the tolerance the clean began with (read once:
    // the pairs ask this many times each).
    bool Coincide(const End& a, const End& b) const { return std::fabs(a.x - b.x) < m_T && std::fabs(a.y - b.y) < m_T; }

    void Add(const End& a, const End& b, int source)
    {
        if (Coincide(a, b)) return;
        m_t.push_back(Make(a, b, m_keep ? source : 0));
        m_b.emplace_back();
        Sync(m_t.size() - 1);
        m_active.push_back(m_t.size() - 1);
    }

    void Replace(size_t i, const End& a, const End& b)
    {
        const int source = m_t[i].source;
        m_t[i] = Make(a, b, source);
    }

    PairResult Pair(size_t q, size_t s)
    {
        CSegmento& Q = m_t[q];
        CSegmento& S = m_t[s];
        End q1 = End1(Q), q2 = End2(Q), s1 = End1(S), s2 = End2(S);

        // Duplicates within the tolerance.
        if ((Coincide(q1, s1) && Coincide(q2, s2)) || (Coincide(q1, s2) && Coincide(q2, s1))) {
            S.state = -1;
            if (m_keep && S.source > Q.source) Q.source = S.source;
            return PairResult::RestartAfter;
        }

        double x = 0, y = 0, t = 0, u = 0;
        const int r = IntersezioneSegmenti(Q.x1, Q.y1, Q.x2, Q.y2, S.x1, S.y1, S.x2, S.y2, x, y, &t, &u);
        if (r == 1) {
            auto along = [&](double a1, double a2, double b1, double b2) {
                if (!ValoreNonImpostato(a1) && !ValoreNonImpostato(a2)) return a1 + (a2 - a1) * t;
                if (!ValoreNonImpostato(b1) && !ValoreNonImpostato(b2)) return b1 + (b2 - b1) * u;
                return 0.0;
            };
            const End X{x, y, along(Q.z1, Q.z2, S.z1, S.z2), along(Q.m1, Q.m2, S.m1, S.m2)};
            auto moveOnto = [&](double& sx, double& sy, double& sz, double& sm, double qx, double qy, double& qz,
                                double& qm) {
                sx = qx;
                sy = qy;
                sz = X.z;
                sm = X.m;
                if (ValoreNonImpostato(qz)) qz = X.z;
                if (ValoreNonImpostato(qm)) qm = X.m;
            };
            if (Coincide(q1, s1)) {
                moveOnto(S.x1, S.y1, S.z1, S.m1, Q.x1, Q.y1, Q.z1, Q.m1);
                Normalise(s);
                return PairResult::Continue;
            }
            if (Coincide(q1, s2)) {
                moveOnto(S.x2, S.y2, S.z2, S.m2, Q.x1, Q.y1, Q.z1, Q.m1);
                Normalise(s);
                return PairResult::Continue;
            }
            if (Coincide(q2, s1)) {
                moveOnto(S.x1, S.y1, S.z1, S.m1, Q.x2, Q.y2, Q.z2, Q.m2);
                Normalise(s);
                return PairResult::Continue;
            }
            if (Coincide(q2, s2)) {
                moveOnto(S.x2, S.y2, S.z2, S.m2, Q.x2, Q.y2, Q.z2, Q.m2);
                Normalise(s);
                return PairResult::Continue;
            }
            const int qSource = Q.source, sSource = S.source;
            if (Coincide(X, q1) || Coincide(X, q2)) {
                const End& at = Coincide(X, q1) ? q1 : q2;
                const End split{at.x, at.y, X.z, X.m};
                Replace(s, s1, split);
                if (!Coincide(at, s2)) Add(split, s2, sSource);
            } else if (Coincide(X, s1) || Coincide(X, s2)) {
                const End& at = Coincide(X, s1) ? s1 : s2;
                const End split{at.x, at.y, X.z, X.m};
                Replace(q, q1, split);
                if (!Coincide(at, q2)) Add(split, q2, qSource);
            } else {
                Replace(q, q1, X);
                Replace(s, s1, X);
                if (!Coincide(X, q2)) Add(X, q2, qSource);
                if (!Coincide(X, s2)) Add(X, s2, sSource);
            }
            return PairResult::Restart;
        }
        if (r == -2) {
            if (std::fabs(Q.x1 - S.x2) <= 1e-8) {
                const double sHi = std::max(S.y1, S.y2), sLo = std::min(S.y1, S.y2);
                const double qHi = std::max(Q.y1, Q.y2), qLo = std::min(Q.y1, Q.y2);
                if (qLo >= sHi - m_T || qHi <= sLo + m_T) return PairResult::Continue;
                const double qLen = qHi - qLo, sLen = sHi - sLo;
                if (qLen < sLen && qLo >= sLo && qHi <= sHi) {
                    Q.state = -1;
                    return PairResult::Restart;
                }
                if (sLen < qLen && sLo >= qLo && sHi <= qHi) {
                    S.state = -1;
                    return PairResult::Restart;
                }
            }
            if (Coincide(q2, s1)) {
                S.x1 = Q.x2;
                S.y1 = Q.y2;
                Share(S.z1, Q.z2);
                Share(S.m1, Q.m2);
                Normalise(s);
                return PairResult::Continue;
            }
            if (Coincide(q1, s2)) {
                S.x2 = Q.x1;
                S.y2 = Q.y1;
                Share(S.z2, Q.z1);
                Share(S.m2, Q.m1);
                Normalise(s);
                return PairResult::Continue;
            }
            CPuntoSovrapposto p1{q1.x, q1.y, q1.z, q1.m}, p2{q2.x, q2.y, q2.z, q2.m};
            CPuntoSovrapposto p3{s1.x, s1.y, s1.z, s1.m}, p4{s2.x, s2.y, s2.z, s2.m};
            CPezzoSovrapposto pieces[3];
            const int count = PezziSovrapposti(p1, p2, p3, p4, pieces);
            const int qSource = Q.source, sSource = S.source;
            Q.state = -1;
            S.state = -1;
            for (int k = 0; k < count; ++k) {
                const CPezzoSovrapposto& p = pieces[k];
                if (p.tag == 0) continue;
                Add({p.inizio.x, p.inizio.y, p.inizio.z, p.inizio.m}, {p.fine.x, p.fine.y, p.fine.z, p.fine.m},
                    p.tag == 1 ? qSource : sSource);
            }
            return PairResult::Restart;
        }
        // No intersection: ends within the tolerance of each other meet.
        struct Candidate {
            bool qFirst, sFirst;
        };
        const Candidate order[4] = {{true, true}, {true, false}, {false, true}, {false, false}};
        for (const Candidate& c : order) {
            const End& qe = c.qFirst ? q1 : q2;
            const End& se = c.sFirst ? s1 : s2;
            const End& qo = c.qFirst ? q2 : q1;
            const End& so = c.sFirst ? s2 : s1;
            if (!Coincide(qe, se) || Coincide(qo, so)) continue;
            double& sx = c.sFirst ? S.x1 : S.x2;
            double& sy = c.sFirst ? S.y1 : S.y2;
            sx = qe.x;
            sy = qe.y;
            Share(c.sFirst ? S.z1 : S.z2, c.qFirst ? Q.z1 : Q.z2);
            Share(c.sFirst ? S.m1 : S.m2, c.qFirst ? Q.m1 : Q.m2);
            Normalise(s);
            break;
        }
        return PairResult::Continue;
    }

    void Normalise(size_t i)
    {
        CSegmento& g = m_t[i];
        if (g.x2 < g.x1 || (g.x2 == g.x1 && g.y2 < g.y1)) {
            const int state = g.state;
            g = Make(End1(g), End2(g), g.source);
            g.state = state;
        }
    }

    // The bounds a visit tests first, of every segment of the table; one
    // no longer live has bounds that every test rejects.
    struct Bounds {
        double x1, x2, ylo, yhi;
    };
    void Sync(size_t i)
    {
        const CSegmento& g = m_t[i];
        constexpr double inf = std::numeric_limits<double>::infinity();
        if (g.state == 0) m_b[i] = {g.x1, g.x2, std::min(g.y1, g.y2), std::max(g.y1, g.y2)};
        else m_b[i] = {-inf, -inf, inf, -inf};
    }

    // Q's reach as a visit tests it.
    struct Window {
        double reach, fromX, aboveY, belowY;
    };
    Window WindowOf(const CSegmento& Q) const
    {
        return {Q.x2 + m_T, Q.x1 - m_T, std::max(Q.y1, Q.y2) + m_T, std::min(Q.y1, Q.y2) - m_T};
    }
    // Whether b lies beside the window in x or in y (the tests that reject
    // most visits), evaluated without branches: their outcomes follow no
    // pattern a predictor could learn.
    static bool Apart(const Bounds& b, const Window& w)
    {
        return (w.fromX > b.x2) | (b.ylo > w.aboveY) | (b.yhi < w.belowY);
    }
    // The first segment of the sorted run from s on that a visit would not
    // reject at its bounds: one beside the window is passed over unless it
    // starts beyond the reach, where the run ends.
    size_t NextInRun(size_t s, const Window& w) const
    {
        const Bounds* b = m_b.data();
        while (s < m_sorted && !(b[s].x1 > w.reach) & Apart(b[s], w)) ++s;
        return s;
    }
    // The same in the pieces' list, where a piece beyond the reach is
    // passed over as well.
    size_t NextPiece(size_t k, const Window& w) const
    {
        const Bounds* b = m_b.data();
        const size_t* a = m_active.data();
        const size_t n = m_active.size();
        while (k < n && ((b[a[k]].x1 > w.reach) | Apart(b[a[k]], w))) ++k;
        return k;
    }

    std::vector<CSegmento>& m_t;
    std::vector<Bounds> m_b;
    size_t m_sorted;
    std::vector<size_t> m_active;  // pieces added since the sorted run began, by index
    double m_T;
    bool m_keep;
};

void Reverse(CArco& a)
{
    std::reverse(a.X.begin(), a.X.end());
    std::reverse(a.Y.begin(), a.Y.end());
    std::reverse(a.Z.begin(), a.Z.end());
    std::reverse(a.M.begin(), a.M.end());
}

}  // namespace

int TopoVersoConcorde(const CListaArchi& sources, int source, double ax, double ay, double bx, double by)
{
    const CArco* a = sources.GetElemento(source);
    if (!a) return 1;
    for (int k = 0; k + 1 < a->NumVertici; ++k) {
        if (PuntiCoincidenti(ax, ay, a->X[k], a->Y[k]) && PuntiCoincidenti(bx, by, a->X[k + 1], a->Y[k + 1])) return 1;
        if (PuntiCoincidenti(ax, ay, a->X[k + 1], a->Y[k + 1]) && PuntiCoincidenti(bx, by, a->X[k], a->Y[k])) return 0;
    }
    const double mx = (ax + bx) / 2, my = (ay + by) / 2;
    const double theta = std::atan2(by - ay, bx - ax);
    for (int k = 0; k + 1 < a->NumVertici; ++k) {
        if (DistanzaPuntoSegmento(mx, my, a->X[k], a->Y[k], a->X[k + 1], a->Y[k + 1]) > 1e-6) continue;
        const double phi = std::atan2(a->Y[k + 1] - a->Y[k], a->X[k + 1] - a->X[k]);
        const double d = std::fabs(theta - phi);
        if (d <= 1e-6) return 1;
        if (std::fabs(d - M_PI) <= 1e-6) return 0;
        return 1;
    }
    return 1;
}

namespace {

// The vertices of each source arc by their exact coordinates: a piece that
// kept its source's vertices finds its segment at once, instead of through
// every segment of a source that may hold thousands.
class SourceVertices {
public:
    explicit SourceVertices(const CListaArchi& sources) : m_sources(sources) {}

    // TopoVersoConcorde's answer when a source segment has exactly these
    // ends, else -1.
    int Exact(int source, double ax, double ay, double bx, double by)
    {
        const CArco* a = m_sources.GetElemento(source);
        if (!a) return -1;
        auto& map = m_byArc[source];
        if (map.empty())
            for (int k = 0; k < a->NumVertici; ++k) map.emplace(Key{a->X[k], a->Y[k]}, k);
        int best = -1, answer = -1;
        const auto [from, to] = map.equal_range(Key{ax, ay});
        for (auto it = from; it != to; ++it) {
            const int k = it->second;
            if (k + 1 < a->NumVertici && PuntiCoincidenti(bx, by, a->X[k + 1], a->Y[k + 1]) && (best < 0 || k < best)) {
                best = k;
                answer = 1;
            }
            if (k >= 1 && PuntiCoincidenti(bx, by, a->X[k - 1], a->Y[k - 1]) && (best < 0 || k - 1 < best)) {
                best = k - 1;
                answer = 0;
            }
        }
        return answer;
    }

private:
    struct Key {
        double x, y;
        bool operator==(const Key& o) const { return x == o.x && y == o.y; }
    };
    struct Hash {
        size_t operator()(const Key& k) const
        {
            return std::hash<double>()(k.x) * 1000003u ^ std::hash<double>()(k.y);
        }
    };
    const CListaArchi& m_sources;
    std::unordered_map<int, std::unordered_multimap<Key, int, Hash>> m_byArc;
};

}  // namespace

void TopoRipristinaVerso(CListaArchi& arcs, const CListaArchi& sources)
{
    SourceVertices vertices(sources);
    for (auto& a : arcs.Elementi) {
        if (a->NumVertici < 2) continue;
        double all = 0, along = 0;
        for (int k = 0; k + 1 < a->NumVertici; ++k) {
            const double len2 = DistanzaQuadrata(a->X[k], a->Y[k], a->X[k + 1], a->Y[k + 1]);
            all += len2;
            int concordant = vertices.Exact(a->Codice, a->X[k], a->Y[k], a->X[k + 1], a->Y[k + 1]);
            if (concordant < 0)
                concordant = TopoVersoConcorde(sources, a->Codice, a->X[k], a->Y[k], a->X[k + 1], a->Y[k + 1]);
            if (concordant) along += len2;
        }
        if (along < all / 2) Reverse(*a);
    }
}

void TopoPuliziaGeometria(CListaArchi& arcs, int keepAttributes, const std::vector<CEstensione>* zones,
                          AdvanceCallback progress)
{
    Report(progress, 1224);
    const double T = GetTolleranza();
    const bool hasZ = arcs.HaZ != 0, hasM = arcs.HaM != 0;
    const int n = arcs.GetSize();
    if (n == 0) return;
    // The input arcs' vertices, for restoring each result arc's direction.
    CListaArchi sources{SenzaModello{}};
    if (keepAttributes) {
        for (const auto& a : arcs.Elementi) sources.Elementi.push_back(std::make_unique<CArco>(*a));
    }

    std::vector<CSegmento> table;
    table.reserve(static_cast<size_t>(arcs.NumeroSegmenti() * 1.25 + 1));
    std::vector<std::unique_ptr<CArco>> excluded;
    for (int a = 1; a <= n; ++a) {
        if (a % 100 == 0) ReportCount(progress, 1225, a, n);
        CArco& arc = *arcs.GetElemento(a);
        if (arc.NumVertici < 2) continue;
        bool finite = true;
        for (int k = 0; k < arc.NumVertici; ++k)
            if (!std::isfinite(arc.X[k]) || !std::isfinite(arc.Y[k])) finite = false;
        if (!finite) {
            // Coordinates that are not numbers make no segments: the arc
            // passes through as it is, never dropped.
            auto copy = std::make_unique<CArco>(arc);
            copy->SetCodiceRecord(a, nullptr);
            excluded.push_back(std::move(copy));
            continue;
        }
        if (zones && !zones->empty()) {
            bool meets = false;
            for (const CEstensione& z : *zones)
                if (!arc.Estensione.Disgiunta(z)) meets = true;
            if (!meets) {
                auto copy = std::make_unique<CArco>(arc);
                copy->SetCodiceRecord(a, nullptr);
                excluded.push_back(std::move(copy));
                continue;
            }
        }
        for (int k = 0; k + 1 < arc.NumVertici; ++k) {
            if (PuntiCoincidenti(arc.X[k], arc.Y[k], arc.X[k + 1], arc.Y[k + 1])) continue;
            const End e1{arc.X[k], arc.Y[k], arc.HaZ() ? arc.Z[k] : kNoValue, arc.HaM() ? arc.M[k] : kNoValue};
            const End e2{arc.X[k + 1], arc.Y[k + 1], arc.HaZ() ? arc.Z[k + 1] : kNoValue,
                         arc.HaM() ? arc.M[k + 1] : kNoValue};
            table.push_back(Make(e1, e2, a));
        }
    }
    Report(progress, 1226);
    SortTable(table);
    RemoveExactDuplicates(table);
    Report(progress, 1227);
    Cleaner(table, table.size(), T, keepAttributes != 0).Run(progress);
    Report(progress, 1229);
    SortTable(table);
    RemoveExactDuplicates(table);

    // Rebuild the list from the segments.
    std::vector<std::unique_ptr<CCampo>> fields;
    for (const auto& c : arcs.Campi) fields.push_back(std::make_unique<CCampo>(*c));
    std::vector<std::pair<int, CString>> saved;
    if (keepAttributes)
        for (const auto& a : arcs.Elementi) saved.emplace_back(a->Codice, a->Record);
    // The records go; the fields stay as they were (put back below), so the
    // template that emptying the list would read is not read.
    const int nextId = arcs.ProssimoId;
    arcs.Elementi.clear();
    arcs.Estensione.Svuota();
    arcs.ProssimoId = nextId;
    arcs.HaZ = hasZ;
    arcs.HaM = hasM;
    if (!keepAttributes && !hasZ && !hasM && excluded.empty()) {
        // Nothing to carry but the coordinates: the arcs are joined straight
        // from the segments.
        std::vector<std::array<double, 4>> segments;
        segments.reserve(table.size());
        for (const CSegmento& s : table)
            if (s.state >= 0) segments.push_back({s.x1, s.y1, s.x2, s.y2});
        table.clear();
        arcs.Campi.swap(fields);
        Report(progress, 1230);
        TopoArchiDaSegmenti(arcs, segments);
        for (int i = 1; i <= arcs.GetSize(); ++i) arcs.GetElemento(i)->Codice = i;
        Report(progress, 1232);
        return;
    }
    for (const CSegmento& s : table) {
        if (s.state < 0) continue;
        auto a = std::make_unique<CArco>();
        a->Alloca(2, hasZ, hasM);
        a->SetVertice(1, s.x1, s.y1);
        a->SetVertice(2, s.x2, s.y2);
        if (hasZ) {
            a->SetZ(1, ValoreNonImpostato(s.z1) ? 0 : s.z1);
            a->SetZ(2, ValoreNonImpostato(s.z2) ? 0 : s.z2);
        }
        if (hasM) {
            a->SetM(1, ValoreNonImpostato(s.m1) ? 0 : s.m1);
            a->SetM(2, ValoreNonImpostato(s.m2) ? 0 : s.m2);
        }
        a->Codice = s.source;
        a->CalcolaEstensione();
        arcs.Aggiungi(std::move(a));
    }
    arcs.Campi.swap(fields);
    for (auto& e : excluded) arcs.Aggiungi(std::move(e));
    table.clear();

    Report(progress, 1230);
    if (keepAttributes) {
        ListaArchiAggancia(arcs, -3);
        TopoRipristinaVerso(arcs, sources);
        Report(progress, 1231);
        for (auto& a : arcs.Elementi) {
            const int source = a->Codice;
            if (source >= 1 && source <= static_cast<int>(saved.size())) {
                a->Codice = saved[static_cast<size_t>(source - 1)].first;
                a->Record = saved[static_cast<size_t>(source - 1)].second;
            }
        }
        TopoSetTieniPiuLungo(true);
        ListaArchiAggancia(arcs, -3);
        TopoSetTieniPiuLungo(false);
    } else {
        ListaArchiAggancia(arcs, 0);
        for (int i = 1; i <= arcs.GetSize(); ++i) arcs.GetElemento(i)->Codice = i;
    }
    Report(progress, 1232);
}
