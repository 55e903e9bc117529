#include "Ui/Widgets/LayOutNow.hpp"

#include <QCoreApplication>
#include <QEvent>
#include <QLayout>
#include <QScrollArea>
#include <QWidget>

namespace ombry::ui {

void layOutNow(QWidget* w) {
    for (QObject* o : w->children())
        if (auto* child = qobject_cast<QWidget*>(o); child && !child->isWindow() && !child->isHidden()) layOutNow(child);
    if (QLayout* l = w->layout()) l->activate();
}

void settleScrollArea(QScrollArea* area) {
    QWidget* content = area->widget();
    if (!content) return;
    layOutNow(content);
    // The scroll area sizes the content to its new height (and with it lays it out again).
    QEvent request(QEvent::LayoutRequest);
    QCoreApplication::sendEvent(area, &request);
    layOutNow(content);
}

}  // namespace ombry::ui
