// Shared by the in-process tests: one application object, and a recording
// main control in the process's control table under the main control's
// ProgID.
#pragma once

#include <QApplication>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "ControlRegistry.h"
#include "Dispatch.h"
#include "Events.h"

// The application object is made on the first call and never deleted. QApplication keeps
// references to argc and argv, so these are static too and outlive it.
inline QApplication* TestApp()
{
    static int argc = 1;
    static char name[] = "launcher_tests";
    static char* argv[] = {name, nullptr};
    static QApplication* app = new QApplication(argc, argv);
    return app;
}

// Calls as "ProjectLoad(a|b)", "TimerEnabled=(1)", "AboutBox()".
class CRecordedPlugin : public IDispatch {
public:
    // Function-local statics in a header-only class give one log for the whole test program,
    // shared by all instances.
    static std::vector<std::string>& Calls()
    {
        static std::vector<std::string> calls;
        return calls;
    }
    static bool& LoadAnswer()
    {
        static bool answer = true;
        return answer;
    }
    // The newest living instance, or null. The control is created through the registry's factory,
    // so a test has no other pointer to it here.
    static CRecordedPlugin*& Last()
    {
        static CRecordedPlugin* last = nullptr;
        return last;
    }
    CRecordedPlugin() { Last() = this; }
    ~CRecordedPlugin() override
    {
        // An older instance that dies after a newer one was made must not clear the newer one's
        // entry.
        if (Last() == this) Last() = nullptr;
    }
    // Call it at the start of a test: it also empties the log and resets the load answer, which
    // would otherwise carry over from the test before.
    static void Register()
    {
        Calls().clear();
        LoadAnswer() = true;
        vortana::com::RegisterControlClass({"VORTANA3DPLUGIN.Vortana3DpluginCtrl.1",
                                            "{E8559042-11B8-4B1E-899A-C0529C9F9D20}",
                                            [] { return std::unique_ptr<IDispatch>(new CRecordedPlugin); }});
    }

    // Names are not resolved, so callers have to use the fixed ids listed in Invoke.
    HRESULT GetIDOfName(const char*, DISPID*) override { return DISP_E_UNKNOWNNAME; }
    HRESULT Invoke(DISPID id, uint16_t flags, std::vector<DispArg>& args, COleVariant* result) override
    {
        static const std::map<DISPID, const char*> names = {{1, "CaptionHeight"},        {2, "TimerEnabled"},
                                                            {3, "ProjectLoad"},          {7, "SetCatalogConnection"},
                                                            {8, "ElabBeforeClose"},      {-552, "AboutBox"}};
        auto it = names.find(id);
        // An unlisted id is refused and leaves no line in the log.
        if (it == names.end()) return DISP_E_MEMBERNOTFOUND;
        std::string line = it->second;
        if (flags & DISPATCH_PROPERTYPUT) line += "=";
        line += "(";
        for (size_t i = 0; i < args.size(); ++i) {
            CString s;
            // Booleans and longs are spelled out here so the log text is fixed: a property put of
            // id 2 with a true VT_BOOL gives "TimerEnabled=(TRUE)", with a VT_I4 of 1
            // "TimerEnabled=(1)".
            if (args[i].value.vt == VT_BOOL) s = args[i].value.boolVal ? "TRUE" : "FALSE";
            else if (args[i].value.vt == VT_I4) s = std::to_string(args[i].value.lVal).c_str();
            else DispArgToString(args[i], &s);
            line += (i ? "|" : "") + std::string(s.c_str());
        }
        Calls().push_back(line + ")");
        // The caller may pass no result. ProjectLoad answers what the test chose,
        // SetCatalogConnection succeeds, and the others return an empty variant.
        if (result) *result = id == 3 ? COleVariant(LoadAnswer()) : id == 7 ? COleVariant(true) : COleVariant();
        return S_OK;
    }
    HRESULT Advise(IDispatch* sink, uint32_t* cookie) override { return m_sinks.Advise(sink, cookie); }
    HRESULT Unadvise(uint32_t cookie) override { return m_sinks.Unadvise(cookie); }
    // Sends event 1 without arguments to the sinks connected through Advise, as if the control had
    // raised it.
    void FireShowAbout()
    {
        std::vector<DispArg> none;
        m_sinks.Fire(1, none);
    }

private:
    vortana::com::CDispatchConnections m_sinks;
};
