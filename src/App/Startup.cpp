// Start-up: what construction leaves undone (ports, outputs, intake, keep-awake), once, after launch.
#include <algorithm>

#include "App/AppState.hpp"
#include "Engine/Library/Store.hpp"

namespace ombry {

void AppState::start() {
    if (started) return;
    started = true;
    installKeyboardMonitor();
    if (auto* server = outputServer()) server->updateMediaIndex(library.mediaIndex());
    refreshThumbIndex();
    previewRenderer_->apply(program.state());
    previewRenderer_->setMonitorAudible(settings_.audioMonitorEnabled);
    applyMonitorDevice();
    setSyphonEnabled(settings_.syphonOutputEnabled);
    setNDIEnabled(settings_.ndiOutputEnabled);
    applyNdiDelay();
    previewConnected = true;
    reopenDisplaysAfterUncleanExit();

    // The output server's start is awaited before the remote-control server binds: their port ranges
    // overlap (7340 and up, 7341 and up), so which one got which port would be a race. The main queue
    // serves everything else meanwhile.
    auto onMain = onMainWhileAlive();
    auto* server = outputServer();
    if (!server) {
        IssueLog::shared().report(IssueCode::outputServerFailed, std::nullopt, std::string("no output server"), true);
        return finishStart();
    }
    // Never on the remote-control server's port when 7340 is taken: a phone set up for 7341 would reach the
    // output server.
    const auto controlPort = std::uint16_t(std::clamp<std::int64_t>(settings_.remoteControlPort, 0, 65535));
    awaitingOutputServer_ = true;
    server->start(outputServerPort, controlPort, [this, onMain](ServerStartResult result) {
        onMain([this, result = std::move(result)] {
            if (const auto* info = std::get_if<ServerInfo>(&result)) {
                serverInfo = *info;
                notify(Aspect::serverInfo);
                IssueLog::shared().resolve(IssueCode::outputServerFailed, std::nullopt);
                if (auto* s = outputServer()) s->broadcastState(program.state());
            } else {
                IssueLog::shared().report(IssueCode::outputServerFailed, std::nullopt,
                                          std::string("no free port from ") + std::to_string(outputServerPort),
                                          true);
            }
            finishStart();
        });
    });
}

// The start-up's steps after the output server has answered.
void AppState::finishStart() {
    awaitingOutputServer_ = false;
    syncControlServer();
    auto onMain = onMainWhileAlive();
    if (settings_.autoRelinkFolderPath)
        library.autoRelink(*settings_.autoRelinkFolderPath, [this, onMain](std::vector<MediaItem> relinked) {
            onMain([this, relinked = std::move(relinked)] {
                for (const MediaItem& item : relinked) probeAndThumbnail(item);
            });
        });
    scanIngestFolder();
    syncCloudPolling();
    probeMissing();
    trackingShowActivity_ = true;
    syncStayAwake();
}

std::filesystem::path AppState::sessionFile() { return Store::dir() / "session.json"; }

namespace {
const char* const notReopenedMessage =
    "The program stopped while this output was opening, so it was not opened again by itself. Open it from the "
    "sidebar when you are ready.";
const char* const notRecordedMessage =
    "The record of open outputs could not be saved, so this output was not opened again by itself. Open it "
    "from the sidebar when you are ready.";

ScreenIdentity recordedScreen(const Json& entry) {
    auto text = [&](const char* key) {
        const auto it = entry.find(key);
        return it != entry.end() && it->is_string() ? it->get<std::string>() : std::string();
    };
    auto number = [&](const char* key) {
        const auto it = entry.find(key);
        return it != entry.end() && it->is_number_integer() ? it->get<int>() : 0;
    };
    return {text("connector"), text("model"), {number("x"), number("y"), number("width"), number("height")}};
}
}  // namespace

void AppState::reopenDisplaysAfterUncleanExit() {
    // The outputs that were open are the operator's intent, as the project is: a crash or a kill does not
    // take the program off the audience's screens. Unless opening one is what ended the last run.
    const auto doc = Store::readDoc<Json>(sessionFile(), [](const Json& j) { return j; }).value;
    Json recorded = Json::array();
    std::vector<std::pair<DisplayId, std::size_t>> reopen;  // and its entry in `recorded`
    std::vector<std::pair<ScreenIdentity, std::string>> unfinished, unrecorded;
    auto nameOf = [](const Json& entry) {
        const auto name = entry.find("name");
        return name != entry.end() && name->is_string() ? name->get<std::string>() : std::string("Display");
    };
    if (doc && doc->is_object())
        if (const auto it = doc->find("openDisplays"); it != doc->end() && it->is_array())
            for (const auto& entry : *it) {
                // (An older record held the process's own display ids, which name no screen now.)
                if (!entry.is_object()) continue;
                recorded.push_back(entry);
                const ScreenIdentity screen = recordedScreen(entry);
                const auto shown = entry.find("shown");
                if (shown == entry.end() || !shown->is_boolean() || !shown->get<bool>()) {
                    unfinished.emplace_back(screen, nameOf(entry));
                    continue;
                }
                const auto id = displays_->find(screen);
                if (!id) continue;
                const auto known = std::find_if(displayList_.begin(), displayList_.end(),
                                                [&](const DisplayOutputManager::DisplayInfo& d) { return d.id == *id; });
                if (known == displayList_.end() || outputBlockReason(*known) || displays_->isOpen(*id)) continue;
                if (std::none_of(reopen.begin(), reopen.end(), [&](const auto& r) { return r.first == *id; }))
                    reopen.emplace_back(*id, recorded.size() - 1);
            }
    for (const auto& [id, at] : reopen) {
        // While this window is made the record names every recorded output as it was, this one as not
        // shown: a crash here leaves the others to the next start, and this one not.
        Json record = recorded;
        record[at]["shown"] = false;
        if (!saveSessionRecord(record)) {
            // Not attempted blind: a crash in it would find no record, or one that sends it back in.
            unrecorded.emplace_back(recordedScreen(recorded[at]), nameOf(recorded[at]));
            continue;
        }
        displays_->open(id);
        watchFirstFrames();
    }
    refreshOpenDisplays();
    writeSession();
    // After the openings, each of which clears "DSP-01".
    for (const auto& [screen, name] : unfinished) displays_->reportNotReopened(screen, name, notReopenedMessage);
    for (const auto& [screen, name] : unrecorded) displays_->reportNotReopened(screen, name, notRecordedMessage);
}

void AppState::openDisplayOnRecord(DisplayId id) {
    openingDisplay_ = id;
    writeSession();
    displays_->open(id);
    openingDisplay_.reset();
    watchFirstFrames();
}

void AppState::watchFirstFrames() {
    if (firstFrameCheckPending_) return;
    firstFrameCheckPending_ = true;
    mainQueue().postAfter(firstFrameCheckInterval, [this, alive = std::weak_ptr<bool>(alive_)] {
        if (!alive.lock()) return;
        firstFrameCheckPending_ = false;
        bool changed = false, waiting = false;
        for (DisplayId id : openDisplayIDs_) {
            if (shownDisplays_.count(id)) continue;
            const DisplayWindow* window = displays_->window(id);
            if (window && window->framesShown() > 0) {
                shownDisplays_.insert(id);
                changed = true;
            } else {
                waiting = true;
            }
        }
        if (changed) writeSession();
        if (waiting) watchFirstFrames();
    });
}

Json AppState::sessionRecord() const {
    Json open = Json::array();
    auto add = [&](DisplayId id, bool shown) {
        const auto screen = displays_->identity(id);
        if (!screen) return;
        const auto known = std::find_if(displayList_.begin(), displayList_.end(),
                                        [&](const DisplayOutputManager::DisplayInfo& d) { return d.id == id; });
        open.push_back(Json{{"name", known != displayList_.end() ? known->name : std::string("Display")},
                            {"connector", screen->connector},
                            {"model", screen->model},
                            {"x", screen->frame.x},
                            {"y", screen->frame.y},
                            {"width", screen->frame.width},
                            {"height", screen->frame.height},
                            {"shown", shown}});
    };
    for (DisplayId id : openDisplayIDs_) add(id, shownDisplays_.count(id) > 0);
    if (openingDisplay_ && !openDisplayIDs_.count(*openingDisplay_)) add(*openingDisplay_, false);
    return open;
}

void AppState::writeSession() const {
    if (!started || sessionEnded_) return;
    saveSessionRecord(sessionRecord());
}

bool AppState::saveSessionRecord(const Json& openDisplays) const {
    if (Store::saveJson(Json{{"openDisplays", openDisplays}}, sessionFile())) return true;
    // The record left on disk says how the outputs stood before: it may call an output shown that is
    // opening now. No record is safer, as after a normal quit: the next start opens nothing by itself.
    std::error_code ec;
    std::filesystem::remove(sessionFile(), ec);
    Diag::note("DSP", ec ? "the record of open outputs was not saved and the old one stays: " + ec.message()
                         : std::string("the record of open outputs was not saved; the old one was removed"));
    return false;
}

void AppState::endSession() {
    sessionEnded_ = true;
    std::error_code ec;
    std::filesystem::remove(sessionFile(), ec);
}

void AppState::syncStayAwake() {
    if (!trackingShowActivity_) return;
    const bool live = onAir();
    if (live && !awakeActivity_) {
        if (env_.keepAwake) awakeActivity_ = env_.keepAwake->begin("A show is on air");
    } else if (!live && awakeActivity_) {
        awakeActivity_.reset();
    }
}

}  // namespace ombry
