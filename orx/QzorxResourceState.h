// The texts of the vector library by number, and the scope object its callers
// use to make them current. Texts are looked up in the string table current
// on the calling thread; a CQzorxResourceState makes the vector library's own
// table current for its lifetime and puts the previous one back afterwards.
// The library's own code does not need it: its texts are compiled in.
#pragma once

#include "CString.h"
#include "OrxExport.h"

using QzorxStringTableLookup = const char* (*)(unsigned id);

class QZORX_API CQzorxResourceState {
public:
    CQzorxResourceState();
    ~CQzorxResourceState();
    CQzorxResourceState(const CQzorxResourceState&) = delete;
    // Takes over the table the other scope will put back.
    CQzorxResourceState& operator=(const CQzorxResourceState& other);

private:
    QzorxStringTableLookup m_saved;
};

// The text of id in the table current on this thread; "" when there is no
// table or no such text.
QZORX_API CString QzorxLoadResourceString(unsigned id);
// Makes table current on this thread (null: none); returns the previous one.
QZORX_API QzorxStringTableLookup QzorxSetCurrentStringTable(QzorxStringTableLookup table);
// The vector library's own table.
QZORX_API const char* QzorxStringTable(unsigned id);
