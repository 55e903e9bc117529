#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

namespace ombry {

// An OpenGL 3.3 core context that the compositor draws with. Every GL call, and the destruction of every
// GL object, happens on the thread where the context is current (the main thread in the application).
class GpuContext {
public:
    virtual ~GpuContext() = default;
    // Makes the context current on the calling thread; false when the driver refuses.
    virtual bool makeCurrent() = 0;
    // Releases it from the calling thread.
    virtual void doneCurrent() = 0;
    // "llvmpipe (LLVM 15.0.6, 256 bits)": the driver's renderer string, for the log.
    virtual std::string renderer() const = 0;

    // How often a context was made current on a thread other than the one that made it, in this process.
    // One thread owns GL: two contexts of one share group current on two threads crash inside Mesa, so any
    // count above zero is a fault (logged once when it first happens).
    static uint64_t foreignCurrents();

protected:
    // Every makeCurrent() calls it before making the context current.
    void noteCurrent() const;

private:
    std::thread::id owner_ = std::this_thread::get_id();
};

// Failure to create a context, with the reason in words.
struct GpuContextResult {
    std::unique_ptr<GpuContext> context;
    std::string error;
};

// A context without any window (EGL surfaceless, Mesa), for headless runs and tests. Returns it current.
GpuContextResult makeHeadlessGpuContext();

}  // namespace ombry
