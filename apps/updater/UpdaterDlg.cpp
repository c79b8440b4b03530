/*
 * Shows the update dialog and carries an update from the user's click to the closing message.
 * OnUpdate finds the installation, asks for consent, hands the carried files to RunUpdate with two
 * callbacks and turns the outcome into a message. Progress travels through m_nProgress:
 * SetProgress stores it and repaints the picture area, which reads it through a pointer. The
 * picture and the icon are painted by code, and the layout is counted in dialog units taken from
 * the font, so a dialog's font must be set before its units are computed.
 */
#include "UpdaterDlg.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QFontMetrics>
#include <QLabel>
#include <QLinearGradient>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <cmath>
#include <sys/stat.h>

#include "DibDraw.h"
#include "TempFiles.h"
#include "UpdaterMessageBox.h"

namespace fs = std::filesystem;

namespace {

const char* const kNotFoundText =
    "Attenzione!\nImpossibile trovare una installazione precedente di Vortana 3D!\n"
    "Si consiglia di installare il prodotto utilizzando la procedura di setup.";
const char* const kConfirmText = "Confermi aggiornamento dell'installazione di Vortana 3D?";
// The question is whether to leave, so Yes stops the update and No lets it go on. The unattended
// run answers Yes to such questions and therefore stops here.
const char* const kCannotOverwriteText =
    "Attenzione!\nImpossibile sovrascrivere il file %s.\n\nEsco dalla procedura di aggiornamento?";
// When the replacement of the files fails half-way, every file is put back
// as it was and the user is told so.
const char* const kCannotReplaceText =
    "Attenzione!\nImpossibile sostituire il file %s.\n\nL'installazione è rimasta com'era.";
// An update cut short earlier whose files cannot be put in order.
const char* const kCannotRecoverText =
    "Attenzione!\nImpossibile completare l'aggiornamento interrotto (%s).";
// The unattended run in UpdaterApp.cpp compares each message with this exact text to set its exit
// status. Changed here alone, a finished update would end with status 1.
const char* const kDoneText = "Aggiornamento terminato.";

// The wait cursor for the length of the procedure, restored on every way out.
class WaitCursor {
public:
    // Qt keeps override cursors on a stack, so each set needs exactly one restore; a copy of this
    // object would restore twice.
    WaitCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    ~WaitCursor() { QApplication::restoreOverrideCursor(); }
};

}  // namespace

// Places a bar two thirds of the client width wide near the lower edge. For a client of 600 by 400
// at the origin and progress 50, d is 200 and g is 300: the frame starts at (100, 375) and
// measures 400 by 16, the fill 200 by 16.
UpdaterBar UpdaterBarGeometry(const QRect& client, int progress)
{
    // GDI-style edges: right and bottom lie just outside the rectangle.
    const int left = client.x(), right = client.x() + client.width();
    const int bottom = client.y() + client.height();
    const int d = client.width() / 3;
    const int g = (left + right) / 2;
    UpdaterBar bar;
    // Multiplied before the division, so small values are not lost: with d = 200, a progress of 1
    // gives 4 pixels.
    bar.fill = QRect(g - d, bottom - 25, (2 * d * progress) / 100, 16);
    // A QRect built from two points includes both, hence the - 1 on the right; the rows from
    // bottom - 25 to bottom - 10 are 16, the height of the fill.
    bar.frame = QRect(QPoint(g - d, bottom - 25), QPoint(g + d - 1, bottom - 10));
    return bar;
}

QFont UpdaterDialogFont()
{
    QFont font(QStringLiteral("Liberation Sans"));
    font.setPointSize(8);
    return font;
}

