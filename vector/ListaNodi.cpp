/*
 * Handles the ends of arcs and the nodes where they meet: it lists and sorts arc ends, walks the
 * nodes sharing a place, and removes or snaps dangling arcs. CostruisciListaPuntiIniFin flattens
 * an arc list into sorted ends, and CostruisciIndicePosizioni inverts that order so an arc leads
 * back to its two entries. EliminaArchiDangle reads the sorted ends, while AutoSnapDangles, which
 * changes arcs as it goes, searches a grid it keeps up to date. NodoSuccessivo relies on the order
 * Ordina gives. Arc and node numbers are 1-based, but positions in the sorted ends are 0-based.
 */
#include "ListaNodi.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <new>
#include <string>

#include "Arco.h"
#include "Geometria.h"
#include "ListaElementi.h"
#include "Modulo.h"

// Gives two entries per arc, flagged 1 for the first vertex and 0 for the last, sorted by x and
// then y. An empty result means either an empty arc list or a failed allocation, so a caller must
// check the arc count to tell them apart.
std::vector<PuntoIniFin> CostruisciListaPuntiIniFin(const CListaArchi& archi, const char* title,
                                                     AdvanceCallback progress)
{
    std::vector<PuntoIniFin> punti;
    const int n = archi.GetSize();
    if (n == 0) return punti;
    try {
        // Room for both ends of each arc is taken here, inside the try, so the push_backs below
        // never have to grow the vector.
        punti.reserve(2 * static_cast<size_t>(n));
    } catch (const std::bad_alloc&) {
        ScriviLog("CostruisciListaPuntiIniFin: errore di allocazione lista di punti.");
        return punti;
    }
    CString text;
    if (progress) {
        text.Format(QzvectorString(1035).c_str(), title ? title : "");
        progress(text.c_str());
    }
    for (int i = 1; i <= n; ++i) {
        const CArco* a = archi.GetElemento(i);
        double x, y;
        a->GetVertice(1, x, y);
        punti.push_back({x, y, 1, i});
        a->GetVertice(a->NumVertici, x, y);
        punti.push_back({x, y, 0, i});
    }
    if (progress) {
        text.Format(QzvectorString(1036).c_str(), title ? title : "");
        progress(text.c_str());
    }
    // A tolerance-based order (and ends that are not numbers) is no strict
    // weak order: the merge sort stays inside the range all the same.
    std::stable_sort(punti.begin(), punti.end(), [](const PuntoIniFin& a, const PuntoIniFin& b) {
        // Falling back to y when the x values count as equal brings ends at one place next to each
        // other. Ends that compare equal stay in arc order, start before end.
        return !UgualeOrdinato(a.x, b.x) ? MinoreOrdinato(a.x, b.x) : MinoreOrdinato(a.y, b.y);
    });
    return punti;
}

// Entry a of the result holds where arc a's start and end stand in punti. For example, if punti[7]
// is the end of arc 3, then index[3].fine is 7. Slot 0 exists only so that arc numbers can be used
// directly. The positions hold only as long as punti is not reordered.
std::vector<PosizioniIniFin> CostruisciIndicePosizioni(const std::vector<PuntoIniFin>& punti, int numArchi)
{
    std::vector<PosizioniIniFin> index(static_cast<size_t>(std::max(numArchi, 0)) + 1);
    for (size_t k = 0; k < punti.size(); ++k) {
        const int a = punti[k].arco;
        if (a < 1 || a > numArchi) continue;
        (punti[k].inizio ? index[static_cast<size_t>(a)].inizio : index[static_cast<size_t>(a)].fine) =
            static_cast<int>(k);
    }
    return index;
}

int CListaNodi::Rimuovi(int i)
{
    if (i < 1 || i > GetSize()) return -2;
    m_nodi.erase(m_nodi.begin() + (i - 1));
    return -1;
}

// Compacts the nodes in one pass, keeping their order. gone is indexed by node number, so slot 0
// is ignored, and nodes past its end are kept. With nodes A, B, C and gone = {0, 0, 1, 0}, A and C
// remain and C becomes node 2.
void CListaNodi::RimuoviSegnati(const std::vector<char>& gone)
{
    size_t out = 0;
    for (size_t k = 0; k < m_nodi.size(); ++k) {
        if (k + 1 < gone.size() && gone[k + 1]) continue;
        m_nodi[out++] = std::move(m_nodi[k]);
    }
    m_nodi.resize(out);
}

