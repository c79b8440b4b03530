// One arc of the topology engine: vertices with optional heights (Z) and
// measures (M), its code, attribute record text and extent. Vertex indexes
// are 1-based; record routines answer -1 for success and -2 for failure.
#pragma once

#include <vector>

#include "CString.h"
#include "Estensione.h"

// The coordinate read for a vertex index outside the arc.
constexpr double kValoreNullo = -999999.123456789;

// Sizes the coordinate arrays of an arc or polygon to n vertices (heights
// and measures only when asked); false when memory runs out.
bool DimensionaVertici(std::vector<double>& x, std::vector<double>& y, std::vector<double>& z,
                       std::vector<double>& m, int n, int hasZ, int hasM);

class CArco {
public:
    std::vector<double> X, Y;
    std::vector<double> Z;  // empty when the arc carries no heights
    std::vector<double> M;  // empty when the arc carries no measures
    int Codice = 0;
    CString Record;         // empty: no record
    int NumRecord = 0;
    int NumVertici = 0;
    CEstensione Estensione;
    int Selezionato = 0;
    int IdUnivoco = 0;

    CArco() = default;
    // Copies everything but the selection: a copy is not selected.
    CArco(const CArco& other);
    CArco& operator=(const CArco& other);
    CArco(CArco&&) = default;
    CArco& operator=(CArco&&) = default;

    bool HaZ() const { return !Z.empty(); }
    bool HaM() const { return !M.empty(); }

    int Alloca(int n, int hasZ, int hasM);
    void GetVertice(int i, double& x, double& y) const;
    void SetVertice(int i, double x, double y);
    double GetZ(int i) const;
    double GetM(int i) const;
    void SetZ(int i, double z);
    void SetM(int i, double m);
    void SetCodiceRecord(int code, const char* text);
    void AggiungiZ();
    void AggiungiM();
    void RimuoviM();
    int AccodaArco(const CArco& other);
    int AccodaTratto(const CArco& other, int from, int to);
    double CalcolaLunghezza() const;
    void Generalizza(double tolerance);
    // Recomputes the extent from the vertices.
    void CalcolaEstensione();

private:
    void Svuota();
    int Accoda(const CArco& other, int from, int to);
};

// A point of an overlap piece.
struct CPuntoSovrapposto {
    double x = 0, y = 0, z = 0, m = 0;
};

struct CPezzoSovrapposto {
    int tag = 0;  // 0: no piece
    CPuntoSovrapposto inizio, fine;
};

// The pieces into which two overlapping collinear segments P1-P2 (tag 1) and
// P3-P4 (tag 2) cut their common line; answers how many were made.
int PezziSovrapposti(const CPuntoSovrapposto& p1, const CPuntoSovrapposto& p2, const CPuntoSovrapposto& p3,
                     const CPuntoSovrapposto& p4, CPezzoSovrapposto pezzi[3]);
