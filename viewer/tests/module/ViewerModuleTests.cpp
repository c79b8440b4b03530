// The viewer deliverable as a program sees it: a module found through its
// registration record and loaded on the first creation by ProgID.
#include <gtest/gtest.h>

#include <cstdlib>

#include <dlfcn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "ControlRegistry.h"

namespace {
constexpr const char* kProgId = "VORTANA3DVIEWER.Vortana3DViewerCtrl.1";
}

TEST(ViewerModule, RegisteredModuleIsLoadedByTheFirstCreation)
{
    // Register from a child process, so that this process has never loaded
    // the module when it asks for the control.
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        void* module = dlopen(VIEWER_MODULE, RTLD_NOW | RTLD_LOCAL);
        if (!module) _exit(2);
        auto reg = reinterpret_cast<HRESULT (*)()>(dlsym(module, "DllRegisterServer"));
        _exit(reg && reg() == S_OK ? 0 : 3);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0);

    ASSERT_FALSE(vortana::com::IsControlClassLoaded(kProgId));
    vortana::com::RegistrationRecord record;
    ASSERT_TRUE(vortana::com::ReadRegistration(kProgId, &record));
    char* resolved = realpath(VIEWER_MODULE, nullptr);
    ASSERT_TRUE(resolved);
    const std::string modulePath(resolved);
    std::free(resolved);
    EXPECT_EQ(record.modulePath, modulePath);
    HRESULT hr = E_FAIL;
    std::unique_ptr<IDispatch> viewer = vortana::com::CreateControl(kProgId, &hr);
    ASSERT_EQ(hr, S_OK);
    ASSERT_TRUE(viewer);
    DISPID id = 0;
    ASSERT_EQ(viewer->GetIDOfName("ProjectViewMode", &id), S_OK);
    EXPECT_EQ(id, 14);
    COleVariant speed;
    EXPECT_EQ(viewer->GetProperty(id, &speed), S_OK);
    EXPECT_EQ(speed.lVal, -1);  // no window yet: no speed test run
    COleVariant ok;
    EXPECT_EQ(viewer->CallMethod(69, {}, &ok), S_OK);  // ProjectUnload without a project
    EXPECT_FALSE(ok.boolVal);

    // A host connects its event sink through the created object itself.
    struct Sink : IDispatch {
        HRESULT GetIDOfName(const char*, DISPID*) override { return DISP_E_UNKNOWNNAME; }
        HRESULT Invoke(DISPID, uint16_t, std::vector<DispArg>&, COleVariant*) override { return S_OK; }
    } sink;
    uint32_t cookie = 0;
    EXPECT_EQ(viewer->Advise(&sink, &cookie), S_OK);
    EXPECT_NE(cookie, 0u);
    EXPECT_EQ(viewer->Unadvise(cookie), S_OK);
    EXPECT_EQ(viewer->Unadvise(cookie), CONNECT_E_NOCONNECTION);
}
