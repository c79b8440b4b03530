// The main control's side of the overlay-data panel: the panel made once per
// control with the map control's wrapper, loading the overlay project of the
// data folder's "Vector" folder, and the label positions it answers.
#include "SorvexIEpluginCtrl.h"

#include <set>

#include "OverlayThemeDialogs.h"
#include "PositionLocator.h"

using namespace plugin;

void CSorvexIEpluginCtrl::CreateOverlayDataPanel()
{
    if (m_pDlgOverlayData) return;
    m_pDlgOverlayData = std::make_unique<CDlgOverlayData>(m_fotrix.HasWindow() ? &m_fotrix : nullptr, this);
    // The real theme dialogs unless hooks were installed for every panel.
    if (!m_pDlgOverlayData->HasDialogs())
        m_pDlgOverlayData->SetDialogs(MakeOverlayThemeDialogs(m_pDlgOverlayData.get()));
    m_overlayBridge = std::make_unique<COverlayPanelBridge>(*m_pDlgOverlayData);
    // A relabelled or deleted theme's labels leave both viewers.
    m_pDlgOverlayData->m_removeLabelPois = [this](CThemeLabels& labels) {
        m_overlayBridge->RemoveLabelPois(labels, [this](ThemeLabelPoiSet& set) {
            const std::set<long> shown = set.shownPois;
            RemoveThemeLabelPois(m_viewer1, set);
            set.shownPois = shown;
            RemoveThemeLabelPois(m_viewer2, set);
        });
    };
    if (!m_overlayPanel) SetOverlayThemePanel(m_overlayBridge.get());
    const CString folder = GetDataFolder();
    if (!folder.IsEmpty()) m_pDlgOverlayData->LoadProject(folder + "/Vector");
    // The locator orders the active label sets from now on.
    plugin::SetLocatorLabelOwner(m_overlayBridge.get());
}

BOOL CSorvexIEpluginCtrl::GetLabelPosition(int id, double* x, double* y)
{
    if (!m_pDlgOverlayData) {
        *x = 0;
        *y = 0;
        return FALSE;
    }
    return m_pDlgOverlayData->GetLabelPosition(id, x, y);
}

void CSorvexIEpluginCtrl::RunOverlayDataPanel()
{
    if (!m_pDlgOverlayData) return;
    if (m_overlayPanelRunner)
        m_overlayPanelRunner(*m_pDlgOverlayData);
    else
        m_pDlgOverlayData->exec();
}

void CSorvexIEpluginCtrl::SaveOverlayDataProject(const char* folder)
{
    if (m_pDlgOverlayData && folder) m_pDlgOverlayData->SaveProject(folder);
}

void CSorvexIEpluginCtrl::SaveCurrentOverlayDataProject()
{
    if (m_pDlgOverlayData) m_pDlgOverlayData->SaveCurrentProject();
}
