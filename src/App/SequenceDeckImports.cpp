// The image-sequence and slide-deck imports of the application state: encoding, downloading and rendering
// run on the import threads, everything that touches the project on the main queue.
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <chrono>

#include "App/AppState.hpp"
#include "Engine/Intake/SequenceImport.hpp"
#include "Engine/Intake/SlideImport.hpp"
#include "Engine/Library/Store.hpp"
#include "Platform/AtomicFile.hpp"
#include "Platform/Uuid.hpp"
#include "Platform/WorkerPool.hpp"

namespace ombry {

namespace fs = std::filesystem;

namespace {

// A folder of its own inside the incoming folder for each import, so that two imports of the same name
// (every digits-only run is "Sequence") never replace, delete or ingest each other's files. The start-up
// scan removes what an interrupted import leaves.
fs::path workFolder(const std::string& kind) { return Store::mediaIncomingDir() / (kind + "-" + makeUuid()); }

// Removes the folder and everything in it. Errors, including a path that is already gone, are
// ignored.
void removeQuietly(const fs::path& path) {
    std::error_code ec;
    fs::remove_all(path, ec);
}

// Compares the UTF-8 strings after ICU default case folding. This is used to find the playlist
// named after a deck.
bool sameIgnoringCase(const std::string& a, const std::string& b) {
    return icu::UnicodeString::fromUTF8(a).caseCompare(icu::UnicodeString::fromUTF8(b), U_FOLD_CASE_DEFAULT) == 0;
}

std::int64_t elapsedMs(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - since).count();
}

}  // namespace

// One deck import on its way: what it was asked, and the page files once rendered.
struct AppState::DeckImport {
    std::string pdf;
    std::string name;
    // The playlist to add to. When empty, each page asks for a new playlist named after the deck.
    std::optional<std::string> into;
    // The PDF is removed when the import ends, whether it succeeded or failed.
    bool deleteSource = false;
    DeckDone onFinish;
    // The stage configuration at the moment of the call, which rasterizing renders the pages for.
    StageConfig stage;
    // Removed in finishDeck on every path.
    fs::path work;
    std::vector<fs::path> pages;
    std::string projectId;  // where its pages go, whatever is opened meanwhile
};

// Every change to the sequence slot or to the pending decks goes through here: the outside hook
// first, then both aspects.
void AppState::importsChanged() {
    if (onImportsChange) onImportsChange();
    notify(Aspect::imports);
    notify(Aspect::sequenceEncode);
}

// Connects the intake's hooks. A PDF the intake meets is routed through routeDeck, and a detected
// sequence is repacked into the intake's own DetectedSequence.
void AppState::wireImports() {
    intake_->routeDeck = [this](const std::string& pdf, const std::optional<std::string>& into) { routeDeck(pdf, into); };
    intake_->expand = &SequenceImport::expand;
    intake_->detectSequence = [](const std::vector<std::string>& paths) -> std::optional<DetectedSequence> {
        auto found = SequenceImport::detect(paths);
        if (!found) return std::nullopt;
        return DetectedSequence{std::move(found->frames), std::move(found->name)};
    };
}

// Created on first use.
WorkerPool& AppState::importPool() {
    // Two threads: a deck renders while a long sequence encodes.
    if (!importPool_) importPool_ = std::make_unique<WorkerPool>(2, "intake-import");
    return *importPool_;
}

