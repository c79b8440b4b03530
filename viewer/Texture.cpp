/*
 * Turns image files, built-in bitmaps and open raster images into one OpenGL texture that the
 * object owns. Load splits on the extension: a "txc" file goes to LoadCompressed, which hands its
 * blocks to the driver unchanged, while other files, resources and bitmaps end in CreateFromImage.
 * There the pixels become 24-bit, may be resized, get alpha from a colour key and are uploaded.
 * m_textureName is -1 while there is no texture, and Delete has to run before Init, which only
 * forgets the name. Creating, binding and deleting need a current OpenGL context.
 */
#include "Texture.h"

#include <GL/glu.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <strings.h>
#include <vector>

#include "ConvolutionFilter.h"
#include "GlExtensions.h"
#include "TextureBuffer.h"
#include "TextureDrape.h"
#include "ViewerResources.h"

namespace {

// An image handle freed when it goes out of scope.
struct ScopedImage {
    QzimageHandle handle = Qzimage_New();
    ~ScopedImage()
    {
        if (handle >= 0) Qzimage_Delete(handle);
    }
};

// Only a dot after the last path separator counts: "a.txc/tile" has no extension here, while
// "a/tile.TXC" matches.
bool HasTxcExtension(const char* path)
{
    const char* dot = std::strrchr(path, '.');
    const char* slash = std::max(std::strrchr(path, '/'), std::strrchr(path, '\\'));
    return dot && (!slash || dot > slash) && strcasecmp(dot + 1, "txc") == 0;
}

}  // namespace

CTexture::CTexture() { Init(); }

CTexture::~CTexture() { Delete(); }

void CTexture::Init()
{
    m_fileName = "";
    m_textureName = -1;
    m_width = m_height = m_size = 0;
}

// Frees the texture but keeps the file name and sides, so callers that want an empty object call
// Init as well. FALSE means there was nothing to delete.
BOOL CTexture::Delete()
{
    if (m_textureName == -1) return FALSE;
    const auto name = static_cast<GLuint>(m_textureName);
    glDeleteTextures(1, &name);
    m_textureName = -1;
    return TRUE;
}

BOOL CTexture::Bind(GLint environmentMode)
{
    if (m_textureName == -1) return FALSE;
    glEnable(GL_TEXTURE_2D);
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, environmentMode);
    glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(m_textureName));
    return TRUE;
}

BOOL CTexture::Load(const char* path, int type, int kind, int red, int green, int blue, int tolerance)
{
    if (!path || !*path) return FALSE;
    // The type, kind, colour and tolerance arguments have no effect on a ".txc" file: its blocks
    // are uploaded as stored.
    if (HasTxcExtension(path)) {
        // A file that cannot be read as ".txc" leaves the object as it was.
        return LoadCompressed(path);
    }
    ScopedImage image;
    BOOL ok = image.handle >= 0 && Qzimage_Read(image.handle, path, -1) &&
              CreateFromImage(image.handle, type, kind, red, green, blue, tolerance);
    if (ok) {
        m_fileName = path;
    } else {
        Delete();
        Init();
    }
    return ok;
}

