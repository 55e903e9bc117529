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
    std::vector<DisplayId> reopen;
    std::vector<std::pair<ScreenIdentity, std::string>> unfinished;
    if (doc && doc->is_object())
        if (const auto it = doc->find("openDisplays"); it != doc->end() && it->is_array())
            for (const auto& entry : *it) {
                // (An older record held the process's own display ids, which name no screen now.)
                if (!entry.is_object()) continue;
                const ScreenIdentity recorded = recordedScreen(entry);
                const auto shown = entry.find("shown");
                if (shown == entry.end() || !shown->is_boolean() || !shown->get<bool>()) {
                    const auto name = entry.find("name");
                    unfinished.emplace_back(recorded, name != entry.end() && name->is_string() ? name->get<std::string>()
                                                                                            : "Display");
                    continue;
                }
                const auto id = displays_->find(recorded);
                if (!id) continue;
                const auto known = std::find_if(displayList_.begin(), displayList_.end(),
                                                [&](const DisplayOutputManager::DisplayInfo& d) { return d.id == *id; });
                if (known == displayList_.end() || outputBlockReason(*known) || displays_->isOpen(*id)) continue;
                reopen.push_back(*id);
            }
    for (DisplayId id : reopen) openDisplayOnRecord(id);
    refreshOpenDisplays();
    writeSession();
    // After the openings, each of which clears "DSP-01".
    for (const auto& [screen, name] : unfinished) displays_->reportNotReopened(screen, name, notReopenedMessage);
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

void AppState::writeSession() const {
    if (!started || sessionEnded_) return;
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
    Store::saveJson(Json{{"openDisplays", open}}, sessionFile());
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
