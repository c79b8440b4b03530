/*
 * Reads filter texts such as size > 3 AND name LIKE 'a*' into a tree of conditions and tests rows
 * of variants against it. Reader is a recursive-descent parser that resolves field names to column
 * numbers while parsing, so the tree works on positions alone and rows must keep the column order
 * the resolver used. classOf reduces the variant types to a few classes, shared by Clause and by
 * CompareValues, which orders two values. The same Reader parses sort lists, and CriteriaLiteral
 * writes a value in the syntax that Reader reads.
 */
#include "AdoCriteria.h"

#include <charconv>
#include <cmath>
#include <cstring>

#include "DateTime.h"
#include "FileUtils.h"

namespace vortana::db {

namespace {

// --- values as the comparisons see them ---------------------------------------

struct Number {
    // value is filled in both cases, while mantissa and scale count only when exact is true.
    // Mantissa 1250 with scale 2 stands for 12.5.
    bool exact = false;
    __int128 mantissa = 0;  // exact: mantissa / 10^scale
    int scale = 0;
    double value = 0;
};

Number exactNumber(__int128 m, int scale)
{
    Number n;
    n.exact = true;
    n.mantissa = m;
    n.scale = scale;
    // The approximate value is computed for exact numbers as well, because compareNumbers falls
    // back on it and comparisons with a date literal read it directly.
    long double v = static_cast<long double>(m);
    for (int i = 0; i < scale; ++i) v /= 10;
    n.value = static_cast<double>(v);
    return n;
}

Number inexactNumber(double d)
{
    Number n;
    n.value = d;
    return n;
}

enum class Class { Null, Number, Date, Text, Bytes, Other };

// Writes *num only for the classes Number and Date; for the others it stays as the caller passed
// it.
Class classOf(const COleVariant& v, Number* num)
{
    switch (v.vt) {
    case VT_EMPTY:
    case VT_NULL: return Class::Null;
    case VT_I2: *num = exactNumber(v.iVal, 0); return Class::Number;
    case VT_I4:
    case VT_INT: *num = exactNumber(v.lVal, 0); return Class::Number;
    case VT_I8: *num = exactNumber(v.llVal, 0); return Class::Number;
    case VT_I1: *num = exactNumber(v.cVal, 0); return Class::Number;
    case VT_UI1: *num = exactNumber(v.bVal, 0); return Class::Number;
    case VT_UI2: *num = exactNumber(v.uiVal, 0); return Class::Number;
    case VT_UI4:
    case VT_UINT: *num = exactNumber(v.ulVal, 0); return Class::Number;
    case VT_UI8: *num = exactNumber(static_cast<__int128>(v.ullVal), 0); return Class::Number;
    // A true boolVal is commonly stored as -1; it becomes 1 here, so that it compares and sorts as
    // 1.
    case VT_BOOL: *num = exactNumber(v.boolVal ? 1 : 0, 0); return Class::Number;
    // Currency is an integer in ten-thousandths: a cyVal of 123400 is 12.34.
    case VT_CY: *num = exactNumber(v.cyVal, 4); return Class::Number;
    case VT_DECIMAL: *num = exactNumber(v.decVal.mantissa, v.decVal.scale); return Class::Number;
    case VT_R4: *num = inexactNumber(v.fltVal); return Class::Number;
    case VT_R8: *num = inexactNumber(v.dblVal); return Class::Number;
    // A date also delivers its day number, which lets dates be compared with numbers.
    case VT_DATE: *num = inexactNumber(v.date); return Class::Date;
    case VT_BSTR: return Class::Text;
    case VT_ARRAY | VT_UI1: return Class::Bytes;
    default: return Class::Other;
    }
}

template <class T>
int sign(T a, T b)
{
    return a < b ? -1 : (a > b ? 1 : 0);
}

int compareNumbers(const Number& a, const Number& b)
{
    // Two exact numbers are brought to the larger scale and compared as integers, which avoids
    // rounding. For 1.5 and 1.25, 15 with scale 1 becomes 150 with scale 2, and 150 > 125 gives 1.
    if (a.exact && b.exact) {
        __int128 x = a.mantissa, y = b.mantissa;
        int sx = a.scale, sy = b.scale;
        // A mantissa is multiplied by ten only while the product stays within 2^120, so the
        // 128-bit integer cannot overflow. If the scales cannot be levelled that way, the
        // approximate values decide.
        constexpr __int128 limit = static_cast<__int128>(1) << 120;
        bool fits = true;
        while (sx < sy && fits) {
            if (x > limit / 10 || x < -limit / 10) fits = false;
            else x *= 10, ++sx;
        }
        while (sy < sx && fits) {
            if (y > limit / 10 || y < -limit / 10) fits = false;
            else y *= 10, ++sy;
        }
        if (fits) return sign(x, y);
    }
    // NaN ranks above every other number and equals another NaN. Without this, sign would give 0
    // for NaN against anything, and sorting would have no consistent order.
    if (std::isnan(a.value) || std::isnan(b.value)) return std::isnan(a.value) - std::isnan(b.value);
    return sign(a.value, b.value);
}

// Reads a number: exact when it has no exponent.
bool parseNumber(const char* p, const char* end, Number* out)
{
    while (p < end && *p == ' ') ++p;
    while (end > p && end[-1] == ' ') --end;
    if (p == end) return false;
    const char* q = p;
    if (*q == '+' || *q == '-') ++q;
    bool digits = false, exponent = false;
    // Only digits, signs, points and an exponent letter are let through; from_chars would also
    // accept words such as inf and nan.
    for (const char* r = q; r < end; ++r) {
        if (*r >= '0' && *r <= '9') digits = true;
        else if (*r == 'e' || *r == 'E') exponent = true;
        else if (*r != '.' && *r != '+' && *r != '-') return false;
    }
    if (!digits) return false;
    if (!exponent) {
        Decimal d;
        if (Decimal::Parse(std::string(p, end).c_str(), d)) {
            *out = exactNumber(d.mantissa, d.scale);
            return true;
        }
    }
    double v;
    // from_chars does not take a leading plus, so "+5e2" is read as "5e2".
    if (*p == '+') ++p;
    auto r = std::from_chars(p, end, v);
    // The whole text must be used up: "1e2-3" stops at the minus and is refused. A value outside
    // the range of double, such as 1e999, is refused as well.
    if (r.ec != std::errc() || r.ptr != end) return false;
    *out = inexactNumber(v);
    return true;
}

// Folds the letters A to Z only; bytes of 0x80 and above stay as they are, so accented letters in
// UTF-8 compare with regard to case.
int lowerByte(unsigned char c) { return c >= 'A' && c <= 'Z' ? c + 32 : c; }

int compareTextNoCase(const CString& a, const CString& b)
{
    const size_t n = std::min(a.str().size(), b.str().size());
    for (size_t i = 0; i < n; ++i) {
        int x = lowerByte(static_cast<unsigned char>(a.str()[i]));
        int y = lowerByte(static_cast<unsigned char>(b.str()[i]));
        if (x != y) return x < y ? -1 : 1;
    }
    // When one text is the beginning of the other, the shorter one comes first.
    return sign(a.str().size(), b.str().size());
}

// "dd/mm/yyyy", "yyyy-mm-dd", each optionally followed by "hh:mm[:ss]", or a
// time alone.
bool parseDate(const CString& text, double* out)
{
    CString t = text;
    t.Trim();
    DateParts p;
    int n = 0, a = 0, b = 0, c = 0;
    const char* s = t.c_str();
    // A first number above 31 cannot be a day, so it is taken as the year. "5-3-2020" fails this
    // test and matches neither of the other patterns, so it is refused.
    if (std::sscanf(s, "%d-%d-%d%n", &a, &b, &c, &n) == 3 && a > 31) {
        p.year = a, p.month = b, p.day = c;
        s += n;
    } else if (std::sscanf(s, "%d/%d/%d%n", &a, &b, &c, &n) == 3) {
        p.day = a, p.month = b, p.year = c;
        s += n;
    } else if (std::sscanf(s, "%d:%d%n", &a, &b, &n) == 2) {
        // a time alone: on the OLE epoch day
    } else {
        return false;
    }
    while (*s == ' ' || *s == 'T') ++s;
    // Reads the time after a date, or a time alone, for which s has not been moved and still
    // stands at the start.
    if (*s) {
        int h = 0, mi = 0, sec = 0, used = 0;
        // used is set after the minutes and again after the seconds: "10:20" gives got 2 and used
        // 5, "10:20:30" gives 3 and 8. For "10:20:" it stays 5, and the left-over colon is refused
        // below.
        int got = std::sscanf(s, "%d:%d%n:%d%n", &h, &mi, &used, &sec, &used);
        if (got < 2) return false;
        s += used;
        while (*s == ' ') ++s;
        if (*s) return false;
        p.hour = h, p.minute = mi, p.second = got == 3 ? sec : 0;
    }
    // The patterns accept any integers; whether they form a real date and time is decided here,
    // before the conversion.
    if (!IsValidDateParts(p)) return false;
    *out = OleDateFromParts(p);
    return true;
}

// LIKE with * or % for any run and ? or _ for one character (a whole UTF-8
// sequence), without regard to case.
size_t charLength(unsigned char c) { return c < 0x80 ? 1 : c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1; }

bool like(const char* s, const char* se, const char* p, const char* pe)
{
    while (p < pe) {
        if (*p == '*' || *p == '%') {
            while (p < pe && (*p == '*' || *p == '%')) ++p;
            // A run at the end of the pattern takes the rest of the text, even an empty one.
            if (p == pe) return true;
            // Tries the rest of the pattern at each character start of the remaining text. For
            // "abc" and "*c" the attempts at a and b fail and the one at c succeeds. The end
            // itself is tried too, because the rest may need no further character.
            for (const char* t = s; t <= se; t += (t < se ? charLength(static_cast<unsigned char>(*t)) : 1))
                if (like(t, se, p, pe)) return true;
            return false;
        }
        if (s == se) return false;
        const size_t sl = charLength(static_cast<unsigned char>(*s));
        if (*p == '?' || *p == '_') {
            s += sl;
            ++p;
            continue;
        }
        const size_t pl = charLength(static_cast<unsigned char>(*p));
        // Characters of different byte length cannot be equal; the second test keeps the byte loop
        // inside the text.
        if (sl != pl || static_cast<size_t>(se - s) < sl) return false;
        for (size_t i = 0; i < sl; ++i)
            if (lowerByte(static_cast<unsigned char>(s[i])) != lowerByte(static_cast<unsigned char>(p[i]))) return false;
        s += sl;
        p += pl;
    }
    return s == se;
}

// --- the parsed criteria ------------------------------------------------------

enum class Op { Eq, Ne, Lt, Gt, Le, Ge, Like, NotLike, IsNull, IsNotNull };

struct Literal {
    enum Kind { Null, Text, Number, Date } kind = Null;
    // The text as written is kept for numbers and dates too; compare needs it when a text field
    // cannot be read as a number.
    CString text;
    vortana::db::Number number{};
    double date = 0;
};

// c is a three-way result: negative, zero or positive. The LIKE and IS operators are settled in
// Clause::Matches before this is called.
bool holds(Op op, int c)
{
    switch (op) {
    case Op::Eq: return c == 0;
    case Op::Ne: return c != 0;
    case Op::Lt: return c < 0;
    case Op::Gt: return c > 0;
    case Op::Le: return c <= 0;
    case Op::Ge: return c >= 0;
    default: return false;
    }
}

class Clause : public Criteria {
public:
    Clause(long field, Op op, Literal lit) : m_field(field), m_op(op), m_lit(std::move(lit)) {}

