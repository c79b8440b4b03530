/*
 * Checks that annotation lists come back from an .ant file after saving, and how the reader treats
 * short, long, empty, missing and malformed input. An annotation takes three lines: its text, a
 * line of numbers, its font. One list is reused for the loads, so the size checks after the first
 * also show that the earlier content is gone.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "Testi.h"

namespace fs = std::filesystem;

TEST(Annotations, RoundTripAndTolerantReading)
{
    const fs::path dir = fs::temp_directory_path() / "ant";
    fs::create_directories(dir);
    CListaTesti out;
    out.Aggiungi(CTesto("Via Roma", 1.5, 2.25, 11.5, 2.25, 3, 2, 0.5, "Arial", 7, 1, 0, 5, 0), 1);
    out.Aggiungi(CTesto("Citt\xC3\xA0", -4, 8, -2, 9, 10, 1, 0, "Times New Roman", 0, 0, 1, 0, 1), 1);
    const fs::path path = dir / "labels.ant";
    ASSERT_EQ(out.SaveToAnt(path.c_str()), -1);

    CListaTesti in;
    ASSERT_EQ(in.LoadFromAnt(path.c_str()), -1);
    ASSERT_EQ(in.GetSize(), 2);
    const CTesto& a = *in.GetTesto(1);
    EXPECT_STREQ(a.Testo.c_str(), "Via Roma");
    EXPECT_DOUBLE_EQ(a.Y1, 2.25);
    EXPECT_DOUBLE_EQ(a.ValoreB, 2);
    EXPECT_EQ(a.ValoreD, 7u);
    EXPECT_EQ(a.Flag3, 1);  // stored as 1
    EXPECT_STREQ(in.GetTesto(2)->Font.c_str(), "Times New Roman");
    // The extent covers both end points of both texts: -4 and 9 come from the second, 11.5 from
    // the first.
    EXPECT_EQ(in.Estensione.xmin, -4);
    EXPECT_EQ(in.Estensione.xmax, 11.5);
    EXPECT_EQ(in.Estensione.ymax, 9);

    // Eleven values: B is 1. A last line without a break keeps its font whole.
    { std::ofstream(dir / "eleven.ant") << "Testo\n0 0 10 0 10 0 0 0 0 0 0\nArial"; }
    ASSERT_EQ(in.LoadFromAnt((dir / "eleven.ant").c_str()), -1);
    ASSERT_EQ(in.GetSize(), 1);
    EXPECT_DOUBLE_EQ(in.GetTesto(1)->ValoreB, 1);
    EXPECT_STREQ(in.GetTesto(1)->Font.c_str(), "Arial");

    // A line past 1023 characters is read whole: the rhythm holds.
    { std::ofstream(dir / "long.ant") << std::string(3000, 'x') << "\n0 0 1 1 10 0 0 0 0 0 0 1\nArial\nB\n0 0 2 2 10 0 0 0 0 0 0 1\nArial\n"; }
    // If the text were split, its pieces would count as extra lines and shift every later group of
    // three.
    ASSERT_EQ(in.LoadFromAnt((dir / "long.ant").c_str()), -1);
    EXPECT_EQ(in.GetSize(), 2);

    { std::ofstream(dir / "empty.ant"); }
    EXPECT_EQ(in.LoadFromAnt((dir / "empty.ant").c_str()), -1);
    EXPECT_EQ(in.GetSize(), 0);
    EXPECT_EQ(in.LoadFromAnt((dir / "none.ant").c_str()), -2);
    { std::ofstream(dir / "broken.ant") << "A\n0 0 1 1 10 0 0 0 0 0 0 1\nArial\nB\nnot numbers\nArial\n"; }
    // A bad number line costs only its own annotation; the load still succeeds.
    EXPECT_EQ(in.LoadFromAnt((dir / "broken.ant").c_str()), -1);
    EXPECT_EQ(in.GetSize(), 1);
}
