// The dialogs control of the raster exchange client: the connect dialog and
// the theme dialog, driven by dispatch ids (properties 1-11, methods 12 and
// 13). Its host creates it hidden and reads the properties back.
#pragma once

#include <functional>
#include <string>

#include "Dispatch.h"

class QDialog;

#define PELLIXDIALOGS_API __attribute__((visibility("default")))

class PELLIXDIALOGS_API CPellixDialogsCtrl : public CDispatchTable {
public:
    static constexpr const char* kProgId = "PellixDialogs.PellixDialogsCtrl.1";
    static constexpr const char* kClassId = "{B7AC2F64-C580-498D-9A99-C2D1BBDE8ECF}";

    CPellixDialogsCtrl();

    long m_port = 80;
    std::string m_password;
    std::string m_user;
    std::string m_server;
    double m_wait = 50.0;
    bool m_http = false;
    std::string m_theme;
    long m_centerWindow = 0;
    long m_centerValue = 0;
    long m_connection = -1;

    bool ShowConnectDialog();
    bool ShowThemeDialog();
};

namespace pellixdialogs {
// Called with each dialog once it is running (tests fill and close it).
using DialogDriver = std::function<void(QDialog& dialog)>;
PELLIXDIALOGS_API void SetDialogDriver(DialogDriver driver);
}  // namespace pellixdialogs
