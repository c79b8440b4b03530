// The session-based map API: one process-wide connection, session, work
// project and view, with the answers of the server read from memory.
#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <locale.h>
#include <mutex>
#include <string>
#include <vector>

#include "Clock.h"
#include "FileUtils.h"
#include "QzwebCli.h"
#include "Session.h"
#include "Transport.h"

namespace qzweb {

// Splits the reply at line feeds and at 1022 bytes, then keeps every step-th line from index skip
// on. Each piece of a long line counts as a line of its own: 2000 bytes without a line feed give
// 1022 and 978, and move the index by two. With skip 1 and step 11 the kept indexes are 1, 12, 23.
// An empty reply gives no lines, and a final line feed adds no empty line at the end.
void ReadReplyLines(const CByteArray& reply, int skip, int step, std::vector<std::string>* lines)
{
    lines->clear();
    constexpr size_t kMaxLine = 1022;
    const auto& bytes = reply.vec();
    const size_t n = bytes.size();
    long index = 0;
    // Keeps the modulo below from dividing by zero.
    if (step < 1) step = 1;
    size_t i = 0;
    while (i < n) {
        size_t end = i;
        while (end < n && bytes[end] != '\n' && end - i < kMaxLine) ++end;
        if (index >= skip && (index - skip) % step == 0)
            lines->emplace_back(reinterpret_cast<const char*>(bytes.data()) + i, end - i);
        ++index;
        // A line feed ends the line and is dropped; a long line goes on.
        i = end < n && bytes[end] == '\n' ? end + 1 : end;
    }
}

// Takes the leading number of the first line, so "42 ok" gives 42. An empty reply and a line
// without digits both give 0, which callers can't tell from a real 0.
long ReadReplyNumber(const CByteArray& reply)
{
    std::vector<std::string> lines;
    ReadReplyLines(reply, 0, 1, &lines);
    return lines.empty() ? 0 : std::strtol(lines[0].c_str(), nullptr, 10);
}

// Looks at the first byte alone; whatever follows the 1 is ignored. The size test comes first so
// that an empty reply is never indexed.
bool IsReplyOk(const CByteArray& reply) { return reply.GetSize() > 0 && reply[int64_t{0}] == '1'; }

// Escapes the text before it is cut into chunks, so "a b&c" becomes "a%20b%26c". Null counts as
// empty text.
std::string EscapeChunkText(const char* text)
{
    std::string out;
    for (const char* p = text ? text : ""; *p; ++p) {
        switch (*p) {
        case ' ': out += "%20"; break;
        case '"': out += "%22"; break;
        case '#': out += "%23"; break;
        case '$': out += "%24"; break;
        case '&': out += "%26"; break;  // would end the request value early
        default: out += *p;
        }
    }
    return out;
}

}  // namespace qzweb

using namespace qzweb;

