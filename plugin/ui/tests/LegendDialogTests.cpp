// The point, arc and polygon legend dialogs and the legend item dialog.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QRadioButton>

#include "DlgLegend.h"
#include "StyleCombos.h"
#include "ThemeTestSupport.h"

namespace {

// Uses isHidden() because these tests never show the dialog, and isVisible() would then be false
// for every child. A missing control also counts as not shown, so an expected false does not prove
// that the id exists.
bool Shown(const QWidget* dlg, int id)
{
    const QWidget* w = themeui::FindControl(dlg, id);
    return w && !w->isHidden() && w->isEnabled();
}

// Compares every field but m_featureKind, which the constructor fixes. A field added to the record
// must be added here too, or the tests that expect an unchanged record will not notice a change in
// it.
bool SamePoint(const CPointThemeLegend& a, const CPointThemeLegend& b)
{
    return a.m_mode == b.m_mode && a.m_singleColour == b.m_singleColour && a.m_uniqueColourMin == b.m_uniqueColourMin &&
           a.m_uniqueColourMax == b.m_uniqueColourMax && a.m_rampColourMin == b.m_rampColourMin &&
           a.m_rampColourMax == b.m_rampColourMax && a.m_singleSize == b.m_singleSize &&
           a.m_uniqueSize == b.m_uniqueSize && a.m_rampSize == b.m_rampSize && a.m_singleSymbol == b.m_singleSymbol &&
           a.m_uniqueSymbol == b.m_uniqueSymbol && a.m_rampSymbol == b.m_rampSymbol &&
           a.m_uniqueAttribute == b.m_uniqueAttribute && a.m_rampAttribute == b.m_rampAttribute &&
           a.m_classes == b.m_classes && a.m_considerFrequency == b.m_considerFrequency;
}

// Sets the single and ramp fields away from their defaults, so a dialog that resets a field or
// mixes up two modes is caught. The unique fields keep their defaults.
CPointThemeLegend RampRecord()
{
    CPointThemeLegend r;
    r.m_mode = kLegendRamp;
    r.m_singleColour = 0x00FF00;
    r.m_rampColourMin = 0x123456;
    r.m_rampColourMax = 0xABCDEF;
    r.m_singleSize = 4, r.m_singleSymbol = 3;
    r.m_rampSize = 6, r.m_rampSymbol = 2;
    r.m_rampAttribute = "QUOTA";
    r.m_classes = 7;
    r.m_considerFrequency = false;
    return r;
}

const std::vector<CString> kAttributes = {"NOME", "QUOTA", "TIPO"};

}  // namespace

TEST(PointLegend, EachModeShowsOnlyItsRow)
{
    ThemeTestApp();
    // Control ids by mode, indexed by the LegendMode value: single, unique, ramp.
    const std::vector<int> rows[3] = {{6106, 6133, 6134},
                                      {6107, 6126, 6108, 226, 6027, 6028},
                                      {6109, 6130, 6110, 227, 6029, 6030, 6111, 6135, 290}};
    for (int mode = 0; mode < 3; ++mode) {
        CPointThemeLegend record;
        record.m_mode = mode;
        CDlgPointLegend dlg;
        dlg.m_record = &record;
        dlg.m_attributes = kAttributes;
        dlg.OnInitDialog();
        // The mode buttons have consecutive ids in LegendMode order: 6127 single, 6128 unique,
        // 6129 ramp.
        EXPECT_TRUE(Control<QRadioButton>(&dlg, 6127 + mode)->isChecked());
        // The rows of all three modes are checked each time: the current mode's controls must be
        // shown and those of the other two must not.
        for (int m = 0; m < 3; ++m)
            for (int id : rows[m]) EXPECT_EQ(Shown(&dlg, id), m == mode) << "mode " << mode << " id " << id;
    }
}

