/*
 * Keeps the live program state together with the per-layer playback bookkeeping beside it. Each
 * change edits a copy of the state and passes it to commit, which numbers it one past the current
 * revision and calls onChange; most setters return early when nothing would change. trigger puts a
 * new cue on a layer and records what it replaced in replaced_. markShown drops those records once
 * a take is on air, and revertLayer uses them to restore the shown cue after a failed take.
 * recordStatus takes player reports and keeps each layer's playhead clock steady, re-basing it and
 * raising clockEpoch only on a real jump.
 */
#include "Engine/Model/ProgramStore.hpp"

#include <algorithm>
#include <cmath>

#include "Platform/Clock.hpp"
#include "Platform/Uuid.hpp"

namespace ombry {
namespace {

// A gain limited to 0...1; a value that is not a number is silence.
double unitGain(double v) {
    if (std::isnan(v)) return 0;
    return std::clamp(v, 0.0, 1.0);
}

// Both infinity and NaN become 0.
double finiteOrZero(double v) { return std::isfinite(v) ? v : 0; }

}  // namespace

ProgramStore::ProgramStore(StageConfig stage) { state_.stage = std::move(stage); }

void ProgramStore::commit(ProgramState next) {
    // The revision is taken from the current state, so any rev the caller left in next is
    // overwritten; onChange sees the state already stored.
    next.rev = state_.rev + 1;
    state_ = std::move(next);
    if (onChange) onChange(state_);
}

ActiveCue ProgramStore::trigger(const MediaItem& item, const TriggerOptions& options) {
    // The layer is the option if given, else the item's own layer, else audio for audio items and
    // media for every other kind.
    const LayerId layer =
        options.layer.value_or(item.layer.value_or(item.kind == MediaKind::audio ? LayerId::audio : LayerId::media));
    // Images default to paused; every other kind defaults to playing.
    const bool playing = options.playing.value_or(item.kind != MediaKind::image);
    const bool loop = options.loop.value_or(false);

    ActiveCue cue;
    cue.cueId = makeUuid();
    cue.mediaId = item.id;
    cue.kind = item.kind;
    cue.src = "/media/" + item.id;
    cue.playing = playing;
    cue.loop = loop;
    cue.volume = unitGain(options.volume.value_or(1.0));
    cue.endAction = options.endAction.value_or(loop ? EndAction::loop : EndAction::hold);
    cue.transition.type = options.transitionType.value_or(item.transitionType.value_or(TransitionType::crossfade));
    // A negative duration becomes 0.
    cue.transition.durationMs = std::max<std::int64_t>(options.durationMs.value_or(600), 0);
    cue.fillMode = options.fillMode ? options.fillMode : item.fillMode;
    cue.trimStart = item.trimStart;
    cue.trimEnd = item.trimEnd;

    // Snapshot of the layer before this take: its cue (absent when the layer was empty) and its
    // playback data. It is kept until the take is shown or reverted.
    Replaced before;
    before.takenCueId = cue.cueId;
    before.cue = state_.layers[layer].active;
    if (auto it = transports_.find(layer); it != transports_.end()) before.transport = it->second;
    if (auto it = anchors_.find(layer); it != anchors_.end()) before.anchor = it->second;
    if (auto it = activatedAt_.find(layer); it != activatedAt_.end()) before.activatedAt = it->second;
    replaced_[layer].push_back(std::move(before));

    // The old cue's report is dropped. The new cue's clock starts paused at 0 with the item's
    // duration, where a non-finite duration becomes 0, until the first report arrives.
    transports_.erase(layer);
    anchors_[layer] = TransportAnchor{0, transportNow(), false, finiteOrZero(item.duration.value_or(0))};
    activatedAt_[layer] = appClock().wallMs();

    ProgramState next = state_;
    next.layers[layer].active = cue;
    commit(std::move(next));
    return cue;
}

void ProgramStore::revertLayer(LayerId layer, const std::optional<ActiveCue>& shown) {
    // The newest of the cue shown and an emptied layer since then wins.
    std::optional<ActiveCue> target = shown;
    std::optional<Replaced> found;
    // Walks the records newest first; meeting a record whose layer was empty means the operator
    // cleared the layer after the shown cue. For example: A is shown, B is taken, the layer is
    // cleared (dropping the records), then C is taken. The only record is empty, so reverting C
    // leaves the layer empty rather than bringing back A.
    if (auto it = replaced_.find(layer); shown && it != replaced_.end()) {
        for (auto r = it->second.rbegin(); r != it->second.rend(); ++r) {
            if (!r->cue) {
                target.reset();
                break;
            }
            // The record of the first take after the shown cue holds that cue's playback data from
            // just before it was replaced.
            if (r->cue->cueId == shown->cueId) {
                found = *r;
                break;
            }
        }
    }
    // The records are spent either way. If the layer already shows the target, its playback data
    // is left as it is and nothing is committed.
    replaced_.erase(layer);
    if (state_.layers[layer].active == target) return;
    // Playback data is erased first, so a target with no matching record, or an empty layer,
    // starts without any.
    transports_.erase(layer);
    anchors_.erase(layer);
    activatedAt_.erase(layer);
    if (found) {
        if (found->transport) transports_[layer] = *found->transport;
        if (found->anchor) anchors_[layer] = *found->anchor;
        if (found->activatedAt) activatedAt_[layer] = *found->activatedAt;
    }
    ProgramState next = state_;
    next.layers[layer].active = target;
    commit(std::move(next));
}

void ProgramStore::markShown(LayerId layer, const std::string& cueId) {
    auto it = replaced_.find(layer);
    if (it == replaced_.end()) return;
    auto& records = it->second;
    const auto taken = std::find_if(records.begin(), records.end(), [&](const Replaced& r) { return r.takenCueId == cueId; });
    // Drops records up to and including the take that went on air; records of later takes stay,
    // since those takes are not shown yet. For example, records [B replaced A, C replaced B]
    // followed by markShown(B) leave only C's record.
    if (taken != records.end()) records.erase(records.begin(), taken + 1);
}

void ProgramStore::clearLayer(LayerId layer) {
    // Records are dropped even when the layer is already empty, so a later failed take cannot
    // restore a cue from before the clear.
    replaced_.erase(layer);
    if (!state_.layers[layer].active) return;
    transports_.erase(layer);
    anchors_.erase(layer);
    activatedAt_.erase(layer);
    ProgramState next = state_;
    next.layers[layer].active.reset();
    commit(std::move(next));
}

void ProgramStore::clearAll() {
    replaced_.clear();
    transports_.clear();
    anchors_.clear();
    activatedAt_.clear();
    ProgramState next = state_;
    // Commits even when every layer was already empty, so the revision always advances.
    next.layers = Layers{};
    commit(std::move(next));
}

void ProgramStore::setBlack(bool on) {
    if (state_.black == on) return;
    ProgramState next = state_;
    next.black = on;
    commit(std::move(next));
}

void ProgramStore::setLayerVolume(LayerId layer, double volume) {
    const auto& active = state_.layers[layer].active;
    // NaN becomes 0 and the value is limited to 0...1 before the comparison, so repeating an
    // out-of-range value commits nothing.
    const double gain = unitGain(volume);
    if (!active || active->volume == gain) return;
    ProgramState next = state_;
    next.layers[layer].active->volume = gain;
    commit(std::move(next));
}

void ProgramStore::setMasterVolume(double gain) {
    const double limited = unitGain(gain);
    if (state_.masterVolume == limited) return;
    ProgramState next = state_;
    next.masterVolume = limited;
    commit(std::move(next));
}

void ProgramStore::setActiveFillMode(const std::string& mediaId, std::optional<FillMode> mode) {
    ProgramState next = state_;
    bool changed = false;
    // Every layer showing this media gets the mode in a single commit; nothing is committed when
    // no layer changed.
    for (LayerId id : allCases<LayerId>()) {
        auto& active = next.layers[id].active;
        if (!active || active->mediaId != mediaId || active->fillMode == mode) continue;
        active->fillMode = mode;
        changed = true;
    }
    if (changed) commit(std::move(next));
}

void ProgramStore::setLayerPlaying(LayerId layer, bool playing) {
    const auto& active = state_.layers[layer].active;
    if (!active || active->playing == playing) return;
    ProgramState next = state_;
    next.layers[layer].active->playing = playing;
    commit(std::move(next));
}

void ProgramStore::setStage(const std::function<void(StageConfig&)>& change) {
    StageConfig stage = state_.stage;
    if (change) change(stage);
    stage.width = std::clamp<std::int64_t>(stage.width, 16, 8192);
    stage.height = std::clamp<std::int64_t>(stage.height, 16, 8192);
    stage.fps = std::clamp<std::int64_t>(stage.fps, 1, 240);
    // Black is stored as transparent. The comparison runs after limiting, so a change that
    // normalises back to the current stage commits nothing.
    if (stage.background == "#000000") stage.background = "transparent";
    if (stage == state_.stage) return;
    ProgramState next = state_;
    next.stage = std::move(stage);
    commit(std::move(next));
}

void ProgramStore::recordStatus(const TransportStatus& reported) {
    const auto& active = state_.layers[reported.layer].active;
    if (!active || active->cueId != reported.cueId) return;  // a late report of a replaced cue

    // A player may report NaN or infinity (an unknown duration); the clock works on finite seconds.
    TransportStatus status = reported;
    status.currentTime = finiteOrZero(status.currentTime);
    status.duration = finiteOrZero(status.duration);
    transports_[status.layer] = status;

    const double now = transportNow();
    auto it = anchors_.find(status.layer);
    bool kept = false;
    // The clock is kept when it was running, the player still plays, and the reported time is
    // within 0.4 s of the clock's prediction. For example, an anchor of 10 s set 2 s ago predicts
    // 12. A report of 12.3 keeps 12, re-anchored at now; a report of 13 re-bases the clock to 13
    // and raises the epoch.
    if (it != anchors_.end() && it->second.playing && status.playing) {
        const double predicted = it->second.time + (now - it->second.at);
        if (std::abs(status.currentTime - predicted) < 0.4) {
            it->second = TransportAnchor{predicted, now, true, status.duration};
            kept = true;
        }
    }
    // A pause, a resume, a seek or a cue's first report (its anchor from trigger is paused)
    // re-bases the clock.
    if (!kept) {
        anchors_[status.layer] = TransportAnchor{status.currentTime, now, status.playing, status.duration};
        ++clockEpoch_;
        if (onClockEpoch) onClockEpoch(clockEpoch_);
    }
    // An ended report pauses the layer through setLayerPlaying. This is the only way recordStatus
    // changes the committed state.
    if (status.ended) setLayerPlaying(status.layer, false);
}

bool ProgramStore::isLive() const {
    // Black output counts as not live, even with cues on the layers.
    if (state_.black) return false;
    for (LayerId id : allCases<LayerId>())
        if (state_.layers[id].active) return true;
    return false;
}

std::set<LayerId> ProgramStore::liveLayers() const {
    std::set<LayerId> live;
    for (LayerId id : allCases<LayerId>())
        if (state_.layers[id].active) live.insert(id);
    return live;
}

}  // namespace ombry
