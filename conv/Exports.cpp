// The flat exports over the two handle tables.
#include "Qzconv.h"
#include "QzconvDialogs.h"

#include "AdoSwitches.h"
#include "Angles.h"
#include "BuildVariant.h"
#include "Catalogue.h"
#include "Conversion.h"
#include "PathResolve.h"
#include "System.h"

#include "HandleTable.h"
#include <dlfcn.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <vector>

// Lets C callers work with coordinate systems and conversions through integer handles, turning
// each handle back into a C++ object for the length of a call. A typical run loads the catalogue,
// creates and sets up systems, hands them to a conversion and converts points through it. Texts
// leave through buffers the caller owns, cut to the room given. The dialog calls load a second
// library on first use and reach it through a table of function pointers that it installs. The
// catalogue flag, that table and the help page are shared by the whole process, so they are atomic
// or guarded by a mutex.
VORTANA_DELIVERABLE(Conv);

using namespace qzconv;

namespace {

using vortana::HandleTable;

// Built on first use, which C++ makes thread-safe, so the table exists however early a caller
// arrives. Systems and conversions have separate tables: a handle means something only to the
// calls of its own kind.
HandleTable<CSystem>& Systems()
{
    static HandleTable<CSystem> t;
    return t;
}

HandleTable<CConversion>& Conversions()
{
    static HandleTable<CConversion> t;
    return t;
}

// Serialises the catalogue loads of Qzconv_Init and Qzconv_InitEx.
std::mutex g_initMutex;
// Atomic because Qzconv_Init first reads it without holding the mutex.
std::atomic<bool> g_catalogueLoaded{false};

// Copies a text with its terminator, cut at the given room.
void CopyText(const std::string& text, char* buffer, size_t room)
{
    if (!buffer || room == 0) return;
    // One byte is kept back for the terminator: with room 5, "Clarke" gives n = min(6, 4) = 4 and
    // the buffer holds "Clar" plus the zero. The check for room 0 must come first, or room - 1
    // would wrap round to a huge count.
    const size_t n = std::min(text.size(), room - 1);
    std::memcpy(buffer, text.data(), n);
    buffer[n] = '\0';
}

// For calls that take no size: the caller's buffer must have room for QZCONV_LEGACY_TEXT_MAX
// characters and the terminator, since a shorter one cannot be detected here.
void CopyLegacy(const std::string& text, char* buffer) { CopyText(text, buffer, QZCONV_LEGACY_TEXT_MAX + 1); }

void CopySized(const std::string& text, char* buffer, int size)
{
    // A negative size would become an enormous size_t in the cast, so zero and below write nothing
    // at all, not even a terminator.
    if (size > 0) CopyText(text, buffer, static_cast<size_t>(size));
}

// Any address inside this library will do, as long as it is not one that a
// copy loaded earlier could stand in for (exported functions can be).
const char kHere = 0;

// Asks the dynamic loader which file holds kHere and takes that file's folder. The loader may
// report a relative name, so it is made absolute against the current directory. If the lookup
// fails, the conversion's working folder is used instead.
std::string LibraryFolder()
{
    Dl_info info{};
    if (dladdr(&kHere, &info) && info.dli_fname)
        return std::filesystem::absolute(info.dli_fname).parent_path().string();
    return CConversion::WorkingFolder();
}

// Runs f on the system behind a handle and passes on its answer, or answers 0 without calling f
// when the handle is unknown. The local shared_ptr keeps the object alive until f returns, even if
// another thread deletes the handle meanwhile. It does not lock the object itself.
template <class F>
int WithSystem(int h, F f)
{
    const std::shared_ptr<CSystem> s = Systems().Get(h);
    return s ? f(*s) : 0;
}

template <class F>
int WithConversion(int h, F f)
{
    const std::shared_ptr<CConversion> c = Conversions().Get(h);
    return c ? f(*c) : 0;
}

int ConvertInto(int h, double* x, double* y, char* report, size_t reportRoom, char* error, size_t errorRoom)
{
    const std::shared_ptr<CConversion> c = Conversions().Get(h);
    if (!c || !x || !y) return 0;
    std::string r, e;
    // A text the caller did not ask for is passed as null instead of a string. Both copies below
    // happen whatever the result, so the error text of a failed conversion still reaches the
    // caller.
    const int result = c->Convert(x, y, report ? &r : nullptr, error ? &e : nullptr);
    if (report) CopyText(r, report, reportRoom);
    if (error) CopyText(e, error, errorRoom);
    return result;
}

// Takes the field as a pointer to member, so one body serves the plain integer setters. The value
// is stored unchecked; 0 can only mean an unknown handle.
int SetField(int h, int CSystem::*field, int v)
{
    return WithSystem(h, [&](CSystem& s) {
        s.*field = v;
        return 1;
    });
}

int GetField(int h, int CSystem::*field, int* out)
{
    return WithSystem(h, [&](CSystem& s) {
        // A null out is accepted: the call then merely tells whether the handle exists.
        if (out) *out = s.*field;
        return 1;
    });
}

// The dialog providers, installed by the dialog library when it loads.
std::mutex g_providersMutex;
QzconvDialogProviders g_providers{};
// Tells whether a table is installed at all. Single entries in it may still be null, so each
// dialog call also checks the one it needs.
bool g_providersSet = false;
std::atomic<int> g_helpPage{1};

// Loads the dialog library from this library's folder once it is needed;
// its loading installs the providers. Answers a copy of the table.
bool Providers(QzconvDialogProviders* out)
{
    {
        // Held only for this look and released before dlopen: loading the library installs the
        // providers through Qzconv_SetDialogProviders, which takes the same mutex, so holding it
        // across the load would deadlock.
        std::lock_guard lock(g_providersMutex);
        if (g_providersSet) {
            *out = g_providers;
            return true;
        }
    }
    const std::string path = (std::filesystem::path(LibraryFolder()) / "libQzconvUi.so").string();
    // Kept loaded for the rest of the process: its providers stay installed.
    if (!dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL)) return false;
    std::lock_guard lock(g_providersMutex);
    // A successful load is not enough: if the library installed no table, there is nothing to call
    // and the answer is false.
    if (!g_providersSet) return false;
    *out = g_providers;
    return true;
}

