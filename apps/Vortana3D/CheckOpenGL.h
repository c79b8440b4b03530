// The launcher's one check that the graphics driver can run the 3D view:
// an OpenGL context of the kind the viewer asks for, its version, and three
// extensions the viewer cannot do without.
#pragma once

#include <functional>
#include <string>

#include "CString.h"

constexpr const char* kNoOpenGLMessage =
    "Le impostazioni correnti non consentono l'utilizzo\ndelle librerie grafiche 3D OpenGL.\n"
    "La scheda grafica presente potrebbe non avere correttamente installati\ni driver OpenGL oppure non "
    "disporre di funzionalità 3D.\n";
// "%s" takes the list of missing extensions.
constexpr const char* kMissingExtensionsFormat =
    "La scheda grafica non supporta alcune estensioni di OpenGL\nnecessarie per l'esecuzione "
    "dell'applicazione!\n( %s)";

// What a context source reports: whether a context was made current, and
// its version and extension texts.
struct GlContextStrings {
    bool current = false;
    std::string version;
    std::string extensions;
};
// Makes a context, reads the two texts and lets the context go.
using GlContextSource = std::function<GlContextStrings()>;

struct OpenGLCheck {
    bool openGL = false;
    bool extensions = false;
    CString missing;  // e.g. "GL_EXT_texture_compression_s3tc  ARB_texture_compression "
};

// The rules on the texts of one context.
OpenGLCheck CheckOpenGLStrings(const GlContextStrings& strings);
OpenGLCheck CheckOpenGL(const GlContextSource& source);

// The program's source: a Qt context, compatibility profile, RGBA 8 bits,
// double-buffered, 32 depth bits (24 when the driver gives fewer), current
// on an off-screen surface.
GlContextStrings QtContextStrings();

// The warning texts for a check (empty when there is nothing to say).
CString MissingExtensionsMessage(const OpenGLCheck& check);
