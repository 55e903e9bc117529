#pragma once
// What a view of the main window is made with: the state and the application's services, handed down by the
// shell that makes the columns and windows.
#include <QWidget>

#include <functional>

#include "Ui/Program/ProgramPreview.hpp"

namespace ombry::ui {

class Preferences;
class DialogService;
class WindowRegistry;
class PointerState;
class FileReveal;
class UpdateControls;

// What a view of the main window is made with.
struct ViewContext {
    AppState& state;
    StateSignals& stateSignals;
    Preferences& preferences;
    DialogService& dialogs;
    WindowRegistry& windows;
    PointerState& pointer;
    // The program picture (the GL stage view in the application, none in widget tests).
    ProgramPreview::PictureFactory picture;
    // Shows files in the file manager; none does nothing.
    FileReveal* reveal = nullptr;
    // "Check for Updates…" of the settings and the menus; none: no updater.
    UpdateControls* updates = nullptr;
};

}  // namespace ombry::ui
