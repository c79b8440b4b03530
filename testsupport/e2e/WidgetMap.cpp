// Loaded into a program under test (LD_PRELOAD) when VORTANA3D_WIDGET_MAP
// names a file: four times a second the file is rewritten with one line per
// widget shown on screen, so a journey script can click a button, a check
// box or a list entry where the user sees it, found by its control id
// (object name) or its text, instead of by coordinates that move with every
// layout change. It only reads the widgets; the program runs as it would.
//
// Line format (tab-separated; tabs and line breaks in texts become spaces):
//   WINDOW_ID  WINDOW_TITLE  CLASS  OBJECT_NAME  TEXT  X  Y  WIDTH  HEIGHT  ENABLED  CHECKED  ID  PARENT_ID  NEED_W  NEED_H
// (first the lines of the input state, see Write).
// X and Y are global screen coordinates of the widget's top-left pixel;
// WINDOW_ID is the X window of its top-level (decimal, as xdotool prints it).
// Entries of lists, trees and combo-box popups come as CLASS "item" with
// their text, one line each, at the rectangle they take on screen.
// ID and PARENT_ID name the widget and its parent within one writing of the
// file (0 for none; an item's parent is its view), so a script can tell a
// widget's ancestors, which hold it, from the widgets that lie over it.
// NEED_W and NEED_H are the size a label's text needs in its font (0 for
// other widgets): a label smaller than that shows its text cut.
#include <QAbstractButton>
#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QCoreApplication>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QSaveFile>
#include <QTextStream>
#include <QTimer>
#include <QWidget>
#include <QWindow>

#include <cstdio>
#include <cstdlib>

namespace {

QString Clean(QString text)
{
    text.replace(QLatin1Char('\t'), QLatin1Char(' '));
    text.replace(QLatin1Char('\n'), QLatin1Char(' '));
    text.replace(QLatin1Char('\r'), QLatin1Char(' '));
    text.remove(QLatin1Char('&'));
    return text;
}

QString TextOf(const QWidget* w)
{
    if (auto* b = qobject_cast<const QAbstractButton*>(w)) return b->text().isEmpty() ? b->toolTip() : b->text();
    if (auto* l = qobject_cast<const QLabel*>(w)) return l->text();
    if (auto* e = qobject_cast<const QLineEdit*>(w)) return e->text();
    if (auto* c = qobject_cast<const QComboBox*>(w)) return c->currentText();
    if (auto* g = qobject_cast<const QGroupBox*>(w)) return g->title();
    if (w->isWindow()) return w->windowTitle();
    return w->toolTip();
}

qulonglong IdOf(const QObject* o) { return qulonglong(reinterpret_cast<quintptr>(o)); }

// The size a label's whole text takes in its font, with the label's own
// margins (a word-wrapped label at its width).
QSize NeedOf(const QWidget* w)
{
    auto* l = qobject_cast<const QLabel*>(w);
    if (!l || l->text().isEmpty()) return {0, 0};
    if (l->wordWrap()) return {w->width(), l->heightForWidth(w->width())};
    return l->sizeHint();
}

void Line(QTextStream& out, qulonglong window, const QString& title, const QString& cls, const QString& name,
          const QString& text, const QRect& r, bool enabled, int checked, qulonglong id = 0, qulonglong parent = 0,
          QSize need = QSize(0, 0))
{
    out << window << '\t' << Clean(title) << '\t' << cls << '\t' << Clean(name) << '\t' << Clean(text) << '\t'
        << r.x() << '\t' << r.y() << '\t' << r.width() << '\t' << r.height() << '\t' << (enabled ? 1 : 0) << '\t'
        << checked << '\t' << id << '\t' << parent << '\t' << need.width() << '\t' << need.height() << '\n';
}

void Items(QTextStream& out, qulonglong window, const QString& title, const QAbstractItemView* view,
           const QModelIndex& parent, int depth, int& budget)
{
    const QAbstractItemModel* model = view->model();
    if (!model || depth > 6) return;
    const QRect port = view->viewport()->rect();
    for (int row = 0; row < model->rowCount(parent) && budget > 0; ++row) {
        const QModelIndex index = model->index(row, 0, parent);
        const QRect r = view->visualRect(index);
        if (r.isValid() && r.intersects(port)) {
            --budget;
            const QRect shown = r.intersected(port);
            const QPoint at = view->viewport()->mapToGlobal(shown.topLeft());
            const QVariant state = index.data(Qt::CheckStateRole);
            Line(out, window, title, QStringLiteral("item"), QString::number(row), index.data().toString(),
                 QRect(at, shown.size()), (model->flags(index) & Qt::ItemIsEnabled) != 0,
                 state.isValid() ? state.toInt() : -1, 0, IdOf(view));
        }
        if (model->hasChildren(index)) Items(out, window, title, view, index, depth + 1, budget);
    }
}

void Write(const QString& path)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Text)) return;
    QTextStream out(&file);
    // The state that decides where the next input goes: the mouse grabber,
    // the open popup, the modal window and the focused widget, as lines of
    // window 0 and CLASS "#grabber", "#popup", "#modal", "#focus".
    auto state = [&out](const char* what, QWidget* w) {
        if (!w) return;
        Line(out, 0, w->window()->windowTitle(), QString::fromLatin1(what),
             QString::fromLatin1(w->metaObject()->className()) + QLatin1Char(':') + w->objectName(), TextOf(w),
             QRect(w->mapToGlobal(QPoint(0, 0)), w->size()), w->isEnabled(), -1);
    };
    state("#grabber", QWidget::mouseGrabber());
    state("#popup", QApplication::activePopupWidget());
    state("#modal", QApplication::activeModalWidget());
    state("#focus", QApplication::focusWidget());
    for (QWidget* top : QApplication::topLevelWidgets()) {
        if (!top->isVisible()) continue;
        const qulonglong window = top->windowHandle() ? top->windowHandle()->winId() : 0;
        const QString title = top->windowTitle();
        QList<QWidget*> all = top->findChildren<QWidget*>();
        all.prepend(top);
        for (QWidget* w : all) {
            if (!w->isVisible() || w->width() <= 0 || w->height() <= 0) continue;
            // A widget scrolled or clipped out of its window's sight is left
            // out; a partly hidden one counts with the part that shows.
            QRect seen(w->mapToGlobal(QPoint(0, 0)), w->size());
            for (QWidget* up = w->parentWidget(); up && seen.isValid(); up = up->parentWidget()) {
                seen = seen.intersected(QRect(up->mapToGlobal(QPoint(0, 0)), up->size()));
                if (up->isWindow()) break;
            }
            if (seen.isEmpty()) continue;
            const QPoint at = seen.topLeft();
            int checked = -1;
            if (auto* b = qobject_cast<QAbstractButton*>(w); b && b->isCheckable()) checked = b->isChecked() ? 2 : 0;
            // Dialog controls built in code carry their template id as a
            // property instead of an object name: either one names them.
            QString name = w->objectName();
            if (name.isEmpty() && w->property("controlId").isValid())
                name = QString::number(w->property("controlId").toInt());
            Line(out, window, title, QString::fromLatin1(w->metaObject()->className()), name, TextOf(w),
                 QRect(at, seen.size()), w->isEnabled(), checked, IdOf(w), w->isWindow() ? 0 : IdOf(w->parentWidget()),
                 NeedOf(w));
            if (auto* view = qobject_cast<QAbstractItemView*>(w)) {
                int budget = 400;
                Items(out, window, title, view, view->rootIndex(), 0, budget);
            }
        }
    }
    out.flush();
    file.commit();
}

