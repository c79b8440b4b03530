// Polygon dissolve: boundaries between agreeing neighbours go, and the
// polygons are built again from what is left.
#include <atomic>
#include <cstdlib>
#include <string>
#include <vector>

#include "Geometria.h"
#include "GrigliaEstensioni.h"
#include "ListaElementi.h"
#include "PuntoEtichetta.h"
#include "Modulo.h"
#include "Topologia.h"

namespace {

// Set by the caller just before its dissolve, on its own thread: buffers
// of several features dissolve on several threads at once.
thread_local CListaArchi* g_archiConfine = nullptr;
thread_local const TopoLatiArchi* g_latiConfine = nullptr;

bool IsComputed(int type) { return type >= 501 && type <= 999; }

void ReportCount(AdvanceCallback progress, unsigned id, int i, int n)
{
    if (!progress || n <= 0) return;
    CString text;
    text.Format(QzvectorString(id).c_str(), i, n, i * 100.0 / n, '%');
    progress(text.c_str());
}

// The input polygons searched by point through a grid over their extents
// (a scan of all of them for every rebuilt polygon grew with the square of
// the layer).
class Inputs {
public:
    // The holes' extents are brought up to date by DissolviPoligoni first.
    explicit Inputs(const CListaPoligoni& list) : m_list(list), m_holes(list.Elementi.size())
    {
        std::vector<CEstensione> extents;
        extents.reserve(list.Elementi.size());
        for (size_t i = 0; i < list.Elementi.size(); ++i) {
            const CPoligono* p = list.Elementi[i].get();
            extents.push_back(p ? p->Estensione : CEstensione());
            // The holes' extents as the hole list holds them, read once: a
            // dissolved piece may have hundreds of holes, each point tested
            // on it passes them all.
            if (p)
                for (int h = 1; h <= p->NumeroBuchi(); ++h) m_holes[i].push_back(p->GetBuco(h)->Estensione);
        }
        m_grid.Costruisci(extents, 0);
    }
    bool InsideAny(double x, double y, bool strict) const
    {
        return m_grid.Visita(x, y, [&](int i) {
            const CPoligono* p = m_list.Elementi[static_cast<size_t>(i)].get();
            if (!p) return false;
            const int where = PuntoInPoligonoConEstensioni(x, y, *p, m_holes[static_cast<size_t>(i)], strict ? 1 : 0);
            return strict ? where == kDentro : where != kFuori;
        });
    }

private:
    const CListaPoligoni& m_list;
    std::vector<std::vector<CEstensione>> m_holes;
    CGrigliaEstensioni m_grid;
};

bool AllAttributesEqual(const CListaPoligoni& list, int a, int b, bool anyComputed)
{
    if (anyComputed) {
        for (int k = 1; k <= list.GetNumCampi(); ++k) {
            if (IsComputed(list.GetCampo(k)->Tipo)) continue;
            CString va, vb;
            list.GetValore(a, k, va);
            list.GetValore(b, k, vb);
            if (va != vb) return false;
        }
        return true;
    }
    CString ra, rb;
    list.GetRecord(a, ra);
    list.GetRecord(b, rb);
    return ra == rb;
}

}  // namespace

void TopoSetArchiConfine(CListaArchi* arcs, const TopoLatiArchi* sides)
{
    g_archiConfine = arcs;
    g_latiConfine = arcs ? sides : nullptr;
}

