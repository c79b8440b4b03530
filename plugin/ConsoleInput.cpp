// The navigation console on the control's surface: clicks become key
// presses and flight commands on the two viewers, a held speed, altitude or
// view-angle area repeats through the timers, and mouse traffic near the
// edges reaches the host.
#include <QAction>
#include <QCoreApplication>
#include <QCursor>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>

#include <vector>

#include "PluginResources.h"
#include "SorvexIEpluginCtrl.h"

using namespace plugin;

namespace {

// One row of the eight direction areas. The fly and move variants each pair the keys to press with
// a one-letter code, and the pressed code is stored in m_consoleCode. On kForward, fly mode
// presses 38 and stores 'm', while move mode presses 16 and 33 and stores 'e'. ReleaseKeys must
// map each code back to the same keys, so a new code here needs its own case there, or letting go
// releases nothing.
struct DirectionArea {
    int area;
    int picture, touchPicture;
    std::vector<long> flyKeys;
    int flyCode;
    std::vector<long> moveKeys;
    int moveCode;
};

const DirectionArea kDirections[] = {
    {kForwardLeft, 220, 328, {38, 37}, 'q', {16, 33, 37}, 'i'},
    {kForward, 222, 329, {38}, 'm', {16, 33}, 'e'},
    {kForwardRight, 224, 330, {38, 39}, 't', {16, 33, 39}, 'j'},
    {kRight, 226, 331, {39}, 'p', {16, 39}, 'h'},
    {kBackRight, 228, 332, {40, 39}, 's', {16, 34, 39}, 'l'},
    {kBack, 230, 333, {40}, 'o', {16, 34}, 'g'},
    {kBackLeft, 232, 334, {40, 37}, 'r', {16, 34, 37}, 'k'},
    {kLeft, 234, 335, {37}, 'n', {16, 37}, 'f'},
};

// One row for an area whose effect repeats while held. Its code selects both the key ReleaseKeys
// returns and the set of bars LevelBarStep draws. The timer is 997 for the down rows and 998 for
// the up rows; ReleaseConsole kills exactly these two, so a further id would have to be added
// there.
struct LevelArea {
    int area;
    int picture, touchPicture;
    int code;
    int timer;
    // The start frame is picked so that the first step wraps: a down row goes from 1 to 0 and so
    // to 5, an up row from 5 to 6 and so to 1.
    int firstFrame, step;
};

// In the order they are tested.
const LevelArea kLevels[] = {
    {kSpeedDown, 244, 336, 'x', 997, 1, -1},   {kAltitudeDown, 244, 340, 'z', 997, 1, -1},
    {kViewDown, 244, 338, '|', 997, 1, -1},    {kSpeedUp, 243, 337, 'w', 998, 5, +1},
    {kAltitudeUp, 243, 341, 'y', 998, 5, +1},  {kViewUp, 243, 339, '{', 998, 5, +1},
};

// Turns the stored code back into the keys to release. Codes without a case, such as the -1 left
// by the one-shot areas, give an empty list, so nothing is released for them.
std::vector<long> ReleaseKeys(int code)
{
    switch (code) {
    case 'e': return {16, 33};
    case 'f': return {16, 37};
    case 'g': return {16, 34};
    case 'h': return {16, 39};
    case 'i': return {16, 33, 37};
    case 'j': return {16, 33, 39};
    case 'k': return {16, 34, 37};
    case 'l': return {16, 34, 39};
    case 'm': return {38};
    case 'y': return {16, 38};
    case 'n': return {37};
    case 'o': return {40};
    case 'z': return {16, 40};
    case 'p': return {39};
    case 'q': return {38, 37};
    case 'r': return {40, 37};
    case 's': return {40, 39};
    case 't': return {38, 39};
    case 'w': return {33};
    case 'x': return {34};
    case '{':
    case '|': return {17};
    default: return {};
    }
}

// Falls back to the system's pointing hand when the resource is missing or cannot be decoded. The
// hot spot is the top left pixel of the picture.
QCursor ConsoleCursor()
{
    std::vector<uint8_t> bytes;
    QPixmap pm;
    if (LoadResourceBytes(5005, "CURSOR", bytes) && pm.loadFromData(bytes.data(), uint(bytes.size())))
        return QCursor(pm, 0, 0);
    return QCursor(Qt::PointingHandCursor);
}

}  // namespace

