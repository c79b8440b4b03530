// ECW images (type code 10, extension "ecw"), read only. The file, or an
// "ecwp://" stream from an image server, stays open in a decoder view and
// serves drawing and pixel requests on demand. Streams are redrawn while
// their data arrive, with progress messages to the host's main window; a
// newer drawing by the host (its display counter changes) ends an older one.
#pragma once

#include <memory>
#include <vector>

#include "OnDemandDecoders.h"
#include "QzimageFormat.h"

namespace qzimage {

// The host hooks every ECW drawing reads (process-wide, set by the exports).
struct EcwHostHooks {
    VortanaWindow mainFrame = nullptr;
    int* displayCounter = nullptr;  // null: an internal counter that stays 0
    int pumpMessages = 1;
};
EcwHostHooks& EcwHooks();

// Message numbers sent to the main window while a stream is drawn.
constexpr unsigned kEcwMessageStart = 0x83F2;
constexpr unsigned kEcwMessageProgress = 0x83F3;
constexpr unsigned kEcwMessageDone = 0x83F4;

// "ecwp:" or "ECWP:" anywhere in the name makes it a stream address, rewritten
// as "ecwp://" + the rest with '\' turned into '/'; other names are unchanged.
CString NormaliseEcwName(const CString& name, int* remote);

class CQzimageEcw : public CQzimageFileFormat {
public:
    explicit CQzimageEcw(const CString& fileName = CString());
    ~CQzimageEcw() override;

    int ReadInfo(const CString& fileName, int* width, int* height, int* bitsPerPixel) override;
    int Read(const CString& fileName) override;
    int ReadPartial(const CString& fileName, int x0, int y0, int x1, int y1) override;
    int Draw(VortanaDC* dc, int x, int y, int width, int height, int xSrc, int ySrc) override;
    int Stretch(VortanaDC* dc, int x, int y, int width, int height, int xSrc, int ySrc, int wSrc, int hSrc) override;
    int GetRGB(int x, int y, uint8_t* red, uint8_t* green, uint8_t* blue) override;
    int GetIndex(int x, int y) override;
    int Write(const CString& fileName) override;
    int GetDescription(char* text1, char* text2) override;
    // BIP (7) only: the whole image with its header; other codes 0.
    int Export(const CString& fileName, int code) override;

    bool IsOpen() const { return m_open; }
    bool IsRemote() const { return m_remote != 0; }
    // The text sent with the start message.
    CString DisplayText() const;

private:
    bool OpenView(const CString& name);
    void CloseView();
    int DrawOnce(VortanaDC* dc, int x, int y, int w, int h, const double world[4]);

    std::shared_ptr<IEcwDecoder> m_decoder;
    std::unique_ptr<IEcwView> m_view;
    bool m_open = false;
    int m_remote = 0;
    std::vector<uint8_t> m_line;
    int m_cachedLine = -99999;
};

}  // namespace qzimage
