/*
 * Grows bounding rectangles over vertices and tests whether two are apart. The shape overloads
 * feed the two-coordinate Estendi or hand the rectangle to the list, and the Da methods empty it
 * first.
 */
#include "Estensione.h"

#include "Arco.h"
#include "ListaElementi.h"
#include "Poligono.h"
#include "Punto.h"

void CEstensione::Svuota()
{
    // The bounds start reversed so that the first point sets all four: (3, 5) gives 3, 5, 3, 5.
    xmin = ymin = 1e300;
    xmax = ymax = -1e300;
}

void CEstensione::Estendi(double x, double y)
{
    if (x < xmin) xmin = x;
    if (x > xmax) xmax = x;
    if (y < ymin) ymin = y;
    if (y > ymax) ymax = y;
}

void CEstensione::Estendi(const CArco& arco)
{
    for (int i = 0; i < arco.NumVertici; ++i) Estendi(arco.X[i], arco.Y[i]);
}

void CEstensione::Estendi(const CPoligono& poligono)
{
    for (int i = 0; i < poligono.NumVertici; ++i) Estendi(poligono.X[i], poligono.Y[i]);
}

void CEstensione::Estendi(const CPunto& punto) { Estendi(punto.X, punto.Y); }

void CEstensione::Estendi(const CListaElementi& lista) { lista.EstendiEstensione(*this); }

void CEstensione::DaArco(const CArco& arco)
{
    Svuota();
    Estendi(arco);
}

void CEstensione::DaPoligono(const CPoligono& poligono)
{
    Svuota();
    Estendi(poligono);
}

void CEstensione::DaLista(const CListaElementi& lista)
{
    Svuota();
    Estendi(lista);
}

int CEstensione::Disgiunta(const CEstensione& o) const { return Disgiunta(o.xmin, o.ymin, o.xmax, o.ymax); }

int CEstensione::Disgiunta(double oxmin, double oymin, double oxmax, double oymax) const
{
    // An empty rectangle is apart from an ordinary one, because its xmax of -1e300 lies below the
    // other's xmin.
    if (xmax < oxmin || xmin > oxmax) return 1;
    if (ymax < oymin || ymin > oymax) return 1;
    return 0;
}

int EstensioneIncontraAlcuna(const CArco& arco, const std::vector<CEstensione>& estensioni)
{
    // Reads the arc's stored extent, which must match its current vertices.
    for (const CEstensione& e : estensioni)
        if (!arco.Estensione.Disgiunta(e)) return 1;
    return 0;
}
