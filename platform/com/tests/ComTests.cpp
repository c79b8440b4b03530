/*
 * Tests the dispatch, event, registration and notice code through its public calls. The dispatch
 * and event tests work on objects made in this program, while the registry tests write records,
 * load helper modules with dlopen or through a record, and create controls by ProgID or class id.
 * The registration file, the loaded modules and the class table outlive a single test, so the
 * order of the registry tests matters: one of them expects its class not to be loaded yet. The
 * installation tests share a fixture that saves the registration file first and writes it back at
 * the end.
 */
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <atomic>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "ControlRegistry.h"
#include "Events.h"
#include "Home.h"
#include "UserNotices.h"
#include "WindowedControl.h"

using namespace vortana::com;

namespace {

// One member for each path a call can take through the table: a read-write property, a method that
// converts its argument, a method that answers through out arguments, and one that throws. The
// handlers capture this, so a copied object would still work on the counter of the first one.
// Other tests use it as a plain control that has neither events nor a window.
class CCounter : public CDispatchTable {
public:
    CCounter()
    {
        // The setter converts straight into m_count and answers a type mismatch when the argument
        // is no number.
        AddProperty(1, "Count", [this](auto&, COleVariant* r) { *r = COleVariant(m_count); return S_OK; },
                    [this](std::vector<DispArg>& a, COleVariant*) {
                        return DispArgToLong(a[0], &m_count) ? S_OK : DISP_E_TYPEMISMATCH;
                    });
        // The declared count of 1 makes the table refuse a call without arguments before the
        // handler runs, so a[0] can be read here without a check.
        AddMethod(2, "AddTwice", 1, [this](std::vector<DispArg>& a, COleVariant* r) {
            double d = 0;
            if (!DispArgToDouble(a[0], &d)) return DISP_E_TYPEMISMATCH;
            // The doubled value is cut toward zero when it becomes a long: 3.0 adds 6, while 1.3
            // would add 2.
            m_count += static_cast<long>(2 * d);
            *r = COleVariant(true);
            return S_OK;
        });
        // Both arguments are checked before either is written, so a refused call leaves neither of
        // them half done.
        AddMethod(3, "Split", 2, [](std::vector<DispArg>& a, COleVariant*) {
            if (!a[0].byRef || !a[1].byRef) return DISP_E_TYPEMISMATCH;
            *a[0].byRef = COleVariant(1.5);
            *a[1].byRef = COleVariant("two");
            return S_OK;
        });
        // Throws an int and no std::exception, so the table has to catch every type to turn this
        // into DISP_E_EXCEPTION.
        AddMethod(4, "Throws", 0, [](auto&, COleVariant*) -> HRESULT { throw 1; });
    }
    // Public so that a test can read it without going through the dispatch calls under test.
    long m_count = 0;
};

}  // namespace

// Puts 5, then adds twice 3.0 through a name in another letter case, so the property must read 5 +
// 6 = 11. Split then shows that values written through byRef reach the caller's own variants.
TEST(Dispatch, MembersByIdAndByNameWithOuts)
{
    CCounter c;
    EXPECT_EQ(c.PutProperty(1, COleVariant(5L)), S_OK);
    std::vector<DispArg> args{DispArg(COleVariant(3.0))};
    COleVariant r;
    EXPECT_EQ(c.InvokeByName("addtwice", DISPATCH_METHOD, args, &r), S_OK);
    EXPECT_EQ(r.vt, VT_BOOL);
    EXPECT_EQ(c.GetProperty(1, &r), S_OK);
    EXPECT_EQ(r.lVal, 11);
    COleVariant x, y;
    EXPECT_EQ(c.CallMethod(3, {DispArg::Out(&x), DispArg::Out(&y)}), S_OK);
    EXPECT_DOUBLE_EQ(x.dblVal, 1.5);
    EXPECT_STREQ(y.strVal.c_str(), "two");
}

