/*
 * Reads and writes four Aima raster kinds. FOT and MAP hold raw rows, top row first, with a short
 * header lying over the first pixel bytes; GFC and GAF hold a long header followed by a TIFF or
 * JPEG stream, which passes through a temporary file and the matching codec class. Read and Write
 * choose the path from the object's kind, and success leaves the header bytes in m_header for the
 * description methods. Identification fields live in process-wide settings behind a mutex: reading
 * a long header or asking for a description can replace them, and writing fills new headers from
 * them.
 */
#include "QzimageAima.h"

#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <mutex>
#include <system_error>
#include <vector>

#include "QzimageBands.h"
#include "QzimageJpeg.h"
#include "QzimageTiff.h"
#include "TempFiles.h"

namespace qzimage {

namespace {

// Guards g_settings. The mutex is not recursive, so code holding it must not call
// GetAimaHeaderSettings or SettingsFromLongHeader.
std::mutex g_settingsMutex;
AimaHeaderSettings g_settings;

// Offsets of the 72-byte header.
constexpr int kLongIdentifier = 2, kLongIstat = 10, kLongBelfiore = 21, kLongDate = 26, kLongCode = 32;
// The author field takes 20 bytes from offset 52, so it ends exactly at byte 72, the end of the
// header.
constexpr int kLongWidth = 44, kLongHeight = 46, kLongBits = 50, kLongAuthor = 52;
// 256 entries of three bytes each, in red, green, blue order.
constexpr int kPaletteBytes = 768;
// The top row's first bytes hold the header; the collar test starts here.
constexpr int kHeaderColumns = 28;

// Failure gives 0, which the readers' minimum-length tests then refuse, since they have already
// ruled out zero dimensions.
uint64_t FileLength(const CString& name)
{
    std::error_code ec;
    const auto n = std::filesystem::file_size(name.c_str(), ec);
    return ec ? 0 : static_cast<uint64_t>(n);
}

// Succeeds only when all n bytes arrive, so a file shorter than its header is rejected before any
// field is decoded.
bool ReadHead(const CString& name, uint8_t* head, size_t n)
{
    std::FILE* f = std::fopen(name.c_str(), "rb");
    if (!f) return false;
    const bool ok = std::fread(head, 1, n, f) == n;
    std::fclose(f);
    return ok;
}

// A bounded copy: the text, then zeros up to the width (no terminator when
// the text fills the field).
void PutText(uint8_t* field, size_t width, const std::string& text)
{
    std::memset(field, 0, width);
    std::memcpy(field, text.data(), std::min(width, text.size()));
}

// Stops at the first zero or at the width, so a field filled to its last byte is read without
// running into its neighbour.
std::string GetText(const uint8_t* field, size_t width)
{
    size_t n = 0;
    while (n < width && field[n]) ++n;
    return std::string(reinterpret_cast<const char*>(field), n);
}

// The names serve both as the file extensions matched in AimaKindFromName and as the label in
// GetDescription.
const char* KindName(AimaKind kind)
{
    switch (kind) {
    case AimaKind::Fot: return "FOT";
    case AimaKind::Map: return "MAP";
    case AimaKind::Gfc: return "GFC";
    case AimaKind::Gaf: return "GAF";
    }
    return "FOT";
}

// Codes outside 1..5 read as 1 (UTM zone 32).
int NormalCode(int code) { return code >= 1 && code <= 5 ? code : 1; }

bool IsLong(AimaKind kind) { return kind == AimaKind::Gfc || kind == AimaKind::Gaf; }

// Copies from the current position of in up to its end, so the caller seeks first to skip a
// header.
bool CopyFileRange(std::FILE* in, std::FILE* out)
{
    std::vector<uint8_t> buffer(1 << 16);
    for (;;) {
        const size_t n = std::fread(buffer.data(), 1, buffer.size(), in);
        if (n && std::fwrite(buffer.data(), 1, n, out) != n) return false;
        // A short read means end of file or an error, and ferror tells them apart. A 150000-byte
        // payload goes as 65536, 65536 and 18928 bytes; an exact multiple of the buffer ends with
        // an empty read.
        if (n < buffer.size()) return !std::ferror(in);
    }
}

// Sets the process-wide identification from a long header.
void SettingsFromLongHeader(const uint8_t* h)
{
    // One lock covers all four fields, so a concurrent reader cannot see the code of one file
    // beside the identifier of another.
    std::lock_guard<std::mutex> lock(g_settingsMutex);
    // The code is stored as an ASCII digit: '3' gives 3, while a zero byte gives -48, which
    // NormalCode turns into 1.
    g_settings.code = NormalCode(h[kLongCode] - '0');
    g_settings.identifier = GetText(h + kLongIdentifier, 8);
    g_settings.istat = GetText(h + kLongIstat, 11);
    g_settings.belfiore = GetText(h + kLongBelfiore, 5);
}

}  // namespace

// Returns a copy made under the lock, so a writer can build a whole header from one consistent
// snapshot.
AimaHeaderSettings GetAimaHeaderSettings()
{
    std::lock_guard<std::mutex> lock(g_settingsMutex);
    return g_settings;
}

void SetAimaHeaderSettings(const AimaHeaderSettings& settings)
{
    std::lock_guard<std::mutex> lock(g_settingsMutex);
    g_settings = settings;
}

// Compares the text after the last dot without regard to case, so "sheet.12.gaf" gives Gaf. kind
// may be null, and it is left untouched when nothing matches.
bool AimaKindFromName(const CString& fileName, AimaKind* kind)
{
    const int dot = fileName.ReverseFind('.');
    if (dot < 0) return false;
    const CString ext = fileName.Mid(dot + 1);
    for (AimaKind k : {AimaKind::Fot, AimaKind::Map, AimaKind::Gfc, AimaKind::Gaf}) {
        if (ext.CompareNoCase(KindName(k)) == 0) {
            if (kind) *kind = k;
            return true;
        }
    }
    return false;
}

CQzimageAima::CQzimageAima(const CString& fileName, AimaKind kind) : CQzimageFileFormat(fileName), m_kind(kind) {}

// Answers from the header alone, without decoding pixels or changing the current image. Any output
// pointer may be null.
int CQzimageAima::ReadInfo(const CString& fileName, int* width, int* height, int* bitsPerPixel)
{
    uint8_t h[kAimaLongHeader];
    const CString& name = UseName(fileName);
    if (IsLong(m_kind)) {
        if (!ReadHead(name, h, kAimaLongHeader)) return 0;
        if (width) *width = static_cast<int>(AimaGet(h + kLongWidth, 2));
        if (height) *height = static_cast<int>(AimaGet(h + kLongHeight, 2));
        if (bitsPerPixel) *bitsPerPixel = static_cast<int>(AimaGet(h + kLongBits, 2));
        return 1;
    }
    if (!ReadHead(name, h, kAimaShortHeader)) return 0;
    if (width) *width = static_cast<int>(AimaGet(h + 4, 2));
    if (height) *height = static_cast<int>(AimaGet(h, 2));
    // For FOT the depth is fixed at 8 whatever the header holds; for MAP it is taken from byte 23.
    if (bitsPerPixel) *bitsPerPixel = m_kind == AimaKind::Fot ? 8 : h[23];
    return 1;
}

int CQzimageAima::Read(const CString& fileName)
{
    const CString name = UseName(fileName);
    switch (m_kind) {
    case AimaKind::Fot: return ReadFot(name);
    case AimaKind::Map: return ReadMap(name);
    default: return ReadEmbedded(name);
    }
}

// Loads the raw 8-bit pixels from offset 0, header bytes included, because the header occupies the
// start of the top row rather than preceding it.
int CQzimageAima::ReadFot(const CString& name)
{
    uint8_t h[kAimaShortHeader];
    if (!ReadHead(name, h, sizeof h)) return 0;
    const int w = static_cast<int>(AimaGet(h + 4, 2));
    const int rows = static_cast<int>(AimaGet(h, 2));
    if (w == 0 || rows == 0) return 0;
    const uint64_t pixels = static_cast<uint64_t>(w) * static_cast<uint64_t>(rows);
    const uint64_t length = FileLength(name);
    // Checked before Create, so a header announcing more pixels than the file holds does not cause
    // an allocation.
    if (length < pixels) return 0;

    std::FILE* f = std::fopen(name.c_str(), "rb");
    if (!f) return 0;
    uint8_t rgb[kPaletteBytes];
    // A grey ramp is the palette unless the file brings its own.
    for (int i = 0; i < 256; ++i) rgb[3 * i] = rgb[3 * i + 1] = rgb[3 * i + 2] = static_cast<uint8_t>(i);
    // Only an exact length reveals an appended palette. For 1000 by 800 pixels, 800768 bytes means
    // a palette at offset 800000; any other accepted length keeps the grey ramp.
    if (length == pixels + kPaletteBytes) {
        if (std::fseek(f, static_cast<long>(pixels), SEEK_SET) != 0 || std::fread(rgb, 1, sizeof rgb, f) != sizeof rgb) {
            std::fclose(f);
            return 0;
        }
        // Reading the palette left the position at the end of the file, and the pixel rows start
        // at offset 0.
        std::rewind(f);
    }
    if (!Create(w, rows, 8, kColourPalette)) {
        std::fclose(f);
        return 0;
    }
    SetPalette(256, rgb);
    bool ok = true;
    // The file starts with the top row, which is Row(rows - 1) in memory, hence the descending
    // loop.
    for (int y = rows - 1; ok && y >= 0; --y) ok = std::fread(Row(y), 1, static_cast<size_t>(w), f) == static_cast<size_t>(w);
    std::fclose(f);
    if (!ok) {
        // A partly filled image is dropped, so failure does not leave HasImage reporting a
        // picture.
        FreeImage();
        return 0;
    }
    // Clearing first keeps bytes of an earlier header from surviving behind the shorter one copied
    // here.
    m_header = {};
    std::memcpy(m_header.data(), h, sizeof h);
    m_haveHeader = true;
    // The header is already saved from h, so whitening the pixels that overlap it loses no header
    // field.
    WhitenCollar();
    return 1;
}

// Turns a black border into white, one edge at a time: skip lines that are already white, whiten
// the black lines that follow, and stop at the first mixed line. Only the pixels in memory change.
// The rows go first because the column tests are limited to the range they leave.
void CQzimageAima::WhitenCollar()
{
    const int W = m_width, H = m_height;
    auto rowIs = [&](int r, uint8_t v) {
        const uint8_t* p = Row(r);
        // Row H - 1 is the top row, whose header bytes would otherwise stop it from ever counting
        // as uniform.
        for (int x = (r == H - 1 ? kHeaderColumns : 0); x < W; ++x)
            if (p[x] != v) return false;
        return true;
    };
    auto columnIs = [&](int c, int r0, int r1, uint8_t v) {
        for (int r = r0; r <= r1; ++r)
            if (Row(r)[c] != v) return false;
        return true;
    };
    auto whitenRow = [&](int r) { std::memset(Row(r), 255, static_cast<size_t>(W)); };
    auto whitenColumn = [&](int c) {
        for (int r = 0; r < H; ++r) Row(r)[c] = 255;
    };

    // bottom counts the black rows whitened from row 0 upwards. An entirely black picture of 100
    // rows gives bottom 100 and, since all is then white, top 99, so both column passes are
    // skipped.
    int r = 0, bottom = 0;
    while (r < H && rowIs(r, 255)) ++r;
    for (; r < H && rowIs(r, 0); ++r, ++bottom) whitenRow(r);

    int topSet = 0;
    r = H - 1;
    while (r >= 0 && rowIs(r, 255)) --r;
    for (; r >= 0 && rowIs(r, 0); --r, ++topSet) whitenRow(r);
    const int top = H - 1 - topSet;

    // With no rows left between the two edges there is no collar to find
    // (every column would test as black).
    if (bottom <= top - 1) {
        // The left edge is tested only up to top - 1, because the header bytes at the start of the
        // top row would break the match. The right-hand pass includes row top.
        int c = 0;
        while (c < W && columnIs(c, bottom, top - 1, 255)) ++c;
        for (; c < W && columnIs(c, bottom, top - 1, 0); ++c) whitenColumn(c);
    }
    if (bottom <= top) {
        int c = W - 1;
        while (c >= 0 && columnIs(c, bottom, top, 255)) --c;
        for (; c >= 0 && columnIs(c, bottom, top, 0); --c) whitenColumn(c);
    }
}

// Loads raw 1-bit rows. Byte 23 must state a depth of 1, otherwise the file is refused before
// anything is allocated.
int CQzimageAima::ReadMap(const CString& name)
{
    uint8_t h[kAimaShortHeader];
    if (!ReadHead(name, h, sizeof h) || h[23] != 1) return 0;
    const int w = static_cast<int>(AimaGet(h + 4, 2));
    const int rows = static_cast<int>(AimaGet(h, 2));
    if (w == 0 || rows == 0) return 0;
    // Rows are padded to whole bytes: a width of 1001 takes 126.
    const size_t rowBytes = (static_cast<size_t>(w) + 7) / 8;
    if (FileLength(name) < rowBytes * static_cast<uint64_t>(rows)) return 0;
    std::FILE* f = std::fopen(name.c_str(), "rb");
    if (!f) return 0;
    if (!Create(w, rows, 1, kColourPalette)) {
        std::fclose(f);
        return 0;
    }
    // A clear bit is black and a set bit is white.
    const uint8_t blackWhite[6] = {0, 0, 0, 255, 255, 255};
    SetPalette(2, blackWhite);
    bool ok = true;
    for (int y = rows - 1; ok && y >= 0; --y) ok = std::fread(Row(y), 1, rowBytes, f) == rowBytes;
    std::fclose(f);
    if (!ok) {
        FreeImage();
        return 0;
    }
    m_header = {};
    std::memcpy(m_header.data(), h, sizeof h);
    m_haveHeader = true;
    return 1;
}

// Copies the stream behind the long header to a temporary file, because the codecs read by file
// name, then takes over the decoded image.
int CQzimageAima::ReadEmbedded(const CString& name)
{
    uint8_t h[kAimaLongHeader];
    if (!ReadHead(name, h, sizeof h)) return 0;
    const bool gaf = m_kind == AimaKind::Gaf;
    if (AimaGet(h + kLongBits, 2) != (gaf ? 8u : 1u)) return 0;
    // The process-wide settings change here, once the depth matches and before the stream is
    // decoded.
    SettingsFromLongHeader(h);

    const std::filesystem::path temp = vortana::CreateUniqueTempFile(gaf ? "gaf" : "gfc", gaf ? "jpg" : "tif");
    if (temp.empty()) return 0;
    bool copied = false;
    if (std::FILE* in = std::fopen(name.c_str(), "rb")) {
        if (std::FILE* out = std::fopen(temp.c_str(), "wb")) {
            copied = std::fseek(in, kAimaLongHeader, SEEK_SET) == 0 && CopyFileRange(in, out);
            // Closing flushes buffered data, so its result counts as part of the copy. The call
            // stands first so that the file is closed even when copying failed.
            copied = std::fclose(out) == 0 && copied;
        }
        std::fclose(in);
    }
    int ok = 0;
    if (copied) {
        const CString tempName(temp.string());
        if (gaf) {
            CQzimageJpeg jpeg;
            if (jpeg.Read(tempName) && jpeg.HasImage()) {
                // GAF images are handled at 8 bits, so a colour JPEG is reduced before it is taken
                // over.
                if (jpeg.GetDepth() == 24) jpeg.Conv24To8();
                TakeImageFrom(jpeg);
                ok = HasImage() ? 1 : 0;
            }
        } else {
            CQzimageTiff tiff;
            if (tiff.Read(tempName) && tiff.HasImage()) {
                TakeImageFrom(tiff);
                ok = HasImage() ? 1 : 0;
            }
        }
    }
    std::error_code ec;
    // Runs on success and failure alike; the error_code overload keeps a failed removal from
    // throwing.
    std::filesystem::remove(temp, ec);
    if (ok) {
        m_header = {};
        std::memcpy(m_header.data(), h, sizeof h);
        m_haveHeader = true;
    }
    return ok;
}

int CQzimageAima::Write(const CString& fileName)
{
    const CString name = UseName(fileName);
    if (!HasImage()) return 0;
    // The header keeps sizes in 16 bits: larger images cannot be described.
    if (m_width > 0xFFFF || m_height > 0xFFFF) return 0;
    switch (m_kind) {
    case AimaKind::Fot: return WriteFot(name);
    case AimaKind::Map: return WriteMap(name);
    default: return WriteEmbedded(name);
    }
}

// Writes the rows, then a palette if one is needed, and finally the header over the first pixels.
// Those pixels are replaced in the file but stay intact in memory.
int CQzimageAima::WriteFot(const CString& name)
{
    if (m_bitsPerPixel != 8) return 0;
    const size_t w = static_cast<size_t>(m_width);
    // The header lies over the first pixels; a picture smaller than the
    // header would have it over its appended palette.
    if (w * static_cast<size_t>(m_height) < kAimaShortHeader) return 0;
    uint8_t h[kAimaShortHeader] = {};
    AimaPut(h, 2, static_cast<uint32_t>(m_height));
    AimaPut(h + 4, 2, static_cast<uint32_t>(m_width));
    h[22] = static_cast<uint8_t>(NormalCode(GetAimaHeaderSettings().code));
    h[23] = 8;

    uint8_t rgb[kPaletteBytes];
    // Entries the palette does not supply stay white, so a palette shorter than 256 entries fails
    // the ramp test and is written out.
    std::memset(rgb, 255, sizeof rgb);
    bool greyRamp = true;
    if (m_palette) {
        const auto& entries = m_palette->Entries();
        for (size_t i = 0; i < entries.size() && i < 256; ++i) {
            rgb[3 * i] = entries[i].peRed;
            rgb[3 * i + 1] = entries[i].peGreen;
            rgb[3 * i + 2] = entries[i].peBlue;
        }
    }
    for (int i = 0; i < 256 && greyRamp; ++i)
        greyRamp = rgb[3 * i] == i && rgb[3 * i + 1] == i && rgb[3 * i + 2] == i;
    // Without a palette the white filler fails the ramp test at entry 0; the image counts as plain
    // grey and nothing is appended.
    if (!m_palette) greyRamp = true;

    std::FILE* f = std::fopen(name.c_str(), "wb");
    if (!f) return 0;
    bool ok = true;
    for (int y = m_height - 1; ok && y >= 0; --y) ok = std::fwrite(Row(y), 1, w, f) == w;
    // The 768 extra bytes are what ReadFot recognises by length, so nothing else may be appended
    // to the file.
    if (ok && !greyRamp) ok = std::fwrite(rgb, 1, sizeof rgb, f) == sizeof rgb;
    // The header must come after the rows, since writing the top row afterwards would overwrite
    // it.
    if (ok) ok = std::fseek(f, 0, SEEK_SET) == 0 && std::fwrite(h, 1, sizeof h, f) == sizeof h;
    ok = std::fclose(f) == 0 && ok;
    if (!ok) return 0;
    m_header = {};
    std::memcpy(m_header.data(), h, sizeof h);
    m_haveHeader = true;
    return 1;
}

// Follows the scheme of WriteFot with 1-bit rows and no palette: the header again replaces the
// first bytes of the top row.
int CQzimageAima::WriteMap(const CString& name)
{
    if (m_bitsPerPixel != 1) return 0;
    const size_t rowBytes = (static_cast<size_t>(m_width) + 7) / 8;
    uint8_t h[kAimaShortHeader] = {};
    AimaPut(h, 2, static_cast<uint32_t>(m_height));
    AimaPut(h + 4, 2, static_cast<uint32_t>(m_width));
    h[22] = static_cast<uint8_t>(NormalCode(GetAimaHeaderSettings().code));
    h[23] = 1;
    std::FILE* f = std::fopen(name.c_str(), "wb");
    if (!f) return 0;
    bool ok = true;
    for (int y = m_height - 1; ok && y >= 0; --y) ok = std::fwrite(Row(y), 1, rowBytes, f) == rowBytes;
    if (ok) ok = std::fseek(f, 0, SEEK_SET) == 0 && std::fwrite(h, 1, sizeof h, f) == sizeof h;
    ok = std::fclose(f) == 0 && ok;
    if (!ok) return 0;
    m_header = {};
    std::memcpy(m_header.data(), h, sizeof h);
    m_haveHeader = true;
    return 1;
}

// Builds the long header from the settings, has a codec encode the image into a temporary file,
// then joins the two in the target.
int CQzimageAima::WriteEmbedded(const CString& name)
{
    const bool gaf = m_kind == AimaKind::Gaf;
    if (m_bitsPerPixel != (gaf ? 8 : 1)) return 0;

    const AimaHeaderSettings settings = GetAimaHeaderSettings();
    uint8_t h[kAimaLongHeader] = {};
    AimaPut(h, 2, 1);
    PutText(h + kLongIdentifier, 8, settings.identifier);
    PutText(h + kLongIstat, 11, settings.istat);
    PutText(h + kLongBelfiore, 5, settings.belfiore);
    char date[16] = {};
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    // localtime_r fills the caller's own structure, so concurrent writers do not share a static
    // buffer.
    localtime_r(&now, &local);
    // Four year digits and two month digits fill the six-byte field exactly, leaving no
    // terminator.
    std::strftime(date, sizeof date, "%Y%m", &local);
    PutText(h + kLongDate, 6, date);
    h[kLongCode] = static_cast<uint8_t>('0' + NormalCode(settings.code));
    AimaPut(h + kLongWidth, 2, static_cast<uint32_t>(m_width));
    AimaPut(h + kLongHeight, 2, static_cast<uint32_t>(m_height));
    AimaPut(h + kLongBits, 2, gaf ? 8 : 1);
    PutText(h + kLongAuthor, 20, kAimaAuthor);

    const std::filesystem::path temp = vortana::CreateUniqueTempFile(gaf ? "gaf" : "gfc", gaf ? "jpg" : "tif");
    if (temp.empty()) return 0;
    const CString tempName(temp.string());
    // The codec writes this image's pixels, which are lent to it and taken
    // back whatever it answers.
    const int quality = m_quality;
    int written = 0;
    if (gaf) {
        CQzimageJpeg jpeg;
        jpeg.TakeImageFrom(*this);
        jpeg.SetQuality(175);
        written = jpeg.Write(tempName);
        TakeImageFrom(jpeg);
    } else {
        CQzimageTiff tiff;
        tiff.TakeImageFrom(*this);
        tiff.SetQuality(4);  // CCITT Group 4
        written = tiff.Write(tempName);
        TakeImageFrom(tiff);
    }
    m_quality = quality;

    bool ok = false;
    if (written) {
        // The target is opened only after encoding succeeded, so a codec failure leaves an
        // existing file untouched.
        if (std::FILE* out = std::fopen(name.c_str(), "wb")) {
            ok = std::fwrite(h, 1, sizeof h, out) == sizeof h;
            if (std::FILE* in = std::fopen(tempName.c_str(), "rb")) {
                ok = ok && CopyFileRange(in, out);
                std::fclose(in);
            } else {
                ok = false;
            }
            ok = std::fclose(out) == 0 && ok;
        }
    }
    std::error_code ec;
    std::filesystem::remove(temp, ec);
    if (!ok) return 0;
    std::memcpy(m_header.data(), h, sizeof h);
    m_haveHeader = true;
    return 1;
}

// Long headers store the code as an ASCII digit, short ones as a plain byte in position 22. The
// result is not limited to 1..5; GetDescription normalises it.
int CQzimageAima::CoordinateCode() const
{
    if (!m_haveHeader) return GetAimaHeaderSettings().code;
    return IsLong(m_kind) ? m_header[kLongCode] - '0' : m_header[22];
}

// Either pointer may be null. text1 is written without a length limit and needs 42 bytes for the
// longest text, the one ending in "Cassini-Soldner"; text2 must offer 128 bytes. With a header
// present, the call also updates the process-wide settings.
int CQzimageAima::GetDescription(char* text1, char* text2)
{
    const int code = NormalCode(CoordinateCode());
    const char* place = "UTM32";
    switch (code) {
    case 2: place = "UTM33"; break;
    case 3: place = "GB9 fuso ovest"; break;
    case 4: place = "GB15 fuso est"; break;
    case 5: place = "Cassini-Soldner"; break;
    default: break;
    }
    if (text1) std::sprintf(text1, "File %s Aima. Coordinate %s", KindName(m_kind), place);
    if (!IsLong(m_kind)) {
        if (text2) std::strcpy(text2, "Immagine non compressa");
        if (m_haveHeader) {
            // Taken only now because CoordinateCode may lock the same mutex itself. A short header
            // carries no identification texts, so only the code is replaced.
            std::lock_guard<std::mutex> lock(g_settingsMutex);
            g_settings.code = code;
        }
        return 1;
    }
    const uint8_t* h = m_header.data();
    if (text2) {
        // The labels take 38 characters and the fields at most 50, so the longest text of 88 fits
        // within the limit.
        std::snprintf(text2, 128, "Id:%s, Istat:%s, Belfiore:%s, Data:%s, Autore:%s",
                      GetText(h + kLongIdentifier, 8).c_str(), GetText(h + kLongIstat, 11).c_str(),
                      GetText(h + kLongBelfiore, 5).c_str(), GetText(h + kLongDate, 6).c_str(),
                      GetText(h + kLongAuthor, 20).c_str());
    }
    if (m_haveHeader) SettingsFromLongHeader(h);
    return 1;
}

}  // namespace qzimage
