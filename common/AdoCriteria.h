// The criteria, filter and sort texts of the recordset, read and evaluated by
// the layer itself on the rows it holds, so that no such text ever reaches a
// database as SQL.
//
// Criteria (Find and Filter):
//   expr    := term { OR term }
//   term    := factor { AND factor }
//   factor  := ( expr ) | NOT factor | clause
//   clause  := field op literal | field IS [NOT] NULL | field [NOT] LIKE literal
//   op      := = | <> | != | < | > | <= | >=
//   field   := a name, or a name in [brackets] (may hold blanks)
//   literal := 'text' (a quote inside doubled: 'O''Brien')
//            | #date# (dd/mm/yyyy or yyyy-mm-dd, optionally hh:mm[:ss])
//            | number | NULL | TRUE | FALSE
// LIKE patterns use * or % for any run of characters and ? or _ for one.
// Texts compare without regard to case; numbers compare exactly when both
// sides are exact (integers, currency, decimals, literals without exponent)
// and as doubles otherwise; a null field satisfies only "= NULL" / "IS NULL".
//
// Sort: field [ASC|DESC] { , field [ASC|DESC] }; nulls sort first.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "CString.h"
#include "Variant.h"

namespace vortana::db {

// Field position of a name (case ignored), -1 when the recordset has none.
using FieldResolver = std::function<long(const CString& name)>;

class Criteria {
public:
    virtual ~Criteria() = default;
    virtual bool Matches(const std::vector<COleVariant>& row) const = 0;
    // Adds the positions of the fields the criteria read.
    virtual void UsedFields(std::vector<long>& fields) const = 0;

    // Null with a message when the text cannot be read or names an unknown field.
    static std::unique_ptr<Criteria> Parse(const CString& text, const FieldResolver& resolve, CString* error);
};

struct SortKey {
    long field = 0;
    bool descending = false;
};

// False with a message when the text cannot be read or names an unknown field.
bool ParseSort(const CString& text, const FieldResolver& resolve, std::vector<SortKey>* keys, CString* error);

// Orders two values: nulls and empties first, then numbers, dates and texts by
// their own rules (texts without regard to case). <0, 0, >0.
int CompareValues(const COleVariant& a, const COleVariant& b);

// The literal that stands for a value in a criteria text of the value form
// of Find ("field op literal"). Texts are quoted with inner quotes doubled, so
// a key holding a quote is found literally; reals keep every digit (the
// shortest text that reads back as the same double); decimals and currency
// are written exactly; dates as #dd/mm/yyyy hh:mm:ss#. False for values that
// have no literal (empty, null, arrays, other types).
bool CriteriaLiteral(const COleVariant& value, CString* literal);

}  // namespace vortana::db
