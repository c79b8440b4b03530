// Extensions, the capability snapshot, the headless surface and the pbuffer:
// against llvmpipe through surfaceless EGL, and against a driver whose
// capabilities the test chooses.
#include <cstring>
#include <map>
#include <string>

#include "EglSurface.h"
#include "EglSurfaceless.h"
#include "GlEnableState.h"
#include "Pbuffer.h"
#include "ViewerStrings.h"
#include "ViewerTestSupport.h"

namespace {

using viewer_test::GlTest;
using viewer_test::Image;

// --- Extension table ---------------------------------------------------------

TEST_F(GlTest, LlvmpipeOffersCompressedTexturesAndMultitexture)
{
    EXPECT_NE(CGlExtensions::GetCompressedTexImageARB(), nullptr);
    EXPECT_NE(CGlExtensions::GetSlot(CGlExtensions::kCompressedTexImage2D), nullptr);
    EXPECT_NE(CGlExtensions::ActiveTextureARB(), nullptr);
    EXPECT_NE(CGlExtensions::MultiTexCoord2fARB(), nullptr);
    EXPECT_NE(CGlExtensions::ClientActiveTextureARB(), nullptr);
    // This needs both the compressed-texture slots and the multitexture slots to be filled; either
    // group alone gives FALSE, as the cases of the next test show.
    EXPECT_TRUE(CGlExtensions::IsAvailable());
    // Slots 1 to 11 stay null even on a driver that fills the later ones, so code that calls
    // through a slot must check it first.
    for (int slot = 1; slot <= 11; ++slot) EXPECT_EQ(CGlExtensions::GetSlot(slot), nullptr) << slot;
    EXPECT_FALSE(GetGlVersion().IsEmpty());
}

// A driver that knows every entry point except the ones named "missing".
std::string g_missing;
// Only the address matters: the tests compare slots with null and never call through them.
void FakeEntry() {}
// The search runs for the requested name inside g_missing, so one string can list several names.
// It also means that a name contained in a listed one counts as missing. With g_missing empty,
// every real name resolves.
GlProc FakeLookup(const char* name)
{
    return g_missing.find(name) != std::string::npos ? nullptr : &FakeEntry;
}

// One row of input with its expected outcome. The s3tc flag stands for slots 12 and 13 together,
// multitexture for slots 14 to 16; a group is expected to be filled or empty as a whole.
struct ExtensionCase {
    const char* extensions;
    const char* missing;
    // The expected return value says whether there was an extension string to read, not whether a
    // slot was filled: the row with only GL_ARB_texture_compression returns TRUE and leaves both
    // groups empty.
    BOOL init;
    bool s3tc;
    bool multitexture;
};

TEST(GlExtensions, SlotsFollowTheExtensionStringAndTheEntryPoints)
{
    const ExtensionCase cases[] = {
        {"GL_EXT_texture_compression_s3tc GL_ARB_texture_compression GL_ARB_multitexture", "", TRUE, true, true},
        // S3TC without the compression extension leaves slots 12 and 13 empty.
        {"GL_EXT_texture_compression_s3tc GL_ARB_multitexture", "", TRUE, false, true},
        // A missing client-active entry point empties all three multitexture slots.
        {"GL_EXT_texture_compression_s3tc GL_ARB_texture_compression GL_ARB_multitexture",
         "glClientActiveTextureARB", TRUE, true, false},
        {"GL_ARB_texture_compression", "", TRUE, false, false},
        {"", "", FALSE, false, false},
        {nullptr, "", FALSE, false, false},
    };
    // The lookup and the slot table are shared by the whole process, so the test puts both back at
    // its end. Otherwise later tests could find FakeEntry behind a slot.
    SetGlProcAddress(&FakeLookup);
    for (const ExtensionCase& c : cases) {
        // Multitexture slots outlive an init that does not mention their extension, so without
        // this call one row's slots could show up in the next.
        CGlExtensions::Clear();
        // Must be set before InitFromString, because the missing names take effect when the entry
        // points are looked up.
        g_missing = c.missing;
        SCOPED_TRACE(c.extensions ? c.extensions : "(null)");
        EXPECT_EQ(CGlExtensions::InitFromString(c.extensions), c.init);
        EXPECT_EQ(CGlExtensions::GetSlot(12) != nullptr, c.s3tc);
        EXPECT_EQ(CGlExtensions::GetSlot(13) != nullptr, c.s3tc);
        for (int slot = 14; slot <= 16; ++slot) EXPECT_EQ(CGlExtensions::GetSlot(slot) != nullptr, c.multitexture);
        EXPECT_EQ(CGlExtensions::IsAvailable(), c.s3tc && c.multitexture ? TRUE : FALSE);
    }
    SetGlProcAddress(nullptr);
    CGlExtensions::Clear();
}

// The two groups behave differently on a second init: slot 12 is emptied when its extensions are
// absent, while slot 14 keeps its earlier pointer. Only Clear is used here to start from an empty
// table.
TEST(GlExtensions, MultitextureSlotsSurviveAnInitWithoutTheirExtension)
{
    SetGlProcAddress(&FakeLookup);
    g_missing.clear();
    CGlExtensions::Clear();
    CGlExtensions::InitFromString("GL_ARB_multitexture GL_EXT_texture_compression_s3tc GL_ARB_texture_compression");
    CGlExtensions::InitFromString("GL_EXT_other");
    EXPECT_EQ(CGlExtensions::GetSlot(12), nullptr);
    EXPECT_NE(CGlExtensions::GetSlot(14), nullptr);
    SetGlProcAddress(nullptr);
    CGlExtensions::Clear();
}

// --- Capability snapshot -----------------------------------------------------

TEST_F(GlTest, EnableStateRestoresWhatWasSaved)
{
    glDisable(GL_TEXTURE_2D);
    glEnable(GL_BLEND);
    glEnable(GL_LIGHT3);
    // The snapshot has to hold disabled capabilities as well as enabled ones: texturing is off at
    // this point, blending and light 3 are on, and each is then flipped.
    CGlEnableState::Save();
    glEnable(GL_TEXTURE_2D);
    glDisable(GL_BLEND);
    glDisable(GL_LIGHT3);
    // Fog was not touched before Save, so Restore must bring back its default, which is off.
    glEnable(GL_FOG);
    CGlEnableState::Restore();
    EXPECT_FALSE(glIsEnabled(GL_TEXTURE_2D));
    EXPECT_TRUE(glIsEnabled(GL_BLEND));
    EXPECT_TRUE(glIsEnabled(GL_LIGHT3));
    EXPECT_FALSE(glIsEnabled(GL_FOG));
    // An enum the context does not accept would leave GL_INVALID_ENUM here, so this also checks
    // the capability table against the driver.
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    EXPECT_EQ(CGlEnableState::GetCapability(0), static_cast<GLenum>(GL_AUTO_NORMAL));
    EXPECT_EQ(CGlEnableState::GetCapability(48), static_cast<GLenum>(GL_TEXTURE_GEN_T));
}

// --- Headless surface --------------------------------------------------------

TEST(EglSurface, DrawsAndReadsBackInBlueGreenRedOrder)
{
    CEglSurface surface;
    std::string error;
    ASSERT_TRUE(surface.Create(40, 30, 24, &error)) << error;
    EXPECT_EQ(surface.GetWidth(), 40);
    EXPECT_EQ(surface.GetHeight(), 30);
    EXPECT_NE(GetGlProcAddress("glCompressedTexImage2DARB"), nullptr) << "the surface installs its lookup";
    glClearColor(1.0f, 0.5f, 0.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    surface.Present();
    std::vector<uint8_t> bgr;
    ASSERT_TRUE(surface.ReadPixels(0, 0, 40, 30, bgr));
    // Three bytes per pixel with no gaps: 40 x 30 x 3 = 3600.
    ASSERT_EQ(bgr.size(), 40u * 30u * 3u);
    EXPECT_EQ(bgr[0], 0);
    // 0.5 x 255 is 127.5, which a driver may round either way, hence the tolerance of 1.
    EXPECT_NEAR(bgr[1], 128, 1);
    EXPECT_EQ(bgr[2], 255);
    // Columns 30 to 49 run past the width of 40, and the read is refused as a whole instead of
    // being clipped.
    EXPECT_FALSE(surface.ReadPixels(30, 0, 20, 10, bgr)) << "outside the surface";
    // Release only detaches the context from the thread; the surface keeps it and can be made
    // current again.
    surface.Release();
    EXPECT_EQ(vortana::egl::CurrentContext(), nullptr);
    EXPECT_TRUE(surface.MakeCurrent());
}

// --- Pbuffer -----------------------------------------------------------------

// A driver whose formats and sizes the test chooses.
class FakeDriver : public IPbufferDriver {
public:
    bool pbuffers = true;
    bool current = true;
    int currentDepth = 24;
    std::vector<int> depthsOffered{24};
    // Records each requested depth in order, which is how the tests see whether a retry took
    // place.
    std::vector<int> asked;
    int maxSide = 4096;
    bool makeCurrentWorks = true;
    // Counts pbuffers and contexts together, so a complete create adds 2 and a full cleanup
    // returns to 0.
    int live = 0;

    bool HasPbufferSupport() override { return pbuffers; }
    bool HasCurrentContext() override { return current; }
    // Takes the first offered depth that is at least the requested one and encodes it in a made-up
    // handle, such as 0x118 for 24. The handle is only a non-null token and must not be
    // dereferenced.
    void* ChoosePixelFormat(int depthBits) override
    {
        asked.push_back(depthBits);
        for (int d : depthsOffered)
            if (d >= depthBits) return reinterpret_cast<void*>(static_cast<intptr_t>(0x100 + d));
        return nullptr;
    }
    int GetCurrentDepthBits() override { return currentDepth; }
    // An oversized request fails before live is raised, so nothing has to be destroyed for it. The
    // address of a member serves as a unique non-null handle.
    void* CreatePbuffer(void*, int width, int height) override
    {
        if (width > maxSide || height > maxSide) return nullptr;
        ++live;
        m_w = width;
        m_h = height;
        return &m_w;
    }
    void DestroyPbuffer(void*) override { --live; }
    void* CreateContext(void*) override { ++live; return &m_h; }
    void DestroyContext(void*) override { --live; }
    bool MakeCurrent(void*, void*) override { return makeCurrentWorks; }
    void ReleaseCurrent() override {}
    bool QuerySize(void*, int* width, int* height) override
    {
        *width = m_w;
        *height = m_h;
        return true;
    }

private:
    int m_w = 0, m_h = 0;
};

struct PbufferCase {
    const char* name;
    std::function<void(FakeDriver&)> setup;
    int width, height, depth;
    // Any other value is the ViewerString number of the expected error text.
    int expectedString;  // 0: success
    // Empty when creation must fail before any pixel format is requested.
    std::vector<int> expectedAsks;
    int expectedDepth;
};

TEST(Pbuffer, CapabilityCasesGiveTheirTexts)
{
    // A second request is expected only when the wanted depth exceeds that of the current context:
    // 24 on a 16-bit context asks for 24, then 16. Asking for 16 on 16, or 24 on 32, gives up
    // after one try.
    const PbufferCase cases[] = {
        {"no pbuffer extensions", [](FakeDriver& d) { d.pbuffers = false; }, 64, 64, 24, 203, {}, 0},
        {"no current context", [](FakeDriver& d) { d.current = false; }, 64, 64, 24, 204, {}, 0},
        {"24 on a 16-bit context retries with 16",
         [](FakeDriver& d) { d.currentDepth = 16; d.depthsOffered = {16}; }, 64, 64, 24, 0, {24, 16}, 16},
        {"16 without a format fails at once", [](FakeDriver& d) { d.currentDepth = 16; d.depthsOffered = {}; }, 64,
         64, 16, 205, {16}, 0},
        {"the retry finds nothing either", [](FakeDriver& d) { d.currentDepth = 16; d.depthsOffered = {}; }, 64, 64,
         24, 205, {24, 16}, 0},
        {"a deeper context gives no retry", [](FakeDriver& d) { d.currentDepth = 32; d.depthsOffered = {}; }, 64, 64,
         24, 205, {24}, 0},
        {"too large", [](FakeDriver&) {}, 5000, 5000, 24, 206, {24}, 0},
        {"cannot be made current", [](FakeDriver& d) { d.makeCurrentWorks = false; }, 64, 64, 24, 206, {24}, 0},
        {"plain success", [](FakeDriver&) {}, 640, 480, 24, 0, {24}, 24},
    };
    for (const PbufferCase& c : cases) {
        SCOPED_TRACE(c.name);
        FakeDriver driver;
        c.setup(driver);
        {
            // The inner scope destroys the pbuffer while the driver still exists, so the live
            // count after it covers the destructor's cleanup.
            CPbuffer pbuffer(&driver);
            // Starts non-empty to prove that a successful Create clears the text.
            CString error = "old text";
            const BOOL ok = pbuffer.Create(c.width, c.height, c.depth, error);
            EXPECT_EQ(ok, c.expectedString == 0 ? TRUE : FALSE);
            EXPECT_STREQ(error, c.expectedString ? ViewerString(c.expectedString) : "");
            EXPECT_EQ(driver.asked, c.expectedAsks);
            EXPECT_EQ(pbuffer.GetDepthBits(), c.expectedDepth);
            if (ok) {
                EXPECT_EQ(pbuffer.GetWidth(), c.width);
                EXPECT_EQ(pbuffer.GetHeight(), c.height);
            } else {
                EXPECT_FALSE(pbuffer.IsValid());
                EXPECT_EQ(driver.live, 0) << "a failed create leaves nothing behind";
            }
        }
        EXPECT_EQ(driver.live, 0);
    }
}

TEST(Pbuffer, TextsAreTheViewerOwn)
{
    // The two escaped bytes are the UTF-8 form of an accented e, so the texts are compared as
    // UTF-8.
    EXPECT_STREQ(ViewerString(206),
                 "La scheda hardware non \xC3\xA8 in grado di creare il Pbuffer della dimensione richiesta");
    EXPECT_STREQ(ViewerString(205), "La scheda hardware non dispone di un pixel format adatto alle richieste");
}

TEST_F(GlTest, EglPbufferDrawsAndReadsBackBottomRowFirstInBlueGreenRed)
{
    CPbuffer pbuffer;
    CString error;
    ASSERT_TRUE(pbuffer.Create(640, 480, 24, error)) << error.c_str();
    EXPECT_STREQ(error, "");
    EXPECT_EQ(pbuffer.GetWidth(), 640);
    EXPECT_EQ(pbuffer.GetHeight(), 480);
    EXPECT_EQ(pbuffer.GetDepthBits(), 24);
    // The pbuffer's own context is current: draw the upper half in a colour
    // whose red and blue differ, over a dark clear colour.
    glViewport(0, 0, 640, 480);
    glClearColor(0.0f, 0.0f, 0.2f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    // With both matrices at identity the vertices are clip coordinates, so y from 0 to 1 covers
    // rows 240 to 479.
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    glColor3ub(200, 100, 30);
    glBegin(GL_QUADS);
    glVertex2f(-1, 0);
    glVertex2f(1, 0);
    glVertex2f(1, 1);
    glVertex2f(-1, 1);
    glEnd();
    glFinish();

    Image image;
    ASSERT_TRUE(Qzimage_Create(image.h, 640, 480, 24));
    ASSERT_TRUE(pbuffer.ReadPixelsToImage(image.h));
    // 640 x 480 x 3 = 921600 bytes. The size is read through a static call, so the buffer is
    // shared and not tied to one pbuffer.
    EXPECT_EQ(CPbuffer::GetReadBufferSize(), 921600u);
    const unsigned char* raw = Qzimage_GetRawImage(image.h);
    const int stride = Qzimage_GetEffWidth(image.h);
    // Stored row 0 is the bottom row: the clear colour, as blue, green, red.
    EXPECT_EQ(raw[0], 51);
    EXPECT_EQ(raw[1], 0);
    EXPECT_EQ(raw[2], 0);
    const unsigned char* top = raw + static_cast<size_t>(479) * stride;
    EXPECT_EQ(top[0], 30);
    EXPECT_EQ(top[1], 100);
    EXPECT_EQ(top[2], 200);
    // PixelAt counts rows from the top and returns red, green, blue, so row 10 lies in the quad
    // although stored row 10 holds the clear colour.
    EXPECT_EQ(viewer_test::PixelAt(image.h, 10, 10), (std::array<int, 3>{200, 100, 30}));

    // A smaller read keeps the buffer as large as it grew.
    Image small;
    ASSERT_TRUE(Qzimage_Create(small.h, 16, 8, 24));
    EXPECT_TRUE(pbuffer.ReadPixelsToImage(small.h));
    EXPECT_EQ(CPbuffer::GetReadBufferSize(), 921600u);

    EXPECT_FALSE(pbuffer.ReadPixelsToImage(-1));
    // Release leaves the thread without a context instead of bringing back the fixture's, so the
    // test makes that one current itself at the end.
    pbuffer.Release();
    EXPECT_EQ(vortana::egl::CurrentContext(), nullptr) << "no context is current after Release";
    EXPECT_FALSE(pbuffer.ReadPixelsToImage(small.h)) << "no pbuffer";
    EXPECT_TRUE(m_context->MakeCurrent());
}

TEST_F(GlTest, EglPbufferRefusesSidesAboveTheDriverMaximum)
{
    CPbuffer pbuffer;
    CString error;
    EXPECT_FALSE(pbuffer.Create(5000, 5000, 24, error));
    EXPECT_STREQ(error, ViewerString(206));
    // Unlike Release, a failed Create must not leave the caller without a context.
    EXPECT_NE(vortana::egl::CurrentContext(), nullptr) << "the caller's context stays current";
}

TEST_F(GlTest, EglPbufferRetriesWithTheDepthOfTheCurrentContext)
{
    GLint depth = 0;
    glGetIntegerv(GL_DEPTH_BITS, &depth);
    // The fallback below is only meaningful if the fixture's context really has 24 depth bits, so
    // the test stops here otherwise.
    ASSERT_EQ(depth, 24);
    CPbuffer pbuffer;
    CString error;
    // No configuration has 48 depth bits: the request falls back to the 24
    // bits of the current context.
    ASSERT_TRUE(pbuffer.Create(32, 32, 48, error)) << error.c_str();
    // The reported depth is the one obtained by the retry, not the 48 that was requested.
    EXPECT_EQ(pbuffer.GetDepthBits(), 24);
}

}  // namespace
