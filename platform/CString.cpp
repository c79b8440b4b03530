/*
 * Implements a text class over one std::string, with int positions and lengths and -1 for "not
 * found". Positions out of range are mostly clamped instead of refused, and null texts mostly
 * count as empty. Editing methods change the text in place and return the new length, the number
 * of changes or the object itself for chaining. The formatting methods all end in FormatV.
 */
#include "CString.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <strings.h>
#include <vector>

namespace {
// strchr also finds the closing zero of the set, so without the '\0' test a zero byte in the text
// would belong to every set. A null set contains nothing.
bool inSet(char c, const char* set) { return set && c != '\0' && std::strchr(set, c) != nullptr; }
// isspace is undefined for negative values, which a plain char above 127 can have, hence the cast.
bool isBlank(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }
}  // namespace

char* CString::GetBuffer(int minLength)
{
    // Only ever grows the text, filling with zeros. The pointer holds until the text next changes,
    // and ReleaseBuffer then cuts off the unused rest.
    if (minLength > GetLength()) m_s.resize(static_cast<size_t>(minLength));
    return m_s.data();
}

void CString::ReleaseBuffer(int newLength)
{
    if (newLength < 0) {
        // A negative length means up to the first zero: after GetBuffer(100) and copying in "abc",
        // the length becomes 3. A given length can shorten the text but not extend it.
        m_s.resize(std::strlen(m_s.c_str()));
    } else {
        m_s.resize(std::min(static_cast<size_t>(newLength), m_s.size()));
    }
}

CString CString::Mid(int first) const { return Mid(first, GetLength()); }

CString CString::Mid(int first, int count) const
{
    // A negative start moves to 0 without shortening the count: Mid(-2, 3) of "abcdef" is "abc". A
    // count past the end is cut by substr.
    if (first < 0) first = 0;
    if (count < 0) count = 0;
    if (first >= GetLength()) return CString();
    return CString(m_s.substr(static_cast<size_t>(first), static_cast<size_t>(count)));
}

CString CString::Left(int count) const { return Mid(0, count); }

CString CString::Right(int count) const
{
    if (count <= 0) return CString();
    // Must come before the subtraction below, which would wrap round for a count above the size.
    if (count >= GetLength()) return *this;
    return CString(m_s.substr(m_s.size() - static_cast<size_t>(count)));
}

CString CString::SpanIncluding(const char* set) const
{
    size_t n = 0;
    while (n < m_s.size() && inSet(m_s[n], set)) ++n;
    return CString(m_s.substr(0, n));
}

CString CString::SpanExcluding(const char* set) const
{
    size_t n = 0;
    while (n < m_s.size() && !inSet(m_s[n], set)) ++n;
    return CString(m_s.substr(0, n));
}

int CString::Find(char c, int start) const
{
    if (start < 0 || start > GetLength()) return -1;
    auto p = m_s.find(c, static_cast<size_t>(start));
    return p == std::string::npos ? -1 : static_cast<int>(p);
}

int CString::Find(const char* sub, int start) const
{
    // A start equal to the length is allowed, and an empty sub is found there.
    if (!sub || start < 0 || start > GetLength()) return -1;
    auto p = m_s.find(sub, static_cast<size_t>(start));
    return p == std::string::npos ? -1 : static_cast<int>(p);
}

int CString::ReverseFind(char c) const
{
    auto p = m_s.rfind(c);
    return p == std::string::npos ? -1 : static_cast<int>(p);
}

int CString::FindOneOf(const char* set) const
{
    if (!set) return -1;
    auto p = m_s.find_first_of(set);
    return p == std::string::npos ? -1 : static_cast<int>(p);
}

int CString::Replace(char from, char to)
{
    int n = 0;
    for (char& c : m_s)
        if (c == from) { c = to; ++n; }
    return n;
}

int CString::Replace(const char* from, const char* to)
{
    // An empty search text would match at every position without moving on, and the loop would
    // never end.
    if (!from || !*from) return 0;
    const std::string f(from), t(to ? to : "");
    int n = 0;
    std::string out;
    size_t pos = 0;
    for (;;) {
        size_t hit = m_s.find(f, pos);
        if (hit == std::string::npos) break;
        out.append(m_s, pos, hit - pos);
        out += t;
        // The search goes on behind the hit in the old text, so inserted text is not searched
        // again: "a" to "aa" ends, and "aa" to "b" turns "aaa" into "ba" with a count of 1.
        pos = hit + f.size();
        ++n;
    }
    if (n) {
        out.append(m_s, pos, std::string::npos);
        m_s.swap(out);
    }
    return n;
}

