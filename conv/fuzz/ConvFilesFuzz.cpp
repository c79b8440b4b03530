// Feeds the coordinate conversion library arbitrary files of one kind:
//  - catalogue: the catalogue database (loaded in place of the shipped one),
//    then systems of it are described and a point converted between them;
//  - qzs: a custom system file, read, described, written back and read again,
//    and used for a conversion to geographic WGS84;
//  - qzc: a conversion file, read, described, used and written back.
// The seeds are files the library wrote itself (VORTANA_FUZZ_WRITE_SEEDS),
// and for the catalogue a small copy of the shipped one.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "FuzzFiles.h"
#include "Qzconv.h"

#ifndef QZCONV_FUZZ_KIND
#define QZCONV_FUZZ_KIND "qzs"
#endif

namespace fz = vortana::fuzz;
namespace fs = std::filesystem;

namespace {

const std::string kKind = QZCONV_FUZZ_KIND;

void Convert(int conversion)
{
    char report[512], error[512];
    for (const auto& [x0, y0] : {std::pair{500000.0, 4500000.0}, {12.5, 41.9}, {0.0, 0.0}}) {
        double x = x0, y = y0;
        Qzconv_Conversion_ConvertSized(conversion, &x, &y, report, sizeof report, error, sizeof error);
    }
    char text[4096];
    Qzconv_Conversion_DescribeSized(conversion, text, sizeof text);
}

void DescribeSystem(int system)
{
    char text[4096];
    Qzconv_CustomSystem_DescribeSized(system, text, sizeof text);
    Qzconv_CustomSystem_GetNameSized(system, text, sizeof text);
    Qzconv_CustomSystem_GetNoteSized(system, text, sizeof text);
    for (int i = -1; i <= 13; ++i) {
        double v;
        Qzconv_CustomSystem_GetPar(system, i, &v);
    }
}

// A system from the input and geographic WGS84 (catalogue datum 1 or the
// first one there is): a conversion both ways.
void UseSystem(int system)
{
    DescribeSystem(system);
    const int geo = Qzconv_CustomSystem_New();
    Qzconv_CustomSystem_SetupGEO(geo, 1);
    const int conversion = Qzconv_Conversion_New();
    Qzconv_Conversion_SetInputCustomSystem(conversion, system);
    Qzconv_Conversion_SetOutputCustomSystem(conversion, geo);
    Convert(conversion);
    Qzconv_Conversion_SetInputCustomSystem(conversion, geo);
    Qzconv_Conversion_SetOutputCustomSystem(conversion, system);
    Convert(conversion);
    Qzconv_Conversion_Delete(conversion);
    Qzconv_CustomSystem_Delete(geo);
}

void WriteSeeds(const fs::path& out)
{
    if (!Qzconv_Init()) std::abort();
    const int utm = Qzconv_CustomSystem_New();
    Qzconv_CustomSystem_SetupUTM(utm, 32, 1, 1);
    Qzconv_CustomSystem_SetName(utm, "UTM 32 nord");
    Qzconv_CustomSystem_SetNote(utm, "sistema di prova");
    const int lcc = Qzconv_CustomSystem_New();
    Qzconv_CustomSystem_SetupLAMBERTCC_dd(lcc, 43.0, 47.0, 12.0, 40.0, 500000.0, 0.0, 1);
    const int tm = Qzconv_CustomSystem_New();
    Qzconv_CustomSystem_SetupTM_dd(tm, 0.9996, 9.0, 0.0, 1500000.0, 0.0, 1);
    if (kKind == "qzs") {
        int n = 0;
        for (int system : {utm, lcc, tm})
            if (!Qzconv_CustomSystem_Write(system, (out / ("system-" + std::to_string(++n))).c_str())) std::abort();
    } else if (kKind == "qzc") {
        const int conversion = Qzconv_Conversion_New();
        Qzconv_Conversion_SetInputCustomSystem(conversion, utm);
        Qzconv_Conversion_SetOutputCustomSystem(conversion, lcc);
        if (!Qzconv_Conversion_Write(conversion, (out / "utm-to-lambert").c_str())) std::abort();
        Qzconv_Conversion_SetInputCustomSystem(conversion, tm);
        if (!Qzconv_Conversion_Write(conversion, (out / "tm-to-lambert").c_str())) std::abort();
    }
}

bool Initialised()
{
    static const bool ok = Qzconv_Init() != 0;
    return ok;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fz::WriteSeedsIfAsked(WriteSeeds);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const fs::path file = fz::Folder() / ("in." + kKind);
    const fs::path again = fz::Folder() / ("again." + kKind);
    fz::WriteFile(file, bytes);
    if (kKind == "catalogue") {
#ifdef QZCONV_FUZZ_CATALOGUE
        // Every input starts from the shipped catalogue, whatever the last one left.
        if (!Qzconv_InitEx(QZCONV_FUZZ_CATALOGUE, "")) std::abort();
#endif
        if (!Qzconv_InitEx(file.c_str(), "")) return 0;
        for (int id : {1, 2, 3, 32632, 3003, 4326}) {
            const int system = Qzconv_CustomSystem_New();
            if (Qzconv_CustomSystem_SetupEXISTING(system, id)) UseSystem(system);
            Qzconv_CustomSystem_Delete(system);
        }
        for (int zone : {32, 33}) {
            const int system = Qzconv_CustomSystem_New();
            if (Qzconv_CustomSystem_SetupUTM(system, zone, 1, 2)) UseSystem(system);
            Qzconv_CustomSystem_Delete(system);
        }
        return 0;
    }
    if (!Initialised()) return 0;
    if (kKind == "qzs") {
        const int system = Qzconv_CustomSystem_New();
        if (Qzconv_CustomSystem_Read(system, file.c_str())) {
            UseSystem(system);
            // What was read is written and read back.
            if (!Qzconv_CustomSystem_Write(system, again.c_str())) std::abort();
            const int back = Qzconv_CustomSystem_New();
            if (!Qzconv_CustomSystem_Read(back, again.c_str())) std::abort();
            Qzconv_CustomSystem_Delete(back);
        }
        Qzconv_CustomSystem_Delete(system);
    } else {
        const int conversion = Qzconv_Conversion_New();
        if (Qzconv_Conversion_Read(conversion, file.c_str())) {
            Convert(conversion);
            if (!Qzconv_Conversion_Write(conversion, again.c_str())) std::abort();
            const int back = Qzconv_Conversion_New();
            if (!Qzconv_Conversion_Read(back, again.c_str())) std::abort();
            Qzconv_Conversion_Delete(back);
        }
        Qzconv_Conversion_Delete(conversion);
    }
    return 0;
}