// Keys go out in list order, so in the move lists 16 is pressed before the keys that follow it.
// The first viewer gets the whole sequence before the second gets any of it.
void CSorvexIEpluginCtrl::SendConsoleKeys(const std::vector<long>& keys)
{
    for (long k : keys) m_viewer1.KeyPressed(k);
    for (long k : keys) m_viewer2.KeyPressed(k);
}

void CSorvexIEpluginCtrl::ForwardMouse(QEvent::Type type, QPoint point, Qt::MouseButton button,
                                       Qt::KeyboardModifiers modifiers)
{
    QWidget* parent = parentWidget();
    if (!parent) return;
    // The same point and flags, as the host would get them from its child.
    const Qt::MouseButtons buttons = type == QEvent::MouseButtonPress ? Qt::MouseButtons(button) : Qt::NoButton;
    QMouseEvent e(type, QPointF(point), QPointF(mapToGlobal(point)), button, buttons, modifiers);
    // sendEvent delivers before it returns and takes no ownership, which is why an event on the
    // stack is enough.
    QCoreApplication::sendEvent(parent, &e);
}

// The groups of areas are tested in turn, and once one sets `handled` the later ones are skipped.
// What the press leaves in m_consoleCode decides which keys ReleaseConsole lets go and which bars
// are drawn.
void CSorvexIEpluginCtrl::OnConsoleLButtonDown(QPoint point, Qt::KeyboardModifiers modifiers)
{
    if (m_whiteboardInUse) return;
    if (m_interfaceTouch) {
        if (m_touchConsoleActive) {
            // The second tap lets the held area go.
            ReleaseConsole();
            return;
        }
        // Set before any area is tested. Branches that hold nothing clear it again, because
        // otherwise the next tap would count as the one that releases.
        m_touchConsoleActive = true;
        StartTimer(1400, 15000);
    }
    const int x = point.x(), y = point.y();
    auto hit = [&](int area) { return m_hitAreas.area[size_t(area)].Contains(x, y); };
    // Only records the rectangle and picture and asks for a repaint; DrawConsoleFeedback does the
    // painting later.
    auto feedback = [&](int area, int picture) {
        m_pressedRect = m_hitAreas.area[size_t(area)].ToQRect();
        m_pressedPicture = picture;
        update(m_pressedRect);
    };
    bool handled = false;
    for (const DirectionArea& d : kDirections) {
        if (!hit(d.area)) continue;
        feedback(d.area, m_interfaceTouch ? d.touchPicture : d.picture);
        const bool move = m_flyMode == 1;
        SendConsoleKeys(move ? d.moveKeys : d.flyKeys);
        m_consoleCode = move ? d.moveCode : d.flyCode;
        handled = true;
        break;
    }
    // Without a window the first viewer counts as standing still, so pause takes its zero-speed
    // path.
    auto speedOf = [this] { return m_viewer1.HasWindow() ? m_viewer1.GetFlyAirplaneSpeed() : 0.0; };
    if (!handled && hit(kStartPosition)) {
        feedback(kStartPosition, m_interfaceTouch ? 376 : 236);
        if (m_interfaceTouch) {
            StartTimer(1400, 700);
            m_touchConsoleActive = false;
        }
        // Both viewers get the same speed, key and attitude so that they stay in step. Elements 0
        // to 5 place the airplane; element 6 is the first camera angle, with the second set to 0.
        for (CVortana3DViewer* v : {&m_viewer1, &m_viewer2}) {
            v->SetFlyAirplaneSpeed(m_sampledSpeed);
            v->KeyPressed(10080);
            v->FlySetAirplane(m_startAttitude[0], m_startAttitude[1], m_startAttitude[2], m_startAttitude[3],
                              m_startAttitude[4], m_startAttitude[5]);
            v->FlySetCameraAngles(m_startAttitude[6], 0.0);
        }
        m_consoleCode = -1;
        handled = true;
    }
    if (!handled && hit(kPause)) {
        const double speed = speedOf();
        if (speed > 0) {
            feedback(kPause, m_interfaceTouch ? 5236 : 238);
            if (m_interfaceTouch) {
                // Kept for the next tap on pause: stopped at 120, the flight resumes at 120. If
                // nothing was saved, 80 is used.
                m_pauseSavedSpeed = speed;
                StartTimer(1401, 1000);
                m_touchConsoleActive = false;
            }
            m_viewer1.KeyPressed(10080);
            m_viewer2.KeyPressed(10080);
        } else {
            m_touchConsoleActive = false;
            if (m_interfaceTouch) {
                feedback(kPause, 5235);
                StartTimer(1401, 1000);
                const double resume = m_pauseSavedSpeed > 0 ? m_pauseSavedSpeed : 80.0;
                m_viewer1.SetFlyAirplaneSpeed(resume);
                m_viewer2.SetFlyAirplaneSpeed(resume);
            }
        }
        m_consoleCode = -1;
        handled = true;
    }
    if (!handled && hit(kStartFlight)) {
        if (!(speedOf() > 0)) {
            feedback(kStartFlight, 240);
            m_viewer1.KeyPressed(10080);
            m_viewer2.KeyPressed(10080);
        }
        if (!(m_sampledSpeed > 0)) StartTimer(1000, 100);
        m_consoleCode = -1;
        handled = true;
    }
    if (!handled) {
        for (const LevelArea& l : kLevels) {
            if (!hit(l.area)) continue;
            if (m_interfaceTouch && m_touchConsoleActive) StartTimer(1400, 3000);
            feedback(l.area, m_interfaceTouch ? l.touchPicture : l.picture);
            // With the mouse grabbed, the button release still arrives here after the pointer has
            // left the control. ReleaseConsole gives the grab back.
            grabMouse();
            m_levelFrame = l.firstFrame;
            m_levelStep = l.step;
            StartTimer(l.timer, 25);
            m_consoleCode = l.code;
            handled = true;
            break;
        }
    }
    if (!handled && hit(kFlyMoveSwitch)) {
        // In touch mode this area only selects flying, as kMoveArea selects moving. With the mouse
        // it toggles between the two.
        m_flyMode = m_interfaceTouch ? 0 : (m_flyMode ? 0 : 1);
        update(m_surface.console.ToQRect());
        m_touchConsoleActive = false;
        handled = true;
    }
    if (!handled && m_interfaceTouch && hit(kMoveArea)) {
        m_flyMode = 1;
        update(m_surface.console.ToQRect());
        handled = false;  // then as when nothing is hit
    }
    if (!handled) m_touchConsoleActive = false;

    m_viewer1.SetFocus();
    // Only presses in a band along the border reach the host. At a width of 200 these are x from 0
    // to 5 and from 196 up.
    if (x <= 5 || x > width() - 5 || y <= 5 || y >= height() - 5)
        ForwardMouse(QEvent::MouseButtonPress, point, Qt::LeftButton, modifiers);
}

