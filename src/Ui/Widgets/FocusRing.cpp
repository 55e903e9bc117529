#include "Ui/Widgets/FocusRing.hpp"

#include <QAbstractItemView>
#include <QApplication>
#include <QScrollBar>
#include <QFocusEvent>
#include <QHash>
#include <QPainter>

#include <utility>

#include "Ui/Shell/ShowKeys.hpp"
#include "Ui/Widgets/GroupKeys.hpp"

namespace ombry::ui {

namespace {
constexpr int margin = 3;

// Gives each window a ring when it first shows.
class EveryWindow final : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::Show || !watched->isWidgetType()) return false;
        auto* w = static_cast<QWidget*>(watched);
        const Qt::WindowType type = w->windowType();
        if (w->isWindow() && type != Qt::Popup && type != Qt::ToolTip && type != Qt::SplashScreen &&
            type != Qt::Desktop && !FocusRing::of(w))
            FocusRing::install(w);
        return false;
    }
};
}  // namespace

FocusRing* FocusRing::install(QWidget* window) { return new FocusRing(window); }

void FocusRing::installInEveryWindow() {
    if (qApp->property("ombryEveryWindowRing").toBool()) return;
    qApp->setProperty("ombryEveryWindowRing", true);
    qApp->installEventFilter(new EveryWindow(qApp));
}

namespace {
// Each window's ring, found at every control the style draws: a ring goes with its window.
QHash<const QWidget*, QPointer<FocusRing>>& rings() {
    static QHash<const QWidget*, QPointer<FocusRing>> all;
    return all;
}
}  // namespace

const FocusRing* FocusRing::of(const QWidget* window) {
    if (!window) return nullptr;
    const auto it = rings().constFind(window);
    if (it == rings().constEnd()) return nullptr;
    // A window made where a deleted one was: its ring went with it.
    if (!*it || (*it)->parentWidget() != window) return nullptr;
    return it->data();
}

bool FocusRing::mark(QWidget* control) {
    if (!control || !control->hasFocus()) return false;
    auto* ring = const_cast<FocusRing*>(of(control->window()));
    if (!ring) return false;
    ring->target_ = control;
    ring->handedOn_ = false;
    ring->place();
    return ring->isVisible();
}

bool drawsOwnFocus(const QWidget* control) {
    return control && control->hasFocus() && !FocusRing::of(control->window());
}

bool ringShows(const QWidget* control) {
    if (!control) return false;
    const FocusRing* ring = FocusRing::of(control->window());
    return ring && ring->target() == control;
}

FocusRing::FocusRing(QWidget* window) : QWidget(window) {
    setObjectName(QStringLiteral("focusRing"));
    rings().removeIf([](const auto& entry) { return entry.value().isNull(); });  // windows gone since
    rings().insert(window, this);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
    setFocusPolicy(Qt::NoFocus);
    hide();
    // Only focus changes by keyboard show the ring: a Tab, a Shift+Tab, an arrow within a group.
    qApp->installEventFilter(this);
}

bool FocusRing::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::FocusIn && watched->isWidgetType()) {
        auto* w = static_cast<QWidget*>(watched);
        if (w->window() == window() && w != window()) follow(w, static_cast<QFocusEvent*>(event)->reason());
        handedOn_ = false;
    } else if (event->type() == QEvent::FocusOut && watched->isWidgetType()) {
        auto* w = static_cast<QWidget*>(watched);
        // A control hidden with the keyboard on it: the toolkit hands the keyboard on as a Tab would.
        if (w->window() == window()) handedOn_ = !w->isVisible();
        if (w == target_) {
            // A menu's opening may take the keyboard twice: the second time, with the ring already hidden for
            // the menu, the ring still comes back when the menu closes.
            const bool popup = static_cast<QFocusEvent*>(event)->reason() == Qt::PopupFocusReason;
            if (isVisible() || !popup) underPopup_ = isVisible() && popup;
            hide();
        }
    } else if (target_ && (event->type() == QEvent::Move || event->type() == QEvent::Resize ||
                           event->type() == QEvent::Hide || event->type() == QEvent::Show) &&
               watched->isWidgetType() &&
               (watched == target_ || static_cast<QWidget*>(watched)->isAncestorOf(target_))) {
        // The control moved, or a column scrolled it.
        place();
    }
    return false;
}

void FocusRing::follow(QWidget* now, Qt::FocusReason reason) {
    // A menu or popover opened from the keyboard closed: the keyboard is back where the operator saw it.
    if (std::exchange(underPopup_, false) && reason == Qt::PopupFocusReason && now == target_) {
        place();
        return;
    }
    // The toolkit's hand-on from a hidden control says Tab, but no key moved the keyboard.
    const bool tab = (reason == Qt::TabFocusReason || reason == Qt::BacktabFocusReason) && !handedOn_;
    // The window activated (opened again, the operator back from another window): the keyboard is back on a
    // control that takes it, which shows it, as on a Tab. A resting place that is no Tab stop (the board)
    // shows nothing.
    const bool activated = reason == Qt::ActiveWindowFocusReason && (now->focusPolicy() & Qt::TabFocus);
    const bool moved = tab || reason == Qt::ShortcutFocusReason || reason == Qt::OtherFocusReason;
    if (!(moved || activated) || isTextInput(now)) {
        target_ = nullptr;
        hide();
        return;
    }
    target_ = now;
    // The keyboard came from outside a scrolled pane (the Settings sections, say): the pane scrolls to it. Not
    // at an activation, which may come with a click: nothing moves under the pointer.
    if (moved) scrollIntoView(now);
    // In a list the ring is around the current row, and follows it.
    if (auto* view = qobject_cast<QAbstractItemView*>(now); view && view->selectionModel()) {
        disconnect(rowFollow_);
        disconnect(rowScroll_);
        rowFollow_ = connect(view->selectionModel(), &QItemSelectionModel::currentChanged, this, [this] { place(); });
        rowScroll_ = connect(view->verticalScrollBar(), &QScrollBar::valueChanged, this, [this] { place(); });
    }
    place();
}

void FocusRing::place() {
    QWidget* t = target_;
    if (!t || !t->isVisible() || !t->hasFocus()) {
        hide();
        return;
    }
    // Only the part a column's scrolling leaves in view.
    QRect visible = t->visibleRegion().boundingRect();
    if (auto* view = qobject_cast<QAbstractItemView*>(t); view && view->currentIndex().isValid()) {
        const QRect row = view->visualRect(view->currentIndex()).intersected(view->viewport()->rect());
        visible = QRect(view->viewport()->mapTo(t, row.topLeft()), row.size()).intersected(visible);
    }
    if (visible.isEmpty()) {
        hide();
        return;
    }
    const QRect inWindow(t->mapTo(window(), visible.topLeft()), visible.size());
    setGeometry(inWindow.adjusted(-margin, -margin, margin, margin));
    show();
    raise();
    update();
}

void FocusRing::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(120, 180, 255), 2.5));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(QRectF(rect()).adjusted(1.5, 1.5, -1.5, -1.5), 6, 6);
}

}  // namespace ombry::ui
