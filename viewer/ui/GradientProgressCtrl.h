// A bevelled progress bar in shades of one base colour, with the percentage
// (and an optional note) written over it and a thin shadow on its right and
// bottom edges. The picture is drawn into an image first so it never flickers.
#pragma once

#include <QColor>
#include <QImage>
#include <QString>
#include <QTimer>
#include <QWidget>

class CGradientProgressCtrl : public QWidget {
public:
    explicit CGradientProgressCtrl(QWidget* parent = nullptr);

    // Sets the base colour and recomputes every shade; repaints at once.
    void SetBarColor(QColor base);
    void SetBackgroundColor(QColor c) { m_background = c; update(); }
    void SetNote(const QString& note) { m_note = note; update(); }
    void SetRange(int low, int high) { m_low = low; m_high = high; update(); }
    void SetPos(int pos) { m_pos = pos; update(); }
    int GetPos() const { return m_pos; }

    // Moving stripes across the whole bar instead of the filled part, one
    // pixel further every 25 ms, while the amount of work is not known yet.
    void SetAnimated(bool on);
    bool IsAnimated() const { return m_stripes; }
    int StripesOffset() const { return m_stripesOffset; }
    // Vertical style: the filled part grows from the bottom, the bevel is
    // turned on its side, and no text is written.
    void SetVertical(bool on) { m_vertical = on; update(); }
    bool IsVertical() const { return m_vertical; }

    // A channel is lightened only when it stays below 256, darkened only
    // when it is not below the amount.
    static QColor LightenColor(QColor c, int amount);
    static QColor DarkenColor(QColor c, int amount);
    // The shadow colours of the colour scheme in force (B, C, A, else the
    // palette's dark and shadow).
    static void SchemeShadows(QColor& shadow1, QColor& shadow2);

    // The text written over the bar.
    QString Text() const;
    // The whole picture of the bar at its current size, shadow included.
    QImage Render() const;

    QColor Light(int i) const { return m_light[i - 1]; }
    QColor Dark(int i) const { return m_dark[i - 1]; }
    QColor MidShadow() const { return m_midShadow; }
    QColor Shadow(int i) const { return i == 1 ? m_shadow1 : m_shadow2; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    int FilledRight() const;
    // The bar drawn lying: filled from x = 0 to c over an image of length x
    // thickness pixels (the vertical style turns it afterwards).
    void DrawBar(QImage& image, int c) const;
    void OnStripesTimer();

    QColor m_base, m_light[3], m_dark[2], m_shadow1, m_shadow2, m_midShadow, m_background;
    QString m_note;
    int m_low = 0, m_high = 100, m_pos = 0;
    bool m_stripes = false, m_vertical = false;
    int m_stripesOffset = 0;
    QTimer m_stripesTimer;
};
