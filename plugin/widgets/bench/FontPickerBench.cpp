// The font picker's fill over 2,000 font files of 2,000 families (copies
// of the installed TrueType files with their family names renumbered),
// beside fontconfig's own fc-list listing the same fonts, in one run. The
// fonts are the only ones fontconfig sees (a configuration of the run's
// own), cached before anything is timed.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QFontDatabase>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <unistd.h>

#include "DrawnRules.h"
#include "FontFaceCombo.h"

namespace fs = std::filesystem;

namespace {

constexpr int kFiles = 2000;

uint32_t Be32(const std::vector<uint8_t>& b, size_t at)
{
    return uint32_t(b[at]) << 24 | uint32_t(b[at + 1]) << 16 | uint32_t(b[at + 2]) << 8 | b[at + 3];
}
uint16_t Be16(const std::vector<uint8_t>& b, size_t at) { return static_cast<uint16_t>(b[at] << 8 | b[at + 1]); }

// Rewrites the last four characters of every family name (name ids 1 and
// 16) with the number, in place; false when the file has no usable names.
bool Renumber(std::vector<uint8_t>& font, int number)
{
    if (font.size() < 12) return false;
    const uint16_t tables = Be16(font, 4);
    for (uint16_t t = 0; t < tables; ++t) {
        const size_t entry = 12 + size_t(t) * 16;
        if (entry + 16 > font.size()) return false;
        if (Be32(font, entry) != 0x6E616D65u) continue;  // "name"
        const size_t table = Be32(font, entry + 8);
        if (table + 6 > font.size()) return false;
        const uint16_t count = Be16(font, table + 2), strings = Be16(font, table + 4);
        bool any = false;
        char digits[8];
        std::snprintf(digits, sizeof digits, "%04d", number % 10000);
        for (uint16_t r = 0; r < count; ++r) {
            const size_t rec = table + 6 + size_t(r) * 12;
            if (rec + 12 > font.size()) return false;
            const uint16_t platform = Be16(font, rec), id = Be16(font, rec + 6);
            const uint16_t length = Be16(font, rec + 8), offset = Be16(font, rec + 10);
            if (id != 1 && id != 16) continue;
            const size_t at = table + strings + offset;
            const bool wide = platform == 0 || platform == 3;
            const size_t chars = wide ? length / 2 : length;
            if (chars < 6 || at + length > font.size()) continue;
            for (int k = 0; k < 4; ++k) {
                const size_t c = chars - 4 + size_t(k);
                if (wide) {
                    font[at + 2 * c] = 0;
                    font[at + 2 * c + 1] = static_cast<uint8_t>(digits[k]);
                } else {
                    font[at + c] = static_cast<uint8_t>(digits[k]);
                }
            }
            any = true;
        }
        return any;
    }
    return false;
}

struct Fonts {
    fs::path root;
    bool ready = false;
};

// The folder of 2,000 renamed copies and a fontconfig configuration that
// sees only them; the cache is built here, outside the timings.
const Fonts& MakeFonts()
{
    static Fonts fonts = [] {
        Fonts f;
        f.root = fs::temp_directory_path() / ("font-picker-bench-" + std::to_string(::getpid()));
        fs::create_directories(f.root / "fonts");
        fs::create_directories(f.root / "cache");
        std::vector<std::vector<uint8_t>> sources;
        for (const char* dir : {"/usr/share/fonts/truetype/dejavu", "/usr/share/fonts/truetype/liberation"}) {
            std::error_code ec;
            for (const auto& e : fs::directory_iterator(dir, ec))
                if (e.path().extension() == ".ttf") {
                    std::ifstream in(e.path(), std::ios::binary);
                    sources.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
                }
        }
        if (sources.empty()) return f;
        int written = 0;
        for (int i = 0; written < kFiles && i < kFiles * 4; ++i) {
            std::vector<uint8_t> font = sources[size_t(i) % sources.size()];
            if (!Renumber(font, written)) continue;
            std::ofstream out(f.root / "fonts" / ("f" + std::to_string(written) + ".ttf"), std::ios::binary);
            out.write(reinterpret_cast<const char*>(font.data()), std::streamsize(font.size()));
            ++written;
        }
        std::ofstream conf(f.root / "fonts.conf");
        conf << "<?xml version=\"1.0\"?>\n<!DOCTYPE fontconfig SYSTEM \"fonts.dtd\">\n<fontconfig>\n<dir>"
             << (f.root / "fonts").string() << "</dir>\n<cachedir>" << (f.root / "cache").string()
             << "</cachedir>\n</fontconfig>\n";
        conf.close();
        ::setenv("FONTCONFIG_FILE", (f.root / "fonts.conf").c_str(), 1);
        f.ready = written == kFiles && std::system("fc-cache >/dev/null 2>&1") == 0;
        return f;
    }();
    return fonts;
}

void FillFontPicker(benchmark::State& state)
{
    if (!MakeFonts().ready) {
        state.SkipWithError("no font files to copy");
        return;
    }
    CFontFaceCombo combo;
    size_t faces = 0;
    for (auto _ : state) {
        combo.FillFaces();
        faces = static_cast<size_t>(combo.count());
    }
    state.counters["faces"] = static_cast<double>(faces);
    state.counters["files"] = static_cast<double>(CInstalledFontList().Size());
}

// fontconfig's own tool listing the same fonts' families and files.
void FcListSameFonts(benchmark::State& state)
{
    if (!MakeFonts().ready) {
        state.SkipWithError("no font files to copy");
        return;
    }
    for (auto _ : state) {
        if (std::system("fc-list : family file >/dev/null 2>&1") != 0) state.SkipWithError("fc-list failed");
    }
}

BENCHMARK(FillFontPicker)->Unit(benchmark::kMillisecond);
BENCHMARK(FcListSameFonts)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // The fonts exist before Qt reads the font configuration.
    MakeFonts();
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::error_code ec;
    fs::remove_all(MakeFonts().root, ec);
    return 0;
}
