#include "Render/SlotMedia.hpp"

#include <string>

#include "Engine/Model/Issues.hpp"
#include "Render/Audio/MeterEngine.hpp"

namespace ombry {

MediaAttachment::MediaAttachment(media::MediaPlayer& player, MeterEngine* meters, std::shared_ptr<AudioTapNode> tap)
    : player_(player), meters_(tap ? meters : nullptr), tap_(std::move(tap)) {
    if (meters_) meters_->registerTap(tap_);
}

MediaAttachment::~MediaAttachment() {
    for (auto observer : observers_) player_.removeObserver(observer);
    player_.onEndOfItem = nullptr;
    // A tap left registered would keep the meter showing a clip that is gone.
    if (meters_) meters_->unregisterTap(tap_.get());
}

void MediaAttachment::onEndOfItem(std::function<void()> fn) { player_.onEndOfItem = std::move(fn); }

void MediaAttachment::atTime(double time, std::function<void()> fn) {
    observers_.push_back(player_.addBoundaryObserver({time}, std::move(fn)));
}

void MediaAttachment::every(double interval, std::function<void(double)> fn) {
    observers_.push_back(player_.addPeriodicObserver(interval, std::move(fn)));
}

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
