// Deciphering a stored blob file, checked against OpenSSL's Blowfish fed the
// same blocks with their halves byte-swapped (it reads halves big-endian).
#define OPENSSL_SUPPRESS_DEPRECATED
#include <gtest/gtest.h>
#include <openssl/blowfish.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include "BlobRecord.h"
#include "Blowfish.h"
#include "ServerTestSupport.h"

namespace fs = std::filesystem;
using namespace plxtest;

namespace {

// Checks DecipherFile against a second Blowfish implementation and then against CBlowfish's own
// Encrypt. For each size a patterned file is written, deciphered to another file, and compared
// with what this helper makes of the same bytes. The helper works on its own copy of the data and
// turns the bytes of each half around before and after the library call. The test ends with
// sources and targets that cannot be opened.
std::string openSslDecipher(const std::string& key, std::string data)
{
    BF_KEY k;
    BF_set_key(&k, static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(key.data()));
    auto swapHalves = [](unsigned char* b) {
        std::swap(b[0], b[3]);
        std::swap(b[1], b[2]);
        std::swap(b[4], b[7]);
        std::swap(b[5], b[6]);
    };
    // Only full blocks are touched: with 20 bytes the blocks start at 0 and 8, and bytes 16 to 19
    // stay as they are.
    for (size_t i = 0; i + 8 <= data.size(); i += 8) {
        unsigned char* b = reinterpret_cast<unsigned char*>(data.data()) + i;
        unsigned char out[8];
        swapHalves(b);
        BF_ecb_encrypt(b, out, &k, BF_DECRYPT);
        swapHalves(out);
        std::memcpy(b, out, 8);
    }
    return data;
}

}  // namespace

TEST(DecipherTest, WholeBlocksDecipheredTheRestCopied)
{
    const fs::path dir = vortana::DataFolder() / "decipher";
    fs::create_directories(dir);
    const std::string key = "chiave di prova";
    const CBlowfish bf(reinterpret_cast<const unsigned char*>(key.data()), static_cast<int>(key.size()));
    // The sizes cover two blocks and 4 bytes, exact blocks, less than one block, an empty file,
    // and 512 blocks with 3 bytes left over.
    for (size_t size : {20u, 16u, 7u, 0u, 4099u}) {
        std::string data(size, '\0');
        // The bytes run 3, 94, 185, 20 and so on; as 91 is odd, they repeat only after 256, so a
        // shifted or lost block shows.
        for (size_t i = 0; i < size; ++i) data[i] = static_cast<char>(i * 91 + 3);
        std::ofstream(dir / "in.bin", std::ios::binary) << data;
        ASSERT_EQ(DecipherFile(bf, (dir / "in.bin").c_str(), (dir / "out.bin").c_str()), 1) << size;
        const std::string out = ReadFile(dir / "out.bin");
        ASSERT_EQ(out.size(), size);
        const size_t whole = size - size % 8;
        EXPECT_EQ(out.substr(whole), data.substr(whole)) << size;  // the tail is copied
        // Sizes 7 and 0 have no whole block; both parts would be empty and equal.
        if (whole) {
            EXPECT_NE(out.substr(0, whole), data.substr(0, whole));
        }
        EXPECT_EQ(out, openSslDecipher(key, data)) << size;
        // Enciphering the whole blocks again gives back the source.
        std::string back = out;
        bf.Encrypt(reinterpret_cast<unsigned char*>(back.data()), whole);
        EXPECT_EQ(back, data);
    }
    // A missing source writes nothing; an unwritable target answers 0 and
    // leaves no half file.
    fs::remove(dir / "none.out");
    EXPECT_EQ(DecipherFile(bf, (dir / "missing.bin").c_str(), (dir / "none.out").c_str()), 0);
    EXPECT_FALSE(fs::exists(dir / "none.out"));
    EXPECT_EQ(DecipherFile(bf, (dir / "in.bin").c_str(), (dir / "no" / "such" / "out.bin").c_str()), 0);
    // A folder in the target's place cannot be opened for writing, and clearing up after the
    // failure must not remove it.
    fs::create_directories(dir / "adir");
    EXPECT_EQ(DecipherFile(bf, (dir / "in.bin").c_str(), (dir / "adir").c_str()), 0);
    EXPECT_TRUE(fs::is_directory(dir / "adir"));
}
