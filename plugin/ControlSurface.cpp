// The main control's surface: the size handler with its first-size
// initialisation, the tear-down, the surface layout and panel layout applied
// to the children, the painting, the hover tips and the label pictures.
#include <QAbstractButton>
#include <algorithm>
#include <cstdlib>
#include <QIcon>
#include <QPixmap>
#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>
#include <QPaintEvent>
#include <QPainter>
#include <QPainterPath>
#include <QSlider>
#include <QToolButton>

#include <filesystem>

#include "DibImage.h"
#include "DlgMovie.h"
#include "FileUtils.h"
#include "PanelLayout.h"
#include "PluginResources.h"
#include "PluginSettings.h"
#include "PositionLocator.h"
#include "RecentSearches.h"
#include "SorvexIEpluginCtrl.h"
#include "StretchedText.h"
#include "StyleCombos.h"
#include "TouchAutoCompleteEdit.h"

using namespace plugin;

namespace {

constexpr QRgb kSurfaceGrey = 0x535353;
constexpr QRgb kPanelGrey = 0x242424;
const QColor kTouchGreen(174, 202, 4);

// The bottom bar of the normal interface as the form template lays it out:
// left edge, distance of the top from the bottom edge, size.
struct TemplatePlace {
    int id, left, distance, width, height;
};
const TemplatePlace kBottomBar[] = {
    {6006, 12, 141, 56, 18}, {218, 70, 143, 175, 22}, {208, 12, 115, 66, 20},  {212, 80, 115, 66, 20},
    {222, 148, 115, 90, 20}, {220, 12, 89, 28, 26},  {221, 44, 89, 28, 26},   {259, 76, 89, 28, 26},
    {219, 108, 89, 40, 26},  {258, 152, 89, 28, 26}, {217, 184, 89, 28, 26},  {308, 216, 89, 28, 26},
    {215, 12, 58, 28, 26},   {213, 44, 58, 28, 26},  {214, 76, 58, 28, 26},   {236, 108, 58, 28, 26},
    {211, 140, 58, 28, 26},  {216, 172, 58, 28, 26}, {209, 12, 26, 230, 20},
    // The editing buttons, in the tall bar of the editing interface: two
    // rows right of the location column, the editing text above them.
    {230, 150, 235, 30, 30}, {232, 184, 235, 30, 30}, {234, 218, 235, 30, 30}, {231, 150, 201, 30, 30},
    {233, 184, 201, 30, 30}, {235, 218, 201, 30, 30},
};

QImage Picture(int id)
{
    std::vector<uint8_t> bytes;
    QImage img;
    if (LoadResourceBytes(id, "BITMAP", bytes)) img.loadFromData(bytes.data(), int(bytes.size()));
    return img;
}

QFont SurfaceFont(double points)
{
    QFont f(QStringLiteral("Trebuchet MS"));
    f.setPointSizeF(points);
    return f;
}

bool Dark(uint32_t colour)
{
    const int sum = int(colour & 0xFF) + int((colour >> 8) & 0xFF) + int((colour >> 16) & 0xFF);
    return int(sum * 0.3333333333333333) < 100;
}

// COLORREF (0x00BBGGRR) to a colour.
QColor FromColorRef(uint32_t c) { return QColor(int(c & 0xFF), int((c >> 8) & 0xFF), int((c >> 16) & 0xFF)); }

}  // namespace

// --- size, first size and tear-down -----------------------------------------

void CSorvexIEpluginCtrl::OnSize(int cx, int cy)
{
    if (cx <= 0 || cy <= 0) return;
    // Restore from minimised, then detect minimising.
    if (m_minimised && cx > 100 && cy > 100) {
        m_minimised = false;
        if (m_viewer1.HasWindow()) m_viewer1.SetTimerEnabled(TRUE);
        if (m_viewer2.HasWindow() && m_sideBySide) m_viewer2.SetTimerEnabled(TRUE);
    }
    if (parentWidget() && window()->isMinimized()) {
        m_minimised = true;
        if (m_viewer1.HasWindow()) m_viewer1.SetTimerEnabled(FALSE);
        if (m_viewer2.HasWindow()) m_viewer2.SetTimerEnabled(FALSE);
    }
    // The surface pictures are loaded again by the next painting.
    m_picturesLoaded = false;
    if (m_firstSizePending && GetDlgItem(218)) FirstSizeInitialisation(cx, cy);
    LayoutSurface(cx, cy);
    LayoutPanels(cx, cy);
    update();
}