// There is one sequenceEncode_ slot, so a second import overwrites the first one's record. The
// flow runs in order: the worker makes the folder and transcodes, sending progress to the main
// queue; the main queue then ingests the movie, and finish removes the folder and empties the
// slot.
void AppState::importSequence(const std::vector<std::string>& frames, const std::string& name,
                              const std::optional<std::string>& into, std::int64_t fps) {
    // No frames: no record, no thread and no callback.
    if (frames.empty()) return;
    sequenceEncode_ = SequenceEncode{makeUuid(), name, std::int64_t(frames.size()), 0};
    importsChanged();
    Diag::metric("SEQ", "encode start frames=" + std::to_string(frames.size()));
    const auto started = std::chrono::steady_clock::now();
    const fs::path work = workFolder("sequence");
    // The pool's stop flag is passed to the transcode, so the encode can stop with the pool.
    const std::atomic<bool>* stop = &importPool().stopFlag();
    // The project is captured now, so the movie goes to the show that was open when the import
    // started.
    importPool().submit([this, toMain = onMainWhileAlive(), frames, name, into, fps, work, started, stop,
                         project = library.projectId()] {
        std::error_code ec;
        fs::create_directories(work, ec);
        // A media disk that is full or read-only refuses the folder already: said as the deck says it.
        SequenceImport::Result result = SequenceImport::Failure{SequenceImport::Failure::Kind::writerFailed,
                                                                files::writeFailure(ec.value())};
        if (!ec) result = SequenceImport::transcode(frames, name, work, fps, [this, toMain](double p) {
            // The record in the slot now, whichever import put it there.
            toMain([this, p] {
                if (!sequenceEncode_) return;
                sequenceEncode_->fraction = p;
                importsChanged();
            });
        }, stop);
        toMain([this, result = std::move(result), name, into, work, started, project] {
            // Empties the slot without checking which import filled it.
            auto finish = [this, work] {
                removeQuietly(work);
                sequenceEncode_.reset();
                importsChanged();
            };
            if (const auto* failure = std::get_if<SequenceImport::Failure>(&result)) {
                Diag::metric("SEQ", "encode threw");
                IssueLog::shared().report(IssueCode::sequenceImportFailed, name, failure->description(), true);
                return finish();
            }
            const fs::path movie = std::get<fs::path>(result);
            std::error_code ec;
            // The size is used only for the metric; it reads 0 when it cannot be read.
            const auto bytes = fs::file_size(movie, ec);
            Diag::metric("SEQ", "encode ok bytes=" + std::to_string(ec ? 0 : bytes) + " in " +
                                    std::to_string(elapsedMs(started)) + "ms");
            UploadIngestRequest request;
            request.tempPath = movie.string();
            request.originalFilename = movie.filename().string();
            request.playlistId = into;
            request.origin = MediaOrigin::local;
            request.projectId = project;
            // The ingest takes the movie from the work folder. finish runs only after the ingest
            // has answered, so the folder is not removed under it.
            ingestUploadedFile(std::move(request), [this, name, finish](UploadIngestResult r) {
                if (r.ok) {
                    Diag::metric("SEQ", "ingest ok");
                } else {
                    Diag::metric("SEQ", "ingest failed");
                    IssueLog::shared().report(IssueCode::sequenceImportFailed, name,
                                              SequenceImport::Failure::encodeFailed(r.message).description(), true);
                }
                finish();
            });
        });
    });
}

// Room is never below zero. If the limit were 200 and the project had 195 items, a 7-slide deck
// would raise the alert and return false.
bool AppState::hasRoomForDeck(int pages, const std::string& name) {
    const std::int64_t limit = std::int64_t(Intake::itemLimit);
    const std::int64_t room = std::max<std::int64_t>(0, limit - std::int64_t(library.media().size()));
    if (room >= pages) return true;
    intake().raiseCapacityAlert("\u201C" + name + "\u201D has " + std::to_string(pages) +
                                " slides and this project only has room for " + std::to_string(room) +
                                " more \u2014 a project holds up to " + std::to_string(limit) + " media items.");
    return false;
}

// A page count that fails counts as 0 pages. A deck of two or more pages aimed at an existing
// playlist is held as a pending deck. Everything else is imported at once, without deleting the
// source.
void AppState::routeDeck(const std::string& pdf, const std::optional<std::string>& into) {
    const auto counted = SlideImport::pageCount(pdf);
    const int pages = std::holds_alternative<int>(counted) ? std::get<int>(counted) : 0;
    const std::string name = SlideImport::deckName(pdf);
    if (pages >= 2 && into) {
        for (const Group& g : library.groups())
            if (g.id == *into) {
                pendingDeckImports_.push_back({makeUuid(), pdf, pages, name, g.id, g.name});
                importsChanged();
                return;
            }
    }
    // Only a single-page deck keeps its target playlist. Other decks go to a new playlist named
    // after the deck.
    importDeck(pdf, name, pages == 1 ? into : std::nullopt, false);
}

// Four hops in order: the page count on a worker, the room check on the main queue, rasterizing on
// a worker, then the page ingests on the main queue. The shared DeckImport carries the request
// through every hop.
void AppState::importDeck(const std::string& pdf, const std::string& name, const std::optional<std::string>& into,
                          bool deleteSource, DeckDone onFinish) {
    const StageConfig stage = program.state().stage;
    auto deck = std::make_shared<DeckImport>(DeckImport{pdf, name, into, deleteSource, std::move(onFinish), stage,
                                                        workFolder("deck"), {}, library.projectId()});
    importPool().submit([this, toMain = onMainWhileAlive(), deck] {
        auto counted = SlideImport::pageCount(deck->pdf);
        toMain([this, toMain, deck, counted = std::move(counted)] {
            if (const auto* failure = std::get_if<SlideImport::Failure>(&counted))
                return finishDeck(deck, failure->description(), true);
            // No room is not an error: the alert has already spoken, so onFinish gets no message.
            if (!hasRoomForDeck(std::get<int>(counted), deck->name)) return finishDeck(deck, std::nullopt, false);
            importPool().submit([this, toMain, deck] {
                std::error_code ec;
                fs::create_directories(deck->work, ec);
                // A media disk that is full or read-only refuses the folder already.
                std::variant<std::vector<fs::path>, SlideImport::Failure> pages;
                // A folder that cannot be made is reported as page 1 not saved.
                if (ec)
                    pages = SlideImport::Failure::pageNotSaved(1, ec.value());
                else
                    pages = SlideImport::rasterize(deck->pdf, deck->name, deck->stage, deck->work);
                toMain([this, deck, pages = std::move(pages)] {
                    if (const auto* failure = std::get_if<SlideImport::Failure>(&pages))
                        return finishDeck(deck, failure->description(), true);
                    deck->pages = std::get<std::vector<fs::path>>(pages);
                    ingestDeckPage(deck, 0);
                });
            });
        });
    });
}

