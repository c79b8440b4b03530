// Writes a terrain model from element meshes made by hand: each element's
// ".tin" file and its section, then "ALL", through the model ini writer.
// Fixtures, benchmarks and fuzz seeds use it where creating from points
// would hide what they test.
#pragma once

#include <algorithm>
#include <cfloat>
#include <cstdio>
#include <filesystem>
#include <string>

#include "IniFile.h"
#include "TinBuilder.h"

namespace tintest {

class ModelWriter {
public:
    // ini: the model file; elements go to the folder named by its title.
    ModelWriter(const std::filesystem::path& ini, double elementSize, double tolerance)
        : m_ini(ini), m_size(elementSize), m_tolerance(tolerance)
    {
        std::filesystem::remove(ini);
        // The key writer needs the file to exist.
        if (std::FILE* fp = std::fopen(ini.c_str(), "wb")) std::fclose(fp);
        m_folder = ini.parent_path() / ini.stem();
        std::filesystem::create_directories(m_folder);
        m_keys.Open(ini.c_str());
    }

    // The grid starts at (x0, y0); call in rows, columns ascending.
    bool Add(unsigned column, unsigned row, CTinBuilder& builder, double x0, double y0)
    {
        const std::string name = "El_" + std::to_string(column) + "_" + std::to_string(row) + ".tin";
        if (!builder.Save((m_folder / name).c_str())) return false;
        double e[6];
        builder.GetExtent(&e[0], &e[1], &e[2], &e[3], &e[4], &e[5]);
        const int c = static_cast<int>(column), r = static_cast<int>(row);
        m_keys.WriteElementString(c, r, "Path", name.c_str());
        const char* names[6] = {"xMin", "yMin", "zMin", "xMax", "yMax", "zMax"};
        for (int k = 0; k < 6; ++k) m_keys.WriteElementDouble(c, r, names[k], e[k]);
        m_keys.WriteElementInt(c, r, "nPoints", static_cast<int>(builder.GetNumPoints()));
        m_keys.WriteElementInt(c, r, "nTriangles", static_cast<int>(builder.GetNumTriangles()));
        m_keys.WriteElementDouble(c, r, "xMinTextGeoref", x0 + column * m_size);
        m_keys.WriteElementDouble(c, r, "yMaxTextGeoref", y0 + (row + 1) * m_size);
        m_x0 = std::min(m_x0, x0), m_y0 = std::min(m_y0, y0);
        m_xMax = std::max(m_xMax, e[3]), m_yMax = std::max(m_yMax, e[4]);
        m_zMin = std::min(m_zMin, e[2]), m_zMax = std::max(m_zMax, e[5]);
        m_columns = std::max(m_columns, column + 1), m_rows = std::max(m_rows, row + 1);
        m_points += builder.GetNumPoints(), m_triangles += builder.GetNumTriangles();
        return true;
    }

    bool Finish()
    {
        if (m_columns == 0) return false;
        m_keys.WriteUInt("ALL", "ElementsX", m_columns);
        m_keys.WriteUInt("ALL", "ElementsY", m_rows);
        m_keys.WriteDouble("ALL", "xMin", m_x0);
        m_keys.WriteDouble("ALL", "yMin", m_y0);
        m_keys.WriteDouble("ALL", "zMin", m_zMin);
        m_keys.WriteDouble("ALL", "xMax", m_xMax);
        m_keys.WriteDouble("ALL", "yMax", m_yMax);
        m_keys.WriteDouble("ALL", "zMax", m_zMax);
        m_keys.WriteDouble("ALL", "Tolerance", m_tolerance);
        m_keys.WriteUInt("ALL", "nPoints", m_points);
        m_keys.WriteUInt("ALL", "nTriangles", m_triangles);
        return m_keys.WriteDouble("ALL", "BlobSize", m_size) != 0;
    }

    const std::filesystem::path& Folder() const { return m_folder; }

private:
    std::filesystem::path m_ini, m_folder;
    double m_size, m_tolerance;
    CIniFile m_keys;
    double m_x0 = DBL_MAX, m_y0 = DBL_MAX, m_xMax = -DBL_MAX, m_yMax = -DBL_MAX, m_zMin = DBL_MAX, m_zMax = -DBL_MAX;
    unsigned m_columns = 0, m_rows = 0, m_points = 0, m_triangles = 0;
};

}  // namespace tintest
