// Any bytes as a labels theme (".lbl") and as the label text file a theme is
// imported from: the input holds the two files one after the other
// (FuzzFiles.h). The theme is read record by record, a label's adjustment is
// written back (only over a file that read whole), and the text file is
// converted into a new theme; then the theme's files are removed, which must
// touch nothing outside its texture folder.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "FuzzFiles.h"
#include "Labels.h"

namespace {

const char* const kThemes[] = {
    "? ? 12.5 0 255 65280 200 3 1.5 0.5 0.25 7\nVia Roma\nseconda riga\n"
    "10 20 30 40 5 45 1 1 2 3 4 5 0.5\nPiazza\n\n1 2 3 4 5 6 7 8 9 10 11 12\n",
    "img1.bmp img2.bmp 1 -1 1 2 3 4 5 6 7 8\nA\nB\n0 0 1 1 1 1 1 1 1 1 1 1 1\n",
    "? ? 1 1 0 0 0 0 0 0 0 0\nx\ny\nnot numbers\ntrailing\n",
};
const char* const kTexts[] = {
    "Via Roma\n10 20 30 40 5 45 1 2 3 4 5 0.75\nseconda\n",
    "Uno\n1 2 3 4 5 6 7 8 9 10 11\nDue\nTre\n4 5 6 7 8 9 1 1 1 1 1 2\nQuattro\n",
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    vortana::fuzz::WriteSeedsIfAsked([](const std::filesystem::path& dir) {
        int i = 0;
        for (const char* theme : kThemes)
            for (const char* text : kTexts)
                vortana::fuzz::WriteFile(dir / ("labels" + std::to_string(i++)),
                                         vortana::fuzz::JoinParts({theme, text}));
    });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const auto parts = vortana::fuzz::SplitInput(data, size, 2);
    const std::filesystem::path& folder = vortana::fuzz::Folder();
    vortana::fuzz::ClearFolder();
    std::filesystem::create_directories(folder / "Labels" / "Texture");
    const std::filesystem::path theme = folder / "Labels" / "t.lbl";
    vortana::fuzz::WriteFile(theme, parts[0]);
    vortana::fuzz::WriteFile(folder / "labels.txt", parts[1]);
    vortana::fuzz::WriteFile(folder / "Labels" / "Texture" / "img1.bmp", "kept unless named");

    if (std::FILE* fp = std::fopen(theme.c_str(), "r")) {
        CLabelsHeader header;
        std::vector<CLabelRecord> records;
        if (ReadLabelsHeader(fp, header))
            for (CLabelRecord r; ReadLabelRecord(fp, r) && records.size() < 100000;) records.push_back(r);
        std::fclose(fp);
    }
    CLabels labels;
    labels.AdjustLabel(folder.c_str(), "t", 0, 0.5);
    labels.AdjustLabel(folder.c_str(), "t", 1 + int(size % 3), -1.0);
    labels.Import(folder.c_str(), (folder / "labels.txt").c_str(), "imported", 1.0, 0, 1, 2, 3, 4, 5, 6, 7, 8, 0.5, 0.5,
                  0.5, nullptr, nullptr, 9);
    if (std::FILE* fp = std::fopen((folder / "Labels" / "imported.lbl").c_str(), "r")) {
        // What the import wrote reads back.
        CLabelsHeader header;
        if (!ReadLabelsHeader(fp, header)) __builtin_trap();
        std::fclose(fp);
    }
    CLabels::RemoveThemeFiles(folder.c_str(), "t");
    CLabels::RemoveThemeFiles(folder.c_str(), "imported");
    if (!std::filesystem::is_directory(folder / "Labels" / "Texture")) __builtin_trap();
    return 0;
}