void CListaNodi::GetNodo(int i, double& x, double& y, int& arco, double& angolo, int& conteggio) const
{
    // A number outside the list gives null coordinates and angle, with arc and count 0, so the
    // outputs are set either way.
    if (i < 1 || i > GetSize()) {
        x = y = angolo = kValoreNullo;
        arco = conteggio = 0;
        return;
    }
    const CNodo& n = m_nodi[static_cast<size_t>(i - 1)];
    x = n.x;
    y = n.y;
    arco = n.arco;
    angolo = n.angolo;
    conteggio = n.conteggio;
}

// Sorts by place, and by increasing angle among nodes at the same place, which is the order
// NodoSuccessivo walks. A code other than 217 leaves the list untouched.
void CListaNodi::Ordina(int code)
{
    if (code != 217) return;
    // Nodes within the tolerance of each other compare by angle, which is
    // not transitive over chains of near points; the merge sort never reads
    // outside the range whatever the comparisons answer.
    // PuntiCoincidenti's test, with the tolerance read once for the sort.
    const double t = GetTolleranza();
    std::stable_sort(m_nodi.begin(), m_nodi.end(), [t](const CNodo& a, const CNodo& b) {
        if (std::fabs(a.x - b.x) < t && std::fabs(a.y - b.y) < t) return a.angolo < b.angolo;
        if (!UgualeOrdinato(a.x, b.x)) return MinoreOrdinato(a.x, b.x);
        return MinoreOrdinato(a.y, b.y);
    });
}

// Steps to the next node at (x, y), wrapping round from the last of the group to its first. If
// nodes 4, 5 and 6 coincide, 4 gives 5, 5 gives 6 and 6 gives 4. The answer is 0 when node c has
// no companion there. Coincident nodes must be adjacent, so Ordina has to come first.
int CListaNodi::NodoSuccessivo(int c, double x, double y) const
{
    if (c + 1 <= GetSize() && c + 1 >= 1) {
        // Node c + 1 is at offset c, since the numbers are 1-based.
        const CNodo& next = m_nodi[static_cast<size_t>(c)];
        if (PuntiCoincidenti(next.x, next.y, x, y)) return c + 1;
    }
    int first = c;
    while (first - 1 >= 1) {
        const CNodo& before = m_nodi[static_cast<size_t>(first - 2)];
        if (!PuntiCoincidenti(before.x, before.y, x, y)) break;
        --first;
    }
    return first == c ? 0 : first;
}

// ============================================================ arc ends

int CListaArchi::FineLibera(int i, int start) const
{
    const CArco* a = GetElemento(i);
    if (!a || a->NumVertici < 1) return 1;
    double px, py;
    a->GetVertice(start ? 1 : a->NumVertici, px, py);
    const double T = GetTolleranza();
    for (int q = 1; q <= GetSize(); ++q) {
        const CArco* other = GetElemento(q);
        if (other->Estensione.Disgiunta(a->Estensione)) continue;
        const bool self = q == i;
        for (int j = 1; j < other->NumVertici; ++j) {
            double jx, jy, kx, ky;
            other->GetVertice(j, jx, jy);
            other->GetVertice(j + 1, kx, ky);
            // Only the tested end itself is excluded. The opposite end of the same arc still
            // counts, so a closed arc has no free ends.
            if (PuntiCoincidenti(jx, jy, px, py) && !(self && start && j == 1)) return 0;
            if (PuntiCoincidenti(kx, ky, px, py) && !(self && !start && j + 1 == other->NumVertici)) return 0;
            // The arc's own segment leading to the end is at distance zero from it and would make
            // each end look connected.
            if (self && ((start && j == 1) || (!start && j + 1 == other->NumVertici))) continue;
            if (DistanzaPuntoSegmentoGrezza(px, py, jx, jy, kx, ky) < T) return 0;
        }
    }
    return 1;
}