// With VORTANA3D_INPUT_TRACE set, every press, release and key the
// application hands to a widget is written to standard error with its
// receiver: where a journey's click went when it did nothing.
class InputTrace : public QObject {
public:
    using QObject::QObject;
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        const QEvent::Type t = event->type();
        if (watched->isWidgetType() && (t == QEvent::MouseButtonPress || t == QEvent::MouseButtonRelease ||
                                        t == QEvent::MouseButtonDblClick || t == QEvent::KeyPress)) {
            auto* w = static_cast<QWidget*>(watched);
            QPoint at(-1, -1);
            if (t != QEvent::KeyPress) at = static_cast<QMouseEvent*>(event)->globalPosition().toPoint();
            fprintf(stderr, "input: %d at %d,%d to %s:%s in \"%s\"\n", int(t), at.x(), at.y(),
                    w->metaObject()->className(), qPrintable(w->objectName()), qPrintable(w->window()->windowTitle()));
        }
        return false;
    }
};

void Start()
{
    if (std::getenv("VORTANA3D_INPUT_TRACE"))
        QCoreApplication::instance()->installEventFilter(new InputTrace(QCoreApplication::instance()));
    const char* path = std::getenv("VORTANA3D_WIDGET_MAP");
    if (!path || !*path || !qobject_cast<QApplication*>(QCoreApplication::instance())) return;
    auto* timer = new QTimer(QCoreApplication::instance());
    const QString file = QString::fromLocal8Bit(path);
    QObject::connect(timer, &QTimer::timeout, timer, [file] { Write(file); });
    timer->start(250);
}

}  // namespace

Q_COREAPP_STARTUP_FUNCTION(Start)
