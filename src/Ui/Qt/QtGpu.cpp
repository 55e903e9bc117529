#include "Ui/Qt/QtGpu.hpp"

#include <QGuiApplication>

#include <epoxy/gl.h>

namespace ombry::ui {

QSurfaceFormat stageSurfaceFormat() {
    QSurfaceFormat f;
    f.setRenderableType(QSurfaceFormat::OpenGL);
    f.setVersion(3, 3);
    f.setProfile(QSurfaceFormat::CoreProfile);
    // Opaque, in the depth of the windows around: X composites a child of another depth into its parent
    // off screen on every swap, and never reports it as hidden under other windows.
    f.setAlphaBufferSize(0);
    f.setDepthBufferSize(0);
    f.setStencilBufferSize(0);
    f.setSwapBehavior(QSurfaceFormat::DoubleBuffer);
    f.setSwapInterval(0);
    return f;
}

void prepareApplicationGl() {
    // GLX cannot share objects between contexts on different X screens, so a window on a second screen
    // could not sample the stage texture; EGL shares across the whole X display.
    if (qEnvironmentVariableIsEmpty("QT_XCB_GL_INTEGRATION")) qputenv("QT_XCB_GL_INTEGRATION", "xcb_egl");
    QSurfaceFormat::setDefaultFormat(stageSurfaceFormat());
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    // The preview's native window needs native ancestors for its clipping, not native siblings: every
    // native window of the main window costs round trips to the X server on each resize and expose.
    QCoreApplication::setAttribute(Qt::AA_DontCreateNativeWidgetSiblings);
}

GpuContextResult QtGpuContext::create() {
    GpuContextResult result;
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        result.error = "no GUI application";
        return result;
    }
    std::unique_ptr<QtGpuContext> c(new QtGpuContext());
    c->context_ = std::make_unique<QOpenGLContext>();
    c->context_->setFormat(stageSurfaceFormat());
    c->context_->setShareContext(QOpenGLContext::globalShareContext());
    if (!c->context_->create()) {
        result.error = "the OpenGL context cannot be created";
        return result;
    }
    const QSurfaceFormat got = c->context_->format();
    if (got.majorVersion() * 10 + got.minorVersion() < 33) {
        result.error = "OpenGL 3.3 is not available";
        return result;
    }
    c->surface_ = std::make_unique<QOffscreenSurface>();
    c->surface_->setFormat(c->context_->format());
    c->surface_->create();
    if (!c->surface_->isValid() || !c->makeCurrent()) {
        result.error = "the OpenGL context cannot be made current";
        return result;
    }
    if (const auto* r = reinterpret_cast<const char*>(glGetString(GL_RENDERER))) c->renderer_ = r;
    result.context = std::move(c);
    return result;
}

QtGpuContext::~QtGpuContext() {
    if (context_ && QOpenGLContext::currentContext() == context_.get()) context_->doneCurrent();
}

bool QtGpuContext::makeCurrent() {
    noteCurrent();
    if (QOpenGLContext::currentContext() == context_.get() && context_->surface()) return true;
    return context_->makeCurrent(surface_.get());
}

bool QtGpuContext::beginWindow(QWindow* window) {
    if (!window || !window->handle()) return false;
    noteCurrent();
    if (context_->makeCurrent(window)) return true;
    context_->makeCurrent(surface_.get());
    return false;
}

void QtGpuContext::endWindow(QWindow* window, bool swap) {
    if (swap && QOpenGLContext::currentContext() == context_.get() && context_->surface() == window)
        context_->swapBuffers(window);
    context_->makeCurrent(surface_.get());
}

void QtGpuContext::doneCurrent() {
    if (QOpenGLContext::currentContext() == context_.get()) context_->doneCurrent();
}

}  // namespace ombry::ui