    bool Matches(const std::vector<COleVariant>& row) const override
    {
        // A row too short for the field does not match, whatever the operator, IS NULL included.
        if (m_field < 0 || static_cast<size_t>(m_field) >= row.size()) return false;
        const COleVariant& v = row[static_cast<size_t>(m_field)];
        vortana::db::Number num;
        const Class cls = classOf(v, &num);
        if (m_op == Op::IsNull) return cls == Class::Null;
        if (m_op == Op::IsNotNull) return cls != Class::Null;
        // A null field matches = NULL and no other comparison; size <> 3 is false for a null size.
        // The next line is the counterpart: a field with a value matches <> NULL only.
        if (cls == Class::Null) return m_lit.kind == Literal::Null ? m_op == Op::Eq : false;
        if (m_lit.kind == Literal::Null) return m_op == Op::Ne;
        if (m_op == Op::Like || m_op == Op::NotLike) {
            // Other classes are turned into text first, so LIKE works on numbers and dates as
            // well.
            const CString s = cls == Class::Text ? v.strVal : VariantToString(v);
            const bool m = like(s.c_str(), s.c_str() + s.GetLength(), m_lit.text.c_str(),
                                m_lit.text.c_str() + m_lit.text.GetLength());
            return m_op == Op::Like ? m : !m;
        }
        int c;
        // Values that cannot be compared give no match for any operator, <> included.
        if (!compare(v, cls, num, &c)) return false;
        return holds(m_op, c);
    }

