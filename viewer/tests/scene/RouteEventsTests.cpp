// Route event commands: parsing, gradual fog and light, looping sounds on
// the audio device (SDL's dummy driver), images and messages over the view.
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "../ViewerTestSupport.h"
#include "scene/EnvironmentSettings.h"
#include "scene/FlyRoute.h"
#include "scene/Project.h"
#include "scene/RouteEvents.h"
#include "themes/EventOverlay.h"

using viewer_test::Image;
using viewer_test::MakeImage;

namespace {

// A short PCM WAV file: 8 kHz mono 8-bit, a square wave.
void WriteWav(const std::string& path, int samples = 800)
{
    // Integers go out as their in-memory bytes, so the header comes out in the little-endian order
    // WAV needs only on a little-endian host. The default 800 samples at 8 kHz last 0.1 s.
    std::ofstream out(path, std::ios::binary);
    auto u32 = [&](uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
    auto u16 = [&](uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
    out.write("RIFF", 4);
    // The RIFF size counts all that follows it: 4 bytes for WAVE, 24 for the fmt chunk, 8 for the
    // data header and one byte per sample, so 800 samples give 836.
    u32(36 + uint32_t(samples));
    out.write("WAVEfmt ", 8);
    u32(16);
    // The fmt fields must agree with each other: format 1 (PCM), 1 channel, 8000 samples per
    // second, 8000 bytes per second, 1 byte per frame, 8 bits per sample.
    u16(1);
    u16(1);
    u32(8000);
    u32(8000);
    u16(1);
    u16(8);
    out.write("data", 4);
    u32(uint32_t(samples));
    // The level flips every 10 samples, a period of 20, which is 400 Hz at 8 kHz. 8-bit WAV
    // samples are unsigned around 128, so 200 and 56 lie 72 to either side.
    for (int i = 0; i < samples; ++i) out.put(char((i / 10) % 2 ? 200 : 56));
}

// The playing sound belongs to the process and not to a CRouteEvents object, so the fixture has to
// end it after each test.
class RouteEvents : public viewer_test::GlTest {
protected:
    void SetUp() override
    {
        // The last argument 0 keeps a driver the environment already names. It is set before any
        // test body runs, ahead of the first sound.
        setenv("SDL_AUDIODRIVER", "dummy", 0);
        GlTest::SetUp();
    }
    void TearDown() override
    {
        // A looping sound would otherwise play on into the next test and show up in its
        // CurrentPath checks.
        routesound::Stop();
        GlTest::TearDown();
    }
};

}  // namespace

TEST(RouteEventParse, CommandsArgumentsAndFailures)
{
    // Names match in any letter case and spaces around arguments go. Surplus arguments are
    // dropped, as 0.9 is after FogDensity, while too few fail for ImageShow and MessageShow. An
    // empty last argument still counts, which is why the MessageShow ending in a comma passes. A
    // failed parse shows command -1 and no arguments.
    struct C {
        const char* text;
        bool ok;
        int command;
        const char* arguments;
    } cases[] = {
        {"fogdensity 0.5", true, 0, "0.5"},
        {"  FogDensity   0.5 ,  0.9 ", true, 0, "0.5"},
        {"FogDensity", true, 0, ""},
        {"ImageShow 10, 20", false, -1, ""},
        {"ImageShow 10 , 20 ,  logo.png", true, 4, "10,20,logo.png"},
        {"StopSound", true, 3, ""},
        {"StopSound now, please", true, 3, ""},
        {"SCENELIGHT 0.3", true, 1, "0.3"},
        {"MessageShow Hello, 1, 2, 255, 0, 0, 255, 12, ", true, 6, "Hello,1,2,255,0,0,255,12,"},
        {"MessageShow Hello, 1, 2", false, -1, ""},
        {"ThemeHide roads, x", true, 9, "roads,x"},
        {"Explode 3", false, -1, ""},
        {"", false, -1, ""},
        {"   ", false, -1, ""},
    };
    for (const C& c : cases) {
        // A new event per row keeps one row's command and arguments from showing up in the next.
        CRouteEvent e;
        EXPECT_EQ(e.Parse(c.text) != 0, c.ok) << c.text;
        EXPECT_EQ(e.m_nCommand, c.command) << c.text;
        EXPECT_STREQ(e.m_strArguments, c.arguments) << c.text;
    }
    CRouteEvent fog;
    ASSERT_TRUE(fog.Parse("FogDensity"));
    double d = -1;
    // A missing first argument reads as 0 and still succeeds; d starts at -1 to prove that it was
    // written. Index 1 is beyond what FogDensity takes and fails.
    EXPECT_TRUE(fog.GetDoubleArg(0, d));
    EXPECT_EQ(d, 0.0);
    EXPECT_FALSE(fog.GetDoubleArg(1, d));
    EXPECT_FALSE(fog.IsDiscrete());
    EXPECT_EQ(fog.GetType(), 1);

    CRouteEvent image;
    // Trimming applies around the commas only: the blank inside "a b.png" belongs to the name and
    // survives.
    ASSERT_TRUE(image.Parse("ImageShow 10 , 20 , a b.png"));
    int x = 0;
    CString name;
    EXPECT_TRUE(image.GetIntArg(1, x));
    EXPECT_EQ(x, 20);
    EXPECT_TRUE(image.GetStringArg(2, name));
    EXPECT_STREQ(name, "a b.png");
    EXPECT_FALSE(image.GetStringArg(3, name));
    EXPECT_TRUE(image.IsDiscrete());

    CRouteEvent none;
    // An event that never parsed anything reports type 11 and is not discrete, so it can be told
    // from a gradual one such as fog with type 1.
    EXPECT_EQ(none.GetType(), 11);
    EXPECT_FALSE(none.IsDiscrete());

    CRouteEvents set;
    // A command that does not parse is not stored, so the count below is 1 and not 2.
    EXPECT_FALSE(set.AddCommand("Nothing 1"));
    EXPECT_TRUE(set.AddCommand("PlaySound a.wav"));
    EXPECT_EQ(set.GetCommandCount(), 1);
}

TEST(RouteEventParse, InterpolationOfGradualCommands)
{
    CRouteEvent a, b, s, t;
    ASSERT_TRUE(a.Parse("FogDensity 0.2"));
    ASSERT_TRUE(b.Parse("FogDensity 0.8"));
    ASSERT_TRUE(s.Parse("SceneLight 0.5"));
    ASSERT_TRUE(t.Parse("StopSound"));
    double v = -1;
    // Linear between the two values by distance over length: 0.2 + (0.8 - 0.2) * 100 / 400 = 0.35.
    ASSERT_TRUE(InterpolateEventValue(a, b, 400, 100, v));
    EXPECT_NEAR(v, 0.35, 1e-12);
    ASSERT_TRUE(InterpolateEventValue(a, b, 0, 0, v));  // no length: the next value
    EXPECT_NEAR(v, 0.8, 1e-12);
    // Fog and light cannot be mixed: the call fails and also clears the output to 0, so a caller
    // cannot rely on v keeping its old value after a false.
    EXPECT_FALSE(InterpolateEventValue(a, s, 400, 100, v));
    EXPECT_EQ(v, 0.0);
    // Two equal commands without a numeric value succeed but leave the output alone, hence the
    // marker 7. True therefore does not promise that v was written.
    v = 7;
    EXPECT_TRUE(InterpolateEventValue(t, t, 400, 100, v));
    EXPECT_EQ(v, 7.0);
}

TEST_F(RouteEvents, FogFollowsTheSegmentAndDiscreteCommandsRunOnce)
{
    CEnvironmentSettings env;
    CRouteEvents active, here, next;
    ASSERT_TRUE(here.AddCommand("FogDensity 0.2"));
    ASSERT_TRUE(here.AddCommand("MessageShow Welcome, 10, 20, 255, 255, 0, 255, 14, "));
    ASSERT_TRUE(next.AddCommand("FogDensity 0.8"));
    // The arguments after the two point sets are the segment's length and the distance along it:
    // 250 of 1000 gives 0.2 + 0.6 * 0.25 = 0.35.
    ASSERT_TRUE(active.Execute(nullptr, &env, &here, &next, 1000, 250));
    EXPECT_NEAR(env.m_dFogDensity, 0.35, 1e-12);
    EXPECT_EQ(here.GetCommandCount(), 1);  // the message ran and left
    EXPECT_EQ(active.GetOverlayCount(), 1);
    // The same sets run again further along. Fog stayed in the point's set and now gives 0.5,
    // while the message, already taken out, does not add a second overlay.
    ASSERT_TRUE(active.Execute(nullptr, &env, &here, &next, 1000, 500));
    EXPECT_NEAR(env.m_dFogDensity, 0.5, 1e-12);
    EXPECT_EQ(active.GetOverlayCount(), 1);
    EXPECT_STREQ(active.GetOverlay(0)->m_strMessage, "Welcome");

    CRouteEvents hide;
    // The text is matched without regard to letter case. Hiding only starts the fade; the overlay
    // stays in the set until the fade has ended.
    ASSERT_TRUE(hide.AddCommand("MessageHide welcome"));
    active.Execute(nullptr, &env, &hide, nullptr, 10, 1);
    EXPECT_TRUE(active.GetOverlay(0)->m_bFadingOut);
    // Each call advances the fade by a step and drops overlays that are done. The limit of 200
    // turns a fade that never ends into a failed check instead of a hang.
    for (int k = 0; k < 200 && active.GetOverlayCount() > 0; ++k) active.RemoveExpiredImages();
    EXPECT_EQ(active.GetOverlayCount(), 0);
}

TEST_F(RouteEvents, SoundsResolveInTheProjectsFolderAndStopOnce)
{
    CProject project;
    project.m_strDataFolder = PathOf("Project").c_str();
    std::filesystem::create_directories(PathOf("Project/Sounds"));
    WriteWav(PathOf("Project/Sounds/engine.wav"));
    CRouteEvents active, point;
    // The folder "elsewhere" is never created, so the path as written leads nowhere and only its
    // file name can be found, in the project's Sounds folder.
    ASSERT_TRUE(point.AddCommand(("PlaySound " + PathOf("elsewhere/engine.wav")).c_str()));
    ASSERT_TRUE(active.Execute(&project, nullptr, &point, nullptr, 100, 0));
    EXPECT_STREQ(routesound::CurrentPath(), PathOf("Project/Sounds/engine.wav").c_str());
    // The command moved from the point to the active set. The point will not start it again, and
    // the active set keeps it so that PlaySounds can restart it.
    EXPECT_EQ(point.GetCommandCount(), 0);
    ASSERT_EQ(active.GetCommandCount(), 1);

    // 0 silences the device but keeps the sound command in the set, so a later 1 can resume it. A
    // second 0 finds nothing playing and answers false.
    EXPECT_TRUE(active.PlaySounds(0, &project));
    EXPECT_STREQ(routesound::CurrentPath(), "");
    EXPECT_FALSE(active.PlaySounds(0, &project));
    EXPECT_TRUE(active.PlaySounds(1, &project));
    EXPECT_STREQ(routesound::CurrentPath(), PathOf("Project/Sounds/engine.wav").c_str());

    // A second sound replaces the first in the set and on the device.
    WriteWav(PathOf("horn.wav"), 400);
    CRouteEvents other;
    // This file is outside the project's folders but its full path exists, so it is played from
    // there.
    ASSERT_TRUE(other.AddCommand(("PlaySound " + PathOf("horn.wav")).c_str()));
    active.Execute(&project, nullptr, &other, nullptr, 100, 0);
    EXPECT_STREQ(routesound::CurrentPath(), PathOf("horn.wav").c_str());
    ASSERT_EQ(active.GetCommandCount(), 1);

    // A file that is nowhere plays nothing; StopSound silences.
    CRouteEvents missing;
    ASSERT_TRUE(missing.AddCommand("PlaySound nowhere.wav"));
    ASSERT_TRUE(missing.AddCommand("StopSound"));
    active.Execute(&project, nullptr, &missing, nullptr, 100, 0);
    EXPECT_STREQ(routesound::CurrentPath(), "");
    // StopSound also removed the horn from the active set, not just from the device, so there is
    // nothing left to restart.
    EXPECT_EQ(active.GetCommandCount(), 0);
    EXPECT_FALSE(active.PlaySounds(1, &project));  // nothing in force

    // Not a WAV file: nothing plays and nothing breaks.
    std::ofstream(PathOf("bad.wav")) << "not a sound";
    EXPECT_FALSE(routesound::PlayLooping(PathOf("bad.wav").c_str()));
    EXPECT_STREQ(routesound::CurrentPath(), "");
}

TEST_F(RouteEvents, ImageShowDrawsAnOverlayAndImageHideFadesItOut)
{
    CProject project;
    project.m_strDataFolder = PathOf("Project").c_str();
    std::filesystem::create_directories(PathOf("Project/Images"));
    Image picture;
    MakeImage(picture.h, 16, 16, [](int, int) { return std::array<int, 3>{30, 200, 90}; });
    ASSERT_TRUE(Qzimage_Save(picture.h, PathOf("Project/Images/logo.png").c_str(), -1));

    CRouteEvents active, show;
    ASSERT_TRUE(show.AddCommand("ImageShow 8, 8, logo.png"));
    // An image that cannot be found adds no overlay, so the count after Execute is 1 for two
    // commands.
    ASSERT_TRUE(show.AddCommand("ImageShow 8, 8, absent.png"));
    active.Execute(&project, nullptr, &show, nullptr, 100, 0);
    ASSERT_EQ(active.GetOverlayCount(), 1);
    glClearColor(0, 0, 0, 1);
    // RemoveExpiredImages also draws the overlays and advances their fade. 80 frames are enough
    // for the fade-in to finish, and clearing before each one keeps a half-transparent picture
    // from building up over itself.
    for (int k = 0; k < 80; ++k) {
        glClear(GL_COLOR_BUFFER_BIT);
        active.RemoveExpiredImages();
    }
    // The picture, faded in, covers the pixels from (8, 8).
    unsigned char p[4];
    // The 16 pixel picture reaches from 8 to 23 on both axes, so (12, 12) is inside it and (2, 2)
    // outside. Green is checked because 200 stands out from the black background; the tolerance of
    // 3 leaves room for blending and rounding.
    glReadPixels(12, 12, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, p);
    EXPECT_NEAR(p[1], 200, 3);
    glReadPixels(2, 2, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, p);
    EXPECT_EQ(p[1], 0);

    CRouteEvents hide;
    ASSERT_TRUE(hide.AddCommand("ImageHide LOGO.PNG"));
    active.Execute(&project, nullptr, &hide, nullptr, 100, 0);
    ASSERT_EQ(active.GetOverlayCount(), 1);
    EXPECT_TRUE(active.GetOverlay(0)->m_bFadingOut);
    int frames = 0;
    while (active.GetOverlayCount() > 0 && frames < 200) {
        active.RemoveExpiredImages();
        ++frames;
    }
    EXPECT_EQ(active.GetOverlayCount(), 0);
    // More than 10 frames shows that the picture fades and does not vanish at once.
    EXPECT_GT(frames, 10);
    EXPECT_TRUE(active.RemoveAll());
}

TEST_F(RouteEvents, ARouteRunsItsPointsEventsWhilePlayed)
{
    CEnvironmentSettings env;
    CRouteEvents active;
    CFlyRoute route;
    for (double x : {0.0, 1000.0, 2000.0}) {
        CRoutePoint* p = route.AddPoint();
        p->x = x;
        p->z = 100;
        p->speed = 100;
    }
    route.GetPoint(1)->events.AddCommand("SceneLight 0.2");
    route.GetPoint(2)->events.AddCommand("SceneLight 0.6");
    ASSERT_TRUE(route.CreateCurve());
    route.RunEvents(1500, &env);  // no active set: nothing
    // Taken after the call without an active set, to have a value to compare with once the route's
    // end is tried.
    const double before = env.m_dSceneLight;
    route.SetActiveEvents(&active);
    // 1500 is halfway from the point at 1000 to the one at 2000: 0.2 + (0.6 - 0.2) * 0.5 = 0.4.
    route.RunEvents(1500, &env);
    EXPECT_NEAR(env.m_dSceneLight, 0.4, 1e-12);
    env.m_dSceneLight = before;
    route.RunEvents(2000, &env);  // at the end: nothing
    EXPECT_EQ(env.m_dSceneLight, before);
}
