/*
 * Turns a list of ADO column descriptions into a dBase table open for writing. Each column is
 * first planned as a type, width and decimals, and the summed widths size the record buffer; then
 * the fields are defined and the file is opened. The order matters: DBFOPEN writes the header from
 * the fields already in the handle.
 */
#include "DbfTable.h"

#include <string>

#include "Encoding.h"

namespace {

struct Plan {
    char type;
    int width;
    int decimals;
};

Plan planOf(_ADO_FIELD& f)
{
    const long t = f.lType;
    switch (t) {
    case 0: case 2: case 3: case 8: case 9: case 10: case 12: case 13: case 16: case 17: case 18: case 19:
    case 64: case 72: case 128: case 132: case 134: case 136: case 138: case 139: case 204: case 205:
        return {'N', 10, 0};
    case 20: case 21:
        // 64-bit integers: every value, sign included, has its digits.
        return {'N', 20, 0};
    case 4: case 5: case 14: case 131:
        return {'N', 20, 8};
    case 7: case 133: case 135:
        // Dates (and the day of timestamps) as dBase dates, YYYYMMDD.
        return {'D', 8, 0};
    case 6: case 11:
        // The descriptor holds the width in one byte.
        return {'C', static_cast<int>(f.lSize > 254 ? 254 : f.lSize), 0};
    case 129: case 130: case 200: case 201: case 202: case 203:
        // Lowers the size in the caller's own list too, so the list agrees with the field width
        // afterwards.
        if (f.lSize > 254) f.lSize = 254;
        return {'C', static_cast<int>(f.lSize), 0};
    default:
        // A code outside ADO's types: kept as text of the column's size.
        return {'C', f.lSize >= 1 && f.lSize <= 254 ? static_cast<int>(f.lSize) : 254, 0};
    }
}

}  // namespace

dbf_file* DBF_Create(dbf_file* f, const char* path, _ADO_FIELD* fields, int count)
{
    if (!f || count < 0 || (count > 0 && !fields)) return nullptr;
    std::vector<Plan> plans;
    int widths = 0;
    for (int i = 0; i < count; ++i) {
        plans.push_back(planOf(fields[i]));
        widths += plans.back().width > 0 ? plans.back().width : 0;
    }
    if (!DBFALLOC(f, count, widths)) return nullptr;
    for (int i = 0; i < count; ++i) {
        // Converting before cutting makes the limit count single-byte characters, so the cut
        // cannot fall inside a UTF-8 sequence.
        const std::string name = Utf8ToCp1252(fields[i].strName.str()).substr(0, 10);
        DBFLDSET(f, i + 1, name.c_str(), plans[static_cast<size_t>(i)].type, plans[static_cast<size_t>(i)].width,
                 plans[static_cast<size_t>(i)].decimals);
    }
    if (!DBFOPEN(f, "", path)) {
        DBFFREE(f);
        return nullptr;
    }
    return f;
}

int DBF_CreateEmpty(const char* path, _ADO_FIELD* fields, int count)
{
    dbf_file f;
    if (!DBF_Create(&f, path, fields, count)) return 0;
    // The new file replaces the target only when DBFCLOSE succeeds, so its result decides the
    // outcome.
    return DBFCLOSE(&f) == 0 ? 1 : 0;
}
