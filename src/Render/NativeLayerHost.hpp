#pragma once
// One program layer: the chain of cues it applies, two presentation slots and their transitions, transport,
// status reports and the layer's draws for each frame. Its loader loads and cancels; its preparation cache
// keeps clips loaded ahead; only the cue chain decides takes: when one is superseded, which preparation it
// uses, and when a preparation may load beside it. Main thread only.
// Asynchronous steps (loads, waits, sleeps) are continuations on the main queue holding the host weakly.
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
#include "Render/Audio/ClipEnding.hpp"
#include "Render/LayerLoader.hpp"
#include "Render/PreparationCache.hpp"
#include "Render/RenderError.hpp"
#include "Render/SlotMedia.hpp"
#include "Render/StageCompositor.hpp"
#include "Render/Tween.hpp"

namespace ombry {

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
    using PreparePurpose = PreparationCache::Purpose;
    // Preloads a clip for a take that has not happened yet (images are never preloaded). A preparation
    // lives until a take has used it or a newer one of its purpose replaces it. One that a take has
    // claimed is not replaced while the take holds it; it goes with a change of stage size (the take then
    // loads afresh), when the take is left behind if it failed or was replaced meanwhile, and when the take
    // lands without it (its clip was relinked to another file).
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
    bool monitorAudible() const { return loader_->monitorAudible(); }
    void setMonitorAudible(bool audible);

    // Wired by the renderer; the loader's `resolvePath` too.
    std::function<void(const TransportStatus&)> onStatus;
    std::function<void(const std::string& cueId, IssueCode)> onError;
    // A clip that does not loop is its transition's length and kEndingLead from the end of its pictures (a
    // shorter one: has left its start trim); ClipEnding places it.
    std::function<void(const std::string& cueId)> onEnding;
    static constexpr double kEndingLead = ClipEnding::kLead;
    // A take's media (video, audio or still) has loaded and goes on air.
    std::function<void(const std::string& cueId)> onLoaded;
    // A take's state arrived kLateTakeSeconds ago and its clip is not on air yet (loading, or waiting for
    // a running transition); it goes on trying.
    std::function<void(const std::string& cueId)> onLate;
    static constexpr double kLateTakeSeconds = 3.0;

    using StartStep = LayerLoader::StartStep;
    LayerLoader& loader() { return *loader_; }

    // State, readable for the renderer and tests.
    const LayerId id;
    const std::optional<ActiveCue>& current() const { return current_; }
    // What the layer really shows: `current`, unless a clear of it was stopped part way.
    std::optional<ActiveCue> shown() const { return clearStopped_ ? std::nullopt : current_; }
    const Slot& slot(int i) const { return slots_[size_t(i)]; }
    int activeIndex() const { return activeIndex_; }
    const std::optional<std::string>& reportingCueId() const { return reportingCueId_; }
    int livePlayers() const { return loader_->livePlayers(); }
    // The newest preparation's media (none while it loads) and key.
    std::shared_ptr<SlotMedia> prepared() const { return preparations_->newest(); }
    std::optional<PreparedMediaKey> preparedKey() const { return preparations_->newestKey(); }
    // Every preparation's loaded media.
    std::vector<std::shared_ptr<SlotMedia>> preparedMedia() const { return preparations_->media(); }
    StageSize stageSize() const { return loader_->stageSize(); }
    // Nothing queued or running in the apply chain.
    bool idle() const { return !running_ && queue_.empty(); }
    // Loads made, preloads included: for tests of "no second load".
    int loadsStarted() const { return loader_->loadsStarted(); }
    // Loads whose result has not come back yet: for tests that must not move the clock past real work.
    int loadsInFlight() const { return loader_->loadsInFlight(); }
    std::optional<std::string> monitorDeviceUID;

    // Media-clock sleep on the main queue: at once (posted) for 0 ms or less.
    static void sleepMs(int ms, std::function<void()> done);

private:
    using Done = std::function<void()>;

    // A state waiting to be applied, with `applySeq_` as it arrived.
    struct Queued {
        std::optional<ActiveCue> cue;
        int64_t seq = 0;
    };

