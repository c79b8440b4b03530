/*
 * Turns typed rows into recordset XML in the ADO persistence layout and rebuilds a rowset from
 * such text. Writing emits a schema that describes the fields, then pulls rows one at a time from
 * a callback and formats their values as attributes. Reading goes the other way: the schema yields
 * field descriptions and a parallel list of XML names, and these decide how each row attribute is
 * parsed. The type mapping, the escaping and the value formats exist as writer and reader pairs,
 * so a change to one half needs the matching change in the other. Malformed input ends the read
 * with an AdoError.
 */
#include "AdoXml.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <tinyxml2.h>

#include "DateTime.h"

namespace vortana::db {

namespace {

const char* kSource = "Vortana3D recordset file";

// Being noreturn matters to the callers: they use what they have just checked without a further
// branch, and switch cases that end here do not run on into the next case.
[[noreturn]] void malformed(const CString& what) { throw AdoError(AdoE_Fail, kSource, "The recordset file is not valid: " + what); }

// The two attributes that carry a column type: dtType is written as dt:type and dbType as
// rs:dbtype, which separates types that share one dt:type.
struct XmlType {
    const char* dtType;
    const char* dbType;  // nullptr when none
};

// Several codes share one dt:type, so typeFromXml needs rs:dbtype, rs:fixedlength and rs:long to
// tell them apart. adDate and adDBTimeStamp are both dateTime and differ by dbtype alone. Codes
// without a case become a plain string, so adBSTR comes back as adVarWChar unless the fixed or
// long flag is set.
XmlType xmlTypeOf(long type)
{
    switch (type) {
    case adSmallInt: return {"i2", nullptr};
    case adInteger: return {"int", nullptr};
    case adSingle: return {"r4", nullptr};
    case adDouble: return {"float", nullptr};
    case adCurrency: return {"number", "currency"};
    case adDate: return {"dateTime", "variantdate"};
    case adBoolean: return {"boolean", nullptr};
    case adDecimal: return {"number", "decimal"};
    case adTinyInt: return {"i1", nullptr};
    case adUnsignedTinyInt: return {"ui1", nullptr};
    // The codes 18, 19 and 21 have no name in AdoDataType; typeFromXml and parseValue use the same
    // bare numbers and must stay in step.
    case 18: return {"ui2", nullptr};
    case 19: return {"ui4", nullptr};
    case adBigInt: return {"i8", nullptr};
    case 21: return {"ui8", nullptr};
    case adGUID: return {"uuid", nullptr};
    case adBinary: case adVarBinary: case adLongVarBinary: return {"bin.hex", nullptr};
    case adChar: case adVarChar: case adLongVarChar: return {"string", "str"};
    case adNumeric: return {"number", "numeric"};
    case adDBDate: return {"date", nullptr};
    case adDBTime: return {"time", nullptr};
    case adDBTimeStamp: return {"dateTime", "timestamp"};
    default: return {"string", nullptr};
    }
}

bool isLong(long type) { return type == adLongVarBinary || type == adLongVarChar || type == adLongVarWChar; }
// adBinary counts as fixed as well. The flag this leads to is what lets the reader choose adBinary
// over adVarBinary and adChar over adVarChar.
bool isFixedText(long type) { return type == adChar || type == adWChar || type == adBinary; }

// Appends n bytes of s so that they can stand inside a quoted attribute value. Both kinds of quote
// are escaped. Line breaks and tabs become character references because an XML parser may
// normalise raw ones in an attribute to spaces. Bytes from 0x80 up pass through unchanged.
void escapeInto(std::string& out, const char* s, size_t n)
{
    for (size_t i = 0; i < n; ++i) {
        const char c = s[i];
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '\'': out += "&apos;"; break;
        case '"': out += "&quot;"; break;
        case '\n': out += "&#xA;"; break;
        case '\r': out += "&#xD;"; break;
        case '\t': out += "&#x9;"; break;
        default:
            if (static_cast<unsigned char>(c) < 0x20) {
                // Not representable in XML 1.0; kept as a character reference
                // of the private area so that nothing is lost silently.
                char buf[16];
                // Adds 0xE000 to the byte: 0x01 becomes &#xE001;, which parses to the UTF-8 bytes
                // EE 80 81 and is turned back into 0x01 by the default case of parseValue. The
                // longest result has eight characters, so the buffer is large enough.
                std::snprintf(buf, sizeof buf, "&#x%X;", 0xE000 + static_cast<unsigned char>(c));
                out += buf;
            } else {
                out += c;
            }
        }
    }
}

void escapeInto(std::string& out, const CString& s) { escapeInto(out, s.c_str(), static_cast<size_t>(s.GetLength())); }

// An XML name for the field: the field name when it is a plain name, else c<n>.
std::string xmlName(const CString& name, size_t index)
{
    bool plain = !name.IsEmpty();
    for (int i = 0; plain && i < name.GetLength(); ++i) {
        // The cast to unsigned char is required: isalpha and isdigit are undefined for negative
        // values, which a signed char gives for bytes above 0x7F.
        const unsigned char c = static_cast<unsigned char>(name[i]);
        // Digits, hyphens and dots may not begin an XML name, hence the test on i. "Order No"
        // fails at the space, so as the third field it becomes c3.
        plain = std::isalpha(c) || c == '_' || (i > 0 && (std::isdigit(c) || c == '-' || c == '.'));
    }
    // Names that start with "xml" in any letter case are reserved by the XML standard, so these
    // also take the numbered form.
    if (plain && name.Left(3).CompareNoCase("xml") != 0) return name.str();
    return "c" + std::to_string(index);
}

// The text stops at whole seconds, and parseDateTime reads back these same three layouts.
CString dateText(double ole, int form)  // 0 date and time, 1 date, 2 time
{
    DateParts p = OleDateToParts(ole);
    CString s;
    if (form == 1) s.Format("%04d-%02d-%02d", p.year, p.month, p.day);
    else if (form == 2) s.Format("%02d:%02d:%02d", p.hour, p.minute, p.second);
    else s.Format("%04d-%02d-%02dT%02d:%02d:%02d", p.year, p.month, p.day, p.hour, p.minute, p.second);
    return s;
}

// The variant's own vt selects the format; the column type is consulted for dates alone, to decide
// between date, time or both. A vt without a case is written from strVal.
CString valueText(const COleVariant& v, long type)
{
    CString s;
    switch (v.vt) {
    case VT_I2: s.Format("%d", v.iVal); break;
    case VT_I4: case VT_INT: s.Format("%d", v.lVal); break;
    case VT_I8: s.Format("%lld", static_cast<long long>(v.llVal)); break;
    case VT_UI1: s.Format("%u", v.bVal); break;
    case VT_I1: s.Format("%d", v.cVal); break;
    case VT_UI2: s.Format("%u", v.uiVal); break;
    case VT_UI4: case VT_UINT: s.Format("%u", v.ulVal); break;
    case VT_UI8: s.Format("%llu", static_cast<unsigned long long>(v.ullVal)); break;
    // Nine significant digits for a float and seventeen for a double are enough to recover the
    // same binary value when the text is parsed again.
    case VT_R4: s.Format("%.9g", static_cast<double>(v.fltVal)); break;
    case VT_R8: s.Format("%.17g", v.dblVal); break;
    case VT_BOOL: s = v.boolVal ? "True" : "False"; break;
    // Currency is held as a whole number of ten-thousandths, so a cyVal of 12345 at scale 4 stands
    // for 1.2345.
    case VT_CY: s = Decimal{v.cyVal, 4}.ToString(); break;
    case VT_DECIMAL: s = v.decVal.ToString(); break;
    case VT_DATE: s = dateText(v.date, type == adDBDate ? 1 : type == adDBTime ? 2 : 0); break;
    case VT_ARRAY | VT_UI1: {
        static const char* hex = "0123456789abcdef";
        std::string h;
        h.reserve(v.bytes.size() * 2);
        for (uint8_t b : v.bytes) {
            // High half first, two digits a byte, so 0xAF gives "af"; parseValue relies on this
            // order and on the even length.
            h += hex[b >> 4];
            h += hex[b & 15];
        }
        s = CString(std::move(h));
        break;
    }
    default: s = v.strVal; break;
    }
    return s;
}

// Finds an attribute by its exact name, or, when the requested name has no prefix, by the part
// after the colon. The first match in document order wins. A search for "name" therefore also
// matches rs:name, and name has to come before it, as WriteRowsetXml places it. Prefixes in a
// requested name are compared as text, not resolved through their namespace. Returns null when
// nothing matches.
const char* attr(const tinyxml2::XMLElement* e, const char* name)
{
    for (const tinyxml2::XMLAttribute* a = e->FirstAttribute(); a; a = a->Next()) {
        const char* n = a->Name();
        const char* colon = std::strchr(n, ':');
        if (std::strcmp(n, name) == 0 || (colon && std::strchr(name, ':') == nullptr && std::strcmp(colon + 1, name) == 0))
            return a->Value();
    }
    return nullptr;
}

// Compares the element name without its prefix, so s:Schema and Schema both match "Schema"; the
// namespace itself is not checked.
bool localIs(const tinyxml2::XMLElement* e, const char* local)
{
    const char* n = e->Name();
    const char* colon = std::strrchr(n, ':');
    return std::strcmp(colon ? colon + 1 : n, local) == 0;
}

bool truthy(const char* s) { return s && (std::strcmp(s, "true") == 0 || std::strcmp(s, "True") == 0 || std::strcmp(s, "1") == 0); }

// The reverse of xmlTypeOf. A missing dt:type counts as a string, a number with no known dbtype as
// adNumeric, and an unknown dt:type as text. Where both flags are set, fixed takes precedence over
// long: a string with dbtype "str" gives adChar when fixed, adLongVarChar when long and adVarChar
// otherwise.
long typeFromXml(const char* dtType, const char* dbType, bool fixed, bool isLongField)
{
    const std::string t = dtType ? dtType : "string";
    const std::string d = dbType ? dbType : "";
    if (t == "int" || t == "i4") return adInteger;
    if (t == "i2") return adSmallInt;
    if (t == "i1") return adTinyInt;
    if (t == "ui1") return adUnsignedTinyInt;
    if (t == "ui2") return 18;
    if (t == "ui4") return 19;
    if (t == "i8") return adBigInt;
    if (t == "ui8") return 21;
    if (t == "r4") return adSingle;
    if (t == "float" || t == "r8") return adDouble;
    if (t == "number") return d == "currency" ? adCurrency : d == "decimal" ? adDecimal : adNumeric;
    if (t == "boolean") return adBoolean;
    if (t == "dateTime" || t == "dateTime.tz") return d == "variantdate" ? adDate : adDBTimeStamp;
    if (t == "date") return adDBDate;
    if (t == "time" || t == "time.tz") return adDBTime;
    if (t == "uuid") return adGUID;
    if (t == "bin.hex" || t == "bin.base64") return fixed ? adBinary : isLongField ? adLongVarBinary : adVarBinary;
    if (d == "str") return fixed ? adChar : isLongField ? adLongVarChar : adVarChar;
    return fixed ? adWChar : isLongField ? adLongVarWChar : adVarWChar;
}

bool parseInt64(const char* s, long long& out)
{
    char* end = nullptr;
    // strtoll sets errno on overflow but does not clear it on success, so an old value would make
    // a good number look out of range. The final test also refuses empty text and trailing
    // characters.
    errno = 0;
    out = std::strtoll(s, &end, 10);
    return end != s && *end == '\0' && errno == 0;
}

// Parses the layouts of dateText. A date may stand alone or be followed by 'T' or a space and a
// time; for adDBTime a time alone is expected. Text after the seconds is ignored, so "10:20:30.5"
// reads as 10:20:30.
bool parseDateTime(const char* s, long type, double& out)
{
    DateParts p;
    int n = 0;
    if (type == adDBTime) {
        if (std::sscanf(s, "%d:%d:%d%n", &p.hour, &p.minute, &p.second, &n) != 3) return false;
    } else if (std::sscanf(s, "%d-%d-%d%n", &p.year, &p.month, &p.day, &n) == 3) {
        if (s[n] == 'T' || s[n] == ' ') {
            int m = 0;
            if (std::sscanf(s + n + 1, "%d:%d:%d%n", &p.hour, &p.minute, &p.second, &m) != 3) return false;
        }
    } else {
        return false;
    }
    // sscanf accepts numbers such as month 13, so the parts are checked before they are converted.
    if (!IsValidDateParts(p)) return false;
    out = OleDateFromParts(p);
    return true;
}

// Builds the variant that belongs to the field's declared type from attribute text. Text that does
// not fit the type raises an AdoError and so abandons the whole read.
COleVariant parseValue(const char* s, const FieldInfo& f)
{
    long long i = 0;
    // Leaves the parsed number in i. The bounds are those of the target type, which is why the
    // narrowing casts that follow cannot change the value.
    auto needInt = [&](long long lo, long long hi) {
        if (!parseInt64(s, i) || i < lo || i > hi) malformed("value '" + CString(s) + "' of " + f.name);
    };
    switch (f.type) {
    case adSmallInt: needInt(INT16_MIN, INT16_MAX); return COleVariant(static_cast<int16_t>(i));
    case adInteger: needInt(INT32_MIN, INT32_MAX); return COleVariant(static_cast<int32_t>(i));
    case adTinyInt: { needInt(-128, 127); COleVariant v; v.vt = VT_I1; v.cVal = static_cast<int8_t>(i); return v; }
    case adUnsignedTinyInt: needInt(0, 255); return COleVariant(static_cast<uint8_t>(i));
    case 18: { needInt(0, 65535); COleVariant v; v.vt = VT_UI2; v.uiVal = static_cast<uint16_t>(i); return v; }
    case 19: { needInt(0, UINT32_MAX); COleVariant v; v.vt = VT_UI4; v.ulVal = static_cast<uint32_t>(i); return v; }
    case adBigInt: needInt(INT64_MIN, INT64_MAX); return COleVariant::I8(i);
    case 21: {
        char* end = nullptr;
        // The upper half of the unsigned range does not fit the signed number that needInt works
        // with, so this type has its own conversion.
        unsigned long long u = std::strtoull(s, &end, 10);
        if (end == s || *end) malformed("value of " + f.name);
        COleVariant v; v.vt = VT_UI8; v.ullVal = u; return v;
    }
    case adSingle: case adDouble: {
        char* end = nullptr;
        double d = std::strtod(s, &end);
        if (end == s || *end) malformed("value '" + CString(s) + "' of " + f.name);
        return f.type == adSingle ? COleVariant(static_cast<float>(d)) : COleVariant(d);
    }
    case adCurrency: case adDecimal: case adNumeric: {
        Decimal d;
        if (!Decimal::Parse(s, d)) malformed("value '" + CString(s) + "' of " + f.name);
        if (f.type != adCurrency) return COleVariant::FromDecimal(d);
        // Brings the mantissa to the four decimals of a currency. A mantissa of 15 at scale 1 is
        // multiplied by 1000 to 15000, meaning 1.5000. A mantissa of 123456 at scale 5 is divided
        // once to 12345, so surplus decimals are cut off, not rounded.
        __int128 m = d.mantissa;
        for (int k = d.scale; k < 4; ++k) m *= 10;
        for (int k = d.scale; k > 4; --k) m /= 10;
        return COleVariant::Currency(static_cast<int64_t>(m));
    }
    case adBoolean: {
        if (std::strcmp(s, "True") == 0 || std::strcmp(s, "true") == 0 || std::strcmp(s, "1") == 0 || std::strcmp(s, "-1") == 0)
            return COleVariant(true);
        if (std::strcmp(s, "False") == 0 || std::strcmp(s, "false") == 0 || std::strcmp(s, "0") == 0) return COleVariant(false);
        malformed("value '" + CString(s) + "' of " + f.name);
    }
    case adDate: case adDBDate: case adDBTime: case adDBTimeStamp: {
        double d = 0;
        if (!parseDateTime(s, f.type, d)) malformed("value '" + CString(s) + "' of " + f.name);
        return COleVariant::Date(d);
    }
    case adBinary: case adVarBinary: case adLongVarBinary: {
        const size_t n = std::strlen(s);
        if (n % 2) malformed("binary value of " + f.name);
        std::vector<uint8_t> b(n / 2);
        for (size_t k = 0; k < n / 2; ++k) {
            // The digit test comes before stoi because stoi throws its own exception type on other
            // characters; the -1 turns that case into the usual AdoError. The digits 'a' and '0'
            // give 10 * 16 + 0 = 160.
            int hi = std::isxdigit(static_cast<unsigned char>(s[2 * k])) ? std::stoi(std::string(1, s[2 * k]), nullptr, 16) : -1;
            int lo = std::isxdigit(static_cast<unsigned char>(s[2 * k + 1])) ? std::stoi(std::string(1, s[2 * k + 1]), nullptr, 16) : -1;
            if (hi < 0 || lo < 0) malformed("binary value of " + f.name);
            b[k] = static_cast<uint8_t>(hi * 16 + lo);
        }
        return COleVariant::Bytes(std::move(b));
    }
    default: {
        // Characters below 0x20 that the writer kept in the private area.
        std::string t = s;
        std::string out;
        out.reserve(t.size());
        for (size_t k = 0; k < t.size(); ++k) {
            // Looks for the UTF-8 bytes EE 80 80 to EE 80 9F, which are U+E000 to U+E01F, and
            // restores the byte from the last one: 0x81 - 0x80 = 0x01. The length test keeps the
            // look-ahead inside the text.
            if (static_cast<unsigned char>(t[k]) == 0xEE && k + 2 < t.size() && static_cast<unsigned char>(t[k + 1]) == 0x80 &&
                static_cast<unsigned char>(t[k + 2]) >= 0x80 && static_cast<unsigned char>(t[k + 2]) < 0xA0) {
                out += static_cast<char>(static_cast<unsigned char>(t[k + 2]) - 0x80);
                // Together with the loop's own step this passes over the three bytes of the
                // sequence.
                k += 2;
            } else {
                out += t[k];
            }
        }
        return COleVariant(CString(std::move(out)));
    }
    }
}

}  // namespace

