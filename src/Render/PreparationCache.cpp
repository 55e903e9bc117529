#include "Render/PreparationCache.hpp"

#include <utility>

namespace ombry {

struct PreparationCache::Preparation {
    PreparedMediaKey key;
    Purpose purpose = Purpose::selection;
    bool dropped = false;
    bool finished = false;
    std::shared_ptr<SlotMedia> media;
    std::optional<RenderError> failed;
    std::shared_ptr<LayerLoader::Load> load;
    std::vector<std::function<void()>> waiters;
    std::optional<std::string> claimedBy;  // the cue of a queued or running take
    bool replaced = false;                 // a newer one of its purpose came while a take held it
};

PreparationCache::PreparationCache(std::shared_ptr<LayerLoader> loader) : loader_(std::move(loader)) {}

PreparationCache::~PreparationCache() {
    // A preparation still waiting for its turn is finished here, not by a queue that may never run it.
    for (auto& entry : std::exchange(entries_, {})) {
        entry->dropped = true;
        loader_->cancel(entry->load);
        finish(entry);
        if (entry->media) loader_->dispose(*entry->media);
    }
}

bool PreparationCache::dropped(const Preparation& preparation) { return preparation.dropped; }

bool PreparationCache::claimed(const Preparation& preparation) { return preparation.claimedBy.has_value(); }

std::shared_ptr<SlotMedia> PreparationCache::newest() const {
    return entries_.empty() ? nullptr : entries_.back()->media;
}

std::optional<PreparedMediaKey> PreparationCache::newestKey() const {
    if (entries_.empty()) return std::nullopt;
    return entries_.back()->key;
}

std::vector<std::shared_ptr<SlotMedia>> PreparationCache::media() const {
    std::vector<std::shared_ptr<SlotMedia>> out;
    for (const auto& entry : entries_)
        if (entry->media) out.push_back(entry->media);
    return out;
}

void PreparationCache::drop(const Handle& entry) {
    entry->dropped = true;
    std::erase(entries_, entry);
    // A preparation still starting its player lets go of it now: with no deadline it might never end.
    loader_->cancel(entry->load);
    if (entry->media) loader_->dispose(*entry->media);
    entry->media.reset();
}

void PreparationCache::dropIf(const std::function<bool(const Preparation&)>& which) {
    std::vector<Handle> gone;
    for (const auto& entry : entries_)
        if (which(*entry)) gone.push_back(entry);
    for (const auto& entry : gone) drop(entry);
}

void PreparationCache::replace(const std::function<bool(const Preparation&)>& which) {
    for (const auto& entry : entries_)
        if (entry->claimedBy && which(*entry)) entry->replaced = true;
    dropIf([&](const Preparation& e) { return !e.claimedBy && which(e); });
}

void PreparationCache::discardSelection() {
    replace([](const Preparation& e) { return e.purpose == Purpose::selection; });
}

void PreparationCache::dropAll() {
    dropIf([](const Preparation&) { return true; });
}

void PreparationCache::finish(const Handle& entry) {
    entry->finished = true;
    // The load's answer and the waiters may hold the entry: let go of both, or it outlives everything.
    entry->load.reset();
    auto waiters = std::move(entry->waiters);
    for (auto& waiter : waiters) waiter();
}

PreparationCache::Handle PreparationCache::find(const PreparedMediaKey& key, const std::string& cueId) const {
    for (const auto& entry : entries_)
        if (entry->key == key && (!entry->claimedBy || *entry->claimedBy == cueId)) return entry;
    return nullptr;
}

PreparationCache::Handle PreparationCache::claim(const PreparedMediaKey& key, const std::string& cueId) {
    auto entry = find(key, cueId);
    if (entry) entry->claimedBy = cueId;
    return entry;
}

void PreparationCache::release(const std::string& cueId) {
    // A failure is the waiting take's to report: once that take is gone, a later take loads afresh. One
    // replaced while the take held it goes now, or it would stay beside the newer one.
    dropIf([&](const Preparation& e) { return e.claimedBy == cueId && (e.failed || e.replaced); });
    for (auto& entry : entries_)
        if (entry->claimedBy == cueId) entry->claimedBy.reset();
}

void PreparationCache::landed(const std::string& cueId) {
    dropIf([&](const Preparation& e) { return e.claimedBy == cueId; });
}

PreparationCache::Handle PreparationCache::prepare(const PreparedMediaKey& key, Purpose purpose) {
    if (key.kind == MediaKind::image) {
        if (purpose == Purpose::selection) discardSelection();
        return nullptr;
    }
    // The one it replaces: the previous preparation of the same purpose (once no take waits for it).
    replace([&](const Preparation& e) { return e.purpose == purpose && !(e.key == key); });
    for (const auto& entry : entries_)
        if (entry->key == key) {
            entry->replaced = false;  // wanted again
            return nullptr;
        }
    auto entry = std::make_shared<Preparation>();
    entry->key = key;
    entry->purpose = purpose;
    entries_.push_back(entry);
    return entry;
}

void PreparationCache::load(const Handle& entry) {
    if (entry->dropped) return finish(entry);
    std::weak_ptr<PreparationCache> cache = weak_from_this();
    const auto key = entry->key;
    entry->load = loader_->load(key.mediaId, key.kind, key.trimStart, key.trimEnd, FillMode::fit, true,
                                [cache, entry](RenderResult<std::shared_ptr<SlotMedia>> result) {
                                    auto self = cache.lock();
                                    if (!self) return finish(entry);
                                    if (!result.ok()) {
                                        if (!entry->dropped) {
                                            // A take waiting for this load reports its failure instead of
                                            // loading again; with none waiting, nothing stays prepared.
                                            entry->failed = result.error();
                                            if (!entry->claimedBy) self->drop(entry);
                                        }
                                    } else if (!entry->dropped) {
                                        entry->media = std::move(result.value());
                                    } else {
                                        self->loader_->dispose(*result.value());
                                    }
                                    finish(entry);
                                });
}

void PreparationCache::whenFinished(const Handle& entry, std::function<void()> finished) {
    if (entry->finished) return finished();
    entry->waiters.push_back(std::move(finished));
}

PreparationCache::Taken PreparationCache::handOver(const Handle& entry) {
    if (entry->dropped) return std::nullopt;
    std::erase(entries_, entry);
    entry->dropped = true;
    if (entry->media) return RenderResult<std::shared_ptr<SlotMedia>>(std::exchange(entry->media, nullptr));
    if (entry->failed) return RenderResult<std::shared_ptr<SlotMedia>>(*entry->failed);
    return std::nullopt;
}

}  // namespace ombry
