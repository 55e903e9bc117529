#include "Engine/Intake/Intake.hpp"

#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstring>

#include "Engine/Intake/ContentHash.hpp"
#include "Engine/Intake/MediaProbe.hpp"
#include "Engine/Model/Issues.hpp"
#include "Engine/Library/Store.hpp"
#include "Platform/AtomicFile.hpp"
#include "Platform/Clock.hpp"
#include "Platform/Uuid.hpp"

namespace fs = std::filesystem;

namespace ombry {
namespace {

bool isFolder(const std::string& path) {
    std::error_code ec;
    return fs::is_directory(path, ec);
}

void removeQuietly(const fs::path& p) {
    std::error_code ec;
    fs::remove(p, ec);
}

// The kernel stamps files from its coarse clock: a file written after this moment never carries an earlier
// time. At full precision, so that what an earlier run left in this very second still counts as earlier.
fs::file_time_type now() {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME_COARSE, &now);
    const auto since = std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
    return std::chrono::file_clock::from_sys(
        std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(since)));
}

bool sameIgnoringCase(const std::string& a, const std::string& b) {
    return icu::UnicodeString::fromUTF8(a).caseCompare(icu::UnicodeString::fromUTF8(b), U_FOLD_CASE_DEFAULT) == 0;
}

// The answer to a file this host could not keep on its disk: the sender (or the inbox) may send it again.
UploadIngestResult notStored(const std::string& why) {
    return UploadIngestResult::storageFailed("MED-05 \u2014 the host couldn't store this file: " + why);
}

// A new playlist's name as placement reads it: letter case aside.
bool sameTarget(const std::optional<std::string>& a, const std::optional<std::string>& b) {
    if (!a || !b) return a == b;
    return sameIgnoringCase(*a, *b);
}

}  // namespace

Intake::Intake(Library& library, MediaRegistry& registry, MediaTombstones& tombstones, Environment env)
    : library_(library),
      registry_(registry),
      tombstones_(tombstones),
      env_(std::move(env)),
      gate_(env_.probeLimit),
      createdAt_(now()),
      hashPool_(2, "ingest-hash", 10),
      probePool_(env_.probeLimit, "media-probe", 5) {
    expand = expandFolder;
    if (!env_.syncFile) env_.syncFile = files::syncFile;
    if (!env_.syncFolder) env_.syncFolder = files::syncFolder;
    // A write that holds a kept clip (or the operator's removal of it) settles it: its record goes, so that
    // no start brings it back over a later edit.
    library_.onWritten = [this] { written(); };
    // The operator's removal of a kept clip takes its record with it: nothing brings it back, now or at a start.
    library_.onRemoved = [this](const std::set<std::string>& ids) { keptRemoved(ids); };
    // Said once a run: the search folder is looked in again at every rescan.
    library_.onCopyRefused = [this](const std::string& sentence) {
        if (!copiesRefused_.insert(sentence).second) return;
        announce(unsupportedFilePrompt_ ? *unsupportedFilePrompt_ + " " + sentence : sentence, unsupportedFilePrompt_);
    };
}

Intake::~Intake() {
    *alive_ = false;
    library_.onWritten = nullptr;
    library_.onRemoved = nullptr;
    library_.onCopyRefused = nullptr;
}

void Intake::announce(std::string text, std::optional<std::string>& slot) {
    slot = std::move(text);
    if (onChange) onChange();
}

// ---- Adding media ----

std::vector<std::string> Intake::expandFolder(const std::string& path) {
    if (!isFolder(path)) return {path};
    std::vector<std::string> out;
    std::error_code ec;
    fs::directory_iterator it(path, ec);
    if (ec) return {path};
    for (const auto& entry : it) {
        const std::string name = entry.path().filename().string();
        if (!name.starts_with(".")) out.push_back((fs::path(path) / name).string());
    }
    return out;
}