// Each row is one call that must fail with its own code. The rows separate an unknown id, a known
// id used with the wrong flag, a wrong argument count, an argument of the wrong type and a handler
// that throws.
TEST(Dispatch, WrongCallsAnswerErrors)
{
    CCounter c;
    struct Case {
        DISPID id;
        uint16_t flags;
        std::vector<DispArg> args;
        HRESULT expected;
    } cases[] = {
        {99, DISPATCH_METHOD, {}, DISP_E_MEMBERNOTFOUND},
        {2, DISPATCH_METHOD, {}, DISP_E_BADPARAMCOUNT},
        {2, DISPATCH_METHOD, {DispArg(COleVariant("abc"))}, DISP_E_TYPEMISMATCH},
        {2, DISPATCH_PROPERTYPUT, {DispArg(COleVariant(1L))}, DISP_E_MEMBERNOTFOUND},
        {1, DISPATCH_PROPERTYPUT, {}, DISP_E_BADPARAMCOUNT},
        {1, DISPATCH_PROPERTYPUT, {DispArg::Dispatch(nullptr)}, DISP_E_TYPEMISMATCH},
        {3, DISPATCH_METHOD, {DispArg(COleVariant(1L)), DispArg(COleVariant(1L))}, DISP_E_TYPEMISMATCH},
        {4, DISPATCH_METHOD, {}, DISP_E_EXCEPTION},
    };
    // Not const, because Invoke takes the argument vector by non-const reference.
    for (auto& k : cases) {
        COleVariant r;
        EXPECT_EQ(c.Invoke(k.id, k.flags, k.args, &r), k.expected) << k.id;
    }
    DISPID id = 0;
    EXPECT_EQ(c.GetIDOfName("NoSuchMember", &id), DISP_E_UNKNOWNNAME);
    // No refused call may leave a trace: AddTwice returns before it adds when the conversion of
    // "abc" fails, and the failed put leaves the count alone.
    EXPECT_EQ(c.m_count, 0);
}

// Each sink takes itself off the list from inside its own callback, so Fire has to cope with a
// list that shrinks while it is being walked, and must still reach the sink after the one that
// left.
TEST(Events, SinksRunSynchronouslyAndMayLeaveDuringAnEvent)
{
    struct Sink : IVortana3DViewerEvents {
        CEventSinks<IVortana3DViewerEvents>* list = nullptr;
        int calls = 0;
        void ProjectModified() override
        {
            ++calls;
            list->Unadvise(this);
        }
    };
    CEventSinks<IVortana3DViewerEvents> sinks;
    Sink a, b;
    a.list = b.list = &sinks;
    sinks.Advise(&a);
    // The repeated Advise is deliberate: it must neither bring a second call to this sink nor
    // leave an entry behind after the one Unadvise.
    sinks.Advise(&a);
    sinks.Advise(&b);
    sinks.Fire([](IVortana3DViewerEvents* s) { s->ProjectModified(); });
    // Both sinks left during the first event, so this one reaches nobody and the counts stay at 1.
    sinks.Fire([](IVortana3DViewerEvents* s) { s->ProjectModified(); });
    EXPECT_EQ(a.calls, 1);
    EXPECT_EQ(b.calls, 1);
    EXPECT_TRUE(sinks.Empty());
}

// A dispatch sink that writes down each event as "id(arg, arg)".
class CEventLog : public IDispatch {
public:
    // Fails for each name, since events are delivered by id and need no name lookup.
    HRESULT GetIDOfName(const char*, DISPID*) override { return DISP_E_UNKNOWNNAME; }
    // Turns the arguments into text by their variant type, so a test can compare ids, order, types
    // and values of whole event sequences as strings. A type without a branch here shows up as
    // "vt" and its number.
    HRESULT Invoke(DISPID id, uint16_t flags, std::vector<DispArg>& args, COleVariant* result) override
    {
        // An event is a plain method call whose answer nobody reads, so the sender passes no place
        // for a result.
        EXPECT_EQ(flags, DISPATCH_METHOD);
        EXPECT_EQ(result, nullptr);
        std::string line = std::to_string(id) + "(";
        for (size_t i = 0; i < args.size(); ++i) {
            const COleVariant& v = args[i].value;
            // Text of more than 63 characters is cut here, so events under test should carry
            // shorter strings.
            char num[64];
            if (v.vt == VT_I4) std::snprintf(num, sizeof num, "%ld", long(v.lVal));
            else if (v.vt == VT_R8) std::snprintf(num, sizeof num, "%g", v.dblVal);
            else if (v.vt == VT_BSTR) std::snprintf(num, sizeof num, "%s", v.strVal.c_str());
            else std::snprintf(num, sizeof num, "vt%d", int(v.vt));
            line += (i ? ", " : "") + std::string(num);
        }
        log.push_back(line + ")");
        // Runs after the line is stored, so a callback that changes the connections still finds
        // the current event in the log.
        if (onEvent) onEvent();
        return S_OK;
    }
    std::vector<std::string> log;
    // Lets a test act in the middle of an event; left empty, nothing runs.
    std::function<void()> onEvent;
};

