/*
 * Decides whether an OpenGL context meets the viewer's needs, keeping the making of the context
 * apart from the rules on its texts. CheckOpenGL runs a source such as QtContextStrings and hands
 * its strings to CheckOpenGLStrings, so the rules also work on strings from elsewhere. An empty
 * source counts as having no context.
 */
#include "CheckOpenGL.h"

#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QSurfaceFormat>

#include <cstdio>

namespace {

QSurfaceFormat WantedFormat(int depth)
{
    QSurfaceFormat f;
    f.setRenderableType(QSurfaceFormat::OpenGL);
    f.setProfile(QSurfaceFormat::CompatibilityProfile);
    f.setSwapBehavior(QSurfaceFormat::DoubleBuffer);
    f.setRedBufferSize(8);
    f.setGreenBufferSize(8);
    f.setBlueBufferSize(8);
    f.setAlphaBufferSize(8);
    f.setDepthBufferSize(depth);
    return f;
}

}  // namespace

OpenGLCheck CheckOpenGLStrings(const GlContextStrings& s)
{
    OpenGLCheck c;
    if (!s.current) return c;
    int major = 0, minor = 0;
    // "1.4 x" gives 14 and passes, "0.9" gives 9 and fails, and a text that does not begin with
    // two numbers fails as well.
    if (!s.version.empty() && std::sscanf(s.version.c_str(), "%d.%d", &major, &minor) == 2 &&
        major * 10 + minor > 9)
        c.openGL = true;
    // With an empty extension text the result has extensions false but nothing listed in missing.
    if (!c.openGL || s.extensions.empty()) return c;
    const bool s3tc = s.extensions.find("GL_EXT_texture_compression_s3tc") != std::string::npos;
    const bool arbCompression = s.extensions.find("ARB_texture_compression") != std::string::npos;
    const bool multitexture = s.extensions.find("GL_ARB_multitexture") != std::string::npos;
    if (s3tc && arbCompression && multitexture) {
        c.extensions = true;
        return c;
    }
    std::string missing;
    if (!s3tc) missing += "GL_EXT_texture_compression_s3tc ";
    if (!arbCompression) missing += " ARB_texture_compression ";
    if (!multitexture) missing += " GL_ARB_multitexture ";
    c.missing = missing.c_str();
    return c;
}

OpenGLCheck CheckOpenGL(const GlContextSource& source)
{
    return CheckOpenGLStrings(source ? source() : GlContextStrings{});
}

GlContextStrings QtContextStrings()
{
    GlContextStrings s;
    QOpenGLContext context;
    context.setFormat(WantedFormat(32));
    if (!context.create()) return s;
    // The second request is made only when the first yields under 24 bits; whatever depth it then
    // gets is accepted.
    if (context.format().depthBufferSize() < 24) {
        context.setFormat(WantedFormat(24));
        if (!context.create()) return s;
    }
    QOffscreenSurface surface;
    surface.setFormat(context.format());
    surface.create();
    if (!surface.isValid() || !context.makeCurrent(&surface)) return s;
    s.current = true;
    QOpenGLFunctions* f = context.functions();
    // The strings belong to the driver and are copied while the context is current; a null answer
    // leaves the field empty.
    if (const GLubyte* v = f->glGetString(GL_VERSION)) s.version = reinterpret_cast<const char*>(v);
    if (const GLubyte* e = f->glGetString(GL_EXTENSIONS)) s.extensions = reinterpret_cast<const char*>(e);
    context.doneCurrent();
    return s;
}

CString MissingExtensionsMessage(const OpenGLCheck& check)
{
    CString text;
    text.Format(kMissingExtensionsFormat, check.missing.c_str());
    return text;
}
