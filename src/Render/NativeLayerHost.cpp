#include "Render/NativeLayerHost.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "Platform/Clock.hpp"
#include "Render/Audio/AudioTapNode.hpp"
#include "Render/Audio/ClipEnding.hpp"

namespace ombry {

namespace {

constexpr double kReportInterval = 0.25;
constexpr int kShortestRampMs = ClipEnding::kShortestRampMs;
// A preparation's load waits up to this many steps of kPrepareGraceMs, unless a take wants it.
constexpr int kPrepareGraceSteps = 6;
constexpr int kPrepareGraceMs = 10;
// How often a preparation held back by a running transition looks again.
constexpr int kPrepareInFlightPollMs = 16;

double hostNow() { return appClock().monotonic(); }

double finiteTime(double t) { return std::isfinite(t) && t > 0 ? t : 0; }

int wholeMs(double seconds) { return static_cast<int>(std::lround(seconds * 1000.0)); }

int clampMs(int64_t ms) { return static_cast<int>(std::clamp<int64_t>(ms, 0, 24 * 3600 * 1000)); }

void metric(const std::string& text) { Diag::metric("REN", text); }

ClipEnding endingOf(const SlotMedia& media) {
    return ClipEnding(media.trimStart, media.duration, media.soundEnd, media.loop);
}

// A clip on air that plays on towards its end (not paused, not ended, not a still).
bool playingOn(const std::shared_ptr<SlotMedia>& media) {
    return media && media->player && media->player->rate() > 0 && !media->ended;
}

}  // namespace

// ------------------------------------------------------------------------------------------------- Host

NativeLayerHost::NativeLayerHost(LayerId id, StageCompositor& compositor, MeterEngine* meterEngine,
                                 bool monitorAudible, std::shared_ptr<ProgramAudioBus> audioBus,
                                 std::shared_ptr<media::AudioOutput> audioOutput)
    : id(id),
      compositor_(compositor),
      meterEngine_(meterEngine),
      loader_(std::make_shared<LayerLoader>(compositor, monitorAudible, std::move(audioBus),
                                            std::move(audioOutput))),
      preparations_(std::make_shared<PreparationCache>(loader_)) {}

NativeLayerHost::~NativeLayerHost() {
    // A start that never ends holds its player through its own callbacks: let go of it here.
    loader_->cancel(takeLoad_);
    preparations_.reset();
    for (auto& slot : slots_)
        if (slot.media) loader_->dispose(*slot.media);
}

void NativeLayerHost::sleepMs(int ms, std::function<void()> done) {
    if (ms <= 0)
        mainQueue().post(std::move(done));
    else
        mainQueue().postAfter(ms / 1000.0, std::move(done));
}

PreparedMediaKey NativeLayerHost::keyOf(const std::string& mediaId, MediaKind kind, std::optional<double> trimStart,
                                        std::optional<double> trimEnd) const {
    const auto& resolve = loader_->resolvePath;
    return PreparedMediaKey::make(mediaId, resolve ? resolve(mediaId).value_or("") : "", kind, trimStart, trimEnd);
}

PreparedMediaKey NativeLayerHost::keyOf(const ActiveCue& cue) const {
    return keyOf(cue.mediaId, cue.kind, cue.trimStart, cue.trimEnd);
}

double NativeLayerHost::cueGain(const ActiveCue& cue) const { return std::clamp(cue.volume * master_, 0.0, 1.0); }

// ---------------------------------------------------------------------------------- media control (shared)

NativeLayerHost::Slot* NativeLayerHost::liveSlot() {
    if (reportingCueId_)
        for (auto& slot : slots_)
            if (slot.media && slot.media->cueId == *reportingCueId_) return &slot;
    return &slots_[size_t(activeIndex_)];
}

void NativeLayerHost::setMaster(double master) {
    master_ = master;
    Slot* slot = liveSlot();
    if (slot->cue && slot->media && slot->media->tap) slot->media->tap->setCueGain(cueGain(*slot->cue), 0.01);
}

void NativeLayerHost::setMonitorAudible(bool audible) {
    loader_->setMonitorAudible(audible);
    for (auto& slot : slots_)
        if (slot.media) loader_->followMonitor(*slot.media);
    for (auto& media : preparations_->media()) loader_->followMonitor(*media);
}

void NativeLayerHost::play(SlotMedia& media) {
    if (!media.player) return;
    if (media.ended) {
        media.ended = false;
        media.endingFired = false;
        media.player->seek(media.trimStart);
    }
    media.playIssuedAt = hostNow();
    if (media.tap) media.tap->playIssuedAt.store(media.playIssuedAt);
    media.player->play();
    report(media, false);
}

void NativeLayerHost::report(SlotMedia& media, bool ended) {
    if (!reportingCueId_ || *reportingCueId_ != media.cueId || !media.player || !onStatus) return;
    TransportStatus status;
    status.layer = id;
    status.cueId = media.cueId;
    status.mediaId = media.mediaId;
    status.currentTime = finiteTime(media.player->currentTime());
    // A file that does not give its length reports 0 until the player has found its end.
    status.duration = media.duration > 0 ? media.duration : finiteTime(media.player->duration());
    status.playing = media.player->rate() > 0 && !media.ended;
    status.ended = ended;
    onStatus(status);
}

void NativeLayerHost::attachReporting(SlotMedia& media) {
    if (!media.attachment) return;
    std::weak_ptr<NativeLayerHost> host = weak_from_this();
    SlotMedia* raw = &media;
    // The observer goes with the attachment, which the media owns: the raw pointer cannot outlive it.
    media.attachment->every(kReportInterval, [host, raw](double) {
        if (auto self = host.lock())
            if (!raw->disposed) self->report(*raw, false);
    });
}

void NativeLayerHost::applyLoop(SlotMedia& media) {
    if (!media.player) return;
    // The player loops by itself without a gap; otherwise it stops on the last frame.
    media.player->setActionAtEnd(media.loop ? media::ActionAtEnd::loop : media::ActionAtEnd::pause);
    media.player->setLoopStart(media.trimStart);
}

void NativeLayerHost::reachedEnd(SlotMedia& media) {
    if (media.ended || !media.player) return;
    if (!media.loop) {
        media.player->pause();
        media.ended = true;
        report(media, true);
        return;
    }
    // Looping: the player is already back at the start trim; the next pass may warn of its end again.
    media.endingFired = false;
}

// ------------------------------------------------------------------------------------------ cue chain

void NativeLayerHost::apply(std::optional<ActiveCue> cue) {
    // Only a state naming another cue for this layer changes what it plays; one that only changes its
    // volume, play state or fill (or another layer) is brought in line without disturbing a take.
    const std::optional<std::string> cueId = cue ? std::optional<std::string>(cue->cueId) : std::nullopt;
    const bool newCue = cueId != lastAppliedCueId_;
    lastAppliedCueId_ = cueId;
    if (newCue) {
        ++applySeq_;
        // A take still not on air after a few seconds, whether loading or queued behind a running
        // transition, is late: the operator hears of it, and it goes on trying.
        lateTimer_.cancel();
        lateCueId_ = cueId;
        if (cueId) {
            std::weak_ptr<NativeLayerHost> host = weak_from_this();
            lateTimer_ = mainQueue().postAfter(kLateTakeSeconds, [host, id = *cueId] {
                auto self = host.lock();
                if (self && self->lateCueId_ == id && self->onLate) self->onLate(id);
            });
        }
    }
    // Each state describes the whole layer, so the ones queued behind a slow take collapse to the newest:
    // the layer ends where it would have, and a stuck take cannot pile up work.
    if (inRun_ || leftBehind_) {
        std::optional<Queued> clearing;
        for (auto& dropped : queue_) {
            if (!dropped.cue)
                clearing = dropped;
            else if (dropped.cue->cueId != cueId)
                preparations_->release(dropped.cue->cueId);
        }
        queue_.clear();
        if (clearing && cue) queue_.push_back(*clearing);
    }
    if (cue) claimPrepared(*cue);
    queue_.push_back({std::move(cue), applySeq_});
    // A take whose clip is still loading is left behind by another cue: what is on air stays until the
    // newest is ready.
    if (abandonTake_ && loadingCueId_ != cueId) std::exchange(abandonTake_, nullptr)();
    if (running_) return;
    running_ = true;
    std::weak_ptr<NativeLayerHost> host = weak_from_this();
    mainQueue().post([host] {
        if (auto self = host.lock()) self->runNext();
    });
}

void NativeLayerHost::runNext() {
    if (queue_.empty()) {
        running_ = false;
        return;
    }
    Queued state = std::move(queue_.front());
    queue_.pop_front();
    inRun_ = true;
    leftBehind_ = false;
    std::weak_ptr<NativeLayerHost> host = weak_from_this();
    run(std::move(state), [host] {
        if (auto self = host.lock()) self->inRun_ = false;
        mainQueue().post([host] {
            if (auto self = host.lock()) self->runNext();
        });
    });
}

void NativeLayerHost::run(Queued state, Done done) {
    auto& cue = state.cue;
    if (!cue) {
        if (!current_) return done();
        return clear(current_->transition, state.seq, std::move(done));
    }
    if (current_ && current_->cueId == cue->cueId) {
        settleTake(cue->cueId);
        current_ = cue;
        Slot& live = slots_[size_t(activeIndex_)];
        const FillMode fill = cue->fillMode.value_or(FillMode::fit);
        // A still on show filling the stage instead of fitting it (or the reverse) is shown at another size.
        const bool refit = live.fillMode != fill;
        live.fillMode = fill;
        if (refit) reloadStill(live);
        slots_[size_t(activeIndex_)].cue = cue;
        syncProps(*cue);
        return done();
    }
    swapTo(std::move(*cue), std::move(done));
}

void NativeLayerHost::syncProps(const ActiveCue& cue) {
    auto& media = slots_[size_t(activeIndex_)].media;
    if (!media || media->kind == MediaKind::image || !media->player) return;
    media->loop = cue.loop;
    applyLoop(*media);
    if (media->tap) media->tap->setCueGain(cueGain(cue), 0.01);
    if (!cue.playing && media->player->rate() > 0) {
        media->player->pause();
        report(*media, false);
    } else if (cue.playing && media->player->rate() == 0 && !media->ended) {
        play(*media);
    }
}

void NativeLayerHost::settleTake(const std::string& cueId) {
    if (lateCueId_ != cueId) return;
    lateCueId_.reset();
    lateTimer_.cancel();
}

void NativeLayerHost::loadPrepared(PreparationCache::Handle prepared, int graceSteps) {
    if (!PreparationCache::dropped(*prepared)) {
        // A selection waits a moment before it loads: the next selection replaces it unloaded, and a take
        // that claims it cuts the wait short.
        const bool claimed = PreparationCache::claimed(*prepared);
        if (!claimed && graceSteps < kPrepareGraceSteps)
            return loadPreparedAfter(kPrepareGraceMs, std::move(prepared), graceSteps + 1);
        // A take loading its clip or running its transition keeps the decoders to itself.
        if (takeInFlight_ || (loadingCueId_ && !claimed))
            return loadPreparedAfter(kPrepareInFlightPollMs, std::move(prepared), kPrepareGraceSteps);
    }
    preparations_->load(prepared);
}

void NativeLayerHost::loadPreparedAfter(int ms, PreparationCache::Handle prepared, int graceSteps) {
    std::weak_ptr<NativeLayerHost> host = weak_from_this();
    sleepMs(ms, [host, prepared = std::move(prepared), graceSteps] {
        if (auto self = host.lock()) self->loadPrepared(prepared, graceSteps);
    });
}

void NativeLayerHost::silenceAtEnd(const TransitionSpec* transition) {
    const auto& media = slots_[size_t(activeIndex_)].media;
    if (!media || !media->tap) return;
    if (!transition) return ClipEnding::lift(*media->tap);
    const bool timed = transition->durationMs > 0 && transition->type != TransitionType::cut;
    endingOf(*media).silence(*media->tap, (timed ? double(transition->durationMs) : kShortestRampMs) / 1000.0);
}

void NativeLayerHost::swapTo(ActiveCue cue, Done done) {
    // However late the new clip starts, the sound going off air fades out by its own end instead of
    // stopping dead there.
    silenceAtEnd(&cue.transition);
    std::weak_ptr<NativeLayerHost> host = weak_from_this();
    // Emptied once the take has its clip, or when a newer state leaves it behind.
    auto pending = std::make_shared<Done>(std::move(done));
    auto load = std::make_shared<std::shared_ptr<LayerLoader::Load>>();
    loadingCueId_ = cue.cueId;
    auto landed = [host, cue, pending](RenderResult<std::shared_ptr<SlotMedia>> result) {
        auto self = host.lock();
        if (!self) return;
        if (!*pending) {
            if (result.ok()) self->loader_->dispose(*result.value());
            return;
        }
        const Done done = std::exchange(*pending, nullptr);
        self->settleTake(cue.cueId);
        self->abandonTake_ = nullptr;
        self->loadingCueId_.reset();
        self->takeLoad_.reset();
        self->preparations_->landed(cue.cueId);
        if (!result.ok()) {
            // Nothing of the new clip reached the layer: what was on air stays on air.
            self->silenceAtEnd(nullptr);
            const auto& error = result.error();
            Issue::log(error.code, self->loader_->fileName(cue.mediaId), error.message);
            if (self->onError) self->onError(cue.cueId, error.code);
            return done();
        }
        self->swapLoaded(cue, std::move(result.value()), done);
    };
    abandonTake_ = [host, pending, load, cueId = cue.cueId] {
        auto self = host.lock();
        if (!self || !*pending) return;
        const Done done = std::exchange(*pending, nullptr);
        self->loadingCueId_.reset();
        self->preparations_->release(cueId);
        self->silenceAtEnd(nullptr);
        self->leftBehind_ = true;  // the states that follow at once still collapse to the newest
        self->takeLoad_.reset();
        if (*load) self->loader_->cancel(*load);
        metric("take left behind while loading: a newer state came");
        done();
    };
    auto loadItself = [host, cue, pending, load, landed] {
        auto self = host.lock();
        if (!self || !*pending) return;
        *load = self->takeLoad_ = self->loader_->load(cue.mediaId, cue.kind, cue.trimStart, cue.trimEnd,
                                                      cue.fillMode.value_or(FillMode::fit), false, landed);
    };
    auto prepared = preparations_->claim(keyOf(cue), cue.cueId);
    if (!prepared) return loadItself();
    // The take waits for its clip's preparation rather than load the clip a second time.
    std::weak_ptr<PreparationCache::Preparation> weakPrepared = prepared;
    preparations_->whenFinished(prepared, [host, pending, weakPrepared, landed, loadItself] {
        auto self = host.lock();
        if (!self) return;
        // A take left behind meanwhile leaves the preparation where it is, for a later take of the clip.
        if (!*pending) return;
        auto prepared = weakPrepared.lock();
        auto taken = prepared ? self->preparations_->handOver(prepared) : std::nullopt;
        if (taken) return landed(std::move(*taken));
        loadItself();
    });
}

void NativeLayerHost::swapLoaded(ActiveCue cue, std::shared_ptr<SlotMedia> media, Done done) {
    // A take left behind never gets here: its media is disposed as it lands.
    attach(*media, cue);
    const int in = 1 - activeIndex_;
    Slot& incoming = slots_[size_t(in)];
    Slot& outgoing = slots_[size_t(activeIndex_)];
    incoming.visual = SlotVisual::rest();
    incoming.media = media;
    incoming.cue = cue;
    incoming.fillMode = cue.fillMode.value_or(FillMode::fit);
    reportingCueId_ = cue.cueId;
    attachReporting(*media);
    if (onLoaded) onLoaded(cue.cueId);

    bool hasCover = false;
    if (!outgoing.media) {
        if (id == LayerId::background) {
            // A first take on the background rises out of black, not out of transparency.
            incoming.visual.coverOpacity = Tween{1, 1, 0, 0};
            hasCover = true;
        } else {
            incoming.visual.opacity = Tween{0, 0, 0, 0};
        }
    } else {
        outgoing.visual.zPosition = 1;
    }
    takeInFlight_ = true;

    if (media->kind != MediaKind::image) {
        media->loop = cue.loop;
        applyLoop(*media);
        if (cue.playing) play(*media);
    }
    std::weak_ptr<NativeLayerHost> host = weak_from_this();
    auto next = [host, cue, in, hasCover, done] {
        if (auto self = host.lock()) self->afterPlaying(cue, in, hasCover, done);
    };
    if (cue.playing)
        waitUntilPlaying(media, std::move(next));
    else
        next();
}

TransitionSpec NativeLayerHost::fitted(const ActiveCue& cue, const Slot& incoming, const Slot& outgoing) const {
    TransitionSpec t = cue.transition;
    if (t.durationMs <= 0 || t.type == TransitionType::cut) return t;
    double seconds = double(t.durationMs) / 1000.0;
    // A short clip coming in leaves room for its lead and a transition out; one going out while it plays
    // is covered before its pictures end.
    const auto& in = incoming.media;
    if (in && in->player && cue.playing) seconds = endingOf(*in).fittedIn(seconds);
    if (playingOn(outgoing.media))
        seconds = endingOf(*outgoing.media).fittedOut(seconds, outgoing.media->player->currentTime());
    t.durationMs = std::max(1, wholeMs(seconds));
    return t;
}

void NativeLayerHost::afterPlaying(ActiveCue cue, int in, bool hasCover, Done done) {
    Slot& incoming = slots_[size_t(in)];
    Slot& outgoing = slots_[size_t(1 - in)];
    const TransitionSpec t = fitted(cue, incoming, outgoing);
    const bool timed = t.durationMs > 0 && t.type != TransitionType::cut;
    const double ramp = timed ? double(t.durationMs) / 1000.0 : kShortestRampMs / 1000.0;
    if (incoming.media && incoming.media->tap) incoming.media->tap->setCueGain(cueGain(cue), ramp);
    if (outgoing.media && outgoing.media->tap) outgoing.media->tap->setCueGain(0, ramp);

    std::weak_ptr<NativeLayerHost> host = weak_from_this();
    reveal(t, incoming, outgoing, hasCover, [host, cue, t, in, done] {
        auto self = host.lock();
        if (!self) return;
        const int waited = t.type != TransitionType::cut ? clampMs(t.durationMs) : 0;
        const int needed = t.durationMs > 0 && t.type != TransitionType::cut ? clampMs(t.durationMs) : kShortestRampMs;
        // Hold the outgoing sound until its ramp has reached silence, so cuts do not click.
        sleepMs(needed - waited, [host, cue, in, done] {
            auto self = host.lock();
            if (!self) return;
            Slot& incoming = self->slots_[size_t(in)];
            Slot& outgoing = self->slots_[size_t(1 - in)];
            self->takeInFlight_ = false;
            incoming.visual = SlotVisual::rest();
            self->activeIndex_ = in;
            self->current_ = cue;
            self->clearStopped_ = false;
            if (outgoing.media) self->loader_->dispose(*outgoing.media);
            outgoing.media.reset();
            outgoing.cue.reset();
            outgoing.visual = SlotVisual::idle();
            done();
        });
    });
}

void NativeLayerHost::waitUntilPlaying(std::shared_ptr<SlotMedia> media, Done done) {
    if (!media->player || media->kind == MediaKind::image) return done();
    auto wait = std::make_shared<PlayWait>();
    wait->start = hostNow();
    wait->t0 = media->player->currentTime();
    pollPlaying(std::move(media), std::move(wait), std::move(done));
}

void NativeLayerHost::pollPlaying(std::shared_ptr<SlotMedia> media, std::shared_ptr<PlayWait> wait, Done done) {
    if (media->disposed || !media->player) return done();
    auto& player = *media->player;
    const double now = hostNow();
    media->pullFrame(compositor_, now);
    bool running = false;
    if (player.readiness() == media::Readiness::ready) {
        if (player.rate() == 0 && !media->ended) {
            media->playIssuedAt = now;
            if (media->tap) media->tap->playIssuedAt.store(now);
            player.play();
            report(*media, false);
        }
        const double threshold = std::isfinite(wait->t0) ? wait->t0 + 0.001 : 0.001;
        const double t = player.currentTime();
        if (t > threshold && wait->clockMs < 0) wait->clockMs = (now - wait->start) * 1000.0;
        // A video runs once its picture is on the GPU: the load prerolled it and uploaded its first frame,
        // and its clock starts with play, so waiting for further frames would only delay the take.
        running = media->kind == MediaKind::video ? media->texture != nullptr : (t > threshold && player.rate() > 0);
    }
    if (running) {
        metric("playing after " + std::to_string(wholeMs(now - wait->start)) + "ms clock=" +
               std::to_string(static_cast<int>(wait->clockMs)) + "ms polls=" + std::to_string(wait->polls) +
               media->logLabel);
        return done();
    }
    std::weak_ptr<NativeLayerHost> host = weak_from_this();
    sleepMs(8, [host, media, wait, done] {
        auto self = host.lock();
        if (!self) return;
        if (hostNow() - wait->start >= 0.5) {
            metric("waitUntilPlaying gave up after 500ms rate=" +
                   std::to_string(media->player ? media->player->rate() : 0.0) +
                   " frames=" + std::to_string(media->framesDelivered) +
                   " clock=" + std::to_string(static_cast<int>(wait->clockMs)) +
                   "ms polls=" + std::to_string(wait->polls) + media->logLabel);
            return done();
        }
        ++wait->polls;
        self->pollPlaying(media, wait, done);
    });
}

void NativeLayerHost::clear(TransitionSpec transition, int64_t seq, Done done) {
    reportingCueId_.reset();
    // However late the clear runs, the sound fades out by its own end instead of stopping dead there.
    silenceAtEnd(&transition);
    Slot& slot = slots_[size_t(activeIndex_)];
    const bool cut = transition.type == TransitionType::cut;
    int d = clampMs(transition.durationMs);
    // Given less than its transition before the clip's end, the fade is shortened: its last picture does
    // not stand still on the screens for most of it.
    if (!cut && playingOn(slot.media))
        d = wholeMs(endingOf(*slot.media).fittedClear(d / 1000.0, slot.media->player->currentTime()));
    const int hold = d >= 15 ? d : kShortestRampMs;
    if (slot.media && slot.media->tap) slot.media->tap->setCueGain(0, cut ? ClipEnding::kShortestRamp : hold / 1000.0);
    const double now = hostNow();
    auto& v = slot.visual;
    switch (transition.type) {
        case TransitionType::zoom:
            v.opacity = Tween{1, 0, now, d};
            v.scale = Tween{1, 0.94f, now, d};
            break;
        case TransitionType::slide:
            v.translationX = Tween{0, -float(loader_->stageSize().width), now, d};
            break;
        default:
            v.opacity = Tween{v.opacity.value(now), 0, now, cut ? 0 : d};
            break;
    }
    clearWait(cut ? kShortestRampMs : hold, seq, std::move(done));
}

void NativeLayerHost::clearWait(int remainingMs, int64_t seq, Done done) {
    // A state naming a cue stops the wait; the slot stays as it is for the next cue to start from.
    if (applySeq_ != seq) {
        clearStopped_ = true;
        return done();
    }
    if (remainingMs <= 0) {
        clearStopped_ = false;
        Slot& slot = slots_[size_t(activeIndex_)];
        if (slot.media) loader_->dispose(*slot.media);
        slot.media.reset();
        slot.cue.reset();
        slot.visual = SlotVisual::idle();
        current_.reset();
        return done();
    }
    const int step = std::min(16, remainingMs);
    std::weak_ptr<NativeLayerHost> host = weak_from_this();
    sleepMs(step, [host, remainingMs, step, seq, done] {
        if (auto self = host.lock()) self->clearWait(remainingMs - step, seq, done);
    });
}

// ------------------------------------------------------------------------------------------ transitions

void NativeLayerHost::reveal(const TransitionSpec& transition, Slot& incoming, Slot& outgoing, bool hasCover,
                             Done done) {
    const double now = hostNow();
    const int d = clampMs(transition.durationMs);
    const float w = float(loader_->stageSize().width);
    const bool outgoingMedia = bool(outgoing.media);
    auto& in = incoming.visual;
    auto& out = outgoing.visual;
    const Tween opaque{1, 1, 0, 0};
    switch (transition.type) {
        case TransitionType::cut:
            in.opacity = opaque;
            if (hasCover)
                in.coverOpacity = Tween{0, 0, 0, 0};
            else if (outgoingMedia)
                out.opacity = Tween{0, 0, 0, 0};
            break;
        case TransitionType::fade:
        case TransitionType::crossfade:
            if (hasCover)
                in.coverOpacity = Tween{1, 0, now, d};
            else if (!outgoingMedia)
                in.opacity = Tween{0, 1, now, d};
            else
                out.opacity = Tween{out.opacity.value(now), 0, now, d};
            break;
        case TransitionType::slide:
            if (hasCover) in.coverOpacity = Tween{0, 0, 0, 0};
            in.opacity = opaque;
            in.zPosition = 1;
            in.translationX = Tween{w, 0, now, d};
            if (outgoingMedia) {
                out.zPosition = 0;
                out.translationX = Tween{0, -w, now, d};
            }
            break;
        case TransitionType::zoom:
            if (hasCover) in.coverOpacity = Tween{0, 0, 0, 0};
            in.opacity = opaque;
            in.zPosition = 1;
            in.scale = Tween{1.12f, 1.0f, now, d};
            if (outgoingMedia) {
                out.zPosition = 0;
                out.opacity = Tween{1, 0, now, d};
                out.scale = Tween{1.0f, 0.94f, now, d};
            }
            break;
    }
    if (transition.type == TransitionType::cut) return done();
    sleepMs(d, std::move(done));
}

void NativeLayerHost::collectDraws(std::vector<StageDraw>& draws, double now) {
    for (auto& slot : slots_)
        if (slot.media) slot.media->pullFrame(compositor_, now);
    // A preload whose first picture the GPU could not take yet gets it now, still ahead of its take.
    for (auto& media : preparations_->media())
        if (!media->texture) media->pullFrame(compositor_, now);
    const StageSize stage = loader_->stageSize();
    const int first = slots_[1].visual.zPosition < slots_[0].visual.zPosition ? 1 : 0;
    for (int i : {first, 1 - first}) {
        const Slot& slot = slots_[size_t(i)];
        const float o = slot.visual.opacity.value(now);
        const StageQuad::Transform transform{slot.visual.translationX.value(now), slot.visual.scale.value(now)};
        if (o > 0 && slot.media && slot.media->texture) {
            const auto& texture = slot.media->texture;
            const StageRect rect = placedRect(texture->presentedSize(), stage, slot.fillMode == FillMode::fill);
            draws.push_back(StageDraw::textured(texture, StageQuad::rect(rect, transform, stage), o));
        }
        if (slot.visual.coverOpacity) {
            const float c = o * slot.visual.coverOpacity->value(now);
            if (c > 0)
                draws.push_back(StageDraw::solid(
                    {0, 0, 0}, StageQuad::rect({0, 0, stage.width, stage.height}, transform, stage), c));
        }
    }
}

void NativeLayerHost::setStageSize(StageSize size) {
    const StageSize old = loader_->stageSize();
    const bool grew = size.width > old.width || size.height > old.height;
    loader_->setStageSize(size);
    // A still on show was decoded for the smaller stage: decoded again, it stays sharp.
    if (grew)
        for (const auto& slot : slots_) reloadStill(slot);
    for (auto& slot : slots_)
        if (slot.media && slot.media->player)
            slot.media->player->setPreferredMaximumSize(int(size.width), int(size.height));
    // Made for the old size; a take waiting for one loads afresh.
    preparations_->dropAll();
}

// -------------------------------------------------------------------------------------------- media

void NativeLayerHost::reloadStill(const Slot& slot) { loader_->reloadStill(slot.media, slot.fillMode); }

void NativeLayerHost::attach(SlotMedia& media, const ActiveCue& cue) {
    media.cueId = cue.cueId;
    media.loop = cue.loop;
    media.framesDelivered = 0;
    if (media.kind == MediaKind::image || !media.player) return;
    applyLoop(media);
    media.player->setMuted(false);
    media.attachment = std::make_unique<MediaAttachment>(*media.player, meterEngine_, media.tap);
    auto& attachment = *media.attachment;

    std::weak_ptr<NativeLayerHost> host = weak_from_this();
    SlotMedia* raw = &media;  // observers go with the attachment, which the media owns
    auto ended = [host, raw] {
        if (auto self = host.lock())
            if (!raw->disposed) self->reachedEnd(*raw);
    };
    attachment.onEndOfItem(ended);
    if (PreparedMediaKey::normalisedTrim(cue.trimEnd) > 0 && media.trimStart < media.duration)
        attachment.atTime(media.duration, ended);
    // Warned a transition and the lead before its pictures end, or as it starts when it is shorter.
    const auto& t = cue.transition;
    if (t.type != TransitionType::cut)
        if (const auto at = endingOf(media).warningAt(double(t.durationMs) / 1000.0))
            attachment.atTime(*at, [host, raw] {
                auto self = host.lock();
                if (!self || raw->disposed || raw->endingFired) return;
                raw->endingFired = true;
                if (self->onEnding) self->onEnding(raw->cueId);
            });
}

// -------------------------------------------------------------------------------------------- preparing

void NativeLayerHost::prepare(const std::string& mediaId, MediaKind kind, std::optional<double> trimStart,
                              std::optional<double> trimEnd, PreparePurpose purpose) {
    auto made = preparations_->prepare(keyOf(mediaId, kind, trimStart, trimEnd), purpose);
    if (!made) return;
    std::weak_ptr<NativeLayerHost> host = weak_from_this();
    mainQueue().post([host, made] {
        if (auto self = host.lock()) self->loadPrepared(made, 0);
    });
}

void NativeLayerHost::discardPrepared() { preparations_->discardSelection(); }

void NativeLayerHost::claimPrepared(const ActiveCue& cue) {
    // Claimed when the state arrives, not when its turn comes: a preparation made meanwhile for the clip
    // after it (a playlist prepares its next clip as it takes this one) cannot replace it.
    if (current_ && current_->cueId == cue.cueId) return;
    preparations_->claim(keyOf(cue), cue.cueId);
}

// -------------------------------------------------------------------------------------------- transport

void NativeLayerHost::applyTransport(const std::string& action, std::optional<double> time) {
    auto media = liveSlot()->media;
    if (!media || media->kind == MediaKind::image || !media->player) return;
    if (action == "play") {
        play(*media);
    } else if (action == "pause") {
        media->player->pause();
        report(*media, false);
    } else if (action == "seek") {
        // A time that is not a number (or infinite) would put the player nowhere: ignored.
        if (!time || !std::isfinite(*time)) return;
        media->ended = false;
        media->endingFired = false;
        std::weak_ptr<NativeLayerHost> host = weak_from_this();
        std::weak_ptr<SlotMedia> weakMedia = media;
        media->player->seek(std::max(*time, 0.0), [host, weakMedia](bool) {
            auto self = host.lock();
            auto m = weakMedia.lock();
            if (self && m && !m->disposed) self->report(*m, false);
        });
    }
}

}  // namespace ombry
