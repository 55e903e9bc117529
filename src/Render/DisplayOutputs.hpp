#pragma once
// Program output on whole screens: the list of connected displays, one borderless always-on-top window
// per chosen display, and the clean-up after screens come and go.
//
// The manager knows screens and windows only through two seams: a ScreenProvider (the toolkit's screens
// in the application, a fake in tests) and a DisplayWindowFactory (the toolkit's program windows, which
// show the renderer's frames). Main thread only.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Platform/MainQueue.hpp"

namespace ombry {

using DisplayId = uint32_t;

// A rectangle of the virtual desktop, in device-independent pixels (points).
struct DisplayRect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    bool operator==(const DisplayRect&) const = default;
};

// One connected screen as the platform reports it.
struct DisplayScreen {
    std::optional<DisplayId> id;  // none: the screen cannot be told apart and is not offered
    std::string name;
    DisplayRect frame;
    double scale = 1;  // device pixels per point
    bool primary = false;
};

// What tells a screen apart from one run of the process to the next (display ids are the process's own, in
// the order its screens came up): the connector it hangs on, its make, model and serial, and where it lies.
struct ScreenIdentity {
    std::string connector;
    std::string model;  // empty where the screen does not say
    DisplayRect frame;
    bool operator==(const ScreenIdentity&) const = default;
};

// The screen among `screens` that a recorded identity names: the one on the same connector with the same
// model (of several such, the one at the same place and size); else, for a known model, the one of that
// model at the same place, or the only one of that model.
// None when no screen, or more than one, fits: a program window never goes to a screen it may not be meant for.
std::optional<DisplayId> findScreen(const ScreenIdentity& recorded,
                                    const std::vector<std::pair<DisplayId, ScreenIdentity>>& screens);

// The platform's screens.
class ScreenProvider {
public:
    virtual ~ScreenProvider() = default;
    // The connected screens, in the system's order.
    virtual std::vector<DisplayScreen> screens() const = 0;
    // The identity of one of them; by default its name as the connector, no model.
    virtual ScreenIdentity identity(const DisplayScreen& screen) const { return {screen.name, {}, screen.frame}; }
    // Called on the main thread whenever a screen is added, removed or changes geometry; set by its user.
    std::function<void()> onScreensChanged;
};

// One open program window covering a screen. Destroying it closes it.
class DisplayWindow {
public:
    virtual ~DisplayWindow() = default;
    virtual DisplayRect frame() const = 0;
    // Moves and resizes the window, showing the change at once.
    virtual void setFrame(const DisplayRect& frame) = 0;
    // Stops presenting into it (its view leaves the renderer) and hides it.
    virtual void close() = 0;
    // Frames presented into it so far.
    virtual uint64_t framesShown() const = 0;
};

class DisplayWindowFactory {
public:
    virtual ~DisplayWindowFactory() = default;
    // A shown, frameless, always-on-top window covering `screen`, presenting the program; null when the
    // window or its drawing surface cannot be made.
    virtual std::unique_ptr<DisplayWindow> create(const DisplayScreen& screen) = 0;
};

class DisplayOutputManager {
public:
    struct DisplayInfo {
        DisplayId id = 0;
        std::string name;
        int width = 0;  // pixels: the frame in points times the scale, truncated
        int height = 0;
        bool isPrimary = false;
        bool operator==(const DisplayInfo&) const = default;
    };

    // How long a burst of screen changes is waited out before the windows are reconciled.
    static constexpr double reconcileDelay = 0.5;

    // The provider must outlive the manager.
    explicit DisplayOutputManager(ScreenProvider& screens);
    ~DisplayOutputManager();
    DisplayOutputManager(const DisplayOutputManager&) = delete;
    DisplayOutputManager& operator=(const DisplayOutputManager&) = delete;

    // What the windows show: the program renderer's window factory. Without one, opening reports
    // "DSP-01" under the display's name.
    void setWindowFactory(std::unique_ptr<DisplayWindowFactory> factory) { factory_ = std::move(factory); }

    std::vector<DisplayInfo> displays() const;
    // Opens the program window on the display unless one is open there already. Failures go to the issue
    // log as "DSP-01"; a successful opening resolves every "DSP-01" but those of reportNotReopened for
    // other screens.
    void open(DisplayId id);
    // Reports "DSP-01" under `name`, with `message`, for the output on `screen` that was not reopened:
    // only an opening on that same screen resolves it.
    void reportNotReopened(const ScreenIdentity& screen, const std::string& name, const std::string& message);
    void close(DisplayId id);

    // The displays that show the program output.
    std::vector<DisplayId> openDisplays() const;
    bool isOpen(DisplayId id) const { return windows_.count(id) > 0; }
    DisplayWindow* window(DisplayId id) const;
    // The identity of a connected display, and the connected display a recorded identity names.
    std::optional<ScreenIdentity> identity(DisplayId id) const;
    std::optional<DisplayId> find(const ScreenIdentity& recorded) const;
    bool screenChangePending() const { return screenChangePending_; }

    // Names of the displays whose program windows were closed because the display went away.
    std::function<void(const std::vector<std::string>& names)> onDisplaysLost;
    // After every reconciliation.
    std::function<void()> onDisplaysChanged;

private:
    std::optional<DisplayScreen> screen(DisplayId id) const;
    void screensChanged();
    void reconcile();

    ScreenProvider& screens_;
    std::unique_ptr<DisplayWindowFactory> factory_;
    std::map<DisplayId, std::unique_ptr<DisplayWindow>> windows_;
    std::map<DisplayId, std::string> names_;
    std::vector<std::pair<ScreenIdentity, std::string>> notReopened_;  // the screen and the subject
    bool screenChangePending_ = false;
    TaskHandle pending_;
};

}  // namespace ombry