// Typed sinks and dispatch sinks listen to the same list. The event point puts a forwarder on the
// typed list, which turns each typed call into an Invoke on the connected dispatch sinks; the test
// follows that forwarder from the first Advise to the destruction of the point.
TEST(Events, DispatchSinksReceiveTypedEventsByIdUntilUnadvised)
{
    // Declared before the point, so the list still exists when the point takes its forwarder off
    // it.
    CEventSinks<IVortana3DViewerEvents> typed;
    // A listener placed on the list directly, to show that the forwarder does not displace typed
    // sinks.
    struct Typed : IVortana3DViewerEvents {
        int routes = 0;
        void RouteEnded() override { ++routes; }
    } direct;
    typed.Advise(&direct);
    auto point = std::make_unique<CDispatchEventPoint<IVortana3DViewerEvents, CViewerEventsToDispatch>>(typed);
    CEventLog a, b;
    uint32_t ca = 0, cb = 0;
    ASSERT_EQ(point->Advise(&a, &ca), S_OK);
    ASSERT_EQ(point->Advise(&b, &cb), S_OK);
    // Zero means no connection, so a cookie in use must differ from it, and two connections must
    // be told apart.
    EXPECT_NE(ca, 0u);
    EXPECT_NE(ca, cb);
    typed.Fire([](IVortana3DViewerEvents* s) { s->IdentifiedCoord("Terrain", 1.5, -2, 300); });
    typed.Fire([](IVortana3DViewerEvents* s) { s->IdentifiedObject("M", "Roads", 4, "k-7"); });
    typed.Fire([](IVortana3DViewerEvents* s) { s->NeedParameterAdjust(2); });
    typed.Fire([](IVortana3DViewerEvents* s) { s->RouteEnded(); });
    // The number before the bracket is the event's dispatch id, and the arguments follow in the
    // order of the typed call. IdentifiedCoord, for example, is 7 and gives "7(Terrain, 1.5, -2,
    // 300)".
    const std::vector<std::string> expected{"7(Terrain, 1.5, -2, 300)", "8(M, Roads, 4, k-7)", "3(2)", "6()"};
    EXPECT_EQ(a.log, expected);
    EXPECT_EQ(b.log, expected);
    EXPECT_EQ(direct.routes, 1);

    // A sink that drops the other one during an event: the other is not
    // called for it, and nothing after.
    a.onEvent = [&] { point->Unadvise(cb); };
    a.log.clear();
    b.log.clear();
    typed.Fire([](IVortana3DViewerEvents* s) { s->RoutePercent(50); });
    // The first sink was advised first, so its callback drops the other connection before that
    // one's turn comes.
    EXPECT_EQ(a.log, std::vector<std::string>{"10(50)"});
    EXPECT_TRUE(b.log.empty());
    // This cookie was already used up inside the callback; a spent cookie is answered like one
    // that was never given out.
    EXPECT_EQ(point->Unadvise(cb), CONNECT_E_NOCONNECTION);
    EXPECT_EQ(point->Unadvise(12345), CONNECT_E_NOCONNECTION);
    a.onEvent = nullptr;

    // The forwarder leaves the typed list with the last dispatch sink.
    EXPECT_EQ(point->Unadvise(ca), S_OK);
    // Once the direct sink is off as well, an empty list proves that the forwarder went by itself.
    typed.Unadvise(&direct);
    EXPECT_TRUE(typed.Empty());
    a.log.clear();
    typed.Fire([](IVortana3DViewerEvents* s) { s->RouteEnded(); });
    EXPECT_TRUE(a.log.empty());

    // Destroyed while connected: the typed list holds nothing dangling.
    ASSERT_EQ(point->Advise(&a, &ca), S_OK);
    EXPECT_FALSE(typed.Empty());
    point.reset();
    EXPECT_TRUE(typed.Empty());
}

TEST(Events, ObjectsWithoutEventsRefuseAConnection)
{
    CCounter plain;
    CEventLog sink;
    // Starts at 7 so that the zero checked below can only come from the refused call.
    uint32_t cookie = 7;
    EXPECT_EQ(plain.Advise(&sink, &cookie), CONNECT_E_NOCONNECTION);
    EXPECT_EQ(cookie, 0u);
    EXPECT_EQ(plain.Unadvise(1), CONNECT_E_NOCONNECTION);
    CDispatchConnections c;
    // Without a place for the cookie the caller could never disconnect, so that is refused just
    // like a missing sink, and neither attempt may leave a connection behind.
    EXPECT_EQ(c.Advise(nullptr, &cookie), E_POINTER);
    EXPECT_EQ(c.Advise(&sink, nullptr), E_POINTER);
    EXPECT_TRUE(c.Empty());
}

// Writes the same ProgID twice with different paths: the second write has to replace the first
// section, and the fields read back must be those of the second.
TEST(Registry, RecordsAreRewrittenNotRepeated)
{
    RegistrationRecord r;
    r.progId = "VORTANATEST.Twice.1";
    r.classId = "{1}";
    r.modulePath = "/nowhere/a.so";
    r.categories = {"{A}", "{B}"};
    r.miscStatus = 0x20191;
    ASSERT_TRUE(WriteRegistration(r));
    r.modulePath = "/nowhere/b.so";
    ASSERT_TRUE(WriteRegistration(r));
    std::ifstream in(RegistrationFilePath());
    std::string text((std::istreambuf_iterator<char>(in)), {});
    // The first and the last occurrence of the header are at the same place only when it stands in
    // the file once. Both searches would also agree if it were missing, which the read that
    // follows rules out.
    EXPECT_EQ(text.find("[VORTANATEST.Twice.1]"), text.rfind("[VORTANATEST.Twice.1]"));
    RegistrationRecord back;
    ASSERT_TRUE(ReadRegistration(r.progId, &back));
    EXPECT_EQ(back.modulePath, "/nowhere/b.so");
    EXPECT_EQ(back.categories.size(), 2u);
    EXPECT_EQ(back.miscStatus, 0x20191);
    // A value that would break the record's lines is refused.
    r.typeName = "x\n[Evil]";
    EXPECT_FALSE(WriteRegistration(r));
    EXPECT_TRUE(RemoveRegistration(r.progId));
    EXPECT_FALSE(ReadRegistration(r.progId, &back));
}

