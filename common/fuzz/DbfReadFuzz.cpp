// Feeds arbitrary bytes to the dBase reader through a file: every record and
// every field, typed and as text, then the same file as an SQL table.
#include <cstdint>
#include <cstdio>
#include <sqlite3.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "DbaseTables.h"
#include "DbfFile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The process id in the name keeps fuzzers running side by side off each other's file; within
    // one process each input overwrites the last.
    static const std::string file = "/tmp/dbf-fuzz-" + std::to_string(::getpid()) + ".dbf";
    std::FILE* out = std::fopen(file.c_str(), "wb");
    if (!out) return 0;
    std::fwrite(data, 1, size, out);
    std::fclose(out);
    std::freopen("/dev/null", "w", stdout);  // the library prints its errors

    dbf_file f;
    if (DBFOPEN(&f, file.c_str(), "")) {
        std::vector<char> text(300);
        // Whatever record count the reader reports, at most 10000 records are read, so one input
        // cannot run on.
        for (uint32_t r = 0; r < f.records && r < 10000; ++r) {
            if (DBFSEEK(&f, static_cast<long>(r)) != 0 || DBFNEXTR(&f) != 0) break;
            for (int i = 0; i <= f.fields; ++i) {
                double number = 0;
                uint32_t block = 0;
                char flag = 0;
                const char type = f.fld_des[i]->type;
                // The typed read stores a double, a 32-bit value, a single char or text depending
                // on the field's type, so dest must point to a variable of that kind.
                void* dest = type == 'N' || type == 'F' ? static_cast<void*>(&number)
                             : type == 'M'              ? static_cast<void*>(&block)
                             : type == 'L' || type == '*' ? static_cast<void*>(&flag)
                                                          : static_cast<void*>(text.data());
                DBFGETFLD(&f, 1, i, dest);
                DBFGETFLD(&f, 0, i, text.data());
            }
        }
        DBFCLOSE(&f);
    } else {
        DBFFREE(&f);
    }

    // A new in-memory database for each input leaves the name t free again; this part runs even
    // when the open above failed.
    sqlite3* db = nullptr;
    sqlite3_open(":memory:", &db);
    vortana::db::RegisterDbaseModule(db);
    if (vortana::db::AttachDbaseTable(db, "t", file, nullptr, true))
        sqlite3_exec(db, "SELECT * FROM t LIMIT 10000", nullptr, nullptr, nullptr);
    sqlite3_close(db);
    return 0;
}
