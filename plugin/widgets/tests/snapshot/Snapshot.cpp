// Draws the message box, the touch keyboard, the file dialog, the completion
// list and a balloon off screen into PNG files, to look at them:
// widgets_snapshot <folder>.
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QPixmap>

#include <QDialog>
#include <QPainter>
#include <QTest>

#include "AutoCompleteEdit.h"
#include "BalloonHelp.h"
#include "DlgTouchKeyboard.h"
#include "ExtFileDialog.h"
#include "ScrollListWnd.h"
#include "ExtMessageBox.h"
#include "Skin.h"
#include "TouchMode.h"

int main(int argc, char** argv)
{
    // Has to be in the environment before the application object is built, because Qt loads its
    // platform plugin there.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    InstallSkin();
    const QString folder = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QDir::currentPath();
    QDir().mkpath(folder);
    bool ok = true;

    // The bytes C3 A8 are è in UTF-8. The space after them also ends the hex escape, which would
    // otherwise take in following hex digits.
    CExtMessageBox box(nullptr,
                       "Il progetto non \xC3\xA8 stato salvato.\nSalvare le modifiche prima di chiudere il "
                       "programma?\nLe modifiche non salvate andranno perse.",
                       nullptr, MB_YESNOCANCEL | MB_ICONQUESTION);
    box.show();
    ok &= box.grab().save(folder + "/messagebox.png");

    CExtMessageBox plain(nullptr, "Errore di lettura del file.", "Attenzione", MB_ABORTRETRYIGNORE);
    plain.show();
    ok &= plain.grab().save(folder + "/messagebox-noicon.png");

    // This setting is global, so it is switched on only for the two keyboards and put back to 0
    // once both are deleted.
    TouchMode = 1;
    auto* keyboard = new CDlgTouchKeyboard(-1, -1, "Tastiera Touch Screen", "Show text");
    // The options and the text are set before CreateAt, so the keyboard already has them when it
    // is created and grabbed.
    keyboard->m_nShowText = 1;
    keyboard->SetText("Monte Bianco");
    keyboard->CreateAt(0, 0);
    ok &= keyboard->grab().save(folder + "/keyboard.png");

    auto* shifted = new CDlgTouchKeyboard(-1, -1, "Tastiera Touch Screen", "Show text");
    // The second keyboard differs in case mode and in not allowing spaces; its sample text
    // therefore has none.
    shifted->SetCaseMode(0);
    shifted->SetSpacesAllowed(false);
    shifted->SetText("codice");
    shifted->CreateAt(0, 0);
    ok &= shifted->grab().save(folder + "/keyboard-shifted-nospace.png");
    delete shifted;
    delete keyboard;
    TouchMode = 0;

    // The file dialog on a folder of its own with a few files.
    const QString files = folder + "/filedialog-folder";
    QDir().mkpath(files);
    // Only legenda.leg fits the first filter of the dialog, while the other three names need the
    // second one. Each file is closed at the end of its round, when the QFile is destroyed.
    for (const char* name : {"legenda.leg", "scenario.v3d", "percorso.txt", "note.txt"}) {
        QFile f(files + "/" + name);
        f.open(QIODevice::WriteOnly);
        f.write("x");
    }
    // The filter string is a row of label and pattern pairs divided by bars, and two bars end it.
    CExtFileDialog fileDialog(false, "leg", "nuova.leg", 2054, "Legende|*.leg|Tutti i file|*.*||");
    fileDialog.setDirectory(files);
    fileDialog.resize(640, 420);
    fileDialog.show();
    // Runs the event loop for 200 ms, so that work the dialog left for later can finish before the
    // picture is taken.
    QTest::qWait(200);
    ok &= fileDialog.grab().save(folder + "/filedialog.png");
    fileDialog.reject();

    // The completion list under its box, with one row selected.
    QDialog host;
    host.resize(320, 80);
    auto* edit = new QLineEdit(&host);
    edit->setGeometry(10, 10, 300, 24);
    host.show();
    // Declared after host, so it is destroyed before the edit box it is bound to, which host
    // deletes as its child.
    CAutoCompleteEdit completion;
    completion.Bind(edit);
    completion.SetMode(33);
    // Each name contains the typed "mont" if case is ignored. Lago di Montespluga has it only
    // inside, not at the start.
    const char* places[] = {"Monte Rosa", "Monterosso al Mare", "Lago di Montespluga", "Montalto", "Monte Bianco",
                            "Monte Cervino", "Montecchio", "Montefiascone", "Montepulciano", "Monteriggioni",
                            "Montalcino", "Montevarchi", "Monte Amiata", "Monte Baldo", "Montichiari", "Montorio",
                            "Montone", "Montegrotto", "Montemarcello", "Montebelluna", "Monte Generoso",
                            "Montereale", "Monte Isola", "Montese", "Montemurlo", "Monte Grappa", "Monte Pasubio",
                            "Montecatini", "Monte Morrone", "Monte Sirente", "Monte Velino", "Monte Vettore"};
    int data = 1;
    for (const char* p : places) completion.AddString(p, data++);
    // The text is set after the names are added, so the completion has its full stock when the box
    // changes.
    edit->setText("mont");
    // The keys are passed straight to the completion and need no keyboard focus.
    completion.HandleKey(Qt::Key_Down, false);
    completion.HandleKey(Qt::Key_Down, false);
    ok &= completion.List()->grab().save(folder + "/completion.png");

    // A balloon with a title, an icon and a close button.
    CBalloonHelp::SetOpacitySupportedSource([] { return false; });
    QWidget owner;
    owner.resize(400, 300);
    owner.show();
    CBalloonHelp* balloon = CBalloonHelp::ShowBalloon(
        "Identifica", "Comune: Bormio\nQuota: 1225 m s.l.m.\nAbitanti: 4100", QPoint(120, 200), "IDI_INFORMATION",
        CBalloonHelp::kShowCloseButton | CBalloonHelp::kShowInnerShadow, &owner);
    // Without a balloon the picture is skipped and the exit code is not changed.
    if (balloon) {
        QImage shot(balloon->size(), QImage::Format_ARGB32);
        shot.fill(Qt::white);
        QPainter p(&shot);
        // Clipping to the balloon's mask leaves the corners and the area beside the tail white, so
        // the saved picture shows its real shape.
        p.setClipRegion(balloon->mask());
        balloon->render(&p, QPoint(), QRegion(), QWidget::DrawChildren);
        // Painting must be finished before the image is saved.
        p.end();
        ok &= shot.save(folder + "/balloon.png");
        balloon->CloseBalloon();
    }
    return ok ? 0 : 1;
}