// Two records share one type library id. The lookup ignores letter case and takes the record
// written first; once that is removed, the same id leads to the second.
TEST(Registry, TypeLibraryIdsFindTheFirstRecordNamingThem)
{
    RegistrationRecord page, control;
    page.progId = "VORTANATEST.LibPage.1";
    page.typeLibId = "{ABCDEF01-0000-0000-0000-000000000001}";
    page.modulePath = "/nowhere/page.so";
    // A copy, so that the two records differ in ProgID and path alone.
    control = page;
    control.progId = "VORTANATEST.LibCtrl.1";
    control.modulePath = "/nowhere/control.so";
    ASSERT_TRUE(WriteRegistration(page));
    ASSERT_TRUE(WriteRegistration(control));
    RegistrationRecord found;
    ASSERT_TRUE(ReadRegistrationByTypeLib("{abcdef01-0000-0000-0000-000000000001}", &found));
    EXPECT_EQ(found.progId, page.progId);
    EXPECT_EQ(found.modulePath, "/nowhere/page.so");
    EXPECT_FALSE(ReadRegistrationByTypeLib("{ABCDEF01-0000-0000-0000-000000000002}", &found));
    EXPECT_FALSE(ReadRegistrationByTypeLib("", &found));
    EXPECT_TRUE(RemoveRegistration(page.progId));
    // With the page's record gone, the id must fall through to the control's record.
    ASSERT_TRUE(ReadRegistrationByTypeLib(page.typeLibId, &found));
    EXPECT_EQ(found.progId, control.progId);
    EXPECT_TRUE(RemoveRegistration(control.progId));
}

