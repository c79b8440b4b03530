// The coarse country-wide model of the Roma40 <-> ED50 shift: four linear
// interpolators over control points, built when the library loads. Where a
// model cannot answer, the fixed mean shift of its direction is used.
#pragma once

class CInterpolazioneLineare;

enum CoarseShiftModel {
    CoarseRoma40ToED50Longitude = 0,
    CoarseRoma40ToED50Latitude = 1,
    CoarseED50ToRoma40Longitude = 2,
    CoarseED50ToRoma40Latitude = 3,
};

// Builds the four interpolators from the library's tables (replacing any).
void CreateCoarseShiftModels();
void DestroyCoarseShiftModels();
// Puts model (owned from now on, may be null) in place of one of the four.
// Not safe while other threads convert.
void SetCoarseShiftModel(CoarseShiftModel which, CInterpolazioneLineare* model);

// Degrees in, shift in degrees out.
void CoarseShiftRoma40ToED50(double longitude, double latitude, double* dLongitude, double* dLatitude);
void CoarseShiftED50ToRoma40(double longitude, double latitude, double* dLongitude, double* dLatitude);