// Drops the arcs that have at least one unshared end and are no longer than length. It makes a
// single pass, so an arc left dangling by a removal stays. Later arcs move down to fill the gaps,
// which makes arc numbers held by a caller stale, and the list's extent is not recomputed.
int CListaArchi::EliminaArchiDangle(double length, AdvanceCallback progress)
{
    const int n = GetSize();
    if (length <= 0 || n == 0) return -1;
    const CString title = QzvectorString(1041);
    std::vector<PuntoIniFin> ends = CostruisciListaPuntiIniFin(*this, title.c_str(), progress);
    // The list is known to hold arcs here, so an empty result can only be the allocation failure.
    if (ends.empty()) {
        ScriviLog("EliminaArchiDangle: errore di allocazione lista di punti.");
        return -2;
    }
    // NumRecord is borrowed as the dangle mark, so its earlier values are lost and surviving arcs
    // come out with 0 or 1.
    for (auto& a : Elementi) a->NumRecord = 0;
    if (progress) progress(QzvectorString(1042).c_str());
    const int count = static_cast<int>(ends.size());
    CString text;
    for (int k = 0; k < count;) {
        int run = k + 1;
        while (run < count && ends[run].x == ends[k].x && ends[run].y == ends[k].y) ++run;
        // A run of one is an end no other end shares exactly; ends merely within tolerance do not
        // count as joined. A closed arc puts both its ends in one run and so is not marked by
        // itself.
        if (run - k == 1) GetElemento(ends[k].arco)->NumRecord = 1;
        for (int e = k + 1; e <= run; ++e) {
            if (progress && e % 1000 == 0) {
                text.Format(QzvectorString(1043).c_str(), e, count, e * 100.0 / count, '%');
                progress(text.c_str());
            }
        }
        k = run;
    }
    if (progress) progress(QzvectorString(1044).c_str());
    std::vector<std::unique_ptr<CArco>> kept;
    kept.reserve(Elementi.size());
    for (auto& a : Elementi) {
        if (a->NumRecord == 1 && a->CalcolaLunghezza() <= length) continue;
        kept.push_back(std::move(a));
    }
    Elementi.swap(kept);
    Modificato = 1;
    return -1;
}

namespace {

// The arcs by the cells of a uniform grid their extents meet, for the
// search of the vertices near an arc's end. An arc is listed again when its
// extent grows; a cell may list an arc whose extent has since shrunk away,
// so a search still tests each candidate's extent. Arcs whose extents are
// not finite, or would fill too many cells, are candidates everywhere.
class ArcCells {
public:
    // Sizes the cells for about one arc each, but never narrower than the search square, so a
    // search meets few cells. With 100 arcs over 1000 by 1000 and a reach of 5.5, the cell is
    // max(100, 11) = 100 and the grid is 10 by 10.
    ArcCells(const CListaArchi& arcs, double reach)
    {
        CEstensione all;
        for (const auto& a : arcs.Elementi)
            if (Finite(a->Estensione)) {
                all.Estendi(a->Estensione.xmin, a->Estensione.ymin);
                all.Estendi(a->Estensione.xmax, a->Estensione.ymax);
            }
        const double n = std::max<double>(1, arcs.GetSize());
        if (!all.IsVuota()) {
            // The floor keeps the cell size and the counts above zero when the arcs all lie on one
            // vertical or horizontal line.
            const double w = std::max(all.xmax - all.xmin, 1e-9), h = std::max(all.ymax - all.ymin, 1e-9);
            m_cell = std::max({std::sqrt(w * h / n), 2 * reach, 1e-9});
            m_x0 = all.xmin;
            m_y0 = all.ymin;
            m_nx = static_cast<int>(std::min(std::ceil(w / m_cell), 4 * n + 1));
            m_ny = static_cast<int>(std::min(std::ceil(h / m_cell), 4 * n + 1));
            // Keeps the number of cells proportional to the number of arcs, whatever the shape of
            // the extent.
            while (static_cast<double>(m_nx) * m_ny > 4 * n + 16) {
                m_cell *= 2;
                m_nx = std::max(1, static_cast<int>(std::ceil(w / m_cell)));
                m_ny = std::max(1, static_cast<int>(std::ceil(h / m_cell)));
            }
            m_cells.resize(static_cast<size_t>(m_nx) * m_ny);
        }
        for (int i = 1; i <= arcs.GetSize(); ++i) Add(i, arcs.GetElemento(i)->Estensione);
    }

    void Add(int arc, const CEstensione& e)
    {
        if (m_cells.empty() || !Finite(e)) {
            Everywhere(arc);
            return;
        }
        const int i0 = Cell(e.xmin, m_x0, m_nx), i1 = Cell(e.xmax, m_x0, m_nx);
        const int j0 = Cell(e.ymin, m_y0, m_ny), j1 = Cell(e.ymax, m_y0, m_ny);
        // An arc covering, say, 9 by 8 = 72 cells is cheaper to offer to each search than to list
        // in all of them.
        if (static_cast<double>(i1 - i0 + 1) * (j1 - j0 + 1) > 64) {
            Everywhere(arc);
            return;
        }
        for (int j = j0; j <= j1; ++j)
            for (int i = i0; i <= i1; ++i) {
                std::vector<int>& c = m_cells[static_cast<size_t>(j) * m_nx + i];
                // This only stops an immediate repeat; other repeats, left by earlier calls for
                // the same arc, are removed in Near.
                if (c.empty() || c.back() != arc) c.push_back(arc);
            }
    }

