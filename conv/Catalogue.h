// The coordinate-system catalogue: six tables of the catalogue database read
// whole into process-wide arrays, and the look-ups the rest of the library
// makes over them.
#pragma once

#include "System.h"

#include <array>
#include <string>
#include <vector>

namespace qzconv {

struct UnitRecord {
    int UnitID = 0;
    std::string UnitName, UnitNote;
};

struct ProjectionRecord {
    int ProjectionID = 0;
    std::string ProjectionName, ProjectionShortName;
    std::array<std::string, 13> ProjectionPar;  // labels of Par1..Par13
};

struct SpheroidRecord {
    int SpheroidID = 0;
    std::string SpheroidName;
    double SpheroidMajor = 0, SpheroidMinor = 0;
    std::string SpheroidNote;
};

struct DatumRecord {
    int DatumID = 0, DatumSpheroidID = 0;
    std::string DatumName;
    double DatumDX = 0, DatumDY = 0, DatumDZ = 0;
    double DatumRO = 0, DatumRF = 0, DatumRK = 0, DatumDS = 0;  // kept, not used by any conversion
    std::string DatumNote;
};

struct FamilyRecord {
    int SystemFamilyID = 0;
    std::string SystemFamilyName, SystemFamilyShortName, SystemFamilyNote;
};

struct SpheroidAxesValues {
    double major, minor, radius;
};

struct SpheroidShapeValues {
    double a, inverseFlattening, e2;
};

// 1 when parameter index (0..12) of the projection code (0..30) is an angle;
// anything outside those ranges is not.
QZCONV_CXX bool IsAngleParameter(int projection, int index);

class QZCONV_CXX Catalogue {
public:
    static Catalogue& Instance();

    // Reads the six tables from the database. Answers 0 and leaves the
    // catalogue as it was when the database cannot be opened; a table that
    // cannot be read is left empty and loading goes on.
    int Load(const std::string& path, const std::string& password);

    const std::vector<UnitRecord>& Units() const { return m_units; }
    const std::vector<ProjectionRecord>& Projections() const { return m_projections; }
    const std::vector<SpheroidRecord>& Spheroids() const { return m_spheroids; }
    const std::vector<DatumRecord>& Datums() const { return m_datums; }
    const std::vector<FamilyRecord>& Families() const { return m_families; }
    const std::vector<CSystem>& Systems() const { return m_systems; }

    SpheroidAxesValues SpheroidAxes(int id) const;
    SpheroidShapeValues SpheroidShape(int id) const;
    bool SpheroidIsClarke1866(int id) const;
    bool SpheroidIsGrs1980(int id) const;
    int Wgs84SpheroidId() const;
    bool SpheroidExists(int id) const;
    std::string SpheroidName(int id) const;
    void DatumShift(int id, double* dx, double* dy, double* dz) const;
    bool DatumIsWgs84(int id) const;
    int Wgs84DatumId() const;
    bool DatumSpheroid(int id, int* spheroid) const;
    std::string DatumName(int id) const;
    std::string FamilyName(int id) const;
    std::vector<std::string> ProjectionLabels(int id) const;
    const CSystem* FindSystem(int id) const;

    // Empties every table (tests and unload).
    void Clear();

private:
    Catalogue() = default;
    std::vector<UnitRecord> m_units;
    std::vector<ProjectionRecord> m_projections;
    std::vector<SpheroidRecord> m_spheroids;
    std::vector<DatumRecord> m_datums;
    std::vector<FamilyRecord> m_families;
    std::vector<CSystem> m_systems;
};

// Loads "Qzconv400.dat" from the folder; when it is missing, the copy built
// into the library is written to a new private temporary file, loaded, and
// removed again. usedPath, when given, receives the file that was loaded.
int LoadDefaultCatalogue(const std::string& folder, std::string* usedPath);

// The catalogue's database password: a setting ([Catalogue] Password in the
// profile file "Qzconv.ini") whose default is the shipped catalogue's.
std::string CataloguePassword();

}  // namespace qzconv
