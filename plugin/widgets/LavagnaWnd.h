// The whiteboard: free-hand strokes, hatched strokes, texts and reveal
// strokes over a still of the 3D view, with undo, a ".bmp" export and the
// ".lav" scenario file.
#pragma once

#include <QImage>
#include <QRegion>
#include <QString>
#include <QWidget>

#include <memory>
#include <string>
#include <vector>

#include "DibImage.h"
#include "LavagnaScenario.h"

// What the text dialog answers: the text (UTF-8), its colour, font and
// shadow flag.
struct BoardTextAnswer {
    std::string text;
    uint32_t color = 0;
    lavagna::FontRecord font;
    bool shadow = false;
};

// The text dialog is provided by the drawing tools; without one the answer
// is Cancel and no drawing is added.
class IBoardTextProvider {
public:
    virtual ~IBoardTextProvider() = default;
    virtual bool AskText(QWidget* parent, BoardTextAnswer& answer) = 0;
};

class CLavagnaWnd : public QWidget {
public:
    explicit CLavagnaWnd(QWidget* parent = nullptr);
    ~CLavagnaWnd() override;

    // The board settings the whiteboard commands write directly.
    uint32_t m_penWidth = 10;
    uint32_t m_penColor = 255;  // COLORREF order; lavagna::kRevealColor reveals
    int32_t m_hatch = 0;
    int32_t m_textMode = 0;

    BOOL SetBackgroundImage(const QString& path);
    void ClearBackground();
    const CDibImage& Background() const { return m_background; }

    void DeleteLastDrawing();
    void DeleteAllDrawings();
    const std::vector<lavagna::Drawing>& Drawings() const { return m_drawings; }
    // Appends a drawing as the mouse would, building its reveal region.
    void AddDrawing(const lavagna::Drawing& d);

    BOOL SaveImage(const QString& path);
    BOOL LoadViewpointFile(const QString& path);
    BOOL SaveViewpointFile(const QString& path) const;
    const std::vector<uint8_t>& ViewpointBytes() const { return m_viewpoint; }
    BOOL SaveScenario(const QString& path) const;
    BOOL LoadScenario(const QString& path);

    void SetTextProvider(std::shared_ptr<IBoardTextProvider> provider);

    // The board as painted, at the given size (the client size by default).
    QImage Render(QSize size = QSize()) const;

    // The region of the non-white pixels of a picture: runs of each row,
    // one pixel high.
    static QRegion RegionFromMask(const QImage& mask);

protected:
    void paintEvent(QPaintEvent*) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;

private:
    void DrawRecord(QPainter& p, const lavagna::Drawing& d, const QRegion& region) const;
    QRegion BuildRegion(const lavagna::Drawing& d) const;
    void UpdateLastRegion();

    CDibImage m_background;
    QImage m_backgroundImage;
    std::vector<lavagna::Drawing> m_drawings;
    std::vector<QRegion> m_regions;  // beside each drawing
    std::vector<uint8_t> m_viewpoint;
    std::shared_ptr<IBoardTextProvider> m_textProvider;
    bool m_capturing = false;
};

// The background picture of the board being shown, for those that draw
// from it; null when no board has a picture.
const CDibImage* LavagnaBackground();
