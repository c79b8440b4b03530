// Feature lists of the topology engine: the abstract list every operation
// reaches records through, and its three kinds (arcs, polygons, points).
// Feature and field indexes are 1-based.
#pragma once

#include <memory>
#include <vector>

#include "Arco.h"
#include "Campo.h"
#include "CString.h"
#include "AdvanceNotifier.h"
#include "Estensione.h"
#include "Poligono.h"
#include "Punto.h"

// Pseudo-fields: usable wherever a field index is taken.
constexpr int CODICE_CAMPO = 100001;    // "Codice": the feature's code
constexpr int UNIQUEID_CAMPO = 100002;  // "QZVELKUNIQUEID": its unique id

// One entry of the computed-field table (types 501 to 513).
struct CCampoCalcolato {
    int codice;
    const char* nome;
    const char* descrizione;
    int larghezza;
    int decimali;
};
// The entry of a computed type, or null.
const CCampoCalcolato* CampoCalcolato(int type);

class CListaElementi {
public:
    std::vector<std::unique_ptr<CCampo>> Campi;
    CEstensione Estensione;

    CListaElementi() = default;
    CListaElementi(const CListaElementi&) = delete;
    CListaElementi& operator=(const CListaElementi&) = delete;
    virtual ~CListaElementi() = default;

    int GetNumCampi() const { return static_cast<int>(Campi.size()); }
    // Field i (1-based), null outside the list.
    CCampo* GetCampo(int i) const
    {
        return i >= 1 && i <= GetNumCampi() ? Campi[static_cast<size_t>(i - 1)].get() : nullptr;
    }

    // --- field list; a field named "Join." + anything is never copied in ---
    void SvuotaCampi();
    void CopiaCampi(const CListaElementi& other);
    void ImpostaCampo(int i, const char* name, int type, int width, int decimals, const char* description);
    bool LeggiCampo(int i, CString& name, int& type, int& width, int& decimals, CString& description) const;
    int AggiungiCampo(const CCampo& campo);
    CCampo* TrovaCampo(const char* name, int* index = nullptr) const;
    void UnisciCampi(const CListaElementi& other);
    // Replaces the fields by the definitions of a template file: -1 read,
    // -2 when the file cannot be opened.
    int CaricaModelloCampi(const char* path);

    // --- attribute values in the fixed-width record texts ---
    int IndiceCampo(const char* name) const;
    static int CodiceCalcolato(const char* name);
    int TipoCampo(int field) const;
    int GetValore(int feature, int field, CString& value) const;
    int GetValore(int feature, const char* name, CString& value) const;
    int SetValore(int feature, int field, const char* text);
    int SetValore(int feature, const char* name, const char* text);
    void CompletaElemento(int feature);

    virtual int GetRecord(int i, CString& text) const = 0;                       // 0
    virtual int SetRecord(int i, const char* text) = 0;                           // 1
    virtual int GetSize() const = 0;                                              // 2
    virtual int GetCodice(int i) const = 0;                                       // 3
    virtual void SetCodice(int i, int code) = 0;                                  // 4
    virtual int GetNumRecord(int i) const = 0;                                    // 5
    virtual void SetNumRecord(int i, int n) = 0;                                  // 6
    virtual int IsCampoCalcolatoValido(int type) const = 0;                       // 7
    virtual int CalcolaCampo(int field, int type, int i);                         // 8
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

protected:
    virtual void SetModificato() = 0;
    // The value of computed type c for feature i; false when this kind of
    // list writes an empty value for it.
    virtual bool ValoreCalcolato(int type, int i, double& value) const = 0;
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
    void EstendiEstensione(CEstensione& estensione) const override
    {
        for (const auto& e : Elementi)
            if (e) estensione.Estendi(*e);
    }

    // Records by pointer, the list taking ownership; each gets a new id.
    int AggiungiRecord(T* record)
    {
        Aggiungi(std::unique_ptr<T>(record));
        return -1;
    }
    int AggiungiRecords(T** records, int n)
    {
        if (n <= 0 || !records) return -2;
        Elementi.reserve(Elementi.size() + static_cast<size_t>(n));
        for (int k = 0; k < n; ++k) Aggiungi(std::unique_ptr<T>(records[k]));
        return -1;
    }
    // A copy with a new id; with grow, the list's extent grows by it.
    int AggiungiCopia(const T& record, int grow)
    {
        Aggiungi(std::make_unique<T>(record));
        if (grow) Estensione.Estendi(record);
        return -1;
    }
    int Rimuovi(int i, int recompute)
    {
        if (i < 1 || i > GetSize()) return -2;
        Elementi.erase(Elementi.begin() + (i - 1));
        Modificato = 1;
        if (recompute) Estensione.DaLista(*this);
        return -1;
    }

protected:
    void SetModificato() override { Modificato = 1; }

    // Empties the records and the extent; ids start again from 1.
    void SvuotaElementi()
    {
        Elementi.clear();
        Estensione.Svuota();
        ProssimoId = 1;
        Modificato = 1;
    }
};

class CListaPunti;

// Asks for a list made without its kind's field template: an operation's
// own working list, whose fields it sets itself (the template is a file
// read from the data folder, too dear for lists made by the thousand).
struct SenzaModello {};

