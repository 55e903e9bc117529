#pragma once
// How files enter the show: adding files and folders, taking received files into the managed media folder
// with content-hash de-duplication, and keeping every clip probed and thumbnailed. Main thread only; the
// media work runs on its own threads and comes back on the main queue.
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include "Engine/Intake/MediaIngest.hpp"
#include "Engine/Intake/ProbeGate.hpp"
#include "Engine/Library/Library.hpp"
#include "Engine/Library/MediaRegistry.hpp"
#include "Platform/WorkerPool.hpp"

namespace ombry {

// What the sequence detector found in a batch of paths.
struct DetectedSequence {
    std::vector<std::string> frames;
    std::string name;
};

class Intake {
public:
    static constexpr std::size_t itemLimit = 1000;  // media items per project
    static constexpr int probeVersion = 2;
    // The answer to an upload sent to a project that is not the one open.
    static constexpr const char* showChangedMessage =
        "the show changed: this file was sent to a show that is not the one open in Ombry now, so it was not "
        "added \u2014 choose a playlist of the show now open and send it again";
    // The answer to an upload sent to a playlist the open show does not have.
    static constexpr const char* playlistGoneMessage =
        "the playlist this file was sent to is not in the show open in Ombry now, so it was not added \u2014 "
        "choose one of its playlists and send it again";

    struct Environment {
        int probeLimit = 1;
        std::function<std::optional<std::string>()> relinkFolder;    // where offline clips are looked for
        // How a received file and the media folder are flushed to the disk (files::syncFile and
        // files::syncFolder when not set).
        std::function<std::error_code(const std::filesystem::path&)> syncFile;
        std::function<std::error_code(const std::filesystem::path&)> syncFolder;
    };

    Intake(Library& library, MediaRegistry& registry, MediaTombstones& tombstones, Environment env);
    ~Intake();
    Intake(const Intake&) = delete;
    Intake& operator=(const Intake&) = delete;

    // Routes the deck and sequence imports fill in. Without them a PDF is dropped and no sequence is
    // detected; `expand` defaults to expandFolder.
    std::function<void(const std::string& pdfPath, const std::optional<std::string>& deckTarget)> routeDeck;
    std::function<std::vector<std::string>(const std::string& path)> expand;
    std::function<std::optional<DetectedSequence>(const std::vector<std::string>& paths)> detectSequence;
    // A detected run, left out of the batch, for the operator's answer (with the batch's deck target).
    std::function<void(DetectedSequence sequence, const std::optional<std::string>& deckTarget)> queueSequence;
    // The text of the "couldn't be added" alert for these paths (the application state's wording).
    std::function<std::string(const std::vector<std::string>& paths)> unusableFileMessage;
    // After a probe's result is in the library (in the order the probes finish).
    std::function<void(const std::string& mediaId)> onProbed;
    // After a prompt or an alert changed.
    std::function<void()> onChange;

    // Questions for the operator; the window chrome shows and clears them.
    const std::optional<std::string>& unsupportedFilePrompt() const { return unsupportedFilePrompt_; }
    // Whether that alert names files of a type that is not media (else only files refused for what they are:
    // pictures never decoded, names that cannot be saved).
    bool promptNamesUnsupportedTypes() const { return unsupportedTypes_; }
    void clearUnsupportedFilePrompt() {
        unsupportedFilePrompt_.reset();
        unsupportedTypes_ = false;
    }
    const std::optional<std::string>& capacityAlert() const { return capacityAlert_; }
    void clearCapacityAlert() { capacityAlert_.reset(); }
    void raiseCapacityAlert(std::string text) { announce(std::move(text), capacityAlert_); }
    // A file refused outside an add (a relink by hand), in the alert that names files that couldn't be added.
    void raiseUnsupportedFilePrompt(std::string text) {
        unsupportedTypes_ = false;
        announce(std::move(text), unsupportedFilePrompt_);
    }
    bool rescanInFlight() const { return rescanInFlight_; }
    ProbeGate& probeGate() { return gate_; }
    // Items with a probe started and not yet in the library.
    std::size_t probesInFlight() const { return probing_.size(); }
    // Runs blocking media work on the probe threads.
    void runInBackground(std::function<void()> job) { probePool_.submit(std::move(job)); }

    // Adding files and folders (folders one level deep): decks and numbered runs go to their imports,
    // other usable files become clips (new ones first in the library) and get probed. Returns the new
    // items in path order. `clipId`: the id of the one clip made, when no clip has it (see Library::add).
    std::vector<MediaItem> addMedia(const std::vector<std::string>& paths, const std::optional<std::string>& deckTarget,
                                    bool announceUnsupported, bool detectSequences,
                                    const std::optional<std::string>& clipId = std::nullopt);
    // A folder's entries not starting with "." (the folder itself when it cannot be listed); else the path.
    static std::vector<std::string> expandFolder(const std::string& path);

