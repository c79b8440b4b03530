// Label points of polygons: a point well inside, away from the boundary and
// out of the holes; and the index of label points by x.
#pragma once

#include <vector>

class CPoligono;
class CListaPunti;

struct CIntersezione {
    double x;
    double y;
};

// Always -1. precise: the midpoint farthest from the boundary over eight scan
// lines; otherwise the widest gap over four.
int PuntoEtichettaPoligono(const CPoligono& p, double& x, double& y, int precise);
// -1 outside, 0 on the boundary (or for a ring of two vertices or fewer),
// else the distance to the nearest edge of the ring or of a hole.
double DistanzaDalBordo(double x, double y, const CPoligono& p);
// Appends where the line at y meets the ring and its holes; answers the
// number of holes.
int IntersezioniScansione(std::vector<CIntersezione>& crossings, const CPoligono& p, double y);

class CIndiceEtichette {
public:
    struct Voce {
        double x;
        double y;
        int indice;  // 1-based in the point list
    };

    explicit CIndiceEtichette(const CListaPunti& punti);
    int GetCount() const { return static_cast<int>(m_voci.size()); }
    // 0-based positions first..last holding every entry with xmin < x <= xmax
    // (and maybe a few more); first > last when none can.
    void Finestra(double xmin, double xmax, int& first, int& last) const;
    int GetVoce(int k, double& x, double& y, int& indice) const;

private:
    std::vector<Voce> m_voci;
};
