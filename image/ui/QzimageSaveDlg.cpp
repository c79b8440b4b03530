/*
 * Asks the user for the name, format and options under which a raster is saved, and writes the
 * answers into the caller's request. RunSaveDialog() builds a CDlgSave over that request; the
 * constructor filters kTable by depth and source, settles the starting type, quality and
 * compression, then builds and fills the option panel. From there the widget signals keep m_type
 * and m_quality current, and accept() copies both with the chosen path into the request. The
 * reference system and the three text fields go into the request as soon as they change, before
 * the dialog is accepted.
 */
#include "QzimageSaveDlg.h"

#include <algorithm>

#include "QzimageUiHooks.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QFileInfo>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QSlider>
#include <QTimer>
#include <cstring>

namespace {

// Dialog units of the panel's template to pixels.
QRect Units(int x, int y, int w, int h) { return QRect(x * 3 / 2, y * 7 / 4, w * 3 / 2, h * 7 / 4); }

// These types have a quality or compression of their own and are tested by name; the other type
// numbers appear as plain literals.
const int kTiff = 4, kJpeg = 1, kJpeg2000 = 15;

// One format the dialog can offer. The extension keeps its dot here; the constructor and
// OnFilter() cut it off with mid(1) for the default suffix.
struct TableRow {
    const char* extension;
    const char* description;
    int type;
    // Colour means more than one bit per pixel, so 8-bit images pass too. Neither excludes both
    // SID and ECW sources, and a trailing digit is the exact depth required.
    enum Condition { NotEcw, ColourNotEcw, ColourNeither, Neither, Always, Neither8, Neither1 } condition;
};

// The order matters: offered entries keep it in the filter list, and the first one is the fallback
// type. An ECW source leaves only .bip, so its fallback is type 7.
const TableRow kTable[] = {
    {".tif", "Formato TIFF (*.tif)", 4, TableRow::NotEcw},
    {".bmp", "Formato Windows Bitmap (*.bmp)", 0, TableRow::NotEcw},
    {".jpg", "Formato JPEG (*.jpg)", 1, TableRow::ColourNotEcw},
    {".jp2", "Formato JPEG2000 (*.jp2)", 15, TableRow::ColourNotEcw},
    {".gif", "Formato GIF (*.gif)", 2, TableRow::ColourNeither},
    {".png", "Formato PNG (*.png)", 3, TableRow::ColourNeither},
    {".qzi", "Formato Brevant Image (*.qzi)", 5, TableRow::Neither},
    {".bil", "Band Interlived by Line (*.bil)", 6, TableRow::Neither},
    {".bip", "Band Interlived by Pixel (*.bip)", 7, TableRow::Always},
    {".bsq", "Band Sequential (*.bsq)", 8, TableRow::Neither},
    {".fot", "Formato .FOT Aima (*.fot)", 11, TableRow::Neither8},
    {".gaf", "Formato .GAF Aima (*.gaf)", 14, TableRow::Neither8},
    {".map", "Formato .MAP Aima (*.map)", 12, TableRow::Neither1},
    {".gfc", "Formato .GFC Aima (*.gfc)", 13, TableRow::Neither1},
};

// Decides one row for an image of the given depth and source. A 1-bit image from neither source
// gets types 4, 0, 5, 6, 7, 8, 12 and 13: the colour rows fail on bits > 1 and the Neither8 rows
// on bits == 8.
bool Offered(TableRow::Condition c, int bits, bool sid, bool ecw)
{
    switch (c) {
    case TableRow::NotEcw: return !ecw;
    case TableRow::ColourNotEcw: return bits > 1 && !ecw;
    case TableRow::ColourNeither: return bits > 1 && !sid && !ecw;
    case TableRow::Neither: return !sid && !ecw;
    case TableRow::Always: return true;
    case TableRow::Neither8: return !sid && !ecw && bits == 8;
    case TableRow::Neither1: return !sid && !ecw && bits == 1;
    }
    // Each enumerator returns above, so only a value outside the enum gets here, and its row is
    // left out.
    return false;
}

// Returns 1 once the dialog is accepted, and 0 when it is cancelled or cannot be shown. The dialog
// holds a reference to *request, which therefore has to stay alive until exec() is over.
int RunSaveDialog(void*, QzimageSaveDialogRequest* request)
{
    // Widgets need a QApplication; with a plain QCoreApplication, or none, the cast gives null.
    if (!qobject_cast<QApplication*>(QCoreApplication::instance())) return 0;
    CDlgSave dialog(*request, QApplication::activeWindow());
    if (dialog.exec() != QDialog::Accepted) return 0;
    // The library saves as soon as this returns: the wait cursor stays up
    // until the event loop runs again, after the save.
    QApplication::setOverrideCursor(Qt::WaitCursor);
    QTimer::singleShot(0, [] { QApplication::restoreOverrideCursor(); });
    return 1;
}

}  // namespace

