// One Utenti row.
#pragma once

#include "CString.h"

class CUtente {
public:
    // Both ids start at -1; the texts start empty.
    long IDUtente = -1;
    long IDGruppo = -1;
    CString UtenteNome;
    CString UtentePassword;
    CString UtenteNote;
};
