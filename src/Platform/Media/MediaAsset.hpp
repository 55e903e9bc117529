#pragma once
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Gpu/Orientation.hpp"
#include "Platform/MainQueue.hpp"
#include "Platform/Media/MediaTypes.hpp"

struct AVFormatContext;

namespace ombry::media {

// What probing a file found.
struct AssetInfo {
    bool playable = false;
    double duration = 0;  // seconds; 0 when unknown
    bool hasVideo = false;
    bool hasAudio = false;
    int width = 0;  // natural size of the first video track, before orientation
    int height = 0;
    double frameRate = 0;
    bool hasAlpha = false;
    StageOrientation orientation = StageOrientation::up;
    int sampleRate = 0;
    int channels = 0;
    // Where the sound track ends on the player's clock, when the file says: it may end before the
    // pictures. 0 when unknown.
    double soundEnd = 0;
};

// A media file opened and probed on a background thread ("media-open"). Creating one starts the open at
// once, so holding an asset is a warm open of its file. Main thread only, except path() and readiness().
// Letting go of an asset never waits for its probe, on any thread (the probe's own included): the probe
// is stopped and ends by itself, holding what it uses; a file whose open blocks in the kernel holds only
// that thread.
class MediaAsset : public std::enable_shared_from_this<MediaAsset> {
public:
    static std::shared_ptr<MediaAsset> open(const std::string& path);
    ~MediaAsset();
    MediaAsset(const MediaAsset&) = delete;
    MediaAsset& operator=(const MediaAsset&) = delete;

    const std::string& path() const { return path_; }
    Readiness readiness() const;
    std::optional<MediaFailure> failure() const;
    AssetInfo info() const;  // meaningful once ready

    using LoadResult = std::pair<std::optional<AssetInfo>, std::optional<MediaFailure>>;
    // Loads "playable" and "duration", racing the deadline: `done` runs once on the main queue with the
    // info, or with a failure ("media load timed out" when the deadline passes first; the open is then
    // cancelled). A file that opens but has no decodable stream is "format". The handle cancels the
    // wait: `done` then never runs.
    TaskHandle load(double timeoutSeconds, std::function<void(const LoadResult&)> done);

    // Stops the open (its I/O is interrupted); pending loads finish as cancelled.
    void cancel();

    // The file as the probe opened it, once: the first player of the asset reads on from it (its reads
    // broken off by `interrupt` from then on) instead of opening and probing the file a second time.
    // Null when the probe has not finished, failed, the file was handed out already, or its path no
    // longer names that file; the probe's own open is then closed. Any thread.
    AVFormatContext* takeOpened(const IoInterrupt* interrupt);

    // Test seam: runs on a probe's thread before it opens its file, with the path; blocking there is an
    // open that blocks in the kernel and no interrupt reaches. Any thread.
    static void setBeforeOpen(std::function<void(const std::string& path)> hook);

private:
    struct Probe;
    explicit MediaAsset(std::string path);

    std::string path_;
    std::shared_ptr<Probe> probe_;  // shared with the probe's thread, which is never joined
};

}  // namespace ombry::media
