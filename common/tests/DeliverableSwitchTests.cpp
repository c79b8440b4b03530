// Two deliverables that carry the database layer, loaded into one process:
// each keeps its own switches and reports in its own form.
#include <dlfcn.h>

#include "DatabaseTestSupport.h"

namespace dbtest {
namespace {

struct Probe {
    void* handle = nullptr;
    template <class F>
    F* fn(const char* name)
    {
        return reinterpret_cast<F*>(dlsym(handle, name));
    }
};

class DeliverableSwitchTest : public DatabaseTest {};

TEST_F(DeliverableSwitchTest, EachDeliverableHasItsOwnSwitches)
{
    Probe orx{dlopen(COMMON_PROBE_Orx, RTLD_NOW | RTLD_GLOBAL)};
    Probe plugin{dlopen(COMMON_PROBE_Plugin, RTLD_NOW | RTLD_GLOBAL)};
    ASSERT_NE(orx.handle, nullptr) << dlerror();
    ASSERT_NE(plugin.handle, nullptr) << dlerror();
    for (const char* name : {"ADO_DisableDumpError", "ADO_EnableDumpError", "ADO_GetDisabledDumpError",
                             "ADO_SetShowMessageToLog", "ADO_GetShowMessageToLog", "ADO_SetExceptionComment"}) {
        EXPECT_NE(orx.fn<void()>(name), nullptr) << name;
        EXPECT_NE(orx.fn<void()>(name), plugin.fn<void()>(name)) << name;
    }
    const std::string missing = (vortana::DataFolder() / "missing.mdb").string();
    auto orxOpen = orx.fn<int(const char*)>("probe_failing_open");
    auto pluginOpen = plugin.fn<int(const char*)>("probe_failing_open");
    ASSERT_NE(orxOpen, nullptr);

    // The vector library throws; the plugin logs in place.
    EXPECT_EQ(orxOpen(missing.c_str()), 2);
    EXPECT_FALSE(LogExists());
    EXPECT_EQ(pluginOpen(missing.c_str()), 0);
    EXPECT_NE(LogText().find("Code = 80004005"), std::string::npos);

    // Switching one deliverable off, by its export or from its own code,
    // leaves the other (and this program's copy) as it was.
    orx.fn<void()>("ADO_DisableDumpError")();
    EXPECT_EQ(orx.fn<int()>("ADO_GetDisabledDumpError")(), 1);
    EXPECT_EQ(plugin.fn<int()>("ADO_GetDisabledDumpError")(), 0);
    EXPECT_EQ(ADO_GetDisabledDumpError(), 0);
    EXPECT_EQ(orxOpen(missing.c_str()), 0);
    plugin.fn<void(int)>("ADO_SetShowMessageToLog")(0);
    EXPECT_EQ(orx.fn<int()>("ADO_GetShowMessageToLog")(), 1);

    orx.fn<void()>("ADO_EnableDumpError")();
    plugin.fn<void()>("probe_disable_by_name")();
    EXPECT_EQ(plugin.fn<int()>("ADO_GetDisabledDumpError")(), 1);
    EXPECT_EQ(orx.fn<int()>("ADO_GetDisabledDumpError")(), 0);
    EXPECT_EQ(orxOpen(missing.c_str()), 2);

    // The record thrown out of the vector library is caught here and written
    // with this program's own switches and comment.
    ADO_SetExceptionComment("CCaller::Load");
    orx.fn<void(const char*)>("ADO_SetExceptionComment")("not this one");
    bool caught = false;
    try {
        orx.fn<void(const char*)>("probe_throwing_open")(missing.c_str());
    } catch (CAdoException& e) {
        caught = true;
        EXPECT_STREQ(e.m_szSource, "SQLite");
        e.DumpError();
    }
    EXPECT_TRUE(caught);
    const std::string log = LogText();
    EXPECT_NE(log.find("missing.mdb"), std::string::npos);
    EXPECT_NE(log.find("(CCaller::Load)\n\n"), std::string::npos) << log;
    EXPECT_EQ(log.find("not this one"), std::string::npos);
    dlclose(plugin.handle);
    dlclose(orx.handle);
}

}  // namespace
}  // namespace dbtest
