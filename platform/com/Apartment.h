// Initialisation of the object model on a thread. There is no apartment to
// set up here; what callers rely on is the pairing: every successful
// CoInitialize is matched by one CoUninitialize on the same thread. The
// library keeps a per-thread balance so that this can be checked.
#pragma once

#include "Dispatch.h"

extern "C" {
// S_OK for the first initialisation on a thread, S_FALSE for a nested one;
// each must be matched by CoUninitialize.
VORTANA_COM_API HRESULT CoInitialize(void* reserved);
// Ends one initialisation of the calling thread (nothing below zero).
VORTANA_COM_API void CoUninitialize();
// Initialisations of the calling thread not yet ended.
VORTANA_COM_API int CoInitializeBalance();
}

// Initialises on construction and ends exactly once: at Release or when the
// scope closes, whichever comes first.
class ComApartmentScope {
public:
    ComApartmentScope() { CoInitialize(nullptr); }
    ~ComApartmentScope() { Release(); }
    ComApartmentScope(const ComApartmentScope&) = delete;
    ComApartmentScope& operator=(const ComApartmentScope&) = delete;
    void Release()
    {
        if (m_held) CoUninitialize();
        m_held = false;
    }

private:
    bool m_held = true;
};
