// One polygon of the topology engine: an outer ring stored closed (the last
// vertex repeats the first), optional heights and measures, its holes, label
// point, area, code and attribute record text.
#pragma once

#include <memory>
#include <vector>

#include "Arco.h"
#include "CString.h"
#include "Estensione.h"

class CListaPoligoni;

// Code carried by holes.
constexpr int kCodiceBuco = -99999;

struct CPuntoEtichetta {
    double x = 0;
    double y = 0;
};

class CPoligono {
public:
    CPuntoEtichetta PuntoEtichetta;
    std::vector<double> X, Y;
    std::vector<double> Z;  // empty: no heights
    std::vector<double> M;  // empty: no measures
    double Superficie = 0;
    int Codice = 0;
    CString Record;
    int NumRecord = 0;
    int NumVertici = 0;
    std::unique_ptr<CListaPoligoni> Buchi;  // null until the first hole
    int IndiceEtichetta = 0;
    CEstensione Estensione;
    int Selezionato = 0;
    int IdUnivoco = 0;

    CPoligono();
    explicit CPoligono(int n);
    CPoligono(const CPoligono& other);
    CPoligono& operator=(const CPoligono& other);
    CPoligono(CPoligono&&) noexcept;
    CPoligono& operator=(CPoligono&&) noexcept;
    ~CPoligono();

    bool HaZ() const { return !Z.empty(); }
    bool HaM() const { return !M.empty(); }

    int Alloca(int n, int hasZ, int hasM);
    int Aggiungi(double x, double y);
    int Aggiungi(const CArco& arco, int dir);
    void AggiungiBuco(const CPoligono& buco);
    void AggiungiBuco(std::unique_ptr<CPoligono> buco);
    int NumeroBuchi() const;
    // Hole i, 1-based; null outside the list.
    const CPoligono* GetBuco(int i) const;
    CPoligono* GetBuco(int i);

    void GetVertice(int i, double& x, double& y) const;
    void SetVertice(int i, double x, double y);
    double GetZ(int i) const;
    double GetM(int i) const;
    void SetZ(int i, double z);
    void SetM(int i, double m);
    void SetSuperficie(double area) { Superficie = area; }
    void SetCodiceRecord(int code, const char* text);
    void AggiungiZ();
    void AggiungiM();
    void RimuoviM();

    void ConvertiInArco(CArco& arco, int withCode) const;
    double CalcolaPerimetro() const;
    double AreaConSegno() const;
    double CalcolaArea() const;
    void OrientaOrario();
    void CalcolaPuntoEtichetta(double& x, double& y) const;
    void Generalizza(double tolerance);
    void CalcolaEstensione();

private:
    void Svuota();
    void CopiaDa(const CPoligono& other);
    void SistemaBuco(CPoligono& buco) const;
};
