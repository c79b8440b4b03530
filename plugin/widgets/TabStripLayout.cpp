/*
 * Computes where the tabs and scroll buttons of a tab strip lie, which of them a point hits and
 * how far the strip is scrolled; it paints nothing and takes text widths and the time from its
 * caller. Place writes the rectangles, shapes and polygons from the texts, style bits, size,
 * selection and firstVisible_. Calls that change the order, texts or selection update that state
 * first and then run RecalcLayout, and some finish with EnsureVisible, which needs fresh
 * rectangles. Hit testing and scrolling read what the last Place left.
 */
#include "TabStripLayout.h"

#include <algorithm>
#include <cstdio>

namespace {

// Counts characters by skipping UTF-8 continuation bytes, which have the form 10xxxxxx: the two
// bytes 0xC3 0xA9 count as one.
std::size_t Utf8Length(const std::string& s)
{
    std::size_t n = 0;
    for (unsigned char c : s)
        if ((c & 0xC0) != 0x80)
            ++n;
    return n;
}

// Button slot 0..3 of a hit code -1..-4.
int Slot(int hitCode)
{
    // The code must be checked beforehand: 0 would give slot -1, outside the button arrays.
    return -hitCode - 1;
}

}  // namespace

// Uses the winding rule on the pixel's centre, so either corner order works. An edge counts when
// it crosses the centre's height to the right of it. In the square (0,0), (4,0), (4,4), (0,4),
// pixel (1,1) counts the right edge alone and has winding 1; pixel (5,1) counts none.
bool PolygonContains(const std::vector<TabPoint>& polygon, int x, int y)
{
    if (polygon.size() < 3)
        return false;
    // Corners from Place are whole numbers, so at a half no corner lies on the tested height and
    // an edge is either crossed or not.
    const double px = x + 0.5;
    const double py = y + 0.5;
    int winding = 0;
    for (std::size_t i = 0; i < polygon.size(); ++i) {
        const TabPoint& a = polygon[i];
        // The modulo joins the last corner to the first.
        const TabPoint& b = polygon[(i + 1) % polygon.size()];
        const double cross = (b.x - a.x) * (py - a.y) - (px - a.x) * (b.y - a.y);
        if (a.y <= py) {
            if (b.y > py && cross > 0)
                ++winding;
        } else if (b.y <= py && cross < 0) {
            --winding;
        }
    }
    return winding != 0;
}

std::string TabCopyName(const std::string& source, const std::vector<std::string>& existing)
{
    // A text that already ends in a copy number "(2)".."(9)" or "(10)".."(99)"
    // is numbered again on the rest.
    std::string rest = source;
    bool renumber = false;
    const std::size_t n = source.size();
    if (n >= 3 && source[n - 1] == ')') {
        if (source[n - 3] == '(' && source[n - 2] >= '2' && source[n - 2] <= '9') {
            rest = source.substr(0, n - 3);
            renumber = true;
        } else if (n >= 4 && source[n - 4] == '(' && source[n - 3] >= '1' && source[n - 3] <= '9' &&
                   source[n - 2] >= '0' && source[n - 2] <= '9') {
            rest = source.substr(0, n - 4);
            renumber = true;
        }
    }
    // Takes the lowest free number from 2 up, whatever number the source had. "Plan" becomes "Plan
    // (2)"; copying "Plan (2)" keeps "Plan " with its blank, finds (2) taken and gives "Plan (3)".
    // That kept blank is why the renumbering format has none. "Plan(1)" is not seen as a copy and
    // becomes "Plan(1) (2)".
    for (int number = 2;; ++number) {
        char suffix[32];
        std::snprintf(suffix, sizeof suffix, renumber ? "(%d)" : " (%d)", number);
        const std::string name = (renumber ? rest : source) + suffix;
        if (std::find(existing.begin(), existing.end(), name) == existing.end())
            return name;
    }
}

CTabStripLayout::CTabStripLayout(Measure measure, std::uint32_t buttonFace)
    : measure_(std::move(measure)), buttonFace_(buttonFace), bkColor_(buttonFace)
{
}

void CTabStripLayout::SetClientSize(int width, int height)
{
    width_ = std::max(width, 0);
    height_ = std::max(height, 0);
    // With no width or height the previous layout stays in place until a real size arrives.
    if (width_ > 0 && height_ > 0)
        RecalcLayout();
}

