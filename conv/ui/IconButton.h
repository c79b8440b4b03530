// A push button drawn by the dialogs themselves: an icon or a normal and a
// disabled bitmap, image and text placed by position or laid out on their
// own, a marker triangle and a default frame.
#pragma once

#include <QColor>
#include <QIcon>
#include <QPixmap>
#include <QPushButton>

class CIconButton : public QPushButton {
    Q_OBJECT
public:
    explicit CIconButton(int controlId, QWidget* parent = nullptr);

    int ControlId() const { return m_id; }

    void SetIcon(const QIcon& icon, int width, int height);
    // One bitmap becomes two: the key colour turns into the button face
    // (normal) and into white (disabled).
    void SetBitmaps(const QPixmap& bitmap, int width, int height, const QColor& key);
    // -1 centres on that axis; setting a position leaves automatic layout.
    void SetImagePosition(int x, int y);
    void SetTextPosition(int x, int y);
    void SetGap(int gap);
    void SetMargin(int margin);
    void SetAutoLayout();
    void SetMarker(const QColor& colour);  // invalid colour: no marker
    // Announces the change first (defaultSet), then redraws; answers the
    // previous flag.
    bool SetDefaultFrame(bool on);

    bool AutoLayout() const { return m_auto; }
    int Gap() const { return m_gap; }
    int Margin() const { return m_margin; }
    bool DefaultFrame() const { return m_defaultFrame; }
    QPoint ImagePosition() const { return m_imagePos; }

    // The inset of the focus rectangle for a button of that size.
    static int FocusInset(const QSize& size);

signals:
    // Sent to the owner before the default flag changes, with the control id.
    void defaultSet(int controlId);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int m_id;
    QPixmap m_normal, m_disabled;
    QSize m_imageSize;
    QPoint m_imagePos{-1, -1};
    QPoint m_textPos{-1, -1};
    int m_gap = 4;
    int m_margin = 8;
    bool m_auto = true;
    QColor m_marker;
    bool m_defaultFrame = false;
};