// Ends whatever the last press started, using the code it stored. It also runs after presses that
// held nothing, so each step must be harmless when there is no grab, timer or bar.
void CSorvexIEpluginCtrl::ReleaseConsole()
{
    const int code = m_consoleCode;
    m_touchConsoleActive = false;
    for (long k : ReleaseKeys(code)) m_viewer1.KeyReleased(k);
    // Only the level areas grab the mouse, and a grab held by another widget must not be dropped.
    if (QWidget::mouseGrabber() == this) releaseMouse();
    if (m_timers) {
        m_timers->KillTimer(997);
        m_timers->KillTimer(998);
    }
    // The panels are drawn again without the level bar and the pressed area.
    m_levelRect = QRect();
    m_pressedRect = QRect();
    m_pressedPicture = 0;
    update(m_surface.speed.ToQRect());
    update(m_surface.camera.ToQRect());
    update(m_surface.console.ToQRect());
    m_viewer1.SetFocus();
}

// Moves the bar one frame on, cycling through 1 to 5 in the direction set by the press.
void CSorvexIEpluginCtrl::LevelBarStep()
{
    // The old rectangle must be invalidated before it is forgotten, or the previous bar would stay
    // on screen.
    if (!m_levelRect.isNull()) update(m_levelRect);
    m_levelRect = QRect();
    m_levelFrame += m_levelStep;
    if (m_levelFrame > 5) m_levelFrame = 1;
    if (m_levelFrame <= 0) m_levelFrame = 5;
    const int c = m_consoleCode;
    const std::array<Rc, 5>* bars = nullptr;
    if (c == 'w' || c == 'x') bars = &m_hitAreas.speedBars;
    else if (c == 'y' || c == 'z') bars = &m_hitAreas.altitudeBars;
    else if (c == '{' || c == '|') bars = &m_hitAreas.viewBars;
    // Codes of other areas have no bars; the rectangle then stays null and nothing is painted.
    if (!bars) return;
    m_levelRect = (*bars)[size_t(m_levelFrame - 1)].ToQRect();
    update(m_levelRect);
}

