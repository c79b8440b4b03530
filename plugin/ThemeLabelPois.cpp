// The labels of the visible overlay themes shown in a viewer as points of
// interest: every two seconds a bounded pass per label set removes the
// labels that came too near or went too far and adds those now in range,
// nearest first (the position locator keeps each set ordered by distance).
#include <QImage>

#include <cstring>
#include <map>
#include <string>
#include <mutex>

#include "BitmapHandles.h"
#include "Gdi.h"
#include "SorvexIEpluginCtrl.h"

using namespace plugin;

namespace {

constexpr double kNearLimit = 2500.0;  // squared: closer than 50 is hidden

// The picture as a 32-bit display bitmap (blue, green, red, unused).
VortanaBitmap* ToDisplayBitmap(const QImage& image)
{
    const QImage rgb = image.convertToFormat(QImage::Format_RGB32);
    VortanaBitmap* b = VortanaBitmapCreate(rgb.width(), rgb.height());
    if (!b) return nullptr;
    for (int y = 0; y < rgb.height(); ++y) {
        const auto* src = reinterpret_cast<const QRgb*>(rgb.constScanLine(y));
        unsigned char* dst = b->bits + size_t(y) * size_t(b->stride);
        for (int x = 0; x < rgb.width(); ++x) {
            dst[4 * x] = uchar(qBlue(src[x]));
            dst[4 * x + 1] = uchar(qGreen(src[x]));
            dst[4 * x + 2] = uchar(qRed(src[x]));
            dst[4 * x + 3] = 0;
        }
    }
    return b;
}

}  // namespace

namespace plugin {

LabelBudget LabelBudgetForSpeedClass(int speedClass)
{
    switch (speedClass) {
    case 0: return {1000, 80, 40};
    case 1: return {500, 40, 18};
    case 2: return {330, 20, 9};
    default: return {200, 10, 5};
    }
}

}  // namespace plugin

void CSorvexIEpluginCtrl::RemoveThemeLabelPois(CVortana3DViewer& viewer, ThemeLabelPoiSet& set)
{
    for (long id : set.shownPois)
        if (id >= 0) viewer.POIremove(id);
    set.shownPois.clear();
}

void CSorvexIEpluginCtrl::RefreshThemeLabels(int flag)
{
    if (!m_overlayPanel) return;
    CPindra& catalog = flag ? m_catalog1 : m_catalog2;
    CVortana3DViewer& viewer = flag ? m_viewer1 : m_viewer2;
    const CString visible = catalog.GetVisibleLayers();
    const char* s = visible;
    while (s && *s) {
        const char* end = std::strchr(s, '\n');
        std::string line(s, end ? size_t(end - s) : std::strlen(s));
        s = end ? end + 1 : nullptr;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty()) continue;
        const int index = m_overlayPanel->FindTheme(line.c_str());
        ThemeLabelPoiSet* set = index >= 0 ? m_overlayPanel->GetThemeLabels(index) : nullptr;
        if (!set) continue;
        {
            std::lock_guard<std::mutex> lock(set->lock);
            set->shown = true;
            ShowThemeLabelPois(viewer, *set);
        }
        m_overlayPanel->ThemeLabelsUpdated(index);
    }
}

void CSorvexIEpluginCtrl::ShowThemeLabelPois(CVortana3DViewer& viewer, ThemeLabelPoiSet& set)
{
    const LabelBudget budget = LabelBudgetForSpeedClass(m_speedClass);
    const int b = set.labelSize;
    const double reach = double(b) * budget.factor;
    const double farLimit = (reach + 1300.0) * (reach + 1300.0);
    const int n = int(set.labels.size());

    // Removals, farthest first.
    int removed = 0;
    for (int i = n - 1; i >= 0; --i) {
        const ThemeLabelRecord& label = set.labels[size_t(i)];
        if (!set.shownPois.count(label.id)) continue;
        if (label.distance >= kNearLimit && label.distance <= farLimit) continue;
        viewer.POIremove(label.id);
        set.shownPois.erase(label.id);
        if (++removed > budget.removals) break;
    }

    // Additions, nearest first.
    int added = 0;
    for (int i = 0; i < n; ++i) {
        ThemeLabelRecord& label = set.labels[size_t(i)];
        if (set.shownPois.count(label.id)) continue;
        if (label.distance < kNearLimit || label.distance >= farLimit) continue;
        const double z = viewer.TinEvaluate(label.x, label.y);
        if (!(z > -100.0)) continue;
        int textWidth = 0, textHeight = 0;
        const QImage picture = MakeLabelBitmap(label.text, set.labelColour, &textWidth, &textHeight);
        label.z = z + 20.0 * b + 30.0;
        const double h = 16.0 * b + 20.0;
        const double w = picture.height() > 0 ? h * picture.width() / picture.height() : h;
        // The bitmap lives for this call only: the viewer copies what it keeps.
        VortanaBitmap* bitmap = ToDisplayBitmap(picture);
        const long handle = vortana::com::RegisterBitmapHandle(bitmap);
        const BOOL ok = viewer.POIaddHBITMAP(label.id, label.x, label.y, label.z, w, h, handle, 254, 254, 254, -165);
        vortana::com::ReleaseBitmapHandle(handle);
        VortanaBitmapFree(bitmap);
        if (ok) set.shownPois.insert(label.id);
        if (++added > budget.additions) break;
    }
}
