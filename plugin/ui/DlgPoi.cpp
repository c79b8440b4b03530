/*
 * Edits one point of interest and lets the user choose its bitmap in a second dialog. CDlgPoi
 * takes its starting values from the profile, the caller may then change its members, OnInitDialog
 * copies them to the controls and accept copies them back and checks the name against the
 * database. CDlgSelectImage lists the readable bitmaps of one folder through CImageListModel,
 * which makes the small pictures on demand. Its result is a bare file name that CDlgPoi joins to
 * its picture folder. Both can be run through a replaceable runner, with exec() as the default.
 */
#include "DlgPoi.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMoveEvent>
#include <QPainter>
#include <QPushButton>
#include <QResizeEvent>
#include <QScreen>
#include <QSlider>
#include <QVBoxLayout>

#include <cstdio>

#include "ExtMessageBox.h"
#include "FileUtils.h"
#include "PictureLoad.h"
#include "PluginResources.h"
#include "PluginSettings.h"
#include "PoiDatabase.h"

using namespace plugin;

namespace {

// Shared by the whole process and empty at the start. While a runner is set, it takes the place of
// exec() and its return value counts as the dialog's result; setting an empty one brings exec()
// back.
PoiDialogRunner g_poiRunner;
SelectImageRunner g_selectRunner;

QString Q(const CString& s) { return QString::fromUtf8(s.c_str()); }
CString C(const QString& s) { return CString(s.toUtf8().constData()); }

// Adds a separator only where none is present, and accepts either kind: "pics" and "pics\" both
// work. An empty folder gives the bare name, not a path from the root.
CString JoinPath(const CString& folder, const CString& name)
{
    std::string f = folder.c_str();
    if (!f.empty() && f.back() != '/' && f.back() != '\\') f += '/';
    return CString((f + name.c_str()).c_str());
}

// The same path with the extension "ico".
QString IconPathOf(const CString& path)
{
    const QFileInfo info(Q(path));
    // Only the last extension is replaced, so "a.b.bmp" becomes "a.b.ico" in the same folder.
    return info.dir().filePath(info.completeBaseName() + QStringLiteral(".ico"));
}

}  // namespace

void SetPoiDialogRunner(PoiDialogRunner runner) { g_poiRunner = std::move(runner); }
int RunPoiDialog(CDlgPoi& dlg) { return g_poiRunner ? g_poiRunner(dlg) : dlg.exec(); }
void SetSelectImageRunner(SelectImageRunner runner) { g_selectRunner = std::move(runner); }
int RunSelectImage(CDlgSelectImage& dlg) { return g_selectRunner ? g_selectRunner(dlg) : dlg.exec(); }

// --- the point-of-interest dialog ---------------------------------------------

