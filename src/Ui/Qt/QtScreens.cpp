/*
 * Gives each QScreen a numeric id the first time it is seen, lists the screens with name,
 * geometry, scale and primary flag, and calls onScreensChanged when a screen is added or removed,
 * the primary changes, or a screen's geometry or physical DPI changes.
 */
#include "Ui/Qt/QtScreens.hpp"

#include <QGuiApplication>

namespace ombry::ui {

QtScreenProvider::QtScreenProvider() {
    for (QScreen* s : QGuiApplication::screens()) watch(s);
    connect(qGuiApp, &QGuiApplication::screenAdded, this, [this](QScreen* s) {
        watch(s);
        changed();
    });
    connect(qGuiApp, &QGuiApplication::screenRemoved, this, [this](QScreen* s) {
        // The id is dropped; since next_ only grows, a screen that comes back gets a new one.
        ids_.erase(s);
        changed();
    });
    connect(qGuiApp, &QGuiApplication::primaryScreenChanged, this, [this] { changed(); });
}

void QtScreenProvider::watch(QScreen* s) {
    idOf(s);
    connect(s, &QScreen::geometryChanged, this, [this] { changed(); });
    connect(s, &QScreen::physicalDotsPerInchChanged, this, [this] { changed(); });
}

void QtScreenProvider::changed() {
    if (onScreensChanged) onScreensChanged();
}

// Assigns lazily, so any screen met in a lookup gets an id even if it was never watched.
DisplayId QtScreenProvider::idOf(QScreen* s) const {
    auto it = ids_.find(s);
    if (it != ids_.end()) return it->second;
    return ids_[s] = next_++;
}

QScreen* QtScreenProvider::screen(DisplayId id) const {
    for (QScreen* s : QGuiApplication::screens())
        if (idOf(s) == id) return s;
    return nullptr;
}

// Falls back to the base identity when the screen has no id or is no longer present; simplified()
// collapses the blanks left by empty fields.
ScreenIdentity QtScreenProvider::identity(const DisplayScreen& screen) const {
    QScreen* s = screen.id ? this->screen(*screen.id) : nullptr;
    if (!s) return ScreenProvider::identity(screen);
    const QString model = (s->manufacturer() + ' ' + s->model() + ' ' + s->serialNumber()).simplified();
    return {s->name().toStdString(), model.toStdString(), screen.frame};
}

std::vector<DisplayScreen> QtScreenProvider::screens() const {
    std::vector<DisplayScreen> list;
    const QScreen* primary = QGuiApplication::primaryScreen();
    for (QScreen* s : QGuiApplication::screens()) {
        // The model tells displays apart better than the connector; the connector when there is none.
        const QString model = (s->manufacturer() + ' ' + s->model()).trimmed();
        const QRect g = s->geometry();
        list.push_back({idOf(s), (model.isEmpty() ? s->name() : model).toStdString(),
                        {g.x(), g.y(), g.width(), g.height()}, s->devicePixelRatio(), s == primary});
    }
    return list;
}

}  // namespace ombry::ui
