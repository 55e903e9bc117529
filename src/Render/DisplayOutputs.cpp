/*
 * Matches recorded screen identities to connected screens and keeps one program window per opened
 * display in step with the screens. Screen changes from the provider are coalesced by a delayed
 * task into reconcile, which closes the windows whose display has gone, refits the others and then
 * calls the listeners. Opening and reporting feed the issue log, where notReopened_ decides which
 * display-failure issues an opening may resolve.
 */
#include "Render/DisplayOutputs.hpp"

#include "Engine/Model/Issues.hpp"

#include <algorithm>

namespace ombry {

std::optional<DisplayId> findScreen(const ScreenIdentity& recorded,
                                    const std::vector<std::pair<DisplayId, ScreenIdentity>>& screens) {
    // Yields the single id that fits; a second fit returns none at once, as does no fit.
    auto only = [&](auto&& fits) -> std::optional<DisplayId> {
        std::optional<DisplayId> found;
        for (const auto& [id, s] : screens)
            if (fits(s)) {
                if (found) return std::nullopt;
                found = id;
            }
        return found;
    };
    auto sameConnector = [&](const ScreenIdentity& s) {
        return s.connector == recorded.connector && s.model == recorded.model;
    };
    // The same connector and model on more than one screen falls through to the frame test.
    if (auto same = only(sameConnector)) return same;
    // Screens that do not tell their connectors apart (the screens of one X server without outputs): the one
    // of them at the same place and size.
    if (auto placed = only([&](const ScreenIdentity& s) { return sameConnector(s) && s.frame == recorded.frame; }))
        return placed;
    // Without a model the model-only tests would take screens that say nothing of themselves, so
    // the search stops.
    if (recorded.model.empty()) return std::nullopt;
    // Plugged into another connector.
    if (auto placed = only([&](const ScreenIdentity& s) { return s.model == recorded.model && s.frame == recorded.frame; }))
        return placed;
    return only([&](const ScreenIdentity& s) { return s.model == recorded.model; });
}

DisplayOutputManager::DisplayOutputManager(ScreenProvider& screens) : screens_(screens) {
    // The callback captures this; the destructor clears it.
    screens_.onScreensChanged = [this] { screensChanged(); };
}

DisplayOutputManager::~DisplayOutputManager() {
    screens_.onScreensChanged = nullptr;
    // The delayed reconciliation also captures this and must not run after destruction.
    pending_.cancel();
    for (auto& [id, window] : windows_) window->close();
}

std::vector<DisplayOutputManager::DisplayInfo> DisplayOutputManager::displays() const {
    std::vector<DisplayInfo> list;
    for (const auto& s : screens_.screens()) {
        // Screens without an id are not offered.
        if (!s.id) continue;
        // For example 1440 points at scale 1.5 gives 2160 pixels.
        list.push_back({*s.id, s.name, int(double(s.frame.width) * s.scale), int(double(s.frame.height) * s.scale),
                        s.primary});
    }
    return list;
}

std::optional<DisplayScreen> DisplayOutputManager::screen(DisplayId id) const {
    for (auto& s : screens_.screens())
        if (s.id == id) return s;
    return std::nullopt;
}

void DisplayOutputManager::open(DisplayId id) {
    // An open display is left as it is, with no issue.
    if (windows_.count(id)) return;
    auto s = screen(id);
    if (!s) {
        IssueLog::shared().report(IssueCode::displayOpenFailed, std::nullopt, std::nullopt, true);
        return;
    }
    std::unique_ptr<DisplayWindow> window = factory_ ? factory_->create(*s) : nullptr;
    if (!window) {
        IssueLog::shared().report(IssueCode::displayOpenFailed, s->name, std::nullopt, true);
        return;
    }
    windows_[id] = std::move(window);
    names_[id] = s->name;
    // Another screen's opening says nothing of the one whose opening ended the last run.
    std::erase_if(notReopened_, [&](const auto& n) { return find(n.first) == id; });
    // Every display failure is resolved, those with no subject too, except those whose subject is
    // still a pending not-reopened name.
    IssueLog::shared().resolveIf([&](const Issue& issue) {
        if (issue.code != IssueCode::displayOpenFailed) return false;
        return std::none_of(notReopened_.begin(), notReopened_.end(),
                            [&](const auto& n) { return issue.subject == n.second; });
    });
}

void DisplayOutputManager::reportNotReopened(const ScreenIdentity& screen, const std::string& name,
                                             const std::string& message) {
    notReopened_.emplace_back(screen, name);
    IssueLog::shared().report(IssueCode::displayOpenFailed, name, message, true);
}

void DisplayOutputManager::close(DisplayId id) {
    auto it = windows_.find(id);
    if (it == windows_.end()) return;
    // Out of the table first: closing may run toolkit code that calls back into the manager.
    auto window = std::move(it->second);
    windows_.erase(it);
    names_.erase(id);
    window->close();
}

std::vector<DisplayId> DisplayOutputManager::openDisplays() const {
    std::vector<DisplayId> ids;
    for (const auto& [id, window] : windows_) ids.push_back(id);
    return ids;
}

DisplayWindow* DisplayOutputManager::window(DisplayId id) const {
    auto it = windows_.find(id);
    return it == windows_.end() ? nullptr : it->second.get();
}

std::optional<ScreenIdentity> DisplayOutputManager::identity(DisplayId id) const {
    auto s = screen(id);
    if (!s) return std::nullopt;
    return screens_.identity(*s);
}

std::optional<DisplayId> DisplayOutputManager::find(const ScreenIdentity& recorded) const {
    std::vector<std::pair<DisplayId, ScreenIdentity>> known;
    for (const auto& s : screens_.screens())
        if (s.id) known.emplace_back(*s.id, screens_.identity(s));
    return findScreen(recorded, known);
}

void DisplayOutputManager::screensChanged() {
    // A burst of changes (a screen unplugged, another plugged in) leads to one reconciliation.
    if (screenChangePending_) return;
    screenChangePending_ = true;
    // Changes within the delay return early. The flag is cleared before reconcile, so a change
    // made while it runs schedules another pass.
    pending_ = mainQueue().postAfter(reconcileDelay, [this] {
        screenChangePending_ = false;
        reconcile();
    });
}

void DisplayOutputManager::reconcile() {
    const auto current = screens_.screens();
    auto find = [&](DisplayId id) -> const DisplayScreen* {
        for (auto& s : current)
            if (s.id == id) return &s;
        return nullptr;
    };
    std::vector<DisplayId> lost;
    for (const auto& [id, window] : windows_)
        if (!find(id)) lost.push_back(id);
    // Names are gathered before closing, since close erases names_; an empty or missing name
    // becomes "Display".
    std::vector<std::string> names;
    for (DisplayId id : lost) {
        auto it = names_.find(id);
        names.push_back(it != names_.end() && !it->second.empty() ? it->second : "Display");
    }
    for (DisplayId id : lost) close(id);
    for (auto& [id, window] : windows_) {
        const DisplayScreen* s = find(id);
        // A surviving window is moved only when its screen's frame differs.
        if (s && window->frame() != s->frame) window->setFrame(s->frame);
    }
    // The lost list is only sent when non-empty; the change callback runs after every pass.
    if (!names.empty() && onDisplaysLost) onDisplaysLost(names);
    if (onDisplaysChanged) onDisplaysChanged();
}

}  // namespace ombry
