// Conversion of single points between the national coordinate systems
// (UTM zones 32/33 on ED50 and WGS84, the two Gauss-Boaga zones on Roma40,
// the three geographic forms, the cadastral system) and, for codes from
// 100000 up, through a conversion handle of the coordinate conversion
// library.
#pragma once

#include "Modulo.h"

enum CoordinateSystem : int {
    SystemNone = 0,
    SystemUtm32ED50 = 1001,
    SystemUtm33ED50 = 1002,
    SystemGaussBoagaWest = 1003,
    SystemGaussBoagaEast = 1004,
    SystemUtm32WGS84 = 1005,
    SystemUtm33WGS84 = 1006,
    SystemCadastral = 1007,
    SystemGeographicED50 = 1008,
    SystemGeographicRoma40 = 1009,
    SystemGeographicWGS84 = 1010,
    SystemConversionHandleBase = 100000,
};

// What the cadastral system needs to place its local coordinates.
struct CadastralParameters {
    int originLatitudeDegrees;
    int originLatitudeMinutes;
    double originLatitudeSeconds;
    int originLongitudeDegrees;
    int originLongitudeMinutes;
    double originLongitudeSeconds;
    double falseEasting;   // subtracted from the input x
    double falseNorthing;  // subtracted from the input y
    double offsetX;        // added to the result of the geographic-origin method
    double offsetY;
    int method;    // 0: origin by geographic coordinates, else by Gauss-Boaga ones
    int westZone;  // second method: non-zero when the origin lies in the west zone
    double originEasting;
    double originNorthing;
    double rotationSeconds;
};

class QZVECTOR_API CConvertCoordinates {
public:
    CConvertCoordinates();
    ~CConvertCoordinates();
    CConvertCoordinates& operator=(const CConvertCoordinates& other);

    // Converts the point in place. 0, touching nothing, when a code is 0 or
    // the conversion library's conversion failed, or from the cadastral
    // system (which needs a record this call cannot carry); else 1, also for
    // the pairs that have nothing to do.
    int Convert(CoordinateSystem from, CoordinateSystem to, double* x, double* y);
};
