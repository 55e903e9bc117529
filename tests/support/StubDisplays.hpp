#pragma once
// Screens and program windows for tests of the state's display outputs without any real window.
#include <functional>
#include <memory>
#include <vector>

#include "Render/DisplayOutputs.hpp"

namespace ombry::test {

// A primary screen (id 1, "Built-in", 1920×1080) and a second one (id 2, "Projector") to its right.
struct TwoScreens final : ScreenProvider {
    explicit TwoScreens(int projectorWidth = 3840, int projectorHeight = 2160)
        : projector{1920, 0, projectorWidth, projectorHeight} {}
    DisplayRect projector;
    std::vector<DisplayScreen> screens() const override {
        return {{1, "Built-in", {0, 0, 1920, 1080}, 1, true}, {2, "Projector", projector, 1, false}};
    }
};

// A program window that only keeps its frame, and has shown a frame unless told it never does (an opening
// that never got so far).
struct StubWindow final : DisplayWindow {
    DisplayRect at;
    uint64_t shown = 1;
    DisplayRect frame() const override { return at; }
    void setFrame(const DisplayRect& f) override { at = f; }
    void close() override {}
    uint64_t framesShown() const override { return shown; }
};
struct StubWindows final : DisplayWindowFactory {
    bool showFrames = true;
    // Runs as each window is made: where a process that dies making it would stop.
    std::function<void(const DisplayScreen&)> making;
    std::unique_ptr<DisplayWindow> create(const DisplayScreen& screen) override {
        if (making) making(screen);
        auto w = std::make_unique<StubWindow>();
        w->shown = showFrames ? 1 : 0;
        return w;
    }
};

}  // namespace ombry::test
