// Where arc ends meet: the sorted list of arc ends with its position index,
// and the node list the polygon builder walks around each node.
#pragma once

#include <memory>
#include <vector>

#include "AdvanceNotifier.h"

class CListaArchi;

struct PuntoIniFin {
    double x;
    double y;
    int inizio;  // 1: the arc's first vertex, 0: its last
    int arco;    // 1-based
};

// Two entries per arc sorted by x, then y; empty without arcs or memory.
std::vector<PuntoIniFin> CostruisciListaPuntiIniFin(const CListaArchi& archi, const char* title,
                                                     AdvanceCallback progress);

// For each arc (1-based; slot 0 unused) the positions of its start and end
// entries in the sorted list.
struct PosizioniIniFin {
    int inizio = -1;
    int fine = -1;
};
std::vector<PosizioniIniFin> CostruisciIndicePosizioni(const std::vector<PuntoIniFin>& punti, int numArchi);

class CNodo {
public:
    double x = 0;
    double y = 0;
    int arco = 0;  // +i: first vertex of arc i, -i: its last
    double angolo = 0;
    int conteggio = 0;

    CNodo() = default;
    CNodo(double x_, double y_, int arco_, double angolo_, int conteggio_ = 0)
        : x(x_), y(y_), arco(arco_), angolo(angolo_), conteggio(conteggio_)
    {
    }
};

class CListaNodi {
public:
    int GetSize() const { return static_cast<int>(m_nodi.size()); }
    void Svuota() { m_nodi.clear(); }
    void Aggiungi(const CNodo& nodo) { m_nodi.push_back(nodo); }
    void Riserva(int n) { m_nodi.reserve(static_cast<size_t>(n > 0 ? n : 0)); }
    int Rimuovi(int i);
    // Removes every entry i (1-based) with gone[i] set, in one pass.
    void RimuoviSegnati(const std::vector<char>& gone);
    void GetNodo(int i, double& x, double& y, int& arco, double& angolo, int& conteggio) const;
    // Order 217: nodes at one place by angle, else by x, then y.
    void Ordina(int code);
    int NodoSuccessivo(int c, double x, double y) const;

private:
    // By value: the builders add two entries per arc, tens of thousands in
    // one build, and sort them.
    std::vector<CNodo> m_nodi;
};