void CSorvexIEpluginCtrl::FirstSizeInitialisation(int cx, int cy)
{
    // 1. The hosted controls.
    CreateChildControls();
    // 2.-3. Drawing tools and the editing text out of sight.
    if (auto* colour = GetDlgItem(280))
        colour->setStyleSheet(QStringLiteral("background:%1").arg(FromColorRef(m_lineColor).name()));
    if (auto* styles = dynamic_cast<CStileLineaSempliceCtrl*>(GetDlgItem(281))) {
        styles->m_color = m_lineColor;
        styles->SelectStyle(m_lineWidth, 1);
        styles->RefreshItems();
        styles->SelectStyle(m_lineWidth, 1);
    }
    if (auto* text = GetDlgItem(273)) text->setGeometry(2000, 2000, 1, 1);
    // 4. Bottom anchors of the normal interface: template distance + 5.
    for (const TemplatePlace& t : kBottomBar) {
        m_anchors[t.id] = {t.left, t.distance + 5};
        if (QWidget* w = GetDlgItem(t.id)) w->resize(t.width, t.height);
        if (t.id == 308) m_button308Size = QSize(t.width, t.height);
        if (t.id == 217) m_button217Size = QSize(t.width, t.height);
        if (t.id == 258) m_button258Size = QSize(t.width, t.height);
        if (t.id == 218) m_searchWidth = t.width + 45;
    }
    (void)cx;
    (void)cy;
    // 5.-6. Slider range and the form's colours and fonts.
    if (auto* slider = qobject_cast<QSlider*>(GetDlgItem(209))) {
        slider->setRange(0, 100);
        // The kit's flat slider on the bar's dark grey: a thin groove and a
        // light thumb, no platform frame.
        slider->setAttribute(Qt::WA_StyledBackground);
        slider->setStyleSheet(QStringLiteral(
            "QSlider{background:#242424}"
            "QSlider::groove:horizontal{height:4px;background:#5a5a5a;border-radius:2px}"
            "QSlider::sub-page:horizontal{background:#8fb43a;border-radius:2px}"
            "QSlider::handle:horizontal{width:10px;margin:-6px 0;background:#d8d8d8;border-radius:3px}"));
    }
    LoadSliderSettings();
    UpdateSliderButton();
    const QString dark = QStringLiteral("color:#ffffff;background:#242424");
    for (int id : {216, 211, 6006, 266, 267, 268, 269, 270, 271, 272, 273})
        if (QWidget* w = GetDlgItem(id)) w->setStyleSheet(dark);
    if (QWidget* w = GetDlgItem(266)) w->setFont(SurfaceFont(8));
    for (int id : {267, 268, 269})
        if (QWidget* w = GetDlgItem(id)) w->setFont(SurfaceFont(9));
    for (int id : {270, 271, 272, 273})
        if (QWidget* w = GetDlgItem(id)) w->setFont(SurfaceFont(8.5));
    // 7.-13. The data files, the recent searches and the municipal
    // boundaries of the locator, which orders the overlay panel's labels.
    m_dataFiles = PrepareDataFiles(m_dataFolder);
    // The recorder's codec settings, so that the compression chosen in the
    // movie dialog is the one movies are written with.
    PrepareCodecSettings(CDlgMovie::OptionsFilePath());
    LoadViewpoints(m_dataFiles.recentSearches);
    LoadMunicipalBoundaries(m_dataFiles.boundaries, m_overlayBridge.get());
    // 14.-16. The search list and the gazetteer.
    CTouchAutoCompleteEdit* completion = nullptr;
    // The completion object is a plain child of the box without meta-object
    // of its own: found by its C++ type.
    if (QWidget* box = GetDlgItem(218))
        for (QObject* child : box->children())
            if (auto* c = dynamic_cast<CTouchAutoCompleteEdit*>(child)) completion = c;
    if (completion) {
        if (completion->GetKind() != 1) completion->Init();
        completion->SetMode(m_completionAtStart ? 1 : 33);
        completion->ResetContent();
    }
    m_searchEntries.clear();
    LoadGazetteer(m_dataFiles.gazetteer, m_places, [&](const CString& text, int data) {
        m_searchEntries.emplace_back(text, data);
        if (completion) completion->AddString(static_cast<const char*>(text), data);
    });
    // 17. The touch interface starts with the move tool.
    if (m_interfaceTouch) OnMoveTool();
    // 18.
    m_firstSizePending = false;
}