void CTabStripLayout::ModifyStyle(unsigned remove, unsigned add)
{
    const unsigned before = style_;
    // Removal comes before adding, so a bit given in both ends up set.
    style_ = (style_ & ~remove) | add;
    if ((before & CTCS_MULTIHIGHLIGHT) && !(style_ & CTCS_MULTIHIGHLIGHT))
        for (auto& t : tabs_)
            t.highlighted = false;
    // Turning multiple highlighting on starts with the selected tab highlighted; turning it off
    // clears every highlight.
    if (!(before & CTCS_MULTIHIGHLIGHT) && (style_ & CTCS_MULTIHIGHLIGHT) && Valid(selected_))
        tabs_[static_cast<std::size_t>(selected_)].highlighted = true;
    // The texts are discarded, so switching tooltips on again starts with empty ones.
    if ((before & CTCS_TOOLTIPS) && !(style_ & CTCS_TOOLTIPS)) {
        for (auto& t : tabs_)
            t.tip.clear();
        for (auto& tip : buttonTip_)
            tip.clear();
    }
    RecalcLayout();
}

int CTabStripLayout::InsertItem(int index, const std::string& text, std::uint32_t data)
{
    // An index equal to the count is allowed and appends.
    if (index < 0 || index > static_cast<int>(tabs_.size()))
        return CTCERR_INDEXOUTOFRANGE;
    if (Utf8Length(text) > static_cast<std::size_t>(kTabTextMax))
        return CTCERR_TEXTTOOLONG;
    TabItem item;
    item.text = text;
    item.data = data;
    item.bkColor = buttonFace_;
    tabs_.insert(tabs_.begin() + index, std::move(item));
    // Keeps the same tab selected when one is put in front of it. With no selection, -1 is below
    // any accepted index and stays.
    if (selected_ >= index)
        ++selected_;
    RecalcLayout();
    return index;
}

int CTabStripLayout::DeleteItem(int index)
{
    if (!Valid(index))
        return CTCERR_INDEXOUTOFRANGE;
    tabs_.erase(tabs_.begin() + index);
    // When the selected tab goes, its right neighbour takes over the index, or the left one if it
    // was last: deleting selected tab 2 of three selects tab 1. A selection further right moves
    // down by one to stay on its tab.
    if (selected_ == index) {
        if (tabs_.empty())
            selected_ = -1;
        else if (index >= static_cast<int>(tabs_.size()))
            selected_ = index - 1;
        // else the next tab now has this index
    } else if (selected_ > index) {
        --selected_;
    }
    for (std::size_t i = 0; i < tabs_.size(); ++i)
        tabs_[i].selected = static_cast<int>(i) == selected_;
    if (firstVisible_ >= static_cast<int>(tabs_.size()))
        firstVisible_ = std::max(static_cast<int>(tabs_.size()) - 1, 0);
    RecalcLayout();
    return CTCERR_NOERROR;
}

void CTabStripLayout::DeleteAllItems()
{
    tabs_.clear();
    selected_ = -1;
    firstVisible_ = 0;
    RecalcLayout();
}

int CTabStripLayout::SetCurSel(int index)
{
    if (!Valid(index))
        return CTCERR_INDEXOUTOFRANGE;
    selected_ = index;
    for (std::size_t i = 0; i < tabs_.size(); ++i)
        tabs_[i].selected = static_cast<int>(i) == index;
    // Asks for the tab at the left edge, though RecalcLayout may scroll back if that leaves room
    // on the right. SelectItem differs in that it leaves the scroll position to RecalcLayout and
    // EnsureVisible.
    firstVisible_ = index;
    RecalcLayout();
    return CTCERR_NOERROR;
}

int CTabStripLayout::SelectItem(int index)
{
    if (!Valid(index))
        return CTCERR_INDEXOUTOFRANGE;
    selected_ = index;
    for (std::size_t i = 0; i < tabs_.size(); ++i)
        tabs_[i].selected = static_cast<int>(i) == index;
    // Earlier highlights remain, so choosing tabs one after another builds up a highlighted set.
    if ((style_ & CTCS_MULTIHIGHLIGHT))
        tabs_[static_cast<std::size_t>(index)].highlighted = true;
    RecalcLayout();
    EnsureVisible(index);
    return CTCERR_NOERROR;
}