std::vector<MediaItem> Intake::addMedia(const std::vector<std::string>& paths,
                                        const std::optional<std::string>& deckTarget, bool announceUnsupported,
                                        bool detectSequences, const std::optional<std::string>& clipId) {
    std::vector<std::string> list;
    for (const auto& p : paths) {
        if (media::probe::lowerExtension(p) == "pdf") {
            if (routeDeck) routeDeck(p, deckTarget);
        } else {
            list.push_back(p);
        }
    }
    if (std::any_of(list.begin(), list.end(), isFolder)) {
        std::vector<std::string> expanded;
        for (const auto& p : list) {
            auto entries = expand ? expand(p) : expandFolder(p);
            expanded.insert(expanded.end(), entries.begin(), entries.end());
        }
        list = std::move(expanded);
    }
    if (detectSequences && announceUnsupported && detectSequence) {
        if (auto found = detectSequence(list)) {
            const std::set<std::string> frames(found->frames.begin(), found->frames.end());
            std::erase_if(list, [&](const std::string& p) { return frames.count(p) > 0; });
            if (queueSequence) queueSequence(std::move(*found), deckTarget);
        }
    }
    // By extension only; a folder left over (one that could not be listed, or came out of one) is unusable too.
    std::vector<std::string> unusable;
    std::erase_if(list, [&](const std::string& p) {
        if (Library::kind(p) && !isFolder(p)) return false;
        unusable.push_back(p);
        return true;
    });
    // Pictures that are never decoded (too large to show, or declaring more than their bytes hold) are
    // refused here, as uploads are, from their headers.
    std::string oversized;
    std::erase_if(list, [&](const std::string& p) {
        const auto why = Library::pictureTooLarge(p);
        if (!why) return false;
        oversized += std::string(oversized.empty() ? "" : " ") + "\u201C" + fs::path(p).filename().string() +
                     "\u201D couldn't be added: " + *why + ".";
        return true;
    });
    // This call's own alert: a prompt left unanswered from an earlier call is replaced, not added to.
    bool prompted = false;
    if (announceUnsupported && !unusable.empty() && unusableFileMessage) {
        unsupportedTypes_ = true;
        announce(unusableFileMessage(unusable), unsupportedFilePrompt_);
        prompted = true;
    }
    if (announceUnsupported && !oversized.empty()) {
        if (!prompted) unsupportedTypes_ = false;
        announce((prompted ? unsupportedFilePrompt_.value_or("") + " " : std::string()) + oversized,
                 unsupportedFilePrompt_);
        prompted = true;
    }

    const std::size_t room = itemLimit > library_.media().size() ? itemLimit - library_.media().size() : 0;
    const std::size_t take = std::min(room, list.size());
    if (take < list.size()) {
        const std::string limit = std::to_string(itemLimit);
        announce(take > 0 ? "Added " + std::to_string(take) + " of " + std::to_string(list.size()) +
                                " files \u2014 a project holds up to " + limit + " media items."
                          : "This project is full \u2014 a project holds up to " + limit + " media items.",
                 capacityAlert_);
        list.resize(take);
    }

    std::vector<std::string> refused;  // names that are not UTF-8
    std::vector<MediaItem> added = library_.add(list, &refused, clipId);
    if (announceUnsupported && !refused.empty()) {
        std::string text = prompted ? unsupportedFilePrompt_.value_or("") : std::string();
        if (!prompted) unsupportedTypes_ = false;
        for (const auto& r : refused) text += (text.empty() ? "" : " ") + r;
        announce(std::move(text), unsupportedFilePrompt_);
    }
    std::weak_ptr<bool> alive = alive_;
    for (const auto& item : added)
        mainQueue().post([this, alive, item] {
            if (!alive.expired()) probeAndThumbnail(item);
        });
    return added;
}

// ---- Ingest ----

