#pragma once
// epoxy before any Qt header that pulls in the system GL header.
#include <epoxy/gl.h>

#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QSurfaceFormat>
#include <QWindow>

#include <memory>
#include <string>

#include "Platform/Gpu/GpuContext.hpp"

namespace ombry::ui {

// GL 3.3 core, opaque, and a swap that never waits for the vertical blank: the frame loop swaps every
// window itself. The compositor's context and every window it draws into use it, so that the one context
// can be made current on each of them.
QSurfaceFormat stageSurfaceFormat();

// Before the QApplication is made: the stage format becomes the default, GL on X goes through EGL, and
// all GL widgets share one group of objects, so the preview and the display windows sample the
// compositor's stage texture; a native window (the preview's) turns its ancestors native, not its siblings.
void prepareApplicationGl();

// The compositor's context: a QOpenGLContext on an offscreen surface, in the application's share group.
// The frame loop draws into the stage views' windows with it too, so no other thread ever draws with a
// context of the group while it does, and every change to a window happens between two of its swaps.
// Main thread only.
class QtGpuContext final : public GpuContext {
public:
    // Needs the QGuiApplication; returns the context current, or the reason it cannot be made.
    static GpuContextResult create();
    ~QtGpuContext() override;

    // True at once while it is current on one of the windows (between beginWindow() and endWindow()).
    bool makeCurrent() override;
    void doneCurrent() override;
    // Makes the context current on `window`, whose default framebuffer is then drawn into; false when the
    // window has no native surface (not yet made, or destroyed) or the driver refuses. Then endWindow().
    bool beginWindow(QWindow* window);
    // Swaps `window` when asked, and puts the context back on its offscreen surface.
    void endWindow(QWindow* window, bool swap);
    std::string renderer() const override { return renderer_; }
    QOpenGLContext* context() const { return context_.get(); }

private:
    QtGpuContext() = default;
    std::unique_ptr<QOffscreenSurface> surface_;
    std::unique_ptr<QOpenGLContext> context_;
    std::string renderer_;
};

}  // namespace ombry::ui
