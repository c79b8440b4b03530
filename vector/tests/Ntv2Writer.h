// A small NTv2 grid written for checks against PROJ's grid shift (tests and
// the datum benchmark). NTv2 is 16-byte records of an 8-character key and a
// value; nodes run from the south-east corner, longitudes are positive west
// and shifts are seconds as floats. The n x n nodes lie 300" apart in
// latitude and 450" in longitude from (west, south); node k is at column
// k % n, row k / n, with shifts latSeconds(k) and lonSeconds(k).
#pragma once

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

template <class Lat, class Lon>
void WriteNtv2Sheet(const std::filesystem::path& path, double west, double south, int n, Lat latSeconds,
                    Lon lonSeconds)
{
    std::string out;
    auto key = [&](const char* k) {
        char b[8];
        std::memset(b, ' ', 8);
        std::memcpy(b, k, std::strlen(k));
        out.append(b, 8);
    };
    auto i32 = [&](const char* k, int32_t v) {
        key(k);
        out.append(reinterpret_cast<const char*>(&v), 4);
        out.append(4, '\0');
    };
    auto f64 = [&](const char* k, double v) {
        key(k);
        out.append(reinterpret_cast<const char*>(&v), 8);
    };
    auto txt = [&](const char* k, const char* v) {
        key(k);
        key(v);
    };
    i32("NUM_OREC", 11);
    i32("NUM_SREC", 11);
    i32("NUM_FILE", 1);
    txt("GS_TYPE", "SECONDS");
    txt("VERSION", "NTv2.0");
    txt("SYSTEM_F", "ROMA40");
    txt("SYSTEM_T", "ED50");
    f64("MAJOR_F", 6378388.0);
    f64("MINOR_F", 6356911.946);
    f64("MAJOR_T", 6378388.0);
    f64("MINOR_T", 6356911.946);
    txt("SUB_NAME", "FOGLIO");
    txt("PARENT", "NONE");
    txt("CREATED", "20261217");
    txt("UPDATED", "20261217");
    f64("S_LAT", south * 3600);
    f64("N_LAT", (south + (n - 1) / 12.0) * 3600);
    f64("E_LONG", -(west + (n - 1) * 0.125) * 3600);
    f64("W_LONG", -west * 3600);
    f64("LAT_INC", 300.0);
    f64("LONG_INC", 450.0);
    i32("GS_COUNT", n * n);
    for (int row = 0; row < n; ++row)
        for (int k = 0; k < n; ++k) {
            const int node = row * n + (n - 1 - k);
            const float values[4] = {static_cast<float>(latSeconds(node)), static_cast<float>(-lonSeconds(node)), 0.0f,
                                     0.0f};
            out.append(reinterpret_cast<const char*>(values), sizeof values);
        }
    key("END");
    out.append(8, '\0');
    std::ofstream(path, std::ios::binary) << out;
}