    // The arcs listed in the cells the square meets, each once, in
    // increasing order (the order of a scan of the whole list).
    void Near(double xmin, double ymin, double xmax, double ymax, std::vector<int>& out) const
    {
        out.assign(m_everywhere.begin(), m_everywhere.end());
        if (!m_cells.empty()) {
            if (!(std::isfinite(xmin) && std::isfinite(ymin) && std::isfinite(xmax) && std::isfinite(ymax))) {
                // An end that is not a number: every arc, as a scan would.
                out.clear();
                // The grid does not hold the arc count, so -1, which is no arc number, tells the
                // caller to fill in the whole list.
                out.push_back(-1);
                return;
            }
            const int i0 = Cell(xmin, m_x0, m_nx), i1 = Cell(xmax, m_x0, m_nx);
            const int j0 = Cell(ymin, m_y0, m_ny), j1 = Cell(ymax, m_y0, m_ny);
            for (int j = j0; j <= j1; ++j)
                for (int i = i0; i <= i1; ++i) {
                    const std::vector<int>& c = m_cells[static_cast<size_t>(j) * m_nx + i];
                    out.insert(out.end(), c.begin(), c.end());
                }
        }
        // The increasing order matters: AutoSnapDangles keeps the first of equally near vertices,
        // so another order could snap to a different arc.
        std::sort(out.begin(), out.end());
        out.erase(std::unique(out.begin(), out.end()), out.end());
    }

private:
    static bool Finite(const CEstensione& e)
    {
        return !e.IsVuota() && std::isfinite(e.xmin) && std::isfinite(e.xmax) && std::isfinite(e.ymin) &&
               std::isfinite(e.ymax);
    }
    int Cell(double v, double v0, int n) const
    {
        const double f = (v - v0) / m_cell;
        // Written so that a NaN also lands in cell 0, like values before the origin. With origin
        // 0, cell 100 and 10 columns, 250 gives 2 and the far edge, 1000, gives 9. Add and Near
        // share this mapping, so ranges that overlap always share a cell.
        if (!(f > 0)) return 0;
        return std::min(static_cast<int>(f), n - 1);
    }
    void Everywhere(int arc)
    {
        if (std::find(m_everywhere.begin(), m_everywhere.end(), arc) == m_everywhere.end()) m_everywhere.push_back(arc);
    }

    double m_cell = 1, m_x0 = 0, m_y0 = 0;
    int m_nx = 0, m_ny = 0;
    std::vector<std::vector<int>> m_cells;
    std::vector<int> m_everywhere;
};

}  // namespace