void Intake::ingestUploadedFile(UploadIngestRequest request, std::function<void(UploadIngestResult)> done) {
    const std::string name = MediaIngest::sanitizedFilename(request.originalFilename);
    const fs::path temp = request.tempPath;
    const auto kind = Library::kind(name);
    if (!kind) {
        removeQuietly(temp);
        done(UploadIngestResult::failed("unsupported file type"));
        return;
    }
    struct Checked {
        std::optional<std::string> refusal;
        std::optional<std::string> hash;
    };
    std::weak_ptr<bool> alive = alive_;
    MainQueue* queue = &mainQueue();
    const std::atomic<bool>* stop = &hashPool_.stopFlag();
    hashPool_.submit([=, this, request = std::move(request), done = std::move(done)]() mutable {
        Checked checked;
        // The kind's checks go by the cleaned name's extension, whatever the temporary file is called.
        checked.refusal = MediaProbe::refusal(temp, *kind, media::probe::lowerExtension(name));
        if (!checked.refusal) checked.hash = ContentHash::sha256(temp, stop);
        queue->post([=, this, request = std::move(request), done = std::move(done)] {
            if (alive.expired()) return;
            if (checked.refusal) {
                removeQuietly(temp);
                done(UploadIngestResult::failed(*checked.refusal));
                return;
            }
            // Sent to a show that is not open, or to a playlist it does not have (with no name to fall back
            // on): nothing of it goes into the show open, and the sender is told.
            if (request.projectId && !isOpenProject(*request.projectId)) {
                removeQuietly(temp);
                done(UploadIngestResult::failed(showChangedMessage));
                return;
            }
            const auto& groups = library_.groups();
            // The operator's own deck and sequence imports go in whatever happened to their playlist.
            if (request.origin != MediaOrigin::local && request.playlistId &&
                (!request.newPlaylistName || request.newPlaylistName->empty()) &&
                std::none_of(groups.begin(), groups.end(), [&](const Group& g) { return g.id == *request.playlistId; })) {
                removeQuietly(temp);
                done(UploadIngestResult::failed(playlistGoneMessage));
                return;
            }
            // Sent again after an answer that kept it unsaved: the same clip, saved now if the project can be.
            if (checked.hash)
                for (const Kept& k : kept_)
                    if (isOpenProject(k.projectId) && k.hash == checked.hash && k.playlistId == request.playlistId &&
                        sameTarget(k.newPlaylistName, request.newPlaylistName))
                        if (const MediaItem* clip = library_.item(k.clipId)) {
                            removeQuietly(temp);
                            const std::string id = clip->id, clipName = clip->name;
                            if (library_.writeDoc()) return done(UploadIngestResult::success(id, clipName));
                            return done(UploadIngestResult::keptUnsaved(id, clipName, keptMessage(library_.saveError())));
                        }
            MediaIngest::Manifest manifest{request.displayName, request.playlistId, request.newPlaylistName,
                                           std::nullopt, std::nullopt};
            if (!library_.projectId().empty()) manifest.projectId = recordsProjectId();
            if (checked.hash)
                if (auto existing = registry_.existingFile(*checked.hash)) {
                    UploadIngestResult result =
                        ingestMediaFile(*existing, manifest, request.origin, checked.hash, std::nullopt);
                    if (result.ok) settleUnfinished(*existing);
                    if (!result.kept) {
                        removeQuietly(temp);
                    } else if (const auto why = recordKeptCopy(temp, name, manifest, result.id)) {
                        // Nothing on disk keeps it: the sender is not told "kept", and the clip goes again.
                        library_.change([&] { library_.remove({result.id}); });
                        done(notStored(*why));
                        return;
                    }
                    done(std::move(result));
                    return;
                }
            // The record names the clip the sender is answered with, so a start makes it under that id.
            manifest.clipId = makeUuid();
            const fs::path dest = MediaIngest::uniqueDestination(name, Store::mediaDir());
            // The side file is whole in place before the file: whenever the run stops after the move, the next
            // start finds both and finishes the ingest as the sender asked. Without it a crash would leave a
            // file nothing brings back, so the upload is refused.
            if (const auto why = MediaIngest::writeManifest(manifest, dest)) {
                removeQuietly(temp);
                IssueLog::shared().report(IssueCode::mediaStoreFailed, name, "its upload record couldn't be written: " + *why,
                                          true);
                done(notStored(*why));
                return;
            }
            if (const auto why = moveIntoMediaFolder(temp, dest, name)) {
                removeQuietly(MediaIngest::sideFile(dest));
                done(notStored(*why));
                return;
            }
            UploadIngestResult result = ingestMediaFile(dest, manifest, request.origin, checked.hash, dest);
            if (result.ok && !result.kept) removeQuietly(MediaIngest::sideFile(dest));
            done(std::move(result));
        });
    });
}

