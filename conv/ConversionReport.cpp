/*
 * Builds the text of the projection report and the engine's error lines, and sends each to
 * standard output, to a string in memory, to both or to neither. Init picks these outlets;
 * SetNames and SetInputPhase must come before ProjectionTitle, which prints the names of the
 * current side. The C functions at the end forward the projection routines' calls to the class,
 * whose methods format a line and pass it to Report or Error. Everything shares one state, and the
 * texts grow across runs until ClearTexts.
 */
#include "ConversionReport.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>

namespace qzconv {

namespace {

// Errors and reports each have two independent switches. Despite the word File, that switch means
// appending to the string in memory; the paths are only stored here.
struct ReportState {
    bool errTerminal = false, errFile = false;
    bool rptTerminal = false, rptFile = false;
    std::string errPath, rptPath;
    std::string inSpheroid, inDatum, outSpheroid, outDatum;
    bool inputPhase = true;
    std::string reportText, errorText;
};

// Process-wide, as the engine's own state; the engine lock serialises users.
ReportState& S()
{
    // Built at the first call, so it is ready even when another static object's constructor
    // reports something.
    static ReportState s;
    return s;
}

std::string Printf(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
std::string Printf(const char* fmt, ...)
{
    char buf[1024];
    va_list ap;
    va_start(ap, fmt);
    // The result is the full length wanted, without the closing null, even when the text was cut.
    // Up to 1023 characters fit here; 1024 or more take the second pass.
    const int n = std::vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    if (n < 0) return {};
    if (static_cast<size_t>(n) < sizeof buf) return std::string(buf, static_cast<size_t>(n));
    std::string big(static_cast<size_t>(n) + 1, '\0');
    // The first pass used up the argument list, so it has to be started again before it is read a
    // second time.
    va_start(ap, fmt);
    std::vsnprintf(big.data(), big.size(), fmt, ap);
    va_end(ap);
    // Drops the extra byte that was there only for the closing null.
    big.resize(static_cast<size_t>(n));
    return big;
}

void Report(const std::string& text)
{
    ReportState& s = S();
    if (s.rptTerminal) {
        std::fputs(text.c_str(), stdout);
        std::fflush(stdout);
    }
    if (s.rptFile) s.reportText += text;
}

// The label is padded to 30 columns, as in the other parameter lines, so that the values line up.
void AngleLine(const char* label, double radians)
{
    Report(Printf("   %-30s %s degrees\n", label, ConversionReport::AngleText(radians).c_str()));
}

}  // namespace

// For both codes, 0 means terminal, 1 memory text, 2 both, and other values silence the stream.
// Code 1 or 2 with an empty name answers 6. Errors are set up first, so a failure there returns
// with the report switches unchanged. Collected texts are not cleared.
long ConversionReport::Init(long ipr, long jpr, const std::string& errorFile, const std::string& reportFile)
{
    ReportState& s = S();
    switch (ipr) {
    case 0:
        s.errTerminal = true;
        s.errFile = false;
        break;
    case 1:
        s.errTerminal = false;
        if (errorFile.empty()) return 6;
        s.errFile = true;
        // Keeps at most 255 characters; a shorter name is stored whole.
        s.errPath = errorFile.substr(0, 255);
        break;
    case 2:
        s.errTerminal = true;
        if (errorFile.empty()) {
            // Switched off before the call to Error, so this message reaches the terminal only.
            s.errFile = false;
            Error("Output file name not specified", "report-file");
            return 6;
        }
        s.errFile = true;
        s.errPath = errorFile.substr(0, 255);
        break;
    default:
        s.errTerminal = false;
        s.errFile = false;
        break;
    }
    switch (jpr) {
    case 0:
        s.rptTerminal = true;
        s.rptFile = false;
        break;
    case 1:
        s.rptTerminal = false;
        if (reportFile.empty()) return 6;
        s.rptFile = true;
        s.rptPath = reportFile.substr(0, 255);
        break;
    case 2:
        s.rptTerminal = true;
        if (reportFile.empty()) {
            s.rptFile = false;
            // Goes wherever the error switches set above point: with ipr 1 it lands in the error
            // text, not on the terminal.
            Error("Output file name not specified", "report-file");
            return 6;
        }
        s.rptFile = true;
        s.rptPath = reportFile.substr(0, 255);
        break;
    default:
        s.rptTerminal = false;
        s.rptFile = false;
        break;
    }
    return 0;
}

void ConversionReport::SetNames(const std::string& inSpheroid, const std::string& inDatum,
                                const std::string& outSpheroid, const std::string& outDatum)
{
    ReportState& s = S();
    s.inSpheroid = inSpheroid;
    s.inDatum = inDatum;
    s.outSpheroid = outSpheroid;
    s.outDatum = outDatum;
}

void ConversionReport::SetInputPhase(bool input) { S().inputPhase = input; }

void ConversionReport::InputTitle() { Report("INPUT COORDINATE SYSTEM:\n"); }
void ConversionReport::OutputTitle() { Report("\n\nOUTPUT COORDINATE SYSTEM:\n"); }

// Opens a projection's block. The phase flag alone decides whose spheroid and datum are printed,
// so it must be switched before the output side is initialised.
void ConversionReport::ProjectionTitle(const char* name)
{
    const ReportState& s = S();
    const std::string& spheroid = s.inputPhase ? s.inSpheroid : s.outSpheroid;
    const std::string& datum = s.inputPhase ? s.inDatum : s.outDatum;
    Report(Printf("\n   %s\n\n   PROJECTION PARAMETERS:\n", name ? name : ""));
    Report(Printf("   %-30s %s\n", "Spheroid:", spheroid.c_str()));
    Report(Printf("   %-30s %s\n", "Datum:", datum.c_str()));
}

void ConversionReport::Radius(double metres) { Report(Printf("   %-30s %lf meters\n", "Radius of Sphere:", metres)); }

void ConversionReport::Axes(double major, double minor)
{
    Report(Printf("   %-30s %lf meters\n", "Semi-Major Axis of Ellipsoid:", major));
    Report(Printf("   %-30s %lf meters\n", "Semi-Minor Axis of Ellipsoid:", minor));
}

void ConversionReport::CentreLongitude(double r) { AngleLine("Longitude of Center:", r); }
void ConversionReport::CentralMeridian(double r) { AngleLine("Longitude of Central Meridian:", r); }
void ConversionReport::CentreLatitude(double r) { AngleLine("Latitude  of Center:", r); }
void ConversionReport::OriginLatitude(double r) { AngleLine("Latitude of Origin:", r); }

void ConversionReport::StandardParallels(double first, double second)
{
    AngleLine("1st Standard Parallel:", first);
    AngleLine("2nd Standard Parallel:", second);
}

void ConversionReport::StandardParallel(double r) { AngleLine("Standard Parallel:", r); }

void ConversionReport::Offsets(double easting, double northing)
{
    Report(Printf("   %-30s %lf meters\n", "False Easting:", easting));
    Report(Printf("   %-30s %lf meters\n", "False Northing:", northing));
}

void ConversionReport::General(double value, const char* label)
{
    Report(Printf("   %-30s %lf\n", label ? label : "", value));
}

void ConversionReport::GeneralInteger(long value, const char* label)
{
    Report(Printf("   %-30s %ld\n", label ? label : "", value));
}

void ConversionReport::Blank() { Report("\n"); }

// Follows the error switches only, so errors can be kept while the report is silent. Null
// arguments print as empty.
void ConversionReport::Error(const char* message, const char* tag)
{
    ReportState& s = S();
    const std::string line = Printf("[%s] %s\n", tag ? tag : "", message ? message : "");
    if (s.errTerminal) {
        // Flushed at once, so the line shows even if the program stops soon after.
        std::fputs(line.c_str(), stdout);
        std::fflush(stdout);
    }
    if (s.errFile) s.errorText += line;
}

// Nothing stays open between messages: each one is appended whole.
void ConversionReport::Close() {}

// Turns radians into D:MM:SS. For 0.5: 28.64788975655 degrees gives 28, the remainder times 60
// gives 38 minutes, and 52.40312358 seconds are cut to 52.4031235, so the text is
// 28:38:52.4031235.
std::string ConversionReport::AngleText(double radians)
{
    const double deg = radians * 57.2957795131;
    const double v = std::fabs(deg);
    const double d = std::trunc(v);
    const double mm = (v - d) * 60.0;
    const double m = std::trunc(mm);
    // Cut to seven decimals, not rounded, so 59.99999999 seconds print as 59.9999999 and not as
    // 60.
    const double s = std::trunc((mm - m) * 60.0 * 10000000.0) * 0.0000001;
    // The sign is written apart from the number, so an angle between -1 and 0 degrees still starts
    // with "-0".
    std::string text = Printf("%s%.0f", deg < 0.0 ? "-" : "", d);
    // Printed as a double: the same text for whole minutes, and defined for
    // an angle that is not a number or infinite (from a damaged file).
    text += ":" + Printf(m < 10.0 ? "0%.0f" : "%.0f", m);
    // The zero is added by hand because this format does not pad: 5.25 becomes 05.25.
    text += ":" + Printf(s >= 10.0 ? "%.12G" : "0%.12G", s);
    return text;
}

// Empties the texts only; switches, names and phase stay as they were.
void ConversionReport::ClearTexts()
{
    S().reportText.clear();
    S().errorText.clear();
}

// Returns a copy, which later report lines do not change.
std::string ConversionReport::ReportText() { return S().reportText; }
std::string ConversionReport::ErrorText() { return S().errorText; }

}  // namespace qzconv

// The projection routines call their report module by these names. They are
// defined here, inside this library only (hidden), so the routines linked into
// it report through ConversionReport and the package's own report module is
// never linked in.
using qzconv::ConversionReport;
extern "C" {
// A null name becomes an empty one, so codes 1 and 2 answer 6 for it.
long init(long ipr, long jpr, char* efile, char* pfile)
{
    return ConversionReport::Init(ipr, jpr, efile ? efile : "", pfile ? pfile : "");
}
void close_file() { ConversionReport::Close(); }
void ptitle(char* name) { ConversionReport::ProjectionTitle(name); }
void radius(double a) { ConversionReport::Radius(a); }
void radius2(double a, double b) { ConversionReport::Axes(a, b); }
void cenlon(double a) { ConversionReport::CentreLongitude(a); }
void cenlonmer(double a) { ConversionReport::CentralMeridian(a); }
void cenlat(double a) { ConversionReport::CentreLatitude(a); }
void origin(double a) { ConversionReport::OriginLatitude(a); }
void stanparl(double a, double b) { ConversionReport::StandardParallels(a, b); }
void stparl1(double a) { ConversionReport::StandardParallel(a); }
void offsetp(double e, double n) { ConversionReport::Offsets(e, n); }
void genrpt(double a, char* label) { ConversionReport::General(a, label); }
void genrpt_long(long a, char* label) { ConversionReport::GeneralInteger(a, label); }
void pblank() { ConversionReport::Blank(); }
// The message comes first and the place second, but the place is printed first, in brackets.
void p_error(char* what, char* where) { ConversionReport::Error(what, where); }
}
