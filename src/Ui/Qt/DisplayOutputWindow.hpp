#pragma once
// epoxy before any Qt header that pulls in the system GL header.
#include <epoxy/gl.h>

#include <QWindow>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>

#include "Render/DisplayOutputs.hpp"
#include "Render/NativeStageView.hpp"
#include "Render/StageViewTarget.hpp"

namespace ombry {
class NativeStageRenderer;
class StageCompositor;
}

namespace ombry::ui {

class QtGpuContext;
class QtScreenProvider;

// A borderless, always-on-top window covering one screen and showing the program. The frame loop draws
// each composed frame into it with the compositor's own context and swaps it on the main thread, where
// every change to the window happens too, so nothing ever changes the window under a swap. The swap never
// waits for the vertical blank: the frame loop is never held by a screen.
class DisplayOutputWindow final : public QWindow {
public:
    // `compositorContext` must outlive the window.
    DisplayOutputWindow(QScreen* screen, QtGpuContext& compositorContext);
    ~DisplayOutputWindow() override;

    // Shows the window over `frame`; false when it cannot be made.
    bool start(const DisplayRect& frame);

    // What the renderer presents into: held strongly here, weakly by the renderer.
    std::shared_ptr<StageViewTarget> target() const;
    StageDrawable drawable() const { return drawable_; }
    uint64_t framesShown() const { return shown_; }
    uint64_t swaps() const { return swaps_; }

    // Runs right before each swap, with the frame drawn; for tests.
    void setBeforeSwap(std::function<void()> hook) { beforeSwap_ = std::move(hook); }

protected:
    void resizeEvent(QResizeEvent* event) override;
    bool event(QEvent* event) override;

private:
    class Target;
    void updateDrawable();
    void present(StageCompositor& compositor);

    QtGpuContext& compositorContext_;
    std::shared_ptr<Target> target_;
    StageDrawable drawable_;
    std::function<void()> beforeSwap_;
    FILE* frameLog_ = nullptr;
    uint64_t shown_ = 0, swaps_ = 0;
};

// Program windows for the display output manager: each registers its view with the renderer when it opens
// and leaves it when it closes.
class QtDisplayWindowFactory final : public DisplayWindowFactory {
public:
    // The renderer, context and screens must outlive the factory.
    QtDisplayWindowFactory(NativeStageRenderer& renderer, QtGpuContext& context, QtScreenProvider& screens);
    std::unique_ptr<DisplayWindow> create(const DisplayScreen& screen) override;

private:
    NativeStageRenderer& renderer_;
    QtGpuContext& context_;
    QtScreenProvider& screens_;
};

}  // namespace ombry::ui
