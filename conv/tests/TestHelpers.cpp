/*
 * Turns hex dumps into bytes and back, builds length-prefixed texts, reads and writes whole files,
 * and sets up the scratch folder and catalogue that tests rely on. Apart from the folder and the
 * catalogue load, the functions keep no state between calls.
 */
#include "TestHelpers.h"

#include "Catalogue.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <fstream>

namespace qztest {

std::vector<uint8_t> Hex(const std::string& text)
{
    std::vector<uint8_t> out;
    std::string digits;
    for (char c : text)
        if (std::isxdigit(static_cast<unsigned char>(c))) digits += c;
    // Digits are paired after everything else is dropped, so grouping does not matter: "0 1ff"
    // gives 01 ff. A lone last digit is ignored.
    for (size_t i = 0; i + 1 < digits.size(); i += 2)
        out.push_back(static_cast<uint8_t>(std::stoi(digits.substr(i, 2), nullptr, 16)));
    return out;
}

std::string ToHex(const std::vector<uint8_t>& bytes)
{
    std::string s;
    char buf[4];
    for (uint8_t b : bytes) {
        std::snprintf(buf, sizeof buf, "%02x ", b);
        s += buf;
    }
    return s;
}

std::vector<uint8_t> ShortText(const std::string& s)
{
    std::vector<uint8_t> out;
    out.reserve(s.size() + 1);
    // The length must fit one byte, so the text may have at most 255 bytes.
    out.push_back(static_cast<uint8_t>(s.size()));
    for (char c : s) out.push_back(static_cast<uint8_t>(c));
    return out;
}

void Append(std::vector<uint8_t>& to, const std::vector<uint8_t>& more) { to.insert(to.end(), more.begin(), more.end()); }

std::vector<uint8_t> ReadBytes(const std::filesystem::path& p)
{
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void WriteBytes(const std::filesystem::path& p, const std::vector<uint8_t>& bytes)
{
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

std::filesystem::path ScratchFolder(const std::string& name)
{
    const char* home = std::getenv("VORTANA3D_HOME");
    std::filesystem::path p = std::filesystem::path(home ? home : "/tmp") / "scratch" / name;
    // Clearing first keeps files of an earlier run out of the test.
    std::filesystem::remove_all(p);
    std::filesystem::create_directories(p);
    return p;
}

void LoadBuiltCatalogue()
{
    // A failed ASSERT_EQ returns only from this function; the calling test runs on.
    ASSERT_EQ(qzconv::Catalogue::Instance().Load(QZCONV_TEST_CATALOGUE, "7vok52"), 1);
}

}  // namespace qztest
