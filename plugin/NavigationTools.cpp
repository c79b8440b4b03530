// The tool buttons: what mouse gestures in viewer 5001 do (fly, move,
// identify, zoom, the measuring tools, the POI tool, lines drawn by the
// viewers on the model), and the whiteboard over the viewer with its pen
// modes and scenario files.
#include <QAbstractButton>
#include <QApplication>
#include <QColorDialog>
#include <QFile>
#include <QPushButton>

#include <filesystem>

#include "DlgTextAnnotation.h"
#include "DlgWait.h"
#include "ExtFileDialog.h"
#include "FileUtils.h"
#include "PluginSettings.h"
#include "SorvexIEpluginCtrl.h"
#include "StyleCombos.h"

using namespace plugin;

namespace {

// Captions and patterns alternate between single bars, and the double bar ends the list.
constexpr const char* kScenarioFilter = "File formato Lavagna (*.lav)|*.lav|Tutti i file (*.*)|*.*||";
// The eraser travels as a pen colour. OnColorChanged masks line colours to 24 bits, so even white,
// 0x00FFFFFF, differs from it.
constexpr uint32_t kEraser = 0xFFFFFFFFu;
constexpr int kWhiteboardId = 5000;
// This is a timer's id, not a duration; the delays, 10000 and 1400, are given where the timer is
// set.
constexpr int kSnapshotTimer = 1500;
// Buttons the whiteboard takes away while it covers the viewer.
constexpr int kBlockedByWhiteboard[] = {308, 215, 213, 219, 236, 211, 216, 217, 258};
// CloseWhiteboard hides this whole set, even when no board was open, so a tool that needs one of
// these buttons must show it after that call.
constexpr int kWhiteboardButtons[] = {250, 251, 252, 256, 253, 254, 255};

// Removes a temporary file if it can. The error code keeps a failed removal from throwing, and an
// empty path means that no temporary name could be made.
void RemoveFile(const CString& path)
{
    if (path.IsEmpty()) return;
    std::error_code ec;
    std::filesystem::remove(static_cast<const char*>(path), ec);
}

}  // namespace

void CSorvexIEpluginCtrl::SetViewersInteractStatus(long status)
{
    m_viewer1.SetOrthoInteractStatus(status);
    m_viewer2.SetOrthoInteractStatus(status);
}

// Red sits in the low byte of the line colour: 0x00FF8000 gives red 0, green 128 and blue 255. The
// alpha comes from the transparent flag, so this has to run again after either of the two changes.
void CSorvexIEpluginCtrl::SetViewersDrawColor()
{
    const long alpha = m_penTransparent ? 80 : 190;
    for (CVortana3DViewer* v : {&m_viewer1, &m_viewer2})
        v->EventObjectSetDefaultColor("", long(m_lineColor & 0xFF), long((m_lineColor >> 8) & 0xFF),
                                      long((m_lineColor >> 16) & 0xFF), alpha);
}

// The second viewer's timer is started only while the two viewers stand side by side.
void CSorvexIEpluginCtrl::ViewersTimerOn()
{
    m_viewer1.SetTimerEnabled(TRUE);
    if (m_sideBySide) m_viewer2.SetTimerEnabled(TRUE);
}

// Copies the pen kept in the control to the board. The mode buttons change only the control's
// members, so their handlers end with this call. Before the board exists the members simply keep
// their values, and OpenWhiteboard hands them over.
void CSorvexIEpluginCtrl::ApplyPenToWhiteboard()
{
    if (!m_whiteboardWnd) return;
    m_whiteboardWnd->m_penWidth = uint32_t(m_penWidth);
    m_whiteboardWnd->m_penColor = m_penColor;
    m_whiteboardWnd->m_hatch = m_penTransparent ? 1 : 0;
    m_whiteboardWnd->m_textMode = m_penAnnotation ? 1 : 0;
}

// Places button 254 two pixels to the left of 253. The position is worked out from 253, so
// repeated calls do not drift and the shift made by OnDrawLines is undone: with 253 at x 200 and a
// width of 30, button 254 goes to 168.
void CSorvexIEpluginCtrl::PlaceTransparentButton()
{
    QWidget* t = GetDlgItem(254);
    QWidget* e = GetDlgItem(253);
    if (t && e) t->move(e->x() - t->width() - 2, t->y());
}

