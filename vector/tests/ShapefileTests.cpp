#include <gtest/gtest.h>

#include "RunCommand.h"
#include <shapefil.h>

#include <algorithm>
#include <array>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "AttributiDbf.h"
#include "Geometria.h"
#include "ListaElementi.h"
#include "ShapefileTopologia.h"

namespace fs = std::filesystem;

namespace {

using vortana::test::RunCommand;


class TopologyShapefiles : public ::testing::Test {
protected:
    void SetUp() override
    {
        SetTolleranza(1e-5);
        SetScriviCodice(1);
        SetScriviFileEtichette(1);
        m_dir = fs::temp_directory_path() / ::testing::UnitTest::GetInstance()->current_test_info()->name();
        fs::remove_all(m_dir);
        fs::create_directories(m_dir);
    }
    std::string Path(const char* name) const { return (m_dir / name).string(); }
    fs::path m_dir;
};

// A shapefile written by shapelib, for forms our writer never makes.
void WriteWithShapelib(const std::string& base, int type, const std::vector<SHPObject*>& objects)
{
    SHPHandle h = SHPCreate(base.c_str(), type);
    for (SHPObject* o : objects) {
        SHPWriteObject(h, -1, o);
        SHPDestroyObject(o);
    }
    SHPClose(h);
    DBFHandle d = DBFCreate(base.c_str());
    DBFAddField(d, "NOME", FTString, 8, 0);
    for (size_t i = 0; i < objects.size(); ++i) DBFWriteStringAttribute(d, static_cast<int>(i), 0, ("f" + std::to_string(i)).c_str());
    DBFClose(d);
}

std::unique_ptr<CPoligono> Ring(const std::vector<std::pair<double, double>>& pts)
{
    auto p = std::make_unique<CPoligono>();
    for (const auto& [x, y] : pts) p->Aggiungi(x, y);
    p->Aggiungi(pts.front().first, pts.front().second);
    p->CalcolaEstensione();
    return p;
}

std::unique_ptr<CArco> Arc(const std::vector<std::pair<double, double>>& pts)
{
    auto a = std::make_unique<CArco>();
    a->Alloca(static_cast<int>(pts.size()), 0, 0);
    for (size_t i = 0; i < pts.size(); ++i) a->SetVertice(static_cast<int>(i + 1), pts[i].first, pts[i].second);
    a->CalcolaEstensione();
    return a;
}

}  // namespace

TEST_F(TopologyShapefiles, PointsRoundTripAndReadByOthers)
{
    CListaPunti out;
    out.AggiungiCampo(CCampo("NOME", 0, 8, 0));
    for (int i = 1; i <= 3; ++i) {
        out.Aggiungi(std::make_unique<CPunto>(i * 1.5, -i, i));
        out.GetElemento(i)->Z = 100 + i;
        out.SetValore(i, 1, ("p" + std::to_string(i)).c_str());
    }
    out.HaZ = 1;
    ASSERT_EQ(ScriviShapePunti(Path("pts").c_str(), out), -1);
    // Z without M: type 11, content length 14 words.
    std::ifstream shp(Path("pts.shp"), std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(shp)), std::istreambuf_iterator<char>());
    ASSERT_GT(bytes.size(), 108u);
    EXPECT_EQ(bytes[32], 11);
    EXPECT_EQ(bytes[107], 14);
    EXPECT_EQ(TipoShapefile(Path("pts").c_str()), kShapePunti);

    CListaPunti in;
    ASSERT_EQ(LeggiShapePunti(Path("pts.shp").c_str(), in), -1);
    ASSERT_EQ(in.GetSize(), 3);
    EXPECT_EQ(in.HaZ, 1);
    EXPECT_EQ(in.GetElemento(2)->X, 3.0);
    EXPECT_EQ(in.GetElemento(2)->Z, 102.0);
    EXPECT_EQ(in.GetCodice(3), 3);
    CString v;
    in.GetValore(3, "NOME", v);
    EXPECT_STREQ(v.c_str(), "p3");
    const std::string dump = RunCommand("shpdump " + Path("pts.shp"));
    EXPECT_NE(dump.find("Shapefile Type: PointZ"), std::string::npos) << dump;
    EXPECT_NE(RunCommand("ogrinfo -q -al " + Path("pts.shp")).find("POINT Z (3 -2 102)"), std::string::npos);

    // Without its index the set cannot be read.
    fs::remove(Path("pts.shx"));
    EXPECT_EQ(LeggiShapePunti(Path("pts.shp").c_str(), in), -2);
    EXPECT_EQ(LoadFromShape(in, Path("pts.shp").c_str()), -2);
}

