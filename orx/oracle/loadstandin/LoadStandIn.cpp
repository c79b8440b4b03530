// vortana-load-standin: a test stand-in for the outside bulk-load program,
// for the tests of the Oracle Spatial loader and the commands that run it.
// It reads the control-file subset the loader writes, loads the data file
// through the Oracle client layer (on the tests' PostgreSQL stand-in), and
// writes a log, a bad file and a discard file as the real program would.
// It is never installed.
//
// Arguments: keyword=value pairs (control, log, bad, data, discard, errors,
// userid, parfile) or positional values in the order userid, control, log,
// bad, data, discard; a parameter file holds further keyword=value pairs
// one per line. Exit status: 0 every record loaded, 2 some rejected, 1 the
// load could not run.
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "Connection.h"
#include "OracleSDOUtility.h"

namespace {

// Loads a delimited data file into a database table as a control file directs. main collects the
// arguments, Tokenize and ControlParser turn the control text into a Control, and ReadRecords
// joins physical lines into logical records. For each record, NextField and VarrayText move one
// shared position through the text, and the values become an INSERT run through OCIExecuteCommand.
// A ParseError from the control file ends the run, while one from a record rejects that record
// alone. A single COMMIT follows the last record.
std::string Upper(std::string s)
{
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// Removes one pair of quotes, and only when both ends carry the same one: "a" becomes a, while a
// lone quote or a mismatched pair stays as it is.
std::string Unquote(std::string s)
{
    if (s.size() >= 2 && (s.front() == '"' || s.front() == '\'') && s.back() == s.front()) s = s.substr(1, s.size() - 2);
    return s;
}

// Text made up of blanks is answered early, because substr would throw on a start of npos.
std::string Trim(const std::string& s)
{
    const size_t a = s.find_first_not_of(" \t\r\n");
    if (a == std::string::npos) return "";
    return s.substr(a, s.find_last_not_of(" \t\r\n") - a + 1);
}

// --- control file ----------------------------------------------------------

struct Token {
    // Quoted text is kept apart from words, so a quoted INTO can never pass for the keyword.
    enum Kind { Word, Text, Punct } kind;
    std::string text;
};

// Cuts the control text into words, quoted texts and single punctuation characters, and drops
// blanks and comments that start with two hyphens. NEXT(1:1) = '#' gives the word NEXT, then (, 1,
// :, 1, ), = and the text #. A dot may continue a word but not start one, so OWNER.TABLE stays one
// word.
std::vector<Token> Tokenize(const std::string& s)
{
    std::vector<Token> tokens;
    size_t i = 0;
    while (i < s.size()) {
        const char c = s[i];
        if (std::isspace(static_cast<unsigned char>(c))) {
            ++i;
        } else if (c == '-' && i + 1 < s.size() && s[i + 1] == '-') {
            while (i < s.size() && s[i] != '\n') ++i;
        } else if (c == '"' || c == '\'') {
            std::string text;
            size_t j = i + 1;
            while (j < s.size()) {
                // A doubled quote stands for one quote character inside the text, so 'it''s' reads
                // as it's. A single one ends the text.
                if (s[j] == c) {
                    if (j + 1 < s.size() && s[j + 1] == c) {
                        text += c;
                        j += 2;
                        continue;
                    }
                    break;
                }
                text += s[j++];
            }
            tokens.push_back({Token::Text, text});
            i = j + 1;
        } else if (std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '$' || c == '#') {
            size_t j = i;
            while (j < s.size() && (std::isalnum(static_cast<unsigned char>(s[j])) || s[j] == '_' || s[j] == '$' ||
                                    s[j] == '#' || s[j] == '.'))
                ++j;
            tokens.push_back({Token::Word, s.substr(i, j - i)});
            i = j;
        } else {
            tokens.push_back({Token::Punct, std::string(1, c)});
            ++i;
        }
    }
    return tokens;
}

// One entry of the field list. The name is used as spelled in the INSERT and in upper case to find
// the table's column type.
struct Column {
    std::string name;
    enum Kind { Plain, Integer, Float, Geometry } kind = Plain;
    bool nullIfBlanks = false;
    bool pointForm = false;  // geometry: SDO_POINT rather than the two arrays
    // One terminator serves both arrays. The parser keeps the one given last, so the clauses for
    // SDO_ELEM_INFO and SDO_ORDINATES must name the same text.
    std::string varrayEnd = "|/";
};

// What the control file asks for. The defaults hold where a clause is absent: rows are appended,
// fields end at |, and an empty enclosure means that fields are never enclosed. The three file
// names can still be replaced from the command line.
struct Control {
    std::string infile, badfile, discardfile;
    bool truncate = false;
    bool continueHash = false;
    std::string table;
    std::string terminator = "|";
    std::string enclosure;
    bool trailingNullcols = false;
    std::vector<Column> columns;
};

// Not derived from std::exception, so only a handler for ParseError catches it. The text ends up
// in the log.
struct ParseError {
    std::string what;
};

// Reads the tokens once from front to back and never steps back. Accept moves on only when the
// word matches, whereas Expect, Punct, Word and TextValue throw when the next token is not what
// they need.
class ControlParser {
public:
    explicit ControlParser(std::vector<Token> t) : m_t(std::move(t)) {}

    Control Parse()
    {
        Control c;
        Expect("LOAD");
        Accept("DATA");
        // The options may come in any order, and a later one overrides an earlier one. The loop
        // also ends when INTO never comes: at the end of the tokens nothing is accepted and the
        // last branch throws.
        while (!AtWord("INTO")) {
            if (Accept("INFILE"))
                c.infile = TextValue();
            else if (Accept("BADFILE"))
                c.badfile = TextValue();
            else if (Accept("DISCARDFILE"))
                c.discardfile = TextValue();
            else if (Accept("TRUNCATE") || Accept("REPLACE"))
                c.truncate = true;
            else if (Accept("APPEND") || Accept("INSERT"))
                c.truncate = false;
            else if (Accept("CONTINUEIF")) {
                // only NEXT(1:1) = '#' is known
                Expect("NEXT");
                Punct("(");
                if (Word() != "1") throw ParseError{"CONTINUEIF position"};
                Punct(":");
                if (Word() != "1") throw ParseError{"CONTINUEIF position"};
                Punct(")");
                Punct("=");
                if (TextValue() != "#") throw ParseError{"CONTINUEIF character"};
                c.continueHash = true;
            } else
                throw ParseError{"unknown keyword " + Peek()};
        }
        Expect("INTO");
        Expect("TABLE");
        c.table = Word();
        while (!AtPunct("(")) {
            if (Accept("FIELDS")) {
                Expect("TERMINATED");
                Expect("BY");
                c.terminator = TextValue();
            } else if (Accept("OPTIONALLY")) {
                Expect("ENCLOSED");
                Expect("BY");
                c.enclosure = TextValue();
            } else if (Accept("TRAILING")) {
                Expect("NULLCOLS");
                c.trailingNullcols = true;
            } else
                throw ParseError{"unknown keyword " + Peek()};
        }
        Punct("(");
        while (true) {
            c.columns.push_back(ParseColumn());
            if (AtPunct(",")) {
                Punct(",");
                continue;
            }
            Punct(")");
            break;
        }
        // Leftover tokens are an error, so a second INTO TABLE clause is refused rather than
        // ignored.
        if (m_i != m_t.size()) throw ParseError{"text after the field list"};
        return c;
    }

private:
    // A name without a type stays Plain; its value is then treated according to the table's own
    // column type. NAME NULLIF NAME = BLANKS therefore gives a Plain column with nullIfBlanks set.
    Column ParseColumn()
    {
        Column col;
        col.name = Word();
        if (Accept("INTEGER")) {
            Expect("EXTERNAL");
            col.kind = Column::Integer;
        } else if (Accept("FLOAT")) {
            Expect("EXTERNAL");
            col.kind = Column::Float;
        } else if (Accept("COLUMN")) {
            Expect("OBJECT");
            col.kind = Column::Geometry;
            // The geometry type always comes first, followed by either the point or the two
            // arrays. main reads the data in this same order.
            Punct("(");
            Expect("SDO_GTYPE");
            Expect("INTEGER");
            Expect("EXTERNAL");
            Punct(",");
            if (Accept("SDO_POINT")) {
                col.pointForm = true;
                Expect("COLUMN");
                Expect("OBJECT");
                Punct("(");
                Expect("X");
                Expect("FLOAT");
                Expect("EXTERNAL");
                Punct(",");
                Expect("Y");
                Expect("FLOAT");
                Expect("EXTERNAL");
                Punct(")");
            } else {
                // The arrays must appear in this order, with a comma after the first only. The
                // element's name inside the parentheses can be any word.
                for (const char* name : {"SDO_ELEM_INFO", "SDO_ORDINATES"}) {
                    Expect(name);
                    Expect("VARRAY");
                    Expect("TERMINATED");
                    Expect("BY");
                    col.varrayEnd = TextValue();
                    Punct("(");
                    Word();
                    Expect("FLOAT");
                    Expect("EXTERNAL");
                    Punct(")");
                    if (std::string(name) == "SDO_ELEM_INFO") Punct(",");
                }
            }
            Punct(")");
        }
        if (Accept("NULLIF")) {
            if (Upper(Word()) != Upper(col.name)) throw ParseError{"NULLIF on another field"};
            Punct("=");
            Expect("BLANKS");
            col.nullIfBlanks = true;
        }
        return col;
    }

    std::string Peek() const { return m_i < m_t.size() ? m_t[m_i].text : "<end>"; }
    // Only the token is put in upper case, so w must be given in upper case to match.
    bool AtWord(const char* w) const
    {
        return m_i < m_t.size() && m_t[m_i].kind == Token::Word && Upper(m_t[m_i].text) == w;
    }
    bool AtPunct(const char* p) const { return m_i < m_t.size() && m_t[m_i].kind == Token::Punct && m_t[m_i].text == p; }
    bool Accept(const char* w)
    {
        if (!AtWord(w)) return false;
        ++m_i;
        return true;
    }
    void Expect(const char* w)
    {
        if (!Accept(w)) throw ParseError{std::string("expected ") + w + " at " + Peek()};
    }
    void Punct(const char* p)
    {
        if (!AtPunct(p)) throw ParseError{std::string("expected ") + p + " at " + Peek()};
        ++m_i;
    }
    std::string Word()
    {
        if (m_i >= m_t.size() || m_t[m_i].kind != Token::Word) throw ParseError{"expected a name at " + Peek()};
        return m_t[m_i++].text;
    }
    std::string TextValue()
    {
        if (m_i >= m_t.size() || m_t[m_i].kind != Token::Text) throw ParseError{"expected a quoted text at " + Peek()};
        return m_t[m_i++].text;
    }

    std::vector<Token> m_t;
    size_t m_i = 0;
};

// --- records ---------------------------------------------------------------

struct Record {
    // Kept beside the joined text so that a rejected record can go to the bad file line by line,
    // with its leading # characters.
    std::vector<std::string> lines;  // the physical lines, as read
    std::string text;                // the logical record
};

// Reads the whole file into memory. With continueHash, a line that starts with # loses that
// character and is joined to the record before it: 1|ab followed by #c| becomes 1|abc|. A # on the
// very first line has nothing to continue and starts a record, and so does an empty line. A
// carriage return at the end of a line is removed.
std::vector<Record> ReadRecords(std::istream& in, bool continueHash)
{
    std::vector<Record> records;
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (continueHash && !records.empty() && !line.empty() && line[0] == '#') {
            records.back().lines.push_back(line);
            records.back().text += line.substr(1);
            continue;
        }
        records.push_back({{line}, line});
    }
    return records;
}

// Splits the next field at `pos`: terminated by the terminator, optionally
// enclosed. False when the record has no more text.
bool NextField(const std::string& s, size_t& pos, const Control& c, std::string& field, bool& enclosed)
{
    enclosed = false;
    field.clear();
    // A record that ends in a terminator has no further field: after a| the position equals the
    // size, and the next call returns false. In a||b the middle field does exist and is empty.
    if (pos >= s.size()) return false;
    size_t p = pos;
    if (!c.enclosure.empty()) {
        size_t q = p;
        while (q < s.size() && (s[q] == ' ' || s[q] == '\t')) ++q;
        // Blanks before the enclosure are skipped. The enclosure has to be one character, since
        // only its first is stepped over and looked for at the end.
        if (s.compare(q, c.enclosure.size(), c.enclosure) == 0) {
            const char e = c.enclosure[0];
            q += 1;
            while (q < s.size()) {
                if (s[q] == e) {
                    if (q + 1 < s.size() && s[q + 1] == e) {
                        field += e;
                        q += 2;
                        continue;
                    }
                    break;
                }
                field += s[q++];
            }
            if (q >= s.size()) throw ParseError{"no closing enclosure"};
            ++q;
            while (q < s.size() && (s[q] == ' ' || s[q] == '\t')) ++q;
            // After the closing character only blanks may come before the terminator or the end of
            // the record. From "a|b"|c this yields a|b and leaves the position at c.
            if (q < s.size()) {
                if (s.compare(q, c.terminator.size(), c.terminator) != 0) throw ParseError{"text after an enclosure"};
                q += c.terminator.size();
            }
            pos = q;
            // Lets the caller tell an enclosed empty text from a field with nothing in it.
            enclosed = true;
            return true;
        }
    }
    // The last field needs no terminator; it takes the rest of the record.
    const size_t end = s.find(c.terminator, p);
    if (end == std::string::npos) {
        field = s.substr(p);
        pos = s.size();
    } else {
        field = s.substr(p, end - p);
        pos = end + c.terminator.size();
    }
    return true;
}

// Takes everything up to the collection's own end mark, field terminators included, and moves the
// position past the mark. With the mark |/, the text 1|1003|1|/0|0|/ yields 1|1003|1 and leaves
// the position at the first 0.
std::string VarrayText(const std::string& s, size_t& pos, const std::string& end)
{
    const size_t e = s.find(end, pos);
    if (e == std::string::npos) throw ParseError{"collection without its terminator"};
    std::string text = s.substr(pos, e - pos);
    pos = e + end.size();
    return text;
}

// The first character of the setting is the decimal one, so ",." means a decimal comma. Unset or
// empty means a point.
char DecimalSeparator()
{
    const char* nls = std::getenv("NLS_NUMERIC_CHARACTERS");
    return nls && *nls ? nls[0] : '.';
}

// A number in the client's decimal form, as SQL text (C locale).
std::string NumberText(const std::string& raw)
{
    std::string t = Trim(raw);
    const char sep = DecimalSeparator();
    if (sep != '.') {
        // With another separator in force a point is refused, because after the replacement below
        // it could not be told from the decimal sign. With a comma, 12,5 becomes 12.5 and 1.234,5
        // is rejected.
        if (t.find('.') != std::string::npos) throw ParseError{"invalid number " + t};
        for (char& ch : t)
            if (ch == sep) ch = '.';
    }
    // An empty text must be caught here: strtod would read nothing and leave end on the final
    // zero, which the test below accepts.
    if (t.empty()) throw ParseError{"missing number"};
    char* end = nullptr;
    // strtod sets errno only on a range error, so an old value has to be cleared first. Its result
    // is dropped and the text itself returned, which keeps every digit.
    errno = 0;
    std::strtod(t.c_str(), &end);
    if (*end != 0 || errno == ERANGE) throw ParseError{"invalid number " + raw};
    return t;
}

// Doubles each single quote so that the value stays inside its SQL literal: O'Hara becomes
// 'O''Hara'.
std::string Literal(const std::string& s)
{
    std::string out = "'";
    for (char ch : s) {
        if (ch == '\'') out += '\'';
        out += ch;
    }
    return out + "'";
}

// Turns 1|1003|1 into 1,1003,1, checking each number on the way. The <= matters: an empty text, or
// one that ends in a separator, still gets a pass for the empty piece, and NumberText rejects it.
std::string NumberList(const std::string& text, const std::string& separator)
{
    std::string out;
    size_t p = 0;
    while (p <= text.size()) {
        size_t e = text.find(separator, p);
        if (e == std::string::npos) e = text.size();
        if (!out.empty()) out += ",";
        out += NumberText(text.substr(p, e - p));
        p = e + separator.size();
    }
    return out;
}

// Keys are in lower case. main reads them with operator[], so an absent key looks the same as an
// empty value.
struct Args {
    std::map<std::string, std::string> values;
};

// Sorts the arguments into keyword values and positional ones; the first = decides, so a value may
// hold more of them. Only keyword values lose their quotes. For a repeated key the last value
// wins.
bool ReadArgs(int argc, char** argv, Args& args, std::string& error)
{
    static const char* positional[] = {"userid", "control", "log", "bad", "data", "discard"};
    size_t next = 0;
    std::vector<std::string> items(argv + 1, argv + argc);
    for (size_t i = 0; i < items.size(); ++i) {
        const std::string& a = items[i];
        const size_t eq = a.find('=');
        std::string key, value;
        if (eq == std::string::npos) {
            if (next >= 6) {
                error = "too many positional arguments";
                return false;
            }
            key = positional[next++];
            value = a;
        } else {
            key = a.substr(0, eq);
            for (char& ch : key) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
            value = Unquote(a.substr(eq + 1));
        }
        if (key == "parfile") {
            std::ifstream par(value);
            if (!par) {
                error = "cannot read the parameter file";
                return false;
            }
            for (std::string line; std::getline(par, line);) {
                line = Trim(line);
                // Lines of a parameter file join the end of the same list, so they override values
                // given on the command line and may name another parameter file. push_back can
                // move the strings and leave a dangling, which is why only the copies in key and
                // value are used by now.
                if (!line.empty()) items.push_back(line);
            }
            continue;
        }
        args.values[key] = value;
    }
    return true;
}

}  // namespace

