// A main control with recording stand-ins for its hosted controls, the
// viewers answering a settable attitude, speed and marker result, and
// window timers that advance only when the test says so.
#pragma once

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QWidget>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "Home.h"
#include "PluginTestSupport.h"
#include "SorvexIEpluginCtrl.h"
#include "WindowTimers.h"

// What the stand-in viewers answer.
struct ViewerAnswers {
    double airplane[6] = {0, 0, 0, 0, 0, 0};  // x y z yaw pitch roll
    double camera[2] = {0, 0};                // vertical, horizontal
    double speed = 0.0;
    bool poiAdd = true;
    static ViewerAnswers& Get()
    {
        static ViewerAnswers a;
        return a;
    }
};

class CAnsweringViewer : public CRecordingControl {
public:
    CAnsweringViewer() : CRecordingControl({{14, COleVariant(60L)}, {78, COleVariant(true)}}) {}
    HRESULT Invoke(DISPID id, uint16_t flags, std::vector<DispArg>& args, COleVariant* result) override
    {
        const ViewerAnswers& a = ViewerAnswers::Get();
        CRecordingControl::Invoke(id, flags, args, result);
        if (!result) return S_OK;
        if (id == 90) {
            for (size_t i = 0; i < args.size() && i < 6; ++i)
                if (args[i].byRef) *args[i].byRef = COleVariant(a.airplane[i]);
            *result = COleVariant(1L);
        } else if (id == 94 && args.size() == 2) {
            if (args[0].byRef) *args[0].byRef = COleVariant(a.camera[0]);
            if (args[1].byRef) *args[1].byRef = COleVariant(a.camera[1]);
            *result = COleVariant(1L);
        } else if (id == 20 && flags == DISPATCH_PROPERTYGET) {
            *result = COleVariant(a.speed);
        } else if (id == 130) {
            *result = COleVariant(a.poiAdd ? 1L : 0L);
        }
        return S_OK;
    }
};

class ControlFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        TestApp();
        ViewerAnswers::Get() = ViewerAnswers();
        std::error_code ec;
        std::filesystem::remove(vortana::ProfileFolder() / "Vortana3Dplugin.INI", ec);
        HostedStandIns::Register();
        vortana::com::RegisterControlClass({"VORTANA3DVIEWER.Vortana3DViewerCtrl.1",
                                            "{BB87DBD7-41CE-4D0A-9E90-FD78A9750BB8}",
                                            [] { return std::unique_ptr<IDispatch>(new CAnsweringViewer); }});
        container = std::make_unique<QWidget>();
    }
    void TearDown() override
    {
        ctrl.reset();
        HostedStandIns::Register();
    }

    CSorvexIEpluginCtrl& Make(int w = 800, int h = 600)
    {
        // A new control starts with no timers of an earlier one.
        ctrl.reset();
        timers = CTickTimers();
        ctrl = std::make_unique<CSorvexIEpluginCtrl>();
        ctrl->SetTimers(&timers);
        EXPECT_TRUE(ctrl->CreateControlWindow(container.get(), QRect(0, 0, w, h)));
        QCoreApplication::processEvents();
        plugin::ClearDispatchTrace();
        return *ctrl;
    }

    // The trace lines of one child ("5001 call 100(38)" and so on), or of
    // every child for 0, limited to some dispatch ids when given.
    static std::vector<std::string> Lines(int child = 0, std::vector<int> ids = {})
    {
        std::vector<std::string> out;
        for (const auto& e : plugin::DispatchTrace()) {
            if (child && e.childId != child) continue;
            if (!ids.empty() && std::find(ids.begin(), ids.end(), int(e.dispid)) == ids.end()) continue;
            out.push_back(e.Text());
        }
        return out;
    }

    CTickTimers timers;
    std::unique_ptr<QWidget> container;
    std::unique_ptr<CSorvexIEpluginCtrl> ctrl;
};