int CTabStripLayout::GetItemText(int index, std::string& text) const
{
    if (!Valid(index))
        return CTCERR_INDEXOUTOFRANGE;
    text = tabs_[static_cast<std::size_t>(index)].text;
    return CTCERR_NOERROR;
}

int CTabStripLayout::SetItemText(int index, const std::string& text)
{
    if (!Valid(index))
        return CTCERR_INDEXOUTOFRANGE;
    tabs_[static_cast<std::size_t>(index)].text = text;
    RecalcLayout();
    return CTCERR_NOERROR;
}

int CTabStripLayout::GetItemData(int index, std::uint32_t& data) const
{
    if (!Valid(index))
        return CTCERR_INDEXOUTOFRANGE;
    data = tabs_[static_cast<std::size_t>(index)].data;
    return CTCERR_NOERROR;
}

int CTabStripLayout::SetItemData(int index, std::uint32_t data)
{
    if (!Valid(index))
        return CTCERR_INDEXOUTOFRANGE;
    tabs_[static_cast<std::size_t>(index)].data = data;
    return CTCERR_NOERROR;
}

int CTabStripLayout::GetItemRect(int index, TabRect& rect) const
{
    if (!Valid(index))
        return CTCERR_INDEXOUTOFRANGE;
    // This is the text area, narrower than the whole tab for tabs from firstVisible_ on.
    rect = tabs_[static_cast<std::size_t>(index)].textRect;
    return CTCERR_NOERROR;
}

int CTabStripLayout::IsItemHighlighted(int index) const
{
    if (!Valid(index))
        return CTCERR_INDEXOUTOFRANGE;
    // The result shares its range with the error codes, so compare it with 1 rather than testing
    // for non-zero.
    return tabs_[static_cast<std::size_t>(index)].highlighted ? 1 : 0;
}

int CTabStripLayout::HighlightItem(int index, bool on)
{
    if (!(style_ & CTCS_MULTIHIGHLIGHT))
        return CTCERR_NOMULTIHIGHLIGHTSTYLE;
    if (!Valid(index))
        return CTCERR_INDEXOUTOFRANGE;
    // Without a selection, the first highlighted tab also becomes the selected one.
    if (selected_ == -1 && on) {
        SetCurSel(index);
        tabs_[static_cast<std::size_t>(index)].highlighted = true;
        return CTCERR_NOERROR;
    }
    // The selected tab's highlight cannot be changed here; such a call still reports no error.
    if (index != selected_)
        tabs_[static_cast<std::size_t>(index)].highlighted = on;
    return CTCERR_NOERROR;
}

int CTabStripLayout::SetItemTooltipText(int index, const std::string& text)
{
    if (!(style_ & CTCS_TOOLTIPS))
        return CTCERR_NOTOOLTIPSSTYLE;
    // Negative indices down to the last button's code name scroll buttons, so one call serves both
    // buttons and tabs.
    if (index < CTCHT_ONLASTBUTTON || index >= static_cast<int>(tabs_.size()))
        return CTCERR_INDEXOUTOFRANGE;
    if (index < 0)
        buttonTip_[Slot(index)] = text;
    else
        tabs_[static_cast<std::size_t>(index)].tip = text;
    RecalcLayout();
    return CTCERR_NOERROR;
}

std::string CTabStripLayout::TooltipText(int index) const
{
    if (index < 0 && index >= CTCHT_ONLASTBUTTON)
        return buttonTip_[Slot(index)];
    return Valid(index) ? tabs_[static_cast<std::size_t>(index)].tip : std::string();
}

void CTabStripLayout::SetBkColor(std::uint32_t color)
{
    bkColor_ = color;
    for (auto& t : tabs_)
        t.bkColor = color;
}