// Checks everything that can stop the load, in order, before it touches the table: arguments,
// control file, userid, log-on, table and data file.
int main(int argc, char** argv)
{
    Args args;
    std::string error;
    if (!ReadArgs(argc, argv, args, error)) {
        std::fprintf(stderr, "LOAD-STANDIN: %s\n", error.c_str());
        return 1;
    }
    const std::string controlPath = args.values["control"];
    if (controlPath.empty()) {
        std::fprintf(stderr, "LOAD-STANDIN: no control file\n");
        return 1;
    }
    std::string logPath = args.values["log"];
    // run.ctl logs to run.log. A name without a dot is kept whole and gets the ending added.
    if (logPath.empty()) logPath = controlPath.substr(0, controlPath.rfind('.')) + ".log";
    std::ofstream log(logPath, std::ios::trunc);
    // Reports to the log and to standard output and returns 1, so that "return fail(...)" ends the
    // program with the status for a load that could not run.
    auto fail = [&](const std::string& text) {
        log << text << "\n";
        std::printf("LOAD-STANDIN: %s\n", text.c_str());
        return 1;
    };
    long maxErrors = 50;
    if (!args.values["errors"].empty()) maxErrors = std::strtol(args.values["errors"].c_str(), nullptr, 10);

    std::ifstream controlFile(controlPath);
    if (!controlFile) return fail("Cannot open the control file " + controlPath);
    std::stringstream controlText;
    controlText << controlFile.rdbuf();
    Control control;
    try {
        control = ControlParser(Tokenize(controlText.str())).Parse();
    } catch (const ParseError& e) {
        return fail("Control file " + controlPath + ": " + e.what);
    }
    // Applied after parsing, so that file names given as arguments win over those in the control
    // file.
    if (!args.values["data"].empty()) control.infile = args.values["data"];
    if (!args.values["bad"].empty()) control.badfile = args.values["bad"];
    if (!args.values["discard"].empty()) control.discardfile = args.values["discard"];

    // userid: user/password@source; the password goes nowhere else.
    const std::string userid = args.values["userid"];
    // The first slash and the last @ are the borders, so the password may contain both: u/p@x/y@DB
    // gives user u, password p@x/y and source DB.
    const size_t slash = userid.find('/');
    const size_t at = userid.rfind('@');
    if (slash == std::string::npos || at == std::string::npos || at < slash)
        return fail("No valid userid (user/password@source) given");
    const std::string user = userid.substr(0, slash);
    const std::string password = userid.substr(slash + 1, at - slash - 1);
    const std::string source = userid.substr(at + 1);

    log << "Control File:   " << controlPath << "\nData File:      " << control.infile
        << "\n  Bad File:     " << control.badfile << "\n  Discard File: " << control.discardfile
        << "\n\nTable " << control.table << ", loaded from every logical record.\nInsert option in effect for this table: "
        << (control.truncate ? "TRUNCATE" : "APPEND") << "\n\n";

    Connection connection;
    connection.Connect(source.c_str(), user.c_str(), password.c_str());
    if (!connection.IsConnected()) return fail("Cannot log on to " + source + " as " + user);

    CStringArray names, types;
    COracleSDOUtility::OCIReadFeatureClassGetAttributeNames(&connection, control.table.c_str(), names, &types);
    std::map<std::string, std::string> columnTypes;
    // names and types run in parallel. An empty map afterwards is taken to mean that the table
    // does not exist.
    for (int i = 0; i < names.GetSize(); ++i) columnTypes[Upper(names[i].c_str())] = types[i].c_str();
    if (columnTypes.empty()) return fail("Table " + control.table + " does not exist");

    std::ifstream data(control.infile);
    if (!data) return fail("Cannot open the data file " + control.infile);
    const std::vector<Record> records = ReadRecords(data, control.continueHash);

    // Comes after the data file has been read into memory, so a file that cannot be opened leaves
    // the existing rows alone.
    if (control.truncate) {
        std::string sql = "DELETE FROM " + control.table;
        if (!COracleSDOUtility::OCIExecuteCommand(&connection, sql.c_str(), 0))
            return fail("Cannot empty table " + control.table);
    }

    std::string columnList;
    // Built in the order of the field list, the same order in which the values of each record are
    // added.
    for (const Column& col : control.columns) columnList += (columnList.empty() ? "" : ",") + col.name;
    const char* dateMask = std::getenv("NLS_DATE_FORMAT");
    const std::string mask = dateMask && *dateMask ? dateMask : "YYYY/MM/DD HH24:MI:SS";

    long loaded = 0, rejected = 0, number = 0;
    std::ofstream bad;
    bool stopped = false;
    for (const Record& record : records) {
        ++number;
        std::string values, problem;
        try {
            // One position runs through all the columns, so each column must consume exactly its
            // own text or the rest of the record shifts.
            size_t pos = 0;
            for (const Column& col : control.columns) {
                std::string field;
                bool enclosed = false;
                if (col.kind == Column::Geometry) {
                    // A geometry has no NULL form here: a missing one, or one with an empty type,
                    // rejects the record.
                    if (!NextField(record.text, pos, control, field, enclosed)) throw ParseError{"no geometry"};
                    const std::string gtype = NumberText(field);
                    std::string geometry;
                    if (col.pointForm) {
                        std::string x, y;
                        if (!NextField(record.text, pos, control, x, enclosed) ||
                            !NextField(record.text, pos, control, y, enclosed))
                            throw ParseError{"point without X and Y"};
                        // A record part 2001|12.5|7 becomes
                        // MDSYS.SDO_GEOMETRY(2001,NULL,MDSYS.SDO_POINT_TYPE(12.5,7,NULL),NULL,NULL).
                        geometry = "MDSYS.SDO_GEOMETRY(" + gtype + ",NULL,MDSYS.SDO_POINT_TYPE(" + NumberText(x) + "," +
                                   NumberText(y) + ",NULL),NULL,NULL)";
                    } else {
                        // The numbers are separated by the field terminator, so the end mark has
                        // to include the last one. With |/ the text 0|0|/ leaves 0|0; a mark of /
                        // alone would leave 0|0| and an empty last number, which is refused.
                        const std::string info = VarrayText(record.text, pos, col.varrayEnd);
                        const std::string ordinates = VarrayText(record.text, pos, col.varrayEnd);
                        geometry = "MDSYS.SDO_GEOMETRY(" + gtype + ",NULL,NULL,MDSYS.SDO_ELEM_INFO_ARRAY(" +
                                   NumberList(info, control.terminator) + "),MDSYS.SDO_ORDINATE_ARRAY(" +
                                   NumberList(ordinates, control.terminator) + "))";
                    }
                    values += (values.empty() ? "" : ",") + geometry;
                    continue;
                }
                const bool present = NextField(record.text, pos, control, field, enclosed);
                // Without TRAILING NULLCOLS a record that runs out of fields is rejected; with it
                // the remaining columns become NULL.
                if (!present && !control.trailingNullcols) throw ParseError{"column not found before end of record"};
                std::string value;
                const std::string type = columnTypes.count(Upper(col.name)) ? columnTypes[Upper(col.name)] : "";
                // Blank text without an enclosure is NULL. Enclosed blanks are a real value unless
                // the column has NULLIF, so an enclosed empty text meant for a number goes on to
                // NumberText and is rejected.
                if (!present || (!enclosed && Trim(field).empty()) || (col.nullIfBlanks && Trim(field).empty())) {
                    value = "NULL";
                } else if (col.kind == Column::Integer || col.kind == Column::Float || type == "NUMBER") {
                    value = NumberText(field);
                } else if (type == "DATE") {
                    value = "TO_DATE(" + Literal(Trim(field)) + "," + Literal(mask) + ")";
                } else {
                    // Text keeps its surrounding blanks, unlike numbers and dates, which are
                    // trimmed.
                    value = Literal(field);
                }
                values += (values.empty() ? "" : ",") + value;
            }
        } catch (const ParseError& e) {
            problem = e.what;
        }
        // An empty problem means the record parsed. A refusal by the database fills it too, so
        // both kinds of rejection share the code below.
        if (problem.empty()) {
            const std::string sql = "INSERT INTO " + control.table + " (" + columnList + ") VALUES (" + values + ")";
            if (COracleSDOUtility::OCIExecuteCommand(&connection, sql.c_str(), 0))
                ++loaded;
            else
                problem = "the database refused the row";
        }
        if (!problem.empty()) {
            ++rejected;
            log << "Record " << number << ": Rejected - Error on table " << control.table << ".\n" << problem << "\n\n";
            // Opened at the first rejection, so a load without any creates no bad file and leaves
            // an older one as it was.
            if (!bad.is_open()) bad.open(control.badfile, std::ios::trunc);
            for (const std::string& line : record.lines) bad << line << "\n";
            // The limit itself is still allowed: with the default of 50, the 51st rejection stops
            // the load, and with errors=0 the first one does.
            if (rejected > maxErrors) {
                log << "MAXIMUM ERROR COUNT EXCEEDED - Above statistics reflect partial run.\n";
                stopped = true;
                break;
            }
        }
    }
    // Also reached after a stop, so the rows loaded before the limit was passed are kept even
    // though the exit status is 1.
    if (!COracleSDOUtility::OCIExecuteCommand(&connection, "COMMIT", 0)) return fail("Cannot commit the load");
    connection.Disconnect();

    log << "Table " << control.table << ":\n  " << loaded << " Rows successfully loaded.\n  " << rejected
        << " Rows not loaded due to data errors.\n";
    std::printf("Commit point reached - logical record count %ld\n", number);
    if (stopped) return 1;
    return rejected > 0 ? 2 : 0;
}
