// The texts of the client library's string table.
#pragma once

namespace plxcli {

inline constexpr const char* kText26104 = "Inizializzazione Windows sockets fallita.";
// The theme calls of the flat exports leave this in m_error when the index names a record whose
// IsConnected() is false; an unknown index has no record to hold it.
inline constexpr const char* kText26105 = "Connessione con il server non iniziata oppure chiusa in maniera anomala";
// Set when a theme position lies outside 0 to the number of themes minus 1.
inline constexpr const char* kText26106 = "Numero del tema non corretto";
inline constexpr const char* kText26108 = "Attivazione tema: Tema non trovato";
inline constexpr const char* kText26109 = "Nessun tema selezionato come tema attivo";
inline constexpr const char* kText26110 = "Tema selezionato come attivo non trovato";
inline constexpr const char* kText26111 = "Dimensioni della porzione di immagine non specificate";
inline constexpr const char* kText26112 = "Impossibile usare un fattore di scala negativo";
inline constexpr const char* kText26113 = "Errore interno: cellsize del tema negativo o nullo";
inline constexpr const char* kText26114 = "Il server non ha inviato l'immagine entro i limiti del timeout";
inline constexpr const char* kText26115 = "Dimensione dell'immagine richiesta non corretta...";
inline constexpr const char* kText26116 = "Il tema richiesto non esiste sul server...";
inline constexpr const char* kText26117 =
    "La richiesta comporta l'elaborazione di una quantita' di pixel troppo grande...";
inline constexpr const char* kText26118 = "Permessi insufficienti per la consultazione del tema...";
inline constexpr const char* kText26119 = "Coordinate richieste al di fuori dei confini del tema...";
// PLXcli2_DialogTheme puts this in place of whatever text the failed activation left.
inline constexpr const char* kText26122 = "Errore nella selezione del Tema Pellix...";
inline constexpr const char* kText26124 = "Impossibile creare un socket";
inline constexpr const char* kText26125 = "Errore nella connessione al Server\nProvo ancora?";
inline constexpr const char* kText26126 = "Inizio della connessione";
inline constexpr const char* kText26127 = ": Termine della connessione";
inline constexpr const char* kText26128 = "Il Server ha chuso la connessione";
inline constexpr const char* kText26129 = "Connessione in chiusura";
// Return codes of the HTTP routine, and their texts.
inline constexpr long kHttpBadAddress = 26001;
// The code equals the number in the name of its text, kText26002, so the two must change together.
inline constexpr long kHttpFailed = 26002;
inline constexpr const char* kText26001 = "Indirizzo HTTP non valido";
inline constexpr const char* kText26002 = "Errore nella connessione HTTP";
// A request field holding the server's separator cannot be sent.
inline constexpr const char* kTextCommaInField =
    "Il carattere ',' non e' ammesso in utente, password o tema della richiesta al server";
// A theme-list reply of bytes that are no text lines.
inline constexpr const char* kTextNoThemeList = "la risposta del server non e' un elenco di temi";

}  // namespace plxcli
