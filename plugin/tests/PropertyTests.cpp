// Saved properties of the main control (save, load, reset) and its property
// page with the frame the properties verb shows.
#include <gtest/gtest.h>

#include <QDialogButtonBox>
#include <QPushButton>
#include <QTabWidget>

#include "ControlRegistry.h"
#include "PluginTestSupport.h"
#include "PropPage.h"
#include "SorvexIEpluginCtrl.h"

namespace {

// Drives the control through its saved-property calls and reads the result back from the bag, the
// stock colours and the surface colours. A stock colour is either a plain colour or, with the top
// bit set, a system-colour reference that the surface getters return resolved. Each test makes
// fresh objects, and the last one checks the property page both alone and inside the frame's tab.
// Long turns a missing name into -12345, a number no check expects.
long Long(const CPropertyBag& bag, const char* name)
{
    auto it = bag.find(name);
    long v = -12345;
    if (it != bag.end()) DispArgToLong(DispArg(it->second), &v);
    return v;
}

// Owns one control object for a test. get() is null when creation failed or gave another type, and
// ctrl() dereferences it, so ctrl() needs a successful creation.
struct Plugin {
    std::unique_ptr<IDispatch> object = vortana::com::CreateControl(CSorvexIEpluginCtrl::kProgId);
    CSorvexIEpluginObject* get() const { return dynamic_cast<CSorvexIEpluginObject*>(object.get()); }
    CSorvexIEpluginCtrl& ctrl() const { return *get()->Control(); }
};

}  // namespace

TEST(SavedProperties, SaveWritesTheVersionAndTheStockColours)
{
    TestApp();
    Plugin p;
    ASSERT_TRUE(p.get());
    CPropertyBag bag;
    ASSERT_EQ(p.get()->Save(bag), S_OK);
    EXPECT_EQ(bag.size(), 3u);
    EXPECT_EQ(Long(bag, "_Version"), 0x10000);
    // Before any InitNew or Load the control holds plain black and white, not the system-colour
    // defaults that InitNew sets.
    EXPECT_EQ(Long(bag, "BackColor"), 0x000000);
    EXPECT_EQ(Long(bag, "ForeColor"), 0xFFFFFF);

    // What one control saved, another loads: its colours follow.
    p.ctrl().SetBackColor(0x204060);
    // The top bit makes this a reference to system colour 5. It has to travel through the bag as
    // that reference; GetTextColor resolves it, to black here.
    p.ctrl().SetForeColor(0x80000005u);
    // The bag still holds the first save, so this one must replace the old values.
    ASSERT_EQ(p.get()->Save(bag), S_OK);
    Plugin q;
    ASSERT_EQ(q.get()->Load(bag), S_OK);
    EXPECT_EQ(q.ctrl().GetBackColor(), 0x204060u);
    EXPECT_EQ(q.ctrl().GetBackgroundColor(), 0x204060u);
    EXPECT_EQ(q.ctrl().GetForeColor(), 0x80000005u);
    EXPECT_EQ(q.ctrl().GetTextColor(), 0x000000u);
}

