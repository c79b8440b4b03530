// Genuine Access files through the database layer: a Jet 4 file made by the
// Windows engine (see tests/data/genuine-access/ORIGIN.md) read through the
// layer's Access connection and compared with mdb-export's reading of it;
// writes refused with nothing written; damaged copies refused clearly.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "AdoException.h"
#include "DbBackend.h"
#include "DateTime.h"
#include "FileUtils.h"
#include "JetBackend.h"
#include "JetTestWriter.h"

namespace fs = std::filesystem;
using namespace vortana::db;


// gcc names the sanitizers with macros, clang through __has_feature. Both the
// address and the thread sanitizer reserve terabytes of address space for
// their shadow memory and count it in the resident size.
#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define VORTANA_JET_TEST_SHADOW 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__) || defined(VORTANA_JET_TEST_SHADOW)
constexpr bool kSanitizerShadow = true;
#else
constexpr bool kSanitizerShadow = false;
#endif

namespace {

const fs::path kGenuine = fs::path(COMMON_TEST_DATA) / "genuine-access" / "node-adodb.mdb";

std::string Bytes(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

fs::path Scratch(const std::string& name)
{
    const fs::path dir = fs::temp_directory_path() / ("common_jet_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    return dir / name;
}

CString Jet(const fs::path& p)
{
    return CString("Provider=Microsoft.Jet.OLEDB.4.0;Data Source=") + p.string().c_str() + ";";
}

std::string Shell(const std::string& command)
{
    std::string out;
    if (std::FILE* p = popen(command.c_str(), "r")) {
        char buffer[4096];
        size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, p)) > 0) out.append(buffer, n);
        pclose(p);
    }
    return out;
}

// Rows as "a|b|c" lines, as mdb-export prints them with these options.
std::string Lines(DbCursor& c)
{
    std::string out;
    std::vector<COleVariant> row;
    while (c.Fetch(row)) {
        for (size_t i = 0; i < row.size(); ++i) {
            if (i) out += "|";
            if (row[i].vt == VT_DATE) {
                const DateParts d = OleDateToParts(row[i].date);
                char text[32];
                std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", d.year, d.month, d.day, d.hour,
                              d.minute, d.second);
                out += text;
            } else if (row[i].vt == VT_BOOL) {
                out += row[i].boolVal ? "1" : "0";
            } else {
                out += VariantToString(row[i]).str();
            }
        }
        out += "\n";
    }
    return out;
}

}  // namespace

TEST(JetBackend, TellsGenuineFilesFromTheSqliteForm)
{
    EXPECT_EQ(GenuineJetFileKind(kGenuine.string().c_str()), JetFileKind::Jet4);
    const fs::path sqlite = Scratch("form.mdb");
    Shell("sqlite3 '" + sqlite.string() + "' 'CREATE TABLE t(a)'");
    EXPECT_EQ(GenuineJetFileKind(sqlite.string().c_str()), JetFileKind::NotJet);
    EXPECT_EQ(GenuineJetFileKind((fs::path(COMMON_TEST_DATA) / "absent.mdb").string().c_str()), JetFileKind::NotJet);
    // Jet 3 and ACE headers by their version byte and signature.
    std::string head = Bytes(kGenuine).substr(0, 4096);
    for (const auto& [version, signature, kind] :
         std::vector<std::tuple<char, std::string, JetFileKind>>{{0, "Standard Jet DB", JetFileKind::Jet3},
                                                                  {2, "Standard ACE DB", JetFileKind::Ace}}) {
        std::string h = head;
        h[20] = version;
        h.replace(4, 15, signature);
        const fs::path p = Scratch("head.mdb");
        std::ofstream(p, std::ios::binary) << h;
        EXPECT_EQ(GenuineJetFileKind(p.string().c_str()), kind) << signature;
    }
}

// Telling the kinds apart reads the file's first bytes: doing so while
// another connection of the program holds the file's write lock must leave
// that lock in place (a descriptor of the file closed by the program would
// release it), so that another program still waits for the commit.
TEST(JetBackend, TellingAFileKeepsTheProgramsLocksOnIt)
{
    const fs::path file = Scratch("locked.mdb");
    fs::remove(file);
    Shell("sqlite3 '" + file.string() + "' 'CREATE TABLE t(a)'");
    OpenOptions options;
    options.mode = adModeReadWrite;
    auto writer = OpenSession(Jet(file), options);
    writer->BeginTrans();
    writer->Execute("INSERT INTO t VALUES (1)");
    auto other = OpenSession(Jet(file), options);
    EXPECT_EQ(GenuineJetFileKind(file.string().c_str()), JetFileKind::NotJet);
    EXPECT_NE(Shell("sqlite3 '" + file.string() + "' 'PRAGMA busy_timeout = 0; BEGIN IMMEDIATE; COMMIT;' 2>&1")
                  .find("locked"),
              std::string::npos);
    writer->CommitTrans();
    other->Close();
    writer->Close();
    EXPECT_EQ(Shell("sqlite3 '" + file.string() + "' 'SELECT count(*) FROM t'"), "1\n");
}

