#pragma once
#include <functional>
#include <memory>
#include <string>

#include "Syphon/SyphonServer.hpp"

namespace ombry {

class GpuContext;
class GpuReadback;
class GpuRenderTarget;

// The program's frame-sharing output: one server, created when the output is switched on and stopped when
// it is switched off (destroyed). Made on the main thread.
class SyphonOutput {
public:
    // The key under which the renderer calls the consumer.
    static constexpr const char* consumerKey = "syphon";

    // Starts the server; on success resolves "OUT-02" and notes the start, on failure reports "OUT-02" and
    // leaves `server()` null (frames are then ignored). `context` is the compositor's (null for frames in
    // memory only); it must outlive the output.
    explicit SyphonOutput(const std::string& name, GpuContext* context = nullptr);
    // On the GPU context's thread when frames came from the GPU (its copies are GL objects).
    ~SyphonOutput();
    SyphonOutput(const SyphonOutput&) = delete;
    SyphonOutput& operator=(const SyphonOutput&) = delete;

    const std::shared_ptr<SyphonServer>& server() const { return server_; }

    // The renderer's consumer body: first hands the copies the GPU has finished (a tick ago) to the clients,
    // then queues an asynchronous copy of this tick's stage into a pixel buffer. Never waits for the GPU; a
    // copy that finds every buffer busy is dropped. Frame loop thread, compositor's context current: one
    // thread owns GL, so no other thread touches a context of the compositor's share group.
    void publish(const GpuRenderTarget& stage);
    // Waits until the copies queued so far have reached the clients (when switching off, and in tests).
    // Frame loop thread, context current.
    void flush();
    // Frames from the GPU that reached the surface so far.
    uint64_t framesPublished() const;

    // Publishes one composed frame held in memory (the whole frame, flipped as clients expect).
    void publish(const SyphonFrame& frame) const;
    // The composite consumer: callable from any thread, also after the output is gone (then it does nothing).
    std::function<void(const SyphonFrame&)> consumer() const;

private:
    std::shared_ptr<SyphonServer> server_;
    GpuContext* context_ = nullptr;
    std::unique_ptr<GpuReadback> readback_;
    uint64_t published_ = 0;
    bool pollScheduled_ = false;
    std::shared_ptr<SyphonOutput*> self_ = std::make_shared<SyphonOutput*>(this);

    void deliverFinished(bool wait);
    void schedulePoll();
};

}  // namespace ombry