int CTabStripLayout::MoveItem(int index, int destination)
{
    if (!Valid(index) || destination < 0 || destination > static_cast<int>(tabs_.size()))
        return CTCERR_INDEXOUTOFRANGE;
    // The destination is a gap counted before the tab is taken out, so the gaps on either side of
    // the tab mean no move. The selection is not changed in that case.
    if (destination == index || destination == index + 1)
        return index;
    TabItem item = std::move(tabs_[static_cast<std::size_t>(index)]);
    tabs_.erase(tabs_.begin() + index);
    // Taking the tab out shifts later gaps down by one. Moving A in A B C D to gap 3 inserts at 2
    // and gives B C A D.
    const int at = destination > index ? destination - 1 : destination;
    tabs_.insert(tabs_.begin() + at, std::move(item));
    selected_ = at;
    for (std::size_t i = 0; i < tabs_.size(); ++i)
        tabs_[i].selected = static_cast<int>(i) == at;
    RecalcLayout();
    EnsureVisible(at);
    return at;
}

int CTabStripLayout::CopyItem(int index, int destination)
{
    if (!Valid(index) || destination < 0 || destination > static_cast<int>(tabs_.size()))
        return CTCERR_INDEXOUTOFRANGE;
    // Names are collected before the insertion, with the source among them, so the copy always
    // gets a different text.
    std::vector<std::string> texts;
    for (const auto& t : tabs_)
        texts.push_back(t.text);
    // Text, data and colour are carried over; tooltip and highlight start fresh. The source is
    // read before the insert, which may shift its index.
    TabItem copy;
    copy.text = TabCopyName(tabs_[static_cast<std::size_t>(index)].text, texts);
    copy.data = tabs_[static_cast<std::size_t>(index)].data;
    copy.bkColor = tabs_[static_cast<std::size_t>(index)].bkColor;
    tabs_.insert(tabs_.begin() + destination, std::move(copy));
    selected_ = destination;
    for (std::size_t i = 0; i < tabs_.size(); ++i)
        tabs_[i].selected = static_cast<int>(i) == destination;
    RecalcLayout();
    EnsureVisible(destination);
    return destination;
}

int CTabStripLayout::ButtonStripWidth() const
{
    // At height 20 two buttons take 37 pixels and four take 71, matching the right edges in
    // ButtonHitRect. The value is computed even while the buttons are hidden, so callers check
    // buttonsShown_ themselves.
    return (height_ - 3) * ButtonCount() + 3;
}

TabRect CTabStripLayout::ButtonHitRect(int hitCode) const
{
    const int h = height_;
    if (ButtonCount() == 2) {
        if (hitCode == CTCHT_ONPREVBUTTON)
            return {0, 0, h - 2, h};
        if (hitCode == CTCHT_ONNEXTBUTTON)
            return {h - 2, 0, 2 * h - 3, h};
        return {};
    }
    // Each rectangle starts where the one before ends: at height 20 the edges are 0, 18, 35, 53
    // and 71.
    switch (hitCode) {
    case CTCHT_ONFIRSTBUTTON:
        return {0, 0, h - 2, h};
    case CTCHT_ONPREVBUTTON:
        return {h - 2, 0, 2 * h - 5, h};
    case CTCHT_ONNEXTBUTTON:
        return {2 * h - 5, 0, 3 * h - 7, h};
    case CTCHT_ONLASTBUTTON:
        return {3 * h - 7, 0, 4 * h - 9, h};
    default:
        return {};
    }
}

int CTabStripLayout::ButtonState(int hitCode) const
{
    if (hitCode > CTCHT_ONFIRSTBUTTON || hitCode < CTCHT_ONLASTBUTTON)
        return 0;
    // State 0 means the button does not exist, 1 is its rest state and 3 is pressed.
    return buttonState_[Slot(hitCode)];
}

void CTabStripLayout::SetButtonState(int hitCode, int state)
{
    // A button in state 0 stays that way, so pointer handling cannot bring back one the layout has
    // removed.
    if (hitCode > CTCHT_ONFIRSTBUTTON || hitCode < CTCHT_ONLASTBUTTON || buttonState_[Slot(hitCode)] == 0)
        return;
    buttonState_[Slot(hitCode)] = state;
}

void CTabStripLayout::ResetButtons()
{
    for (int& s : buttonState_)
        if (s != 0)
            s = 1;
}

