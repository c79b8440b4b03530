// The updater's main dialog and its about box. The dialog shows the picture
// with a progress bar drawn over it, and its update button runs the whole
// procedure over the carried files it was given.
#pragma once

#include <QDialog>
#include <QIcon>
#include <QRect>
#include <vector>

#include "DibImage.h"
#include "UpdaterFiles.h"

class QPushButton;
class QLabel;

// Controls of the dialogs, by their numbers.
enum : int {
    IDD_UPDATER_DIALOG = 102,
    IDD_ABOUTBOX = 100,
    IDC_PICTURE = 1000,
    IDC_UPDATE = 1001,
    IDM_ABOUTBOX = 0x0010,
    IDR_MAINFRAME = 128,
    IDB_PICTURE = 129,
};

// The bar over the picture for a client rectangle and a progress value of 0
// to 100: the white part, and the rectangle whose edge pixels the black
// frame covers (both corners inside).
struct UpdaterBar {
    QRect fill;
    QRect frame;
};
UpdaterBar UpdaterBarGeometry(const QRect& client, int progress);

// The picture of the dialog (585 x 388, 24 bits) and the program's icon,
// both drawn by the program itself.
BOOL BuildUpdaterPicture(CDibImage& dib);
QIcon UpdaterIcon();

// Dialog units of a font to pixels.
struct UpdaterDialogUnits {
    explicit UpdaterDialogUnits(const QFont& font);
    QRect Map(int x, int y, int w, int h) const;
    int baseX = 1;  // average character width
    int baseY = 1;  // character height
};

// The font the dialogs are laid out with (the templates' 8-point sans serif).
QFont UpdaterDialogFont();

// Static 1000: the picture stretched over the control, the bar over it.
class CUpdaterPicture : public QWidget {
public:
    CUpdaterPicture(const CDibImage* dib, const int* progress, QWidget* parent);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    const CDibImage* m_dib;
    const int* m_progress;
};

class CUpdaterAboutDlg : public QDialog {
public:
    explicit CUpdaterAboutDlg(QWidget* parent = nullptr);
    QPushButton* OkButton() const { return m_ok; }

private:
    QPushButton* m_ok;
};

class CUpdaterDlg : public QDialog {
public:
    explicit CUpdaterDlg(std::vector<UpdaterPayloadRow> payload, QWidget* parent = nullptr);

    // Runs the update over the carried files (button 1001).
    void OnUpdate();
    // -1 (no bar) for a negative value, at most 100; redraws at once.
    void SetProgress(int value);
    int GetProgress() const { return m_nProgress; }
    // A command of the window menu: 16 to 31 open the about box.
    void OnSysCommand(int id);

    QPushButton* UpdateButton() const { return m_update; }
    QPushButton* CancelButton() const { return m_cancel; }
    CUpdaterPicture* PictureArea() const { return m_picture; }
    const CDibImage& Picture() const { return m_dib; }

    // The about item's text (no window menu here: it sits in the context menu).
    static const char* AboutMenuText();

protected:
    void contextMenuEvent(QContextMenuEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    std::vector<UpdaterPayloadRow> m_payload;
    CDibImage m_dib;
    int m_nProgress = -1;
    CUpdaterPicture* m_picture;
    QPushButton* m_update;
    QPushButton* m_cancel;
};
