/*
 * Defines one dark look on top of Qt's Fusion style and applies it either to the whole program or
 * to single widgets. The palette is built afresh on each request, while the style is one shared
 * object made on first use and kept in a slot that empties itself when the object is destroyed.
 * Skinned widgets also carry a dynamic property, which is how they are recognised later.
 */
#include "Skin.h"

#include <QApplication>
#include <QPointer>
#include <QProxyStyle>
#include <QStyleOption>
#include <QStyleFactory>
#include <QWidget>

namespace {

constexpr char kSkinnedProperty[] = "vortanaSkinned";

class VortanaStyle : public QProxyStyle {
public:
    VortanaStyle() : QProxyStyle(QStyleFactory::create(QStringLiteral("Fusion"))) {}

    QPalette standardPalette() const override { return SkinPalette(); }

    void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                       const QWidget* widget) const override
    {
        // A latched push button (the keyboard's shift keys) shows the
        // highlight colour, so its state reads at a glance.
        if (element == PE_PanelButtonCommand && option && (option->state & State_On)) {
            // The incoming option is const, so the new colour goes into a copy and Fusion still
            // does the drawing.
            QStyleOption lit(*option);
            lit.palette.setColor(QPalette::Button, option->palette.color(QPalette::Highlight));
            QProxyStyle::drawPrimitive(element, &lit, painter, widget);
            return;
        }
        QProxyStyle::drawPrimitive(element, option, painter, widget);
    }

    int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                  QStyleHintReturn* returnData) const override
    {
        // Masked texts show one "*" per character.
        if (hint == SH_LineEdit_PasswordCharacter) return '*';
        return QProxyStyle::styleHint(hint, option, widget, returnData);
    }
};

// QPointer turns null when the application deletes the style, so the next SkinStyle() makes a new
// one instead of handing out a dead pointer.
QPointer<QStyle>& styleSlot()
{
    static QPointer<QStyle> style;
    return style;
}

}  // namespace

QPalette SkinPalette()
{
    QPalette p;
    const QColor window(45, 47, 52);
    const QColor base(30, 31, 35);
    const QColor text(230, 230, 230);
    const QColor button(60, 63, 70);
    const QColor highlight(52, 120, 198);
    p.setColor(QPalette::Window, window);
    p.setColor(QPalette::WindowText, text);
    p.setColor(QPalette::Base, base);
    p.setColor(QPalette::AlternateBase, window);
    p.setColor(QPalette::ToolTipBase, base);
    p.setColor(QPalette::ToolTipText, text);
    p.setColor(QPalette::Text, text);
    p.setColor(QPalette::Button, button);
    p.setColor(QPalette::ButtonText, text);
    p.setColor(QPalette::BrightText, QColor(255, 90, 90));
    p.setColor(QPalette::Highlight, highlight);
    p.setColor(QPalette::HighlightedText, Qt::white);
    p.setColor(QPalette::Link, QColor(110, 170, 240));
    p.setColor(QPalette::PlaceholderText, QColor(140, 140, 140));
    p.setColor(QPalette::Light, button.lighter(140));
    p.setColor(QPalette::Midlight, button.lighter(115));
    p.setColor(QPalette::Mid, button.darker(120));
    p.setColor(QPalette::Dark, button.darker(160));
    p.setColor(QPalette::Shadow, Qt::black);
    // The calls above set a colour for every colour group, so the disabled texts must be greyed
    // after them or they would be overwritten.
    const QColor disabled(128, 128, 128);
    p.setColor(QPalette::Disabled, QPalette::WindowText, disabled);
    p.setColor(QPalette::Disabled, QPalette::Text, disabled);
    p.setColor(QPalette::Disabled, QPalette::ButtonText, disabled);
    return p;
}

QStyle* SkinStyle()
{
    QPointer<QStyle>& style = styleSlot();
    if (!style) {
        style = new VortanaStyle;
        // Freed with the application; without one it lives as long as the process.
        if (QCoreApplication::instance()) style->setParent(QCoreApplication::instance());
    }
    return style;
}

void InstallSkin()
{
    // A console program, or a call before the QApplication exists, leaves everything as it was.
    if (!qobject_cast<QApplication*>(QCoreApplication::instance())) return;
    QApplication::setStyle(SkinStyle());
    QApplication::setPalette(SkinPalette());
}

void SkinWidget(QWidget* widget)
{
    if (!widget) return;
    // QWidget::setStyle does not take ownership, so the shared style has to outlive the widget.
    widget->setStyle(SkinStyle());
    widget->setPalette(SkinPalette());
    widget->setProperty(kSkinnedProperty, true);
}

bool IsSkinned(const QWidget* widget)
{
    // An unset property reads as an invalid variant, whose toBool() is false.
    return widget && widget->property(kSkinnedProperty).toBool();
}