void CSorvexIEpluginCtrl::SaveOverviewScale()
{
    // Only a real scale is worth keeping: a program closed before the
    // overview's set-up timer ran answers -1, a missing overview nothing, and
    // writing either would lose the scale the user had stored.
    const CString answer = m_overview.QzLrequest("$$$OVERVIEW_DX$$$");
    const double scale = std::atof(answer.c_str());
    if (!(scale > 0.001 && scale < 1e20)) return;
    WriteProfileString("OverviewScale", answer);
}

BOOL CSorvexIEpluginCtrl::DestroyWindow()
{
    m_windowDestroyed = true;
    if (m_overview.HasWindow()) m_overview.QzLexecute("$$$OVERVIEW_CLOSE$$$");
    SaveOverviewScale();
    StopLocator();
    if (m_timers) m_timers->KillTimer(995);
    m_viewer1.ProjectUnload();
    m_viewer2.ProjectUnload();
    DestroyControlWindow();
    return TRUE;
}

void CSorvexIEpluginCtrl::OnDestroy()
{
    m_tornDown = true;
    RemoveUserNotices();
    if (m_overview.HasWindow()) m_overview.QzLexecute("$$$OVERVIEW_CLOSE$$$");
    SaveOverviewScale();
    StopLocator();
    if (m_timers) m_timers->KillTimer(995);
    ViewerTimersOff();
    m_viewer1.ProjectUnload();
    m_viewer2.ProjectUnload();
}

// --- surface layout ----------------------------------------------------------

void CSorvexIEpluginCtrl::LoadSurfacePictures()
{
    const bool touch = m_interfaceTouch;
    if (!m_picturesLoaded || touch != m_touchPicturesLoaded) {
        m_pictureConsole = Picture(touch ? 344 : 216);
        m_pictureSpeed = Picture(touch ? 342 : 218);
        m_pictureCamera = Picture(touch ? 343 : 249);
        m_pictureBanner = Picture(286);
        m_pictureFiller = Picture(288);
        m_pictureBadge = Picture(393);
        m_touchPicturesLoaded = touch;
        m_picturesLoaded = true;
    }
}