// Follows a ProgID through its record to the module and on to the class: the creator module asks
// for the control, the record names the file, and loading that file registers the class in the
// table that this program sees too.
TEST(Registry, ControlInOneModuleIsCreatedFromAnotherThroughTheRecord)
{
    const std::string progId = "VORTANATEST.TestCtrl.1";
    // Holds only as long as nothing in this process has loaded the control module. The next test
    // loads it as well, so this one has to run first.
    ASSERT_FALSE(IsControlClassLoaded(progId));
    RegistrationRecord r;
    r.progId = progId;
    r.modulePath = COM_TEST_CONTROL;
    ASSERT_TRUE(WriteRegistration(r));

    // RTLD_LOCAL keeps the creator's symbols from being offered to modules loaded later, so its
    // entry is fetched with dlsym.
    void* creator = dlopen(COM_TEST_CREATOR, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(creator, nullptr) << dlerror();
    auto make = reinterpret_cast<IDispatch* (*)(const char*, HRESULT*)>(dlsym(creator, "CreatorMake"));
    ASSERT_NE(make, nullptr);
    HRESULT hr = E_FAIL;
    // The creator releases the control from its own unique_ptr, so ownership passes to this one.
    std::unique_ptr<IDispatch> control(make(progId.c_str(), &hr));
    ASSERT_EQ(hr, S_OK);
    ASSERT_TRUE(control);
    EXPECT_TRUE(IsControlClassLoaded(progId));
    COleVariant v;
    DISPID id = 0;
    // Asks in capitals for the member declared as "Value", which also tests the case-blind lookup
    // across modules.
    ASSERT_EQ(control->GetIDOfName("VALUE", &id), S_OK);
    EXPECT_EQ(control->GetProperty(id, &v), S_OK);
    // 17 is the value the control starts with, so the answer comes from the object in the other
    // module.
    EXPECT_EQ(v.lVal, 17);
    // The table now holds it: a second creation needs no record.
    RemoveRegistration(progId);
    EXPECT_TRUE(CreateControl(progId));
}

// The cast to the windowed side must succeed in each module, which needs one shared identity of
// the interface type; a copy per module would make the cast answer null.
TEST(Registry, WindowedControlsAreFoundAcrossModules)
{
    // Made by a module loaded through the record, asked for its window side
    // by another module and by this program.
    RegistrationRecord r;
    r.progId = "VORTANATEST.WindowedCtrl.1";
    r.modulePath = COM_TEST_CONTROL;
    ASSERT_TRUE(WriteRegistration(r));
    void* creator = dlopen(COM_TEST_CREATOR, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(creator, nullptr) << dlerror();
    auto make = reinterpret_cast<IDispatch* (*)(const char*, HRESULT*)>(dlsym(creator, "CreatorMake"));
    auto attach = reinterpret_cast<int (*)(IDispatch*, QWidget*)>(dlsym(creator, "CreatorAttach"));
    ASSERT_TRUE(make && attach);
    HRESULT hr = E_FAIL;
    std::unique_ptr<IDispatch> windowed(make("VORTANATEST.WindowedCtrl.1", &hr));
    ASSERT_EQ(hr, S_OK);
    ASSERT_TRUE(windowed);
    EXPECT_NE(WindowedControlOf(windowed.get()), nullptr);
    // The address of a local stands in for the widget. That works because the test control stores
    // the pointer and never looks at what it points to.
    int token = 0;
    QWidget* site = reinterpret_cast<QWidget*>(&token);
    // CreatorAttach answers 1 for a site taken, 0 for a site refused and -1 for a control without
    // a windowed side.
    EXPECT_EQ(attach(windowed.get(), site), 1);
    EXPECT_EQ(attach(windowed.get(), site), 0);  // one site per control
    COleVariant v;
    ASSERT_EQ(windowed->GetProperty(1, &v), S_OK);
    // The control reports its stored pointer as a 64-bit integer, so the expected value goes
    // through the same casts. A match shows that the first site was kept.
    EXPECT_EQ(v.llVal, static_cast<int64_t>(reinterpret_cast<intptr_t>(site)));

    // Controls without a window of their own, from a module and from here.
    std::unique_ptr<IDispatch> plain(make("VORTANATEST.TestCtrl.1", &hr));
    // No record is written for this one: the module loaded for the windowed control registered
    // both of its classes.
    ASSERT_TRUE(plain);
    EXPECT_EQ(WindowedControlOf(plain.get()), nullptr);
    EXPECT_EQ(attach(plain.get(), site), -1);
    CCounter counter;
    EXPECT_EQ(WindowedControlOf(&counter), nullptr);
    EXPECT_EQ(WindowedControlOf(nullptr), nullptr);
    RemoveRegistration("VORTANATEST.WindowedCtrl.1");
}

// Tells two failures apart: no class under that name, and a record whose module cannot be loaded.
// The row with libc.so.6 names a library that the loader's search path would find, yet it must be
// refused, because a record has to give a full path.
TEST(Registry, UnknownAndBrokenClassesAnswerErrors)
{
    struct Case {
        const char* progId;
        const char* module;  // null: no record
        HRESULT expected;
    } cases[] = {
        {"VORTANATEST.Unknown.1", nullptr, REGDB_E_CLASSNOTREG},
        {"VORTANATEST.Missing.1", "/no/such/module.so", CO_E_DLLNOTFOUND},
        {"VORTANATEST.Relative.1", "libc.so.6", CO_E_DLLNOTFOUND},
        {"VORTANATEST.NotALibrary.1", "/etc/hostname", CO_E_DLLNOTFOUND},
        // A real module that does not hold the class.
        {"VORTANATEST.Elsewhere.1", COM_TEST_CREATOR, REGDB_E_CLASSNOTREG},
    };
    for (const auto& c : cases) {
        if (c.module) {
            RegistrationRecord r;
            r.progId = c.progId;
            r.modulePath = c.module;
            ASSERT_TRUE(WriteRegistration(r));
        }
        // Starts as success, so a failing call that forgot to set its code would be noticed.
        HRESULT hr = S_OK;
        EXPECT_FALSE(CreateControl(c.progId, &hr)) << c.progId;
        EXPECT_EQ(hr, c.expected) << c.progId;
    }
}

// Setting the same value again must succeed too, and a key with a line break is refused because it
// would split its line in the file.
TEST(Registry, ClassesRootValuesStayInTheProfile)
{
    ASSERT_TRUE(SetClassesRootValue(".p3d", "Sorvex.Projects"));
    ASSERT_TRUE(SetClassesRootValue(".p3d", "Sorvex.Projects"));
    EXPECT_FALSE(SetClassesRootValue("bad\nkey", "x"));
    std::string v;
    ASSERT_TRUE(GetClassesRootValue(".p3d", &v));
    EXPECT_EQ(v, "Sorvex.Projects");
    EXPECT_TRUE(std::filesystem::exists(vortana::ProfileFolder() / "ClassesRoot.ini"));
}

// A class id is looked up in the table first and in the records after that, without regard to
// letter case.
TEST(Registry, ClassIdsFindTheirClassInTheTableOrThroughTheRecord)
{
    RegisterControlClass({"VORTANATEST.ById.1", "{0000AAAA-0000-0000-0000-000000000001}",
                          [] { return std::unique_ptr<IDispatch>(new CCounter); }});
    HRESULT hr = E_FAIL;
    EXPECT_TRUE(CreateControlByClassId("{0000aaaa-0000-0000-0000-000000000001}", &hr));
    EXPECT_EQ(hr, S_OK);
    // Takes the class out of the table, so the next lookup by the same id has to go through the
    // record.
    UnregisterControlClass("VORTANATEST.ById.1");
    // Not in the table: the record with that id names the ProgID.
    RegistrationRecord r;
    r.progId = "VORTANATEST.ById.1";
    r.classId = "{0000AAAA-0000-0000-0000-000000000001}";
    r.modulePath = "/no/such/module.so";
    ASSERT_TRUE(WriteRegistration(r));
    EXPECT_FALSE(CreateControlByClassId(r.classId, &hr));
    // The missing module is the proof: this code can only come after the record was found by its
    // id. An id found nowhere answers REGDB_E_CLASSNOTREG, as the next call shows.
    EXPECT_EQ(hr, CO_E_DLLNOTFOUND);
    EXPECT_FALSE(CreateControlByClassId("{0000AAAA-0000-0000-0000-000000000002}", &hr));
    EXPECT_EQ(hr, REGDB_E_CLASSNOTREG);
    EXPECT_FALSE(CreateControlByClassId("", &hr));
    EXPECT_EQ(hr, REGDB_E_CLASSNOTREG);
    RemoveRegistration(r.progId);
}

namespace {

// Reads in binary, so zero bytes and carriage returns arrive unchanged. A file that cannot be
// opened gives an empty string.
std::string ReadText(const std::filesystem::path& p)
{
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), {});
}

// Replaces the whole content of the file, again in binary, so damaged texts are written byte for
// byte.
void WriteText(const std::filesystem::path& p, const std::string& text)
{
    std::ofstream out(p, std::ios::binary);
    out << text;
}

// Makes a folder refuse new entries, also for root (which ignores
// permissions): the immutable flag where the file system has it, else the
// permissions. Answers false when neither is possible.
bool SetFolderWritable(const std::string& folder, bool writable)
{
    if (::geteuid() == 0) {
        // The flag calls need an open descriptor; O_DIRECTORY makes the open fail for anything but
        // a folder.
        const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0) return false;
        int flags = 0;
        bool ok = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
        if (ok) {
            // Only the immutable bit changes. The flags read just before are written back with it,
            // so the folder keeps its other attributes.
            flags = writable ? (flags & ~FS_IMMUTABLE_FL) : (flags | FS_IMMUTABLE_FL);
            ok = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
        }
        ::close(fd);
        return ok;
    }
    // Mode 0500 leaves the owner reading and entering the folder but not adding, renaming or
    // removing entries.
    return ::chmod(folder.c_str(), writable ? 0700 : 0500) == 0;
}

