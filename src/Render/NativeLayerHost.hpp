#pragma once
// One program layer: two presentation slots, the cue on air, loading and preloading, transport, status
// reports and the layer's draws for each frame. Main thread only. Asynchronous steps (loads, waits,
// sleeps) are continuations on the main queue holding the host weakly.
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Engine/Model/Issues.hpp"
#include "Engine/Model/Protocol.hpp"
#include "Platform/MainQueue.hpp"
#include "Platform/Media/MediaPlayer.hpp"
#include "Render/RenderError.hpp"
#include "Render/StageCompositor.hpp"
#include "Render/Tween.hpp"

namespace ombry {

namespace media {
class StillLoader;
}
class AudioTapNode;
class MeterEngine;
class ProgramAudioBus;

// How a slot is drawn; the tweens run on the media clock.
struct SlotVisual {
    Tween opacity{0, 0, 0, 0};
    Tween translationX{0, 0, 0, 0};
    Tween scale{1, 1, 0, 0};
    int zPosition = 0;
    std::optional<Tween> coverOpacity;

    static SlotVisual idle() { return {}; }
    static SlotVisual rest() {
        SlotVisual v;
        v.opacity = {1, 1, 0, 0};
        return v;
    }
};

// What one slot plays. Exactly one place owns it at a time: the host's prepared slot, a slot, or the load
// making it. Only NativeLayerHost::dispose tears it down.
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
    bool loop = false;
    double trimStart = 0;
    bool ended = false;
    std::optional<media::MediaPlayer::ObserverId> timeObserver;
    bool endObserver = false;
    std::vector<media::MediaPlayer::ObserverId> boundaryObservers;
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

// Which loaded media fits a cue; absent and negative trims count as 0.
struct PreparedMediaKey {
    std::string mediaId;
    MediaKind kind = MediaKind::video;
    double trimStart = 0;
    double trimEnd = 0;
    bool operator==(const PreparedMediaKey&) const = default;

