/*
 * Turns a legend text file into drawing records and picks a feature's record from the value of one
 * attribute. Read fills the classes and their lower and upper bounds as three parallel arrays, and
 * Classify walks them by index, so entry i of each must belong together. Read also sets the
 * attribute name and whether values compare as numbers or as text. As long as there is no name or
 * no class, Classify answers with m_Default, which Read leaves alone.
 */
#include "DrapeLegend.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "AdoException.h"
#include "FileUtils.h"
#include "OrbalDataset.h"

CDrapeObjectInfo::CDrapeObjectInfo()
    : m_Color{0, 0, 0, 0}, m_OutlineColor{0, 0, 0, 0}, m_dWidth(1.0), m_nStippleFactor(1), m_wStipplePattern(0),
      m_pPattern(nullptr), m_bAsLines(1)
{
}

CDrapeObjectInfo::CDrapeObjectInfo(const unsigned char color[4], const unsigned char outlineColor[4], double width,
                                   int stippleFactor, uint16_t stipplePattern, unsigned char* pattern, int asLines,
                                   const char* name)
    : m_dWidth(width), m_nStippleFactor(stippleFactor), m_wStipplePattern(stipplePattern), m_pPattern(pattern),
      m_bAsLines(asLines), m_strName(name ? name : "")
{
    std::memcpy(m_Color, color, 4);
    std::memcpy(m_OutlineColor, outlineColor, 4);
}

CDrapeObjectInfo::CDrapeObjectInfo(const CDrapeObjectInfo& other) { *this = other; }

CDrapeObjectInfo& CDrapeObjectInfo::operator=(const CDrapeObjectInfo& other)
{
    if (this == &other) return *this;
    std::memcpy(m_Color, other.m_Color, 4);
    std::memcpy(m_OutlineColor, other.m_OutlineColor, 4);
    m_dWidth = other.m_dWidth;
    m_nStippleFactor = other.m_nStippleFactor;
    m_wStipplePattern = other.m_wStipplePattern;
    // Only the pointer is copied: both records then share one pattern, and neither frees it.
    m_pPattern = other.m_pPattern;
    m_bAsLines = other.m_bAsLines;
    m_strName = other.m_strName;
    return *this;
}

CDrapeLegend::CDrapeLegend()
{
    // Green and blue stay 0 from the record's own constructor, so a feature in no class gets a
    // half-transparent dark red.
    m_Default.m_Color[0] = 128;
    m_Default.m_Color[3] = 128;
}

namespace {

constexpr int kLineSize = 1024;  // 1023 characters and the terminator

// Next line without its line end. -1 at the end of the file, 0 for a line
// longer than the buffer holds, 1 otherwise.
int readLegendLine(std::FILE* fp, char* line)
{
    if (!std::fgets(line, kLineSize, fp)) return -1;
    size_t n = std::strlen(line);
    if (n > 0 && line[n - 1] == '\n') {
        line[--n] = 0;
    } else if (n == kLineSize - 1) {
        // No line end within the limit: too long, unless the file ends here.
        const int c = std::fgetc(fp);
        if (c != EOF) return 0;
    }
    // The CR of a CR LF line end would otherwise become part of a text bound and spoil the
    // comparison in Classify.
    if (n > 0 && line[n - 1] == '\r') line[--n] = 0;
    return 1;
}

}  // namespace

