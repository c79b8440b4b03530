#include <gtest/gtest.h>

#include <algorithm>

#include "AdoCriteria.h"
#include "DateTime.h"

using namespace vortana::db;

namespace {

const char* const kNames[] = {"CODE", "NAME", "AREA", "BORN", "OK", "PRICE", "Full Name"};

long resolve(const CString& name)
{
    for (long i = 0; i < 7; ++i)
        if (name.CompareNoCase(kNames[i]) == 0) return i;
    return -1;
}

Decimal dec(const char* text)
{
    Decimal d;
    Decimal::Parse(text, d);
    return d;
}

std::vector<std::vector<COleVariant>> rows()
{
    auto row = [](int32_t code, const char* name, double area, double born, bool ok, const char* price, const char* full) {
        return std::vector<COleVariant>{COleVariant(code), name ? COleVariant(name) : COleVariant::Null(),
                                        COleVariant(area), COleVariant::Date(born), COleVariant(ok),
                                        COleVariant::FromDecimal(dec(price)), COleVariant(full)};
    };
    const double d1 = OleDateFromParts({2024, 3, 5, 10, 20, 30});
    const double d2 = OleDateFromParts({1999, 12, 31, 0, 0, 0});
    return {
        row(1, "Via Roma", 120.25, d1, true, "10.50", "Anna Bianchi"),
        row(2, "O'Brien", 1234567.125, d2, false, "-3.000", "Bruno Rossi"),
        row(3, nullptr, 0.1, d2, true, "79228162514264337593543950.335", "carla verdi"),
        row(42, "Città", -7.5, d1, false, "0", "Dario"),
    };
}

// Codes of the rows a criteria text selects, or "error" when it cannot be read.
std::string select(const char* text)
{
    CString err;
    auto c = Criteria::Parse(text, resolve, &err);
    if (!c) return "error";
    std::string out;
    for (const auto& r : rows())
        if (c->Matches(r)) out += (out.empty() ? "" : ",") + std::to_string(r[0].lVal);
    return out;
}

}  // namespace

TEST(AdoCriteria, SelectsRowsByTypedComparison)
{
    struct Case {
        const char* text;
        const char* codes;
    };
    const Case cases[] = {
        {"CODE = 42", "42"},
        {"code >= 2", "2,3,42"},
        {"CODE <> 1", "2,3,42"},
        {"CODE != 1", "2,3,42"},
        {"CODE = '3'", "3"},
        {"NAME = 'via roma'", "1"},
        {"NAME = 'O''Brien'", "2"},
        {"NAME = 'Città'", "42"},
        {"NAME < 'P'", "2,42"},
        {"NAME = NULL", "3"},
        {"NAME <> NULL", "1,2,42"},
        {"NAME IS NULL", "3"},
        {"NAME IS NOT NULL", "1,2,42"},
        {"NAME LIKE 'v*'", "1"},
        {"NAME LIKE '%ri%'", "2"},
        {"NAME LIKE 'Citt?'", "42"},
        {"NAME NOT LIKE 'V%'", "2,42"},
        {"AREA = 1234567.125", "2"},
        {"AREA = 0.1", "3"},
        {"AREA < 0", "42"},
        {"AREA > 1E3", "2"},
        {"BORN = #05/03/2024 10:20:30#", "1,42"},
        {"BORN = #2024-03-05 10:20:30#", "1,42"},
        {"BORN < #2000-01-01#", "2,3"},
        {"BORN = #31/12/1999#", "2,3"},
        {"OK = 1", "1,3"},
        {"OK = -1", "1,3"},
        {"OK = 0", "2,42"},
        {"OK = TRUE", "1,3"},
        {"PRICE = 10.5", "1"},
        {"PRICE = -3", "2"},
        {"PRICE = 79228162514264337593543950.335", "3"},
        {"PRICE = 79228162514264337593543950.334", ""},
        {"PRICE < 0", "2"},
        {"[Full Name] = 'CARLA VERDI'", "3"},
        {"CODE > 1 AND AREA > 0", "2,3"},
        {"CODE = 1 OR CODE = 42", "1,42"},
        {"CODE = 1 OR CODE = 2 AND OK = 1", "1"},
        {"(CODE = 1 OR CODE = 2) AND OK = 0", "2"},
        {"NOT CODE = 1", "2,3,42"},
        {"UNKNOWN = 1", "error"},
        {"CODE =", "error"},
        {"CODE = 'open", "error"},
        {"CODE 1", "error"},
        {"NAME = Roma", "error"},
        {"CODE = 1 extra", "error"},
        {"(CODE = 1", "error"},
        {"BORN = #32/13/2024#", "error"},
        {"", "error"},
    };
    for (const auto& c : cases) EXPECT_EQ(select(c.text), c.codes) << c.text;
}

