/*
 * Keeps one current string table pointer per thread and looks texts up through it. The scope
 * object swaps the library's own table in when built and puts the saved one back when destroyed,
 * so nested scopes must end in reverse order, on the thread that opened them.
 */
#include "QzorxResourceState.h"

namespace {
thread_local QzorxStringTableLookup t_current = nullptr;
}

const char* QzorxStringTable(unsigned id)
{
    switch (id) {
    case 30606: return "Shapefile (*.shp)|*.shp|Tutti i file (*.*)|*.*||";
    case 30608: return "Database Access (*.mdb)|*.mdb|Tutti i file (*.*)|*.*||";
    case 30641: return "Oracle";
    case 30643: return "SQL Server";
    case 30644: return "Access";
    case 30645: return "File .ORX";
    case 30646: return "Shapefile";
    case 30647:
        return "Attenzione!\n\nUno o più record sono attualmente in stato di lock da parte di %s.\n"
               "Impossibile procedere con l'editazione!\n";
    case 30648: return "File .orx (*.orx)|*.orx|Tutti i file (*.*)|*.*||";
    case 30649: return "File Orbal data source info (*.ors)|*.ors|Tutti i file (*.*)|*.*||";
    case 30650: return "File di clausola where (*.sqw)|*.sqw|Tutti i file (*.*)|*.*||";
    default: return nullptr;
    }
}

QzorxStringTableLookup QzorxSetCurrentStringTable(QzorxStringTableLookup table)
{
    const QzorxStringTableLookup previous = t_current;
    t_current = table;
    return previous;
}

CString QzorxLoadResourceString(unsigned id)
{
    // A thread that has set no table holds null here, so each id gives an empty text.
    const char* text = t_current ? t_current(id) : nullptr;
    return CString(text ? text : "");
}

CQzorxResourceState::CQzorxResourceState() : m_saved(QzorxSetCurrentStringTable(&QzorxStringTable)) {}

CQzorxResourceState::~CQzorxResourceState() { QzorxSetCurrentStringTable(m_saved); }

CQzorxResourceState& CQzorxResourceState::operator=(const CQzorxResourceState& other)
{
    // Only the table to be restored changes; the one current on the thread stays.
    m_saved = other.m_saved;
    return *this;
}
