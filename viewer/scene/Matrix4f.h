// Single-precision 4 x 4 matrices in OpenGL column order (element k lies in
// column k / 4, row k % 4) and 3D float vectors, for the model-view
// transforms handed to glLoadMatrixf. Every matrix built or combined here
// keeps the bottom row 0, 0, 0, 1.
#pragma once

#include "VertexHelpers.h"  // CVector3f

class CMatrix4f {
public:
    // The identity.
    CMatrix4f();
    CMatrix4f(const CMatrix4f& other) = default;

    static CMatrix4f Identity();
    // Angles in radians.
    static CMatrix4f RotationX(double a);
    static CMatrix4f RotationY(double a);
    static CMatrix4f RotationZ(double a);
    static CMatrix4f Scaling(const CVector3f& v);
    // The identity with the translation of m.
    static CMatrix4f TranslationOf(const CMatrix4f& m);

    // Copies the linear part and the translation only; elements 3, 7, 11
    // and 15 of this matrix stay as they are.
    CMatrix4f& operator=(const CMatrix4f& n);
    // Exact comparison of the linear part and the translation.
    bool operator==(const CMatrix4f& n) const;
    bool operator!=(const CMatrix4f& n) const { return !(*this == n); }

    CMatrix4f& SetTranslation(const CVector3f& v);
    CVector3f GetTranslation() const { return CVector3f(m[12], m[13], m[14]); }
    // Affine product M N.
    CMatrix4f operator*(const CMatrix4f& n) const;
    CMatrix4f& operator*=(const CMatrix4f& n);
    // M T(v), M T(-v) and their in-place forms.
    CMatrix4f Translated(const CVector3f& v) const;
    CMatrix4f& Translate(const CVector3f& v);
    CMatrix4f TranslatedBack(const CVector3f& v) const;
    CMatrix4f& TranslateBack(const CVector3f& v);
    // Inverse of a rotation plus a translation.
    CMatrix4f RigidInverse() const;
    CMatrix4f TranslationScaled(const CVector3f& v) const;
    CMatrix4f TranslationScaled(double s) const;
    CMatrix4f& ScaleTranslation(const CVector3f& v);
    CMatrix4f& ScaleTranslation(double s);
    // R p + t.
    CVector3f Transform(const CVector3f& p) const;

    const float* Data() const { return m; }
    float operator[](int k) const { return m[k]; }
    float& operator[](int k) { return m[k]; }

    float m[16];

private:
    void SetBottomRow();
};
