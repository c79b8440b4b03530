/*
 * Keeps the settings for a Pellix server and lets a user edit them in two modal dialogs, one for
 * the connection and one for the theme. Hosts reach the same fields by number through the dispatch
 * table, so a value put as a property is what a dialog opens with, and one accepted in a dialog is
 * what the property answers next. Cancel leaves the fields alone. Both dialogs run through
 * runDialog, where a driver set beforehand can work the dialog in place of a user.
 */
#include "PellixDialogsCtrl.h"

#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QFormLayout>
#include <QLineEdit>
#include <QListWidget>
#include <QSpinBox>
#include <QTimer>
#include <QVBoxLayout>

#include <unistd.h>

#include <mutex>

#include "ControlRegistry.h"
#include "Home.h"
#include "PLXcli2.h"
#include "PrivateProfile.h"

namespace pellixdialogs {
namespace {
std::mutex g_mutex;
DialogDriver g_driver;

int runDialog(QDialog& dialog)
{
    DialogDriver driver;
    {
        // The driver is copied under the lock and run after its release, so it may itself call
        // SetDialogDriver without a deadlock.
        std::lock_guard lock(g_mutex);
        driver = g_driver;
    }
    // The zero timer fires once exec has its event loop running, so the driver meets an open
    // dialog. With the dialog as context, the call is dropped if the dialog goes first.
    if (driver) QTimer::singleShot(0, &dialog, [&dialog, driver] { driver(dialog); });
    return dialog.exec();
}
}  // namespace

void SetDialogDriver(DialogDriver driver)
{
    std::lock_guard lock(g_mutex);
    g_driver = std::move(driver);
}
}  // namespace pellixdialogs

namespace {

// What empty credentials stand for on the server: the same setting.
std::string defaultLoginWord()
{
    const std::string ini = (vortana::ProfileFolder() / "PLXsvr2.ini").string();
    return vortana::ProfileReadString(ini.c_str(), "Settings", "DefaultLoginWord", "bvgpq").str();
}

std::string localHostName()
{
    // The buffer starts zeroed and gethostname is offered one byte less than its size, so a name
    // cut short still ends in a zero.
    char name[256] = {0};
    if (::gethostname(name, sizeof name - 1) != 0 || !name[0]) return "localhost";
    return name;
}

CDispatchTable::Handler getText(std::string& field)
{
    // The handler holds the field by reference, so the field must live as long as the handler can
    // be called. Here both belong to the same control.
    return [&field](std::vector<DispArg>&, COleVariant* r) {
        if (r) *r = COleVariant(field);
        return S_OK;
    };
}
CDispatchTable::Handler putText(std::string& field)
{
    return [&field](std::vector<DispArg>& a, COleVariant*) {
        CString v;
        // The value being put is the last argument. It is converted into v first, so a mismatch
        // leaves the field as it was.
        if (!DispArgToString(a.back(), &v)) return DISP_E_TYPEMISMATCH;
        field = v.str();
        return S_OK;
    };
}
CDispatchTable::Handler getLong(long& field)
{
    return [&field](std::vector<DispArg>&, COleVariant* r) {
        if (r) *r = COleVariant(field);
        return S_OK;
    };
}
CDispatchTable::Handler putLong(long& field)
{
    return [&field](std::vector<DispArg>& a, COleVariant*) {
        return DispArgToLong(a.back(), &field) ? S_OK : DISP_E_TYPEMISMATCH;
    };
}

}  // namespace

CPellixDialogsCtrl::CPellixDialogsCtrl()
{
    m_user = m_password = defaultLoginWord();
    m_server = localHostName();
    m_theme = "Ortofoto?DX=0?DY=0";
    AddProperty(1, "Port", getLong(m_port), putLong(m_port));
    AddProperty(2, "Password", getText(m_password), putText(m_password));
    AddProperty(3, "User", getText(m_user), putText(m_user));
    AddProperty(4, "Server", getText(m_server), putText(m_server));
    AddProperty(
        5, "WaitTime",
        [this](std::vector<DispArg>&, COleVariant* r) {
            if (r) *r = COleVariant(m_wait);
            return S_OK;
        },
        [this](std::vector<DispArg>& a, COleVariant*) {
            return DispArgToDouble(a.back(), &m_wait) ? S_OK : DISP_E_TYPEMISMATCH;
        });
    AddProperty(
        6, "Http",
        [this](std::vector<DispArg>&, COleVariant* r) {
            if (r) *r = COleVariant(m_http);
            return S_OK;
        },
        [this](std::vector<DispArg>& a, COleVariant*) {
            return DispArgToBool(a.back(), &m_http) ? S_OK : DISP_E_TYPEMISMATCH;
        });
    AddProperty(7, "Theme", getText(m_theme), putText(m_theme));
    AddProperty(8, "CenterWindow", getLong(m_centerWindow), putLong(m_centerWindow));
    AddProperty(9, "CenterValue", getLong(m_centerValue), putLong(m_centerValue));
    AddProperty(11, "Connection", getLong(m_connection), putLong(m_connection));
    AddMethod(12, "ShowConnect", 0, [this](std::vector<DispArg>&, COleVariant* r) {
        const bool ok = ShowConnectDialog();
        // S_OK says only that the call was made. A cancelled dialog and a missing application both
        // come back as FALSE in r.
        if (r) *r = COleVariant(ok);
        return S_OK;
    });
    AddMethod(13, "ShowTheme", 0, [this](std::vector<DispArg>&, COleVariant* r) {
        const bool ok = ShowThemeDialog();
        if (r) *r = COleVariant(ok);
        return S_OK;
    });
}

