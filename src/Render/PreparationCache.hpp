#pragma once
// A layer's clips loaded ahead of their takes, keyed by clip and file. A take claims the preparation of its
// clip when its state arrives and consumes it when its turn comes; claims are made and let go only for the
// cue chain's takes, so the chain decides which take a preparation serves. A failed preparation serves
// only the take that claimed it. Main thread only.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Render/LayerLoader.hpp"
#include "Render/SlotMedia.hpp"

namespace ombry {

class PreparationCache : public std::enable_shared_from_this<PreparationCache> {
public:
    // Why a clip is loaded ahead: the operator's selection (one across the layers, replaced by the next
    // selection), or the clip an advancing playlist takes next (one per layer, replaced by the next one).
    enum class Purpose { selection, next };

    explicit PreparationCache(std::shared_ptr<LayerLoader> loader);
    ~PreparationCache();
    PreparationCache(const PreparationCache&) = delete;
    PreparationCache& operator=(const PreparationCache&) = delete;

    // Starts loading a clip ahead (images are never prepared). A preparation lives until a take has used it
    // or a newer one of its purpose replaces it; a claimed one is not replaced.
    void prepare(const PreparedMediaKey& key, Purpose purpose);
    // Drops the selection's preparation (not a claimed one, nor a playlist's next clip).
    void discardSelection();
    // Drops every preparation; a take waiting for one loads afresh.
    void dropAll();

    // Reserves the clip's preparation, if there is a free one, for the take of `cueId`.
    void claim(const PreparedMediaKey& key, const std::string& cueId);
    // A take left behind lets go of what it claimed, for a later take of the clip; a failed preparation
    // goes with it.
    void release(const std::string& cueId);

    // The prepared media, the failure of the preparation the take waited for, or none (load it).
    using Taken = std::optional<RenderResult<std::shared_ptr<SlotMedia>>>;
    // Hands the take of `cueId` its clip's preparation, once that has finished loading. `wanted` says
    // whether the take still wants it then; a take that does not leaves it for a later take of the clip.
    void take(const PreparedMediaKey& key, const std::string& cueId, std::function<bool()> wanted,
              std::function<void(Taken)> done);

    // While a take runs its transition, preparations wait to start loading: the decoders are the take's.
    void setTakeInFlight(bool inFlight) { takeInFlight_ = inFlight; }

    // The newest preparation's media (none while it loads) and key.
    std::shared_ptr<SlotMedia> newest() const;
    std::optional<PreparedMediaKey> newestKey() const;
    // Every preparation's loaded media.
    std::vector<std::shared_ptr<SlotMedia>> media() const;

private:
    struct Entry {
        PreparedMediaKey key;
        Purpose purpose = Purpose::selection;
        bool dropped = false;
        bool finished = false;
        std::shared_ptr<SlotMedia> media;
        std::optional<RenderError> failed;
        std::shared_ptr<LayerLoader::Load> load;
        std::vector<std::function<void()>> waiters;
        std::optional<std::string> claimedBy;  // the cue of a queued or running take
    };

    std::shared_ptr<Entry> find(const PreparedMediaKey& key, const std::string& cueId) const;
    void drop(const std::shared_ptr<Entry>& entry);
    void dropIf(const std::function<bool(const Entry&)>& which);
    void step(std::shared_ptr<Entry> entry, int initialSteps);
    // Runs `step` again after `ms` of the media clock, or finishes the entry if the cache is gone.
    void stepLater(std::shared_ptr<Entry> entry, int ms, int initialSteps);
    static void finish(const std::shared_ptr<Entry>& entry);

    std::shared_ptr<LayerLoader> loader_;
    std::vector<std::shared_ptr<Entry>> entries_;
    bool takeWantsPrepared_ = false;
    bool takeInFlight_ = false;
};

}  // namespace ombry
