// The flight ranges of the main control and the arithmetic that turns them,
// the speed slider and the quality setting into the viewers' increments and
// texture quality codes.
#pragma once

#include <functional>

#include "CString.h"
#include "PluginApi.h"

class CDlgSettings;

namespace plugin {

// The eight ranges, in the order of the general settings dialog's rows.
enum FlightRange { RangeSpeed, RangePiano, RangeQuota, RangeVirata, RangeCabrata, RangeInclina, RangeOrizz,
                   RangeVert, kFlightRangeCount };

struct PLUGIN_API FlightRanges {
    double min[kFlightRangeCount] = {10.0, 10.0, 2.0, 8.0, 2.0, 0.1, 1.0, 1.0};
    double max[kFlightRangeCount] = {1000.0, 2000.0, 20.0, 15.0, 8.0, 0.2, 2.0, 2.0};
};

// Profile key stems of the ranges ("Speed" gives "SpeedMin" / "SpeedMax").
PLUGIN_API const char* FlightRangeKey(int range);

// min + (max - min) x position x 0.01; min when min >= max or the position
// is negative, max when it is above 100.
PLUGIN_API double FlightLerp(int position, double min, double max);
// The weight of the quality setting 0..100 (0.2 .. 1).
PLUGIN_API double QualityWeight(long quality);
// The four texture quality codes of the speed class (0 very high .. 3 low;
// any other value is taken as 3).
PLUGIN_API void QualityCodes(int speedClass, double weight, double codes[4]);

// The ranges of the profile (section "Settings"), read with atof as they
// always were; the defaults are the texts the profile starts with.
PLUGIN_API FlightRanges ReadFlightRanges();
// Writes the sixteen values ("%.20G") in one rewrite of the profile.
PLUGIN_API bool WriteFlightRanges(const FlightRanges& ranges);

// Runs the general settings dialog modally and answers its result
// (QDialog::Accepted or Rejected); tests set their own, nullptr restores it.
using SettingsDialogRunner = std::function<int(CDlgSettings&)>;
PLUGIN_API void SetSettingsDialogRunner(SettingsDialogRunner runner);

// The path of sky picture 0..3 ("Vortana3Dsky<n>.jpg") or of its preview
// ("Vortana3Dsky<n>sample.jpg") in the data folder.
PLUGIN_API CString SkyPicturePath(const CString& dataFolder, int sky, bool preview);

}  // namespace plugin
