// Owner-drawn drop-down lists that show styles by their look: border, line,
// simple-line and point-symbol styles, and two-colour fill patterns. Every
// item is drawn in the owner's colour; the current item shows a red frame.
#pragma once

#include <QComboBox>

#include <vector>

#include "DrawnRules.h"

class QPainter;

// The frame rules the family shares. DrawItem is what the list and the edit
// part call: the content when the whole item is drawn and the combo is
// enabled, a red frame around a selected item, a white one when the
// selection leaves, and a focus rectangle on a focus change.
class COwnerDrawnCombo : public QComboBox {
public:
    explicit COwnerDrawnCombo(QWidget* parent = nullptr);

    void DrawItem(QPainter& painter, const QRect& rect, int index, int action, int state);
    virtual int ItemHeight() const { return 24; }
    // Item comparison: the lists are never sorted.
    static int CompareItem() { return -1; }

protected:
    virtual void DrawItemContent(QPainter& painter, const QRect& rect, int index) = 0;
    void paintEvent(QPaintEvent* event) override;
    // Selects index and brings it to the top of the list.
    void SelectAndScroll(int index);
};

// Common to the four style combos: a width and a style table.
class CStyleCombo : public COwnerDrawnCombo {
public:
    COLORREF m_color = 0;  // the drawing colour, written by the owner

    void RefreshItems();
    bool SelectStyle(int width, int style);
    bool GetSelectedStyle(int* width, int* style) const;
    const StyleTable& Table() const { return m_table; }

protected:
    CStyleCombo(const StyleTable& table, const char* itemText, QWidget* parent);
    void DrawItemContent(QPainter& painter, const QRect& rect, int index) override;
    // Line combos raise widths below 1 to 1; the border combo draws its
    // width-0 item as no border at all.
    virtual bool RaisesZeroWidth() const { return true; }

private:
    StyleTable m_table;
    const char* m_itemText;
};

class CStileBordoCtrl : public CStyleCombo {
public:
    explicit CStileBordoCtrl(QWidget* parent = nullptr) : CStyleCombo(BorderStyleTable(), "", parent) {}

protected:
    bool RaisesZeroWidth() const override { return false; }
};

class CStileLineaCtrl : public CStyleCombo {
public:
    explicit CStileLineaCtrl(QWidget* parent = nullptr) : CStyleCombo(LineStyleTable(), "", parent) {}
};

class CStileLineaSempliceCtrl : public CStyleCombo {
public:
    static constexpr int kMinDropHeight = 225;
    explicit CStileLineaSempliceCtrl(QWidget* parent = nullptr)
        : CStyleCombo(SimpleLineStyleTable(), " ", parent) {}
    void showPopup() override;
    // A drop-down list 225 pixels high or less becomes exactly 225 high.
    static void GrowDropList(QWidget* list);
};

class CStilePuntoCtrl : public CStyleCombo {
public:
    explicit CStilePuntoCtrl(QWidget* parent = nullptr) : CStyleCombo(PointStyleTable(), "", parent) {}
    int ItemHeight() const override { return 36; }

protected:
    void DrawItemContent(QPainter& painter, const QRect& rect, int index) override;
};

// 8 x 8 fill patterns: the built-in ones, then those of "Pattern.txt" as
// read when the combo is made.
class CPatternCtrl : public COwnerDrawnCombo {
public:
    COLORREF m_ink = 0;                          // set bits
    COLORREF m_paper = MakeRgb(255, 255, 255);  // clear bits

    explicit CPatternCtrl(QWidget* parent = nullptr);

    void RefreshItems();
    bool SelectPattern(uint32_t first, uint32_t second);
    bool GetSelectedPattern(uint32_t* first, uint32_t* second) const;
    static bool AppendPatternToFile(uint32_t first, uint32_t second);
    int PatternCount() const { return static_cast<int>(m_patterns.size()); }
    FillPattern Pattern(int i) const { return m_patterns[static_cast<size_t>(i)]; }

protected:
    void DrawItemContent(QPainter& painter, const QRect& rect, int index) override;

private:
    std::vector<FillPattern> m_patterns;
};

QColor ToQColor(COLORREF c);
