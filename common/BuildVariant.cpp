/*
 * Holds the identity of the running deliverable in one atomic value and derives the behaviour
 * switches from it. The switches read the value afresh on each call, so a later
 * SetCurrentDeliverable changes their answers at once.
 */
#include "BuildVariant.h"

#include <atomic>

namespace vortana {

namespace {
std::atomic<Deliverable>& current()
{
    // Being local to the function, the value is constructed at first use, so a selector that runs
    // during the static initialization of another source file finds it ready.
    static std::atomic<Deliverable> d{Deliverable::Generic};
    return d;
}
}  // namespace

// Relaxed order is enough because the value stands alone and announces no other data.
Deliverable CurrentDeliverable() { return current().load(std::memory_order_relaxed); }
void SetCurrentDeliverable(Deliverable d) { current().store(d, std::memory_order_relaxed); }

const char* DeliverableName(Deliverable d)
{
    // There is no default case; a number outside the enumeration reaches the final return and is
    // named "Generic".
    switch (d) {
    case Deliverable::Generic: return "Generic";
    case Deliverable::Launcher: return "Vortana3D";
    case Deliverable::Updater: return "Vortana3DPatch";
    case Deliverable::Plugin: return "Vortana3Dplugin";
    case Deliverable::Viewer: return "Vortana3DViewer";
    case Deliverable::Image: return "Qzimage";
    case Deliverable::Orx: return "Qzorx";
    case Deliverable::Tin: return "Qztin2";
    case Deliverable::Conv: return "Qzconv";
    case Deliverable::Vector: return "Qzvector";
    case Deliverable::RasterServer: return "PLXsvr2";
    case Deliverable::RasterClient: return "PLXcli2";
    case Deliverable::Db: return "Qzdb";
    case Deliverable::OrxNdx: return "Qzorxndx";
    case Deliverable::OrxCli: return "Qzorxcli";
    case Deliverable::WebCli: return "QzwebCli";
    case Deliverable::Los: return "Qzlos";
    case Deliverable::Geom: return "Qzgeom";
    case Deliverable::Pindra: return "Pindra";
    case Deliverable::Kinovo: return "Kinovo";
    }
    return "Generic";
}

bool TempNameDeletesReservedFile()
{
    const Deliverable d = CurrentDeliverable();
    return d == Deliverable::Viewer || d == Deliverable::Tin || d == Deliverable::Kinovo;
}

bool HttpUsesLauncherTimeouts() { return CurrentDeliverable() == Deliverable::Launcher; }

bool ListRecursiveSkipsTopDuplicates() { return CurrentDeliverable() == Deliverable::Viewer; }

DbReportForm DatabaseReportForm()
{
    switch (CurrentDeliverable()) {
    case Deliverable::Db: return DbReportForm::MessageBox;
    case Deliverable::Plugin:
    case Deliverable::Viewer:
    case Deliverable::Tin:
    case Deliverable::Conv:
    case Deliverable::RasterServer:
    case Deliverable::OrxCli: return DbReportForm::LogInPlace;
    // Covers Generic and Orx, and also each deliverable not listed above, such as Launcher.
    default: return DbReportForm::Exception;
    }
}

bool DatabaseIsOlderBuild()
{
    // Both of these builds also report failures by LogInPlace.
    const Deliverable d = CurrentDeliverable();
    return d == Deliverable::Viewer || d == Deliverable::Tin;
}

}  // namespace vortana