// Measures all 52 letters. Dividing by 26 gives twice the average width, and adding 1 before
// halving rounds it: 312 pixels give 12, then 13 / 2 = 6. The lower limit of 1 keeps the units
// usable with a font that reports no size.
UpdaterDialogUnits::UpdaterDialogUnits(const QFont& font)
{
    const QFontMetrics fm(font);
    // The average width of the Latin letters, as dialog units count it.
    baseX = std::max(1, (fm.horizontalAdvance(QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz")) / 26 + 1) / 2);
    baseY = std::max(1, fm.height());
}

// Four horizontal units make one baseX and eight vertical ones one baseY, rounded to the nearest
// pixel. Width and height are differences of mapped edges, so neighbours that share an edge in
// units share it in pixels. With bases 6 and 13, (4, 4, 336, 209) becomes position (6, 7) and size
// 504 by 339.
QRect UpdaterDialogUnits::Map(int x, int y, int w, int h) const
{
    auto px = [&](int u) { return (u * baseX + 2) / 4; };
    auto py = [&](int u) { return (u * baseY + 4) / 8; };
    return QRect(px(x), py(y), px(x + w) - px(x), py(y + h) - py(y));
}

// --- the picture and the icon ----------------------------------------------

BOOL BuildUpdaterPicture(CDibImage& dib)
{
    // The size need not match the picture area, since CUpdaterPicture stretches the bitmap to its
    // own rectangle.
    const int w = 585, h = 388;
    QImage img(w, h, QImage::Format_RGB32);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    // Sky over a territory seen in flight: ridges fading into the haze.
    QLinearGradient sky(0, 0, 0, h * 0.62);
    sky.setColorAt(0.0, QColor(22, 48, 92));
    sky.setColorAt(1.0, QColor(176, 198, 214));
    p.fillRect(img.rect(), sky);
    const QColor ridge[4] = {QColor(120, 138, 150), QColor(86, 108, 96), QColor(58, 84, 62), QColor(38, 60, 40)};
    // Painted from far to near, so each ridge covers the foot of the one behind it. The base line
    // drops by 0.11 of the height per layer, while the swing shrinks from 38 to 9.5.
    for (int layer = 0; layer < 4; ++layer) {
        QPainterPath path;
        const double base = h * (0.48 + 0.11 * layer);
        path.moveTo(0, h);
        for (int x = 0; x <= w; x += 3) {
            const double t = x / double(w);
            const double y = base - 38.0 / (layer + 1) * (std::sin(t * (7 + 3 * layer) + layer * 1.7) +
                                                           0.5 * std::sin(t * (19 + 5 * layer) + layer));
            path.lineTo(x, y);
        }
        // Closes the outline along the lower edge, so that the whole area below the ridge is
        // filled.
        path.lineTo(w, h);
        path.closeSubpath();
        p.fillPath(path, ridge[layer]);
    }
    // A survey grid draped over the nearest slope.
    p.setPen(QPen(QColor(150, 190, 120, 90), 1));
    // The uprights fan out from a spacing of 18 to one of 70 pixels, and the cross lines move
    // apart with the square of i, which gives the depth. From i = 10 on the cross lines fall below
    // the picture and are clipped.
    for (int i = 0; i < 12; ++i) {
        p.drawLine(QPointF(w * 0.5 + (i - 6) * 18, h * 0.80), QPointF(w * 0.5 + (i - 6) * 70, h));
        p.drawLine(QPointF(0, h * 0.80 + i * i * 0.9), QPointF(w, h * 0.80 + i * i * 0.9));
    }
    // The product's name.
    QFont title(QStringLiteral("Liberation Sans"));
    title.setPixelSize(46);
    title.setBold(true);
    p.setFont(title);
    // A translucent dark copy, 3 pixels to the right and down, goes first as the shadow of the
    // light text.
    p.setPen(QColor(0, 0, 0, 110));
    p.drawText(QRect(3, 33, w, 60), Qt::AlignHCenter | Qt::AlignVCenter, QStringLiteral("Vortana 3D"));
    p.setPen(QColor(250, 250, 250));
    p.drawText(QRect(0, 30, w, 60), Qt::AlignHCenter | Qt::AlignVCenter, QStringLiteral("Vortana 3D"));
    QFont sub(QStringLiteral("Liberation Sans"));
    sub.setPixelSize(18);
    p.setFont(sub);
    p.setPen(QColor(235, 240, 245));
    p.drawText(QRect(0, 88, w, 30), Qt::AlignHCenter | Qt::AlignVCenter,
               QStringLiteral("Aggiornamento alla versione 1.6.2"));
    // Painting has to be finished before the image is read for the conversion to 24 bits.
    p.end();
    return DibFromImage(dib, img, 24);
}

QIcon UpdaterIcon()
{
    QIcon icon;
    for (int size : {16, 32, 48}) {
        QPixmap pm(size, size);
        pm.fill(Qt::transparent);
        QPainter p(&pm);
        p.setRenderHint(QPainter::Antialiasing);
        p.setBrush(QColor(40, 96, 60));
        p.setPen(Qt::NoPen);
        p.drawEllipse(QRectF(0.5, 0.5, size - 1, size - 1));
        // An arrow pointing down onto the ground: files coming in.
        p.setBrush(QColor(245, 245, 245));
        // The arrow is laid out on a grid of 16 and scaled: at size 48, s is 3 and the tip lies at
        // (24, 37.5).
        const double s = size / 16.0;
        const QPointF arrow[7] = {{6 * s, 3 * s},  {10 * s, 3 * s}, {10 * s, 8 * s}, {12.5 * s, 8 * s},
                                  {8 * s, 12.5 * s}, {3.5 * s, 8 * s}, {6 * s, 8 * s}};
        p.drawPolygon(arrow, 7);
        // Ends the painter before the pixmap is given to the icon, as a pixmap should not be
        // copied while it is being painted on.
        p.end();
        icon.addPixmap(pm);
    }
    return icon;
}

// --- the picture area --------------------------------------------------------

CUpdaterPicture::CUpdaterPicture(const CDibImage* dib, const int* progress, QWidget* parent)
    : QWidget(parent), m_dib(dib), m_progress(progress)
{
    setObjectName(QStringLiteral("1000"));
    // Tells Qt not to clear the background first. This holds as long as paintEvent covers the
    // whole rectangle, which the full-size buffer does.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void CUpdaterPicture::paintEvent(QPaintEvent*)
{
    // Drawn off screen first, then copied in one go: the bar never flickers
    // over the picture while it grows.
    const QRect rc = rect();
    QImage buffer(rc.size(), QImage::Format_RGB32);
    buffer.fill(QColor(83, 83, 83));
    QPainter p(&buffer);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    DibStretch(*m_dib, p, 0, 0, rc.width(), rc.height());
    // A negative progress hides the bar altogether; 0 shows the empty frame, as the fill then has
    // no width.
    if (*m_progress >= 0) {
        const UpdaterBar bar = UpdaterBarGeometry(rc, *m_progress);
        p.setRenderHint(QPainter::Antialiasing, false);
        if (bar.fill.width() > 0) p.fillRect(bar.fill, Qt::white);
        p.setPen(QPen(Qt::black, 0));
        p.setBrush(Qt::NoBrush);
        // With a one-pixel pen, drawRect covers one pixel more than the given width and height, so
        // both are reduced by 1 to stay within the frame.
        p.drawRect(bar.frame.x(), bar.frame.y(), bar.frame.width() - 1, bar.frame.height() - 1);
    }
    p.end();
    QPainter out(this);
    out.drawImage(0, 0, buffer);
}

// --- the about box -------------------------------------------------------------

CUpdaterAboutDlg::CUpdaterAboutDlg(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("100"));
    setWindowTitle(QString::fromUtf8("Informazioni sull'aggiornamento di Vortana 3D..."));
    setFont(UpdaterDialogFont());
    // Built after setFont, because the units are measured from the font in force at this moment.
    const UpdaterDialogUnits du(font());
    const QRect whole = du.Map(0, 0, 283, 76);
    setFixedSize(whole.size());

    auto* icon = new QLabel(this);
    icon->setPixmap(UpdaterIcon().pixmap(32, 32));
    icon->setGeometry(du.Map(11, 17, 20, 20));
    auto* text = new QLabel(QString::fromUtf8("Aggiornamento delle intallazioni di Vortana 3D alla versione 1.6.2 - Aprile 2009."), this);
    text->setWordWrap(true);
    text->setGeometry(du.Map(40, 10, 180, 24));
    auto* rights = new QLabel(QString::fromUtf8("Copyright (C) 2007-2009 Vortana3D. Tutti i diritti riservati."), this);
    rights->setWordWrap(true);
    rights->setGeometry(du.Map(40, 38, 180, 24));
    m_ok = new QPushButton(QStringLiteral("OK"), this);
    m_ok->setObjectName(QStringLiteral("1"));
    m_ok->setGeometry(du.Map(226, 7, 50, 14));
    m_ok->setDefault(true);
    connect(m_ok, &QPushButton::clicked, this, &QDialog::accept);
}

// --- the main dialog -------------------------------------------------------------

const char* CUpdaterDlg::AboutMenuText() { return "Infor&mazioni sull'aggiornamento di Vortana 3D..."; }

CUpdaterDlg::CUpdaterDlg(std::vector<UpdaterPayloadRow> payload, QWidget* parent)
    : QDialog(parent), m_payload(std::move(payload))
{
    setObjectName(QStringLiteral("102"));
    setWindowTitle(QString::fromUtf8("Aggiornamento installazione di Vortana 3D..."));
    setWindowIcon(UpdaterIcon());
    setFont(UpdaterDialogFont());
    BuildUpdaterPicture(m_dib);

    const UpdaterDialogUnits du(font());
    setFixedSize(du.Map(0, 0, 344, 242).size());
    // The picture area gets pointers to both members, not copies, so a new m_nProgress shows at
    // its next repaint. The bitmap was filled above, before a first paint could need it.
    m_picture = new CUpdaterPicture(&m_dib, &m_nProgress, this);
    m_picture->setGeometry(du.Map(4, 4, 336, 209));
    m_update = new QPushButton(QString::fromUtf8("Esegui l'aggiornamento dell'installazione alla versione 1.6.2..."), this);
    m_update->setObjectName(QStringLiteral("1001"));
    m_update->setGeometry(du.Map(4, 221, 240, 17));
    m_cancel = new QPushButton(QStringLiteral("Annulla"), this);
    m_cancel->setObjectName(QStringLiteral("2"));
    m_cancel->setGeometry(du.Map(261, 221, 79, 17));
    connect(m_update, &QPushButton::clicked, this, [this] { OnUpdate(); });
    connect(m_cancel, &QPushButton::clicked, this, &QDialog::reject);
}

void CUpdaterDlg::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.fillRect(rect(), QColor(83, 83, 83));
}

void CUpdaterDlg::contextMenuEvent(QContextMenuEvent* event)
{
    QMenu menu(this);
    QAction* about = menu.addAction(QString::fromUtf8(AboutMenuText()));
    // A menu dismissed without a choice returns null, which differs from about, so nothing opens.
    if (menu.exec(event->globalPos()) == about) OnSysCommand(IDM_ABOUTBOX);
}

void CUpdaterDlg::OnSysCommand(int id)
{
    // The low four bits are masked off, as Windows keeps them for itself in system commands. The
    // comparison therefore needs an IDM_ABOUTBOX with these bits at zero.
    if ((id & 0xFFF0) == IDM_ABOUTBOX) {
        CUpdaterAboutDlg about(this);
        about.exec();
    }
}

// Negative values become -1, which hides the bar, and values above 100 become 100. repaint() draws
// at once, whereas update() would wait for the event loop, which OnUpdate holds up while it works.
void CUpdaterDlg::SetProgress(int value)
{
    m_nProgress = value < 0 ? -1 : std::min(value, 100);
    m_picture->repaint();
}

// Runs the whole update in one call, from the button or directly from the unattended program. Each
// way out before the end is a plain return, so the closing message appears after a Done outcome
// alone.
void CUpdaterDlg::OnUpdate()
{
    // 1. The installation: only a folder the main control is really
    // registered in, holding its library, is ever written into.
    // The files go to the folders the installation loads them from, below
    // the root of the library folder the control is registered in.
    CString module, root;
    // A result other than 0 leaves root empty, so a control that isn't found and a folder without
    // a usable root end in the same message.
    if (FindInstallFolder(&module) == 0) root = InstallRootOf(InstallFolderOf(module));
    if (root.IsEmpty()) {
        UpdaterMessageBox(this, kNotFoundText, MB_OK | MB_ICONERROR);
        return;
    }
    // 2.
    if (UpdaterMessageBox(this, kConfirmText, MB_YESNO | MB_ICONQUESTION) != IDYES) return;
    // 3.
    WaitCursor wait;

    // 4.-7. Every carried file staged beside its installed copy, all of
    // them replaced together, then the data folder emptied around the
    // points-of-interest database (UpdaterFiles.h).
    UpdateCallbacks callbacks;
    // Called back from within RunUpdate; true tells it to stop. Both callbacks use this dialog,
    // which outlives the call.
    callbacks.stopAfterFailure = [this](const CString& path) {
        CString text;
        text.Format(kCannotOverwriteText, path.c_str());
        // Stopping leaves the installation as it was.
        return UpdaterMessageBox(this, text, MB_YESNO | MB_ICONQUESTION) == IDYES;
    };
    callbacks.progress = [this](int value) { SetProgress(value); };
    CString detail;
    switch (RunUpdate(root, m_payload, callbacks, &detail)) {
    case UpdateOutcome::Done:
        break;
    // No message here: the user has just answered the question in stopAfterFailure and knows why
    // it ended.
    case UpdateOutcome::Stopped:
        return;
    // detail, filled by RunUpdate, goes into the message here and in the NotReplaced case.
    case UpdateOutcome::NotRecovered: {
        CString text;
        text.Format(kCannotRecoverText, detail.c_str());
        UpdaterMessageBox(this, text, MB_OK | MB_ICONERROR);
        return;
    }
    case UpdateOutcome::NotReplaced: {
        CString text;
        text.Format(kCannotReplaceText, detail.c_str());
        UpdaterMessageBox(this, text, MB_OK | MB_ICONERROR);
        return;
    }
    }

    // 8.
    SetProgress(-1);
    // There is nothing left to cancel, so the button changes its label; it still closes the dialog
    // through reject.
    m_cancel->setText(QStringLiteral("Chiudi"));
    UpdaterMessageBox(this, kDoneText, MB_OK | MB_ICONINFORMATION);
}
