#include "Render/LayerLoader.hpp"

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <filesystem>
#include <limits>
#include <mutex>
#include <utility>

#include "Engine/Model/Issues.hpp"
#include "Platform/Clock.hpp"
#include "Platform/Media/AudioOutput.hpp"
#include "Platform/Media/MediaAsset.hpp"
#include "Platform/Media/StillDecoder.hpp"
#include "Render/AssetWarmer.hpp"
#include "Render/Audio/AudioTapNode.hpp"
#include "Render/Audio/ProgramAudioBus.hpp"

namespace ombry {

namespace {

constexpr double kLoadTimeout = 8.0;

double hostNow() { return appClock().monotonic(); }

int wholeMs(double seconds) { return static_cast<int>(std::lround(seconds * 1000.0)); }

const char* orientationName(StageOrientation o) {
    static const char* names[] = {"up",         "right",         "down",         "left",
                                  "upMirrored", "rightMirrored", "downMirrored", "leftMirrored"};
    return names[static_cast<int>(o)];
}

RenderError loadError(const media::MediaFailure& failure) {
    using Code = media::MediaFailure::Code;
    switch (failure.code) {
        case Code::missing: return {IssueCode::mediaMissing, "media file unavailable"};
        case Code::timeout: return {IssueCode::mediaTimeout, "media load timed out"};
        default: return {IssueCode::mediaFormat, failure.message.empty() ? "format not playable" : failure.message};
    }
}

void metric(const std::string& text) { Diag::metric("REN", text); }

// Holds a player's opening thread for the test seam until opened.
struct StartGate {
    std::mutex mutex;
    std::condition_variable wake;
    bool open = false;
    void release() {
        {
            std::lock_guard lock(mutex);
            open = true;
        }
        wake.notify_all();
    }
    void wait() {
        std::unique_lock lock(mutex);
        wake.wait(lock, [this] { return open; });
    }
};

// Runs `op(resolve)` against a deadline: `done` gets the first of the operation's result and, after
// `seconds`, RenderError(mediaTimeout, "media load timed out"). Exactly once, on the main queue.
// The operation must resolve on the main queue; a late result is dropped.
template <class T>
void withTimeout(double seconds, const std::function<void(std::function<void(RenderResult<T>)>)>& op,
                 std::function<void(RenderResult<T>)> done) {
    auto settled = std::make_shared<bool>(false);
    auto finish = std::make_shared<std::function<void(RenderResult<T>)>>(std::move(done));
    auto timer = mainQueue().postAfter(seconds, [settled, finish] {
        if (*settled) return;
        *settled = true;
        (*finish)(RenderError{IssueCode::mediaTimeout, "media load timed out"});
    });
    op([settled, finish, timer](RenderResult<T> result) {
        if (*settled) return;
        *settled = true;
        timer.cancel();
        (*finish)(std::move(result));
    });
}

}  // namespace

LayerLoader::LayerLoader(StageCompositor& compositor, bool monitorAudible,
                         std::shared_ptr<ProgramAudioBus> audioBus, std::shared_ptr<media::AudioOutput> audioOutput)
    : compositor_(compositor),
      monitorAudible_(monitorAudible),
      audioBus_(std::move(audioBus)),
      audioOutput_(std::move(audioOutput)),
      stills_(std::make_unique<media::StillLoader>()) {}

LayerLoader::~LayerLoader() = default;

std::shared_ptr<LayerLoader::Load> LayerLoader::load(const std::string& mediaId, MediaKind kind,
                                                     std::optional<double> trimStart, std::optional<double> trimEnd,
                                                     FillMode fill, bool preparing, Built built) {
    ++loadsStarted_;
    ++loadsInFlight_;
    std::weak_ptr<LayerLoader> loader = weak_from_this();
    auto handle = std::make_shared<Load>();
    std::weak_ptr<Load> weakHandle = handle;
    handle->done_ = [loader, weakHandle, built = std::move(built)](RenderResult<std::shared_ptr<SlotMedia>> result) {
        // Answered once: a cancelled load that finishes later only lets go of what it made.
        auto h = weakHandle.lock();
        if (!h || h->settled_) {
            if (auto self = loader.lock(); self && result.ok()) self->dispose(*result.value());
            return;
        }
        h->settled_ = true;
        h->media_.reset();
        if (auto self = loader.lock()) {
            --self->loadsInFlight_;
            // The tap was made with the value of when the load began; the monitor may have been switched since.
            if (result.ok() && result.value()) self->followMonitor(*result.value());
        }
        built(std::move(result));
    };
    Built done = [handle](RenderResult<std::shared_ptr<SlotMedia>> result) { handle->done_(std::move(result)); };
    auto fail = [done](RenderError error) { mainQueue().post([done, error] { done(error); }); };
    std::optional<std::string> path = resolvePath ? resolvePath(mediaId) : std::nullopt;
    std::error_code ec;
    if (!path || path->empty() || !std::filesystem::is_regular_file(*path, ec)) {
        fail({IssueCode::mediaMissing, "media file unavailable"});
        return handle;
    }
    const std::string label =
        Diag::mediaNamesInLog() ? " file=" + std::filesystem::path(*path).filename().string() : std::string();

    if (kind == MediaKind::image) {
        handle->still_ = loadStill(*path, fill, [done, mediaId, label](RenderResult<std::shared_ptr<StageTexture>> texture) {
            if (!texture.ok()) return done(texture.error());
            auto media = std::make_shared<SlotMedia>();
            media->kind = MediaKind::image;
            media->mediaId = mediaId;
            media->logLabel = label;
            media->texture = std::move(texture.value());
            done(std::move(media));
        });
        return handle;
    }

    std::shared_ptr<media::MediaAsset> asset = preparing ? nullptr : AssetWarmer::take(*path);
    if (!asset) asset = media::MediaAsset::open(*path);
    const double start = PreparedMediaKey::normalisedTrim(trimStart);
    const double end = PreparedMediaKey::normalisedTrim(trimEnd);
    withTimeout<media::AssetInfo>(
        kLoadTimeout,
        [asset](std::function<void(RenderResult<media::AssetInfo>)> resolve) {
            // The deadline is ours; the asset's own one only guards against a load that never ends.
            asset->load(kLoadTimeout * 4, [resolve](const media::MediaAsset::LoadResult& r) {
                if (r.first)
                    resolve(*r.first);
                else
                    resolve(loadError(r.second.value_or(media::MediaFailure{})));
            });
        },
        [loader, asset, kind, mediaId, start, end, preparing, label, done, handle](RenderResult<media::AssetInfo> info) {
            auto self = loader.lock();
            if (!self || handle->settled_) return;
            if (!info.ok()) {
                if (info.error().code == IssueCode::mediaTimeout) asset->cancel();
                return done(info.error());
            }
            if (!info->playable) return done(RenderError{IssueCode::mediaFormat, "format not playable"});
            self->buildPlayer(asset, info.value(), kind, mediaId, start, end, preparing, label, handle);
        });
    return handle;
}

TaskHandle LayerLoader::loadStill(const std::string& path, FillMode fill, StillDone done) {
    ++stillDecodes_;
    std::weak_ptr<LayerLoader> loader = weak_from_this();
    const media::StillSize needed{int(stageSize_.width), int(stageSize_.height), fill == FillMode::fill};
    return stills_->load(path, needed, [loader, done = std::move(done), needed](media::StillResult result) {
        auto self = loader.lock();
        if (!self) return;
        const RenderError unreadable{IssueCode::imageUnreadable, "image failed to load"};
        StillImage pixels;
        if (auto* still = std::get_if<StillImage>(&result)) {
            pixels = std::move(*still);
        } else if (auto* vector = std::get_if<std::shared_ptr<const ScalableImage>>(&result)) {
            // A vector picture is drawn at least as tall as the stage, and filling it as tall as it is shown.
            const double w = (*vector)->width(), h = (*vector)->height();
            const double minHeight =
                needed.fill && w > 0 ? std::max<double>(needed.height, needed.width * h / w) : needed.height;
            auto raster = StageCompositor::rasterize(**vector, minHeight);
            if (!raster.ok()) return done(unreadable);
            pixels = std::move(raster.value());
        } else {
            // In the decoder's words: a picture refused before decoding says why.
            const auto& failure = std::get<media::MediaFailure>(result);
            return done(RenderError{IssueCode::imageUnreadable, failure.message.empty() ? unreadable.message : failure.message});
        }
        auto texture = self->compositor_.makeImageTexture(std::move(pixels));
        if (!texture.ok()) {
            // The GPU refusing one picture is that clip's problem, not the renderer failing.
            RenderError error = texture.error();
            if (error.code == IssueCode::rendererFailed) error.code = IssueCode::mediaFormat;
            return done(error);
        }
        done(std::move(texture.value()));
    });
}

void LayerLoader::reloadStill(const std::shared_ptr<SlotMedia>& media, FillMode fill) {
    if (!media || media->kind != MediaKind::image || media->disposed) return;
    const std::optional<std::string> path = resolvePath ? resolvePath(media->mediaId) : std::nullopt;
    if (!path) return;
    std::weak_ptr<SlotMedia> weak = media;
    loadStill(*path, fill, [weak](RenderResult<std::shared_ptr<StageTexture>> texture) {
        // A failed reload keeps the picture on show as it was.
        auto m = weak.lock();
        if (m && !m->disposed && texture.ok()) m->texture = std::move(texture.value());
    });
}

void LayerLoader::cancel(const std::shared_ptr<Load>& handle) {
    if (!handle || handle->settled_) return;
    handle->still_.cancel();
    if (handle->media_) dispose(*handle->media_);
    handle->done_(RenderError{IssueCode::mediaTimeout, "load superseded"});
}

void LayerLoader::buildPlayer(std::shared_ptr<media::MediaAsset> asset, const media::AssetInfo& info,
                              MediaKind kind, const std::string& mediaId, double trimStart, double trimEnd,
                              bool preparing, std::string logLabel, std::shared_ptr<Load> handle) {
    Built done = [handle](RenderResult<std::shared_ptr<SlotMedia>> result) { handle->done_(std::move(result)); };
    media::PlayerOptions options;
    options.forwardEndTime = trimEnd;
    options.maxWidth = int(stageSize_.width);
    options.maxHeight = int(stageSize_.height);
    options.video = kind == MediaKind::video && info.hasVideo;
    std::string pool = "source";
    if (options.video)
        if (auto size = media::fittedDeliverySize(info.width, info.height, stageSize_.width, stageSize_.height)) {
            options.outputWidth = size->width;
            options.outputHeight = size->height;
            pool = std::to_string(size->width) + "x" + std::to_string(size->height);
        }
    std::shared_ptr<AudioTapNode> tap;
    if (info.hasAudio) {
        tap = std::make_shared<AudioTapNode>(monitorAudible_, audioBus_);
        options.processor = AudioTapNode::makeAudioMix(tap);
        if (!options.processor) tap.reset();
    }
    options.output = audioOutput_;
    std::function<void()> releaseStart;
    if (stallStart) {
        auto gate = std::make_shared<StartGate>();
        if (stallStart(StartStep::ready, mediaId, [gate] { gate->release(); })) {
            options.beforeReady = [gate] { gate->wait(); };
            releaseStart = [gate] { gate->release(); };
        }
    }

    auto media = std::make_shared<SlotMedia>();
    media->releaseStart = std::move(releaseStart);
    media->kind = kind;
    media->mediaId = mediaId;
    media->logLabel = std::move(logLabel);
    media->player = std::make_unique<media::MediaPlayer>(std::move(asset), options);
    media->player->setMuted(true);
    media->videoOutput = options.video;
    media->tap = std::move(tap);
    media->orientation = options.video ? info.orientation : StageOrientation::up;
    media->duration = std::isfinite(info.duration) && info.duration > 0 ? info.duration : 0;
    // With no known length the end trim is the best known end of the playable range.
    if (trimEnd > 0 && (media->duration == 0 || trimEnd < media->duration)) media->duration = trimEnd;
    if (info.hasAudio && info.soundEnd > 0 && info.soundEnd < media->duration) media->soundEnd = info.soundEnd;
    media->trimStart = trimStart;
    ++livePlayers_;
    metric("players=" + std::to_string(livePlayers_));
    handle->media_ = media;

    std::weak_ptr<LayerLoader> loader = weak_from_this();
    const double readyFrom = hostNow();
    // No deadline here or in the steps below: how long a start takes is the machine's load, and a take
    // that is late keeps the previous clip on air until this one is ready or a newer state comes.
    media->player->whenReady(std::numeric_limits<double>::infinity(), [loader, media, readyFrom, preparing, pool, done](media::Readiness ready) {
        auto self = loader.lock();
        if (!self || !media->player) return;
        // A player that failed after the file opened would go on air showing nothing: fail the load,
        // so the previous clip stays and the failure is reported.
        if (ready == media::Readiness::failed) {
            const RenderError error = loadError(media->player->failure().value_or(media::MediaFailure{}));
            // Not from inside the player's own callback.
            mainQueue().post([loader, media] {
                if (auto owner = loader.lock()) owner->dispose(*media);
            });
            return done(error);
        }
        const int readyMs = wholeMs(hostNow() - readyFrom);
        auto finish = [loader, media, readyMs, preparing, pool, done](bool rolled, int rollMs) {
            auto self = loader.lock();
            if (!self || !media->player) return;
            // The first picture goes to the GPU now, so that the take can show it in its first frame.
            if (media->videoOutput) media->pullFrame(self->compositor_, hostNow());
            metric(std::string(preparing ? "prepare" : "load") + " ready=" + std::to_string(readyMs) +
                   "ms preroll=" + (rolled ? "true" : "false") + "/" + std::to_string(rollMs) +
                   "ms trim=" + (media->trimStart > 0 ? "true" : "false") +
                   " audio=" + (media->tap ? "true" : "false") + " pool=" + pool +
                   " turn=" + orientationName(media->orientation) + media->logLabel);
            done(media);
        };
        auto step = [loader, media](StartStep which, std::function<void(bool)> next) {
            auto self = loader.lock();
            if (!self || !media->player) return;
            auto run = [loader, media, which, next] {
                if (!loader.lock() || !media->player) return;
                auto completed = [loader, media, next](bool finished) {
                    if (loader.lock() && media->player) next(finished);
                };
                if (which == StartStep::seek)
                    media->player->seek(media->trimStart, completed);
                else
                    media->player->preroll(completed);
            };
            if (self->stallStart && self->stallStart(which, media->mediaId, run)) return;
            run();
        };
        auto preroll = [media, finish, step](bool) {
            if (!media->player) return;
            if (!media->videoOutput) return finish(false, 0);
            const double from = hostNow();
            step(StartStep::preroll, [finish, from](bool rolled) { finish(rolled, wholeMs(hostNow() - from)); });
        };
        if (media->trimStart > 0)
            step(StartStep::seek, preroll);
        else
            preroll(true);
    });
}

void LayerLoader::dispose(SlotMedia& media) {
    if (media.disposed) return;
    media.disposed = true;
    if (auto release = std::exchange(media.releaseStart, nullptr)) release();
    // Its take's observers and meter tap go first, while the player they hook onto exists.
    media.attachment.reset();
    if (media.player) {
        livePlayers_ = std::max(0, livePlayers_ - 1);
        metric("players=" + std::to_string(livePlayers_));
        media.player->pause();
        media.player.reset();
    }
    media.texture.reset();
}

void LayerLoader::followMonitor(SlotMedia& media) const {
    // The audio thread ramps toward the target by itself.
    if (media.tap) media.tap->monitorGainTarget.store(monitorAudible_ ? 1.0 : 0.0);
}

std::string LayerLoader::fileName(const std::string& mediaId) const {
    // The file's name; the media id when no file is known for it.
    const std::optional<std::string> path = resolvePath ? resolvePath(mediaId) : std::nullopt;
    return path && !path->empty() ? std::filesystem::path(*path).filename().string() : mediaId;
}

}  // namespace ombry
