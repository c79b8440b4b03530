// The viewpoint file types: the class-root values and the user's desktop
// entries, checked with the desktop's own tools in a data folder of the
// test's own.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "ControlRegistry.h"
#include "FileTypes.h"
#include "Home.h"
#include "RunCommand.h"

namespace fs = std::filesystem;

namespace {

std::string ReadAll(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Undoes the desktop-entry string escapes, then the quoting of one argument
// (what a desktop reads from the Exec value).
std::string UnquoteExecArgument(const std::string& value)
{
    // Two layers come off in the reverse of the order they were put on. For the path /opt/a\b the
    // value holds four backslashes: this pass makes them two, and the argument loop below makes
    // them one.
    std::string s;
    for (size_t i = 0; i < value.size(); ++i) {
        if (value[i] == '\\' && i + 1 < value.size()) {
            const char n = value[++i];
            s += n == 'n' ? '\n' : n == 't' ? '\t' : n == 'r' ? '\r' : n;
        } else if (value[i] == '%' && i + 1 < value.size() && value[i + 1] == '%') {
            s += '%';
            ++i;
        } else {
            s += value[i];
        }
    }
    EXPECT_EQ(s.front(), '"');
    std::string arg;
    // Starts past the opening quote and stops at the first unescaped one, so a quote inside the
    // path, still carrying its backslash here, does not end the argument.
    size_t i = 1;
    for (; i < s.size() && s[i] != '"'; ++i) {
        if (s[i] == '\\') ++i;
        arg += s[i];
    }
    // The field code must stay outside the quotes. Its single percent sign survived the first
    // pass, which joins doubled ones only.
    EXPECT_EQ(s.substr(i), "\" %f");
    return arg;
}

TEST(FileTypes, ExecLineQuotesAndEscapes)
{
    struct Case {
        const char* path;
        const char* exec;
    };
    const Case cases[] = {
        {"/opt/vortana/Vortana3D", "\"/opt/vortana/Vortana3D\" %f"},
        {"/opt/my apps/Vortana3D", "\"/opt/my apps/Vortana3D\" %f"},
        {"/opt/100%/Vortana3D", "\"/opt/100%%/Vortana3D\" %f"},
        {"/opt/say \"hi\"/V", "\"/opt/say \\\\\"hi\\\\\"/V\" %f"},
        {"/opt/a\\b/$x`y", "\"/opt/a\\\\\\\\b/\\\\$x\\\\`y\" %f"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(DesktopExecLine(c.path), c.exec) << c.path;
        // The round trip checks the expected strings themselves: an escape wrong in both the table
        // and the function would not give the path back.
        EXPECT_EQ(UnquoteExecArgument(DesktopExecLine(c.path)), c.path);
    }
}

TEST(FileTypes, RegistrationWritesOnceAndTheDesktopKnowsTheType)
{
    const fs::path data = vortana::HomeFolder() / "xdg data";
    // Data left by an earlier run would make the first registration find its files in place and
    // report nothing written.
    fs::remove_all(data);
    // The space and the percent sign make the two formats differ: the class-root command keeps
    // 100% as it is, while the Exec line doubles it to 100%%.
    const std::string program = "/opt/my apps/100%/Vortana3D";
    const FileTypeWrites first = RegisterFileTypesFor(program, data);
    EXPECT_TRUE(first.mimeWritten);
    EXPECT_TRUE(first.desktopWritten);

    std::string v;
    ASSERT_TRUE(vortana::com::GetClassesRootValue(".v3d", &v));
    EXPECT_EQ(v, "Vortana3D.Position");
    ASSERT_TRUE(vortana::com::GetClassesRootValue(".ski", &v));
    EXPECT_EQ(v, "Vortana3D.Position");
    ASSERT_TRUE(vortana::com::GetClassesRootValue("Vortana3D.Position", &v));
    EXPECT_EQ(v, "Vortana3D position");
    ASSERT_TRUE(vortana::com::GetClassesRootValue("Vortana3D.Position\\shell\\open\\command", &v));
    EXPECT_EQ(v, "\"" + program + "\" \"%1\"");
    ASSERT_TRUE(vortana::com::GetClassesRootValue("Vortana3D.Position\\DefaultIcon", &v));
    EXPECT_EQ(v, program + ",0");

    const std::string entry = ReadAll(data / "applications" / "vortana3d-position.desktop");
    EXPECT_NE(entry.find("MimeType=application/x-vortana3d-position;\n"), std::string::npos) << entry;
    EXPECT_NE(entry.find("Exec=\"/opt/my apps/100%%/Vortana3D\" %f\n"), std::string::npos) << entry;

    // A second start rewrites nothing.
    const auto mimeTime = fs::last_write_time(data / "mime" / "packages" / "vortana3d-position.xml");
    const FileTypeWrites second = RegisterFileTypesFor(program, data);
    EXPECT_FALSE(second.mimeWritten);
    EXPECT_FALSE(second.desktopWritten);
    EXPECT_FALSE(second.mimeDatabaseUpdated);
    // Compares the file's own time as well, so the test does not rest on the returned flags alone.
    EXPECT_EQ(fs::last_write_time(data / "mime" / "packages" / "vortana3d-position.xml"), mimeTime);

    // Asked only here, so that the checks above also run on a machine without these tools.
    if (std::system("command -v xdg-mime >/dev/null 2>&1 && command -v mimetype >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "xdg-mime or mimetype missing (packages xdg-utils, libfile-mimeinfo-perl)";
    // The query below reads the compiled MIME database, so it can't succeed unless the first
    // registration updated it.
    ASSERT_TRUE(first.mimeDatabaseUpdated);
    const fs::path sample = vortana::HomeFolder() / "x.v3d";
    // The temporary stream closes at the end of this statement, so the text is on disk before the
    // command reads the file.
    std::ofstream(sample) << "viewpoint";
    // XDG_DATA_HOME points the lookup at the test's folder, and the single quotes keep "xdg data"
    // one word for the shell. Error output is joined in, so a failing tool shows its message in
    // the comparison.
    const std::string type = vortana::test::RunCommand("XDG_DATA_HOME='" + data.string() +
                                                       "' xdg-mime query filetype '" + sample.string() + "' 2>&1");
    EXPECT_EQ(type, "application/x-vortana3d-position\n");
}

}  // namespace