TEST_F(TopologyShapefiles, MultipartLinesBecomeArcsAndComeBackOnePartEach)
{
    const double x[] = {0, 1, 5, 6, 10, 11}, y[] = {0, 1, 0, 1, 0, 1};
    const int starts[] = {0, 2, 4};
    WriteWithShapelib(Path("lines"), SHPT_ARC, {SHPCreateObject(SHPT_ARC, -1, 3, starts, nullptr, 6, x, y, nullptr, nullptr)});
    CListaArchi arcs;
    ASSERT_EQ(LoadFromShape(arcs, Path("lines.shp").c_str()), -1);
    ASSERT_EQ(arcs.GetSize(), 3);
    for (int i = 1; i <= 3; ++i) EXPECT_EQ(arcs.GetCodice(i), 1);
    CString v;
    arcs.GetValore(3, "NOME", v);
    EXPECT_STREQ(v.c_str(), "f0");
    ASSERT_EQ(SaveToShape(arcs, Path("back.shp").c_str()), -1);
    SHPHandle h = SHPOpen(Path("back").c_str(), "rb");
    int count = 0, type = 0;
    SHPGetInfo(h, &count, &type, nullptr, nullptr);
    EXPECT_EQ(count, 3);
    for (int i = 0; i < count; ++i) {
        SHPObject* o = SHPReadObject(h, i);
        EXPECT_EQ(o->nParts, 1);
        EXPECT_EQ(o->nVertices, 2);
        SHPDestroyObject(o);
    }
    SHPClose(h);
    // A polygon reader refuses a line file and leaves the list alone.
    CListaPoligoni polys;
    EXPECT_EQ(LoadFromShape(polys, Path("lines.shp").c_str()), 0);
    char message[40] = "";
    EXPECT_EQ(Qzvector_CorrectTopology(Path("lines.shp").c_str(), message), 0);
    EXPECT_STREQ(message, "Input shapefile dosn't contain polygons");
}

TEST_F(TopologyShapefiles, PolygonsWithHolesAndTheFlag)
{
    // Second ring clockwise inside the first: read as a hole.
    const double x[] = {0, 0, 10, 10, 0, 4, 4, 6, 6, 4}, y[] = {0, 10, 10, 0, 0, 4, 6, 6, 4, 4};
    const int starts[] = {0, 5};
    WriteWithShapelib(Path("holes"), SHPT_POLYGON,
                      {SHPCreateObject(SHPT_POLYGON, -1, 2, starts, nullptr, 10, x, y, nullptr, nullptr)});
    CListaPoligoni polys;
    ASSERT_EQ(LeggiShapePoligoni(Path("holes").c_str(), polys), -1);
    ASSERT_EQ(polys.GetSize(), 1);
    EXPECT_EQ(polys.GetElemento(1)->NumeroBuchi(), 1);
    EXPECT_DOUBLE_EQ(polys.GetElemento(1)->Superficie, 96);
    EXPECT_EQ(PuntoInPoligono(polys.GetElemento(1)->PuntoEtichetta.x, polys.GetElemento(1)->PuntoEtichetta.y,
                              *polys.GetElemento(1), 1), kDentro);

    { std::ofstream(Path("mine.sbn")) << "stale"; }
    ASSERT_EQ(ScriviShapePoligoni(Path("mine").c_str(), polys), -1);
    EXPECT_FALSE(fs::exists(Path("mine.sbn")));
    EXPECT_TRUE(fs::exists(Path("mine.shb")));
    EXPECT_EQ(Qzvector_IsTopologyOK(Path("mine.shp").c_str()), 0);
    EXPECT_EQ(Qzvector_SetTopologyOK(Path("mine.shp").c_str()), 1);
    EXPECT_EQ(Qzvector_IsTopologyOK(Path("mine.shp").c_str()), 1);
    const std::string ogr = RunCommand("ogrinfo -q -al " + Path("mine.shp"));
    EXPECT_NE(ogr.find("POLYGON ((0 0,0 10,10 10,10 0,0 0),(4 4,6 4,6 6,4 6,4 4))"), std::string::npos) << ogr;
    CListaPoligoni again;
    ASSERT_EQ(LeggiShapePoligoni(Path("mine").c_str(), again), -1);
    EXPECT_DOUBLE_EQ(again.GetElemento(1)->PuntoEtichetta.x, polys.GetElemento(1)->PuntoEtichetta.x);

    // The write fails (a folder where the main file goes): the spatial
    // index files are gone all the same.
    fs::create_directories(Path("blocked.shp"));
    { std::ofstream(Path("blocked.sbx")) << "stale"; }
    EXPECT_EQ(ScriviShapePoligoni(Path("blocked").c_str(), polys), -2);
    EXPECT_FALSE(fs::exists(Path("blocked.sbx")));
}

