// A fly route: points with position, camera angles, speed, attitude and
// route events, smoothed into a 3D spline and sampled by distance along it.
// Units as the airplane's: metres, degrees, km/h; yaw 0 north, growing
// counter-clockwise.
#pragma once

#include <memory>
#include <vector>

#include "CString.h"
#include "OrbalDataset.h"
#include "OrbalDatasetClient.h"
#include "scene/RouteEvents.h"

class CQzgeomCurve3d;
class CTinMesh;
class CProject;
class CEnvironmentSettings;

enum RoutePitchMode : int { PITCH_CALCULATE = 0, PITCH_FIXED = 1, PITCH_READ_FROM_ATTRIBUTE = 2 };
enum RouteRollMode : int { ROLL_CALCULATE = 0, ROLL_READ_FROM_ATTRIBUTE = 1 };
enum RouteElevationMode : int { ELEVATION_FIXED = 0, ELEVATION_READ_FROM_Z = 1, ELEVATION_READ_FROM_ATTRIBUTE = 2 };
// 2 and 3 are the relative and absolute types with heights in feet.
enum RouteElevationType : int { ELEVATION_RELATIVE = 0, ELEVATION_ABSOLUTE = 1 };
// 2 and 3 are the fixed and attribute modes with speeds in knots.
enum RouteSpeedMode : int { SPEED_FIXED = 0, SPEED_READ_FROM_ATTRIBUTE = 1 };
enum RouteCameraHMode : int { CAMERAH_FIXED = 0, CAMERAH_READ_FROM_ATTRIBUTE = 1 };
enum RouteCameraVMode : int { CAMERAV_FIXED = 0, CAMERAV_READ_FROM_ATTRIBUTE = 1 };

constexpr double kFeetToMetres = 0.3047999902464003;
// Stored routes were written with this factor (a nautical mile of 6040 feet),
// so it stays although the true mile is 6076.12 feet.
constexpr double kKnotsToKmh = 6040.0 * kFeetToMetres * 0.001;
constexpr double kKmhToMetresPerSecond = 0.2777777777777778;

// 0 for a magnitude of 10000 or more (a value gone wild), else into [0, 360].
double Wrap360(double angle);
// From a toward b by the fraction t, the shorter way around the circle.
double AngleLerp(double a, double b, double t);
// The heading of a horizontal direction: north 0, west 90, south 180, east
// 270; 0 for no direction.
double HeadingOf(double dx, double dy);

class CRoutePoint {
public:
    double x = 0, y = 0, z = 0;
    double cameraV = 0, cameraH = 0;
    double speed = 0;
    double distance = 0;
    double pitch = 0, roll = 0, yaw = 0;
    CRouteEvents events;

    // Everything but the events, which are replaced by a copy of the other's.
    void CopyFrom(const CRoutePoint& o);
};

class CFlyRoute : public COrbalDatasetClient {
public:
    CFlyRoute();
    CFlyRoute(const CFlyRoute&) = delete;
    CFlyRoute& operator=(const CFlyRoute&) = delete;
    ~CFlyRoute() override;

    int Orbal_SetDisplayFixed(CDC*, int, EnumFeatureType) override { return 1; }
    int Orbal_SetDisplayAttribute(CDC*, int, EnumFeatureType, COleVariant&) override { return 1; }
    int Orbal_FeatureVideo(void*, int, EnumFeatureType, POINT*, int*, int) override { return 1; }
    // Appends one point per vertex of the feature (parts run on as one line).
    int Orbal_FeatureWorld(void* user, int objectId, EnumFeatureType type, CArray<double>& X, CArray<double>& Y,
                           CArray<double>& M, CArray<double>& Z, CUIntArray& partSizes, int partCount) override;
    int Orbal_FeatureExtent(void*, int, EnumFeatureType, double, double, double, double) override { return 1; }

    void Reset();
    // FALSE when the route had no points; empties it either way.
    BOOL RouteUnload();
    // The viewer loads no stored route: both answer FALSE and load nothing.
    BOOL RouteLoadFromOrbal(const char* datasetPath);
    BOOL RouteLoadFromMdb(const char* databasePath, const char* table);