// Arc lists take their fields from "archi.att" in the data folder whenever
// they are made or emptied.
class CListaArchi : public CListaTipizzata<CArco> {
public:
    CListaArchi();
    explicit CListaArchi(SenzaModello) {}
    CListaArchi& operator=(const CListaArchi& other);

    int IsCampoCalcolatoValido(int type) const override;
    int InRettangolo(int i, int touch, double xmin, double ymin, double xmax, double ymax) const override;
    int InPoligono(int i, int touch, const CPoligono* p) const override;
    int VicinoArco(int i, const CArco* a, double d) const override;
    int VicinoPunto(int i, double x, double y, double d) const override;

    void EliminaTutti();
    // Forgets the records without freeing them: they now belong elsewhere.
    void StaccaTutti();
    void Ridimensiona(int n);
    int Inserisci(int i, const CArco& arco, int grow);
    void Ordina(int code);
    int NumeroSegmenti() const;
    void AggiungiZ();
    void AggiungiM();
    void RimuoviM();
    void GeneralizzaArchi(double tolerance);

    // 1 when the start (start = 1) or end vertex of arc i touches nothing.
    int FineLibera(int i, int start) const;
    int EliminaArchiDangle(double length, AdvanceCallback progress = nullptr);
    // snapped, when given, counts the ends moved and the arcs closed.
    int AutoSnapDangles(double distance, AdvanceCallback progress = nullptr, int* snapped = nullptr);
    // The clean, zone by zone from 20,000 segments on, then the dissolve of
    // pseudo-nodes; computed fields refreshed, extent kept.
    void PulisciArchi(int keepAttributes, const std::vector<CEstensione>* zones = nullptr,
                      AdvanceCallback progress = nullptr);

protected:
    bool ValoreCalcolato(int type, int i, double& value) const override;
};

class CListaPoligoni : public CListaTipizzata<CPoligono> {
public:
    CListaPunti* ListaEtichette = nullptr;  // not owned

    CListaPoligoni() = default;
    CListaPoligoni& operator=(const CListaPoligoni& other);

    int IsCampoCalcolatoValido(int type) const override;
    int InRettangolo(int i, int touch, double xmin, double ymin, double xmax, double ymax) const override;
    int InPoligono(int i, int touch, const CPoligono* p) const override;
    int VicinoArco(int i, const CArco* a, double d) const override;
    int VicinoPunto(int i, double x, double y, double d) const override;

    void EliminaTutti();
    void Ridimensiona(int n);
    // Empties slot i without freeing its polygon (moved into another one as
    // a hole); the caller removes the empty slots later.
    int Stacca(int i);
    void Ordina(int code);
    void AggiungiZ();
    void AggiungiM();
    void GeneralizzaPoligoni(double tolerance);
    void AssegnaAttributiDaEtichette(CListaPunti& labels, int createLabels);
    void ConvertiInArchi(CListaArchi& out, int withCode, AdvanceCallback progress = nullptr) const;
    int TrovaPoligono(double x, double y, CPoligono** found, int* index, int from) const;
    int TrovaPoligonoNonEsterno(double x, double y, CPoligono** found, int* index, int from) const;
    // Cleans the arcs (attributes kept) and builds this list's polygons
    // from them; option 1 removes dangles no longer than value.
    void CostruisciDaArchi(CListaArchi& arcs, int option, double value, const std::vector<CEstensione>* zones = nullptr,
                           AdvanceCallback progress = nullptr);
    void CostruisciDaArchiEtichette(CListaArchi& arcs, CListaPunti& labels, int option, double value, int createLabels,
                                    const std::vector<CEstensione>* zones = nullptr, AdvanceCallback progress = nullptr);
    // As CostruisciDaArchiEtichette for arcs a clean has already noded
    // (nothing moved since): the polygons are built without cleaning again.
    void CostruisciDaArchiPulitiEtichette(CListaArchi& arcs, CListaPunti& labels, int createLabels,
                                          AdvanceCallback progress = nullptr);

protected:
    bool ValoreCalcolato(int type, int i, double& value) const override;
};

// Point lists take their fields from "punti.att" in the data folder whenever
// they are made or emptied.
class CListaPunti : public CListaTipizzata<CPunto> {
public:
    CListaPunti();
    explicit CListaPunti(SenzaModello) {}
    CListaPunti& operator=(const CListaPunti& other);

    int IsCampoCalcolatoValido(int type) const override;
    int InRettangolo(int i, int touch, double xmin, double ymin, double xmax, double ymax) const override;
    int InPoligono(int i, int touch, const CPoligono* p) const override;
    int VicinoArco(int i, const CArco* a, double d) const override;
    int VicinoPunto(int i, double x, double y, double d) const override;

    void EliminaTutti();
    void Ridimensiona(int n);
    void AggiungiZ() { HaZ = 1; Modificato = 1; }
    void AggiungiM() { HaM = 1; Modificato = 1; }
    void GetCoordinate(int i, double& x, double& y) const;
    double GetZ(int i) const;
    double GetM(int i) const;

protected:
    bool ValoreCalcolato(int type, int i, double& value) const override;
};
