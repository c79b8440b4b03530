// The report and error writer of the projection engine. The projection
// routines describe each initialised conversion through it (title, axes,
// angles, offsets, general values) and send it their error messages.
//
// The texts that went to the report file and the error file are kept per
// process, in memory, under the file names the conversion gives: the callers
// read them back right after the engine ran, and nothing is written into a
// shared or read-only folder.
#pragma once

#include <string>

namespace qzconv {

class ConversionReport {
public:
    // Settings from ipr (errors) and jpr (report): 0 terminal, 1 file,
    // 2 both, other none. Answers 0, or 6 when a file is asked for without a
    // name.
    static long Init(long ipr, long jpr, const std::string& errorFile, const std::string& reportFile);

    static void SetNames(const std::string& inSpheroid, const std::string& inDatum, const std::string& outSpheroid,
                         const std::string& outDatum);
    static void SetInputPhase(bool input);

    static void InputTitle();
    static void OutputTitle();
    static void ProjectionTitle(const char* name);
    static void Radius(double metres);
    static void Axes(double major, double minor);
    static void CentreLongitude(double radians);
    static void CentralMeridian(double radians);
    static void CentreLatitude(double radians);
    static void OriginLatitude(double radians);
    static void StandardParallels(double first, double second);
    static void StandardParallel(double radians);
    static void Offsets(double easting, double northing);
    static void General(double value, const char* label);
    static void GeneralInteger(long value, const char* label);
    static void Blank();
    static void Error(const char* message, const char* tag);
    static void Close();

    // The angle text of the report: D:MM:SS with seconds cut to seven decimals.
    static std::string AngleText(double radians);

    // What the "files" hold: emptied before each engine run, read after it.
    static void ClearTexts();
    static std::string ReportText();
    static std::string ErrorText();
};

}  // namespace qzconv
