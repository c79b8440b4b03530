/*
 * Enciphers and deciphers 8-byte blocks with tables derived from pi and the key. The pi words are
 * computed once per process and copied into each object, whose constructor then mixes in the key
 * and replaces both tables by repeated encryption. After that the tables no longer change, and the
 * const methods only read them. The buffer methods convert bytes to words around the block
 * methods, and the hexadecimal form builds on the buffer encryption.
 */
#include "Blowfish.h"

#include <array>
#include <cstring>
#include <string>
#include <vector>

namespace {

// The initial P-array and S-boxes are the first 1042 32-bit words of the
// fraction of pi. They are computed here once, by Machin's formula
// pi = 16 atan(1/5) - 4 atan(1/239) in fixed point, rather than held as a
// table; the published test vectors check the result.
struct PiWords {
    std::array<uint32_t, 18 + 1024> words;
    PiWords()
    {
        // Each division truncates, so small errors gather in the lowest words; four extra words
        // keep them away from the 1042 that are used.
        constexpr size_t kGuard = 4;
        constexpr size_t kWords = 18 + 1024 + kGuard;  // after the integer word
        using Number = std::vector<uint32_t>;           // [0] integer part, then the fraction
        // Long division from the most significant word down. The remainder stays below d, so each
        // quotient fits in 32 bits.
        auto divide = [](Number& n, uint32_t d) {
            uint64_t rest = 0;
            for (uint32_t& w : n) {
                const uint64_t cur = (rest << 32) | w;
                w = static_cast<uint32_t>(cur / d);
                rest = cur % d;
            }
        };
        auto isZero = [](const Number& n) {
            for (uint32_t w : n)
                if (w) return false;
            return true;
        };
        // Works from the least significant word up with a carry of -1, 0 or 1. For example, 0 - 1
        // is stored as 0xFFFFFFFF and borrows 1 from the next word.
        auto addTo = [](Number& a, const Number& b, bool subtract) {
            int64_t carry = 0;
            for (size_t i = a.size(); i-- > 0;) {
                int64_t v = static_cast<int64_t>(a[i]) + (subtract ? -static_cast<int64_t>(b[i]) : b[i]) + carry;
                carry = 0;
                if (v < 0) {
                    v += (int64_t(1) << 32);
                    carry = -1;
                } else if (v >= (int64_t(1) << 32)) {
                    v -= (int64_t(1) << 32);
                    carry = 1;
                }
                a[i] = static_cast<uint32_t>(v);
            }
        };
        auto multiply = [](Number& n, uint32_t m) {
            uint64_t carry = 0;
            for (size_t i = n.size(); i-- > 0;) {
                const uint64_t v = static_cast<uint64_t>(n[i]) * m + carry;
                n[i] = static_cast<uint32_t>(v);
                carry = v >> 32;
            }
        };
        // atan(1/x) = sum over k of (-1)^k / ((2k + 1) x^(2k + 1))
        auto atanInverse = [&](uint32_t x) {
            Number sum(kWords + 1, 0), power(kWords + 1, 0), term;
            power[0] = 1;
            divide(power, x);
            const uint32_t x2 = x * x;
            // The series ends once the power has been truncated to zero in every word, since later
            // terms would add nothing.
            for (uint32_t k = 0; !isZero(power); ++k) {
                term = power;
                divide(term, 2 * k + 1);
                addTo(sum, term, k % 2 == 1);
                divide(power, x2);
            }
            return sum;
        };
        Number pi = atanInverse(5);
        multiply(pi, 16);
        Number second = atanInverse(239);
        multiply(second, 4);
        addTo(pi, second, true);
        // Skips pi[0], which holds the integer part 3.
        for (size_t i = 0; i < words.size(); ++i) words[i] = pi[i + 1];
    }
};

const PiWords& piWords()
{
    static const PiWords w;
    return w;
}

uint32_t readLittle(const unsigned char* p)
{
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

void writeLittle(unsigned char* p, uint32_t v)
{
    p[0] = static_cast<unsigned char>(v);
    p[1] = static_cast<unsigned char>(v >> 8);
    p[2] = static_cast<unsigned char>(v >> 16);
    p[3] = static_cast<unsigned char>(v >> 24);
}

}  // namespace

CBlowfish::CBlowfish(const unsigned char* key, int length)
{
    const PiWords& pi = piWords();
    // The first 18 words fill the P-array and the other 1024 the four S-boxes, in order.
    std::memcpy(m_p, pi.words.data(), sizeof m_p);
    std::memcpy(m_s, pi.words.data() + 18, sizeof m_s);
    static const unsigned char zero = 0;
    if (!key || length < 1) {
        key = &zero;
        length = 1;
    }
    int j = 0;
    for (uint32_t& p : m_p) {
        uint32_t word = 0;
        for (int k = 0; k < 4; ++k) {
            // Key bytes enter with the first one highest, unlike the little-endian data blocks. A
            // three-byte key A, B, C gives the words ABCA, BCAB, CABC and so on.
            word = (word << 8) | key[j];
            j = (j + 1) % length;
        }
        p ^= word;
    }
    // The halves carry over from one call to the next, and each call already uses the entries
    // replaced so far. The order, P-array first and then the boxes, therefore determines the
    // resulting tables.
    uint32_t l = 0, r = 0;
    for (int i = 0; i < 18; i += 2) {
        EncryptBlock(l, r);
        m_p[i] = l;
        m_p[i + 1] = r;
    }
    for (auto& box : m_s)
        for (int i = 0; i < 256; i += 2) {
            EncryptBlock(l, r);
            box[i] = l;
            box[i + 1] = r;
        }
}

uint32_t CBlowfish::f(uint32_t x) const
{
    // The additions wrap modulo 2^32 and alternate with the exclusive-or, so the grouping must
    // stay as written.
    return ((m_s[0][x >> 24] + m_s[1][(x >> 16) & 0xFF]) ^ m_s[2][(x >> 8) & 0xFF]) + m_s[3][x & 0xFF];
}

void CBlowfish::EncryptBlock(uint32_t& left, uint32_t& right) const
{
    uint32_t l = left, r = right;
    // Each pass does two rounds with the halves changing roles, which saves swapping them; the
    // crossed assignment at the end puts them in their final order.
    for (int i = 0; i < 16; i += 2) {
        l ^= m_p[i];
        r ^= f(l);
        r ^= m_p[i + 1];
        l ^= f(r);
    }
    l ^= m_p[16];
    r ^= m_p[17];
    left = r;
    right = l;
}

void CBlowfish::DecryptBlock(uint32_t& left, uint32_t& right) const
{
    uint32_t l = left, r = right;
    // The same network with the P entries taken from 17 down to 0, which undoes EncryptBlock.
    for (int i = 16; i > 0; i -= 2) {
        l ^= m_p[i + 1];
        r ^= f(l);
        r ^= m_p[i];
        l ^= f(r);
    }
    l ^= m_p[1];
    r ^= m_p[0];
    left = r;
    right = l;
}

bool CBlowfish::Encrypt(unsigned char* buffer, size_t length) const
{
    if (length % 8 != 0) return false;
    for (size_t i = 0; i < length; i += 8) {
        uint32_t l = readLittle(buffer + i), r = readLittle(buffer + i + 4);
        EncryptBlock(l, r);
        writeLittle(buffer + i, l);
        writeLittle(buffer + i + 4, r);
    }
    return true;
}

bool CBlowfish::Decrypt(unsigned char* buffer, size_t length) const
{
    if (length % 8 != 0) return false;
    for (size_t i = 0; i < length; i += 8) {
        uint32_t l = readLittle(buffer + i), r = readLittle(buffer + i + 4);
        DecryptBlock(l, r);
        writeLittle(buffer + i, l);
        writeLittle(buffer + i + 4, r);
    }
    return true;
}

CString CBlowfish::EncryptToHex(const char* text) const
{
    // "abc" gains five blanks and gives 16 digits; null or empty text gives an empty string. Text
    // already a multiple of 8 long gets no padding, so deciphering cannot tell padding from blanks
    // that ended the text.
    std::string bytes = text ? text : "";
    while (bytes.size() % 8 != 0) bytes += ' ';
    Encrypt(reinterpret_cast<unsigned char*>(bytes.data()), bytes.size());
    static const char digits[] = "0123456789ABCDEF";
    std::string hex;
    hex.reserve(bytes.size() * 2);
    for (unsigned char c : bytes) {
        hex += digits[c >> 4];
        hex += digits[c & 15];
    }
    return CString(hex.c_str());
}