TEST(JetBackend, ReadsEveryRowAsMdbExportDoes)
{
    ASSERT_TRUE(GenuineJetReadable());
    const std::string before = Bytes(kGenuine);
    auto session = OpenSession(Jet(kGenuine), OpenOptions{});
    auto tables = session->Tables();
    std::vector<std::string> names;
    for (const auto& t : tables)
        if (t.type == "TABLE") names.push_back(t.name.str());
    EXPECT_EQ(names, (std::vector<std::string>{"Users"}));

    auto cursor = session->Query("SELECT * FROM [Users] ORDER BY [UserId]");
    std::vector<std::string> columns;
    for (const FieldInfo& f : cursor->Fields()) columns.push_back(f.name.str() + ":" + std::to_string(f.type));
    EXPECT_EQ(columns, (std::vector<std::string>{"UserId:3", "UserName:202", "UserSex:202", "UserBirthday:7",
                                                 "UserMarried:11"}));
    const std::string ours = Lines(*cursor);
    // The reference: mdbtools' own export of the same file.
    std::string reference = Shell("mdb-export -H -d '|' -Q -D '%Y-%m-%d %H:%M:%S' -T '%Y-%m-%d %H:%M:%S' '" + kGenuine.string() + "' Users");
    EXPECT_EQ(ours, reference);
    EXPECT_NE(ours.find("3|张三|男|1986-12-18 00:00:00|1"), std::string::npos) << ours;

    // SQL runs on the rows as on any Access database.
    auto count = session->Query("SELECT COUNT(*), MAX([UserId]) FROM [Users] WHERE [UserMarried] <> 0");
    std::vector<COleVariant> row;
    ASSERT_TRUE(count->Fetch(row));
    EXPECT_EQ(VariantToLong(row[0]), 2);
    EXPECT_EQ(VariantToLong(row[1]), 3);
    session->Close();
    EXPECT_EQ(Bytes(kGenuine), before);
}

TEST(JetBackend, WritesAreRefusedNamingTheWritableForm)
{
    const fs::path copy = Scratch("readonly.mdb");
    fs::copy_file(kGenuine, copy, fs::copy_options::overwrite_existing);
    // A file on a read-only disk or locked for writing reads just the same.
    ::chmod(copy.c_str(), 0444);
    const std::string before = Bytes(copy);
    OpenOptions writing;
    writing.mode = adModeReadWrite;
    auto session = OpenSession(Jet(copy), writing);
    for (const char* sql : {"INSERT INTO [Users] ([UserId], [UserName], [UserMarried]) VALUES (9, 'x', 0)",
                            "DELETE FROM [Users]", "CREATE TABLE [GDB_Release] ([Major] int)",
                            "UPDATE [Users] SET [UserName] = 'y'", "DROP TABLE [Users]"}) {
        session->BeginTrans();
        try {
            session->Execute(sql, {});
            ADD_FAILURE() << "accepted: " << sql;
        } catch (const AdoError& e) {
            EXPECT_NE(e.Description().Find("never written"), -1) << e.Description().str();
            EXPECT_NE(e.Description().Find("SQLite form"), -1) << e.Description().str();
        }
        session->RollbackTrans();
    }
    auto cursor = session->Query("SELECT COUNT(*) FROM [Users]");
    std::vector<COleVariant> row;
    ASSERT_TRUE(cursor->Fetch(row));
    EXPECT_EQ(VariantToLong(row[0]), 3);
    session->Close();
    EXPECT_EQ(Bytes(copy), before);
    ::chmod(copy.c_str(), 0644);
    fs::remove_all(copy.parent_path());
}

