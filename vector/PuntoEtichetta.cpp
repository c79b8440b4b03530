#include "PuntoEtichetta.h"

#include <algorithm>
#include <memory>

#include "Arco.h"
#include "Geometria.h"
#include "ListaElementi.h"
#include "Poligono.h"

namespace {

void CentroEstensione(const CEstensione& e, double& x, double& y)
{
    x = (e.xmin + e.xmax) / 2;
    y = (e.ymin + e.ymax) / 2;
}

// Where the segment (x0, y0)-(x1, y1) meets the line y = a: its start when
// it lies on the line, its end when only the end does.
inline void IncrocioSegmento(std::vector<CIntersezione>& out, double x0, double y0, double x1, double y1, double a)
{
    if (y0 != a) {
        if (y1 == a) out.push_back({x1, a});
        else if ((y0 < a && y1 > a) || (y0 > a && y1 < a))
            out.push_back({x0 + (a - y0) / (y1 - y0) * (x1 - x0), a});
    } else {
        out.push_back({x0, a});
    }
}

void IntersezioniAnello(std::vector<CIntersezione>& out, const CPoligono& p, double a)
{
    for (int i = 1; i < p.NumVertici; ++i) IncrocioSegmento(out, p.X[i - 1], p.Y[i - 1], p.X[i], p.Y[i], a);
}

// IntersezioniAnello for several lines at once: the same crossings, line
// after line for each segment.
void IntersezioniLinee(std::vector<CIntersezione>& out, const CPoligono& p, const double* at, int lines)
{
    const double lo = at[0], hi = at[lines - 1];
    for (int i = 1; i < p.NumVertici; ++i) {
        const double y0 = p.Y[i - 1], y1 = p.Y[i];
        // A segment wholly above or below every line crosses none.
        if ((y0 < lo && y1 < lo) || (y0 > hi && y1 > hi)) continue;
        const double x0 = p.X[i - 1], x1 = p.X[i];
        for (int k = 0; k < lines; ++k) IncrocioSegmento(out, x0, y0, x1, y1, at[k]);
    }
}

// IntersezioniScansione for several lines: the ring's, then its holes'.
void IntersezioniScansioneLinee(std::vector<CIntersezione>& out, const CPoligono& p, const double* at, int lines)
{
    IntersezioniLinee(out, p, at, lines);
    for (int h = 1; h <= p.NumeroBuchi(); ++h) IntersezioniScansioneLinee(out, *p.GetBuco(h), at, lines);
}

}  // namespace

int IntersezioniScansione(std::vector<CIntersezione>& crossings, const CPoligono& p, double y)
{
    IntersezioniAnello(crossings, p, y);
    for (int h = 1; h <= p.NumeroBuchi(); ++h) IntersezioniScansione(crossings, *p.GetBuco(h), y);
    return p.NumeroBuchi();
}

double DistanzaDalBordo(double x, double y, const CPoligono& p)
{
    const int where = PuntoInPoligono(x, y, p, 1);
    if (where == kFuori) return -1;
    if (where == kSulBordo || p.NumVertici <= 2) return 0;
    double best = 1e300;
    auto ring = [&](const CPoligono& r) {
        for (int k = 0; k + 1 < r.NumVertici; ++k) {
            best = std::min(best, Distanza(x, y, r.X[k], r.Y[k]));
            best = std::min(best, DistanzaPuntoSegmento(x, y, r.X[k], r.Y[k], r.X[k + 1], r.Y[k + 1]));
        }
    };
    ring(p);
    for (int h = 1; h <= p.NumeroBuchi(); ++h) ring(*p.GetBuco(h));
    return best;
}