// --- basic tools --------------------------------------------------------------

namespace {
constexpr int kBasicTools[] = {237, 239, 240, 241, 242};
constexpr int kAdvancedTools[] = {244, 245, 246, 247, 248};
constexpr int kPlaceTexts[] = {270, 267, 271, 268, 272, 269};
}  // namespace

// Shared path of the five basic tools: it puts away what the advanced tools show, brings the place
// texts back and hands the code to both viewers. Closing the whiteboard at the end gives the live
// viewer back if a board covered it.
void CSorvexIEpluginCtrl::SelectBasicTool(int button, long code)
{
    OnClearFeatures();
    m_clickMode = 0;
    SetViewersIdentifyMode(-1);
    ShowItem(273, false);
    for (int id : kBasicTools) SetCheck(id, id == button);
    SetCheck(243, false);
    SetViewersInteractStatus(code);
    for (int id : kAdvancedTools) ShowItem(id, false);
    // 0 means no advanced tool; 1 and 2 are the measures, 3 the POI tool, 4 lines on the model and
    // 5 the whiteboard. OnColorChanged passes a new colour on to the viewers only for 4.
    m_drawingTool = 0;
    for (int id : kPlaceTexts) ShowItem(id, true);
    ShowItem(281, false);
    ShowItem(280, false);
    CloseWhiteboard();
}

void CSorvexIEpluginCtrl::OnFlyTool() { SelectBasicTool(237, 1); }
void CSorvexIEpluginCtrl::OnIdentifyTool() { SelectBasicTool(240, 2); }
void CSorvexIEpluginCtrl::OnMoveTool() { SelectBasicTool(239, 3); }
void CSorvexIEpluginCtrl::OnZoomInTool() { SelectBasicTool(241, 4); }
void CSorvexIEpluginCtrl::OnZoomOutTool() { SelectBasicTool(242, 5); }

// --- advanced tools -----------------------------------------------------------

void CSorvexIEpluginCtrl::OnAdvancedTools()
{
    OnClearFeatures();
    m_clickMode = 0;
    SetViewersIdentifyMode(-1);
    ShowItem(273, true);
    for (int id : kBasicTools) SetCheck(id, false);
    SetCheck(243, true);
    SetViewersInteractStatus(6);
    for (int id : kAdvancedTools) ShowItem(id, true);
    for (int id : kPlaceTexts) ShowItem(id, false);
    // The group opens with the distance tool chosen. This call replaces the neutral click and
    // identify modes set above and closes an open board.
    OnMeasureDistance();
}

// Any tool other than 1 is taken as the area tool: 1 gives button 244 and edit kind 1, 2 gives
// button 245 and edit kind 2.
void CSorvexIEpluginCtrl::SelectMeasureTool(int tool)
{
    m_drawingTool = tool;
    const int button = tool == 1 ? 244 : 245;
    for (int id : kAdvancedTools) SetCheck(id, id == button);
    ShowItem(281, false);
    ShowItem(280, false);
    SetViewersInteractStatus(6);
    m_editKind = tool == 1 ? 1 : 2;
    m_clickMode = 2;
    SetViewersIdentifyMode(-2);
    OnClearFeatures();
    ShowItem(273, true);
    CloseWhiteboard();
}

void CSorvexIEpluginCtrl::OnMeasureDistance() { SelectMeasureTool(1); }
void CSorvexIEpluginCtrl::OnMeasureArea() { SelectMeasureTool(2); }

void CSorvexIEpluginCtrl::OnPoiTool()
{
    OnClearFeatures();
    // The click mode is 1 for the POI tool, 2 for the measures and 0 for the other tools.
    m_clickMode = 1;
    SetViewersIdentifyMode(-1);
    ShowItem(273, false);
    SetViewersInteractStatus(6);
    m_drawingTool = 3;
    for (int id : kAdvancedTools) SetCheck(id, id == 246);
    ShowItem(281, false);
    ShowItem(280, false);
    CloseWhiteboard();
}