TEST(SavedProperties, LoadTakesDefaultsForWhatIsMissingOrGarbled)
{
    TestApp();
    struct Case {
        CPropertyBag bag;
        uint32_t back, fore;          // stock values after the load
        uint32_t background, text;    // surface colours after the load
    } cases[] = {
        {{{"_Version", COleVariant(0x10000L)}, {"BackColor", COleVariant(0x123456L)}, {"ForeColor", COleVariant(0x00FF00L)}},
         0x123456, 0x00FF00, 0x123456, 0x00FF00},
        // Nothing saved: the container's window colours, black and white here.
        {{}, 0x80000005u, 0x80000008u, 0x000000, 0xFFFFFF},
        // Another version still loads; a value that is no number is default.
        {{{"_Version", COleVariant(0x20000L)}, {"BackColor", COleVariant("abc")}, {"ForeColor", COleVariant("255")}},
         0x80000005u, 0x0000FF, 0x000000, 0x0000FF},
    };
    for (const Case& c : cases) {
        Plugin p;
        // No case expects these two colours, so a Load that leaves one untouched instead of
        // setting its default fails the checks.
        p.ctrl().SetBackColor(0x111111);
        p.ctrl().SetForeColor(0x222222);
        ASSERT_EQ(p.get()->Load(c.bag), S_OK);
        EXPECT_EQ(p.ctrl().GetBackColor(), c.back);
        EXPECT_EQ(p.ctrl().GetForeColor(), c.fore);
        EXPECT_EQ(p.ctrl().GetBackgroundColor(), c.background);
        EXPECT_EQ(p.ctrl().GetTextColor(), c.text);
        // The low byte is red: 0x123456 gives red 0x56, green 0x34, blue 0x12. The palette must
        // follow the resolved colour, not the stock value.
        EXPECT_EQ(p.ctrl().palette().color(QPalette::Window), QColor::fromRgb(c.background & 0xFF,
                                                                              (c.background >> 8) & 0xFF,
                                                                              (c.background >> 16) & 0xFF));
    }
}

TEST(SavedProperties, ANewControlTakesEveryDefault)
{
    TestApp();
    Plugin p;
    p.ctrl().SetBackColor(0x123456);
    p.ctrl().SetForeColor(0x654321);
    // Both colours were changed above, so InitNew has to overwrite them, not just fill in unset
    // ones.
    ASSERT_EQ(p.get()->InitNew(), S_OK);
    EXPECT_EQ(p.ctrl().GetBackColor(), 0x80000005u);
    EXPECT_EQ(p.ctrl().GetForeColor(), 0x80000008u);
    EXPECT_EQ(p.ctrl().GetBackgroundColor(), 0x000000u);
    EXPECT_EQ(p.ctrl().GetTextColor(), 0xFFFFFFu);
}

TEST(PropertyPage, TemplateTwoHundredIsAnEmptyGeneralPage)
{
    TestApp();
    auto object = vortana::com::CreateControl(CSorvexIEpluginCtrl::kPropPageProgId);
    auto* pageObject = dynamic_cast<CSorvexIEpluginPropPageObject*>(object.get());
    ASSERT_TRUE(pageObject);
    CSorvexIEpluginPropPage* page = pageObject->Page();
    ASSERT_TRUE(page);
    // A second call must hand back the same page, not build another.
    EXPECT_EQ(pageObject->Page(), page);
    EXPECT_EQ(page->windowTitle(), QStringLiteral("General"));
    EXPECT_TRUE(page->findChildren<QWidget*>().isEmpty());
    const QSize size = CSorvexIEpluginPropPage::TemplateSize(page->font());
    EXPECT_EQ(page->size(), size);
    // 250 x 62 dialog units: wider than tall by about the ratio of the
    // units (a character is roughly twice as tall as wide).
    EXPECT_GT(size.width(), 2 * size.height());
    // A vertical unit is an eighth of the character height, so a 6-pixel character is already
    // enough: 62 * 6 / 8 = 46.5.
    EXPECT_GT(size.height(), 40);

    std::unique_ptr<QDialog> frame(CreatePropertyFrame(nullptr));
    auto* tabs = frame->findChild<QTabWidget*>();
    ASSERT_TRUE(tabs);
    ASSERT_EQ(tabs->count(), 1);
    EXPECT_EQ(tabs->tabText(0), QStringLiteral("General"));
    EXPECT_TRUE(dynamic_cast<CSorvexIEpluginPropPage*>(tabs->widget(0)));
    auto* buttons = frame->findChild<QDialogButtonBox*>();
    ASSERT_TRUE(buttons);
    EXPECT_FALSE(buttons->button(QDialogButtonBox::Apply)->isEnabled());
    EXPECT_TRUE(buttons->button(QDialogButtonBox::Ok)->isEnabled());
}