CDlgPoi::CDlgPoi(QWidget* parent) : CDialogSkinned(kTemplate, parent)
{
    // Read in the constructor, so that the caller can still overwrite these members before
    // OnInitDialog carries them into the controls.
    m_size = GetProfileInt("POIdimension", 50);
    m_opacity = GetProfileInt("POIopacity", 80);
    m_drawPicture = GetProfileInt("DisegnaImmagine", 1) != 0;

    setWindowTitle(QString::fromUtf8("Aggiungi un punto di interesse..."));
    setWindowIcon(plugin::LoadResourceIcon(276));
    auto* grid = new QGridLayout;
    m_nameEdit = new QLineEdit(this);
    m_check = new QCheckBox(QString::fromUtf8("Associa una immagine al punto di interesse:"), this);
    m_pictureButton = new QPushButton(QStringLiteral("..."), this);
    m_pictureButton->setEnabled(false);
    m_pictureButton->setIconSize(QSize(32, 32));
    m_sizeSlider = new QSlider(Qt::Horizontal, this);
    m_opacitySlider = new QSlider(Qt::Horizontal, this);
    m_descriptionEdit = new QLineEdit(this);
    m_urlEdit = new QLineEdit(this);
    int row = 0;
    grid->addWidget(new QLabel(QString::fromUtf8("Titolo del punto di interesse:"), this), row, 0);
    grid->addWidget(m_nameEdit, row++, 1);
    grid->addWidget(m_check, row, 0);
    grid->addWidget(m_pictureButton, row++, 1);
    grid->addWidget(new QLabel(QString::fromUtf8("Dimensione del punto di interesse:"), this), row, 0);
    grid->addWidget(m_sizeSlider, row++, 1);
    grid->addWidget(new QLabel(QString::fromUtf8("Opacità dell'immagine:"), this), row, 0);
    grid->addWidget(m_opacitySlider, row++, 1);
    grid->addWidget(new QLabel(QString::fromUtf8("Descrizione del punto di interesse:"), this), row, 0);
    grid->addWidget(m_descriptionEdit, row++, 1);
    grid->addWidget(new QLabel(QString::fromUtf8("URL da collegare al punto:"), this), row, 0);
    grid->addWidget(m_urlEdit, row++, 1);

    auto* buttons = new QHBoxLayout;
    m_deleteButton = new QPushButton(QString::fromUtf8("Elimina punto..."), this);
    // Hidden until OnInitDialog finds m_modify set; a point that is just being created has nothing
    // to delete.
    m_deleteButton->hide();
    m_ok = new QPushButton(QStringLiteral("OK"), this);
    m_ok->setDefault(true);
    auto* cancel = new QPushButton(QStringLiteral("Annulla"), this);
    buttons->addWidget(m_deleteButton);
    buttons->addStretch();
    buttons->addWidget(m_ok);
    buttons->addWidget(cancel);
    auto* top = new QVBoxLayout(this);
    top->addLayout(grid);
    top->addLayout(buttons);

    QObject::connect(m_ok, &QPushButton::clicked, this, [this] { accept(); });
    QObject::connect(cancel, &QPushButton::clicked, this, [this] { reject(); });
    QObject::connect(m_deleteButton, &QPushButton::clicked, this, [this] { OnDelete(); });
    // clicked is sent only for the user's action, not for setChecked, so toControls does not come
    // through here and OnInitDialog has to enable the picture button itself.
    QObject::connect(m_check, &QCheckBox::clicked, this, [this](bool on) { OnDrawPictureToggled(on); });
    QObject::connect(m_pictureButton, &QPushButton::clicked, this, [this] { OnPictureButton(); });
}

void CDlgPoi::toControls()
{
    m_nameEdit->setText(Q(m_name));
    m_descriptionEdit->setText(Q(m_description));
    m_urlEdit->setText(Q(m_url));
    m_sizeSlider->setValue(m_size);
    m_opacitySlider->setValue(m_opacity);
    m_check->setChecked(m_drawPicture);
}

// The reverse of toControls. The picture path is missing from both because it has no control:
// OnPictureButton changes the member directly.
void CDlgPoi::fromControls()
{
    m_name = C(m_nameEdit->text());
    m_description = C(m_descriptionEdit->text());
    m_url = C(m_urlEdit->text());
    m_size = m_sizeSlider->value();
    m_opacity = m_opacitySlider->value();
    m_drawPicture = m_check->isChecked();
}

bool CDlgPoi::OnInitDialog()
{
    if (IsInitialised()) return true;
    // The ranges come before toControls, because a Qt slider runs from 0 to 99 by default and
    // would cut a stored value of 100 down to 99.
    for (QSlider* s : {m_sizeSlider, m_opacitySlider}) s->setRange(0, 100);
    toControls();
    CDialogSkinned::OnInitDialog();
    if (m_modify) {
        setWindowTitle(QString::fromUtf8("Modifica il punto di interesse..."));
        m_deleteButton->show();
    }
    // A path set by the caller is kept. Otherwise the picture chosen last is offered again, or
    // "001.bmp" if none has been chosen yet.
    if (m_picturePath.IsEmpty())
        m_picturePath = JoinPath(m_pictureFolder, GetProfileString("POIname", "001.bmp"));
    loadButtonIcon();
    m_pictureButton->setEnabled(m_drawPicture);
    return true;
}