// A folder standing for an installation's lib/vortana3d, removed with the
// records the test wrote.
class Installation : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Named after the running test, so that no two tests of the fixture work in the same
        // folder.
        folder = vortana::HomeFolder() / ("install-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
        // Clears what an interrupted earlier run may have left; copy_file would fail on a file
        // that already exists.
        std::filesystem::remove_all(folder);
        std::filesystem::create_directories(folder);
        // Taken before the test touches the file. If there is none yet, this is empty, and
        // TearDown leaves an empty file.
        saved = ReadText(RegistrationFilePath());
        // Four kinds of file to tell apart: a module with the registration entry, a real module
        // without it, plain text named like a module, and a text file that merely contains the
        // entry's name.
        std::filesystem::copy_file(COM_TEST_SELFREG, folder / "libSelfReg.so");
        std::filesystem::copy_file(COM_TEST_CONTROL, folder / "libNoEntry.so");
        WriteText(folder / "libText.so", "not a module at all\n");
        WriteText(folder / "README", "DllRegisterServer\n");
    }
    void TearDown() override
    {
        WriteText(RegistrationFilePath(), saved);
        std::filesystem::remove_all(folder);
    }
    // The path with links resolved, which is the form the records and reports are expected to use.
    // It throws when the file is gone.
    std::string Module() const { return std::filesystem::canonical(folder / "libSelfReg.so").string(); }

    std::filesystem::path folder;
    std::string saved;
};

}  // namespace

