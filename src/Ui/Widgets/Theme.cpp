#include "Ui/Widgets/Theme.hpp"

#include <QWidget>

#include <QApplication>
#include <QMenu>
#include <QPalette>
#include <QProxyStyle>
#include <QStyleFactory>
#include <QStyleOption>

#include "Ui/Shell/ShowKeys.hpp"
#include "Ui/Widgets/FocusRing.hpp"

namespace ombry::ui::theme {

namespace {

// Where the ring is the mark: a control (not a text input, which keeps the style's focus beside its caret)
// in a window with the ring. A window without one keeps the style's own focus.
bool stripsFocus(const QWidget* widget) {
    if (isTextInput(widget)) return false;
    return !widget || FocusRing::of(widget->window());
}

// The focus ring is the one mark of the keyboard's place: the style draws no focus of its own on a control
// (a focus rectangle, a highlighted frame), so a focused control without the ring looks unfocused. Text
// fields keep theirs, with the caret: the ring is not drawn around them.
class OneFocusMark final : public QProxyStyle {
public:
    using QProxyStyle::QProxyStyle;
    void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                       const QWidget* widget) const override {
        if (element == PE_FrameFocusRect && stripsFocus(widget)) return;
        const Unfocused unfocused(option, widget);
        QProxyStyle::drawPrimitive(element, option, painter, widget);
    }
    void drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                     const QWidget* widget) const override {
        const Unfocused unfocused(option, widget);
        // A menu's destructive entry ("Delete Playlist", "Remove from Library") in red, but white on the
        // highlight.
        if (const auto* item = qstyleoption_cast<const QStyleOptionMenuItem*>(option);
            element == CE_MenuItem && item && !(item->state & State_Selected) && (item->state & State_Enabled))
            if (const auto* menu = qobject_cast<const QMenu*>(widget))
                if (const QAction* action = menu->actionAt(item->rect.center());
                    action && action->property("destructive").toBool()) {
                    QStyleOptionMenuItem red(*item);
                    for (const auto role : {QPalette::Text, QPalette::ButtonText, QPalette::WindowText})
                        red.palette.setColor(role, live());
                    QProxyStyle::drawControl(element, &red, painter, widget);
                    return;
                }
        QProxyStyle::drawControl(element, option, painter, widget);
    }
    void drawComplexControl(ComplexControl control, const QStyleOptionComplex* option, QPainter* painter,
                            const QWidget* widget) const override {
        const Unfocused unfocused(option, widget);
        QProxyStyle::drawComplexControl(control, option, painter, widget);
    }

private:
    // The option's focus taken off while it is drawn (an option of any kind, so in place), then put back.
    class Unfocused {
    public:
        Unfocused(const QStyleOption* option, const QWidget* widget)
            : option_(stripsFocus(widget) ? const_cast<QStyleOption*>(option) : nullptr),
              had_(option_ && option_->state.testFlag(QStyle::State_HasFocus)) {
            if (had_) option_->state &= ~QStyle::State_HasFocus;
        }
        ~Unfocused() {
            if (had_) option_->state |= QStyle::State_HasFocus;
        }
        Unfocused(const Unfocused&) = delete;
        Unfocused& operator=(const Unfocused&) = delete;

    private:
        QStyleOption* option_;
        bool had_;
    };
};

}  // namespace

QColor surface() { return QColor::fromRgbF(1, 1, 1, 0.045f); }
QColor hairline() { return QColor::fromRgbF(1, 1, 1, 0.08f); }
QColor live() { return QColor(255, 69, 58); }
QColor black() { return QColor(255, 159, 10); }
QColor layerBackground() { return QColor(10, 132, 255); }
QColor layerMedia() { return QColor(64, 200, 224); }
QColor layerOverlay() { return QColor(191, 90, 242); }
QColor layerAudio() { return QColor(255, 55, 95); }
QColor yellow() { return QColor(255, 214, 10); }
QColor orange() { return black(); }
QColor windowBackground() { return QColor(30, 30, 32); }
QColor secondaryText() { return QColor::fromRgbF(235 / 255.0f, 235 / 255.0f, 245 / 255.0f, 0.6f); }
// Dimmer than the secondary text, yet 4.5:1 on the window and on a surface box: it carries state ("OFFLINE").
QColor tertiaryText() { return QColor::fromRgbF(235 / 255.0f, 235 / 255.0f, 245 / 255.0f, 0.55f); }
QColor separator() { return QColor::fromRgbF(1, 1, 1, 0.12f); }

