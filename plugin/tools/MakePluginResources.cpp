// Writes the main control's resource table: the files of its resources by
// type and number, and the Qt resource list that embeds them in the module
// under "/Vortana3Dplugin/<TYPE>/<number>".
//
//   plugin_resource_tool OUTDIR           the module's resources
//   plugin_resource_tool --test OUTDIR    a small table for the tests
#include <QColor>
#include <QImage>
#include <QPainter>
#include <QPainterPath>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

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

// A button picture: a rounded plate with a mark whose colour and shape
// follow the number, so that every button is told apart.
QImage ButtonPicture(int number, int size)
{
    QImage img(size, size, QImage::Format_ARGB32);
    img.fill(Qt::transparent);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor plate(0x3A, 0x3A, 0x3A);
    const QColor mark = QColor::fromHsv((number * 47) % 360, 150, 235);
    QPainterPath path;
    path.addRoundedRect(QRectF(1, 1, size - 2, size - 2), size / 6.0, size / 6.0);
    p.fillPath(path, plate);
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
                         30047, 30048, 30049, 30053};
    for (int n : icons) {
        const std::string file = "icon_" + std::to_string(n) + ".png";
        if (!SaveImage(ButtonPicture(n, 32), dir / file, "PNG")) return 1;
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
