#include "QzvrmlCtrl.h"

#include <algorithm>
#include <cmath>

#include <GL/gl.h>

#include <Inventor/SbViewportRegion.h>
#include <Inventor/SoDB.h>
#include <Inventor/SoInput.h>
#include <Inventor/actions/SoGLRenderAction.h>
#include <Inventor/actions/SoGetBoundingBoxAction.h>
#include <Inventor/elements/SoGLCacheContextElement.h>
#include <Inventor/elements/SoModelMatrixElement.h>
#include <Inventor/elements/SoProjectionMatrixElement.h>
#include <Inventor/elements/SoViewingMatrixElement.h>
#include <Inventor/nodes/SoCallback.h>
#include <Inventor/nodes/SoDirectionalLight.h>
#include <Inventor/nodes/SoSeparator.h>

#include <mutex>

namespace {

std::once_flag g_coinInit;

struct RenderMatrices {
    SbMatrix viewing = SbMatrix::identity();
    SbMatrix projection = SbMatrix::identity();
};

// Run first in the graph: the caller's matrices become Coin's.
void TakeCallerMatrices(void* data, SoAction* action)
{
    if (!action->isOfType(SoGLRenderAction::getClassTypeId())) return;
    auto* m = static_cast<RenderMatrices*>(data);
    SoState* state = action->getState();
    SoModelMatrixElement::makeIdentity(state, nullptr);
    SoViewingMatrixElement::set(state, nullptr, m->viewing);
    SoProjectionMatrixElement::set(state, nullptr, m->projection);
}

}  // namespace

CQzvrmlCtrl::CQzvrmlCtrl()
{
    std::call_once(g_coinInit, [] { SoDB::init(); });
    m_cacheContext = SoGLCacheContextElement::getUniqueCacheContext();
    AddMethod(DISPID_ATTACH, "Attach", 2, [](std::vector<DispArg>&, COleVariant* result) {
        if (result) *result = COleVariant(true);
        return S_OK;
    });
    AddProperty(
        DISPID_MODELPATH, "ModelPath",
        [this](std::vector<DispArg>&, COleVariant* result) {
            if (result) *result = COleVariant(m_path);
            return S_OK;
        },
        [this](std::vector<DispArg>& args, COleVariant*) {
            CString path;
            if (!DispArgToString(args.back(), &path)) return DISP_E_TYPEMISMATCH;
            // A file that cannot be read (missing, damaged) is a failure the
            // caller can report; an empty path only clears the model.
            return SetModelPath(path) || path.IsEmpty() ? S_OK : E_FAIL;
        });
    AddMethod(DISPID_RENDER, "Render", 0, [this](std::vector<DispArg>&, COleVariant*) {
        Render();
        return S_OK;
    });
    AddProperty(
        DISPID_LIGHT, "Light",
        [this](std::vector<DispArg>&, COleVariant* result) {
            if (result) *result = COleVariant(m_lightIntensity);
            return S_OK;
        },
        [this](std::vector<DispArg>& args, COleVariant*) {
            double v = 0;
            if (!DispArgToDouble(args.back(), &v)) return DISP_E_TYPEMISMATCH;
            SetLight(v);
            return S_OK;
        });
    AddMethod(DISPID_EXTENTS, "GetExtents", 6, [this](std::vector<DispArg>& args, COleVariant* result) {
        double e[6] = {0, 0, 0, 0, 0, 0};
        const bool ok = GetExtents(e);
        for (size_t k = 0; k < 6; ++k)
            if (args[k].byRef) *args[k].byRef = COleVariant(e[k]);
        if (result) *result = COleVariant(ok);
        return S_OK;
    });
}

CQzvrmlCtrl::~CQzvrmlCtrl()
{
    if (m_root) m_root->unref();
    if (m_model) m_model->unref();
    delete m_action;
    delete static_cast<RenderMatrices*>(m_matrices);
}

