// One item a route event shows over the view: an image and a message, each
// fading in while shown and fading out once the owner says its time is over.
#pragma once

#include <memory>

#include "CString.h"
#include "Texture.h"
#include "themes/GlFont.h"

using BOOL = int;

class CEventOverlay {
public:
    CEventOverlay() = default;
    ~CEventOverlay();
    CEventOverlay(const CEventOverlay&) = delete;
    CEventOverlay& operator=(const CEventOverlay&) = delete;

    // The image at (x, y) pixels from the lower left corner; its own
    // transparent colour, else black, is see-through. FALSE when it does
    // not load.
    BOOL LoadImage(const char* path, int x, int y);
    // An empty face is "Arial". TRUE.
    BOOL SetMessage(const char* text, int x, int y, int red, int green, int blue, int alpha, int height,
                    const char* face);
    // Draws the image, then the message; FALSE once the fade-out is over.
    BOOL Draw();

    CTexture m_Image;
    int m_nAlpha = 0;
    std::unique_ptr<CGlFont> m_pFont;
    CString m_strMessage;
    unsigned char m_Red = 255, m_Green = 255, m_Blue = 255, m_Alpha = 255;
    int m_nX = 0, m_nY = 0;
    int m_bFadingOut = 0;
    int m_bFinished = 0;

private:
    BOOL DrawImage();
    BOOL DrawMessage();
};
