#pragma once
// epoxy before any Qt header that pulls in the system GL header.
#include <epoxy/gl.h>

#include <cstdint>
#include <cstdio>
#include <memory>

#include "Render/DisplayOutputs.hpp"
#include "Render/StageViewTarget.hpp"
#include "Ui/Qt/StageWindow.hpp"

namespace ombry {
class NativeStageRenderer;
class StageCompositor;
}

namespace ombry::ui {

class QtGpuContext;
class QtScreenProvider;

// A borderless, always-on-top window covering one screen and showing the program, square-cornered: a stage
// window (the frame loop draws and swaps it).
class DisplayOutputWindow final : public StageWindow {
public:
    // `compositorContext` must outlive the window.
    DisplayOutputWindow(QScreen* screen, QtGpuContext& compositorContext);
    ~DisplayOutputWindow() override;

    // Shows the window over `frame`; false when it cannot be made.
    bool start(const DisplayRect& frame);

    // What the renderer presents into: held strongly here, weakly by the renderer.
    std::shared_ptr<StageViewTarget> target() const;

private:
    class Target;
    void present(StageCompositor& compositor);

    std::shared_ptr<Target> target_;
    FILE* frameLog_ = nullptr;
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