    // Fields are appended without a check for repeats: a = 1 OR a = 2 adds the same number twice.
    void UsedFields(std::vector<long>& fields) const override { fields.push_back(m_field); }

private:
    bool compare(const COleVariant& v, Class cls, const vortana::db::Number& num, int* c) const
    {
        switch (m_lit.kind) {
        case Literal::Text: {
            // A quoted number is compared by value with a number field. With 9 in the field, size
            // < '10' holds, while as text "9" would come after "10". If the literal is no number,
            // both sides are compared as text.
            if (cls == Class::Number) {
                vortana::db::Number ln;
                if (parseNumber(m_lit.text.c_str(), m_lit.text.c_str() + m_lit.text.GetLength(), &ln)) {
                    *c = compareNumbers(num, ln);
                    return true;
                }
            } else if (cls == Class::Date) {
                double d;
                if (parseDate(m_lit.text, &d)) {
                    *c = sign(v.date, d);
                    return true;
                }
            }
            *c = compareTextNoCase(cls == Class::Text ? v.strVal : VariantToString(v), m_lit.text);
            return true;
        }
        case Literal::Number: {
            if (cls == Class::Number || cls == Class::Date) {
                // For a boolean field any literal other than zero means true, so both flag = 1 and
                // flag = -1 match a true value.
                if (v.vt == VT_BOOL) {
                    *c = sign(v.boolVal ? 1 : 0, compareNumbers(m_lit.number, exactNumber(0, 0)) != 0 ? 1 : 0);
                    return true;
                }
                *c = compareNumbers(num, m_lit.number);
                return true;
            }
            // A text field is read as a number if it can be, so "007" equals 7; otherwise it is
            // compared with the literal as it was written.
            if (cls == Class::Text) {
                vortana::db::Number fn;
                if (parseNumber(v.strVal.c_str(), v.strVal.c_str() + v.strVal.GetLength(), &fn)) {
                    *c = compareNumbers(fn, m_lit.number);
                    return true;
                }
                *c = compareTextNoCase(v.strVal, m_lit.text);
                return true;
            }
            return false;
        }
        case Literal::Date: {
            if (cls == Class::Date || cls == Class::Number) {
                *c = sign(num.value, m_lit.date);
                return true;
            }
            if (cls == Class::Text) {
                double d;
                // Text that is no date cannot be compared with one, so the clause fails, even with
                // <>.
                if (!parseDate(v.strVal, &d)) return false;
                *c = sign(d, m_lit.date);
                return true;
            }
            return false;
        }
        default: return false;
        }
    }

