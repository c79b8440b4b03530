/*
 * Loads a georeferenced picture, follows a viewer's position and heading, and composes both, with
 * digitised features, into a pixel buffer. SetProject fills the picture and its world file
 * together. MapToView uses that pair to place map positions, and Compose and DrawDigitised draw
 * through it. Poll copies the attached viewer's answer into the position that Compose reads, so
 * composing never talks to the viewer. Text commands and dispatch members end in the same setters,
 * which report accepted changes through Changed once the new state is complete.
 */
#include "OverviewCtrl.h"

#include "ConvertCoordinates.h"
#include "QzlParse.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <fstream>
#include <iterator>
#include <sstream>

#include "HttpGet.h"
#include "PathResolve.h"

namespace {

// The cast to unsigned char matters: tolower is undefined for negative values, which bytes above
// 127 give where char is signed.
std::string Lower(std::string s)
{
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

bool IsAddress(const std::string& s)
{
    const std::string l = Lower(s.substr(0, 8));
    return l.rfind("http://", 0) == 0 || l.rfind("https://", 0) == 0 || l.rfind("file://", 0) == 0;
}

// The bytes of a file named by a path or an address; false when missing,
// empty, or answered with an error status.
bool Fetch(const std::string& where, std::vector<uint8_t>* out)
{
    out->clear();
    if (IsAddress(where)) {
        CByteArray data;
        CString error;
        long status = 0;
        if (!HttpGetData(where.c_str(), &data, INTERNET_FLAG_RELOAD, nullptr, &error, &status)) return false;
        // A status still at 0 means that the transfer reported none, and it is accepted like 200.
        if (status != 0 && status != 200) return false;
        out->assign(data.GetData(), data.GetData() + data.GetSize());
    } else {
        std::ifstream in(vortana::ResolvePath(where), std::ios::binary);
        if (!in) return false;
        out->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    // Empty content counts as a failure, so callers go on to decode or parse only when there is at
    // least one byte.
    return !out->empty();
}

// World file names of a picture, most usual first: ".jgw" for ".jpg" (first
// and last letter of the extension and "w"), then ".jpgw", then ".wld".
std::vector<std::string> WorldFileCandidates(const std::string& picture)
{
    // A dot before the last slash belongs to a folder: "maps.v2/area" has no extension and gives
    // only "maps.v2/area.wld".
    const size_t slash = picture.find_last_of('/');
    const size_t dot = picture.find_last_of('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash) || dot + 1 >= picture.size())
        return {picture + ".wld"};
    const std::string base = picture.substr(0, dot + 1), ext = picture.substr(dot + 1);
    // Servers match names exactly: an upper-case extension takes "W".
    const bool upper = std::isupper(static_cast<unsigned char>(ext.back())) != 0;
    // The last letter of the extension decides the case: "ov.png" gives "ov.pgw", "ov.pngw" and
    // "ov.wld", while "OV.PNG" gives "OV.PGW", "OV.PNGW" and "OV.WLD".
    const char* w = upper ? "W" : "w";
    std::vector<std::string> names;
    // A one-letter extension has no separate first and last letter, so the short form is left out.
    if (ext.size() >= 2) names.push_back(base + ext.front() + ext.back() + w);
    names.push_back(base + ext + w);
    names.push_back(base + (upper ? "WLD" : "wld"));
    return names;
}

}  // namespace

// The dispatch table must be filled before a host can call a member by its id.
COverviewCtrl::COverviewCtrl() { RegisterMembers(); }

COverviewCtrl::~COverviewCtrl() = default;

// Reads six numbers separated by white space and ignores whatever follows them. The output is
// written only on success, so a caller may try several files with the same variable.
bool COverviewCtrl::ParseWorldFile(const std::string& text, OverviewWorldFile* out)
{
    std::istringstream in(text);
    in.imbue(std::locale::classic());
    double v[6];
    for (double& x : v) {
        std::string token;
        if (!(in >> token)) return false;
        // Numbers are read as text first so that a decimal comma can be accepted: "0,5" becomes
        // "0.5".
        std::replace(token.begin(), token.end(), ',', '.');
        char* end = nullptr;
        x = std::strtod(token.c_str(), &end);
        // The whole token must be a number: "10m" stops at the "m" and is refused, as are
        // infinities and NaN.
        if (end == token.c_str() || *end || !std::isfinite(x)) return false;
    }
    OverviewWorldFile w{v[0], v[1], v[2], v[3], v[4], v[5]};
    // MapToView divides by this determinant, so a world file whose axes collapse is refused here.
    // For 10, 0, 0, -10 it is 10 * -10 - 0 * 0 = -100.
    if (std::fabs(w.a * w.e - w.b * w.d) < 1e-300) return false;
    *out = w;
    return true;
}

// Unloads first and loads afterwards, so a failed load leaves the grey view and an empty Project
// rather than the former picture. Each way out calls Changed, because the view has changed even
// when the load fails.
BOOL COverviewCtrl::SetProject(const CString& value)
{
    m_project = CString();
    m_picture = fotrix::DecodedImage();
    const std::string v = value.str();
    if (v.empty()) {
        Changed();
        return TRUE;
    }
    std::string picture = vortana::ToForwardSlashes(v);
    if (IsAddress(v)) {
        // A text naming the picture: its first line, relative to the text.
        CString text, error;
        long status = 0;
        if (!HttpGetText(v.c_str(), &text, INTERNET_FLAG_RELOAD, nullptr, &error, &status) ||
            (status != 0 && status != 200)) {
            Changed();
            return FALSE;
        }
        // Without a line break, find gives npos and the whole text is taken as the line. The loop
        // below also strips the carriage return of a CRLF ending.
        std::string line = text.str().substr(0, text.str().find('\n'));
        while (!line.empty() && std::isspace(static_cast<unsigned char>(line.back()))) line.pop_back();
        line.erase(0, line.find_first_not_of(" \t"));
        line = vortana::ToForwardSlashes(line);
        if (line.empty()) {
            Changed();
            return FALSE;
        }
        // A full address is used as it stands; otherwise the name replaces the last part of the
        // text's address. With a text at "maps/list.txt", the line "img\ov.png" gives
        // "maps/img/ov.png".
        picture = line.find("://") != std::string::npos ? line : v.substr(0, v.find_last_of('/') + 1) + line;
    }
    std::vector<uint8_t> bytes;
    fotrix::DecodedImage decoded;
    OverviewWorldFile world;
    bool haveWorld = false;
    // World files are looked for only once the picture has been decoded, which spares up to three
    // requests for a picture that cannot be shown.
    if (Fetch(picture, &bytes) && fotrix::DecodeImageBytes(bytes.data(), bytes.size(), fotrix::PixelLayout::Bgra, &decoded)) {
        for (const std::string& name : WorldFileCandidates(picture)) {
            std::vector<uint8_t> text;
            // A candidate that exists but does not parse is passed over, and the next name is
            // tried.
            if (Fetch(name, &text) && ParseWorldFile(std::string(text.begin(), text.end()), &world)) {
                haveWorld = true;
                break;
            }
        }
    }
    if (!haveWorld) {
        Changed();
        return FALSE;
    }
    // Picture, world file and name are stored together and only now, so MapToView never pairs a
    // new picture with an older world file.
    m_picture = std::move(decoded);
    m_world = world;
    m_project = value;
    Changed();
    return TRUE;
}

CString COverviewCtrl::GetProject() const { return m_project; }

void COverviewCtrl::SetBorderStyle(long style)
{
    m_borderStyle = style;
    Changed();
}

// One value serves as period and as command. A positive value sets the period without ending a
// pause, and the two pause codes leave the period alone, so resuming goes on with the last one
// set. Zero is ignored.
void COverviewCtrl::SetRefreshInterval(long value)
{
    if (value > 0) {
        m_periodMs = value;
    } else if (value == kCodePause) {
        m_paused = true;
    } else if (value == kCodeResume) {
        m_paused = false;
    } else if (value < 0) {
        // Other codes carry requests this control has no use for; they are
        // kept for whoever asks, and never taken as a period.
        m_codes.push_back(value);
        return;
    } else {
        return;
    }
    Changed();
}

// Decodes into a local picture first, so a file that cannot be read leaves the present marker and
// its heading in place.
BOOL COverviewCtrl::SetObserverImage(const CString& path, long transparentColour, double imageHeading)
{
    std::vector<uint8_t> bytes;
    fotrix::DecodedImage decoded;
    if (!Fetch(path.str(), &bytes) ||
        !fotrix::DecodeImageBytes(bytes.data(), bytes.size(), fotrix::PixelLayout::Bgra, &decoded))
        return FALSE;
    // A negative colour means that the caller names none. Pixels made transparent here are the
    // ones Compose skips.
    if (transparentColour >= 0) fotrix::MakeColourTransparent(&decoded, static_cast<uint32_t>(transparentColour));
    // The picture's own transparency (a GIF's transparent entry) holds as
    // well: without it the marker sits on a square of that entry's colour.
    if (decoded.transparentColour >= 0)
        fotrix::MakeColourTransparent(&decoded, static_cast<uint32_t>(decoded.transparentColour));
    m_observer = std::move(decoded);
    // A heading that is not finite would spoil the sine and cosine in Compose, so it falls back to
    // 0.
    m_observerImageHeading = std::isfinite(imageHeading) ? imageHeading : 0;
    Changed();
    return TRUE;
}

void COverviewCtrl::AttachViewer(IDispatch* viewer)
{
    m_viewer = viewer;
    // The last position came from the former viewer. Dropping it hides the marker until the new
    // viewer answers, and makes the first answer count as a move.
    m_hasPosition = false;
    if (m_viewer) Poll();
    Changed();
}

// Stores a position only when the call succeeds, the viewer answers true and all three values are
// finite. Otherwise the last known position stays, so the marker remains where it was when the
// viewer stops answering.
bool COverviewCtrl::Poll()
{
    if (!m_viewer) return false;
    // Counted before the call, so that failed polls are included.
    ++m_polls;
    COleVariant out[8];
    std::vector<DispArg> args;
    for (COleVariant& o : out) {
        // Each slot starts as a double 0 and is passed by reference for the viewer to write. Slots
        // 0, 1 and 3 are read back as x, y and heading.
        o = COleVariant(0.0);
        args.push_back(DispArg::Out(&o));
    }
    COleVariant result;
    if (FAILED(m_viewer->Invoke(kViewerGetFlightAttitude, DISPATCH_METHOD, args, &result))) return false;
    bool ok = false;
    if (!DispArgToBool(DispArg(result), &ok) || !ok) return false;
    double x = 0, y = 0, heading = 0;
    if (!DispArgToDouble(DispArg(out[0]), &x) || !DispArgToDouble(DispArg(out[1]), &y) ||
        !DispArgToDouble(DispArg(out[3]), &heading) || !std::isfinite(x) || !std::isfinite(y) || !std::isfinite(heading))
        return false;
    // The comparison is exact: a viewer standing still causes no notification, and the first
    // answer after attaching causes one even at the same place.
    const bool moved = !m_hasPosition || x != m_x || y != m_y || heading != m_heading;
    m_x = x;
    m_y = y;
    m_heading = heading;
    m_hasPosition = true;
    if (moved) Changed();
    return true;
}

// Returns FALSE for text that does not parse, an unknown keyword or values out of range, and in
// these cases changes nothing but the trace.
BOOL COverviewCtrl::QzLexecute(const CString& command)
{
    // Recorded before parsing, so refused commands show up in the trace too.
    AddTrace("QzLexecute " + command.str());
    const auto c = qzl::Parse(command.str());
    if (!c) return FALSE;
    const std::string& k = c->keyword;
    if (k == "$$$OVERVIEW_CLOSE$$$") {
        // The host is going: let go of its viewer and stop drawing over it.
        m_viewer = nullptr;
        m_hasPosition = false;
        m_closed = true;
        Changed();
        return TRUE;
    }
    if (k == "$$$OVERVIEW_DX$$$") {
        double scale = 0;
        // Written as negated comparisons so that NaN, for which every comparison is false, is
        // refused as well. Both limits are themselves excluded.
        if (!c->Double(0, &scale) || !(scale > 0.001) || !(scale < 1e20)) return FALSE;
        m_scale = scale;
        Changed();
        return TRUE;
    }
    if (k == "$$$OVERVIEW_RESET$$$") {
        // Only lifts the closed flag; the viewer let go by the close command has to be attached
        // again.
        m_closed = false;
        Changed();
        return TRUE;
    }
    if (k == "$$$OVERVIEW_DIGADD$$$") {
        double x = 0, y = 0;
        long kind = 0;
        if (!c->Double(0, &x) || !c->Double(1, &y) || !c->Long(2, &kind) || kind < 0 || kind > 2) return FALSE;
        // A point feature is one point; a change of kind starts a new feature.
        if (!m_digitising.x.empty() && (m_digitising.kind != kind || kind == 0)) {
            m_digitised.push_back(std::move(m_digitising));
            // A moved-from feature has unspecified contents, so it is replaced by a fresh one. Two
            // points of kind 0 in a row thus leave the first among the committed features and the
            // second as the current one.
            m_digitising = DigitisedFeature();
        }
        m_digitising.kind = kind;
        m_digitising.x.push_back(x);
        m_digitising.y.push_back(y);
        Changed();
        return TRUE;
    }
    if (k == "$$$OVERVIEW_DIGSAV$$$") {
        // Saving with nothing begun adds no empty feature and still succeeds.
        if (!m_digitising.x.empty()) m_digitised.push_back(std::move(m_digitising));
        m_digitising = DigitisedFeature();
        Changed();
        return TRUE;
    }
    if (k == "$$$OVERVIEW_DIGRES$$$") {
        m_digitised.clear();
        m_digitising = DigitisedFeature();
        Changed();
        return TRUE;
    }
    return FALSE;
}

// An empty answer stands for every failure: text that does not parse, an unknown keyword, bad
// arguments or a failed conversion.
CString COverviewCtrl::QzLrequest(const CString& request)
{
    AddTrace("QzLrequest " + request.str());
    const auto c = qzl::Parse(request.str());
    if (!c) return CString();
    if (c->keyword == "$$$OVERVIEW_DX$$$" && c->Count() == 0) {
        CString answer;
        // Seventeen significant digits let the caller read back exactly the same double.
        answer.Format("%.17G", m_scale);
        return answer;
    }
    if (c->keyword == "$$$OVERVIEW_CC$$$") {
        // From WGS84 UTM 32 to the systems of the save dialog's list.
        static const CoordinateSystem targets[] = {SystemUtm33WGS84, SystemUtm32ED50, SystemUtm33ED50,
                                                   SystemGaussBoagaWest, SystemGaussBoagaEast};
        double x = 0, y = 0;
        long code = 0;
        // Codes count from 1 and the table from 0: code 3 picks targets[2], SystemUtm33ED50. The
        // range check must come before that access.
        if (!c->Double(0, &x) || !c->Double(1, &y) || !c->Long(2, &code) || code < 1 || code > 5) return CString();
        CConvertCoordinates conversion;
        if (!conversion.Convert(SystemUtm32WGS84, targets[code - 1], &x, &y)) return CString();
        CString answer;
        answer.Format("%.6f %.6f", x, y);
        return answer;
    }
    return CString();
}

// Inverts the world file's mapping, then scales picture pixels to view pixels. The result is not
// clipped, so a position off the picture gives coordinates outside the view and callers must check
// bounds.
bool COverviewCtrl::MapToView(double x, double y, int width, int height, double* px, double* py) const
{
    if (m_picture.pixels.empty() || width <= 0 || height <= 0) return false;
    const OverviewWorldFile& w = m_world;
    // x = a*col + b*row + c, y = d*col + e*row + f, solved for col and row.
    const double det = w.a * w.e - w.b * w.d;
    // With the values 10, 0, 0, -10, 500005, 5000795, the position (500505, 5000395) gives dx 500,
    // dy -400 and det -100, hence col 50 and row 40. In a 200 x 160 view of a 100 x 80 picture
    // this becomes (101, 81).
    const double dx = x - w.c, dy = y - w.f;
    const double col = (w.e * dx - w.b * dy) / det;
    const double row = (w.a * dy - w.d * dx) / det;
    // The world file names pixel centres: add half a pixel for the edge-based view.
    *px = (col + 0.5) * width / m_picture.width;
    *py = (row + 0.5) * height / m_picture.height;
    return true;
}

// Paints in layers: the stretched picture, then the digitised features, then the observer on top.
// Without a picture there is no map to place anything on, so the grey view returns early.
std::vector<uint8_t> COverviewCtrl::Compose(int width, int height) const
{
    if (width <= 0 || height <= 0) return {};
    std::vector<uint8_t> view(static_cast<size_t>(width) * height * 4);
    if (m_picture.pixels.empty()) {
        for (size_t i = 0; i < view.size(); i += 4) {
            view[i] = view[i + 1] = view[i + 2] = 128;
            view[i + 3] = 255;
        }
        return view;
    }
    const int pw = m_picture.width, ph = m_picture.height;
    std::vector<int> columns(static_cast<size_t>(width));
    // Takes the picture pixel under the centre of each view pixel. From 100 to 50 columns, view
    // column 0 reads picture column 1; from 100 to 200, column 199 reads 99. The minimum keeps a
    // rounded-up result inside the row.
    for (int x = 0; x < width; ++x) columns[x] = std::min(pw - 1, static_cast<int>((x + 0.5) * pw / width));
    for (int y = 0; y < height; ++y) {
        const int sy = std::min(ph - 1, static_cast<int>((y + 0.5) * ph / height));
        const uint8_t* src = m_picture.pixels.data() + static_cast<size_t>(sy) * pw * 4;
        uint8_t* dst = view.data() + static_cast<size_t>(y) * width * 4;
        for (int x = 0; x < width; ++x) std::copy_n(src + columns[x] * 4, 4, dst + x * 4);
    }

    DrawDigitised(view, width, height);

    double cx = 0, cy = 0;
    if (!m_hasPosition || m_observer.pixels.empty() || !MapToView(m_x, m_y, width, height, &cx, &cy)) return view;
    // The observer picture at its own size, centred on the position and
    // turned by how far the heading is from the picture's own. Headings are
    // the viewer's: degrees from north growing counter-clockwise, so the
    // clockwise turn on screen is picture heading minus heading.
    const double turn = (m_observerImageHeading - m_heading) * M_PI / 180.0;
    const double cs = std::cos(turn), sn = std::sin(turn);
    const int ow = m_observer.width, oh = m_observer.height;
    // Half the diagonal covers the picture at whatever angle, and the extra pixel covers rounding.
    // A 21 x 5 marker reaches about 11.8 pixels.
    const double reach = std::hypot(ow, oh) / 2 + 1;
    // The box is cut to the view, so a marker near the edge is drawn in part and one far outside
    // gives an empty loop.
    const int x0 = std::max(0, static_cast<int>(std::floor(cx - reach)));
    const int x1 = std::min(width - 1, static_cast<int>(std::ceil(cx + reach)));
    const int y0 = std::max(0, static_cast<int>(std::floor(cy - reach)));
    const int y1 = std::min(height - 1, static_cast<int>(std::ceil(cy + reach)));
    for (int y = y0; y <= y1; ++y)
        for (int x = x0; x <= x1; ++x) {
            // Back from the view (y down) into the unturned picture.
            const double dx = x + 0.5 - cx, dy = y + 0.5 - cy;
            // Each view pixel is turned back to find its source. Going the other way, from marker
            // to view, would leave holes at slanted angles.
            const double sx = dx * cs + dy * sn + ow / 2.0, sy = -dx * sn + dy * cs + oh / 2.0;
            if (sx < 0 || sy < 0 || sx >= ow || sy >= oh) continue;
            const uint8_t* s = m_observer.pixels.data() + (static_cast<size_t>(sy) * ow + static_cast<size_t>(sx)) * 4;
            // Only alpha 0 lets the map show through; other pixels replace it unblended, alpha
            // included.
            if (s[3] == 0) continue;
            std::copy_n(s, 4, view.data() + (static_cast<size_t>(y) * width + x) * 4);
        }
    return view;
}

// Expects a view of width * height * 4 bytes, already holding the picture.
void COverviewCtrl::DrawDigitised(std::vector<uint8_t>& view, int width, int height) const
{
    // Red: blue 0, green 0, red 255.
    auto put = [&](int x, int y) {
        // All drawing goes through this bounds check, so features may lie partly or wholly outside
        // the view.
        if (x < 0 || y < 0 || x >= width || y >= height) return;
        uint8_t* p = view.data() + (static_cast<size_t>(y) * width + x) * 4;
        p[0] = 0;
        p[1] = 0;
        p[2] = 255;
        p[3] = 255;
    };
    auto line = [&](double x0, double y0, double x1, double y1) {
        const double len = std::max(std::fabs(x1 - x0), std::fabs(y1 - y0));
        // Bounds the loop below: a point far off the map could otherwise ask for an enormous
        // number of steps.
        if (!std::isfinite(len) || len > 100000) return;
        // One step more than the longer side keeps each step under a pixel, so lines have no gaps,
        // and keeps the divisor at 1 or more when both ends coincide. From (0, 0) to (10, 4) there
        // are 11 steps.
        const int steps = static_cast<int>(len) + 1;
        for (int i = 0; i <= steps; ++i)
            put(static_cast<int>(std::floor(x0 + (x1 - x0) * i / steps)),
                static_cast<int>(std::floor(y0 + (y1 - y0) * i / steps)));
    };
    auto draw = [&](const DigitisedFeature& f) {
        std::vector<std::pair<double, double>> p;
        for (size_t i = 0; i < f.x.size(); ++i) {
            double px = 0, py = 0;
            if (MapToView(f.x[i], f.y[i], width, height, &px, &py)) p.emplace_back(px, py);
        }
        for (const auto& [px, py] : p)
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx) put(static_cast<int>(std::floor(px)) + dx, static_cast<int>(std::floor(py)) + dy);
        if (f.kind == 0) return;
        for (size_t i = 1; i < p.size(); ++i) line(p[i - 1].first, p[i - 1].second, p[i].first, p[i].second);
        // A polygon is closed only from three points on; with two, the closing line would retrace
        // the first.
        if (f.kind == 2 && p.size() > 2) line(p.back().first, p.back().second, p.front().first, p.front().second);
    };
    for (const DigitisedFeature& f : m_digitised) draw(f);
    // The feature still being digitised is drawn like the committed ones, so an unfinished polygon
    // already appears closed.
    draw(m_digitising);
}

// Runs the listener within the call, and the listener may read the control back. Callers must
// therefore have finished their changes first.
void COverviewCtrl::Changed()
{
    if (m_listener) m_listener();
}

void COverviewCtrl::AddTrace(std::string line)
{
    // Dropping half at once means the remaining lines are shifted once in 5000 additions instead
    // of at each one. The newest lines are kept.
    if (m_trace.size() >= 10000) m_trace.erase(m_trace.begin(), m_trace.begin() + 5000);
    m_trace.push_back(std::move(line));
}

// Connects dispatch ids to the methods above. Handlers convert the arguments first and answer
// DISP_E_TYPEMISMATCH before touching any state. Those that capture this are bound to this very
// object.
void COverviewCtrl::RegisterMembers()
{
    auto answerZero = [](auto&, COleVariant* r) {
        *r = COleVariant(0L);
        return S_OK;
    };
    auto ignorePut = [](auto&, COleVariant*) { return S_OK; };

    AddProperty(DISPID_PROJECT, "Project",
        [this](auto&, COleVariant* r) {
            *r = COleVariant(GetProject());
            return S_OK;
        },
        [this](std::vector<DispArg>& a, COleVariant*) {
            CString v;
            if (!DispArgToString(a[0], &v)) return DISP_E_TYPEMISMATCH;
            // The result is dropped, so setting the property succeeds even when loading fails. A
            // caller finds out by reading Project back, which is then empty.
            SetProject(v);
            return S_OK;
        });
    AddProperty(DISPID_BORDERSTYLE, "BorderStyle",
        [this](auto&, COleVariant* r) {
            *r = COleVariant(m_borderStyle);
            return S_OK;
        },
        [this](std::vector<DispArg>& a, COleVariant*) {
            long v = 0;
            if (!DispArgToLong(a[0], &v)) return DISP_E_TYPEMISMATCH;
            SetBorderStyle(v);
            return S_OK;
        });
    // Reads back the period alone: pause, resume and recorded codes never appear here.
    AddProperty(DISPID_REFRESHINTERVAL, "RefreshInterval",
        [this](auto&, COleVariant* r) {
            *r = COleVariant(m_periodMs);
            return S_OK;
        },
        [this](std::vector<DispArg>& a, COleVariant*) {
            long v = 0;
            if (!DispArgToLong(a[0], &v)) return DISP_E_TYPEMISMATCH;
            SetRefreshInterval(v);
            return S_OK;
        });
    AddMethod(DISPID_SETOBSERVERIMAGE, "SetObserverImage", 3, [this](std::vector<DispArg>& a, COleVariant* r) {
        CString path;
        long colour = 0;
        double heading = 0;
        // The BOOL result is an int; the cast below makes the answer a boolean variant instead of
        // a number.
        if (!DispArgToString(a[0], &path) || !DispArgToLong(a[1], &colour) || !DispArgToDouble(a[2], &heading))
            return DISP_E_TYPEMISMATCH;
        *r = COleVariant(static_cast<bool>(SetObserverImage(path, colour, heading)));
        return S_OK;
    });
    AddMethod(DISPID_ATTACHVIEWER, "AttachViewer", 1, [this](std::vector<DispArg>& a, COleVariant*) {
        // An empty or null variant detaches, just like a null dispatch; other types are refused
        // without disturbing the present viewer.
        const VARTYPE vt = a[0].value.vt;
        if (vt != VT_DISPATCH && vt != VT_EMPTY && vt != VT_NULL) return DISP_E_TYPEMISMATCH;
        AttachViewer(vt == VT_DISPATCH ? a[0].dispatch : nullptr);
        return S_OK;
    });
    AddMethod(DISPID_QZLREQUEST, "QzLrequest", 1, [this](std::vector<DispArg>& a, COleVariant* r) {
        CString req;
        if (!DispArgToString(a[0], &req)) return DISP_E_TYPEMISMATCH;
        *r = COleVariant(QzLrequest(req));
        return S_OK;
    });
    AddMethod(DISPID_QZLEXECUTE, "QzLexecute", 1, [this](std::vector<DispArg>& a, COleVariant* r) {
        CString cmd;
        if (!DispArgToString(a[0], &cmd)) return DISP_E_TYPEMISMATCH;
        *r = COleVariant(static_cast<bool>(QzLexecute(cmd)));
        return S_OK;
    });
    AddMethod(DISPID_ABOUTBOX, "AboutBox", 0, [](auto&, COleVariant*) { return S_OK; });

    // Members nobody calls: present, answering zero, FALSE or "".
    AddProperty(DISPID_VIEWSCALE, "ViewScale", answerZero, ignorePut);
    AddProperty(DISPID_OBSERVERANGLE, "ObserverAngle", answerZero, ignorePut);
    AddProperty(DISPID_CHANGEDIRECTIONENABLED, "ChangeDirectionEnabled",
                [](auto&, COleVariant* r) { *r = COleVariant(false); return S_OK; }, ignorePut);
    AddProperty(DISPID_CHANGESCALEENABLED, "ChangeScaleEnabled",
                [](auto&, COleVariant* r) { *r = COleVariant(false); return S_OK; }, ignorePut);
    auto answerFalse = [](auto&, COleVariant* r) {
        *r = COleVariant(false);
        return S_OK;
    };
    AddMethod(DISPID_CENTERONCOORDINATE, "CenterOnCoordinate", -1, answerFalse);
    AddMethod(DISPID_SAVECURRENTIMAGE, "SaveCurrentImage", -1, answerFalse);
    AddMethod(DISPID_ROUTESAVE, "RouteSave", -1, answerFalse);
    static const char* const pathMembers[] = {"RouteStart", "RouteAddPoint", "RouteStop", "RouteClear", "RouteLoad"};
    // These ids have no names in the enum, so the table's order fixes them: 13 is "RouteStart" and
    // 17 is "RouteLoad". Reordering the table would change what hosts call by id.
    for (DISPID id = 13; id <= 17; ++id) AddMethod(id, pathMembers[id - 13], -1, answerFalse);
    AddMethod(DISPID_DOCOMMANDID, "DoCommandID", -1, answerFalse);
}