// Closes arcs whose two ends lie within distance of each other, and moves other ends onto the
// nearest vertex of another arc within distance, splitting that arc when the vertex is an inner
// one. Each change takes effect at once, so later arcs see the moved geometry and the result
// depends on arc order.
int CListaArchi::AutoSnapDangles(double distance, AdvanceCallback progress, int* snapped)
{
    if (snapped) *snapped = 0;
    if (distance <= 0 || GetSize() == 0) return -1;
    // The box is slightly wider than the distance and only gathers candidates; the exact limit is
    // the squared distance D.
    const double r = 1.1 * distance;
    const double D = distance * distance;
    CString text;
    // The arcs near an end come from a grid, not from a scan of the whole
    // list: the same candidates in the same order, so the same choices.
    ArcCells cells(*this, r);
    std::vector<int> near;
    // The size is read again at each turn, so the halves appended by a split are visited too.
    for (int i = 1; i <= GetSize(); ++i) {
        if (progress && i % 10 == 0) {
            text.Format(QzvectorString(1045).c_str(), i, GetSize(), i * 100.0 / GetSize(), '%');
            progress(text.c_str());
        }
        CArco* a = GetElemento(i);
        const int n = a->NumVertici;
        if (n < 1) continue;
        // An arc that is already closed also enters here, so its ends are never snapped to other
        // arcs, and it is not counted.
        if (DistanzaQuadrata(a->X[0], a->Y[0], a->X[n - 1], a->Y[n - 1]) <= D) {
            // Closing also collapses a two-vertex arc shorter than the
            // distance onto itself, as the operation has always done.
            if (snapped && (a->X[n - 1] != a->X[0] || a->Y[n - 1] != a->Y[0])) ++*snapped;
            a->X[n - 1] = a->X[0];
            a->Y[n - 1] = a->Y[0];
            a->CalcolaEstensione();
            CompletaElemento(i);
            // The grid has to learn of the new extent, or later searches could miss this arc.
            cells.Add(i, GetElemento(i)->Estensione);
            Modificato = 1;
            continue;
        }
        for (int end = 0; end < 2; ++end) {
            a = GetElemento(i);
            const int e = end == 0 ? 0 : a->NumVertici - 1;
            const double ex = a->X[e], ey = a->Y[e];
            double best = 1e300;
            int bestArc = 0, bestVertex = 0;
            cells.Near(ex - r, ey - r, ex + r, ey + r, near);
            if (!near.empty() && near.front() == -1) {
                near.resize(static_cast<size_t>(GetSize()));
                for (int j = 1; j <= GetSize(); ++j) near[static_cast<size_t>(j - 1)] = j;
            }
            for (const int j : near) {
                if (j == i) continue;
                const CArco* other = GetElemento(j);
                if (other->Estensione.Disgiunta(ex - r, ey - r, ex + r, ey + r)) continue;
                for (int k = 0; k < other->NumVertici; ++k) {
                    const double d2 = DistanzaQuadrata(ex, ey, other->X[k], other->Y[k]);
                    // The vertices of a candidate arc are compared even when they lie outside the
                    // box, so the nearest one can still be too far; that is settled below.
                    if (d2 < best) {
                        best = d2;
                        bestArc = j;
                        bestVertex = k + 1;
                    }
                }
            }
            if (bestArc == 0) continue;
            const int o = end == 0 ? a->NumVertici - 1 : 0;
            const CArco* target = GetElemento(bestArc);
            // The coordinates are copied because a split destroys the target arc before they are
            // used.
            const double tx = target->X[bestVertex - 1], ty = target->Y[bestVertex - 1];
            // A nearest vertex at distance zero means the end is already joined. The last test
            // requires this end to be nearer the vertex than the arc's other end is: once the
            // start has moved to a vertex, the other end cannot follow it there and collapse the
            // arc.
            if (!(best > 0 && best <= D && best < DistanzaQuadrata(a->X[o], a->Y[o], tx, ty))) continue;
            // A split makes the meeting point an end of both halves. A target of 5 vertices met at
            // vertex 3 becomes 1 to 3 and 3 to 5, each with the old code and record text.
            if (bestVertex > 1 && bestVertex < target->NumVertici) {
                auto first = std::make_unique<CArco>();
                auto second = std::make_unique<CArco>();
                first->AccodaTratto(*target, 1, bestVertex);
                second->AccodaTratto(*target, bestVertex, target->NumVertici);
                first->SetCodiceRecord(target->Codice, target->Record.c_str());
                second->SetCodiceRecord(target->Codice, target->Record.c_str());
                first->NumRecord = second->NumRecord = target->NumRecord;
                // This half goes straight into the target's slot, so it takes its new id here,
                // while Aggiungi numbers the second. With ProssimoId at 20, they get 20 and 21,
                // and the old id is dropped.
                first->IdUnivoco = ProssimoId++;
                first->CalcolaEstensione();
                second->CalcolaEstensione();
                // Reusing the slot keeps the other arc numbers, and thus the grid's entries,
                // valid.
                Elementi[static_cast<size_t>(bestArc - 1)] = std::move(first);
                Aggiungi(std::move(second));
                CompletaElemento(bestArc);
                CompletaElemento(GetSize());
                cells.Add(bestArc, GetElemento(bestArc)->Estensione);
                cells.Add(GetSize(), GetElemento(GetSize())->Estensione);
                a = GetElemento(i);
            }
            a->X[e] = tx;
            a->Y[e] = ty;
            a->CalcolaEstensione();
            CompletaElemento(i);
            cells.Add(i, GetElemento(i)->Estensione);
            Modificato = 1;
            if (snapped) ++*snapped;
        }
    }
    // The list's extent is not updated during the snapping, so it is rebuilt once from the final
    // arcs.
    Estensione.DaLista(*this);
    return -1;
}