void CSorvexIEpluginCtrl::OnDrawLines()
{
    OnClearFeatures();
    m_clickMode = 0;
    SetViewersIdentifyMode(-1);
    ShowItem(273, false);
    SetViewersInteractStatus(7);
    SetViewersDrawColor();
    m_drawingTool = 4;
    for (int id : kAdvancedTools) SetCheck(id, id == 247);
    ShowItem(281, true);
    ShowItem(280, true);
    CloseWhiteboard();
    // This must follow CloseWhiteboard, which has just hidden these three along with the board's
    // other buttons.
    for (int id : {250, 251, 254}) ShowItem(id, true);
    // CloseWhiteboard left 254 beside the hidden 253, so moving it by its own width plus 2 puts it
    // exactly in the place of 253: 168 + 30 + 2 = 200.
    if (QWidget* t = GetDlgItem(254)) t->move(t->x() + t->width() + 2, t->y());
}

void CSorvexIEpluginCtrl::OnWhiteboard()
{
    // Its own button closes an open board again: back to the first of the
    // advanced tools, as when they are chosen.
    if (m_whiteboardInUse) {
        // This ends in CloseWhiteboard, which clears m_whiteboardInUse, so the next press opens
        // the board again.
        OnMeasureDistance();
        return;
    }
    OnClearFeatures();
    m_clickMode = 0;
    SetViewersIdentifyMode(-1);
    ShowItem(273, false);
    SetViewersInteractStatus(6);
    m_drawingTool = 5;
    for (int id : kAdvancedTools) SetCheck(id, id == 248);
    ShowItem(281, true);
    ShowItem(280, true);
    OpenWhiteboard();
    // OpenWhiteboard has already given the board the previous pen colour, so the pen is applied
    // once more after taking the line's colour.
    m_penColor = m_lineColor;
    ApplyPenToWhiteboard();
    m_whiteboardInUse = TRUE;  // the surface's badge
}

// Can be called repeatedly: the property set on each widget marks it as connected, since a second
// connection would run the handler twice for one click. A newly made widget has no mark and is
// connected afresh.
void CSorvexIEpluginCtrl::ConnectDrawingControls()
{
    if (auto* combo = dynamic_cast<CStileLineaSempliceCtrl*>(GetDlgItem(281)); combo && !combo->property("v3dConnected").toBool()) {
        combo->setProperty("v3dConnected", true);
        QObject::connect(combo, &QComboBox::activated, this, [this] { OnLineStyleChanged(); });
    }
    if (auto* button = qobject_cast<QPushButton*>(GetDlgItem(280)); button && !button->property("v3dConnected").toBool()) {
        button->setProperty("v3dConnected", true);
        QObject::connect(button, &QPushButton::clicked, this, [this] {
            const uint32_t c = m_lineColor;
            const QColor picked = QColorDialog::getColor(QColor(int(c & 0xFF), int((c >> 8) & 0xFF), int((c >> 16) & 0xFF)), this);
            // A cancelled dialog returns an invalid colour, and then nothing changes.
            if (picked.isValid()) OnColorChanged(long(picked.red() | (picked.green() << 8) | (picked.blue() << 16)));
        });
    }
}

// --- the whiteboard ------------------------------------------------------------

void CSorvexIEpluginCtrl::ShowWhiteboardStill()
{
    if (!m_whiteboardWnd) return;
    // The board covers the viewer with a picture of its current view, passed through a temporary
    // bitmap that is removed whether or not this works.
    const CString still = GetTemporaryFileNameWithExtension("BMP", "bmp");
    if (!still.IsEmpty() && m_viewer1.ViewSave(still) &&
        m_whiteboardWnd->SetBackgroundImage(QString::fromUtf8(static_cast<const char*>(still)))) {
        m_whiteboardWnd->show();
        m_whiteboardWnd->raise();
        // The viewer is hidden only once the board has its picture. If saving or loading the
        // picture fails, the live viewer stays in sight.
        m_viewer1.ShowWindow(false);
    }
    RemoveFile(still);
}

