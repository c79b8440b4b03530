/*
 * Moves one level of a texture pyramid between a file, memory and OpenGL. SetParameter says where
 * the level's bytes lie and how large it is; LoadDiskToRamEx reads them, LoadRamToOpenGlEx makes a
 * texture of them, Bind selects it for drawing and UnLoadFromOpenGl deletes it. GetImage runs the
 * reading half of that path to get a picture back, letting the driver decode compressed levels.
 * WriteLevel goes the other way, writing a 16-byte header and then the pixels or compressed
 * blocks. The texture calls, including the one made by the destructor, need the context that owns
 * the texture to be current.
 */
#include "RichiestaTexture.h"

#include <cstdint>
#include <cstring>
#include <vector>

#include "Errors.h"
#include "GlExtensions.h"
#include "TextureBuffer.h"
#include "TextureDrape.h"
#include "TexturePiramid.h"
#include "Trace.h"
#include "ViewerStrings.h"

namespace {

// Marks "nothing loaded". Zero is not used for this, as binding 0 is how the methods below unbind.
constexpr GLuint kNoTexture = static_cast<GLuint>(-1);

bool WriteAll(std::FILE* file, const void* data, size_t size)
{
    // An empty block counts as written, and with an element size of 1 the result of fwrite is a
    // byte count, so a short write is noticed.
    return size == 0 || std::fwrite(data, 1, size, file) == size;
}

bool WriteHeader(std::FILE* file, int a, int b, int c, int d)
{
    CByteArray bytes;
    AppendInt32(bytes, a);
    AppendInt32(bytes, b);
    AppendInt32(bytes, c);
    AppendInt32(bytes, d);
    return WriteAll(file, bytes.GetData(), 16);
}

// The image's rows packed to width x 3 bytes, first row at the bottom;
// converts 1- and 8-bit images to 24 bits in place first.
bool PackedRows(QzimageHandle image, int width, int height, std::vector<uint8_t>& out)
{
    // The order matters: a 1-bit image becomes 8-bit here and then passes the next test to become
    // 24-bit. The caller's image stays converted afterwards.
    if (Qzimage_GetDepth(image) == 1) Qzimage_Conv1To8(image);
    if (Qzimage_GetDepth(image) == 8) Qzimage_Conv8To24(image);
    if (Qzimage_GetDepth(image) != 24) return false;
    if (Qzimage_GetWidth(image) != width || Qzimage_GetHeight(image) != height) return false;
    const unsigned char* rows = Qzimage_GetRawImage(image);
    const int stride = Qzimage_GetEffWidth(image);
    const size_t row = static_cast<size_t>(width) * 3;
    if (!rows || stride < static_cast<int>(row)) return false;
    out.resize(row * static_cast<size_t>(height));
    // Copies the pixels of each row and leaves out the padding: a 5-pixel row holds 15 bytes in a
    // stride of, say, 16, and the sixteenth is skipped.
    for (int y = 0; y < height; ++y) std::memcpy(&out[y * row], rows + static_cast<size_t>(y) * stride, row);
    return true;
}

void SetLevelParameters()
{
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    // Only level 0 is ever uploaded, so the filter must be one without mipmaps; with OpenGL's
    // default minifying filter the texture would be incomplete and would not be sampled.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
}

void ClearGlErrors()
{
    while (glGetError() != GL_NO_ERROR) {
    }
}

}  // namespace

CRichiestaTexture::~CRichiestaTexture() { UnLoadFromOpenGl(); }

void CRichiestaTexture::SetParameter(const CListTexturePiramid* pyramid, int width, int height, int offset, int size)
{
    if (!pyramid) {
        TraceError(0, "RichiestaTexture", "SetParameter", 0);
        return;
    }
    // The old texture belongs to the previous level, so it goes before the new values are stored.
    // A null pyramid returns earlier and leaves both the texture and the values untouched.
    UnLoadFromOpenGl();
    m_path = pyramid->GetPath();
    m_offset = offset;
    m_size = size;
    m_width = width;
    m_height = height;
}

BOOL CRichiestaTexture::LoadDiskToRamEx(CByteArray& buffer) const
{
    if (m_path.IsEmpty() || m_size <= 0 || m_offset < 0) return FALSE;
    std::FILE* file = std::fopen(m_path, "rb");
    if (!file) return FALSE;
    BOOL ok = FALSE;
    if (std::fseek(file, m_offset, SEEK_SET) == 0) {
        // The buffer only grows, so it can be reused for many levels. It may therefore be longer
        // than this level, and only its first m_size bytes are from this read.
        if (buffer.GetSize() < m_size) buffer.SetSize(m_size);
        ok = std::fread(buffer.GetData(), 1, static_cast<size_t>(m_size), file) == static_cast<size_t>(m_size);
    }
    std::fclose(file);
    return ok;
}