TEST_F(TopologyShapefiles, CorrectTopologyCleansOverlappingSquares)
{
    CListaPoligoni polys;
    polys.AggiungiCampo(CCampo("NOME", 0, 6, 0));
    polys.Aggiungi(Ring({{0, 0}, {0, 4}, {4, 4}, {4, 0}}));
    polys.Aggiungi(Ring({{2.5, 1.5}, {2.5, 5.5}, {6.5, 5.5}, {6.5, 1.5}}));
    for (int i = 1; i <= 2; ++i) {
        polys.SetValore(i, 1, i == 1 ? "primo" : "second");
        polys.GetElemento(i)->Codice = i;
        double lx, ly;
        polys.GetElemento(i)->CalcolaPuntoEtichetta(lx, ly);
        polys.GetElemento(i)->PuntoEtichetta = {lx, ly};
        polys.GetElemento(i)->Superficie = 16;
    }
    SetScriviCodice(0);
    ASSERT_EQ(ScriviShapePoligoni(Path("over").c_str(), polys), -1);
    SetScriviCodice(1);
    char message[40] = "";
    ASSERT_EQ(Qzvector_CorrectTopology(Path("over.shp").c_str(), message), 1);
    EXPECT_EQ(Qzvector_IsTopologyOK(Path("over.shp").c_str()), 1);
    CListaPoligoni clean;
    ASSERT_EQ(LeggiShapePoligoni(Path("over").c_str(), clean), -1);
    double total = 0;
    std::vector<std::string> names;
    for (int i = 1; i <= clean.GetSize(); ++i) {
        total += clean.GetElemento(i)->CalcolaArea();
        CString v;
        clean.GetValore(i, "NOME", v);
        names.push_back(v.c_str());
    }
    // The overlap becomes a face of its own, with the attributes of the
    // first square; nothing of either square is lost.
    ASSERT_EQ(clean.GetSize(), 3);
    EXPECT_NEAR(total, 32 - 1.5 * 2.5, 1e-9);
    EXPECT_EQ(names, (std::vector<std::string>{"primo", "primo", "second"}));
}