// Makes the board on first use and keeps it; later openings only fit it to the viewer's present
// geometry. The viewpoint is taken first, then the viewer timers are stopped, and only then is the
// still made that hides the viewer.
void CSorvexIEpluginCtrl::OpenWhiteboard()
{
    EnableItem(223, false);
    if (!m_whiteboardWnd) {
        m_whiteboardWnd = new CLavagnaWnd(this);
        SetDlgCtrlID(m_whiteboardWnd, kWhiteboardId);
        m_whiteboardWnd->setGeometry(m_viewer1.GetSafeHwnd() ? m_viewer1.GetSafeHwnd()->geometry() : QRect());
        m_whiteboardWnd->SetTextProvider(std::make_shared<CTextAnnotationProvider>());
        m_whiteboardWnd->hide();
    } else if (m_viewer1.GetSafeHwnd()) {
        m_whiteboardWnd->setGeometry(m_viewer1.GetSafeHwnd()->geometry());
    }
    ApplyPenToWhiteboard();
    // The viewpoint goes with the board, for its scenario.
    const CString viewpoint = GetTemporaryFileNameWithExtension("V3D", "v3d");
    if (!viewpoint.IsEmpty()) {
        m_viewer1.ViewpointSave(viewpoint);
        m_whiteboardWnd->LoadViewpointFile(QString::fromUtf8(static_cast<const char*>(viewpoint)));
    }
    RemoveFile(viewpoint);
    ViewerTimersOff();
    ShowWhiteboardStill();
    for (int id : kWhiteboardButtons) ShowItem(id, true);
    EnableItem(257, false);
    if (m_splitterV) m_splitterV->setEnabled(false);
    m_overview.SetRefreshInterval(-98268);
    PlaceTransparentButton();
    for (int id : kBlockedByWhiteboard) EnableItem(id, false);
    update();
}

// Undoes OpenWhiteboard. The other tools call this whether or not a board is open, so the steps on
// the board window are guarded and the rest merely restores the normal state of the buttons,
// splitter and overview.
void CSorvexIEpluginCtrl::CloseWhiteboard()
{
    m_whiteboardInUse = FALSE;
    // A still pending from LoadScenarioFrom would otherwise put the board back over the viewer
    // after it was closed.
    if (m_timers) m_timers->KillTimer(kSnapshotTimer);
    EnableItem(223, true);
    if (m_whiteboardWnd) {
        m_viewer1.ShowWindow(true);
        m_whiteboardWnd->hide();
        ViewersTimerOn();
    }
    for (int id : kWhiteboardButtons) ShowItem(id, false);
    EnableItem(257, true);
    if (m_splitterV) m_splitterV->setEnabled(true);
    // The window is kept for the next opening, but its drawings are not.
    if (m_whiteboardWnd) m_whiteboardWnd->DeleteAllDrawings();
    PlaceTransparentButton();
    m_overview.SetRefreshInterval(-98269);
    for (int id : kBlockedByWhiteboard) EnableItem(id, true);
    update();
}

void CSorvexIEpluginCtrl::OnDeleteLastDrawing()
{
    if (m_drawingTool == 4) {
        (void)m_viewer1.GetSunElevation();
        (void)m_viewer2.GetSunElevation();
    }
    if (m_whiteboardWnd) m_whiteboardWnd->DeleteLastDrawing();
}

void CSorvexIEpluginCtrl::OnDeleteAllDrawings()
{
    if (m_drawingTool == 4) {
        (void)m_viewer1.GetSunAzimuth();
        (void)m_viewer2.GetSunAzimuth();
    }
    if (m_whiteboardWnd) m_whiteboardWnd->DeleteAllDrawings();
}

void CSorvexIEpluginCtrl::OnLineStyleChanged()
{
    auto* combo = dynamic_cast<CStileLineaSempliceCtrl*>(GetDlgItem(281));
    int width = 0, style = 0;
    // Without a selected style both widths stay as they were.
    if (!combo || !combo->GetSelectedStyle(&width, &style)) return;
    // The width is kept twice: the pen's copy goes to the board, while the line's copy is what
    // LoadScenarioFrom restores the pen from.
    m_lineWidth = width;
    m_penWidth = width;
    ApplyPenToWhiteboard();
    if (m_drawingTool == 4) {
        m_viewer1.SetSunElevation(2.0 * width);
        m_viewer2.SetSunElevation(2.0 * width);
    }
}

