#pragma once
#include <functional>
#include <memory>
#include <optional>

#include "Platform/NetLoop.hpp"

namespace ombry {

// A deadline on one timer, armed once and moved on lazily: moving it later costs nothing, and a timer that
// fires before the deadline is armed again for what is left; only an earlier deadline re-arms it at once. A
// busy connection sets its deadlines for every request and write without touching the timer each time.
class Deadline {
public:
    Deadline(net::NetTimers& timers, const net::Strand& strand) : timers_(timers), timer_(timers.make(strand)) {}
    // `expired` runs on the strand once a set deadline has passed, while `owner` (which holds this) lives.
    void bind(std::weak_ptr<void> owner, std::function<void()> expired) {
        owner_ = std::move(owner);
        expired_ = std::move(expired);
    }
    void setIn(double seconds) { setAt(timers_.now() + seconds); }
    void setAt(double at) {
        at_ = at;
        if (!armed_ || at < due_) arm(at - timers_.now());
    }
    // Nothing is due; the timer, when it fires, finds nothing to do.
    void clear() { at_.reset(); }
    void cancel() {
        at_.reset();
        armed_ = false;
        timer_->cancel();
    }

private:
    void arm(double seconds) {
        armed_ = true;
        due_ = timers_.now() + seconds;
        timer_->arm(std::max(seconds, 0.0), [this, owner = owner_] {
            const auto alive = owner.lock();
            if (!alive) return;
            armed_ = false;
            if (!at_) return;
            const double left = *at_ - timers_.now();
            if (left > 0) return arm(left);
            at_.reset();
            expired_();
        });
    }

    net::NetTimers& timers_;
    std::unique_ptr<net::NetTimer> timer_;
    std::weak_ptr<void> owner_;
    std::function<void()> expired_;
    std::optional<double> at_;
    bool armed_ = false;
    double due_ = 0;  // when the armed timer fires
};

}  // namespace ombry