    // Takes a landed file in (it is moved into the media folder or deleted, whatever happens); `done` gets
    // the clip or the sentence for the sender, on the main queue. Sent to a show (`projectId`) that is not
    // open, or to a playlist the open show does not have, it is refused and nothing of it is kept. Content
    // sent again while an earlier upload of it to the same playlist is kept unsaved is that kept clip.
    void ingestUploadedFile(UploadIngestRequest request, std::function<void(UploadIngestResult)> done);
    // Whether this id names the open project: its own, or one it was saved from under a new name.
    bool isOpenProject(const std::string& projectId) const;
    // The ids the open project was saved from under other names.
    std::vector<std::string> savedFrom() const;
    // The open project was saved under a new name and id (`saved`: its document written): what is under way
    // or kept for it stays with it.
    void projectRenamed(const std::string& from, const std::string& to, bool saved);
    // Clips in the show that no write of the project has held yet.
    std::size_t keptUnsaved() const { return kept_.size(); }
    // Start-up: clears what earlier runs left in the incoming folder and finishes interrupted ingests, each
    // once its hash has been read off the main queue. Entries written since this object was made (uploads
    // already streaming) are left alone.
    void scanIngestFolder();
    // After another project was opened: finishes the interrupted ingests sent to it (once the start-up scan
    // has run).
    void resumeOpenProject();
    // Interrupted ingests found by the scan and not yet finished (their hash is still being read).
    std::size_t ingestsResuming() const { return resuming_; }

    // Probing.
    void probeAndThumbnail(const MediaItem& item, std::function<void()> done = {});
    void probeMissing();
    void cascadeOfflineRescan();

private:
    // An ingest whose clip is in the show and not yet in the project on disk.
    struct Kept {
        std::string projectId;
        std::string clipId;
        std::optional<std::string> hash;
        std::optional<std::string> playlistId;
        std::optional<std::string> newPlaylistName;
        std::optional<std::filesystem::path> landed;  // the file whose side file records the ingest
        std::optional<std::filesystem::path> spare;   // a second copy of held content, to go once saved
    };
    // A file already in the media folder as a clip: origin, hash, name, registry and playlist. `landed`: the
    // file whose side file records this ingest, kept until a write of the project holds the clip.
    UploadIngestResult ingestMediaFile(const std::filesystem::path& file,
                                       const std::optional<MediaIngest::Manifest>& manifest, MediaOrigin origin,
                                       const std::optional<std::string>& contentHash,
                                       const std::optional<std::filesystem::path>& landed);
    void keep(Kept kept);
    // A further clip of held content answered kept: the upload's bytes stay as a copy with its record naming
    // the clip, so that a start makes the clip if no write held it; nothing on disk when that cannot be.
    // Why it could not be recorded (the copy and record are gone then), nothing once both are on disk.
    std::optional<std::string> recordKeptCopy(const std::filesystem::path& temp, const std::string& name,
                                              MediaIngest::Manifest manifest, const std::string& clipId);
    void settleKept(const std::string& projectId);
    // After a write of the open project succeeded.
    void written();
    // The operator removed these clips.
    void keptRemoved(const std::set<std::string>& ids);
    // Records and kept clips naming any id of the open show name `to` from now on.
    void moveRecordsTo(const std::string& to);
    // The id of the show on disk that records name: the open show's, or, after a Save As that was not written,
    // the id of the show it was saved from.
    std::string recordsProjectId() const;
    void announce(std::string text, std::optional<std::string>& slot);
    // Why the file could not be stored (reported as "MED-05"), nothing once it is in place and durable.
    std::optional<std::string> moveIntoMediaFolder(const std::filesystem::path& temp, const std::filesystem::path& dest,
                                                   const std::string& name);
    static std::string keptMessage(const std::string& saveError);
    void place(const std::string& mediaId, const MediaIngest::Manifest& manifest);
    void finishIngest(const std::string& mediaId, const std::optional<MediaIngest::Manifest>& manifest,
                      MediaOrigin origin, const std::optional<std::string>& contentHash);
    void registerContent(const std::filesystem::path& file, MediaOrigin origin,
                         const std::optional<std::string>& contentHash);
    void resumeInterrupted(bool atStart);
    void resumeIngest(const std::filesystem::path& file, const std::optional<std::string>& hash);
    void settleUnfinished(const std::filesystem::path& file);
    static std::optional<std::string> displayNameOf(const std::optional<MediaIngest::Manifest>& manifest);

    Library& library_;
    MediaRegistry& registry_;
    MediaTombstones& tombstones_;
    Environment env_;
    ProbeGate gate_;
    std::filesystem::file_time_type createdAt_;
    std::optional<std::string> unsupportedFilePrompt_;
    bool unsupportedTypes_ = false;
    std::optional<std::string> capacityAlert_;
    std::set<std::string> probing_;  // ids with a probe under way
    bool rescanInFlight_ = false;
    std::size_t resuming_ = 0;
    bool scanned_ = false;                        // the start-up scan has run
    std::set<std::filesystem::path> unfinished_;  // held files whose side file could not be read
    std::vector<Kept> kept_;
    std::map<std::string, std::string> renamed_;  // a project id to the id it was saved under
    std::optional<std::string> unwrittenFrom_;    // the show on disk, while its Save As is not written
    std::set<std::string> copiesRefused_;         // search-folder copies the operator was told of
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    // Last: destroyed (and joined) first, while the rest is still here.
    WorkerPool hashPool_;
    WorkerPool probePool_;
};

}  // namespace ombry