long CSorvexIEpluginCtrl::OnColorChanged(long colour)
{
    // -1 is caught before the mask, which would turn it into 0x00FFFFFF, white; here it gives
    // black.
    const uint32_t c = colour == -1 ? 0u : uint32_t(colour) & 0x00FFFFFFu;
    m_lineColor = c;
    m_penColor = c;
    if (auto* button = GetDlgItem(280))
        button->setStyleSheet(QStringLiteral("background:rgb(%1,%2,%3)")
                                  .arg(int(c & 0xFF))
                                  .arg(int((c >> 8) & 0xFF))
                                  .arg(int((c >> 16) & 0xFF)));
    if (auto* combo = dynamic_cast<CStileLineaSempliceCtrl*>(GetDlgItem(281))) {
        combo->m_color = c;
        combo->RefreshItems();
        combo->SelectStyle(m_lineWidth, 1);
    }
    ApplyPenToWhiteboard();
    if (m_drawingTool == 4) SetViewersDrawColor();
    CDlgTextAnnotation::SetDefaultTextColor(c);
    return 0;
}

// Eraser, transparent and annotation modes exclude one another: switching one on clears the other
// two and their buttons. The eraser has no flag of its own. It is on while m_penColor holds
// kEraser, and switching it off restores the line's colour.
void CSorvexIEpluginCtrl::OnEraseMode()
{
    if (m_penColor == kEraser) {
        m_penColor = m_lineColor;
        SetCheck(253, false);
    } else {
        m_penColor = kEraser;
        SetCheck(253, true);
        m_penTransparent = FALSE;
        m_penAnnotation = FALSE;
        SetCheck(254, false);
        SetCheck(255, false);
    }
    ApplyPenToWhiteboard();
}

// This mode also reaches the viewers, because button 254 is shown for lines on the model too. The
// flag has to change before SetViewersDrawColor, which reads it to choose alpha 80 or 190.
void CSorvexIEpluginCtrl::OnTransparentMode()
{
    if (m_penTransparent) {
        m_penTransparent = FALSE;
        SetCheck(254, false);
        SetViewersDrawColor();
    } else {
        m_penTransparent = TRUE;
        SetCheck(254, true);
        SetViewersDrawColor();
        m_penColor = m_lineColor;
        SetCheck(253, false);
        m_penAnnotation = FALSE;
        SetCheck(255, false);
    }
    ApplyPenToWhiteboard();
}

void CSorvexIEpluginCtrl::OnAnnotationMode()
{
    if (!m_penAnnotation) {
        m_penTransparent = FALSE;
        SetCheck(254, false);
        // The eraser lives in the pen colour, so restoring the line's colour is what switches it
        // off.
        m_penColor = m_lineColor;
        SetCheck(253, false);
        m_penAnnotation = TRUE;
    } else {
        m_penAnnotation = FALSE;
    }
    SetCheck(255, m_penAnnotation != 0);
    ApplyPenToWhiteboard();
}

// --- scenarios -------------------------------------------------------------------

namespace {

// True only for an accepted dialog with a path that is not empty; otherwise the callers do
// nothing.
bool RunScenarioDialog(QWidget* parent, bool open, const CString& initial, CString& chosen)
{
    CExtFileDialog dlg(open, "lav", initial, open ? 2052u : 2054u, kScenarioFilter, parent);
    dlg.setWindowTitle(QString::fromUtf8(open ? "Carica uno scenario da file..." : "Salva lo scenario corrente su file..."));
    if (dlg.exec() != QDialog::Accepted) return false;
    chosen = dlg.GetPathName();
    return !chosen.IsEmpty();
}

}  // namespace

