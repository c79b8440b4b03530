/*
 * Walks a dialog's child widgets once, matches each by its exact class and passes the recognised
 * ones to SkinWidget. The first showEvent calls OnInitDialog, which creates one shared focus
 * filter and starts the recursive skinChildren; that goes down through plain containers such as
 * group boxes and splitters. Line edits skinned here also get the filter, which brings up the
 * touch keyboard when they gain the focus while TouchMode is set.
 */
#include "DialogSkinned.h"

#include <typeinfo>

#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QFrame>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSlider>
#include <QSpinBox>
#include <QSplitter>
#include <QStackedWidget>
#include <QTabWidget>

#include "DlgTouchKeyboard.h"
#include "Skin.h"
#include "TouchMode.h"

namespace {

// Opens the touch keyboard for a skinned edit that gets the focus.
class TouchEditFilter : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // TouchMode is read at each focus event, so a later change takes effect without another
        // skin pass. The event is passed on, so the edit still receives its focus.
        if (event->type() == QEvent::FocusIn && TouchMode) {
            if (auto* edit = qobject_cast<QLineEdit*>(watched)) PopUpTouchKeyboard(edit);
        }
        return QObject::eventFilter(watched, event);
    }
};

template <class T>
bool isExactly(const QWidget* w)
{
    // typeid gives the dynamic type of *w, so w must not be null; SkinKindOf tests for that first.
    // A qobject_cast would also accept subclasses.
    return typeid(*w) == typeid(T);
}

// Plain containers whose children are still the dialog's own controls.
bool isContainer(const QWidget* w)
{
    return isExactly<QWidget>(w) || isExactly<QFrame>(w) || isExactly<QGroupBox>(w) ||
           isExactly<QStackedWidget>(w) || isExactly<QTabWidget>(w) || isExactly<QSplitter>(w) ||
           isExactly<QScrollArea>(w);
}

}  // namespace

SkinKind SkinKindOf(const QWidget* w)
{
    if (!w) return SkinKind::None;
    if (isExactly<QPushButton>(w)) return SkinKind::PushButton;
    if (isExactly<QCheckBox>(w))
        return static_cast<const QCheckBox*>(w)->isTristate() ? SkinKind::None : SkinKind::CheckBox;
    if (isExactly<QRadioButton>(w)) return SkinKind::RadioButton;
    if (isExactly<QGroupBox>(w)) return SkinKind::GroupBox;
    if (isExactly<QLineEdit>(w)) return SkinKind::Edit;
    if (isExactly<QLabel>(w)) return SkinKind::Label;
    if (isExactly<QSlider>(w)) return SkinKind::Slider;
    if (isExactly<QSpinBox>(w)) return SkinKind::SpinBox;
    if (isExactly<QProgressBar>(w)) return SkinKind::Progress;
    if (isExactly<QScrollBar>(w)) return SkinKind::ScrollBar;
    if (isExactly<QComboBox>(w)) return SkinKind::ComboBox;
    return SkinKind::None;
}

CDialogSkinned::CDialogSkinned(int templateId, QWidget* parent) : QDialog(parent), m_templateId(templateId)
{
    setPalette(SkinPalette());
    setStyle(SkinStyle());
    setAutoFillBackground(true);
}

CDialogSkinned::~CDialogSkinned() = default;

bool CDialogSkinned::OnInitDialog()
{
    if (m_initialised) return true;
    // Set before the walk, so a nested call returns at once. An override that skips this base
    // method leaves the flag false, and showEvent then calls it again at every show.
    m_initialised = true;
    if (!m_editFilter) m_editFilter = new TouchEditFilter(this);
    skinChildren(this);
    return true;
}

void CDialogSkinned::skinChildren(QWidget* parent)
{
    // Children in creation order, the nearest thing to the dialog's Z order.
    const QList<QWidget*> children = parent->findChildren<QWidget*>(Qt::FindDirectChildrenOnly);
    for (QWidget* child : children) {
        if (child->isWindow()) continue;  // another dialog or pop-up
        const SkinKind kind = SkinKindOf(child);
        if (kind != SkinKind::None && !IsSkinned(child)) {
            SkinWidget(child);
            if (kind == SkinKind::Edit) child->installEventFilter(m_editFilter);
        }
        // Tested apart from the skin kind because a group box is both skinned and entered. Spin
        // boxes and combo boxes are not containers, so their inner edits are not reached.
        if (isContainer(child)) skinChildren(child);
    }
}

void CDialogSkinned::showEvent(QShowEvent* event)
{
    if (!m_initialised) OnInitDialog();
    QDialog::showEvent(event);
}
