/*
 * Serves map projects over HTTP from a folder of shapefiles listed in webgis.txt. The constructor
 * loads users, projects and themes into memory and then starts the server, which passes each
 * request to Answer. Under one lock the request is split into its parameters and sent to a
 * server-wide, session, edit or project command. Drawings are only prepared there and painted
 * later from a copy of the project. Edits change the features in memory, either directly or
 * through a numbered lock that holds a private copy until commit.
 */
#include "WebGisServer.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <strings.h>
#include <unistd.h>

#include "FileUtils.h"
#include "OrbalDatasetSource.h"
#include "QzimageGif.h"
#include "QzimageJpeg.h"
#include "QzimagePng.h"
#include "Qzconv.h"
#include "ShapeReaderFast.h"

namespace vortana::webgis {

using test::HttpReply;
using test::HttpRequest;

namespace {

// Empty pieces are kept: "a||b" gives three pieces and an empty text gives one. The result
// therefore has at least one element, and load relies on that when it reads f[0].
std::vector<std::string> split(const std::string& s, char sep)
{
    std::vector<std::string> out;
    std::string cur;
    for (char c : s) {
        if (c == sep) {
            out.push_back(cur);
            cur.clear();
        } else {
            cur += c;
        }
    }
    out.push_back(cur);
    return out;
}

std::string num(double v)
{
    char b[64];
    std::snprintf(b, sizeof b, "%.6f", v);
    return b;
}

const char* kindName(int kind) { return kind == 1 ? "ARC" : kind == 2 ? "POLYGON" : "POINT"; }

// The fallback stands for a missing key only. A key that is present but holds no number gives 0,
// as strtod does; getLong behaves the same way.
double getDouble(const std::map<std::string, std::string>& q, const char* key, double fallback = 0)
{
    auto it = q.find(key);
    return it == q.end() ? fallback : std::strtod(it->second.c_str(), nullptr);
}

long getLong(const std::map<std::string, std::string>& q, const char* key, long fallback = 0)
{
    auto it = q.find(key);
    return it == q.end() ? fallback : std::strtol(it->second.c_str(), nullptr, 10);
}

// A missing key and an empty value look alike here. Callers that must tell them apart ask q.count.
std::string get(const std::map<std::string, std::string>& q, const char* key)
{
    auto it = q.find(key);
    return it == q.end() ? std::string() : it->second;
}

// A feature without points leaves the box inside out, with the minimum at plus infinity and the
// maximum at minus infinity. Merging such a box into another with min and max changes nothing. x
// and y must be equally long.
void featureBox(const Feature& f, double* xmin, double* ymin, double* xmax, double* ymax)
{
    *xmin = *ymin = HUGE_VAL;
    *xmax = *ymax = -HUGE_VAL;
    for (size_t i = 0; i < f.x.size(); ++i) {
        *xmin = std::min(*xmin, f.x[i]);
        *xmax = std::max(*xmax, f.x[i]);
        *ymin = std::min(*ymin, f.y[i]);
        *ymax = std::max(*ymax, f.y[i]);
    }
}

// An 8-bit drawing surface with palette entries: 0 white, then one per theme.
struct Canvas {
    int w, h;
    // One palette index per pixel, row by row with the top row first: pixel (x, y) is at y * w +
    // x.
    std::vector<uint8_t> px;
    Canvas(int width, int height) : w(width), h(height), px(static_cast<size_t>(width) * height, 0) {}
    // Points outside the canvas are dropped here, so the drawing methods may pass coordinates a
    // little beyond the edge.
    void set(int x, int y, uint8_t c)
    {
        if (x >= 0 && y >= 0 && x < w && y < h) px[static_cast<size_t>(y) * w + x] = c;
    }
    // A segment in pixel coordinates (doubles, any size): clipped to the
    // canvas and a pixel around it first, so that the walk below never has
    // more steps than the canvas has pixels along a side; a segment with an
    // end that is not finite is not drawn.
    void line(double x0, double y0, double x1, double y1, uint8_t c)
    {
        if (!std::isfinite(x0) || !std::isfinite(y0) || !std::isfinite(x1) || !std::isfinite(y1)) return;
        const double lo_x = -1, lo_y = -1, hi_x = w, hi_y = h;
        // Liang-Barsky: the part of the segment inside the box, as t0..t1.
        double t0 = 0, t1 = 1;
        const double dx = x1 - x0, dy = y1 - y0;
        // Two finite ends can still be so far apart that their difference overflows to infinity,
        // which would spoil the divisions below.
        if (!std::isfinite(dx) || !std::isfinite(dy)) return;
        const double pp[4] = {-dx, dx, -dy, dy};
        const double qq[4] = {x0 - lo_x, hi_x - x0, y0 - lo_y, hi_y - y0};
        for (int i = 0; i < 4; ++i) {
            // The segment runs parallel to this side: it is either wholly outside it, or the side
            // sets no bound on t.
            if (pp[i] == 0) {
                if (qq[i] < 0) return;
                continue;
            }
            const double r = qq[i] / pp[i];
            // A negative pp means the segment enters across this side, a positive one that it
            // leaves. With w = 100 and x from -50 to 150, dx is 200: the left side gives t0 = -49
            // / -200 = 0.245 and the right side t1 = 150 / 200 = 0.75, which are x = -1 and x =
            // 100.
            if (pp[i] < 0) t0 = std::max(t0, r);
            else t1 = std::min(t1, r);
            if (t0 > t1) return;
        }
        // The clipped ends are small enough for an int. floor is needed because a plain cast would
        // round -0.5 to 0 and draw it in the first column.
        walk(static_cast<int>(std::floor(x0 + t0 * dx)), static_cast<int>(std::floor(y0 + t0 * dy)),
             static_cast<int>(std::floor(x0 + t1 * dx)), static_cast<int>(std::floor(y0 + t1 * dy)), c);
    }
    // Bresenham between two points near the canvas.
    void walk(int x0, int y0, int x1, int y1, uint8_t c)
    {
        // dy is kept negative, so one error term serves both directions. Both ends are drawn, and
        // equal ends give one pixel. From (0,0) to (3,1) err starts at 3 - 1 = 2, and the walk
        // sets (0,0), (1,0), (2,1) and (3,1).
        const int dx = std::abs(x1 - x0), sx = x0 < x1 ? 1 : -1;
        const int dy = -std::abs(y1 - y0), sy = y0 < y1 ? 1 : -1;
        int err = dx + dy;
        for (;;) {
            set(x0, y0, c);
            if (x0 == x1 && y0 == y1) break;
            const int e2 = 2 * err;
            if (e2 >= dy) {
                err += dy;
                x0 += sx;
            }
            if (e2 <= dx) {
                err += dx;
                y0 += sy;
            }
        }
    }
    // A square of side 2r + 1 around a point in pixel coordinates; nothing
    // when the square misses the canvas.
    void box(double cx, double cy, int r, uint8_t c)
    {
        // Written as a negated "inside" test so that NaN, which fails every comparison, also
        // returns here. It must come before the casts, since a huge double does not fit an int.
        if (!(cx >= -r - 1 && cx <= w + r && cy >= -r - 1 && cy <= h + r)) return;
        const int x0 = static_cast<int>(std::floor(cx)), y0 = static_cast<int>(std::floor(cy));
        for (int y = std::max(0, y0 - r); y <= std::min(h - 1, y0 + r); ++y)
            for (int x = std::max(0, x0 - r); x <= std::min(w - 1, x0 + r); ++x) set(x, y, c);
    }
};
}  // namespace

// Loading comes before the server is made, because Answer can be called as soon as it exists. If
// loading fails there is no server: Port gives 0, Requests an empty list, and m_error holds the
// reason.
WebGisServer::WebGisServer(const std::string& folder)
{
    Qzconv_Init();
    if (!load(folder)) return;
    m_http = std::make_unique<test::HttpTestServer>([this](const HttpRequest& r) { return Answer(r); });
}

// The server goes first, because its handler uses this object's other members.
WebGisServer::~WebGisServer() { m_http.reset(); }

int WebGisServer::Port() const { return m_http ? m_http->Port() : 0; }
std::string WebGisServer::Host() const { return "127.0.0.1:" + std::to_string(Port()); }
std::vector<HttpRequest> WebGisServer::Requests() const
{
    return m_http ? m_http->Requests() : std::vector<HttpRequest>();
}

std::string WebGisServer::Decode(const std::string& text)
{
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        // Both hex digits must be there, else the percent sign is kept as it stands: "%41" becomes
        // "A", while "100%" and "%zz" stay unchanged. A plus sign is not turned into a space.
        if (text[i] == '%' && i + 2 < text.size() + 0 && std::isxdigit(static_cast<unsigned char>(text[i + 1])) &&
            std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
            out += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

// The text is split at & and at the first = before anything is decoded, so an escaped %26 or %3D
// stays inside its value. A pair without = gives its key an empty value.
std::map<std::string, std::string> WebGisServer::ParseQuery(const std::string& query)
{
    std::map<std::string, std::string> out;
    for (const std::string& pair : split(query, '&')) {
        if (pair.empty()) continue;
        const size_t eq = pair.find('=');
        std::string key = Decode(pair.substr(0, eq));
        std::string value = eq == std::string::npos ? std::string() : Decode(pair.substr(eq + 1));
        // Runs after decoding, so quotes sent as %22 are removed as well. One pair at most is
        // taken off.
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
        // Repeated keys (the attribute filter) are joined with a line feed.
        if (out.count(key)) out[key] += "\n" + value;
        else out[key] = value;
    }
    return out;
}

// Reads one record per line, its fields separated by |. A theme belongs to the project line last
// seen before it. The first bad line or unreadable theme stops the loading with m_error set.
bool WebGisServer::load(const std::string& folder)
{
    std::ifstream in(folder + "/webgis.txt");
    if (!in) {
        m_error = "no webgis.txt in " + folder;
        return false;
    }
    std::string line;
    while (std::getline(in, line)) {
        // getline leaves the carriage return of files with Windows line ends, and it would
        // otherwise stick to the last field.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty() || line[0] == '#') continue;
        const auto f = split(line, '|');
        if (f[0] == "user" && f.size() >= 3) {
            m_users[f[1]] = f[2];
        } else if (f[0] == "project" && f.size() >= 3) {
            Project p;
            p.path = f[1];
            p.description = f[2];
            if (f.size() >= 4 && !f[3].empty()) p.picture = f[3];
            m_projects.push_back(p);
        } else if (f[0] == "theme" && f.size() >= 7 && !m_projects.empty()) {
            Theme t;
            t.name = f[1];
            t.longName = f[2];
            t.file = f[3];
            // The bits are tested throughout the edit commands: 2 allows changing features, 4
            // allows adding and deleting them.
            t.permissions = static_cast<unsigned>(std::strtoul(f[4].c_str(), nullptr, 10));
            t.visible = std::atoi(f[5].c_str());
            const auto rgb = split(f[6], ',');
            for (size_t i = 0; i < 3 && i < rgb.size(); ++i) t.rgb[i] = static_cast<unsigned char>(std::atoi(rgb[i].c_str()));
            if (!loadTheme(folder, t)) return false;
            m_projects.back().themes.push_back(std::move(t));
        } else {
            // A theme line before any project line also ends up here, as does a known word with
            // too few fields.
            m_error = "unknown line: " + line;
            return false;
        }
    }
    // The boxes start inside out, so the first real point sets all four sides. They are worked out
    // once, at loading, and later edits do not move them.
    for (Project& p : m_projects) {
        p.xmin = p.ymin = HUGE_VAL;
        p.xmax = p.ymax = -HUGE_VAL;
        for (const Theme& t : p.themes)
            for (const Feature& f : t.features) {
                double a, b, c, d;
                featureBox(f, &a, &b, &c, &d);
                p.xmin = std::min(p.xmin, a);
                p.ymin = std::min(p.ymin, b);
                p.xmax = std::max(p.xmax, c);
                p.ymax = std::max(p.ymax, d);
            }
        // Still inside out means that the project has no points at all. Its extent becomes 0 on
        // all sides, and picture then draws nothing for it.
        if (p.xmin > p.xmax) p.xmin = p.ymin = p.xmax = p.ymax = 0;
    }
    return true;
}

bool WebGisServer::loadTheme(const std::string& folder, Theme& theme)
{
    CShapeReaderFast reader;
    const std::string path = folder + "/" + theme.file;
    if (reader.Open(path.c_str()) != 1) {
        m_error = "cannot open " + path;
        return false;
    }
    const EnumFeatureType type = reader.GetFeatureType();
    // The numbers 0 point, 1 line and 2 polygon are what kindName, picture and hit work with.
    theme.kind = type == FEATURE_POLYGON ? 2 : type == FEATURE_LINE ? 1 : 0;
    CStringArray names;
    reader.GetFieldNames(names);
    for (const CString& n : names) theme.fields.push_back(n.str());
    reader.MoveFirst();
    while (reader.ReadFeature()) {
        Feature f;
        f.id = reader.GetCurrentRecordNumber();
        for (int i = 0; i < reader.m_nPoints; ++i) {
            f.x.push_back(reader.m_X[i]);
            f.y.push_back(reader.m_Y[i]);
        }
        for (int i = 0; i < reader.m_nParts && i < reader.m_PartSizes.GetSize(); ++i) f.parts.push_back(reader.m_PartSizes[i]);
        // Without part sizes from the reader, all points form one part. Drawing and hit tests walk
        // the parts, so a feature with an empty list would not be drawn as a line or polygon.
        if (f.parts.empty()) f.parts.push_back(static_cast<unsigned>(f.x.size()));
        CArray<COleVariant> values;
        reader.ReadAttributes(f.id, values);
        for (const COleVariant& v : values) {
            CString s = VariantToString(v);
            s.Trim();
            f.values.push_back(s.str());
        }
        // Keeps values and fields equally long. The find command and featureRecord count on this
        // and pair them by position.
        f.values.resize(theme.fields.size());
        theme.features.push_back(std::move(f));
    }
    return true;
}

bool WebGisServer::authorised(const std::map<std::string, std::string>& q) const
{
    auto it = m_users.find(get(q, "user"));
    // The pwd key must really be sent: without that test, a user with an empty password would
    // match a request that leaves it out.
    return it != m_users.end() && q.count("pwd") && it->second == get(q, "pwd");
}

// The pointer stays good after the call because the project list changes only while loading.
Project* WebGisServer::findProject(const std::string& path)
{
    for (Project& p : m_projects)
        if (p.path == path) return &p;
    return nullptr;
}

HttpReply WebGisServer::text(const std::string& body) const
{
    HttpReply r;
    r.body = body;
    r.headers = {{"Content-type", "text/plain"}};
    return r;
}

HttpReply WebGisServer::Answer(const HttpRequest& request)
{
    // The lock covers the shared state only: a picture is drawn from a
    // snapshot of its project after the lock is let go, so a slow drawing
    // holds up nobody.
    DrawJob job;
    HttpReply reply;
    {
        std::lock_guard lock(m_mu);
        reply = answerLocked(request, job);
    }
    // answerLocked sets job.project only for a drawing; for anything else the reply is already
    // complete.
    if (!job.project) return reply;
    return picture(*job.project, job.shown, job.width, job.height, job.xmin, job.ymin, job.xmax, job.ymax, job.legend,
                   job.itemHeight);
}

// Must be called with m_mu held. The first drawing copies the project, and later ones share that
// copy until a command drops it from the map. A drawing under way holds its own shared pointer, so
// its copy outlives the removal.
std::shared_ptr<const Project> WebGisServer::snapshotOf(const Project& p)
{
    std::shared_ptr<const Project>& s = m_snapshots[p.path];
    if (!s) s = std::make_shared<const Project>(p);
    return s;
}

// Runs with m_mu held. Names that belong to the server as a whole are tried first, then the path
// is taken as a project. The order matters: a project with a name such as projectlist could not be
// reached.
HttpReply WebGisServer::answerLocked(const HttpRequest& request, DrawJob& job)
{
    const auto q = ParseQuery(request.query);
    std::string path = Decode(request.path.substr(request.path.empty() ? 0 : 1));
    HttpReply denied;
    denied.status = 403;
    denied.body = "access denied";
    // An ending after a dot is accepted, so "sess_open.123" opens a session too.
    if (path == "sess_open" || path.rfind("sess_open.", 0) == 0) {
        m_sessions[m_nextSession] = SessionData{};
        return text(std::to_string(m_nextSession++) + "\n");
    }
    if (path == "sess_close" || path.rfind("sess_close.", 0) == 0) {
        // Closing an unknown session changes nothing and still answers 1.
        m_sessions.erase(static_cast<int>(getLong(q, "sid")));
        return text("1\n");
    }
    if (path == "Qzweb_autoindex") return text("1\n" + std::to_string(m_projects.size()) + "\n");
    if (path == "Qzweb_convert") return authorised(q) ? text(convert(q)) : denied;
    if (path == "projectlist") {
        if (!authorised(q)) return denied;
        std::ostringstream out;
        out << m_projects.size() << "\n";
        for (const Project& p : m_projects) {
            size_t features = 0, editable = 0;
            for (const Theme& t : p.themes) {
                features += t.features.size();
                if (t.permissions & 2) ++editable;
            }
            // Eleven lines for each project: path, description, number of themes, the four sides
            // of the extent, picture type, features, editable themes and the user's name.
            out << p.path << "\n" << p.description << "\n" << p.themes.size() << "\n" << num(p.xmin) << "\n"
                << num(p.ymin) << "\n" << num(p.xmax) << "\n" << num(p.ymax) << "\n" << p.picture << "\n" << features
                << "\n" << editable << "\n" << get(q, "user") << "\n";
        }
        return text(out.str());
    }
    // A project path may carry a ".number" suffix that only defeats caches.
    Project* p = findProject(path);
    if (!p) {
        // "map.7" is looked up as "map", but "map.x7" is not shortened. The exact path was tried
        // first, so a project whose own name ends in a number is still found.
        const size_t dot = path.rfind('.');
        if (dot != std::string::npos && dot + 1 < path.size() &&
            path.find_first_not_of("0123456789", dot + 1) == std::string::npos)
            p = findProject(path.substr(0, dot));
    }
    if (!p) {
        HttpReply missing;
        missing.status = 404;
        missing.body = "no such project";
        return missing;
    }
    if (!authorised(q)) return denied;
    const std::string cmd = get(q, "cmd");
    if (cmd == "draw" || cmd == "lgnd") {
        // The project's full extent is used only when no xmin was sent; an explicit view wins over
        // "all".
        const bool whole = q.count("all") && !q.count("xmin");
        // Sizes are judged as sent, before any narrowing.
        const long long w = cmd == "lgnd" ? getLong(q, "width") : getLong(q, "dx");
        const long long itemh = getLong(q, "itemh", 16);
        std::vector<bool> shown = shownThemes(*p, q);
        long long h = getLong(q, "dy");
        // A legend's height follows from its rows: 3 themes shown at 16 pixels make 48. At least
        // one row is counted, so an empty selection still gives a picture. An itemh over 8000
        // becomes -1 before the multiplication and is refused below.
        if (cmd == "lgnd")
            h = itemh > 8000 ? -1 : itemh * static_cast<long long>(std::max<size_t>(1, std::count(shown.begin(), shown.end(), true)));
        // Both sides must be 1 to 8000, which bounds the memory of a canvas. The limit holds for a
        // legend's computed height as well: 600 themes at 16 pixels would be 9600 and are refused.
        if (w <= 0 || h <= 0 || w > 8000 || h > 8000 || (cmd == "lgnd" && (itemh <= 0 || itemh > 8000))) {
            HttpReply bad;
            bad.status = 400;
            return bad;
        }
        job.project = snapshotOf(*p);
        job.shown = std::move(shown);
        job.width = static_cast<int>(w);
        job.height = static_cast<int>(h);
        job.legend = cmd == "lgnd";
        job.itemHeight = job.legend ? static_cast<int>(itemh) : 0;
        // A legend has no view of its own; the project's extent only fills the Image-extent
        // header.
        if (whole || job.legend) {
            job.xmin = p->xmin, job.ymin = p->ymin, job.xmax = p->xmax, job.ymax = p->ymax;
        } else {
            job.xmin = getDouble(q, "xmin"), job.ymin = getDouble(q, "ymin");
            job.xmax = getDouble(q, "xmax"), job.ymax = getDouble(q, "ymax");
        }
        // Answer ignores this reply, as job.project is set, and returns the picture instead.
        return HttpReply{};
    }
    // Any command that may change the project's features drops its snapshot.
    static const char* const kReadOnly[] = {"ltem",  "extn",   "iden",   "tips",      "find",    "fext",
                                            "canadd", "idenw", "ideidw", "flocid", "flocidpol", "fvscale"};
    // The list names the commands that change nothing, so a command missing from it costs at most
    // one extra copy of the project. An editing command wrongly added to it would leave old
    // pictures in use.
    if (std::find_if(std::begin(kReadOnly), std::end(kReadOnly), [&](const char* c) { return cmd == c; }) ==
        std::end(kReadOnly))
        m_snapshots.erase(p->path);
    auto session = m_sessions.find(static_cast<int>(getLong(q, "sid")));
    // Null when the session is unknown or no sid was sent. Session commands are refused then, and
    // edit commands that need sent coordinates fail.
    SessionData* sd = session == m_sessions.end() ? nullptr : &session->second;
    static const char* const kSessionCommands[] = {"bdres", "bdadd", "bdadd1", "adres", "adadd", "adadd1",
                                                   "sres",  "sadd",  "sreq",   "cooset", "cooadd"};
    for (const char* c : kSessionCommands)
        if (cmd == c) return text(sd ? sessionCommand(*sd, cmd, request.query, q) : "0\nno such session\n");
    std::string edited;
    // Edit commands are tried before project commands; a name known to neither gets
    // projectCommand's last answer.
    if (editCommand(*p, q, sd, &edited)) return text(edited);
    return text(projectCommand(*p, q));
}

SessionLists WebGisServer::Session(int sid) const
{
    std::lock_guard lock(m_mu);
    SessionLists out;
    auto it = m_sessions.find(sid);
    if (it == m_sessions.end()) return out;
    out.open = true;
    // These texts are kept as they were sent and decoded only here. The selection was decoded when
    // the query was parsed, so it is copied as it is; decoding it again could change a percent
    // sign in it.
    for (const auto& t : it->second.before) out.beforeDraw.push_back(Decode(t));
    for (const auto& t : it->second.after) out.afterDraw.push_back(Decode(t));
    out.selection = it->second.selection;
    out.coordinates = Decode(it->second.coordinates);
    return out;
}

int WebGisServer::NextSession() const
{
    std::lock_guard lock(m_mu);
    return m_nextSession;
}

// One character per theme, in theme order: "101" shows the first and third and hides the second.
// Any character but 0 shows the theme, and themes past the end of the text are hidden. No text, or
// "all", shows everything.
std::vector<bool> WebGisServer::shownThemes(const Project& p, const std::map<std::string, std::string>& q) const
{
    std::vector<bool> shown(p.themes.size(), true);
    const std::string show = get(q, "show");
    if (show.empty() || show == "all") return shown;
    for (size_t i = 0; i < shown.size(); ++i) shown[i] = i < show.size() && show[i] != '0';
    return shown;
}

// Paints theme numbers on a Canvas, turns them into colours through the palette, and encodes the
// result in the project's picture format. It works on its arguments alone, without the server's
// shared state, so it can run after the lock is released.
HttpReply WebGisServer::picture(const Project& p, const std::vector<bool>& shown, int width, int height, double xmin,
                                double ymin, double xmax, double ymax, bool legend, int itemHeight)
{
    Canvas c(width, height);
    if (legend) {
        int row = 0;
        for (size_t t = 0; t < p.themes.size(); ++t) {
            if (!shown[t]) continue;
            for (int y = row * itemHeight + 2; y < (row + 1) * itemHeight - 2; ++y)
                for (int x = 2; x < std::min(width, itemHeight); ++x) c.set(x, y, static_cast<uint8_t>(t + 1));
            ++row;
        }
    } else if (xmax > xmin && ymax > ymin && std::isfinite(width / (xmax - xmin)) &&
               std::isfinite(height / (ymax - ymin))) {
        // Pixel coordinates stay doubles until clipped: a tiny or huge extent
        // puts features far outside, and they must cost nothing there.
        const double sx = width / (xmax - xmin), sy = height / (ymax - ymin);
        auto px = [&](double x) { return (x - xmin) * sx; };
        // Rows count downwards while y grows upwards, so y is measured from ymax. With ymax = 50
        // and sy = 2, y = 50 falls on row 0 and y = 40 on row 20.
        auto py = [&](double y) { return (ymax - y) * sy; };
        // A fill span's end, clamped to the row before it becomes a column.
        auto column = [&](double x) {
            // The clamp to -1..width comes before the cast, because a double beyond the range of
            // int has no defined result. NaN becomes -1, left of the canvas.
            const double v = std::floor(px(x));
            return v != v ? -1 : static_cast<int>(std::clamp(v, -1.0, static_cast<double>(width)));
        };
        // Themes are painted in list order, so a later one covers an earlier one. identify walks
        // the list backwards to match.
        for (size_t t = 0; t < p.themes.size(); ++t) {
            if (!shown[t]) continue;
            const Theme& th = p.themes[t];
            const auto colour = static_cast<uint8_t>(t + 1);
            // Features wholly outside the view (and a few pixels around it)
            // are passed over.
            const double mx = 4 / sx, my = 4 / sy;
            for (const Feature& f : th.features) {
                if (f.deleted) continue;
                double a, b, cc, d;
                featureBox(f, &a, &b, &cc, &d);
                // The margin of 4 pixels, in world units, is wider than the 2 pixels that a
                // point's square reaches from its centre, so a point just outside the view still
                // shows its edge. A feature without points has an inside-out box and is passed
                // over too.
                if (cc < xmin - mx || a > xmax + mx || d < ymin - my || b > ymax + my) continue;
                if (th.kind == 0) {
                    for (size_t i = 0; i < f.x.size(); ++i) c.box(px(f.x[i]), py(f.y[i]), 2, colour);
                    continue;
                }
                if (th.kind == 2) {
                    // Even-odd fill, one scan line per pixel row through its centre.
                    for (int row = 0; row < height; ++row) {
                        // The half puts the line in the middle of the row: with ymax = 50 and sy =
                        // 2, row 0 is tested at y = 49.75.
                        const double y = ymax - (row + 0.5) / sy;
                        std::vector<double> xs;
                        size_t start = 0;
                        for (unsigned n : f.parts) {
                            // Edges join neighbouring points only and no closing edge is added, so
                            // a ring must repeat its first point at its end. The second test stops
                            // at the last point if the part sizes add up to more.
                            for (size_t i = 0; i + 1 < n && start + i + 1 < f.x.size(); ++i) {
                                const double x0 = f.x[start + i], y0 = f.y[start + i];
                                const double x1 = f.x[start + i + 1], y1 = f.y[start + i + 1];
                                // An end exactly on the scan line counts as below it, so a corner
                                // shared by two edges is not counted twice when the outline passes
                                // through. Level edges never qualify, hence y1 - y0 is not 0.
                                if ((y0 <= y) != (y1 <= y)) xs.push_back(x0 + (y - y0) * (x1 - x0) / (y1 - y0));
                            }
                            start += n;
                        }
                        std::sort(xs.begin(), xs.end());
                        // The crossings of all parts are sorted together and filled in pairs,
                        // which leaves holes open: an outer ring crossed at 10 and 90 and a hole
                        // at 30 and 50 fill 10 to 30 and 50 to 90.
                        for (size_t k = 0; k + 1 < xs.size(); k += 2)
                            for (int col = std::max(0, column(xs[k])); col <= std::min(width - 1, column(xs[k + 1]));
                                 ++col)
                                c.set(col, row, colour);
                    }
                }
                // Reached by lines and polygons alike. A polygon gets its outline over the fill,
                // which keeps shapes visible that are too thin to contain a pixel's centre line.
                size_t start = 0;
                for (unsigned n : f.parts) {
                    for (size_t i = 0; i + 1 < n && start + i + 1 < f.x.size(); ++i)
                        c.line(px(f.x[start + i]), py(f.y[start + i]), px(f.x[start + i + 1]), py(f.y[start + i + 1]),
                               colour);
                    start += n;
                }
            }
        }
    }

    std::vector<uint8_t> palette(256 * 3, 0);
    palette[0] = palette[1] = palette[2] = 255;
    // Theme t uses entry t + 1, since entry 0 is the white background. The bound of 255 keeps the
    // last index within the 256 entries.
    for (size_t t = 0; t < p.themes.size() && t < 255; ++t)
        for (int k = 0; k < 3; ++k) palette[(t + 1) * 3 + k] = p.themes[t].rgb[k];

    // The image's rows count from the bottom, as in a DIB.
    std::unique_ptr<qzimage::CQzimageFileFormat> image;
    std::string type;
    // JPEG holds no palette, so each pixel is written with its colour; the other two formats keep
    // the canvas's indexes. Any picture type other than jpeg and png gives a GIF.
    if (p.picture == "jpeg") {
        image = std::make_unique<qzimage::CQzimageJpeg>();
        type = "image/jpeg";
        image->Create(width, height, 24, qzimage::kColourTrue);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                const uint8_t* rgb = &palette[c.px[static_cast<size_t>(y) * width + x] * 3];
                // Canvas row 0 is the top and image row 0 the bottom: with a height of 100, y = 0
                // goes to row 99.
                image->SetRGB(x, height - 1 - y, rgb[0], rgb[1], rgb[2]);
            }
    } else {
        if (p.picture == "png") {
            image = std::make_unique<qzimage::CQzimagePng>();
            type = "image/png";
        } else {
            image = std::make_unique<qzimage::CQzimageGif>();
            type = "image/gif";
        }
        image->Create(width, height, 8, qzimage::kColourPalette);
        image->SetPalette(256, palette.data());
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) image->SetIndex(x, height - 1 - y, c.px[static_cast<size_t>(y) * width + x]);
    }
    // The image classes are given a file name to write to, so the bytes take a detour through a
    // temporary file. mkstemp makes a new one under a unique name, which keeps drawings that run
    // at the same time apart.
    char name[] = "/tmp/webgis-pictureXXXXXX";
    const int fd = ::mkstemp(name);
    HttpReply r;
    if (fd < 0) {
        r.status = 500;
        return r;
    }
    ::close(fd);
    // The temporary file has to be removed on this path as well as after a good write.
    if (!image->Write(CString(name))) {
        ::unlink(name);
        r.status = 500;
        return r;
    }
    std::ifstream in(name, std::ios::binary);
    r.body.assign(std::istreambuf_iterator<char>(in), {});
    ::unlink(name);
    char extent[160];
    // The extent is reported as it was asked for. It is not widened to the picture's proportions,
    // because x and y are scaled separately.
    std::snprintf(extent, sizeof extent, "%.6f %.6f %.6f %.6f", xmin, ymin, xmax, ymax);
    r.headers = {{"Content-type", type}, {"Image-extent", extent}};
    return r;
}

namespace {

// The record of one feature: "1", theme, type, id, attribute count, names,
// values, geometry line (points, parts, part starts), then X and Y lines.
std::string featureRecord(const Theme& t, const Feature& f)
{
    std::ostringstream out;
    out << "1\n" << t.name << "\n" << kindName(t.kind) << "\n" << f.id << "\n" << t.fields.size() << "\n";
    for (const auto& n : t.fields) out << n << "\n";
    for (const auto& v : f.values) out << v << "\n";
    // Parts are held as sizes but sent as starting positions: sizes 5 and 4 are sent as "9 2 0 5",
    // for 9 points in 2 parts starting at 0 and 5.
    out << f.x.size() << " " << f.parts.size();
    unsigned start = 0;
    for (unsigned n : f.parts) {
        out << " " << start;
        start += n;
    }
    out << "\n";
    char b[64];
    for (size_t i = 0; i < f.x.size(); ++i) {
        std::snprintf(b, sizeof b, "%.10G\n", f.x[i]);
        out << b;
        std::snprintf(b, sizeof b, "%.10G\n", f.y[i]);
        out << b;
    }
    return out.str();
}

// Tells whether the point (x, y) meets the feature, by kind: inside a polygon, within tol of a
// line, or within tol of one of the points. Deleted and empty features never match.
bool hit(const Theme& t, const Feature& f, double x, double y, double tol)
{
    if (f.deleted || f.x.empty()) return false;
    double a, b, c, d;
    featureBox(f, &a, &b, &c, &d);
    // The cheap test of the box, widened by tol, comes first and spares the walk over the points
    // for features that are far away.
    if (x < a - tol || x > c + tol || y < b - tol || y > d + tol) return false;
    // The copies provide writable arrays, and the part sizes as int, for the calls below.
    std::vector<double> X = f.x, Y = f.y;
    std::vector<int> parts(f.parts.begin(), f.parts.end());
    if (t.kind == 2)
        return COrbalDatasetSource::PointInPolygon(x, y, X.data(), Y.data(), parts.data(), static_cast<int>(parts.size()),
                                                   a, b, c, d) != 0;
    if (t.kind == 1)
        return COrbalDatasetSource::PointNearPolyline(x, y, X.data(), Y.data(), parts.data(),
                                                      static_cast<int>(parts.size()), a, b, c, d, tol) != 0;
    for (size_t i = 0; i < f.x.size(); ++i)
        if (std::hypot(f.x[i] - x, f.y[i] - y) <= tol) return true;
    return false;
}

// Names are compared with their case. index may be null when the caller does not need the
// position.
Theme* themeByName(Project& p, const std::string& name, size_t* index)
{
    for (size_t i = 0; i < p.themes.size(); ++i)
        if (p.themes[i].name == name) {
            if (index) *index = i;
            return &p.themes[i];
        }
    return nullptr;
}

// A deleted feature stays in the list but is not found here, so commands that look up an id treat
// it as missing.
Feature* featureById(Theme& t, int id)
{
    for (Feature& f : t.features)
        if (f.id == id && !f.deleted) return &f;
    return nullptr;
}

}  // namespace

// Answers the record of the first feature hit in the topmost shown theme that has one, or "0".
// With edit set, the feature is also locked and the lock number follows as the record's last line.
std::string WebGisServer::identify(Project& p, const std::map<std::string, std::string>& q, bool edit)
{
    const double x = getDouble(q, "idex"), y = getDouble(q, "idey");
    // The picture width is a divisor in the next step, so it is held to at least 1.
    const long dx = std::max(1L, getLong(q, "dx", 1));
    const double xmin = getDouble(q, "xmin"), xmax = getDouble(q, "xmax");
    // Three pixels in world units: a view from 0 to 1000 in 500 pixels gives 3 * 1000 / 500 = 6. A
    // view without width gives 0, and only an exact hit counts unless idetol is sent.
    double tol = xmax > xmin ? 3.0 * (xmax - xmin) / static_cast<double>(dx) : 0.0;
    if (getDouble(q, "idetol") > 0) tol = getDouble(q, "idetol");  // world units
    const std::vector<bool> shown = shownThemes(p, q);
    // The theme drawn last is on top, so it is asked first.
    for (size_t k = p.themes.size(); k-- > 0;) {
        if (!shown[k]) continue;
        Theme& t = p.themes[k];
        for (Feature& f : t.features) {
            if (!hit(t, f, x, y, tol)) continue;
            std::string record = featureRecord(t, f);
            if (edit) {
                // The search ends at the topmost hit. If its theme may not be edited, the answer
                // is "0", even when an editable feature lies beneath.
                if (!(t.permissions & 2)) return "0\n";
                const int lock = m_nextLock++;
                // The lock keeps a copy of the feature. Changes go into that copy, and the theme
                // sees them only at commit.
                m_edits[lock] = Edit{p.path, k, f.id, f};
                record += std::to_string(lock) + "\n";
            }
            return record;
        }
    }
    return "0\n";
}

// Handles what editCommand did not take, with one block for each command or group of related
// commands. A leading "0" line generally stands for failure or nothing found.
std::string WebGisServer::projectCommand(Project& p, const std::map<std::string, std::string>& q)
{
    const std::string cmd = get(q, "cmd");
    if (cmd == "ltem") {
        std::ostringstream out;
        out << p.themes.size() << "\n";
        for (const Theme& t : p.themes) {
            const int arcs = t.kind == 1 ? static_cast<int>(t.features.size()) : 0;
            const int points = t.kind == 0 ? static_cast<int>(t.features.size()) : 0;
            const int polygons = t.kind == 2 ? static_cast<int>(t.features.size()) : 0;
            out << t.name << "\n" << t.permissions << "\n" << t.longName << "\n" << arcs << " " << points << " "
                << polygons << "\n";
            // Three counted lists: the fields, the shapefile, no scale limits.
            out << t.fields.size() << "\n";
            for (const auto& f : t.fields) out << f << "\n";
            out << "1\n" << t.file << "\n0\n" << t.visible << "\n";
        }
        return out.str();
    }
    if (cmd == "extn") return num(p.xmin) + "\n" + num(p.ymin) + "\n" + num(p.xmax) + "\n" + num(p.ymax) + "\n";
    if (cmd == "iden" || cmd == "tips") return identify(p, q, false);
    if (cmd == "fedit") return identify(p, q, true);
    if (cmd == "find") {
        Theme* t = themeByName(p, get(q, "theme"), nullptr);
        if (!t) return "0\n";
        const std::string value = get(q, "val");
        // Repeated attr keys arrive joined by line feeds and are split here; without one, all
        // fields are searched. Field names must match exactly, while the value is compared
        // ignoring case.
        const auto wanted = q.count("attr") ? split(get(q, "attr"), '\n') : t->fields;
        std::vector<int> ids;
        for (const Feature& f : t->features) {
            if (f.deleted) continue;
            for (size_t i = 0; i < t->fields.size(); ++i)
                if (std::find(wanted.begin(), wanted.end(), t->fields[i]) != wanted.end() &&
                    strcasecmp(f.values[i].c_str(), value.c_str()) == 0) {
                    ids.push_back(f.id);
                    // One matching field is enough; going on could list the same id twice.
                    break;
                }
        }
        std::string out = std::to_string(ids.size()) + "\n";
        for (int id : ids) out += std::to_string(id) + "\n";
        return out;
    }
    if (cmd == "fext") {
        Theme* t = themeByName(p, get(q, "them"), nullptr);
        Feature* f = t ? featureById(*t, static_cast<int>(getLong(q, "fndx"))) : nullptr;
        if (!f || f->x.empty()) return "0\n";
        double a, b, c, d;
        featureBox(*f, &a, &b, &c, &d);
        return num(a) + "\n" + num(b) + "\n" + num(c) + "\n" + num(d) + "\n";
    }
    if (cmd == "fadd") {
        size_t index = 0;
        Theme* t = themeByName(p, get(q, "them"), &index);
        if (!t || !(t->permissions & 4)) return "0\n";
        Feature f;
        f.values.resize(t->fields.size());
        const int lock = m_nextLock++;
        // The feature id 0 marks a new feature, and commit tells by it whether to append or
        // replace. The copy has empty values and no points yet; those come through the later
        // commands sent with this lock.
        m_edits[lock] = Edit{p.path, index, 0, f};
        return "1\n" + std::to_string(lock) + "\n";
    }
    if (cmd == "fdel") {
        Theme* t = themeByName(p, get(q, "them"), nullptr);
        Feature* f = t && (t->permissions & 4) ? featureById(*t, static_cast<int>(getLong(q, "fid"))) : nullptr;
        if (!f) return "0\n";
        // The feature is only marked, not removed. Its id still counts when the next new one is
        // chosen, so the number is not given out again.
        f->deleted = true;
        return "1\n";
    }
    if (cmd == "atcng" || cmd == "cocng" || cmd == "commit") {
        auto it = m_edits.find(static_cast<int>(getLong(q, "lock")));
        // A lock is valid only under the project it was taken in, since the theme index stored
        // with it means nothing in another one.
        if (it == m_edits.end() || it->second.project != p.path) return "0\n";
        Edit& e = it->second;
        if (cmd == "atcng") {
            const long n = getLong(q, "atnum");  // 1 for the first field
            if (n < 1 || n > static_cast<long>(e.feature.values.size())) return "0\n";
            e.feature.values[static_cast<size_t>(n - 1)] = get(q, "atval");
            return "1\n";
        }
        if (cmd == "cocng") {
            Feature& f = e.feature;
            const std::string op = get(q, "coop");
            const long n = getLong(q, "conum");  // 1 for the first point
            const double x = getDouble(q, "cox"), y = getDouble(q, "coy");
            if (op == "add") {
                f.x.push_back(x);
                f.y.push_back(y);
                // New points go to the end of the last part. The very first point opens a part of
                // size 0, which the next line raises to 1.
                if (f.parts.empty()) f.parts.push_back(0);
                ++f.parts.back();
                return "1\n";
            }
            if (n < 1 || n > static_cast<long>(f.x.size())) return "0\n";
            const size_t i = static_cast<size_t>(n - 1);
            if (op == "move") {
                f.x[i] = x;
                f.y[i] = y;
                return "1\n";
            }
            if (op == "del") {
                f.x.erase(f.x.begin() + static_cast<long>(i));
                f.y.erase(f.y.begin() + static_cast<long>(i));
                // Finds the part that holds the removed point, so that the sizes keep adding up to
                // the number of points. With parts of 4 and 3, removing point 6 (i = 5) passes the
                // first part and lowers the second to 2.
                size_t start = 0;
                for (unsigned& part : f.parts) {
                    if (i < start + part) {
                        --part;
                        break;
                    }
                    start += part;
                }
                // A part whose last point was removed would otherwise stay behind with size 0 and
                // be sent as an empty part.
                f.parts.erase(std::remove(f.parts.begin(), f.parts.end(), 0u), f.parts.end());
                return "1\n";
            }
            return "0\n";
        }
        // commit: save 1 keeps the changes, 0 drops them; the lock ends.
        Edit edit = e;
        // The edit was copied first because this destroys the entry that e refers to. The lock is
        // gone from here on, even if the saving below is refused.
        m_edits.erase(it);
        if (getLong(q, "save") == 1) {
            Theme& t = p.themes[edit.theme];
            if (edit.featureId == 0) {
                if (edit.feature.x.empty()) return "0\n";
                int next = 0;
                // Deleted features count as well. With ids 1, 2 and 7 in the list, the new feature
                // gets 8.
                for (const Feature& f : t.features) next = std::max(next, f.id);
                edit.feature.id = next + 1;
                t.features.push_back(edit.feature);
                return "1\n" + std::to_string(edit.feature.id) + "\n";
            }
            // The feature may have been deleted while it was locked; the changes are then dropped
            // and the answer is "0".
            Feature* f = featureById(t, edit.featureId);
            if (!f) return "0\n";
            *f = edit.feature;
        }
        return "1\n";
    }
    if (cmd == "canadd") {
        std::string out;
        for (const Theme& t : p.themes)
            if (t.permissions & 4) out += t.name + "\n";
        return out;
    }
    return "0\nunknown command\n";
}

namespace {

// "GEO" (WGS 84 degrees) or "UTM<zone>N" / "UTM<zone>S" (WGS 84).
int makeSystem(const std::string& text)
{
    // The caller owns the handle returned and must delete it. On failure it is deleted here and
    // the answer is -1.
    const int h = Qzconv_CustomSystem_New();
    bool ok = false;
    if (text == "GEO") {
        ok = Qzconv_CustomSystem_SetupGEO(h, 196) == 1;
    } else if (text.size() >= 5 && text.rfind("UTM", 0) == 0 && (text.back() == 'N' || text.back() == 'S')) {
        // Takes the text between "UTM" and the last letter: "UTM33N" has 6 characters, so 6 - 4 =
        // 2 are read, giving 33. Zones outside 1 to 60 are refused.
        const int zone = std::atoi(text.substr(3, text.size() - 4).c_str());
        ok = zone >= 1 && zone <= 60 && Qzconv_CustomSystem_SetupUTM(h, zone, text.back() == 'N', 196) == 1;
    }
    if (!ok) {
        Qzconv_CustomSystem_Delete(h);
        return -1;
    }
    return h;
}

}  // namespace

std::string WebGisServer::convert(const std::map<std::string, std::string>& q)
{
    const int in = makeSystem(get(q, "is")), out = makeSystem(get(q, "os"));
    // Stays the answer when either system could not be made.
    std::string answer = "0\nunknown coordinate system\n";
    if (in >= 0 && out >= 0) {
        const int c = Qzconv_Conversion_New();
        double x = getDouble(q, "x"), y = getDouble(q, "y");
        char report[512] = "", error[512] = "";
        // The steps depend on each other and stop at the first that fails, in which case the error
        // text is sent. x and y are converted in place.
        if (Qzconv_Conversion_SetInputCustomSystem(c, in) == 1 && Qzconv_Conversion_SetOutputCustomSystem(c, out) == 1 &&
            Qzconv_Conversion_ConvertSized(c, &x, &y, report, sizeof report, error, sizeof error) == 1) {
            char b[128];
            std::snprintf(b, sizeof b, "1\n%.6f\n%.6f\n", x, y);
            answer = b;
        } else {
            answer = std::string("0\n") + error + "\n";
        }
        Qzconv_Conversion_Delete(c);
    }
    // Each system is released on its own, because one may have been made although the other
    // failed.
    if (in >= 0) Qzconv_CustomSystem_Delete(in);
    if (out >= 0) Qzconv_CustomSystem_Delete(out);
    return answer;
}

namespace {

// The value of key exactly as sent (escapes kept), without the double quotes
// around it.
std::string rawValue(const std::string& query, const char* key)
{
    // Long texts are sent in several pieces, and a piece may end inside an escape: "a%2" and "0b"
    // only make sense together, as "a%20b". Hence the value is not decoded here but after the
    // pieces are joined.
    const std::string lead = std::string(key) + "=";
    for (const std::string& pair : split(query, '&')) {
        if (pair.rfind(lead, 0) != 0) continue;
        std::string v = pair.substr(lead.size());
        // The quotes may be plain or escaped. They are removed only when the same form stands at
        // both ends.
        for (const char* quote : {"\"", "%22"}) {
            const size_t n = std::strlen(quote);
            if (v.size() >= 2 * n && v.compare(0, n, quote) == 0 && v.compare(v.size() - n, n, quote) == 0) {
                v = v.substr(n, v.size() - 2 * n);
                break;
            }
        }
        return v;
    }
    return std::string();
}

// Coordinates "x y,x y,...", parts separated by ';'. False for any point
// that is not two numbers.
bool parseCoordinates(const std::string& text, Feature* f)
{
    // Starts from an empty geometry. After a false answer the feature may be partly filled, so
    // callers read into a separate one first.
    f->x.clear();
    f->y.clear();
    f->parts.clear();
    for (const std::string& part : split(text, ';')) {
        unsigned count = 0;
        for (const std::string& point : split(part, ',')) {
            double x = 0, y = 0;
            char extra = 0;
            // Exactly two numbers must be found. The trailing %c catches leftovers: "1 2 x" gives
            // 3 and is refused, as is an empty point, for instance after a final comma or
            // semicolon. "0 0,1 0;5 5" gives parts of 2 and 1.
            if (std::sscanf(point.c_str(), " %lf %lf %c", &x, &y, &extra) != 2) return false;
            f->x.push_back(x);
            f->y.push_back(y);
            ++count;
        }
        f->parts.push_back(count);
    }
    return !f->x.empty();
}

// The field name is matched ignoring case and the first match is set. False means that the theme
// has no such field, and the feature is then unchanged.
bool setField(const Theme& t, Feature& f, const std::string& name, const std::string& value)
{
    for (size_t i = 0; i < t.fields.size(); ++i)
        if (strcasecmp(t.fields[i].c_str(), name.c_str()) == 0) {
            f.values.resize(t.fields.size());
            f.values[i] = value;
            return true;
        }
    return false;
}

}  // namespace

// Keeps the session's lists. The commands starting with bd work on the texts in before, those
// starting with ad on the ones in after. Drawing texts and coordinates are stored undecoded, while
// selections come from the parsed query.
std::string WebGisServer::sessionCommand(SessionData& s, const std::string& cmd, const std::string& rawQuery,
                                         const std::map<std::string, std::string>& q)
{
    if (cmd == "bdres") s.before.clear();
    else if (cmd == "adres") s.after.clear();
    else if (cmd == "bdadd") s.before.push_back(rawValue(rawQuery, "qzl"));
    else if (cmd == "adadd") s.after.push_back(rawValue(rawQuery, "qzl"));
    else if (cmd == "bdadd1" || cmd == "adadd1") {
        // Continues the last text of the list with another piece, so at least one text must have
        // been added before.
        auto& list = cmd == "bdadd1" ? s.before : s.after;
        if (list.empty()) return "0\n";
        list.back() += rawValue(rawQuery, "qzl");
    } else if (cmd == "sres") s.selection.clear();
    else if (cmd == "sadd") s.selection.push_back(get(q, "sel"));
    else if (cmd == "sreq") return std::to_string(s.selection.size()) + " " + get(q, "qzl") + "\n";
    else if (cmd == "cooset") s.coordinates = rawValue(rawQuery, "coo");
    else if (cmd == "cooadd") s.coordinates += rawValue(rawQuery, "coo");
    return "1\n";
}

// The edits and look-ups of a session; false for any other command.
bool WebGisServer::editCommand(Project& p, const std::map<std::string, std::string>& q, SessionData* s,
                               std::string* answer)
{
    *answer = editAnswer(p, q, s);
    // A lone "-" means that the command was not recognised. No real answer may take that form; the
    // ones built in editAnswer are empty or end with a line feed.
    return *answer != "-";
}

std::string WebGisServer::editAnswer(Project& p, const std::map<std::string, std::string>& q, SessionData* s)
{
    const std::string cmd = get(q, "cmd");
    // The coordinates sent before this command, used up by it.
    auto takeCoordinates = [&](Feature* f) {
        // Coordinates live in the session, so a request without a valid sid has none to take.
        if (!s) return false;
        const std::string text = Decode(s->coordinates);
        // Cleared before parsing, so coordinates that turn out to be malformed are used up too and
        // do not mix with the next ones sent.
        s->coordinates.clear();
        return parseCoordinates(text, f);
    };
    if (cmd == "idenw") return identify(p, q, false);
    if (cmd == "fmodlock" || cmd == "atcngnam") {
        auto it = m_edits.find(static_cast<int>(getLong(q, "lock")));
        // As with commit, the lock must belong to the project named in the path.
        if (it == m_edits.end() || it->second.project != p.path) return "0\n";
        Edit& e = it->second;
        if (cmd == "atcngnam")
            return setField(p.themes[e.theme], e.feature, get(q, "atname"), get(q, "atval")) ? "1\n" : "0\n";
        Feature g;
        // Read into a separate feature, so malformed coordinates leave the locked copy as it was.
        // Only the geometry is then taken over, and the attributes stay.
        if (!takeCoordinates(&g)) return "0\n";
        e.feature.x = g.x;
        e.feature.y = g.y;
        e.feature.parts = g.parts;
        return "1\n";
    }
    static const char* const kThemeCommands[] = {"ideidw", "flocid", "flocidpol", "fvscale", "feditid",
                                                 "atcngid", "fnew", "fmod"};
    // Must come before the theme is looked up: a project command would otherwise get "no such
    // theme" instead of being passed on.
    if (std::find_if(std::begin(kThemeCommands), std::end(kThemeCommands),
                     [&](const char* c) { return cmd == c; }) == std::end(kThemeCommands))
        return "-";
    size_t index = 0;
    Theme* t = themeByName(p, get(q, "them"), &index);
    if (!t) return "0\nno such theme\n";
    // May be null, since flocid, flocidpol, fvscale and fnew need no fid. The commands that use
    // the feature test it themselves.
    Feature* f = featureById(*t, static_cast<int>(getLong(q, "fid")));
    if (cmd == "ideidw") return f ? featureRecord(*t, *f) : "0\n";
    if (cmd == "fvscale") return "0\n" + std::to_string(250000) + "\n";
    if (cmd == "flocid") {
        // "FIELD=value": the ids of the features with that value, case ignored.
        const std::string query = get(q, "query");
        const size_t eq = query.find('=');
        // A query without = gets an empty answer, the same as one that matches nothing.
        if (eq == std::string::npos) return std::string();
        const std::string field = query.substr(0, eq), value = query.substr(eq + 1);
        std::string out;
        for (size_t i = 0; i < t->fields.size(); ++i) {
            if (strcasecmp(t->fields[i].c_str(), field.c_str()) != 0) continue;
            for (const Feature& g : t->features)
                if (!g.deleted && i < g.values.size() && strcasecmp(g.values[i].c_str(), value.c_str()) == 0)
                    out += std::to_string(g.id) + "\n";
        }
        return out;
    }
    if (cmd == "flocidpol") {
        // Features with a point inside the polygon.
        Feature poly;
        // This polygon comes with the request itself, not from the session's coordinates.
        if (!parseCoordinates(get(q, "pol"), &poly)) return std::string();
        std::vector<int> parts(poly.parts.begin(), poly.parts.end());
        double a, b, c, d;
        featureBox(poly, &a, &b, &c, &d);
        std::string out;
        for (const Feature& g : t->features) {
            if (g.deleted) continue;
            for (size_t i = 0; i < g.x.size(); ++i)
                if (COrbalDatasetSource::PointInPolygon(g.x[i], g.y[i], poly.x.data(), poly.y.data(), parts.data(),
                                                        static_cast<int>(parts.size()), a, b, c, d)) {
                    out += std::to_string(g.id) + "\n";
                    // One point inside is enough, and stopping here lists the id once.
                    break;
                }
        }
        return out;
    }
    if (cmd == "feditid") {
        // Three outcomes are told apart by two lines: "0" and "0" when there is no such feature or
        // no permission, "1" and "0" when another edit holds it, "1" and the lock number when it
        // is now locked.
        if (!f || !(t->permissions & 2)) return "0\n0\n";
        for (const auto& [lock, e] : m_edits)
            if (e.project == p.path && e.theme == index && e.featureId == f->id) return "1\n0\n";  // locked already
        const int lock = m_nextLock++;
        m_edits[lock] = Edit{p.path, index, f->id, *f};
        return "1\n" + std::to_string(lock) + "\n";
    }
    if (cmd == "atcngid") {
        // Changes the stored feature at once, without a lock or commit.
        if (!f || !(t->permissions & 2)) return "0\n";
        return setField(*t, *f, get(q, "atname"), get(q, "atval")) ? "1\n" : "0\n";
    }
    if (cmd == "fmod") {
        Feature g;
        // The coordinates are taken first, so they are used up even if the feature is missing or
        // may not be changed. The attributes stay as they are.
        if (!takeCoordinates(&g) || !f || !(t->permissions & 2)) return "0\n";
        f->x = g.x;
        f->y = g.y;
        f->parts = g.parts;
        return "1\n";
    }
    // fnew
    Feature g;
    if (!takeCoordinates(&g) || !(t->permissions & 4)) return "0\n";
    // A feature of a point theme must have exactly one point.
    if (t->kind == 0 && g.x.size() != 1) return "0\n";
    g.values.resize(t->fields.size());
    // One attribute can be set along with the geometry. An unknown field name is passed over, and
    // the feature is still added.
    if (!get(q, "atname").empty()) setField(*t, g, get(q, "atname"), get(q, "atval"));
    int next = 0;
    // Deleted features count too, so their ids are not reused. The first feature of an empty theme
    // gets 1.
    for (const Feature& h : t->features) next = std::max(next, h.id);
    g.id = next + 1;
    t->features.push_back(g);
    return std::to_string(g.id) + "\n";
}

}  // namespace vortana::webgis