// The button shows the .ico file lying beside the bitmap, not the bitmap itself. Both must be
// there: an icon whose bitmap is gone is not shown.
void CDlgPoi::loadButtonIcon()
{
    // A missing picture or icon leaves the button without one.
    QImage icon;
    if (FileExists(m_picturePath) && LoadPictureFile(IconPathOf(m_picturePath), icon))
        m_pictureButton->setIcon(QIcon(QPixmap::fromImage(icon.scaled(32, 32, Qt::KeepAspectRatio))));
    else
        m_pictureButton->setIcon(QIcon());
}

void CDlgPoi::OnDrawPictureToggled(bool on)
{
    m_drawPicture = on;
    m_pictureButton->setEnabled(on);
}

// Opens the chooser with the current picture preselected. A confirmed choice takes effect and is
// stored in the profile at once, so it is offered next time even if this dialog is then cancelled.
void CDlgPoi::OnPictureButton()
{
    CDlgSelectImage chooser(this);
    chooser.m_folder = m_pictureFolder;
    chooser.m_chosenName = C(QFileInfo(Q(m_picturePath)).fileName());
    if (RunSelectImage(chooser) != QDialog::Accepted) return;
    m_picturePath = JoinPath(m_pictureFolder, chooser.m_chosenName);
    loadButtonIcon();
    WriteProfileString("POIname", chooser.m_chosenName);
}

void CDlgPoi::accept()
{
    // Fills the controls if that has not happened yet. Otherwise fromControls would overwrite the
    // members set by the caller with the contents of empty controls. After the first call it does
    // nothing.
    OnInitDialog();
    fromControls();
    if (m_name.IsEmpty()) {
        ShowExtMessageBox(this, "Assegnare un nome non vuoto al punto di interesse...", MB_OK);
        return;
    }
    // The name is looked up as a bound value: an apostrophe is part of it.
    if (CPoiDatabase::CountByName(m_databasePath, m_name) > 0 &&
        ShowExtMessageBox(this,
                          "Il nome assegnato al POI è già stato assegnato ad un POI esistente.\n"
                          "Creare un nuovo POI con questo nome comporta l'eliminazione del POI creato in "
                          "precedenza.\nConfermi creazione del nuovo POI?",
                          MB_YESNO | MB_ICONQUESTION) != IDYES)
        return;
    // Stored only after the name has passed both checks, so a refused or cancelled entry leaves
    // the defaults for the next point as they were.
    WriteProfileInt("POIdimension", m_size);
    WriteProfileInt("POIopacity", m_opacity);
    WriteProfileInt("DisegnaImmagine", m_drawPicture ? 1 : 0);
    QDialog::accept();
}

void CDlgPoi::OnDelete()
{
    // Does nothing for a new point, even when called from code while the button is hidden.
    if (!m_modify) return;
    if (ShowExtMessageBox(this, "Confermi eliminazione del punto di interesse?", MB_YESNO | MB_ICONQUESTION) != IDYES)
        return;
    // Deleting ends through accept() just as an edit does, so this flag is what tells the caller
    // the two apart.
    m_deleteRequested = true;
    accept();
}

// --- the image chooser ------------------------------------------------------------

void CImageListModel::Reset(const CString& folder, const std::vector<CString>& names)
{
    beginResetModel();
    m_folder = folder;
    m_names = names;
    // The icons are stored by row number, and after a reset the same row can mean another file.
    m_icons.clear();
    endResetModel();
}

int CImageListModel::rowCount(const QModelIndex& parent) const
{
    // The list is flat: a valid parent is an item, and items have no children.
    return parent.isValid() ? 0 : int(m_names.size());
}