TEST_F(Installation, ControlModulesAreTheSharedObjectsWithAnEntry)
{
    EXPECT_TRUE(IsControlModuleFile(COM_TEST_SELFREG));
    EXPECT_FALSE(IsControlModuleFile(COM_TEST_CONTROL));
    EXPECT_FALSE(IsControlModuleFile((folder / "libText.so").string()));
    EXPECT_FALSE(IsControlModuleFile((folder / "missing.so").string()));
    EXPECT_FALSE(IsControlModuleFile(folder.string()));
    // Of the four files in the folder only the first qualifies, and it is reported under the
    // folder as it was passed in.
    EXPECT_EQ(FindControlModules(folder.string()), std::vector<std::string>{(folder / "libSelfReg.so").string()});
    EXPECT_TRUE(FindControlModules((folder / "none").string()).empty());

    // The list exercises each reading rule: comments and blank lines are skipped, a trailing
    // carriage return is dropped, an absolute path stays as it is, and a relative one is taken
    // from the list's own folder. "sub/../libY.so" becomes libY.so there although neither sub nor
    // the file exists.
    WriteText(folder / "list.txt", "# modules\n\nlibSelfReg.so\n/abs/libX.so\r\nsub/../libY.so\n");
    const std::vector<std::string> expected{(folder / "libSelfReg.so").string(), "/abs/libX.so",
                                            (folder / "libY.so").string()};
    EXPECT_EQ(ReadModuleList((folder / "list.txt").string()), expected);
}

// Runs one module through the states its record can be in: absent, correct, and pointing to a
// place that is gone. Each step builds on the record left by the step before.
TEST_F(Installation, MissingMovedAndNamedModules)
{
    WriteText(RegistrationFilePath(), "");
    // Missing: registered, the record names the module's own path.
    auto report = RegisterInstallation({(folder / "libSelfReg.so").string()});
    EXPECT_EQ(report.registered, std::vector<std::string>{Module()});
    EXPECT_TRUE(report.failed.empty());
    RegistrationRecord r;
    ASSERT_TRUE(ReadRegistration("VORTANATEST.SelfReg.1", &r));
    EXPECT_EQ(r.modulePath, Module());
    // Registering runs the module's entry in this process, so its class has entered the table as
    // well.
    EXPECT_TRUE(IsControlClassLoaded("VORTANATEST.SelfReg.1"));

    // Named already: left alone, unless forced.
    report = RegisterInstallation({Module()});
    // Nothing to do is no failure: both lists stay empty when the record already names this path.
    EXPECT_TRUE(report.registered.empty());
    EXPECT_TRUE(report.problems.empty());
    EXPECT_EQ(RegisterInstallation({Module()}, true).registered.size(), 1u);

    // Registered at another path (an installation moved since): the record
    // is written again for this one, and the stale path is told.
    r.modulePath = "/old/place/libSelfReg.so";
    // Changes only the path of the record read above, so the class stays the same and the module
    // looks moved.
    ASSERT_TRUE(WriteRegistration(r));
    report = RegisterInstallation({Module()});
    EXPECT_EQ(report.registered.size(), 1u);
    // A stale path is reported as a problem even though the registration succeeded; problems and
    // failures are separate lists.
    ASSERT_EQ(report.problems.size(), 1u);
    EXPECT_NE(report.problems[0].find("VORTANATEST.SelfReg.1 names a missing module: /old/place/libSelfReg.so"),
              std::string::npos);
    ASSERT_TRUE(ReadRegistration("VORTANATEST.SelfReg.1", &r));
    EXPECT_EQ(r.modulePath, Module());
}

TEST_F(Installation, ModulesThatCannotRegisterAreNamedWithTheReason)
{
    const auto report = RegisterInstallation({(folder / "gone.so").string(), (folder / "libText.so").string(),
                                              (folder / "libNoEntry.so").string()});
    // One bad module does not stop the others: all three are tried and reported in the order
    // given. A text file and a real library without the entry get the same reason.
    ASSERT_EQ(report.failed.size(), 3u);
    EXPECT_EQ(report.failed[0].second, "no such file");
    EXPECT_NE(report.failed[1].second.find("not a control module"), std::string::npos);
    EXPECT_NE(report.failed[2].second.find("not a control module"), std::string::npos);
    EXPECT_TRUE(report.registered.empty());
}