namespace {

constexpr const char* kNoProject = "Nessun progetto selezionato.";
constexpr const char* kBadTheme = "Indice del tema non corretto.";
constexpr const char* kNoIdentify = "Nessuna identify realizzata.";
constexpr const char* kBadAnswer = "Errore nella risposta ottenuta dal server.";
constexpr const char* kNoLock = "Impossibile acquisire il lock sulla feature.";
constexpr const char* kSmallBuffer = "Buffer insufficiente.";

// One theme as the server lists it. The three kind fields are positive when the theme holds
// features of that kind; permissions is a bit mask.
struct ThemeRecord {
    std::string name, longName;
    int32_t points = 0, arcs = 0, polygons = 0, visible = 0;
    uint32_t permissions = 0;
};

// The last identify answer. names and values run in parallel, as do x and y; parts holds the
// number of points in each part, and the points of all parts follow one another in x and y.
struct IdentifyRecord {
    std::string theme, type;
    int32_t id = 0;
    std::vector<std::string> names, values;
    std::vector<uint32_t> parts;
    std::vector<double> x, y;
};

// Everything the calls remember between each other. themes and visibility share one index, but
// they are separate lists because the caller's visibility choices outlive a new reading of the
// themes.
struct State {
    std::string user, password, server;
    long port = 80;
    long session = 0;
    std::string project;
    int32_t width = 1000, height = 1000;
    // The current view. It is set by drawing and by reading the project extents, and sent along
    // with identify requests.
    double xmin = 0, ymin = 0, xmax = 0, ymax = 0;
    std::string lastError;
    std::vector<ThemeRecord> themes;
    std::vector<uint32_t> visibility;
    // Draw commands are only collected here; nothing reaches the server until the lists are sent
    // by updateDrawCommandLists.
    std::vector<std::string> before, after;
    // The join command, the command that undoes it, and the attribute name that InsertNewEntity
    // sends with a new entity.
    std::string link, unlink, linkAttribute;
    IdentifyRecord identify;
};

// Created on first use. The reference is to shared data, so the caller should hold a Guard for as
// long as it uses it.
State& st()
{
    static State s;
    return s;
}

// The state is one for the process: calls from several threads take turns
// rather than tear it (a call runs whole, its requests included).
std::recursive_mutex& stateMutex()
{
    static std::recursive_mutex mu;
    return mu;
}

// Locks on construction and unlocks at the end of the scope. The entry points declare it before
// touching the state; the helpers in this namespace take no lock themselves and rely on that.
struct Guard {
    std::lock_guard<std::recursive_mutex> lock{stateMutex()};
};

// Any type other than 1 or 2 counts as a point, so an unknown number is not refused.
const char* featureName(int32_t type) { return type == 1 ? "ARC" : type == 2 ? "POLYGON" : "POINT"; }

std::string v(const std::string& value) { return RequestValue(value.c_str()); }
// This overload takes the caller's raw pointers, for which null means empty text.
std::string v(const char* value) { return RequestValue(value ? value : ""); }

// "http://server:port/project?user=..&pwd=..&cmd=" for the work project.
std::string base()
{
    // The text ends in "cmd=", so callers append the command name directly and then its
    // parameters, each starting with "&".
    const State& s = st();
    return Format("http://%s:%ld/%s?user=%s&pwd=%s&cmd=", v(s.server).c_str(), s.port,
                  RequestValue(s.project.c_str(), true).c_str(), v(s.user).c_str(), v(s.password).c_str());
}

std::string sid() { return Format("&sid=%ld", st().session); }

// Copies text into a buffer of size bytes (unbounded when size is negative);
// false when it had to be cut.
bool put(char* buffer, long size, const std::string& text)
{
    // Without a buffer there is nowhere to write. That counts as fitting for an unbounded call, or
    // when there was no text to lose.
    if (!buffer) return size < 0 || text.empty();
    if (size < 0) {
        std::memcpy(buffer, text.c_str(), text.size() + 1);
        return true;
    }
    if (size == 0) return false;
    // One byte is kept for the terminator: size 4 with "roads" writes "roa" and returns false,
    // while size 6 holds it whole. With size 1 only the terminator is written.
    const size_t n = std::min(text.size(), static_cast<size_t>(size - 1));
    std::memcpy(buffer, text.data(), n);
    buffer[n] = '\0';
    return n == text.size();
}

// The twin's result: the call's own, or 0 with the buffer text when a text
// was cut.
int32_t sized(int32_t result, bool fitted)
{
    // When the text was cut, the buffer still holds the shortened text; only the result and the
    // last error tell the caller.
    if (fitted) return result;
    st().lastError = kSmallBuffer;
    return 0;
}

constexpr long kUnbounded = -1;

// A caller's size: never the unbounded mark.
long cap(int32_t size) { return size < 0 ? 0 : size; }

// The start of every project call: a project must be selected (and the theme
// index valid when given).
bool beginProject(int32_t theme = -2)
{
    // The project test comes first, so with neither a project nor a valid theme the caller gets
    // the project text.
    State& s = st();
    if (s.project.empty()) {
        s.lastError = kNoProject;
        return false;
    }
    // Clears the text of an earlier call, so that whatever is there afterwards belongs to this
    // one.
    s.lastError.clear();
    // The default -2 means that no theme was given. Any other negative index, -1 included, is
    // refused. Callers index themes directly after this test, so they must pass the theme when
    // they use one.
    if (theme != -2 && (theme < 0 || static_cast<size_t>(theme) >= s.themes.size())) {
        s.lastError = kBadTheme;
        return false;
    }
    return true;
}

// The check for calls that work on stored data alone and need no project. The caller passes the
// size of the list it is about to index, themes or visibility. Success clears the last error.
bool themeIndexOk(int32_t theme, size_t count)
{
    if (theme < 0 || static_cast<size_t>(theme) >= count) {
        st().lastError = kBadTheme;
        return false;
    }
    st().lastError.clear();
    return true;
}

// One request; false with the string table's text when the exchange failed.
// A refusal (any status but 200: a wrong password, an unknown project) is a
// failed request too, not an empty answer.
bool send(const std::string& url, CByteArray* reply, uint32_t flags = kFlagReload,
          CMapStringToString* headers = nullptr)
{
    long status = 0;
    uint32_t rc = HttpGet(url.c_str(), reply, flags, headers, &status);
    // The exchange itself worked here, so the status has to be turned into an error code to get a
    // text from the table below.
    if (rc == 0 && status != 200) rc = kErrConnection;
    if (rc) {
        const char* text = StringTableText(rc);
        // The table may have no text for a code, and a std::string must not be built from null.
        st().lastError = text ? text : "";
        return false;
    }
    return true;
}

// A request answered with yes or no.
bool sendYesNo(const std::string& url)
{
    CByteArray reply;
    // The text set by send stays in place; the bad answer text below is only for a reply that
    // arrived but does not start with 1.
    if (!send(url, &reply)) return false;
    if (IsReplyOk(reply)) return true;
    st().lastError = kBadAnswer;
    return false;
}

// A long text over a first command and as many follow-up commands as it
// needs, 100 characters each; the server joins the pieces before decoding.
bool sendChunkedText(const char* text, const char* first, const char* next, const char* key)
{
    // Escaping comes before cutting, so the 100 characters count escaped text. A cut may fall
    // inside an escape, such as "%2" and "0", which works because the pieces are joined before
    // decoding.
    const std::string escaped = EscapeChunkText(text);
    constexpr size_t kChunk = 100;
    size_t at = 0;
    bool ok = true;
    // The loop runs at least once, so an empty text still sends the first command with an empty
    // value. 250 escaped characters give three requests: 100, 100 and 50, the first with the first
    // command and the others with next.
    do {
        const std::string piece = escaped.substr(at, kChunk);
        ok = sendYesNo(base() + Format("%s%s&%s=\"%s\"", at == 0 ? first : next, sid().c_str(), key,
                                       RequestValue(piece.c_str()).c_str()));
        at += kChunk;
    } while (ok && at < escaped.size());
    return ok;
}

// Sends both draw lists anew rather than the changes. Each list opens with its reset command. The
// join goes ahead of the caller's before commands, and its removal goes ahead of the caller's
// after commands.
int32_t updateDrawCommandLists()
{
    State& s = st();
    CByteArray reply;
    send(base() + "bdres" + sid(), &reply);
    bool result = true;
    if (!s.link.empty()) result = sendChunkedText(s.link.c_str(), "bdadd", "bdadd1", "qzl");
    for (const std::string& c : s.before) result = sendChunkedText(c.c_str(), "bdadd", "bdadd1", "qzl");
    send(base() + "adres" + sid(), &reply);
    if (!s.unlink.empty()) result = sendChunkedText(s.unlink.c_str(), "adadd", "adadd1", "qzl");
    for (const std::string& c : s.after) result = sendChunkedText(c.c_str(), "adadd", "adadd1", "qzl");
    return result ? 1 : 0;
}

// With skipEmpty false, empty parts keep their place, so names and values joined separately still
// match by position: "a", "", "c" gives "a,,c".
std::string join(const std::vector<std::string>& parts, const char* separator, bool skipEmpty)
{
    std::string out;
    // A flag is needed because out is still empty after a leading empty part, which must be
    // followed by a separator too.
    bool first = true;
    for (const std::string& p : parts) {
        if (skipEmpty && p.empty()) continue;
        if (!first) out += separator;
        out += p;
        first = false;
    }
    return out;
}

// Reads the theme records; false when the answer ends inside one (the
// records complete so far are kept). Counts only bound loops over the lines
// present.
bool parseThemesInfoImpl(const CByteArray& reply)
{
    // Records are appended to the list, so a caller that wants a fresh list clears it first, as
    // Tellumo_ReadThemesInfo does.
    State& s = st();
    std::vector<std::string> lines;
    ReadReplyLines(reply, 0, 1, &lines);
    size_t at = 0;
    // Hands out the lines in order and returns false at the end. All reading goes through it, so
    // no count in the answer can lead past the lines present.
    auto next = [&](std::string* line) {
        if (at >= lines.size()) return false;
        *line = lines[at++];
        return true;
    };
    std::string line;
    // An empty answer is a complete one with no themes, and so is a count of zero or less.
    if (!next(&line)) return true;
    const long count = std::strtol(line.c_str(), nullptr, 10);
    for (long i = 0; i < count; ++i) {
        ThemeRecord t;
        std::string permissions, kinds, visible;
        // The order of these calls is the order of the lines: name, permissions, long name, kinds.
        if (!next(&t.name) || !next(&permissions) || !next(&t.longName) || !next(&kinds)) return false;
        t.permissions = static_cast<uint32_t>(std::strtoul(permissions.c_str(), nullptr, 10));
        // Callers can show the long name without testing it for being empty.
        if (t.longName.empty()) t.longName = t.name;
        int a = 0, p = 0, g = 0;
        // The line gives arcs first, then points, then polygons: "2 5 0" means arcs 2, points 5,
        // polygons 0. Numbers that are missing stay 0.
        std::sscanf(kinds.c_str(), "%d %d %d", &a, &p, &g);
        t.arcs = a;
        t.points = p;
        t.polygons = g;
        // Three lists follow, each a count line and then that many lines. Their content is not
        // kept, but they must be read past to reach the visibility line.
        for (int list = 0; list < 3; ++list) {
            if (!next(&line)) return false;
            const long k = std::strtol(line.c_str(), nullptr, 10);
            for (long j = 0; j < k; ++j)
                if (!next(&line)) return false;
        }
        if (!next(&visible)) return false;
        t.visible = static_cast<int32_t>(std::strtol(visible.c_str(), nullptr, 10));
        // Stored only once its last line is read, so the list never holds half a record.
        s.themes.push_back(t);
    }
    return true;
}

// Reads an identify answer into the record. An answer that does not start
// with 1 fails with no text; one that ends early fails with the answer text.
bool parseIdentifyResultImpl(const CByteArray& reply)
{
    IdentifyRecord& r = st().identify;
    // The lists are filled with push_back below, so leftovers of an earlier identify would mix
    // with the new answer.
    r.names.clear();
    r.values.clear();
    r.parts.clear();
    r.x.clear();
    r.y.clear();
    std::vector<std::string> lines;
    ReadReplyLines(reply, 0, 1, &lines);
    if (lines.empty() || std::strtol(lines[0].c_str(), nullptr, 10) != 1) return false;
    size_t at = 1;
    auto truncated = [&] {
        st().lastError = kBadAnswer;
        return false;
    };
    // Theme, type, id and the attribute count are read without further tests, so all four lines
    // must be there.
    if (lines.size() < at + 4) return truncated();
    r.theme = lines[at++];
    r.type = lines[at++];
    r.id = static_cast<int32_t>(std::strtol(lines[at++].c_str(), nullptr, 10));
    const long count = std::strtol(lines[at++].c_str(), nullptr, 10);
    // Names and values take one line each, so at most half of the remaining lines can be the
    // count: with 5 lines left, a count of 3 is refused. The sign is tested before the cast, which
    // would turn a negative count into a huge one.
    if (count < 0 || static_cast<unsigned long>(count) > (lines.size() - at) / 2) return truncated();
    for (long i = 0; i < count; ++i) r.names.push_back(lines[at++]);
    for (long i = 0; i < count; ++i) r.values.push_back(lines[at++]);
    if (at >= lines.size()) return truncated();
    std::vector<unsigned long> numbers;
    // The pointer goes into a string held in lines, which stays unchanged while the numbers are
    // read.
    const char* p = lines[at++].c_str();
    for (;;) {
        char* end = nullptr;
        const unsigned long n = std::strtoul(p, &end, 10);
        // strtoul leaves end at the start when it finds no number; this ends the loop at the end
        // of the line or at the first other text.
        if (end == p) break;
        numbers.push_back(n);
        p = end;
    }
    const unsigned long points = numbers.empty() ? 0 : numbers[0];
    // The first number is the total of points and the part sizes start at the third: "5 2 3 2"
    // gives 5 points in parts of 3 and 2. With fewer than three numbers, all points form one part.
    if (numbers.size() >= 3)
        for (size_t i = 2; i < numbers.size(); ++i) r.parts.push_back(static_cast<uint32_t>(numbers[i]));
    else
        r.parts.push_back(static_cast<uint32_t>(points));
    // Each point takes two lines, x and then y. The test comes before the loop because the loop
    // indexes without checking.
    if (points > (lines.size() - at) / 2) return truncated();
    // strtod follows the locale's decimal mark, and a comma locale would stop reading at the
    // point. uselocale changes this thread only, and the previous locale is put back after the
    // loop.
    const locale_t previous = uselocale(CLocale());
    for (unsigned long i = 0; i < points; ++i) {
        r.x.push_back(std::strtod(lines[at++].c_str(), nullptr));
        r.y.push_back(std::strtod(lines[at++].c_str(), nullptr));
    }
    uselocale(previous);
    return true;
}

// Writes the stored geometry as the number of parts, the size of each part, then x and y of every
// point. One part with the points (1,2) and (3,4) gives "1,2,1,2,3,4". Coordinates carry ten
// significant digits.
std::string geometryText()
{
    const IdentifyRecord& r = st().identify;
    std::string out = Format("%ld", static_cast<long>(r.parts.size()));
    for (uint32_t part : r.parts) out += Format(",%ld", static_cast<long>(part));
    for (size_t i = 0; i < r.x.size(); ++i) out += Format(",%.10G,%.10G", r.x[i], r.y[i]);
    return out;
}

// The visibility entries as digits: all of them, or 1 only at one theme.
std::string visibilityText()
{
    std::string out;
    for (uint32_t value : st().visibility) out += Format("%u", value);
    return out;
}

// Gives one digit for each visibility entry, so theme 1 of 4 is "0100" whatever the caller has set
// as visible.
std::string singleThemeText(int32_t theme)
{
    std::string out;
    for (size_t i = 0; i < st().visibility.size(); ++i) out += static_cast<long>(i) == theme ? '1' : '0';
    return out;
}

// The picture size and extents that identify requests carry. They come from the state, so a click
// is sent with the view of the last drawing or extents reading.
std::string viewText()
{
    const State& s = st();
    return Format("&dx=%d&dy=%d&xmin=%.14lf&ymin=%.14lf&xmax=%.14lf&ymax=%.14lf", s.width, s.height, s.xmin, s.ymin,
                  s.xmax, s.ymax);
}

// Asks for the feature near a point, with the given theme as the only one shown. The answer is
// left in the identify record, where the callers read the id or geometry and a later call reads
// the attributes.
int32_t identifyByClick(int32_t theme, double tolerance, double x, double y)
{
    if (!beginProject(theme)) return 0;
    const std::string url = base() + Format("idenw&idex=%.14lf&idey=%.14lf&idetol=%.14lf&show=%s", x, y, tolerance,
                                            singleThemeText(theme).c_str()) +
                            viewText() + sid();
    CByteArray reply;
    if (!send(url, &reply)) return 0;
    return parseIdentifyResultImpl(reply) ? 1 : 0;
}

// The feature type is accepted but not used, since the click request has no place for it.
int32_t geometryByClick(int32_t theme, int32_t, double tolerance, double x, double y, char* buffer, long size)
{
    if (!identifyByClick(theme, tolerance, x, y)) return 0;
    return sized(1, put(buffer, size, geometryText()));
}

// Fills the same identify record as a click does, so the attributes can be read afterwards in the
// same way.
int32_t geometryById(int32_t theme, int32_t type, int32_t id, char* buffer, long size)
{
    if (!beginProject(theme)) return 0;
    const std::string url = base() + Format("ideidw&them=\"%s\"&feat=%s&fid=%ld", v(st().themes[theme].name).c_str(),
                                            featureName(type), static_cast<long>(id)) +
                            viewText() + sid();
    CByteArray reply;
    // parseIdentifyResultImpl runs only when send succeeded, so a failed request leaves the
    // earlier identify record untouched.
    if (!send(url, &reply) || !parseIdentifyResultImpl(reply)) return 0;
    return sized(1, put(buffer, size, geometryText()));
}

// Sends nothing: it reads the record left by an earlier identify, and an empty theme there means
// that none has been made.
int32_t readAttributes(char* names, long namesSize, char* values, long valuesSize)
{
    const IdentifyRecord& r = st().identify;
    if (r.theme.empty()) {
        st().lastError = kNoIdentify;
        return 0;
    }
    // Both texts are written before the results are combined, so a first buffer that is too small
    // does not keep the second from being filled.
    const bool a = put(names, namesSize, join(r.names, ",", false));
    const bool b = put(values, valuesSize, join(r.values, ",", false));
    return sized(1, a && b);
}

// The first answer line of a locating request into the buffer.
int32_t locate(int32_t theme, int32_t type, const char* command, const char* key, const char* text, char* buffer,
               long size)
{
    if (!beginProject(theme)) return 0;
    const std::string url = base() + Format("%s&them=\"%s\"&feat=%s&%s=\"%s\"", command,
                                            v(st().themes[theme].name).c_str(), featureName(type), key,
                                            v(text).c_str()) +
                            sid();
    CByteArray reply;
    if (!send(url, &reply)) return 0;
    // Empties the caller's buffer first, so an answer without lines does not leave old text in it.
    bool fitted = put(buffer, size, "");
    std::vector<std::string> lines;
    ReadReplyLines(reply, 0, 1, &lines);
    if (lines.empty()) return 0;
    fitted = put(buffer, size, lines[0]);
    return sized(1, fitted);
}

int32_t viewScale(int32_t theme, int32_t type, char* buffer, long size)
{
    if (!beginProject(theme)) return 0;
    const std::string url = base() + Format("fvscale&them=\"%s\"&feat=%s", v(st().themes[theme].name).c_str(),
                                            featureName(type)) +
                            sid();
    CByteArray reply;
    if (!send(url, &reply)) return 0;
    std::vector<std::string> lines;
    ReadReplyLines(reply, 0, 1, &lines);
    // Pads a short answer with empty lines, so that both indexes below exist. A single line "5000"
    // gives "5000, ".
    lines.resize(std::max<size_t>(lines.size(), 2));
    const bool fitted = put(buffer, size, lines[0] + ", " + lines[1]);
    if (!fitted) st().lastError = kSmallBuffer;
    return 0;
}

int32_t selectionRequest(const char* request, char* buffer, long size)
{
    if (!beginProject()) return 0;
    CByteArray reply;
    bool fitted = true;
    if (send(base() + "sreq" + sid() + "&qzl=\"" + v(request) + "\"", &reply)) {
        std::vector<std::string> lines;
        ReadReplyLines(reply, 0, 1, &lines);
        fitted = put(buffer, size, lines.empty() ? std::string() : lines[0]);
    }
    return sized(1, fitted);
}

// Works without a selected project, since its address has no project in it. It therefore clears
// the last error itself instead of through beginProject.
int32_t getProjects(char* buffer, long size)
{
    State& s = st();
    s.lastError.clear();
    CByteArray reply;
    if (!send(Format("http://%s:%ld/projectlist?user=%s&pwd=%s", v(s.server).c_str(), s.port, v(s.user).c_str(),
                     v(s.password).c_str()),
              &reply))
        return 0;
    std::vector<std::string> names;
    // The first line is skipped, then one line of every eleven is taken as the name: indexes 1,
    // 12, 23 and so on.
    ReadReplyLines(reply, 1, 11, &names);
    return sized(1, put(buffer, size, join(names, " , ", true)));
}

// Besides filling the buffer, this makes the answered extents the current view, which later
// identify requests use.
int32_t getProjectExtents(char* buffer, long size)
{
    State& s = st();
    if (!beginProject()) return 0;
    CByteArray reply;
    if (!send(base() + Format("extn&dx=%ld&dy=%ld", static_cast<long>(s.width), static_cast<long>(s.height)) + sid(),
              &reply))
        return 0;
    std::vector<std::string> lines;
    ReadReplyLines(reply, 0, 1, &lines);
    // Tested before anything is stored, so a short answer leaves the view as it was.
    if (lines.size() < 4) return 0;
    // Lines beyond the fourth are dropped, so that they don't end up in the joined text.
    lines.resize(4);
    // The numbers have a decimal point whatever the program's locale is. The caller gets the
    // server's own text, not numbers printed again.
    const locale_t previous = uselocale(CLocale());
    s.xmin = std::strtod(lines[0].c_str(), nullptr);
    s.ymin = std::strtod(lines[1].c_str(), nullptr);
    s.xmax = std::strtod(lines[2].c_str(), nullptr);
    s.ymax = std::strtod(lines[3].c_str(), nullptr);
    uselocale(previous);
    return sized(1, put(buffer, size, join(lines, " , ", false)));
}

// The type text puts the counts of points, arcs and polygons side by side without a separator, in
// that order: 1, 0 and 3 give "103". This is not the order in which the server sends them.
int32_t themeText(int32_t theme, char* buffer, long size, bool type)
{
    State& s = st();
    if (!themeIndexOk(theme, s.themes.size())) return 0;
    const ThemeRecord& t = s.themes[theme];
    const std::string text = type ? Format("%u%u%u", static_cast<unsigned>(t.points), static_cast<unsigned>(t.arcs),
                                           static_cast<unsigned>(t.polygons))
                                  : t.longName;
    return sized(1, put(buffer, size, text));
}

// The member pointer picks which of the three counts is tested, so one function serves the three
// entry points.
int32_t themeKind(int32_t theme, int32_t ThemeRecord::*kind)
{
    State& s = st();
    if (!themeIndexOk(theme, s.themes.size())) return 0;
    return s.themes[theme].*kind > 0 ? 1 : 0;
}

// The index is not checked here; callers must have passed the theme through beginProject first.
std::string themeName(int32_t theme) { return v(st().themes[theme].name); }

}  // namespace