bool CQzvrmlCtrl::SetModelPath(const CString& path)
{
    if (m_root) m_root->unref();
    if (m_model) m_model->unref();
    m_root = m_model = nullptr;
    m_light = nullptr;
    m_path = path;
    SoInput in;
    if (path.IsEmpty() || !in.openFile(path.c_str(), TRUE)) return false;
    SoSeparator* model = SoDB::readAll(&in);
    in.closeFile();
    if (!model) return false;
    m_model = model;
    m_model->ref();

    if (!m_matrices) m_matrices = new RenderMatrices;
    auto* matrices = static_cast<RenderMatrices*>(m_matrices);
    m_root = new SoSeparator;
    m_root->ref();
    m_root->renderCaching = SoSeparator::OFF;
    auto* callback = new SoCallback;
    callback->setCallback(&TakeCallerMatrices, matrices);
    m_root->addChild(callback);
    // A headlight, as VRML browsers have by default: it shines from the eye
    // along the view (its direction is set from the caller's matrices at
    // every render), as bright as the scene light. Lights of the model's own
    // add to it.
    m_light = new SoDirectionalLight;
    m_light->direction.setValue(SbVec3f(0.0f, 0.0f, -1.0f));
    m_light->intensity = float(m_lightIntensity);
    m_root->addChild(m_light);
    m_root->addChild(m_model);
    return true;
}

bool CQzvrmlCtrl::GetExtents(double e[6]) const
{
    if (!m_model) return false;
    SoGetBoundingBoxAction action(SbViewportRegion(512, 512));
    action.apply(m_model);
    const SbBox3f box = action.getBoundingBox();
    if (box.isEmpty()) return false;
    float x0, y0, z0, x1, y1, z1;
    box.getBounds(x0, y0, z0, x1, y1, z1);
    e[0] = x0, e[1] = y0, e[2] = z0, e[3] = x1, e[4] = y1, e[5] = z1;
    return true;
}

void CQzvrmlCtrl::Render()
{
    if (!m_root || !m_matrices) return;
    auto* matrices = static_cast<RenderMatrices*>(m_matrices);
    GLint viewport[4] = {0, 0, 0, 0};
    glGetIntegerv(GL_VIEWPORT, viewport);
    if (viewport[2] <= 0 || viewport[3] <= 0) return;
    GLint mode = GL_MODELVIEW;
    glGetIntegerv(GL_MATRIX_MODE, &mode);
    // OpenGL's column order is Inventor's row-vector layout: the floats copy
    // across as they are.
    GLfloat modelview[16], projection[16];
    glGetFloatv(GL_MODELVIEW_MATRIX, modelview);
    glGetFloatv(GL_PROJECTION_MATRIX, projection);
    matrices->viewing = SbMatrix(reinterpret_cast<const SbMat&>(modelview));
    // The eye's view direction in the caller's model space: the third row of
    // the model-view rotation, reversed.
    SbVec3f eye(-modelview[2], -modelview[6], -modelview[10]);
    if (m_light && eye.normalize() > 0.0f) m_light->direction.setValue(eye);
    matrices->projection = SbMatrix(reinterpret_cast<const SbMat&>(projection));

    SbViewportRegion region;
    region.setViewportPixels(viewport[0], viewport[1], viewport[2], viewport[3]);
    // One action for the control's life: building its state on every
    // render costs more than the drawing of a small model.
    if (!m_action) {
        m_action = new SoGLRenderAction(region);
        m_action->setCacheContext(m_cacheContext);
    } else {
        m_action->setViewportRegion(region);
        // The caller changes the context's state between renders (it sets
        // its own capabilities before handing the context over): what Coin
        // remembers of the OpenGL state from the last render is stale.
        m_action->invalidateState();
    }
    m_action->apply(m_root);

    // Coin leaves its own matrices loaded: the caller gets its own back.
    glMatrixMode(GL_PROJECTION);
    glLoadMatrixf(projection);
    glMatrixMode(GL_MODELVIEW);
    glLoadMatrixf(modelview);
    glMatrixMode(GLenum(mode));
}

void CQzvrmlCtrl::SetLight(double intensity)
{
    m_lightIntensity = std::isfinite(intensity) ? std::clamp(intensity, 0.0, 1.0) : 1.0;
    if (m_light) m_light->intensity = float(m_lightIntensity);
}
