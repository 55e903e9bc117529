#include "Platform/Media/MediaAsset.hpp"

#include <thread>
#include <utility>

#include "Platform/Media/FFmpegSupport.hpp"

namespace ombry::media {

namespace {
std::mutex beforeOpenMutex;
std::shared_ptr<const std::function<void(const std::string&)>> beforeOpen;
}  // namespace

struct MediaAsset::Probe {
    explicit Probe(std::string p) : path(std::move(p)) {}
    ~Probe() {
        if (opened) ff::FormatCloser{}(opened);
    }
    void run();
    void finish(std::optional<AssetInfo> info, std::optional<MediaFailure> failure);

    struct Waiter {
        std::function<void(const LoadResult&)> done;
        TaskHandle handle;
        TaskHandle timer;
    };

    const std::string path;
    std::atomic<bool> abort{false};
    IoInterrupt interrupt{&abort};  // the open's reads end with abort or the earliest load deadline
    std::mutex mutex;
    Readiness readiness = Readiness::unknown;
    AssetInfo info;
    std::optional<MediaFailure> failure;
    std::vector<std::shared_ptr<Waiter>> waiters;
    AVFormatContext* opened = nullptr;  // owned until taken
    bool openedWanted = true;
};

void MediaAsset::setBeforeOpen(std::function<void(const std::string& path)> hook) {
    std::lock_guard lock(beforeOpenMutex);
    beforeOpen = hook ? std::make_shared<const std::function<void(const std::string&)>>(std::move(hook)) : nullptr;
}

std::shared_ptr<MediaAsset> MediaAsset::open(const std::string& path) {
    std::shared_ptr<MediaAsset> asset(new MediaAsset(path));
    // Detached: the last reference to the asset may go on this very thread (a waiter dropped by a closed
    // main queue), or on the frame loop while the open is stuck in the kernel; neither may wait for it.
    std::thread([probe = asset->probe_] { probe->run(); }).detach();
    return asset;
}

MediaAsset::MediaAsset(std::string path) : path_(path), probe_(std::make_shared<Probe>(std::move(path))) {}

MediaAsset::~MediaAsset() {
    probe_->abort = true;
    AVFormatContext* fmt = nullptr;
    {
        std::lock_guard lock(probe_->mutex);
        probe_->openedWanted = false;
        fmt = std::exchange(probe_->opened, nullptr);
    }
    if (fmt) ff::FormatCloser{}(fmt);
}

AVFormatContext* MediaAsset::takeOpened(const IoInterrupt* interrupt) {
    std::lock_guard lock(probe_->mutex);
    probe_->openedWanted = false;
    AVFormatContext* fmt = std::exchange(probe_->opened, nullptr);
    // A file replaced, removed or unplugged since the probe is opened afresh by the player, which then
    // fails as it would have, rather than playing what the probe saw.
    if (fmt && !ff::stillAtPath(fmt, path_)) {
        ff::FormatCloser{}(fmt);
        return nullptr;
    }
    if (fmt) ff::setInterrupt(fmt, interrupt);
    return fmt;
}

Readiness MediaAsset::readiness() const {
    std::lock_guard lock(probe_->mutex);
    return probe_->readiness;
}

std::optional<MediaFailure> MediaAsset::failure() const {
    std::lock_guard lock(probe_->mutex);
    return probe_->failure;
}

AssetInfo MediaAsset::info() const {
    std::lock_guard lock(probe_->mutex);
    return probe_->info;
}

void MediaAsset::cancel() { probe_->abort = true; }

void MediaAsset::Probe::run() {
    std::shared_ptr<const std::function<void(const std::string&)>> hook;
    {
        std::lock_guard lock(beforeOpenMutex);
        hook = beforeOpen;
    }
    if (hook) (*hook)(path);
    MediaFailure failure;
    ff::FormatPtr fmt = ff::openInput(path, &interrupt, failure);
    if (!fmt) return finish(std::nullopt, failure);
    AssetInfo info;
    if (fmt->duration != AV_NOPTS_VALUE && fmt->duration > 0) info.duration = fmt->duration / double(AV_TIME_BASE);
    const int v = av_find_best_stream(fmt.get(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    const int a = av_find_best_stream(fmt.get(), AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    bool undecodable = false;  // a picture or sound stream that no decoder here reads
    if (v >= 0 && ff::isPictureStream(fmt->streams[v])) {
        const AVStream* st = fmt->streams[v];
        MediaFailure f;
        if (ff::openDecoder(st, 1, f)) {
            info.hasVideo = true;
            info.width = st->codecpar->width;
            info.height = st->codecpar->height;
            const AVRational fr = st->avg_frame_rate.num ? st->avg_frame_rate : st->r_frame_rate;
            info.frameRate = fr.den ? av_q2d(fr) : 0;
            info.hasAlpha = ff::streamHasAlpha(st);
            info.orientation = ff::streamOrientation(st);
            if (info.duration <= 0 && st->duration != AV_NOPTS_VALUE) info.duration = ff::seconds(st->duration, st->time_base);
        } else {
            undecodable = true;
        }
    }
    if (a >= 0 && ff::isSoundStream(fmt->streams[a])) {
        const AVStream* st = fmt->streams[a];
        MediaFailure f;
        if (ff::openDecoder(st, 1, f)) {
            info.hasAudio = true;
            info.sampleRate = st->codecpar->sample_rate;
            info.channels = st->codecpar->ch_layout.nb_channels;
            info.soundEnd = ff::streamEnd(fmt.get(), st);
            if (info.duration <= 0 && st->duration != AV_NOPTS_VALUE) info.duration = ff::seconds(st->duration, st->time_base);
        } else {
            undecodable = true;
        }
    }
    if (!info.hasVideo && !info.hasAudio)
        return finish(std::nullopt, undecodable ? MediaFailure::unsupportedCodec() : MediaFailure::notMedia());
    // A file that does not give its length still plays, to its end; its duration stays 0.
    info.playable = info.hasVideo || info.hasAudio;
    if (!info.playable) return finish(std::nullopt, MediaFailure{MediaFailure::Code::format, "the file has no playable video or audio"});
    {
        // Kept for the player unless one came for it already (and opened the file itself).
        std::lock_guard lock(mutex);
        if (openedWanted) opened = fmt.release();
    }
    finish(info, std::nullopt);
}

void MediaAsset::Probe::finish(std::optional<AssetInfo> info, std::optional<MediaFailure> failure) {
    std::vector<std::shared_ptr<Waiter>> answered;
    {
        std::lock_guard lock(mutex);
        readiness = info ? Readiness::ready : Readiness::failed;
        if (info) this->info = *info;
        this->failure = failure;
        answered.swap(waiters);
    }
    // With the main queue gone a post is dropped here, and with it maybe the asset's last reference.
    const LoadResult result{info, failure};
    for (auto& w : answered) {
        w->timer.cancel();
        mainQueue().post([w, result] {
            if (w->handle.cancelled() || !w->done) return;
            auto done = std::move(w->done);
            w->done = nullptr;
            done(result);
        });
    }
}

TaskHandle MediaAsset::load(double timeoutSeconds, std::function<void(const LoadResult&)> done) {
    auto w = std::make_shared<Probe::Waiter>();
    w->done = std::move(done);
    w->handle = TaskHandle(std::make_shared<std::atomic<bool>>(false));
    std::weak_ptr<Probe> weak = probe_;
    // Armed before the load thread can see the waiter: a load that finishes at once must find the
    // timer it cancels.
    w->timer = mainQueue().postAfter(timeoutSeconds, [w, weak] {
        if (w->handle.cancelled() || !w->done) return;
        auto done = std::move(w->done);
        w->done = nullptr;
        if (auto probe = weak.lock()) probe->abort = true;
        done({std::nullopt, MediaFailure{MediaFailure::Code::timeout, "media load timed out"}});
    });
    probe_->interrupt.setDeadline(timeoutSeconds);
    LoadResult result;
    {
        std::lock_guard lock(probe_->mutex);
        if (probe_->readiness == Readiness::unknown) {
            probe_->waiters.push_back(w);
            return w->handle;
        }
        result = {probe_->readiness == Readiness::ready ? std::optional(probe_->info) : std::nullopt, probe_->failure};
    }
    // Outside the probe's lock: the queue's lock is taken under it nowhere else, and a task the queue drops
    // can let go of the asset, which takes the probe's lock.
    w->timer.cancel();
    mainQueue().post([w, result] {
        if (!w->handle.cancelled() && w->done) w->done(result);
    });
    return w->handle;
}

}  // namespace ombry::media
