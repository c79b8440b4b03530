// Recordset files and gateway replies come from outside: reading any bytes as
// an XML rowset or an OpenTable reply must end in a rowset or an error, never
// a crash.
#include <cstddef>
#include <cstdint>
#include <string>

#include "AdoGateway.h"
#include "AdoXml.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    try {
        auto rowset = vortana::db::ReadRowsetXml(text);
        for (rowset->MoveFirst(); !rowset->IsEOF(); rowset->MoveNext())
            for (long i = 0; i < rowset->FieldCount(); ++i) (void)rowset->Value(i);
    } catch (const AdoError&) {
    }
    CByteArray body;
    for (uint8_t b : text) body.Add(b);
    (void)vortana::db::gateway::ParseOpenTableReply(body);
    (void)vortana::db::gateway::ReadReplyInt(text.c_str());
    return 0;
}
