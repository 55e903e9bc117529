// The library's write-back to its project document, offline media and relinking.
#include <sys/resource.h>
#include <unistd.h>

#include <thread>

#include "Engine/Library/Library.hpp"
#include "Engine/Library/Store.hpp"
#include "Platform/Clock.hpp"

namespace fs = std::filesystem;

namespace ombry {
namespace {

// Runs file-system work on its own low-priority thread and hands the result back on the main queue.
template <class R>
void offMainThread(std::function<R()> work, std::function<void(R)> then) {
    // The queue is taken here, on the calling thread, so the worker posts back to it. The detached
    // thread can outlive this call, so `work` and `then` are moved into it and nothing of the
    // caller's stack is kept.
    MainQueue* queue = &mainQueue();
    std::thread([queue, work = std::move(work), then = std::move(then)]() mutable {
        ::setpriority(PRIO_PROCESS, ::gettid(), 10);
        // `work` runs on the worker thread. Its result is moved into the posted closure, so `then`
        // runs on the main queue.
        R result = work();
        queue->post([then = std::move(then), result = std::move(result)]() mutable { then(std::move(result)); });
    }).detach();
}

}  // namespace

ProjectDoc Library::document() const {
    // Each call stamps the document with the wall clock at that moment. A write therefore records
    // when it happened, not when the edit was made.
    return ProjectDoc{1, projectId_, projectName_, media_, groups_, stage_, appClock().wallMs()};
}

bool Library::writeDoc() {
    saveError_.clear();
    // With no document URL there is nothing to write, and that counts as saved. `saveError_` is
    // cleared first so that a success leaves it empty.
    saved_ = !documentURL_ || Store::saveDoc(document(), *documentURL_, &saveError_);
    if (saved_ && documentURL_ && onWritten) onWritten();
    return saved_;
}

void Library::persist() {
    // Inside `change()`, the write is only flagged. The outermost `change()` writes once when it
    // closes.
    if (changeDepth_ > 0) {
        changePending_ = true;
        return;
    }
    // This write also carries any coalesced probe edits, so their pending timed flush is dropped.
    flushTask_.cancel();
    flushTask_ = {};
    writeDoc();
    if (!suppressChange_ && onChange) onChange();
}

bool Library::change(const std::function<void()>& edits) {
    struct Close {
        Library& l;
        ~Close() {
            // With nesting, only the outermost close writes. For example, an edit two levels deep:
            // the inner close brings the depth to 1 and returns, and the outer close brings it to
            // 0, finds the flag set and persists once.
            if (--l.changeDepth_ > 0 || !l.changePending_) return;
            l.changePending_ = false;
            l.persist();  // also after a throw: what was changed in memory is written
        }
    };
    ++changeDepth_;
    {
        Close close{*this};
        edits();
    }
    // This is false while an outer `change()` is still open, because `changeDepth_` is then above
    // zero.
    return changeDepth_ == 0 && saved_;
}

void Library::setMetaCoalesced(const std::string& id, const Mutation& mutate) {
    MediaItem* m = find(id);
    if (!m) return;
    // The edit shows in memory at once. Each call restarts the 0.4 s timer, so calls 0.1 s apart
    // write once, 0.4 s after the last of them.
    mutate(*m);
    mediaChanged();
    flushTask_.cancel();
    std::weak_ptr<bool> alive = alive_;
    flushTask_ = mainQueue().postAfter(coalesceSeconds, [this, alive] {
        // A library destroyed before the timer fires leaves its weak pointer expired, and the task
        // does nothing.
        if (alive.expired()) return;
        flushTask_ = {};
        writeDoc();
        if (!suppressChange_ && onChange) onChange();
    });
}

void Library::markOffline(const std::string& id) {
    // `insert` reports a new id only once, so marking an id that is already offline does not fire
    // `onOfflineChange`.
    if (offlineIds_.insert(id).second && onOfflineChange) onOfflineChange();
}

void Library::clearOffline(const std::string& id) {
    if (!offlineIds_.count(id)) return;
    std::set<std::string> next = offlineIds_;
    next.erase(id);
    // Going through `setOfflineIds` lets it resolve the issues of the id that left the set.
    setOfflineIds(std::move(next));
}

void Library::rescanOffline(std::function<void(bool)> done) {
    std::vector<std::pair<std::string, std::string>> snapshot;
    snapshot.reserve(media_.size());
    // Ids and paths are copied so the worker never reads `media_`, which the main thread may
    // change meanwhile.
    for (const auto& m : media_) snapshot.emplace_back(m.id, m.path);
    std::weak_ptr<bool> alive = alive_;
    offMainThread<std::set<std::string>>(
        [snapshot = std::move(snapshot)] {
            std::set<std::string> missing;
            for (const auto& [id, path] : snapshot) {
                std::error_code ec;
                // `exists` with an error code returns false when the status cannot be read, so
                // such a file also counts as missing.
                if (!fs::exists(path, ec)) missing.insert(id);
            }
            return missing;
        },
        [this, alive, done = std::move(done)](std::set<std::string> missing) {
            if (alive.expired()) return;
            // Items removed while the scan ran are dropped.
            std::erase_if(missing, [&](const std::string& id) { return !item(id); });  // removed meanwhile
            setOfflineIds(std::move(missing));
            if (done) done(!offlineIds_.empty());
        });
}

bool Library::relink(const std::string& id, const std::string& newPath, bool persistNow, std::string* refused) {
    MediaItem* m = find(id);
    if (!m) return false;
    std::error_code ec;
    // The checks run in order: known id, existing file, same kind by extension, `refusal`, then
    // `pictureTooLarge`. Only the last two fill `refused`. For example, relinking a video to a
    // .png returns false and leaves `refused` untouched.
    if (!fs::exists(newPath, ec)) return false;
    auto k = kind(newPath);
    if (!k || *k != m->kind) return false;
    if (auto why = refusal(newPath)) {
        if (refused) *refused = std::move(*why);
        return false;
    }
    if (auto why = pictureTooLarge(newPath)) {
        if (refused) *refused = "\u201C" + fs::path(newPath).filename().string() + "\u201D can't be used: " + *why + ".";
        return false;
    }
    m->path = newPath;
    m->name = fs::path(newPath).filename().string();
    // The probed facts of the old file are cleared and `probed` is reset, so the new file is
    // probed afresh.
    m->duration.reset();
    m->width.reset();
    m->height.reset();
    m->fps.reset();
    m->sampleRate.reset();
    m->bitDepth.reset();
    m->channels.reset();
    m->probed = false;
    mediaChanged();
    // Passing `persistNow` as false lets a caller relink many items and write once.
    clearOffline(id);
    if (persistNow) persist();
    return true;
}

void Library::autoRelink(const std::string& searchFolder, std::function<void(std::vector<MediaItem>)> done) {
    std::vector<std::string> offline;  // in media order
    // `names` is a set, so offline items sharing a file name are searched for once.
    std::set<std::string> names;
    for (const auto& m : media_) {
        if (!offlineIds_.count(m.id)) continue;
        offline.push_back(m.id);
        names.insert(fs::path(m.path).filename().string());
    }
    std::error_code ec;
    if (offline.empty() || !fs::is_directory(searchFolder, ec)) {
        // Even with nothing to search, `done` is posted rather than called directly. It therefore
        // always runs after this call returns, as on the threaded path.
        if (done) mainQueue().post([done] { done({}); });
        return;
    }
    std::weak_ptr<bool> alive = alive_;
    struct Found {
        std::map<std::string, std::vector<std::string>> paths;
        std::map<std::string, std::string> refused;  // by name: why its first copy never decodes
    };
    offMainThread<Found>(
        [names = std::move(names), folder = fs::path(searchFolder)] {
            Found found{findFiles(names, folder), {}};
            // Read here, off the main thread: a picture too large to show is no copy that could play.
            for (auto& [name, paths] : found.paths)
                std::erase_if(paths, [&, name = name](const std::string& p) {
                    const auto why = pictureTooLarge(p);
                    // `emplace` keeps the first refusal found for a name, and later copies do not
                    // overwrite it.
                    if (why)
                        found.refused.emplace(name, "\u201C" + fs::path(p).filename().string() + "\u201D in the search "
                                                    "folder can't be used: " + *why + ".");
                    return why.has_value();
                });
            return found;
        },
        [this, alive, offline = std::move(offline), done = std::move(done)](Found result) {
            if (alive.expired()) return;
            auto& found = result.paths;
            std::vector<MediaItem> relinked;
            for (const auto& id : offline) {
                const MediaItem* m = item(id);
                if (!m) continue;
                const std::string name = fs::path(m->path).filename().string();
                auto candidates = found.find(name);
                if (candidates == found.end()) continue;
                // This is reported only when every copy of that name was a picture never decoded.
                if (candidates->second.empty() && result.refused.count(name) && onCopyRefused)
                    onCopyRefused(result.refused.at(name));
                // A copy under a folder whose name is not UTF-8 could not be saved; another one may.
                std::erase_if(candidates->second, [](const std::string& p) { return refusal(p).has_value(); });
                if (candidates->second.empty()) continue;
                // `relink` may still refuse the chosen candidate, for instance one of another
                // kind. The item is read again after a success so that the copy returned is the
                // relinked one.
                if (relink(id, bestMatch(m->path, candidates->second), false)) relinked.push_back(*item(id));
            }
            // One write covers all relinks made in this pass.
            if (!relinked.empty()) persist();
            if (done) done(std::move(relinked));
        });
}

std::map<std::string, std::vector<std::string>> Library::findFiles(const std::set<std::string>& names,
                                                                   const fs::path& folder) {
    std::map<std::string, std::vector<std::string>> found;
    std::error_code ec;
    // Folder links are not followed, so a link loop or a link to "/" cannot run the walk away.
    fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec), end;
    // An error opening the folder ends the walk with nothing found.
    while (!ec && it != end) {
        const std::string name = it->path().filename().string();
        if (name.starts_with(".")) {
            // A hidden entry is skipped, and for a hidden folder its contents are not entered
            // either.
            it.disable_recursion_pending();
        } else if (names.count(name)) {
            std::error_code sec;
            // `symlink_status` does not follow links, so a link to a file with a wanted name is
            // not taken.
            if (it->symlink_status(sec).type() == fs::file_type::regular && !sec)
                found[name].push_back(it->path().string());
        }
        it.increment(ec);
        if (ec && it != end) {  // an unreadable part of the tree is passed over
            ec.clear();
            // `pop` leaves the unreadable folder and resumes at its parent. If that fails too, the
            // error stays set and the loop ends.
            it.pop(ec);
        }
    }
    return found;
}

std::string Library::bestMatch(const std::string& oldPath, const std::vector<std::string>& candidates) {
    // A lone candidate is returned without scoring.
    if (candidates.size() == 1) return candidates[0];
    auto components = [](const std::string& p) {
        std::vector<std::string> parts;
        for (const auto& c : fs::path(p)) parts.push_back(c.string());
        return parts;
    };
    const auto old = components(oldPath);
    std::size_t bestIndex = 0, bestScore = 0;
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        const auto cand = components(candidates[i]);
        std::size_t score = 0;
        // Components are compared from the end. For example, with old /Volumes/A/show/clip.mp4,
        // /home/u/clip.mp4 scores 1 and /mnt/show/clip.mp4 scores 2, so the second candidate wins.
        while (score < old.size() && score < cand.size() &&
               old[old.size() - 1 - score] == cand[cand.size() - 1 - score])
            ++score;
        // The first candidate seeds the best, and the strict `>` keeps the earlier one on a tie.
        if (i == 0 || score > bestScore) {
            bestIndex = i;
            bestScore = score;
        }
    }
    return candidates[bestIndex];
}

}  // namespace ombry