// Pages go in one after another, each ingest awaited, so they enter the playlist in page order.
void AppState::ingestDeckPage(std::shared_ptr<DeckImport> deck, size_t index) {
    // Also reached at once for a deck with no pages.
    if (index == deck->pages.size()) {
        selectDeckPlaylist(*deck);
        return finishDeck(deck, std::nullopt, false);
    }
    UploadIngestRequest request;
    request.tempPath = deck->pages[index].string();
    request.originalFilename = deck->pages[index].filename().string();
    request.playlistId = deck->into;
    if (!deck->into) request.newPlaylistName = deck->name;
    request.origin = MediaOrigin::local;
    request.projectId = deck->projectId;
    ingestUploadedFile(std::move(request), [this, deck, index](UploadIngestResult r) {
        if (r.ok) return ingestDeckPage(deck, index + 1);
        // The rest of the deck is not taken in; the failure is the operator's to see and the caller's to know.
        // The pages that went in are in the deck's playlist, which is shown as after a whole deck.
        IssueLog::shared().report(IssueCode::slidesImportFailed, deck->name, r.message, true);
        selectDeckPlaylist(*deck);
        finishDeck(deck, r.message, false);
    });
}

// With no target playlist, the first playlist whose name matches the deck's, ignoring case, is
// used.
void AppState::selectDeckPlaylist(const DeckImport& deck) {
    if (!intake().isOpenProject(deck.projectId)) return;  // its playlist is in a show no longer open
    std::optional<std::string> playlistId = deck.into;
    if (!playlistId)
        for (const Group& g : library.groups())
            if (sameIgnoringCase(g.name, deck.name)) {
                playlistId = g.id;
                break;
            }
    if (!playlistId) return;
    const auto& sel = selection();
    const SidebarItem target = SidebarItem::playlist(*playlistId);
    // The sidebar switches only when something is selected, that something is not "all playlists",
    // and the playlist is not already selected.
    if (!sel.empty() && !sel.count(SidebarItem::allPlaylists()) && !sel.count(target)) setSelection({target});
}

// Order: the work folder goes first. The error is logged only when a report is asked for and no
// caller will hear it. Then the caller's callback runs, and then the source is deleted if asked,
// even after a failure.
void AppState::finishDeck(const std::shared_ptr<DeckImport>& deck, std::optional<std::string> error, bool report) {
    removeQuietly(deck->work);
    if (error && report && !deck->onFinish)
        IssueLog::shared().report(IssueCode::slidesImportFailed, fs::path(deck->pdf).filename().string(), *error, true);
    if (deck->onFinish) deck->onFinish(std::move(error));
    if (deck->deleteSource) {
        std::error_code ec;
        fs::remove(deck->pdf, ec);
    }
}

// Downloads on a worker. A failed download goes only to onFinish, not to the issue log. A
// downloaded deck goes to a new playlist, titled from the download or else named from the file,
// and the downloaded file is deleted when the import ends.
void AppState::importSlides(const std::string& link, DeckDone onFinish) {
    SlideImport::DownloadOptions options;
    options.origin = slidesOrigin;
    options.stop = &importPool().stopFlag();
    importPool().submit([this, toMain = onMainWhileAlive(), link, options, onFinish = std::move(onFinish)] {
        auto downloaded = SlideImport::downloadDeck(link, options);
        toMain([this, downloaded = std::move(downloaded), onFinish] {
            if (const auto* failure = std::get_if<SlideImport::Failure>(&downloaded)) {
                if (onFinish) onFinish(failure->description());
                return;
            }
            const auto& d = std::get<SlideImport::Download>(downloaded);
            importDeck(d.file.string(), d.title.value_or(SlideImport::deckName(d.file)), std::nullopt, true, onFinish);
        });
    });
}

}  // namespace ombry