void CSorvexIEpluginCtrl::LayoutSurface(int cx, int cy)
{
    LoadSurfacePictures();
    SurfaceParams p;
    p.width = cx;
    p.height = cy;
    p.ui = m_interfaceTouch ? SurfaceInterface::Touch
                            : m_interfaceEditing ? SurfaceInterface::Editing : SurfaceInterface::Normal;
    p.vectorOpen = m_vectorOpen;
    p.vectorWidth = m_vectorWidth;
    p.searchWidth = m_searchWidth;
    p.consoleExpanded = m_consoleExpanded;
    p.console = m_pictureConsole.isNull() ? (m_interfaceTouch ? QSize(135, 163) : QSize(128, 126)) : m_pictureConsole.size();
    p.speed = m_pictureSpeed.isNull() ? (m_interfaceTouch ? QSize(150, 124) : QSize(134, 124)) : m_pictureSpeed.size();
    p.camera = m_pictureCamera.isNull() ? p.speed : m_pictureCamera.size();
    auto rect = [this](int id) {
        QWidget* w = GetDlgItem(id);
        return w ? Rc{w->x(), w->y(), w->x() + w->width(), w->y() + w->height()} : Rc{};
    };
    p.button231 = rect(231);
    p.button233 = rect(233);
    p.button230 = rect(230);
    p.labelsHaveWindows = GetDlgItem(270) != nullptr;
    // The search caption and edit keep their distance from the bottom.
    for (int id : {6006, 218})
        if (auto it = m_anchors.find(id); it != m_anchors.end()) {
            const int top = cy - it->second.distance;
            p.searchTop = p.searchTop > 0 ? std::min(p.searchTop, top) : top;
        }
    m_surface = ComputeSurfaceRegions(p, m_whiteboardInUse);

    auto show = [this](std::initializer_list<int> ids, bool on) {
        for (int id : ids)
            if (QWidget* w = GetDlgItem(id)) w->setVisible(on);
    };
    if (p.ui == SurfaceInterface::Touch) {
        show({230, 231, 232, 233, 234, 235, 220, 221, 208, 212, 222, 259, 218, 6006, 219, 258}, false);
        show({237, 239, 241, 242, 240}, true);
        show({243}, m_consoleExpanded);
    } else {
        show({230, 231, 232, 233, 234, 235}, p.ui == SurfaceInterface::Editing);
        show({220, 221, 208, 212, 222, 259, 218, 6006, 219}, true);
        show({249, 237, 239, 240, 241, 242, 243, 244, 245, 246, 247, 248, 281, 280}, false);
    }
    // The location labels. In the touch column the drawing tools and their
    // colours take the labels' place while the advanced tools are chosen
    // (each repaint lays the surface out again, so the choice is kept here).
    auto* advanced = qobject_cast<QAbstractButton*>(GetDlgItem(243));
    const bool drawingTools = p.ui == SurfaceInterface::Touch && advanced && advanced->isChecked();
    const int labelIds[kLabelCount] = {270, 267, 271, 268, 272, 269, 273};
    for (int i = 0; i < kLabelCount; ++i) {
        auto* label = qobject_cast<QLabel*>(GetDlgItem(labelIds[i]));
        if (!label) continue;
        if (i == kLabel273) {
            if (p.ui == SurfaceInterface::Editing && m_surface.labelsPlaced) {
                label->setGeometry(m_surface.labels[size_t(i)].ToQRect());
                label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
                label->show();
            } else if (p.ui == SurfaceInterface::Touch && drawingTools && (m_drawingTool == 1 || m_drawingTool == 2)) {
                // Measuring: the readout takes the row of the line-style
                // combo and the colour button under the drawing tools (both
                // hidden while a measure is taken), clear of the tools.
                const TouchGrid g = ComputeTouchGrid(cy, m_consoleExpanded);
                const Rc& combo = g.place.at(281);
                const Rc& colour = g.place.at(280);
                label->setGeometry(Rc{combo.l, combo.t, colour.r, std::max(combo.b, colour.b)}.ToQRect());
                label->setAlignment(Qt::AlignHCenter | Qt::AlignVCenter);
                label->show();
            } else if (p.ui == SurfaceInterface::Touch && drawingTools) {
                // The drawing tools, the pen's combo and colour and the
                // whiteboard's own row of buttons fill the labels' place:
                // the text's place there lies over that row, and with no
                // measure taken it has nothing to tell.
                label->hide();
            } else if (p.ui == SurfaceInterface::Touch) {
                label->setGeometry(m_surface.labels[size_t(i)].ToQRect());
                label->setVisible(m_surface.label273Shown);
            } else {
                label->hide();
            }
            continue;
        }
        if (!m_surface.locationShown || drawingTools) {
            label->hide();
            continue;
        }
        label->setGeometry(m_surface.labels[size_t(i)].ToQRect());
        Qt::Alignment align = m_surface.labelsCentred ? Qt::AlignHCenter : Qt::AlignLeft;
        // Side by side, each caption leans on its value.
        if (m_surface.labelsCompact)
            align = (i == kLabel270 || i == kLabel271 || i == kLabel272) ? Qt::AlignRight : Qt::AlignLeft;
        label->setAlignment(align | Qt::AlignVCenter);
        label->show();
        if (i == kLabel267 || i == kLabel268 || i == kLabel269) {
            const QVariant whole = label->property("locationText");
            FitLocationValue(label, whole.isValid() ? whole.toString() : label->text(), 9);
        }
    }
    m_hitAreas = ComputeConsoleHitAreas(m_surface, m_interfaceTouch);
}

