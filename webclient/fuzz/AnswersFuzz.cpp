// Server answers of any shape read as themes and as an identify, then every
// text made from them written into small buffers.
#include <cstddef>
#include <cstdint>

#include "QzwebCli.h"
#include "Session.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    qzweb::ResetSessionState();
    CByteArray reply;
    reply.vec().assign(data, data + size);
    std::vector<std::string> lines;
    qzweb::ReadReplyLines(reply, 1, 11, &lines);
    qzweb::ReadReplyNumber(reply);
    qzweb::ParseThemesInfo(reply);
    char small[16];
    Tellumo_GetThemesSized(small, sizeof small);
    for (int32_t i = -1; i < 3; ++i) {
        Tellumo_GetThemeTypeSized(i, small, sizeof small);
        Tellumo_GetThemeLongNameSized(i, small, sizeof small);
        Tellumo_IsPointsInTheme(i);
    }
    qzweb::ParseIdentifyResult(reply);
    char names[16], values[16];
    Tellumo_IdentifyEntityReadAttributesSized(names, sizeof names, values, sizeof values);
    return 0;
}
