/*
 * Builds the control's single, empty property page and the modal frame that shows it.
 * ShowProperties makes a new frame with its own page on each call and deletes it after closing,
 * while CSorvexIEpluginPropPageObject keeps one separate page for its own lifetime.
 */
#include "PropPage.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QFontMetrics>
#include <QPushButton>
#include <QTabWidget>
#include <QVBoxLayout>

#include "SorvexIEpluginCtrl.h"

CSorvexIEpluginPropPage::CSorvexIEpluginPropPage(QWidget* parent) : QWidget(parent)
{
    setObjectName(QString::number(kTemplate));
    setWindowTitle(QString::fromLatin1(kCaption));
    setFixedSize(TemplateSize(font()));
}

QSize CSorvexIEpluginPropPage::TemplateSize(const QFont& font)
{
    const QFontMetrics fm(font);
    // The average width over the alphabet, rounded as dialog units are.
    const QString letters = QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz");
    // For example, an alphabet 364 pixels wide gives 364 / 26 = 14 and a baseX of (14 + 1) / 2 =
    // 7. With a font height of 16 the page is then 250 * 7 / 4 = 437 by 62 * 16 / 8 = 124 pixels.
    const int baseX = (fm.horizontalAdvance(letters) / 26 + 1) / 2;
    const int baseY = fm.height();
    return QSize(kWidthDlu * baseX / 4, kHeightDlu * baseY / 8);
}

QDialog* CreatePropertyFrame(QWidget* parent)
{
    auto* frame = new QDialog(parent);
    frame->setWindowTitle(QStringLiteral("Vortana3Dplugin Control Properties"));
    auto* layout = new QVBoxLayout(frame);
    auto* tabs = new QTabWidget(frame);
    // Tabs, page and buttons are all children of the frame, so deleting the frame frees them.
    auto* page = new CSorvexIEpluginPropPage(tabs);
    tabs->addTab(page, page->windowTitle());
    layout->addWidget(tabs);
    auto* buttons =
        new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel | QDialogButtonBox::Apply, frame);
    // Nothing on the page changes a property: Apply stays disabled.
    buttons->button(QDialogButtonBox::Apply)->setEnabled(false);
    QObject::connect(buttons, &QDialogButtonBox::accepted, frame, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, frame, &QDialog::reject);
    layout->addWidget(buttons);
    return frame;
}

CSorvexIEpluginPropPageObject::~CSorvexIEpluginPropPageObject() { delete m_page; }

CSorvexIEpluginPropPage* CSorvexIEpluginPropPageObject::Page()
{
    // Before the application exists this answers null and stores nothing, so a later call can
    // still make the page.
    if (!m_page && qApp) m_page = new CSorvexIEpluginPropPage;
    return m_page;
}

HRESULT CSorvexIEpluginObject::ShowProperties(QWidget* parent)
{
    if (!m_control) return E_FAIL;
    QDialog* frame = CreatePropertyFrame(parent ? parent : m_control.data());
    frame->exec();
    delete frame;
    return S_OK;
}
