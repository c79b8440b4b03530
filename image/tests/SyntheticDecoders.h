// Decoders for the on-demand formats that serve synthetic pyramids: every
// pixel is a known function of its full-resolution position, so tests can
// check which level, which rectangle and which rows the classes asked for.
#pragma once

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "OnDemandDecoders.h"

namespace qzimage::test {

// The colour of full-resolution pixel (x, y), rows from the top.
inline void SyntheticPixel(int x, int y, uint8_t* r, uint8_t* g, uint8_t* b)
{
    *r = static_cast<uint8_t>(x * 7 + 3);
    *g = static_cast<uint8_t>(y * 5 + 1);
    *b = static_cast<uint8_t>((x * 3) ^ y);
}
// The sum wraps modulo 256 in the cast: (10, 12) gives 110 + 156 = 266, stored as 10.
inline uint8_t SyntheticGrey(int x, int y) { return static_cast<uint8_t>(x * 11 + y * 13); }

struct PyramidLayout {
    int width = 0;
    int height = 0;
    int bands = 3;
    int levels = 4;
};

struct DecodeCall {
    int level, x, y, width, height, bands;
};

// Register layouts in files before calling Open. Each image keeps a plain pointer to this decoder,
// so the decoder must outlive its images, and calls gathers their requests in one list, in order.
class SyntheticMrSid : public IMrSidDecoder {
public:
    std::map<std::string, PyramidLayout> files;
    std::vector<DecodeCall> calls;
    int initialised = 0;
    int terminated = 0;
    bool failDecode = false;
    uint8_t background = 0xEE;

    void Initialise() override { ++initialised; }
    void Terminate() override { ++terminated; }

    // The layout is copied into the image, so later changes to files do not reach an open image.
    // background and failDecode are read through the owner, so changing them does take effect.
    std::unique_ptr<IMrSidImage> Open(const std::string& fileName) override
    {
        auto it = files.find(fileName);
        if (it == files.end()) throw DecoderError("File not found: " + fileName);
        return std::make_unique<Image>(this, it->second);
    }

private:
    class Image : public IMrSidImage {
    public:
        Image(SyntheticMrSid* owner, PyramidLayout layout) : m_owner(owner), m_layout(layout) {}
        int Width() const override { return m_layout.width; }
        int Height() const override { return m_layout.height; }
        int Bands() const override { return m_layout.bands; }
        int ColourSpace() const override { return m_layout.bands == 1 ? 3 : 1; }
        int Levels() const override { return m_layout.levels; }
        void Background(uint8_t* pixel) const override
        {
            for (int i = 0; i < (m_layout.bands == 1 ? 1 : 3); ++i) pixel[i] = m_owner->background;
        }
        // Pixels outside the level are skipped, not cleared, so the caller's earlier fill of the
        // buffer shows there. The first buffer row is the top row of the window.
        void Decode(int level, int x, int y, int width, int height, int bands, uint8_t* buffer,
                    size_t rowBytes) override
        {
            // Recorded before the failure check, so a request that throws can still be inspected.
            m_owner->calls.push_back({level, x, y, width, height, bands});
            if (m_owner->failDecode) throw DecoderError("Damaged block");
            // The level size is rounded up, so a partly covered last column counts: width 101 at
            // level 2 is (101 + 3) >> 2 = 26.
            const int lw = (m_layout.width + (1 << level) - 1) >> level;
            const int lh = (m_layout.height + (1 << level) - 1) >> level;
            for (int j = 0; j < height; ++j) {
                const int ly = y + j;
                if (ly < 0 || ly >= lh) continue;
                for (int i = 0; i < width; ++i) {
                    const int lx = x + i;
                    if (lx < 0 || lx >= lw) continue;
                    uint8_t* p = buffer + static_cast<size_t>(j) * rowBytes + static_cast<size_t>(i) * bands;
                    // A level pixel takes the colour of the top-left full-resolution pixel it
                    // covers: column 25 at level 2 is column 100.
                    const int fx = lx << level, fy = ly << level;
                    if (bands == 1) {
                        p[0] = SyntheticGrey(fx, fy);
                    } else {
                        // The pointers are passed in reverse, so the bytes lie blue, green, red.
                        SyntheticPixel(fx, fy, &p[2], &p[1], &p[0]);
                    }
                }
            }
        }

    private:
        SyntheticMrSid* m_owner;
        PyramidLayout m_layout;
    };
};

struct EcwLayout {
    int width = 0;
    int height = 0;
    int bands = 3;
    // The negative cellY makes world y fall as rows go down: dataset row 10 lies at 5000 - 20 =
    // 4980.
    double ulx = 1000.0, uly = 5000.0, cellX = 2.0, cellY = -2.0;
    int percentStep = 100;  // how much a wait adds to the received part
};

struct ViewCall {
    bool world;
    int viewWidth, viewHeight;
    double x0, y0, x1, y1;  // dataset outer corners
};

// A view is used in the order Open, SetViewDataset or SetViewWorld, then one line read per view
// row. Views write their records into this object, which must outlive them.
class SyntheticEcw : public IEcwDecoder {
public:
    std::map<std::string, EcwLayout> files;
    std::vector<ViewCall> views;
    int drawCalls = 0;
    // Counted from 0 over the line reads of all views together. A negative value turns both the
    // failure and the counting off.
    int failLineAt = -1;  // a ReadLine call number that fails

