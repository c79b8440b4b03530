/*
 * Builds a modal box of up to three buttons, an icon and a text, and sizes it to fit its message.
 * The ShowExtMessageBox overloads all end in runBox, which hands the call to the hook when one is
 * set and otherwise creates a box and runs it. The constructor makes the controls and then calls
 * OnInitDialog, which takes the button set, icon and geometry from the MessageBoxRules functions.
 * A button click or a handled key passes its identifier to done, and exec returns that number to
 * the caller.
 */
#include "ExtMessageBox.h"

#include <algorithm>

#include <unistd.h>

#include <QApplication>
#include <QKeyEvent>
#include <QFontMetrics>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QWidget>

#include "FileVersionInfo.h"
#include "Skin.h"

namespace {

// A local static is built on first use, so a hook can be set even during the start-up of another
// source file.
ExtMessageBoxHook& hookSlot()
{
    static ExtMessageBoxHook hook;
    return hook;
}

QStyle::StandardPixmap standardIcon(int resource)
{
    switch (resource) {
    case 3129: return QStyle::SP_MessageBoxQuestion;
    case 3130: return QStyle::SP_MessageBoxInformation;
    case 3132: return QStyle::SP_MessageBoxCritical;
    default: return QStyle::SP_MessageBoxWarning;
    }
}

CString titleFor(const char* caption)
{
    // Only a null caption asks for the default title; an empty string is kept as an empty title.
    if (caption) return CString(caption);
    // This module: the program or library the widgets are linked into.
    static const int anchor = 0;
    // The address of a static object lies in a loaded segment of the module this code is linked
    // into, and that is how the module's file is found.
    const std::string path = vortana::ModuleFilePath(&anchor);
    return DefaultMessageBoxTitle(path.c_str());
}

int runBox(QWidget* owner, const char* text, const char* caption, int style)
{
    const CString message(text ? text : "");
    // Asked before any widget is created. The title is resolved here just as the box would do it,
    // so the hook sees the same text.
    if (hookSlot()) return hookSlot()(message, titleFor(caption), style);
    CExtMessageBox box(owner, message, caption, style);
    return box.exec();
}

constexpr int kIconSize = 32;

}  // namespace

CString DefaultMessageBoxTitle(const char* modulePath)
{
    CFileVersionInfo info;
    if (modulePath && info.ReadFile(modulePath)) return info.GetString(9);  // ProductName
    if (QCoreApplication::instance()) return CString(QCoreApplication::applicationName().toStdString());
    char buf[4096];
    // readlink writes no closing zero, so the length is passed on explicitly; one byte of the
    // buffer stays unused.
    const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof(buf) - 1);
    return n > 0 ? CString(buf, static_cast<int>(n)) : CString();
}

CExtMessageBox::CExtMessageBox(QWidget* owner, const CString& text, const char* caption, int style)
    : CDialogSkinned(kTemplate, owner), m_message(text), m_title(titleFor(caption)), m_style(style)
{
    for (int i = 0; i < 3; ++i) {
        m_button[i] = new QPushButton(this);
        m_button[i]->setObjectName(QString::number(IDC_MSGBOX_BUTTON1 + i));
    }
    m_icon = new QPushButton(this);
    m_icon->setObjectName(QString::number(IDC_MSGBOX_ICON));
    m_icon->setFlat(true);
    m_icon->setFocusPolicy(Qt::NoFocus);
    m_text = new QLabel(this);
    m_text->setObjectName(QString::number(IDC_MSGBOX_TEXT));
    m_text->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // Plain text keeps Qt from reading a message that contains tags as rich text, which would also
    // upset the line measuring below.
    m_text->setTextFormat(Qt::PlainText);
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    // Must stay last, since it uses every control created above. Called from the constructor, it
    // runs this class's version even if a derived class overrides it.
    OnInitDialog();
}