BOOL CRichiestaTexture::LoadRamToOpenGlEx(const CByteArray& pixels, int kind, int format, int components)
{
    // A loaded level is not replaced: the existing texture is kept, and the caller must unload it
    // before loading again.
    if (m_textureName != kNoTexture) {
        glBindTexture(GL_TEXTURE_2D, 0);
        return FALSE;
    }
    // The driver reads by the format: the bytes held must cover what it reads.
    const size_t have = static_cast<size_t>(pixels.GetSize());
    bool fits = false;
    if (kind == kPixelKindRaw) {
        const int bpp = BytesPerPixelOfFormat(format);
        // The product is taken in 64 bits so large sides cannot wrap: 256 x 256 at 3 bytes needs
        // 196608 bytes.
        fits = bpp > 0 && static_cast<uint64_t>(bpp) * m_width * m_height <= have;
    } else if (kind == kPixelKindS3TC) {
        fits = m_size > 0 && static_cast<size_t>(m_size) <= have;
    }
    auto compressed = kind == kPixelKindS3TC ? CGlExtensions::CompressedTexImage2DARB() : nullptr;
    // The sides are tested as well as the byte count, because two negative sides would multiply to
    // a plausible positive size.
    if (!fits || m_width <= 0 || m_height <= 0 || (kind == kPixelKindS3TC && !compressed)) {
        TraceError(0, "RichiestaTexture", "LoadRamToOpenGlEx", 0);
        glBindTexture(GL_TEXTURE_2D, 0);
        return FALSE;
    }
    GLuint name = 0;
    glGenTextures(1, &name);
    glBindTexture(GL_TEXTURE_2D, name);
    SetLevelParameters();
    ClearGlErrors();
    if (kind == kPixelKindRaw) {
        GLint alignment = 4;
        glGetIntegerv(GL_UNPACK_ALIGNMENT, &alignment);
        // The raw rows follow each other without padding, as the byte count above assumes.
        glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
        glTexImage2D(GL_TEXTURE_2D, 0, components, m_width, m_height, 0, static_cast<GLenum>(format),
                     GL_UNSIGNED_BYTE, pixels.GetData());
        glPixelStorei(GL_UNPACK_ALIGNMENT, alignment);
    } else {
        compressed(GL_TEXTURE_2D, 0, static_cast<GLenum>(format), m_width, m_height, 0, m_size, pixels.GetData());
    }
    glBindTexture(GL_TEXTURE_2D, 0);
    if (glGetError() != GL_NO_ERROR) {
        TraceError(0, "RichiestaTexture", "LoadRamToOpenGlEx", 0);
        // The name is stored only after a clean upload, so a failed one leaves the object as
        // unloaded as before.
        glDeleteTextures(1, &name);
        return FALSE;
    }
    m_textureName = name;
    return TRUE;
}

BOOL CRichiestaTexture::Bind(BOOL selectUnit0)
{
    if (m_textureName == kNoTexture) {
        TraceError(0, "RichiestaTexture", "Bind", 0);
        glBindTexture(GL_TEXTURE_2D, 0);
        return FALSE;
    }
    if (selectUnit0) {
        // Binding and enabling act on the active texture unit, so the unit has to be chosen first.
        // Without the entry point the current unit is used.
        if (auto active = CGlExtensions::ActiveTextureARB()) active(GL_TEXTURE0_ARB);
    }
    glBindTexture(GL_TEXTURE_2D, m_textureName);
    // The environment mode belongs to the texture unit, not to the texture, so it is set again at
    // each bind.
    SetLevelParameters();
    glEnable(GL_TEXTURE_2D);
    return TRUE;
}

BOOL CRichiestaTexture::UnLoadFromOpenGl()
{
    if (m_textureName == kNoTexture) return FALSE;
    glDeleteTextures(1, &m_textureName);
    m_textureName = kNoTexture;
    return TRUE;
}

