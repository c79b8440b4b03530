// Drawing of the line width and line stipple state objects.
#include <algorithm>

#include "LineSizeGl.h"
#include "LineStippleGl.h"

void CLineSizeGl::Draw(CIdentify*, double, double, float, float)
{
    if (m_parameter > 0) {
        GLfloat range[2] = {1, 1};
        glGetFloatv(GL_LINE_WIDTH_RANGE, range);
        const double width = m_width * 5.0 / double(m_parameter);
        // With width 2 and parameter 4 the line gets 2.5. A result at or below the smallest width
        // the driver supports is not set, so the former width stays.
        if (width > range[0]) glLineWidth(GLfloat(width));
    } else if (m_parameter < 0) {
        glLineWidth(GLfloat(m_width));
    }
}

CLineStippleGl::CLineStippleGl(int factor, int16_t pattern, int)
    : m_factor(std::clamp(factor, 1, 256)), m_pattern(pattern)
{
}

void CLineStippleGl::Draw(CIdentify*, double, double, float, float)
{
    if (m_pattern == 0) {
        glLineStipple(1, 0);
        glDisable(GL_LINE_STIPPLE);
        glDisable(GL_LINE_SMOOTH);
        return;
    }
    glEnable(GL_LINE_SMOOTH);
    glEnable(GL_LINE_STIPPLE);
    // The cast keeps the 16 bits of a negative pattern: -1 becomes 0xFFFF, an unbroken line.
    glLineStipple(m_factor, GLushort(m_pattern));
}
