/*
 * Paints a checkable button as a pill-shaped track with a round knob, at the left when off and the
 * right when on. It draws its own focus outline only in a window without a focus ring.
 */
#include "Ui/Widgets/Switch.hpp"

#include "Ui/Widgets/FocusRing.hpp"

#include <QPainter>
#include <QPainterPath>

namespace ombry::ui {

Switch::Switch(QWidget* parent) : QAbstractButton(parent) {
    setCheckable(true);
    // Tab reaches it and Space turns it, as any check box.
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void Switch::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF track = QRectF(rect()).adjusted(1, 1, -1, -1);
    // Half the height as the corner radius rounds the ends fully.
    const qreal r = track.height() / 2;
    QColor on = palette().color(QPalette::Highlight), off(255, 255, 255, 40);
    if (!isEnabled()) {
        on.setAlphaF(0.4f);
        off.setAlpha(20);
    }
    p.setPen(Qt::NoPen);
    p.setBrush(isChecked() ? on : off);
    p.drawRoundedRect(track, r, r);
    // At the 18 px hinted height, the track is 16 px with radius 8, and the knob is 12 px, inset 2
    // px from the track.
    const qreal d = track.height() - 4;
    const qreal x = isChecked() ? track.right() - 2 - d : track.left() + 2;
    p.setBrush(isEnabled() ? QColor(Qt::white) : QColor(200, 200, 200));
    p.drawEllipse(QRectF(x, track.top() + 2, d, d));
    // Only where the window has no ring, so the focus is never marked twice.
    if (drawsOwnFocus(this)) {
        p.setBrush(Qt::NoBrush);
        p.setPen(QPen(QColor(120, 180, 255), 2));
        p.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), r + 1, r + 1);
    }
}

}  // namespace ombry::ui