int CString::Remove(char c)
{
    auto before = m_s.size();
    m_s.erase(std::remove(m_s.begin(), m_s.end(), c), m_s.end());
    return static_cast<int>(before - m_s.size());
}

int CString::Insert(int index, char c)
{
    // Insert(99, 'x') on "ab" thus appends, giving "abx" and returning 3.
    index = std::clamp(index, 0, GetLength());
    m_s.insert(static_cast<size_t>(index), 1, c);
    return GetLength();
}

int CString::Insert(int index, const char* s)
{
    index = std::clamp(index, 0, GetLength());
    if (s) m_s.insert(static_cast<size_t>(index), s);
    return GetLength();
}

int CString::Delete(int index, int count)
{
    // As in Mid, the count is not reduced for a negative index; erase cuts a count that runs past
    // the end.
    if (index < 0) index = 0;
    if (count > 0 && index < GetLength()) m_s.erase(static_cast<size_t>(index), static_cast<size_t>(count));
    return GetLength();
}

CString& CString::MakeUpper()
{
    // Works byte by byte under the current C locale, so characters of several bytes are not
    // converted as a whole.
    for (char& c : m_s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return *this;
}

CString& CString::MakeLower()
{
    for (char& c : m_s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return *this;
}

CString& CString::MakeReverse()
{
    std::reverse(m_s.begin(), m_s.end());
    return *this;
}

// Trimming the right end first leaves fewer characters for the left erase to move.
CString& CString::Trim() { return TrimRight().TrimLeft(); }
CString& CString::Trim(char c) { return TrimRight(c).TrimLeft(c); }
CString& CString::Trim(const char* set) { return TrimRight(set).TrimLeft(set); }

CString& CString::TrimLeft()
{
    size_t n = 0;
    while (n < m_s.size() && isBlank(m_s[n])) ++n;
    m_s.erase(0, n);
    return *this;
}

CString& CString::TrimLeft(char c)
{
    size_t n = 0;
    while (n < m_s.size() && m_s[n] == c) ++n;
    m_s.erase(0, n);
    return *this;
}

CString& CString::TrimLeft(const char* set)
{
    size_t n = 0;
    while (n < m_s.size() && inSet(m_s[n], set)) ++n;
    m_s.erase(0, n);
    return *this;
}

CString& CString::TrimRight()
{
    while (!m_s.empty() && isBlank(m_s.back())) m_s.pop_back();
    return *this;
}

CString& CString::TrimRight(char c)
{
    while (!m_s.empty() && m_s.back() == c) m_s.pop_back();
    return *this;
}

CString& CString::TrimRight(const char* set)
{
    while (!m_s.empty() && inSet(m_s.back(), set)) m_s.pop_back();
    return *this;
}

void CString::FormatV(const char* fmt, va_list args)
{
    va_list copy;
    // vsnprintf uses up the list it is given, so the first pass takes a copy and args stays fresh
    // for a second.
    va_copy(copy, args);
    char small[256];
    int n = std::vsnprintf(small, sizeof small, fmt, copy);
    va_end(copy);
    if (n < 0) {
        m_s.clear();
        return;
    }
    // n is the full length without the closing zero: 255 characters still fit in small, while 256
    // need a second pass into 257 bytes. Since m_s is assigned only after formatting, an argument
    // may point into this very text.
    if (static_cast<size_t>(n) < sizeof small) {
        m_s.assign(small, static_cast<size_t>(n));
        return;
    }
    std::vector<char> big(static_cast<size_t>(n) + 1);
    std::vsnprintf(big.data(), big.size(), fmt, args);
    m_s.assign(big.data(), static_cast<size_t>(n));
}

void CString::Format(const char* fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    FormatV(fmt, args);
    va_end(args);
}

void CString::AppendFormat(const char* fmt, ...)
{
    // FormatV replaces the whole text, so it works on a separate string. A formatting error then
    // appends nothing.
    CString more;
    va_list args;
    va_start(args, fmt);
    more.FormatV(fmt, args);
    va_end(args);
    m_s += more.m_s;
}

// Both comparisons stop at the first zero byte, even if the text goes on behind it.
int CString::Compare(const char* s) const { return std::strcmp(m_s.c_str(), s ? s : ""); }
int CString::CompareNoCase(const char* s) const { return ::strcasecmp(m_s.c_str(), s ? s : ""); }
