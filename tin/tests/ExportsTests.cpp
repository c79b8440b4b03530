// The names the terrain library exports for its callers.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <filesystem>
#include <string>

namespace {

// The file that defines name as seen through the terrain library's handle,
// or "" when the name is not found there.
std::string DefiningFile(void* library, const char* name)
{
    void* symbol = dlsym(library, name);
    if (!symbol) return "";
    Dl_info info{};
    if (!dladdr(symbol, &info) || !info.dli_fname) return "";
    return std::filesystem::weakly_canonical(info.dli_fname).string();
}

}  // namespace

TEST(TinExports, ReportingSwitchesAllButTheExceptionComment)
{
    void* library = dlopen(QZTIN2_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << dlerror();
    const std::string self = std::filesystem::weakly_canonical(QZTIN2_LIBRARY_PATH).string();
    for (const char* name : {"ADO_DisableDumpError", "ADO_EnableDumpError", "ADO_GetDisabledDumpError",
                             "ADO_SetShowMessageToLog", "ADO_GetShowMessageToLog"})
        EXPECT_EQ(DefiningFile(library, name), self) << name;
    EXPECT_NE(DefiningFile(library, "ADO_SetExceptionComment"), self);

    // The switches are this library's own and work.
    using Set = void (*)();
    using Get = int (*)();
    using SetInt = void (*)(int);
    auto disable = reinterpret_cast<Set>(dlsym(library, "ADO_DisableDumpError"));
    auto enable = reinterpret_cast<Set>(dlsym(library, "ADO_EnableDumpError"));
    auto disabled = reinterpret_cast<Get>(dlsym(library, "ADO_GetDisabledDumpError"));
    auto setShow = reinterpret_cast<SetInt>(dlsym(library, "ADO_SetShowMessageToLog"));
    auto getShow = reinterpret_cast<Get>(dlsym(library, "ADO_GetShowMessageToLog"));
    ASSERT_TRUE(disable && enable && disabled && setShow && getShow);
    disable();
    EXPECT_EQ(disabled(), 1);
    enable();
    EXPECT_EQ(disabled(), 0);
    const int show = getShow();
    setShow(7);
    EXPECT_EQ(getShow(), 7);
    setShow(show);
    dlclose(library);
}
