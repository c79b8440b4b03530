// Small pieces shared by the database layer's own sources (not part of its
// interface).
#pragma once

#include "CString.h"

namespace vortana::db {

// The source named in the errors the layer raises itself.
inline constexpr const char* kAdoLayerSource = "Vortana3D database layer";

// The trace comment a failing recordset call leaves: "CAdoRecordset::Op(arg)".
inline CString RecordsetComment(const char* op, long index)
{
    CString c;
    c.Format("CAdoRecordset::%s(%ld)", op, index);
    return c;
}

inline CString RecordsetComment(const char* op, const char* name)
{
    CString c;
    c.Format("CAdoRecordset::%s(%s)", op, name ? name : "");
    return c;
}

}  // namespace vortana::db