    static double normalisedTrim(std::optional<double> trim) { return trim && *trim > 0 ? *trim : 0; }
    static PreparedMediaKey make(const std::string& mediaId, MediaKind kind, std::optional<double> trimStart,
                                 std::optional<double> trimEnd) {
        return {mediaId, kind, normalisedTrim(trimStart), normalisedTrim(trimEnd)};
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

class NativeLayerHost : public std::enable_shared_from_this<NativeLayerHost> {
public:
    class Slot {
    public:
        SlotVisual visual;
        std::shared_ptr<SlotMedia> media;
        std::optional<ActiveCue> cue;
        FillMode fillMode = FillMode::fit;
    };

    NativeLayerHost(LayerId id, StageCompositor& compositor, MeterEngine* meterEngine, bool monitorAudible,
                    std::shared_ptr<ProgramAudioBus> audioBus, std::shared_ptr<media::AudioOutput> audioOutput);
    ~NativeLayerHost();
    NativeLayerHost(const NativeLayerHost&) = delete;
    NativeLayerHost& operator=(const NativeLayerHost&) = delete;

    // Queues the layer's cue of a new program state behind any cue still being applied; returns at once.
    void apply(std::optional<ActiveCue> cue);
    // Sets the program's master gain; the clip on air follows within 0.01 s.
    void setMaster(double master);
    double master() const { return master_; }
    // Why a clip is loaded ahead: the operator's selection (one across the layers, replaced by the next
    // selection), or the clip an advancing playlist takes next (one per layer, replaced by the next one).
    enum class PreparePurpose { selection, next };
    // Preloads a clip for a take that has not happened yet (images are never preloaded). A preparation
    // lives until a take has used it or a newer one of its purpose replaces it; one that a queued take
    // is waiting for is never replaced.
    void prepare(const std::string& mediaId, MediaKind kind, std::optional<double> trimStart,
                 std::optional<double> trimEnd, PreparePurpose purpose = PreparePurpose::selection);
    // Drops the selection's preparation (not one a take is waiting for, nor a playlist's next clip).
    void discardPrepared();
    // "play", "pause", "seek" on the clip on air; anything else, or no video or audio on air, is ignored.
    void applyTransport(const std::string& action, std::optional<double> time);
    // Appends the layer's draws for media-clock time `now`.
    void collectDraws(std::vector<StageDraw>& draws, double now);
    // Stage size in pixels; a change drops the preload (it was made for the old size).
    void setStageSize(StageSize size);
    void setMonitorDevice(std::optional<std::string> uid) { monitorDeviceUID = std::move(uid); }
    // The monitor gain the layer's taps aim for: the loaded and prepared clips' follow at once, later ones
    // start with it.
    bool monitorAudible() const { return monitorAudible_; }
    void setMonitorAudible(bool audible);

    // Wired by the renderer.
    std::function<std::optional<std::string>(const std::string&)> resolvePath;
    std::function<void(const TransportStatus&)> onStatus;
    std::function<void(const std::string& cueId, IssueCode)> onError;
    std::function<void(const std::string& cueId)> onEnding;
    // A take's media (video, audio or still) has loaded and goes on air.
    std::function<void(const std::string& cueId)> onLoaded;
    // A take has been loading for kLateTakeSeconds and is still trying.
    std::function<void(const std::string& cueId)> onLate;
    static constexpr double kLateTakeSeconds = 3.0;

    // A new player's start-up steps after it is ready. None has a deadline: a slow start makes a take
    // late, and a newer state takes over from a take that has not loaded yet.
    enum class StartStep { ready, seek, preroll };
    // Test seam: returning true holds that step of a new player of the clip, as a slow or stuck decoder
    // would, until `go` is called (never, for a stuck one). `ready` holds the player's own opening
    // thread, so that the player stays not ready.
    std::function<bool(StartStep, const std::string& mediaId, std::function<void()> go)> stallStart;

    // State, readable for the renderer and tests.
    const LayerId id;
    const std::optional<ActiveCue>& current() const { return current_; }
    // What the layer really shows: `current`, unless a clear of it was stopped part way.
    std::optional<ActiveCue> shown() const { return clearStopped_ ? std::nullopt : current_; }
    const Slot& slot(int i) const { return slots_[size_t(i)]; }
    int activeIndex() const { return activeIndex_; }
    const std::optional<std::string>& reportingCueId() const { return reportingCueId_; }
    int livePlayers() const { return livePlayers_; }
    // The newest preparation's media (none while it loads) and key.
    std::shared_ptr<SlotMedia> prepared() const;
    std::optional<PreparedMediaKey> preparedKey() const;
    // Every preparation's loaded media.
    std::vector<std::shared_ptr<SlotMedia>> preparedMedia() const;
    StageSize stageSize() const { return stageSize_; }
    // Nothing queued or running in the apply chain.
    bool idle() const { return !running_ && queue_.empty(); }
    // Loads made by build(), preloads included: for tests of "no second load".
    int loadsStarted() const { return loadsStarted_; }
    // Loads whose result has not come back yet: for tests that must not move the clock past real work.
    int loadsInFlight() const { return loadsInFlight_; }
    std::optional<std::string> monitorDeviceUID;

    // Media-clock sleep on the main queue: at once (posted) for 0 ms or less.
    static void sleepMs(int ms, std::function<void()> done);

private:
    using Done = std::function<void()>;
    using Built = std::function<void(RenderResult<std::shared_ptr<SlotMedia>>)>;
    // One build() under way: answered once, by the build or by cancelLoad().
    struct LoadHandle {
        bool settled = false;
        std::shared_ptr<SlotMedia> media;  // once the player exists
        TaskHandle still;                  // a still's decode
        Built done;
    };
    // One clip loaded ahead, keyed by clip; a take claims it when its state arrives and consumes it.
    struct Preparation {
        PreparedMediaKey key;
        PreparePurpose purpose = PreparePurpose::selection;
        bool dropped = false;
        bool finished = false;
        std::shared_ptr<SlotMedia> media;
        std::optional<RenderError> failed;
        std::shared_ptr<LoadHandle> load;
        std::vector<std::function<void()>> waiters;
        std::optional<std::string> claimedBy;  // the cue of a queued or running take
    };

    void runNext();
    void run(std::optional<ActiveCue> cue, Done done);
    void clear(TransitionSpec transition, Done done);
    void clearWait(int remainingMs, int64_t seq, Done done);
    void syncProps(const ActiveCue& cue);
    void swapTo(ActiveCue cue, Done done);
    void swapLoaded(ActiveCue cue, int token, std::shared_ptr<SlotMedia> media, Done done);
    struct PlayWait {
        double start = 0;
        double t0 = 0;
        int polls = 1;
        double clockMs = -1;
    };
    void waitUntilPlaying(std::shared_ptr<SlotMedia> media, Done done);
    void pollPlaying(std::shared_ptr<SlotMedia> media, std::shared_ptr<PlayWait> wait, Done done);
    void afterPlaying(ActiveCue cue, int incoming, bool hasCover, Done done);
    void reveal(const TransitionSpec& transition, Slot& incoming, Slot& outgoing, bool hasCover, Done done);

    // The prepared media, the failure of the preparation the take waited for, or none (load it).
    using Prepared = std::optional<RenderResult<std::shared_ptr<SlotMedia>>>;
    // `wanted` says whether the take still wants it once a preparation it waits for has finished.
    void takePrepared(const ActiveCue& cue, std::function<bool()> wanted, std::function<void(Prepared)> done);
    std::shared_ptr<Preparation> findPrepared(const PreparedMediaKey& key, const std::string& cueId) const;
    void claimPrepared(const ActiveCue& cue);
    void releaseClaim(const std::string& cueId);
    void dropPrepared(const std::shared_ptr<Preparation>& entry);
    void dropPreparedIf(const std::function<bool(const Preparation&)>& which);
    // `fill`: how a still is shown on the stage, which sets the size it is decoded at.
    std::shared_ptr<LoadHandle> build(const std::string& mediaId, MediaKind kind, std::optional<double> trimStart,
                                      std::optional<double> trimEnd, FillMode fill, bool preparing, Built done);
    void buildPlayer(std::shared_ptr<media::MediaAsset> asset, const media::AssetInfo& info, MediaKind kind,
                     const std::string& mediaId, double trimStart, double trimEnd, bool preparing,
                     std::string logLabel, std::shared_ptr<LoadHandle> handle);
    // Decodes a still at the size it is shown at on the stage (`fill`) and makes its texture; answers on the
    // main queue; the handle cancels the decode.
    using StillDone = std::function<void(RenderResult<std::shared_ptr<StageTexture>>)>;
    TaskHandle loadStill(const std::string& path, FillMode fill, StillDone done);
    // Decodes the slot's still again for how it is shown now; its picture stays until the new one is there.
    void reloadStill(const Slot& slot);
    // Ends a build at once: its media is disposed and it answers as superseded.
    void cancelLoad(const std::shared_ptr<LoadHandle>& handle);
    void attach(SlotMedia& media, const ActiveCue& cue);
    void prepareStep(std::shared_ptr<Preparation> entry, int initialSteps);
    static void finishTask(const std::shared_ptr<Preparation>& entry);

    Slot* liveSlot();
    void play(SlotMedia& media);
    void report(SlotMedia& media, bool ended);
    void dispose(SlotMedia& media);
    void attachReporting(SlotMedia& media);
    void reachedEnd(SlotMedia& media);
    void applyLoop(SlotMedia& media);
    void followMonitor(SlotMedia& media) const;
    double cueGain(const ActiveCue& cue) const;
    std::string issueSubject(const std::string& mediaId) const;

    StageCompositor& compositor_;
    std::array<Slot, 2> slots_;
    int activeIndex_ = 0;
    std::optional<ActiveCue> current_;
    int loadToken_ = 0;
    std::optional<std::string> reportingCueId_;
    double master_ = 1.0;
    bool monitorAudible_ = false;
    StageSize stageSize_{1920, 1080};
    // States not yet applied; while one is being applied, those waiting behind it collapse to the newest.
    std::deque<std::optional<ActiveCue>> queue_;
    bool inRun_ = false;
    bool leftBehind_ = false;  // a take was left behind and the next run has not begun
    bool running_ = false;
    // Raised by states that change this layer's cue (not by those that only change its properties).
    int64_t applySeq_ = 0;
    std::optional<std::string> lastAppliedCueId_;
    // A clear that a newer state stopped part way: the layer shows nothing of `current_` any more.
    bool clearStopped_ = false;
    std::vector<std::shared_ptr<Preparation>> preparations_;
    bool takeWantsPrepared_ = false;
    bool takeInFlight_ = false;
    // Set while a take's clip is loading; a state naming another cue calls it to leave that take behind.
    std::function<void()> abandonTake_;
    std::optional<std::string> loadingCueId_;
    std::shared_ptr<LoadHandle> takeLoad_;
    int livePlayers_ = 0;
    int loadsStarted_ = 0;
    int loadsInFlight_ = 0;
    MeterEngine* meterEngine_;
    std::shared_ptr<ProgramAudioBus> audioBus_;
    std::shared_ptr<media::AudioOutput> audioOutput_;
    std::unique_ptr<media::StillLoader> stills_;
};

}  // namespace ombry
