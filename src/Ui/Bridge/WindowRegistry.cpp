#include "Ui/Bridge/WindowRegistry.hpp"

#include <QApplication>
#include <QGuiApplication>
#include <QScreen>
#include <QWindow>

#include "Ui/Widgets/GroupKeys.hpp"
#include "Ui/Widgets/LayOutNow.hpp"

#include <utility>

namespace ombry::ui {

QWidget* WindowRegistry::open(const QString& id) {
    followActivation();
    QPointer<QWidget>& slot = windows_[id];
    if (!slot) {
        auto f = factories_.find(id);
        if (f == factories_.end() || !f->second) return nullptr;
        slot = f->second();
        if (!slot) return nullptr;
        slot->setObjectName(id);
        // Sized once its layouts hold the rows its constructor put in them.
        layOutNow(slot);
        slot->adjustSize();
        // Near the operator: on the screen of the window it is opened from (the main window's), not the first.
        const QWidget* from = QApplication::activeWindow();
        if (QScreen* screen = from ? from->screen() : QGuiApplication::primaryScreen()) {
            QRect frame = slot->frameGeometry();
            frame.moveCenter(screen->availableGeometry().center());
            slot->move(frame.topLeft());
        }
    }
    slot->show();
    slot->raise();
    slot->activateWindow();
    // Brought back by the operator's command: the control that gets the keyboard back is in view (a field
    // scrolled away would take typed letters unseen).
    if (QWidget* focused = slot->focusWidget(); focused && focused != slot) scrollIntoView(focused);
    return slot;
}

QWidget* WindowRegistry::window(const QString& id) const {
    auto it = windows_.find(id);
    return it == windows_.end() ? nullptr : it->second.data();
}

void WindowRegistry::followActivation() {
    if (std::exchange(following_, true)) return;
    QObject::connect(qApp, &QGuiApplication::focusWindowChanged, &guard_, [this](QWindow* w) {
        if (w) lastActive_[w] = ++activations_;
    });
    if (QWindow* w = QGuiApplication::focusWindow()) lastActive_[w] = ++activations_;
}

std::uint64_t WindowRegistry::activated(const QWidget* w) const {
    const QWindow* handle = w ? w->windowHandle() : nullptr;
    const auto it = lastActive_.find(handle);
    return it == lastActive_.end() ? 0 : it->second;
}

bool WindowRegistry::putAwayAbove(const QWidget* main) {
    QWidget* top = nullptr;
    for (auto& [id, w] : windows_) {
        if (!w || !w->isVisible() || w->isMinimized() || w == main) continue;
        const bool owned = main && w->parentWidget() == main;
        if (!owned && activated(w) <= activated(main)) continue;  // the main window was raised over it since
        if (!top || activated(w) > activated(top)) top = w;
    }
    if (!top) return false;
    top->close();
    return true;
}

void WindowRegistry::closeAll() {
    for (auto& [id, w] : windows_)
        if (w) w->close();
}

}  // namespace ombry::ui
