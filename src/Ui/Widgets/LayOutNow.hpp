#pragma once
// Laying widgets out now, as the next turns of the event loop would, for code that reads sizes or positions
// right after it changed what a widget holds.
class QScrollArea;
class QWidget;

namespace ombry::ui {

// Runs the layouts of `w` and of every shown child in it, each child's before its parent's: a parent's sizes
// take in a child's new rows only once the child's own layout has run, which otherwise happens as it is shown.
void layOutNow(QWidget* w);

// Lays a scroll area's content out now and sizes the content to it, so that positions and the scroll range
// it gives can be read (before that, they are the old rows').
void settleScrollArea(QScrollArea* area);

}  // namespace ombry::ui
