// The shared library is compiled once and linked into many deliverables, some
// of which differ in small, fixed ways (which build keeps the reserved
// temporary file, which sets HTTP time-outs, ...). Each deliverable names
// itself once, at load time:
//
//     VORTANA_DELIVERABLE(Viewer);   // in one .cpp of the deliverable
//
// and every helper asks CurrentDeliverable() or the derived switches below.
// Deliverables are shared libraries with hidden symbols, so each holds its own
// copy of this state. Programs and tests that name nothing get Generic.
#pragma once

namespace vortana {

enum class Deliverable {
    Generic,
    Launcher,   // Vortana3D
    Updater,    // Vortana3DPatch
    Plugin,     // Vortana3Dplugin
    Viewer,     // Vortana3DViewer
    Image,      // Qzimage
    Orx,        // Qzorx
    Tin,        // Qztin2
    Conv,       // Qzconv
    Vector,     // Qzvector
    RasterServer,  // PLXsvr2
    RasterClient,  // PLXcli2
    Db,         // Qzdb
    OrxNdx,     // Qzorxndx
    OrxCli,     // Qzorxcli
    WebCli,     // QzwebCli
    Los,        // Qzlos
    Geom,       // Qzgeom
    Pindra,
    Kinovo,
};

Deliverable CurrentDeliverable();
void SetCurrentDeliverable(Deliverable d);
const char* DeliverableName(Deliverable d);

// GetTemporaryFileName deletes the reserved file again (only the name is
// wanted) in the viewer, the terrain library and the video control.
bool TempNameDeletesReservedFile();
// The launcher alone sets short HTTP time-outs and retries.
bool HttpUsesLauncherTimeouts();
// The viewer's ListFilesRecursive skips files already listed at the top folder too.
bool ListRecursiveSkipsTopDuplicates();

// How the database classes report a failing call: Qzorx (and programs and
// tests that name no deliverable) throw the error record; Qzdb shows a
// message box; the six other builds that carry them write a log line in place.
enum class DbReportForm { Exception, LogInPlace, MessageBox };
DbReportForm DatabaseReportForm();
// The viewer's and the terrain library's database classes are the older ones:
// no remote mode, no exception comment, the older SetDBF/SetSQLSERVER and
// OpenSQL behaviours, no recordset files.
bool DatabaseIsOlderBuild();

struct DeliverableSelector {
    explicit DeliverableSelector(Deliverable d) { SetCurrentDeliverable(d); }
};

}  // namespace vortana

#define VORTANA_DELIVERABLE(name) \
    static const ::vortana::DeliverableSelector vortana_deliverable_selector_{::vortana::Deliverable::name}