QFont monoCaption() {
    QFont f(QStringLiteral("DejaVu Sans Mono"));
    f.setStyleHint(QFont::Monospace);
    f.setPixelSize(10);
    return f;
}

QString styleSheet() {
    return QStringLiteral(
        "QMainWindow, QDialog { background: #1e1e20; }"
        "QSplitter::handle { background: rgba(255,255,255,0.12); }"
        // The menu bar's current menu shows after Alt or F10 too, not only while the menu is open.
        "QMenuBar::item { padding: 3px 8px; background: transparent; }"
        "QMenuBar::item:selected { background: #0a84ff; color: white; border-radius: 4px; }"
        // The style draws a disabled item in the enabled text colour of an enabled menu.
        "QMenu::item:disabled { color: #6e6e73; }"
        "QToolTip { color: #f0f0f0; background: #2c2c2e; border: 1px solid rgba(255,255,255,0.12); }");
}

QString glassButtonStyle(const QColor& tint, int radius, int fontPixels) {
    auto rgba = [&](double alpha) {
        return QStringLiteral("rgba(%1,%2,%3,%4)").arg(tint.red()).arg(tint.green()).arg(tint.blue()).arg(alpha);
    };
    return QStringLiteral(
               "QPushButton { background: %1; border: 1px solid %2; border-radius: %5px; color: %6;"
               " font-size: %7px; font-weight: 500; padding: 0 11px; }"
               "QPushButton:hover { background: %3; }"
               "QPushButton:pressed { background: %4; }"
               "QPushButton:disabled { background: rgba(255,255,255,0.04); border-color: rgba(255,255,255,0.06);"
               " color: rgba(235,235,245,0.3); }")
        .arg(rgba(0.12), rgba(0.28), rgba(0.18), rgba(0.3))
        .arg(radius)
        .arg(tint.name())
        .arg(fontPixels);
}

void apply(QApplication& app) {
    app.setStyle(new OneFocusMark(QStyleFactory::create(QStringLiteral("Fusion"))));
    FocusRing::installInEveryWindow();
    QPalette p;
    const QColor text(235, 235, 240), dim(140, 140, 148);
    p.setColor(QPalette::Window, windowBackground());
    p.setColor(QPalette::WindowText, text);
    p.setColor(QPalette::Base, QColor(24, 24, 26));
    p.setColor(QPalette::AlternateBase, QColor(40, 40, 43));
    p.setColor(QPalette::Text, text);
    p.setColor(QPalette::Button, QColor(50, 50, 54));
    p.setColor(QPalette::ButtonText, text);
    p.setColor(QPalette::BrightText, Qt::white);
    p.setColor(QPalette::Highlight, QColor(10, 132, 255));
    p.setColor(QPalette::HighlightedText, Qt::white);
    p.setColor(QPalette::ToolTipBase, QColor(44, 44, 46));
    p.setColor(QPalette::ToolTipText, text);
    p.setColor(QPalette::PlaceholderText, dim);
    p.setColor(QPalette::Disabled, QPalette::Text, dim);
    p.setColor(QPalette::Disabled, QPalette::ButtonText, dim);
    p.setColor(QPalette::Disabled, QPalette::WindowText, dim);
    app.setPalette(p);
    app.setStyleSheet(styleSheet());
}

QFont sized(QFont font, int pixels, QFont::Weight weight) {
    font.setPixelSize(pixels);
    font.setWeight(weight);
    return font;
}

void colourText(QWidget* widget, const QColor& colour) {
    QPalette pal = widget->palette();
    pal.setColor(QPalette::WindowText, colour);
    widget->setPalette(pal);
    // Under the application's style sheet a palette set after the widget was polished is replaced by the one
    // it had then: the colour goes in the widget's own sheet too, unless the widget has a sheet of its own.
    const QString sheet = widget->styleSheet();
    if (!sheet.isEmpty() && !widget->property("colourTextSheet").toBool()) return;
    widget->setProperty("colourTextSheet", true);
    widget->setStyleSheet(QStringLiteral("color: rgba(%1, %2, %3, %4);")
                              .arg(colour.red())
                              .arg(colour.green())
                              .arg(colour.blue())
                              .arg(colour.alpha()));
}

}  // namespace ombry::ui::theme