// Checks the 24-byte header and reads the blocks before it replaces the current texture. Failures
// up to that point leave the object unchanged; a failed upload leaves it empty.
BOOL CTexture::LoadCompressed(const char* path)
{
    FILE* file = std::fopen(path, "rb");
    if (!file) return FALSE;
    uint8_t header[24];
    const size_t got = std::fread(header, 1, sizeof header, file);
    std::fseek(file, 0, SEEK_END);
    const long length = std::ftell(file);
    if (got != sizeof header || ReadInt32(header) != 1 || ReadInt32(header + 4) != 4 || length < 24) {
        std::fclose(file);
        return FALSE;
    }
    const int format = ReadInt32(header + 8);
    const int width = ReadInt32(header + 16);
    const int height = ReadInt32(header + 20);
    const int blockBytes =
        format == GL_COMPRESSED_RGB_S3TC_DXT1_EXT || format == GL_COMPRESSED_RGBA_S3TC_DXT1_EXT ? 8 : 16;
    // Sides and length are checked before anything is allocated.
    const int maxSide = GetMaxTextureSize();
    // A 512 x 512 DXT1 image has 128 x 128 blocks of 8 bytes, 131072 in all. Bytes beyond that
    // size are allowed in the file and ignored.
    const int64_t size = TextureDataSize(kPixelKindS3TC, 0, width, height, blockBytes);
    if (width <= 0 || height <= 0 || width > maxSide || height > maxSide || size < 0 || size > length - 24) {
        std::fclose(file);
        return FALSE;
    }
    std::vector<uint8_t> data(static_cast<size_t>(size));
    std::fseek(file, 24, SEEK_SET);
    const bool complete = std::fread(data.data(), 1, data.size(), file) == data.size();
    std::fclose(file);
    if (!complete) return FALSE;

    Delete();
    GLuint name = 0;
    glGenTextures(1, &name);
    glBindTexture(GL_TEXTURE_2D, name);
    glTexParameterf(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameterf(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glTexParameterf(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    // Only level 0 is uploaded. OpenGL's default minifying filter expects mipmaps and would leave
    // the texture incomplete, so it has to be replaced.
    glTexParameterf(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexEnvf(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
    auto upload = CGlExtensions::CompressedTexImage2DARB();
    if (upload) {
        // Errors left by earlier calls are cleared first, so that the check after the upload sees
        // this upload's result alone.
        while (glGetError() != GL_NO_ERROR) {
        }
        upload(GL_TEXTURE_2D, 0, static_cast<GLenum>(format), width, height, 0, static_cast<GLsizei>(size),
               data.data());
    }
    if (!upload || glGetError() != GL_NO_ERROR) {
        glDeleteTextures(1, &name);
        glBindTexture(GL_TEXTURE_2D, 0);
        Init();
        return FALSE;
    }
    m_textureName = static_cast<GLint>(name);
    m_width = width;
    m_height = height;
    m_size = static_cast<int>(size);
    m_fileName = path;
    glBindTexture(GL_TEXTURE_2D, 0);
    return TRUE;
}

// Once loaded, the bitmap is freed here whether or not the texture was made. The file name ends up
// empty, since CreateFromImage clears it.
BOOL CTexture::LoadFromResource(int id, int type, int kind, int red, int green, int blue, int tolerance)
{
    VortanaBitmap* bitmap = LoadViewerBitmap(id);
    if (!bitmap) return FALSE;
    const BOOL ok = CreateFromBitmap(bitmap, type, kind, red, green, blue, tolerance);
    VortanaBitmapFree(bitmap);
    return ok;
}

BOOL CTexture::CreateFromBitmap(const VortanaBitmap* bitmap, int type, int kind, int red, int green, int blue,
                                int tolerance)
{
    if (!bitmap) return FALSE;
    ScopedImage image;
    const BOOL ok = image.handle >= 0 && Qzimage_CreateFromBitmap(image.handle, bitmap) &&
                    CreateFromImage(image.handle, type, kind, red, green, blue, tolerance);
    if (!ok) {
        Delete();
        Init();
    }
    return ok;
}

BOOL CTexture::CreateFromImage(QzimageHandle image, int type, int kind, int red, int green, int blue, int tolerance)
{
    if (image < 0) return FALSE;
    // From here on an early return leaves an empty object, not the previous texture.
    Delete();
    Init();
    int width = Qzimage_GetWidth(image);
    int height = Qzimage_GetHeight(image);
    if (width <= 0 || height <= 0) return FALSE;

    int tr = -1, tg = -1, tb = -1;
    const bool hasTransparent = Qzimage_GetTransparentColor(image, &tr, &tg, &tb) != 0;

    // Depth conversions work on a copy: the caller's image stays as it was.
    ScopedImage converted;
    QzimageHandle source = image;
    if (Qzimage_GetDepth(image) != 24) {
        if (converted.handle < 0 || !Qzimage_Copy(converted.handle, image)) return FALSE;
        // The depth is asked again after each step, so a 1-bit image passes through 8 bits to 24.
        // Other depths are refused.
        if (Qzimage_GetDepth(converted.handle) == 1) Qzimage_Conv1To8(converted.handle);
        if (Qzimage_GetDepth(converted.handle) == 8) Qzimage_Conv8To24(converted.handle);
        if (Qzimage_GetDepth(converted.handle) != 24) return FALSE;
        source = converted.handle;
    }

    ScopedImage resized;
    if (type == 0 || type == 1 || type == 3) {
        // The + 1 keeps a power of two in place: 256 asks for 257 and gets 256. A side of 384 asks
        // for 385, which is 127 from 512 and 129 from 256, so it grows to 512.
        const int w = NearestPowerOfTwo(width + 1);
        const int h = NearestPowerOfTwo(height + 1);
        if (w <= 0 || h <= 0) return FALSE;
        if (w != width || h != height) {
            if (resized.handle < 0 ||
                !ResizeImageFiltered(resized.handle, w, h, source, type == 3 ? 2 : 1, 0, -1, -1, -1) ||
                Qzimage_GetWidth(resized.handle) != w || Qzimage_GetHeight(resized.handle) != h)
                return FALSE;
            source = resized.handle;
            width = w;
            height = h;
        }
    }
    // rows points into the source image, so converted and resized must outlive the pixel loop.
    const unsigned char* rows = Qzimage_GetRawImage(source);
    const int stride = Qzimage_GetEffWidth(source);
    if (!rows || stride < width * 3) return FALSE;

    // Kind 1 stays opaque when the image has no transparent colour. The image's own colour is
    // matched exactly, as useT stays 0; the tolerance goes with the given colour only.
    int useR = -1, useG = -1, useB = -1, useT = 0;
    int components = 3;
    if (kind == 1 && hasTransparent) {
        components = 4;
        useR = tr, useG = tg, useB = tb;
    } else if (kind == 2) {
        components = 4;
        if (hasTransparent) useR = tr, useG = tg, useB = tb;
        else useR = red, useG = green, useB = blue, useT = tolerance;
    } else if (kind == 3) {
        components = 4;
        useR = red, useG = green, useB = blue, useT = tolerance;
    }

    // Rows are walked with the image's padded stride and packed for OpenGL.
    std::vector<uint8_t> pixels(static_cast<size_t>(width) * height * components);
    // Inclusive range per channel, cut to 0..255: red 250 with tolerance 10 matches 240..255. A
    // channel of -1 with tolerance 0 gives 0..-1, which no pixel meets.
    const int lo[3] = {std::max(useR - useT, 0), std::max(useG - useT, 0), std::max(useB - useT, 0)};
    const int hi[3] = {std::min(useR + useT, 255), std::min(useG + useT, 255), std::min(useB + useT, 255)};
    for (int y = 0; y < height; ++y) {
        const unsigned char* in = rows + static_cast<size_t>(y) * stride;
        uint8_t* out = pixels.data() + static_cast<size_t>(y) * width * components;
        for (int x = 0; x < width; ++x, in += 3, out += components) {
            if (components == 3) {
                std::memcpy(out, in, 3);
                continue;
            }
            // The raw pixels are stored blue first, which is why the upload names a BGR format and
            // needs no swap.
            const int b = in[0], g = in[1], r = in[2];
            if (r >= lo[0] && r <= hi[0] && g >= lo[1] && g <= hi[1] && b >= lo[2] && b <= hi[2]) {
                out[0] = out[1] = out[2] = out[3] = 0;
            } else {
                out[0] = in[0];
                out[1] = in[1];
                out[2] = in[2];
                out[3] = 255;
            }
        }
    }

    GLuint name = 0;
    glGenTextures(1, &name);
    glBindTexture(GL_TEXTURE_2D, name);
    const GLint wrap = components == 4 ? GL_CLAMP_TO_EDGE : GL_REPEAT;
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, wrap);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, wrap);
    GLint alignment = 4;
    glGetIntegerv(GL_UNPACK_ALIGNMENT, &alignment);
    // Packed rows need not be multiples of 4 bytes: 101 pixels of 3 bytes make 303, and an
    // alignment of 4 would step 304. The old setting is put back afterwards, as the whole context
    // shares it.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    const GLenum format = components == 4 ? GL_BGRA_EXT : GL_BGR_EXT;
    static const GLint kMag[4] = {GL_NEAREST, GL_LINEAR, GL_LINEAR, GL_LINEAR};
    static const GLint kMin[4] = {GL_NEAREST, GL_NEAREST, GL_LINEAR_MIPMAP_NEAREST, GL_LINEAR_MIPMAP_LINEAR};
    const int t = std::clamp(type, 0, 3);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, kMag[t]);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, kMin[t]);
    if (t <= 1)
        glTexImage2D(GL_TEXTURE_2D, 0, components, width, height, 0, format, GL_UNSIGNED_BYTE, pixels.data());
    else
        gluBuild2DMipmaps(GL_TEXTURE_2D, components, width, height, format, GL_UNSIGNED_BYTE, pixels.data());
    glPixelStorei(GL_UNPACK_ALIGNMENT, alignment);
    m_textureName = static_cast<GLint>(name);
    m_width = width;
    m_height = height;
    // Counts the base level only, without the mipmaps of types 2 and 3. The new texture is still
    // bound on return.
    m_size = width * height * components;
    return TRUE;
}
