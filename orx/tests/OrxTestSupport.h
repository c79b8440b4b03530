// Fixtures of the vector library tests: sets written in a fresh folder, a
// client that records every call, a few fixed features.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "OrbalDatasetClient.h"
#include "ShapeWriterFast.h"

namespace orxtest {

// Creates a new, uniquely named folder under the system's temporary directory, so tests running
// side by side do not share files. If that fails the path is empty, and names appended to it
// become relative to the working directory.
inline std::filesystem::path FreshDir(const std::string& name)
{
    std::string pattern = (std::filesystem::temp_directory_path() / ("orx_" + name + "_XXXXXX")).string();
    // mkdtemp overwrites the six X characters in place, so it needs the string's own writable
    // buffer.
    char* made = mkdtemp(pattern.data());
    return made ? std::filesystem::path(made) : std::filesystem::path();
}

// A file that cannot be opened gives an empty string, not an error. The readers below do not check
// bounds, so test the size first where a file may be missing or short.
inline std::string ReadBytes(const std::filesystem::path& p)
{
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

inline void WriteBytes(const std::filesystem::path& p, const std::string& bytes)
{
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    // Writes the string's full length, zero bytes included.
    out << bytes;
}

inline int32_t BigAt(const std::string& b, size_t at)
{
    const auto* u = reinterpret_cast<const unsigned char*>(b.data() + at);
    // Going through unsigned char keeps bytes above 127 from being sign-extended into the higher
    // ones. The bytes 0, 0, 1, 2 give 258.
    return static_cast<int32_t>((uint32_t(u[0]) << 24) | (uint32_t(u[1]) << 16) | (uint32_t(u[2]) << 8) | u[3]);
}

inline int32_t LittleAt(const std::string& b, size_t at)
{
    int32_t v;
    // Copying avoids an unaligned read, as fields may start at any byte. The bytes are taken in
    // the machine's own order, so the result is little-endian only on such a machine.
    std::memcpy(&v, b.data() + at, 4);
    return v;
}

inline double DoubleAt(const std::string& b, size_t at)
{
    double v;
    std::memcpy(&v, b.data() + at, 8);
    return v;
}

// Output of a command (stderr included) and its exit status.
inline std::string RunCommand(const std::string& command, int* status = nullptr)
{
    std::string out;
    if (std::FILE* p = popen((command + " 2>&1").c_str(), "r")) {
        char buf[4096];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
        // pclose waits for the command and returns its status in the form wait uses, so on Linux
        // exit code 1 arrives as 256. If popen fails, the caller's status stays unchanged.
        const int st = pclose(p);
        if (status) *status = st;
    }
    return out;
}

// One feature as the writers take it: parts holds the point count of each part, and the coordinate
// lists run through all parts in order. Sizes {4, 4} thus go with eight x and eight y values.
// Leave z and m empty for shapes without them.
struct Feature {
    std::vector<unsigned> parts;
    std::vector<double> x, y, z, m;
};

inline CArray<double> Arr(const std::vector<double>& v)
{
    CArray<double> a;
    for (double d : v) a.Add(d);
    return a;
}

inline CUIntArray Sizes(const std::vector<unsigned>& v)
{
    CUIntArray a;
    for (unsigned d : v) a.Add(d);
    return a;
}

// The type is an ADO type number; the tests use 200 for text, where size is the width, and 3 for
// integers.
inline _ADO_FIELD Field(const char* name, long type, long size = 0)
{
    _ADO_FIELD f;
    f.strName = name;
    f.lType = type;
    f.lSize = size;
    return f;
}

// Writes the features with the fields given; values(i) gives the row of
// feature i.
template <class Values>
bool WriteFeatures(const std::string& path, EnumShapeType type, CArray<_ADO_FIELD> fields,
                   const std::vector<Feature>& features, Values values)
{
    CShapeWriterFast w;
    if (!w.BeginCreate(path.c_str(), fields, type)) return false;
    for (size_t i = 0; i < features.size(); ++i) {
        const Feature& f = features[i];
        CUIntArray parts = Sizes(f.parts);
        CArray<double> x = Arr(f.x), y = Arr(f.y), z = Arr(f.z), m = Arr(f.m);
        CArray<COleVariant> row = values(i);
        // The first refused feature ends the run without EndCreate, so a false result means the
        // set is incomplete.
        if (!w.WriteFeature(parts, x, y, z, m, row)) return false;
    }
    return w.EndCreate() == 1;
}

// Writes features with one integer field ID (1, 2, ...) and a text NAME.
inline bool WriteSet(const std::string& path, EnumShapeType type, const std::vector<Feature>& features)
{
    CArray<_ADO_FIELD> fields;
    fields.Add(Field("ID", 3));
    fields.Add(Field("NAME", 200, 20));
    return WriteFeatures(path, type, fields, features, [](size_t i) {
        // Features are counted from 0 but numbered from 1, so index 0 gives ID 1 and the name
        // \"feature 1\". The values must be added in the order of the fields above.
        const int n = static_cast<int>(i) + 1;
        CArray<COleVariant> values;
        values.Add(COleVariant(int32_t(n)));
        values.Add(COleVariant(CString("feature ") + CString(std::to_string(n))));
        return values;
    });
}

// Keeps every client call as a line of text.
class RecordingClient : public COrbalDatasetClient {
public:
    std::vector<std::string> calls;
    int answer = 1;          // what every call returns
    int stopAfter = -1;      // return 0 from this call on (counting from 0)

    // Call this after adding the line for the current call, because the call's index is taken from
    // the list size. With stopAfter = 2, calls 0 and 1 return answer and call 2 and later ones
    // return 0, though they are still recorded.
    int Result()
    {
        const int index = static_cast<int>(calls.size()) - 1;
        return (stopAfter >= 0 && index >= stopAfter) ? 0 : answer;
    }
    int Orbal_SetDisplayFixed(CDC*, int id, EnumFeatureType type) override
    {
        calls.push_back("Fixed " + std::to_string(id) + " " + std::to_string(type));
        return Result();
    }
    int Orbal_SetDisplayAttribute(CDC*, int id, EnumFeatureType type, COleVariant&) override
    {
        calls.push_back("Attribute " + std::to_string(id) + " " + std::to_string(type));
        return Result();
    }
    int Orbal_FeatureVideo(void*, int id, EnumFeatureType type, POINT* points, int* sizes, int runs) override
    {
        std::string s = "Video " + std::to_string(id) + " " + std::to_string(type) + ":";
        // Runs on over all runs without a reset, since the points of every run lie in one array.
        // Sizes {2, 1} give a line such as \"Video 5 3: 1,1 2,2 | 3,3\".
        int k = 0;
        for (int p = 0; p < runs; ++p) {
            s += p ? " |" : "";
            for (int i = 0; i < sizes[p]; ++i, ++k) s += " " + std::to_string(points[k].x) + "," + std::to_string(points[k].y);
        }
        calls.push_back(s);
        return Result();
    }
    int Orbal_FeatureWorld(void*, int id, EnumFeatureType type, CArray<double>& X, CArray<double>& Y,
                           CArray<double>& M, CArray<double>& Z, CUIntArray& sizes, int parts) override
    {
        // The stream prints six significant digits by default, so 1234567.8 is recorded as
        // 1.23457e+06. Expected texts with large coordinates must allow for that.
        std::ostringstream s;
        s << "World " << id << " " << type << " parts";
        for (int p = 0; p < parts; ++p) s << " " << sizes[p];
        s << " xy";
        for (int i = 0; i < X.GetSize(); ++i) s << " " << X[i] << "," << Y[i];
        // Z is written before M although the parameters come in the opposite order, and an empty
        // array leaves out its label as well.
        if (Z.GetSize()) {
            s << " z";
            for (int i = 0; i < Z.GetSize(); ++i) s << " " << Z[i];
        }
        if (M.GetSize()) {
            s << " m";
            for (int i = 0; i < M.GetSize(); ++i) s << " " << M[i];
        }
        calls.push_back(s.str());
        return Result();
    }
    int Orbal_FeatureExtent(void*, int id, EnumFeatureType type, double xmin, double ymin, double xmax,
                            double ymax) override
    {
        std::ostringstream s;
        s << "Extent " << id << " " << type << " " << xmin << "," << ymin << "," << xmax << "," << ymax;
        calls.push_back(s.str());
        return Result();
    }
};

}  // namespace orxtest
