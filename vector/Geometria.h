// The tolerance and the planar predicates and measures every topology
// operation rests on. All work on X and Y; Z and M are ignored.
#pragma once

#include <vector>

#include "Estensione.h"

class CArco;
class CPoligono;

// Point-in-polygon answers.
enum : int {
    kDentro = 101,
    kFuori = 102,
    kSulBordo = 103,
    kIndeterminato = -2,
};

// A total order on doubles for sorting coordinates: numbers ascending, then
// not-a-number values, which otherwise break a sort's ordering rules.
inline bool MinoreOrdinato(double a, double b)
{
    const bool na = a != a, nb = b != b;
    if (na || nb) return !na && nb;
    return a < b;
}
inline bool UgualeOrdinato(double a, double b) { return a == b || (a != a && b != b); }

void SetTolleranza(double t);
double GetTolleranza();

int ValoreNonImpostato(double v);
double ValoreAssoluto(double v);
double RadiceQuadrata(double v);
double Distanza(double x1, double y1, double x2, double y2);
double DistanzaQuadrata(double x1, double y1, double x2, double y2);
double GradiInRadianti(double degrees);
double RadiantiInGradi(double radians);
double ValutaRetta(double a, double b, double c, double x, double y);

int PuntiCoincidenti(double x1, double y1, double x2, double y2);
int CoefficientiRetta(double x1, double y1, double x2, double y2, double& a, double& b, double& c);
// 1 proper intersection (x, y set), 0 none, -2 collinear and overlapping or
// touching within the tolerance. t and u are written only when given.
int IntersezioneSegmenti(double x1, double y1, double x2, double y2, double x3, double y3, double x4, double y4,
                         double& x, double& y, double* t = nullptr, double* u = nullptr);
int PuntoInPoligono(double x, double y, const CPoligono& p, int exact);
// PuntoInPoligono for a polygon whose holes' extents hold their vertices
// (computed since the holes last grew): holes whose extent lies apart from
// the point are skipped, with the same answer.
int PuntoInPoligonoConEstensioni(double x, double y, const CPoligono& p, int exact);
// The same with the holes' boxes given (EstensioniBuchi measures them from
// the vertices), for many points tested on one polygon.
std::vector<CEstensione> EstensioniBuchi(const CPoligono& p);
int PuntoInPoligonoConEstensioni(double x, double y, const CPoligono& p, const std::vector<CEstensione>& holes,
                                 int exact);
// The outer ring of a polygon of many vertices, for many points tested on
// it: its segments by bands of y, so that a point winds round the segments
// of its own band only (the others lie wholly above or below it). Answers
// as the outer-ring part of PuntoInPoligono. The ring is not copied.
class CIndiceAnello {
public:
    explicit CIndiceAnello(const CPoligono& ring);
    int PuntoInAnello(double x, double y, int exact) const;

private:
    const CPoligono& m_ring;
    bool m_usable = false;
    double m_y0 = 0, m_y1 = 0, m_h = 1;
    int m_bands = 0;
    std::vector<int> m_start, m_edges;
    int Band(double y) const;
};
double DistanzaPuntoSegmento(double px, double py, double ax, double ay, double bx, double by);
double DistanzaPuntoSegmentoGrezza(double px, double py, double ax, double ay, double bx, double by);
double DistanzaPuntoArco(double px, double py, const CArco& arco);
double DistanzaPuntoAnello(double px, double py, const CPoligono& p);
double DistanzaPuntoPoligono(double px, double py, const CPoligono& p);
double DistanzaArcoArco(const CArco& a, const CArco& b);
int ArcoToccaPoligono(const CArco& arco, const CPoligono& p);
int PoligoniSiToccano(const CPoligono& a, const CPoligono& b);
int PoligonoInPoligono(const CPoligono& a, const CPoligono& b);
void AngoloUscita(const CArco& arco, int k, int dir, double& angle);
