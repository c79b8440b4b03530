/*
 * Shows a modal dialog for the settings of generated curves and hands the choice back to the
 * geometry code through a hook. RunCurveDialog is that hook: it builds the dialog on a copy of the
 * caller's record, runs it, and copies the result out on OK. Inside the dialog, values go from the
 * record to index and flag members, then through WriteControls to the widgets; ReadControls brings
 * them back and accept turns them into record fields. UpdatePage runs on each tab change and apply
 * toggle, and shows the widgets listed for the open page. The constructor must fill the controls
 * before the first UpdatePage, because that call reads them back.
 */
#include "QzgeomCurveDlg.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSlider>
#include <QStyle>
#include <QTabBar>
#include <QVBoxLayout>

namespace {

QPushButton* MakeToggle(const QString& id, const QString& text, QWidget* parent)
{
    auto* b = new QPushButton(text, parent);
    b->setObjectName(id);
    b->setCheckable(true);
    // Push buttons in a QDialog are auto-default unless told otherwise, so a focused toggle would
    // take the Enter key. With this off, Enter stays with the OK button.
    b->setAutoDefault(false);
    return b;
}

QLabel* MakeLabel(const QString& id, const QString& text, QWidget* parent)
{
    auto* l = new QLabel(text, parent);
    // An empty id leaves the label without an object name; the fixed captions use this.
    if (!id.isEmpty()) l->setObjectName(id);
    l->setWordWrap(true);
    return l;
}

// A radio group drawn as push buttons; returns the group, adds the buttons
// to the row and to the page lists.
QButtonGroup* MakeGroup(const QStringList& ids, const QStringList& texts, QWidget* parent, QHBoxLayout* row,
                        std::initializer_list<QList<QWidget*>*> pages)
{
    auto* g = new QButtonGroup(parent);
    g->setExclusive(true);
    for (int i = 0; i < ids.size(); ++i) {
        QPushButton* b = MakeToggle(ids[i], texts[i], parent);
        // The button id is its position in the list, so checkedId() is directly the index that
        // ReadControls stores and accept translates. Reordering the ids of a group changes the
        // meaning of those indexes.
        g->addButton(b, i);
        row->addWidget(b);
        // A button may be listed on several pages, as the attraction buttons are on pages 1 and 2.
        for (auto* p : pages) p->append(b);
    }
    return g;
}

int RunCurveDialog(CQzgeomCurve2dInfo& info, int enableArcs, int enablePolygons, int showSelectionOnly,
                   int* applyArcs, int* applyPolygons)
{
    // Widgets need a QApplication. With no application object, or a plain QCoreApplication, the
    // cast gives null and the call returns 0 as if cancelled.
    if (!qobject_cast<QApplication*>(QCoreApplication::instance())) return 0;
    CQzgeomCurveDlg dlg(info, enableArcs, enablePolygons, showSelectionOnly, QApplication::activeWindow());
    // On cancel the record and both output flags keep the values the caller gave them.
    if (dlg.exec() != QDialog::Accepted) return 0;
    info = dlg.Info();
    *applyArcs = dlg.ApplyArcs();
    *applyPolygons = dlg.ApplyPolygons();
    return 1;
}

// The comma expression registers the hook during static initialisation and yields true as the
// stored value.
const bool g_installed = (SetQzgeomCurveDialogHook(&RunCurveDialog), true);

}  // namespace

extern "C" void QzgeomUi_Install()
{
    (void)g_installed;
    // Registers the same function again, so a call here sets the hook whether or not the static
    // initialiser has already done so.
    SetQzgeomCurveDialogHook(&RunCurveDialog);
}

