// Settings texts, protected password lines and bracketed queries from any bytes.
#include <cstddef>
#include <cstdint>
#include <string>

#include "QzdbText.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    const char* s = text.c_str();
    CStringArray lines;
    QzdbSplitSettingsText(s, lines);
    // Escaping then unescaping never leaves a lone line break behind.
    const CString back = QzdbUnescapeLines(QzdbEscapeLines(s));
    for (int i = 0; i < back.GetLength(); ++i) {
        if (back[i] == '\n' && (i == 0 || back[i - 1] != '\r')) __builtin_trap();
    }
    CString plain;
    QzdbUnprotectText(s, plain);
    QzdbBracketsToQuotes(s);
    QzdbSelectionIsQuery(s);
    return 0;
}