TEST(PointLegend, OkWithoutChangeWritesTheSameValues)
{
    ThemeTestApp();
    CPointThemeLegend record = RampRecord();
    // A copy by value, because the dialog holds a pointer to the record and writes into it on OK.
    const CPointThemeLegend before = record;
    CDlgPointLegend dlg;
    dlg.m_record = &record;
    dlg.m_attributes = kAttributes;
    dlg.OnInitDialog();
    EXPECT_EQ(Control<QComboBox>(&dlg, 6130)->currentText(), "QUOTA");
    EXPECT_EQ(Control<QLineEdit>(&dlg, 6135)->text(), "7");
    dlg.accept();
    EXPECT_EQ(dlg.result(), QDialog::Accepted);
    EXPECT_TRUE(SamePoint(record, before));
}

TEST(PointLegend, UniqueValuesPicksTheFirstAttributeOnlyWhenThereIsOne)
{
    ThemeTestApp();
    for (bool withAttributes : {true, false}) {
        CPointThemeLegend record;
        CDlgPointLegend dlg;
        dlg.m_record = &record;
        if (withAttributes) dlg.m_attributes = kAttributes;
        dlg.OnInitDialog();
        auto* combo = Control<QComboBox>(&dlg, 6126);
        // The new record names no attribute, so nothing is selected until the mode changes.
        EXPECT_EQ(combo->currentIndex(), -1);
        // Switching to unique values selects the first attribute, "NOME". With an empty list there
        // is nothing to select and the text stays empty.
        Control<QRadioButton>(&dlg, 6128)->click();
        EXPECT_TRUE(Shown(&dlg, 6126));
        EXPECT_EQ(combo->currentText(), withAttributes ? "NOME" : "");
        // OK is accepted even without an attribute: the record then gets the unique mode with an
        // empty attribute name.
        dlg.accept();
        EXPECT_EQ(record.m_mode, kLegendUnique);
        EXPECT_STREQ(record.m_uniqueAttribute, withAttributes ? "NOME" : "");
    }
}

TEST(PointLegend, ColourChangeRedrawsTheSymbolsAndKeepsTheChoice)
{
    ThemeTestApp();
    CPointThemeLegend record;
    record.m_singleSize = 6;
    record.m_singleSymbol = 4;
    CDlgPointLegend dlg;
    dlg.m_record = &record;
    dlg.OnInitDialog();
    auto* combo = Control<CStyleCombo>(&dlg, 6133);
    const int chosen = combo->currentIndex();
    // The pair (6, 4) must be in the symbol list; otherwise the index would be -1 and the later
    // comparison would prove nothing about keeping the choice.
    ASSERT_GE(chosen, 0);
    Control<CColourButton>(&dlg, 6134)->Pick(0x00FF00);
    EXPECT_EQ(combo->m_color, 0x00FF00u);
    EXPECT_EQ(combo->currentIndex(), chosen);
    // No colour is black; a second colour leaves the combos alone.
    Control<CColourButton>(&dlg, 6027)->Pick(-1);
    EXPECT_EQ(Control<CStyleCombo>(&dlg, 226)->m_color, 0u);
    Control<CColourButton>(&dlg, 6028)->Pick(0x0000FF);
    EXPECT_EQ(Control<CStyleCombo>(&dlg, 226)->m_color, 0u);
    // A symbol picked in a list goes to its mode's fields.
    combo->setCurrentIndex(0);
    // Called directly once the index is set, because the handler reads the combo's current
    // selection.
    dlg.OnComboSelected(6133);
    int width = 0, style = 0;
    // The expected pair is read from the combo itself, so the test does not depend on which symbol
    // comes first in the list.
    combo->GetSelectedStyle(&width, &style);
    dlg.accept();
    EXPECT_EQ(record.m_singleColour, 0x00FF00u);
    EXPECT_EQ(record.m_uniqueColourMin, 0u);
    EXPECT_EQ(record.m_uniqueColourMax, 0x0000FFu);
    EXPECT_EQ(record.m_singleSize, width);
    EXPECT_EQ(record.m_singleSymbol, style);
}

