// Helpers shared by the main control's tests: one application, and recording
// controls that stand in for the hosted controls under their ProgIDs.
#pragma once

#include <QApplication>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ControlRegistry.h"
#include "Dispatch.h"
#include "Events.h"
#include "HostedControl.h"

inline QApplication* TestApp()
{
    static int argc = 1;
    static char name[] = "plugin_tests";
    static char* argv[] = {name, nullptr};
    static QApplication* app = new QApplication(argc, argv);
    return app;
}

// A control that takes every call, records it and answers what the test
// set for its dispatch id (empty otherwise). Its events go to the sinks
// connected to it; one destroyed with a sink still connected is counted.
class CRecordingControl : public IDispatch {
public:
    ~CRecordingControl() override
    {
        if (!m_sinks.Empty()) ++DanglingSinks();
    }
    HRESULT Advise(IDispatch* sink, uint32_t* cookie) override { return m_sinks.Advise(sink, cookie); }
    HRESULT Unadvise(uint32_t cookie) override { return m_sinks.Unadvise(cookie); }
    void Fire(DISPID id, std::vector<DispArg>& args) { m_sinks.Fire(id, args); }
    static int& DanglingSinks()
    {
        static int count = 0;
        return count;
    }

    struct Call {
        DISPID id;
        uint16_t flags;
        std::vector<COleVariant> args;
    };
    explicit CRecordingControl(std::map<DISPID, COleVariant> answers) : m_answers(std::move(answers)) {}
    HRESULT GetIDOfName(const char*, DISPID*) override { return DISP_E_UNKNOWNNAME; }
    HRESULT Invoke(DISPID id, uint16_t flags, std::vector<DispArg>& args, COleVariant* result) override
    {
        Call c{id, flags, {}};
        for (auto& a : args) c.args.push_back(a.value);
        Calls().push_back(std::move(c));
        auto it = m_answers.find(id);
        if (result) *result = it == m_answers.end() ? COleVariant() : it->second;
        return S_OK;
    }
    static std::vector<Call>& Calls()
    {
        static std::vector<Call> calls;
        return calls;
    }

private:
    std::map<DISPID, COleVariant> m_answers;
    vortana::com::CDispatchConnections m_sinks;
};

// Registers recording controls for the six hosted ProgIDs (viewer answering
// `frameRate` for its drawing speed); Created() counts creations by ProgID.
struct HostedStandIns {
    static std::map<std::string, int>& Created()
    {
        static std::map<std::string, int> created;
        return created;
    }
    static void Register(long frameRate = 60, bool withCatalog = true)
    {
        Created().clear();
        auto add = [](const char* progId, const char* classId, std::map<DISPID, COleVariant> answers) {
            vortana::com::RegisterControlClass({progId, classId, [progId, answers] {
                                                    ++Created()[progId];
                                                    return std::unique_ptr<IDispatch>(new CRecordingControl(answers));
                                                }});
        };
        add("VORTANA3DVIEWER.Vortana3DViewerCtrl.1", "{BB87DBD7-41CE-4D0A-9E90-FD78A9750BB8}",
            {{14, COleVariant(frameRate)}, {78, COleVariant(true)}});
        add("VORTANA3DOVERVIEW.Vortana3DOverviewCtrl.1", "{460C9AB9-7D3C-42C4-A05F-88FD65B47E64}", {});
        add("FOTRIX.FotrixCtrl.1", "{DDC99FC7-5ABA-425E-A0DB-C52AD51D7CCA}", {{20, COleVariant("answer")}});
        if (withCatalog)
            add("PINDRA.PindraCtrl.1", "{16AF8BD2-EEE3-4524-BBFE-9FEF6B0D4B72}",
                {{13, COleVariant(true)}, {10, COleVariant("http://x")}, {2, COleVariant(long(3))}});
        else
            vortana::com::UnregisterControlClass("PINDRA.PindraCtrl.1");
        plugin::ClearDispatchTrace();
        CRecordingControl::Calls().clear();
    }
};

// The trace as text lines ("5001 put 14(-98264)").
inline std::vector<std::string> TraceLines()
{
    std::vector<std::string> lines;
    for (const auto& e : plugin::DispatchTrace()) lines.push_back(e.Text());
    return lines;
}

// A stand-in for the user's opener program: a script that records its first
// argument in record. The record is written beside its place and renamed
// into it, so that it exists only whole: the shell's redirection creates the
// file before anything is written into it, and a test that waits for the
// file to exist could read it empty.
inline void WriteRecordingOpener(const std::filesystem::path& script, const std::filesystem::path& record)
{
    const std::string r = record.string();
    std::ofstream(script) << "#!/bin/sh\nprintf '%s' \"$1\" > '" << r << ".part' && mv -f '" << r << ".part' '" << r
                          << "'\n";
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
}

// The opener's record once it exists (the opener runs detached); empty when
// it has not appeared within the limit.
inline std::string WaitForOpenerRecord(const std::filesystem::path& record,
                                       std::chrono::milliseconds limit = std::chrono::seconds(30))
{
    const auto end = std::chrono::steady_clock::now() + limit;
    std::error_code ec;
    while (!std::filesystem::exists(record, ec) && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::ifstream in(record, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}
