#pragma once
// Loads a layer's media, players and stills, and cancels loads; it decides nothing about takes. Main thread
// only; its answers come on the main queue and hold the loader weakly.
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "Engine/Model/Protocol.hpp"
#include "Platform/MainQueue.hpp"
#include "Platform/Media/MediaPlayer.hpp"
#include "Render/RenderError.hpp"
#include "Render/SlotMedia.hpp"
#include "Render/StageCompositor.hpp"

namespace ombry {

namespace media {
class StillLoader;
}
class ProgramAudioBus;

class LayerLoader : public std::enable_shared_from_this<LayerLoader> {
public:
    using Built = std::function<void(RenderResult<std::shared_ptr<SlotMedia>>)>;
    // One load under way: answered once, by the load or by cancel().
    class Load {
    public:
        bool settled() const { return settled_; }

    private:
        friend class LayerLoader;
        bool settled_ = false;
        std::shared_ptr<SlotMedia> media_;  // once the player exists
        TaskHandle still_;                  // a still's decode
        Built done_;
    };

    LayerLoader(StageCompositor& compositor, bool monitorAudible,
                std::shared_ptr<ProgramAudioBus> audioBus, std::shared_ptr<media::AudioOutput> audioOutput);
    ~LayerLoader();
    LayerLoader(const LayerLoader&) = delete;
    LayerLoader& operator=(const LayerLoader&) = delete;

    // Loads a clip or a still; `fill`: how a still is shown on the stage, which sets the size it is decoded
    // at; `preparing`: loaded ahead of its take. `done` is answered once, on the main queue.
    std::shared_ptr<Load> load(const std::string& mediaId, MediaKind kind, std::optional<double> trimStart,
                               std::optional<double> trimEnd, FillMode fill, bool preparing, Built done);
    // Ends a load at once: its media is disposed and it answers as superseded.
    void cancel(const std::shared_ptr<Load>& load);
    // Decodes a shown still again for how it is shown now; its picture stays until the new one is there.
    void reloadStill(const std::shared_ptr<SlotMedia>& media, FillMode fill);
    // Stops and lets go of what a load made, and of what its take attached to it.
    void dispose(SlotMedia& media);
    // Points the media's monitor gain where the layer's taps aim now.
    void followMonitor(SlotMedia& media) const;

    // The file's name; the media id when no file is known for it.
    std::string fileName(const std::string& mediaId) const;

    // Stage size in pixels: the size players deliver and stills are decoded at.
    StageSize stageSize() const { return stageSize_; }
    void setStageSize(StageSize size) { stageSize_ = size; }
    bool monitorAudible() const { return monitorAudible_; }
    void setMonitorAudible(bool audible) { monitorAudible_ = audible; }

    std::function<std::optional<std::string>(const std::string&)> resolvePath;

    // A new player's start-up steps after it is ready. None has a deadline: a slow start makes a take
    // late, and a newer state takes over from a take that has not loaded yet.
    enum class StartStep { ready, seek, preroll };
    // Test seam: returning true holds that step of a new player of the clip, as a slow or stuck decoder
    // would, until `go` is called (never, for a stuck one). `ready` holds the player's own opening
    // thread, so that the player stays not ready.
    std::function<bool(StartStep, const std::string& mediaId, std::function<void()> go)> stallStart;

    // Loads made, preloads included: for tests of "no second load".
    int loadsStarted() const { return loadsStarted_; }
    // Loads whose result has not come back yet: for tests that must not move the clock past real work.
    int loadsInFlight() const { return loadsInFlight_; }
    int livePlayers() const { return livePlayers_; }
    // Stills decoded, reloads included: for tests of "not decoded again".
    int stillDecodes() const { return stillDecodes_; }

private:
    void buildPlayer(std::shared_ptr<media::MediaAsset> asset, const media::AssetInfo& info, MediaKind kind,
                     const std::string& mediaId, double trimStart, double trimEnd, bool preparing,
                     std::string logLabel, std::shared_ptr<Load> load);
    // Decodes a still at the size it is shown at on the stage (`fill`) and makes its texture; answers on the
    // main queue; the handle cancels the decode.
    using StillDone = std::function<void(RenderResult<std::shared_ptr<StageTexture>>)>;
    TaskHandle loadStill(const std::string& path, FillMode fill, StillDone done);

    StageCompositor& compositor_;
    bool monitorAudible_ = false;
    StageSize stageSize_{1920, 1080};
    std::shared_ptr<ProgramAudioBus> audioBus_;
    std::shared_ptr<media::AudioOutput> audioOutput_;
    std::unique_ptr<media::StillLoader> stills_;
    int livePlayers_ = 0;
    int loadsStarted_ = 0;
    int loadsInFlight_ = 0;
    int stillDecodes_ = 0;
};

}  // namespace ombry
