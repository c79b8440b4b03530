// A shapefile appended to a GeoDatabase store: one feature record per shape
// with its attributes and a new identifier, one coordinate record per vertex,
// a gap of one position between parts.
#include <filesystem>

#include "AdoTable.h"
#include "AdoTypes.h"
#include "FileUtils.h"
#include "GeoDatabase.h"
#include "PathResolve.h"
#include "Qzorxcli.h"
#include "ShapeReaderFast.h"

namespace {

const char* const kTitle = "Aggiunta di uno shapefile ad un GeoDatabase...";
const char* const kStepOpenShape = "Apertura dello shapefile...";
const char* const kStepCreate = "Creazione del GeoDatabase...";
const char* const kStepFeatures = "Elaborazione della tabella delle Feature...";
const char* const kStepCoords = "Elaborazione della tabella delle Coordinate...";
const char* const kStepOpenDb = "Apertura del GeoDatabase...";
const char* const kStepAdd = "Aggiunta delle feature al GeoDatabase...";

void startStep(CAdvanceNotifier& n, const char* step)
{
    n.m_strTitle = kTitle;
    n.m_strStep = step;
    n.m_lLastPercent = 0;
    if (!n.m_hWnd) return;
    CString text;
    text.Format("%s\n%s\n%ld", kTitle, step, 0L);
    n.m_hWnd->SendAdvanceMessage(WM_ADVANCE_PROGRESS, 0, reinterpret_cast<intptr_t>(text.c_str()));
}

_ADO_FIELD column(const CString& name, long type)
{
    _ADO_FIELD f;
    f.strName = name;
    f.lType = type;
    f.lSize = 0;
    f.lAttributes = adColFixed;
    return f;
}

// Creates the table with the columns, or adds to an existing one the columns
// it lacks (by name).
bool prepareTable(CAdoConnection& connection, const CString& table, CAdoFieldList& columns)
{
    CAdoTable definition;
    if (ADO_ExistTable(connection, table)) {
        if (!definition.Open(connection, table)) return false;
        for (int i = 0; i < columns.GetSize(); ++i) {
            if (definition.ExistField(columns[i].strName)) continue;
            _ADO_FIELD f = columns[i];
            f.lType = AdoColumnTypeForKind(f.lType, connection.m_bAccess2000, connection.m_bSQLServer);
            if (!definition.AddField(f)) {
                definition.Close();
                return false;
            }
        }
        definition.Close();
        return true;
    }
    // A failed creation shows when the table is opened.
    definition.Create(connection, table, columns);
    definition.Close();
    return true;
}

}  // namespace