TEST(JetBackend, DamagedFilesAreAClearError)
{
    const std::string genuine = Bytes(kGenuine);
    struct Case {
        const char* what;
        std::string bytes;
    };
    std::string noCatalogue = genuine;
    // Page 2 holds the catalogue's table definition.
    std::fill(noCatalogue.begin() + 2 * 4096, noCatalogue.begin() + 3 * 4096, '\0');
    // The catalogue's usage map named as a row its page does not have (the
    // reader followed it into a crash).
    std::string badMap = genuine;
    const uint32_t pastRows = (3u << 8) | 35u;
    std::memcpy(&badMap[2 * 4096 + 55], &pastRows, 4);
    const std::vector<Case> cases = {
        {"a catalogue usage map past its page's rows", badMap},
        {"only its first page", genuine.substr(0, 4096)},
        {"its header alone", genuine.substr(0, 64)},
        {"a blank catalogue page", noCatalogue},
    };
    for (const Case& c : cases) {
        const fs::path p = Scratch("damaged.mdb");
        std::ofstream(p, std::ios::binary | std::ios::trunc) << c.bytes;
        try {
            auto s = OpenSession(Jet(p), OpenOptions{});
            // A reader that takes a damaged catalogue for an empty one still
            // gives no table.
            auto tables = s->Tables();
            for (const auto& t : tables) EXPECT_NE(t.type.str(), "TABLE") << c.what << ": " << t.name.str();
        } catch (const AdoError& e) {
            EXPECT_NE(e.Description().Find("cannot be read"), -1) << c.what << ": " << e.Description().str();
        }
        EXPECT_EQ(Bytes(p), c.bytes) << c.what;
    }
    fs::remove_all(Scratch("x").parent_path());
}

// Damaged copies of a generated genuine file (a table of texts, memos,
// binaries and numbers over many pages): bytes flipped, words of the pages
// set to huge or small values, page chains pointed back. Each is opened in a
// child process (its warnings silenced) and must end, within seconds and a
// bounded memory, with the file read or a clear error; never a crash, a
// hang or the machine's memory taken.
TEST(JetBackend, DamagedCopiesEndInAClearErrorWithinBoundedMemory)
{
    std::vector<jettest::Table> tables(1);
    jettest::Table& t = tables[0];
    t.name = "Places";
    t.columns = {{"Id", jettest::ColumnType::Long},   {"Name", jettest::ColumnType::Text, 40},
                 {"Note", jettest::ColumnType::Memo}, {"Blob", jettest::ColumnType::Binary},
                 {"Height", jettest::ColumnType::Double}};
    for (int i = 0; i < 400; ++i)
        t.rows.push_back({jettest::Value::Int(i), jettest::Value::Bytes("place " + std::to_string(i)),
                          jettest::Value::Bytes(std::string(static_cast<size_t>(20 + i % 300), 'n')),
                          jettest::Value::Bytes(std::string(static_cast<size_t>(i % 50), '\x7f')),
                          jettest::Value::Real(i * 1.5)});
    const fs::path made = Scratch("made.mdb");
    std::string why;
    ASSERT_TRUE(jettest::WriteJet4(made.string(), kGenuine.string(), tables, &why)) << why;
    {
        auto s = OpenSession(Jet(made), OpenOptions{});
        auto c = s->Query("SELECT COUNT(*) FROM Places", {});
        std::vector<COleVariant> row;
        ASSERT_TRUE(c->Fetch(row));
        EXPECT_EQ(VariantToString(row[0]).str(), "400");
    }
    const std::string good = Bytes(made);
    ASSERT_GT(good.size(), size_t(8) * 4096);
    std::mt19937 random(135);
    int refused = 0, read = 0;
    for (int round = 0; round < 150; ++round) {
        std::string bytes = good;
        const size_t pages = bytes.size() / 4096;
        const int edits = 1 + static_cast<int>(random() % 8);
        if (round % 3 == 0) {
            // A long value's header made to claim the most bytes, kept on a
            // chain of pages that leads back to its own page.
            const uint32_t length = 20 + static_cast<uint32_t>(random() % 300);
            const uint32_t inlineHeader = length | 0x80000000u;
            const size_t at = bytes.find(std::string(reinterpret_cast<const char*>(&inlineHeader), 4), 4096);
            if (at != std::string::npos) {
                const uint32_t claim = 0x3FFFFFFFu | (round % 2 ? 0x40000000u : 0u);
                const uint32_t self = static_cast<uint32_t>((at / 4096) << 8);
                std::memcpy(&bytes[at], &claim, 4);
                std::memcpy(&bytes[at + 4], &self, 4);
            }
        }
        for (int e = 0; e < edits; ++e) {
            // Anywhere past the header page.
            const size_t at = 4096 + random() % (bytes.size() - 4096 - 4);
            uint32_t word = 0;
            switch (random() % 4) {
            case 0: bytes[at] = static_cast<char>(random()); continue;
            case 1: word = 0x7FFFFFFFu; break;
            case 2: word = 0x3FFFFFFFu | (random() % 2 ? 0x40000000u : 0); break;
            default: word = static_cast<uint32_t>(1 + random() % pages); break;  // a page of the file
            }
            std::memcpy(&bytes[at], &word, 4);
        }
        const fs::path p = Scratch("damaged-" + std::to_string(round) + ".mdb");
        std::ofstream(p, std::ios::binary | std::ios::trunc) << bytes;
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            std::freopen("/dev/null", "w", stderr);
            std::freopen("/dev/null", "w", stdout);
            // A safety net for the machine, far above the bound looked at.
            // Under a sanitizer's shadow memory the limit would stop the
            // child at its first allocation.
            if (!kSanitizerShadow) {
                const rlimit r{rlim_t(4) << 30, rlim_t(4) << 30};
                ::setrlimit(RLIMIT_AS, &r);
            }
            ::alarm(10);
            try {
                auto s = OpenSession(Jet(p), OpenOptions{});
                for (const auto& table : s->Tables()) {
                    if (table.type.str() != "TABLE") continue;
                    auto c = s->Query("SELECT * FROM \"" + table.name + "\"", {});
                    std::vector<COleVariant> row;
                    while (c->Fetch(row)) {
                    }
                }
                ::_exit(0);
            } catch (const AdoError& e) {
                ::_exit(e.Description().Find("cannot be read") >= 0 ? 1 : 2);
            } catch (...) {
                ::_exit(3);
            }
        }
        int status = 0;
        rusage usage{};
        ::wait4(child, &status, 0, &usage);
        ASSERT_TRUE(WIFEXITED(status)) << "round " << round << ": ended by signal " << WTERMSIG(status);
        EXPECT_LE(WEXITSTATUS(status), 1) << "round " << round << ": an error that does not say the file is unreadable";
        // The sanitizer's shadow and quarantine come on top of the reader's own.
        EXPECT_LT(usage.ru_maxrss, (kSanitizerShadow ? 1024 : 256) * 1024) << "round " << round << " (kB)";
        (WEXITSTATUS(status) == 1 ? refused : read) += 1;
        fs::remove(p);
    }
    EXPECT_GT(refused, 0);
    EXPECT_GT(read, 0);
    fs::remove_all(Scratch("x").parent_path());
}

