/*
 * Turns a model's zipped archive into sorted entries, a mesh level and a TIN description.
 * DownloadAndUnZip fetches the bytes, UnZip inflates them into parallel arrays of names and
 * contents, and Read sorts the entries by extension and parses the descriptions. The model must
 * hold its base download lock and have neither structure nor data yet; this is checked again
 * between the steps, so a load that is no longer wanted ends early. The result is what
 * CModel::CreateStructurBase and CModelStructBase::Create work from.
 */
#include "scene/ModelInfo.h"

#include <exception>

#include "FileUtils.h"
#include "MemoryIniFile.h"
#include "QzzipArchive.h"
#include "Server.h"
#include "Thread.h"
#include "Trace.h"
#include "scene/BlobBase.h"
#include "scene/Model.h"

namespace {
constexpr const char* kSource = "ModelInfo";

// Traces unless the model is breaking off (its loss is expected then).
BOOL Fail(const CModel* model, const char* method)
{
    if (!model || !model->IsBreakDownload()) TraceError(0, kSource, method, 0);
    return FALSE;
}

bool Wanted(const CModel* model)
{
    // Requires the lock word at -1 with no structure or data, so reading has to come after
    // StartActiveDownloadModelBase and before CModel::CreateStructurBase.
    return model && !model->IsBreakDownload() && model->IsBaseDownloadFresh();
}
}  // namespace

BOOL CModelInfo::Reset()
{
    try {
        m_pModel = nullptr;
        m_Archive.RemoveAll();
        m_EntryNames.RemoveAll();
        m_EntryContents.RemoveAll();
        m_dTinCellSize = 0;
        m_nTinMaxTextureDimension = 0;
        m_nLevel = -1;
        m_nM3D = m_nT3D = m_nB3D = m_nIMD = -1;
        m_TS4.RemoveAll();
        m_TS3.RemoveAll();
        m_TS2.RemoveAll();
        m_TS1.RemoveAll();
        m_Textures.RemoveAll();
        return TRUE;
    } catch (const std::exception&) {
        TraceError(0, kSource, "Reset", 0);
        return FALSE;
    }
}

BOOL CModelInfo::GetArchivePath(const char* modelName, CString& path)
{
    // The name becomes both folder and file name, so it is checked before use; "A12" gives
    // "A12\A12_Vec2.zip". On refusal path is left unchanged.
    if (!IsSafePathName(modelName)) return FALSE;
    path.Format("%s\\%s_Vec2.zip", modelName, modelName);
    return TRUE;
}

BOOL CModelInfo::DownloadAndUnZip(CThread* thread, CModel* model, CServer* server)
{
    try {
        if (!Wanted(model) || !server) return Fail(model, "DownloadAndUnZip");
        m_Archive.RemoveAll();
        CString path;
        if (!GetArchivePath(model->m_strName.c_str(), path)) return Fail(model, "DownloadAndUnZip");
        if (!server->DownloadEx(thread, &m_Archive, path.c_str())) return Fail(model, "DownloadAndUnZip");
        return UnZip(thread, model);
    } catch (const std::exception&) {
        return Fail(model, "DownloadAndUnZip");
    }
}

BOOL CModelInfo::UnZip(CThread* thread, CModel* model)
{
    try {
        if (m_Archive.IsEmpty() || !Wanted(model)) return Fail(model, "DownloadAndUnZip");
        m_EntryNames.RemoveAll();
        m_EntryContents.RemoveAll();
        // The archive's directory is checked against the zip library's caps
        // (entries, total size, ratio) before anything is inflated.
        if (!CQzzipArchive::ExtractAll(m_Archive, m_EntryNames, m_EntryContents)) {
            m_EntryNames.RemoveAll();
            m_EntryContents.RemoveAll();
            return Fail(model, "DownloadAndUnZip");
        }
        if (thread) thread->Throttle();
        // Read takes its model from this member, so it must be set before the call.
        m_pModel = model;
        return Read(thread);
    } catch (const std::exception&) {
        return Fail(model, "DownloadAndUnZip");
    }
}

