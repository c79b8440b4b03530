// The projection engine: the inverse projection of the input system, a
// Molodensky datum shift through WGS 84, and the forward projection of the
// output system, over the GCTP package's projection routines with the
// catalogue's spheroids.
//
// The package keeps each projection's constants in static variables, so the
// engine's state is process-wide: it is set up by an initialising run and used
// as it stands by the runs that follow. EngineLock() serialises every run and
// everything that reads the report it leaves behind.
#pragma once

#include <mutex>
#include <string>

namespace qzconv {

// One side of a conversion in the engine's terms.
struct EngineSide {
    double coor[2] = {0, 0};
    int sys = 0, zone = 0;
    double parm[15] = {};  // angles packed DDDMMMSSS.SS
    int unit = 0, spheroid = 0;
    std::string spheroidName;
    int datum = 0;
    std::string datumName;
};

// The whole argument block, in the order the engine takes it.
struct EngineBlock {
    EngineSide in;
    int ipr = 1;
    std::string efile;
    int jpr = 1;
    std::string pfile;
    EngineSide out;
    std::string fn27, fn83;
    int iflg = 0;
};

std::mutex& EngineLock();

// Runs the engine once. initialise sets the process-wide state up for this
// block (and writes its report); otherwise the state of the last initialising
// run is used. Answers iflg (0 success); out.coor holds the result.
// The caller holds EngineLock().
long RunProjectionEngine(EngineBlock& b, bool initialise);

// Shifts (lon, lat) in radians from one catalogue spheroid to another by a
// geocentric translation, with the standard Molodensky formulas at height 0.
void MolodenskyShift(int fromSpheroid, int toSpheroid, double dx, double dy, double dz, double* lon, double* lat);

// The serial of the conversion that ran the engine last (0: none): a
// conversion that is not the last runner must initialise the engine again
// (see CConversion::IsChanged).
unsigned long long EngineLastRunner();
void SetEngineLastRunner(unsigned long long conversionSerial);

}  // namespace qzconv
