#include "QzdbText.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

#include "Home.h"

CString QzdbEscapeLines(const char* text)
{
    std::string out;
    for (const char* p = text ? text : ""; *p; ++p) {
        if (*p == '\r') {
            if (p[1] == '\n') ++p;
            out += "#%$";
        } else if (*p == '\n') {
            out += "#%$";
        } else {
            out += *p;
        }
    }
    return CString(out);
}

CString QzdbUnescapeLines(const char* text)
{
    CString s = text ? text : "";
    s.Replace("#%$", "\r\n");
    return s;
}

bool QzdbReadSettingsLine(FILE* file, CString& line)
{
    line.Empty();
    if (!file) return false;
    std::string s;
    int c = 0;
    bool any = false;
    while ((c = std::fgetc(file)) != EOF) {
        any = true;
        if (c == '\n') break;
        s += static_cast<char>(c);
    }
    if (!any) return false;
    if (!s.empty() && s.back() == '\r') s.pop_back();
    for (char& ch : s) {
        const unsigned char u = static_cast<unsigned char>(ch);
        if (u < 0x20 || u == 0x7F) ch = ' ';
    }
    line = s;
    return true;
}

void QzdbSplitSettingsText(const char* text, CStringArray& lines)
{
    lines.RemoveAll();
    const std::string s = text ? text : "";
    size_t start = 0;
    while (start < s.size()) {
        const size_t end = s.find('\n', start);
        if (end == std::string::npos) {
            lines.Add(CString(s.substr(start)));
            break;
        }
        lines.Add(CString(s.substr(start, end - start)));
        start = end + 1;
    }
}

namespace {

constexpr size_t kKeySize = 32;
constexpr size_t kNonceSize = 12;
constexpr size_t kTagSize = 16;

// The per-user key: made once with exclusive creation, readable by the user only.
bool userKey(unsigned char key[kKeySize])
{
    const auto path = vortana::ProfileFolder() / "qzdb-protect.key";
    for (int attempt = 0; attempt < 2; ++attempt) {
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd >= 0) {
            const ssize_t n = ::read(fd, key, kKeySize);
            ::close(fd);
            if (n == static_cast<ssize_t>(kKeySize)) return true;
            return false;
        }
        unsigned char fresh[kKeySize];
        if (RAND_bytes(fresh, kKeySize) != 1) return false;
        const auto tmp = path.string() + ".new";
        const int out = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (out < 0) continue;
        const bool ok = ::write(out, fresh, kKeySize) == static_cast<ssize_t>(kKeySize) && ::fsync(out) == 0;
        ::close(out);
        // link() fails when another process made the key first: that key wins.
        if (ok) (void)::link(tmp.c_str(), path.c_str());
        ::unlink(tmp.c_str());
    }
    return false;
}

int hexValue(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

CString QzdbProtectText(const char* plain)
{
    const std::string text = plain ? plain : "";
    if (text.empty()) return CString();
    unsigned char key[kKeySize];
    if (!userKey(key)) return CString();
    std::vector<unsigned char> out(kNonceSize + kTagSize + text.size());
    unsigned char* nonce = out.data();
    unsigned char* tag = out.data() + kNonceSize;
    unsigned char* body = tag + kTagSize;
    if (RAND_bytes(nonce, kNonceSize) != 1) return CString();
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    int len = 0;
    bool ok = ctx && EVP_EncryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, key, nonce) == 1 &&
              EVP_EncryptUpdate(ctx, body, &len, reinterpret_cast<const unsigned char*>(text.data()),
                                static_cast<int>(text.size())) == 1 &&
              EVP_EncryptFinal_ex(ctx, body + len, &len) == 1 &&
              EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, kTagSize, tag) == 1;
    EVP_CIPHER_CTX_free(ctx);
    if (!ok) return CString();
    static const char digits[] = "0123456789ABCDEF";
    std::string hex;
    for (unsigned char b : out) {
        hex += digits[b >> 4];
        hex += digits[b & 15];
    }
    return CString(hex);
}

bool QzdbUnprotectText(const char* hexText, CString& plain)
{
    plain.Empty();
    const std::string hex = hexText ? hexText : "";
    if (hex.size() % 2 != 0 || hex.size() < 2 * (kNonceSize + kTagSize + 1)) return false;
    std::vector<unsigned char> bytes(hex.size() / 2);
    for (size_t i = 0; i < bytes.size(); ++i) {
        const int hi = hexValue(hex[2 * i]);
        const int lo = hexValue(hex[2 * i + 1]);
        if (hi < 0 || lo < 0) return false;
        bytes[i] = static_cast<unsigned char>(hi * 16 + lo);
    }
    unsigned char key[kKeySize];
    if (!userKey(key)) return false;
    const unsigned char* nonce = bytes.data();
    unsigned char* tag = bytes.data() + kNonceSize;
    const unsigned char* body = tag + kTagSize;
    const int bodySize = static_cast<int>(bytes.size() - kNonceSize - kTagSize);
    std::vector<unsigned char> out(static_cast<size_t>(bodySize) + 16);
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    int len = 0;
    int total = 0;
    bool ok = ctx && EVP_DecryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, key, nonce) == 1 &&
              EVP_DecryptUpdate(ctx, out.data(), &len, body, bodySize) == 1;
    total = len;
    ok = ok && EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, kTagSize, tag) == 1 &&
         EVP_DecryptFinal_ex(ctx, out.data() + total, &len) == 1;
    EVP_CIPHER_CTX_free(ctx);
    if (!ok) return false;
    plain = CString(reinterpret_cast<const char*>(out.data()), total);
    return true;
}

bool QzdbSelectionIsQuery(const char* selection)
{
    CString s = selection ? selection : "";
    s.Trim();
    const int end = s.FindOneOf(" \t\r\n");
    const CString word = end < 0 ? s : s.Left(end);
    return word.CompareNoCase("Select") == 0;
}

CString QzdbBracketName(const char* name)
{
    CString n = name ? name : "";
    n.Replace("]", "]]");
    return "[" + n + "]";
}

CString QzdbQuoteName(const char* name)
{
    CString n = name ? name : "";
    n.Replace("\"", "\"\"");
    return "\"" + n + "\"";
}

CString QzdbBracketsToQuotes(const char* sql)
{
    const std::string s = sql ? sql : "";
    std::string out;
    size_t i = 0;
    while (i < s.size()) {
        const char c = s[i];
        if (c == '\'' || c == '"') {
            // A literal or an already quoted name passes unchanged.
            out += c;
            ++i;
            while (i < s.size()) {
                out += s[i];
                if (s[i] == c) {
                    if (i + 1 < s.size() && s[i + 1] == c) {
                        out += s[++i];
                    } else {
                        ++i;
                        break;
                    }
                }
                ++i;
            }
        } else if (c == '[') {
            std::string name;
            size_t j = i + 1;
            bool closed = false;
            while (j < s.size()) {
                if (s[j] == ']') {
                    if (j + 1 < s.size() && s[j + 1] == ']') {
                        name += ']';
                        j += 2;
                        continue;
                    }
                    closed = true;
                    break;
                }
                name += s[j++];
            }
            if (!closed) {
                out += s.substr(i);
                break;
            }
            out += QzdbQuoteName(name.c_str()).str();
            i = j + 1;
        } else {
            out += c;
            ++i;
        }
    }
    return CString(out);
}

long QzdbTextToLong(const char* text)
{
    return text ? std::strtol(text, nullptr, 10) : 0;
}