int CTabStripLayout::HitTest(int x, int y) const
{
    // Buttons are tried before tabs. Neighbouring tabs overlap at their slants, and there the
    // lower index wins, which gives a selected tab its full right slant.
    if (buttonsShown_)
        for (int code = CTCHT_ONFIRSTBUTTON; code >= CTCHT_ONLASTBUTTON; --code)
            if (buttonState_[Slot(code)] != 0 && ButtonHitRect(code).Contains(x, y))
                return code;
    for (std::size_t i = 0; i < tabs_.size(); ++i)
        if (tabs_[i].shape != 0 && PolygonContains(tabs_[i].polygon, x, y))
            return static_cast<int>(i);
    return CTCHT_NOWHERE;
}

// Lays out everything for the present firstVisible_ without choosing a scroll position, except
// that hiding the buttons resets it to 0. Scrolling by one step calls this directly.
void CTabStripLayout::Place()
{
    const int h = height_;
    const int count = static_cast<int>(tabs_.size());
    std::vector<int> widths(tabs_.size());
    int widest = 0;
    for (std::size_t i = 0; i < tabs_.size(); ++i) {
        widths[i] = std::max(measure_ ? measure_(tabs_[i].text) : 0, 0);
        widest = std::max(widest, widths[i]);
    }
    // With fixed width each tab is as wide as the widest text.
    if (style_ & CTCS_FIXEDWIDTH)
        std::fill(widths.begin(), widths.end(), widest);

    // Measures the strip as if it started at 0 without buttons. Neighbours overlap by half the
    // height: at height 20, two texts of 50 give tabs from 0 to 74 and 64 to 138, so the buttons
    // can hide from width 138 on.
    int total = 0;
    {
        int x = 0;
        for (int w : widths) {
            total = x + h + w + 4;
            x = x + h + w + 4 - h / 2;
        }
    }

    const bool hide = (style_ & CTCS_AUTOHIDEBUTTONS) && (count <= 1 || width_ >= total);
    int start = 0;
    if (hide) {
        buttonsShown_ = false;
        for (int& s : buttonState_)
            s = 0;
        firstVisible_ = 0;
    } else {
        buttonsShown_ = true;
        const bool four = (style_ & CTCS_FOURBUTTONS) != 0;
        for (int slot = 0; slot < 4; ++slot) {
            const bool exists = four || slot == 1 || slot == 2;
            if (!exists)
                buttonState_[slot] = 0;
            else if (buttonState_[slot] == 0)
                buttonState_[slot] = 1;
        }
        start = ButtonStripWidth();
    }
    // The upper bound is kept at 0 or more, since std::clamp needs its limits in order even with
    // no tabs.
    firstVisible_ = std::clamp(firstVisible_, 0, std::max(count - 1, 0));

    const int bw = start;
    int x = start;
    for (int i = 0; i < count; ++i) {
        TabItem& t = tabs_[static_cast<std::size_t>(i)];
        t.selected = i == selected_;
        const int w = widths[static_cast<std::size_t>(i)];
        // Of the tabs scrolled out to the left, the nearest one keeps a stub half the height wide
        // beside the buttons. The others get no width and shape 0, which hit testing skips.
        if (i < firstVisible_) {
            if (i == firstVisible_ - 1) {
                t.rect = {bw, 1, bw + h / 2, h - 1};
                t.shape = t.selected ? 1 : 2;
            } else {
                t.rect = {bw, 1, bw, h - 1};
                t.shape = 0;
            }
            t.textRect = t.rect;
        } else {
            // At x = 37, height 20 and text width 50 the tab spans 37 to 111, its text area 47 to
            // 101, and the next tab starts at 101.
            t.rect = {x, 1, x + h + w + 4, h - 1};
            t.textRect = {x + h / 2, 1, x + h / 2 + w + 4, h - 1};
            // Shape 3 has its complete right slant; shape 4 gives up the upper part, where the
            // next tab lies in front. The stubs follow the same idea: 1 is whole for the selected
            // tab, 2 is cut back.
            t.shape = (t.selected || i == count - 1) ? 3 : 4;
            x = x + h + w + 4 - h / 2;
        }
        const int L = t.rect.left, T = t.rect.top, R = t.rect.right, B = t.rect.bottom;
        const int d = B - T;
        switch (t.shape) {
        case 1:
            t.polygon = {{L, T}, {L, B}, {L + d / 2, T}};
            break;
        case 2:
            t.polygon = {{L, T}, {L + d / 4, d / 2}, {L, B}};
            break;
        case 3:
            t.polygon = {{L, T}, {L + d / 4, d / 2}, {L + d / 2, B}, {R - d / 2, B}, {R - d / 4, d / 2}, {R, T}};
            break;
        case 4:
            t.polygon = {{L, T}, {L + d / 4, d / 2}, {L + d / 2, B}, {R - d / 2, B}, {R - d / 4, d / 2}, {R - d / 2, T}};
            break;
        default:
            t.polygon.clear();
        }
    }
}