int PuntoEtichettaPoligono(const CPoligono& p, double& x, double& y, int precise)
{
    const int n = p.NumVertici;
    // Every point tried below is tested on the same polygon: its holes'
    // boxes, measured once, spare the winding round the holes far away.
    const std::vector<CEstensione> holes = EstensioniBuchi(p);
    if (n >= 2 && n <= 5 && p.NumeroBuchi() == 0) {
        double sx = 0, sy = 0;
        for (int i = 0; i + 1 < n; ++i) {
            sx += p.X[i];
            sy += p.Y[i];
        }
        const double mx = sx / (n - 1), my = sy / (n - 1);
        if (PuntoInPoligonoConEstensioni(mx, my, p, holes, 1) == kDentro) {
            x = mx;
            y = my;
            return -1;
        }
    }
    const int lines = precise ? 8 : 4;
    CEstensione e = p.Estensione;
    if (e.IsVuota()) e.DaPoligono(p);
    const double w = e.xmax - e.xmin;
    const double h = e.ymax - e.ymin;
    CentroEstensione(e, x, y);
    const double T = GetTolleranza();
    if (e.IsVuota() || w < T || h < T) return -1;

    std::vector<CIntersezione> crossings;
    {
        // The crossings of all the lines in one pass over each ring (the
        // order they come in does not matter: they are sorted below). A
        // hole whose box no line reaches has none.
        double at[8];
        for (int k = 1; k <= lines; ++k) at[k - 1] = e.ymin + k * h / lines;
        IntersezioniLinee(crossings, p, at, lines);
        for (int b = 1; b <= p.NumeroBuchi(); ++b) {
            const CPoligono& hole = *p.GetBuco(b);
            const CEstensione& box = holes[static_cast<size_t>(b - 1)];
            if (hole.NumeroBuchi() == 0 && !box.IsVuota() && (box.ymax < at[0] || box.ymin > at[lines - 1])) continue;
            IntersezioniScansioneLinee(crossings, hole, at, lines);
        }
        // A crossing that is not a number sorts by where it comes: then they
        // come line by line, as one line at a time gives them.
        if (std::any_of(crossings.begin(), crossings.end(), [](const CIntersezione& c) { return c.x != c.x; })) {
            crossings.clear();
            for (int k = 1; k <= lines; ++k) IntersezioniScansione(crossings, p, at[k - 1]);
        }
    }
    if (crossings.empty()) return -1;
    std::sort(crossings.begin(), crossings.end(), [](const CIntersezione& a, const CIntersezione& b) {
        return a.y != b.y ? a.y < b.y : a.x < b.x;
    });
    const double g = std::min(w, h);

    // Distances are measured on a thinned copy of a long ring: the label
    // point needs a place far from the boundary, not the exact distance.
    CPoligono semplificato;
    const CPoligono* misura = &p;
    if (precise && n > 20) {
        CArco arco;
        p.ConvertiInArco(arco, 1);
        arco.Generalizza(0.05 * g);
        for (int i = 0; i < arco.NumVertici; ++i) semplificato.Aggiungi(arco.X[i], arco.Y[i]);
        if (arco.NumVertici > 0) semplificato.Aggiungi(arco.X[0], arco.Y[0]);
        semplificato.CalcolaEstensione();
        misura = &semplificato;
    }

    // Each candidate is tested on the polygon: a ring of many vertices
    // tested often winds the candidates through an index of its segments
    // by bands of y (the same answers), after the holes as the plain test
    // takes them.
    std::unique_ptr<CIndiceAnello> index;
    int asked = 0;
    auto where = [&](double px, double py) {
        if (n < 64 || ++asked < 4) return PuntoInPoligonoConEstensioni(px, py, p, holes, 1);
        for (int b = 1; b <= p.NumeroBuchi(); ++b) {
            const CEstensione& box = holes[static_cast<size_t>(b - 1)];
            if (!box.IsVuota() && (px < box.xmin || px > box.xmax || py < box.ymin || py > box.ymax)) continue;
            const int r = PuntoInPoligono(px, py, *p.GetBuco(b), 1);
            if (r == kDentro) return static_cast<int>(kFuori);
            if (r == kSulBordo) return static_cast<int>(kSulBordo);
        }
        if (!index) index = std::make_unique<CIndiceAnello>(p);
        return index->PuntoInAnello(px, py, 1);
    };
    double bestScore = -1e300;
    double minGap = 0;
    bool taken = false;
    for (size_t i = 1; i < crossings.size(); ++i) {
        if (crossings[i].y != crossings[i - 1].y) continue;
        const double gap = crossings[i].x - crossings[i - 1].x;
        if (gap < minGap) continue;
        const double mx = (crossings[i].x + crossings[i - 1].x) / 2;
        const double my = crossings[i].y;
        if (where(mx, my) != kDentro) continue;
        const double score = precise ? DistanzaDalBordo(mx, my, *misura) : gap;
        if (score > bestScore) {
            x = mx;
            y = my;
            bestScore = score;
            minGap = 0.8 * gap;
            taken = true;
        }
    }
    if (!taken) CentroEstensione(e, x, y);
    return -1;
}

CIndiceEtichette::CIndiceEtichette(const CListaPunti& punti)
{
    m_voci.reserve(static_cast<size_t>(punti.GetSize()));
    for (int i = 1; i <= punti.GetSize(); ++i) {
        const CPunto* p = punti.GetElemento(i);
        m_voci.push_back({p->X, p->Y, i});
    }
    std::sort(m_voci.begin(), m_voci.end(), [](const Voce& a, const Voce& b) { return a.x < b.x; });
}

void CIndiceEtichette::Finestra(double xmin, double xmax, int& first, int& last) const
{
    auto byX = [](double v, const Voce& e) { return v < e.x; };
    first = static_cast<int>(std::upper_bound(m_voci.begin(), m_voci.end(), xmin, byX) - m_voci.begin());
    last = static_cast<int>(std::upper_bound(m_voci.begin(), m_voci.end(), xmax, byX) - m_voci.begin()) - 1;
}

int CIndiceEtichette::GetVoce(int k, double& x, double& y, int& indice) const
{
    if (k < 0 || k >= GetCount()) return 0;
    const Voce& v = m_voci[static_cast<size_t>(k)];
    x = v.x;
    y = v.y;
    indice = v.indice;
    return 1;
}
