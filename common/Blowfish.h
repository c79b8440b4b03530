// The system's block cipher: Blowfish with 64-bit blocks and 16 rounds, in
// electronic-codebook use. A block's two halves are read from and written
// to the buffer as little-endian 32-bit words.
#pragma once

#include <cstddef>
#include <cstdint>

#include "CString.h"

class CBlowfish {
public:
    // Keyed by the standard schedule over length key bytes taken cyclically
    // (a length below 1 is taken as one zero byte).
    CBlowfish(const unsigned char* key, int length);

    void EncryptBlock(uint32_t& left, uint32_t& right) const;
    void DecryptBlock(uint32_t& left, uint32_t& right) const;

    // In place, block by block; false (nothing changed) when the length is
    // not a multiple of 8, true at once for 0.
    bool Encrypt(unsigned char* buffer, size_t length) const;
    bool Decrypt(unsigned char* buffer, size_t length) const;

    // The text padded with blanks to a multiple of 8, enciphered, as
    // upper-case hexadecimal digits.
    CString EncryptToHex(const char* text) const;

private:
    uint32_t f(uint32_t x) const;

    uint32_t m_p[18];
    uint32_t m_s[4][256];
};