    long m_field;
    Op m_op;
    Literal m_lit;
};

class Logic : public Criteria {
public:
    Logic(bool isAnd, std::unique_ptr<Criteria> a, std::unique_ptr<Criteria> b)
        : m_and(isAnd), m_a(std::move(a)), m_b(std::move(b)) {}
    bool Matches(const std::vector<COleVariant>& row) const override
    {
        // The right side is evaluated only when the left has not settled the result. Both pointers
        // must be set; the parser builds a node only from two parsed operands.
        return m_and ? (m_a->Matches(row) && m_b->Matches(row)) : (m_a->Matches(row) || m_b->Matches(row));
    }
    void UsedFields(std::vector<long>& fields) const override
    {
        m_a->UsedFields(fields);
        m_b->UsedFields(fields);
    }

private:
    bool m_and;
    std::unique_ptr<Criteria> m_a, m_b;
};

class Not : public Criteria {
public:
    explicit Not(std::unique_ptr<Criteria> a) : m_a(std::move(a)) {}
    // Plain two-valued negation: for a null size, NOT size = 3 is true, although size <> 3 is
    // false.
    bool Matches(const std::vector<COleVariant>& row) const override { return !m_a->Matches(row); }
    void UsedFields(std::vector<long>& fields) const override { m_a->UsedFields(fields); }

private:
    std::unique_ptr<Criteria> m_a;
};

// --- reading the texts --------------------------------------------------------

class Reader {
public:
    // The text is copied but the resolver is held by reference, so it must outlive the Reader. The
    // finished tree no longer needs it.
    Reader(const CString& text, const FieldResolver& resolve) : m_s(text.str()), m_resolve(resolve) {}

