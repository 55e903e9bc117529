#include "Render/SlotMedia.hpp"

#include <string>

#include "Engine/Model/Issues.hpp"

namespace ombry {

void SlotMedia::pullFrame(StageCompositor& compositor, double hostTime) {
    if (!videoOutput || !player) return;
    auto frame = player->latestFrame(hostTime);
    if (!frame) return;
    if (frame.get() == lastFrame_ && frame->serial == lastSerial_) return;
    if (!loggedFrameSize) {
        loggedFrameSize = true;
        const int ms = playIssuedAt == 0 ? -1 : static_cast<int>((hostTime - playIssuedAt) * 1000.0);
        Diag::metric("REN", "frame1 " + std::to_string(frame->width) + "\u00d7" + std::to_string(frame->height) + " at " +
               std::to_string(ms) + "ms" + logLabel);
    }
    // A frame the GPU could not take now (busy or refused) is tried again on the next pull: a paused
    // clip gets no newer one, and would otherwise never show.
    auto made = compositor.makeVideoTexture(*frame);
    if (!made) return;
    lastFrame_ = frame.get();
    lastSerial_ = frame->serial;
    texture = std::move(made);
    ++framesDelivered;
}

}  // namespace ombry
