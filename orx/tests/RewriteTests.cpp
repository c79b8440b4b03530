// Rewriting an existing set with each of the three writers: a write that
// fails (file-size limit) or a writer killed midway leaves the old set byte
// for byte as it was, and the next write of the set clears what the killed
// one left behind.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <functional>
#include <map>
#include <memory>

#include "OrbalReader.h"
#include "OrbalWriter.h"
#include "OrxTestSupport.h"
#include "ShapeReaderFast.h"
#include "ShapeWriter.h"

using namespace orxtest;
namespace fs = std::filesystem;

namespace {

// One writer behind a common face: begin a set, write feature i (a line of
// `points` points), end it.
struct SetWriter {
    std::function<bool(const std::string&)> begin;
    std::function<bool(int, int)> write;
    std::function<bool()> end;
};

Feature LineFeature(int i, int points)
{
    Feature f;
    f.parts = {static_cast<unsigned>(points)};
    for (int k = 0; k < points; ++k) {
        f.x.push_back(i + k * 0.001);
        f.y.push_back((k % 3) * 0.5 + i);
    }
    return f;
}

CArray<_ADO_FIELD> NameFields()
{
    CArray<_ADO_FIELD> fields;
    fields.Add(Field("NAME", 200, 20));
    return fields;
}

CArray<COleVariant> RowOf(int i)
{
    CArray<COleVariant> row;
    row.Add(COleVariant(CString("line ") + CString(std::to_string(i))));
    return row;
}

template <class W>
std::function<bool(int, int)> WriteWith(std::shared_ptr<W> w)
{
    return [w](int i, int points) {
        const Feature f = LineFeature(i, points);
        CUIntArray parts = Sizes(f.parts);
        CArray<double> x = Arr(f.x), y = Arr(f.y), none;
        CArray<COleVariant> row = RowOf(i);
        return w->WriteFeature(parts, x, y, none, none, row) != 0;
    };
}

SetWriter MakeWriter(const std::string& kind)
{
    SetWriter s;
    if (kind == "fast") {
        auto w = std::make_shared<CShapeWriterFast>();
        s.begin = [w](const std::string& path) {
            CArray<_ADO_FIELD> fields = NameFields();
            return w->BeginCreate((path + ".shp").c_str(), fields, SHP_POLYLINE) == 1;
        };
        s.write = WriteWith(w);
        s.end = [w] { return w->EndCreate() == 1; };
    } else if (kind == "indexed") {
        auto w = std::make_shared<CShapeWriter>();
        s.begin = [w](const std::string& path) {
            CArray<_ADO_FIELD> fields = NameFields();
            return w->BeginCreate((path + ".shp").c_str(), fields, SHP_POLYLINE, 0, 0, 1000, 1000) == 1;
        };
        s.write = WriteWith(w);
        s.end = [w] { return w->EndCreate() == 1; };
    } else {
        auto w = std::make_shared<COrbalWriter>();
        s.begin = [w](const std::string& path) {
            CArray<_ADO_FIELD> fields = NameFields();
            return w->BeginCreate(path.c_str(), &fields, 3, 0, 0, 0.0005, 1000, 1000, 2) != FALSE;
        };
        s.write = WriteWith(w);
        s.end = [w] { return w->EndCreate() != FALSE; };
    }
    return s;
}

bool WriteWhole(const std::string& kind, const std::string& path, int features, int points)
{
    SetWriter w = MakeWriter(kind);
    if (!w.begin(path)) return false;
    for (int i = 0; i < features; ++i)
        if (!w.write(i, points)) return false;
    return w.end();
}

// Every file of the folder with its bytes.
std::map<std::string, std::string> Snapshot(const fs::path& dir)
{
    std::map<std::string, std::string> files;
    for (const auto& e : fs::directory_iterator(dir)) files[e.path().filename().string()] = ReadBytes(e.path());
    return files;
}

std::vector<std::string> Names(const std::map<std::string, std::string>& files)
{
    std::vector<std::string> names;
    for (const auto& [name, bytes] : files) names.push_back(name);
    return names;
}

long Features(const std::string& kind, const std::string& path)
{
    if (kind == "orbal") {
        COrbalReader r;
        return r.Open((path + ".orx").c_str()) ? r.GetNumFeatures() : -1;
    }
    CShapeReaderFast r;
    return r.Open((path + ".shp").c_str()) ? r.GetNumFeatures() : -1;
}

// Runs body in a child process and answers how it ended: its exit code, or
// 128 + the signal that ended it.
int InChild(const std::function<int()>& body)
{
    const pid_t pid = ::fork();
    if (pid == 0) {
        int code = 99;
        try {
            code = body();
        } catch (...) {
            code = 98;  // an exception the writer let out
        }
        std::_Exit(code);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

class Rewrite : public ::testing::TestWithParam<const char*> {};

}  // namespace

TEST_P(Rewrite, AFullDiskLeavesTheOldSetAsItWas)
{
    const std::string kind = GetParam();
    const fs::path dir = FreshDir("rewrite_full_" + kind);
    const std::string path = (dir / "roads").string();
    ASSERT_TRUE(WriteWhole(kind, path, 5, 10));
    const auto before = Snapshot(dir);
    ASSERT_GE(before.size(), 3u);

    // In a child whose files may not grow past 64 KB: some write fails, the
    // failure latches, EndCreate answers failure, and nothing aborts.
    const int ended = InChild([&] {
        std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit{64 * 1024, 64 * 1024};
        setrlimit(RLIMIT_FSIZE, &limit);
        SetWriter w = MakeWriter(kind);
        if (!w.begin(path)) return 10;
        bool failed = false;
        for (int i = 0; i < 200 && !failed; ++i) failed = !w.write(i, 2000);
        if (!failed) return 11;
        return w.end() ? 12 : 0;
    });
    EXPECT_EQ(ended, 0) << "10 begin refused, 11 nothing failed, 12 EndCreate succeeded, >128 killed by a signal";

    const auto after = Snapshot(dir);
    EXPECT_EQ(Names(after), Names(before)) << "no member lost, nothing left behind";
    for (const auto& [name, bytes] : before) EXPECT_TRUE(after.count(name) && after.at(name) == bytes) << name;
    EXPECT_EQ(Features(kind, path), 5);
}

TEST_P(Rewrite, AKilledWriterLeavesTheOldSetWholeAndTheNextWriteClearsItsLeftovers)
{
    const std::string kind = GetParam();
    const fs::path dir = FreshDir("rewrite_kill_" + kind);
    const std::string path = (dir / "roads").string();
    ASSERT_TRUE(WriteWhole(kind, path, 5, 10));
    const auto before = Snapshot(dir);

    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(ready[0]);
        SetWriter w = MakeWriter(kind);
        if (!w.begin(path)) std::_Exit(10);
        for (int i = 0; i < 300; ++i)
            if (!w.write(i, 300)) std::_Exit(11);
        const char c = 'w';
        if (::write(ready[1], &c, 1) != 1) std::_Exit(12);
        for (;;) ::pause();  // midway: files open, nothing finished
    }
    ::close(ready[1]);
    char c = 0;
    const bool midway = ::read(ready[0], &c, 1) == 1;
    ::close(ready[0]);
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    ASSERT_TRUE(midway) << "the child stopped before writing";

    const auto after = Snapshot(dir);
    for (const auto& [name, bytes] : before) EXPECT_TRUE(after.count(name) && after.at(name) == bytes) << name;
    EXPECT_GT(after.size(), before.size()) << "the killed writer's files are there to be cleared";
    EXPECT_EQ(Features(kind, path), 5);

    // The next write of the set replaces it and leaves nothing else behind.
    ASSERT_TRUE(WriteWhole(kind, path, 7, 10));
    EXPECT_EQ(Names(Snapshot(dir)), Names(before));
    EXPECT_EQ(Features(kind, path), 7);
}

INSTANTIATE_TEST_SUITE_P(Writers, Rewrite, ::testing::Values("fast", "indexed", "orbal"),
                         [](const ::testing::TestParamInfo<const char*>& info) { return std::string(info.param); });

TEST(RewriteSet, OneWriterOfASetAtATime)
{
    const fs::path dir = FreshDir("rewrite_lock");
    const std::string path = (dir / "roads").string();
    SetWriter first = MakeWriter("fast"), second = MakeWriter("fast");
    ASSERT_TRUE(first.begin(path));
    EXPECT_FALSE(second.begin(path)) << "the set is being written";
    ASSERT_TRUE(first.write(0, 3));
    ASSERT_TRUE(first.end());
    ASSERT_TRUE(second.begin(path));
    ASSERT_TRUE(second.write(0, 3));
    ASSERT_TRUE(second.write(1, 3));
    ASSERT_TRUE(second.end());
    EXPECT_EQ(Features("fast", path), 2);
    // A native set of the same name is another set.
    EXPECT_TRUE(WriteWhole("orbal", path, 1, 3));
}

TEST(RewriteSet, SpatialIndexesOfTheOldShapesGoOnlyWithTheOldSet)
{
    const fs::path dir = FreshDir("rewrite_obsolete");
    const std::string path = (dir / "roads").string();
    ASSERT_TRUE(WriteWhole("indexed", path, 3, 4));
    for (const char* ext : {".sbn", ".sbx"}) WriteBytes(path + ext, "old index");
    const std::string oldNdx = ReadBytes(path + ".ndx");

    // The fast writer builds no ".ndx": the old one stays while the new set
    // is written and goes when it replaces the old set, as do ".sbn/.sbx".
    SetWriter w = MakeWriter("fast");
    ASSERT_TRUE(w.begin(path));
    ASSERT_TRUE(w.write(0, 5));
    for (const char* ext : {".ndx", ".sbn", ".sbx"}) EXPECT_TRUE(fs::exists(path + ext)) << ext;
    ASSERT_TRUE(w.end());
    for (const char* ext : {".ndx", ".sbn", ".sbx"}) EXPECT_FALSE(fs::exists(path + ext)) << ext;

    // The indexed writer puts its own ".ndx" in place.
    ASSERT_TRUE(WriteWhole("indexed", path, 2, 4));
    EXPECT_TRUE(fs::exists(path + ".ndx"));
    EXPECT_EQ(Features("indexed", path), 2);
    // The code page of the texts comes with every set written.
    EXPECT_EQ(Names(Snapshot(dir)),
              (std::vector<std::string>{"roads.cpg", "roads.dbf", "roads.ndx", "roads.shp", "roads.shx"}));
}

TEST(RewriteSet, AFullAttributeDatabaseIsAClearFailure)
{
    const fs::path dir = FreshDir("rewrite_orb_full");
    const std::string path = (dir / "towns").string();
    ASSERT_TRUE(WriteWhole("orbal", path, 3, 4));
    const auto before = Snapshot(dir);

    // Small points with long texts: the attribute database is the member that
    // meets the limit; the writer answers failure and nothing aborts, not even
    // its destructor with a database that could not be written.
    const int ended = InChild([&] {
        std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit{48 * 1024, 48 * 1024};
        setrlimit(RLIMIT_FSIZE, &limit);
        auto w = std::make_unique<COrbalWriter>();
        CArray<_ADO_FIELD> fields;
        fields.Add(Field("NOTE", 200, 4000));
        if (!w->BeginCreate(path.c_str(), &fields, 1, 0, 0, 0.001, 100, 100, 0)) return 10;
        bool failed = false;
        for (int i = 0; i < 500 && !failed; ++i) {
            CUIntArray parts;
            CArray<double> x = Arr({1.0 + i % 50}), y = Arr({2.0}), none;
            CArray<COleVariant> row;
            row.Add(COleVariant(CString(std::string(3000, static_cast<char>('a' + i % 26)))));
            failed = !w->WriteFeature(parts, x, y, none, none, row);
        }
        if (!failed) return 11;
        const bool closed = w->EndCreate() != FALSE;
        w.reset();
        return closed ? 12 : 0;
    });
    EXPECT_EQ(ended, 0) << "10 begin refused, 11 nothing failed, 12 EndCreate succeeded, >128 killed by a signal";
    const auto after = Snapshot(dir);
    EXPECT_EQ(Names(after), Names(before));
    for (const auto& [name, bytes] : before) EXPECT_TRUE(after.count(name) && after.at(name) == bytes) << name;
}
