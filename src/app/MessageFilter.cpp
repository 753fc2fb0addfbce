#include "app/MessageFilter.h"

#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMenuBar>
#include <QMouseEvent>
#include <QWheelEvent>
#include <array>

namespace nq480 {
namespace {

constexpr uint32_t WM_MOUSEACTIVATE = 0x0021;
constexpr uint32_t WM_COMMAND = 0x0111;
constexpr uint32_t WM_INITMENU = 0x0116;
constexpr uint32_t WM_MENUSELECT = 0x011F;
constexpr uint32_t WM_MOUSEMOVE = 0x0200;
constexpr uint32_t WM_LBUTTONDOWN = 0x0201;
constexpr uint32_t WM_LBUTTONUP = 0x0202;
constexpr uint32_t WM_LBUTTONDBLCLK = 0x0203;
constexpr uint32_t WM_RBUTTONDOWN = 0x0204;
constexpr uint32_t WM_RBUTTONUP = 0x0205;
constexpr uint32_t WM_RBUTTONDBLCLK = 0x0206;
constexpr uint32_t WM_MBUTTONDOWN = 0x0207;
constexpr uint32_t WM_MBUTTONUP = 0x0208;
constexpr uint32_t WM_MBUTTONDBLCLK = 0x0209;
constexpr uint32_t WM_MOUSEWHEEL = 0x020A;
constexpr uint32_t WM_XBUTTONDOWN = 0x020B;
constexpr uint32_t WM_XBUTTONUP = 0x020C;
constexpr uint32_t WM_XBUTTONDBLCLK = 0x020D;
constexpr uint32_t WM_MOUSEHWHEEL = 0x020E;

struct NumberRange {
    uint32_t first;
    uint32_t last;
};

// The one table of what is dropped while Busy is set: mouse activation, menu commands and
// menus, and client-area mouse input from movement to the wheel. Activation is the window
// system's own affair under Qt, so no event maps onto its number; it stays for completeness of
// the table. Keyboard input outside the menus, paint and timer events are not in it and pass.
constexpr std::array<NumberRange, 5> DROPPED_WHILE_BUSY{{
    {WM_MOUSEACTIVATE, WM_MOUSEACTIVATE},
    {WM_COMMAND, WM_COMMAND},
    {WM_INITMENU, WM_INITMENU},
    {WM_MENUSELECT, WM_MENUSELECT},
    {WM_MOUSEMOVE, WM_MOUSEWHEEL},
}};

// Down, up and double-click numbers of each button.
struct ButtonNumbers {
    uint32_t down;
    uint32_t up;
    uint32_t doubleClick;
};

ButtonNumbers NumbersOf(Qt::MouseButton button) {
    switch (button) {
        case Qt::RightButton:
            return {WM_RBUTTONDOWN, WM_RBUTTONUP, WM_RBUTTONDBLCLK};
        case Qt::MiddleButton:
            return {WM_MBUTTONDOWN, WM_MBUTTONUP, WM_MBUTTONDBLCLK};
        case Qt::LeftButton:
        case Qt::NoButton:
            return {WM_LBUTTONDOWN, WM_LBUTTONUP, WM_LBUTTONDBLCLK};
        default:
            return {WM_XBUTTONDOWN, WM_XBUTTONUP, WM_XBUTTONDBLCLK};
    }
}

std::optional<uint32_t> MouseNumber(const QMouseEvent& event) {
    const ButtonNumbers numbers = NumbersOf(event.button());
    switch (event.type()) {
        case QEvent::MouseMove:
            return WM_MOUSEMOVE;
        case QEvent::MouseButtonPress:
            return numbers.down;
        case QEvent::MouseButtonRelease:
            return numbers.up;
        case QEvent::MouseButtonDblClick:
            return numbers.doubleClick;
        default:
            return std::nullopt;
    }
}

// In a menu bar the mouse opens a menu; in an open menu it moves the highlight and a release
// chooses the item, which the original system reported as a command.
std::optional<uint32_t> MenuNumber(const QObject* receiver, QEvent::Type type) {
    const bool pressOrMove = type == QEvent::MouseButtonPress ||
                             type == QEvent::MouseButtonDblClick || type == QEvent::MouseMove;
    if (qobject_cast<const QMenuBar*>(receiver)) {
        if (pressOrMove) return WM_INITMENU;
    } else if (qobject_cast<const QMenu*>(receiver)) {
        if (pressOrMove) return WM_MENUSELECT;
        if (type == QEvent::MouseButtonRelease) return WM_COMMAND;
    }
    return std::nullopt;
}

// The keyboard reaches the menus too, and there it stands for the same messages as the mouse:
// Alt and a menu's access key, or a key in the bar once it has the focus, open a menu; in an
// open menu Enter, Space or an item's access key choose the item, which the original system
// reported as a command, and the other keys move the highlight. Escape stays out of the table,
// so a menu can always be closed.
std::optional<uint32_t> MenuKeyNumber(const QObject* receiver, const QEvent& event) {
    const bool bar = qobject_cast<const QMenuBar*>(receiver) != nullptr;
    if (!bar && !qobject_cast<const QMenu*>(receiver)) return std::nullopt;
    if (event.type() == QEvent::Shortcut) return bar ? std::optional(WM_INITMENU) : std::nullopt;
    const auto& key = static_cast<const QKeyEvent&>(event);
    if (key.key() == Qt::Key_Escape) return std::nullopt;
    if (bar) return WM_INITMENU;
    const bool chooses = key.key() == Qt::Key_Return || key.key() == Qt::Key_Enter ||
                         key.key() == Qt::Key_Space || !key.text().trimmed().isEmpty();
    return chooses ? WM_COMMAND : WM_MENUSELECT;
}

}  // namespace

std::optional<uint32_t> MessageNumberOf(const QObject* receiver, const QEvent* event) {
    switch (event->type()) {
        case QEvent::MouseMove:
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
            if (const auto menu = MenuNumber(receiver, event->type())) return menu;
            return MouseNumber(static_cast<const QMouseEvent&>(*event));
        case QEvent::HoverEnter:
        case QEvent::HoverMove:
            return WM_MOUSEMOVE;
        case QEvent::Wheel:
            return static_cast<const QWheelEvent*>(event)->angleDelta().y() != 0 ? WM_MOUSEWHEEL
                                                                                 : WM_MOUSEHWHEEL;
        case QEvent::ContextMenu:
            // A context menu opened by the mouse comes from the right button's release.
            if (static_cast<const QContextMenuEvent*>(event)->reason() ==
                QContextMenuEvent::Mouse) {
                return WM_RBUTTONUP;
            }
            return std::nullopt;
        case QEvent::KeyPress:
        case QEvent::Shortcut:
            return MenuKeyNumber(receiver, *event);
        default:
            return std::nullopt;
    }
}

bool DroppedWhileBusy(uint32_t message) {
    for (const NumberRange& range : DROPPED_WHILE_BUSY) {
        if (message >= range.first && message <= range.last) return true;
    }
    return false;
}

}  // namespace nq480