// Sets the manual page for the length of a dialog.
class HelpPageScope {
public:
    // exchange sets the new page and fetches the old one in a single step. Nested scopes unwind in
    // reverse order, so each puts back the page it found, also when a dialog leaves by an
    // exception.
    explicit HelpPageScope(int page) : m_previous(g_helpPage.exchange(page)) {}
    ~HelpPageScope() { g_helpPage = m_previous; }
    // A copy would put the page back a second time, at the wrong moment.
    HelpPageScope(const HelpPageScope&) = delete;
    HelpPageScope& operator=(const HelpPageScope&) = delete;

private:
    int m_previous;
};

}  // namespace

extern "C" {

int Qzconv_Init(void)
{
    if (g_catalogueLoaded) return 1;
    std::lock_guard lock(g_initMutex);
    // Looked at again under the lock, because another thread may have finished loading while this
    // one waited.
    if (g_catalogueLoaded) return 1;
    int result = 0;
    try {
        result = LoadDefaultCatalogue(LibraryFolder(), nullptr);
        // Set only on success, so a failed load, or one that threw, answers 0 and is tried afresh
        // at the next call.
        if (result) g_catalogueLoaded = true;
    } catch (...) {
    }
    return result;
}

// Loads a catalogue from a path of the caller's choice, replacing a null password with an empty
// one. It leaves g_catalogueLoaded alone, so that flag speaks only for the default catalogue.
int Qzconv_InitEx(const char* databasePath, const char* password)
{
    if (!databasePath) return 0;
    try {
        std::lock_guard lock(g_initMutex);
        return Catalogue::Instance().Load(vortana::ResolvePath(databasePath).string(), password ? password : "");
    } catch (...) {
        return 0;
    }
}

int Qzconv_CustomSystem_New(void)
{
    try {
        return Systems().Add(std::make_shared<CSystem>());
    } catch (...) {
        // Failure is -1 here, not the 0 used by most other calls, and exceptions stop here instead
        // of crossing into C code.
        return -1;
    }
}

// Drops the table's reference only; a call already working on the system holds its own and
// finishes normally. Answers 0 when the handle was not in the table.
int Qzconv_CustomSystem_Delete(int h) { return Systems().Remove(h) ? 1 : 0; }

int Qzconv_CustomSystem_SetupGEO(int h, int datum)
{
    return WithSystem(h, [&](CSystem& s) { return s.SetupGEO(datum); });
}

int Qzconv_CustomSystem_SetupUTM(int h, int zone, int north, int datum)
{
    return WithSystem(h, [&](CSystem& s) { return s.SetupUTM(zone, north, datum); });
}

// Takes each angle as degrees, minutes and seconds and converts it to decimal degrees, then
// follows the same path as the _dd form. The angles come in the order first parallel, second
// parallel, central meridian, origin latitude.
int Qzconv_CustomSystem_SetupLAMBERTCC_gps(int h, int p1d, int p1m, double p1s, int p2d, int p2m, double p2s, int cmd,
                                           int cmm, double cms, int lod, int lom, double los, double falseEasting,
                                           double falseNorthing, int datum)
{
    return WithSystem(h, [&](CSystem& s) {
        return s.SetupLAMBERTCC(DmsToDegrees(p1d, p1m, p1s), DmsToDegrees(p2d, p2m, p2s), DmsToDegrees(cmd, cmm, cms),
                                DmsToDegrees(lod, lom, los), falseEasting, falseNorthing, datum);
    });
}

int Qzconv_CustomSystem_SetupLAMBERTCC_dd(int h, double parallel1, double parallel2, double centralMeridian,
                                          double originLatitude, double falseEasting, double falseNorthing, int datum)
{
    return WithSystem(h, [&](CSystem& s) {
        return s.SetupLAMBERTCC(parallel1, parallel2, centralMeridian, originLatitude, falseEasting, falseNorthing,
                                datum);
    });
}

int Qzconv_CustomSystem_SetupTM_gps(int h, double scale, int cmd, int cmm, double cms, int lod, int lom, double los,
                                    double falseEasting, double falseNorthing, int datum)
{
    return WithSystem(h, [&](CSystem& s) {
        return s.SetupTM(scale, DmsToDegrees(cmd, cmm, cms), DmsToDegrees(lod, lom, los), falseEasting, falseNorthing,
                         datum);
    });
}

int Qzconv_CustomSystem_SetupTM_dd(int h, double scale, double centralMeridian, double originLatitude,
                                   double falseEasting, double falseNorthing, int datum)
{
    return WithSystem(h, [&](CSystem& s) {
        return s.SetupTM(scale, centralMeridian, originLatitude, falseEasting, falseNorthing, datum);
    });
}

int Qzconv_CustomSystem_SetupEXISTING(int h, int id)
{
    return WithSystem(h, [&](CSystem& s) { return s.SetupEXISTING(id); });
}

int Qzconv_CustomSystem_SetID(int h, int v) { return SetField(h, &CSystem::SystemID, v); }
int Qzconv_CustomSystem_SetFamilyID(int h, int v) { return SetField(h, &CSystem::SystemFamilyID, v); }
int Qzconv_CustomSystem_SetProjectionID(int h, int v) { return SetField(h, &CSystem::SystemProjectionID, v); }
int Qzconv_CustomSystem_SetZone(int h, int v) { return SetField(h, &CSystem::SystemZone, v); }
int Qzconv_CustomSystem_SetSpheroidID(int h, int v) { return SetField(h, &CSystem::SpheroidID, v); }
int Qzconv_CustomSystem_SetDatumID(int h, int v) { return SetField(h, &CSystem::DatumID, v); }
int Qzconv_CustomSystem_SetUnitID(int h, int v) { return SetField(h, &CSystem::UnitID, v); }

int Qzconv_CustomSystem_SetName(int h, const char* text)
{
    return WithSystem(h, [&](CSystem& s) {
        // A null text clears the name, since a std::string must not be assigned from a null
        // pointer.
        s.SystemName = text ? text : "";
        return 1;
    });
}

int Qzconv_CustomSystem_SetShortName(int h, const char* text)
{
    return WithSystem(h, [&](CSystem& s) {
        s.SystemShortName = text ? text : "";
        return 1;
    });
}

int Qzconv_CustomSystem_SetNote(int h, const char* text)
{
    return WithSystem(h, [&](CSystem& s) {
        s.SystemNote = text ? text : "";
        return 1;
    });
}

int Qzconv_CustomSystem_SetPar(int h, int index, double value)
{
    return WithSystem(h, [&](CSystem& s) {
        // An index outside 0 to kParCount - 1 is ignored and the call still answers 1, so the
        // result says only that the handle was found.
        if (index >= 0 && index < CSystem::kParCount) s.Par[index] = value;
        return 1;
    });
}

int Qzconv_CustomSystem_GetID(int h, int* out) { return GetField(h, &CSystem::SystemID, out); }
int Qzconv_CustomSystem_GetFamilyID(int h, int* out) { return GetField(h, &CSystem::SystemFamilyID, out); }
int Qzconv_CustomSystem_GetProjectionID(int h, int* out) { return GetField(h, &CSystem::SystemProjectionID, out); }
int Qzconv_CustomSystem_GetZone(int h, int* out) { return GetField(h, &CSystem::SystemZone, out); }
int Qzconv_CustomSystem_GetSpheroidID(int h, int* out) { return GetField(h, &CSystem::SpheroidID, out); }
int Qzconv_CustomSystem_GetDatumID(int h, int* out) { return GetField(h, &CSystem::DatumID, out); }
int Qzconv_CustomSystem_GetUnitID(int h, int* out) { return GetField(h, &CSystem::UnitID, out); }

int Qzconv_CustomSystem_GetName(int h, char* buffer)
{
    return WithSystem(h, [&](CSystem& s) {
        CopyLegacy(s.SystemName, buffer);
        return 1;
    });
}

int Qzconv_CustomSystem_GetShortName(int h, char* buffer)
{
    return WithSystem(h, [&](CSystem& s) {
        CopyLegacy(s.SystemShortName, buffer);
        return 1;
    });
}

int Qzconv_CustomSystem_GetNote(int h, char* buffer)
{
    return WithSystem(h, [&](CSystem& s) {
        CopyLegacy(s.SystemNote, buffer);
        return 1;
    });
}

int Qzconv_CustomSystem_GetNameSized(int h, char* buffer, int size)
{
    return WithSystem(h, [&](CSystem& s) {
        CopySized(s.SystemName, buffer, size);
        return 1;
    });
}

int Qzconv_CustomSystem_GetShortNameSized(int h, char* buffer, int size)
{
    return WithSystem(h, [&](CSystem& s) {
        CopySized(s.SystemShortName, buffer, size);
        return 1;
    });
}

int Qzconv_CustomSystem_GetNoteSized(int h, char* buffer, int size)
{
    return WithSystem(h, [&](CSystem& s) {
        CopySized(s.SystemNote, buffer, size);
        return 1;
    });
}

int Qzconv_CustomSystem_GetPar(int h, int index, double* out)
{
    return WithSystem(h, [&](CSystem& s) {
        // For a bad index or a null out, *out stays untouched while the answer is still 1; set a
        // default beforehand if the index may be out of range.
        if (out && index >= 0 && index < CSystem::kParCount) *out = s.Par[index];
        return 1;
    });
}

int Qzconv_CustomSystem_Write(int h, const char* path)
{
    return WithSystem(h, [&](CSystem& s) {
        if (!path) return 0;
        ArchiveWriter ar;
        s.Store(ar);
        // The system is stored in memory first and written in one go, so the path is not touched
        // until all the bytes are ready.
        return WriteWholeFile(path, ar.Bytes()) ? 1 : 0;
    });
}

int Qzconv_CustomSystem_Read(int h, const char* path)
{
    return WithSystem(h, [&](CSystem& s) {
        std::vector<uint8_t> bytes;
        // A null path or a failed read ends here, before Load, and leaves the system as it was.
        if (!path || !ReadWholeFile(path, bytes)) return 0;
        ArchiveReader ar(bytes);
        return s.Load(ar) ? 1 : 0;
    });
}

int Qzconv_CustomSystem_Describe(int h, char* buffer)
{
    return WithSystem(h, [&](CSystem& s) {
        CopyLegacy(s.Describe(), buffer);
        return 1;
    });
}

int Qzconv_CustomSystem_DescribeSized(int h, char* buffer, int size)
{
    return WithSystem(h, [&](CSystem& s) {
        CopySized(s.Describe(), buffer, size);
        return 1;
    });
}

int Qzconv_Conversion_New(void)
{
    try {
        return Conversions().Add(std::make_shared<CConversion>());
    } catch (...) {
        return -1;
    }
}

int Qzconv_Conversion_Delete(int h) { return Conversions().Remove(h) ? 1 : 0; }

// Needs two handles, one from each table, and answers 0 if either is unknown.
int Qzconv_Conversion_SetInputCustomSystem(int h, int system)
{
    return WithConversion(h, [&](CConversion& c) {
        const std::shared_ptr<CSystem> s = Systems().Get(system);
        return s ? c.SetInputSystem(*s) : 0;
    });
}

int Qzconv_Conversion_SetOutputCustomSystem(int h, int system)
{
    return WithConversion(h, [&](CConversion& c) {
        const std::shared_ptr<CSystem> s = Systems().Get(system);
        return s ? c.SetOutputSystem(*s) : 0;
    });
}

int Qzconv_Conversion_SetInputSystemID(int h, int id)
{
    return WithConversion(h, [&](CConversion& c) {
        // Marked before the lookup, so the conversion counts as changed even when the catalogue
        // has no system with this ID and the answer is 0.
        c.MarkChanged();
        const CSystem* s = Catalogue::Instance().FindSystem(id);
        return s ? c.SetInputSystem(*s) : 0;
    });
}

int Qzconv_Conversion_SetOutputSystemID(int h, int id)
{
    return WithConversion(h, [&](CConversion& c) {
        c.MarkChanged();
        const CSystem* s = Catalogue::Instance().FindSystem(id);
        return s ? c.SetOutputSystem(*s) : 0;
    });
}

// Overwrites an existing system with the conversion's input system. No handle is created, so the
// caller makes one with Qzconv_CustomSystem_New first.
int Qzconv_Conversion_GetInputSystem(int h, int system)
{
    return WithConversion(h, [&](CConversion& c) {
        const std::shared_ptr<CSystem> s = Systems().Get(system);
        if (!s) return 0;
        *s = c.GetInputSystem();
        return 1;
    });
}

int Qzconv_Conversion_GetOutputSystem(int h, int system)
{
    return WithConversion(h, [&](CConversion& c) {
        const std::shared_ptr<CSystem> s = Systems().Get(system);
        if (!s) return 0;
        *s = c.GetOutputSystem();
        return 1;
    });
}

// Every other conversion is marked for re-initialisation by the engine itself
// after each run (CConversion::IsChanged), so nothing more is needed here.
int Qzconv_Conversion_Convert(int h, double* x, double* y, char* report, char* error)
{
    return ConvertInto(h, x, y, report, QZCONV_LEGACY_TEXT_MAX + 1, error, QZCONV_LEGACY_TEXT_MAX + 1);
}

int Qzconv_Conversion_ConvertSized(int h, double* x, double* y, char* report, int reportSize, char* error,
                                   int errorSize)
{
    // A size of zero or less turns its buffer into null, which ConvertInto takes as a text not
    // wanted. The point is still converted.
    return ConvertInto(h, x, y, reportSize > 0 ? report : nullptr, reportSize > 0 ? static_cast<size_t>(reportSize) : 0,
                       errorSize > 0 ? error : nullptr, errorSize > 0 ? static_cast<size_t>(errorSize) : 0);
}

int Qzconv_Conversion_Describe(int h, char* buffer)
{
    return WithConversion(h, [&](CConversion& c) {
        CopyLegacy(c.Describe(), buffer);
        return 1;
    });
}

int Qzconv_Conversion_DescribeSized(int h, char* buffer, int size)
{
    return WithConversion(h, [&](CConversion& c) {
        CopySized(c.Describe(), buffer, size);
        return 1;
    });
}

int Qzconv_Conversion_Write(int h, const char* path)
{
    return WithConversion(h, [&](CConversion& c) {
        if (!path) return 0;
        ArchiveWriter ar;
        c.Store(ar);
        return WriteWholeFile(path, ar.Bytes()) ? 1 : 0;
    });
}

int Qzconv_Conversion_Read(int h, const char* path)
{
    return WithConversion(h, [&](CConversion& c) {
        std::vector<uint8_t> bytes;
        if (!path || !ReadWholeFile(path, bytes)) return 0;
        ArchiveReader ar(bytes);
        return c.Load(ar) ? 1 : 0;
    });
}

void Qzconv_SetDialogProviders(const QzconvDialogProviders* providers)
{
    std::lock_guard lock(g_providersMutex);
    g_providersSet = providers != nullptr;
    // The table is copied, so the caller's struct may go away afterwards, but the functions it
    // points to must stay loaded. Null uninstalls the providers, and the next dialog call tries to
    // load the library again.
    g_providers = providers ? *providers : QzconvDialogProviders{};
}

int Qzconv_GetHelpPage(void) { return g_helpPage; }

void Qzconv_SetHelpPage(int page) { g_helpPage = page; }

int Qzconv_GetLibraryFolder(char* buffer, int size)
{
    if (!buffer || size <= 0) return 0;
    // A folder longer than size - 1 characters is cut, and the answer is still 1.
    CopySized(LibraryFolder(), buffer, size);
    return 1;
}

int Qzconv_CustomSystem_Select(int h)
{
    const std::shared_ptr<CSystem> s = Systems().Get(h);
    if (!s) return 0;
    QzconvDialogProviders p{};
    if (!Providers(&p) || !p.selectSystem) return 0;
    // Stays -1 if the dialog reports success without setting a choice, which is then treated like
    // a cancel.
    int chosen = -1;
    int ok = 0;
    {
        // The inner block ends the scope as soon as the dialog closes, so the earlier help page is
        // back before the system is set up.
        HelpPageScope page(5);
        ok = p.selectSystem(s->SystemFamilyID, s->SystemID, &chosen);
    }
    if (!ok || chosen < 0) return 0;
    return s->SetupEXISTING(chosen);
}

int Qzconv_CustomSystem_Define(int h)
{
    const std::shared_ptr<CSystem> s = Systems().Get(h);
    if (!s) return 0;
    QzconvDialogProviders p{};
    if (!Providers(&p) || !p.defineSystem) return 0;
    // The dialog edits a copy, so cancelling leaves the caller's system untouched. On acceptance
    // the whole copy is assigned back, replacing changes made through the same handle while the
    // dialog was open.
    CSystem copy = *s;
    HelpPageScope page(5);
    if (!p.defineSystem(&copy)) return 0;
    *s = copy;
    return 1;
}

int Qzconv_Conversion_Define(int h)
{
    const std::shared_ptr<CConversion> c = Conversions().Get(h);
    if (!c) return 0;
    QzconvDialogProviders p{};
    if (!Providers(&p) || !p.defineConversion) return 0;
    CConversion copy = *c;
    HelpPageScope page(4);
    if (!p.defineConversion(&copy)) return 0;
    *c = copy;
    // Must follow the assignment, which replaces the whole object and could overwrite a mark set
    // earlier. The mark makes the next run set the engine up for the new definition.
    c->MarkChanged();
    return 1;
}

void Qzconv_Calculator(void)
{
    QzconvDialogProviders p{};
    if (!Providers(&p) || !p.calculator) return;
    HelpPageScope page(4);
    p.calculator();
}

double Qzconv_gps2dd(int degrees, int minutes, double seconds) { return DmsToDegrees(degrees, minutes, seconds); }

void ADO_DisableDumpError(void) { SetAdoDumpErrorDisabled(true); }
// The stored switch means "disabled", so enabling passes false.
void ADO_EnableDumpError(void) { SetAdoDumpErrorDisabled(false); }
int ADO_GetDisabledDumpError(void) { return AdoDumpErrorDisabled() ? 1 : 0; }
// Any non-zero value, negative ones included, turns it on.
void ADO_SetShowMessageToLog(int show) { SetAdoShowMessageToLog(show != 0); }
int ADO_GetShowMessageToLog(void) { return AdoShowMessageToLog() ? 1 : 0; }
void ADO_SetExceptionComment(const char* comment) { SetAdoExceptionComment(comment ? comment : ""); }

}  // extern "C"
