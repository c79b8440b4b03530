/*
 * Converts coordinates between two systems by filling a parameter block and running the projection
 * engine on it. SetInputSystem and SetOutputSystem translate a CSystem into an engine side, and
 * both must succeed before Convert will run. The engine is shared by the whole process, so Convert
 * holds EngineLock and initialises again when this object changed or another one ran last, which
 * it tells from m_changed and the object's serial. Store and Load write and read the same fields
 * in one fixed order, and Describe forces an initialising run to obtain the report text.
 */
#include "Conversion.h"

#include "Angles.h"
#include "Catalogue.h"
#include "ConversionReport.h"

#include <unistd.h>

#include <atomic>
#include <climits>
#include <filesystem>

namespace qzconv {

namespace {

// Serials identify conversion objects to the engine. They are atomic because objects may be
// constructed on several threads, and never reusing one keeps a new object from passing for a
// destroyed one at the same address.
std::atomic<unsigned long long> g_nextSerial{1};

std::string Cut255(std::string s)
{
    if (s.size() > 255) s.resize(255);
    return s;
}

// The report and error texts as the engine left them, line by line without
// their line ends, joined with "\n".
std::string JoinLines(const std::string& text)
{
    std::string out;
    size_t pos = 0;
    bool first = true;
    // The separator goes before each line except the first, so "a\nb\n" becomes "a\nb" while an
    // empty line in the middle survives.
    while (pos < text.size()) {
        size_t nl = text.find('\n', pos);
        const size_t end = nl == std::string::npos ? text.size() : nl;
        if (!first) out += '\n';
        out.append(text, pos, end - pos);
        first = false;
        pos = nl == std::string::npos ? text.size() : nl + 1;
    }
    return out;
}

// This order is the file format: LoadSide must read the same fields in the same sequence, so a
// change here needs the same change there.
void StoreSide(ArchiveWriter& ar, const EngineSide& s)
{
    ar.Double(s.coor[0]);
    ar.Double(s.coor[1]);
    ar.Int(s.sys);
    ar.Int(s.zone);
    for (double p : s.parm) ar.Double(p);
    ar.Int(s.unit);
    ar.Int(s.spheroid);
    ar.Text(s.spheroidName);
    ar.Int(s.datum);
    ar.Text(s.datumName);
}

// Stops reading at the first failure but may leave the side half filled, with later fields holding
// the last number read. Callers must discard the side when this returns false; Load does so by
// working on a copy.
bool LoadSide(ArchiveReader& ar, EngineSide& s)
{
    bool ok = ar.Double(s.coor[0]) && ar.Double(s.coor[1]);
    int32_t v = 0;  // a short file leaves it unread
    ok = ok && ar.Int(v);
    s.sys = v;
    ok = ok && ar.Int(v);
    s.zone = v;
    for (int i = 0; ok && i < 15; ++i) ok = ar.Double(s.parm[i]);
    ok = ok && ar.Int(v);
    s.unit = v;
    ok = ok && ar.Int(v);
    s.spheroid = v;
    ok = ok && ar.Text(s.spheroidName);
    // Applies the limit SetSide keeps, since a file can hold a longer name.
    s.spheroidName = Cut255(s.spheroidName);
    ok = ok && ar.Int(v);
    s.datum = v;
    ok = ok && ar.Text(s.datumName);
    s.datumName = Cut255(s.datumName);
    return ok;
}

}  // namespace

// Answers the folder of the running executable, taken from Linux's /proc link, so the result does
// not depend on where the program was started. Only if the link cannot be read does the current
// directory stand in.
std::string CConversion::WorkingFolder()
{
    std::error_code ec;
    const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return std::filesystem::current_path(ec).string();
    return exe.parent_path().string();
}

void CConversion::SetWorkingPaths()
{
    const std::string folder = WorkingFolder();
    block.efile = Cut255(folder + "/Qzconv.err");
    block.pfile = Cut255(folder + "/Qzconv.prj");
    block.fn27 = Cut255(folder + "/Qzconv_nad27.dat");
    block.fn83 = Cut255(folder + "/Qzconv_nad83.dat");
}

CConversion::CConversion() : m_serial(g_nextSerial++)
{
    block.ipr = 1;
    block.jpr = 1;
    SetWorkingPaths();
}

// The copy takes a serial of its own and starts as changed: the engine's constants belong to the
// object that ran, so the copy has to initialise on its first Convert.
CConversion::CConversion(const CConversion& other)
    : InputDefined(other.InputDefined), OutputDefined(other.OutputDefined), block(other.block),
      inputName(other.inputName), inputShortName(other.inputShortName), inputFamilyID(other.inputFamilyID),
      outputName(other.outputName), outputShortName(other.outputShortName), outputFamilyID(other.outputFamilyID),
      m_changed(true), m_serial(g_nextSerial++)
{
}

CConversion& CConversion::operator=(const CConversion& other)
{
    if (this == &other) return *this;
    InputDefined = other.InputDefined;
    OutputDefined = other.OutputDefined;
    block = other.block;
    inputName = other.inputName;
    inputShortName = other.inputShortName;
    inputFamilyID = other.inputFamilyID;
    outputName = other.outputName;
    outputShortName = other.outputShortName;
    outputFamilyID = other.outputFamilyID;
    // The serial stays this object's own, and the engine may have run it last. Without the flag,
    // Convert would then skip initialisation and use constants set up for the old systems.
    m_changed = true;
    return *this;
}

// True when the next Convert will initialise, which can happen without any change to this object,
// just because another conversion has run since.
bool CConversion::IsChanged() const
{
    std::lock_guard lock(EngineLock());
    return m_changed || EngineLastRunner() != m_serial;
}

int CConversion::SetSide(const CSystem& s, EngineSide& side)
{
    // Checked before anything is written, so a refused system leaves the side, the defined flag
    // and the names as they were.
    if (s.SystemProjectionID < 0 || s.SystemProjectionID > 30) return 0;
    side.sys = s.SystemProjectionID;
    side.zone = s.SystemZone;
    // Clears the whole array first, so engine entries beyond the catalogue's parameters do not
    // keep values from an earlier system.
    for (double& p : side.parm) p = 0.0;
    // Angles change from decimal degrees to the packed form, 45.5 becoming 45030000.00 (45
    // degrees, 030 minutes, 000 seconds); lengths and plain factors pass unchanged.
    for (int i = 0; i < CSystem::kParCount; ++i)
        side.parm[i] = IsAngleParameter(s.SystemProjectionID, i) ? DegreesToPacked(s.Par[i]) : s.Par[i];
    side.unit = s.UnitID;
    const Catalogue& cat = Catalogue::Instance();
    side.spheroid = s.SpheroidID;
    // Names are looked up now and stored as text, so loading another catalogue later does not
    // alter them; an id the catalogue lacks gives an empty name.
    side.spheroidName = Cut255(cat.SpheroidName(s.SpheroidID));
    side.datum = s.DatumID;
    side.datumName = Cut255(cat.DatumName(s.DatumID));
    m_changed = true;
    return 1;
}

int CConversion::SetInputSystem(const CSystem& s)
{
    if (!SetSide(s, block.in)) return 0;
    InputDefined = 1;
    inputName = s.SystemName;
    inputShortName = s.SystemShortName;
    inputFamilyID = s.SystemFamilyID;
    return 1;
}

int CConversion::SetOutputSystem(const CSystem& s)
{
    if (!SetSide(s, block.out)) return 0;
    OutputDefined = 1;
    outputName = s.SystemName;
    outputShortName = s.SystemShortName;
    outputFamilyID = s.SystemFamilyID;
    return 1;
}

// Reverses SetSide, unpacking the angles to decimal degrees. SystemID and the note are not held in
// the block, so they come back with CSystem's defaults. A negative projection code leaves the
// parameters at their defaults too.
CSystem CConversion::GetSide(const EngineSide& side, int defined, const std::string& name,
                             const std::string& shortName, int family) const
{
    CSystem s;
    s.SystemProjectionID = side.sys;
    s.SystemZone = side.zone;
    if (side.sys >= 0)
        for (int i = 0; i < CSystem::kParCount; ++i)
            s.Par[i] = IsAngleParameter(side.sys, i) ? PackedToDegrees(side.parm[i]) : side.parm[i];
    s.UnitID = side.unit;
    s.SpheroidID = side.spheroid;
    s.DatumID = side.datum;
    s.SystemName = name;
    s.SystemShortName = shortName;
    s.SystemFamilyID = family;
    s.Defined = defined;
    return s;
}

CSystem CConversion::GetInputSystem() const
{
    return GetSide(block.in, InputDefined, inputName, inputShortName, inputFamilyID);
}

CSystem CConversion::GetOutputSystem() const
{
    return GetSide(block.out, OutputDefined, outputName, outputShortName, outputFamilyID);
}

// The coordinates are input and output at once and change only on success, so after a 0 the caller
// still has the original point. The report is filled only by a run that initialised: for a series
// of points the first call returns it and the following ones return an empty text.
int CConversion::Convert(double* x, double* y, std::string* report, std::string* error)
{
    if (report) report->clear();
    if (error) error->clear();
    if (!InputDefined) {
        if (error) *error = "Input system undefined";
        return 0;
    }
    if (!OutputDefined) {
        if (error) *error = "Output system undefined";
        return 0;
    }
    block.in.coor[0] = *x;
    block.in.coor[1] = *y;

    // The package's projection routines keep their constants in statics: one
    // run at a time in the whole process, and the report texts it leaves are
    // read back before anyone else runs.
    std::lock_guard lock(EngineLock());
    const bool initialise = m_changed || EngineLastRunner() != m_serial;
    // Empties the texts of the previous run, which may have been another object's, so that what is
    // read below comes from this run alone.
    ConversionReport::ClearTexts();
    const long iflg = RunProjectionEngine(block, initialise);
    // After any run the engine holds this conversion's state, whatever the
    // result: every other conversion must initialise again.
    SetEngineLastRunner(m_serial);
    if (iflg == 0) {
        *x = block.out.coor[0];
        *y = block.out.coor[1];
        if (report && initialise) *report = JoinLines(ConversionReport::ReportText());
        m_changed = false;
        return 1;
    }
    // A failed initialisation leaves nothing this conversion can continue from.
    if (initialise) m_changed = true;
    // If a run that did not initialise fails, m_changed stays false, so one bad point does not
    // force the next one to set the engine up again.
    if (error) *error = JoinLines(ConversionReport::ErrorText());
    return 0;
}

std::string CConversion::Describe()
{
    // Forces initialisation, without which Convert would return an empty report. The point 0, 0
    // merely gives the run something to convert and its result is dropped.
    m_changed = true;
    double x = 0.0, y = 0.0;
    std::string report, error;
    if (Convert(&x, &y, &report, &error)) return report;
    return "ERROR on conversion:\n\n" + error;
}

void CConversion::Store(ArchiveWriter& ar) const
{
    ar.Int(InputDefined);
    ar.Int(OutputDefined);
    StoreSide(ar, block.in);
    ar.Int(block.ipr);
    ar.Text(block.efile);
    ar.Int(block.jpr);
    ar.Text(block.pfile);
    StoreSide(ar, block.out);
    ar.Text(block.fn27);
    ar.Text(block.fn83);
    ar.Int(block.iflg);
    ar.Text(inputName);
    ar.Text(inputShortName);
    ar.Int(inputFamilyID);
    ar.Text(outputName);
    ar.Text(outputShortName);
    ar.Int(outputFamilyID);
}

// Everything is read into a copy, so a file cut short in the required part returns false and
// leaves this object untouched.
bool CConversion::Load(ArchiveReader& ar)
{
    CConversion c(*this);
    int32_t v;
    bool ok = ar.Int(v);
    c.InputDefined = v;
    ok = ok && ar.Int(v);
    c.OutputDefined = v;
    ok = ok && LoadSide(ar, c.block.in);
    ok = ok && ar.Int(v);
    c.block.ipr = v;
    ok = ok && ar.Text(c.block.efile);
    ok = ok && ar.Int(v);
    c.block.jpr = v;
    ok = ok && ar.Text(c.block.pfile);
    ok = ok && LoadSide(ar, c.block.out);
    ok = ok && ar.Text(c.block.fn27);
    ok = ok && ar.Text(c.block.fn83);
    ok = ok && ar.Int(v);
    c.block.iflg = v;
    if (!ok) return false;

    // The last group came later: files without it, or cut inside it, keep
    // the values set here for whatever is missing.
    c.inputName.clear();
    c.inputShortName.clear();
    c.inputFamilyID = -1;
    c.outputName.clear();
    c.outputShortName.clear();
    c.outputFamilyID = -1;
    // Each half is accepted as far as it goes: a file that ends after the input family keeps the
    // input names and family, and the output family stays -1.
    if (ar.Text(c.inputName) && ar.Text(c.inputShortName) && ar.Int(v)) {
        c.inputFamilyID = v;
        if (ar.Text(c.outputName) && ar.Text(c.outputShortName) && ar.Int(v)) c.outputFamilyID = v;
    }
    // The four stored paths were read only to keep the reader in step; the folder of the running
    // program replaces them, since the file may come from another machine.
    c.SetWorkingPaths();
    *this = c;
    m_changed = true;
    return true;
}

}  // namespace qzconv
