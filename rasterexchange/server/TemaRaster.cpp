/*
 * Turns one row of the theme table into a CTemaRaster and formats that object as a text record for
 * clients. Read starts from Reset, then copies the columns through small conversion helpers and
 * fills in a spatial reference when the row has none. ListRecord only reads the members, so it
 * reflects whatever Read or a caller last stored.
 */
#include "TemaRaster.h"

#include "DateTime.h"
#include "FileUtils.h"

void CTemaRaster::Reset()
{
    // No theme read yet; Read replaces it with the row's id.
    IDTema = -1;
    Nome.Empty();
    Descrizione.Empty();
    Locazione.Empty();
    Cellsize = 0;
    BitsPerPixel = 0;
    BlobWidth = BlobHeight = 0;
    Xmin = Ymin = 0;
    MaxBlobPerRiga = 10000;
    // White is the transparent colour until a row or a caller sets another.
    TrasparenteR = TrasparenteG = TrasparenteB = 255;
    DataCreazione = OleDateNow();
    MaxPiramidLayer = 0;
    MinX = MinY = MaxX = MaxY = 0;
    Sistema = 0;
    SRS.Empty();
    Scala = 0;
    Referente.Empty();
    Note.Empty();
    TipoCompressioneTrasporto = SottotipoCompressioneTrasporto = 0;
    TipoCompressioneMemorizzazione = SottotipoCompressioneMemorizzazione = 0;
    MaxPixelsToSend = 0;
}

const char* CTemaRaster::SrsOfSystem(long sistema)
{
    switch (sistema) {
    case 1001: return "EPSG:23032";
    case 1002: return "EPSG:23033";
    case 1003: return "EPSG:3003";
    case 1004: return "EPSG:3004";
    case 1005: return "EPSG:32632";
    case 1006: return "EPSG:32633";
    case 1008: return "EPSG:4230";
    case 1009: return "EPSG:4265";
    case 1010: return "EPSG:4326";
    // Any code not listed, including the 0 that Reset stores, gets this generic reference.
    default: return "CRS:1";
    }
}

namespace {

long asLong(CAdoRecordset& rs, const char* name) { return VariantToLong(rs.GetFieldValue(name)); }
double asDouble(CAdoRecordset& rs, const char* name) { return VariantToDouble(rs.GetFieldValue(name)); }
CString asText(CAdoRecordset& rs, const char* name) { return VariantToString(rs.GetFieldValue(name)); }

double asDate(CAdoRecordset& rs, const char* name)
{
    const COleVariant v = rs.GetFieldValue(name);
    // A real date is taken directly from the variant; any other type goes through the general
    // numeric conversion.
    if (v.vt == VT_DATE) return v.date;
    return VariantToDouble(v);
}

// An optional column: empty when the table has none. Asking first keeps a
// database of the older layout from filling the error log at every read.
CString optionalText(CAdoRecordset& rs, const char* name)
{
    return rs.IsFieldNameValid(name) ? asText(rs, name) : CString();
}

}  // namespace

bool CTemaRaster::Read(CAdoRecordset& rs)
{
    // Done before the end test, so a false return leaves default values and not those of an
    // earlier row.
    Reset();
    if (rs.IsEOF()) return false;
    IDTema = asLong(rs, "IDTema");
    Nome = asText(rs, "Nome");
    Descrizione = asText(rs, "Descrizione");
    const CString hierarchy = optionalText(rs, "Hierarchy");
    // The hierarchy travels inside the description behind a '#': "Strade" with hierarchy "A"
    // becomes "Strade#A". The stored Descrizione column itself is not changed.
    if (!hierarchy.IsEmpty()) Descrizione += "#" + hierarchy;
    Locazione = asText(rs, "Locazione");
    Cellsize = asDouble(rs, "Cellsize");
    BitsPerPixel = asLong(rs, "BitsPerPixel");
    BlobWidth = asLong(rs, "BlobWidth");
    BlobHeight = asLong(rs, "BlobHeight");
    Xmin = asDouble(rs, "Xmin");
    Ymin = asDouble(rs, "Ymin");
    MaxBlobPerRiga = asLong(rs, "MaxBlobPerRiga");
    // Only the low byte is kept: 255 stays 255, while 256 becomes 0.
    TrasparenteR = static_cast<unsigned char>(asLong(rs, "TrasparenteR") & 0xFF);
    TrasparenteG = static_cast<unsigned char>(asLong(rs, "TrasparenteG") & 0xFF);
    TrasparenteB = static_cast<unsigned char>(asLong(rs, "TrasparenteB") & 0xFF);
    DataCreazione = asDate(rs, "DataCreazione");
    MaxPiramidLayer = asLong(rs, "MaxPiramidLayer");
    MinX = asDouble(rs, "MinX");
    MinY = asDouble(rs, "MinY");
    MaxX = asDouble(rs, "MaxX");
    MaxY = asDouble(rs, "MaxY");
    Sistema = asLong(rs, "Sistema");
    SRS = optionalText(rs, "SRS");
    Scala = asLong(rs, "Scala");
    Referente = asText(rs, "Referente");
    Note = asText(rs, "Note");
    TipoCompressioneTrasporto = asLong(rs, "TipoCompressioneTrasporto");
    SottotipoCompressioneTrasporto = asLong(rs, "SottotipoCompressioneTrasporto");
    TipoCompressioneMemorizzazione = asLong(rs, "TipoCompressioneMemorizzazione");
    SottotipoCompressioneMemorizzazione = asLong(rs, "SottotipoCompressioneMemorizzazione");
    MaxPixelsToSend = asLong(rs, "MaxPixelsToSend");
    // Needs Sistema to be read already. An explicit SRS text wins over the system code; for
    // example, an empty SRS with system 1004 becomes EPSG:3004.
    if (SRS.IsEmpty()) SRS = SrsOfSystem(Sistema);
    return true;
}

CString CTemaRaster::ListRecord(const double* geo) const
{
    CString extent;
    extent.Format("%20.10lf %20.10lf %20.10lf %20.10lf", MinX, MinY, MaxX, MaxY);
    if (geo) {
        CString g;
        g.Format("  %20.10lf %20.10lf %20.10lf %20.10lf", geo[0], geo[1], geo[2], geo[3]);
        extent += g;
    }
    CString pixel;
    pixel.Format("%20.10lf %ld %u %u %u", Cellsize, BitsPerPixel, static_cast<unsigned>(TrasparenteR),
                 static_cast<unsigned>(TrasparenteG), static_cast<unsigned>(TrasparenteB));
    return Nome + "\n" + Descrizione + "\n" + extent + "\n" + pixel + "\n" + SRS;
}
