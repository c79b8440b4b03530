// The weather of a project: clouds, rain and snow areas and lightning
// flashes read from "Environment/Meteo.txt" and drawn on every frame, the
// drops and flakes falling as they are drawn. The lists are process-wide:
// every viewer of the process draws the same weather.
#pragma once

#include <array>
#include <memory>
#include <vector>

#include "Texture.h"

using BOOL = int;

class CSceneExtents;

struct CMeteoCloud {
    double m_Center[3] = {0, 0, 0};
    double m_DimX = 0, m_DimZ = 0;
    double m_dSquaredDistance = 0;
    CTexture m_Texture;
};

struct CMeteoRain {
    double m_Center[3] = {0, 0, 0};
    double m_DimX = 0, m_DimY = 0;
    CTexture m_Texture;
    std::vector<std::array<double, 3>> m_Drops;
    double m_DropDimX = 0, m_DropDimZ = 0, m_Speed = 0;

    // Moves every drop one frame down (back to the top once on the ground)
    // and draws it.
    void Fall(double scale, const double origin[3], double tilt);
};

struct CMeteoSnow : CMeteoRain {
    void Draw(double scale, const double origin[3]);
};

struct CMeteoLightening {
    double m_Center[3] = {0, 0, 0};
    double m_DimX = 0, m_DimZ = 0;
    double m_dSquaredDistance = 0;
    CTexture m_Textures[5];
    int32_t m_nFrameToWait = 0;
    int32_t m_nFrame = 0;
};

struct CMeteoLists {
    std::vector<std::unique_ptr<CMeteoCloud>> clouds;
    std::vector<std::unique_ptr<CMeteoRain>> rains;
    std::vector<std::unique_ptr<CMeteoSnow>> snows;
    std::vector<std::unique_ptr<CMeteoLightening>> flashes;
};
// The process-wide lists.
CMeteoLists& MeteoLists();

// A double between a and b from the platform's 15-bit generator.
double RandomBetween(double a, double b);
// Reads "<project folder>/Environment/Meteo.txt" after dropping the weather.
void LoadMeteo(const char* projectFolder);
void FreeMeteo();
// Draws and moves the weather with the scene light, the camera in world
// coordinates; nothing at all (no OpenGL call) when there is no weather.
BOOL DrawMeteo(const CSceneExtents& frame, double light, const double position[3]);
// One textured quad facing the viewer about the vertical, tilted by the
// angle in degrees; the caller has bound the texture.
void DrawBillboard(const float center[3], float width, float height, float tilt);

// The most drops of all rain and snow areas together: an area whose drops
// would pass it is skipped.
constexpr long kMaxMeteoDrops = 1000000;
