// The catalogue deliverable as programs see it: registered by its own entry
// point, then found through the registration record and loaded by the first
// creation, by ProgID or class id, from the program or from another module.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "ControlRegistry.h"

namespace {

constexpr const char* kProgId = "PINDRA.PindraCtrl.1";
constexpr const char* kClassId = "{16AF8BD2-EEE3-4524-BBFE-9FEF6B0D4B72}";

// Runs `body` in a child process; its answer is the exit code.
int InChild(const std::function<int()>& body)
{
    pid_t child = fork();
    if (child == 0) _exit(body());
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

HRESULT CallEntry(const char* name)
{
    void* module = dlopen(PINDRA_MODULE, RTLD_NOW | RTLD_LOCAL);
    if (!module) return E_FAIL;
    auto entry = reinterpret_cast<HRESULT (*)()>(dlsym(module, name));
    return entry ? entry() : E_FAIL;
}

void Register()
{
    ASSERT_EQ(InChild([] { return CallEntry("DllRegisterServer") == S_OK ? 0 : 1; }), 0);
}

}  // namespace

TEST(PindraModule, ProgIdCreationLoadsTheRegisteredModule)
{
    Register();
    ASSERT_FALSE(vortana::com::IsControlClassLoaded(kProgId));
    vortana::com::RegistrationRecord record;
    ASSERT_TRUE(vortana::com::ReadRegistration(kProgId, &record));
    EXPECT_EQ(record.modulePath, std::filesystem::canonical(PINDRA_MODULE).string());
    HRESULT hr = E_FAIL;
    std::unique_ptr<IDispatch> c = vortana::com::CreateControl(kProgId, &hr);
    ASSERT_EQ(hr, S_OK);
    ASSERT_TRUE(c);
    // Every member answers through the invoke table.
    COleVariant r;
    for (DISPID id = 1; id <= 4; ++id) {
        EXPECT_EQ(c->GetProperty(id, &r), S_OK) << id;
        EXPECT_EQ(r.vt, id == 2 ? VT_I4 : VT_BSTR);
    }
    for (DISPID id : {6, 7, 8, 9, 10, 15}) EXPECT_EQ(c->CallMethod(id, {}, &r), S_OK) << id;
    const DispArg text(COleVariant("x"));
    for (DISPID id : {5, 12}) {
        EXPECT_EQ(c->CallMethod(id, {text}, &r), S_OK) << id;
        EXPECT_FALSE(r.boolVal) << id;
    }
    // A vector project always answers TRUE, even without a map control.
    EXPECT_EQ(c->CallMethod(13, {text}, &r), S_OK);
    EXPECT_TRUE(r.boolVal);
    for (DISPID id : {11, 14}) EXPECT_EQ(c->CallMethod(id, {text, text, text}, &r), S_OK) << id;
    EXPECT_EQ(c->CallMethod(16, {}, &r), DISP_E_MEMBERNOTFOUND);
    DISPID id = 0;
    EXPECT_EQ(c->GetIDOfName("visiblelayers", &id), S_OK);
    EXPECT_EQ(id, 3);
}

TEST(PindraModule, ClassIdAndAnotherModuleReachTheControl)
{
    Register();
    // In a fresh process each time, so that the control's module is loaded
    // only by the creation under test.
    EXPECT_EQ(InChild([] {
                  HRESULT hr = E_FAIL;
                  auto c = vortana::com::CreateControlByClassId(kClassId, &hr);
                  return c && hr == S_OK ? 0 : 1;
              }),
              0);
    auto fromCreator = [](const char* function, const char* id) {
        return InChild([=] {
            void* creator = dlopen(PINDRA_CREATOR, RTLD_NOW | RTLD_LOCAL);
            if (!creator) return 2;
            auto make = reinterpret_cast<IDispatch* (*)(const char*, HRESULT*)>(dlsym(creator, function));
            HRESULT hr = E_FAIL;
            std::unique_ptr<IDispatch> c(make ? make(id, &hr) : nullptr);
            if (!c || hr != S_OK) return 3;
            COleVariant type;
            return c->GetProperty(2, &type) == S_OK && type.lVal == 0 ? 0 : 4;
        });
    };
    EXPECT_EQ(fromCreator("CreatorMake", kProgId), 0);
    EXPECT_EQ(fromCreator("CreatorMakeByClassId", kClassId), 0);
    EXPECT_EQ(fromCreator("CreatorMakeByClassId", "{16af8bd2-eee3-4524-bbfe-9fef6b0d4b72}"), 0);
}

TEST(PindraModule, RegistrationFailsWhenTheRecordCannotBeWritten)
{
    // A home that is a file: nothing can be written under it.
    const auto file = std::filesystem::temp_directory_path() / "not-a-folder";
    std::ofstream(file) << "x";
    EXPECT_EQ(InChild([&] {
                  setenv("VORTANA3D_HOME", file.c_str(), 1);
                  return CallEntry("DllRegisterServer") == SELFREG_E_CLASS ? 0 : 1;
              }),
              0);
    Register();
    EXPECT_EQ(InChild([] { return CallEntry("DllUnregisterServer") == S_OK ? 0 : 1; }), 0);
    vortana::com::RegistrationRecord record;
    EXPECT_FALSE(vortana::com::ReadRegistration(kProgId, &record));
    EXPECT_FALSE(vortana::com::ReadRegistration("PINDRA.PindraPropPage.1", &record));
}