BOOL CRichiestaTexture::GetImage(QzimageHandle image, int kind, int format, int components)
{
    if (m_path.IsEmpty() || m_size <= 0 || m_width <= 0 || m_height <= 0) return FALSE;
    CByteArray bytes;
    if (!LoadDiskToRamEx(bytes)) return FALSE;
    if (kind == kPixelKindRaw) {
        // Raw levels are taken as three bytes per pixel whatever format is passed: 64 x 64 needs
        // 12288 bytes. No OpenGL call is made on this path.
        if (static_cast<uint64_t>(m_width) * m_height * 3 > static_cast<uint64_t>(bytes.GetSize())) return FALSE;
        return Qzimage_CreateFromByte24(image, m_width, m_height, bytes.GetData());
    }
    if (kind != kPixelKindS3TC) return FALSE;
    // The driver decompresses: upload, read back as 24-bit rows, drop.
    if (!LoadRamToOpenGlEx(bytes, kind, format, components)) return FALSE;
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
    glBindTexture(GL_TEXTURE_2D, m_textureName);
    std::vector<uint8_t> rows(static_cast<size_t>(m_width) * m_height * 3);
    GLint alignment = 4;
    glGetIntegerv(GL_PACK_ALIGNMENT, &alignment);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    ClearGlErrors();
    glGetTexImage(GL_TEXTURE_2D, 0, GL_BGR_EXT, GL_UNSIGNED_BYTE, rows.data());
    const bool read = glGetError() == GL_NO_ERROR;
    glPixelStorei(GL_PACK_ALIGNMENT, alignment);
    glBindTexture(GL_TEXTURE_2D, 0);
    UnLoadFromOpenGl();
    return read && Qzimage_CreateFromByte24(image, m_width, m_height, rows.data());
}

BOOL CRichiestaTexture::WriteLevel(std::FILE* file, QzimageHandle image, int /*mode*/, int kind, int width,
                                   int height)
{
    // The compressed branch uploads the rows to a temporary texture, lets the driver compress them
    // and reads the blocks back. Nothing is written to the file until that has succeeded, but a
    // failing write can leave part of a level behind.
    if (!file || width <= 0 || height <= 0) return FALSE;
    std::vector<uint8_t> rows;
    if (kind == kPixelKindRaw) {
        if (!PackedRows(image, width, height, rows)) return FALSE;
        return WriteHeader(file, GL_BGR_EXT, 3, width, height) && WriteAll(file, rows.data(), rows.size());
    }
    if (kind != kPixelKindS3TC) return FALSE;
    const int maxSide = GetMaxTextureSize();
    if (width > maxSide || height > maxSide) return FALSE;
    if (!PackedRows(image, width, height, rows)) return FALSE;
    auto getCompressed = CGlExtensions::GetCompressedTexImageARB();
    if (!getCompressed) {
        CString text;
        text.Format(ViewerString(IDS_MISSING_EXTENSION), "TXTS3TC");
        Errors_Add(text);
        return FALSE;
    }
    GLuint name = 0;
    glGenTextures(1, &name);
    glBindTexture(GL_TEXTURE_2D, name);
    GLint alignment = 4;
    glGetIntegerv(GL_UNPACK_ALIGNMENT, &alignment);
    // Packed rows: levels narrower than four pixels have no row padding.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    ClearGlErrors();
    glTexImage2D(GL_TEXTURE_2D, 0, GL_COMPRESSED_RGBA_S3TC_DXT1_EXT, width, height, 0, GL_BGR_EXT,
                 GL_UNSIGNED_BYTE, rows.data());
    glPixelStorei(GL_UNPACK_ALIGNMENT, alignment);
    GLint compressedFlag = 0, format = 0, driverSize = 0;
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_COMPRESSED_ARB, &compressedFlag);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_INTERNAL_FORMAT, &format);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_COMPRESSED_IMAGE_SIZE_ARB, &driverSize);
    // The format is the one the driver reports, which may differ from the one requested. A DXT1
    // block of 4 x 4 pixels takes 8 bytes, the other S3TC formats 16.
    const int blockBytes =
        format == GL_COMPRESSED_RGB_S3TC_DXT1_EXT || format == GL_COMPRESSED_RGBA_S3TC_DXT1_EXT ? 8 : 16;
    const int64_t size = TextureDataSize(kPixelKindS3TC, 0, width, height, blockBytes);
    bool ok = glGetError() == GL_NO_ERROR && compressedFlag == 1 && size > 0;
    std::vector<uint8_t> blocks;
    if (ok) {
        // Room for what the driver says it will write, whichever is larger.
        blocks.resize(static_cast<size_t>(std::max<int64_t>(size, driverSize)));
        getCompressed(GL_TEXTURE_2D, 0, blocks.data());
        ok = glGetError() == GL_NO_ERROR;
    }
    glDeleteTextures(1, &name);
    glBindTexture(GL_TEXTURE_2D, 0);
    // The header records the driver's actual format, so a reader can pass it on for the upload.
    // Only the computed size is written, even when the buffer was made larger for the driver.
    return ok && WriteHeader(file, format, 34029, width, height) &&
           WriteAll(file, blocks.data(), static_cast<size_t>(size));
}
