#include "Ui/Shell/ShowKeys.hpp"

#include <QAbstractButton>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QTextEdit>
#include <QWindow>

#include "App/AppState.hpp"
#include "Ui/Widgets/FocusRing.hpp"
#include "Ui/Widgets/GroupKeys.hpp"

namespace ombry::ui {

std::optional<Key> showKey(int k) {
    if (k >= Qt::Key_0 && k <= Qt::Key_9) return digitKey(k - Qt::Key_0);
    if (k >= Qt::Key_A && k <= Qt::Key_Z) return letterKey(char('a' + (k - Qt::Key_A)));
    switch (k) {
        case Qt::Key_Left: return Key::left;
        case Qt::Key_Right: return Key::right;
        case Qt::Key_Up: return Key::up;
        case Qt::Key_Down: return Key::down;
        case Qt::Key_Home: return Key::home;
        case Qt::Key_PageUp: return Key::pageUp;
        case Qt::Key_PageDown: return Key::pageDown;
        case Qt::Key_Space: return Key::space;
        case Qt::Key_Escape: return Key::escape;
        default: return std::nullopt;
    }
}

unsigned showModifiers(Qt::KeyboardModifiers m) {
    unsigned out = 0;
    if (m & Qt::ShiftModifier) out |= keyShift;
    if (m & Qt::ControlModifier) out |= keyCtrl;
    if (m & Qt::AltModifier) out |= keyAlt;
    if (m & Qt::MetaModifier) out |= keyMeta;
    return out;
}

bool isTextInput(const QObject* w) {
    if (!w) return false;
    if (qobject_cast<const QLineEdit*>(w) || qobject_cast<const QTextEdit*>(w) ||
        qobject_cast<const QPlainTextEdit*>(w) || qobject_cast<const QAbstractSpinBox*>(w))
        return true;
    if (auto* combo = qobject_cast<const QComboBox*>(w)) return combo->isEditable();
    return false;
}

ShowKeys::ShowKeys(AppState& state, QObject* parent) : QObject(parent), state_(state) {}

// Return presses the focused button of a window that has no default button of its own (a dialog has):
// Space, which presses a focused button elsewhere, is the show's. Only a button the keyboard's ring shows
// is pressed: one the window focused by itself, or a click, is not where the operator sees the keyboard.
bool pressesFocusedButton(QKeyEvent* key) {
    if (!plainReturn(key)) return false;
    auto* button = qobject_cast<QAbstractButton*>(QApplication::focusWidget());
    if (!button || !button->isEnabled() || qobject_cast<QDialog*>(button->window())) return false;
    // An open menu or popover has the keys: a menu's Return is its highlighted entry's, not a button's behind
    // it. In a popover, a choice of several (a colour, a symbol) is made by the arrows; Return is the form's.
    if (QWidget* popup = QApplication::activePopupWidget();
        popup && (!popup->isAncestorOf(button) || button->autoExclusive()))
        return false;
    if (!ringShows(button)) return false;
    button->animateClick();
    return true;
}

// A key that would change or move the focused control (an arrow on a picker, a slider or a list, Space on a
// switch, a letter that picks an entry) while the operator cannot see that it has the keyboard (it was given
// by a click, or handed on) shows the ring there instead, and does nothing else: nothing changes unseen.
bool marksUnseenControl(const QKeyEvent* key) {
    QWidget* control = QApplication::focusWidget();
    if (!control || isTextInput(control) || !(control->focusPolicy() & Qt::TabFocus) || ringShows(control) ||
        !FocusRing::of(control->window()))
        return false;
    if (key->modifiers() & (Qt::AltModifier | Qt::MetaModifier)) return false;
    const bool ctrl = key->modifiers() & Qt::ControlModifier;
    switch (key->key()) {
        case Qt::Key_Left:
        case Qt::Key_Right:
        case Qt::Key_Up:
        case Qt::Key_Down:
        case Qt::Key_PageUp:
        case Qt::Key_PageDown:
        case Qt::Key_Home:
        case Qt::Key_End: break;
        case Qt::Key_Space:
            if (ctrl) return false;
            break;
        default:
            if (ctrl || key->text().isEmpty() || !key->text().front().isPrint()) return false;
    }
    return FocusRing::mark(control);
}

bool ShowKeys::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() != QEvent::KeyPress) return false;
    // Once, as the window sees the key.
    if (qobject_cast<QWindow*>(watched) && pressesFocusedButton(static_cast<QKeyEvent*>(event))) return true;
    // An open menu or popover takes its own keys: arrows move through a menu, not the master volume.
    if (QApplication::activePopupWidget()) return false;
    // So does the menu bar in keyboard mode (after Alt or F10): its arrows move between the menus. Leaving
    // that mode, it keeps the focus when nothing had it before; the keys are the show's again then.
    if (auto* bar = qobject_cast<QMenuBar*>(QApplication::focusWidget()); bar && bar->activeAction()) return false;
    // The window sees a key first; a key sent to a widget directly is taken where it lands.
    const bool first = qobject_cast<QWindow*>(watched) != nullptr ||
                       (watched->isWidgetType() && (watched == QApplication::focusWidget() ||
                                                     (!QApplication::focusWidget() && static_cast<QWidget*>(watched)->isWindow())));
    if (!first) return false;
    auto* key = static_cast<QKeyEvent*>(event);
    if (const auto k = showKey(key->key()); k && state_.handleKey(*k, showModifiers(key->modifiers()))) {
        key->accept();
        return true;
    }
    if (marksUnseenControl(key)) {
        key->accept();
        return true;
    }
    return false;
}

}  // namespace ombry::ui