void CSorvexIEpluginCtrl::LayoutPanels(int cx, int cy)
{
    // 1. Viewers; nothing moves before viewer 5001 has a window.
    if (!m_viewer1.HasWindow()) return;
    const auto [first, second] = SplitViewers(m_surface.view, m_sideBySide);
    m_viewer1.MoveWindow(first.ToQRect(), m_sideBySide);
    m_viewer1.SetBackColor(long(kSurfaceGrey));
    if (m_sideBySide) {
        m_viewer2.MoveWindow(second.ToQRect(), true);
        m_viewer2.ShowWindow(true);
    } else {
        m_viewer2.ShowWindow(false);
    }
    m_viewer1.SetBackColor(long(kSurfaceGrey));
    if (m_viewer2.HasWindow()) m_viewer2.SetBackColor(long(kSurfaceGrey));
    // 2. Overview.
    if (m_overview.HasWindow()) {
        m_overview.MoveWindow(m_surface.overview.ToQRect(), true);
        // In the touch interface it may lie over the 3D view's corner.
        if (QWidget* o = m_overview.GetSafeHwnd(); o && m_interfaceTouch) o->raise();
    }
    auto anchor = [&](int id, QSize size = QSize(), bool showIt = true) {
        QWidget* w = GetDlgItem(id);
        auto it = m_anchors.find(id);
        if (!w || it == m_anchors.end()) return;
        if (!size.isValid()) size = w->size();
        w->setGeometry(it->second.left, cy - it->second.distance, size.width(), size.height());
        if (showIt) w->show();
    };
    // 3. Search text and edit.
    anchor(6006);
    anchor(218);
    // 4. Button grids.
    if (m_interfaceTouch) {
        const TouchGrid g = ComputeTouchGrid(cy, m_consoleExpanded);
        for (const auto& [id, r] : g.place)
            if (QWidget* w = GetDlgItem(id)) {
                w->setGeometry(r.ToQRect());
                const bool settings = r.t >= cy - 2 * g.settingsSize;
                if (settings) w->setVisible(m_consoleExpanded);
            }
        for (const auto& [id, pic] : g.picture)
            if (auto* b = qobject_cast<QToolButton*>(GetDlgItem(id))) b->setIcon(plugin::LoadResourceIcon(pic));
        if (!m_consoleExpanded)
            if (QWidget* w = GetDlgItem(243)) w->hide();
    } else {
        const std::pair<int, int> pictures[] = {{308, 252}, {215, 254}, {213, 248}, {214, 251}, {236, 313},
                                                {211, 250}, {216, 249}, {217, 253}, {258, 30053}};
        for (int id : {308, 215, 213, 214, 236, 211, 216}) anchor(id, m_button308Size);
        anchor(219);
        anchor(217, m_button217Size);
        anchor(258, m_button258Size);
        for (const auto& [id, pic] : pictures)
            if (auto* b = qobject_cast<QToolButton*>(GetDlgItem(id))) b->setIcon(plugin::LoadResourceIcon(pic));
    }
    // 5. Slider, search buttons and radios, editing buttons.
    anchor(209, QSize(), false);  // placed, but shown only by its button (213)
    for (int id : {220, 221, 208, 212, 222, 259}) anchor(id);
    // Every layout pass applies search mode "all", as command 208 does.
    OnSearchModeAll();
    for (int id : {230, 232, 231, 233, 234, 235}) anchor(id, QSize(), false);
    // 6. The vector-panel button.
    const Rc vb = VectorButtonRect(m_surface.view, cx, m_interfaceTouch);
    if (auto* b = qobject_cast<QToolButton*>(GetDlgItem(223))) {
        b->setGeometry(vb.ToQRect());
        b->setIcon(plugin::LoadResourceIcon(m_interfaceTouch ? (m_vectorOpen ? 360 : 361) : (m_vectorOpen ? 289 : 290)));
        b->setCheckable(true);
        b->setChecked(m_vectorOpen);
        b->show();
    }
    if (m_interfaceTouch)
        if (QWidget* w = GetDlgItem(249)) w->setGeometry(QRect(14, vb.t, vb.Width(), vb.Height()));
    if (auto* b = qobject_cast<QToolButton*>(GetDlgItem(238))) {
        b->hide();
        b->setGeometry(QRect(14, vb.t, 30, vb.Height()));
        b->setIcon(plugin::LoadResourceIcon(326));
    }
    // 7. The vector panel.
    const int panelButtons[] = {228, 229, 226, 227, 224, 225, 257};
    // Without the catalogue control (its module missing) the panel keeps its
    // buttons and the overlay data; the catalogue's place says why it is
    // empty.
    auto* missing = findChild<QLabel*>(QStringLiteral("catalogue-missing"), Qt::FindDirectChildrenOnly);
    if (m_vectorOpen) {
        const VectorPanelPlaces v = PlaceVectorPanel(m_surface.view, cx, m_vectorStaticHeight, m_sideBySide, m_serverType);
        m_catalog1.MoveWindow(v.catalogues.ToQRect(), true);
        m_catalog2.MoveWindow(v.catalogues.ToQRect(), true);
        if (!m_catalog1.HasWindow()) {
            if (!missing) {
                missing = new QLabel(QString::fromUtf8("Catalogo non disponibile: il modulo del catalogo non "
                                                       "\xC3\xA8 installato."),
                                     this);
                missing->setObjectName(QStringLiteral("catalogue-missing"));
                missing->setWordWrap(true);
                missing->setAlignment(Qt::AlignCenter);
                missing->setStyleSheet(QStringLiteral("QLabel { background: rgb(83, 83, 83); color: white; padding: 8px; }"));
            }
            missing->setGeometry(v.catalogues.ToQRect());
            missing->show();
        }
        if (m_splitterV) m_splitterV->setGeometry(QRect(v.splitterColumn.l - 6, v.splitterColumn.t, 12, v.splitterColumn.Height()));
        if (m_tabs) {
            m_tabs->setGeometry(v.tabStrip.ToQRect());
            m_tabs->show();
        }
        for (int id : panelButtons)
            if (QWidget* w = GetDlgItem(id)) w->hide();
        for (const auto& [id, r] : v.buttons)
            if (QWidget* w = GetDlgItem(id)) {
                w->setGeometry(r.ToQRect());
                w->show();
            }
        if (QWidget* w = GetDlgItem(266)) {
            w->setGeometry(v.text266.ToQRect());
            w->show();
        }
        if (m_splitterH) m_splitterH->setGeometry(QRect(v.text266.l, v.text266.t - 6, v.text266.Width(), 12));
        // Which of the placed controls show is the vector panel's rule.
        LayoutVectorPanel();
    } else {
        if (missing) missing->hide();
        m_catalog1.ShowWindow(false);
        m_catalog2.ShowWindow(false);
        for (int id : panelButtons)
            if (QWidget* w = GetDlgItem(id)) w->hide();
        if (m_interfaceTouch)
            if (QWidget* w = GetDlgItem(238)) w->hide();
        if (QWidget* w = GetDlgItem(266)) w->hide();
        if (m_tabs) m_tabs->hide();
    }
    // 8. The completion button's picture.
    if (auto* b = qobject_cast<QToolButton*>(GetDlgItem(259))) b->setIcon(plugin::LoadResourceIcon(m_completionAtStart ? 280 : 30046));
}

