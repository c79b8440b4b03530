/*
 * Fills, names and serialises one coordinate system. The set-ups by datum go through BeginSetup,
 * which looks the datum up in the shared Catalogue, clears the old identity and parameters and
 * marks the system Defined; the set-up then adds its own zone or parameters. SetupEXISTING takes a
 * whole catalogue entry instead. Store and Load are a pair that must keep the same field order.
 */
#include "System.h"

#include "Catalogue.h"

#include <algorithm>

namespace qzconv {

CSystem::CSystem()
    : SpheroidID(Catalogue::Instance().Wgs84SpheroidId()), DatumID(Catalogue::Instance().Wgs84DatumId())
{
}

// The datum look-up comes first, so an unknown datum returns 0 before any field changes. Names and
// note are not reset; with SystemFamilyID at -1, Describe then answers the bare SystemName.
int CSystem::BeginSetup(int datum, int projection, int unit)
{
    int spheroid = 0;
    if (!Catalogue::Instance().DatumSpheroid(datum, &spheroid)) return 0;
    SystemID = -1;
    SystemFamilyID = -1;
    SystemZone = 0;
    std::fill(std::begin(Par), std::end(Par), 0.0);
    SystemProjectionID = projection;
    UnitID = unit;
    SpheroidID = spheroid;
    DatumID = datum;
    Defined = 1;
    return 1;
}

int CSystem::SetupGEO(int datum) { return BeginSetup(datum, 0, 4); }

int CSystem::SetupUTM(int zone, int north, int datum)
{
    if (!BeginSetup(datum, 1, 2)) return 0;
    // The hemisphere lives in the sign of SystemZone, and the sign of the argument is dropped:
    // zone 32 with north 0 gives -32, zone -32 with north 1 gives 32.
    const int a = zone < 0 ? -zone : zone;
    SystemZone = north ? a : -a;
    return 1;
}

int CSystem::SetupLAMBERTCC(double parallel1, double parallel2, double centralMeridian, double originLatitude,
                            double falseEasting, double falseNorthing, int datum)
{
    if (!BeginSetup(datum, 4, 2)) return 0;
    // The larger parallel goes first whatever the order of the arguments: 43 and 47 give Par[2] =
    // 47 and Par[3] = 43.
    Par[2] = std::max(parallel1, parallel2);
    Par[3] = std::min(parallel1, parallel2);
    Par[4] = centralMeridian;
    Par[5] = originLatitude;
    Par[6] = falseEasting;
    Par[7] = falseNorthing;
    return 1;
}

int CSystem::SetupTM(double scale, double centralMeridian, double originLatitude, double falseEasting,
                     double falseNorthing, int datum)
{
    if (!BeginSetup(datum, 9, 2)) return 0;
    Par[2] = scale;
    Par[3] = 0.0;
    Par[4] = centralMeridian;
    Par[5] = originLatitude;
    Par[6] = falseEasting;
    Par[7] = falseNorthing;
    return 1;
}

int CSystem::SetupEXISTING(int id)
{
    const CSystem* found = Catalogue::Instance().FindSystem(id);
    if (!found) return 0;
    *this = *found;
    Defined = 1;
    return 1;
}

std::string CSystem::Describe() const
{
    if (SystemFamilyID >= 0) return Catalogue::Instance().FamilyName(SystemFamilyID) + "/" + SystemName;
    return SystemName;
}

void CSystem::Store(ArchiveWriter& ar) const
{
    ar.Int(Defined);
    ar.Int(SystemID);
    ar.Text(SystemName);
    ar.Text(SystemShortName);
    ar.Int(SystemFamilyID);
    ar.Int(SystemProjectionID);
    ar.Int(SystemZone);
    for (double p : Par) ar.Double(p);
    ar.Int(SpheroidID);
    ar.Int(DatumID);
    ar.Int(UnitID);
    ar.Text(SystemNote);
}

bool CSystem::Load(ArchiveReader& ar)
{
    CSystem s(*this);
    int32_t v[8];
    // Same order as Store: v[0] to v[4] stand before the parameters, v[5] to v[7] after them. The
    // first failed read ends the chain and leaves later entries of v unset, so v is used only once
    // ok has been checked.
    bool ok = ar.Int(v[0]) && ar.Int(v[1]) && ar.Text(s.SystemName) && ar.Text(s.SystemShortName) && ar.Int(v[2]) &&
              ar.Int(v[3]) && ar.Int(v[4]);
    for (int i = 0; ok && i < kParCount; ++i) ok = ar.Double(s.Par[i]);
    ok = ok && ar.Int(v[5]) && ar.Int(v[6]) && ar.Int(v[7]) && ar.Text(s.SystemNote);
    if (!ok) return false;
    s.Defined = v[0];
    s.SystemID = v[1];
    s.SystemFamilyID = v[2];
    s.SystemProjectionID = v[3];
    s.SystemZone = v[4];
    s.SpheroidID = v[5];
    s.DatumID = v[6];
    s.UnitID = v[7];
    *this = s;
    return true;
}

}  // namespace qzconv