TEST_F(TopologyShapefiles, HostileFilesEndCleanly)
{
    const double x[] = {0, 1, 2}, y[] = {0, 1, 0};
    const int starts[] = {0};
    WriteWithShapelib(Path("good"), SHPT_ARC, {SHPCreateObject(SHPT_ARC, -1, 1, starts, nullptr, 3, x, y, nullptr, nullptr)});
    std::ifstream in(Path("good.shp"), std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    struct Spoil {
        const char* what;
        size_t offset;
        std::vector<uint8_t> value;
    };
    // Record content starts at byte 108: type, box, parts at 144, points at 148.
    const std::vector<Spoil> spoils = {
        {"huge part count", 144, {0xFF, 0xFF, 0xFF, 0x7F}},
        {"huge point count", 148, {0xFF, 0xFF, 0xFF, 0x7F}},
        {"negative part start", 152, {0xFF, 0xFF, 0xFF, 0xFF}},
        {"part start past the points", 152, {9, 0, 0, 0}},
    };
    for (const Spoil& s : spoils) {
        SCOPED_TRACE(s.what);
        std::vector<char> bad = bytes;
        for (size_t k = 0; k < s.value.size(); ++k) bad[s.offset + k] = static_cast<char>(s.value[k]);
        { std::ofstream(Path("bad.shp"), std::ios::binary).write(bad.data(), static_cast<std::streamsize>(bad.size())); }
        fs::copy_file(Path("good.shx"), Path("bad.shx"), fs::copy_options::overwrite_existing);
        fs::copy_file(Path("good.dbf"), Path("bad.dbf"), fs::copy_options::overwrite_existing);
        CListaArchi arcs;
        EXPECT_EQ(LeggiShapeArchi(Path("bad").c_str(), arcs), kErroreRecord);
        EXPECT_EQ(arcs.GetSize(), 0);
    }
    // Records numbered 1, 2, 4: the third is not read.
    const double px[] = {1, 2, 3}, py[] = {1, 2, 3};
    WriteWithShapelib(Path("gap"), SHPT_POINT,
                      {SHPCreateSimpleObject(SHPT_POINT, 1, &px[0], &py[0], nullptr),
                       SHPCreateSimpleObject(SHPT_POINT, 1, &px[1], &py[1], nullptr),
                       SHPCreateSimpleObject(SHPT_POINT, 1, &px[2], &py[2], nullptr)});
    {
        std::fstream f(Path("gap.shp"), std::ios::in | std::ios::out | std::ios::binary);
        f.seekp(100 + 2 * 28 + 3);  // third record's number, low byte
        f.put(4);
    }
    CListaPunti points;
    EXPECT_EQ(LeggiShapePunti(Path("gap").c_str(), points), -1);
    EXPECT_EQ(points.GetElemento(2)->X, 2);
    EXPECT_EQ(points.GetElemento(3)->X, 0);  // the index counted three; the third stays empty
    // An empty type-15 file: an empty list with Z and M.
    WriteWithShapelib(Path("empty"), SHPT_POLYGONZ, {});
    CListaPoligoni empty;
    EXPECT_EQ(LeggiShapePoligoni(Path("empty").c_str(), empty), -1);
    EXPECT_EQ(empty.GetSize(), 0);
    EXPECT_EQ(empty.HaZ, 1);
    EXPECT_EQ(empty.HaM, 1);
}

// A first record whose length cannot hold even its shape type (negative,
// zero, one word) is damaged: every kind of set fails to read instead of
// answering an empty set.
TEST_F(TopologyShapefiles, RecordLengthTooShortFailsTheRead)
{
    const double x[] = {0, 10, 10, 0, 0}, y[] = {0, 0, 10, 10, 0};
    const int starts[] = {0};
    WriteWithShapelib(Path("points"), SHPT_POINT, {SHPCreateSimpleObject(SHPT_POINT, 1, x, y, nullptr)});
    WriteWithShapelib(Path("arcs"), SHPT_ARC, {SHPCreateObject(SHPT_ARC, -1, 1, starts, nullptr, 3, x, y, nullptr, nullptr)});
    WriteWithShapelib(Path("polygons"), SHPT_POLYGON,
                      {SHPCreateObject(SHPT_POLYGON, -1, 1, starts, nullptr, 5, x, y, nullptr, nullptr)});
    const std::vector<std::array<uint8_t, 4>> lengths = {
        {0xFF, 0xFF, 0xFF, 0xFF}, {0x80, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 1}};
    for (const auto& length : lengths) {
        for (const char* base : {"points", "arcs", "polygons"}) {
            SCOPED_TRACE(std::string(base) + " length byte " + std::to_string(length[0]) + "/" + std::to_string(length[3]));
            {
                std::fstream f(Path(base) + ".shp", std::ios::in | std::ios::out | std::ios::binary);
                f.seekp(104);  // record 1's content length, big-endian words
                f.write(reinterpret_cast<const char*>(length.data()), 4);
            }
            if (std::string(base) == "points") {
                CListaPunti list;
                EXPECT_EQ(LeggiShapePunti(Path(base).c_str(), list), kErroreRecord);
                EXPECT_EQ(list.GetSize(), 0);
            } else if (std::string(base) == "arcs") {
                CListaArchi list;
                EXPECT_EQ(LeggiShapeArchi(Path(base).c_str(), list), kErroreRecord);
                EXPECT_EQ(list.GetSize(), 0);
            } else {
                CListaPoligoni list;
                EXPECT_EQ(LeggiShapePoligoni(Path(base).c_str(), list), kErroreRecord);
                EXPECT_EQ(list.GetSize(), 0);
            }
        }
    }
}

// --- a rewrite keeps the old set whole ------------------------------------------

namespace {

std::string Slurp(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// n squares with a wide text attribute, so that the attribute table is the
// largest member of the set.
void Squares(CListaPoligoni& polys, int n)
{
    polys.AggiungiCampo(CCampo("NOME", 0, 200, 0));
    for (int i = 0; i < n; ++i) {
        const double x = i % 100, y = i / 100;
        polys.Aggiungi(Ring({{x, y}, {x, y + 0.5}, {x + 0.5, y + 0.5}, {x + 0.5, y}}));
        polys.GetElemento(i + 1)->PuntoEtichetta.x = x + 0.25;
        polys.GetElemento(i + 1)->PuntoEtichetta.y = y + 0.25;
        polys.GetElemento(i + 1)->Superficie = 0.25;
        polys.SetValore(i + 1, 1, ("p" + std::to_string(i)).c_str());
    }
}

// The bytes of every file of the folder by name.
std::map<std::string, std::string> Folder(const fs::path& dir)
{
    std::map<std::string, std::string> out;
    for (const auto& e : fs::directory_iterator(dir)) out[e.path().filename().string()] = Slurp(e.path());
    return out;
}

// Runs body in a child process whose files may grow to at most limit bytes
// (SIGXFSZ ignored: a write past the limit fails as on a full disk); its
// exit status.
template <class F>
int WithFileSizeLimit(rlim_t limit, F&& body)
{
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::signal(SIGXFSZ, SIG_IGN);
        rlimit r{limit, limit};
        ::setrlimit(RLIMIT_FSIZE, &r);
        ::_exit(body());
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The number of features each member of the polygon set "set" describes:
// .shp records (as read back), .shx entries, .dbf records, .shb lines; -1
// for a member that cannot be read.
std::array<long, 4> MemberCounts(const fs::path& dir)
{
    std::array<long, 4> n{-1, -1, -1, -1};
    CListaPoligoni polys;
    if (LeggiShapePoligoni((dir / "set.shp").c_str(), polys) == -1) n[0] = polys.GetSize();
    const std::string shx = Slurp(dir / "set.shx");
    if (shx.size() >= 100) n[1] = static_cast<long>((shx.size() - 100) / 8);
    const std::string dbf = Slurp(dir / "set.dbf");
    if (dbf.size() >= 32)
        n[2] = static_cast<unsigned char>(dbf[4]) | (static_cast<unsigned char>(dbf[5]) << 8) |
               (static_cast<unsigned char>(dbf[6]) << 16);
    std::ifstream shb(dir / "set.shb");
    long lines = -1;
    if (shb >> lines) n[3] = lines;
    return n;
}

}  // namespace

TEST_F(TopologyShapefiles, WriteThatCannotCompleteLeavesTheOldSetAsItWas)
{
    CListaPoligoni old, big;
    Squares(old, 108);
    Squares(big, 6588);
    const std::string set = Path("set");
    ASSERT_EQ(ScriviShapePoligoni(set.c_str(), old), -1);
    const auto before = Folder(m_dir);
    ASSERT_EQ(before.size(), 4u);
    // The big set's members: .shp about 0.9 MB, .dbf about 1.4 MB. The first
    // limit stops the first member, the second only the attribute table,
    // written last.
    const size_t shp = 100 + 6588 * 136, dbf = 6588 * 211;
    ASSERT_LT(shp, dbf);
    for (rlim_t limit : {static_cast<rlim_t>(shp / 2), static_cast<rlim_t>((shp + dbf) / 2)}) {
        SCOPED_TRACE(limit);
        EXPECT_EQ(WithFileSizeLimit(limit, [&] { return ScriviShapePoligoni(set.c_str(), big) == -2 ? 0 : 1; }), 0);
        EXPECT_TRUE(Folder(m_dir) == before);
    }
    // Points and lines the same way.
    CListaPunti pts;
    CListaArchi arcs;
    for (int i = 0; i < 5000; ++i) {
        pts.Aggiungi(std::make_unique<CPunto>(i, i, 0));
        arcs.Aggiungi(Arc({{0, 0}, {1.0 * i, 1}, {2, 2}}));
    }
    EXPECT_EQ(WithFileSizeLimit(20000, [&] { return ScriviShapePunti(set.c_str(), pts) == -2 ? 0 : 1; }), 0);
    EXPECT_TRUE(Folder(m_dir) == before);
    EXPECT_EQ(WithFileSizeLimit(20000, [&] { return ScriviShapeArchi(set.c_str(), arcs) == -2 ? 0 : 1; }), 0);
    EXPECT_TRUE(Folder(m_dir) == before);

    // With room enough the new set replaces the old one whole.
    EXPECT_EQ(WithFileSizeLimit(4 << 20, [&] { return ScriviShapePoligoni(set.c_str(), big) == -1 ? 0 : 1; }), 0);
    EXPECT_EQ(MemberCounts(m_dir), (std::array<long, 4>{6588, 6588, 6588, 6588}));
    EXPECT_EQ(Folder(m_dir).size(), 4u);
    // Without label points the old ones go, after the new set is in place.
    SetScriviFileEtichette(0);
    EXPECT_EQ(ScriviShapePoligoni(set.c_str(), old), -1);
    SetScriviFileEtichette(1);
    EXPECT_FALSE(fs::exists(Path("set.shb")));
    EXPECT_EQ(Folder(m_dir).size(), 3u);
}

TEST_F(TopologyShapefiles, WriterKilledAnywhereLeavesAWholeSet)
{
    CListaPoligoni a, b, old;
    Squares(old, 108);
    Squares(a, 3000);
    Squares(b, 2500);
    const std::string set = Path("set");
    ASSERT_EQ(ScriviShapePoligoni(set.c_str(), old), -1);
    const fs::path dbf = Path("set.dbf");
    auto inode = [&] {
        struct stat st{};
        ::stat(dbf.c_str(), &st);
        return st.st_ino;
    };
    auto temps = [&](const char* member) {
        int n = 0;
        for (const auto& e : fs::directory_iterator(m_dir)) {
            const std::string name = e.path().filename().string();
            if (name.size() > 4 && name.compare(name.size() - 4, 4, ".tmp") == 0 &&
                (!member || name.rfind(std::string(".set.") + member, 0) == 0))
                ++n;
        }
        return n;
    };
    const fs::path journal = Path(".set.commit");
    // Kill points: while the first member is written, while the attribute
    // table (the last member) is written, just after a set was swapped in,
    // and while its members are being renamed (the journal of the renames
    // exists: the set is finished by its next reader).
    enum Point { FirstMember, LastMember, AfterSwap, Renaming };
    const Point points[] = {FirstMember, LastMember, AfterSwap, Renaming,  FirstMember,
                            LastMember,  AfterSwap,  Renaming,  LastMember};
    std::set<long> seen;
    int midRename = 0;
    for (Point point : points) {
        SCOPED_TRACE(static_cast<int>(point));
        std::fflush(nullptr);
        const pid_t pid = ::fork();
        if (pid == 0) {
            for (int k = 0;; ++k)
                if (ScriviShapePoligoni(set.c_str(), k % 2 ? b : a) != -1) ::_exit(1);
        }
        const auto start = inode();
        for (int spin = 0; spin < 200000; ++spin) {
            if (point == FirstMember && temps(nullptr) > 0) break;
            if (point == LastMember && temps("dbf") > 0) break;
            if (point == AfterSwap && inode() != start) break;
            if (point == Renaming && fs::exists(journal)) break;
            ::usleep(20);
        }
        ::kill(pid, SIGKILL);
        int status = 0;
        ::waitpid(pid, &status, 0);
        ASSERT_TRUE(WIFSIGNALED(status)) << status;
        if (point == Renaming && fs::exists(journal)) ++midRename;
        const auto n = MemberCounts(m_dir);
        EXPECT_TRUE(n[0] == 108 || n[0] == 3000 || n[0] == 2500) << n[0];
        EXPECT_EQ(n, (std::array<long, 4>{n[0], n[0], n[0], n[0]}));
        seen.insert(n[0]);
        // The next writer clears what the killed one left.
        EXPECT_FALSE(fs::exists(journal)) << "finished by the reader";
        ASSERT_EQ(ScriviShapePoligoni(set.c_str(), old), -1);
        EXPECT_EQ(temps(nullptr), 0);
        EXPECT_FALSE(fs::exists(journal));
    }
    EXPECT_GT(seen.size(), 1u);
    EXPECT_GT(midRename, 0) << "no kill came while a commit's journal was on disk";
}
