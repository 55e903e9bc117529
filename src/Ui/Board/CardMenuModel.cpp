/*
 * Builds a clip card's context menu as a plain tree of entries, and turns that tree into a QMenu.
 * cardMenu reads the clip, the app state and the targeted ids once, when the menu is built. It
 * then stores each choice as a closure that captures the state pointer and those target ids, so a
 * choice acts on what was targeted when the menu opened. findEntry searches the tree by key.
 * renderCardMenu walks the tree recursively, giving each level mnemonics and one exclusive action
 * group for its checkable rows.
 */
#include "Ui/Board/CardMenuModel.hpp"

#include <QActionGroup>
#include <QMenu>

#include "Ui/Shell/CommandRules.hpp"

namespace ombry::ui {

namespace {

using Entry = CardMenuEntry;

// Fills a clickable entry. enabled defaults to true, so only callers that pass false disable an
// entry: Take Live and Show in File Manager do so when the clip is offline.
Entry action(std::string key, QString title, std::function<void()> run, bool enabled = true) {
    Entry e;
    e.key = std::move(key);
    e.title = std::move(title);
    e.run = std::move(run);
    e.enabled = enabled;
    return e;
}
Entry separator() {
    Entry e;
    e.kind = Entry::Kind::separator;
    return e;
}
// A checkable row. renderCardMenu puts every checkable row of one menu level into one exclusive
// group, so the rows of a submenu act as radio choices.
Entry row(std::string key, QString title, bool checked, std::function<void()> run) {
    Entry e = action(std::move(key), std::move(title), std::move(run));
    e.checkable = true;
    e.checked = checked;
    return e;
}
Entry submenu(std::string key, QString title, std::vector<Entry> children) {
    Entry e;
    e.kind = Entry::Kind::submenu;
    e.key = std::move(key);
    e.title = std::move(title);
    e.children = std::move(children);
    return e;
}

}  // namespace

// Uses the singular title for zero or one target, and otherwise puts the count in place of %lld in
// the plural. For example, n = 3 turns "Duplicate %lld Clips" into "Duplicate 3 Clips".
QString countedTitle(const char* one, const char* many, std::size_t n) {
    if (n < 2) return QString::fromUtf8(one);
    return QString::fromUtf8(many).replace(QStringLiteral("%lld"), QString::number(qulonglong(n)));
}

std::vector<CardMenuEntry> cardMenu(AppState& state, const MediaItem& clip,
                                    const std::optional<std::string>& sectionGroupId, const CardMenuActions& actions) {
    // The closures keep this raw pointer, so the state must outlive the menu built here and any
    // action run from it.
    AppState* s = &state;
    const std::string id = clip.id;
    // The ids every multi-clip action works on, as the state derives them for this clip. Their
    // count n picks the singular or plural titles.
    const std::vector<std::string> targets = state.contextTargets(id);
    const std::size_t n = targets.size();
    const bool offline = state.library.offlineIds().count(id) > 0;
    bool live = false;
    // The clip counts as live when the active entry of any of the four layers plays its id. That
    // turns the first title into Take Off Air.
    for (LayerId l : {LayerId::background, LayerId::media, LayerId::overlay, LayerId::audio})
        if (const auto& a = state.program.state().layers[l].active; a && a->mediaId == id) live = true;
    const bool audio = clip.kind == MediaKind::audio;

    std::vector<Entry> menu;
    menu.push_back(action(
        "takeLive", live ? QStringLiteral("Take Off Air") : QStringLiteral("Take Live"),
        [s, id] {
            // Looks the clip up again when the action runs, so a clip removed since the menu
            // opened does nothing. trigger then receives a copy of the item.
            if (const MediaItem* m = s->library.item(id)) {
                const MediaItem copy = *m;
                s->trigger(copy, false);
            }
        },
        !offline));
    // Selects the clip first, then calls the openProperties hook only if one was given.
    menu.push_back(action("properties", QStringLiteral("Properties"), [s, id, open = actions.openProperties] {
        s->setSelectedItemId(id);
        if (open) open();
    }));
    menu.push_back(separator());

    // Transition: "Fade" stands for fade and crossfade and stores crossfade.
    {
        std::vector<Entry> rows;
        // Makes one closure per choice. Each closure writes the type to every target inside a
        // single library.change call.
        auto set = [s, targets](std::optional<TransitionType> t) {
            return [s, targets, t] {
                s->library.change([&] {
                    for (const auto& target : targets)
                        s->library.setMeta(target, [t](MediaItem& m) { m.transitionType = t; });
                });
            };
        };
        const auto current = clip.transitionType;
        rows.push_back(row("transition.default", QStringLiteral("Default"), !current, set(std::nullopt)));
        rows.push_back(row("transition.cut", QStringLiteral("Cut"), current == TransitionType::cut, set(TransitionType::cut)));
        rows.push_back(row("transition.fade", QStringLiteral("Fade"),
                           current == TransitionType::fade || current == TransitionType::crossfade,
                           set(TransitionType::crossfade)));
        // Audio clips offer only Default, Cut and Fade. Slide and Zoom are listed only for visual
        // clips.
        if (!audio) {
            rows.push_back(row("transition.slide", QStringLiteral("Slide"), current == TransitionType::slide,
                               set(TransitionType::slide)));
            rows.push_back(row("transition.zoom", QStringLiteral("Zoom"), current == TransitionType::zoom,
                               set(TransitionType::zoom)));
        }
        menu.push_back(submenu("transition", QStringLiteral("Transition"), std::move(rows)));
    }
    // Layer choice is offered only for visual clips. Auto is checked when the clip has no layer of
    // its own, and each row's key is "layer." plus the shown name, as in layer.Background.
    if (!audio) {
        std::vector<Entry> rows;
        auto set = [s, targets](std::optional<LayerId> l) { return [s, targets, l] { s->setItemLayer(targets, l); }; };
        rows.push_back(row("layer.auto", QStringLiteral("Auto"), !clip.layer, set(std::nullopt)));
        const std::pair<LayerId, const char*> layers[] = {
            {LayerId::background, "Background"}, {LayerId::media, "Media"}, {LayerId::overlay, "Overlay"}};
        for (const auto& [l, name] : layers)
            rows.push_back(row(std::string("layer.") + name, QString::fromLatin1(name), clip.layer == l, set(l)));
        menu.push_back(submenu("layer", QStringLiteral("Layer"), std::move(rows)));
    }
    {
        // An explicit endAction wins. Without one, the loop flag gives loop and its absence gives
        // hold. For example, endAction unset with loop true shows Loop checked.
        const EndAction current = clip.endAction.value_or(clip.loop.value_or(false) ? EndAction::loop : EndAction::hold);
        std::vector<Entry> rows;
        const std::pair<EndAction, const char*> ends[] = {
            {EndAction::hold, "Hold"}, {EndAction::clear, "Clear"}, {EndAction::loop, "Loop"}};
        for (const auto& [e, name] : ends)
            rows.push_back(row(std::string("end.") + name, QString::fromLatin1(name), current == e, [s, targets, e = e] {
                s->library.change([&] {
                    for (const auto& target : targets)
                        s->library.setMeta(target, [e](MediaItem& m) {
                            m.endAction = e;
                            // Sets loop along with endAction so both fields agree, matching the
                            // fallback read used to pick the checked row.
                            m.loop = e == EndAction::loop;
                        });
                });
            }));
        menu.push_back(submenu("onEnd", QStringLiteral("On end"), std::move(rows)));
    }
    if (!audio) {
        // Scaling is offered only for visual clips, and an unset fill mode shows as Fit.
        const FillMode current = clip.fillMode.value_or(FillMode::fit);
        std::vector<Entry> rows;
        rows.push_back(row("scaling.fit", QStringLiteral("Fit"), current == FillMode::fit,
                           [s, targets] { s->setItemFillMode(targets, FillMode::fit); }));
        rows.push_back(row("scaling.fill", QStringLiteral("Fill"), current == FillMode::fill,
                           [s, targets] { s->setItemFillMode(targets, FillMode::fill); }));
        menu.push_back(submenu("scaling", QStringLiteral("Scaling"), std::move(rows)));
    }
    menu.push_back(separator());

    // sectionGroupId is copied into the closure, so each duplicate is made with the group of the
    // section the menu came from, or none.
    menu.push_back(action("duplicate", countedTitle("Duplicate", "Duplicate %lld Clips", n), [s, targets, sectionGroupId] {
        s->library.change([&] {
            for (const auto& target : targets) s->duplicateClip(target, sectionGroupId);
        });
    }));
    {
        std::vector<Entry> rows;
        // One row per library group, keyed "addTo." plus the group id, followed by a separator and
        // New Playlist.
        for (const Group& g : state.library.groups())
            rows.push_back(action("addTo." + g.id, QString::fromStdString(g.name), [s, targets, gid = g.id] {
                s->library.change([&] {
                    for (const auto& target : targets) s->addToPlaylist(target, gid);
                });
            }));
        rows.push_back(separator());
        rows.push_back(action("newPlaylist", QStringLiteral("New Playlist\u2026"), [s, targets] {
            // Only records the targets in playlistEditor and notifies that aspect; nothing is
            // created here.
            s->playlistEditor = PlaylistEditorTarget::create(targets);
            s->notify(Aspect::playlistEditor);
        }));
        menu.push_back(submenu("addToPlaylist", countedTitle("Add to Playlist", "Add %lld Clips to Playlist", n),
                               std::move(rows)));
    }
    // Shown only when the card sits in a group's section. It removes every target from that one
    // group.
    if (sectionGroupId)
        menu.push_back(action("removeFromPlaylist",
                              countedTitle("Remove from Playlist", "Remove %lld Clips from Playlist", n),
                              [s, targets, gid = *sectionGroupId] {
                                  s->library.change([&] {
                                      for (const auto& target : targets) s->library.removeFromGroup(gid, target);
                                  });
                              }));
    menu.push_back(separator());
    // Relink is offered only for an offline clip, and it acts on the clicked clip alone, not on
    // the other targets.
    if (offline) menu.push_back(action("relink", QStringLiteral("Relink\u2026"), [s, id] { s->promptRelink(id); }));
    menu.push_back(action(
        "showInFileManager", QStringLiteral("Show in File Manager"),
        [reveal = actions.reveal, path = clip.path] {
            if (reveal) reveal(path);
        },
        !offline));
    Entry remove = action("removeFromLibrary", countedTitle("Remove from Library", "Remove %lld Clips from Library", n),
                          [s, targets] {
                              // Removal is only staged: the action records a pending deletion for
                              // the targets and notifies, and the removal itself happens wherever
                              // that aspect is handled.
                              s->pendingDeletion = PendingDeletion::clips(targets);
                              s->notify(Aspect::pendingDeletion);
                          });
    // destructive makes renderCardMenu set the "destructive" property on this entry's QAction.
    remove.destructive = true;
    menu.push_back(std::move(remove));
    return menu;
}

// Depth-first search that checks an entry before its children and returns the first match.
// Separators never match, and a key found nowhere gives nullptr.
const CardMenuEntry* findEntry(const std::vector<CardMenuEntry>& entries, const std::string& key) {
    for (const auto& e : entries) {
        if (e.kind != CardMenuEntry::Kind::separator && e.key == key) return &e;
        if (const auto* found = findEntry(e.children, key)) return found;
    }
    return nullptr;
}

void renderCardMenu(QMenu& menu, const std::vector<CardMenuEntry>& entries) {
    // One exclusive group per menu level, created on the first checkable row and parented to the
    // menu. A submenu gets its own group through the recursive call.
    QActionGroup* group = nullptr;
    // Each entry gets a letter that picks it in the open menu; a "&" of a title (a playlist called
    // "Rock & Roll") stays plain text.
    std::vector<QString> titles;
    // Separators get an empty title so that titles[i] still lines up with entries[i] after
    // withMnemonics.
    for (const auto& e : entries) titles.push_back(e.kind == CardMenuEntry::Kind::separator ? QString() : e.title);
    titles = commands::withMnemonics(titles);
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const CardMenuEntry& e = entries[i];
        switch (e.kind) {
            case CardMenuEntry::Kind::separator: menu.addSeparator(); break;
            case CardMenuEntry::Kind::submenu: {
                QMenu* sub = menu.addMenu(titles[i]);
                // The submenu and its menu action both carry the entry key as their object name,
                // so either one can be found by key.
                sub->setObjectName(QString::fromStdString(e.key));
                sub->menuAction()->setObjectName(QString::fromStdString(e.key));
                renderCardMenu(*sub, e.children);
                break;
            }
            case CardMenuEntry::Kind::action: {
                QAction* a = menu.addAction(titles[i]);
                a->setObjectName(QString::fromStdString(e.key));
                a->setEnabled(e.enabled);
                if (e.checkable) {
                    if (!group) {
                        group = new QActionGroup(&menu);
                        group->setExclusive(true);
                    }
                    a->setCheckable(true);
                    a->setChecked(e.checked);
                    group->addAction(a);
                }
                if (e.destructive) a->setProperty("destructive", true);
                // The closure is copied into the connection, with the menu as context, so the
                // connection is dropped when the menu is destroyed. An empty run does nothing.
                QObject::connect(a, &QAction::triggered, &menu, [run = e.run] {
                    if (run) run();
                });
                break;
            }
        }
    }
}

}  // namespace ombry::ui