int CDrapeLegend::Read(const char* path)
{
    m_Classes.RemoveAll();
    m_LowerBounds.RemoveAll();
    m_UpperBounds.RemoveAll();
    m_strField = "";
    m_bNumeric = 1;
    if (!path || !*path) return 0;
    std::FILE* fp = std::fopen(path, "r");
    if (!fp) return 0;
    struct Closer {
        std::FILE* fp;
        ~Closer() { std::fclose(fp); }
    } closer{fp};

    char line[kLineSize];
    if (readLegendLine(fp, line) != 1) return 0;
    int kind = 0, count = 0, ignored1 = 0, numeric = 0, ignored2 = 0;
    char field[256] = {0};
    int fieldEnd = 0;
    // The attribute name is one word; a word longer than the field holds
    // fails the file instead of being cut.
    int read = std::sscanf(line, "%d %d %255s%n", &kind, &count, field, &fieldEnd);
    if (read < 3) return 0;
    if (line[fieldEnd] != 0 && !std::isspace(static_cast<unsigned char>(line[fieldEnd]))) return 0;
    // With nothing after the name this sscanf returns EOF (-1), so read falls to 2. The numeric
    // flag counts only from 5 up, when two more numbers were found; otherwise m_bNumeric keeps its
    // 1.
    read += std::sscanf(line + fieldEnd, "%d %d %d", &ignored1, &numeric, &ignored2);
    if (kind != 1001 && kind != 1002 && kind != 1003) return 0;
    m_strField = field;
    if (read >= 5) m_bNumeric = numeric;
    if (count < 1) return 1;

    for (int c = 0; c < count; ++c) {
        char lower[kLineSize], upper[kLineSize], style[kLineSize], skip[kLineSize], alphas[kLineSize];
        // A class takes six lines: lower bound, upper bound, style, one skipped, alphas, one
        // skipped.
        if (readLegendLine(fp, lower) != 1 || readLegendLine(fp, upper) != 1 || readLegendLine(fp, style) != 1)
            return 0;
        unsigned width = 0;
        long v[9] = {0, 0, 0, 0, 0, 0, 0, 0, 0};
        double ignoredReal = 0;
        int n = std::sscanf(style, "%u %ld  %ld %ld %ld  %ld %ld %ld  %ld %ld %lf", &width, &v[0], &v[1], &v[2],
                            &v[3], &v[4], &v[5], &v[6], &v[7], &v[8], &ignoredReal);
        // The short style has no outline colour: "2 0 255 0 0" yields width 2, pattern 0 and red,
        // with a black outline. The zeroing clears whatever the first scan stored before it
        // stopped.
        if (n != 11) {
            int s[4] = {0, 0, 0, 0};
            n = std::sscanf(style, "%u %d  %d %d %d", &width, &s[0], &s[1], &s[2], &s[3]);
            if (n != 5) return 0;
            for (int k = 0; k < 9; ++k) v[k] = 0;
            for (int k = 0; k < 4; ++k) v[k] = s[k];
        }
        if (readLegendLine(fp, skip) != 1 || readLegendLine(fp, alphas) != 1) return 0;
        double r1 = 0, r2 = 0;
        long a1 = 0, a2 = 0;
        const int na = std::sscanf(alphas, "%lf %lf %ld %ld", &r1, &r2, &a1, &a2);
        if (readLegendLine(fp, skip) != 1) return 0;

        CDrapeObjectInfo info;
        // Only the low byte counts: 258 gives a width of 2.
        info.m_dWidth = static_cast<double>(width & 0xFF);
        info.m_wStipplePattern = 0;
        if (kind == 1001) info.m_wStipplePattern = v[0] == 1 ? 0x00FF : v[0] == 2 ? 0x0101 : 0;
        info.m_Color[0] = static_cast<unsigned char>(v[1]);
        info.m_Color[1] = static_cast<unsigned char>(v[2]);
        info.m_Color[2] = static_cast<unsigned char>(v[3]);
        info.m_OutlineColor[0] = static_cast<unsigned char>(v[4]);
        info.m_OutlineColor[1] = static_cast<unsigned char>(v[5]);
        info.m_OutlineColor[2] = static_cast<unsigned char>(v[6]);
        // The two real numbers must be readable as well, since the count has to reach 4; otherwise
        // both alphas are 128.
        info.m_Color[3] = na == 4 ? static_cast<unsigned char>(a1) : 128;
        info.m_OutlineColor[3] = na == 4 ? static_cast<unsigned char>(a2) : 128;
        info.m_nStippleFactor = 1;
        info.m_pPattern = nullptr;
        // Copied at reading time, so the default's flag has to be set before Read to reach the
        // classes.
        info.m_bAsLines = m_Default.m_bAsLines;
        info.m_strName = "";
        // The arrays grow together, and only once all six lines were read, so a failure midway
        // leaves complete classes behind.
        m_Classes.Add(info);
        m_LowerBounds.Add(CString(lower));
        m_UpperBounds.Add(CString(upper));
    }
    return 1;
}

// The reference points into m_Classes or at m_Default, so it holds only until the legend is read
// again or its classes change.
CDrapeObjectInfo& CDrapeLegend::Classify(COrbalDataset& dataset, int objectId)
{
    if (m_strField.IsEmpty() || m_Classes.GetSize() == 0) return m_Default;
    const int n = std::min(m_Classes.GetSize(), std::min(m_LowerBounds.GetSize(), m_UpperBounds.GetSize()));
    if (m_bNumeric) {
        double x = 0;
        try {
            x = VariantToDouble(dataset.GetFieldValue(objectId, m_strField.c_str()));
        } catch (...) {
            x = 0;
        }
        // Both bounds are inclusive and the first match wins: with classes 0 to 10 and 10 to 20,
        // the value 10 gets the first.
        for (int i = 0; i < n; ++i)
            if (std::atof(m_LowerBounds[i].c_str()) <= x && x <= std::atof(m_UpperBounds[i].c_str()))
                return m_Classes[i];
        return m_Default;
    }
    CString s;
    try {
        s = VariantToString(dataset.GetFieldValue(objectId, m_strField.c_str()));
    } catch (...) {
        s = "";
    }
    // strcmp orders by bytes, so case matters and "10" comes before "9".
    for (int i = 0; i < n; ++i)
        if (std::strcmp(s.c_str(), m_LowerBounds[i].c_str()) >= 0 && std::strcmp(s.c_str(), m_UpperBounds[i].c_str()) <= 0)
            return m_Classes[i];
    return m_Default;
}