void CTabStripLayout::RecalcLayout()
{
    Place();
    // Scroll back while the tabs would still fill the width, then forward one.
    if (tabs_.empty())
        return;
    bool stepped = false;
    // The last rectangle is rewritten by each Place, so the layout has to be redone before the
    // condition is tested again.
    while (firstVisible_ > 0 && tabs_.back().rect.right <= width_) {
        --firstVisible_;
        stepped = true;
        Place();
    }
    if (stepped) {
        ++firstVisible_;
        Place();
    }
}

void CTabStripLayout::ScrollLeft()
{
    if (firstVisible_ > 0) {
        --firstVisible_;
        Place();
    }
}

void CTabStripLayout::ScrollRight()
{
    // Stops once the last tab ends within the width, or when it is already the first one shown.
    if (!tabs_.empty() && tabs_.back().rect.right > width_ && firstVisible_ < static_cast<int>(tabs_.size()) - 1) {
        ++firstVisible_;
        Place();
    }
}

void CTabStripLayout::ScrollFirst()
{
    firstVisible_ = 0;
    Place();
}

void CTabStripLayout::ScrollLast()
{
    // Starts with the last tab at the left edge and lets RecalcLayout scroll back to use the free
    // width.
    firstVisible_ = std::max(static_cast<int>(tabs_.size()) - 1, 0);
    RecalcLayout();
}

void CTabStripLayout::EnsureVisible(int index)
{
    if (!Valid(index))
        return;
    const TabItem& t = tabs_[static_cast<std::size_t>(index)];
    // A stub is the tab just before firstVisible_, so one step back shows it in full.
    if (t.shape == 1 || t.shape == 2) {
        if (firstVisible_ > 0) {
            --firstVisible_;
            Place();
        }
        return;
    }
    const int bw = buttonsShown_ ? ButtonStripWidth() : 0;
    // Steps forward while the tab runs past the right edge and still has room to move left. A tab
    // wider than the strip stops at the buttons, as the first one shown.
    while (index > firstVisible_) {
        const TabItem& k = tabs_[static_cast<std::size_t>(index)];
        if (!((k.shape == 3 || k.shape == 4) && k.rect.right > width_ && k.rect.left > bw))
            break;
        ++firstVisible_;
        Place();
    }
}

void CTabStripLayout::Step(int hitCode)
{
    switch (hitCode) {
    case CTCHT_ONFIRSTBUTTON:
        ScrollFirst();
        break;
    case CTCHT_ONPREVBUTTON:
        ScrollLeft();
        break;
    case CTCHT_ONNEXTBUTTON:
        ScrollRight();
        break;
    case CTCHT_ONLASTBUTTON:
        ScrollLast();
        break;
    default:
        break;
    }
}

bool CTabStripLayout::PressButton(int hitCode, std::int64_t nowMs)
{
    // Hidden buttons and codes that name no button have state 0 and are refused.
    if (ButtonState(hitCode) == 0)
        return false;
    pressed_ = hitCode;
    buttonState_[Slot(hitCode)] = 3;
    Step(hitCode);
    lastStep_ = nowMs;
    return true;
}

bool CTabStripLayout::RepeatTick(std::int64_t nowMs)
{
    // If the state is changed from 3 while pressed_ is kept, repeating pauses, and it resumes when
    // the state returns to 3.
    if (pressed_ == 0 || ButtonState(pressed_) != 3)
        return false;
    // A press at 1000 ms repeats at 1250 at the earliest. The next wait counts from the actual
    // step, so a tick at 1300 allows the following one from 1550.
    if (nowMs - lastStep_ < 250)
        return false;
    Step(pressed_);
    lastStep_ = nowMs;
    return true;
}

void CTabStripLayout::ReleaseButtons()
{
    // Zero stands for no button, as button codes are negative.
    pressed_ = 0;
    ResetButtons();
}
