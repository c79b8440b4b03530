// Recordsets persisted as XML in ADO's rowset form: a schema of
// s:AttributeType entries (name, number, nullability, s:datatype with
// dt:type, rs:dbtype, dt:maxLength, rs:precision, rs:scale, rs:fixedlength,
// rs:long) and an rs:data section of z:row elements whose attributes carry the
// values (a missing attribute is a null). The gateway's OpenSQL reply, the
// recordset files and OpenFromFile all use it.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "AdoRowset.h"

namespace vortana::db {

// The XML text of the fields and of the rows that next yields (false when done).
std::string WriteRowsetXml(const std::vector<FieldInfo>& fields,
                           const std::function<bool(std::vector<COleVariant>&)>& next);

// A disconnected rowset from the XML text. Raises AdoError on text that is not
// such a recordset.
std::unique_ptr<AdoRowset> ReadRowsetXml(const std::string& text);

}  // namespace vortana::db
