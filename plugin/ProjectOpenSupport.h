// What opening a project uses on its own: the messages,
// the challenge and reply of the project server's handshake, the model list
// reader and the control's log.
#pragma once

#include <vector>

#include "CString.h"
#include "PluginApi.h"
#include "SorvexIEpluginCtrl.h"

namespace plugin {

constexpr const char* kMessageUnreachable = "Attenzione! Il server HTTP non e' raggiungibile!";
constexpr const char* kMessageAuthentication = "Attenzione! Il server HTTP non ha accettato l'autenticazione!";
constexpr const char* kMessageNoFolder = "Attenzione! La directory di pubblicazione non e' raggiungibile!";
constexpr const char* kMessageNoServerList = "Attenzione! Impossibile ottenere l'elenco dei modelli dal server HTTP!";
constexpr const char* kMessageNoList = "Attenzione! Impossibile leggere la lista dei modelli!";
constexpr const char* kMessageNoModels = "Attenzione! Nessun modello pubblicato dal server HTTP!";
constexpr const char* kMessageNoTemplate = "Impossibile caricare il progetto 3D!";
constexpr const char* kMessageCertificate =
    "Attenzione! Il certificato del server HTTPS non e' riconosciuto: indicare il suo file (PEM) "
    "nell'impostazione CertificateFile della sezione Vortana3D di Vortana3D.ini!";

constexpr int kTemplateResource = 282;
constexpr unsigned kChallengeLength = 32;
constexpr int kRetryWaitMs = 500;

// A path with every "\" turned into "/", for the local file system.
PLUGIN_API CString LocalDiskPath(const CString& path);
// 32 characters of [0-9a-zA-Z] from the system's random generator: half
// digits, a quarter lower-case, a quarter upper-case letters. False when
// the generator fails.
PLUGIN_API bool DrawHandshakeChallenge(CString& challenge);
// The key shared with the project server: "HandshakeKey" of section
// "Vortana3D" in "Vortana3D.ini"; empty when not configured.
PLUGIN_API CString HandshakeKey();
// True when the project address is set to be served by a plain file server
// ("StaticServer=1" of section "Vortana3D" in "Vortana3D.ini"): no
// challenge is sent, the project is read from the files alone.
PLUGIN_API bool StaticServerConfigured();
// The 64 upper-case hexadecimal digits the server must answer.
PLUGIN_API CString HandshakeReply(const CString& key, const CString& challenge);
// True when a download's error text says the secure channel failed (the
// server's certificate not trusted, or no TLS spoken at all).
PLUGIN_API bool IsSecureChannelError(const CString& error);
// Equality whose time does not depend on where the texts differ.
PLUGIN_API bool SameTextConstantTime(const CString& a, const CString& b);
// A model name that names one folder inside the publication.
PLUGIN_API bool IsSafeModelName(const CString& name);
// The complete records of a "Models.txt" in order; unsafe names skipped.
PLUGIN_API std::vector<CSorvexIEpluginCtrl::PublishedModel> ReadPublishedModels(const char* listPath);
// Appends a line to the control's log ("Vortana3Dplugin.log" of the logs
// folder). Never given a secret.
PLUGIN_API void PluginLog(const CString& line);
// The log's path (tests).
PLUGIN_API CString PluginLogPath();

}  // namespace plugin
