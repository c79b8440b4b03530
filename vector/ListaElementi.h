// Feature lists of the topology engine: the abstract list every operation
// reaches records through, and its three kinds (arcs, polygons, points).
// Feature and field indexes are 1-based.
#pragma once

#include <memory>
#include <vector>

#include "Arco.h"
#include "Campo.h"
#include "CString.h"
#include "Estensione.h"
#include "Poligono.h"
#include "Punto.h"

class CListaElementi {
public:
    std::vector<std::unique_ptr<CCampo>> Campi;
    CEstensione Estensione;

    virtual ~CListaElementi() = default;

    int GetNumCampi() const { return static_cast<int>(Campi.size()); }
    // Field i (1-based), null outside the list.
    CCampo* GetCampo(int i) const
    {
        return i >= 1 && i <= GetNumCampi() ? Campi[static_cast<size_t>(i - 1)].get() : nullptr;
    }

    virtual int GetRecord(int i, CString& text) const = 0;                       // 0
    virtual int SetRecord(int i, const char* text) = 0;                           // 1
    virtual int GetSize() const = 0;                                              // 2
    virtual int GetCodice(int i) const = 0;                                       // 3
    virtual void SetCodice(int i, int code) = 0;                                  // 4
    virtual int GetNumRecord(int i) const = 0;                                    // 5
    virtual void SetNumRecord(int i, int n) = 0;                                  // 6
    virtual int IsCampoCalcolatoValido(int type) const = 0;                       // 7
    virtual int CalcolaCampo(int field, int type, int i) = 0;                     // 8
    virtual int GetProssimoId() const = 0;                                        // 9
    virtual void SetProssimoId(int id) = 0;                                       // 10
    virtual int GetIdUnivoco(int i) const = 0;                                    // 11
    virtual void SetIdUnivoco(int i, int id) = 0;                                 // 12
    virtual int IsSelezionato(int i) const = 0;                                   // 13
    virtual void SetSelezionato(int i, int flag) = 0;                             // 14
    virtual void Seleziona(int i) = 0;                                            // 15
    virtual void Deseleziona(int i) = 0;                                          // 16
    virtual int InRettangolo(int i, int touch, double xmin, double ymin, double xmax, double ymax) const = 0;  // 17
    virtual int InPoligono(int i, int touch, const CPoligono* p) const = 0;      // 18
    virtual int VicinoArco(int i, const CArco* a, double d) const = 0;           // 19
    virtual int VicinoPunto(int i, double x, double y, double d) const = 0;      // 20

    // Grows an extent by every record (used by CEstensione::DaLista).
    virtual void EstendiEstensione(CEstensione& estensione) const = 0;
};

// The record-holding part shared by the three kinds.
template <class T>
class CListaTipizzata : public CListaElementi {
public:
    std::vector<std::unique_ptr<T>> Elementi;
    int Modificato = 0;
    int ProssimoId = 1;
    int HaZ = 0;
    int HaM = 0;

    T* GetElemento(int i) const
    {
        return i >= 1 && i <= GetSize() ? Elementi[static_cast<size_t>(i - 1)].get() : nullptr;
    }
    // Appends a record the list now owns, giving it the next unique id;
    // answers its index.
    int Aggiungi(std::unique_ptr<T> record)
    {
        record->IdUnivoco = ProssimoId++;
        Elementi.push_back(std::move(record));
        Modificato = 1;
        return GetSize();
    }

    int GetRecord(int i, CString& text) const override
    {
        const T* e = GetElemento(i);
        text = e ? e->Record : CString();
        return e ? 1 : 0;
    }
    int SetRecord(int i, const char* text) override
    {
        T* e = GetElemento(i);
        if (!e) return 0;
        e->Record = CString(text ? text : "");
        Modificato = 1;
        return 1;
    }
    int GetSize() const override { return static_cast<int>(Elementi.size()); }
    int GetCodice(int i) const override
    {
        const T* e = GetElemento(i);
        return e ? e->Codice : 0;
    }
    void SetCodice(int i, int code) override
    {
        if (T* e = GetElemento(i)) e->Codice = code;
    }
    int GetNumRecord(int i) const override
    {
        const T* e = GetElemento(i);
        return e ? e->NumRecord : 0;
    }
    void SetNumRecord(int i, int n) override
    {
        if (T* e = GetElemento(i)) e->NumRecord = n;
    }
    // The computed values are written by the attribute layer of the list
    // operations; until a list has that layer nothing is computed.
    int CalcolaCampo(int, int, int) override { return 0; }
    int GetProssimoId() const override { return ProssimoId; }
    void SetProssimoId(int id) override { ProssimoId = id; }
    int GetIdUnivoco(int i) const override
    {
        const T* e = GetElemento(i);
        return e ? e->IdUnivoco : 0;
    }
    void SetIdUnivoco(int i, int id) override
    {
        if (T* e = GetElemento(i)) e->IdUnivoco = id;
    }
    int IsSelezionato(int i) const override
    {
        const T* e = GetElemento(i);
        return e ? e->Selezionato : 0;
    }
    void SetSelezionato(int i, int flag) override
    {
        if (T* e = GetElemento(i)) e->Selezionato = flag;
    }
    void Seleziona(int i) override { SetSelezionato(i, 1); }
    void Deseleziona(int i) override { SetSelezionato(i, 0); }
    // The spatial queries come with the list operations.
    int InRettangolo(int, int, double, double, double, double) const override { return 0; }
    int InPoligono(int, int, const CPoligono*) const override { return 0; }
    int VicinoArco(int, const CArco*, double) const override { return 0; }
    int VicinoPunto(int, double, double, double) const override { return 0; }

    void EstendiEstensione(CEstensione& estensione) const override
    {
        for (const auto& e : Elementi) estensione.Estendi(*e);
    }
};

class CListaArchi : public CListaTipizzata<CArco> {
public:
    int IsCampoCalcolatoValido(int type) const override;
};

class CListaPunti : public CListaTipizzata<CPunto> {
public:
    int IsCampoCalcolatoValido(int type) const override;
};

class CListaPoligoni : public CListaTipizzata<CPoligono> {
public:
    CListaPunti* ListaEtichette = nullptr;  // not owned
    int IsCampoCalcolatoValido(int type) const override;
};
