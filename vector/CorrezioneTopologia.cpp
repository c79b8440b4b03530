// Correction of a polygon shapefile in place: the rings are cleaned into
// arc-node topology, the faces rebuilt, and every face covered by an input
// polygon is kept with that polygon's attributes. Where input polygons
// overlap, the face takes the attributes of the first of them in the file
// (the lowest record). Nothing of the input area is dropped: each input
// polygon must be tiled by the faces it covers, to the tolerance, or the
// correction is refused and the file left as it was. The result is written
// beside the input and moved over it only once complete.
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "AttributiDbf.h"
#include "Geometria.h"
#include "ListaElementi.h"
#include "PathResolve.h"
#include "ShapefileTopologia.h"
#include "Topologia.h"

namespace fs = std::filesystem;

namespace {

constexpr double kCorrectionTolerance = 1e-7;

std::string Member(const std::string& path, const char* extension)
{
    return vortana::ResolvePath(CambiaEstensione(path.c_str(), extension).c_str()).string();
}

// Input polygons by the cells of a uniform grid their extents meet, for the
// polygons that may hold a point.
class CoverIndex {
public:
    explicit CoverIndex(const CListaPoligoni& polygons) : m_polygons(polygons)
    {
        m_extent.DaLista(polygons);
        const int n = polygons.GetSize();
        m_side = std::max(1, static_cast<int>(std::sqrt(static_cast<double>(n))));
        m_cells.resize(static_cast<size_t>(m_side) * static_cast<size_t>(m_side));
        if (m_extent.IsVuota()) return;
        m_w = (m_extent.xmax - m_extent.xmin) / m_side;
        m_h = (m_extent.ymax - m_extent.ymin) / m_side;
        for (int i = 1; i <= n; ++i) {
            const CEstensione& e = polygons.GetElemento(i)->Estensione;
            if (e.IsVuota()) continue;
            const int x0 = Cell(e.xmin, m_extent.xmin, m_w), x1 = Cell(e.xmax, m_extent.xmin, m_w);
            const int y0 = Cell(e.ymin, m_extent.ymin, m_h), y1 = Cell(e.ymax, m_extent.ymin, m_h);
            for (int cx = x0; cx <= x1; ++cx)
                for (int cy = y0; cy <= y1; ++cy) m_cells[Index(cx, cy)].push_back(i);
        }
    }

    // Every input polygon (1-based, increasing) holding the point inside.
    void Covering(double x, double y, std::vector<int>& out) const
    {
        out.clear();
        if (m_extent.IsVuota() || x < m_extent.xmin || x > m_extent.xmax || y < m_extent.ymin || y > m_extent.ymax)
            return;
        for (int i : m_cells[Index(Cell(x, m_extent.xmin, m_w), Cell(y, m_extent.ymin, m_h))]) {
            const CPoligono& p = *m_polygons.GetElemento(i);
            const CEstensione& e = p.Estensione;
            if (x < e.xmin || x > e.xmax || y < e.ymin || y > e.ymax) continue;
            if (PuntoInPoligono(x, y, p, 1) == kDentro) out.push_back(i);
        }
    }

private:
    int Cell(double v, double origin, double size) const
    {
        if (!(size > 0)) return 0;
        return std::clamp(static_cast<int>((v - origin) / size), 0, m_side - 1);
    }
    size_t Index(int cx, int cy) const { return static_cast<size_t>(cx) * static_cast<size_t>(m_side) + cy; }

    const CListaPoligoni& m_polygons;
    CEstensione m_extent;
    int m_side = 1;
    double m_w = 0, m_h = 0;
    std::vector<std::vector<int>> m_cells;
};

bool Finite(const CPoligono& p)
{
    for (int k = 0; k < p.NumVertici; ++k)
        if (!std::isfinite(p.X[static_cast<size_t>(k)]) || !std::isfinite(p.Y[static_cast<size_t>(k)])) return false;
    for (int h = 1; h <= p.NumeroBuchi(); ++h)
        if (!Finite(*p.GetBuco(h))) return false;
    return true;
}

double Perimeter(const CPoligono& p)
{
    double length = p.CalcolaPerimetro();
    for (int h = 1; h <= p.NumeroBuchi(); ++h) length += Perimeter(*p.GetBuco(h));
    return length;
}

// Whether the polygon's rings cross themselves or each other: cleaning them
// alone splits some segment or joins a ring to another.
bool RingsCross(const CPoligono& p)
{
    CListaPoligoni one;
    one.Aggiungi(std::make_unique<CPoligono>(p));
    CListaArchi arcs;
    arcs.SvuotaCampi();
    one.ConvertiInArchi(arcs, 0);
    const int before = arcs.NumeroSegmenti();
    const int rings = arcs.GetSize();
    TopoPuliziaGeometria(arcs, 0, nullptr);
    int closed = 0;
    for (const auto& a : arcs.Elementi)
        if (a->NumVertici > 2 && a->X.front() == a->X.back() && a->Y.front() == a->Y.back()) ++closed;
    return arcs.NumeroSegmenti() > before || closed != rings;
}

void Say(char* message, const char* text)
{
    // The caller's buffer holds at least 40 characters.
    if (message) std::snprintf(message, 40, "%s", text);
}

// The members of a shapefile written under one stem, moved over another's.
bool MoveOver(const std::string& from, const std::string& to)
{
    std::error_code ec;
    for (const char* ext : {".dbf", ".shx", ".shb", ".shp"}) {
        const std::string source = Member(from, ext), target = Member(to, ext);
        if (!fs::exists(source, ec)) {
            // No label-point file this time: an old one would describe other
            // polygons.
            if (std::string(ext) == ".shb") fs::remove(target, ec);
            continue;
        }
        fs::rename(source, target, ec);
        if (ec) return false;
    }
    fs::remove(Member(to, ".sbn"), ec);
    fs::remove(Member(to, ".sbx"), ec);
    return true;
}

void RemoveMembers(const std::string& stem)
{
    std::error_code ec;
    for (const char* ext : {".dbf", ".shx", ".shb", ".shp", ".sbn", ".sbx"}) fs::remove(Member(stem, ext), ec);
}

}  // namespace

