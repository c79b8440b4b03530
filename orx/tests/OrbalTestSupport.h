// Fixtures of the native vector set tests: sets written with COrbalWriter
// into a fresh folder, byte readers and the attribute table read back
// through the database layer.
#pragma once

#include <string>
#include <vector>

#include "AdoConnection.h"
#include "OrbalWriter.h"
#include "OrxTestSupport.h"

namespace orbaltest {

using orxtest::Arr;
using orxtest::Feature;
using orxtest::Field;
using orxtest::Sizes;

inline uint32_t U32At(const std::string& b, size_t at)
{
    uint32_t v;
    std::memcpy(&v, b.data() + at, 4);
    return v;
}

inline int64_t I64At(const std::string& b, size_t at)
{
    int64_t v;
    std::memcpy(&v, b.data() + at, 8);
    return v;
}

struct SetLayout {
    int shapeType = 3;
    int levels = 0;
    double xmin = 0, ymin = 0, width = 1000, height = 1000;
    double resolution = 0.001;
};

// Writes the features with a text column NAME (values from names, or none
// when names is shorter) and an integer column VALUE = 10 * number.
inline bool WriteOrbal(const std::string& path, const SetLayout& layout, const std::vector<Feature>& features,
                       const std::vector<std::string>& names = {})
{
    COrbalWriter w;
    CArray<_ADO_FIELD> fields;
    fields.Add(Field("NAME", 200, 40));
    fields.Add(Field("VALUE", 3, 4));
    if (!w.BeginCreate(path.c_str(), &fields, layout.shapeType, layout.xmin, layout.ymin, layout.resolution, layout.width,
                       layout.height, layout.levels))
        return false;
    for (size_t i = 0; i < features.size(); ++i) {
        const Feature& f = features[i];
        CUIntArray parts = Sizes(f.parts);
        CArray<double> x = Arr(f.x), y = Arr(f.y), z = Arr(f.z), m = Arr(f.m);
        CArray<COleVariant> values;
        if (i < names.size()) {
            values.Add(COleVariant(CString(names[i].c_str())));
            values.Add(COleVariant(int32_t(10 * (i + 1))));
        }
        if (!w.WriteFeature(parts, x, y, z, m, values)) return false;
    }
    return w.EndCreate() == TRUE;
}

// Rows of a query on the set's attribute database, values as text joined by "|".
inline std::vector<std::string> QueryOrb(const std::string& orb, const char* sql)
{
    std::vector<std::string> out;
    CAdoConnection c;
    c.SetACCESS2000(orb.c_str());
    if (!c.Open(adModeRead)) return out;
    auto cursor = c.m_pConnection->Query(sql);
    std::vector<COleVariant> row;
    while (cursor->Fetch(row)) {
        std::string line;
        for (size_t i = 0; i < row.size(); ++i) {
            if (i) line += "|";
            line += VariantToString(row[i]).str();
        }
        out.push_back(line);
    }
    return out;
}

}  // namespace orbaltest
