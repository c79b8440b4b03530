/*
 * Creates raster themes and cuts georeferenced images into the fixed-size blobs that make up each
 * theme layer. AddImage reads the source, widens the theme's extent, then works out for each layer
 * which grid cells the image covers and hands them one by one to processBlob. That function pastes
 * the source into an existing or blank blob, saves the file and records its checksum in the
 * database. The exported functions add one image directly or collect several in a shared job that
 * PLXsvr2_MultiImage_Go runs in order.
 */
#include "ThemeBuilder.h"

#include <cmath>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <string>
#include <system_error>
#include <unordered_map>
#include <vector>

#include "BlobGeometry.h"
#include "BlobRecord.h"
#include "Connections.h"
#include "DateTime.h"
#include "FileUtils.h"
#include "Home.h"
#include "PathResolve.h"
#include "Progress.h"
#include "Qzimage.h"

// --- theme rows ---------------------------------------------------------------------------

bool CPellixDatabase::NewTheme(const CTemaRaster& t)
{
    // Names containing a space are refused, as are names already in use, before the table is
    // opened for writing.
    if (t.Nome.Find(' ') >= 0) return false;
    CTemaRaster existing;
    if (ThemeByName(t.Nome, existing)) return false;
    CAdoRecordset rs;
    if (!IsOpen() || !rs.OpenSQL(m_connection, "SELECT * FROM [TemiRaster]", adLockOptimistic, adOpenDynamic))
        return false;
    noteWrite();
    if (!rs.AddNew()) return false;
    rs.SetFieldValue("Nome", t.Nome.c_str());
    if (!t.Descrizione.IsEmpty()) rs.SetFieldValue("Descrizione", t.Descrizione.c_str());
    rs.SetFieldValue("Locazione", t.Locazione.c_str());
    rs.SetFieldValue("Cellsize", t.Cellsize);
    rs.SetFieldValue("BitsPerPixel", t.BitsPerPixel);
    rs.SetFieldValue("BlobWidth", t.BlobWidth);
    rs.SetFieldValue("BlobHeight", t.BlobHeight);
    rs.SetFieldValue("Xmin", t.Xmin);
    rs.SetFieldValue("Ymin", t.Ymin);
    rs.SetFieldValue("MaxBlobPerRiga", t.MaxBlobPerRiga);
    rs.SetFieldValue("TrasparenteR", static_cast<long>(t.TrasparenteR));
    rs.SetFieldValue("TrasparenteG", static_cast<long>(t.TrasparenteG));
    rs.SetFieldValue("TrasparenteB", static_cast<long>(t.TrasparenteB));
    rs.SetFieldValue("DataCreazione", COleDateTime::GetCurrentTime());
    rs.SetFieldValue("MaxPiramidLayer", t.MaxPiramidLayer);
    // Placeholders that the first image's extent replaces.
    rs.SetFieldValue("MinX", 999999999.0);
    // Minimum and maximum start out inverted, so in GrowThemeExtent any ordinary coordinate is
    // below the stored minimum and above the stored maximum. The first image therefore sets all
    // four sides.
    rs.SetFieldValue("MinY", 999999999.0);
    rs.SetFieldValue("MaxX", -999999999.0);
    rs.SetFieldValue("MaxY", -999999999.0);
    // The caller's Sistema is not used here. With 0 stored and no SRS text, CTemaRaster::Read
    // reports CRS:1.
    rs.SetFieldValue("Sistema", 0L);
    rs.SetFieldValue("Scala", t.Scala);
    if (!t.Referente.IsEmpty()) rs.SetFieldValue("Referente", t.Referente.c_str());
    if (!t.Note.IsEmpty()) rs.SetFieldValue("Note", t.Note.c_str());
    rs.SetFieldValue("TipoCompressioneTrasporto", t.TipoCompressioneTrasporto);
    rs.SetFieldValue("SottotipoCompressioneTrasporto", t.SottotipoCompressioneTrasporto);
    rs.SetFieldValue("TipoCompressioneMemorizzazione", t.TipoCompressioneMemorizzazione);
    rs.SetFieldValue("SottotipoCompressioneMemorizzazione", t.SottotipoCompressioneMemorizzazione);
    rs.SetFieldValue("MaxPixelsToSend", t.MaxPixelsToSend);
    if (!rs.Update()) return false;
    rs.Close();
    CTemaRaster added;
    // The insert does not set an id, so the row is looked up by name to learn it. The theme counts
    // as created whatever the grant returns.
    if (ThemeByName(t.Nome, added)) GrantThemeToDefaultGroup(added.IDTema);
    return true;
}

