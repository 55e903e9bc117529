#pragma once
// Holds every probe of one file before it opens it, as an open or read blocked in the kernel (a stalled
// network share) would: no interrupt reaches it. Tells of each arrival; lets them all go when released.
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>

#include "Platform/Media/MediaAsset.hpp"
#include "support/TimeScale.hpp"

namespace ombry::test {

class HeldOpen {
public:
    explicit HeldOpen(std::string path) : state_(std::make_shared<State>()) {
        media::MediaAsset::setBeforeOpen([state = state_, path = std::move(path)](const std::string& p) {
            if (p != path) return;
            std::unique_lock lock(state->mutex);
            ++state->arrived;
            state->changed.notify_all();
            state->changed.wait(lock, [&] { return state->released; });
        });
    }
    ~HeldOpen() {
        release();
        media::MediaAsset::setBeforeOpen(nullptr);
    }
    HeldOpen(const HeldOpen&) = delete;
    HeldOpen& operator=(const HeldOpen&) = delete;

    // Waits (real time) until `n` probes have arrived in all.
    bool arrived(int n) {
        std::unique_lock lock(state_->mutex);
        return state_->changed.wait_for(lock, std::chrono::duration<double>(10 * timeScale),
                                        [&] { return state_->arrived >= n; });
    }
    int arrivals() {
        std::lock_guard lock(state_->mutex);
        return state_->arrived;
    }
    void release() {
        std::lock_guard lock(state_->mutex);
        state_->released = true;
        state_->changed.notify_all();
    }

private:
    struct State {
        std::mutex mutex;
        std::condition_variable changed;
        int arrived = 0;
        bool released = false;
    };
    std::shared_ptr<State> state_;  // the hook's own: a held probe may outlive this
};

}  // namespace ombry::test
