/*
 * A horizontal slider drawn as a thin track whose left part fills up to a round knob, with its
 * position kept as a fraction from 0 to 1. Pointer presses and drags set the fraction and emit
 * `dragged`; the release emits `committed` when `commits_` is set, else `dragged` again.
 * Programmatic updates go through `setFraction`/`showValue`, which move the underlying slider
 * value with signals blocked, so only outside changes (accessibility) arrive as `adjusted`.
 */
#include "Ui/Widgets/DragTrack.hpp"

#include "Ui/Widgets/GroupKeys.hpp"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QSignalBlocker>

#include <algorithm>
#include <cmath>

namespace ombry::ui {

namespace track {
namespace {
// A NaN fails `v >= 0` and so maps to 0, as does any negative value.
double clamp01(double v) { return v >= 0 ? std::min(v, 1.0) : 0.0; }
}  // namespace
// Never below 1, so `fractionAt` cannot divide by zero or a negative width on a widget narrower
// than twice the inset.
double usable(double width) { return std::max(1.0, width - 2 * inset); }
double x(double fraction, double width) { return inset + usable(width) * clamp01(fraction); }
double fractionAt(double x, double width) { return clamp01((x - inset) / usable(width)); }
}  // namespace track

DragTrack::DragTrack(QWidget* parent) : QSlider(Qt::Horizontal, parent) {
    setRange(0, steps);
    setPageStep(steps / 100);
    setFocusPolicy(Qt::TabFocus);
    setFixedHeight(trackHeight);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // A change from outside the pointer (accessibility) is the one that reaches valueChanged unblocked.
    connect(this, &QSlider::valueChanged, this, [this](int v) {
        fraction_ = double(v) / steps;
        update();
        emit adjusted(fraction_);
    });
}

void DragTrack::showValue(double fraction) {
    const QSignalBlocker block(this);
    // Non-finite input shows as 0; the fraction is rounded to the nearest of `steps` positions,
    // and the blocker keeps `adjusted` from echoing this change.
    setValue(int(std::lround(std::clamp(std::isfinite(fraction) ? fraction : 0.0, 0.0, 1.0) * steps)));
}

void DragTrack::setFraction(double fraction) {
    // A NaN never equals `fraction_`, so it passes this check and is stored as 0.
    if (fraction == fraction_) return;
    fraction_ = std::isfinite(fraction) ? fraction : 0;
    showValue(fraction_);
    update();
}

double DragTrack::fractionAt(double x) const { return track::fractionAt(x, width()); }

// Ctrl+arrows step it by a hundredth (reported as `adjusted`); the plain arrows are the show's.
void DragTrack::keyPressEvent(QKeyEvent* event) {
    if (!sliderKey(*this, event)) event->ignore();
}

void DragTrack::mousePressEvent(QMouseEvent* event) {
    // Other buttons are passed on to the parent and start no drag.
    if (event->button() != Qt::LeftButton) return event->ignore();
    dragging_ = true;
    const double f = fractionAt(event->position().x());
    setFraction(f);
    emit dragged(f);
}

void DragTrack::mouseMoveEvent(QMouseEvent* event) {
    if (!dragging_) return event->ignore();
    const double f = fractionAt(event->position().x());
    setFraction(f);
    emit dragged(f);
}

void DragTrack::mouseReleaseEvent(QMouseEvent* event) {
    if (!dragging_ || event->button() != Qt::LeftButton) return event->ignore();
    dragging_ = false;
    const double f = fractionAt(event->position().x());
    setFraction(f);
    if (commits_)
        emit committed(f);
    else
        emit dragged(f);
}

// Ignored so the wheel scrolls whatever holds the track rather than moving it.
void DragTrack::wheelEvent(QWheelEvent* event) { event->ignore(); }

void DragTrack::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    const double w = width(), mid = height() / 2.0, usable = track::usable(w);
    p.setBrush(QColor::fromRgbF(1, 1, 1, 0.18f));
    p.drawRoundedRect(QRectF(track::inset, mid - 1.5, usable, 3), 1.5, 1.5);
    const double x = track::x(fraction_, w);
    // At fraction 0 the knob sits on the inset and no fill is drawn.
    if (x > track::inset) {
        p.setBrush(QColor::fromRgbF(1, 1, 1, 0.55f));
        p.drawRoundedRect(QRectF(track::inset, mid - 1.5, x - track::inset, 3), 1.5, 1.5);
    }
    p.setBrush(Qt::white);
    p.drawEllipse(QPointF(x, mid), 5, 5);
}

}  // namespace ombry::ui