CQzgeomCurveDlg::CQzgeomCurveDlg(const CQzgeomCurve2dInfo& info, int enableArcs, int enablePolygons,
                                 int showSelectionOnly, QWidget* parent)
    : QDialog(parent),
      m_info(info),
      m_enableArcs(enableArcs),
      m_enablePolygons(enablePolygons),
      m_showSelectionOnly(showSelectionOnly)
{
    // Set before anything else because UpdatePage, at the end of this constructor, already runs
    // ReadControls, which reports bad numbers through it.
    showError = [](QWidget* p, const QString& text) { QMessageBox::warning(p, QString(), text); };

    setObjectName("21032");
    setWindowTitle(QString::fromUtf8("Impostazioni per la generazione delle curve di approssimazione..."));
    resize(520, 380);

    auto* top = new QVBoxLayout(this);
    m_tab = new QTabBar(this);
    m_tab->setObjectName("21000");
    m_tab->setStyleSheet("QTabBar::tab { min-width: 85px; height: 19px; }");
    top->addWidget(m_tab);

    auto* header = new QHBoxLayout;
    auto* icon = new QLabel(this);
    icon->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxInformation).pixmap(32, 32));
    header->addWidget(icon);
    auto* detailBox = new QVBoxLayout;
    detailBox->addWidget(MakeLabel("", QString::fromUtf8("Livello di dettaglio delle curve generate:"), this));
    m_detailEdit = new QLineEdit(this);
    m_detailEdit->setObjectName("21001");
    detailBox->addWidget(m_detailEdit);
    detailBox->addWidget(MakeLabel("", QString::fromUtf8(
        "(Valori alti generano una curva con un maggior numero di vertici. Il valore 1 crea una curva con gli "
        "stessi punti del dato di origine)"), this));
    header->addLayout(detailBox, 1);
    top->addLayout(header);

    // Page 0: natural spline ends.
    QLabel* naturalLabel = MakeLabel("21002", QString::fromUtf8("Tipologia di spline naturale:"), this);
    top->addWidget(naturalLabel);
    m_pageWidgets[0].append(naturalLabel);
    auto* naturalRow = new QHBoxLayout;
    m_naturalGroup = MakeGroup({"21005", "21006", "21007"}, {"Normale", "Clamped", "Chiusa"}, this, naturalRow,
                               {&m_pageWidgets[0]});
    top->addLayout(naturalRow);

    // Pages 1 and 2: attraction; page 2: order.
    QLabel* attractionLabel = MakeLabel("21008", QString::fromUtf8("Attrazione verso i punti originali:"), this);
    top->addWidget(attractionLabel);
    m_pageWidgets[1].append(attractionLabel);
    m_pageWidgets[2].append(attractionLabel);
    auto* attractionRow = new QHBoxLayout;
    m_attractionGroup = MakeGroup({"21009", "21010", "21011"}, {"Bassa", "Media", "Alta"}, this, attractionRow,
                                  {&m_pageWidgets[1], &m_pageWidgets[2]});
    top->addLayout(attractionRow);
    QLabel* orderLabel = MakeLabel("21012", QString::fromUtf8("Grado del polinomio di interpolazione:"), this);
    top->addWidget(orderLabel);
    m_pageWidgets[2].append(orderLabel);
    auto* orderRow = new QHBoxLayout;
    m_orderGroup = MakeGroup({"21013", "21014", "21015"}, {"2", "3", "4"}, this, orderRow, {&m_pageWidgets[2]});
    top->addLayout(orderRow);

    // Page 3: Kochanek-Bartels sliders.
    auto* tcb = new QGridLayout;
    const char* sliderIds[3] = {"21019", "21021", "21022"};
    const char* nameIds[3] = {"21016", "21017", "21018"};
    const char* names[3] = {"Tensione:", "Continuità:", "Bias:"};
    const char* hintIds[3] = {"21023", "21024", "21025"};
    // "puniti" is the text the users know; it stays as it has always read.
    const char* hints[3] = {"Influenza la curvatura della curva nei puniti di controllo",
                            "Influenza la continuità della curva e delle sue derivate",
                            "Controlla la direzione della curva nei punti di controllo"};
    // Index 0 is tension, 1 continuity and 2 bias. The initial values below and accept rely on
    // this same order.
    for (int i = 0; i < 3; ++i) {
        QLabel* name = MakeLabel(nameIds[i], QString::fromUtf8(names[i]), this);
        m_sliders[i] = new QSlider(Qt::Horizontal, this);
        m_sliders[i]->setObjectName(sliderIds[i]);
        m_sliders[i]->setTickPosition(QSlider::TicksBothSides);
        QLabel* hint = MakeLabel(hintIds[i], QString::fromUtf8(hints[i]), this);
        tcb->addWidget(name, i, 0);
        tcb->addWidget(m_sliders[i], i, 1);
        tcb->addWidget(hint, i, 2);
        m_pageWidgets[3] << name << m_sliders[i] << hint;
    }
    top->addLayout(tcb);

    m_selectionCheck = new QCheckBox(QString::fromUtf8("Applica ai soli elementi attualmente selezionati"), this);
    m_selectionCheck->setObjectName("21003");
    top->addWidget(m_selectionCheck);
    auto* applyRow = new QHBoxLayout;
    m_arcsCheck = MakeToggle("21020", QString::fromUtf8("Applica agli archi del tema"), this);
    m_polygonsCheck = MakeToggle("21026", QString::fromUtf8("Applica ai poligoni del tema"), this);
    applyRow->addWidget(m_arcsCheck);
    applyRow->addWidget(m_polygonsCheck);
    top->addLayout(applyRow);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    m_ok = new QPushButton("OK", this);
    m_ok->setObjectName("1");
    m_ok->setDefault(true);
    auto* cancel = new QPushButton("Annulla", this);
    cancel->setObjectName("2");
    cancel->setAutoDefault(false);
    buttons->addWidget(m_ok);
    buttons->addWidget(cancel);
    top->addLayout(buttons);
    connect(m_ok, &QPushButton::clicked, this, &CQzgeomCurveDlg::accept);
    connect(cancel, &QPushButton::clicked, this, &CQzgeomCurveDlg::reject);

    // Initialisation: dialog variables from the record.
    m_attractionIndex = m_info.m_attraction == 0 ? 0 : m_info.m_attraction == 1 ? 1 : 2;
    // Degrees 2, 3 and 4 map to buttons 0, 1 and 2. Any other degree also selects the last button
    // and is written back as 4.
    m_orderIndex = m_info.m_degree == 2 ? 0 : m_info.m_degree == 3 ? 1 : 2;
    m_detail = m_info.m_detail;
    m_selection = m_info.m_selectionOnly;
    // Types that are not natural splines fall to index 0, so the group has a checked button
    // whatever the record holds.
    m_naturalIndex = m_info.m_type == Curve2dNaturalClamped ? 1 : m_info.m_type == Curve2dNaturalClosed ? 2 : 0;
    m_applyArcs = false;
    m_applyPolygons = false;
    WriteControls();

    for (const char* page : {"Spline naturali", "Curve di Bezier", "BSpline cubiche", "Kochanek-Bartels spline"})
        m_tab->addTab(QString::fromUtf8(page));
    m_tab->setCurrentIndex(0);

    // Clearing the check box as well as hiding it matters: ReadControls takes the flag from the
    // widget, so a stored selection-only setting would otherwise return on OK.
    if (!m_showSelectionOnly) {
        m_selectionCheck->hide();
        m_selection = false;
        m_selectionCheck->setChecked(false);
    }
    const float values[3] = {m_info.m_tension, m_info.m_continuity, m_info.m_bias};
    for (int i = 0; i < 3; ++i) {
        // The range must come before the value, since a new slider ends at 99 and would cut 100
        // down. The cast truncates, so 0.505 becomes 50 and returns as 0.5; 0 is clamped to 1 and
        // returns as 0.01.
        m_sliders[i]->setRange(1, 100);
        m_sliders[i]->setTickInterval(10);
        m_sliders[i]->setValue(static_cast<int>(values[i] * 100));
    }
    // A disabled toggle stays unchecked, as both start that way, so its apply flag remains false.
    m_arcsCheck->setEnabled(m_enableArcs != 0);
    m_polygonsCheck->setEnabled(m_enablePolygons != 0);

    // Connected after the tabs are added, because the first addTab already emits currentChanged.
    // The toggles use clicked, which setChecked does not emit, so only the user triggers these
    // updates.
    connect(m_tab, &QTabBar::currentChanged, this, [this](int) { UpdatePage(); });
    connect(m_arcsCheck, &QPushButton::clicked, this, [this] { UpdatePage(); });
    connect(m_polygonsCheck, &QPushButton::clicked, this, [this] { UpdatePage(); });
    UpdatePage();
}

