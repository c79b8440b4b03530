// Extent rectangle of records and lists; empty is (1e300, 1e300, -1e300, -1e300).
#pragma once

#include <vector>

class CArco;
class CPoligono;
class CPunto;
class CListaElementi;

class CEstensione {
public:
    double xmin = 1e300;
    double ymin = 1e300;
    double xmax = -1e300;
    double ymax = -1e300;

    void Svuota();
    bool IsVuota() const { return xmin > xmax || ymin > ymax; }
    void Estendi(double x, double y);
    void Estendi(const CArco& arco);
    void Estendi(const CPoligono& poligono);  // the outer ring
    void Estendi(const CPunto& punto);
    void Estendi(const CListaElementi& lista);
    void DaArco(const CArco& arco);
    void DaPoligono(const CPoligono& poligono);
    void DaLista(const CListaElementi& lista);
    // 1 when the rectangles do not meet; touching bounds meet.
    int Disgiunta(const CEstensione& other) const;
    int Disgiunta(double xmin, double ymin, double xmax, double ymax) const;
};

// 1 when the extent of the arc meets one of the extents (the first found).
int EstensioneIncontraAlcuna(const CArco& arco, const std::vector<CEstensione>& estensioni);