namespace {

// RC4 over the header's hidden bytes, as the engine keys it.
std::string HeaderStream()
{
    const unsigned char key[4] = {0xC7, 0xDA, 0x39, 0x6B};
    unsigned char s[256];
    for (int i = 0; i < 256; ++i) s[i] = static_cast<unsigned char>(i);
    for (int i = 0, j = 0; i < 256; ++i) {
        j = (j + s[i] + key[i % 4]) & 0xFF;
        std::swap(s[i], s[j]);
    }
    std::string out(128, '\0');
    for (int n = 0, i = 0, j = 0; n < 128; ++n) {
        i = (i + 1) & 0xFF;
        j = (j + s[i]) & 0xFF;
        std::swap(s[i], s[j]);
        out[static_cast<size_t>(n)] = static_cast<char>(s[(s[i] + s[j]) & 0xFF]);
    }
    return out;
}

// The genuine file with a database password set as the engine stores it:
// each character over the even positions' mask word or nothing, hidden
// under the header's key stream.
std::string WithPassword(std::string file, const std::u16string& password)
{
    const std::string stream = HeaderStream();
    auto plain = [&](size_t at) { return static_cast<unsigned char>(file[at] ^ stream[at - 0x18]); };
    const uint16_t mask = static_cast<uint16_t>(plain(0x42) | (plain(0x43) << 8));
    for (size_t k = 0; k < password.size() && k < 20; ++k) {
        const uint16_t w = static_cast<uint16_t>(password[k] ^ (k % 2 == 0 ? mask : 0));
        const size_t at = 0x42 + 2 * k;
        file[at] = static_cast<char>((w & 0xFF) ^ static_cast<unsigned char>(stream[at - 0x18]));
        file[at + 1] = static_cast<char>((w >> 8) ^ static_cast<unsigned char>(stream[at + 1 - 0x18]));
    }
    return file;
}

}  // namespace

