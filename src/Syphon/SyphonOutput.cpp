#include "Syphon/SyphonOutput.hpp"

#include <cstring>

#include "Engine/Model/Issues.hpp"
#include "Platform/Gpu/GlObjects.hpp"
#include "Platform/Gpu/GpuContext.hpp"
#include "Platform/Gpu/Readback.hpp"
#include "Platform/MainQueue.hpp"

namespace ombry {

namespace {
// Soon after the copy was queued: a 1080p copy on a software driver takes a few milliseconds.
constexpr double readbackPollInterval = 0.004;

void publishWhole(SyphonServer& server, const SyphonFrame& frame) {
    server.publishFrame(frame, {0, 0, frame.width, frame.height}, true);
}
}  // namespace

SyphonOutput::SyphonOutput(const std::string& name, GpuContext* context)
    : server_(SyphonServer::create(name)), context_(context) {
    if (server_) {
        IssueLog::shared().resolve(IssueCode::syphonFailed);
        Diag::note("OUT", "Syphon server started as " + name);
    } else {
        IssueLog::shared().report(IssueCode::syphonFailed, std::nullopt, std::nullopt, true);
    }
}

SyphonOutput::~SyphonOutput() {
    self_.reset();
    // The pixel buffers and fences belong to the compositor's context.
    if (readback_ && context_) context_->makeCurrent();
    readback_.reset();
    if (server_) server_->stop();
}

void SyphonOutput::deliverFinished(bool wait) {
    if (!readback_) return;
    readback_->poll(
        [&](const ReadbackFrame& f) {
            // The copy is top row first; clients take the bottom row first.
            server_->publishFrameWith(f.width, f.height, true, [&](uint8_t* dst, int bytesPerRow) {
                const size_t row = size_t(f.width) * 4;
                for (int y = 0; y < f.height; ++y)
                    std::memcpy(dst + size_t(y) * size_t(bytesPerRow),
                                f.pixels + size_t(f.height - 1 - y) * size_t(f.stride), row);
            });
            ++published_;
        },
        wait);
}

void SyphonOutput::publish(const GpuRenderTarget& stage) {
    if (!server_ || !stage) return;
    if (!readback_) readback_ = std::make_unique<GpuReadback>();
    deliverFinished(false);
    if (readback_->request(stage)) schedulePoll();
}

void SyphonOutput::schedulePoll() {
    // Without a later tick (the stage stopped, the loop paused) the last copy still goes out, on the frame
    // loop's thread.
    if (pollScheduled_ || !context_ || !hasMainQueue()) return;
    pollScheduled_ = true;
    mainQueue().postAfter(readbackPollInterval, [weak = std::weak_ptr<SyphonOutput*>(self_)] {
        auto self = weak.lock();
        if (!self) return;
        SyphonOutput& out = **self;
        out.pollScheduled_ = false;
        if (!out.readback_ || out.readback_->pending() == 0 || !out.context_->makeCurrent()) return;
        out.deliverFinished(false);
        if (out.readback_->pending() > 0) out.schedulePoll();
    });
}

void SyphonOutput::flush() { deliverFinished(true); }

uint64_t SyphonOutput::framesPublished() const { return published_; }

void SyphonOutput::publish(const SyphonFrame& frame) const {
    if (server_) publishWhole(*server_, frame);
}

std::function<void(const SyphonFrame&)> SyphonOutput::consumer() const {
    return [weak = std::weak_ptr<SyphonServer>(server_)](const SyphonFrame& frame) {
        if (auto server = weak.lock()) publishWhole(*server, frame);
    };
}

}  // namespace ombry