    void runNext();
    void run(Queued state, Done done);
    // `seq`: the clear's own state; a newer one naming a cue stops its wait.
    void clear(TransitionSpec transition, int64_t seq, Done done);
    void clearWait(int remainingMs, int64_t seq, Done done);
    void syncProps(const ActiveCue& cue);
    void swapTo(ActiveCue cue, Done done);
    void swapLoaded(ActiveCue cue, std::shared_ptr<SlotMedia> media, Done done);
    struct PlayWait {
        double start = 0;
        double t0 = 0;
        int polls = 1;
        double clockMs = -1;
    };
    void waitUntilPlaying(std::shared_ptr<SlotMedia> media, Done done);
    void pollPlaying(std::shared_ptr<SlotMedia> media, std::shared_ptr<PlayWait> wait, Done done);
    void afterPlaying(ActiveCue cue, int incoming, bool hasCover, Done done);
    // The cue's transition, shortened where the clips at either side cannot hold it (ClipEnding).
    TransitionSpec fitted(const ActiveCue& cue, const Slot& incoming, const Slot& outgoing) const;
    void reveal(const TransitionSpec& transition, Slot& incoming, Slot& outgoing, bool hasCover, Done done);

    // Reserves the preparation of a take's clip as its state arrives.
    void claimPrepared(const ActiveCue& cue);
    // Starts a new preparation's load when the takes leave room for it; `graceSteps`: its waits so far.
    void loadPrepared(PreparationCache::Handle prepared, int graceSteps);
    void loadPreparedAfter(int ms, PreparationCache::Handle prepared, int graceSteps);
    // What a preparation of the clip is kept under: the file it names now among it.
    PreparedMediaKey keyOf(const std::string& mediaId, MediaKind kind, std::optional<double> trimStart,
                           std::optional<double> trimEnd) const;
    PreparedMediaKey keyOf(const ActiveCue& cue) const;
    // Decodes the slot's still again for how it is shown now.
    void reloadStill(const Slot& slot);
    // Binds a take's media to its cue; the observers and meter tap go in the media's attachment.
    void attach(SlotMedia& media, const ActiveCue& cue);

    Slot* liveSlot();
    void play(SlotMedia& media);
    void report(SlotMedia& media, bool ended);
    void attachReporting(SlotMedia& media);
    void reachedEnd(SlotMedia& media);
    void applyLoop(SlotMedia& media);
    double cueGain(const ActiveCue& cue) const;
    // The take of `cueId` has its answer (its clip, or a failure): it is not late any more.
    void settleTake(const std::string& cueId);
    // The clip on air falls silent by the end of its sound while a take or a clear replaces it (`transition`
    // none: no more).
    void silenceAtEnd(const TransitionSpec* transition);

    StageCompositor& compositor_;
    std::array<Slot, 2> slots_;
    int activeIndex_ = 0;
    std::optional<ActiveCue> current_;
    std::optional<std::string> reportingCueId_;
    double master_ = 1.0;
    // States not yet applied; while one is being applied, those waiting behind it collapse to the newest,
    // keeping a clear before it: a clear the operator gave is shown even when a take follows at once.
    std::deque<Queued> queue_;
    bool inRun_ = false;
    bool leftBehind_ = false;  // a take was left behind and the next run has not begun
    bool running_ = false;
    // Raised by states that change this layer's cue (not by those that only change its properties).
    int64_t applySeq_ = 0;
    std::optional<std::string> lastAppliedCueId_;
    // A clear that a newer state stopped part way: the layer shows nothing of `current_` any more.
    bool clearStopped_ = false;
    // Set while a take's clip is loading (preparations it has not claimed wait); a state naming another
    // cue calls it to leave that take behind.
    std::function<void()> abandonTake_;
    std::optional<std::string> loadingCueId_;
    // The newest state's take until it has its answer, and the timer that reports it late.
    std::optional<std::string> lateCueId_;
    TaskHandle lateTimer_;
    std::shared_ptr<LayerLoader::Load> takeLoad_;
    // A take runs its transition: preparations wait to start loading, the decoders are the take's.
    bool takeInFlight_ = false;
    MeterEngine* meterEngine_;
    std::shared_ptr<LayerLoader> loader_;
    std::shared_ptr<PreparationCache> preparations_;
};

}  // namespace ombry
