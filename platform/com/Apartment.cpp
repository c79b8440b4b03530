/*
 * Counts nested initialisations per thread, so one thread's calls never change another's balance.
 */
#include "Apartment.h"

namespace {
thread_local int t_balance = 0;
}

extern "C" {

HRESULT CoInitialize(void*)
{
    return ++t_balance == 1 ? S_OK : S_FALSE;
}

void CoUninitialize()
{
    if (t_balance > 0) --t_balance;
}

int CoInitializeBalance()
{
    return t_balance;
}
}
