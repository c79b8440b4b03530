// A stand-in of the main control for the program's tests: registered under
// the main control's ProgID, it writes every call it receives as one line to
// the file named by $LAUNCHER_TEST_LOG and answers ProjectLoad with
// $LAUNCHER_TEST_LOAD ("0": FALSE, otherwise TRUE).
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <unistd.h>

#include "ControlRegistry.h"
#include "Dispatch.h"
#include "Events.h"

namespace {

// Opens the log in append mode and closes it on each call, so earlier lines are kept and a line is
// on file before the caller goes on. The process id in front tells apart several programs that
// share one log. With the variable unset or empty, or the file not openable, the line is dropped
// silently.
void Log(const std::string& line)
{
    const char* path = std::getenv("LAUNCHER_TEST_LOG");
    if (!path || !*path) return;
    if (std::FILE* f = std::fopen(path, "a")) {
        std::fprintf(f, "%d %s\n", static_cast<int>(::getpid()), line.c_str());
        std::fclose(f);
    }
}

class CRecordingPlugin : public IDispatch {
public:
    HRESULT GetIDOfName(const char*, DISPID*) override { return DISP_E_UNKNOWNNAME; }
    // Builds a line from the name, a mark for the kind of access and the arguments: setting id 2
    // to true gives "TimerEnabled=(TRUE)". An id outside the table is logged as its number.
    HRESULT Invoke(DISPID id, uint16_t flags, std::vector<DispArg>& args, COleVariant* result) override
    {
        static const std::map<DISPID, const char*> names = {
            {1, "CaptionHeight"}, {2, "TimerEnabled"},       {3, "ProjectLoad"},   {7, "SetCatalogConnection"},
            {8, "ElabBeforeClose"}, {-552, "AboutBox"},    {-515, "Hwnd"}};
        auto it = names.find(id);
        std::string line = it == names.end() ? std::to_string(id) : it->second;
        if (flags & DISPATCH_PROPERTYPUT) line += "=";
        else if (flags & DISPATCH_PROPERTYGET) line += "?";
        line += "(";
        // Arguments keep the order they have in the vector, with "|" between them; an empty list
        // still gives "()".
        for (size_t i = 0; i < args.size(); ++i) {
            CString s;
            if (args[i].value.vt == VT_I4) s = std::to_string(args[i].value.lVal).c_str();
            else if (args[i].value.vt == VT_BOOL) s = args[i].value.boolVal ? "TRUE" : "FALSE";
            else DispArgToString(args[i], &s);
            line += (i ? "|" : "") + std::string(s.c_str());
        }
        line += ")";
        Log(line);
        // The request for Hwnd is refused after it was logged, and the result is left untouched.
        if (id == -515) return DISP_E_MEMBERNOTFOUND;
        if (result) {
            // The variable is read at each load, and just the exact text "0" gives FALSE; unset or
            // "00" gives TRUE.
            if (id == 3) {
                const char* load = std::getenv("LAUNCHER_TEST_LOAD");
                *result = COleVariant(!(load && std::string(load) == "0"));
            } else if (id == 7) {
                *result = COleVariant(true);
            } else {
                *result = COleVariant();
            }
        }
        return S_OK;
    }
    HRESULT Advise(IDispatch* sink, uint32_t* cookie) override { return m_sinks.Advise(sink, cookie); }
    HRESULT Unadvise(uint32_t cookie) override { return m_sinks.Unadvise(cookie); }

private:
    vortana::com::CDispatchConnections m_sinks;
};

// The global object's constructor registers the class while the module is being loaded, before a
// caller can ask for the control. The factory logs "create" ahead of the first call to the new
// object.
struct Registrar {
    Registrar()
    {
        vortana::com::RegisterControlClass({"VORTANA3DPLUGIN.Vortana3DpluginCtrl.1",
                                            "{E8559042-11B8-4B1E-899A-C0529C9F9D20}", [] {
                                                Log("create");
                                                return std::unique_ptr<IDispatch>(new CRecordingPlugin);
                                            }});
    }
} g_registrar;

}  // namespace

// Self-registration, as the real main control's module has it, so that the
// program's own registration of its installation can be tested with it.
extern "C" __attribute__((visibility("default"))) HRESULT DllRegisterServer()
{
    // The address passed here lies inside this module. ProgID and CLSID must stay equal to those
    // in Registrar.
    return vortana::com::RegisterSingleControl(reinterpret_cast<const void*>(&DllRegisterServer),
                                               "VORTANA3DPLUGIN.Vortana3DpluginCtrl.1",
                                               "{E8559042-11B8-4B1E-899A-C0529C9F9D20}", "Recording control");
}
