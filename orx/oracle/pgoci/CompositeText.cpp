/*
 * Splits PostgreSQL's text form of rows and arrays into fields, and builds geometry and dimension
 * values on top of that. ParseRecord and ParseArray share one loop, which differs in the brackets,
 * the spelling of NULL and whether a doubled quote is an escape. Nested values are taken apart
 * from the outside in: the outer split removes one layer of quoting, and the field it yields is
 * parsed again as a row, an array or a number. The Format functions go the other way, adding a
 * layer of quoting per level. No state is kept between calls, and outputs may be partly filled
 * when a parse answers false.
 */
#include "CompositeText.h"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace pgoci {
namespace {

// One item of a row or array text starting at pos; ends at a separator or
// the closing bracket. Quoted items may hold anything, with "" or \x escapes.
bool ParseItem(std::string_view text, size_t& pos, char close, Field& item, bool arrayNull)
{
    if (pos >= text.size()) return false;
    if (text[pos] == '"') {
        std::string value;
        ++pos;
        for (;;) {
            if (pos >= text.size()) return false;
            const char c = text[pos];
            if (c == '\\') {
                if (pos + 1 >= text.size()) return false;
                value += text[pos + 1];
                pos += 2;
            } else if (c == '"') {
                // A doubled quote is an escape in a row only: there "a""b" gives a"b. In an array
                // the first of the two quotes ends the item, and the separator check below then
                // refuses the text.
                if (pos + 1 < text.size() && text[pos + 1] == '"' && close == ')') {
                    value += '"';
                    pos += 2;
                } else {
                    ++pos;
                    break;
                }
            } else {
                value += c;
                ++pos;
            }
        }
        // pos is left on the separator or bracket, because ParseList decides from that character
        // whether another item follows.
        if (pos >= text.size() || (text[pos] != ',' && text[pos] != close)) return false;
        item = value;
        return true;
    }
    const size_t start = pos;
    while (pos < text.size() && text[pos] != ',' && text[pos] != close) {
        // Refusing these characters outside quotes is what keeps arrays to one dimension:
        // {{1},{2}} fails at its second brace.
        if (text[pos] == '"' || text[pos] == '{' || text[pos] == '(' || text[pos] == '\\') return false;
        ++pos;
    }
    if (pos >= text.size()) return false;
    const std::string_view raw = text.substr(start, pos - start);
    // An array spells NULL as a bare word, while a row leaves the field empty. So {1,,2} is
    // refused but (1,,2) has a NULL in the middle, and a quoted "NULL" is ordinary text in both.
    if (arrayNull) {
        if (raw.empty()) return false;
        if (raw.size() == 4 && (raw == "NULL" || raw == "null")) item.reset();
        else item = std::string(raw);
    } else {
        if (raw.empty()) item.reset();
        else item = std::string(raw);
    }
    return true;
}

bool ParseList(std::string_view text, char open, char close, std::vector<Field>& items)
{
    items.clear();
    if (text.size() < 2 || text.front() != open || text.back() != close) return false;
    size_t pos = 1;
    // {} has no items at all, whereas () goes through the loop and gives one NULL field.
    if (open == '{' && text.size() == 2) return true;
    for (;;) {
        Field item;
        if (!ParseItem(text, pos, close, item, open == '{')) return false;
        items.push_back(std::move(item));
        if (pos >= text.size()) return false;
        // The closing bracket must be the last character, so (a)b) is refused instead of being cut
        // after a.
        if (text[pos] == close) return pos + 1 == text.size();
        ++pos;  // ','
        if (items.size() > 100000000) return false;
    }
}

// NULL is a success with an empty value; false is kept for a text that is not a number.
bool NumberField(const Field& field, std::optional<double>& value)
{
    if (!field) {
        value.reset();
        return true;
    }
    double v = 0;
    if (!ParseNumber(*field, v)) return false;
    value = v;
    return true;
}

// isNull tells a NULL array from an empty one, since values is empty for both.
bool NumberArray(const Field& field, bool& isNull, std::vector<std::optional<double>>& values)
{
    values.clear();
    isNull = !field;
    if (!field) return true;
    std::vector<Field> items;
    if (!ParseArray(*field, items)) return false;
    values.resize(items.size());
    for (size_t i = 0; i < items.size(); ++i)
        if (!NumberField(items[i], values[i])) return false;
    return true;
}

// Escapes with a backslash, the one form ParseItem accepts in rows and arrays alike.
std::string Quote(const std::string& s)
{
    std::string out = "\"";
    for (char c : s) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

std::string NumberText(const std::optional<double>& v) { return v ? FormatDouble(*v) : std::string(); }

// A NULL array gives an empty text and an array without items gives {}, so FormatGeometry can
// still tell them apart.
std::string ArrayText(bool isNull, const std::vector<std::optional<double>>& values)
{
    if (isNull) return {};
    std::string out = "{";
    for (size_t i = 0; i < values.size(); ++i) {
        if (i) out += ',';
        out += values[i] ? FormatDouble(*values[i]) : "NULL";
    }
    return out + "}";
}

}  // namespace

bool ParseRecord(std::string_view text, std::vector<Field>& fields) { return ParseList(text, '(', ')', fields); }
bool ParseArray(std::string_view text, std::vector<Field>& items) { return ParseList(text, '{', '}', items); }

bool ParseNumber(const std::string& text, double& value)
{
    if (text.empty() || text.size() > 400) return false;
    const char* begin = text.c_str();
    char* end = nullptr;
    errno = 0;
    value = std::strtod(begin, &end);
    // The number must reach the end of the text, so 12abc is refused, and 1e999 is refused because
    // it becomes infinite. value is overwritten even when the answer is false.
    return end == begin + text.size() && std::isfinite(value);
}

bool ParseGeometry(std::string_view text, GeometryValue& value)
{
    value = GeometryValue{};
    std::vector<Field> fields;
    if (!ParseRecord(text, fields) || fields.size() != 5) return false;
    if (!NumberField(fields[0], value.gtype) || !NumberField(fields[1], value.srid)) return false;
    value.pointNull = !fields[2];
    if (fields[2]) {
        std::vector<Field> point;
        if (!ParseRecord(*fields[2], point) || point.size() != 3) return false;
        if (!NumberField(point[0], value.x) || !NumberField(point[1], value.y) || !NumberField(point[2], value.z))
            return false;
    }
    return NumberArray(fields[3], value.elemInfoNull, value.elemInfo) &&
           NumberArray(fields[4], value.ordinatesNull, value.ordinates);
}

std::string FormatGeometry(const GeometryValue& v)
{
    std::string point;
    if (!v.pointNull) point = Quote("(" + NumberText(v.x) + "," + NumberText(v.y) + "," + NumberText(v.z) + ")");
    const std::string elem = ArrayText(v.elemInfoNull, v.elemInfo);
    const std::string ord = ArrayText(v.ordinatesNull, v.ordinates);
    // Empty texts stay unquoted because a bare empty field reads back as NULL. With gtype 1, no
    // srid, point 2, 3, NULL and both arrays NULL the result is (1,,"(2,3,)",,).
    return "(" + NumberText(v.gtype) + "," + NumberText(v.srid) + "," + point + "," +
           (elem.empty() ? elem : Quote(elem)) + "," + (ord.empty() ? ord : Quote(ord)) + ")";
}

bool ParseDimArray(std::string_view text, std::vector<DimElementValue>& elements)
{
    elements.clear();
    std::vector<Field> items;
    if (!ParseArray(text, items)) return false;
    for (const Field& item : items) {
        // A DimElementValue cannot say that the element itself is NULL, so such an array is
        // refused as a whole.
        if (!item) return false;
        std::vector<Field> fields;
        if (!ParseRecord(*item, fields) || fields.size() != 4) return false;
        DimElementValue e;
        e.name = fields[0];
        if (!NumberField(fields[1], e.lower) || !NumberField(fields[2], e.upper) || !NumberField(fields[3], e.tolerance))
            return false;
        elements.push_back(e);
    }
    return true;
}

std::string FormatDimArray(const std::vector<DimElementValue>& elements)
{
    std::string out = "{";
    for (size_t i = 0; i < elements.size(); ++i) {
        if (i) out += ',';
        const DimElementValue& e = elements[i];
        // The name is quoted for the row, then the row is quoted for the array: X with 0, 10 and
        // 0.5 becomes {"(\"X\",0,10,0.5)"}.
        const std::string record = "(" + (e.name ? Quote(*e.name) : std::string()) + "," + NumberText(e.lower) + "," +
                                   NumberText(e.upper) + "," + NumberText(e.tolerance) + ")";
        out += Quote(record);
    }
    return out + "}";
}

std::string FormatDouble(double value)
{
    // The shortest form of a double takes at most 24 characters, so the buffer cannot run out.
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    return std::string(buffer, result.ptr);
}

}  // namespace pgoci
