// Shared pieces of the catalogue tests: a window stand-in with a settable
// cursor, an event recorder, and catalogues built the way each kind does.
#pragma once

#include <string>
#include <vector>

#include "PindraCtrl.h"

// Lets the control run without a real window or host. The control asks CFakeWindow for the cursor
// and calls it for layout and refresh, so a test sets the cursor before a click and reads the
// counters afterwards. CEventLog turns each event into one string in order of arrival, which makes
// sequences easy to compare. AddItemNode builds a record together with its tree item.
class CFakeWindow : public IPindraWindow {
public:
    void RecalcLayout(bool hide) override { ++(hide ? layoutsHiding : layouts); }
    TreePoint CursorInTree() override { return cursor; }
    void PrepareStrips() override { ++stripsPrepared; }
    void RefreshTree() override { ++refreshes; }
    void ShowTree(bool show) override { shown = show; }
    void FocusTree() override { ++focus; }

    // Starts outside the tree, so nothing is hit until a test moves it.
    TreePoint cursor{-100, -100};
    int layouts = 0, layoutsHiding = 0, stripsPrepared = 0, refreshes = 0, focus = 0;
    bool shown = true;
};

class CEventLog : public IPindraEvents {
public:
    void CursorOnLayer(const CString& n, const CString& t, const CString& a) override
    {
        events.push_back("layer:" + n.str() + "|" + t.str() + "|" + a.str());
    }
    void CursorOnNothing() override { events.push_back("nothing"); }
    void VelkThemesChanged() override { events.push_back("themes"); }
    void VelkLegendItemPopup(const CString& n, long i) override
    {
        events.push_back("legend:" + n.str() + ":" + std::to_string(i));
    }
    void VelkThemePopup(const CString& n) override { events.push_back("popup:" + n.str()); }
    int Count(const std::string& e) const
    {
        int c = 0;
        for (const auto& x : events) c += x == e;
        return c;
    }
    std::vector<std::string> events;
};

// One theme, map or layer of a built catalogue.
inline CatalogNode* AddItemNode(CPindraCtrl& c, CatalogNode* parent, HTREEITEM place, const char* name,
                                bool inArray = true)
{
    CatalogNode* n = c.AddNode(parent, inArray);
    n->Name = name;
    n->Title = name;
    n->item = c.Tree().InsertItem(name, place);
    // The link runs both ways: the record leads to its item, and a hit item back to its record.
    c.Tree().SetItemData(n->item, n);
    return n;
}