// Adds a permission row for group 1 only when the theme has none at all; if any group already has
// a row, nothing is changed and the result is false.
bool CPellixDatabase::GrantThemeToDefaultGroup(long idTema)
{
    CString sql;
    sql.Format("SELECT * FROM [%s] WHERE [%s] = %ld", "PermessiGruppi", "IDTema", idTema);
    CAdoRecordset rs;
    if (!openQuery(rs, sql, true) || !rs.IsEOF()) return false;
    noteWrite();
    if (!rs.AddNew()) return false;
    rs.SetFieldValue("IDTema", idTema);
    rs.SetFieldValue("IDGruppo", 1L);
    rs.SetFieldValue("Permesso", 1L);
    m_groupMemoGroup = -1;  // the permission memo may hold the old answer
    return rs.Update() != 0;
}

// Only ever widens the stored extent, each side on its own. With X stored as 0 to 100, an image
// spanning 50 to 150 changes just MaxX, to 150. An unknown name returns false.
bool CPellixDatabase::GrowThemeExtent(const char* name, double xmin, double ymin, double xmax, double ymax)
{
    CAdoRecordset rs;
    if (!IsOpen() ||
        !rs.OpenCommand(m_connection, "SELECT [IDTema], [MinX], [MinY], [MaxX], [MaxY] FROM [TemiRaster] WHERE [Nome] = ?",
                        {COleVariant(name ? name : "")}, adLockOptimistic, adOpenStatic) ||
        rs.IsEOF())
        return false;
    noteWrite();
    m_theme.reset();  // the memo holds the old extent
    if (xmin < VariantToDouble(rs.GetFieldValue("MinX"))) rs.SetFieldValue("MinX", xmin);
    if (ymin < VariantToDouble(rs.GetFieldValue("MinY"))) rs.SetFieldValue("MinY", ymin);
    if (xmax > VariantToDouble(rs.GetFieldValue("MaxX"))) rs.SetFieldValue("MaxX", xmax);
    if (ymax > VariantToDouble(rs.GetFieldValue("MaxY"))) rs.SetFieldValue("MaxY", ymax);
    return rs.Update() != 0;
}

// --- adding images ------------------------------------------------------------------------

