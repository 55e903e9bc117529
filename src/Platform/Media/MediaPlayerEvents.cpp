/*
 * Runs the player's main-thread side: notices posted by the decode threads, and observers timed by
 * the player's clock. A worker posts at most one progress task at a time; onProgress then moves
 * the clock's end, answers readiness waiters, unfreezes the clock once the seek target's first
 * picture or sound is in, and completes seeks and prerolls. reschedule keeps one timer set for the
 * next boundary time or end, and onEvents fires what was passed since lastEval, then sets it
 * again. Each periodic observer has its own timer, restarted before its callback runs.
 */
#include "Platform/Media/MediaPlayerImpl.hpp"

#include <limits>

namespace ombry::media {

using namespace detail;

void MediaPlayer::Impl::postProgress(bool force) {
    // Posted under m: once stop() has set quit, nothing reaches the main queue (which may be gone).
    std::lock_guard lock(m);
    postProgressLocked(force);
}

void MediaPlayer::Impl::postProgressLocked(bool force) {
    // progressPosted is cleared by onProgress under m, so a notice raised after that clear always
    // posts a new task.
    if (quit || (progressPosted && !force)) return;
    progressPosted = true;
    // A task still queued after the player is gone finds the weak pointer empty and does nothing.
    std::weak_ptr<Impl> weak = weak_from_this();
    mainQueue().post([weak] {
        if (auto self = weak.lock()) self->onProgress();
    });
}

bool MediaPlayer::Impl::genReady(bool forPreroll) {
    // under m
    if (ready == Readiness::failed) return true;
    if (ready != Readiness::ready) return false;
    // A preroll needs two pictures in the ring (or the first one when the stream has already
    // ended); a seek needs only the first picture.
    const bool v = vIdx < 0 || videoEof || (forPreroll ? int(ring.size()) >= 2 || (videoFirst && videoEof) : videoFirst);
    // With a video stream, sound never holds readiness back.
    const bool a = vIdx >= 0 || aIdx < 0 || audioEof || audioFirst;
    return v && a;
}

void MediaPlayer::Impl::onProgress() {
    if (!owner) return;
    bool seekDone, prerollDone;
    Readiness r;
    {
        std::lock_guard lock(m);
        progressPosted = false;
        // Both are read under the same lock as `r`, so they agree with it.
        seekDone = genReady(false);
        prerollDone = genReady(true);
        r = ready;
    }
    if (r == Readiness::ready) {
        Timeline::State tl = timeline.read();
        const double end = rangeEnd();
        if (tl.end != end) {
            tl.end = end;
            timeline.write(tl);
            reschedule();  // an end learned while playing: the end notice and the boundaries move
        }
    }
    if (r != Readiness::unknown) {
        // Waiters added by a callback land in the cleared member, not in this pass.
        auto waiters = std::move(readyWaiters);
        readyWaiters.clear();
        for (auto& w : waiters) {
            w->timer.cancel();
            if (w->done) w->done(r);
        }
    }
    if (seekDone) {
        Timeline::State tl = timeline.read();
        if (tl.frozen) {
            tl.frozen = false;
            // lastEval moves to the anchor so that boundaries before the seek target do not fire.
            tl.anchorHost = startHost(tl.rate);
            timeline.write(tl);
            lastEval = tl.anchorMedia;
            reschedule();
            restartPeriodic();
        }
        auto done = std::move(seeks);
        seeks.clear();
        for (auto& s : done)
            if (s.done) s.done(true);
    }
    if (prerollDone) {
        auto done = std::move(prerolls);
        prerolls.clear();
        for (auto& s : done)
            if (s.done) s.done(true);
    }
}

// Next time (continuous) strictly after `after` at which playback passes `t`: every pass of a loop.
double MediaPlayer::Impl::nextOccurrence(const Timeline::State& tl, double t, double after) {
    const double len = tl.end - tl.loopStart;
    double occ = t;
    if (occ <= after && tl.loop && len > 0 && t >= tl.loopStart && t < tl.end)
        occ = t + std::ceil((after - t) / len + 1e-12) * len;
    // Without a loop, a time past the end never comes.
    if (occ <= after || (!tl.loop && occ > tl.end + kEps)) return std::numeric_limits<double>::infinity();
    return occ;
}

double MediaPlayer::Impl::nextBoundary(const Timeline::State& tl, double after) const {
    double best = std::numeric_limits<double>::infinity();
    for (auto& [id, b] : boundaries)
        for (double t : b.times) best = std::min(best, nextOccurrence(tl, t, after));
    return best;
}

void MediaPlayer::Impl::reschedule() {
    eventTimer.cancel();
    const Timeline::State tl = timeline.read();
    // A stopped or reversed clock schedules nothing.
    if (!tl.moving() || tl.rate < 0) return;
    const double c = tl.continuousAt(output->now());
    double next = nextBoundary(tl, lastEval);
    // Once the end notice has fired for this pass, the end is not scheduled again.
    if (!tl.loop && !endedPass) next = std::min(next, tl.end);
    if (!std::isfinite(next)) return;
    // Media distance over rate gives wall seconds; a time already passed fires at once.
    const double dt = std::max((next - c) / tl.rate, 0.0);
    std::weak_ptr<Impl> weak = weak_from_this();
    eventTimer = mainQueue().postAfter(dt, [weak] {
        if (auto self = weak.lock()) self->onEvents();
    });
}

void MediaPlayer::Impl::onEvents() {
    if (!owner) return;
    Timeline::State tl = timeline.read();
    const double c = tl.continuousAt(output->now());
    const double from = lastEval;
    // Boundaries within the tolerance below fire now: never again for this pass, or the timer spins.
    lastEval = std::max(lastEval, c + 1e-9);
    std::vector<std::function<void()>> fire;
    for (auto& [id, b] : boundaries)
        for (double t : b.times)
            if (nextOccurrence(tl, t, from) <= c + 1e-9) {
                fire.push_back(b.fn);
                break;
            }
    bool ended = false;
    if (!tl.loop && !endedPass && c >= tl.end - 1e-9) {
        endedPass = true;
        ended = true;
        // Pausing freezes the clock at the end with rate 0, so periodic timers stop too.
        if (action == ActionAtEnd::pause) {
            tl.anchorMedia = tl.end;
            tl.anchorHost = output->now();
            tl.rate = 0;
            timeline.write(tl);
            stopPeriodic();
        }
    }
    for (auto& f : fire)
        if (f) f();
    // A callback may have detached the owner; nothing more runs then.
    if (!owner) return;
    if (ended && owner->onEndOfItem) owner->onEndOfItem();
    if (owner) reschedule();
}

void MediaPlayer::Impl::restartPeriodic() {
    for (auto& [id, p] : periodic) startPeriodic(id);
}

void MediaPlayer::Impl::stopPeriodic() {
    for (auto& [id, p] : periodic) p.timer.cancel();
}

void MediaPlayer::Impl::startPeriodic(ObserverId id) {
    auto it = periodic.find(id);
    if (it == periodic.end()) return;
    it->second.timer.cancel();
    if (!timeline.read().moving()) return;
    std::weak_ptr<Impl> weak = weak_from_this();
    it->second.timer = mainQueue().postAfter(it->second.interval, [weak, id] {
        auto self = weak.lock();
        if (!self || !self->owner) return;
        auto p = self->periodic.find(id);
        if (p == self->periodic.end()) return;
        // Copied before the call: the callback may remove its own entry from periodic.
        auto fn = p->second.fn;
        self->startPeriodic(id);
        if (fn) fn(self->timeline.read().wrap(self->nowContinuous()));
    });
}

}  // namespace ombry::media
