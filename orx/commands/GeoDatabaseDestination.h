// The GeoDatabase output of the conversions: a feature class of an Access
// GeoDatabase (a SQLite file at the ".mdb" path) or of a SQL Server one
// (the ODBC server kind), appended to when it is registered, created with
// the input's attribute columns otherwise. Work is committed in batches of a
// fixed number of added features.
#pragma once

#include <utility>

#include <string>
#include <vector>

#include "ConversionFlow.h"
#include "GeoDatabaseWriter.h"

class CGeoDatabaseDestination : public CConversionDestination {
public:
    // sqlServer: the closing text names a SQL Server GeoDatabase. A commit
    // size of 0 or less commits only at the end.
    CGeoDatabaseDestination(const CGeoDatabaseConnectInfo& info, const char* featureClass, double gridOriginX,
                            double gridOriginY, double gridSize, long commitSize, bool sqlServer);

    // A new class leaves out the columns its writer keeps itself; with
    // announce each one dropped is told on console and log.
    bool m_bAnnounceDrops = false;
    // A new class lets its Boolean columns hold nulls.
    bool m_bNullableBooleans = false;
    // The class is created without looking for it first: one that exists
    // already is refused by the writer.
    bool m_bCreateOnly = false;

    bool Create(CArray<_ADO_FIELD>& fields, const ConversionSource& source) override;
    const char* OpenFailureText() const override;
    bool Write(COrbalDatasetSource& reader, CMap<CString, COleVariant>& map) override;
    bool CommitPoint(long added) override;
    size_t Pending() const override { return m_Writer.HeldBackAdds(); }
    bool Settle() override { return m_Writer.FlushAdds() != 0; }
    bool Rewrite(size_t i) override { return m_Writer.AddHeldBackAgain(i) != 0; }
    void SettleDone() override { m_Writer.DropHeldBack(); }
    bool CommitsAt(long added) const override
    {
        return m_nCommitSize > 0 && added > 0 && added % m_nCommitSize == 0;
    }
    bool End() override;
    const char* CloseFailureText() const override;
    CString ClosingText(long added) const override;

    // The writer calls of the last run in this process, in order: "create",
    // "update", "commit N" (with the added count), "reopen", "end create",
    // "end update". For tests and diagnostics.
    QZORX_API static const std::vector<std::string>& LastRunCalls();

    // The columns a new class never takes from its input: the writer numbers
    // and measures the features itself.
    static const std::vector<CString>& WriterColumns();

private:
    CGeoDatabaseConnectInfo m_Info;
    CString m_strClass;
    double m_dGridOriginX, m_dGridOriginY, m_dGridSize;
    long m_nCommitSize;
    bool m_bSqlServer;
    bool m_bReopened = false;
    // Input attributes named as the geometry column, and the names they
    // have in a class this destination made.
    std::vector<std::pair<CString, CString>> m_Renamed;
    CGeoDatabaseWriter m_Writer;
};