    std::unique_ptr<Criteria> criteria()
    {
        auto e = expr();
        // The whole text has to be used up; for a = 1 b the clause is read and the b is then
        // reported.
        if (e && !atEnd()) return failAt("unexpected text");
        return e;
    }

    bool sort(std::vector<SortKey>* keys)
    {
        keys->clear();
        skip();
        // An empty text is a valid sort list without keys.
        if (atEnd()) return true;
        for (;;) {
            CString name;
            if (!fieldName(&name)) return fail("a field name is expected");
            SortKey k;
            k.field = m_resolve(name);
            if (k.field < 0) return fail("unknown field " + name);
            // The word after the name is put back when it is neither DESC nor ASC, so that the
            // comma check below reports it at its own position.
            size_t save = m_i;
            CString w = word();
            if (w.CompareNoCase("DESC") == 0) k.descending = true;
            else if (w.CompareNoCase("ASC") != 0) m_i = save;
            keys->push_back(k);
            skip();
            if (atEnd()) return true;
            if (m_s[m_i] != ',') return fail("',' is expected");
            // After a comma another name must follow, so a trailing comma is an error.
            ++m_i;
        }
    }

    CString error;

private:
    std::unique_ptr<Criteria> failAt(const CString& what)
    {
        fail(what);
        return nullptr;
    }
    bool fail(const CString& what)
    {
        // The first error stays. Inner functions report before their callers, so "']' is missing"
        // is not replaced by "a field name is expected". Positions count from 1.
        if (error.IsEmpty()) error.Format("%s at position %zu", what.c_str(), m_i + 1);
        return false;
    }

    void skip()
    {
        while (m_i < m_s.size() && (m_s[m_i] == ' ' || m_s[m_i] == '\t' || m_s[m_i] == '\r' || m_s[m_i] == '\n')) ++m_i;
    }
    bool atEnd()
    {
        skip();
        return m_i >= m_s.size();
    }
    static bool wordChar(char c)
    {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '$' ||
               c == '.' || static_cast<unsigned char>(c) >= 0x80;
    }
    CString word()
    {
        skip();
        size_t b = m_i;
        while (m_i < m_s.size() && wordChar(m_s[m_i])) ++m_i;
        return CString(m_s.substr(b, m_i - b));
    }
    bool keyword(const char* kw)
    {
        size_t save = m_i;
        CString w = word();
        // Whole words are compared, so a word like ORDER is not taken for OR. On a mismatch the
        // position goes back to where it was, and the caller can try something else.
        if (!w.IsEmpty() && w.CompareNoCase(kw) == 0) return true;
        m_i = save;
        return false;
    }

    bool fieldName(CString* name)
    {
        skip();
        // Brackets allow names with blanks or names that are keywords, such as [NOT]; everything
        // up to the next "]" is the name.
        if (m_i < m_s.size() && m_s[m_i] == '[') {
            size_t close = m_s.find(']', m_i + 1);
            if (close == std::string::npos) return fail("']' is missing");
            *name = CString(m_s.substr(m_i + 1, close - m_i - 1));
            m_i = close + 1;
            return !name->IsEmpty();
        }
        *name = word();
        return !name->IsEmpty();
    }

    std::unique_ptr<Criteria> expr()
    {
        auto left = term();
        // OR is handled outermost and therefore binds weakest: a = 1 OR b = 2 AND c = 3 puts the
        // AND node under the OR. A null operand means the error is already recorded.
        while (left && keyword("OR")) {
            auto right = term();
            if (!right) return nullptr;
            left = std::make_unique<Logic>(false, std::move(left), std::move(right));
        }
        return left;
    }

    std::unique_ptr<Criteria> term()
    {
        auto left = factor();
        while (left && keyword("AND")) {
            auto right = factor();
            if (!right) return nullptr;
            left = std::make_unique<Logic>(true, std::move(left), std::move(right));
        }
        return left;
    }

    std::unique_ptr<Criteria> factor()
    {
        skip();
        if (m_i < m_s.size() && m_s[m_i] == '(') {
            ++m_i;
            auto e = expr();
            if (!e) return nullptr;
            skip();
            if (m_i >= m_s.size() || m_s[m_i] != ')') return failAt("')' is missing");
            ++m_i;
            return e;
        }
        if (keyword("NOT")) {
            // NOT applies to the next factor only, so NOT a = 1 AND b = 2 negates just the first
            // clause. The recursion also allows NOT NOT.
            auto f = factor();
            if (!f) return nullptr;
            return std::make_unique<Not>(std::move(f));
        }
        return clause();
    }