void CQzgeomCurveDlg::WriteControls()
{
    m_detailEdit->setText(QString::number(m_detail, 'g', 15));
    m_selectionCheck->setChecked(m_selection);
    m_naturalGroup->button(m_naturalIndex)->setChecked(true);
    m_attractionGroup->button(m_attractionIndex)->setChecked(true);
    m_orderGroup->button(m_orderIndex)->setChecked(true);
    m_arcsCheck->setChecked(m_applyArcs);
    m_polygonsCheck->setChecked(m_applyPolygons);
}

bool CQzgeomCurveDlg::ReadControls()
{
    // The buttons and check boxes are stored before the number is parsed, so they are up to date
    // even when this returns false. m_detail then keeps its last valid value.
    m_selection = m_selectionCheck->isChecked();
    m_naturalIndex = m_naturalGroup->checkedId();
    m_attractionIndex = m_attractionGroup->checkedId();
    m_orderIndex = m_orderGroup->checkedId();
    m_applyArcs = m_arcsCheck->isChecked();
    m_applyPolygons = m_polygonsCheck->isChecked();

    bool ok = false;
    const double value = m_detailEdit->text().trimmed().toDouble(&ok);
    if (!ok) {
        showError(this, QString::fromUtf8("Immettere un numero."));
    } else if (!(value >= 1.0 && value <= 100.0)) {
        showError(this, QString::fromUtf8("Immettere un numero compreso tra 1 e 100."));
        ok = false;
    }
    if (!ok) {
        m_detailEdit->setFocus();
        m_detailEdit->selectAll();
        return false;
    }
    m_detail = value;
    return true;
}

