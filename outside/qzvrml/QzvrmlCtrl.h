// The VRML viewer control "QZVRML.QzvrmlCtrl.1": reads one VRML model file
// and draws it into the caller's current OpenGL context with the caller's
// matrices, through Coin3D. Members by dispatch id: 1 model file (property),
// 75 attach (two handles, no effect: the control never owns a context), 76
// render, 77 extents (six doubles by reference), 78 light (the scene light,
// 0 to 1, the intensity of the light the model is shaded with).
#pragma once

#include "Dispatch.h"

class SoSeparator;
class SoDirectionalLight;
class SoGLRenderAction;

class __attribute__((visibility("default"))) CQzvrmlCtrl : public CDispatchTable {
public:
    static constexpr const char* kProgId = "QZVRML.QzvrmlCtrl.1";
    static constexpr const char* kClassId = "{190CCA63-6E45-11D0-9309-0020AFE05CC8}";
    enum : DISPID { DISPID_MODELPATH = 1, DISPID_ATTACH = 75, DISPID_RENDER = 76, DISPID_EXTENTS = 77, DISPID_LIGHT = 78 };

    CQzvrmlCtrl();
    ~CQzvrmlCtrl() override;
    CQzvrmlCtrl(const CQzvrmlCtrl&) = delete;
    CQzvrmlCtrl& operator=(const CQzvrmlCtrl&) = delete;

    // Reads the file; false (and no model) when it cannot be read.
    bool SetModelPath(const CString& path);
    const CString& GetModelPath() const { return m_path; }
    bool HasModel() const { return m_model != nullptr; }
    // The model's bounding box; false without a model or for an empty one.
    bool GetExtents(double e[6]) const;
    // Draws with the current context's viewport, projection and model-view.
    void Render();
    // The intensity of the light that shades the model, clamped to 0 .. 1.
    void SetLight(double intensity);
    double GetLight() const { return m_lightIntensity; }

private:
    CString m_path;
    SoSeparator* m_model = nullptr;  // the file's graph, referenced
    SoSeparator* m_root = nullptr;   // matrices from the caller, then the model
    void* m_matrices = nullptr;      // the caller's matrices of the current render
    SoGLRenderAction* m_action = nullptr;
    SoDirectionalLight* m_light = nullptr;  // part of m_root
    double m_lightIntensity = 1.0;
    unsigned m_cacheContext = 0;
};