    std::unique_ptr<Criteria> clause()
    {
        CString name;
        if (!fieldName(&name)) return failAt("a field name is expected");
        const long field = m_resolve(name);
        if (field < 0) return failAt("unknown field " + name);
        Op op;
        if (keyword("IS")) {
            const bool negated = keyword("NOT");
            if (!keyword("NULL")) return failAt("NULL is expected");
            return std::make_unique<Clause>(field, negated ? Op::IsNotNull : Op::IsNull, Literal{});
        }
        if (keyword("NOT")) {
            if (!keyword("LIKE")) return failAt("LIKE is expected");
            op = Op::NotLike;
        } else if (keyword("LIKE")) {
            op = Op::Like;
        } else {
            skip();
            // Longer operators must stand before their beginnings; with "<" ahead of "<=", the "="
            // would be left over and fail as a value.
            static const struct { const char* text; Op op; } ops[] = {
                {"<>", Op::Ne}, {"!=", Op::Ne}, {"<=", Op::Le}, {">=", Op::Ge}, {"=", Op::Eq}, {"<", Op::Lt}, {">", Op::Gt},
            };
            bool found = false;
            for (const auto& o : ops) {
                const size_t n = std::strlen(o.text);
                if (m_s.compare(m_i, n, o.text) == 0) {
                    op = o.op;
                    m_i += n;
                    found = true;
                    break;
                }
            }
            if (!found) return failAt("a comparison operator is expected");
        }
        Literal lit;
        if (!literal(&lit)) return nullptr;
        // Matches takes the pattern from the literal's text, so a number, a date or NULL is
        // refused here.
        if ((op == Op::Like || op == Op::NotLike) && lit.kind != Literal::Text) return failAt("LIKE needs a text");
        return std::make_unique<Clause>(field, op, std::move(lit));
    }