// The view asks for the pictures as it draws, so each one is loaded on first use and then kept in
// m_icons. A picture that cannot be loaded is kept as a white square, which avoids trying again at
// every repaint.
QVariant CImageListModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() < 0 || index.row() >= int(m_names.size())) return QVariant();
    const int row = index.row();
    if (role == Qt::DisplayRole) return Q(m_names[size_t(row)]);
    if (role != Qt::DecorationRole) return QVariant();
    auto it = m_icons.find(row);
    if (it == m_icons.end()) {
        // White placeholder with the picture fitted in, aspect kept.
        QImage icon(32, 32, QImage::Format_RGB32);
        icon.fill(Qt::white);
        QImage picture;
        if (LoadPictureFile(Q(JoinPath(m_folder, m_names[size_t(row)])), picture)) {
            // The painter lives only in this block, so it has finished with the icon before the
            // icon is copied into the cache.
            QPainter p(&icon);
            DrawBitmapFitted(p, 0, 0, 32, 32, picture);
        }
        it = m_icons.emplace(row, icon).first;
    }
    return QPixmap::fromImage(it->second);
}

CDlgSelectImage::CDlgSelectImage(QWidget* parent) : CDialogSkinned(kTemplate, parent)
{
    setWindowTitle(QString::fromUtf8("Seleziona una immagine..."));
    setWindowIcon(plugin::LoadResourceIcon(275));
    setSizeGripEnabled(true);
    m_list = new QListView(this);
    m_list->setObjectName(QStringLiteral("4050"));
    m_list->setViewMode(QListView::IconMode);
    m_list->setIconSize(QSize(32, 32));
    m_list->setGridSize(QSize(75, 75));
    m_list->setResizeMode(QListView::Adjust);
    m_list->setSelectionMode(QAbstractItemView::SingleSelection);
    m_model = new CImageListModel;
    // A view does not take ownership of its model, so the dialog becomes the parent that deletes
    // it.
    m_model->setParent(this);
    m_list->setModel(m_model);
    m_ok = new QPushButton(QStringLiteral("Seleziona"), this);
    m_ok->setEnabled(false);
    m_cancel = new QPushButton(QStringLiteral("Annulla"), this);
    // resizeEvent keeps the list's y position, so the top margin of 10 is decided here.
    m_list->move(10, 10);
    resize(400, 300);
    QObject::connect(m_ok, &QPushButton::clicked, this, [this] { accept(); });
    QObject::connect(m_cancel, &QPushButton::clicked, this, [this] { reject(); });
    QObject::connect(m_list, &QListView::clicked, this, [this] { updateOk(); });
    QObject::connect(m_list, &QListView::doubleClicked, this, [this] { accept(); });
    // Must follow setModel, which gives the view a new selection model. This connection also
    // covers selection by keyboard, which the clicked signal does not.
    QObject::connect(m_list->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] { updateOk(); });
}

// Each of the four numbers is judged alone and falls back to the current geometry. On a 1280 x
// 1024 screen "1270,50,400,300" has a left edge beyond 1260, so the current left is kept while top
// 50 and the size 400 x 300 are used.
QRect CDlgSelectImage::RestoredPlacement(const QRect& current, const char* saved, const QSize& screen)
{
    long v[4] = {-1, -1, -1, -1};
    // sscanf may have filled the first numbers before it failed: "10,20" sets two of them. All
    // four are reset so that half a placement is not applied.
    if (!saved || std::sscanf(saved, "%ld,%ld,%ld,%ld", &v[0], &v[1], &v[2], &v[3]) != 4) v[0] = v[1] = v[2] = v[3] = -1;
    QRect r = current;
    const int left = v[0] < 0 || v[0] > screen.width() - 20 ? current.left() : int(v[0]);
    const int top = v[1] < 0 || v[1] > screen.height() - 20 ? current.top() : int(v[1]);
    const int width = v[2] <= 0 ? current.width() : int(v[2]);
    const int height = v[3] <= 0 ? current.height() : int(v[3]);
    r.setRect(left, top, width, height);
    return r;
}

bool CDlgSelectImage::OnInitDialog()
{
    if (IsInitialised()) return true;
    CDialogSkinned::OnInitDialog();
    const QScreen* screen = QGuiApplication::primaryScreen();
    const QSize screenSize = screen ? screen->size() : QSize(1280, 1024);
    setGeometry(RestoredPlacement(geometry(), GetProfileString("DialogSelImmaginiPos", ""), screenSize));
    // Switched on only after the stored placement has been read and applied, so that earlier
    // resize and move events cannot overwrite it.
    m_tracking = true;
    // FillList loads each bitmap of the folder to test it, which can take a while in a large one.
    QApplication::setOverrideCursor(Qt::WaitCursor);
    if (FolderExists(m_folder)) FillList();
    QApplication::restoreOverrideCursor();
    return true;
}