namespace {

// The order matters, because AddImage picks a text by index through warn: 0 to 3 concern the
// columns, 4 and 5 the rows. There is no text for too high a row since rows have no upper limit.
const char* const kWarnings[] = {
    "Attenzione!\n\nL'immagine che si sta aggiungendo al tema\nha il margine sinistro piu' a sinistra del\nminimo "
    "consentito per il tema.\nPotrebbero verificarsi dei problemi nella costruzione\ndel tema stesso.\n\nSi consiglia "
    "di diminuire il valore della coordinata X\ndella origine del tema nella Gestione Multiraster\ncon Pellix "
    "Builder...\n",
    "Attenzione!\n\nL'immagine che si sta aggiungendo al tema\nha il margine destro piu' a sinistra del\nminimo "
    "consentito per il tema.\n\nPotrebbero verificarsi dei problemi nella costruzione\ndel tema stesso.\n\nSi "
    "consiglia di diminuire il valore della coordinata X\ndella origine del tema nella Gestione Multiraster\ncon "
    "Pellix Builder...\n",
    "Attenzione!\n\nL'immagine che si sta aggiungendo al tema\nha il margine sinistro piu' a destra del\nmassimo "
    "consentito per il tema.\n\nPotrebbero verificarsi dei problemi nella costruzione\ndel tema stesso.\n\nSi "
    "consiglia di aumentare il valore della coordinata X\ndella origine del tema nella Gestione Multiraster\ncon "
    "Pellix Builder...\n",
    "Attenzione!\n\nL'immagine che si sta aggiungendo al tema\nha il margine destro piu' a destra del\nmassimo "
    "consentito per il tema.\n\nPotrebbero verificarsi dei problemi nella costruzione\ndel tema stesso.\n\nSi "
    "consiglia di aumentare il valore della coordinata X\ndella origine del tema nella Gestione Multiraster\ncon "
    "Pellix Builder...\n",
    "Attenzione!\n\nL'immagine che si sta aggiungendo al tema\nha il margine inferiore piu' in basso del\nminimo "
    "consentito per il tema.\n\nPotrebbere verificarsi dei problemi nella costruzione\ndel tema stesso.\n\nSi "
    "consiglia di diminuire il valore della coordinata Y\ndella origine del tema nella Gestione Multiraster\ncon "
    "Pellix Builder...\n",
    "Attenzione!\n\nL'immagine che si sta aggiungendo al tema\nha il margine superiore piu' in basso del\nminimo "
    "consentito per il tema.\n\nPotrebbere verificarsi dei problemi nella costruzione\ndel tema stesso.\n\nSi "
    "consiglia di diminuire il valore della coordinata Y\ndella origine del tema nella Gestione Multiraster\ncon "
    "Pellix Builder...\n",
};

void warn(int k) { plx::MessageBox(kWarnings[k], "Brevant - Pellix", PLX_MB_ICONERROR, 1); }

// Truncation toward zero kept inside the range of long.
long truncLong(double v)
{
    // Converting NaN or an out-of-range double to long is undefined, so those cases are settled
    // before the cast. Truncation goes toward zero: 3.9 gives 3 and -0.5 gives 0.
    if (std::isnan(v)) return 0;
    if (v >= 2147483647.0) return 2147483647L;
    if (v <= -2147483647.0) return -2147483647L;
    return static_cast<long>(v);
}

void appendLog(const CString& text)
{
    // Opened for appending. If that fails the entry is dropped, so logging does not affect the
    // outcome of a build.
    std::FILE* f = std::fopen(plx::BuildLogPath().c_str(), "ab");
    if (!f) return;
    std::fputs(text.c_str(), f);
    std::fclose(f);
}

// A source handle freed on every way out.
struct Handle {
    // A negative value means no handle was obtained, and users test for it before working with the
    // image. Do not copy a Handle: both copies would delete the same image.
    QzimageHandle h = Qzimage_New();
    ~Handle()
    {
        if (h >= 0) Qzimage_Delete(h);
    }
};

// The image library replaces a file only by a complete new one (a sibling
// written, flushed and renamed), so a failed save leaves the old blob whole.
// Only the folder needs resolving: a name that does not exist yet would
// otherwise be looked for case-insensitively through the whole folder.
bool saveBlob(QzimageHandle h, const CString& path, long type)
{
    const std::filesystem::path given = vortana::ToForwardSlashes(path.c_str());
    const std::filesystem::path target = vortana::ResolvePath(given.parent_path().string()) / given.filename();
    return Qzimage_Save(h, target.c_str(), static_cast<int>(type)) != 0;
}

// What the processBlob calls of one AddImage share. The source handle is borrowed from AddImage,
// which must keep it alive for the whole loop. x0 and y0 are the image's upper left corner and
// cell its ground size per pixel. The error flags are raised but never lowered, so a single bad
// blob still shows in the final log entry.
struct BuildState {
    long index;
    CPellixDatabase* db;
    CTemaRaster theme;
    QzimageHandle source;
    double x0, y0, cell;
    bool transparent;
    int red, green, blue;
    long folderNumber = 0;
    // The folder new blobs go to and how many files it holds: counted when
    // chosen, then kept up to date here instead of listing it per blob.
    CString folder;
    long folderFiles = 0;
    long folderLimit = 200;
    bool readError = false;
    bool saveError = false;
    // The rows already there for the blobs the image covers in the layer
    // being built: read with one query per layer instead of one per blob.
    std::unordered_map<long, CBlobRecord> existing;
};

// Brings one blob up to date, where c is the ground size of a pixel in this layer and n the blob's
// number in the theme grid. A known blob is loaded, pasted over and saved to its old path; a new
// one starts blank and gets a row after its file. Failures are noted in the state and end only
// this blob, so the caller's loop goes on with the next.
void processBlob(BuildState& s, long layer, double c, long n)
{
    Handle blob;
    if (blob.h < 0) {
        s.saveError = true;
        return;
    }
    const CTemaRaster& t = s.theme;
    double bxmin, bymin, bxmax, bymax;
    plx::BlobExtent(t, layer, n, &bxmin, &bymin, &bxmax, &bymax);
    CBlobRecord record;
    CString path;
    bool isNew = false;
    // Gives the blob the theme's size and depth and fills it with the colour that is also passed
    // to the pasting call. Parts the source does not cover therefore hold that same colour.
    auto makeBlank = [&] {
        if (!Qzimage_Create(blob.h, static_cast<int>(t.BlobWidth), static_cast<int>(t.BlobHeight),
                            static_cast<int>(t.BitsPerPixel)))
            return false;
        if (t.BitsPerPixel <= 8) {
            const unsigned char red[2] = {0, 255}, green[2] = {0, 255}, blue[2] = {0, 255};
            Qzimage_SetPalette(blob.h, 2, red, green, blue);
        }
        Qzimage_CopyPalette(blob.h, s.source);
        Qzimage_Fill(blob.h, s.red, s.green, s.blue);
        return true;
    };
    const auto known = s.existing.find(n);
    if (known != s.existing.end()) {
        record = known->second;
        path = record.Locazione;
        if (!Qzimage_Read(blob.h, path, -1)) {
            // A blob that cannot be read is started again from a blank one
            // rather than pasted into nothing.
            s.readError = true;
            if (!makeBlank()) {
                s.saveError = true;
                return;
            }
        }
    } else {
        // A folder is chosen for the first new blob and again once the current one is full. With a
        // limit of 200, the blob that finds 199 files still goes in and the next one asks for
        // another folder. The chosen folder may already hold files, hence the fresh count.
        if (s.folder.IsEmpty() || s.folderFiles >= s.folderLimit) {
            s.folder = plx::ChooseBlobFolder(s.folderNumber, s.index, t.Locazione);
            s.folderFiles = s.folder.IsEmpty() ? 0 : plx::CountFilesInFolder(s.folder, "*.*");
        }
        const CString folder = s.folder;
        if (folder.IsEmpty() || !makeBlank()) {
            s.saveError = true;
            return;
        }
        path = plx::BlobFileName(folder, t.IDTema, layer, n, plx::BlobExtension(t.TipoCompressioneMemorizzazione));
        isNew = true;
    }
    // Both images are placed by their upper left corner and pixel size: bxmin, bymax and c for the
    // blob, x0, y0 and cell for the source. The vertical value is therefore bymax and not bymin.
    Qzimage_Mosaica(blob.h, s.source, bxmin, bymax, c, s.x0, s.y0, s.cell, s.transparent ? 1 : 0, s.red, s.green,
                    s.blue);
    try {
        Qzimage_SetQuality(blob.h, static_cast<int>(t.SottotipoCompressioneMemorizzazione));
        if (!saveBlob(blob.h, path, t.TipoCompressioneMemorizzazione)) {
            s.saveError = true;
            return;
        }
        // Computed from the file on disk, so it has to follow the save.
        const uint32_t crc = FileCRC(path);
        if (isNew) {
            // The row goes in once its file is complete, with its checksum:
            // a row never names a blob that was not written.
            if (!s.db->AddBlob(t.IDTema, layer, n, path, bxmin, bymin, bxmax, bymax, crc)) {
                // The file just written would have no row pointing to it, so it is removed again.
                // Passing an error_code keeps a failed removal from throwing.
                s.saveError = true;
                std::error_code ec;
                std::filesystem::remove(vortana::ResolvePath(path.c_str()), ec);
                return;
            }
            ++s.folderFiles;
            // Remembers the new blob, so a further lookup of this number in the layer would take
            // the path for known blobs. Only the keys and the path are filled in; the lookup above
            // needs no more than the path.
            CBlobRecord added;
            added.IDTema = t.IDTema;
            added.IDLayer = layer;
            added.IDBlob = n;
            added.Locazione = path;
            s.existing[n] = added;
        } else {
            // The row and its path stay the same; only the checksum has to follow the changed
            // file.
            s.db->TouchBlobWithCRC(t.IDTema, layer, n, crc);
        }
    } catch (const std::exception& e) {
        plx::MessageBox(e.what(), "Brevant - Pellix", PLX_MB_ICONERROR, 1);
    }
}

CString imageTitle(const char* image)
{
    return GetFileNameFromPath(image ? image : "");
}

// The image list and options gathered between PLXsvr2_MultiImage_Init and PLXsvr2_MultiImage_Go.
// There is one job per process, without a lock, so two callers cannot prepare separate lists at
// the same time.
struct MultiJob {
    long index = -1;
    CString theme;
    bool transparent = false;
    int red = 0, green = 0, blue = 0;
    std::vector<CString> images;
};

MultiJob& multiJob()
{
    static MultiJob job;
    return job;
}

}  // namespace