TEST(PointLegend, InvalidClassCountKeepsTheDialogOpenAndTheRecord)
{
    ThemeTestApp();
    // A word, an empty text, a fraction and a whole number too large for a 32-bit int, whose
    // maximum is 2147483647.
    for (const char* typed : {"cinque", "", "3.5", "99999999999"}) {
        CPointThemeLegend record = RampRecord();
        const CPointThemeLegend before = record;
        CDlgPointLegend dlg;
        dlg.m_record = &record;
        dlg.m_attributes = kAttributes;
        std::string reported;
        // Catches the message text, which shows that the refusal is reported and not silent.
        dlg.m_reportInvalid = [&](const char* text) { reported = text; };
        dlg.OnInitDialog();
        // Valid edits are made along with the bad count, so the comparison below shows that a
        // refused OK writes none of the fields, not just that it skips the count.
        Control<CColourButton>(&dlg, 6029)->Pick(0x111111);
        Control<QLineEdit>(&dlg, 6135)->setText(typed);
        Control<QCheckBox>(&dlg, 290)->setChecked(true);
        dlg.accept();
        EXPECT_FALSE(reported.empty()) << typed;
        // A new QDialog's result is 0, which is Rejected, so this holds as long as accept has not
        // closed the dialog.
        EXPECT_NE(dlg.result(), QDialog::Accepted) << typed;
        EXPECT_TRUE(SamePoint(record, before)) << typed;
        // Cancel afterwards changes nothing either.
        dlg.reject();
        EXPECT_TRUE(SamePoint(record, before)) << typed;
    }
}

TEST(ArcLegend, UsesLineStylesAndWritesWidths)
{
    ThemeTestApp();
    CArcThemeLegend record;
    record.m_uniqueWidth = 3;
    record.m_uniqueStyle = 2;
    CDlgArcLegend dlg;
    dlg.m_record = &record;
    dlg.OnInitDialog();
    // The cast checks the combo's class as well: a combo of another type gives null and stops the
    // test.
    auto* combo = dynamic_cast<CStileLineaCtrl*>(themeui::FindControl(&dlg, 226));
    ASSERT_NE(combo, nullptr);
    int width = 0, style = 0;
    // The record is in single mode, yet the unique combo already has its selection: OnInitDialog
    // fills the controls of hidden modes too.
    ASSERT_TRUE(combo->GetSelectedStyle(&width, &style));
    EXPECT_EQ(width, 3);
    EXPECT_EQ(style, 2);
    // Nothing selected stores (1, 1).
    combo->setCurrentIndex(-1);
    dlg.OnComboSelected(226);
    dlg.accept();
    EXPECT_EQ(record.m_uniqueWidth, 1);
    EXPECT_EQ(record.m_uniqueStyle, 1);
}