int CExtMessageBox::DialogUnitsToPixelsX(int units) const
{
    // The average width of the Latin letters, as dialog units count it.
    const QFontMetrics fm(font());
    // The 52 letters are divided by 26 and then halved with rounding. A total of 390 pixels gives
    // 15, then (15 + 1) / 2 = 8 pixels.
    const int avg = (fm.horizontalAdvance(QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz")) / 26 + 1) / 2;
    // Four horizontal units make one average letter, and the 2 rounds to nearest: 54 units at 7
    // pixels give (378 + 2) / 4 = 95.
    return (units * avg + 2) / 4;
}

int CExtMessageBox::DialogUnitsToPixelsY(int units) const
{
    const QFontMetrics fm(font());
    // Eight vertical units make one font height: 14 units at 16 pixels give (224 + 4) / 8 = 28.
    return (units * fm.height() + 4) / 8;
}

bool CExtMessageBox::OnInitDialog()
{
    if (IsInitialised()) return true;
    CDialogSkinned::OnInitDialog();

    // 1. The default icon.
    m_style = MessageBoxEffectiveStyle(m_style);

    // 2. Buttons, title and the button set.
    setWindowTitle(QString::fromStdString(m_title.str()));
    const MessageBoxButtonSet set = MessageBoxButtonsFor(m_style);
    m_buttons = set.shown;
    for (int i = 0; i < 3; ++i) {
        QPushButton* b = m_button[i];
        // Drops any earlier link to this box, so one click cannot call done twice.
        b->disconnect(this);
        if (set.buttons[i].text) {
            b->setText(QString::fromUtf8(set.buttons[i].text));
            b->setVisible(true);
            b->setEnabled(true);
            // Copied out because the lambda outlives the local button set.
            const int result = set.buttons[i].result;
            connect(b, &QPushButton::clicked, this, [this, result] { done(result); });
        } else {
            b->setVisible(false);
            b->setEnabled(false);
        }
    }
    m_button[0]->setDefault(true);

    // 3. The icon.
    const int resource = MessageBoxIconResource(m_style);
    if (resource) {
        const QIcon icon = style()->standardIcon(standardIcon(resource), nullptr, this);
        m_icon->setIcon(icon);
        m_icon->setIconSize(QSize(kIconSize, kIconSize));
        m_icon->setVisible(true);
    } else {
        m_icon->setVisible(false);
    }

    // 4. Measure the text.
    const QFontMetrics fm(m_text->font());
    const std::vector<std::string> lines = MessageBoxLines(m_message.str());
    MessageBoxMeasures m;
    for (const std::string& line : lines)
        m.widestLine = std::max(m.widestLine, fm.horizontalAdvance(QString::fromStdString(line)));
    m.lineCount = static_cast<int>(lines.size());
    m.lineHeight = fm.height();
    m.hasIcon = resource != 0;
    m.iconSize = kIconSize;
    m.buttonWidth = DialogUnitsToPixelsX(54);
    m.buttonHeight = DialogUnitsToPixelsY(14);
    m.buttonCount = m_buttons;

    // 5.-8. Place everything.
    const MessageBoxGeometry g = MessageBoxLayout(m);
    if (m.hasIcon) m_icon->setGeometry(g.icon.x, g.icon.y, g.icon.w, g.icon.h);
    m_text->setGeometry(g.text.x, g.text.y, g.text.w, g.text.h);
    m_text->setText(QString::fromStdString(m_message.str()));
    for (int i = 0; i < 3; ++i)
        if (set.buttons[i].text) m_button[i]->setGeometry(g.buttons[i].x, g.buttons[i].y, g.buttons[i].w, g.buttons[i].h);
    // Taken before the resize, which keeps the top left corner and so shifts the middle. A visible
    // box is then moved back: centre (500, 400) with size 300 by 120 puts the corner at (350,
    // 340).
    const QPoint centre = geometry().center();
    setFixedSize(g.width, g.height);
    if (isVisible()) move(centre - QPoint(g.width / 2, g.height / 2));
    return true;
}

void CExtMessageBox::keyPressEvent(QKeyEvent* event)
{
    // Enter and Escape end the box as OK and cancel, whatever its buttons.
    if (event->modifiers() == Qt::NoModifier || event->modifiers() == Qt::KeypadModifier) {
        if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
            done(IDOK);
            return;
        }
        if (event->key() == Qt::Key_Escape) {
            done(IDCANCEL);
            return;
        }
    }
    CDialogSkinned::keyPressEvent(event);
}

void SetExtMessageBoxHook(ExtMessageBoxHook hook) { hookSlot() = std::move(hook); }

// Without an owner argument the active window becomes the owner; the null caption selects the
// default title.
int ShowExtMessageBox(const char* text, int style) { return runBox(QApplication::activeWindow(), text, nullptr, style); }

int ShowExtMessageBox(const char* text, const char* caption, int style)
{
    return runBox(QApplication::activeWindow(), text, caption, style);
}

int ShowExtMessageBox(QWidget* owner, const char* text, int style) { return runBox(owner, text, nullptr, style); }

int ShowExtMessageBox(QWidget* owner, const char* text, const char* caption, int style)
{
    return runBox(owner, text, caption, style);
}