namespace plx {

CString BuildLogPath() { return CString(vortana::LogFilePath("c:\\QzPellix.log").c_str()); }

// Adds one image to every layer of a theme. The result is 0 when the connection, the theme, a
// usable grid or the georeference is missing, or when an exception ends the build. Errors on
// single blobs do not change the result: it is still 1, and only the log entry tells of them.
long AddImage(long index, const char* themeName, const char* image, bool transparent, int red, int green, int blue)
{
    CPellixDatabase* db = ConnectionAt(index);
    if (!db) return 0;
    const CString name = themeName ? themeName : "";
    const CString imagePath = image ? image : "";
    CTemaRaster theme;
    if (!db->ThemeByName(name, theme)) return 0;
    CString title, text;
    title.Format("%s %s", "Aggiornamento tema raster", name.c_str());
    text.Format("%s %s", "Lettura in corso", imagePath.c_str());
    // Shown before the image is read, since that can take a while. From here on each way out has
    // to call ProgressEnd, or the dialog would stay.
    ProgressStart(title, text, 0, 1, 0, true);
    Handle source;
    bool readOk = source.h >= 0;
    if (readOk) {
        try {
            readOk = Qzimage_Read(source.h, imagePath, -1) != 0;
        } catch (const std::exception&) {
            readOk = true;
        }
    }
    BuildState s;
    s.index = index;
    s.db = db;
    s.theme = theme;
    s.source = source.h;
    s.transparent = transparent;
    s.red = red;
    s.green = green;
    s.blue = blue;
    s.folderLimit = db->FilesPerBlobFolder();
    // A theme without a usable grid, or an image without a georeference, is
    // treated as an image that cannot be read: nothing sensible can be cut.
    const bool gridOk = theme.Cellsize > 0 && std::isfinite(theme.Cellsize) && theme.BlobWidth > 0 &&
                        theme.BlobHeight > 0 && theme.MaxBlobPerRiga > 0 && theme.BitsPerPixel > 0;
    // Written as a negated comparison so that a NaN cell size is rejected too.
    if (!readOk || !gridOk || !Qzimage_ReadGeoref(imagePath, &s.x0, &s.y0, &s.cell) || !(s.cell > 0) ||
        !std::isfinite(s.x0) || !std::isfinite(s.y0)) {
        ProgressEnd();
        return 0;
    }
    // Declared outside the try block because the handler must know whether there is a transaction
    // to commit.
    bool inTransaction = false;
    try {
        const double width = Qzimage_GetWidth(source.h), height = Qzimage_GetHeight(source.h);
        // The georeference gives the upper left corner, so X grows with the width and Y falls with
        // the height. With x0 1000, y0 5000, cell 0.5 and 200 by 100 pixels, xmax is 1100 and ymin
        // is 4950.
        const double xmax = s.x0 + width * s.cell;
        const double ymin = s.y0 - height * s.cell;
        db->GrowThemeExtent(name, s.x0, ymin, xmax, s.y0);
        // The rows of one image go in one transaction: a row per blob and
        // a write per checksum would otherwise each wait for the disk.
        inTransaction = db->Connection().BeginTrans() != 0;
        // A negative setting is raised to 0, so the base layer is built in any case.
        const long top = std::max(theme.MaxPiramidLayer, 0L);
        double c = theme.Cellsize;
        for (long layer = 0; layer <= top; ++layer) {
            // Each layer doubles the ground size of a pixel: a Cellsize of 0.5 gives 0.5, 1 and 2
            // for layers 0, 1 and 2. A blob thus covers four times the area of one in the layer
            // below.
            if (layer > 0) c *= 2.0;
            // Positions in layer pixels, counted from the theme's origin at its lower left. With
            // Xmin 0 and c 0.5, x0 1000 becomes pixel 2000 and xmax 1100 becomes 2200. For a
            // BlobWidth of 512 these fall in columns 3 and 4.
            const long pl = truncLong((s.x0 - theme.Xmin) / c), pr = truncLong((xmax - theme.Xmin) / c);
            const long pb = truncLong((ymin - theme.Ymin) / c), pt = truncLong((s.y0 - theme.Ymin) / c);
            long firstColumn = pl / theme.BlobWidth, lastColumn = pr / theme.BlobWidth;
            if (firstColumn < 0)
                warn(0);
            else if (lastColumn < 0)
                warn(1);
            if (firstColumn >= theme.MaxBlobPerRiga)
                warn(2);
            else if (lastColumn >= theme.MaxBlobPerRiga)
                warn(3);
            // Columns must stay below MaxBlobPerRiga, because a larger one would produce the
            // number of a blob in the next row. With 10000 per row, columns 9998 to 10003 shrink
            // to 9998 to 9999. The warnings above do not stop the build.
            firstColumn = std::clamp(firstColumn, 0L, theme.MaxBlobPerRiga - 1);
            lastColumn = std::clamp(lastColumn, 0L, theme.MaxBlobPerRiga - 1);
            long firstRow = pb / theme.BlobHeight, lastRow = pt / theme.BlobHeight;
            if (firstRow < 0)
                warn(4);
            else if (lastRow < 0)
                warn(5);
            // Rows are limited only at the bottom; the numbering has no highest row.
            firstRow = std::max(firstRow, 0L);
            lastRow = std::max(lastRow, 0L);
            CString layerText;
            layerText.Format("%s %ld...", "Aggiornamento dei blob per il layer", layer);
            // Multiplied as long long and capped below, since a very large image over a fine grid
            // could exceed a 32-bit long.
            const long long count =
                static_cast<long long>(lastColumn - firstColumn + 1) * static_cast<long long>(lastRow - firstRow + 1);
            // The dialog opened above is kept and gets this layer's blob count as its range.
            // Cancelling is switched off here, and the loop does not look at the answer of
            // ProgressStep.
            ProgressStart(title, layerText, 0, static_cast<long>(std::min(count, 2147483647LL)), 0, false);
            long counter = 0;
            // Blobs are numbered row by row: row 19 and column 3 with 10000 per row give 190003.
            // Every blob the image covers lies between the first and last number. Over several
            // rows the span also takes in columns beside the image, which are simply not looked
            // up.
            const long firstBlob = firstRow * theme.MaxBlobPerRiga + firstColumn;
            const long lastBlob = lastRow * theme.MaxBlobPerRiga + lastColumn;
            // Blob numbers repeat from layer to layer, so after a failed query the map must not
            // keep rows of the previous layer: their paths would be taken for this layer's files.
            if (!db->ReadLayerBlobs(theme.IDTema, layer, firstBlob, lastBlob, s.existing)) s.existing.clear();
            for (long column = firstColumn; column <= lastColumn; ++column) {
                for (long row = firstRow; row <= lastRow; ++row) {
                    processBlob(s, layer, c, row * theme.MaxBlobPerRiga + column);
                    // Counts from 1, so the last blob brings the bar to its end.
                    ProgressStep(++counter, 1, nullptr);
                }
            }
        }
        // Written before the commit, so the time of the change is stored together with the blob
        // rows.
        db->WriteParameter(1, COleDateTime::GetCurrentTime().Format("%c"));
        if (inTransaction) db->Connection().CommitTrans();
    } catch (const std::exception&) {
        // What was written stays recorded: the rows match the files saved.
        if (inTransaction) db->Connection().CommitTrans();
        ProgressEnd();
        CString entry;
        entry.Format("%s\nDatabase %s\nError adding %s to %s\n", LogDateText(), db->Path().c_str(),
                     imagePath.c_str(), name.c_str());
        appendLog(entry + "Unknown error\n\n");
        return 0;
    }
    ProgressEnd();
    CString entry;
    entry.Format("%s\nDatabase %s\nAdded %s to %s\n", LogDateText(), db->Path().c_str(), imagePath.c_str(),
                 name.c_str());
    // A read error takes precedence when both kinds occurred.
    entry += s.readError ? "Error on Read\n\n" : s.saveError ? "Error on Save\n\n" : "OK\n\n";
    appendLog(entry);
    return 1;
}

}  // namespace plx

