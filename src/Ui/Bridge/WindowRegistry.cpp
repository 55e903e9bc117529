#include "Ui/Bridge/WindowRegistry.hpp"

#include <QGuiApplication>
#include <QLayout>
#include <QScreen>

namespace ombry::ui {
namespace {

// A child's new rows reach its parent's cached size only once the child's own layout is activated, which
// otherwise happens as it is shown: a window sized before that takes the height of the rows it was made with.
void layOut(QWidget* w) {
    for (QObject* o : w->children())
        if (auto* child = qobject_cast<QWidget*>(o); child && !child->isWindow() && !child->isHidden()) layOut(child);
    if (QLayout* l = w->layout()) l->activate();
}

}  // namespace

QWidget* WindowRegistry::open(const QString& id) {
    QPointer<QWidget>& slot = windows_[id];
    if (!slot) {
        auto f = factories_.find(id);
        if (f == factories_.end() || !f->second) return nullptr;
        slot = f->second();
        if (!slot) return nullptr;
        slot->setObjectName(id);
        layOut(slot);
        slot->adjustSize();
        if (QScreen* screen = QGuiApplication::primaryScreen()) {
            QRect frame = slot->frameGeometry();
            frame.moveCenter(screen->availableGeometry().center());
            slot->move(frame.topLeft());
        }
    }
    slot->show();
    slot->raise();
    slot->activateWindow();
    return slot;
}

QWidget* WindowRegistry::window(const QString& id) const {
    auto it = windows_.find(id);
    return it == windows_.end() ? nullptr : it->second.data();
}

void WindowRegistry::closeAll() {
    for (auto& [id, w] : windows_)
        if (w) w->close();
}

}  // namespace ombry::ui
