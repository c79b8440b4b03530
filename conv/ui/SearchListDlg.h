// Finds a projection, spheroid or datum of the catalogue by part of its name.
#pragma once

#include "DialogSkinned.h"

class QLineEdit;
class QListWidget;
class CIconButton;

class CSearchListDlg : public CDialogSkinned {
public:
    enum Kind { Projections = 0, Spheroids = 1, Datums = 2 };

    CSearchListDlg(int kind, QWidget* parent = nullptr);

    // The chosen ID after OK, else -1.
    int ChosenId() const { return m_chosen; }

    QLineEdit* SearchEdit() const { return m_search; }
    QListWidget* List() const { return m_list; }
    CIconButton* CloseButton() const { return m_close; }

    // Places the box with its corner at the cursor, moved left just enough to
    // fit within the screen's width.
    static QPoint PlaceAt(const QPoint& cursor, const QSize& size, const QRect& screen);
    // Places this dialog that way at the current cursor.
    void PlaceAtCursor();

    void Fill();

private:
    int m_kind;
    QLineEdit* m_search;
    QListWidget* m_list;
    CIconButton* m_close;
    int m_chosen = -1;
};
