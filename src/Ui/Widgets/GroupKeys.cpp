/*
 * Key tests and geometry for moving the keyboard within a group. groupMove reads Ctrl with an
 * arrow, and neighbour picks the target by comparing geometries. moveFocus then gives that target
 * the focus with a Tab reason and scrolls every enclosing scroll area to it. sliderKey uses the
 * same key reading for page steps.
 */
#include "Ui/Widgets/GroupKeys.hpp"

#include <QAbstractSlider>
#include <QKeyEvent>
#include <QScrollArea>
#include <QWidget>

#include <cstdlib>
#include <limits>

namespace ombry::ui {

bool plainReturn(int key, Qt::KeyboardModifiers modifiers) {
    // The keypad flag is masked out and nothing else may be held, so Shift+Return or Ctrl+Enter is
    // not plain.
    return (key == Qt::Key_Return || key == Qt::Key_Enter) && !(modifiers & ~Qt::KeypadModifier);
}

bool plainReturn(const QKeyEvent* e) { return plainReturn(e->key(), e->modifiers()); }

GroupMove groupMove(const QKeyEvent* e) {
    // Exactly Ctrl once the keypad flag is removed, so Ctrl+Shift with an arrow gives none.
    if ((e->modifiers() & ~Qt::KeypadModifier) != Qt::ControlModifier) return GroupMove::none;
    switch (e->key()) {
        case Qt::Key_Left: return GroupMove::left;
        case Qt::Key_Right: return GroupMove::right;
        case Qt::Key_Up: return GroupMove::up;
        case Qt::Key_Down: return GroupMove::down;
        default: return GroupMove::none;
    }
}

QWidget* neighbour(const QWidget* from, const std::vector<QWidget*>& candidates, GroupMove move) {
    if (!from || move == GroupMove::none) return nullptr;
    // Geometries are in each widget's parent's coordinates and are compared as they stand.
    const QRect a = from->geometry();
    const bool across = move == GroupMove::left || move == GroupMove::right;
    QWidget* best = nullptr;
    long bestScore = std::numeric_limits<long>::max();
    for (QWidget* w : candidates) {
        if (w == from || !w->isVisibleTo(w->parentWidget())) continue;
        const QRect b = w->geometry();
        // Same row means b's centre lies between a's top and bottom edges: for a spanning y 10 to
        // 49, a b centred at y 30 is on it.
        const bool sameRow = b.center().y() >= a.top() && b.center().y() <= a.bottom();
        long score;
        if (across) {
            if (!sameRow) continue;
            const int dx = b.center().x() - a.center().x();
            if ((move == GroupMove::left && dx >= 0) || (move == GroupMove::right && dx <= 0)) continue;
            score = std::abs(dx);
        } else {
            const int dy = b.center().y() - a.center().y();
            if (sameRow || (move == GroupMove::up && dy >= 0) || (move == GroupMove::down && dy <= 0)) continue;
            // The nearest row first, then the closest column in it.
            score = long(std::abs(dy)) * 100000 + std::abs(b.left() - a.left());
        }
        // A strict comparison keeps the first candidate in list order when two scores tie.
        if (score < bestScore) {
            bestScore = score;
            best = w;
        }
    }
    return best;
}

bool sliderKey(QAbstractSlider& slider, QKeyEvent* e) {
    switch (groupMove(e)) {
        case GroupMove::right:
        case GroupMove::up: slider.triggerAction(QAbstractSlider::SliderPageStepAdd); return true;
        case GroupMove::left:
        case GroupMove::down: slider.triggerAction(QAbstractSlider::SliderPageStepSub); return true;
        case GroupMove::none: return false;
    }
    return false;
}

void moveFocus(QWidget* to) {
    if (!to) return;
    // The Tab reason is what lets the focus ring show around it.
    to->setFocus(Qt::TabFocusReason);
    scrollIntoView(to);
}

void scrollIntoView(QWidget* w) {
    if (!w) return;
    // Every scroll area among the ancestors is asked in turn, so nested ones each bring it into
    // view, with 12 pixels of vertical margin and none horizontally.
    for (QWidget* p = w->parentWidget(); p; p = p->parentWidget())
        if (auto* area = qobject_cast<QScrollArea*>(p)) area->ensureWidgetVisible(w, 0, 12);
}

}  // namespace ombry::ui