    std::unique_ptr<IEcwView> NewView() override { return std::make_unique<View>(this); }

private:
    class View : public IEcwView {
    public:
        explicit View(SyntheticEcw* owner) : m_owner(owner) {}
        int Open(const std::string& name) override
        {
            auto it = m_owner->files.find(name);
            if (it == m_owner->files.end()) return 1;
            m_layout = it->second;
            m_open = true;
            return 0;
        }
        // The layout stays, so the size and cell queries still answer, while setting a view or
        // reading a line fails until the next Open.
        void Close() override { m_open = false; }
        int Width() const override { return m_layout.width; }
        int Height() const override { return m_layout.height; }
        int Bands() const override { return m_layout.bands; }
        double CellIncrementX() const override { return m_layout.cellX; }
        double CellIncrementY() const override { return m_layout.cellY; }
        void DatasetToWorld(double dx, double dy, double* wx, double* wy) const override
        {
            *wx = m_layout.ulx + dx * m_layout.cellX;
            *wy = m_layout.uly + dy * m_layout.cellY;
        }
        int SetViewDataset(int, const int*, int w, int h, int x0, int y0, int x1, int y1) override
        {
            return SetView(false, w, h, x0, y0, x1, y1);
        }
        int SetViewWorld(int, const int*, int w, int h, double x0, double y0, double x1, double y1) override
        {
            // The inverse of DatasetToWorld, so views holds dataset positions for both kinds of
            // request: world y 4980 becomes row (4980 - 5000) / -2 = 10.
            return SetView(true, w, h, (x0 - m_layout.ulx) / m_layout.cellX, (y0 - m_layout.uly) / m_layout.cellY,
                           (x1 - m_layout.ulx) / m_layout.cellX, (y1 - m_layout.uly) / m_layout.cellY);
        }
        int ReadImage(int, int) override { return m_open ? 0 : 1; }
        int DrawImage(VortanaDC*, int, int, int, int, double, double, double, double) override
        {
            ++m_owner->drawCalls;
            return 0;
        }
        int ReadLineBGR(uint8_t* line) override { return ReadLine(line, true); }
        int ReadLineRGB(uint8_t* line) override { return ReadLine(line, false); }
        int PercentComplete() override
        {
            // Returns the value from before the step, so a percentStep of 50 reports 0, 50, 100 on
            // successive calls.
            const int p = m_percent;
            m_percent = std::min(100, m_percent + m_layout.percentStep);
            return p;
        }

    private:
        int SetView(bool world, int w, int h, double x0, double y0, double x1, double y1)
        {
            // A refused view is not recorded and leaves the previous view and its line position as
            // they were.
            if (!m_open || w <= 0 || h <= 0) return 1;
            m_owner->views.push_back({world, w, h, x0, y0, x1, y1});
            m_view = m_owner->views.back();
            m_line = 0;
            m_percent = m_layout.percentStep >= 100 ? 100 : 0;
            return 0;
        }
        // Nearest sample of the dataset under each view pixel's centre.
        int ReadLine(uint8_t* line, bool bgr)
        {
            if (!m_open || m_line >= m_view.viewHeight) return 1;
            // A failing call returns before m_line moves on, so the next call delivers the same
            // row.
            if (m_owner->failLineAt >= 0 && m_owner->lineCalls++ == m_owner->failLineAt) return 1;
            // Two view rows over dataset rows 0 to 10 have their centres at 2.5 and 7.5, and so
            // sample rows 2 and 7.
            const double sy = m_view.y0 + (m_line + 0.5) * (m_view.y1 - m_view.y0) / m_view.viewHeight;
            for (int i = 0; i < m_view.viewWidth; ++i) {
                const double sx = m_view.x0 + (i + 0.5) * (m_view.x1 - m_view.x0) / m_view.viewWidth;
                // floor, not a plain cast, keeps positions left of or above the dataset from being
                // pulled toward cell 0.
                const int dx = static_cast<int>(std::floor(sx)), dy = static_cast<int>(std::floor(sy));
                uint8_t r, g, b;
                if (m_layout.bands == 1) r = g = b = SyntheticGrey(dx, dy);
                else SyntheticPixel(dx, dy, &r, &g, &b);
                line[3 * i] = bgr ? b : r;
                line[3 * i + 1] = g;
                line[3 * i + 2] = bgr ? r : b;
            }
            ++m_line;
            return 0;
        }

        SyntheticEcw* m_owner;
        EcwLayout m_layout;
        bool m_open = false;
        ViewCall m_view{};
        int m_line = 0;
        int m_percent = 100;
    };

public:
    int lineCalls = 0;
};

}  // namespace qzimage::test
