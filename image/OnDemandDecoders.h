// The decoders behind the two formats that are served from their open file
// instead of memory (MrSID, type code 9; ECW, type code 10). The format
// classes hold all their own logic (resolution levels, row caches, windows,
// progressive drawing, exports) and reach a file only through these
// interfaces. A build has no decoder for either format unless one is
// attached with SetMrSidDecoder / SetEcwDecoder; without one every file fails
// to open and the classes take their failure paths.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>

#include "Gdi.h"

namespace qzimage {

// What a decoder throws; the text is the decoder's own error text.
class DecoderError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// --- MrSID -----------------------------------------------------------------

// One open MrSID image: a file and its navigator over the pyramid. Level 0
// is full resolution; level L has the size of level 0 halved L times
// (rounded up). Rows count from the top of the picture.
class IMrSidImage {
public:
    virtual ~IMrSidImage() = default;
    virtual int Width() const = 0;
    virtual int Height() const = 0;
    virtual int Bands() const = 0;
    // The colour-space value of the file; 3 means grey-scale.
    virtual int ColourSpace() const = 0;
    // How many levels below full resolution the pyramid holds.
    virtual int Levels() const = 0;
    // The image's background: one byte for one band, else blue, green, red.
    virtual void Background(uint8_t* pixel) const = 0;
    // Decodes the rectangle (x, y, width, height in pixels of the level) into
    // buffer, top row first, rows rowBytes apart: one byte a pixel for grey
    // (bands == 1), else three (blue, green, red). Pixels of the rectangle
    // outside the image are left as they are. Throws DecoderError.
    virtual void Decode(int level, int x, int y, int width, int height, int bands, uint8_t* buffer,
                        size_t rowBytes) = 0;
};

class IMrSidDecoder {
public:
    virtual ~IMrSidDecoder() = default;
    // Global start and end of the decoder: called when the first MrSID
    // object is made and when the last one goes.
    virtual void Initialise() {}
    virtual void Terminate() {}
    // Opens the file and a navigator over it. Throws DecoderError.
    virtual std::unique_ptr<IMrSidImage> Open(const std::string& fileName) = 0;
};

// --- ECW -------------------------------------------------------------------

// One file view of an ECW file or an "ecwp://" stream. Results are error
// codes, 0 meaning success, unless said otherwise. Dataset positions count
// pixels from the top-left corner; world positions are map coordinates.
// View rectangles are given by their outer corners (the bottom-right corner
// is the corner after the last pixel).
class IEcwView {
public:
    virtual ~IEcwView() = default;
    virtual int Open(const std::string& name) = 0;
    virtual void Close() = 0;
    virtual int Width() const = 0;
    virtual int Height() const = 0;
    virtual int Bands() const = 0;
    virtual double CellIncrementX() const = 0;
    virtual double CellIncrementY() const = 0;
    virtual void DatasetToWorld(double dx, double dy, double* wx, double* wy) const = 0;
    virtual int SetViewDataset(int bandCount, const int* bands, int viewWidth, int viewHeight, int x0, int y0, int x1,
                               int y1) = 0;
    virtual int SetViewWorld(int bandCount, const int* bands, int viewWidth, int viewHeight, double x0, double y0,
                             double x1, double y1) = 0;
    // Reads the whole view (for DrawImage).
    virtual int ReadImage(int viewWidth, int viewHeight) = 0;
    // Draws the view read last into the destination rectangle.
    virtual int DrawImage(VortanaDC* dc, int left, int top, int right, int bottom, double wx0, double wy0, double wx1,
                          double wy1) = 0;
    // The next line of the view, three bytes a pixel: blue, green, red or
    // red, green, blue. Nonzero means failure.
    virtual int ReadLineBGR(uint8_t* line) = 0;
    virtual int ReadLineRGB(uint8_t* line) = 0;
    // 0..100: how much of the current view has been received.
    virtual int PercentComplete() = 0;
};

class IEcwDecoder {
public:
    virtual ~IEcwDecoder() = default;
    virtual std::unique_ptr<IEcwView> NewView() = 0;
    // Splits an address into protocol ("ecwp:"), host and file parts; false
    // when it does not split. The default splits "protocol//host/file".
    virtual bool BreakdownUrl(const std::string& url, std::string* protocol, std::string* host, std::string* file);
};

// The attached decoders (null: none; the default).
void SetMrSidDecoder(std::shared_ptr<IMrSidDecoder> decoder);
std::shared_ptr<IMrSidDecoder> CurrentMrSidDecoder();
void SetEcwDecoder(std::shared_ptr<IEcwDecoder> decoder);
std::shared_ptr<IEcwDecoder> CurrentEcwDecoder();

// The georeference that an ECW file holds: x and y of dataset cell (0, 0),
// the cell size = the X cell increment. The outputs are first set to x 0,
// y 0, cell 1.0; 1 for files of 1 or 3 bands, 0 for other band counts and
// files that do not open (the preset values are then left).
int ReadEcwGeoref(const char* fileName, double* x, double* y, double* cell);

}  // namespace qzimage