// Paints the state left by the press and by LevelBarStep, with the bar over the picture. A picture
// that fails to load is skipped. The bar's colour value is in COLORREF order, blue first, so
// 0x648858 becomes red 0x58, green 0x88, blue 0x64.
void CSorvexIEpluginCtrl::DrawConsoleFeedback(QPainter& painter)
{
    if (!m_pressedRect.isNull() && m_pressedPicture) {
        std::vector<uint8_t> bytes;
        QImage picture;
        if (LoadResourceBytes(m_pressedPicture, "BITMAP", bytes) &&
            picture.loadFromData(bytes.data(), int(bytes.size())))
            painter.drawImage(m_pressedRect, picture);
    }
    // The level bar of the current frame: colour 0x648858, no outline.
    if (!m_levelRect.isNull()) painter.fillRect(m_levelRect, QColor(0x58, 0x88, 0x64));
}

void CSorvexIEpluginCtrl::OnConsoleLButtonUp(QPoint point, Qt::KeyboardModifiers modifiers)
{
    // In touch mode lifting the finger keeps the area held; the second tap releases it.
    if (!m_interfaceTouch) ReleaseConsole();
    ForwardMouse(QEvent::MouseButtonRelease, point, Qt::LeftButton, modifiers);
}

void CSorvexIEpluginCtrl::OnConsoleRButtonDown(QPoint point)
{
    // Built on the first right click and reused afterwards; the control owns it as its parent.
    if (!m_interfaceMenu) {
        m_interfaceMenu = new QMenu(this);
        const std::pair<int, const char*> items[] = {{32771, "Interfaccia normale"},
                                                     {32772, "Interfaccia di editazione 3D"},
                                                     {32780, "Interfaccia per Touch Screen"}};
        for (const auto& [id, text] : items) {
            QAction* a = m_interfaceMenu->addAction(QString::fromUtf8(text));
            a->setData(id);
            a->setCheckable(true);
            QObject::connect(a, &QAction::triggered, this, [this, id = id] { OnCommand(id); });
        }
        // The check marks are read afresh at each opening, which also overrides the toggle Qt
        // makes when a checkable entry is clicked.
        QObject::connect(m_interfaceMenu, &QMenu::aboutToShow, this, [this] {
            for (QAction* a : m_interfaceMenu->actions()) a->setChecked(IsCommandChecked(a->data().toInt()));
        });
    }
    m_interfaceMenu->popup(mapToGlobal(point));
}

void CSorvexIEpluginCtrl::OnConsoleRButtonUp(QPoint)
{
    m_viewer1.SetFocus();
    if (m_tip) m_tip->Hide();
}

void CSorvexIEpluginCtrl::OnConsoleMouseMove(QPoint point, Qt::KeyboardModifiers modifiers)
{
    const int x = point.x(), y = point.y();
    bool hand = false;
    for (int a : {kForwardLeft, kForward, kForwardRight, kRight, kBackRight, kBack, kBackLeft, kLeft, kStartPosition,
                  kPause, kStartFlight, kFlyMoveSwitch, kMoveArea})
        if (m_hitAreas.area[size_t(a)].Contains(x, y)) hand = true;
    if (hand) setCursor(ConsoleCursor());
    else setCursor(Qt::ArrowCursor);
    // The tip works in screen coordinates, hence the mapping. It is enabled again on each move,
    // after a right button release may have hidden it.
    if (m_tip) {
        const QPoint screen = mapToGlobal(point);
        m_tip->SetHoverPoint(screen.x(), screen.y());
        m_tip->SetEnabled(true);
    }
    ForwardMouse(QEvent::MouseMove, point, Qt::NoButton, modifiers);
}

// The base class sees the event first, then the button selects the handler. Buttons other than
// left and right go no further here.
void CSorvexIEpluginCtrl::mousePressEvent(QMouseEvent* event)
{
    CFormControl::mousePressEvent(event);
    const QPoint p = event->position().toPoint();
    if (event->button() == Qt::LeftButton) OnConsoleLButtonDown(p, event->modifiers());
    else if (event->button() == Qt::RightButton) OnConsoleRButtonDown(p);
}

void CSorvexIEpluginCtrl::mouseReleaseEvent(QMouseEvent* event)
{
    CFormControl::mouseReleaseEvent(event);
    const QPoint p = event->position().toPoint();
    if (event->button() == Qt::LeftButton) OnConsoleLButtonUp(p, event->modifiers());
    else if (event->button() == Qt::RightButton) OnConsoleRButtonUp(p);
}

void CSorvexIEpluginCtrl::mouseMoveEvent(QMouseEvent* event)
{
    CFormControl::mouseMoveEvent(event);
    OnConsoleMouseMove(event->position().toPoint(), event->modifiers());
}