TEST_F(Installation, DamagedRecordFileIsRewrittenKeepingTheOtherRecords)
{
    // An intact record whose module exists. It must come through each repair byte for byte.
    const std::string other = "[Other.Ctrl.1]\nCLSID={9}\nModulePath=" + Module() + "\n";
    struct Case {
        const char* name;
        // A std::string and no plain pointer, because one text holds a zero byte at which a
        // pointer would end. That row takes its length from sizeof minus 1, which keeps the inner
        // zero and drops only the closing one.
        std::string text;
    } cases[] = {
        {"header cut short", other + "[VORTANATEST.Self\nModulePath=/bad.so\n"},
        {"keys before any section", "ModulePath=/bad.so\n" + other},
        {"zero byte", other + std::string("[Z]\nModule\0Path=/bad.so\n", sizeof("[Z]\nModule\0Path=/bad.so\n") - 1)},
        {"line cut short", other + "[VORTANATEST.Cut.1]\nCLSID={5}\nModulePa"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteText(RegistrationFilePath(), c.text);
        // Makes sure that the damage is seen at all, so the clean answer after the repair means
        // something.
        EXPECT_FALSE(RegistrationFileProblems().empty());
        // The module is named by Other.Ctrl.1 already: only the repair runs.
        const auto report = RegisterInstallation({Module()});
        EXPECT_TRUE(report.registered.empty());
        EXPECT_TRUE(report.failed.empty());
        EXPECT_FALSE(report.problems.empty());
        const std::string text = ReadText(RegistrationFilePath());
        // rfind from position 0 can only match at the very start, so this checks that the file
        // begins with the intact record. In the row with stray keys the bad line stood before it
        // and must be gone.
        EXPECT_EQ(text.rfind(other, 0), 0u) << text;
        EXPECT_EQ(text.find("/bad.so"), std::string::npos) << text;
        EXPECT_TRUE(RegistrationFileProblems().empty()) << text;
    }
}

TEST_F(Installation, UnwritableProfileFolderFailsWithItsName)
{
    WriteText(RegistrationFilePath(), "");
    const std::string profile = vortana::ProfileFolder().string();
    // The attempt can fail, for instance as root on a file system without the immutable flag; the
    // test is then skipped, since the write would simply succeed.
    if (!SetFolderWritable(profile, false)) GTEST_SKIP() << "the profile folder cannot be made unwritable here";
    const auto report = RegisterInstallation({Module()});
    // Undone before the first ASSERT, because a failing ASSERT leaves the test at once, and
    // TearDown still has to write into this folder.
    SetFolderWritable(profile, true);
    ASSERT_EQ(report.failed.size(), 1u);
    EXPECT_NE(report.failed[0].second.find("the profile folder " + profile + " cannot be written"), std::string::npos)
        << report.failed[0].second;
}

// Notices for the user: each key given once per session, from any thread,
// to the sink installed at the time or, without one, to the next sink; a
// removed sink is not called again.
TEST(UserNotices, EachKeyOnceToTheSinkOrTheNextOne)
{
    using vortana::com::NotifyUserOnce;
    using vortana::com::SetUserNoticeSink;
    // Starts without a sink, so the first notice has to wait.
    SetUserNoticeSink(nullptr);
    EXPECT_TRUE(NotifyUserOnce("notices-test:a", "first a"));
    // The key counts as used from the moment it is raised, even though its text has reached nobody
    // yet.
    EXPECT_FALSE(NotifyUserOnce("notices-test:a", "second a"));
    std::vector<std::string> got;
    // Counts the sink calls under way. fetch_add answers the count before the call, so anything
    // but 0 means that two threads are in the sink together. The vector and the flag have no lock
    // of their own and rely on calls coming one at a time.
    std::atomic<int> inside{0};
    bool overlapped = false;
    SetUserNoticeSink([&](const std::string& text) {
        if (inside.fetch_add(1) != 0) overlapped = true;
        got.push_back(text);
        inside.fetch_sub(1);
    });
    EXPECT_EQ(got, std::vector<std::string>{"first a"}) << "the waiting notice reaches the new sink";
    // Eight threads raise the same ten keys.
    std::vector<std::thread> threads;
    // Counts the raises answered with true: of 8 times 10, exactly one per key may be.
    std::atomic<int> fresh{0};
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            for (int k = 0; k < 10; ++k)
                if (NotifyUserOnce("notices-test:k" + std::to_string(k), "k" + std::to_string(k) + " from " +
                                                                              std::to_string(t)))
                    ++fresh;
        });
    // After the joins no thread can call the sink any more, so the results can be read without a
    // lock.
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(fresh.load(), 10);
    // The waiting "first a" and one notice for each of the ten keys.
    EXPECT_EQ(got.size(), 11u);
    EXPECT_FALSE(overlapped);
    std::set<std::string> keys;
    // Skips the first notice and cuts each text at its first space: "k3 from 5" becomes "k3".
    // Which thread won a key does not matter, only that each key came through.
    for (size_t i = 1; i < got.size(); ++i) keys.insert(got[i].substr(0, got[i].find(' ')));
    EXPECT_EQ(keys.size(), 10u);
    // The sink refers to locals of this test, so it also has to be gone before they are.
    SetUserNoticeSink(nullptr);
    EXPECT_TRUE(NotifyUserOnce("notices-test:after", "after"));
    EXPECT_EQ(got.size(), 11u) << "a removed sink was called";
    // The notice raised without a sink waits; a later sink gets it once.
    std::vector<std::string> later;
    SetUserNoticeSink([&](const std::string& text) { later.push_back(text); });
    // A second sink in place of the first. Were the notice delivered again, "again after" would
    // join the list.
    SetUserNoticeSink([&](const std::string& text) { later.push_back("again " + text); });
    EXPECT_EQ(later, std::vector<std::string>{"after"});
    // The last sink refers to the local vector and must not outlive it.
    SetUserNoticeSink(nullptr);
}