TEST(PolygonLegend, BordersAreSolidAndPatternsRoundTrip)
{
    ThemeTestApp();
    CPolygonThemeLegend record;
    record.m_mode = kLegendUnique;
    record.m_singleBorderWidth = 5;
    record.m_uniqueBorderWidth = 7;  // not offered by the border list
    record.m_rampBorderColour = 0x0000FF;
    CDlgPolygonLegend dlg;
    dlg.m_record = &record;
    dlg.OnInitDialog();
    int width = 0, style = 0;
    // Borders have a width but no style of their own, so the style read back is 1 whatever the
    // width.
    ASSERT_TRUE(Control<CStyleCombo>(&dlg, 6136)->GetSelectedStyle(&width, &style));
    EXPECT_EQ(width, 5);
    EXPECT_EQ(style, 1);
    // Width 7 has no entry in the list, so the combo has no selection rather than the nearest
    // width.
    EXPECT_EQ(Control<CStyleCombo>(&dlg, 6138)->currentIndex(), -1);
    // The ramp border list takes its colour from the record although the dialog is in unique mode.
    EXPECT_EQ(Control<CStyleCombo>(&dlg, 6140)->m_color, 0x0000FFu);
    for (int id : {6113, 6138, 6139, 226, 6027}) EXPECT_TRUE(Shown(&dlg, id)) << id;
    for (int id : {6112, 6136, 6137, 6114, 6140}) EXPECT_FALSE(Shown(&dlg, id)) << id;
    // The solid fill is selected; a border colour recolours its combo.
    auto* pattern = Control<CPatternCtrl>(&dlg, 226);
    uint32_t a = 0, b = 0;
    ASSERT_TRUE(pattern->GetSelectedPattern(&a, &b));
    EXPECT_EQ(a, 0xFFFFFFFFu);
    Control<CColourButton>(&dlg, 6139)->Pick(0x00FFFF);
    EXPECT_EQ(Control<CStyleCombo>(&dlg, 6138)->m_color, 0x00FFFFu);
    // Index 1 is used next, so the list must offer at least one pattern besides its first entry.
    ASSERT_GT(pattern->count(), 1);
    pattern->setCurrentIndex(1);
    dlg.OnComboSelected(226);
    // Index 3 of the border list gives width 3, which replaces the 7 that could not be selected.
    Control<CStyleCombo>(&dlg, 6138)->setCurrentIndex(3);
    dlg.OnComboSelected(6138);
    dlg.accept();
    EXPECT_EQ(record.m_uniqueBorderColour, 0x00FFFFu);
    uint32_t first = 0, second = 0;
    pattern->GetSelectedPattern(&first, &second);
    EXPECT_EQ(record.m_uniquePattern1, first);
    EXPECT_EQ(record.m_uniquePattern2, second);
    EXPECT_EQ(record.m_uniqueBorderWidth, 3);
    // Editing the unique border must not touch the single one, which keeps its 5.
    EXPECT_EQ(record.m_singleBorderWidth, 5);
}

TEST(LegendItem, WithoutCombosEditsColourAndDescription)
{
    ThemeTestApp();
    CDlgLegendItem dlg;
    dlg.m_description = "Strade";
    dlg.OnInitDialog();
    // With no symbol option set, both captions and both combos are hidden, leaving the colour and
    // the description to edit.
    for (int id : {6106, 6133, 6107, 226}) EXPECT_TRUE(themeui::FindControl(&dlg, id)->isHidden()) << id;
    Control<CColourButton>(&dlg, 6134)->Pick(-1);
    Control<QLineEdit>(&dlg, 272)->setText("Autostrade");
    dlg.accept();
    // "No colour" is stored as 0, black, as in the point legend dialog.
    EXPECT_EQ(dlg.m_colour, 0u);
    EXPECT_STREQ(dlg.m_description, "Autostrade");
    // With the combos hidden, accept leaves the size and code at their initial 2 and 1.
    EXPECT_EQ(dlg.m_size, 2);
    EXPECT_EQ(dlg.m_code, 1);
}

TEST(LegendItem, PointSymbolComboFollowsTheColourAndStoresThePair)
{
    ThemeTestApp();
    CDlgLegendItem dlg;
    dlg.m_showPointSymbol = true;
    // Size and code must be set before OnInitDialog, which selects the list entry that matches the
    // pair.
    dlg.m_size = 4;
    dlg.m_code = 3;
    dlg.OnInitDialog();
    auto* combo = Control<CStyleCombo>(&dlg, 226);
    EXPECT_FALSE(combo->isHidden());
    EXPECT_TRUE(themeui::FindControl(&dlg, 6133)->isHidden());
    const int chosen = combo->currentIndex();
    ASSERT_GE(chosen, 0);
    Control<CColourButton>(&dlg, 6134)->Pick(0x00FF00);
    EXPECT_EQ(combo->m_color, 0x00FF00u);
    // The new colour redraws the entries but must not lose the selected symbol.
    EXPECT_EQ(combo->currentIndex(), chosen);
    combo->setCurrentIndex(0);
    dlg.OnComboSelected(226);
    int width = 0, code = 0;
    combo->GetSelectedStyle(&width, &code);
    // The pair is stored as soon as the entry is selected; accept is not called in this test.
    EXPECT_EQ(dlg.m_size, width);
    EXPECT_EQ(dlg.m_code, code);
}
