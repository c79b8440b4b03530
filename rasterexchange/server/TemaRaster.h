// One theme row of TemiRaster as the server holds it, and its record in the
// theme list handed to clients.
#pragma once

#include "AdoRecordset.h"
#include "CString.h"

class CTemaRaster {
public:
    CTemaRaster() { Reset(); }
    void Reset();

    // Reads the current row of the recordset; false at its end. The
    // optional columns SRS and Hierarchy read as empty when missing.
    bool Read(CAdoRecordset& rs);

    // The five-line list record; the geographic part of line 3 only when
    // geo is given (minimum longitude, minimum latitude, maximum longitude,
    // maximum latitude).
    CString ListRecord(const double* geo) const;

    // The spatial reference text of a national system code.
    static const char* SrsOfSystem(long sistema);

    long IDTema;
    CString Nome;
    CString Descrizione;
    CString Locazione;
    double Cellsize;
    long BitsPerPixel;
    long BlobWidth;
    long BlobHeight;
    double Xmin;
    double Ymin;
    long MaxBlobPerRiga;
    unsigned char TrasparenteR;
    unsigned char TrasparenteG;
    unsigned char TrasparenteB;
    double DataCreazione;  // OLE date
    long MaxPiramidLayer;
    double MinX;
    double MinY;
    double MaxX;
    double MaxY;
    long Sistema;
    CString SRS;
    long Scala;
    CString Referente;
    CString Note;
    long TipoCompressioneTrasporto;
    long SottotipoCompressioneTrasporto;
    long TipoCompressioneMemorizzazione;
    long SottotipoCompressioneMemorizzazione;
    long MaxPixelsToSend;
};
