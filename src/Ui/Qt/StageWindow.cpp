/*
 * Gives the stage window an OpenGL surface in the compositor's format and recomputes its drawable
 * when its size, screen or visibility changes. presentStage draws one frame between the context's
 * beginWindow and endWindow: first the compositor, then the optional overlay, then the test hook,
 * all into the window's default framebuffer.
 */
#include "Ui/Qt/StageWindow.hpp"

#include <QEvent>

#include "Ui/Qt/QtGpu.hpp"

namespace ombry::ui {

StageWindow::StageWindow(QtGpuContext* context, QWindow* parent) : QWindow(parent), context_(context) {
    setSurfaceType(QSurface::OpenGLSurface);
    // The compositor's format, so that its context can draw into this window.
    setFormat(stageSurfaceFormat());
}

void StageWindow::updateDrawable() { drawable_ = stageDrawableSize(width(), height(), devicePixelRatio(), drawable_); }

void StageWindow::resizeEvent(QResizeEvent*) { updateDrawable(); }

bool StageWindow::event(QEvent* e) {
    // A move to another screen can change devicePixelRatio without any resize, so the drawable is
    // also recomputed then and when the window is shown.
    if (e->type() == QEvent::ScreenChangeInternal || e->type() == QEvent::Show) updateDrawable();
    return QWindow::event(e);
}

bool StageWindow::presentStage(StageCompositor& compositor, double cornerRadius,
                               const std::function<void(const PresentSurface&)>& over) {
    if (!context_ || !context_->beginWindow(this)) return false;
    const PresentSurface surface{context_->context()->defaultFramebufferObject(), drawable_.width, drawable_.height,
                                 drawable_.contentsScale};
    compositor.present(surface, cornerRadius);
    if (over) over(surface);
    if (beforeSwap_) beforeSwap_();
    context_->endWindow(this, true);
    ++swaps_;
    ++shown_;
    return true;
}

}  // namespace ombry::ui