void InstallSaveDialog() { QzimageUi_SetSaveDialog(&RunSaveDialog, nullptr); }

// The order of the steps counts. The type is settled before the quality is read, because the type
// decides what request.quality means, and BuildPanel() runs before any control is touched.
CDlgSave::CDlgSave(QzimageSaveDialogRequest& request, QWidget* parent)
    : QFileDialog(parent), m_request(request)
{
    // BuildPanel() adds its controls to the grid of Qt's own dialog; a native dialog would not
    // show them.
    setOption(QFileDialog::DontUseNativeDialog, true);
    setAcceptMode(QFileDialog::AcceptSave);
    setFileMode(QFileDialog::AnyFile);
    setWindowTitle(QString::fromUtf8("Salvataggio immagine raster..."));

    m_type = request.type;
    m_quality = request.quality;
    m_bits = request.bitsPerPixel;
    m_sid = request.fromSid != 0;
    m_ecw = request.fromEcw != 0;
    QString name = QString::fromUtf8(request.fileName);

    // The formats offered; the incoming type's entry is shown first.
    QStringList filters;
    int selected = -1;
    for (const TableRow& row : kTable) {
        if (!Offered(row.condition, m_bits, m_sid, m_ecw)) continue;
        // The index is taken before push_back(), so it is the place the new entry is about to get.
        if (row.type == m_type) selected = static_cast<int>(m_entries.size());
        m_entries.push_back({row.extension, QString::fromUtf8(row.description), row.type});
        filters << m_entries.back().description;
    }
    setNameFilters(filters);

    // An AIMA type the image's depth cannot have becomes TIFF.
    if (!m_sid && !m_ecw &&
        (((m_type == 11 || m_type == 14) && m_bits != 8) || ((m_type == 12 || m_type == 13) && m_bits != 1))) {
        m_type = kTiff;
        const QFileInfo info(name);
        name = info.path() + "/" + info.completeBaseName() + ".tif";
        // Offered() refuses the same pairs of type and depth, so no entry matches here. The
        // fallback below takes entry 0, which is TIFF because the image is neither SID nor ECW:
        // photo.gaf at 24 bits starts as photo.tif.
        selected = -1;
    }
    // Nothing matched: the type is the first entry's, which is what shows.
    if (selected < 0 && !m_entries.empty()) {
        // A GIF type on a 1-bit image, for example, is not in the list and starts as TIFF.
        selected = 0;
        m_type = m_entries[0].type;
    }
    if (selected >= 0) {
        selectNameFilter(m_entries[static_cast<size_t>(selected)].description);
        setDefaultSuffix(m_entries[static_cast<size_t>(selected)].extension.mid(1));
    }
    const QFileInfo proposed(name);
    if (!name.isEmpty()) {
        if (!proposed.path().isEmpty()) setDirectory(proposed.absolutePath());
        selectFile(proposed.fileName());
    }

    // Initial option values.
    if (m_type == kJpeg) {
        m_sliderValue = m_quality;
        // Above 100 a JPEG quality also carries the greyscale choice: 150 on an 8-bit image means
        // slider 50 with the box ticked, while m_quality stays 150. At other depths 150 is out of
        // range and becomes 95 below.
        if (m_bits == 8 && m_quality > 100) {
            m_grey = true;
            m_sliderValue = m_quality - 100;
        }
        if (m_sliderValue <= 0 || m_sliderValue > 100) {
            m_sliderValue = 95;
            m_quality = 95;
        }
    } else if (m_type == kJpeg2000) {
        m_sliderValue = m_quality;
        // JPEG 2000 has its own range: 30000 is kept, while 0 and 70000 both become 20000.
        if (m_sliderValue <= 0 || m_sliderValue > 65535) {
            m_sliderValue = 20000;
            m_quality = 20000;
        }
    } else {
        m_sliderValue = 90;
    }
    m_compression = m_type == kTiff ? m_quality : 1;
    // The codes let through are those of the six radio buttons, so looking up the button for
    // m_compression further down cannot give null. A TIFF quality of 7 becomes 1.
    if (!(m_compression >= 1 && m_compression <= 5) && m_compression != 32773) m_compression = 1;

    BuildPanel();
    // Connected after the initial filter is chosen, so OnFilter() cannot run before the panel
    // exists.
    connect(this, &QFileDialog::filterSelected, this, &CDlgSave::OnFilter);

    // Dialog start.
    m_slider->blockSignals(true);
    // Signals are off because a value moved by setRange() would reach OnSlider() and overwrite
    // m_quality. The range goes in before the value, since 20000 would otherwise be clamped to the
    // old maximum.
    if (m_type == kJpeg2000) {
        m_slider->setRange(1, 65535);
        m_slider->setTickInterval(10000);
    } else {
        m_slider->setRange(1, 100);
        m_slider->setTickInterval(10);
    }
    m_slider->setValue(m_sliderValue);
    m_slider->blockSignals(false);
    SetQualityEdit(m_sliderValue);
    // Ticking the box runs OnGrey(), which derives m_quality again from the slider: 50 + 100 =
    // 150.
    m_greyBox->setChecked(m_grey);
    ShowPanel();
    // For the other types m_quality carries the compression code, so a bitmap request with quality
    // 77 starts at 1. setChecked() does not raise idClicked, hence the direct assignment.
    if (m_type != kJpeg && m_type != kJpeg2000) {
        m_radios->button(m_compression)->setChecked(true);
        m_quality = m_compression;
    }
    // The request counts the systems from 1 and the combo box from 0; a value outside 1 to 5 shows
    // the nearest end.
    m_systems->setCurrentIndex(std::clamp(request.referenceSystem, 1, 5) - 1);
    // A changed text goes straight back into the request through the handlers set in BuildPanel();
    // fromUtf8() has made its copy by then.
    m_fields[0]->setText(QString::fromUtf8(request.identifier));
    m_fields[1]->setText(QString::fromUtf8(request.istatCode));
    m_fields[2]->setText(QString::fromUtf8(request.belfioreCode));
}

