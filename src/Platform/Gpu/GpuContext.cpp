/*
 * Builds headless OpenGL 3.3 core contexts on Mesa's EGL surfaceless platform. It also counts,
 * across the process, each time a context is made current off the thread that created it.
 * makeHeadlessGpuContext gets the shared display, which is initialised once, and binds desktop GL.
 * It picks a config only when the driver can't make contexts without one, then creates the
 * context, makes it current and records the renderer string. The context object unbinds itself
 * before it is destroyed.
 */
#include "Platform/Gpu/GpuContext.hpp"

#include <epoxy/egl.h>
#include <epoxy/gl.h>

#include <atomic>
#include <mutex>

#include <fmt/format.h>

#include "Platform/Log.hpp"

namespace ombry {

namespace {
// Shared by all contexts; relaxed order suffices because nothing else is ordered against this
// tally.
std::atomic<uint64_t> foreignCurrentCount{0};
}  // namespace

uint64_t GpuContext::foreignCurrents() { return foreignCurrentCount.load(std::memory_order_relaxed); }

void GpuContext::noteCurrent() const {
    // owner_ is the thread on which the context object was constructed.
    if (std::this_thread::get_id() == owner_) return;
    // Only the first foreign current logs, the one that finds the counter at zero; later ones just
    // count.
    if (foreignCurrentCount.fetch_add(1, std::memory_order_relaxed) == 0)
        logLine(LogLevel::error, "gpu", "a GL context was made current on a thread other than its own", false);
}

namespace {

// The surfaceless display is one per process; it is initialised once and never terminated, because
// terminating it would pull the ground from under every other context made on it.
EGLDisplay surfacelessDisplay(std::string& error) {
    static std::once_flag once;
    static EGLDisplay display = EGL_NO_DISPLAY;
    static std::string initError;
    // call_once makes concurrent first callers wait for a single initialisation. A failure is kept
    // as well, so later calls get the same error without trying again.
    std::call_once(once, [] {
        // Querying EGL_NO_DISPLAY asks about client extensions, which are available before any
        // display exists.
        if (!epoxy_has_egl_extension(EGL_NO_DISPLAY, "EGL_MESA_platform_surfaceless")) {
            initError = "the EGL driver has no surfaceless platform";
            return;
        }
        EGLDisplay d = eglGetPlatformDisplayEXT(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
        EGLint major = 0, minor = 0;
        if (d == EGL_NO_DISPLAY || !eglInitialize(d, &major, &minor)) {
            initError = fmt::format("EGL initialisation failed (0x{:x})", eglGetError());
            return;
        }
        display = d;
    });
    error = initError;
    return display;
}

// Key and value pairs ended by EGL_NONE: version 3.3, core profile.
const EGLint contextAttrs[] = {EGL_CONTEXT_MAJOR_VERSION,       3, EGL_CONTEXT_MINOR_VERSION, 3,
                               EGL_CONTEXT_OPENGL_PROFILE_MASK, EGL_CONTEXT_OPENGL_CORE_PROFILE_BIT,
                               EGL_NONE};

class EglSurfacelessContext final : public GpuContext {
public:
    EglSurfacelessContext(EGLDisplay display, EGLContext context) : display_(display), context_(context) {}
    ~EglSurfacelessContext() override {
        // A context still current when destroyed isn't freed until it is released, so it is
        // unbound first if this thread holds it.
        if (eglGetCurrentContext() == context_) eglMakeCurrent(display_, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
        eglDestroyContext(display_, context_);
    }
    bool makeCurrent() override {
        noteCurrent();
        // When the context is already current, the EGL call is skipped, but the foreign-thread
        // check above still runs.
        return eglGetCurrentContext() == context_ ||
               eglMakeCurrent(display_, EGL_NO_SURFACE, EGL_NO_SURFACE, context_) == EGL_TRUE;
    }
    void doneCurrent() override {
        if (eglGetCurrentContext() == context_) eglMakeCurrent(display_, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    }
    std::string renderer() const override { return renderer_; }
    void setRenderer(std::string r) { renderer_ = std::move(r); }

private:
    EGLDisplay display_;
    EGLContext context_;
    std::string renderer_;
};

}  // namespace

GpuContextResult makeHeadlessGpuContext() {
    GpuContextResult result;
    EGLDisplay display = surfacelessDisplay(result.error);
    if (display == EGL_NO_DISPLAY) return result;
    // eglBindAPI applies per thread, so it selects desktop GL for the eglCreateContext below on
    // this thread.
    if (!eglBindAPI(EGL_OPENGL_API)) {
        result.error = "the EGL driver has no desktop OpenGL";
        return result;
    }
    EGLConfig config = EGL_NO_CONFIG_KHR;
    // With EGL_KHR_no_config_context the context is made with EGL_NO_CONFIG_KHR; otherwise the
    // first config able to render OpenGL is taken.
    if (!epoxy_has_egl_extension(display, "EGL_KHR_no_config_context")) {
        const EGLint attrs[] = {EGL_RENDERABLE_TYPE, EGL_OPENGL_BIT, EGL_NONE};
        EGLint count = 0;
        if (!eglChooseConfig(display, attrs, &config, 1, &count) || count < 1) {
            result.error = "no EGL configuration for OpenGL";
            return result;
        }
    }
    EGLContext context = eglCreateContext(display, config, EGL_NO_CONTEXT, contextAttrs);
    if (context == EGL_NO_CONTEXT) {
        result.error = fmt::format("no OpenGL 3.3 core context (0x{:x})", eglGetError());
        return result;
    }
    auto ctx = std::make_unique<EglSurfacelessContext>(display, context);
    // On this failure ctx is destroyed on return, destroying the EGL context too, while the shared
    // display stays initialised.
    if (!ctx->makeCurrent()) {
        result.error = fmt::format("the OpenGL context cannot be made current (0x{:x})", eglGetError());
        return result;
    }
    // glGetString needs the current context made just above; it returns null on error, hence
    // "unknown".
    const auto* r = reinterpret_cast<const char*>(glGetString(GL_RENDERER));
    ctx->setRenderer(r ? r : "unknown");
    result.context = std::move(ctx);
    return result;
}

}  // namespace ombry