// --- painting and tips ---------------------------------------------------------

void CSorvexIEpluginCtrl::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    OnDraw(painter, rect());
}

void CSorvexIEpluginCtrl::OnDraw(QPainter& painter, const QRect& bounds)
{
    if (!HasControlWindow()) {
        CFormControl::OnDraw(painter, bounds);
        return;
    }
    if (!m_projectLoaded && m_overview.HasWindow()) {
        m_surface.overview = {kOutOfSight, kOutOfSight, kOutOfSight + 400, kOutOfSight + 400};
        m_overview.MoveWindow(m_surface.overview.ToQRect(), true);
    }
    LayoutSurface(bounds.width(), bounds.height());
    const int w = bounds.width(), h = bounds.height();
    painter.fillRect(bounds, QColor(kSurfaceGrey));
    const int x = m_interfaceTouch ? 4 : m_interfaceEditing ? kTallBarHeight : kBarHeight;
    painter.fillRect(QRect(QPoint(5, 5), QPoint(w - 5 - 1, h - x - 1)), QColor(kPanelGrey));
    painter.fillRect(m_surface.view.ToQRect(), QColor(kSurfaceGrey));
    painter.fillRect(m_surface.bar.ToQRect(), QColor(kPanelGrey));
    if (!m_pictureSpeed.isNull()) {
        const QRect clip = SpeedPanelShownPart(m_pictureSpeed.size(), m_interfaceTouch)
                               .Offset(m_surface.speed.l, m_surface.speed.t)
                               .ToQRect();
        painter.save();
        painter.setClipRect(clip);
        painter.drawImage(m_surface.speed.l, m_surface.speed.t, m_pictureSpeed);
        painter.restore();
    }
    if (!m_pictureCamera.isNull()) painter.drawImage(m_surface.camera.l, m_surface.camera.t, m_pictureCamera);
    if (!m_pictureConsole.isNull()) painter.drawImage(m_surface.console.l, m_surface.console.t, m_pictureConsole);
    // Banner.
    const int s = m_surface.banner;
    const int left = m_interfaceTouch ? 9 : m_surface.view.l;
    const int top = m_surface.view.t - s;
    if (!m_pictureBanner.isNull()) {
        if (w - 18 < 750) {
            painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
            painter.drawImage(QRect(left, top, w - 18, s), m_pictureBanner);
            painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
        } else {
            const int bx = left + (w - 18 - m_pictureBanner.width()) / 2;
            if (!m_pictureFiller.isNull()) {
                painter.drawImage(QRect(left, top, bx - left, s), m_pictureFiller);
                const int after = bx + m_pictureBanner.width();
                painter.drawImage(QRect(after, top, w - 9 - after, s), m_pictureFiller);
            }
            painter.drawImage(bx, top, m_pictureBanner);
        }
    }
    if (!m_interfaceTouch) {
        const Rc& sw = m_hitAreas.area[kFlyMoveSwitch];
        QFont font(QStringLiteral("Trebuchet MS"));
        font.setPixelSize(20);
        painter.setFont(font);
        painter.setPen(Qt::black);
        // Fly mode is 0, move mode 1 (the console keys follow the same rule).
        const QString word = m_flyMode == 0 ? QStringLiteral("Vola") : QStringLiteral("Muovi");
        const int tw = QFontMetrics(font).horizontalAdvance(word);
        painter.drawText((sw.l + sw.r) / 2 - tw / 2, (sw.t + sw.b) / 2 + 4, word);
    } else if (m_consoleExpanded) {
        const Rc& c = m_surface.console;
        const Rc& k = m_surface.camera;
        painter.setBrush(Qt::NoBrush);
        painter.setPen(QPen(m_whiteboardInUse ? QColor(0xAA, 0xAA, 0xAA) : kTouchGreen, 4));
        painter.drawRoundedRect(QRect(QPoint(c.l - 5, c.t - 13), QPoint(k.r + 6, k.b + 3)), 10, 10);
        painter.setPen(QPen(kTouchGreen, 4));
        painter.drawRoundedRect(QRect(QPoint(c.l - 5, m_surface.labels[kLabel270].t - 8),
                                      QPoint(k.r + 6, m_surface.labels[kLabel269].b + 6)),
                                10, 10);
        const bool fly = m_flyMode == 0;
        const QImage mode = Picture(fly ? 377 : 378);
        const Rc& area = m_hitAreas.area[fly ? kFlyMoveSwitch : kMoveArea];
        if (!mode.isNull()) painter.drawImage(area.l, area.t, mode);
        if (m_whiteboardInUse && !m_pictureBadge.isNull()) painter.drawImage(c.l + 1, c.t - 5, m_pictureBadge);
    }
    if (m_sideBySide && m_viewer1.HasWindow() && m_viewer2.HasWindow()) {
        const auto [a, b] = SplitViewers(m_surface.view, true);
        painter.fillRect(QRect(QPoint(a.r, a.t - 2), QPoint(b.l - 1, a.b + 1)), QColor(kPanelGrey));
    }
    if (m_interfaceTouch) {
        // The speed picture over the pause area. What lies under it is the
        // surface painted above: a repaint of the area (UpdateTouchSpeedPicture)
        // draws that first, so a smaller or changed picture leaves nothing of
        // the one before.
        const double speed = m_viewer1.HasWindow() ? m_viewer1.GetFlyAirplaneSpeed() : 0.0;
        // The whiteboard's pictures only while the board is open: its window
        // stays after the first use, and another tool has closed it.
        const QImage pic = Picture(TouchSpeedPicture(speed, Whiteboard() != nullptr && m_whiteboardInUse));
        const Rc& pause = m_hitAreas.area[kPause];
        if (!pic.isNull()) painter.drawImage(pause.l, pause.t, pic);
    }
    DrawConsoleFeedback(painter);
}

