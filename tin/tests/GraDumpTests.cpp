// gradump on text files holding the records that readers skip: every other
// record is printed, the skipped ones are named on standard error, and the
// run succeeds because the file was read to its end.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace fs = std::filesystem;

namespace {

// Runs the gradump program as a child process on small text files and checks its exit status and
// both output streams. The fixture gives each test a folder of its own; Gradump writes the input
// there, sends the two streams to files beside it and returns their contents as strings. Those
// files are reused by the next run in the same test, so a DumpRun holds copies, not paths.
struct DumpRun {
    int status;
    std::string out, err;
};

std::string Slurp(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

DumpRun Gradump(const fs::path& folder, const std::string& text)
{
    const fs::path input = folder / "in.gra", out = folder / "out.txt", err = folder / "err.txt";
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // input before the command opens it.
    std::ofstream(input, std::ios::binary) << text;
    const std::string command = std::string(GRADUMP_PATH) + " '" + input.string() + "' > '" + out.string() +
                                "' 2> '" + err.string() + "'";
    const int raw = std::system(command.c_str());
    // system() returns a wait status, not an exit code; -1 stands for a run that did not exit
    // normally, so it cannot match the expected 0.
    return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, Slurp(out), Slurp(err)};
}

class GraDump : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Process id plus test name keeps test processes running at the same time out of each
        // other's folders.
        m_folder = fs::temp_directory_path() / ("gradump_" + std::to_string(::getpid()) + "_" +
                                                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(m_folder);
    }
    void TearDown() override
    {
        std::error_code ec;
        fs::remove_all(m_folder, ec);
    }
    fs::path m_folder;
};

TEST_F(GraDump, RecordsAfterSkippedOnesArePrinted)
{
    struct Case {
        const char* name;
        std::string file;
        const char* skippedWord;  // named on standard error, or none
    };
    const std::string face = "FACE 3\n0 0 0\n1 0 0\n0 1 0\n";
    // Each file ends in the same FACE, so finding it shows that reading resumed at the right line.
    // In the last case three points allow indices 0 to 2, and 7 is out of range.
    const Case cases[] = {
        {"TEXT between COLOR and FACE", "COLOR 255 0 0 255\nTEXT a note\n" + face, nullptr},
        {"TEXTURE with a path alone", "COLOR 255 0 0 255\nTEXTURE tree.png\n" + face, "TEXTURE"},
        {"TRISET with an index past its points", "COLOR 255 0 0 255\nTRISET 3 1\n0 0 0\n1 0 0\n0 1 0\n0 1 7\n" + face,
         "TRISET"},
    };
    for (const Case& c : cases) {
        const DumpRun r = Gradump(m_folder, c.file);
        EXPECT_EQ(r.status, 0) << c.name << "\n" << r.err;
        EXPECT_EQ(r.out.find("COLOR 255 0 0 255"), 0u) << c.name << "\n" << r.out;
        EXPECT_NE(r.out.find("FACE"), std::string::npos) << c.name << "\n" << r.out;
        if (c.skippedWord) {
            EXPECT_NE(r.err.find(std::string("(") + c.skippedWord + ") skipped"), std::string::npos) << c.name << r.err;
        }
    }
    // The reserved TEXT record is shown where it stands.
    const DumpRun r = Gradump(m_folder, cases[0].file);
    // A missing TEXT fails here too, since npos is larger than any position.
    EXPECT_LT(r.out.find("TEXT\n"), r.out.find("FACE"));
    EXPECT_TRUE(r.err.empty()) << r.err;
}

}  // namespace