void CSorvexIEpluginCtrl::OnSaveScenario()
{
    const CString initial = GetProfileString("LastSavedLavagna", "");
    CString chosen;
    // An installed hook answers in place of the dialog, with the same direction flag, initial path
    // and result.
    const bool ok = m_scenarioFileDialog ? m_scenarioFileDialog(false, initial, chosen)
                                         : RunScenarioDialog(this, false, initial, chosen);
    if (!ok) return;
    QApplication::setOverrideCursor(Qt::WaitCursor);
    SaveScenarioTo(chosen);
    QApplication::restoreOverrideCursor();
}

void CSorvexIEpluginCtrl::SaveScenarioTo(const char* path)
{
    const CString target = ReplaceFileExtension(path, "lav");
    // OnSaveScenario offers this path as the starting point next time.
    WriteProfileString("LastSavedLavagna", target);
    if (m_whiteboardWnd) {
        // LoadScenarioFrom takes the hatch and text modes back from the board, so the board must
        // hold the current pen before it is saved.
        ApplyPenToWhiteboard();
        m_whiteboardWnd->SaveScenario(QString::fromUtf8(static_cast<const char*>(target)));
    }
}

void CSorvexIEpluginCtrl::OnLoadScenario()
{
    CString chosen;
    const bool ok = m_scenarioFileDialog ? m_scenarioFileDialog(true, CString(), chosen)
                                         : RunScenarioDialog(this, true, CString(), chosen);
    if (!ok) return;
    LoadScenarioFrom(chosen);
}

// Loading takes two steps. First the scenario's viewpoint goes through a temporary file to the
// live viewer, which is shown while the board is hidden. When the timer fires,
// OnWhiteboardSnapshotTimer takes the still and brings the board back. The wait window stays up in
// between.
void CSorvexIEpluginCtrl::LoadScenarioFrom(const char* path)
{
    if (!m_whiteboardWnd) return;
    ShowWaitWindow(this, "Caricamento progetto", 333);
    // A file the board cannot read leaves the board, the view and the pens
    // as they were.
    if (!m_whiteboardWnd->LoadScenario(QString::fromUtf8(path ? path : ""))) {
        CloseWaitWindow();
        return;
    }
    const CString viewpoint = GetTemporaryFileNameWithExtension("V3D", "v3d");
    if (!viewpoint.IsEmpty()) m_whiteboardWnd->SaveViewpointFile(QString::fromUtf8(static_cast<const char*>(viewpoint)));
    ViewersTimerOn();
    if (!viewpoint.IsEmpty()) m_viewer1.ViewpointLoad(viewpoint, FALSE);
    RemoveFile(viewpoint);
    m_viewer1.ShowWindow(true);
    m_whiteboardWnd->hide();
    // The scenario brings its own board settings; the pen is the control's
    // line again, so the eraser is off.
    for (int id : {253, 254, 255}) SetCheck(id, false);
    // The modes are read here, before ApplyPenToWhiteboard below writes the control's flags over
    // the board's fields.
    m_penTransparent = m_whiteboardWnd->m_hatch != 0;
    m_penAnnotation = m_whiteboardWnd->m_textMode != 0;
    m_penWidth = m_lineWidth;
    m_penColor = m_lineColor;
    if (m_penTransparent) SetCheck(254, true);
    else if (m_penAnnotation) SetCheck(255, true);
    ApplyPenToWhiteboard();
    // With 1 the first tick counts down to 0 and finishes. A start of 3 would add two more ticks,
    // 1400 apart, each with a still of its own.
    m_whiteboardCountdown = 1;
    if (m_timers) m_timers->SetTimer(kSnapshotTimer, 10000, [this] { OnWhiteboardSnapshotTimer(); });
}

void CSorvexIEpluginCtrl::OnWhiteboardSnapshotTimer()
{
    --m_whiteboardCountdown;
    if (m_whiteboardCountdown > 0) {
        if (m_timers) m_timers->SetTimer(kSnapshotTimer, 1400, [this] { OnWhiteboardSnapshotTimer(); });
    } else {
        if (m_timers) m_timers->KillTimer(kSnapshotTimer);
        ViewerTimersOff();
        CloseWaitWindow();
        // Lets the closing of the wait window and waiting repaints take effect before the last
        // still is taken.
        QApplication::processEvents();
    }
    ShowWhiteboardStill();
}
