// Any bytes as a genuine Access file, opened through the database layer and
// every table read whole: a damaged file ends in an error, within bounds of
// time and memory. Started on an empty corpus, the target first fills it
// with files of the test writer of genuine Jet 4 files (several tables and
// column kinds), so that the runs begin from files the reader takes.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "AdoException.h"
#include "DbBackend.h"
#include "FuzzFiles.h"
#include "JetTestWriter.h"

namespace {

void WriteSeeds(const std::filesystem::path& folder)
{
    using jettest::ColumnType;
    using jettest::Value;
    std::vector<jettest::Table> one(1);
    one[0].name = "Places";
    one[0].columns = {{"Id", ColumnType::Long},   {"Name", ColumnType::Text, 40}, {"Note", ColumnType::Memo},
                      {"Blob", ColumnType::Binary}, {"Height", ColumnType::Double}, {"Seen", ColumnType::DateTime},
                      {"Ok", ColumnType::Bool},     {"Small", ColumnType::Short}};
    for (int i = 0; i < 60; ++i)
        one[0].rows.push_back({Value::Int(i), Value::Bytes("place " + std::to_string(i)),
                               i % 5 ? Value::Bytes(std::string(static_cast<size_t>(10 + i * 7), 'm')) : Value::Null(),
                               Value::Bytes(std::string(static_cast<size_t>(i % 20), '\x01')), Value::Real(i * 0.5),
                               Value::Real(40000.25 + i), Value::Int(i % 2), Value::Int(-i)});
    std::vector<jettest::Table> two = one;
    two.push_back({"Empty", {{"A", ColumnType::Long}}, {}});
    two[0].rows.resize(3);
    int n = 0;
    for (const auto* tables : {&one, &two}) {
        const std::string path = (folder / ("seed-" + std::to_string(n++) + ".mdb")).string();
        jettest::WriteJet4(path, GENUINE_ACCESS_HEADER, *tables);
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    vortana::fuzz::WriteSeedsIfAsked(WriteSeeds);
    // The first folder named is the corpus the run keeps: seeded when empty.
    for (int i = 1; i < *argc; ++i) {
        const std::string arg = (*argv)[i];
        if (arg.empty() || arg[0] == '-') continue;
        std::error_code ec;
        if (std::filesystem::is_directory(arg, ec) && std::filesystem::is_empty(arg, ec)) WriteSeeds(arg);
        break;
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const std::filesystem::path file = vortana::fuzz::Folder() / "input.mdb";
    vortana::fuzz::WriteFile(file, std::string_view(reinterpret_cast<const char*>(data), size));
    // The reader's warnings are silenced for the call only: what the fuzzer
    // itself reports must still be seen.
    static const int devNull = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    std::fflush(stderr);
    const int saved = ::dup(2);
    ::dup2(devNull, 2);
    struct Restore {
        int saved;
        ~Restore()
        {
            std::fflush(stderr);
            ::dup2(saved, 2);
            ::close(saved);
        }
    } restore{saved};
    try {
        auto session = vortana::db::OpenSession(
            CString("Provider=Microsoft.Jet.OLEDB.4.0;Data Source=") + file.string().c_str() + ";",
            vortana::db::OpenOptions{});
        for (const auto& table : session->Tables()) {
            if (table.type.str() != "TABLE") continue;
            auto cursor = session->Query("SELECT * FROM \"" + table.name + "\"", {});
            std::vector<COleVariant> row;
            while (cursor->Fetch(row)) {
            }
        }
    } catch (const AdoError&) {
        // A clear refusal is the expected end of a damaged file.
    }
    return 0;
}
