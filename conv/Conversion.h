// A conversion from an input coordinate system to an output one: the whole
// argument block of the projection engine for both sides, filled from two
// systems, run once per point.
#pragma once

#include "Archive.h"
#include "ProjectionEngine.h"
#include "System.h"

#include <string>

#include "ConvApi.h"

namespace qzconv {

class QZCONV_CXX CConversion {
public:
    CConversion();
    // A copy has every field of the original and must initialise the engine
    // for itself at its next conversion.
    CConversion(const CConversion& other);
    CConversion& operator=(const CConversion& other);

    int SetInputSystem(const CSystem& s);
    int SetOutputSystem(const CSystem& s);
    CSystem GetInputSystem() const;
    CSystem GetOutputSystem() const;

    // Converts (*x, *y) in place. report and error, when given, receive the
    // report (only on the first success after the conversion changed) and the
    // engine's error lines.
    int Convert(double* x, double* y, std::string* report, std::string* error);
    std::string Describe();

    void Store(ArchiveWriter& ar) const;
    // False, and the conversion unchanged, when the data ends before the
    // optional last group.
    bool Load(ArchiveReader& ar);

    // The engine must be initialised for this conversion at its next run:
    // set when either side or the whole conversion changed, and whenever
    // another conversion ran the engine since this one last succeeded.
    bool IsChanged() const;
    void MarkChanged() { m_changed = true; }

    int InputDefined = 0;
    int OutputDefined = 0;
    EngineBlock block;
    std::string inputName, inputShortName;
    int inputFamilyID = -1;
    std::string outputName, outputShortName;
    int outputFamilyID = -1;

    // The folder of the calling program, where the conversion's file names
    // point (the report and error texts themselves are kept in memory).
    static std::string WorkingFolder();

private:
    int SetSide(const CSystem& s, EngineSide& side);
    CSystem GetSide(const EngineSide& side, int defined, const std::string& name, const std::string& shortName,
                    int family) const;
    void SetWorkingPaths();

    bool m_changed = true;
    unsigned long long m_serial;
};

}  // namespace qzconv