void CDlgSelectImage::FillList()
{
    std::vector<CString> names;
    int chosen = -1;
    const QDir dir(Q(m_folder));
    const QFileInfoList entries = dir.entryInfoList(QDir::Files | QDir::Hidden, QDir::Name | QDir::IgnoreCase);
    for (const QFileInfo& info : entries) {
        if (info.isDir() || info.suffix().compare(QStringLiteral("bmp"), Qt::CaseInsensitive) != 0) continue;
        // Unreadable pictures are left out.
        QImage probe;
        if (!LoadPictureFile(info.filePath(), probe)) continue;
        // The size before push_back is the row this file is about to get. Skipped files do not
        // count: with two names kept so far, chosen becomes 2, the third row.
        if (info.fileName().compare(Q(m_chosenName), Qt::CaseInsensitive) == 0) chosen = int(names.size());
        names.push_back(C(info.fileName()));
    }
    m_model->Reset(m_folder, names);
    if (chosen >= 0) {
        const QModelIndex index = m_model->index(chosen);
        m_list->setCurrentIndex(index);
        m_list->selectionModel()->select(index, QItemSelectionModel::ClearAndSelect);
        m_list->scrollTo(index);
    }
    // Resetting the model drops the selection without sending selectionChanged, so the button is
    // brought up to date by hand.
    updateOk();
}

int CDlgSelectImage::SelectedRow() const
{
    const QModelIndexList rows = m_list->selectionModel()->selectedIndexes();
    return rows.isEmpty() ? -1 : rows.first().row();
}

void CDlgSelectImage::updateOk() { m_ok->setEnabled(SelectedRow() >= 0); }

void CDlgSelectImage::savePlacement()
{
    const QRect r = geometry();
    char text[96];
    // Same order and format as RestoredPlacement reads. Four longs of up to 20 characters, three
    // commas and the final zero make 84, which fits in 96.
    std::snprintf(text, sizeof text, "%ld,%ld,%ld,%ld", long(r.left()), long(r.top()), long(r.width()),
                  long(r.height()));
    WriteProfileString("DialogSelImmaginiPos", text);
}

void CDlgSelectImage::accept()
{
    // Emptied before the selection is checked: without a selected row the dialog stays open and
    // holds no chosen name.
    m_chosenName.Empty();
    const int row = SelectedRow();
    if (row < 0) return;
    m_chosenName = m_model->Name(row);
    savePlacement();
    QDialog::accept();
}

void CDlgSelectImage::reject()
{
    // Cancelling keeps the placement too; only the choice of picture is given up.
    savePlacement();
    QDialog::reject();
}

void CDlgSelectImage::resizeEvent(QResizeEvent* event)
{
    CDialogSkinned::resizeEvent(event);
    // Nothing can be laid out before the constructor has made the list, and the buttons are made
    // along with it.
    if (!m_list) return;
    const int w = width(), h = height();
    const QSize b = m_ok->sizeHint();
    // The dialog has no layout object, so positions are worked out here. At 400 x 300 with buttons
    // of 80 x 24 the list is 380 x 246 at (10, 10), and the buttons start at x 220 and 310 on y
    // 266, leaving 10 pixels at the edges and between them.
    m_list->setGeometry(10, m_list->y(), w - 20, h - b.height() - 30);
    m_ok->setGeometry(w - 2 * b.width() - 20, h - b.height() - 10, b.width(), b.height());
    m_cancel->setGeometry(w - b.width() - 10, h - b.height() - 10, b.width(), b.height());
    if (m_tracking) savePlacement();
}

void CDlgSelectImage::moveEvent(QMoveEvent* event)
{
    CDialogSkinned::moveEvent(event);
    if (m_tracking) savePlacement();
}
