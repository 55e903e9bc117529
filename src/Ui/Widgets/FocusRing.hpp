#pragma once
// The keyboard's place in a window: a ring in the accent colour around the control that has the focus,
// drawn over the window so that every control shows it whatever its own style (cards, pills, sliders,
// flat buttons); the style draws no focus mark of its own in a window with the ring (theme::apply). Every
// window of the application has one (installInEveryWindow). Text fields show their caret instead. The ring
// shows where the keyboard lands without a click: Tab, a shortcut, a window activated or opened again, a
// dialog's first control; a focus given by a click, or handed on from a control that was hidden, shows none
// until a key reaches that control (ShowKeys).
#include <QPointer>
#include <QWidget>

namespace ombry::ui {

class FocusRing final : public QWidget {
public:
    // Follows the focus inside `window` for the window's life.
    static FocusRing* install(QWidget* window);
    // The ring installed in `window`; none when it has none.
    static const FocusRing* of(const QWidget* window);
    // From now on, every window the application shows gets a ring when it first shows (a dialog, the file
    // dialog, a message box, a sheet); popups and tool tips excepted.
    static void installInEveryWindow();
    // Shows the ring around `control`, which has the keyboard in the ring's window: a key reached it
    // unmarked. Whether it shows.
    static bool mark(QWidget* control);
    // The control the ring is drawn around; none while hidden.
    QWidget* target() const { return isVisible() ? target_.data() : nullptr; }

protected:
    void paintEvent(QPaintEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    explicit FocusRing(QWidget* window);
    void follow(QWidget* now, Qt::FocusReason reason);
    void place();
    QPointer<QWidget> target_;
    bool underPopup_ = false;  // the ring showed when a menu or popover took the keyboard from it
    bool handedOn_ = false;    // the control that had the keyboard was hidden: no key moves it now
    QMetaObject::Connection rowFollow_, rowScroll_;
};

// Whether the operator sees the ring around `control`. Only such a control acts on Return: one that the
// window focused by itself, a click, or a closing window gave the keyboard back to shows none.
bool ringShows(const QWidget* control);
// Whether a control that paints itself draws its own focus mark: it has the keyboard in a window without the
// ring (where the ring is, it is the one mark).
bool drawsOwnFocus(const QWidget* control);

}  // namespace ombry::ui