std::optional<std::string> Intake::moveIntoMediaFolder(const fs::path& temp, const fs::path& dest, const std::string& name) {
    std::error_code ec;
    fs::rename(temp, dest, ec);
    if (ec == std::errc::cross_device_link) {
        // Copied under a staging name the scan passes over, flushed to the disk, then renamed: the file under
        // its own name is always whole, after a crash too.
        ec.clear();
        const fs::path staging = dest.native() + ".tmp";
        fs::copy_file(temp, staging, fs::copy_options::overwrite_existing, ec);
        if (!ec) ec = env_.syncFile(staging);
        if (!ec) fs::rename(staging, dest, ec);
        if (ec) removeQuietly(staging);
    }
    // The rename is on the disk before anyone is told the file is stored, on one disk as across two; a
    // rename the disk did not take is no store.
    if (!ec) {
        ec = env_.syncFolder(dest.parent_path());
        if (ec) removeQuietly(dest);
    }
    removeQuietly(temp);
    if (!ec) return std::nullopt;
    const std::string why = files::writeFailure(ec.value());
    IssueLog::shared().report(IssueCode::mediaStoreFailed, name, why, true);
    return why;
}

std::string Intake::keptMessage(const std::string& saveError) {
    return "PRJ-02 \u2014 the host couldn't save its project (" + saveError +
           "): the file is kept and on the board, and is saved into the show as soon as the project can be saved";
}

bool Intake::isOpenProject(const std::string& projectId) const {
    std::string id = projectId;
    for (std::size_t hops = 0; hops <= renamed_.size(); ++hops) {
        if (id == library_.projectId()) return true;
        const auto next = renamed_.find(id);
        if (next == renamed_.end()) return false;
        id = next->second;
    }
    return false;
}

std::vector<std::string> Intake::savedFrom() const {
    std::vector<std::string> ids;
    for (const auto& [from, to] : renamed_)
        if (isOpenProject(from)) ids.push_back(from);
    return ids;
}

void Intake::projectRenamed(const std::string& from, const std::string& to, bool saved) {
    if (from == to) return;
    renamed_[from] = to;
    // Until a file with the new id is on disk, the records and kept clips name the show that is: a run that
    // stops first leaves them for the show the operator can open.
    if (!saved) {
        if (!unwrittenFrom_) unwrittenFrom_ = from;
        return;
    }
    unwrittenFrom_.reset();
    moveRecordsTo(to);
    settleKept(to);
}

std::string Intake::recordsProjectId() const { return unwrittenFrom_.value_or(library_.projectId()); }