bool CPellixDialogsCtrl::ShowConnectDialog()
{
    // Without a running application there is nothing to show the dialog on.
    if (!qobject_cast<QApplication*>(QCoreApplication::instance())) return false;
    // The parent comes as a number holding the address of a live QWidget in this process; 0 gives
    // a dialog without a parent.
    QDialog dialog(reinterpret_cast<QWidget*>(static_cast<intptr_t>(m_centerWindow)));
    dialog.setObjectName("PellixConnect");
    dialog.setWindowTitle("Connessione al server Pellix");
    auto* form = new QFormLayout;
    auto* user = new QLineEdit(QString::fromStdString(m_user));
    user->setObjectName("user");
    auto* password = new QLineEdit(QString::fromStdString(m_password));
    password->setObjectName("password");
    password->setEchoMode(QLineEdit::Password);
    auto* server = new QLineEdit(QString::fromStdString(m_server));
    server->setObjectName("server");
    auto* port = new QSpinBox;
    port->setObjectName("port");
    // The range comes before the value, because a spin box starts with 0 to 99 and would cut a
    // port of 8080 down to 99. A port of 70000 shows as 65535 and is stored so after OK.
    port->setRange(0, 65535);
    port->setValue(static_cast<int>(m_port));
    auto* wait = new QDoubleSpinBox;
    wait->setObjectName("wait");
    // The box keeps two decimals by default, so a wait of 1.234 becomes 1.23 once the dialog is
    // accepted.
    wait->setRange(0, 3600);
    wait->setValue(m_wait);
    auto* http = new QCheckBox("HTTP");
    http->setObjectName("http");
    http->setChecked(m_http);
    form->addRow("Utente", user);
    form->addRow("Password", password);
    form->addRow("Server", server);
    form->addRow("Porta", port);
    form->addRow("Attesa (s)", wait);
    form->addRow("", http);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    auto* layout = new QVBoxLayout(&dialog);
    layout->addLayout(form);
    layout->addWidget(buttons);
    if (pellixdialogs::runDialog(dialog) != QDialog::Accepted) return false;
    m_user = user->text().toStdString();
    m_password = password->text().toStdString();
    m_server = server->text().toStdString();
    m_port = port->value();
    m_wait = wait->value();
    m_http = http->isChecked();
    return true;
}

bool CPellixDialogsCtrl::ShowThemeDialog()
{
    // A plain QCoreApplication is not enough: the cast gives null and the answer is false, the
    // same as for Cancel.
    if (!qobject_cast<QApplication*>(QCoreApplication::instance())) return false;
    QDialog dialog(reinterpret_cast<QWidget*>(static_cast<intptr_t>(m_centerWindow)));
    dialog.setObjectName("PellixTheme");
    dialog.setWindowTitle("Selezione del tema Pellix");
    auto* list = new QListWidget;
    list->setObjectName("themes");
    const long count = PLXcli2_GetThemeNumber(m_connection);
    for (long i = 0; i < count; ++i) {
        char name[1024] = "";
        // A name that cannot be read is left out, so a row need not match the theme's number. That
        // is why a pick below takes the item's text and not its row.
        if (PLXcli2_GetThemeNameSized(m_connection, i, name, sizeof name)) list->addItem(QString::fromUtf8(name));
    }
    auto* expression = new QLineEdit(QString::fromStdString(m_theme));
    expression->setObjectName("expression");
    // A theme picked in the list replaces the expression; the list's own
    // current-item changes (focus) leave it alone.
    auto pick = [expression](QListWidgetItem* item) {
        if (item) expression->setText(item->text());
    };
    // Activation covers the keyboard, such as Enter on an item, which sends no click.
    QObject::connect(list, &QListWidget::itemClicked, expression, pick);
    QObject::connect(list, &QListWidget::itemActivated, expression, pick);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    auto* layout = new QVBoxLayout(&dialog);
    layout->addWidget(list);
    layout->addWidget(expression);
    layout->addWidget(buttons);
    if (pellixdialogs::runDialog(dialog) != QDialog::Accepted) return false;
    m_theme = expression->text().toStdString();
    return true;
}

namespace {

// The constructor runs while the program or module is loaded and enters the class in the registry;
// each call of the maker gives a new control that the caller owns.
struct Registrar {
    Registrar()
    {
        vortana::com::RegisterControlClass({CPellixDialogsCtrl::kProgId, CPellixDialogsCtrl::kClassId,
                                            [] { return std::unique_ptr<IDispatch>(new CPellixDialogsCtrl); }});
    }
} g_registrar;

}  // namespace