void CSorvexIEpluginCtrl::UpdateTouchSpeedPicture()
{
    if (m_interfaceTouch) update(m_hitAreas.area[kPause].ToQRect());
}

bool CSorvexIEpluginCtrl::GetTipText(CDataTip& tip, QPoint screenPoint)
{
    if (m_interfaceTouch) return false;
    const QPoint p = mapFromGlobal(screenPoint);
    const char* text = ConsoleTipText(m_hitAreas, false, m_flyMode == 0, p.x(), p.y());
    if (!*text) return false;
    tip.Lines().clear();
    tip.Lines().append(QString::fromUtf8(text));
    return true;
}

// --- label pictures -------------------------------------------------------------

QSize CSorvexIEpluginCtrl::MeasureText(const QFont& font, const char* text)
{
    const QFontMetrics m(font);
    return QSize(m.horizontalAdvance(QString::fromUtf8(text)), m.height());
}

CString CSorvexIEpluginCtrl::MakeLabelBitmapFile(const char* text, uint32_t colour, int* width, int* height)
{
    if (!m_labelFont) {
        m_labelFont = std::make_unique<QFont>(QStringLiteral("Trebuchet MS"));
        m_labelFont->setPixelSize(20);
        m_labelFont->setWeight(QFont::DemiBold);
        m_labelFont->setStyleHint(QFont::SansSerif);
    }
    const QSize t = MeasureText(*m_labelFont, text);
    const int w = t.width() + 16, h = t.height() + 8;
    if (width) *width = w;
    if (height) *height = h;
    QImage img(w, h, QImage::Format_RGB888);
    img.fill(FromColorRef(colour));
    {
        QPainter p(&img);
        const bool dark = Dark(colour);
        p.setPen(dark ? Qt::white : Qt::black);
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(QRect(QPoint(2, 2), QPoint(w - 3, h - 3)), 3, 3);
        p.setFont(*m_labelFont);
        p.drawText(8, 5 + QFontMetrics(*m_labelFont).ascent(), QString::fromUtf8(text));
    }
    CDibImage dib;
    const CString path = GetTemporaryFileNameWithExtension("BMP", "bmp");
    // A label that could not be written answers no path: callers then add no
    // point with a missing picture.
    if (path.IsEmpty() || !dib.CreateFromPicture(img, w, h) || !dib.SaveBmp(static_cast<const char*>(path))) {
        std::error_code ec;
        if (!path.IsEmpty()) std::filesystem::remove(static_cast<const char*>(path), ec);
        return CString();
    }
    return path;
}

