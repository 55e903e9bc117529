// The clip selection of the board: command-click, shift-click, select all, and the actions of a card's
// context menu. Positions count in the visible clips, section after section.
#include <algorithm>

#include "App/AppState.hpp"

namespace ombry {

// Unchanged text returns before anything is notified. A new search can hide clips, so the
// selection is pruned to what is still visible before the search itself is announced.
void AppState::setSearchText(std::string text) {
    if (text == searchText_) return;
    searchText_ = std::move(text);
    pruneClipSelection();
    notify(Aspect::search);
}

// Replaces the whole selection with the visible clips, in no particular order since it is a set.
// The anchor and the primary clip stay as they are.
void AppState::selectAllVisible() {
    const auto visible = board::visibleIds(boardSections());
    selectedIds_ = std::set<std::string>(visible.begin(), visible.end());
    notify(Aspect::clipSelection);
}

// The anchor goes too, so a later shift-click with no anchor falls back to the primary clip.
void AppState::clearClipSelection() {
    selectedIds_.clear();
    selectionAnchorId_.reset();
    notify(Aspect::clipSelection);
}

// The anchor moves to the clicked clip whether it is added or removed. Only an added clip becomes
// primary, and that happens after the selection notification.
void AppState::toggleClipSelection(const std::string& id) {
    selectionAnchorId_ = id;
    if (selectedIds_.erase(id)) {  // the primary clip stays, even when it is this one
        notify(Aspect::clipSelection);
        return;
    }
    selectedIds_.insert(id);
    notify(Aspect::clipSelection);
    setSelectedItemId(id);
}

// Shift-click. A target that is not visible does nothing. For visible [a,b,c,d], anchor b and
// target d, the iterator range b..d adds b, c and d. It also works backwards because of the
// min/max. With no visible anchor, only the target is added and it becomes the anchor.
void AppState::extendClipSelection(const std::string& to) {
    const auto visible = board::visibleIds(boardSections());
    auto position = [&](const std::string& id) { return std::find(visible.begin(), visible.end(), id); };
    const auto t = position(to);
    if (t == visible.end()) return;
    const std::optional<std::string> anchor = selectionAnchorId_ ? selectionAnchorId_ : selectedItemId_;
    const auto a = anchor ? position(*anchor) : visible.end();
    if (a != visible.end()) {
        // The range is added to what is selected, never replaces it.
        selectedIds_.insert(std::min(a, t), std::max(a, t) + 1);
    } else {
        selectedIds_.insert(to);
        selectionAnchorId_ = to;
    }
    notify(Aspect::clipSelection);
    setSelectedItemId(to);
}

// Drops selected clips that are no longer visible, and drops the anchor when it was one of them.
// It notifies even when nothing was removed, as long as the selection was not empty. The primary
// clip is not touched.
void AppState::pruneClipSelection() {
    if (selectedIds_.empty()) return;
    const auto visible = board::visibleIds(boardSections());
    const std::set<std::string> shown(visible.begin(), visible.end());
    std::erase_if(selectedIds_, [&](const std::string& id) { return !shown.count(id); });
    if (selectionAnchorId_ && !selectedIds_.count(*selectionAnchorId_)) selectionAnchorId_.reset();
    notify(Aspect::clipSelection);
}

// A card outside the selection, or a selection of one, acts alone. Otherwise the targets are the
// selected clips that are visible, in board order. A selected clip hidden by search is left out.
std::vector<std::string> AppState::contextTargets(const std::string& id) const {
    if (!selectedIds_.count(id) || selectedIds_.size() < 2) return {id};
    std::vector<std::string> targets = board::visibleIds(boardSections());
    std::erase_if(targets, [&](const std::string& v) { return !selectedIds_.count(v); });
    return targets;
}

// One library change for the whole batch. Audio clips are skipped because they keep their own
// layer.
void AppState::setItemLayer(const std::vector<std::string>& ids, std::optional<LayerId> layer) {
    library.change([&] {
        for (const auto& id : ids) {
            if (const MediaItem* m = library.item(id); m && m->kind == MediaKind::audio) continue;
            library.setMeta(id, [&](MediaItem& m) { m.layer = layer; });
        }
    });
}

// The new mode also goes to the program, so any of these clips now on a layer shows it without a
// new cue.
void AppState::setItemFillMode(const std::vector<std::string>& ids, std::optional<FillMode> mode) {
    library.change([&] {
        for (const auto& id : ids) library.setMeta(id, [&](MediaItem& m) { m.fillMode = mode; });
    });
    for (const auto& id : ids) program.setActiveFillMode(id, mode);
}

// Reset first, so that an empty transition clears the clip's own one. The app's fade is stored as
// a crossfade.
void AppState::setItemTransition(const std::string& id, std::optional<AppTransition> transition) {
    library.setMeta(id, [&](MediaItem& m) {
        m.transitionType.reset();
        if (!transition) return;
        switch (*transition) {
            case AppTransition::cut: m.transitionType = TransitionType::cut; break;
            case AppTransition::fade: m.transitionType = TransitionType::crossfade; break;
            case AppTransition::slide: m.transitionType = TransitionType::slide; break;
            case AppTransition::zoom: m.transitionType = TransitionType::zoom; break;
        }
    });
}

// The loop flag follows the end action. It is true only for loop, and an empty action gives false.
void AppState::setItemEndAction(const std::string& id, std::optional<EndAction> action) {
    library.setMeta(id, [&](MediaItem& m) {
        m.endAction = action;
        m.loop = action == EndAction::loop;
    });
}

// The program and the selection are cleaned before the library removes the items, so neither is
// left pointing at a clip that no longer exists.
void AppState::removeFromLibrary(const std::set<std::string>& ids) {
    // No layer may keep showing a clip the library no longer has.
    for (LayerId l : {LayerId::background, LayerId::media, LayerId::overlay, LayerId::audio})
        if (const auto& cue = program.state().layers[l].active; cue && ids.count(cue->mediaId)) program.clearLayer(l);
    for (const auto& id : ids) selectedIds_.erase(id);
    if (selectionAnchorId_ && ids.count(*selectionAnchorId_)) selectionAnchorId_.reset();
    notify(Aspect::clipSelection);
    if (selectedItemId_ && ids.count(*selectedItemId_)) setSelectedItemId(std::nullopt);
    library.remove(ids);
}

}  // namespace ombry
