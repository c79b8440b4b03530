// The point-of-interest dialog and the image chooser: name checks against a
// real database, the settings written only on OK, the chooser's list and
// its remembered placement.
#include <QCheckBox>
#include <QImage>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QSlider>

#include <filesystem>
#include <fstream>

#include "DataFiles.h"
#include "Home.h"
#include "PluginMessageBox.h"
#include "PluginSettings.h"
#include "PluginTestSupport.h"
#include "PoiDatabase.h"
#include "ui/DlgPoi.h"

#include <gtest/gtest.h>

namespace fs = std::filesystem;
using namespace plugin;

namespace {

// Runs the point-of-interest dialog and the image chooser without showing them: a test sets the
// members, calls OnInitDialog, then calls accept, OnDelete or OnPictureButton itself and reads
// back the result, the messages and the saved settings. SetUp gives each test a fresh folder, an
// empty database and no settings file, so nothing carries over from the test before. Message boxes
// go to a hook that records them and replies from a queue, and the chooser's modal run can be
// replaced by a function.
class PoiDialog : public ::testing::Test {
protected:
    void SetUp() override
    {
        TestApp();
        std::error_code ec;
        // Without the settings file, GetProfileInt returns the default passed to it, which is how
        // the tests see that a key was not written. The error_code overload keeps a missing file
        // from throwing.
        fs::remove(vortana::ProfileFolder() / "Vortana3Dplugin.INI", ec);
        dir = fs::path(std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp") / "poi_dialog";
        fs::remove_all(dir);
        fs::create_directories(dir / "POI");
        db = (dir / "Vortana3Dpoi.dat").string();
        ASSERT_TRUE(CreatePoiDatabase(db.c_str()));
        // Answers are used up in order: with {6, 7} the first box gets Yes and the second No. An
        // empty queue answers 1 (IDOK), enough for boxes that only inform.
        SetMessageBoxHook([this](const CString& text, const CString&, int style) {
            messages.push_back(text.c_str());
            styles.push_back(style);
            return answers.empty() ? 1 : [&] {
                const int a = answers.front();
                answers.erase(answers.begin());
                return a;
            }();
        });
    }
    void TearDown() override
    {
        // The hook captures this fixture, and a runner may capture locals of a test body that has
        // ended, so neither may outlive the test.
        SetMessageBoxHook(nullptr);
        SetSelectImageRunner(nullptr);
        fs::remove_all(dir);
    }
    // A failed ASSERT returns from this helper only; the calling test is marked failed but runs
    // on.
    void Store(const char* name)
    {
        CPoiDatabase s;
        ASSERT_TRUE(s.Open(db.c_str()));
        PoiRecord r;
        r.id = s.NextId();
        r.name = name;
        ASSERT_TRUE(s.Insert(r));
    }
    static void Picture(const fs::path& path, const char* format, QColor colour = Qt::red)
    {
        // Twice as wide as high, so a square icon made from it shows whether the aspect ratio was
        // kept.
        QImage img(20, 10, QImage::Format_RGB32);
        img.fill(colour);
        ASSERT_TRUE(img.save(QString::fromStdString(path.string()), format)) << path;
    }

    fs::path dir;
    std::string db;
    std::vector<std::string> messages;
    std::vector<int> styles;
    std::vector<int> answers;  // IDYES 6, IDNO 7
};

const char* kDuplicate =
    "Il nome assegnato al POI è già stato assegnato ad un POI esistente.\n"
    "Creare un nuovo POI con questo nome comporta l'eliminazione del POI creato in precedenza.\n"
    "Confermi creazione del nuovo POI?";

TEST_F(PoiDialog, EmptyNameKeepsTheDialogOpen)
{
    CDlgPoi d;
    d.m_databasePath = db.c_str();
    d.OnInitDialog();
    d.accept();
    // result() is 0 (Rejected) until a dialog is accepted, so this shows only that accept() did
    // not go through.
    EXPECT_NE(d.result(), int(QDialog::Accepted));
    EXPECT_EQ(messages, (std::vector<std::string>{"Assegnare un nome non vuoto al punto di interesse..."}));
}

TEST_F(PoiDialog, ApostropheNameIsFoundAndNoKeepsEverythingEntered)
{
    Store("L'Aquila");
    EXPECT_EQ(CPoiDatabase::CountByName(db.c_str(), "L'Aquila"), 1);
    // The name is matched as typed; a quote doubled for SQL must not become part of it.
    EXPECT_EQ(CPoiDatabase::CountByName(db.c_str(), "L''Aquila"), 0);
    CDlgPoi d;
    d.m_databasePath = db.c_str();
    d.OnInitDialog();
    d.NameEdit()->setText(QStringLiteral("L'Aquila"));
    d.DescriptionEdit()->setText(QStringLiteral("nota"));
    d.SizeSlider()->setValue(77);
    answers = {7};
    d.accept();
    EXPECT_NE(d.result(), int(QDialog::Accepted));
    EXPECT_EQ(messages, (std::vector<std::string>{kDuplicate}));
    EXPECT_EQ(styles.back(), 0x04 | 0x20);  // Yes and No, question icon
    EXPECT_EQ(d.DescriptionEdit()->text(), QStringLiteral("nota"));
    // -5 comes back only while the key is missing; a write would have given the slider's 77.
    EXPECT_EQ(GetProfileInt("POIdimension", -5), -5);  // nothing written yet

    // The same dialog is accepted again with nothing re-entered, so the 77 saved below is the
    // value set before the No.
    answers = {6};
    d.accept();
    EXPECT_EQ(d.result(), int(QDialog::Accepted));
    EXPECT_EQ(std::string(d.m_name.c_str()), "L'Aquila");
    EXPECT_EQ(GetProfileInt("POIdimension", -5), 77);
}

TEST_F(PoiDialog, DeleteAsksTwiceAndNoKeepsDeleteRequested)
{
    Store("Torre");
    CDlgPoi d;
    d.m_databasePath = db.c_str();
    d.m_modify = true;
    d.m_name = "Torre";
    d.OnInitDialog();
    // isHidden() tells an explicit hide; isVisible() would be false for any child of a dialog
    // never shown.
    EXPECT_FALSE(d.DeleteButton()->isHidden());
    EXPECT_EQ(d.windowTitle(), QStringLiteral("Modifica il punto di interesse..."));
    // The first Yes leads into the same duplicate check as OK, which finds "Torre" still stored.
    // The No there keeps the dialog open but does not take back m_deleteRequested.
    answers = {6, 7};  // delete: yes; duplicate: no
    d.OnDelete();
    EXPECT_EQ(messages, (std::vector<std::string>{"Confermi eliminazione del punto di interesse?", kDuplicate}));
    EXPECT_TRUE(d.m_deleteRequested);
    EXPECT_NE(d.result(), int(QDialog::Accepted));

    // Outside modify mode the button does nothing.
    CDlgPoi n;
    n.OnInitDialog();
    messages.clear();
    n.OnDelete();
    EXPECT_TRUE(messages.empty());
    EXPECT_FALSE(n.m_deleteRequested);
}

TEST_F(PoiDialog, CheckBoxDisablesThePictureButtonAndIsSavedOnlyOnOk)
{
    CDlgPoi d;
    d.m_databasePath = db.c_str();
    d.m_pictureFolder = (dir / "POI").string().c_str();
    d.OnInitDialog();
    EXPECT_TRUE(d.DrawPictureCheck()->isChecked());
    EXPECT_TRUE(d.PictureButton()->isEnabled());
    // The default picture of the folder.
    EXPECT_EQ(std::string(d.m_picturePath.c_str()), (dir / "POI" / "001.bmp").string());
    d.DrawPictureCheck()->click();
    EXPECT_FALSE(d.PictureButton()->isEnabled());
    EXPECT_EQ(GetProfileInt("DisegnaImmagine", -5), -5);
    d.NameEdit()->setText(QStringLiteral("Nuovo"));
    d.accept();
    EXPECT_EQ(d.result(), int(QDialog::Accepted));
    EXPECT_EQ(GetProfileInt("DisegnaImmagine", -5), 0);
    EXPECT_FALSE(d.m_drawPicture);
}

TEST_F(PoiDialog, PictureButtonTakesTheChosenNameAndItsIcon)
{
    Picture(dir / "POI" / "002.bmp", "BMP");
    // Qt writes ICO through an image plugin that may be absent; save() then returns false and the
    // icon check is skipped.
    const bool icon = QImage(16, 16, QImage::Format_ARGB32).save(
        QString::fromStdString((dir / "POI" / "002.ico").string()), "ICO");
    CDlgPoi d;
    d.m_pictureFolder = (dir / "POI").string().c_str();
    d.OnInitDialog();
    std::string preset;
    SetSelectImageRunner([&](CDlgSelectImage& s) {
        preset = s.m_chosenName.c_str();
        s.m_chosenName = "002.bmp";
        return int(QDialog::Accepted);
    });
    d.OnPictureButton();
    EXPECT_EQ(preset, "001.bmp");
    EXPECT_EQ(std::string(d.m_picturePath.c_str()), (dir / "POI" / "002.bmp").string());
    // Unlike the size and the check box, the picture name is saved on choosing, before the dialog
    // is accepted.
    EXPECT_EQ(std::string(GetProfileString("POIname", "").c_str()), "002.bmp");
    if (icon) {
        EXPECT_FALSE(d.PictureButton()->icon().isNull());
    }
}

TEST(SelectImagePlacement, SavedRectangleRules)
{
    const QRect current(100, 50, 400, 300);
    const QSize screen(1280, 1024);
    // Saved text is "x,y,width,height", and each value that fails its check falls back to the
    // current one alone: x 5000 becomes 100 while y 10 stays. Position limits lie 20 short of the
    // screen size, so 1260,1004 is kept and 1261,1005 is not. Fewer than four numbers leave the
    // whole rectangle as it was.
    struct {
        const char* saved;
        QRect want;
    } cases[] = {
        {"5000,10,300,200", QRect(100, 10, 300, 200)},
        {"20,30,640,480", QRect(20, 30, 640, 480)},
        {"-1,2000,0,-7", current},
        {"1,2,3", current},
        {"garbled", current},
        {"", current},
        {"1261,1005,10,10", QRect(100, 50, 10, 10)},
        {"1260,1004,10,10", QRect(1260, 1004, 10, 10)},
    };
    for (const auto& t : cases)
        EXPECT_EQ(CDlgSelectImage::RestoredPlacement(current, t.saved, screen), t.want) << t.saved;
}

TEST_F(PoiDialog, ChooserListsReadableBitmapsOnlyAndPreselects)
{
    const fs::path f = dir / "pics";
    // A folder with a picture's extension, which the list must leave out.
    fs::create_directories(f / "sub.bmp");
    Picture(f / "a.bmp", "BMP");
    Picture(f / "b.BMP", "BMP", Qt::blue);
    Picture(f / "c.jpg", "JPG");
    // Passes the extension test but cannot be decoded, so it is left out too.
    std::ofstream(f / "d.bmp") << "not a picture";
    CDlgSelectImage s;
    s.m_folder = f.string().c_str();
    // Differs from the file "b.BMP" in case only; it must still be preselected, and accept()
    // returns the spelling on disk.
    s.m_chosenName = "B.bmp";
    s.OnInitDialog();
    ASSERT_EQ(s.Model()->rowCount(), 2);
    EXPECT_EQ(std::string(s.Model()->Name(0).c_str()), "a.bmp");
    EXPECT_EQ(std::string(s.Model()->Name(1).c_str()), "b.BMP");
    EXPECT_EQ(s.SelectedRow(), 1);
    EXPECT_TRUE(s.OkButton()->isEnabled());
    const QPixmap icon = s.Model()->data(s.Model()->index(1), Qt::DecorationRole).value<QPixmap>();
    EXPECT_EQ(icon.size(), QSize(32, 32));
    // The 20 by 10 picture becomes 32 by 16, centred in rows 8 to 23: row 16 is blue and row 2
    // background.
    EXPECT_EQ(QColor(icon.toImage().pixel(16, 16)), QColor(Qt::blue));
    EXPECT_EQ(QColor(icon.toImage().pixel(16, 2)), QColor(Qt::white));  // fitted, aspect kept
    s.accept();
    EXPECT_EQ(s.result(), int(QDialog::Accepted));
    EXPECT_EQ(std::string(s.m_chosenName.c_str()), "b.BMP");
    EXPECT_FALSE(GetProfileString("DialogSelImmaginiPos", "").IsEmpty());
}

TEST_F(PoiDialog, ChooserOnAVanishedPictureHasNoSelection)
{
    const fs::path f = dir / "pics";
    fs::create_directories(f);
    Picture(f / "a.bmp", "BMP");
    CDlgSelectImage s;
    s.m_folder = f.string().c_str();
    s.m_chosenName = "gone.bmp";
    s.OnInitDialog();
    EXPECT_EQ(s.SelectedRow(), -1);
    EXPECT_FALSE(s.OkButton()->isEnabled());
    s.accept();
    EXPECT_NE(s.result(), int(QDialog::Accepted));
    // The stale preset is cleared, so a caller cannot take "gone.bmp" for a choice.
    EXPECT_TRUE(s.m_chosenName.IsEmpty());

    // A missing folder gives an empty list.
    CDlgSelectImage m;
    m.m_folder = (dir / "nowhere").string().c_str();
    m.OnInitDialog();
    EXPECT_EQ(m.Model()->rowCount(), 0);
}

}  // namespace