    // Appends the rows of a table of an SQLite database (the database layer's
    // stand-in for Access), one point per row, x and y from the X and Y
    // attribute columns. FALSE when the database or the table cannot be opened.
    BOOL MDB_ReadParameter(const char* databasePath, const char* tableName, int terrainLevel);
    // Appends the features of the open dataset through Orbal_FeatureWorld.
    BOOL ReadDataset();

    // Distances and the spline; FALSE (and the route unloaded) for fewer than
    // two distinct positions, FALSE when the spline cannot be fitted.
    BOOL CreateCurve();
    double GetLength() const;
    BOOL FindSegment(double distance, int& next, int& prev) const;
    BOOL GetSpeedAt(double distance, double& speed) const;
    BOOL GetPositionAt(double distance, double& x, double& y, double& z) const;
    BOOL GetCameraAnglesAt(double distance, double& v, double& h) const;
    BOOL GetAttitudeAt(double distance, double dt, double& yaw, double& pitch, double& roll);
    void RunEvents(double distance, CEnvironmentSettings* environment);
    void Reverse();

    // The four-point flight from one view to another at cruise speed G, the
    // middle points at least lowestHeight high.
    BOOL CreateAnimation(double x0, double y0, double z0, double yaw0, double pitch0, double roll0, double v0,
                         double h0, double x1, double y1, double z1, double yaw1, double pitch1, double roll1,
                         double v1, double h1, double cruiseSpeed, double lowestHeight, BOOL lookDown,
                         BOOL lookDown2, int markCount, CProject* project);
    void AttachProject(int markCount);
    void DetachProject();

    int GetPointCount() const { return int(m_Points.size()); }
    CRoutePoint* GetPoint(int i) const { return m_Points[size_t(i)].get(); }
    // Appends a point of all zeros and returns it.
    CRoutePoint* AddPoint();
    const CQzgeomCurve3d* GetCurve() const { return m_pCurve.get(); }
    // The points the spline was last fitted through.
    int GetCurvePointCount() const { return m_pCurve ? m_nCurvePoints : 0; }
    COrbalDataset& GetDataset() { return m_Dataset; }
    CProject* GetRouteProject() const { return m_pRouteProject; }
    void SetActiveEvents(CRouteEvents* events) { m_pActiveEvents = events; }

    // Route parameters of the readers.
    CString m_strXAttribute, m_strYAttribute;
    int m_nPitchMode;
    double m_dPitchValue;
    CString m_strPitchAttribute;
    int m_nRollMode;
    double m_dRollRate;
    double m_dLastYaw, m_dLastRoll;
    CString m_strRollAttribute;
    int m_nElevationMode;
    double m_dElevationValue;
    CString m_strElevationAttribute;
    int m_nElevationType;
    CTinMesh* m_pTerrain;
    int m_nSpeedMode;
    double m_dSpeedValue;
    CString m_strSpeedAttribute;
    int m_nCameraHMode, m_nCameraVMode;
    double m_dCameraHValue, m_dCameraVValue;
    CString m_strCameraVAttribute, m_strCameraHAttribute;
    std::vector<CString> m_EventAttributes;
    int m_bStoredAngleInterpolation;
    int m_nTerrainLevel;

protected:
    // One point from the attribute values of a feature or row.
    template <class Attr>
    void AppendPoint(const Attr& attribute, double x, double y, double zGeometry, int terrainLevel, bool negateRoll);
    // Merges consecutive points at one position: the first is kept and the
    // events of the dropped one move to it.
    void MergeCoincidentPoints();
    void ComputeDistances();
    void SavePoints();
    BOOL readTable(const char* databasePath, const char* tableName, int terrainLevel);

    std::unique_ptr<CQzgeomCurve3d> m_pCurve;
    int m_nCurvePoints = 0;
    COrbalDataset m_Dataset;
    std::vector<std::unique_ptr<CRoutePoint>> m_Points;
    std::vector<std::unique_ptr<CRoutePoint>> m_SavedPoints;
    CProject* m_pRouteProject = nullptr;
    CRouteEvents* m_pActiveEvents = nullptr;
};