// Creates the controls of all formats at once, some sharing the same area, and leaves it to
// ShowPanel() to pick the visible ones. The object names are the keys by which ShowPanel() finds
// them, so the two lists must agree.
void CDlgSave::BuildPanel()
{
    m_panel = new QWidget(this);
    m_panel->setObjectName("23129");
    m_panel->setFixedSize(Units(0, 0, 320, 45).size());
    auto label = [this](const char* id, const char* text, QRect at) {
        auto* l = new QLabel(QString::fromUtf8(text), m_panel);
        l->setObjectName(id);
        // The template's width is measured for the system font of the
        // original; a wider font keeps the whole text on its line.
        at.setWidth(std::max(at.width(), l->sizeHint().width()));
        l->setGeometry(at);
        return l;
    };
    label("23002", "Modalità di compressione:", Units(5, 0, 104, 8));
    m_radios = new QButtonGroup(this);
    struct Radio {
        const char* id;
        const char* text;
        // Serves both as the button's id in the group and as the value for m_quality, so idClicked
        // hands OnCompression() the code directly.
        int code;
        QRect at;
    };
    const Radio radios[] = {
        {"23102", "Nessuna compressione", 1, Units(3, 12, 111, 10)},
        {"23101", "Compressione LZW", 5, Units(3, 22, 99, 10)},
        {"23105", "Compressione Packbits", 32773, Units(3, 32, 104, 10)},
        {"23103", "CCITT - RLE di Huffman modificata", 2, Units(142, 13, 144, 10)},
        {"23104", "CCITT - Fax encoding gruppo 3", 3, Units(142, 23, 144, 10)},
        {"23100", "CCITT - Fax encoding gruppo 4", 4, Units(142, 33, 145, 10)},
    };
    for (const Radio& r : radios) {
        auto* b = new QRadioButton(QString::fromUtf8(r.text), m_panel);
        b->setObjectName(r.id);
        b->setGeometry(r.at);
        m_radios->addButton(b, r.code);
    }
    connect(m_radios, &QButtonGroup::idClicked, this, &CDlgSave::OnCompression);

    label("23003", "Qualità dell'immagine:", Units(6, 10, 94, 8));
    m_slider = new QSlider(Qt::Horizontal, m_panel);
    m_slider->setObjectName("23001");
    m_slider->setGeometry(Units(116, 3, 120, 21));
    m_slider->setTickPosition(QSlider::TicksBothSides);
    connect(m_slider, &QSlider::valueChanged, this, &CDlgSave::OnSlider);
    label("23005", "1", Units(106, 11, 8, 8));
    // This label is kept because its text changes with the type, between 100 and 65535.
    m_maxLabel = label("23006", "100", Units(238, 11, 21, 8));
    m_qualityEdit = new QLineEdit(m_panel);
    m_qualityEdit->setObjectName("23106");
    m_qualityEdit->setGeometry(Units(261, 9, 26, 12));
    // textChanged is also raised when the code sets the text; m_writingEdit tells the two cases
    // apart.
    connect(m_qualityEdit, &QLineEdit::textChanged, this, &CDlgSave::OnQualityEdited);
    m_greyBox = new QCheckBox(QString::fromUtf8("JPEG Grayscale"), m_panel);
    m_greyBox->setObjectName("23007");
    m_greyBox->setGeometry(Units(7, 28, 129, 10));
    connect(m_greyBox, &QCheckBox::toggled, this, &CDlgSave::OnGrey);
    label("23004", "Nessuna opzione di salvataggio disponibile...", Units(7, 17, 151, 8));

    label("23008", "Sistema di riferimento:", Units(5, 6, 104, 8));
    m_systems = new QComboBox(m_panel);
    m_systems->setObjectName("23010");
    m_systems->setGeometry(Units(5, 15, 94, 12));
    m_systems->addItems({"UTM32", "UTM33", "GB9 (fuso ovest)", "GB15 (fuso est)", "CS"});
    // activated comes from a user's choice and not from setCurrentIndex(), so filling the box
    // leaves the request alone.
    connect(m_systems, &QComboBox::activated, this, [this](int index) { m_request.referenceSystem = index + 1; });
    label("23009", "Identificativo:", Units(109, 4, 67, 8));
    label("23011", "Cod. Istat:", Units(109, 19, 67, 8));
    label("23012", "Cod. Belfiore:", Units(110, 32, 67, 8));
    const char* ids[3] = {"23014", "23015", "23016"};
    const int ys[3] = {2, 16, 29};
    char* targets[3] = {m_request.identifier, m_request.istatCode, m_request.belfioreCode};
    for (int i = 0; i < 3; ++i) {
        m_fields[i] = new QLineEdit(m_panel);
        m_fields[i]->setObjectName(ids[i]);
        m_fields[i]->setGeometry(Units(190, ys[i], 92, 12));
        // Captured by value below, since a reference to this loop variable would dangle once the
        // loop ends.
        char* target = targets[i];
        connect(m_fields[i], &QLineEdit::textChanged, this, [target](const QString& text) {
            const QByteArray bytes = text.toUtf8();
            // The size of identifier bounds all three copies, so the other two buffers must be at
            // least as large. One byte is kept for the terminator.
            const size_t n = std::min(static_cast<size_t>(bytes.size()), sizeof(QzimageSaveDialogRequest::identifier) - 1);
            std::memcpy(target, bytes.constData(), n);
            target[n] = '\0';
        });
    }

    // The panel takes a new row below Qt's own controls, across all columns.
    if (auto* grid = qobject_cast<QGridLayout*>(layout())) {
        grid->addWidget(m_panel, grid->rowCount(), 0, 1, grid->columnCount());
    }
}

