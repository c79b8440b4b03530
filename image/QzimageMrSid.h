// MrSID images (type code 9, extension "sid"), read only. The image stays in
// its file: drawing decodes a view at a coarser level of the pyramid, pixel
// reads decode blocks of 64 full-width rows, and ReadPartial decodes one
// window at full resolution into memory.
#pragma once

#include <memory>
#include <vector>

#include "OnDemandDecoders.h"
#include "QzimageFormat.h"

namespace qzimage {

class CQzimageMrSid : public CQzimageFileFormat {
public:
    explicit CQzimageMrSid(const CString& fileName = CString());
    ~CQzimageMrSid() override;

    int ReadInfo(const CString& fileName, int* width, int* height, int* bitsPerPixel) override;
    int Read(const CString& fileName) override;
    // Rows of the window count from the top of the picture.
    int ReadPartial(const CString& fileName, int x0, int y0, int x1, int y1) override;
    int ReadPartialEx(const CString& fileName, int x0, int y0, int x1, int y1, int step) override;
    int Draw(VortanaDC* dc, int x, int y, int width, int height, int xSrc, int ySrc) override;
    int Stretch(VortanaDC* dc, int x, int y, int width, int height, int xSrc, int ySrc, int wSrc, int hSrc) override;
    int GetIndex(int x, int y) override;
    int GetRGB(int x, int y, uint8_t* red, uint8_t* green, uint8_t* blue) override;
    int Write(const CString& fileName) override;
    int GetDescription(char* text1, char* text2) override;
    // TIFF (4), BMP (0) and JPEG (1) get the whole image at full resolution
    // through the library's writer of the format, BIP (7) a band-interleaved
    // raw file with its header; other codes 0.
    int Export(const CString& fileName, int code) override;

    // The pyramid level a source width drawn at a destination width uses.
    static int ChooseLevel(int sourceWidth, int destinationWidth, int levels, int* halvedWidth = nullptr,
                           int* halvedHeight = nullptr, int sourceHeight = 0);
    bool HasFile() const { return m_file != nullptr; }

private:
    bool Open(const CString& fileName, const char* failureFormat);
    void Close() { m_file.reset(); }
    int Bands() const { return m_bitsPerPixel == 8 ? 1 : 3; }
    // Fills the buffer with the background pixel.
    void FillBackground(uint8_t* buffer, size_t rowBytes, int width, int height, int bands) const;

    std::shared_ptr<IMrSidDecoder> m_decoder;
    std::unique_ptr<IMrSidImage> m_file;
    std::vector<uint8_t> m_view;            // packed DIB of the last drawn view
    std::vector<uint8_t> m_rowCache;        // 64 full-width rows, top first
    int m_cacheStart = -999999;             // decoder row that starts the cached block
    int m_lastRow = -1;                     // decoder row of the last pixel read
    bool m_counted = false;
};

}  // namespace qzimage