int Qzvector_CorrectTopology(const char* path, char* message)
{
    CListaPoligoni polygons;
    if (!path || LoadFromShape(polygons, path) != -1) {
        Say(message, "Input shapefile dosn't contain polygons");
        return 0;
    }
    CString text;
    for (int i = 1; i <= polygons.GetSize(); ++i) {
        CPoligono& p = *polygons.GetElemento(i);
        if (!Finite(p)) {
            text.Format("Invalid coordinates in polygon %d", p.NumRecord);
            Say(message, text.c_str());
            return 0;
        }
        p.CalcolaEstensione();
    }

    CListaArchi arcs;
    arcs.SvuotaCampi();
    polygons.ConvertiInArchi(arcs, 0);
    SetTolleranza(kCorrectionTolerance);
    CListaPoligoni faces;
    faces.CostruisciDaArchi(arcs, 0, 0);

    // Each face goes to the input polygons holding a point inside it.
    const CoverIndex index(polygons);
    std::vector<double> covered(static_cast<size_t>(polygons.GetSize()) + 1, 0.0);
    std::vector<int> owner(static_cast<size_t>(faces.GetSize()) + 1, 0), holders;
    for (int f = 1; f <= faces.GetSize(); ++f) {
        CPoligono& face = *faces.GetElemento(f);
        double x, y;
        face.CalcolaPuntoEtichetta(x, y);
        face.PuntoEtichetta = {x, y};
        face.Superficie = face.CalcolaArea();
        index.Covering(x, y, holders);
        for (int i : holders) covered[static_cast<size_t>(i)] += face.Superficie;
        if (!holders.empty()) owner[static_cast<size_t>(f)] = holders.front();
    }
    for (int i = 1; i <= polygons.GetSize(); ++i) {
        const CPoligono& p = *polygons.GetElemento(i);
        const double area = p.CalcolaArea();
        const double slack = 1e-9 * std::fabs(area) + 8 * kCorrectionTolerance * Perimeter(p) + 1e-12;
        if (std::fabs(covered[static_cast<size_t>(i)] - area) <= slack) continue;
        if (RingsCross(p)) text.Format("Ring crosses itself in polygon %d", p.NumRecord);
        else text.Format("Area not kept in polygon %d", p.NumRecord);
        Say(message, text.c_str());
        return 0;
    }

    // The kept faces in the order of their owners, as the records were.
    std::vector<int> order;
    for (int f = 1; f <= faces.GetSize(); ++f)
        if (owner[static_cast<size_t>(f)] > 0) order.push_back(f);
    std::stable_sort(order.begin(), order.end(),
                     [&](int a, int b) { return owner[static_cast<size_t>(a)] < owner[static_cast<size_t>(b)]; });
    CListaPoligoni result;
    result.CopiaCampi(polygons);
    result.HaZ = polygons.HaZ;
    result.HaM = polygons.HaM;
    for (int f : order) {
        const CPoligono& source = *polygons.GetElemento(owner[static_cast<size_t>(f)]);
        auto face = std::make_unique<CPoligono>(*faces.GetElemento(f));
        face->Codice = source.Codice;
        face->Record = source.Record;
        face->NumRecord = source.NumRecord;
        result.Aggiungi(std::move(face));
    }
    for (int i = 1; i <= result.GetSize(); ++i) result.CompletaElemento(i);
    result.Estensione.DaLista(result);

    // Written whole beside the input, flagged, then moved over it.
    std::string stem = CambiaEstensione(path, "").c_str();
    stem += "_qzcorrect" + std::to_string(static_cast<long>(::getpid()));
    SetScriviCodice(0);
    const int written = ScriviShapePoligoni(stem.c_str(), result);
    SetScriviCodice(1);
    if (written != -1) {
        RemoveMembers(stem);
        Say(message, "Cannot overwrite input shapefile");
        return 0;
    }
    if (!Qzvector_SetTopologyOK(CambiaEstensione(stem.c_str(), ".shp").c_str())) {
        RemoveMembers(stem);
        return 0;
    }
    if (!MoveOver(stem, path)) {
        RemoveMembers(stem);
        Say(message, "Cannot overwrite input shapefile");
        return 0;
    }
    return 1;
}