// A file of the project's own writer, protected as the engine protects one:
// it opens with its own password (from the connection string) and reads as
// mdb-export reads the unprotected copy; a missing, wrong or differently
// cased password is refused, saying which, and the file is never changed.
TEST(JetBackend, APasswordProtectedFileOpensWithItsPasswordOnly)
{
    ASSERT_TRUE(GenuineJetReadable());
    const std::string genuine = Bytes(kGenuine);
    EXPECT_FALSE(Jet4HeaderHasPassword(reinterpret_cast<const unsigned char*>(genuine.data()), genuine.size()));
    std::vector<jettest::Table> tables(1);
    jettest::Table& t = tables[0];
    t.name = "Places";
    t.columns = {{"Id", jettest::ColumnType::Long}, {"Name", jettest::ColumnType::Text, 60},
                 {"Height", jettest::ColumnType::Double}};
    const char* names[] = {"Città", "Straße", "Ærø", "北京", "São Paulo", "l'Île"};
    for (int i = 0; i < 3000; ++i)
        t.rows.push_back({jettest::Value::Int(i - 1500), jettest::Value::Bytes(names[i % 6] + std::string(" ") +
                                                                               std::to_string(i)),
                          jettest::Value::Real(i * 0.25 - 100)});
    const fs::path plain = Scratch("plain.mdb"), locked = Scratch("locked.mdb");
    std::string why;
    ASSERT_TRUE(jettest::WriteJet4(plain.string(), kGenuine.string(), tables, &why)) << why;
    const std::string reference =
        Shell("mdb-export -H -d '|' -Q '" + plain.string() + "' Places | sort -t'|' -k1,1n");
    ASSERT_NE(reference.find("|São Paulo 4|"), std::string::npos) << reference.substr(0, 300);

    struct Case {
        std::u16string stored;  // the file's password
        const char* given;      // the connection string's value, or null for none
        const char* refusal;    // null when it opens
    };
    const std::vector<Case> cases = {
        {u"secret", "secret", nullptr},
        {u"pässwörd12", "pässwörd12", nullptr},
        {u"twenty-characters-ok", "'twenty-characters-ok'", nullptr},
        {u"s", "s", nullptr},
        {u"secret", nullptr, "protected by a database password, and the connection gives none"},
        {u"secret", "", "protected by a database password, and the connection gives none"},
        {u"secret", "Secret", "the database password given (Jet OLEDB:Database Password) is not the file's"},
        {u"secret", "secret2", "the database password given (Jet OLEDB:Database Password) is not the file's"},
        {u"pässwörd12", "passwort12", "is not the file's"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.given ? c.given : "(none)");
        const std::string bytes = WithPassword(Bytes(plain), c.stored);
        std::ofstream(locked, std::ios::binary | std::ios::trunc) << bytes;
        const auto header = reinterpret_cast<const unsigned char*>(bytes.data());
        EXPECT_EQ(Jet4HeaderPassword(header, bytes.size()), c.stored);
        CString connection = Jet(locked);
        if (c.given) connection += CString("Jet OLEDB:Database Password=") + c.given + ";";
        try {
            auto session = OpenSession(connection, OpenOptions{});
            EXPECT_EQ(c.refusal, nullptr) << "opened";
            auto cursor = session->Query("SELECT [Id], [Name], [Height] FROM [Places] ORDER BY [Id]");
            std::string ours;
            std::vector<COleVariant> row;
            while (cursor->Fetch(row)) {
                char height[64];
                std::snprintf(height, sizeof height, "%.17g", VariantToDouble(row[2]));
                ours += VariantToString(row[0]).str() + "|" + VariantToString(row[1]).str() + "|" + height + "\n";
            }
            session->Close();
            // mdb-export prints reals in its own short form: compared as numbers.
            std::istringstream a(ours), b(reference);
            std::string la, lb;
            size_t lines = 0;
            while (std::getline(a, la) && std::getline(b, lb)) {
                const auto cut = [](const std::string& l) { return l.substr(0, l.rfind('|')); };
                const auto real = [](const std::string& l) { return std::stod(l.substr(l.rfind('|') + 1)); };
                EXPECT_EQ(cut(la), cut(lb));
                EXPECT_DOUBLE_EQ(real(la), real(lb));
                ++lines;
            }
            EXPECT_EQ(lines, t.rows.size());
        } catch (const AdoError& e) {
            ASSERT_NE(c.refusal, nullptr) << e.Description().str();
            EXPECT_NE(e.Description().Find(c.refusal), -1) << e.Description().str();
            EXPECT_NE(e.Description().Find("locked.mdb"), -1) << e.Description().str();
        }
        EXPECT_EQ(Bytes(locked), bytes);
    }
    // mdbtools reads the protected copy all the same: the check is ours.
    EXPECT_NE(Shell("mdb-export '" + locked.string() + "' Places 2>/dev/null").find("Straße 1"), std::string::npos);
    fs::remove_all(Scratch("x").parent_path());
}
