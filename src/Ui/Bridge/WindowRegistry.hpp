#pragma once
// The single secondary windows ("settings", "properties"): made on first use, then shown and raised again.
#include <QPointer>
#include <QString>
#include <QWidget>

class QWindow;

#include <cstdint>
#include <functional>
#include <map>

namespace ombry::ui {

class WindowRegistry {
public:
    using Factory = std::function<QWidget*()>;
    // Where a window of this id comes from; replaces an earlier factory.
    void define(const QString& id, Factory factory) { factories_[id] = std::move(factory); }
    // Shows the window of this id, made by its factory the first time (centred on the screen of the window
    // it is opened from), raised and activated afterwards. Null for an id without a factory.
    QWidget* open(const QString& id);
    // The window when it exists.
    QWidget* window(const QString& id) const;
    void closeAll();
    // Closes the topmost of its windows shown above `main`: a window `main` owns (a tool window is kept above
    // it) or one the operator was in after `main`. Whether there was one.
    bool putAwayAbove(const QWidget* main);

private:
    void followActivation();
    std::uint64_t activated(const QWidget* w) const;
    std::map<QString, Factory> factories_;
    std::map<QString, QPointer<QWidget>> windows_;
    // The order in which the application's windows were last activated (a raise-on-activation window
    // manager stacks them so).
    QObject guard_;
    bool following_ = false;
    std::uint64_t activations_ = 0;
    std::map<const QWindow*, std::uint64_t> lastActive_;
};

}  // namespace ombry::ui
