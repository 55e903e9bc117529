#pragma once
// epoxy before any Qt header that pulls in the system GL header.
#include <epoxy/gl.h>

#include <QWindow>

#include <cstdint>
#include <functional>

#include "Render/NativeStageView.hpp"
#include "Render/StageCompositor.hpp"

namespace ombry::ui {

class QtGpuContext;

// A window that the frame loop draws the composed stage into with the compositor's own context and swaps on
// the main thread, where every change to the window happens too, so nothing changes the window under a swap.
// The swap never waits for the vertical blank: the frame loop is never held by a screen. Its drawable follows
// its size and its screen's scale. The program's display windows and the preview's view are both one.
class StageWindow : public QWindow {
public:
    StageDrawable drawable() const { return drawable_; }
    uint64_t framesShown() const { return shown_; }
    uint64_t swaps() const { return swaps_; }
    // Runs right before each swap, with the frame drawn; for tests.
    void setBeforeSwap(std::function<void()> hook) { beforeSwap_ = std::move(hook); }

protected:
    // `context` is the compositor's (null: nothing is ever drawn); it must outlive the window.
    explicit StageWindow(QtGpuContext* context, QWindow* parent = nullptr);

    // Draws the stage with its corners rounded by `cornerRadius` points, then `over` (into the same
    // surface), and swaps. False, with nothing drawn, when the window has no surface to draw into.
    bool presentStage(StageCompositor& compositor, double cornerRadius,
                      const std::function<void(const PresentSurface&)>& over = {});
    void updateDrawable();
    void resizeEvent(QResizeEvent* event) override;
    bool event(QEvent* event) override;

private:
    QtGpuContext* context_;
    StageDrawable drawable_;
    std::function<void()> beforeSwap_;
    uint64_t shown_ = 0, swaps_ = 0;
};

}  // namespace ombry::ui
