/*
 * Seals short texts into hexadecimal digits and opens them again with AES-256-GCM. Both directions
 * load the key from a file in the profile folder on each call, so a text opens only with the key
 * file it was sealed under. The sealed bytes run in the order version, nonce, encrypted text, tag,
 * and ProtectText and UnprotectText must agree on that order and on the sizes.
 */
#include "DataProtection.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "Home.h"

namespace vortana {
namespace {

constexpr size_t kKeySize = 32;
constexpr size_t kNonceSize = 12;
constexpr size_t kTagSize = 16;
// Marks the sealed form's version, so a later change of scheme can tell.
constexpr unsigned char kVersion = 1;

// read may deliver fewer bytes than asked, so the loop goes on from where it stopped; an early end
// of file counts as failure.
bool ReadAll(int fd, unsigned char* out, size_t size)
{
    size_t got = 0;
    while (got < size) {
        ssize_t n = read(fd, out + got, size - got);
        if (n <= 0)
            return false;
        got += static_cast<size_t>(n);
    }
    return true;
}

// The user's key: read from the profile folder, or made once and written there
// with owner-only permissions (created exclusively, so two processes racing
// end up with the same key).
bool UserKey(std::array<unsigned char, kKeySize>* key)
{
    std::filesystem::path folder = ProfileFolder();
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    std::string path = (folder / "protection.key").string();
    // Two rounds suffice: the first finds the key or tries to make it, the second reads the one
    // another process put there meanwhile.
    for (int attempt = 0; attempt < 2; ++attempt) {
        int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
        if (fd >= 0) {
            struct stat st {};
            // An existing file that fails these checks is left alone, because a fresh key in its
            // place would make texts sealed under the old one unreadable. Mode 0600 passes the 077
            // mask, 0640 does not.
            bool ok = fstat(fd, &st) == 0 && st.st_uid == getuid() && (st.st_mode & 077) == 0 &&
                      st.st_size == static_cast<off_t>(kKeySize) && ReadAll(fd, key->data(), kKeySize);
            close(fd);
            return ok;
        }
        std::array<unsigned char, kKeySize> fresh{};
        if (RAND_bytes(fresh.data(), kKeySize) != 1)
            return false;
        // The key is written in full under a temporary name before it is linked to the real one,
        // so other processes never read half a key.
        std::string temp = path + ".new" + std::to_string(getpid());
        int out = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (out < 0)
            return false;
        bool written = write(out, fresh.data(), kKeySize) == static_cast<ssize_t>(kKeySize) && fsync(out) == 0;
        close(out);
        // link() fails when another process put its key there first: then
        // that key is read on the next round.
        if (written && link(temp.c_str(), path.c_str()) == 0) {
            unlink(temp.c_str());
            *key = fresh;
            return true;
        }
        unlink(temp.c_str());
        if (!written)
            return false;
    }
    return false;
}

std::string ToHex(const std::vector<unsigned char>& bytes)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (unsigned char b : bytes) {
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

// The high digit comes first: 4F gives 4 * 16 + 15 = 79. An odd length or a character that is no
// digit returns false.
bool FromHex(const std::string& text, std::vector<unsigned char>* bytes)
{
    if (text.size() % 2)
        return false;
    auto nibble = [](char c) -> int {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        return -1;
    };
    bytes->clear();
    for (size_t i = 0; i < text.size(); i += 2) {
        int hi = nibble(text[i]), lo = nibble(text[i + 1]);
        if (hi < 0 || lo < 0)
            return false;
        bytes->push_back(static_cast<unsigned char>(hi * 16 + lo));
    }
    return true;
}

}  // namespace

bool ProtectText(const CString& plain, CString* sealedHex)
{
    if (!sealedHex)
        return false;
    sealedHex->Empty();
    std::array<unsigned char, kKeySize> key{};
    if (!UserKey(&key))
        return false;
    const std::string& text = plain.str();
    // A text of 3 bytes takes 1 + 12 + 3 + 16 = 32 bytes, which become 64 digits.
    std::vector<unsigned char> out(1 + kNonceSize + text.size() + kTagSize);
    out[0] = kVersion;
    unsigned char* nonce = out.data() + 1;
    unsigned char* body = nonce + kNonceSize;
    // The key is the same for each text, and GCM must not see a nonce twice under one key, so each
    // call draws a new one.
    if (RAND_bytes(nonce, kNonceSize) != 1)
        return false;
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    int len = 0;
    bool ok = ctx && EVP_EncryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, key.data(), nonce) == 1 &&
              EVP_EncryptUpdate(ctx, nullptr, &len, out.data(), 1) == 1 &&  // the version is authenticated
              EVP_EncryptUpdate(ctx, body, &len, reinterpret_cast<const unsigned char*>(text.data()),
                                static_cast<int>(text.size())) == 1 &&
              EVP_EncryptFinal_ex(ctx, body + len, &len) == 1 &&
              EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, kTagSize, body + text.size()) == 1;
    EVP_CIPHER_CTX_free(ctx);
    OPENSSL_cleanse(key.data(), key.size());
    if (ok)
        *sealedHex = CString(ToHex(out));
    return ok;
}

bool UnprotectText(const CString& sealedHex, CString* plain)
{
    if (!plain)
        return false;
    plain->Empty();
    std::vector<unsigned char> in;
    // The size is tested before in[0] is read, and it keeps the bodySize subtraction from
    // wrapping. The shortest accepted form, 29 bytes, holds an empty text.
    if (!FromHex(sealedHex.str(), &in) || in.size() < 1 + kNonceSize + kTagSize || in[0] != kVersion)
        return false;
    std::array<unsigned char, kKeySize> key{};
    if (!UserKey(&key))
        return false;
    const unsigned char* nonce = in.data() + 1;
    const unsigned char* body = nonce + kNonceSize;
    size_t bodySize = in.size() - 1 - kNonceSize - kTagSize;
    std::vector<unsigned char> tag(body + bodySize, body + bodySize + kTagSize);
    std::string text(bodySize, '\0');
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    int len = 0;
    // The version byte goes in first as authenticated data, just as in sealing. The tag is
    // compared only in EVP_DecryptFinal_ex, so the decrypted text reaches the caller only after
    // the whole chain has succeeded.
    bool ok = ctx && EVP_DecryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, key.data(), nonce) == 1 &&
              EVP_DecryptUpdate(ctx, nullptr, &len, in.data(), 1) == 1 &&
              EVP_DecryptUpdate(ctx, reinterpret_cast<unsigned char*>(text.data()), &len, body,
                                static_cast<int>(bodySize)) == 1 &&
              EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, kTagSize, tag.data()) == 1 &&
              EVP_DecryptFinal_ex(ctx, reinterpret_cast<unsigned char*>(text.data()) + len, &len) == 1;
    EVP_CIPHER_CTX_free(ctx);
    OPENSSL_cleanse(key.data(), key.size());
    if (ok)
        *plain = CString(text);
    else
        OPENSSL_cleanse(text.data(), text.size());
    return ok;
}

}  // namespace vortana
