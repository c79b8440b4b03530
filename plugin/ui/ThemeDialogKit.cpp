/*
 * Lets dialogs address their widgets by number: the id is stored on a widget as a Qt dynamic
 * property and looked up later among the dialog's descendants. The colour button tags itself the
 * same way and sends the colour picker's result through Pick, which updates the swatch before the
 * owner's handler runs.
 */
#include "ThemeDialogKit.h"

#include <QColorDialog>
#include <QIcon>
#include <QLabel>
#include <QPixmap>

#include <vector>

#include "PluginResources.h"
#include "StyleCombos.h"

namespace themeui {

QWidget* FindControl(const QWidget* dialog, int id)
{
    // The search is recursive, so controls inside nested containers are found too; with duplicate
    // ids the first one met wins.
    for (QWidget* w : dialog->findChildren<QWidget*>()) {
        // An untagged widget yields an invalid variant whose toInt() is 0, so without the
        // isValid() test a search for id 0 would match it.
        const QVariant v = w->property("controlId");
        if (v.isValid() && v.toInt() == id) return w;
    }
    return nullptr;
}

QLabel* MakeLabel(QWidget* parent, const char* text, int id)
{
    auto* label = new QLabel(QString::fromUtf8(text), parent);
    if (id) Tagged(label, id);
    return label;
}

void SetDialogIcon(QWidget* dialog, int iconId)
{
    std::vector<uint8_t> bytes;
    // A missing, empty or undecodable resource leaves the window icon as it was.
    if (!plugin::LoadResourceBytes(iconId, "ICON", bytes) || bytes.empty()) return;
    QPixmap pixmap;
    if (pixmap.loadFromData(bytes.data(), static_cast<uint>(bytes.size()))) dialog->setWindowIcon(QIcon(pixmap));
}

}  // namespace themeui

CColourButton::CColourButton(const char* text, int notifyId, QWidget* parent)
    : QPushButton(QString::fromUtf8(text), parent), m_notifyId(notifyId)
{
    themeui::Tagged(this, notifyId);
    connect(this, &QPushButton::clicked, this, [this] { choose(); });
}

void CColourButton::SetColour(COLORREF colour)
{
    m_colour = colour;
    // A swatch of the colour beside the text.
    QPixmap swatch(14, 14);
    swatch.fill(ToQColor(colour));
    setIcon(QIcon(swatch));
}

void CColourButton::Pick(long colour)
{
    // A negative value shows the default colour, yet the handler below still gets the negative
    // value itself and can tell "none" from a picked default.
    SetColour(colour < 0 ? m_default : static_cast<COLORREF>(colour));
    if (m_picked) m_picked(colour, m_notifyId);
}

void CColourButton::choose()
{
    const QColor c = QColorDialog::getColor(ToQColor(m_colour), this);
    // A closed picker is the kit's "no colour".
    Pick(c.isValid() ? static_cast<long>(MakeRgb(c.red(), c.green(), c.blue())) : -1);
}
