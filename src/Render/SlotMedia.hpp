#pragma once
// What a layer's slot plays, and the key that says which loaded media fits a cue.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Engine/Model/Protocol.hpp"
#include "Platform/Media/MediaPlayer.hpp"
#include "Render/StageCompositor.hpp"

namespace ombry {

class AudioTapNode;
class MeterEngine;

// What a take hooks onto its media: the player's end and time observers and the meter's tap, removed
// together in its destructor.
// Owned with the media, not by the host: whichever path lets go of a media removes the hooks by dropping it.
class MediaAttachment {
public:
    // Registers the tap, if any, with the meter engine, if any.
    MediaAttachment(media::MediaPlayer& player, MeterEngine* meters, std::shared_ptr<AudioTapNode> tap);
    // Must run while the player exists: the media's owner drops the attachment before the player.
    ~MediaAttachment();
    MediaAttachment(const MediaAttachment&) = delete;
    MediaAttachment& operator=(const MediaAttachment&) = delete;

    void onEndOfItem(std::function<void()> fn);
    void atTime(double time, std::function<void()> fn);
    void every(double interval, std::function<void(double)> fn);

private:
    media::MediaPlayer& player_;
    MeterEngine* meters_;
    std::shared_ptr<AudioTapNode> tap_;
    std::vector<media::MediaPlayer::ObserverId> observers_;
};

// What one slot plays. Exactly one place owns it at a time: a preparation, a slot, or the load making it.
// Only LayerLoader::dispose tears it down.
class SlotMedia {
public:
    MediaKind kind = MediaKind::video;
    std::string cueId;
    std::string mediaId;
    std::string logLabel;
    std::unique_ptr<media::MediaPlayer> player;  // none for images
    bool videoOutput = false;                     // frames are pulled from the player
    std::shared_ptr<AudioTapNode> tap;
    StageOrientation orientation = StageOrientation::up;
    double duration = 0;
    // Where its sound ends when that is before `duration` (a sound track shorter than its file); else 0.
    double soundEnd = 0;
    bool loop = false;
    double trimStart = 0;
    bool ended = false;
    // Its take's observers and meter tap; declared after the player, so that it goes first.
    std::unique_ptr<MediaAttachment> attachment;
    bool endingFired = false;
    std::shared_ptr<StageTexture> texture;
    bool loggedFrameSize = false;
    int framesDelivered = 0;
    double playIssuedAt = 0;
    bool disposed = false;
    // Lets a start held by the test seam go on, so that a disposed player's thread can end.
    std::function<void()> releaseStart;

    // Takes the newest frame for `hostTime` into `texture` when the player has a new one.
    void pullFrame(StageCompositor& compositor, double hostTime);

private:
    const void* lastFrame_ = nullptr;
    uint64_t lastSerial_ = 0;
};

// Which loaded media fits a cue: its clip, the file the clip names (a relinked clip names another), kind
// and trims; absent and negative trims count as 0.
struct PreparedMediaKey {
    std::string mediaId;
    std::string path;
    MediaKind kind = MediaKind::video;
    double trimStart = 0;
    double trimEnd = 0;
    bool operator==(const PreparedMediaKey&) const = default;

    static double normalisedTrim(std::optional<double> trim) { return trim && *trim > 0 ? *trim : 0; }
    static PreparedMediaKey make(const std::string& mediaId, std::string path, MediaKind kind,
                                 std::optional<double> trimStart, std::optional<double> trimEnd) {
        return {mediaId, std::move(path), kind, normalisedTrim(trimStart), normalisedTrim(trimEnd)};
    }
};

}  // namespace ombry
