// The video compression deliverable as programs see it: registered by its
// own entry point, then found through the registration record and loaded by
// the first creation, by class id or ProgID, from the program or from
// another module. These processes have no Qt application.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <link.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "ControlRegistry.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* kProgId = "KINOVO.KinovoCtrl.1";
constexpr const char* kClassId = "{7B10BACC-83FD-4841-B79D-EB0DEFDD4B60}";

// Runs `body` in a child process; its answer is the exit code.
int InChild(const std::function<int()>& body)
{
    // The child leaves through _exit, so exit handlers inherited from the test program do not run
    // in it, and whatever modules it loaded go with it. Only the low eight bits of the answer
    // survive, so bodies return small codes. A failed fork or wait, or a child ended by a signal,
    // gives -1, which matches no such code.
    pid_t child = fork();
    if (child == 0) _exit(body());
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

HRESULT CallEntry(const char* name)
{
    // The handle stays open; the callers run this inside InChild, so the mapping ends with the
    // child. A failed load and a missing symbol both give E_FAIL, which differs from the results
    // the tests accept.
    void* module = dlopen(KINOVO_MODULE, RTLD_NOW | RTLD_LOCAL);
    if (!module) return E_FAIL;
    auto entry = reinterpret_cast<HRESULT (*)()>(dlsym(module, name));
    return entry ? entry() : E_FAIL;
}

void Register()
{
    // Registering in a child keeps the module out of the test process itself. A failed assertion
    // ends only this helper, not the test that called it.
    ASSERT_EQ(InChild([] { return CallEntry("DllRegisterServer") == S_OK ? 0 : 1; }), 0);
}

std::vector<uint8_t> ReadBytes(const fs::path& path)
{
    // A file that cannot be opened gives an empty vector, so a missing output fails the comparison
    // with the 56 expected bytes.
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// An options file choosing Motion JPEG, quality 7500, a key frame every 15.
std::vector<uint8_t> ChoiceFile()
{
    const uint32_t words[14] = {0x0053881Au, 0, 0, 0x73646976u /* vids */, 0x47504A4Du /* MJPG */, 15, 7500,
                                0, 0x0C, 0, 0, 0, 0, 0};
    std::vector<uint8_t> out;
    // Writing the low byte first fixes the file order whatever the host's: 0x47504A4D becomes 4D
    // 4A 50 47, the letters MJPG. The 14 words make 56 bytes.
    for (uint32_t w : words)
        for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(w >> (8 * i)));
    return out;
}

// Whether a loaded object's path contains `name`.
bool Loaded(const char* name)
{
    // The callback is a plain function pointer and cannot capture, so this struct carries the name
    // in and the result out.
    struct Look {
        const char* name;
        bool found = false;
    } look{name};
    dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void* data) {
            auto* l = static_cast<Look*>(data);
            if (info->dlpi_name && std::strstr(info->dlpi_name, l->name)) l->found = true;
            // Zero tells dl_iterate_phdr to go on to the next object; a later object without the
            // name does not clear an earlier match.
            return 0;
        },
        &look);
    return look.found;
}

}  // namespace

TEST(KinovoModule, RegistrationRecordNamesTheModule)
{
    Register();
    vortana::com::RegistrationRecord record;
    ASSERT_TRUE(vortana::com::ReadRegistration(kProgId, &record));
    // The record holds the resolved path, so symbolic links in the build's path must be resolved
    // before comparing.
    EXPECT_EQ(record.modulePath, fs::canonical(KINOVO_MODULE).string());
    EXPECT_EQ(record.classId, kClassId);
    EXPECT_EQ(record.typeName, "Kinovo Control");
    EXPECT_EQ(record.typeLibId, "{98BFB8F0-3ACB-41AA-9E25-709DDB4482F8}");
    EXPECT_EQ(record.version, "1.0");
    EXPECT_EQ(record.miscStatus, 0x20191);
    vortana::com::RegistrationRecord page;
    ASSERT_TRUE(vortana::com::ReadRegistration("KINOVO.KinovoPropPage.1", &page));
    EXPECT_EQ(page.classId, "{3827632A-81E8-4528-A6A4-4B292F8240E7}");
    EXPECT_EQ(page.typeName, "Kinovo Property Page");
    EXPECT_EQ(page.modulePath, record.modulePath);
}

TEST(KinovoModule, ClassIdAndProgIdCreationLoadTheModuleWithoutTheViewer)
{
    Register();
    // Forked children inherit the modules loaded here. Were the class already loaded, the
    // creations below would prove nothing about loading through the record.
    ASSERT_FALSE(vortana::com::IsControlClassLoaded(kProgId));
    // In a fresh process each time, so that the module is loaded only by
    // the creation under test.
    auto create = [](bool byClassId, const char* id) {
        // The exit code names the check that failed: 1 creation, 2 control module not loaded, 3
        // viewer loaded, 4 wrong or unknown dispatch id.
        return InChild([=] {
            HRESULT hr = E_FAIL;
            auto c = byClassId ? vortana::com::CreateControlByClassId(id, &hr) : vortana::com::CreateControl(id, &hr);
            if (!c || hr != S_OK) return 1;
            if (!Loaded("libKinovo.so")) return 2;
            // The control carries the movie code, not the viewer.
            if (Loaded("Vortana3DViewer")) return 3;
            DISPID id4 = 0;
            return c->GetIDOfName("CompressionWrite", &id4) == S_OK && id4 == 4 ? 0 : 4;
        });
    };
    EXPECT_EQ(create(true, kClassId), 0);
    EXPECT_EQ(create(true, "{7b10bacc-83fd-4841-b79d-eb0defdd4b60}"), 0);
    EXPECT_EQ(create(false, kProgId), 0);
    // This id differs from the registered one only in its last digit, 1 for 0, so creation must
    // fail and the child answers 1.
    EXPECT_EQ(create(true, "{7B10BACC-83FD-4841-B79D-EB0DEFDD4B61}"), 1);
}