    bool literal(Literal* lit)
    {
        skip();
        if (m_i >= m_s.size()) return fail("a value is expected");
        const char c = m_s[m_i];
        if (c == '\'' || c == '"') {
            std::string out;
            size_t i = m_i + 1;
            for (;;) {
                if (i >= m_s.size()) return fail("the closing quote is missing");
                if (m_s[i] == c) {
                    // A doubled quote stands for one quote: 'it''s' gives it's. Only the opening
                    // kind needs doubling, so "it's" works as it is.
                    if (i + 1 < m_s.size() && m_s[i + 1] == c) {
                        out += c;
                        i += 2;
                        continue;
                    }
                    break;
                }
                out += m_s[i++];
            }
            m_i = i + 1;
            lit->kind = Literal::Text;
            lit->text = CString(out);
            return true;
        }
        if (c == '#') {
            size_t close = m_s.find('#', m_i + 1);
            if (close == std::string::npos) return fail("the closing '#' is missing");
            CString text(m_s.substr(m_i + 1, close - m_i - 1));
            if (!parseDate(text, &lit->date)) return fail("not a date: " + text);
            m_i = close + 1;
            lit->kind = Literal::Date;
            lit->text = text;
            return true;
        }
        if ((c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.') {
            size_t b = m_i;
            size_t i = m_i + 1;
            while (i < m_s.size()) {
                const char d = m_s[i];
                // A sign continues the number only straight after the exponent letter: 1e-5 is
                // read whole, while 3-2 ends after the 3.
                if ((d >= '0' && d <= '9') || d == '.' || d == 'e' || d == 'E' ||
                    ((d == '+' || d == '-') && (m_s[i - 1] == 'e' || m_s[i - 1] == 'E')))
                    ++i;
                else
                    break;
            }
            if (!parseNumber(m_s.data() + b, m_s.data() + i, &lit->number)) return fail("not a number");
            m_i = i;
            lit->kind = Literal::Number;
            lit->text = CString(m_s.substr(b, i - b));
            return true;
        }
        if (keyword("NULL")) {
            lit->kind = Literal::Null;
            return true;
        }
        {
            size_t save = m_i;
            CString w = word();
            if (w.CompareNoCase("TRUE") == 0 || w.CompareNoCase("FALSE") == 0) {
                // TRUE and FALSE become the numbers 1 and 0, which the boolean rule in
                // Clause::compare understands.
                const bool t = w.CompareNoCase("TRUE") == 0;
                lit->kind = Literal::Number;
                lit->number = exactNumber(t ? 1 : 0, 0);
                lit->text = t ? "1" : "0";
                return true;
            }
            // Going back lets the error name the start of the unknown word.
            m_i = save;
        }
        return fail("a value is expected");
    }

    std::string m_s;
    const FieldResolver& m_resolve;
    size_t m_i = 0;
};

}  // namespace

std::unique_ptr<Criteria> Criteria::Parse(const CString& text, const FieldResolver& resolve, CString* error)
{
    Reader r(text, resolve);
    auto c = r.criteria();
    if (!c && error) *error = r.error.IsEmpty() ? CString("The criteria cannot be read.") : r.error;
    return c;
}

bool ParseSort(const CString& text, const FieldResolver& resolve, std::vector<SortKey>* keys, CString* error)
{
    Reader r(text, resolve);
    // On failure, keys may already hold the entries read before the error.
    if (r.sort(keys)) return true;
    if (error) *error = r.error;
    return false;
}

int CompareValues(const COleVariant& a, const COleVariant& b)
{
    Number na, nb;
    const Class ca = classOf(a, &na), cb = classOf(b, &nb);
    auto rank = [](Class c) {
        switch (c) {
        case Class::Null: return 0;
        case Class::Number:
        case Class::Date: return 1;
        case Class::Text: return 2;
        case Class::Bytes: return 3;
        default: return 4;
        }
    };
    // Different classes are ordered by rank alone: nulls first, then numbers and dates together,
    // texts, bytes and the rest. A sort over mixed values thus has a fixed order.
    if (rank(ca) != rank(cb)) return sign(rank(ca), rank(cb));
    switch (ca) {
    case Class::Null: return 0;
    case Class::Number:
    case Class::Date: return compareNumbers(na, nb);
    case Class::Text: {
        int c = compareTextNoCase(a.strVal, b.strVal);
        // Texts that differ only in case are told apart by a second comparison, so their order
        // does not depend on how they came in.
        return c ? c : a.strVal.Compare(b.strVal);
    }
    case Class::Bytes: {
        const size_t n = std::min(a.bytes.size(), b.bytes.size());
        // memcmp is skipped for zero bytes, because data() of an empty vector may be null.
        const int c = n ? std::memcmp(a.bytes.data(), b.bytes.data(), n) : 0;
        return c ? (c < 0 ? -1 : 1) : sign(a.bytes.size(), b.bytes.size());
    }
    default: return 0;
    }
}

bool CriteriaLiteral(const COleVariant& value, CString* literal)
{
    CString s;
    switch (value.vt) {
    case VT_I2: s.Format("%d", value.iVal); break;
    case VT_I4: s.Format("%ld", static_cast<long>(value.lVal)); break;
    case VT_R4:
    case VT_R8: {
        const double d = value.vt == VT_R4 ? static_cast<double>(value.fltVal) : value.dblVal;
        // Infinity and NaN have no form that the parser accepts.
        if (!std::isfinite(d)) return false;
        char buf[64];
        // to_chars writes the shortest digits that read back as the same double. It adds no
        // terminating zero, so the string is built up to r.ptr.
        auto r = std::to_chars(buf, buf + sizeof buf, d);
        s = CString(std::string(buf, r.ptr));
        break;
    }
    case VT_CY: s = Decimal{value.cyVal, 4}.ToString(); break;
    case VT_DATE: s = "#" + OleDateToText(value.date) + "#"; break;
    case VT_BSTR: {
        std::string q = "'";
        for (char c : value.strVal.str()) {
            // Apostrophes are doubled, the form Reader::literal turns back into one: it's becomes
            // 'it''s'.
            if (c == '\'') q += '\'';
            q += c;
        }
        s = CString(q + "'");
        break;
    }
    case VT_BOOL: s = value.boolVal ? "1" : "0"; break;
    case VT_DECIMAL: s = value.decVal.ToString(); break;
    case VT_UI1: s.Format("%u", value.bVal); break;
    // Types without a case above, null among them, give false and leave *literal unchanged.
    default: return false;
    }
    if (literal) *literal = s;
    return true;
}

}  // namespace vortana::db
