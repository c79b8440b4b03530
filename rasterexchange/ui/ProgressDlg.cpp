/*
 * Draws the library's progress state in a small Qt window and passes the user's cancel back
 * through that same state. The hook installed at the end gives the library a factory; each dialog
 * it makes keeps a reference to the state, so the state must outlive it. The library changes the
 * state and calls Refresh to show it, while ProcessMessages lets Qt deliver the clicks that set
 * the cancelled flag.
 */
#include "ProgressDlg.h"

#include <QApplication>
#include <QCoreApplication>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>

CProgressDlg::CProgressDlg(ProgressDialogState& state, QWidget* owner)
    : QDialog(nullptr, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint), m_state(state), m_owner(owner)
{
    setObjectName("ProgressDlg");
    setModal(false);
    // 256 x 74 dialog units at the usual 8-point font: about 384 x 120 pixels.
    setFixedSize(384, 120);
    m_text = new QLabel(this);
    m_text->setObjectName("text");
    m_text->setAlignment(Qt::AlignCenter);
    m_text->setGeometry(13, 13, 360, 40);
    m_bar = new QProgressBar(this);
    m_bar->setObjectName("progress");
    m_bar->setTextVisible(false);
    m_bar->setGeometry(10, 57, 323, 18);
    m_percent = new QLabel(" 0 %", this);
    m_percent->setObjectName("percent");
    m_percent->setGeometry(338, 57, 40, 18);
    m_cancel = new QPushButton(QString::fromUtf8("Annulla"), this);
    m_cancel->setObjectName("cancel");
    m_cancel->setGeometry(152, 86, 80, 24);
    connect(m_cancel, &QPushButton::clicked, this, [this] { m_state.cancelled = true; });
    // The dialog is modeless, so disabling the owner is what blocks it. An owner that is already
    // disabled is left alone and not noted, so the destructor will not enable a window somebody
    // else had disabled.
    if (m_owner && m_owner->isEnabled()) {
        m_owner->setEnabled(false);
        m_disabledOwner = true;
    }
    Refresh();
    show();
}

CProgressDlg::~CProgressDlg()
{
    if (m_disabledOwner && m_owner) m_owner->setEnabled(true);
}

void CProgressDlg::Refresh()
{
    setWindowTitle(QString::fromUtf8(m_state.caption.c_str()));
    m_text->setText(QString::fromUtf8(m_state.text.c_str()));
    m_cancel->setEnabled(m_state.cancelEnabled);
    m_bar->setRange(static_cast<int>(m_state.low), static_cast<int>(m_state.high));
    // The bar clamps what lies outside its range; the percentage shows the
    // state's own figure.
    m_bar->setValue(static_cast<int>(std::min(std::max(m_state.position, m_state.low), m_state.high)));
    const QString percent = QString::fromUtf8(m_state.percentText.c_str());
    if (m_percent->text() != percent) m_percent->setText(percent);
}

void CProgressDlg::ProcessMessages() { QCoreApplication::processEvents(); }

void CProgressDlg::Beep() { QApplication::beep(); }

void InstallProgressDialogHook(QWidget* owner)
{
    // Both hooks keep the owner pointer, so the window must live as long as they are installed.
    SetProgressViewFactory([owner](ProgressDialogState& state) -> std::unique_ptr<IProgressView> {
        return std::make_unique<CProgressDlg>(state, owner);
    });
    plx::SetMessageBoxHook([owner](const char* text, const char* caption, unsigned type, int) {
        // Error-icon boxes with one OK button are all the library shows.
        (void)type;
        QMessageBox::critical(owner, QString::fromUtf8(caption ? caption : ""), QString::fromUtf8(text ? text : ""));
        return 1;
    });
}