TEST(KinovoModule, AnotherModuleDrivesTheFourMembersById)
{
    Register();
    // The process id in the name keeps test runs going on at the same time apart.
    const fs::path dir = fs::temp_directory_path() / ("kinovo-module-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const fs::path in = dir / "in.avc", out = dir / "out.avc", emptied = dir / "emptied.avc";
    {
        const auto bytes = ChoiceFile();
        // The temporary stream closes at the end of this statement, so the bytes are in the file
        // before the child reads it.
        std::ofstream(in, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                  static_cast<std::streamsize>(bytes.size()));
    }
    // Codes 2 to 4 come from this body and 10 to 14 from CreatorDrive, so a failure shows which
    // step went wrong.
    EXPECT_EQ(InChild([&] {
                  void* creator = dlopen(KINOVO_CREATOR, RTLD_NOW | RTLD_LOCAL);
                  if (!creator) return 2;
                  auto make =
                      reinterpret_cast<IDispatch* (*)(const char*, HRESULT*)>(dlsym(creator, "CreatorMakeByClassId"));
                  auto drive = reinterpret_cast<int (*)(IDispatch*, const char*, const char*, const char*)>(
                      dlsym(creator, "CreatorDrive"));
                  if (!make || !drive) return 3;
                  HRESULT hr = E_FAIL;
                  // The creating module released its ownership when it returned the pointer, so it
                  // is deleted here.
                  std::unique_ptr<IDispatch> c(make(kClassId, &hr));
                  if (!c || hr != S_OK) return 4;
                  return drive(c.get(), in.c_str(), out.c_str(), emptied.c_str());
              }),
              0);
    // The options read from the first file must come back byte for byte when written out.
    EXPECT_EQ(ReadBytes(out), ChoiceFile());
    // After the reset a written file keeps the leading word 0x0053881A, low byte first, followed
    // by 52 zero bytes.
    std::vector<uint8_t> empty = {0x1A, 0x88, 0x53, 0x00};
    empty.resize(56, 0);
    EXPECT_EQ(ReadBytes(emptied), empty);
    fs::remove_all(dir);
}

TEST(KinovoModule, ChooseWithoutAnApplicationAnswersFalseAtOnce)
{
    Register();
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(InChild([] {
                  // A dialog nobody can see must not hold the call: the
                  // alarm ends the child if it does.
                  alarm(20);
                  // If the alarm fires, the signal ends the child and InChild answers -1 instead
                  // of 0. The 15 second bound below is shorter than the alarm, so a call that
                  // returns late fails too.
                  HRESULT hr = E_FAIL;
                  auto c = vortana::com::CreateControl(kProgId, &hr);
                  if (!c) return 2;
                  COleVariant r;
                  if (c->CallMethod(2, {}, &r) != S_OK) return 3;
                  return r.vt == VT_BOOL && !r.boolVal ? 0 : 4;
              }),
              0);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(15));
}

TEST(KinovoModule, RegistrationFailsWhenTheRecordCannotBeWrittenAndUnregisterRemovesIt)
{
    // An ordinary file stands where the profile folder should be, so nothing can be created
    // beneath it.
    const auto file = fs::temp_directory_path() / ("kinovo-not-a-folder-" + std::to_string(::getpid()));
    std::ofstream(file) << "x";
    EXPECT_EQ(InChild([&] {
                  // Set in the child only, so the registration that follows still uses the test's
                  // own folder.
                  setenv("VORTANA3D_HOME", file.c_str(), 1);
                  return CallEntry("DllRegisterServer") == SELFREG_E_CLASS ? 0 : 1;
              }),
              0);
    fs::remove(file);
    // A good registration comes first, so that unregistering has records to remove.
    Register();
    EXPECT_EQ(InChild([] { return CallEntry("DllUnregisterServer") == S_OK ? 0 : 1; }), 0);
    vortana::com::RegistrationRecord record;
    EXPECT_FALSE(vortana::com::ReadRegistration(kProgId, &record));
    EXPECT_FALSE(vortana::com::ReadRegistration("KINOVO.KinovoPropPage.1", &record));
    // Starts as success so that the last check passes only if the failed creation really stores an
    // error.
    HRESULT hr = S_OK;
    EXPECT_FALSE(vortana::com::CreateControlByClassId(kClassId, &hr));
    EXPECT_TRUE(FAILED(hr));
}