// Hides all controls first and then shows those of m_type, so nothing of the previous format stays
// behind. It also sets the slider's scale, but leaves m_quality as it is.
void CDlgSave::ShowPanel()
{
    for (QWidget* w : m_panel->findChildren<QWidget*>()) w->hide();
    auto show = [this](std::initializer_list<const char*> ids) {
        for (const char* id : ids)
            if (QWidget* w = m_panel->findChild<QWidget*>(id)) w->show();
    };
    // Tested before the switch so that a SID source overrides the type's own controls: its JPEG
    // shows the "no options" text instead of the slider.
    const bool sidOptionless = m_sid && (m_type == kJpeg || m_type == kJpeg2000 || m_type == kTiff);
    if (sidOptionless) {
        show({"23004"});
        return;
    }
    switch (m_type) {
    case kTiff:
        show({"23002", "23102", "23101", "23105"});
        // CCITT coding is meant for black-and-white images, so these three appear at 1 bit only.
        if (m_bits == 1) show({"23103", "23104", "23100"});
        break;
    case kJpeg:
    case kJpeg2000:
        show({"23003", "23001", "23005", "23006", "23106"});
        if (m_bits == 8) show({"23007"});
        // Keeps a value clamped by setRange() from coming back through OnSlider() and changing the
        // stored quality.
        m_slider->blockSignals(true);
        if (m_type == kJpeg2000) {
            m_maxLabel->setText("65535");
            m_slider->setRange(1, 65535);
            m_slider->setTickInterval(10000);
        } else {
            m_maxLabel->setText("100");
            m_slider->setRange(1, 100);
            m_slider->setTickInterval(10);
        }
        m_slider->blockSignals(false);
        break;
    case 11:
    case 12: show({"23008", "23010"}); break;
    case 13:
    case 14: show({"23008", "23010", "23009", "23011", "23012", "23014", "23015", "23016"}); break;
    default: show({"23004"}); break;
    }
}

