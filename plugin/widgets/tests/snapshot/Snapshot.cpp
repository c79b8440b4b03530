// Draws the message box and the touch keyboard off screen into PNG files, to
// look at them: widgets_snapshot <folder>.
#include <QApplication>
#include <QDir>
#include <QLineEdit>
#include <QPixmap>

#include "DlgTouchKeyboard.h"
#include "ExtMessageBox.h"
#include "Skin.h"
#include "TouchMode.h"

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    InstallSkin();
    const QString folder = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QDir::currentPath();
    QDir().mkpath(folder);
    bool ok = true;

    CExtMessageBox box(nullptr,
                       "Il progetto non \xC3\xA8 stato salvato.\nSalvare le modifiche prima di chiudere il "
                       "programma?\nLe modifiche non salvate andranno perse.",
                       nullptr, MB_YESNOCANCEL | MB_ICONQUESTION);
    box.show();
    ok &= box.grab().save(folder + "/messagebox.png");

    CExtMessageBox plain(nullptr, "Errore di lettura del file.", "Attenzione", MB_ABORTRETRYIGNORE);
    plain.show();
    ok &= plain.grab().save(folder + "/messagebox-noicon.png");

    TouchMode = 1;
    auto* keyboard = new CDlgTouchKeyboard(-1, -1, "Tastiera Touch Screen", "Show text");
    keyboard->m_nShowText = 1;
    keyboard->SetText("Monte Bianco");
    keyboard->CreateAt(0, 0);
    ok &= keyboard->grab().save(folder + "/keyboard.png");

    auto* shifted = new CDlgTouchKeyboard(-1, -1, "Tastiera Touch Screen", "Show text");
    shifted->SetCaseMode(0);
    shifted->SetSpacesAllowed(false);
    shifted->SetText("codice");
    shifted->CreateAt(0, 0);
    ok &= shifted->grab().save(folder + "/keyboard-shifted-nospace.png");
    delete shifted;
    delete keyboard;
    return ok ? 0 : 1;
}
