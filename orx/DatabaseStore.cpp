/*
 * Holds the installed store in one plain global pointer, null at first.
 */
#include "DatabaseStore.h"

namespace {
COrbalDatabaseStore* g_store = nullptr;
}

void Orbal_SetDatabaseStore(COrbalDatabaseStore* store) { g_store = store; }

COrbalDatabaseStore* Orbal_GetDatabaseStore() { return g_store; }