// Fills one string with the schema, then the rows, calling next until it returns false. The values
// in a row are matched to fields by position.
std::string WriteRowsetXml(const std::vector<FieldInfo>& fields,
                           const std::function<bool(std::vector<COleVariant>&)>& next)
{
    std::string out;
    // The z prefix is bound to '#RowsetSchema', which refers to the id of the s:Schema element
    // below; the two must stay the same.
    out += "<xml xmlns:s='uuid:BDC6E3F0-6DA3-11d1-A2A3-00AA00C14882'\n"
           "\txmlns:dt='uuid:C2F41010-65B3-11d1-A29F-00AA00C14882'\n"
           "\txmlns:rs='urn:schemas-microsoft-com:rowset'\n"
           "\txmlns:z='#RowsetSchema'>\n"
           "<s:Schema id='RowsetSchema'>\n"
           "\t<s:ElementType name='row' content='eltOnly' rs:updatable='true'>\n";
    std::vector<std::string> names;
    for (size_t i = 0; i < fields.size(); ++i) {
        const FieldInfo& f = fields[i];
        std::string name = xmlName(f.name, i + 1);
        // An XML element may not carry two attributes of one name, so a repeated field name takes
        // the numbered form: with ID as fields 1 and 3, the second is written as c3.
        for (const std::string& earlier : names)
            if (earlier == name) name = "c" + std::to_string(i + 1);
        names.push_back(name);
        const bool nullable = (f.attributes & adFldIsNullable) != 0;
        const bool mayBeNull = (f.attributes & adFldMayBeNull) != 0;
        out += "\t\t<s:AttributeType name='";
        escapeInto(out, name.c_str(), name.size());
        out += "'";
        // The real field name is added when the XML name had to differ from it; the reader prefers
        // rs:name and otherwise uses name.
        if (name != f.name.str()) {
            out += " rs:name='";
            escapeInto(out, f.name);
            out += "'";
        }
        out += " rs:number='" + std::to_string(i + 1) + "'";
        if (nullable) out += " rs:nullable='true'";
        // This flag has the opposite default from its neighbours: leaving it out means the field
        // may be null, so it is the false case that is written.
        if (!mayBeNull) out += " rs:maybenull='false'";
        if (f.attributes & adFldUpdatable) out += " rs:write='true'";
        if (f.attributes & adFldUnknownUpdatable) out += " rs:writeunknown='true'";
        if (f.attributes & adFldKeyColumn) out += " rs:keycolumn='true'";
        if (!f.baseTable.IsEmpty()) {
            out += " rs:basetable='";
            escapeInto(out, f.baseTable);
            out += "'";
        }
        out += ">\n\t\t\t<s:datatype dt:type='";
        const XmlType xt = xmlTypeOf(f.type);
        out += xt.dtType;
        out += "'";
        if (xt.dbType) out += std::string(" rs:dbtype='") + xt.dbType + "'";
        out += " dt:maxLength='" + std::to_string(f.definedSize) + "'";
        if (f.precision) out += " rs:precision='" + std::to_string(f.precision) + "'";
        if (f.scale) out += " rs:scale='" + std::to_string(f.scale) + "'";
        // The reader picks the type from this flag, so it is written for the fixed types even when
        // the attribute bit is missing. The bit also counts on other types: an adVarChar field
        // with adFldFixed comes back as adChar.
        if ((f.attributes & adFldFixed) || isFixedText(f.type)) out += " rs:fixedlength='true'";
        if (isLong(f.type) || (f.attributes & adFldLong)) out += " rs:long='true'";
        out += "/>\n\t\t</s:AttributeType>\n";
    }
    out += "\t\t<s:extends type='rs:rowbase'/>\n\t</s:ElementType>\n</s:Schema>\n<rs:data>\n";
    std::vector<COleVariant> row;
    // The same vector is handed to next again for each row, so next must replace the earlier
    // values; any left behind would be written again.
    while (next(row)) {
        out += "\t<z:row";
        // Both sizes bound the loop. A row shorter than the field list simply lacks the remaining
        // attributes, which the reader takes as nulls.
        for (size_t i = 0; i < fields.size() && i < row.size(); ++i) {
            const COleVariant& v = row[i];
            // A null has no text form and is expressed by leaving the attribute out. An empty
            // string is still written as '', so the two stay distinct, while VT_EMPTY comes back
            // as a null.
            if (v.vt == VT_NULL || v.vt == VT_EMPTY) continue;
            out += ' ';
            out += names[i];
            out += "='";
            escapeInto(out, valueText(v, fields[i].type));
            out += '\'';
        }
        out += "/>\n";
    }
    out += "</rs:data>\n</xml>\n";
    return out;
}

