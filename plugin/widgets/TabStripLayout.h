// The owner-drawn tab strip without its window: the tabs, their sizes,
// trapezoid shapes and hit regions, the scroll buttons and their repeat,
// scrolling, moving and copying, and the result codes of every operation.
// The Qt control (CustomTabCtrl.h) paints and feeds mouse input into it.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// Style bits.
enum : unsigned {
    CTCS_FIXEDWIDTH = 0x01,   // every tab as wide as the widest text
    CTCS_FOURBUTTONS = 0x02,  // first, left, right, last
    CTCS_AUTOHIDEBUTTONS = 0x04,
    CTCS_TOOLTIPS = 0x08,
    CTCS_MULTIHIGHLIGHT = 0x10,
    CTCS_EDITLABELS = 0x20,
    CTCS_DRAGMOVE = 0x40,
    CTCS_DRAGCOPY = 0x80,
};

// Result codes.
enum : int {
    CTCERR_NOERROR = 0,
    CTCERR_OUTOFMEMORY = -1,
    CTCERR_INDEXOUTOFRANGE = -2,
    CTCERR_NOEDITLABELSTYLE = -3,
    CTCERR_NOMULTIHIGHLIGHTSTYLE = -4,
    CTCERR_ITEMNOTSELECTED = -5,
    CTCERR_ALREADYINEDITMODE = -6,
    CTCERR_TEXTTOOLONG = -7,
    CTCERR_NOTOOLTIPSSTYLE = -8,
    CTCERR_CREATETOOLTIPFAILED = -9,
};

// Hit codes (a tab answers its index).
enum : int {
    CTCHT_ONFIRSTBUTTON = -1,
    CTCHT_ONPREVBUTTON = -2,
    CTCHT_ONNEXTBUTTON = -3,
    CTCHT_ONLASTBUTTON = -4,
    CTCHT_NOWHERE = -5,
};

// Notification codes.
enum : int {
    CTCN_CLICK = 1,
    CTCN_RCLICK = 2,
    CTCN_SELCHANGE = 3,
    CTCN_HIGHLIGHTCHANGE = 4,
    CTCN_ITEMMOVE = 5,
    CTCN_ITEMCOPY = 6,
    CTCN_LABELUPDATE = 7,
    CTCN_OUTOFMEMORY = 8,
};

constexpr int kTabTextMax = 29;

struct TabPoint {
    int x = 0;
    int y = 0;
};

struct TabRect {
    int left = 0, top = 0, right = 0, bottom = 0;
    bool Contains(int x, int y) const { return x >= left && x < right && y >= top && y < bottom; }
};

// Shapes: 0 hidden, 1 sliver of the selected tab, 2 sliver of another tab,
// 3 full trapezoid, 4 trapezoid overlapped on its right.
struct TabItem {
    std::string text;
    std::uint32_t data = 0;
    TabRect rect;
    TabRect textRect;
    int shape = 0;
    std::vector<TabPoint> polygon;
    bool selected = false;
    bool highlighted = false;
    bool highlightChanged = false;
    std::uint32_t bkColor = 0;  // 0x00BBGGRR
    std::string tip;
};

// Nonzero-winding test of a point (taken at the pixel's centre) in a polygon.
bool PolygonContains(const std::vector<TabPoint>& polygon, int x, int y);

// The name of a copy of `source` that no text in `existing` has.
std::string TabCopyName(const std::string& source, const std::vector<std::string>& existing);

class CTabStripLayout {
public:
    // Width of a text in the bold font (0 when it cannot be measured).
    using Measure = std::function<int(const std::string&)>;

    explicit CTabStripLayout(Measure measure, std::uint32_t buttonFace = 0xF0F0F0);

    // Geometry input.
    void SetClientSize(int width, int height);
    int ClientWidth() const { return width_; }
    int ClientHeight() const { return height_; }
    unsigned Style() const { return style_; }
    // Changes the style bits; removing the several-highlights style clears
    // every highlight, adding it highlights the selected tab.
    void ModifyStyle(unsigned remove, unsigned add);

    int InsertItem(int index, const std::string& text, std::uint32_t data = 0);
    int DeleteItem(int index);
    void DeleteAllItems();
    int SetCurSel(int index);
    // Selects a tab that was clicked: the first visible tab stays, the tab is
    // scrolled into view.
    int SelectItem(int index);
    int GetCurSel() const { return selected_; }
    int GetItemCount() const { return static_cast<int>(tabs_.size()); }
    int GetItemText(int index, std::string& text) const;
    // No length check here: the tab keeps the whole text.
    int SetItemText(int index, const std::string& text);
    int GetItemData(int index, std::uint32_t& data) const;
    int SetItemData(int index, std::uint32_t data);
    int GetItemRect(int index, TabRect& rect) const;
    int IsItemHighlighted(int index) const;
    int HighlightItem(int index, bool on);
    int SetItemTooltipText(int index, const std::string& text);
    std::string TooltipText(int index) const;
    void SetBkColor(std::uint32_t color);
    std::uint32_t BkColor() const { return bkColor_; }

    int MoveItem(int index, int destination);
    int CopyItem(int index, int destination);

    int HitTest(int x, int y) const;

    // Scroll buttons: number (2 or 4), strip width and hit areas, state
    // (0 hidden, 1 normal, 2 hot, 3 pressed) of button 0..3 = first, left,
    // right, last (first and last only with four buttons).
    int ButtonCount() const { return (style_ & CTCS_FOURBUTTONS) ? 4 : 2; }
    int ButtonStripWidth() const;
    bool ButtonsShown() const { return buttonsShown_; }
    TabRect ButtonHitRect(int hitCode) const;
    int ButtonState(int hitCode) const;
    void SetButtonState(int hitCode, int state);
    void ResetButtons();

    // Scrolling steps; each relays the tabs.
    void ScrollLeft();
    void ScrollRight();
    void ScrollFirst();
    void ScrollLast();
    void EnsureVisible(int index);
    int FirstVisible() const { return firstVisible_; }

    // A button pressed at `nowMs`: one step at once. Each timer tick steps
    // again once 250 ms have passed since the last step while it stays
    // pressed. Answer: whether a step was taken.
    bool PressButton(int hitCode, std::int64_t nowMs);
    bool RepeatTick(std::int64_t nowMs);
    void ReleaseButtons();
    int PressedButton() const { return pressed_; }

    const std::vector<TabItem>& Tabs() const { return tabs_; }
    const TabItem& Tab(int index) const { return tabs_[static_cast<std::size_t>(index)]; }
    // Lays the tabs out again (after changes made from outside).
    void RecalcLayout();

private:
    void Place();
    void Step(int hitCode);
    bool Valid(int index) const { return index >= 0 && index < static_cast<int>(tabs_.size()); }

    Measure measure_;
    std::uint32_t buttonFace_;
    std::uint32_t bkColor_;
    std::vector<TabItem> tabs_;
    unsigned style_ = 0;
    int width_ = 0;
    int height_ = 0;
    int selected_ = -1;
    int firstVisible_ = 0;
    bool buttonsShown_ = false;
    int buttonState_[4] = {0, 0, 0, 0};
    std::string buttonTip_[4];
    int pressed_ = 0;  // hit code of the pressed button, 0 for none
    std::int64_t lastStep_ = 0;
};
