// A byte string with the MFC-shaped members the libraries use. Text is UTF-8
// inside; conversions to and from the Windows code page live in Encoding.h.
#pragma once

#include <compare>
#include <cstdarg>
#include <cstddef>
#include <string>
#include <string_view>

// Wraps one std::string and exposes it through int lengths and positions, which count bytes, so a
// non-ASCII UTF-8 character takes up several positions. The inline members treat a null pointer as
// empty text when constructing, assigning, joining and comparing, and a negative length or repeat
// count gives empty text too. Implicit conversions run both ways, from C strings and std::string
// and back to const char*. Equality and std::hash work on the same bytes, so equal texts share a
// hash and can serve as keys.
class CString {
public:
    CString() = default;
    CString(const char* s) : m_s(s ? s : "") {}
    // Takes exactly n bytes, embedded NULs included, so s must have at least n readable ones; no
    // terminator is looked for.
    CString(const char* s, int n) : m_s(s ? std::string(s, static_cast<size_t>(n < 0 ? 0 : n)) : std::string()) {}
    CString(std::string s) : m_s(std::move(s)) {}
    CString(std::string_view s) : m_s(s) {}
    CString(char c, int repeat = 1) : m_s(static_cast<size_t>(repeat < 0 ? 0 : repeat), c) {}

    // Access
    int GetLength() const { return static_cast<int>(m_s.size()); }
    bool IsEmpty() const { return m_s.empty(); }
    void Empty() { m_s.clear(); }
    // A negative index turns into a huge size_t, so at() throws std::out_of_range for it, as it
    // does for i equal to the length.
    char GetAt(int i) const { return m_s.at(static_cast<size_t>(i)); }
    void SetAt(int i, char c) { m_s.at(static_cast<size_t>(i)) = c; }
    char operator[](int i) const { return GetAt(i); }
    // The pointer belongs to m_s and goes stale once the text is changed or the object is
    // destroyed.
    operator const char*() const { return m_s.c_str(); }
    const char* c_str() const { return m_s.c_str(); }
    const std::string& str() const { return m_s; }
    std::string& str() { return m_s; }

    // Raw buffer access in the MFC manner: GetBuffer gives at least n writable
    // bytes; ReleaseBuffer cuts the text at the given length or at its first NUL.
    char* GetBuffer(int minLength = 0);
    void ReleaseBuffer(int newLength = -1);

    // Pieces
    CString Mid(int first) const;
    CString Mid(int first, int count) const;
    CString Left(int count) const;
    CString Right(int count) const;
    CString SpanIncluding(const char* set) const;
    CString SpanExcluding(const char* set) const;

    // Searching: -1 when not found.
    int Find(char c, int start = 0) const;
    int Find(const char* sub, int start = 0) const;
    int ReverseFind(char c) const;
    int FindOneOf(const char* set) const;

    // Changing
    int Replace(char from, char to);
    int Replace(const char* from, const char* to);
    int Remove(char c);
    int Insert(int index, char c);
    int Insert(int index, const char* s);
    int Delete(int index, int count = 1);
    CString& MakeUpper();
    CString& MakeLower();
    CString& MakeReverse();
    CString& Trim();
    CString& Trim(char c);
    CString& Trim(const char* set);
    CString& TrimLeft();
    CString& TrimLeft(char c);
    CString& TrimLeft(const char* set);
    CString& TrimRight();
    CString& TrimRight(char c);
    CString& TrimRight(const char* set);

    // Formatting (printf rules, C locale for numbers)
    void Format(const char* fmt, ...) __attribute__((format(printf, 2, 3)));
    void FormatV(const char* fmt, va_list args);
    void AppendFormat(const char* fmt, ...) __attribute__((format(printf, 2, 3)));

    // Comparing: <0, 0, >0
    int Compare(const char* s) const;
    int CompareNoCase(const char* s) const;

    CString& operator=(const char* s) { m_s = s ? s : ""; return *this; }
    CString& operator=(const std::string& s) { m_s = s; return *this; }
    CString& operator=(char c) { m_s.assign(1, c); return *this; }
    CString& operator+=(const CString& s) { m_s += s.m_s; return *this; }
    CString& operator+=(const char* s) { if (s) m_s += s; return *this; }
    CString& operator+=(char c) { m_s += c; return *this; }

    friend CString operator+(const CString& a, const CString& b) { return CString(a.m_s + b.m_s); }
    friend CString operator+(const CString& a, const char* b) { return CString(a.m_s + (b ? b : "")); }
    friend CString operator+(const char* a, const CString& b) { return CString((a ? a : "") + b.m_s); }
    friend CString operator+(const CString& a, char b) { return CString(a.m_s + b); }
    friend CString operator+(char a, const CString& b) { return CString(a + b.m_s); }

    friend bool operator==(const CString& a, const CString& b) { return a.m_s == b.m_s; }
    // Matches a const char* operand exactly. Without it, converting b to CString and converting a
    // to const char* for a pointer comparison would compete, and the call would be ambiguous.
    friend bool operator==(const CString& a, const char* b) { return a.m_s == (b ? b : ""); }
    // Orders by unsigned byte value without regard to locale, so "Z" sorts before "a" and UTF-8
    // text sorts by code point.
    friend auto operator<=>(const CString& a, const CString& b) { return a.m_s <=> b.m_s; }

private:
    std::string m_s;
};

template <>
struct std::hash<CString> {
    size_t operator()(const CString& s) const noexcept { return std::hash<std::string>()(s.str()); }
};