QImage CSorvexIEpluginCtrl::MakeLabelBitmap(const char* text, uint32_t colour, int* width, int* height)
{
    if (!m_labelFont) {
        m_labelFont = std::make_unique<QFont>(QStringLiteral("Trebuchet MS"));
        m_labelFont->setPixelSize(26);
        m_labelFont->setStyleHint(QFont::SansSerif);
    }
    const QSize t = MeasureText(*m_labelFont, text);
    const int lw = t.width() + 13, lh = t.height() + 6;
    if (width) *width = lw;
    if (height) *height = lh;
    const int W = NextPowerOfTwo(lw + 1), H = NextPowerOfTwo(lh + 1);
    if (W <= 0 || H <= 0) return QImage();
    QImage img(W, H, QImage::Format_RGB888);
    img.fill(QColor(0xFE, 0xFE, 0xFE));
    QPainter p(&img);
    p.setPen(Qt::NoPen);
    p.setBrush(FromColorRef(colour));
    p.drawRoundedRect(QRect(1, 1, W, H), 4.5, 4.5);
    const bool dark = Dark(colour);
    p.setPen(QPen(dark ? Qt::white : Qt::black, 2));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(QRect(QPoint(4, 4), QPoint(W - 3, H - 4)), 4, 4);
    p.setPen(dark ? Qt::white : Qt::black);
    p.setBrush(dark ? Qt::white : Qt::black);
    p.setFont(*m_labelFont);
    DrawStretchedText(p, 8, H - 12, H + 5, W - 16, QString::fromUtf8(text));
    p.end();
    return img;
}

void CSorvexIEpluginCtrl::FitLocationValue(QLabel* label, const QString& text, double points)
{
    if (!label) return;
    label->setProperty("locationText", text);
    // A few pixels stay free for the label's own margins.
    const int room = label->width() - 2;
    QFont font = SurfaceFont(points);
    QString shown = text;
    if (room > 0) {
        while (font.pointSizeF() > 7.0 && QFontMetrics(font).horizontalAdvance(text) > room)
            font.setPointSizeF(std::max(7.0, font.pointSizeF() - 0.5));
        const QFontMetrics metrics(font);
        if (metrics.horizontalAdvance(text) > room) shown = metrics.elidedText(text, Qt::ElideRight, room);
    }
    label->setFont(font);
    label->setText(shown);
    label->setToolTip(shown == text && font.pointSizeF() == points ? QString() : text);
}
