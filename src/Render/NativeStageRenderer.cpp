/*
 * Drives the program output. `create` builds the compositor, an audio bus, a monitor output and
 * one NativeLayerHost per layer, whose callbacks forward to the renderer's public hooks. `apply`
 * pushes each program state into the stage settings, the host volumes and active cues, and the
 * fade to black. `tick`, paced by the frame clock, gathers the visual hosts' draws plus a black
 * quad and renders them over the stage background. It then hands the frame to the composite
 * consumers and presents it to the live views.
 */
#include "Render/NativeStageRenderer.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>

#include "Engine/Model/Issues.hpp"
#include "Platform/Clock.hpp"
#include "Platform/Media/AudioOutput.hpp"
#include "Render/Audio/ProgramAudioBus.hpp"
#include "Render/NativeLayerHost.hpp"

namespace ombry {

namespace {
constexpr std::array<LayerId, 4> kLayers = {LayerId::background, LayerId::media, LayerId::overlay, LayerId::audio};
// The audio layer gets a host for state and transport but contributes no draws, so `tick` walks
// only these three layers.
constexpr std::array<LayerId, 3> kVisualLayers = {LayerId::background, LayerId::media, LayerId::overlay};
constexpr int kBlackFadeMs = 250;
}  // namespace

std::unique_ptr<NativeStageRenderer> NativeStageRenderer::create(GpuContext& context, MeterEngine* meterEngine,
                                                                 RendererOptions options,
                                                                 std::unique_ptr<StageProgramBuild> programs) {
    // On failure nothing else is built, so a null result leaves no hosts or audio objects behind.
    auto compositor = StageCompositor::create(context, std::move(programs));
    if (!compositor.ok()) {
        Issue::log(IssueCode::rendererFailed, std::nullopt, compositor.error().message);
        return nullptr;
    }
    std::unique_ptr<NativeStageRenderer> r(new NativeStageRenderer());
    r->compositor_ = std::move(compositor.value());
    r->audioBus_ = std::make_shared<ProgramAudioBus>();
    // A caller's output is shared by every host; without one, a fresh output is made here.
    r->audioOutput_ = options.audioOutput ? options.audioOutput : media::AudioOutput::create();
    r->draws_.reserve(7);

    NativeStageRenderer* self = r.get();
    // The lambdas hold only this weak copy, so they never keep the flag alive; the destructor's
    // reset is what silences them.
    std::weak_ptr<bool> alive = r->alive_;
    for (LayerId layer : kLayers) {
        auto host = std::make_shared<NativeLayerHost>(layer, *r->compositor_, meterEngine, r->monitorAudible_,
                                                      r->audioBus_, r->audioOutput_);
        // The hosts die with the renderer; the flag covers a callback running during its destruction.
        host->loader().resolvePath = [self, alive](const std::string& id) -> std::optional<std::string> {
            // An unset hook answers like an unknown id.
            if (alive.expired() || !self->resolvePath) return std::nullopt;
            return self->resolvePath(id);
        };
        host->onStatus = [self, alive](const TransportStatus& status) {
            if (!alive.expired() && self->onStatus) self->onStatus(status);
        };
        host->onError = [self, alive, layer](const std::string& cueId, IssueCode code) {
            if (!alive.expired() && self->onError) self->onError(layer, cueId, code);
        };
        host->onEnding = [self, alive, layer](const std::string& cueId) {
            if (!alive.expired() && self->onEnding) self->onEnding(layer, cueId);
        };
        host->onLoaded = [self, alive, layer](const std::string& cueId) {
            if (!alive.expired() && self->onLoaded) self->onLoaded(layer, cueId);
        };
        host->onLate = [self, alive, layer](const std::string& cueId) {
            if (!alive.expired() && self->onLate) self->onLate(layer, cueId);
        };
        r->hosts_[layer] = std::move(host);
    }
    r->applyStageGeometry();
    // Started last, so the first tick already finds the hosts and the stage geometry in place.
    r->setFrameClock(std::move(options.frameClock));
    return r;
}

NativeStageRenderer::~NativeStageRenderer() {
    // The clock stops first, so no tick reaches a renderer being torn down. The flag then dies
    // before the hosts, so callbacks fired while the hosts are destroyed do nothing.
    if (frameClock_) frameClock_->stop();
    alive_.reset();
    hosts_.clear();
}

bool NativeStageRenderer::awaitPrograms() {
    const auto error = compositor_->awaitPrograms();
    // Logged only once, however often this is called, yet every call still returns false.
    if (error && !programsFailureLogged_) {
        programsFailureLogged_ = true;
        Issue::log(IssueCode::rendererFailed, std::nullopt, error->message);
    }
    return !error;
}

NativeLayerHost* NativeStageRenderer::host(LayerId layer) const {
    auto it = hosts_.find(layer);
    return it == hosts_.end() ? nullptr : it->second.get();
}

void NativeStageRenderer::setFrameClock(std::unique_ptr<FrameClock> clock) {
    if (frameClock_) frameClock_->stop();
    frameClock_ = std::move(clock);
    if (frameClock_) frameClock_->start([this](double now) { tick(now); });
}

std::array<float, 4> NativeStageRenderer::cssColor(const std::string& css) {
    // Anything but '#' and exactly six hex digits, such as a named color or "#FFF", comes out
    // transparent.
    if (css.size() != 7 || css[0] != '#') return {0, 0, 0, 0};
    for (size_t i = 1; i < 7; ++i)
        if (!std::isxdigit(static_cast<unsigned char>(css[i]))) return {0, 0, 0, 0};
    const unsigned long value = std::strtoul(css.c_str() + 1, nullptr, 16);
    if (value == 0) return {0, 0, 0, 0};
    // For "#FF8000", value 0xFF8000 gives red 255/255 = 1, green 128/255 ≈ 0.502, blue 0 and alpha
    // 1.
    return {float((value >> 16) & 0xff) / 255.0f, float((value >> 8) & 0xff) / 255.0f, float(value & 0xff) / 255.0f,
            1.0f};
}

void NativeStageRenderer::apply(const ProgramState& state) {
    // Equal revisions pass, so a resent state is applied again; since lastRev_ starts at -1,
    // revision 0 is accepted.
    if (state.rev < lastRev_) return;
    lastRev_ = state.rev;
    setStage(state.stage);
    for (LayerId layer : kLayers) {
        auto* h = host(layer);
        if (!h) continue;
        // Set only on a change, so a repeated state does not reset each host's volume.
        if (h->master() != state.masterVolume) h->setMaster(state.masterVolume);
        h->apply(state.layers[layer].active);
    }
    setBlack(state.black);
}

void NativeStageRenderer::setStage(const StageConfig& stage) {
    // Geometry is pushed only on a size change; the background color is recomputed on either
    // change.
    const bool sizeChanged = stage.width != stage_.width || stage.height != stage_.height;
    const bool backgroundChanged = stage.background != stage_.background;
    stage_ = stage;
    if (sizeChanged) applyStageGeometry();
    if (sizeChanged || backgroundChanged) background_ = cssColor(stage.background);
}

void NativeStageRenderer::applyStageGeometry() {
    const StageSize size{double(stage_.width), double(stage_.height)};
    compositor_->setStageSize(size);
    for (auto& [layer, h] : hosts_) h->setStageSize(size);
}

void NativeStageRenderer::setBlack(bool on) {
    const float target = on ? 1.0f : 0.0f;
    const double now = appClock().monotonic();
    const float from = blackOpacity_.value(now);
    // Already at the target, so no new tween is made and a repeated state does not restart the
    // fade.
    if (from == target) return;
    // From where the fade stands, so a quick on-off reverses smoothly.
    blackOpacity_ = Tween{from, target, now, kBlackFadeMs};
}

void NativeStageRenderer::setCompositeConsumer(const std::string& key, std::optional<CompositeConsumer> body) {
    // Erasing before appending keeps at most one consumer per key and moves a replaced one to the
    // end of the call order.
    std::erase_if(compositeConsumers_, [&](const auto& entry) { return entry.first == key; });
    if (body && *body) compositeConsumers_.emplace_back(key, std::move(*body));
}

void NativeStageRenderer::setMonitorDevice(std::optional<std::string> deviceUid) {
    // One monitor stream mixes every player, so moving it moves the playing and the prepared clips at once.
    for (auto& [layer, h] : hosts_) h->setMonitorDevice(deviceUid);
    if (audioOutput_) audioOutput_->setDevice(std::move(deviceUid));
}

void NativeStageRenderer::setMonitorAudible(bool audible) {
    if (audible == monitorAudible_) return;
    monitorAudible_ = audible;
    for (auto& [layer, h] : hosts_) h->setMonitorAudible(audible);
}

void NativeStageRenderer::prepare(LayerId layer, const std::string& mediaId, MediaKind kind,
                                  std::optional<double> trimStart, std::optional<double> trimEnd) {
    // The other layers drop their preloads first, so afterwards only this layer holds one.
    for (auto& [other, h] : hosts_)
        if (other != layer) h->discardPrepared();
    if (auto* h = host(layer)) h->prepare(mediaId, kind, trimStart, trimEnd);
}

void NativeStageRenderer::applyTransport(LayerId layer, const std::string& action, std::optional<double> time) {
    if (auto* h = host(layer)) h->applyTransport(action, time);
}

void NativeStageRenderer::addView(const std::weak_ptr<StageViewTarget>& view) {
    auto strong = view.lock();
    if (!strong) return;
    // Compared by the locked object, so adding the same view twice keeps a single entry.
    for (const auto& v : views_)
        if (v.lock() == strong) return;
    views_.push_back(view);
}

void NativeStageRenderer::removeView(const StageViewTarget* view) {
    std::erase_if(views_, [&](const auto& v) {
        auto strong = v.lock();
        // Also sweeps out every expired entry while it looks for `view`.
        return !strong || strong.get() == view;
    });
}

// Holes in the monitor sound (the sound server ran dry) are counted on the audio thread, which must not
// write lines itself; they reach the log from here, at most once a second.
void NativeStageRenderer::logUnderruns(double now) {
    if (!audioOutput_ || now - underrunsCheckedAt_ < 1.0) return;
    underrunsCheckedAt_ = now;
    const uint64_t total = audioOutput_->underruns();
    if (total == underrunsLogged_) return;
    // With 2 logged and 5 counted now, this reads "+3, 5 in all"; a bufferSeconds of 0.0213 prints
    // as 21 ms.
    Diag::metric("REN", "monitor sound underruns +" + std::to_string(total - underrunsLogged_) + ", " +
                            std::to_string(total) + " in all, buffer " +
                            std::to_string(int(std::lround(audioOutput_->bufferSeconds() * 1000))) + " ms");
    underrunsLogged_ = total;
}

void NativeStageRenderer::tick(double now) {
    // A stage rate of 0 or less is taken as 1, so the interval stays finite.
    const double fps = double(std::max<int64_t>(1, stage_.fps));
    // The clock may run faster than the stage (a 120 Hz screen); compose at the stage rate only.
    if (now - lastComposite_ < 1.0 / fps - 0.001) return;
    // At 25 fps the gap is 0.039 s; with a 120 Hz clock ticking 0.0083 s apart, the fifth tick
    // (0.0417 s on) is the first to compose.
    lastComposite_ = now;
    // Runs only on composing ticks, so its one-second gate is checked at the stage rate.
    logUnderruns(now);

    draws_.clear();
    for (LayerId layer : kVisualLayers)
        if (auto* h = host(layer)) h->collectDraws(draws_, now);
    const float black = blackOpacity_.value(now);
    // The black quad is appended after every host's draws and spans the whole stage at the fade's
    // opacity; at 0 it is left out.
    if (black > 0) {
        const StageSize size = compositor_->stageSize();
        draws_.push_back(StageDraw::solid({0, 0, 0}, StageQuad::rect({0, 0, size.width, size.height}, {}, size), black));
    }
    const bool rendered = compositor_->render(draws_, background_);
    draws_.clear();  // keeps the capacity; lets go of the frame's textures
    // A failed render skips the consumers, the views and the frame count.
    if (!rendered) return;
    ++framesComposed_;

    // By index: a consumer may add or remove consumers while it runs.
    for (size_t i = 0; i < compositeConsumers_.size(); ++i) {
        // Copied, so a consumer that removes its own entry does not destroy the callable that is
        // running.
        auto body = compositeConsumers_[i].second;
        body(compositor_->target(), int(fps));
    }
    // Expired views are erased in place; i advances only past a kept view.
    for (size_t i = 0; i < views_.size();) {
        auto view = views_[i].lock();
        if (!view) {
            views_.erase(views_.begin() + std::ptrdiff_t(i));
            continue;
        }
        if (view->presentable()) view->present(*compositor_);
        ++i;
    }
    // Runs last, after every consumer and view has had the frame.
    compositor_->flushTextureCache();
}

}  // namespace ombry
