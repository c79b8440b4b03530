// The facade's error boundary, shared by its source files: a database error
// raised inside a forwarded call is reported with the operation's comment
// and the operation answers its neutral value. No other error type is caught.
#pragma once

#include "AdoException.h"
#include "OrbalDataset.h"

namespace orbal_detail {

// A reason of the facade's own (not a database error) for the library's log:
// kept apart from the database error log.
void LogReason(const CString& text);

// True when the clause is one condition: no statement separator and no
// comment marker outside its quoted texts and names.
bool IsSingleCondition(const char* clause);

}  // namespace orbal_detail

template <class R, class Call>
R COrbalDataset::Guard(const char* comment, R neutral, Call&& call)
{
    try {
        return call();
    } catch (CAdoException& e) {
        Report(e, comment);
        return neutral;
    }
}

template <class Call>
void COrbalDataset::GuardVoid(const char* comment, Call&& call)
{
    try {
        call();
    } catch (CAdoException& e) {
        Report(e, comment);
    }
}