// setText() raises textChanged before it returns. The flag makes OnQualityEdited() ignore that
// call, so slider and box do not drive each other.
void CDlgSave::SetQualityEdit(int value)
{
    m_writingEdit = true;
    m_qualityEdit->setText(QString::number(value));
    m_writingEdit = false;
}

// The slider holds the plain quality and greyscale adds 100: 42 with the box ticked gives 142.
void CDlgSave::OnSlider(int value)
{
    m_sliderValue = value;
    m_quality = value + (m_grey ? 100 : 0);
    SetQualityEdit(value);
}

// An empty box is passed over, so clearing it to type a new number keeps the last quality. The
// slider's signals are blocked because OnSlider() would rewrite the text being edited.
void CDlgSave::OnQualityEdited(const QString& text)
{
    if (m_writingEdit || text.isEmpty()) return;
    const int value = text.toInt();
    m_slider->blockSignals(true);
    m_slider->setValue(value);
    m_slider->blockSignals(false);
    m_sliderValue = value;
    m_quality = value + (m_grey ? 100 : 0);
}

// Starts from m_sliderValue instead of adding to m_quality, so repeated clicks cannot pile up
// hundreds.
void CDlgSave::OnGrey(bool checked)
{
    m_grey = checked;
    m_quality = m_sliderValue + (checked ? 100 : 0);
}

void CDlgSave::OnCompression(int code)
{
    m_compression = code;
    m_radios->button(code)->setChecked(true);
    m_quality = code;
}

// Runs when the user picks a filter and when ChooseType() calls it. Entries are matched by
// description, so the texts in kTable must differ; an unknown filter changes nothing.
void CDlgSave::OnFilter(const QString& filter)
{
    for (const Entry& e : m_entries) {
        if (e.description != filter) continue;
        m_type = e.type;
        setDefaultSuffix(e.extension.mid(1));
        // The name field shows the current title with the type's extension.
        const QStringList chosen = selectedFiles();
        // completeBaseName() drops only the last extension, so pic.v2.tif becomes pic.v2.jp2.
        QString title = chosen.isEmpty() ? QString() : QFileInfo(chosen.first()).completeBaseName();
        if (!title.isEmpty()) selectFile(title + e.extension);
        ShowPanel();
        return;
    }
}

// selectNameFilter() does not raise filterSelected, so OnFilter() is called directly. A type that
// is not offered is ignored.
void CDlgSave::ChooseType(int type)
{
    for (const Entry& e : m_entries)
        if (e.type == type) {
            selectNameFilter(e.description);
            OnFilter(e.description);
            return;
        }
}

// The request is filled before QFileDialog::accept(), which may still keep the dialog open, for
// example when the user declines to overwrite a file. The next accept() then fills it again.
void CDlgSave::accept()
{
    const QStringList chosen = selectedFiles();
    if (!chosen.isEmpty()) {
        const QByteArray path = chosen.first().toUtf8();
        const size_t n = std::min(static_cast<size_t>(path.size()), sizeof m_request.fileName - 1);
        std::memcpy(m_request.fileName, path.constData(), n);
        m_request.fileName[n] = '\0';
    }
    m_request.type = m_type;
    m_request.quality = m_quality;
    QFileDialog::accept();
}
