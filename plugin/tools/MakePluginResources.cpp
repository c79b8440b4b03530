// Writes the main control's resource table: the files of its resources by
// type and number, and the Qt resource list that embeds them in the module
// under "/Vortana3Dplugin/<TYPE>/<number>".
//
//   plugin_resource_tool OUTDIR           the module's resources
//   plugin_resource_tool --test OUTDIR    a small table for the tests
#include <QBuffer>
#include <QColor>
#include <QLinearGradient>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QSvgRenderer>

#include <cstdio>
#include <filesystem>
#include <map>
#include <cstdlib>
#include <fstream>
#include <algorithm>
#include <string>
#include <vector>

#include <sqlite3.h>

#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "DemoPlaces.h"
#include "DemoTerritory.h"
#include "QzzipArchive.h"
#include "WaitBannerGif.h"

namespace fs = std::filesystem;

namespace {

struct Entry {
    std::string type;
    int number;
    std::string file;
};

bool WriteBytes(const fs::path& path, const std::vector<uint8_t>& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    return bool(out);
}

// The freedesktop icon theme the button pictures come from: its light
// glyphs read well on the surface's dark plates.
fs::path IconThemeFolder()
{
    if (const char* env = std::getenv("VORTANA_ICON_THEME")) return env;
    return "/usr/share/icons/breeze-dark";
}

// The theme's scalable picture of an icon name, the toolbar artwork first.
fs::path FindThemeIcon(const std::string& name)
{
    const fs::path root = IconThemeFolder();
    std::error_code ec;
    for (const char* size : {"22", "24", "32", "48", "64", "16"})
        for (const char* context : {"actions", "devices", "places", "status", "apps", "categories", "mimetypes"}) {
            const fs::path p = root / context / size / (name + ".svg");
            if (fs::is_regular_file(p, ec)) return p;
        }
    return {};
}

// The icon of each picture, by the function of the button or panel that
// shows it (its tool tip tells the function). Pictures without a fitting
// icon in the theme are drawn below in the same light-on-dark style.
const std::map<int, const char*>& IconNames()
{
    static const std::map<int, const char*> names = {
        // navigation and drawing tools
        {368, "view-fullscreen"}, {369, "view-restore"},     // full screen on / off
        {358, "transform-move"},
        {356, "help-whatsthis"},                             // query mode
        {357, "tools"},                                      // advanced tools
        {366, "measure"},         {367, "draw-rectangle"},   // distance, area
        {362, "find-location"},                              // points of interest
        {363, "draw-freehand"},   {364, "draw-brush"},       // lines on the model, whiteboard
        {382, "edit-undo"},       {383, "edit-clear-all"},   // delete last / all drawings
        {384, "document-save-as"}, {388, "document-open"},   // save / load a drawing
        {385, "draw-eraser"},     {386, "edit-opacity"},     {387, "draw-text"},
        // bottom bar
        {252, "go-home"},                                    // current view as initial view
        {254, "configure"},       {30045, "configure"},      // general settings (button, dialog)
        {248, "speedometer"},     {264, "brightness-high"},  // speed, light
        {251, "camera-photo"},                               // save the view to a file
        {313, "media-record"},    {312, "media-playback-stop"}, {324, "camera-video"},
        {250, "help-about"},      {249, "help-contents"},
        {253, "edit-find"},       {30053, "document-preview"},  // search, the advanced search window
        {280, "go-first"},        {30046, "view-filter"},    // match at the start / anywhere
        {278, "crosshairs"},      {279, "bookmark-new"},     // query coordinates, add a POI
        {289, "view-right-close"}, {290, "view-right-new"},  // overlay panel open / closed
        {360, "view-right-close"}, {361, "view-right-new"},
        {291, "network-server-database"},                    // vector data access
        {292, "view-refresh"},
        {295, "edit-select-all"}, {30047, "edit-select-none"},
        {293, "expand-all"},      {294, "collapse-all"},
        {326, "map-globe"},                                  // choose the 3D model
        {395, "view-split-left-right"},                      // double viewer
        {298, "document-edit"},   {299, "format-add-node"},  // 3D editing, points
        {30048, "draw-polyline"}, {30049, "draw-polygon"},   // arcs, polygons
        {300, "document-save"},   {301, "edit-clear"},       // save / reset coordinates
        // touch interface
        {345, "go-home"},         {346, "configure"},        {349, "speedometer"}, {353, "edit-find"},
        {348, "camera-photo"},    {350, "media-record"},     {351, "help-about"},  {352, "help-contents"},
        {373, "transform-move"},
        {372, "help-whatsthis"},
        // the control's own icons
        {202, "map-globe"},       {30042, "map-globe"},
        // text annotation styles, place-name search
        {30050, "format-text-italic"}, {30051, "format-text-underline"},
        {401, "edit-clear"},      {400, "go-home"},          {398, "tag"},
        // the dialogs' own icons: points of interest (edit, add), overlay
        // data, legends, search, recent searches, annotation, bold
        {275, "bookmark-new"},    {276, "find-location"},    {317, "map-flat"},    {321, "format-fill-color"},
        {381, "edit-find"},       {402, "document-open-recent"}, {390, "draw-text"}, {391, "format-text-bold"},
        // the parameter menu: speed, fog, light
        {32768, "speedometer"},   {32770, "brightness-high"},
        // the whiteboard badge
        {393, "draw-brush"},
        // the pointer over the surface
        {5005, "crosshairs"},
    };
    return names;
}

// An airplane seen from above, nose up, filling the square r.
QPolygonF Airplane(const QRectF& r)
{
    const double u = r.width() / 16.0;
    auto at = [&](double x, double y) { return QPointF(r.left() + x * u, r.top() + y * u); };
    return QPolygonF({at(8, 0.8), at(9.1, 2.2), at(9.1, 6.2), at(15.4, 10), at(15.4, 11.4), at(9.1, 9.6),
                      at(9.1, 12.6), at(11, 14.2), at(11, 15.2), at(8, 14.4), at(5, 15.2), at(5, 14.2),
                      at(6.9, 12.6), at(6.9, 9.6), at(0.6, 11.4), at(0.6, 10), at(6.9, 6.2), at(6.9, 2.2)});
}

// Icons of our own where the theme has none: fog (layers of mist), the
// natural and the water place names, and the text shadow.
bool DrawOwnIcon(int number, QPainter& p, const QRectF& r)
{
    const QColor ink(0xFC, 0xFC, 0xFC);
    const double u = r.width() / 16.0;
    p.setPen(QPen(ink, 1.3 * u, Qt::SolidLine, Qt::RoundCap));
    p.setBrush(Qt::NoBrush);
    auto wave = [&](double y, double amplitude) {
        QPainterPath w;
        w.moveTo(r.left() + u, y);
        for (double x = r.left() + u; x <= r.right() - u; x += u / 2)
            w.lineTo(x, y + amplitude * std::sin((x - r.left()) / (2.5 * u)));
        p.drawPath(w);
    };
    switch (number) {
    case 359:  // zoom in and out: a magnifier with a plus or a minus (the
    case 374:  // theme's zoom pictures show frames, not a lens)
    case 354:
    case 370: {
        const QPointF c(r.left() + 6.5 * u, r.top() + 6.5 * u);
        p.drawEllipse(c, 5 * u, 5 * u);
        p.setPen(QPen(ink, 2.0 * u, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(r.left() + 10.3 * u, r.top() + 10.3 * u), QPointF(r.right() - 1.2 * u, r.bottom() - 1.2 * u));
        p.setPen(QPen(ink, 1.3 * u, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(c - QPointF(2.5 * u, 0), c + QPointF(2.5 * u, 0));
        if (number == 359 || number == 374) p.drawLine(c - QPointF(0, 2.5 * u), c + QPointF(0, 2.5 * u));
        return true;
    }
    case 355:  // fly mode: an airplane from above, nose up
    case 371:
        p.setPen(Qt::NoPen);
        p.setBrush(ink);
        p.drawPolygon(Airplane(r));
        return true;
    case 30044:  // fog
    case 32769:
        for (int i = 0; i < 4; ++i) p.drawLine(QPointF(r.left() + (i % 2 ? 3 : 1) * u, r.top() + (4 + 3 * i) * u),
                                               QPointF(r.right() - (i % 2 ? 1 : 3) * u, r.top() + (4 + 3 * i) * u));
        return true;
    case 399:  // water
        p.setPen(QPen(QColor(0x3D, 0xAE, 0xE9), 1.5 * u, Qt::SolidLine, Qt::RoundCap));
        for (int i = 0; i < 3; ++i) wave(r.top() + (5 + 3.5 * i) * u, 0.9 * u);
        return true;
    case 397:  // nature: two peaks
        p.setBrush(QColor(0x27, 0xAE, 0x60));
        p.setPen(QPen(ink, 1.0 * u));
        p.drawPolygon(QPolygonF({QPointF(r.left() + u, r.bottom() - 2 * u), QPointF(r.left() + 6 * u, r.top() + 4 * u),
                                 QPointF(r.left() + 11 * u, r.bottom() - 2 * u)}));
        p.drawPolygon(QPolygonF({QPointF(r.left() + 7 * u, r.bottom() - 2 * u),
                                 QPointF(r.left() + 11 * u, r.top() + 7 * u),
                                 QPointF(r.right() - u, r.bottom() - 2 * u)}));
        return true;
    case 30052: {  // shadowed text: the text icon over its dark shadow
        const fs::path text = FindThemeIcon("draw-text");
        QSvgRenderer svg(QString::fromStdString(text.string()));
        if (!svg.isValid()) return false;
        QImage glyph(int(r.width()), int(r.height()), QImage::Format_ARGB32_Premultiplied);
        glyph.fill(Qt::transparent);
        {
            QPainter g(&glyph);
            svg.render(&g);
        }
        QImage shadow = glyph;
        {
            QPainter s(&shadow);
            s.setCompositionMode(QPainter::CompositionMode_SourceIn);
            s.fillRect(shadow.rect(), QColor(0, 0, 0, 200));
        }
        p.drawImage(r.topLeft() + QPointF(1.5 * u, 1.5 * u), shadow);
        p.drawImage(r.topLeft(), glyph);
        return true;
    }
    default: return false;
    }
}

// The side of the icon resources, in pixels.
constexpr int kIconSide = 96;

// A button picture: the skinned dark plate with the icon of the button's
// function. A number without an icon keeps a mark whose colour and shape
// follow the number, so that every picture is still told apart.
QImage ButtonPicture(int number, int size)
{
    QImage img(size, size, QImage::Format_ARGB32);
    img.fill(Qt::transparent);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    const QColor plate(0x3A, 0x3A, 0x3A);
    QPainterPath path;
    path.addRoundedRect(QRectF(1, 1, size - 2, size - 2), size / 6.0, size / 6.0);
    p.fillPath(path, plate);
    // The icon fills most of the plate, on whole pixels so that thin strokes
    // stay sharp.
    const int side = std::max(8, int(std::lround(size * 0.8)));
    const QRectF box((size - side) / 2, (size - side) / 2, side, side);
    const auto it = IconNames().find(number);
    if (it != IconNames().end()) {
        const fs::path file = FindThemeIcon(it->second);
        QSvgRenderer svg(QString::fromStdString(file.string()));
        if (!file.empty() && svg.isValid()) {
            svg.render(&p, box);
            return img;
        }
    }
    if (DrawOwnIcon(number, p, box)) return img;
    const QColor mark = QColor::fromHsv((number * 47) % 360, 150, 235);
    p.setPen(QPen(mark, size / 10.0));
    p.setBrush(Qt::NoBrush);
    const QRectF inner(size * 0.25, size * 0.25, size * 0.5, size * 0.5);
    switch (number % 4) {
    case 0: p.drawEllipse(inner); break;
    case 1: p.drawRect(inner); break;
    case 2:
        p.drawLine(inner.topLeft(), inner.bottomRight());
        p.drawLine(inner.topRight(), inner.bottomLeft());
        break;
    default:
        p.drawPolygon(QPolygonF({QPointF(inner.center().x(), inner.top()), inner.bottomLeft(), inner.bottomRight()}));
        break;
    }
    return img;
}

bool SaveImage(const QImage& img, const fs::path& path, const char* format)
{
    return img.save(QString::fromStdString(path.string()), format);
}

bool WriteQrc(const fs::path& dir, const char* name, const std::vector<Entry>& entries)
{
    std::ofstream qrc(dir / name, std::ios::trunc);
    qrc << "<!DOCTYPE RCC><RCC version=\"1.0\">\n<qresource prefix=\"/Vortana3Dplugin\">\n";
    for (const Entry& e : entries)
        qrc << "  <file alias=\"" << e.type << "/" << e.number << "\">" << e.file << "</file>\n";
    qrc << "</qresource>\n</RCC>\n";
    return bool(qrc);
}

// A small deterministic generator, so that every build writes the same data.
struct Lcg {
    uint64_t s;
    uint32_t Next() { s = s * 6364136223846793005ull + 1442695040888963407ull; return uint32_t(s >> 33); }
    double Unit() { return Next() / 2147483648.0; }
};

// A sky: a vertical gradient with soft clouds, its colours by number.
QImage SkyPicture(int n, int w, int h)
{
    QImage img(w, h, QImage::Format_RGB32);
    QPainter p(&img);
    QLinearGradient g(0, 0, 0, h);
    const QColor tops[4] = {QColor(40, 90, 180), QColor(20, 40, 90), QColor(150, 80, 60), QColor(110, 120, 130)};
    g.setColorAt(0, tops[n % 4]);
    g.setColorAt(1, QColor(220, 230, 240));
    p.fillRect(img.rect(), g);
    Lcg r{uint64_t(n) * 977 + 5};
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(255, 255, 255, 70));
    for (int i = 0; i < 24; ++i) p.drawEllipse(QPointF(r.Unit() * w, r.Unit() * h * 0.6), w * 0.08, h * 0.03);
    return img;
}

// The place gazetteer: table "Capoluoghi", one row per town of the demo
// island, each with its municipality's codes, region and province.
bool WriteGazetteer(const fs::path& path, int towns)
{
    std::error_code ec;
    fs::remove(path, ec);
    sqlite3* db = nullptr;
    if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) {
        sqlite3_close(db);
        return false;
    }
    bool ok = sqlite3_exec(db,
                           "CREATE TABLE Capoluoghi (Nome TEXT, ID INTEGER, CoordX DOUBLE, CoordY DOUBLE, "
                           "CoordZ DOUBLE, ZMax DOUBLE, ABITANTI INTEGER, CODCOM TEXT, CODISTAT TEXT, "
                           "Regione TEXT, Provincia TEXT, CAP TEXT); BEGIN;",
                           nullptr, nullptr, nullptr) == SQLITE_OK;
    sqlite3_stmt* st = nullptr;
    ok = ok && sqlite3_prepare_v2(db, "INSERT INTO Capoluoghi VALUES (?,?,?,?,?,?,?,?,?,?,?,?)", -1, &st, nullptr) ==
                   SQLITE_OK;
    const demoterritory::CDemoTerrain island{demoterritory::Parameters()};
    const auto municipalities = demoterritory::DemoMunicipalities(island);
    const auto list = demoterritory::DemoTowns(island, towns);
    ok = ok && int(list.size()) == towns;
    const double west = island.CentreX() - island.Radius(), south = island.CentreY() - island.Radius();
    for (size_t i = 0; ok && i < list.size(); ++i) {
        const demoterritory::DemoTown& t = list[i];
        const demoterritory::DemoMunicipality& m = municipalities[size_t(t.municipality)];
        // The cadastral code names the municipality; the statistics code is
        // the name of its place-name archive.
        char codcom[16];
        std::snprintf(codcom, sizeof codcom, "V%03d", t.municipality + 1);
        // Postal codes: one per cell of 500 m, some hundred groups.
        const int cell = int((t.x - west) / 500) + 20 * int((t.y - south) / 500);
        const std::string cap = std::to_string(33000 + m.region * 1000 + cell);
        sqlite3_bind_text(st, 1, t.name.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_int(st, 2, int(i) + 1);
        sqlite3_bind_double(st, 3, t.x);
        sqlite3_bind_double(st, 4, t.y);
        sqlite3_bind_double(st, 5, t.z);
        sqlite3_bind_double(st, 6, t.zmax);
        sqlite3_bind_int(st, 7, t.inhabitants);
        sqlite3_bind_text(st, 8, codcom, -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(st, 9, m.code.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(st, 10, demoterritory::DemoRegionName(m.region), -1, SQLITE_STATIC);
        sqlite3_bind_text(st, 11, demoterritory::DemoProvinceName(m.region, m.province), -1, SQLITE_STATIC);
        sqlite3_bind_text(st, 12, cap.c_str(), -1, SQLITE_TRANSIENT);
        ok = sqlite3_step(st) == SQLITE_DONE;
        sqlite3_reset(st);
    }
    sqlite3_finalize(st);
    ok = ok && sqlite3_exec(db, "COMMIT;", nullptr, nullptr, nullptr) == SQLITE_OK;
    return sqlite3_close(db) == SQLITE_OK && ok;
}

void PutInt(std::string& out, int32_t v) { out.append(reinterpret_cast<const char*>(&v), 4); }
void PutFloat(std::string& out, float v) { out.append(reinterpret_cast<const char*>(&v), 4); }
void PutName(std::string& out, const char* name, size_t width)
{
    std::string field(width, '\0');
    std::memcpy(field.data(), name, std::min(width, std::strlen(name)));
    out += field;
}

// The municipal boundaries: the demo island's municipalities, each with
// its region and province (little-endian).
bool WriteBoundaries(const fs::path& path)
{
    const demoterritory::CDemoTerrain island{demoterritory::Parameters()};
    const auto municipalities = demoterritory::DemoMunicipalities(island);
    std::string out;
    PutInt(out, int32_t(municipalities.size()));
    for (const demoterritory::DemoMunicipality& m : municipalities) {
        PutInt(out, int32_t(m.outline.size()));
        std::string upper = demoterritory::DemoRegionName(m.region);
        for (char& c : upper) c = char(std::toupper(static_cast<unsigned char>(c)));
        PutName(out, upper.c_str(), 19);
        PutName(out, demoterritory::DemoProvinceName(m.region, m.province), 19);
        PutName(out, m.name.c_str(), 29);
        for (const auto& p : m.outline) PutFloat(out, float(p.first));
        for (const auto& p : m.outline) PutFloat(out, float(p.second));
    }
    return WriteBytes(path, std::vector<uint8_t>(out.begin(), out.end()));
}

// The pictures of points of interest: BMP files with an icon beside each.
bool WritePoiPictures(const fs::path& path)
{
    CQzzipArchive zip;
    if (!zip.NewArchive(path.c_str())) return false;
    const char* names[] = {"chiesa", "castello", "rifugio", "museo", "ponte", "lago"};
    for (int i = 0; i < 6; ++i) {
        for (const char* format : {"BMP", "ICO"}) {
            QImage img = ButtonPicture(4000 + i, 32);  // marks: no button shares these
            if (std::string(format) == "BMP") img = img.convertToFormat(QImage::Format_RGB888);
            QByteArray data;
            QBuffer buffer(&data);
            buffer.open(QIODevice::WriteOnly);
            if (!img.save(&buffer, format)) return false;
            CByteArray bytes;
            bytes.vec().assign(data.begin(), data.end());
            const std::string file = std::string(names[i]) + (std::string(format) == "BMP" ? ".bmp" : ".ico");
            if (!zip.AddFileEx(bytes, file.c_str())) return false;
        }
    }
    return zip.Close();
}

// The glyphs of the console and of the panels beside it. Each stands in a
// pressed area of the surface layout (picture coordinates), light on a dark
// plate, and says what a press there does; nothing is drawn where nothing
// can be pressed.
enum class PanelGlyph { Home, Pause, Play, Minus, Plus, ViewDown, ViewUp, AltitudeDown, AltitudeUp, Fly, Move };

const QColor kGlyphLight(235, 235, 235);
const QColor kPlateGrey(64, 64, 64);
// The plate of the whiteboard badge, which the speed picture's whiteboard
// variants lie on.
const QColor kBoardPlate(0x3A, 0x3A, 0x3A);
// A pressed area: the lit level bars' green.
const QColor kPressedGreen(0x58, 0x88, 0x64);

struct PanelButton {
    QRectF area;
    PanelGlyph glyph;
};

// The plate of a pressed area, one pixel inside it.
void DrawPlate(QPainter& p, const QRectF& area, const QColor& fill = kPlateGrey)
{
    p.setPen(Qt::NoPen);
    p.setBrush(fill);
    p.drawRoundedRect(area.adjusted(1, 1, -1, -1), 6, 6);
}

// A glyph in the square of side s around c.
void DrawGlyph(QPainter& p, QPointF c, double s, PanelGlyph glyph)
{
    p.save();
    p.setPen(Qt::NoPen);
    p.setBrush(kGlyphLight);
    switch (glyph) {
    case PanelGlyph::Home: {
        // A house: roof, walls and a door cut out.
        QPainterPath house;
        house.addPolygon(QPolygonF({QPointF(c.x(), c.y() - s / 2), QPointF(c.x() + s / 2, c.y() - s * 0.05),
                                    QPointF(c.x() - s / 2, c.y() - s * 0.05)}));
        house.addRect(QRectF(c.x() - s * 0.34, c.y() - s * 0.06, s * 0.68, s * 0.56));
        house.setFillRule(Qt::WindingFill);
        QPainterPath door;
        door.addRect(QRectF(c.x() - s * 0.1, c.y() + s * 0.18, s * 0.2, s * 0.32));
        p.drawPath(house.simplified().subtracted(door));
        break;
    }
    case PanelGlyph::Pause:
        p.drawRect(QRectF(c.x() - s * 0.36, c.y() - s / 2, s * 0.26, s));
        p.drawRect(QRectF(c.x() + s * 0.1, c.y() - s / 2, s * 0.26, s));
        break;
    case PanelGlyph::Play:
        p.drawPolygon(QPolygonF(
            {QPointF(c.x() - s * 0.38, c.y() - s / 2), QPointF(c.x() + s / 2, c.y()), QPointF(c.x() - s * 0.38, c.y() + s / 2)}));
        break;
    case PanelGlyph::Plus:
    case PanelGlyph::Minus: {
        // Bold strokes: these areas are the smallest of the panel.
        const double l = s * 1.15, t = l * 0.26;
        p.drawRect(QRectF(c.x() - l / 2, c.y() - t / 2, l, t));
        if (glyph == PanelGlyph::Plus) p.drawRect(QRectF(c.x() - t / 2, c.y() - l / 2, t, l));
        break;
    }
    case PanelGlyph::ViewDown:
    case PanelGlyph::ViewUp: {
        // The angle of view: the eye at the left, the line of the horizon
        // from it and the line of sight tilted below it (toward the ground)
        // or above it (toward the sky), ending in its arrow.
        p.translate(c.x() - s / 2, c.y() - s / 2);
        p.scale(s, s);
        if (glyph == PanelGlyph::ViewUp) {
            p.translate(0, 1);
            p.scale(1, -1);
        }
        const QPointF eye(0.14, 0.22);
        const double a = 42 * M_PI / 180;
        const QPointF dir(std::cos(a), std::sin(a)), side(-std::sin(a), std::cos(a));
        p.drawEllipse(eye, 0.14, 0.14);
        p.drawRect(QRectF(eye.x(), eye.y() - 0.05, 0.84, 0.1));
        p.setPen(QPen(kGlyphLight, 0.15, Qt::SolidLine, Qt::FlatCap));
        p.drawLine(eye, eye + 0.6 * dir);
        const QPointF tip = eye + 0.98 * dir;
        p.setPen(Qt::NoPen);
        p.drawPolygon(QPolygonF({tip, tip - 0.4 * dir + 0.22 * side, tip - 0.4 * dir - 0.22 * side}));
        break;
    }
    case PanelGlyph::AltitudeDown:
    case PanelGlyph::AltitudeUp: {
        // The height over the ground: the ground line and an upright arrow
        // rising from it or coming down to it.
        p.translate(c.x() - s / 2, c.y() - s / 2);
        p.scale(s, s);
        p.drawRect(QRectF(0.04, 0.84, 0.92, 0.14));
        if (glyph == PanelGlyph::AltitudeUp) {
            p.drawRect(QRectF(0.41, 0.36, 0.18, 0.46));
            p.drawPolygon(QPolygonF({QPointF(0.5, 0.0), QPointF(0.86, 0.4), QPointF(0.14, 0.4)}));
        } else {
            p.drawRect(QRectF(0.41, 0.0, 0.18, 0.4));
            p.drawPolygon(QPolygonF({QPointF(0.5, 0.76), QPointF(0.86, 0.36), QPointF(0.14, 0.36)}));
        }
        break;
    }
    case PanelGlyph::Fly:
        p.drawPolygon(Airplane(QRectF(c.x() - s / 2, c.y() - s / 2, s, s)));
        break;
    case PanelGlyph::Move: {
        // Moving over the ground: arrows to the four sides.
        p.translate(c);
        for (int i = 0; i < 4; ++i) {
            p.drawRect(QRectF(-s * 0.07, -s * 0.32, s * 0.14, s * 0.32));
            p.drawPolygon(QPolygonF({QPointF(0, -s / 2), QPointF(s * 0.2, -s * 0.28), QPointF(-s * 0.2, -s * 0.28)}));
            p.rotate(90);
        }
        break;
    }
    }
    p.restore();
}

// A plate and its glyph in a pressed area. The - and + of the view angle and
// the altitude have pictures of their own that need the whole plate.
// The glyph's size follows the whole pressed area (sized), also where only
// a part of it lies on the picture.
void DrawPanelGlyph(QPainter& p, const QRectF& area, PanelGlyph glyph, QRectF sized = {})
{
    DrawPlate(p, area);
    if (sized.isNull()) sized = area;
    const double side = std::min(sized.width(), sized.height());
    const bool large = glyph >= PanelGlyph::ViewDown && glyph <= PanelGlyph::AltitudeUp;
    const bool airplane = glyph == PanelGlyph::Fly;  // thin wings: drawn larger
    DrawGlyph(p, area.center(), large ? side - 6 : side * (airplane ? 0.78 : 0.62), glyph);
}

// The drawn console: a dark disc with the eight direction marks; the normal
// console has the fly or move plate in its centre (the surface writes the
// mode on it), the touch console the start-position and pause plates above
// and the fly and move plates below.
// With a pressed direction area (pressed, in picture coordinates), the disc
// lights up green in that area under its mark.
QImage ConsolePicture(int w, int h, bool touch, const QRectF& pressed = {})
{
    QImage img(w, h, QImage::Format_RGB888);
    img.fill(QColor(36, 36, 36));
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    const int top = touch ? 17 : 0;
    const QPointF c(65, 62 + top);
    p.setBrush(QColor(70, 70, 70));
    p.setPen(QPen(QColor(96, 96, 96), 2));
    p.drawEllipse(c, 50, 50);
    if (!pressed.isNull()) {
        QPainterPath disc;
        disc.addEllipse(c, 49, 49);
        QPainterPath area;
        area.addRect(pressed);
        p.setPen(Qt::NoPen);
        p.setBrush(kPressedGreen);
        p.drawPath(disc.intersected(area));
    }
    p.setBrush(QColor(210, 210, 210));
    p.setPen(Qt::NoPen);
    for (int i = 0; i < 8; ++i) {
        p.save();
        // The touch console's three right-hand areas lie a pixel further right.
        p.translate(c + QPointF(touch && i >= 1 && i <= 3 ? 1 : 0, 0));
        p.rotate(i * 45);
        p.drawPolygon(QPolygonF({QPointF(0, -43), QPointF(-6.5, -29), QPointF(6.5, -29)}));
        p.restore();
    }
    if (!touch) {
        p.setBrush(QColor(150, 150, 150));
        p.drawRoundedRect(QRectF(c.x() - 17, c.y() - 15, 34, 30), 5, 5);
        return img;
    }
    // The centre presses nothing here: a dark hub only.
    p.setBrush(QColor(56, 56, 56));
    p.drawEllipse(c, 14, 14);
    using G = PanelGlyph;
    for (const PanelButton& b : {PanelButton{QRectF(3, 0, 56, 45), G::Home}, PanelButton{QRectF(72, 0, 56, 45), G::Pause},
                                 PanelButton{QRectF(3, 118, 56, 45), G::Fly}, PanelButton{QRectF(72, 118, 56, 45), G::Move}})
        DrawPanelGlyph(p, b.area, b.glyph);
    return img;
}

// The touch console's pictures over its plates (56 x 45). The mode chosen
// (377 fly, 378 move) shows its glyph on a lit plate in the frame's green.
// The pause area shows pause while the airplane moves (375) and start while
// it stands (5234); while the whiteboard window exists the same glyphs move
// aside for the whiteboard's brush, in a grey frame on the plate of the
// whiteboard badge they lie on while the whiteboard is in use (5237 moving,
// 5238 standing).
QImage TouchPlatePicture(PanelGlyph glyph, bool chosen, bool whiteboard)
{
    QImage img(56, 45, QImage::Format_RGB888);
    img.fill(whiteboard ? kBoardPlate : QColor(36, 36, 36));
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF area(0, 0, 56, 45);
    if (chosen) {
        p.setPen(QPen(QColor(174, 202, 4), 3));
        p.setBrush(QColor(84, 84, 84));
        p.drawRoundedRect(area.adjusted(2.5, 2.5, -2.5, -2.5), 6, 6);
        DrawGlyph(p, area.center(), glyph == PanelGlyph::Fly ? 35 : 28, glyph);
        return img;
    }
    if (!whiteboard) {
        DrawPanelGlyph(p, area, glyph);
        return img;
    }
    p.setPen(QPen(QColor(0xAA, 0xAA, 0xAA), 2));
    p.setBrush(kPlateGrey);
    p.drawRoundedRect(area.adjusted(2, 2, -2, -2), 6, 6);
    DrawGlyph(p, QPointF(19, 19), 22, glyph);
    // The brush of the whiteboard in the lower right corner.
    const QRectF brush(34, 23, 17, 17);
    const fs::path file = FindThemeIcon("draw-brush");
    QSvgRenderer svg(QString::fromStdString(file.string()));
    if (!file.empty() && svg.isValid()) {
        svg.render(&p, brush);
    } else {
        p.setPen(QPen(kGlyphLight, 3, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(brush.bottomLeft(), brush.topRight());
    }
    return img;
}

// The badge over the touch console while the whiteboard is in use (279 x
// 179): the brush on the button plate, on the panel's grey at the corners.
QImage WhiteboardBadge()
{
    QImage img(279, 179, QImage::Format_RGB888);
    img.fill(QColor(36, 36, 36));
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(kBoardPlate);
    p.drawRoundedRect(QRectF(1, 1, 277, 177), 30, 30);
    const QRectF box(139.5 - 72, 89.5 - 72, 144, 144);
    const fs::path file = FindThemeIcon("draw-brush");
    QSvgRenderer svg(QString::fromStdString(file.string()));
    if (!file.empty() && svg.isValid()) {
        svg.render(&p, box);
    } else {
        p.setPen(QPen(kGlyphLight, 14, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(box.bottomLeft(), box.topRight());
    }
    return img;
}

// The five level bars of a - and + pair: grey, lit by the program's level.
void DrawLevelBars(QPainter& p, int dy, bool touch)
{
    const int tops[5] = {101, 98, 94, 89, 81};
    const int bottom = touch ? 103 : 105, shift = touch ? -2 : 0;
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(110, 110, 110));
    for (int i = 0; i < 5; ++i) p.drawRect(QRect(48 + 12 * i, tops[i] + shift + dy, 8, bottom - tops[i] - shift));
}

// A panel picture. A pressed area may reach past the picture's edge (the
// + areas of the normal panels end 2 pixels beyond it); its plate is drawn
// in the part on the picture, so that no plate is cut by the edge.
QImage PanelPicture(int w, int h, const std::vector<PanelButton>& buttons, const std::vector<int>& barShifts,
                    bool touchBars)
{
    QImage img(w, h, QImage::Format_RGB888);
    img.fill(QColor(36, 36, 36));
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    for (int dy : barShifts) DrawLevelBars(p, dy, touchBars);
    for (const auto& b : buttons) DrawPanelGlyph(p, b.area.intersected(QRectF(0, 0, w, h)), b.glyph, b.area);
    return img;
}

// The pressed areas, left, top, right and bottom as in the surface layout.
QRectF Area(int l, int t, int r, int b) { return QRectF(l, t, r - l, b - t); }

// The speed panel (start position, pause, start flight, speed - and +).
// The touch console holds start position and pause itself, and the touch
// layout shows the panel without its top 75 rows (they lie under the
// overview, above the console's frame): there only the speed - and + and
// their bars are drawn, all in the rows shown.
QImage SpeedPanel(bool touch)
{
    using G = PanelGlyph;
    if (touch)
        return PanelPicture(150, 124, {{Area(7, 80, 37, 110), G::Minus}, {Area(118, 80, 148, 110), G::Plus}}, {0},
                            false);
    return PanelPicture(134, 124,
                        {{Area(14, 20, 55, 60), G::Home},
                         {Area(56, 19, 94, 59), G::Pause},
                         {Area(95, 18, 134, 59), G::Play},
                         {Area(17, 82, 43, 107), G::Minus},
                         {Area(110, 82, 136, 107), G::Plus}},
                        {0}, false);
}

// The camera panel: view angle down and up at the top, altitude down and up
// at the bottom, each pair with its level bars between.
QImage CameraPanel(bool touch)
{
    using G = PanelGlyph;
    if (touch)
        return PanelPicture(150, 124,
                            {{Area(7, 14, 37, 44), G::ViewDown},
                             {Area(118, 14, 148, 44), G::ViewUp},
                             {Area(7, 77, 37, 107), G::AltitudeDown},
                             {Area(118, 77, 148, 107), G::AltitudeUp}},
                            {-63, 0}, true);
    return PanelPicture(134, 124,
                        {{Area(17, 17, 43, 42), G::ViewDown},
                         {Area(110, 17, 136, 42), G::ViewUp},
                         {Area(17, 82, 43, 107), G::AltitudeDown},
                         {Area(110, 82, 136, 107), G::AltitudeUp}},
                        {-65, 0}, false);
}

QImage BannerPicture(int w, int h, bool filler)
{
    QImage img(w, h, QImage::Format_RGB888);
    QPainter p(&img);
    QLinearGradient g(0, 0, 0, h);
    g.setColorAt(0, QColor(30, 60, 90));
    g.setColorAt(1, QColor(10, 20, 35));
    p.fillRect(img.rect(), g);
    if (!filler) {
        // A ridge line across the banner (no text: the tool runs without a
        // font database).
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(QColor(200, 215, 230), 2));
        QPainterPath ridge;
        ridge.moveTo(0, h * 0.8);
        for (int x = 0; x <= w; x += 25) ridge.lineTo(x, h * (0.45 + 0.3 * ((x / 25) % 3) / 2.0));
        p.drawPath(ridge);
    }
    return img;
}

// The pictures of a pressed area, drawn over it (at its size) while it is
// held: a direction lights its part of the disc, a plate shows its glyph on
// the pressed green. The normal interface's + and - pictures serve the
// speed, the altitude and the view angle alike.
std::vector<std::pair<int, QImage>> PressedPictures()
{
    std::vector<std::pair<int, QImage>> out;
    struct Direction {
        int normal, touch;
        QRectF area;  // normal console
        bool right;   // a right-hand area: a pixel further right on the touch console
    };
    const Direction directions[] = {
        {220, 328, Area(25, 25, 49, 47), false},  {222, 329, Area(49, 19, 81, 48), false},
        {224, 330, Area(81, 23, 104, 48), true},  {226, 331, Area(81, 48, 112, 78), true},
        {228, 332, Area(81, 78, 104, 101), true}, {230, 333, Area(49, 77, 81, 106), false},
        {232, 334, Area(25, 78, 49, 102), false}, {234, 335, Area(18, 47, 49, 78), false}};
    for (const Direction& d : directions) {
        const QRectF t = d.area.translated(d.right ? 1 : 0, 17);
        out.emplace_back(d.normal, ConsolePicture(128, 126, false, d.area).copy(d.area.toRect()));
        out.emplace_back(d.touch, ConsolePicture(135, 163, true, t).copy(t.toRect()));
    }
    using G = PanelGlyph;
    const struct {
        int number;
        int w, h;
        PanelGlyph glyph;
    } plates[] = {{236, 41, 40, G::Home},      {238, 38, 40, G::Pause},      {240, 39, 41, G::Play},
                  {243, 26, 25, G::Plus},      {244, 26, 25, G::Minus},      {376, 56, 45, G::Home},
                  {5235, 56, 45, G::Play},     {5236, 56, 45, G::Pause},     {336, 30, 30, G::Minus},
                  {337, 30, 30, G::Plus},      {338, 30, 30, G::ViewDown},   {339, 30, 30, G::ViewUp},
                  {340, 30, 30, G::AltitudeDown}, {341, 30, 30, G::AltitudeUp}};
    for (const auto& pl : plates) {
        QImage img(pl.w, pl.h, QImage::Format_RGB888);
        img.fill(QColor(36, 36, 36));
        QPainter p(&img);
        p.setRenderHint(QPainter::Antialiasing);
        // The normal + areas reach 2 pixels past their panels: the plate
        // stays where the panel's own plate is.
        const QRectF area(0, 0, pl.number == 243 ? pl.w - 2 : pl.w, pl.h);
        DrawPlate(p, area, kPressedGreen);
        const double side = std::min(pl.w, pl.h);
        const bool large = pl.glyph >= G::ViewDown && pl.glyph <= G::AltitudeUp;
        DrawGlyph(p, area.center(), large ? side - 6 : side * 0.62, pl.glyph);
        p.end();
        out.emplace_back(pl.number, img);
    }
    return out;
}

bool SurfacePictures(const fs::path& dir, std::vector<Entry>& entries)
{
    const struct {
        int number;
        QImage img;
    } pictures[] = {
        {216, ConsolePicture(128, 126, false)},
        {344, ConsolePicture(135, 163, true)},
        {218, SpeedPanel(false)},
        {249, CameraPanel(false)},
        {342, SpeedPanel(true)},
        {343, CameraPanel(true)},
        {286, BannerPicture(750, 49, false)},
        {288, BannerPicture(4, 49, true)},
        {393, WhiteboardBadge()},
        {377, TouchPlatePicture(PanelGlyph::Fly, true, false)},
        {378, TouchPlatePicture(PanelGlyph::Move, true, false)},
        {375, TouchPlatePicture(PanelGlyph::Pause, false, false)},
        {5234, TouchPlatePicture(PanelGlyph::Play, false, false)},
        {5237, TouchPlatePicture(PanelGlyph::Pause, false, true)},
        {5238, TouchPlatePicture(PanelGlyph::Play, false, true)},
    };
    for (const auto& pic : pictures) {
        const std::string file = "bitmap_" + std::to_string(pic.number) + ".bmp";
        if (!SaveImage(pic.img, dir / file, "BMP")) return false;
        entries.push_back({"BITMAP", pic.number, file});
    }
    for (const auto& [number, img] : PressedPictures()) {
        const std::string file = "bitmap_" + std::to_string(number) + ".bmp";
        if (!SaveImage(img, dir / file, "BMP")) return false;
        entries.push_back({"BITMAP", number, file});
    }
    return true;
}

// The product data of the data folder.
bool ProductData(const fs::path& dir, std::vector<Entry>& entries)
{
    for (int i = 0; i < 4; ++i) {
        const std::string sky = "sky_" + std::to_string(266 + i) + ".jpg";
        const std::string sample = "sky_" + std::to_string(270 + i) + ".jpg";
        if (!SaveImage(SkyPicture(i, 1024, 512), dir / sky, "JPEG")) return false;
        if (!SaveImage(SkyPicture(i, 128, 64), dir / sample, "JPEG")) return false;
        entries.push_back({"SKY", 266 + i, sky});
        entries.push_back({"SKY", 270 + i, sample});
    }
    QImage marker(16, 16, QImage::Format_RGB888);
    marker.fill(QColor(255, 0, 255));
    {
        QPainter p(&marker);
        p.setBrush(QColor(255, 220, 0));
        p.setPen(Qt::black);
        p.drawEllipse(QRect(2, 2, 11, 11));
    }
    if (!SaveImage(marker, dir / "poi_297.bmp", "BMP")) return false;
    entries.push_back({"POI", 297, "poi_297.bmp"});
    if (!WritePoiPictures(dir / "poi_277.zip")) return false;
    entries.push_back({"POI", 277, "poi_277.zip"});
    if (!WriteBoundaries(dir / "comuni_296.dat")) return false;
    entries.push_back({"COMUNI", 296, "comuni_296.dat"});
    if (!WriteGazetteer(dir / "capoluoghi_255.dat", 8000)) return false;
    entries.push_back({"CAPOLUOGHI", 255, "capoluoghi_255.dat"});
    return true;
}

// The logos laid over saved views and movie frames ("MOVIE" 316 large, 317
// small): 24-bit bitmaps whose black pixels are the transparent ones; the
// movie button's picture while recording (312) and the movie dialog's icon.
bool MoviePictures(const fs::path& dir, std::vector<Entry>& entries)
{
    const struct {
        int number, width, height;
    } logos[] = {{316, 200, 56}, {317, 112, 32}};
    for (const auto& l : logos) {
        QImage img(l.width, l.height, QImage::Format_RGB888);
        img.fill(Qt::black);
        QPainter p(&img);
        p.setRenderHint(QPainter::Antialiasing, false);
        p.setPen(QPen(QColor(0xF0, 0xB0, 0x20), 2));
        p.drawRoundedRect(QRect(2, 2, l.width - 5, l.height - 5), 6, 6);
        // A mountain mark and a row of bars, in shapes only: the tool runs
        // without a font system.
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(0xFF, 0xFF, 0xFF));
        const int h = l.height, base = h - 8;
        p.drawPolygon(QPolygon({QPoint(8, base), QPoint(8 + h / 2, 8), QPoint(8 + h, base)}));
        p.setBrush(QColor(0x30, 0xA0, 0x50));
        p.drawPolygon(QPolygon({QPoint(8 + h / 2, base), QPoint(8 + h, h / 3), QPoint(8 + 3 * h / 2, base)}));
        p.setBrush(QColor(0xFF, 0xFF, 0xFF));
        for (int x = 16 + 3 * h / 2, i = 0; x + 6 < l.width - 8; x += 10, ++i)
            p.drawRect(QRect(x, 10 + (i % 3) * 4, 6, base - 10 - (i % 3) * 4));
        p.end();
        const std::string file = "movie_" + std::to_string(l.number) + ".bmp";
        if (!SaveImage(img, dir / file, "BMP")) return false;
        entries.push_back({"MOVIE", l.number, file});
    }
    for (int n : {312, 324}) {
        const std::string file = "icon_" + std::to_string(n) + ".png";
        if (!SaveImage(ButtonPicture(n, kIconSide), dir / file, "PNG")) return false;
        entries.push_back({"ICON", n, file});
    }
    return true;
}

// The project template (zip "P3D" 282): the demo territory's project file
// and its model folder, packed with their folder names.
bool WriteProjectTemplateZip(const fs::path& dir, const fs::path& zipPath)
{
    const fs::path work = dir / "p3d_template";
    std::error_code ec;
    fs::remove_all(work, ec);
    std::string error;
    if (!demoterritory::WriteProjectTemplate(work.string(), demoterritory::Parameters(), &error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return false;
    }
    auto bytesOf = [](const fs::path& path, CByteArray& out) {
        std::ifstream in(path, std::ios::binary);
        const std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        for (char c : data) out.Add(uint8_t(c));
        return bool(in) || in.eof();
    };
    CQzzipArchive zip;
    if (!zip.NewArchive(zipPath.c_str())) return false;
    std::vector<fs::path> files;
    for (const auto& e : fs::recursive_directory_iterator(work))
        if (e.is_regular_file()) files.push_back(fs::relative(e.path(), work));
    std::sort(files.begin(), files.end());
    bool ok = !files.empty();
    for (const fs::path& f : files) {
        CByteArray bytes;
        const std::string folder = f.parent_path().generic_string();
        ok = ok && bytesOf(work / f, bytes) &&
             zip.AddFileEx(bytes, f.filename().c_str(), folder.empty() ? nullptr : folder.c_str());
    }
    const bool closed = zip.Close();
    fs::remove_all(work, ec);
    return ok && closed;
}

// The overview's picture of the demo territory from above (90 m a pixel),
// its world file, and the airplane marker drawn over it.
bool WriteOverviewPictures(const fs::path& dir, std::vector<Entry>& entries)
{
    using namespace demoterritory;
    const demoterritory::Parameters params;
    const CDemoTerrain terrain(params);
    constexpr double kPixel = 90.0;
    const int w = int(kColumns * kTileSize / kPixel), h = int(kRows * kTileSize / kPixel);
    const double top = kOriginY + kRows * kTileSize;
    const auto sea = terrain.SeaColour();
    QImage map(w, h, QImage::Format_RGB888);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const double gx = kOriginX + (x + 0.5) * kPixel, gy = top - (y + 0.5) * kPixel;
            const double z = terrain.Height(gx, gy);
            if (z <= 0.0) {
                map.setPixelColor(x, y, QColor(sea[0], sea[1], sea[2]));
                continue;
            }
            // Green lowlands to brown heights, lit from the north-west.
            const double t = std::min(1.0, z / terrain.MaximumHeight());
            const double slope = (terrain.Height(gx - kPixel, gy + kPixel) - z) / kPixel;
            const double light = std::clamp(0.85 + 2.0 * slope, 0.45, 1.15);
            const int r = int(std::clamp((70 + 110 * t) * light, 0.0, 255.0));
            const int g = int(std::clamp((140 - 40 * t) * light, 0.0, 255.0));
            const int b = int(std::clamp((60 + 20 * t) * light, 0.0, 255.0));
            map.setPixelColor(x, y, QColor(r, g, b));
        }
    if (!SaveImage(map, dir / "overview_260.jpg", "JPEG")) return false;
    entries.push_back({"OVERVIEW", 260, "overview_260.jpg"});
    char world[256];
    std::snprintf(world, sizeof world, "%.6f\r\n0.000000\r\n0.000000\r\n%.6f\r\n%.6f\r\n%.6f\r\n", kPixel, -kPixel,
                  kOriginX + kPixel / 2, top - kPixel / 2);
    const std::string worldText = world;
    if (!WriteBytes(dir / "overview_259.jgw", std::vector<uint8_t>(worldText.begin(), worldText.end()))) return false;
    entries.push_back({"OVERVIEW", 259, "overview_259.jgw"});
    // A 32 x 32 arrow, index 0 transparent, pointing the way of the heading
    // the program declares for it (90: headings grow counter-clockwise from
    // north, so west). Drawn pointing north (head rows 2-15 red, tail dark
    // grey), then turned a quarter counter-clockwise: (x, y) -> (y, 31 - x).
    constexpr int kSide = 32;
    std::vector<uint8_t> pixels(kSide * kSide, 0);
    for (int y = 2; y < 30; ++y) {
        const int half = y < 16 ? (y - 2) / 2 : (y < 24 ? 2 : 6 - (29 - y));
        for (int x = 16 - half; x <= 15 + half; ++x)
            if (x >= 0 && x < kSide)
                pixels[size_t(kSide - 1 - x) * kSide + size_t(y)] = uint8_t(y < 16 ? 2 : 3);
    }
    std::vector<uint8_t> gif = {'G', 'I', 'F', '8', '9', 'a', kSide, 0, kSide, 0, 0x80 | 0x01, 0, 0,
                                0, 0, 0, 255, 255, 255, 220, 30, 30, 40, 40, 40};
    const uint8_t gce[] = {0x21, 0xF9, 4, 1, 0, 0, 0, 0};  // index 0 transparent
    gif.insert(gif.end(), gce, gce + sizeof gce);
    const uint8_t image[] = {',', 0, 0, 0, 0, kSide, 0, kSide, 0, 0, 2};
    gif.insert(gif.end(), image, image + sizeof image);
    const std::vector<uint8_t> data = waitbanner::GifLzwSubBlocks(pixels.data(), pixels.size(), 2);
    gif.insert(gif.end(), data.begin(), data.end());
    gif.push_back(';');
    if (!WriteBytes(dir / "overview_258.gif", gif)) return false;
    entries.push_back({"OVERVIEW", 258, "overview_258.gif"});
    return true;
}

bool ProjectData(const fs::path& dir, std::vector<Entry>& entries)
{
    if (!WriteProjectTemplateZip(dir, dir / "p3d_282.zip")) return false;
    entries.push_back({"P3D", 282, "p3d_282.zip"});
    return WriteOverviewPictures(dir, entries);
}

int ModuleResources(const fs::path& dir)
{
    std::vector<Entry> entries;
    // The wait window's animations.
    for (int n : {285, 286, 287}) {
        const std::string file = "gif_" + std::to_string(n) + ".gif";
        if (!WriteBytes(dir / file, waitbanner::BannerGif(n))) return 1;
        entries.push_back({"GIF", n, file});
    }
    // Button pictures of the surface and the control's two icons.
    const int icons[] = {202,   249,   250,   251,   252,   253,   254,   278,   279, 291, 292, 293, 294, 295,
                         298,   299,   300,   301,   313,   326,   354,   355,   356, 357, 358, 359, 362, 363,
                         364,   366,   367,   368,   369,   382,   383,   384,   385, 386, 387, 388, 395, 30042,
                         30047, 30048, 30049, 30053,
                         // the panel layout's pictures
                         248,   280,   289,   290,   345,   346,   348,   349,   350,   351, 352, 353, 360, 361,
                         370,   371,   372,   373,   374,   30046,
                         // the slider button's other modes, the settings dialog,
                         // the annotation styles and the place-name groups
                         264,   30044, 30045, 30050, 30051, 30052, 397, 398, 399, 400, 401,
                         // the dialogs' icons
                         275,   276,   317,   321,   381,   390,   391,   402};
    // Drawn large from the theme's scalable pictures: the touch interface's
    // buttons are some 90 pixels, and a picture is only ever scaled down.
    for (int n : icons) {
        const std::string file = "icon_" + std::to_string(n) + ".png";
        if (!SaveImage(ButtonPicture(n, kIconSide), dir / file, "PNG")) return 1;
        entries.push_back({"ICON", n, file});
    }
    // The control's toolbox picture and the parameter menu's pictures.
    if (!SaveImage(ButtonPicture(1, 16).convertToFormat(QImage::Format_RGB888), dir / "bitmap_1.bmp", "BMP")) return 1;
    entries.push_back({"BITMAP", 1, "bitmap_1.bmp"});
    QImage strip(48, 16, QImage::Format_RGB888);
    strip.fill(QColor(192, 192, 192));
    {
        QPainter p(&strip);
        for (int i = 0; i < 3; ++i) p.drawImage(i * 16, 0, ButtonPicture(32768 + i, 16));
    }
    if (!SaveImage(strip, dir / "toolbar_262.bmp", "BMP")) return 1;
    entries.push_back({"BITMAP", 262, "toolbar_262.bmp"});
    // The pointer over the surface.
    if (!SaveImage(ButtonPicture(5005, 32), dir / "cursor_5005.png", "PNG")) return 1;
    entries.push_back({"CURSOR", 5005, "cursor_5005.png"});
    if (!SurfacePictures(dir, entries) || !ProductData(dir, entries) || !ProjectData(dir, entries)) return 1;
    if (!MoviePictures(dir, entries)) return 1;
    return WriteQrc(dir, "plugin_resources.qrc", entries) ? 0 : 1;
}

int TestResources(const fs::path& dir)
{
    std::vector<Entry> entries;
    // A zip of two entries, one in a folder.
    const fs::path zipPath = dir / "test_9001.zip";
    {
        CQzzipArchive zip;
        if (!zip.NewArchive(zipPath.c_str())) return 1;
        CByteArray a, b;
        for (char c : std::string("primo")) a.Add(uint8_t(c));
        for (char c : std::string("secondo")) b.Add(uint8_t(c));
        if (!zip.AddFileEx(a, "uno.txt") || !zip.AddFileEx(b, "due.txt", "sotto") || !zip.Close()) return 1;
    }
    entries.push_back({"ZIP", 9001, "test_9001.zip"});
    // Bytes that are not an archive.
    std::vector<uint8_t> bytes(4096);
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = uint8_t(i * 7);
    if (!WriteBytes(dir / "test_9002.bin", bytes)) return 1;
    entries.push_back({"BIN", 9002, "test_9002.bin"});
    entries.push_back({"ZIP", 9003, "test_9002.bin"});
    return WriteQrc(dir, "test_resources.qrc", entries) ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv)
{
    const bool test = argc == 3 && std::string(argv[1]) == "--test";
    if (argc != 2 && !test) {
        std::fprintf(stderr, "usage: %s [--test] OUTDIR\n", argv[0]);
        return 2;
    }
    const fs::path dir = argv[argc - 1];
    std::error_code ec;
    fs::create_directories(dir, ec);
    const int rc = test ? TestResources(dir) : ModuleResources(dir);
    if (rc) std::fprintf(stderr, "%s: cannot write the resources in %s\n", argv[0], dir.c_str());
    return rc;
}