void CQzgeomCurveDlg::UpdatePage()
{
    // The result is not used: a bad number is reported, but the page still changes.
    ReadControls();
    const int page = m_tab->currentIndex();
    // Other pages are hidden before the open one is shown, because the attraction widgets are on
    // two lists. On page 1, the list of page 2 hides them and the list of page 1 brings them back.
    for (int p = 0; p < 4; ++p)
        if (p != page)
            for (QWidget* w : m_pageWidgets[p]) w->hide();
    if (page >= 0 && page < 4)
        for (QWidget* w : m_pageWidgets[page]) w->show();
    // Both toggles start unchecked, so OK is disabled until a target is chosen.
    m_ok->setEnabled(m_arcsCheck->isChecked() || m_polygonsCheck->isChecked());
}

void CQzgeomCurveDlg::accept()
{
    // An invalid number keeps the dialog open with m_info unchanged.
    if (!ReadControls()) return;
    m_info.m_attraction = m_attractionIndex == 0 ? 0 : m_attractionIndex == 1 ? 1 : 2;
    m_info.m_degree = m_orderIndex == 0 ? 2 : m_orderIndex == 2 ? 4 : 3;
    m_info.m_detail = m_detail;
    m_info.m_selectionOnly = m_selection;
    // The page open at OK decides the curve type. The attraction, degree and slider values are
    // stored whichever page that is.
    switch (m_tab->currentIndex()) {
    case 0: m_info.m_type = m_naturalIndex == 1 ? Curve2dNaturalClamped
                          : m_naturalIndex == 2 ? Curve2dNaturalClosed
                                                : Curve2dNatural;
        break;
    case 1: m_info.m_type = Curve2dBezier; break;
    case 2: m_info.m_type = Curve2dBSpline; break;
    case 3: m_info.m_type = Curve2dTCB; break;
    default: m_info.m_type = Curve2dNatural; break;
    }
    m_info.m_tension = m_sliders[0]->value() / 100.0f;
    m_info.m_continuity = m_sliders[1]->value() / 100.0f;
    m_info.m_bias = m_sliders[2]->value() / 100.0f;
    // Called last, since it ends exec() and RunCurveDialog then reads m_info.
    QDialog::accept();
}
