#include "Render/PreparationCache.hpp"

#include <utility>

#include "Platform/MainQueue.hpp"

namespace ombry {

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

void PreparationCache::drop(const std::shared_ptr<Entry>& entry) {
    entry->dropped = true;
    std::erase(entries_, entry);
    // A preparation still starting its player lets go of it now: with no deadline it might never end.
    loader_->cancel(entry->load);
    if (entry->media) loader_->dispose(*entry->media);
    entry->media.reset();
}

void PreparationCache::dropIf(const std::function<bool(const Entry&)>& which) {
    std::vector<std::shared_ptr<Entry>> gone;
    for (const auto& entry : entries_)
        if (which(*entry)) gone.push_back(entry);
    for (const auto& entry : gone) drop(entry);
}

void PreparationCache::discardSelection() {
    dropIf([](const Entry& e) { return e.purpose == Purpose::selection && !e.claimedBy; });
}

void PreparationCache::dropAll() {
    dropIf([](const Entry&) { return true; });
}

void PreparationCache::finish(const std::shared_ptr<Entry>& entry) {
    entry->finished = true;
    // The load's answer and the waiters hold the entry: let go of both, or it outlives everything.
    entry->load.reset();
    auto waiters = std::move(entry->waiters);
    for (auto& waiter : waiters) waiter();
}

std::shared_ptr<PreparationCache::Entry> PreparationCache::find(const PreparedMediaKey& key,
                                                                const std::string& cueId) const {
    for (const auto& entry : entries_)
        if (entry->key == key && (!entry->claimedBy || *entry->claimedBy == cueId)) return entry;
    return nullptr;
}

void PreparationCache::claim(const PreparedMediaKey& key, const std::string& cueId) {
    if (auto entry = find(key, cueId)) entry->claimedBy = cueId;
}

void PreparationCache::release(const std::string& cueId) {
    // A failure is the waiting take's to report: once that take is gone, a later take loads afresh.
    dropIf([&](const Entry& e) { return e.claimedBy == cueId && e.failed; });
    for (auto& entry : entries_)
        if (entry->claimedBy == cueId) entry->claimedBy.reset();
}

void PreparationCache::prepare(const PreparedMediaKey& key, Purpose purpose) {
    if (key.kind == MediaKind::image) {
        if (purpose == Purpose::selection) discardSelection();
        return;
    }
    // The one it replaces: the previous preparation of the same purpose, unless a take waits for it.
    dropIf([&](const Entry& e) { return e.purpose == purpose && !e.claimedBy && !(e.key == key); });
    for (const auto& entry : entries_)
        if (entry->key == key) return;
    takeWantsPrepared_ = false;
    auto entry = std::make_shared<Entry>();
    entry->key = key;
    entry->purpose = purpose;
    entries_.push_back(entry);
    std::weak_ptr<PreparationCache> cache = weak_from_this();
    mainQueue().post([cache, entry] {
        if (auto self = cache.lock())
            self->step(entry, 0);
        else
            finish(entry);
    });
}

void PreparationCache::stepLater(std::shared_ptr<Entry> entry, int ms, int initialSteps) {
    std::weak_ptr<PreparationCache> cache = weak_from_this();
    mainQueue().postAfter(ms / 1000.0, [cache, entry, initialSteps] {
        if (auto self = cache.lock())
            self->step(entry, initialSteps);
        else
            finish(entry);
    });
}

void PreparationCache::step(std::shared_ptr<Entry> entry, int initialSteps) {
    if (entry->dropped) return finish(entry);
    // A short grace period lets a take that follows the selection at once use this load; a take in
    // flight keeps the decoders to itself.
    if (!takeWantsPrepared_ && !entry->claimedBy && initialSteps < 6) return stepLater(entry, 10, initialSteps + 1);
    if (takeInFlight_) return stepLater(entry, 16, 6);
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

void PreparationCache::take(const PreparedMediaKey& key, const std::string& cueId, std::function<bool()> wanted,
                            std::function<void(Taken)> done) {
    auto entry = find(key, cueId);
    if (!entry) return done(std::nullopt);
    entry->claimedBy = cueId;
    takeWantsPrepared_ = true;
    std::weak_ptr<PreparationCache> cache = weak_from_this();
    auto hand = [cache, entry, wanted, done] {
        auto self = cache.lock();
        if (!self) return;
        self->takeWantsPrepared_ = false;
        // A take left behind meanwhile leaves the preparation where it is, for a later take of the clip.
        if (!wanted()) return;
        if (entry->dropped) return done(std::nullopt);
        std::erase(self->entries_, entry);
        entry->dropped = true;
        if (entry->media) return done(RenderResult<std::shared_ptr<SlotMedia>>(std::exchange(entry->media, nullptr)));
        if (entry->failed) return done(RenderResult<std::shared_ptr<SlotMedia>>(*entry->failed));
        done(std::nullopt);
    };
    if (!entry->finished)
        entry->waiters.push_back(std::move(hand));
    else
        hand();
}

}  // namespace ombry