BOOL CModelInfo::Read(CThread* thread)
{
    try {
        if (!Wanted(m_pModel)) return Fail(m_pModel, "Read");
        // Indexes and lists start afresh, so calling Read again doesn't add entries twice.
        m_nM3D = m_nT3D = m_nB3D = m_nIMD = -1;
        m_TS4.RemoveAll();
        m_TS3.RemoveAll();
        m_TS2.RemoveAll();
        m_TS1.RemoveAll();
        m_Textures.RemoveAll();
        // One index k addresses both arrays from here on, so their lengths must agree.
        if (m_EntryNames.GetSize() != m_EntryContents.GetSize()) return Fail(m_pModel, "Read");
        for (int k = 0; k < m_EntryNames.GetSize(); ++k) {
            CString ext = GetExtensionFromPath(m_EntryNames[k].c_str());
            ext.MakeUpper();
            const unsigned index = unsigned(k);
            // Of several entries with the same single-entry extension the last one counts. The
            // lists keep archive order.
            if (ext == "M3D") m_nM3D = k;
            else if (ext == "T3D") m_nT3D = k;
            else if (ext == "B3D") m_nB3D = k;
            else if (ext == "IMD") m_nIMD = k;
            else if (ext == "TS4") m_TS4.Add(index);
            else if (ext == "TS3") m_TS3.Add(index);
            else if (ext == "TS2") m_TS2.Add(index);
            else if (ext == "TS1") m_TS1.Add(index);
            else if (ext == "TXC" || ext == "JPG") m_Textures.Add(index);
            else if (ext == "DRP") {
            } else {
                // One unknown extension rejects the whole archive, and it is traced even when the
                // model is breaking off. DRP entries are accepted but not indexed.
                CString text;
                text.Format("Read (file con estensione sconosciuta [%s])", m_EntryNames[k].c_str());
                TraceError(0, kSource, text.c_str(), 0);
                return FALSE;
            }
        }
        if (thread) thread->Throttle();
        // M3D, IMD and at least one of T3D and B3D must be present. The contents of IMD are not
        // read here.
        if (m_nM3D < 0 || (m_nT3D < 0 && m_nB3D < 0) || m_nIMD < 0 || !Wanted(m_pModel))
            return Fail(m_pModel, "Read");
        const int T = m_Textures.GetSize();
        const CUIntArray* lists[4] = {&m_TS4, &m_TS3, &m_TS2, &m_TS1};
        int level = -1;
        // The finest level whose mesh count equals the texture count wins: with no TS4, six TS3
        // and six textures, k is 1 and the level 3. Without textures the first list that isn't
        // empty decides, so TS2 alone gives 2. Five TS4 and four textures match nothing.
        for (int k = 0; k < 4 && level < 0; ++k)
            if (lists[k]->GetSize() > 0 && lists[k]->GetSize() == T) level = 4 - k;
        if (level < 0 && T == 0)
            for (int k = 0; k < 4 && level < 0; ++k)
                if (lists[k]->GetSize() > 0) level = 4 - k;
        // When nothing matched, a level already held stays; from the initial -1 the next test
        // fails.
        if (level > 0) m_nLevel = level;
        if (m_nLevel <= 0) return Fail(m_pModel, "Read");

        CMemoryIniFile description;
        double cell = 0;
        UINT dimension = 0;
        if (!description.LoadFromBuffer(m_EntryContents[m_nM3D]) ||
            !description.ReadDouble("MODEL", "TinCellSize", cell) ||
            !description.ReadUInt("MODEL", "TinMaxTextureDimension", dimension))
            return Fail(m_pModel, "Read");
        // Stored before the TIN is read, because m_TinInfo.Read takes both values.
        m_dTinCellSize = cell;
        m_nTinMaxTextureDimension = dimension;

        CMemoryIniFile tin;
        // T3D is preferred when both forms are present; B3D goes through its own reader into the
        // same kind of object.
        const BOOL parsed = m_nT3D >= 0 ? tin.LoadFromBuffer(m_EntryContents[m_nT3D])
                                        : tin.ReadTinInfo(thread, m_EntryContents[m_nB3D]);
        if (!parsed) return Fail(m_pModel, "Read");
        if (!m_TinInfo.Read(thread, tin, m_dTinCellSize, m_nTinMaxTextureDimension)) return Fail(m_pModel, "Read");
        // Parsing can take a while, so the model is asked once more before the result is reported
        // as usable.
        if (!Wanted(m_pModel)) return Fail(m_pModel, "Read");
        return TRUE;
    } catch (const std::exception&) {
        return Fail(m_pModel, "Read");
    }
}
