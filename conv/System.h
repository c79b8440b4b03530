// One coordinate system: projection, zone, parameters, spheroid, datum and
// unit, with the names and the family under which the catalogue lists it.
#pragma once

#include "Archive.h"

#include <string>

#include "ConvApi.h"

namespace qzconv {

using vortana::ArchiveReader;
using vortana::ArchiveWriter;
using vortana::ReadWholeFile;
using vortana::WriteWholeFile;

class QZCONV_CXX CSystem {
public:
    static constexpr int kParCount = 13;

    // Defaults of a new system: geographic degrees on WGS 84 (the catalogue's
    // WGS 84 spheroid and datum), not Defined.
    CSystem();

    int Defined = 0;
    int SystemID = -1;
    std::string SystemName;
    std::string SystemShortName;
    int SystemFamilyID = -1;
    int SystemProjectionID = 0;
    int SystemZone = 0;
    double Par[kParCount] = {};  // Par[0] is Par1
    int SpheroidID = 0;
    int DatumID = 0;
    int UnitID = 4;
    std::string SystemNote;

    // Set-ups: 0 and nothing changed when the catalogue lacks the datum.
    int SetupGEO(int datum);
    int SetupUTM(int zone, int north, int datum);
    int SetupLAMBERTCC(double parallel1, double parallel2, double centralMeridian, double originLatitude,
                       double falseEasting, double falseNorthing, int datum);
    int SetupTM(double scale, double centralMeridian, double originLatitude, double falseEasting,
                double falseNorthing, int datum);
    // Copies the first catalogue system with that ID; 0 when there is none.
    int SetupEXISTING(int id);

    // "family/name" for a system of a family, else the name.
    std::string Describe() const;

    void Store(ArchiveWriter& ar) const;
    // Loads into a copy first: a file that ends early leaves this system
    // unchanged and answers false.
    bool Load(ArchiveReader& ar);

private:
    int BeginSetup(int datum, int projection, int unit);
};

}  // namespace qzconv