int DissolviPoligoni(CListaPoligoni& polygons, int kind, AdvanceCallback progress, int preciseLabels)
{
    if (progress) progress(QzvectorString(1057).c_str());
    bool anyComputed = false;
    for (int k = 1; k <= polygons.GetNumCampi(); ++k)
        if (IsComputed(polygons.GetCampo(k)->Tipo)) anyComputed = true;

    // Label points carry each input polygon's attributes through the rebuild.
    CListaPunti labels{SenzaModello{}};
    std::vector<std::string> named;
    if (kind == -3) {
        labels.CopiaCampi(polygons);
    } else if (kind == -4) {
        for (const std::string& name : TopoGetCampiDissolvenza()) {
            if (const CCampo* c = polygons.TrovaCampo(name.c_str())) {
                labels.AggiungiCampo(*c);
                named.push_back(name);
            }
        }
    }
    const int n = polygons.GetSize();
    // Fresh hole extents: the point tests below skip the holes far from
    // the point (a dissolved layer may be one polygon with hundreds).
    for (auto& p : polygons.Elementi)
        if (p)
            for (int h = 1; h <= p->NumeroBuchi(); ++h) p->GetBuco(h)->CalcolaEstensione();
    for (int g = 1; g <= n; ++g) {
        if (g % 100 == 0) ReportCount(progress, 594, g, n);
        CPoligono* p = polygons.GetElemento(g);
        if (!p) continue;
        if (PuntoInPoligonoConEstensioni(p->PuntoEtichetta.x, p->PuntoEtichetta.y, *p, 1) != kDentro) {
            double x, y;
            p->CalcolaPuntoEtichetta(x, y);
            p->PuntoEtichetta = {x, y};
        }
        auto point = std::make_unique<CPunto>(p->PuntoEtichetta.x, p->PuntoEtichetta.y, kind == 0 ? 0 : p->Codice);
        if (kind == -3) point->Record = p->Record;
        labels.Aggiungi(std::move(point));
        if (kind == -4) {
            for (const std::string& name : named) {
                CString v;
                polygons.GetValore(g, name.c_str(), v);
                labels.SetValore(labels.GetSize(), name.c_str(), v.c_str());
            }
        }
    }
    labels.Estensione.DaLista(labels);
    const Inputs inputs(polygons);

    CListaArchi* precomputed = g_archiConfine;
    const TopoLatiArchi* givenSides = g_latiConfine;
    CListaArchi own{SenzaModello{}};
    CListaPoligoni built;
    CListaArchi* boundary = precomputed;
    CListaPoligoni* H = &built;
    if (precomputed) {
        H = &polygons;
        for (auto& p : polygons.Elementi)
            if (p) p->NumRecord = 1;
    } else {
        own.SvuotaCampi();
        polygons.ConvertiInArchi(own, 0);
        own.AggiungiCampo(CCampo("$$$LPOL$$$", 1, 10, 0));
        own.AggiungiCampo(CCampo("$$$RPOL$$$", 1, 10, 0));
        boundary = &own;
        built.CostruisciDaArchiEtichette(own, labels, 1, 1e300, 0);
        for (int i = 1; i <= built.GetSize(); ++i) {
            if (i % 25 == 0) ReportCount(progress, 1053, i, built.GetSize());
            CPoligono* p = built.GetElemento(i);
            p->NumRecord = inputs.InsideAny(p->PuntoEtichetta.x, p->PuntoEtichetta.y, true) ? 1 : 0;
        }
    }

    // Boundaries between agreeing neighbours go (marked, then removed in one
    // pass: erasing one by one would move the whole tail each time).
    int left = 0, right = 0;
    if (!givenSides) {
        boundary->TrovaCampo("$$$LPOL$$$", &left);
        boundary->TrovaCampo("$$$RPOL$$$", &right);
    }
    std::vector<char> drop(static_cast<size_t>(boundary->GetSize()) + 1, 0);
    for (int i = 1; i <= boundary->GetSize(); ++i) {
        if (i % 25 == 0) ReportCount(progress, 1059, i, boundary->GetSize());
        int L = 0, R = 0;
        if (givenSides) {
            if (static_cast<size_t>(i) < givenSides->size()) {
                L = (*givenSides)[static_cast<size_t>(i)][0];
                R = (*givenSides)[static_cast<size_t>(i)][1];
            }
        } else {
            CString l, r;
            if (left) boundary->GetValore(i, left, l);
            if (right) boundary->GetValore(i, right, r);
            L = static_cast<int>(std::strtol(l.c_str(), nullptr, 10));
            R = static_cast<int>(std::strtol(r.c_str(), nullptr, 10));
        }
        const CPoligono* pl = H->GetElemento(L);
        const CPoligono* pr = H->GetElemento(R);
        bool remove = false;
        if (L > 0 && R > 0 && pl && pr && pl->NumRecord == pr->NumRecord) {
            switch (kind) {
            case 0: remove = true; break;
            case -1: remove = pl->Codice == pr->Codice; break;
            case -3: remove = pl->Codice == pr->Codice && AllAttributesEqual(*H, L, R, anyComputed); break;
            case -4: {
                remove = true;
                for (const std::string& name : named) {
                    CString vl, vr;
                    H->GetValore(L, name.c_str(), vl);
                    H->GetValore(R, name.c_str(), vr);
                    if (vl != vr) remove = false;
                }
                break;
            }
            default: break;
            }
        }
        drop[static_cast<size_t>(i)] = remove ? 1 : 0;
    }
    {
        std::vector<std::unique_ptr<CArco>> kept;
        kept.reserve(boundary->Elementi.size());
        for (size_t k = 0; k < boundary->Elementi.size(); ++k)
            if (!drop[k + 1]) kept.push_back(std::move(boundary->Elementi[k]));
        boundary->Elementi.swap(kept);
        boundary->Modificato = 1;
    }
    boundary->Estensione.DaLista(*boundary);

    CListaPoligoni rebuilt;
    // 2: the precise label points only for the polygons that take a
    // nonzero code, the same as the build would give them (the attributes
    // are assigned from the input labels, not from these).
    TopoCostruisciPoligoni(*boundary, 0, 0, rebuilt, nullptr, preciseLabels == 2 ? 0 : preciseLabels);
    if (progress) progress(QzvectorString(1056).c_str());
    rebuilt.AssegnaAttributiDaEtichette(labels, 0);
    if (preciseLabels == 2) {
        for (auto& p : rebuilt.Elementi) {
            if (!p || p->Codice == 0) continue;
            double x, y;
            PuntoEtichettaPoligono(*p, x, y, 1);
            p->PuntoEtichetta = {x, y};
        }
    }
    {
        std::vector<std::unique_ptr<CPoligono>> kept;
        for (size_t k = 0; k < rebuilt.Elementi.size(); ++k) {
            if ((k + 1) % 25 == 0) ReportCount(progress, 1053, static_cast<int>(k + 1), rebuilt.GetSize());
            auto& p = rebuilt.Elementi[k];
            if (inputs.InsideAny(p->PuntoEtichetta.x, p->PuntoEtichetta.y, false)) kept.push_back(std::move(p));
        }
        rebuilt.Elementi.swap(kept);
    }

    polygons.Elementi.swap(rebuilt.Elementi);
    polygons.CopiaCampi(labels);
    polygons.ProssimoId = rebuilt.ProssimoId;
    polygons.ListaEtichette = nullptr;
    for (auto& p : polygons.Elementi) p->IndiceEtichetta = 0;
    polygons.Estensione.DaLista(polygons);
    polygons.Modificato = 1;
    g_archiConfine = nullptr;
    g_latiConfine = nullptr;
    return -1;
}
