/*
 * Checks the attribute tables of the geometry lists, their sorting and searching, and the end and
 * node handling of arcs, on small shapes whose results can be worked out by hand. Arc and Ring
 * build the elements, and the fixture clears the template files that new lists load their fields
 * from, so a test starts without arc or point fields unless it writes a template itself. List
 * positions, fields and vertex numbers passed to methods count from 1, while the X and Y arrays
 * count from 0.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "Geometria.h"
#include "Home.h"
#include "ListaElementi.h"
#include "ListaNodi.h"

namespace fs = std::filesystem;

namespace {

// Space is allocated before the vertices are set, and the extent is computed last, when the
// coordinates are final.
std::unique_ptr<CArco> Arc(const std::vector<std::pair<double, double>>& pts)
{
    auto a = std::make_unique<CArco>();
    a->Alloca(static_cast<int>(pts.size()), 0, 0);
    for (size_t i = 0; i < pts.size(); ++i) a->SetVertice(static_cast<int>(i + 1), pts[i].first, pts[i].second);
    a->CalcolaEstensione();
    return a;
}

// Takes the corners without the closing point and adds the first one again itself, so pts must not
// be empty.
std::unique_ptr<CPoligono> Ring(const std::vector<std::pair<double, double>>& pts)
{
    auto p = std::make_unique<CPoligono>();
    for (const auto& [x, y] : pts) p->Aggiungi(x, y);
    p->Aggiungi(pts.front().first, pts.front().second);
    p->CalcolaEstensione();
    return p;
}

// Template files left by an earlier run would put extra fields into the lists, so they are removed
// before as well as after each test. Removing a file that does not exist is no error.
class Attributes : public ::testing::Test {
protected:
    void SetUp() override
    {
        SetTolleranza(1e-5);
        fs::create_directories(vortana::DataFolder());
        fs::remove(vortana::DataFolder() / "archi.att");
        fs::remove(vortana::DataFolder() / "punti.att");
    }
    void TearDown() override
    {
        fs::remove(vortana::DataFolder() / "archi.att");
        fs::remove(vortana::DataFolder() / "punti.att");
    }
};

}  // namespace

TEST_F(Attributes, FixedWidthRecordsReadAndWriteByIndexAndName)
{
    CListaArchi list;
    list.AggiungiCampo(CCampo("NOME", 0, 10, 0));
    list.AggiungiCampo(CCampo("VAL", 1, 8, 2));
    list.Aggiungi(Arc({{0, 0}, {1, 0}}));
    list.GetElemento(1)->Codice = 42;

    // VAL has width 8 and 2 decimals, so 3.14159 is stored as 3.14 followed by four blanks. It
    // sits after the ten blanks of the still empty NOME, and the record is 18 characters long.
    EXPECT_EQ(list.SetValore(1, 2, "3.14159"), 1);
    CString record;
    list.GetRecord(1, record);
    EXPECT_EQ(std::string(record.c_str()), std::string(10, ' ') + "3.14    ");
    CString value;
    EXPECT_EQ(list.GetValore(1, 2, value), 1);
    EXPECT_STREQ(value.c_str(), "3.14");
    EXPECT_EQ(list.SetValore(1, "nome", "Rossi"), 1);
    list.GetRecord(1, record);
    EXPECT_EQ(std::string(record.c_str()), "Rossi     3.14    ");
    // The text has 20 characters and the field 10, so the rest is cut off and the call still
    // reports 1.
    EXPECT_EQ(list.SetValore(1, 1, "un nome troppo lungo"), 1);
    EXPECT_EQ(list.GetValore(1, "NOME", value), 1);
    EXPECT_STREQ(value.c_str(), "un nome tr");
    EXPECT_EQ(list.SetValore(1, 2, "abc"), 1);  // not a number: 0
    list.GetValore(1, 2, value);
    EXPECT_STREQ(value.c_str(), "0.00");

    // A column past the end of a short record reads empty.
    list.SetRecord(1, "abc");
    // VAL starts after 10 characters and the record has only 3, yet the read still counts as done.
    EXPECT_EQ(list.GetValore(1, 2, value), 1);
    EXPECT_TRUE(value.IsEmpty());

    // Names of ordinary fields are matched without regard to case, but the built-in Codice must be
    // spelt exactly; 0 means not found.
    EXPECT_EQ(list.IndiceCampo("val"), 2);
    EXPECT_EQ(list.IndiceCampo("codice"), 0);
    EXPECT_EQ(list.IndiceCampo("Codice"), CODICE_CAMPO);
    EXPECT_EQ(list.IndiceCampo("QZVELKUNIQUEID"), UNIQUEID_CAMPO);
    EXPECT_EQ(list.TipoCampo(CODICE_CAMPO), 1);
    EXPECT_EQ(list.TipoCampo(3), -2);
    // This pseudo-field has no place in the record: reading and writing it go to the element's own
    // Codice, set to 42 above.
    list.GetValore(1, CODICE_CAMPO, value);
    EXPECT_STREQ(value.c_str(), "42");
    EXPECT_EQ(list.SetValore(1, CODICE_CAMPO, "77"), 1);
    EXPECT_EQ(list.GetCodice(1), 77);
    // Positions or fields out of range give 0 and no change: the list has one element and two
    // fields.
    EXPECT_EQ(list.GetValore(2, 1, value), 0);
    EXPECT_EQ(list.SetValore(0, 1, "x"), 0);
    EXPECT_EQ(list.SetValore(1, 9, "x"), 0);
    EXPECT_EQ(CListaElementi::CodiceCalcolato("Lunghezza"), 501);
    EXPECT_EQ(CListaElementi::CodiceCalcolato("lunghezza"), 0);
}

TEST_F(Attributes, ComputedFieldsAndDefaults)
{
    CListaArchi arcs;
    arcs.AggiungiCampo(CCampo("Lunghezza", 501, 25, 10));
    arcs.AggiungiCampo(CCampo("ID", 510, 10, 0));
    arcs.AggiungiCampo(CCampo("NOTE", 0, 6, 0, "%%n.d.%%"));
    arcs.AggiungiCampo(CCampo("ALTRO", 0, 6, 0, "%%x%%"));
    arcs.Aggiungi(Arc({{0, 0}, {7.5, 0}, {7.5, 5}}));
    // Set before CompletaElemento, to show that a default between %% signs fills a blank field but
    // does not replace a value already there.
    arcs.SetValore(1, 4, "mio");
    arcs.CompletaElemento(1);
    CString v, record;
    arcs.GetRecord(1, record);
    // The length is 7.5 + 5 = 12.5, written with 10 decimals and padded to the width of 25.
    EXPECT_EQ(std::string(record.c_str()).substr(0, 25), "12.5000000000            ");
    arcs.GetValore(1, "ID", v);
    EXPECT_STREQ(v.c_str(), "1");
    arcs.GetValore(1, "NOTE", v);
    EXPECT_STREQ(v.c_str(), "n.d.");
    arcs.GetValore(1, "ALTRO", v);
    EXPECT_STREQ(v.c_str(), "mio");

    CListaPoligoni polys;
    polys.AggiungiCampo(CCampo("Lunghezza", 501, 25, 10));
    polys.AggiungiCampo(CCampo("Area", 504, 25, 10));
    polys.Aggiungi(Ring({{0, 0}, {0, 2}, {3, 2}, {3, 0}}));
    // The length type stays blank for a polygon, while the area type gives 2 * 3 = 6.
    polys.CompletaElemento(1);
    polys.GetValore(1, 1, v);
    EXPECT_TRUE(v.IsEmpty());
    polys.GetValore(1, 2, v);
    EXPECT_STREQ(v.c_str(), "6.0000000000");
}

TEST_F(Attributes, TemplatesDefineFieldsWithDomainsAndText)
{
    {
        std::ofstream out(vortana::DataFolder() / "archi.att");
        // The columns are name, type, width, decimals, number of domain lines, number of text
        // lines and description. The two counts tell the reader how many following lines belong to
        // the field: here 2 and 1.
        char header[128];
        std::snprintf(header, sizeof header, "%-20s %4d %3d %2d %3d %2d %s\n", "Tipo", 1, 10, 0, 2, 1, "Tipo di strada");
        // A domain line splits into value and label at a comma or at a blank; the text line loses
        // its outer blanks.
        out << header << "1,Statale\n2 Provinciale\n  nota in fondo  \n";
        // Type 501 is computed, so its width 5 and decimals 0 give way to 25 and 10.
        std::snprintf(header, sizeof header, "%-20s %4d %3d %2d %3d %2d %s\n", "Len", 501, 5, 0, 1, 0, "lunghezza");
        out << header << "solo\n";
        // Two names that differ only in case end up as one field.
        std::snprintf(header, sizeof header, "%-20s %4d %3d %2d %3d %2d\n", "Join.extra", 0, 5, 0, 0, 0);
        out << header;
        std::snprintf(header, sizeof header, "%-20s %4d %3d %2d %3d %2d\n", "join.extra", 0, 5, 0, 0, 0);
        out << header;
        // A header whose numbers cannot be read ends the loading, so Dopo after it is not taken
        // and three fields remain.
        out << "Rotto               abc\n";
        std::snprintf(header, sizeof header, "%-20s %4d %3d %2d %3d %2d\n", "Dopo", 0, 5, 0, 0, 0);
        out << header;
    }
    CListaArchi list;
    ASSERT_EQ(list.GetNumCampi(), 3);
    const CCampo* tipo = list.GetCampo(1);
    EXPECT_STREQ(tipo->Nome.c_str(), "Tipo");
    EXPECT_EQ(tipo->Tipo, 1);
    EXPECT_EQ(tipo->Larghezza, 10);
    EXPECT_STREQ(tipo->Descrizione.c_str(), "Tipo di strada");
    ASSERT_EQ(tipo->Valori.GetSize(), 2);
    EXPECT_STREQ(tipo->Etichette[0].c_str(), "Statale");
    EXPECT_STREQ(tipo->Valori[1].c_str(), "2");
    EXPECT_STREQ(tipo->Testo.c_str(), "nota in fondo");
    EXPECT_EQ(list.GetCampo(2)->Larghezza, 25);
    EXPECT_EQ(list.GetCampo(2)->Decimali, 10);
    EXPECT_EQ(list.GetCampo(2)->Valori.GetSize(), 0);  // one token only
    EXPECT_STREQ(list.GetCampo(3)->Nome.c_str(), "join.extra");

    // Emptying reloads the template; a point list has its own (none here).
    list.GetCampo(1)->Larghezza = 3;
    list.EliminaTutti();
    EXPECT_EQ(list.GetCampo(1)->Larghezza, 10);
    CListaPunti points;
    EXPECT_EQ(points.GetNumCampi(), 0);

    CListaArchi other;
    other.SvuotaCampi();
    other.AggiungiCampo(CCampo("NOME", 0, 5, 0));
    CListaArchi target;
    target.SvuotaCampi();
    target.AggiungiCampo(CCampo("Nome", 0, 5, 0));
    // NOME and Nome count as the same field, so nothing is added.
    target.UnisciCampi(other);
    EXPECT_EQ(target.GetNumCampi(), 1);
    // A template that cannot be opened gives -2 and still leaves the list without fields.
    EXPECT_EQ(target.CaricaModelloCampi("/no/such/file.att"), -2);
    EXPECT_EQ(target.GetNumCampi(), 0);
}

TEST_F(Attributes, ListOperationsSortFindAndTest)
{
    CListaArchi arcs;
    arcs.Aggiungi(std::make_unique<CArco>());
    arcs.Aggiungi(Arc({{5, 1}, {6, 1}}));
    arcs.Aggiungi(Arc({{2, 9}, {3, 1}}));
    arcs.Aggiungi(Arc({{2, 3}, {3, 1}}));
    arcs.GetElemento(4)->NumRecord = -1;
    // The arc with NumRecord -1 goes behind the ordinary ones, although its x of 2 is below 5, and
    // the arc without vertices comes last.
    arcs.Ordina(217);
    EXPECT_EQ(arcs.GetElemento(1)->Y[0], 9);
    EXPECT_EQ(arcs.GetElemento(2)->X[0], 5);
    EXPECT_EQ(arcs.GetElemento(3)->NumRecord, -1);
    EXPECT_EQ(arcs.GetElemento(4)->NumVertici, 0);
    // Three arcs of one segment each; the empty arc adds nothing.
    EXPECT_EQ(arcs.NumeroSegmenti(), 3);
    EXPECT_EQ(arcs.Rimuovi(9, 1), -2);
    EXPECT_EQ(arcs.Inserisci(6, CArco(), 0), -2);
    EXPECT_EQ(arcs.Inserisci(1, *Arc({{0, 0}, {1, 1}}), 1), -1);
    // The id does not follow the position: the fifth arc added gets 5 although it stands first.
    EXPECT_EQ(arcs.GetIdUnivoco(1), 5);

    CListaPoligoni polys;
    polys.Aggiungi(Ring({{0, 0}, {0, 2}, {2, 2}, {2, 0}}));
    polys.Aggiungi(Ring({{2, 0}, {2, 5}, {4, 5}, {4, 0}}));
    CPoligono* found = nullptr;
    int index = 0;
    // The point (2, 1) lies on the edge the two polygons share. The plain search wants it strictly
    // inside and gives -2; the other one accepts the boundary and gives -1, for found.
    EXPECT_EQ(polys.TrovaPoligono(2, 1, &found, &index, 0), -2);
    EXPECT_EQ(polys.TrovaPoligonoNonEsterno(2, 1, &found, &index, 0), -1);
    EXPECT_EQ(index, 2);
    EXPECT_EQ(polys.TrovaPoligono(1, 1, &found, &index, 0), -1);
    EXPECT_EQ(index, 1);
    polys.Ordina(210);
    EXPECT_EQ(polys.GetElemento(1)->Estensione.ymax, 5);
    // Ring leaves Superficie unset, so the areas are entered by hand; code 203 then sorts them
    // upwards.
    polys.GetElemento(1)->Superficie = 10;
    polys.GetElemento(2)->Superficie = 4;
    polys.Ordina(203);
    EXPECT_EQ(polys.GetElemento(1)->Superficie, 4);
    EXPECT_EQ(polys.VicinoPunto(1, 3, 1, 100), 0);  // outside: d widens only the extent test
    EXPECT_EQ(polys.VicinoPunto(1, 1, 1, 0), 1);

    CListaPunti points;
    points.Aggiungi(std::make_unique<CPunto>(1, 0, 1));
    // The point (1, 0) lies on the rectangle's lower edge: mode 0 leaves the edge out and mode 1
    // counts it in.
    EXPECT_EQ(points.InRettangolo(1, 0, 0, 0, 2, 2), 0);
    EXPECT_EQ(points.InRettangolo(1, 1, 0, 0, 2, 2), 1);
    double x, y;
    points.GetCoordinate(5, x, y);
    EXPECT_EQ(x, kValoreNullo);

    // A crossing segment touches the rectangle with no vertex inside it.
    EXPECT_EQ(arcs.InRettangolo(1, 1, 0.2, 0.8, 0.3, 0.9), 0);
    // Both ends lie outside the unit square and the segment runs through it, so mode 1 accepts the
    // arc and mode 0, which wants it wholly inside, does not.
    arcs.Inserisci(1, *Arc({{-1, 0.5}, {3, 0.5}}), 0);
    EXPECT_EQ(arcs.InRettangolo(1, 1, 0, 0, 1, 1), 1);
    EXPECT_EQ(arcs.InRettangolo(1, 0, 0, 0, 1, 1), 0);
}

TEST_F(Attributes, LabelPointsGiveAttributesAndPolygonsBecomeArcs)
{
    CListaPunti labels;
    labels.AggiungiCampo(CCampo("NOME", 0, 8, 0));
    labels.Aggiungi(std::make_unique<CPunto>(3, 1, 30));
    labels.Aggiungi(std::make_unique<CPunto>(1, 1, 10));
    labels.SetValore(2, 1, "primo");
    CListaPoligoni polys;
    auto holed = Ring({{0, 0}, {0, 4}, {4, 4}, {4, 0}});
    holed->AggiungiBuco(*Ring({{1.5, 1.5}, {1.5, 2.5}, {2.5, 2.5}, {2.5, 1.5}}));
    polys.Aggiungi(std::move(holed));
    polys.Aggiungi(Ring({{10, 10}, {10, 11}, {11, 11}, {11, 10}}));
    // Both label points lie in the first polygon. The one at x = 1 wins although it was added
    // second, and IndiceEtichetta keeps its position 2. The second polygon has no label point, so
    // one is appended to labels, which grows from 2 to 3.
    polys.AssegnaAttributiDaEtichette(labels, 1);
    EXPECT_EQ(polys.GetCodice(1), 10);  // the smaller x wins
    CString v;
    polys.GetValore(1, "NOME", v);
    EXPECT_STREQ(v.c_str(), "primo");
    EXPECT_EQ(polys.GetElemento(1)->IndiceEtichetta, 2);
    EXPECT_EQ(polys.GetElemento(2)->IndiceEtichetta, 3);  // a new label point
    EXPECT_EQ(labels.GetSize(), 3);

    CListaArchi arcs;
    polys.ConvertiInArchi(arcs, 1);
    ASSERT_EQ(arcs.GetSize(), 3);  // outer, hole, second outer
    // An outer ring's arc takes the polygon's code, while a hole's arc takes a code of its own
    // that marks it as a hole.
    EXPECT_EQ(arcs.GetCodice(1), 10);
    EXPECT_EQ(arcs.GetCodice(2), kCodiceBuco);
    EXPECT_EQ(arcs.Estensione.xmax, 11);
}

TEST_F(Attributes, NodesDanglesAndSnapping)
{
    // The T: two bar arcs 10 long, a stem 3 long, and an isolated arc.
    auto makeT = [] {
        auto list = std::make_unique<CListaArchi>();
        list->Aggiungi(Arc({{-10, 0}, {0, 0}}));
        list->Aggiungi(Arc({{0, 0}, {10, 0}}));
        list->Aggiungi(Arc({{0, 0}, {0, -3}}));
        list->Aggiungi(Arc({{50, 50}, {51, 50}}));
        return list;
    };
    auto t = makeT();
    std::vector<PuntoIniFin> ends = CostruisciListaPuntiIniFin(*t, "t", nullptr);
    // Each of the four arcs contributes its two ends.
    ASSERT_EQ(ends.size(), 8u);
    const auto positions = CostruisciIndicePosizioni(ends, t->GetSize());
    // The index is by arc number from 1: arc 1 ends at x = 0, whereas arc 2 ends at x = 10.
    EXPECT_EQ(ends[static_cast<size_t>(positions[1].fine)].x, 0);
    // The second argument picks the end with 0 and the start with 1. The stem's end at (0, -3) is
    // free; its start is on the junction.
    EXPECT_EQ(t->FineLibera(3, 0), 1);
    EXPECT_EQ(t->FineLibera(3, 1), 0);
    // The stem of length 3 and the isolated arc of length 1 are both shorter than 5 and go; the
    // bars of length 10 stay.
    EXPECT_EQ(t->EliminaArchiDangle(5), -1);
    ASSERT_EQ(t->GetSize(), 2);
    EXPECT_EQ(t->GetElemento(1)->NumRecord, 1);
    t = makeT();
    t->EliminaArchiDangle(2);  // the T stays; the isolated arc, 1 long, goes
    EXPECT_EQ(t->GetSize(), 3);

    CListaArchi snap;
    snap.Aggiungi(Arc({{0, 0}, {1, 0}, {2, 0}, {3, 0}, {4, 0}}));
    snap.Aggiungi(Arc({{2, 5}, {2, 0.5}}));
    snap.Aggiungi(Arc({{20, 0}, {21, 0}, {22, 0}}));
    snap.Aggiungi(Arc({{21, 3}, {21, 0}}));  // already on a vertex
    // Arc 2 ends 0.5 above the vertex (2, 0), within the distance of 1, so its end moves there and
    // arc 1 is split at that vertex. The first half keeps position 1 and the second is appended as
    // arc 5, with 3 vertices each. Arc 4 already ends on a vertex of arc 3, which is therefore not
    // split.
    EXPECT_EQ(snap.AutoSnapDangles(1), -1);
    ASSERT_EQ(snap.GetSize(), 5);
    EXPECT_EQ(snap.GetElemento(1)->NumVertici, 3);
    EXPECT_EQ(snap.GetElemento(5)->NumVertici, 3);
    EXPECT_EQ(snap.GetElemento(5)->X[0], 2);
    EXPECT_EQ(snap.GetElemento(2)->Y[1], 0);
    EXPECT_EQ(snap.GetElemento(4)->Y[1], 0);
    EXPECT_EQ(snap.GetElemento(3)->NumVertici, 3);

    CListaArchi tiny;
    tiny.Aggiungi(Arc({{0, 0}, {0.5, 0}}));
    // The arc is only 0.5 long, so its own start is within reach of its end.
    tiny.AutoSnapDangles(1);
    EXPECT_EQ(tiny.GetElemento(1)->X[1], 0);  // closed onto itself

    CListaNodi nodes;
    nodes.Aggiungi(CNodo(5, 5, 1, 270));
    nodes.Aggiungi(CNodo(0, 0, 2, 10));
    nodes.Aggiungi(CNodo(5, 5, -3, 90));
    nodes.Aggiungi(CNodo(5, 5, 4, 180));
    // Sorted by place and then by angle: (0, 0) comes first, then the three nodes at (5, 5) with
    // angles 90, 180 and 270. NodoSuccessivo depends on this order.
    nodes.Ordina(217);
    double x, y, angle;
    int arc, count;
    nodes.GetNodo(2, x, y, arc, angle, count);
    EXPECT_EQ(arc, -3);
    EXPECT_EQ(nodes.NodoSuccessivo(2, 5, 5), 3);
    // The search goes round the nodes of one place, so the last one leads back to the first; a
    // node alone in its place gives 0.
    EXPECT_EQ(nodes.NodoSuccessivo(4, 5, 5), 2);
    EXPECT_EQ(nodes.NodoSuccessivo(1, 0, 0), 0);
    nodes.GetNodo(9, x, y, arc, angle, count);
    EXPECT_EQ(x, kValoreNullo);
    EXPECT_EQ(nodes.Rimuovi(9), -2);
}
