/*
 * Builds and combines affine transforms. The builders start from the identity and overwrite the
 * few elements they need. The in-place products, translations and translation scalings compute
 * their result in a local matrix and assign it afterwards, so an operand that is the matrix itself
 * is read before it changes. Products, inverses and point transforms work on the 3 x 3 part and
 * the translation and do not read the bottom row; their sums run in double and are narrowed to
 * float at the end.
 */
#include "scene/Matrix4f.h"

#include <cmath>

CMatrix4f::CMatrix4f()
{
    for (float& v : m) v = 0.0f;
    m[0] = m[5] = m[10] = m[15] = 1.0f;
}

void CMatrix4f::SetBottomRow()
{
    m[3] = m[7] = m[11] = 0.0f;
    m[15] = 1.0f;
}

CMatrix4f CMatrix4f::Identity() { return CMatrix4f(); }

CMatrix4f CMatrix4f::RotationX(double a)
{
    CMatrix4f r;
    const float c = float(std::cos(a)), s = float(std::sin(a));
    r.m[5] = c;
    r.m[6] = -s;
    r.m[9] = s;
    r.m[10] = c;
    return r;
}

CMatrix4f CMatrix4f::RotationY(double a)
{
    CMatrix4f r;
    const float c = float(std::cos(a)), s = float(std::sin(a));
    r.m[0] = c;
    r.m[2] = -s;
    r.m[8] = s;
    r.m[10] = c;
    return r;
}

CMatrix4f CMatrix4f::RotationZ(double a)
{
    CMatrix4f r;
    const float c = float(std::cos(a)), s = float(std::sin(a));
    r.m[0] = c;
    r.m[1] = -s;
    r.m[4] = s;
    r.m[5] = c;
    return r;
}

CMatrix4f CMatrix4f::Scaling(const CVector3f& v)
{
    CMatrix4f r;
    r.m[0] = v.x;
    r.m[5] = v.y;
    r.m[10] = v.z;
    return r;
}

CMatrix4f CMatrix4f::TranslationOf(const CMatrix4f& src)
{
    CMatrix4f r;
    r.m[12] = src.m[12];
    r.m[13] = src.m[13];
    r.m[14] = src.m[14];
    return r;
}

CMatrix4f& CMatrix4f::operator=(const CMatrix4f& n)
{
    // Assigning to a matrix whose bottom row was altered through m or operator[] keeps that
    // altered row, unlike the copy constructor, which takes all 16 elements.
    static const int kCopied[12] = {0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14};
    for (int k : kCopied) m[k] = n.m[k];
    return *this;
}

bool CMatrix4f::operator==(const CMatrix4f& n) const
{
    // Matrices that differ in element 3, 7, 11 or 15 alone compare equal. A NaN in a compared
    // element makes a matrix unequal even to itself.
    static const int kCompared[12] = {0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14};
    for (int k : kCompared)
        if (m[k] != n.m[k]) return false;
    return true;
}

CMatrix4f& CMatrix4f::SetTranslation(const CVector3f& v)
{
    m[12] = v.x;
    m[13] = v.y;
    m[14] = v.z;
    return *this;
}

CMatrix4f CMatrix4f::operator*(const CMatrix4f& n) const
{
    CMatrix4f r;
    for (int c = 0; c < 3; ++c)
        for (int row = 0; row < 3; ++row) {
            double s = 0.0;
            for (int k = 0; k < 3; ++k) s += double(m[k * 4 + row]) * double(n.m[c * 4 + k]);
            r.m[c * 4 + row] = float(s);
        }
    for (int row = 0; row < 3; ++row) {
        // The product's translation is M's linear part applied to N's translation, plus M's own:
        // if M scales by 2 and moves x by 3, an N translation of x = 5 gives 13.
        double s = double(m[12 + row]);
        for (int k = 0; k < 3; ++k) s += double(m[k * 4 + row]) * double(n.m[12 + k]);
        r.m[12 + row] = float(s);
    }
    r.SetBottomRow();
    return r;
}

CMatrix4f& CMatrix4f::operator*=(const CMatrix4f& n)
{
    const CMatrix4f r = *this * n;
    return *this = r;
}

CMatrix4f CMatrix4f::Translated(const CVector3f& v) const
{
    // T(v) stands on the right, so v is measured along this matrix's axes: under a scaling by 2,
    // v.x = 1 moves the translation by 2.
    CMatrix4f t;
    t.SetTranslation(v);
    return *this * t;
}

CMatrix4f& CMatrix4f::Translate(const CVector3f& v)
{
    const CMatrix4f r = Translated(v);
    return *this = r;
}

CMatrix4f CMatrix4f::TranslatedBack(const CVector3f& v) const { return Translated(CVector3f(-v.x, -v.y, -v.z)); }

CMatrix4f& CMatrix4f::TranslateBack(const CVector3f& v)
{
    const CMatrix4f r = TranslatedBack(v);
    return *this = r;
}

CMatrix4f CMatrix4f::RigidInverse() const
{
    CMatrix4f r;
    // The transpose is the inverse for a pure rotation only; a scaling by 2 would stay 2 rather
    // than become 0.5.
    for (int c = 0; c < 3; ++c)
        for (int row = 0; row < 3; ++row) r.m[c * 4 + row] = m[row * 4 + c];
    for (int row = 0; row < 3; ++row) {
        // The inverse's translation is the transposed linear part applied to the old translation,
        // negated, so r's linear part has to be complete first.
        double s = 0.0;
        for (int k = 0; k < 3; ++k) s += double(r.m[k * 4 + row]) * double(m[12 + k]);
        r.m[12 + row] = float(-s);
    }
    r.SetBottomRow();
    return r;
}

CMatrix4f CMatrix4f::TranslationScaled(const CVector3f& v) const
{
    // The copy constructor also brings over the bottom row, hence SetBottomRow before the return.
    CMatrix4f r(*this);
    r.m[12] = float(double(m[12]) * v.x);
    r.m[13] = float(double(m[13]) * v.y);
    r.m[14] = float(double(m[14]) * v.z);
    r.SetBottomRow();
    return r;
}

CMatrix4f CMatrix4f::TranslationScaled(double s) const
{
    return TranslationScaled(CVector3f(float(s), float(s), float(s)));
}

CMatrix4f& CMatrix4f::ScaleTranslation(const CVector3f& v)
{
    const CMatrix4f r = TranslationScaled(v);
    return *this = r;
}

CMatrix4f& CMatrix4f::ScaleTranslation(double s)
{
    const CMatrix4f r = TranslationScaled(s);
    return *this = r;
}

CVector3f CMatrix4f::Transform(const CVector3f& p) const
{
    // p counts as a point with w = 1, so the translation applies and nothing is divided by w.
    double out[3];
    for (int row = 0; row < 3; ++row)
        out[row] = double(m[row]) * p.x + double(m[4 + row]) * p.y + double(m[8 + row]) * p.z + double(m[12 + row]);
    return CVector3f(float(out[0]), float(out[1]), float(out[2]));
}
