// Blob rows of any content through the row reader and the moved-file
// search: the input fills the columns of a few Blob rows with values of any
// storage class, then the list and single readers run over them.
#include <sqlite3.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <cstdio>
#include <filesystem>
#include <string>
#include <unistd.h>

#include "Connections.h"

namespace {

struct Input {
    const uint8_t* p;
    size_t n;
    // Exhausted input yields zeros without end, so short inputs still run the whole harness.
    uint8_t byte() { return n ? (--n, *p++) : 0; }
    std::string text()
    {
        // min takes n by reference, so it sees the value after byte() has used up the length byte:
        // with 5 bytes left and a first byte of 200, 200 % 48 = 8 is cut to the 4 that remain.
        const size_t len = std::min<size_t>(byte() % 48, n);
        std::string s(reinterpret_cast<const char*>(p), len);
        p += len;
        n -= len;
        return s;
    }
};

void bindAny(sqlite3_stmt* st, int column, Input& in)
{
    switch (in.byte() % 5) {
    case 0: sqlite3_bind_null(st, column); break;
    // One byte gives -128 to 127, the other is shifted far past 32 bits, so both small ids and
    // values too large for a 32-bit long come up.
    case 1: sqlite3_bind_int64(st, column, static_cast<int64_t>(in.byte()) - 128 + (int64_t(in.byte()) << 40)); break;
    case 2: {
        double d = 0;
        uint8_t raw[8];
        for (uint8_t& b : raw) b = in.byte();
        // Raw bits reach infinities and denormals as well; a NaN is stored by SQLite as NULL.
        std::memcpy(&d, raw, sizeof d);
        sqlite3_bind_double(st, column, d);
        break;
    }
    // Length -1 ends the text at its first zero byte, while the blob case below keeps embedded
    // zeros. The string is a temporary, hence the copy by SQLITE_TRANSIENT.
    case 3: sqlite3_bind_text(st, column, in.text().c_str(), -1, SQLITE_TRANSIENT); break;
    default: {
        const std::string b = in.text();
        sqlite3_bind_blob(st, column, b.data(), static_cast<int>(b.size()), SQLITE_TRANSIENT);
        break;
    }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const std::string folder = [] {
        const std::string f = std::filesystem::temp_directory_path() / ("plx_blobfuzz_" + std::to_string(getpid()));
        std::filesystem::create_directories(f + "/first/blobdir0");
        // An empty file under the first folder gives the moved-file search something it can really
        // find.
        std::FILE* file = std::fopen((f + "/first/blobdir0/1_0_1.png").c_str(), "wb");
        if (file) std::fclose(file);
        return f;
    }();
    const std::string path = folder + "/fuzz.mdb";
    // Rows of the previous input must go, or CREATE TABLE would fail and they would be read again.
    std::remove(path.c_str());
    sqlite3* db = nullptr;
    if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) return 0;
    // Column affinity still applies: text such as "12" bound to an INTEGER column is stored as a
    // number, whereas a blob stays a blob.
    sqlite3_exec(db,
                 "CREATE TABLE Blob (IDTema INTEGER, IDLayer INTEGER, IDBlob INTEGER, Locazione TEXT, Xmin DOUBLE, "
                 "Ymin DOUBLE, Xmax DOUBLE, Ymax DOUBLE, CRC DOUBLE, CRCcorrente DOUBLE, DataCreazione DATETIME, "
                 "DataModifica DATETIME, DataUltimoAccesso DATETIME, Legenda INTEGER, NumeroAccessi INTEGER)",
                 nullptr, nullptr, nullptr);
    Input in{data, size};
    const int rows = in.byte() % 6;
    for (int r = 0; r < rows; ++r) {
        sqlite3_stmt* st = nullptr;
        sqlite3_prepare_v2(db, "INSERT INTO Blob VALUES (1, 0, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)", -1, &st,
                           nullptr);
        // Half of the selector values give an id from 0 to 7, which the readers below ask for;
        // purely random ids would seldom match. Without a key on the table, duplicates are
        // possible.
        if (in.byte() & 1)
            sqlite3_bind_int(st, 1, in.byte() % 8);
        else
            bindAny(st, 1, in);
        for (int c = 2; c <= 13; ++c) bindAny(st, c, in);
        sqlite3_step(st);
        sqlite3_finalize(st);
    }
    sqlite3_close(db);

    const long index = plx::OpenConnection(path.c_str());
    if (CPellixDatabase* c = plx::ConnectionAt(index)) {
        // The count of 8 passed to ReadBlobs must match the length of both arrays.
        long ids[8] = {0, 1, 2, 3, 4, 5, 6, 7};
        CBlobRecord records[8];
        const bool search = in.byte() & 1;
        const std::string first = folder + "/first";
        c->ReadBlobs(1, 0, 8, ids, records, search, first.c_str(), folder.c_str(), "first");
        CBlobRecord one;
        c->ReadBlob(1, 0, in.byte() % 8, one, search, first.c_str(), nullptr, nullptr);
    }
    plx::CloseConnection(index);
    return 0;
}
