// The block cipher against the published test vectors, its little-endian
// block convention and the buffer operations.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <gtest/gtest.h>
#include <openssl/blowfish.h>

#include <cstring>
#include <random>
#include <string>

#include "Blowfish.h"

namespace {

// Most significant byte first: i = 0 shifts by 56, i = 7 by 0, so 0x0123456789ABCDEF gives the
// bytes 01 23 45 67 89 AB CD EF. Keys and blocks thus appear in the order in which the vectors are
// written.
std::string bytesOf(uint64_t v)
{
    std::string s(8, '\0');
    for (int i = 0; i < 8; ++i) s[i] = static_cast<char>(v >> (56 - 8 * i));
    return s;
}

}  // namespace

TEST(BlowfishTest, PublishedVectorsOnTheWords)
{
    struct Vector {
        uint64_t key, plain, cipher;
    } vectors[] = {
        {0x0000000000000000ull, 0x0000000000000000ull, 0x4EF997456198DD78ull},
        {0xFFFFFFFFFFFFFFFFull, 0xFFFFFFFFFFFFFFFFull, 0x51866FD5B85ECB8Aull},
        {0x3000000000000000ull, 0x1000000000000001ull, 0x7D856F9A613063F2ull},
        {0x1111111111111111ull, 0x1111111111111111ull, 0x2466DD878B963C9Dull},
        {0x0123456789ABCDEFull, 0x1111111111111111ull, 0x61F9C3802281B096ull},
        {0xFEDCBA9876543210ull, 0x0123456789ABCDEFull, 0x0ACEAB0FC6A0A28Dull},
    };
    for (const Vector& v : vectors) {
        const std::string key = bytesOf(v.key);
        const CBlowfish bf(reinterpret_cast<const unsigned char*>(key.data()), 8);
        // The high half of the block is the left word and the low half the right one.
        uint32_t l = static_cast<uint32_t>(v.plain >> 32), r = static_cast<uint32_t>(v.plain);
        bf.EncryptBlock(l, r);
        EXPECT_EQ((static_cast<uint64_t>(l) << 32) | r, v.cipher) << std::hex << v.key;
        // Both calls work in place, so this deciphers the words just produced and must bring back
        // the plain text.
        bf.DecryptBlock(l, r);
        EXPECT_EQ((static_cast<uint64_t>(l) << 32) | r, v.plain);

        // On a buffer the halves are little-endian: the vector holds once the
        // bytes of each half are reversed.
        auto swapHalves = [](std::string s) {
            std::swap(s[0], s[3]);
            std::swap(s[1], s[2]);
            std::swap(s[4], s[7]);
            std::swap(s[5], s[6]);
            return s;
        };
        // The bytes 01 23 45 67 become 67 45 23 01, which Encrypt reads little-endian as the word
        // 0x01234567. Its output is stored the same way round, hence the second swap before
        // comparing.
        std::string buffer = swapHalves(bytesOf(v.plain));
        ASSERT_TRUE(bf.Encrypt(reinterpret_cast<unsigned char*>(buffer.data()), 8));
        EXPECT_EQ(swapHalves(buffer), bytesOf(v.cipher));
        std::string direct = bytesOf(v.plain);
        bf.Encrypt(reinterpret_cast<unsigned char*>(direct.data()), 8);
        // The three values left out have four equal bytes in each half, so both byte orders read
        // the same words and the unswapped buffer would give the published cipher after all.
        if (v.plain != 0 && v.plain != ~0ull && v.plain != 0x1111111111111111ull) {
            EXPECT_NE(direct, bytesOf(v.cipher));  // big-endian reading is not this class's contract
        }
    }
}