void Intake::moveRecordsTo(const std::string& to) {
    for (Kept& k : kept_)
        if (isOpenProject(k.projectId)) k.projectId = to;
    // The records of ingests under way or kept name the show by its new id, so a start finishes them into it.
    std::error_code ec;
    for (fs::directory_iterator it(Store::mediaDir(), ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (!MediaIngest::isSideFile(name)) continue;
        const fs::path landed = it->path().native().substr(0, it->path().native().size() - std::strlen(MediaIngest::sideFileSuffix));
        auto manifest = MediaIngest::readManifest(landed);
        if (!manifest || !manifest->projectId || *manifest->projectId == to || !isOpenProject(*manifest->projectId))
            continue;
        manifest->projectId = to;
        if (const auto why = MediaIngest::writeManifest(*manifest, landed))
            IssueLog::shared().report(IssueCode::mediaStoreFailed, landed.filename().string(),
                                      "its upload record couldn't be moved to the show's new name: " + *why, true);
    }
}

void Intake::written() {
    // The first write under the id a failed Save As gave: a file with that id is on disk now.
    if (unwrittenFrom_) {
        unwrittenFrom_.reset();
        moveRecordsTo(library_.projectId());
    }
    settleKept(library_.projectId());
}

void Intake::keptRemoved(const std::set<std::string>& ids) {
    std::erase_if(kept_, [&](const Kept& k) {
        if (!ids.count(k.clipId)) return false;
        if (k.landed) removeQuietly(MediaIngest::sideFile(*k.landed));
        if (k.spare) removeQuietly(*k.spare);
        return true;
    });
}

void Intake::keep(Kept kept) { kept_.push_back(std::move(kept)); }

std::optional<std::string> Intake::recordKeptCopy(const fs::path& temp, const std::string& name,
                                                  MediaIngest::Manifest manifest, const std::string& clipId) {
    // Recorded before the sender is told, as a new upload's file is; the record names the clip, so a start
    // after a write that held it (and before the record went) makes no second one.
    manifest.clipId = clipId;
    const fs::path dest = MediaIngest::uniqueDestination(name, Store::mediaDir());
    auto why = MediaIngest::writeManifest(manifest, dest);
    if (!why) {
        why = moveIntoMediaFolder(temp, dest, name);
        if (why) removeQuietly(MediaIngest::sideFile(dest));
    }
    removeQuietly(temp);
    if (why) {
        IssueLog::shared().report(IssueCode::mediaStoreFailed, name, "its upload record couldn't be written: " + *why,
                                  true);
        return why;
    }
    for (Kept& k : kept_)
        if (k.clipId == clipId) k.landed = k.spare = dest;
    return std::nullopt;
}

void Intake::settleKept(const std::string& projectId) {
    std::erase_if(kept_, [&](const Kept& k) {
        if (k.projectId != projectId && !(projectId == library_.projectId() && isOpenProject(k.projectId))) return false;
        if (k.landed) {
            const auto manifest = MediaIngest::readManifest(*k.landed);
            if (manifest && (!manifest->projectId || *manifest->projectId == projectId || isOpenProject(*manifest->projectId)))
                removeQuietly(MediaIngest::sideFile(*k.landed));
        }
        if (k.spare) removeQuietly(*k.spare);
        return true;
    });
}

UploadIngestResult Intake::ingestMediaFile(const fs::path& file, const std::optional<MediaIngest::Manifest>& manifest,
                                           MediaOrigin origin, const std::optional<std::string>& contentHash,
                                           const std::optional<fs::path>& landed) {
    // The clip, its details and its playlist are one write of the project; the registry follows. A crash
    // before the side file goes leaves it for the next start to finish.
    std::optional<MediaItem> item;
    const bool saved = library_.change([&] {
        const auto items = addMedia({file.string()}, std::nullopt, false, true, manifest ? manifest->clipId : std::nullopt);
        if (items.empty()) return;
        item = items.front();
        finishIngest(item->id, manifest, origin, contentHash);
    });
    if (!item) return UploadIngestResult::failed("unsupported or unreadable file");
    registerContent(file, origin, contentHash);
    // Saved only once the project holding the clip is on disk. Until then the clip is kept in the show (the
    // next write that succeeds saves it and settles the side file), so a crash leaves the upload to the next
    // start.
    if (!saved) {
        keep({recordsProjectId(), item->id, contentHash, manifest ? manifest->playlistId : std::nullopt,
              manifest ? manifest->newPlaylistName : std::nullopt, landed, std::nullopt});
        return UploadIngestResult::keptUnsaved(item->id, displayNameOf(manifest).value_or(item->name),
                                               keptMessage(library_.saveError()));
    }
    // Never an empty name: a blank display name reports the file's name, as the clip shows it.
    return UploadIngestResult::success(item->id, displayNameOf(manifest).value_or(item->name));
}

std::optional<std::string> Intake::displayNameOf(const std::optional<MediaIngest::Manifest>& manifest) {
    if (manifest && manifest->displayName && !manifest->displayName->empty()) return manifest->displayName;
    return std::nullopt;
}

void Intake::finishIngest(const std::string& mediaId, const std::optional<MediaIngest::Manifest>& manifest,
                          MediaOrigin origin, const std::optional<std::string>& contentHash) {
    const auto displayName = displayNameOf(manifest);
    library_.setMeta(mediaId, [&](MediaItem& m) {
        m.origin = origin;
        m.contentHash = contentHash;
        if (displayName) m.name = *displayName;
    });
    if (manifest) place(mediaId, *manifest);
}

void Intake::registerContent(const fs::path& file, MediaOrigin origin, const std::optional<std::string>& contentHash) {
    if (!contentHash) return;
    registry_.registerFile(*contentHash, file, origin);
    registry_.save();
    if (tombstones_.hashes.erase(*contentHash)) tombstones_.save();
}

void Intake::place(const std::string& mediaId, const MediaIngest::Manifest& manifest) {
    const auto& groups = library_.groups();
    if (manifest.playlistId)
        for (const auto& g : groups)
            if (g.id == *manifest.playlistId) return library_.addToGroup(g.id, mediaId);
    if (!manifest.newPlaylistName || manifest.newPlaylistName->empty()) return;
    for (const auto& g : groups)
        if (sameIgnoringCase(g.name, *manifest.newPlaylistName)) return library_.addToGroup(g.id, mediaId);
    const Group created = library_.createGroup(*manifest.newPlaylistName);
    library_.addToGroup(created.id, mediaId);
}

void Intake::scanIngestFolder() {
    // What earlier runs left half received is discarded; what is arriving now (written since this object
    // was made, before any server could accept an upload) is not.
    std::error_code ec;
    for (fs::directory_iterator it(Store::mediaIncomingDir(), ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code tec;
        const auto written = fs::symlink_status(it->path(), tec).type() == fs::file_type::directory
                                 ? fs::file_time_type::min()
                                 : fs::last_write_time(it->path(), tec);
        if (tec || written < createdAt_) fs::remove_all(it->path(), tec);
    }

    // What a run that stopped mid-write left in the media folder: staging files (no media file is named
    // ".tmp"), and side files whose upload never got there.
    files::removeStagingIn(Store::mediaDir());
    resumeInterrupted(true);
}

void Intake::resumeOpenProject() {
    // Clips kept for a show no longer open left with it; their side files bring them back when it opens.
    // A clip not in the show now (another show, or the same one read again from its file) is the record's to
    // bring back.
    std::erase_if(kept_, [&](const Kept& k) { return !isOpenProject(k.projectId) || !library_.item(k.clipId); });
    if (unwrittenFrom_ && (!isOpenProject(*unwrittenFrom_) || *unwrittenFrom_ == library_.projectId()))
        unwrittenFrom_.reset();
    if (scanned_) resumeInterrupted(false);
}

void Intake::resumeInterrupted(bool atStart) {
    scanned_ = true;
    // Records of clips kept in the show now are done with for this run (a removed one took its record).
    std::set<fs::path> kept;
    for (const Kept& k : kept_)
        if (k.landed) kept.insert(*k.landed);
    std::vector<fs::path> interrupted, unmatched;
    std::error_code ec;
    for (fs::directory_iterator it(Store::mediaDir(), ec), end; !ec && it != end; it.increment(ec)) {
        const fs::path file = it->path();
        const std::string name = file.filename().string();
        if (MediaIngest::isSideFile(name)) {
            const fs::path landed = file.native().substr(0, file.native().size() - std::strlen(MediaIngest::sideFileSuffix));
            std::error_code lec;
            if (atStart && Library::kind(landed) && fs::symlink_status(landed, lec).type() == fs::file_type::not_found)
                unmatched.push_back(file);
            continue;
        }
        if (name.starts_with(".") || !Library::kind(file)) continue;
        std::error_code fec;
        if (kept.count(file) || !it->is_regular_file(fec) || !fs::exists(MediaIngest::sideFile(file), fec)) continue;
        // Only the ingests sent to the open project are read (a record that cannot be read is, at the start,
        // for its content to be known): another show's wait, unhashed, for the time it is opened.
        const auto manifest = MediaIngest::readManifest(file);
        const bool named = manifest && manifest->projectId;
        if (named ? !isOpenProject(*manifest->projectId) : !atStart) continue;
        interrupted.push_back(file);
    }
    for (const auto& side : unmatched) removeQuietly(side);
    if (interrupted.empty()) return;
    // An upload may be 16 GiB: the hashes are read on a hashing thread, never on the main queue, which runs
    // the frame loop and the displays the start has just reopened. One after another, so the other hashing
    // thread stays free for the uploads that arrive meanwhile.
    resuming_ += interrupted.size();
    std::weak_ptr<bool> alive = alive_;
    MainQueue* queue = &mainQueue();
    const std::atomic<bool>* stop = &hashPool_.stopFlag();
    hashPool_.submit([=, this] {
        for (const fs::path& file : interrupted) {
            if (stop->load()) return;
            auto hash = ContentHash::sha256(file, stop);
            queue->post([=, this, hash = std::move(hash)] {
                if (alive.expired()) return;
                --resuming_;
                resumeIngest(file, hash);
            });
        }
    });
}

void Intake::resumeIngest(const fs::path& file, const std::optional<std::string>& hash) {
    // Looked at again now: while the hash was read, the file may have been finished, added or removed.
    const fs::path side = MediaIngest::sideFile(file);
    std::error_code ec;
    if (!fs::exists(side, ec)) return;
    if (!fs::is_regular_file(file, ec)) {
        // Deleted meanwhile (the storage pane lists it as unused): a side file alone would stay for ever.
        if (fs::symlink_status(file, ec).type() == fs::file_type::not_found) removeQuietly(side);
        return;
    }
    // Kept in the show meanwhile (sent again, or found by an earlier pass): done with for this run.
    if (std::any_of(kept_.begin(), kept_.end(), [&](const Kept& k) { return k.landed == file; })) return;
    // Sent to another show: left for the time that one is open.
    const auto manifest = MediaIngest::readManifest(file);
    if (manifest && manifest->projectId && !isOpenProject(*manifest->projectId)) return;
    // A copy of held content names the clip of the held file it was answered with.
    std::optional<MediaItem> clip;
    for (const auto& m : library_.media())
        if (m.path == file.string() || (manifest && manifest->clipId == m.id)) {
            clip = m;
            break;
        }
    if (clip) {
        // Already a clip: the run stopped after the project was written and before the side file went (or
        // the project could not be written). Whatever of the ingest came after that is done again, so the
        // clip is placed and registered; the side file (and a copy) goes once the project holding that is on
        // disk.
        const fs::path held = clip->path;
        const MediaOrigin origin = clip->origin.value_or(MediaOrigin::upload);
        const bool saved = library_.change([&] {
            library_.setMeta(clip->id, [&](MediaItem& c) {
                c.origin = origin;
                if (hash) c.contentHash = hash;
            });
            if (manifest) place(clip->id, *manifest);
        });
        registerContent(held, origin, hash);
        const std::optional<fs::path> copy = held != file ? std::optional(file) : std::nullopt;
        if (saved) {
            removeQuietly(side);
            if (copy) removeQuietly(*copy);
        } else {
            keep({recordsProjectId(), clip->id, hash, manifest ? manifest->playlistId : std::nullopt,
                  manifest ? manifest->newPlaylistName : std::nullopt, file, copy});
        }
        return;
    }
    if (hash && tombstones_.hashes.count(*hash)) {
        removeQuietly(file);
        removeQuietly(side);
        return;
    }
    // A picture that is never decoded is refused as its upload would have been: the operator is told why
    // (beside the others the scan refused), and nothing stays to be tried again at every start.
    if (auto why = Library::pictureTooLarge(file)) {
        const std::string before = unsupportedFilePrompt_ ? *unsupportedFilePrompt_ + " " : std::string();
        announce(before + "\u201C" + file.filename().string() + "\u201D couldn't be added: " + *why + ".",
                 unsupportedFilePrompt_);
        removeQuietly(file);
        removeQuietly(side);
        return;
    }
    // The same bytes are stored once. Held already (taken in meanwhile, from this sender or another), this
    // ingest becomes a further clip of the held file, in its own playlist, and this copy goes.
    fs::path target = file;
    if (hash)
        if (auto held = registry_.existingFile(*hash); held && *held != file) target = *held;
    // A side file that cannot be read no longer says where the sender wanted the clip: the file stays as it
    // is, and the operator is told. Its content is remembered, so the upload sent again is a clip of this
    // file rather than a second copy.
    if (!manifest) {
        IssueLog::shared().report(IssueCode::mediaStoreFailed, file.filename().string(),
                                  "its upload record can't be read, so where it was sent to is not known", true);
        if (hash && target == file) {
            if (registry_.registerFile(*hash, file, MediaOrigin::upload)) registry_.save();
            unfinished_.insert(file);
        }
        return;
    }
    const UploadIngestResult result = ingestMediaFile(target, manifest, MediaOrigin::upload, hash, file);
    if (!result.ok) return;
    if (result.kept) {
        // The copy of held content goes with its record once a write holds the clip.
        if (target != file) kept_.back().spare = file;
        return;
    }
    if (target != file) removeQuietly(file);
    removeQuietly(side);
}

void Intake::settleUnfinished(const fs::path& file) {
    if (!unfinished_.erase(file)) return;
    // Its content is a clip now, placed as the upload sent again asked: the unreadable record has done its part.
    removeQuietly(MediaIngest::sideFile(file));
    IssueLog::shared().resolve(IssueCode::mediaStoreFailed, file.filename().string());
}

// ---- Probing ----

void Intake::probeAndThumbnail(const MediaItem& item, std::function<void()> done) {
    std::weak_ptr<bool> alive = alive_;
    probing_.insert(item.id);
    gate_.acquire([this, alive, item, done = std::move(done)]() mutable {
        if (alive.expired()) return;
        MainQueue* queue = &mainQueue();
        probePool_.submit([this, alive, queue, item, done = std::move(done)]() mutable {
            const auto meta = MediaProbe::metadata(item.path, item.kind);
            const bool thumb = MediaProbe::thumbnail(item.path, item.kind, item.id);
            queue->post([this, alive, item, meta, thumb, done = std::move(done)] {
                if (alive.expired()) return;
                const double now = appClock().wallMs();
                library_.setMetaCoalesced(item.id, [&](MediaItem& m) {
                    if (meta.duration) m.duration = meta.duration;
                    if (meta.width) m.width = *meta.width;
                    if (meta.height) m.height = *meta.height;
                    if (meta.fps) m.fps = meta.fps;
                    if (meta.sampleRate) m.sampleRate = *meta.sampleRate;
                    if (meta.bitDepth) m.bitDepth = *meta.bitDepth;
                    if (meta.channels) m.channels = *meta.channels;
                    m.probed = true;
                    m.probeVersion = probeVersion;
                    if (thumb) m.thumbAt = now;
                });
                probing_.erase(item.id);
                // The slot goes back as a task of its own, after the library holds the result.
                mainQueue().post([this, alive] {
                    if (!alive.expired()) gate_.release();
                });
                if (onProbed) onProbed(item.id);
                if (done) done();
            });
        });
    });
}

void Intake::probeMissing() {
    std::weak_ptr<bool> alive = alive_;
    for (const auto& m : library_.media()) {
        if (library_.offlineIds().count(m.id) || probing_.count(m.id)) continue;
        bool thumbMissing = false;
        if (m.thumbAt) {
            std::error_code ec;
            thumbMissing = !fs::exists(MediaProbe::thumbnailFile(m.id), ec);
        }
        if (m.probed == true && m.probeVersion && *m.probeVersion >= probeVersion && !thumbMissing) continue;
        probing_.insert(m.id);
        mainQueue().post([this, alive, item = m] {
            if (!alive.expired()) probeAndThumbnail(item);
        });
    }
}

void Intake::cascadeOfflineRescan() {
    if (rescanInFlight_) return;
    rescanInFlight_ = true;
    std::weak_ptr<bool> alive = alive_;
    mainQueue().post([this, alive] {
        if (alive.expired()) return;
        library_.rescanOffline([this, alive](bool anyOffline) {
            if (alive.expired()) return;
            const auto folder = env_.relinkFolder ? env_.relinkFolder() : std::nullopt;
            if (!anyOffline || !folder) {
                rescanInFlight_ = false;
                return;
            }
            library_.autoRelink(*folder, [this, alive](std::vector<MediaItem> relinked) {
                if (alive.expired()) return;
                for (auto& item : relinked)
                    mainQueue().post([this, alive, item] {
                        if (!alive.expired()) probeAndThumbnail(item);
                    });
                rescanInFlight_ = false;
            });
        });
    });
}

}  // namespace ombry