int Qzorxcli_GEODB_AddShapefileToDatabase(const char* shapefile, const char* database, const char* featureTable,
                                          const char* coordTable, const char* idField, const char* posField,
                                          const char* xField, const char* yField, IAdvanceWindow* progressWindow)
{
    if (!shapefile || !database || !featureTable || !*featureTable) return 0;
    qzorxcli::GeoDatabase store;
    CAdvanceNotifier progress;
    progress.m_hWnd = progressWindow;

    // 1. The shapefile and its attribute table.
    startStep(progress, kStepOpenShape);
    CShapeReaderFast reader;
    if (!reader.Open(shapefile)) return 0;
    CString folder, title, extension;
    SplitPath(shapefile, &folder, &title, &extension);
    CString dbfPath = ReplaceFileExtension(shapefile, "dbf");
    CAdoConnection dbf;
    dbf.SetDBF(dbfPath);
    if (!dbf.Open(adModeRead)) return 0;
    CAdoRecordset attributes;
    CString dbfTitle = title;
    dbfTitle.Replace("]", "]]");
    if (!attributes.OpenSQL(dbf, "Select * from [" + dbfTitle + "]", adLockReadOnly, adOpenStatic)) return 0;

    // 2-3. The database, created first when there is none at the path.
    CAdoConnection& connection = store.connection;
    connection.SetACCESS2000(database);
    std::error_code ec;
    if (!std::filesystem::exists(vortana::ResolvePath(database), ec)) {
        startStep(progress, kStepCreate);
        CAdoTable creator;
        if (!creator.CreateDatabase(connection)) return 0;
        connection.SetACCESS2000(database);
    }
    if (!connection.Open(adModeReadWrite)) return 0;

    // 4. Names and the feature columns: the identifier first, then the attributes.
    store.featureTable = featureTable;
    store.coordTable = coordTable ? CString(coordTable) : store.featureTable + "_coord";
    if (idField) store.idField = idField;
    if (posField) store.posField = posField;
    if (xField) store.xField = xField;
    if (yField) store.yField = yField;
    CAdoFieldList attributeFields;
    attributes.GetFields(attributeFields);
    CAdoFieldList featureColumns;
    featureColumns.Add(column(store.idField, adInteger));
    for (int i = 0; i < attributeFields.GetSize(); ++i) featureColumns.Add(attributeFields[i]);

    // 5-6. The two tables.
    startStep(progress, kStepFeatures);
    if (!prepareTable(connection, store.featureTable, featureColumns)) return 0;
    CAdoFieldList coordColumns;
    coordColumns.Add(column(store.idField, adInteger));
    coordColumns.Add(column(store.posField, adInteger));
    coordColumns.Add(column(store.xField, adDouble));
    coordColumns.Add(column(store.yField, adDouble));
    startStep(progress, kStepCoords);
    if (!prepareTable(connection, store.coordTable, coordColumns)) return 0;

    // 7. Both tables opened for writing.
    startStep(progress, kStepOpenDb);
    CAdoRecordset& features = store.features;
    CAdoRecordset& coords = store.coords;
    if (!features.OpenTable(connection, store.featureTable, adLockPessimistic, adOpenStatic, nullptr, nullptr,
                            adUseNone) ||
        !coords.OpenTable(connection, store.coordTable, adLockPessimistic, adOpenStatic, nullptr, nullptr, adUseNone))
        return 0;

    // 8. Identifiers continue after the largest one; an empty table starts at 1.
    startStep(progress, kStepAdd);
    long nextId = 1;
    {
        CString id = store.idField, table = store.featureTable;
        id.Replace("]", "]]");
        table.Replace("]", "]]");
        CString sql;
        sql.Format("SELECT max([%s]) from [%s]", id.c_str(), table.c_str());
        CAdoRecordset maximum;
        if (maximum.OpenSQL(connection, sql, adLockReadOnly, adOpenStatic) && !maximum.IsEOF())
            nextId = VariantToLong(maximum.GetFieldValue(0L)) + 1;
        maximum.Close();
    }

    // 9. The records, in one transaction: a failed write takes back every
    // record of this import. Shape n carries row n of the table: a null
    // record delivers no shape, so the rows are paired by record number,
    // never by counting the shapes read; the recordset hides deleted rows,
    // whose records the reader passes over.
    const long total = reader.GetNumFeatures();
    if (!connection.BeginTrans()) return 0;
    bool failed = false;
    long row = 0;  // the attribute row the recordset is on (1 = first); 0 none
    if (attributes.GetRecordCount() > 0 && attributes.MoveFirst() && !attributes.IsEOF()) row = 1;
    while (!failed && reader.ReadFeature()) {
        const long record = reader.GetCurrentRecordNumber();
        const long wanted = reader.GetLiveRowOfRecord(static_cast<int>(record));
        while (row > 0 && row < wanted) {
            if (!attributes.MoveNext() || attributes.IsEOF()) row = 0;
            else ++row;
        }
        // A shape without its row ends the import, as a table that runs out does.
        if (row == 0 || row != wanted) break;
        if (total > 0) progress.NotifyProgress(record * 100 / total);
        if (!features.AddNew() || !features.SetFieldValue(store.idField.c_str(), nextId)) failed = true;
        if (!failed) {
            attributes.CopyFieldValues(features);
            if (!features.Update(1)) failed = true;
        }
        long p = 0;
        int point = 0;
        for (int part = 0; part < reader.m_nParts && !failed; ++part) {
            const unsigned count = reader.m_PartSizes[part];
            for (unsigned k = 0; k < count && !failed; ++k, ++point, ++p) {
                if (!coords.AddNew() || !coords.SetFieldValue(store.idField.c_str(), nextId) ||
                    !coords.SetFieldValue(store.posField.c_str(), p) ||
                    !coords.SetFieldValue(store.xField.c_str(), reader.m_X[point]) ||
                    !coords.SetFieldValue(store.yField.c_str(), reader.m_Y[point]) || !coords.Update(1))
                    failed = true;
            }
            ++p;
        }
        if (failed) break;
        ++nextId;
    }
    if (failed) {
        features.CancelUpdate(0);
        coords.CancelUpdate(0);
        connection.RollbackTrans();
        return 0;
    }
    if (!connection.CommitTrans()) return 0;
    progress.NotifyProgress(100);
    return 1;
}
