// The application state's media intake: the engine of src/Engine/Intake over this project's library,
// registry and stage.
#include "App/AppState.hpp"
#include "Engine/Intake/MediaProbe.hpp"
#include "Platform/Uuid.hpp"

namespace ombry {

// Fills the environment before handing it to the intake, then installs the intake's hooks; intake_
// must exist before the video-codec probe below can run its job.
void AppState::makeIntake() {
    Intake::Environment env;
    env.probeLimit = probeLimit_;
    // Read on each call, so a later change to the relink folder setting reaches the intake without
    // rebuilding it.
    env.relinkFolder = [this] { return settings_.autoRelinkFolderPath; };
    intake_ = std::make_unique<Intake>(library, mediaRegistry_, mediaTombstones_, std::move(env));
    intake_->unusableFileMessage = &AppState::unusableFileMessage;
    wireImports();
    intake_->queueSequence = [this](DetectedSequence found, const std::optional<std::string>& deckTarget) {
        // Each detected sequence becomes a pending import with a fresh id, taking the stage's
        // frame rate at the moment it is queued.
        pendingSequenceImports_.push_back(
            {makeUuid(), std::move(found.frames), std::move(found.name), deckTarget, program.state().stage.fps});
        notify(Aspect::imports);
    };
    // Installed only when no probe was supplied; the codec result is handed to done from inside
    // the intake's background job.
    if (!env_.probeVideoCodec)
        env_.probeVideoCodec = [this](const std::string& path, std::function<void(std::optional<std::uint32_t>)> done) {
            intake_->runInBackground([path, done = std::move(done)] { done(media::probe::videoCodec(path)); });
        };
}

std::vector<MediaItem> AppState::addMedia(const std::vector<std::string>& paths,
                                          const std::optional<std::string>& deckTarget, bool announceUnsupported,
                                          bool detectSequences) {
    return intake_->addMedia(paths, deckTarget, announceUnsupported, detectSequences);
}

void AppState::ingestUploadedFile(UploadIngestRequest request, std::function<void(UploadIngestResult)> done) {
    intake_->ingestUploadedFile(std::move(request), std::move(done));
}

UploadShow AppState::uploadShow() const {
    UploadShow show{library.projectId(), library.projectName(), {}, intake_->savedFrom()};
    // Playlists follow the library's group order, each as id and name.
    for (const auto& g : library.groups()) show.playlists.push_back({g.id, g.name});
    return show;
}

void AppState::probeAndThumbnail(const MediaItem& item) { intake_->probeAndThumbnail(item); }
void AppState::scanIngestFolder() { intake_->scanIngestFolder(); }

}  // namespace ombry
