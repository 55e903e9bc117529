#pragma once
// Keys that close a window, and what a screen reader sees of the application's windows beyond Qt's defaults: the open popovers among the
// application's windows (Qt leaves every popup top level out), and the settings and properties windows
// as windows with their titles rather than plain panes.
#include <QString>

#include <functional>

class QAbstractButton;
class QAbstractItemView;
class QAbstractSlider;
class QWidget;

namespace ombry::ui {

// Installs the accessibility factory; called once, before anything is asked of the accessibility tree.
void installAccessibility();

// Marks a top-level widget as a window a screen reader announces by its title.
void exposeAsWindow(QWidget* window);

// Marks a widget as an alert: a screen reader announces it as it appears (an issue banner).
void exposeAsAlert(QWidget* widget);
// Marks a checkable button as one choice of several: a radio button, or the tab of a page.
void exposeAsChoice(QAbstractButton* button, bool pageTab = false);
// Marks a one-column list as rows a screen reader reads, each of which has the keyboard only while the list
// has it and the row is its current one.
void exposeAsRowList(QAbstractItemView* view);
// Tells a screen reader that the alert, already shown, shows something new (a first show tells it itself).
void announceAlert(QWidget* widget);

// A slider's value as a person reads it: the value in its unit is the raw position times `perStep` (which
// may change, as a clip's length does), and `text` words it ("-12.0 dB", "65.0 seconds").
struct SpokenValue {
    std::function<double()> perStep;
    std::function<QString(double)> text;
};
void speakValue(QAbstractSlider* slider, SpokenValue value);

// Escape and Ctrl+W close the window, as they close a desktop's settings and property windows.
void closeOnEscape(QWidget* window);

}  // namespace ombry::ui