extern "C" {

// Fills a theme from plain arguments and passes it to NewTheme. Null texts become empty, and
// colours keep only their low byte. Members without an argument, such as the extent, keep the
// values from Reset. The result is 0 for an unknown connection or a refused theme.
long PLXsvr2_NewTheme(long index, const char* name, const char* description, const char* location, double cellsize,
                      long bitsPerPixel, long blobWidth, long blobHeight, double xmin, double ymin, long maxBlobPerRow,
                      long transparentR, long transparentG, long transparentB, long maxPyramidLayer,
                      long transportType, long transportSubtype, long storageType, long storageSubtype,
                      long maxPixelsToSend, long scale, const char* contact, const char* note)
{
    CPellixDatabase* db = plx::ConnectionAt(index);
    if (!db) return 0;
    CTemaRaster t;
    t.Nome = name ? name : "";
    t.Descrizione = description ? description : "";
    t.Locazione = location ? location : "";
    t.Cellsize = cellsize;
    t.BitsPerPixel = bitsPerPixel;
    t.BlobWidth = blobWidth;
    t.BlobHeight = blobHeight;
    t.Xmin = xmin;
    t.Ymin = ymin;
    t.MaxBlobPerRiga = maxBlobPerRow;
    t.TrasparenteR = static_cast<unsigned char>(transparentR);
    t.TrasparenteG = static_cast<unsigned char>(transparentG);
    t.TrasparenteB = static_cast<unsigned char>(transparentB);
    t.MaxPiramidLayer = maxPyramidLayer;
    t.TipoCompressioneTrasporto = transportType;
    t.SottotipoCompressioneTrasporto = transportSubtype;
    t.TipoCompressioneMemorizzazione = storageType;
    t.SottotipoCompressioneMemorizzazione = storageSubtype;
    t.MaxPixelsToSend = maxPixelsToSend;
    t.Scala = scale;
    t.Referente = contact ? contact : "";
    t.Note = note ? note : "";
    return db->NewTheme(t) ? 1 : 0;
}

long PLXsvr2_AddImageToTheme(long index, const char* theme, const char* image, long transparent, long red, long green,
                             long blue)
{
    CString caption;
    caption.Format("%s %s...", "Elaborazione", imageTitle(image).c_str());
    // Has to come before AddImage, because the dialog copies the caption at the moment
    // ProgressStart creates it.
    SetProgressMode(ProgressMode::OwnDialog, nullptr, caption, "Elaborazione in corso");
    return plx::AddImage(index, theme, image, transparent != 0, static_cast<int>(red), static_cast<int>(green),
                         static_cast<int>(blue));
}

// Starts a new job and discards the images collected so far, so it must come before the
// PLXsvr2_MultiImage_Add calls.
void PLXsvr2_MultiImage_Init(long index, const char* theme, long transparent, long red, long green, long blue)
{
    MultiJob& job = multiJob();
    job.index = index;
    job.theme = theme ? theme : "";
    job.transparent = transparent != 0;
    job.red = static_cast<int>(red);
    job.green = static_cast<int>(green);
    job.blue = static_cast<int>(blue);
    job.images.clear();
}

void PLXsvr2_MultiImage_Add(const char* image) { multiJob().images.push_back(image ? image : ""); }

// Adds the collected images in the order they were given and stops at the first that fails; those
// added before it stay in the theme. The list is not emptied, so a second call without a new Init
// would add the same images again. An empty list returns 1.
long PLXsvr2_MultiImage_Go()
{
    MultiJob& job = multiJob();
    const long n = static_cast<long>(job.images.size());
    bool ok = true;
    for (long i = 0; i < n && ok; ++i) {
        CString caption;
        caption.Format("%s %s (%ld/%ld)...", "Elaborazione", imageTitle(job.images[i]).c_str(), i + 1, n);
        // Set anew for each image. AddImage ends its dialog on return, so the next one is created
        // with the new caption and shows, for example, (2/5).
        SetProgressMode(ProgressMode::OwnDialog, nullptr, caption, "Elaborazione in corso");
        ok = plx::AddImage(job.index, job.theme, job.images[i], job.transparent, job.red, job.green, job.blue) != 0;
    }
    return ok ? 1 : 0;
}

}  // extern "C"
