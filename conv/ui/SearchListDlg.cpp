/*
 * Lists catalogue entries of one kind whose names contain the typed text, ignoring case. Each edit
 * of the search field rebuilds the list through Fill, and a double click stores the item's ID and
 * accepts the dialog. The close button rejects, which leaves the chosen ID at -1.
 */
#include "SearchListDlg.h"

#include "Catalogue.h"
#include "IconButton.h"

#include <QCursor>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QListWidget>
#include <QScreen>
#include <QStyle>
#include <QVBoxLayout>

using qzconv::Catalogue;

CSearchListDlg::CSearchListDlg(int kind, QWidget* parent) : CDialogSkinned(24103, parent), m_kind(kind)
{
    auto* layout = new QVBoxLayout(this);
    auto* top = new QHBoxLayout;
    m_search = new QLineEdit(this);
    m_search->setObjectName("24108");
    top->addWidget(m_search);
    m_close = new CIconButton(24109, this);
    m_close->SetIcon(style()->standardIcon(QStyle::SP_TitleBarCloseButton), 12, 12);
    m_close->setFixedSize(20, 20);
    top->addWidget(m_close);
    layout->addLayout(top);
    m_list = new QListWidget(this);
    m_list->setObjectName("24107");
    layout->addWidget(m_list);
    resize(300, 260);

    connect(m_search, &QLineEdit::textChanged, this, [this] { Fill(); });
    connect(m_close, &QPushButton::clicked, this, &QDialog::reject);
    connect(m_list, &QListWidget::itemDoubleClicked, this, [this](QListWidgetItem* item) {
        m_chosen = item->data(Qt::UserRole).toInt();
        accept();
    });
    Fill();
    // Comes after resize(), because the placement depends on the dialog's size.
    PlaceAtCursor();
}

// QRect::right() is the last pixel inside, hence the + 1. On a screen spanning 0 to 1919, a box
// 300 wide at x = 1800 would end at 2100, so it moves to 1620. A box wider than the screen starts
// at its left edge; y is left as it is.
QPoint CSearchListDlg::PlaceAt(const QPoint& cursor, const QSize& size, const QRect& screen)
{
    QPoint at = cursor;
    if (at.x() + size.width() > screen.right() + 1) at.setX(std::max(screen.left(), screen.right() + 1 - size.width()));
    return at;
}

void CSearchListDlg::PlaceAtCursor()
{
    const QPoint cursor = QCursor::pos();
    QScreen* screen = QGuiApplication::screenAt(cursor);
    // screenAt() returns null when the cursor lies on no screen.
    if (!screen) screen = QGuiApplication::primaryScreen();
    if (!screen) return;
    move(PlaceAt(cursor, frameGeometry().size().expandedTo(size()), screen->geometry()));
}

void CSearchListDlg::Fill()
{
    m_list->clear();
    const QString text = m_search->text().toUpper();
    auto add = [&](const std::string& name, int id) {
        const QString n = QString::fromStdString(name);
        // An empty search text is contained in any name, so the full list appears at first.
        if (!n.toUpper().contains(text)) return;
        auto* item = new QListWidgetItem(n, m_list);
        item->setData(Qt::UserRole, id);
    };
    const Catalogue& cat = Catalogue::Instance();
    if (m_kind == Projections)
        for (const auto& p : cat.Projections()) add(p.ProjectionName, p.ProjectionID);
    else if (m_kind == Spheroids)
        for (const auto& s : cat.Spheroids()) add(s.SpheroidName, s.SpheroidID);
    else
        for (const auto& d : cat.Datums()) add(d.DatumName, d.DatumID);
}