// Puts every field back to its default, including port 80 and the 1000 by 1000 picture. No request
// is sent, so the server is not told.
void qzweb::ResetSessionState()
{
    const Guard guard;
    st() = State{};
}
bool qzweb::ParseThemesInfo(const CByteArray& reply) { return parseThemesInfoImpl(reply); }
bool qzweb::ParseIdentifyResult(const CByteArray& reply) { return parseIdentifyResultImpl(reply); }

extern "C" {

// Reading the text does not clear it, so it can be read again.
int32_t Tellumo_ReadLastError(char* text)
{
    const Guard guard;
    return put(text, kUnbounded, st().lastError) ? 1 : 0;
}

int32_t Tellumo_ReadLastErrorSized(char* text, int32_t size)
{
    const Guard guard;
    // Returned directly and not through sized, which would replace the last error with the buffer
    // text. A caller whose buffer was too small can thus try again with a larger one.
    return put(text, cap(size), st().lastError) ? 1 : 0;
}

int32_t Tellumo_SetConnection(const char* user, const char* password, const char* server, int32_t port)
{
    const Guard guard;
    State& s = st();
    s.lastError.clear();
    s.user = user ? user : "";
    s.password = password ? password : "";
    s.server = server ? server : "";
    s.port = port;
    // Seeds the generator before the addresses below draw their numbers from it.
    SRand15(static_cast<unsigned>(std::time(nullptr)));
    CByteArray reply;
    // Goes through HttpGet and not send, and its result is ignored: a failed close leaves no error
    // text and does not keep the new session from being opened.
    HttpGet(Format("http://%s:%ld/sess_close.%ld?sid=%ld", v(s.server).c_str(), s.port, static_cast<long>(Rand15()),
                   s.session)
                .c_str(),
            &reply, kFlagReload, nullptr);
    if (!send(Format("http://%s:%ld/sess_open.%ld", v(s.server).c_str(), s.port, static_cast<long>(Rand15())), &reply))
        return 0;
    s.session = ReadReplyNumber(reply);
    return 1;
}

int32_t Tellumo_CloseConnection(void)
{
    const Guard guard;
    State& s = st();
    s.lastError.clear();
    CByteArray reply;
    // The address needs the server, port and session, so the request is made before the fields
    // below are cleared. They are cleared whether or not it succeeds.
    const bool ok = send(Format("http://%s:%ld/sess_close.%ld?sid=%ld", v(s.server).c_str(), s.port,
                                static_cast<long>(Rand15()), s.session),
                         &reply);
    s.user.clear();
    s.password.clear();
    s.server.clear();
    s.port = 80;
    return ok ? 1 : 0;
}

int32_t Tellumo_SetViewport(int32_t width, int32_t height)
{
    const Guard guard;
    // Nothing is sent. The size goes out with the next requests, and the width is also the divisor
    // for the pixel size in the world file.
    st().width = width;
    st().height = height;
    return 1;
}

int32_t Tellumo_GetProjects(char* names)
{
    const Guard guard;
    return getProjects(names, kUnbounded);
}
int32_t Tellumo_GetProjectsSized(char* names, int32_t size)
{
    const Guard guard;
    return getProjects(names, cap(size));
}

// Only stores the name and does not ask the server. Null or empty text deselects the project, and
// calls that start with beginProject then fail. The themes stay as they are until they are read
// again.
int32_t Tellumo_SetWorkProject(const char* project)
{
    const Guard guard;
    st().project = project ? project : "";
    return 1;
}

int32_t Tellumo_GetProjectExtents(char* extents)
{
    const Guard guard;
    return getProjectExtents(extents, kUnbounded);
}
int32_t Tellumo_GetProjectExtentsSized(char* extents, int32_t size)
{
    const Guard guard;
    return getProjectExtents(extents, cap(size));
}

int32_t Tellumo_ReadThemesInfo(void)
{
    const Guard guard;
    State& s = st();
    if (!beginProject()) return 0;
    // Cleared before the request, so after a failed one the theme list is empty while the
    // visibility list keeps its length.
    s.themes.clear();
    CByteArray reply;
    if (!send(base() + "ltem" + sid(), &reply)) return 0;
    // The result is kept for later: the visibility list must be matched to the records that were
    // read even when the answer ended early.
    const bool complete = parseThemesInfoImpl(reply);
    // Choices made so far stay; new themes start from their own visibility.
    if (s.visibility.size() >= s.themes.size()) s.visibility.resize(s.themes.size());
    else
        for (size_t i = s.visibility.size(); i < s.themes.size(); ++i)
            s.visibility.push_back(static_cast<uint32_t>(s.themes[i].visible));
    if (!complete) {
        s.lastError = kBadAnswer;
        return 0;
    }
    return 1;
}

int32_t Tellumo_GetThemes(char* names)
{
    const Guard guard;
    std::vector<std::string> all;
    for (const ThemeRecord& t : st().themes) all.push_back(t.name);
    // Themes with an empty name are left out, so a position in this text equals the theme index
    // only when every theme has a name.
    return put(names, kUnbounded, join(all, " , ", true)) ? 1 : 0;
}

int32_t Tellumo_GetThemesSized(char* names, int32_t size)
{
    const Guard guard;
    std::vector<std::string> all;
    for (const ThemeRecord& t : st().themes) all.push_back(t.name);
    return sized(1, put(names, cap(size), join(all, " , ", true)));
}

int32_t Tellumo_GetThemeLongName(int32_t theme, char* name)
{
    const Guard guard;
    return themeText(theme, name, kUnbounded, false);
}
int32_t Tellumo_GetThemeLongNameSized(int32_t theme, char* name, int32_t size)
{
    const Guard guard;
    return themeText(theme, name, cap(size), false);
}
int32_t Tellumo_IsPointsInTheme(int32_t theme)
{
    const Guard guard;
    return themeKind(theme, &ThemeRecord::points);
}
int32_t Tellumo_IsArcsInTheme(int32_t theme)
{
    const Guard guard;
    return themeKind(theme, &ThemeRecord::arcs);
}
int32_t Tellumo_IsPolygonsInTheme(int32_t theme)
{
    const Guard guard;
    return themeKind(theme, &ThemeRecord::polygons);
}
int32_t Tellumo_GetThemeType(int32_t theme, char* type)
{
    const Guard guard;
    return themeText(theme, type, kUnbounded, true);
}
int32_t Tellumo_GetThemeTypeSized(int32_t theme, char* type, int32_t size)
{
    const Guard guard;
    return themeText(theme, type, cap(size), true);
}

int32_t Tellumo_SetThemeVisible(int32_t theme, uint32_t value)
{
    const Guard guard;
    State& s = st();
    // Checked against the visibility list, the one written to. The value takes effect with the
    // next drawing, which sends all entries.
    if (!themeIndexOk(theme, s.visibility.size())) return 0;
    s.visibility[theme] = value;
    return 1;
}

uint32_t Tellumo_GetThemeVisible(int32_t theme)
{
    const Guard guard;
    State& s = st();
    // A result of 0 can be the stored value or a bad index; the last error is empty in the first
    // case and set in the second.
    if (!themeIndexOk(theme, s.visibility.size())) return 0;
    return s.visibility[theme];
}

int32_t Tellumo_QueryPermissionOnTheme(int32_t theme, uint32_t mask)
{
    const Guard guard;
    State& s = st();
    if (!themeIndexOk(theme, s.visibility.size())) return 0;
    // The visibility list can be longer than the theme list after a failed reading of the themes,
    // so the first test alone does not cover the access below.
    if (static_cast<size_t>(theme) >= s.themes.size()) return 0;
    // One shared bit is enough: permissions 5 and mask 6 share the 4, which gives 1. A caller that
    // needs several permissions at once must ask for each.
    return (s.themes[theme].permissions & mask) ? 1 : 0;
}

int32_t Tellumo_DrawProject(double xmin, double ymin, double xmax, double ymax, const char* file)
{
    const Guard guard;
    State& s = st();
    if (!beginProject()) return 0;
    // Stored before the request is sent, so the identify calls that follow use this view even if
    // the drawing fails.
    s.xmin = xmin;
    s.ymin = ymin;
    s.xmax = xmax;
    s.ymax = ymax;
    const std::string url = base() + Format("draw&dx=%ld&dy=%ld&xmin=%.14lf&ymin=%.14lf&xmax=%.14lf&ymax=%.14lf&show=%s",
                                            static_cast<long>(s.width), static_cast<long>(s.height), xmin, ymin, xmax,
                                            ymax, visibilityText().c_str()) +
                            sid();
    CByteArray reply;
    CMapStringToString headers;
    if (!send(url, &reply, kFlagReload | kFlagNoCacheWrite, &headers)) return 0;
    CString type, extent;
    std::string picture, world;
    // The media type of the answer decides the extensions, not the file name the caller gave. For
    // any other type, or without a file name, both names stay empty and the call fails at the save
    // below.
    if (HeaderValue(headers, "Content-Type", &type) && file) {
        type = MediaType(type);
        if (type == "image/gif") {
            picture = ReplaceFileExtension(file, "gif").c_str();
            world = ReplaceFileExtension(file, "gfw").c_str();
        } else if (type == "image/jpeg") {
            picture = ReplaceFileExtension(file, "jpg").c_str();
            world = ReplaceFileExtension(file, "jgw").c_str();
        }
    }
    // The requested extents serve unless the server reports others in its header.
    double wxmin = xmin, wxmax = xmax, wymax = ymax;
    if (HeaderValue(headers, "Image-extent", &extent)) {
        double a, b, c, d;
        const locale_t previous = uselocale(CLocale());
        // All four numbers must be read, or the requested extents stay. The second is not used,
        // because the world file needs only the left, right and upper edges.
        if (std::sscanf(extent.c_str(), "%lf %lf %lf %lf", &a, &b, &c, &d) == 4) {
            wxmin = a;
            wxmax = c;
            wymax = d;
        }
        uselocale(previous);
    }
    uint32_t code = 0;
    // The picture is written first; if the world file fails afterwards, the picture stays on disk
    // although the call returns 0.
    if (picture.empty() || !SaveReplyAsBinary(&reply, picture.c_str(), &code)) {
        s.lastError = StringTableText(kErrFileWrite);
        return 0;
    }
    FILE* out = std::fopen(world.c_str(), "w");
    if (!out) return 0;
    // The horizontal size serves for both axes. With x from 0 to 500, an upper edge of 200 and a
    // width of 1000, the pixel is 0.5 and the lines are 0.5, 0, 0, -0.5, 0.25 and 199.75.
    const double pixel = (wxmax - wxmin) / static_cast<double>(s.width);
    // The world file names the centre of the upper-left pixel, half a pixel
    // inside the picture's corner.
    const std::string lines = Format("%31.14f\n%31.14f\n%31.14f\n%31.14f\n%31.14f\n%31.14f\n", pixel, 0.0, 0.0,
                                     -pixel, wxmin + pixel / 2, wymax - pixel / 2);
    const bool written = std::fwrite(lines.data(), 1, lines.size(), out) == lines.size();
    // Buffered data may fail to reach the disk only at fclose, so its result counts too. It stands
    // first in the condition, so the file is closed even after a failed write.
    if (std::fclose(out) != 0 || !written) return 0;
    return 1;
}

int32_t Tellumo_IdentifyEntityIDByClick(int32_t theme, int32_t, double tolerance, double x, double y)
{
    const Guard guard;
    // Failure is -1 here, unlike the 0 of most other calls, since the result itself is an id.
    return identifyByClick(theme, tolerance, x, y) ? st().identify.id : -1;
}

int32_t Tellumo_IdentifyEntityGeometryByClick(int32_t theme, int32_t type, double tolerance, double x, double y,
                                              char* geometry)
{
    const Guard guard;
    return geometryByClick(theme, type, tolerance, x, y, geometry, kUnbounded);
}
int32_t Tellumo_IdentifyEntityGeometryByClickSized(int32_t theme, int32_t type, double tolerance, double x, double y,
                                                   char* geometry, int32_t size)
{
    const Guard guard;
    return geometryByClick(theme, type, tolerance, x, y, geometry, cap(size));
}

int32_t Tellumo_IdentifyEntityGeometryByVelkID(int32_t theme, int32_t type, int32_t id, char* geometry)
{
    const Guard guard;
    return geometryById(theme, type, id, geometry, kUnbounded);
}
int32_t Tellumo_IdentifyEntityGeometryByVelkIDSized(int32_t theme, int32_t type, int32_t id, char* geometry,
                                                    int32_t size)
{
    const Guard guard;
    return geometryById(theme, type, id, geometry, cap(size));
}

int32_t Tellumo_IdentifyEntityReadAttributes(char* names, char* values)
{
    const Guard guard;
    return readAttributes(names, kUnbounded, values, kUnbounded);
}
int32_t Tellumo_IdentifyEntityReadAttributesSized(char* names, int32_t namesSize, char* values, int32_t valuesSize)
{
    const Guard guard;
    return readAttributes(names, cap(namesSize), values, cap(valuesSize));
}

int32_t Tellumo_IdentifyEntityIDByField(int32_t theme, int32_t type, const char* query, char* ids)
{
    const Guard guard;
    return locate(theme, type, "flocid", "query", query, ids, kUnbounded);
}
int32_t Tellumo_IdentifyEntityIDByFieldSized(int32_t theme, int32_t type, const char* query, char* ids, int32_t size)
{
    const Guard guard;
    return locate(theme, type, "flocid", "query", query, ids, cap(size));
}
int32_t Tellumo_IdentifyEntityIDByPolygon(int32_t theme, int32_t type, const char* polygon, char* ids)
{
    const Guard guard;
    return locate(theme, type, "flocidpol", "pol", polygon, ids, kUnbounded);
}
int32_t Tellumo_IdentifyEntityIDByPolygonSized(int32_t theme, int32_t type, const char* polygon, char* ids,
                                               int32_t size)
{
    const Guard guard;
    return locate(theme, type, "flocidpol", "pol", polygon, ids, cap(size));
}

int32_t Tellumo_GetFeatureViewScale(int32_t theme, int32_t type, char* scale)
{
    const Guard guard;
    return viewScale(theme, type, scale, kUnbounded);
}
int32_t Tellumo_GetFeatureViewScaleSized(int32_t theme, int32_t type, char* scale, int32_t size)
{
    const Guard guard;
    return viewScale(theme, type, scale, cap(size));
}

// Empties the local list only; the server keeps its commands until
// Tellumo_BeforeDrawAfterDrawUpdate or a link call sends the lists again.
int32_t Tellumo_BeforeDrawReset(void)
{
    const Guard guard;
    st().before.clear();
    return 1;
}
int32_t Tellumo_AfterDrawReset(void)
{
    const Guard guard;
    st().after.clear();
    return 1;
}
int32_t Tellumo_BeforeDrawAddCommand(const char* command)
{
    const Guard guard;
    // Commands are kept in the order added and sent in that order. Null is stored as an empty
    // command.
    st().before.emplace_back(command ? command : "");
    return 1;
}
int32_t Tellumo_AfterDrawAddCommand(const char* command)
{
    const Guard guard;
    st().after.emplace_back(command ? command : "");
    return 1;
}

int32_t Tellumo_BeforeDrawAfterDrawUpdate(void)
{
    const Guard guard;
    if (!beginProject()) return 0;
    return updateDrawCommandLists();
}

int32_t Tellumo_SetExternalLink(int32_t theme, int32_t type, const char* link1, const char* link2, const char* link3,
                                const char* link4, int32_t readWrite)
{
    const Guard guard;
    if (!beginProject(theme)) return 0;
    State& s = st();
    // The values go to %s in Format, which must not be given null.
    auto t = [](const char* p) { return p ? p : ""; };
    const std::string& name = s.themes[theme].name;
    // For type 1 of a theme "roads" with links a, b, c and d this gives "JOIN_CUSTOM |roads| ARC
    // |a| |b| |c| |d|", and the removal below "JOIN_REMOVE |roads| ARC". There is one link at a
    // time: a new one replaces the stored pair.
    s.link = Format("JOIN_CUSTOM |%s| %s |%s| |%s| |%s| |%s|", name.c_str(), featureName(type), t(link1), t(link2),
                    t(link3), t(link4));
    if (readWrite) s.link += " READWRITE";
    s.unlink = Format("JOIN_REMOVE |%s| %s", name.c_str(), featureName(type));
    // InsertNewEntity sends this as the attribute name for its value, so the third link text
    // matters beyond the join itself.
    s.linkAttribute = t(link3);
    return updateDrawCommandLists();
}

int32_t Tellumo_RemoveExternalLink(void)
{
    const Guard guard;
    if (!beginProject()) return 0;
    State& s = st();
    // All three go together, and the lists are then sent again without the join. The caller's own
    // before and after commands stay.
    s.link.clear();
    s.unlink.clear();
    s.linkAttribute.clear();
    return updateDrawCommandLists();
}

int32_t Tellumo_ChangeAttrib(int32_t theme, int32_t type, int32_t id, const char* name, const char* value)
{
    const Guard guard;
    if (!beginProject(theme)) return 0;
    return sendYesNo(base() + Format("atcngid&them=\"%s\"&feat=%s&fid=%ld&atname=\"%s\"&atval=\"%s\"",
                                     themeName(theme).c_str(), featureName(type), static_cast<long>(id),
                                     v(name).c_str(), v(value).c_str()) +
                     sid())
               ? 1
               : 0;
}

int32_t Tellumo_DeleteGeometry(int32_t theme, int32_t type, int32_t id)
{
    const Guard guard;
    if (!beginProject(theme)) return 0;
    return sendYesNo(base() + Format("fdel&them=\"%s\"&feat=%s&fid=%ld", themeName(theme).c_str(), featureName(type),
                                     static_cast<long>(id)) +
                     sid())
               ? 1
               : 0;
}

int32_t Tellumo_InsertNewEntity(int32_t theme, int32_t type, const char* value, const char* coordinates)
{
    const Guard guard;
    if (!beginProject(theme)) return -1;
    // The coordinates go first, in requests of their own; the fnew command carries none and relies
    // on those already sent for this session. The Guard is held across both, so no other thread's
    // coordinates can come between.
    if (!sendChunkedText(coordinates, "cooset", "cooadd", "coo")) return -1;
    CByteArray reply;
    if (!send(base() + Format("fnew&them=\"%s\"&feat=%s&atname=\"%s\"&atval=\"%s\"", themeName(theme).c_str(),
                              featureName(type), v(st().linkAttribute).c_str(), v(value).c_str()) +
                  sid(),
              &reply))
        return -1;
    const long id = ReadReplyNumber(reply);
    // long may be wider than int32_t, so the upper bound is tested before the cast. Zero also
    // stands for an answer without a number.
    if (id > 0 && id <= INT32_MAX) return static_cast<int32_t>(id);
    st().lastError = kBadAnswer;
    return -1;
}

int32_t Tellumo_ChangeGeometry(int32_t theme, int32_t type, int32_t id, const char* coordinates)
{
    const Guard guard;
    if (!beginProject(theme)) return 0;
    // As with a new entity, the coordinates must have arrived in full before the command that uses
    // them; if a piece is refused, the feature is not touched.
    if (!sendChunkedText(coordinates, "cooset", "cooadd", "coo")) return 0;
    return sendYesNo(base() + Format("fmod&them=\"%s\"&feat=%s&fid=%ld", themeName(theme).c_str(), featureName(type),
                                     static_cast<long>(id)) +
                     sid())
               ? 1
               : 0;
}

// Returns the lock number that the other lock calls take, or -1. The lock is ended by
// Tellumo_LockCancel or Tellumo_LockCommit.
int32_t Tellumo_LockFeature(int32_t theme, int32_t type, int32_t id)
{
    const Guard guard;
    if (!beginProject(theme)) return -1;
    CByteArray reply;
    if (!send(base() + Format("feditid&them=\"%s\"&feat=%s&fid=%ld", themeName(theme).c_str(), featureName(type),
                              static_cast<long>(id)) +
                  sid(),
              &reply))
        return -1;
    std::vector<std::string> lines;
    // The lock number is on the second line of the answer, so the first is skipped.
    ReadReplyLines(reply, 1, 1, &lines);
    const long lock = lines.empty() ? 0 : std::strtol(lines[0].c_str(), nullptr, 10);
    if (lock > 0 && lock <= INT32_MAX) return static_cast<int32_t>(lock);
    st().lastError = kNoLock;
    return -1;
}

// Uses the same command as Tellumo_LockCommit; only save=0 in place of save=1 makes it drop the
// changes.
int32_t Tellumo_LockCancel(int32_t lock)
{
    const Guard guard;
    if (!beginProject()) return 0;
    return sendYesNo(base() + Format("commit&lock=%ld&save=0", static_cast<long>(lock)) + sid()) ? 1 : 0;
}

int32_t Tellumo_LockCommit(int32_t lock)
{
    const Guard guard;
    if (!beginProject()) return 0;
    return sendYesNo(base() + Format("commit&lock=%ld&save=1", static_cast<long>(lock)) + sid()) ? 1 : 0;
}

// Takes no theme, type or feature id: the lock number stands for the feature.
int32_t Tellumo_LockChangeAttrib(int32_t lock, const char* name, const char* value)
{
    const Guard guard;
    if (!beginProject()) return 0;
    return sendYesNo(base() + Format("atcngnam&lock=%ld&atname=\"%s\"&atval=\"%s\"", static_cast<long>(lock),
                                     v(name).c_str(), v(value).c_str()) +
                     sid())
               ? 1
               : 0;
}

int32_t Tellumo_LockChangeGeometry(int32_t lock, const char* coordinates)
{
    const Guard guard;
    if (!beginProject()) return 0;
    // The coordinates go ahead through the same commands as for an unlocked change; only the final
    // command names the lock.
    if (!sendChunkedText(coordinates, "cooset", "cooadd", "coo")) return 0;
    return sendYesNo(base() + Format("fmodlock&lock=%ld", static_cast<long>(lock)) + sid()) ? 1 : 0;
}

int32_t Tellumo_SelectionReset(void)
{
    const Guard guard;
    if (!beginProject()) return 0;
    return sendYesNo(base() + "sres" + sid()) ? 1 : 0;
}

int32_t Tellumo_SelectionAddCommand(const char* selection)
{
    const Guard guard;
    if (!beginProject()) return 0;
    // The selection is sent whole in one request, not in pieces like the draw commands.
    return sendYesNo(base() + "sadd" + sid() + "&sel=\"" + v(selection) + "\"") ? 1 : 0;
}

int32_t Tellumo_SelectionRequest(const char* request, char* answer)
{
    const Guard guard;
    return selectionRequest(request, answer, kUnbounded);
}
int32_t Tellumo_SelectionRequestSized(const char* request, char* answer, int32_t size)
{
    const Guard guard;
    return selectionRequest(request, answer, cap(size));
}

}  // extern "C"