// Parses the whole text, collects the fields from the schema and then appends the records. A
// schema with at least one field is required; without a data element the result is a rowset with
// no rows.
std::unique_ptr<AdoRowset> ReadRowsetXml(const std::string& text)
{
    // The first argument turns on entity processing, without which the references written by
    // escapeInto would stay as literal text.
    tinyxml2::XMLDocument doc(true, tinyxml2::PRESERVE_WHITESPACE);
    if (doc.Parse(text.data(), text.size()) != tinyxml2::XML_SUCCESS)
        malformed(CString(doc.ErrorStr() ? doc.ErrorStr() : "unreadable XML"));
    const tinyxml2::XMLElement* root = doc.RootElement();
    if (!root) malformed("no root element");
    const tinyxml2::XMLElement* schema = nullptr;
    const tinyxml2::XMLElement* data = nullptr;
    // Schema and data may come in either order, and the first of each is used.
    for (const tinyxml2::XMLElement* e = root->FirstChildElement(); e; e = e->NextSiblingElement()) {
        if (localIs(e, "Schema") && !schema) schema = e;
        else if (localIs(e, "data") && !data) data = e;
    }
    if (!schema) malformed("no schema");
    const tinyxml2::XMLElement* elementType = nullptr;
    for (const tinyxml2::XMLElement* e = schema->FirstChildElement(); e; e = e->NextSiblingElement())
        if (localIs(e, "ElementType")) { elementType = e; break; }
    if (!elementType) malformed("no row type in the schema");

    std::vector<FieldInfo> fields;
    std::vector<std::string> xmlNames;
    for (const tinyxml2::XMLElement* a = elementType->FirstChildElement(); a; a = a->NextSiblingElement()) {
        if (!localIs(a, "AttributeType")) continue;
        const char* name = attr(a, "name");
        if (!name || !*name) malformed("a field without a name");
        const tinyxml2::XMLElement* dt = nullptr;
        for (const tinyxml2::XMLElement* c = a->FirstChildElement(); c; c = c->NextSiblingElement())
            if (localIs(c, "datatype")) { dt = c; break; }
        // The type details may sit on a datatype child or directly on the AttributeType. The
        // lookup tries the child first and falls back to the AttributeType for any detail the
        // child lacks.
        const tinyxml2::XMLElement* typeHolder = dt ? dt : a;
        auto get = [&](const char* n) { const char* v = attr(typeHolder, n); return v ? v : attr(a, n); };
        FieldInfo f;
        const char* rsName = attr(a, "rs:name");
        f.name = rsName ? rsName : name;
        const bool fixed = truthy(get("rs:fixedlength"));
        const bool isLongField = truthy(get("rs:long"));
        f.type = typeFromXml(get("dt:type"), get("rs:dbtype"), fixed, isLongField);
        if (const char* m = get("dt:maxLength")) f.definedSize = std::atol(m);
        if (const char* p = get("rs:precision")) f.precision = std::atoi(p);
        if (const char* s = get("rs:scale")) f.scale = std::atoi(s);
        const char* maybeNull = get("rs:maybenull");
        if (truthy(attr(a, "rs:nullable"))) f.attributes |= adFldIsNullable;
        // An absent rs:maybenull means true, matching the writer, which omits it in that case.
        if (!maybeNull || truthy(maybeNull)) f.attributes |= adFldMayBeNull;
        if (truthy(attr(a, "rs:write"))) f.attributes |= adFldUpdatable;
        if (truthy(attr(a, "rs:writeunknown"))) f.attributes |= adFldUnknownUpdatable;
        if (truthy(attr(a, "rs:keycolumn"))) f.attributes |= adFldKeyColumn;
        if (fixed) f.attributes |= adFldFixed;
        if (isLongField) f.attributes |= adFldLong;
        if (const char* bt = attr(a, "rs:basetable")) f.baseTable = bt;
        fields.push_back(f);
        // Grows in step with fields, so one index serves both lists; readRow depends on this to
        // find the field of an attribute.
        xmlNames.emplace_back(name);
    }
    if (fields.empty()) malformed("no fields");

    auto rowset = std::make_unique<AdoRowset>(fields);
    auto readRow = [&](const tinyxml2::XMLElement* z, AdoRowset::Row& row) {
        // Starting from nulls gives fields without an attribute their value, and the assign also
        // resets a row vector that was used before.
        row.assign(fields.size(), COleVariant::Null());
        for (const tinyxml2::XMLAttribute* at = z->FirstAttribute(); at; at = at->Next()) {
            size_t k = 0;
            while (k < xmlNames.size() && xmlNames[k] != at->Name()) ++k;
            // An attribute that names no field in the schema is an error, not something to skip.
            // The comparison is exact, including letter case.
            if (k == xmlNames.size()) malformed(CString("a value of no field: ") + at->Name());
            row[k] = parseValue(at->Value(), fields[k]);
        }
    };
    if (data) {
        for (const tinyxml2::XMLElement* e = data->FirstChildElement(); e; e = e->NextSiblingElement()) {
            AdoRowset::Row row;
            if (localIs(e, "row")) {
                readRow(e, row);
                rowset->AppendRow(std::move(row));
            } else if (localIs(e, "insert")) {
                // One insert element may hold several rows. The vector is reused after being moved
                // from, which works because readRow assigns it afresh each time.
                for (const tinyxml2::XMLElement* z = e->FirstChildElement(); z; z = z->NextSiblingElement())
                    if (localIs(z, "row")) {
                        readRow(z, row);
                        rowset->AppendRow(std::move(row));
                    }
            } else if (localIs(e, "update")) {
                // The original values, with the changed ones laid over them.
                const tinyxml2::XMLElement* original = nullptr;
                const tinyxml2::XMLElement* changed = nullptr;
                for (const tinyxml2::XMLElement* c = e->FirstChildElement(); c; c = c->NextSiblingElement()) {
                    // The old values are in a row nested inside the original element, while the
                    // changed row is a direct child of the update element.
                    if (localIs(c, "original")) original = c->FirstChildElement();
                    else if (localIs(c, "row")) changed = c;
                }
                // Also reached when the original element is present but has no child.
                if (!original) malformed("an update without its original row");
                readRow(original, row);
                if (changed) {
                    AdoRowset::Row delta;
                    readRow(changed, delta);
                    // Copies just the attributes present in the changed row, because the other
                    // entries of delta are nulls and would wipe out unchanged values. With A='1'
                    // B='2' as the original and B='5' as the change, the row becomes 1 and 5.
                    for (const tinyxml2::XMLAttribute* at = changed->FirstAttribute(); at; at = at->Next())
                        for (size_t k = 0; k < xmlNames.size(); ++k)
                            if (xmlNames[k] == at->Name()) row[k] = delta[k];
                }
                // An update yields a single row with its current values; the original values are
                // not kept.
                rowset->AppendRow(std::move(row));
            }
            // rs:delete: the record is gone.
        }
    }
    return rowset;
}

}  // namespace vortana::db
