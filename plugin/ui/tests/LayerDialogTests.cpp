// The title, labels and identify dialogs of one theme.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QRadioButton>
#include <QSlider>
#include <QTextEdit>

#include "DlgLayerProperties.h"
#include "ThemeTestSupport.h"

TEST(LayerProperties, TitleAndDescriptionRoundTrip)
{
    ThemeTestApp();
    CDlgLayerProperties dlg;
    dlg.m_title = "Fiumi";
    dlg.m_description = "Rete idrografica\nprincipale";
    // OnInitDialog moves the members into the controls, so they have to be set before it; accept
    // moves the edited texts back.
    dlg.OnInitDialog();
    EXPECT_EQ(Control<QLineEdit>(&dlg, 6137)->text(), "Fiumi");
    // The accented letter and the line break check that the text survives the way from QString to
    // CString as UTF-8.
    Control<QTextEdit>(&dlg, 6148)->setPlainText(QString::fromUtf8("Città\nsecondarie"));
    dlg.accept();
    EXPECT_STREQ(dlg.m_title, "Fiumi");
    EXPECT_STREQ(dlg.m_description, "Città\nsecondarie");
}

TEST(LayerLabels, BoxDrivesTheControlsAndTheTrackbarKeepsItsRange)
{
    ThemeTestApp();
    CDlgLayerLabels dlg;
    dlg.m_attributes = {"NOME", "CODICE"};
    dlg.m_labelAttribute = "CODICE";
    dlg.OnInitDialog();
    auto* slider = Control<QSlider>(&dlg, 209);
    // No dimension was set above, so 10 is the dialog's own starting value.
    EXPECT_EQ(slider->value(), 10);
    EXPECT_EQ(slider->tickInterval(), 10);
    // Labels are off at the start, so the attribute list, the trackbar and the colour button stay
    // disabled until box 270 is clicked.
    for (int id : {6131, 271, 209, 6031}) EXPECT_FALSE(Control<QWidget>(&dlg, id)->isEnabled()) << id;
    Control<QCheckBox>(&dlg, 270)->click();
    for (int id : {6131, 271, 209, 6031}) EXPECT_TRUE(Control<QWidget>(&dlg, id)->isEnabled()) << id;
    EXPECT_EQ(Control<QComboBox>(&dlg, 6131)->currentText(), "CODICE");
    // Values outside the range are clamped: 1 becomes 2 and 500 becomes 100. The clamped 100 is
    // what accept stores.
    slider->setValue(1);
    EXPECT_EQ(slider->value(), 2);
    slider->setValue(500);
    EXPECT_EQ(slider->value(), 100);
    dlg.accept();
    EXPECT_EQ(dlg.m_showLabels, 1);
    EXPECT_EQ(dlg.m_labelDimension, 100);
    EXPECT_STREQ(dlg.m_labelAttribute, "CODICE");
}

TEST(LayerLabels, PickedColourAndNoColour)
{
    ThemeTestApp();
    CDlgLayerLabels dlg;
    // 16777215 is 0xFFFFFF, white: both the initial label colour and the one that "no colour"
    // falls back to.
    EXPECT_EQ(dlg.m_labelColour, 16777215u);
    dlg.OnInitDialog();
    auto* button = Control<CColourButton>(&dlg, 6031);
    // Pick takes the path of a real choice without opening the modal colour picker.
    button->Pick(255);
    EXPECT_EQ(dlg.m_labelColour, 255u);
    button->Pick(-1);
    EXPECT_EQ(dlg.m_labelColour, 16777215u);
    // Another button's message leaves the colour.
    dlg.OnColourPicked(0x00FF00, 6030);
    EXPECT_EQ(dlg.m_labelColour, 16777215u);
}

TEST(LayerIdentify, ChoiceEnablesTheLinkControlsAndTheFolderLosesItsSeparator)
{
    ThemeTestApp();
    CDlgLayerIdentify dlg;
    dlg.m_attributes = {"DOC", "FOTO"};
    dlg.m_searchFolder = "/srv/doc";
    dlg.OnInitDialog();
    for (int id : {6131, 273, 274, 275, 210}) EXPECT_FALSE(Control<QWidget>(&dlg, id)->isEnabled()) << id;
    Control<QRadioButton>(&dlg, 209)->click();
    for (int id : {6131, 273, 274, 275, 210}) EXPECT_TRUE(Control<QWidget>(&dlg, id)->isEnabled()) << id;
    CString askedStart;
    // Replaces the folder chooser, so no system dialog opens; it records the start folder it is
    // given and answers with a path that ends in a separator.
    dlg.m_chooseFolder = [&](const CString& start, const char* prompt, CString& chosen) {
        askedStart = start;
        EXPECT_STREQ(prompt, "Seleziona la directory di ricerca dei documenti...");
        chosen = "/srv/Dati/";
        return true;
    };
    dlg.OnSelectFolder();
    // The search starts from the folder the dialog currently holds.
    EXPECT_STREQ(askedStart, "/srv/doc");
    // "/srv/Dati/" is shown, and later stored, as "/srv/Dati".
    EXPECT_EQ(Control<QLineEdit>(&dlg, 275)->text(), "/srv/Dati");
    Control<QComboBox>(&dlg, 6131)->setCurrentIndex(1);
    dlg.accept();
    EXPECT_EQ(dlg.m_choice, 1);
    EXPECT_STREQ(dlg.m_linkAttribute, "FOTO");
    EXPECT_STREQ(dlg.m_searchFolder, "/srv/Dati");
    // Going back to the first choice disables the link controls again, so the enabling works in
    // both directions.
    Control<QRadioButton>(&dlg, 208)->click();
    EXPECT_FALSE(Control<QWidget>(&dlg, 275)->isEnabled());
}