TEST(BlowfishTest, BufferRules)
{
    // The array also holds a terminating zero; the length of 26 keeps it out of the key.
    const unsigned char key[] = "a longer key of 26 letters";
    const CBlowfish bf(key, 26);
    unsigned char twelve[12];
    for (int i = 0; i < 12; ++i) twelve[i] = static_cast<unsigned char>(i);
    unsigned char copy[12];
    std::memcpy(copy, twelve, 12);
    // Twelve bytes are one whole block and half of another. The length must be refused before
    // anything is written: enciphering the first block and then failing would show in the memcmp
    // below.
    EXPECT_FALSE(bf.Encrypt(twelve, 12));
    EXPECT_FALSE(bf.Decrypt(twelve, 12));
    EXPECT_EQ(std::memcmp(twelve, copy, 12), 0);
    // No blocks at all counts as success, not as a bad length.
    EXPECT_TRUE(bf.Encrypt(twelve, 0));
    for (size_t n : {8u, 16u, 64u, 1000u}) {
        std::string data(n, '\0');
        // The factor 37 is odd, so the byte values repeat only after 256 positions and
        // neighbouring blocks differ.
        for (size_t i = 0; i < n; ++i) data[i] = static_cast<char>(i * 37 + 11);
        std::string work = data;
        ASSERT_TRUE(bf.Encrypt(reinterpret_cast<unsigned char*>(work.data()), n));
        EXPECT_NE(work, data);
        ASSERT_TRUE(bf.Decrypt(reinterpret_cast<unsigned char*>(work.data()), n));
        EXPECT_EQ(work, data);
    }
    // Each block on its own: equal blocks encipher alike.
    std::string twoBlocks(16, 'x');
    bf.Encrypt(reinterpret_cast<unsigned char*>(twoBlocks.data()), 16);
    EXPECT_EQ(twoBlocks.substr(0, 8), twoBlocks.substr(8));
}

TEST(BlowfishTest, HexText)
{
    const unsigned char key[] = "k";
    const CBlowfish bf(key, 1);
    // 32 characters are four blocks, and each byte gives two upper-case digits, so 64 in all.
    const std::string hex32 = bf.EncryptToHex("0123456789abcdef0123456789abcdef").c_str();
    EXPECT_EQ(hex32.size(), 64u);
    EXPECT_EQ(hex32.find_first_not_of("0123456789ABCDEF"), std::string::npos);
    // A text that does not fill its last block is padded with blanks: "abcde" gets three. Trailing
    // blanks of the original therefore cannot be told from padding in the result.
    EXPECT_EQ(std::string(bf.EncryptToHex("abcde").c_str()), std::string(bf.EncryptToHex("abcde   ").c_str()));
    EXPECT_EQ(bf.EncryptToHex("abcde").GetLength(), 16);
    // An empty text gets no padding block, so there are no digits either.
    EXPECT_TRUE(bf.EncryptToHex("").IsEmpty());
}

// OpenSSL's block function works on two words; given the words this class
// reads little-endian from the buffer, it must give the words this class
// stores back, for keys of any length and many blocks.
TEST(BlowfishTest, AgreesWithOpenSslOnLittleEndianWords)
{
    // A fixed seed gives the same keys and buffers on every run, so a failure can be repeated.
    std::mt19937 rng(20261218);
    // Each byte is widened before its shift; as a plain int, a top byte of 0x80 or more would be
    // shifted into the sign bit.
    auto le = [](const unsigned char* b) {
        return uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
    };
    // From a single byte up to 72, the most that OpenSSL takes into its key schedule; with a
    // longer key the reference would ignore the rest.
    for (int keyLength : {1, 5, 8, 16, 23, 56, 72}) {
        std::string key(size_t(keyLength), '\0');
        for (char& c : key) c = char(rng());
        const CBlowfish bf(reinterpret_cast<const unsigned char*>(key.data()), keyLength);
        BF_KEY ref;
        BF_set_key(&ref, keyLength, reinterpret_cast<const unsigned char*>(key.data()));
        unsigned char buffer[64];
        for (unsigned char& c : buffer) c = static_cast<unsigned char>(rng());
        BF_LONG expected[16];
        // The expected words are taken before Encrypt overwrites the buffer. BF_encrypt works on
        // words as given, while OpenSSL's byte-level calls load them big-endian and would not
        // match.
        for (int b = 0; b < 8; ++b) {
            BF_LONG words[2] = {le(buffer + 8 * b), le(buffer + 8 * b + 4)};
            BF_encrypt(words, &ref);
            expected[2 * b] = words[0];
            expected[2 * b + 1] = words[1];
        }
        ASSERT_TRUE(bf.Encrypt(buffer, sizeof buffer));
        for (int w = 0; w < 16; ++w) EXPECT_EQ(le(buffer + 4 * w), uint32_t(expected[w])) << keyLength << " " << w;
    }
}
