#pragma once
// Moving within a group of the main window (the cards of a section, the sidebar's rows) and adjusting a
// focused slider, with keys the show does not use: Ctrl with an arrow. Plain arrows, Space, Home and
// Page Up stay the show's wherever the focus is. And Return, which acts on the focused control.
#include <qnamespace.h>

#include <vector>

class QAbstractSlider;
class QKeyEvent;
class QWidget;

namespace ombry::ui {

// Return or the keypad's Enter with no modifier (the keypad's own aside): what presses a focused control.
bool plainReturn(int key, Qt::KeyboardModifiers modifiers);
bool plainReturn(const QKeyEvent* event);

enum class GroupMove { none, left, right, up, down };
// Ctrl with an arrow (the keypad's too); none for any other key or modifier.
GroupMove groupMove(const QKeyEvent* event);
// The candidate nearest `from` in that direction: left and right on the same row, up and down on the
// nearest row above or below (the one whose left edge is closest); none at the group's edge.
QWidget* neighbour(const QWidget* from, const std::vector<QWidget*>& candidates, GroupMove move);
// Ctrl+→/↑ raises a focused slider by its page step, Ctrl+←/↓ lowers it; other keys leave it alone (End
// would throw a volume to its top). Whether the key was used.
bool sliderKey(QAbstractSlider& slider, QKeyEvent* event);
// Gives `to` the keyboard as an arrow within a group does (the focus ring shows) and scrolls the column
// holding it to it.
void moveFocus(QWidget* to);
// Scrolls every scrolled column holding `w` until it is in view.
void scrollIntoView(QWidget* w);

}  // namespace ombry::ui