TEST(AdoCriteria, QuotesInsideAKeyNeverChangeTheCriterion)
{
    // A key built to break out of its quotes stays one literal text.
    const COleVariant key("x' OR CODE > '0");
    CString lit;
    ASSERT_TRUE(CriteriaLiteral(key, &lit));
    EXPECT_EQ(lit, "'x'' OR CODE > ''0'");
    EXPECT_EQ(select(("NAME = " + lit).c_str()), "");
    ASSERT_TRUE(CriteriaLiteral(COleVariant("O'Brien"), &lit));
    EXPECT_EQ(select(("NAME = " + lit).c_str()), "2");
}

TEST(AdoCriteria, LiteralsOfTheValueForm)
{
    struct Case {
        COleVariant value;
        const char* literal;  // null: no literal
    };
    Decimal negative{-12345, 3};
    const Case cases[] = {
        {COleVariant(int16_t(-7)), "-7"},
        {COleVariant(int32_t(42)), "42"},
        {COleVariant(1234567.0), "1234567"},
        {COleVariant(0.1), "0.1"},
        {COleVariant(1234567.125), "1234567.125"},
        {COleVariant(2.5f), "2.5"},
        {COleVariant::Currency(105000), "10.5000"},
        {COleVariant::FromDecimal(negative), "-12.345"},
        {COleVariant::Date(OleDateFromParts({2024, 3, 5, 0, 0, 0})), "#05/03/2024#"},
        {COleVariant("AB"), "'AB'"},
        {COleVariant(true), "1"},
        {COleVariant(false), "0"},
        {COleVariant(uint8_t(200)), "200"},
        {COleVariant(), nullptr},
        {COleVariant::Null(), nullptr},
        {COleVariant::Bytes({1, 2}), nullptr},
        {COleVariant::I8(5), nullptr},
    };
    for (const auto& c : cases) {
        CString lit;
        const bool ok = CriteriaLiteral(c.value, &lit);
        EXPECT_EQ(ok, c.literal != nullptr) << c.value.vt;
        if (c.literal) {
            EXPECT_EQ(lit, c.literal) << c.value.vt;
        }
    }
    // Real keys keep every digit: the key finds its own row and no other.
    CString lit;
    ASSERT_TRUE(CriteriaLiteral(COleVariant(1234567.125), &lit));
    EXPECT_EQ(select(("AREA = " + lit).c_str()), "2");
    ASSERT_TRUE(CriteriaLiteral(COleVariant(1234567.0), &lit));
    EXPECT_EQ(select(("AREA = " + lit).c_str()), "");
    // Decimals compare exactly, with their scale and sign.
    ASSERT_TRUE(CriteriaLiteral(COleVariant::FromDecimal(dec("79228162514264337593543950.335")), &lit));
    EXPECT_EQ(select(("PRICE = " + lit).c_str()), "3");
    ASSERT_TRUE(CriteriaLiteral(COleVariant::FromDecimal(dec("-3")), &lit));
    EXPECT_EQ(select(("PRICE = " + lit).c_str()), "2");
}

TEST(AdoCriteria, SortTextsAndValueOrder)
{
    std::vector<SortKey> keys;
    CString err;
    ASSERT_TRUE(ParseSort("NAME DESC, [Full Name], area asc", resolve, &keys, &err));
    ASSERT_EQ(keys.size(), 3u);
    EXPECT_EQ(keys[0].field, 1);
    EXPECT_TRUE(keys[0].descending);
    EXPECT_EQ(keys[1].field, 6);
    EXPECT_FALSE(keys[1].descending);
    EXPECT_EQ(keys[2].field, 2);
    ASSERT_TRUE(ParseSort("", resolve, &keys, &err));
    EXPECT_TRUE(keys.empty());
    EXPECT_FALSE(ParseSort("NOPE", resolve, &keys, &err));
    EXPECT_FALSE(ParseSort("NAME,", resolve, &keys, &err));
    EXPECT_FALSE(ParseSort("NAME DESC AREA", resolve, &keys, &err));

    std::vector<COleVariant> values = {COleVariant("b"), COleVariant(2.5), COleVariant::Null(), COleVariant("A"),
                                       COleVariant(int32_t(-1)), COleVariant::FromDecimal(dec("2.4"))};
    std::sort(values.begin(), values.end(), [](const COleVariant& a, const COleVariant& b) { return CompareValues(a, b) < 0; });
    EXPECT_TRUE(values[0].IsNull());
    EXPECT_EQ(values[1].lVal, -1);
    EXPECT_EQ(values[2].vt, VT_DECIMAL);
    EXPECT_DOUBLE_EQ(values[3].dblVal, 2.5);
    EXPECT_EQ(values[4].strVal, "A");
    EXPECT_EQ(values[5].strVal, "b");
}
