#pragma once
// A layer's clips loaded ahead of their takes, keyed by clip and file: it makes, claims, hands over and
// drops preparations, and decides nothing about takes. The cue chain (NativeLayerHost) claims a
// preparation for a take as the take's state arrives, lets go of it when the take is left behind, drops
// what the take still claims when it lands, and says when a preparation starts loading. A failed preparation serves only the take that claimed it.
// Main thread only.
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
    // One clip loaded ahead; what it holds is the cache's.
    struct Preparation;
    using Handle = std::shared_ptr<Preparation>;

    explicit PreparationCache(std::shared_ptr<LayerLoader> loader);
    ~PreparationCache();
    PreparationCache(const PreparationCache&) = delete;
    PreparationCache& operator=(const PreparationCache&) = delete;

    // Makes a preparation of a clip (images are never prepared); it starts loading when `load` is called.
    // A preparation lives until a take has used it or a newer one of its purpose replaces it; a claimed one
    // is replaced when its take lets go of it. None when the clip is prepared already, or is an image.
    Handle prepare(const PreparedMediaKey& key, Purpose purpose);
    // Starts loading a preparation that `prepare` made; one dropped meanwhile only lets its waiters go.
    void load(const Handle& preparation);
    static bool dropped(const Preparation& preparation);
    static bool claimed(const Preparation& preparation);
    // Drops the selection's preparation (not a claimed one, nor a playlist's next clip).
    void discardSelection();
    // Drops every preparation; a take waiting for one loads afresh.
    void dropAll();

    // Reserves the clip's preparation, if there is a free one, for the take of `cueId`: that one, or the
    // one the take claimed before; none.
    Handle claim(const PreparedMediaKey& key, const std::string& cueId);
    // A take left behind lets go of what it claimed, for a later take of the clip; a failed preparation,
    // or one a newer preparation replaced meanwhile, goes with it.
    void release(const std::string& cueId);
    // A take that landed claims nothing any more: a preparation it still holds is one it did not use (the
    // clip was relinked to another file meanwhile), and goes.
    void landed(const std::string& cueId);

    // Runs `finished` once the preparation has loaded, failed or been dropped: at once if it has.
    void whenFinished(const Handle& preparation, std::function<void()> finished);
    // The prepared media, the failure of the preparation, or none (dropped: load the clip).
    using Taken = std::optional<RenderResult<std::shared_ptr<SlotMedia>>>;
    // Hands a finished preparation to the take that claimed it: it leaves the cache.
    Taken handOver(const Handle& preparation);

    // The newest preparation's media (none while it loads) and key.
    std::shared_ptr<SlotMedia> newest() const;
    std::optional<PreparedMediaKey> newestKey() const;
    // Every preparation's loaded media.
    std::vector<std::shared_ptr<SlotMedia>> media() const;

private:
    Handle find(const PreparedMediaKey& key, const std::string& cueId) const;
    void drop(const Handle& preparation);
    void dropIf(const std::function<bool(const Preparation&)>& which);
    // Drops the unclaimed preparations `which` names; a claimed one goes when its take lets go of it.
    void replace(const std::function<bool(const Preparation&)>& which);
    static void finish(const Handle& preparation);

    std::shared_ptr<LayerLoader> loader_;
    std::vector<Handle> entries_;
};

}  // namespace ombry
