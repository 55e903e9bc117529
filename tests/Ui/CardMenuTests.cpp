// The media card's context menu: the model's titles, rules and checks as tables, and real clicks on the
// rendered QMenu doing what the state says.
#include <QAction>
#include <QContextMenuEvent>
#include <QMenu>
#include <QPointer>

#include "UiTestSupport.hpp"
#include "Ui/Board/CardMenuModel.hpp"
#include "Ui/Board/MediaCard.hpp"
#include "Ui/Board/PlaylistBoardView.hpp"
#include "Ui/Board/PlaylistSection.hpp"
#include "Ui/Widgets/FocusRing.hpp"

namespace ombry::ui_test {
namespace {

using ui::CardMenuEntry;

// Four video clips, red, green, blue and yellow; the playlist holds the first three, and yellow is
// outside every playlist.
class CardMenuTest : public UiTest {
protected:
    std::vector<MediaItem> clips;
    Group p;
    // These callbacks are passed to every model built by menuFor; they record a properties open or
    // a revealed path.
    ui::CardMenuActions actions;
    std::vector<std::string> revealed;
    int propertiesOpened = 0;

    // Each test calls this before anything else, because menuFor and the clip list depend on it.
    void build() {
        make();
        for (const char* c : {"red", "green", "blue", "yellow"}) clips.push_back(add(video(c)));
        p = playlist({clips[0].id, clips[1].id, clips[2].id});
        actions.openProperties = [this] { ++propertiesOpened; };
        actions.reveal = [this](const std::string& path) { revealed.push_back(path); };
    }
    // Builds the menu model for a clip from the app's state; group is the playlist the card sits
    // in, and nullopt stands for a card outside every playlist. The id must name an existing item,
    // because it is dereferenced.
    std::vector<CardMenuEntry> menuFor(const std::string& id, std::optional<std::string> group = std::nullopt) {
        return ui::cardMenu(*app, *app->library.item(id), group, actions);
    }
    // Throws instead of returning null, so a missing key fails the test at once. findEntry also
    // finds submenu rows, as the lookups of transition.fade show.
    static const CardMenuEntry& entry(const std::vector<CardMenuEntry>& m, const std::string& key) {
        const CardMenuEntry* e = ui::findEntry(m, key);
        if (!e) throw std::runtime_error("no entry " + key);
        return *e;
    }
    // Separators become "-", so the menu's order and grouping can be compared as one vector.
    static std::vector<std::string> keys(const std::vector<CardMenuEntry>& m) {
        std::vector<std::string> out;
        for (const auto& e : m) out.push_back(e.kind == CardMenuEntry::Kind::separator ? "-" : e.key);
        return out;
    }
    // Lists the checked rows of a submenu; a picker should give exactly one.
    static std::vector<std::string> checkedRows(const CardMenuEntry& sub) {
        std::vector<std::string> out;
        for (const auto& e : sub.children)
            if (e.checked) out.push_back(e.key);
        return out;
    }
};

// A card that belongs to a three-clip selection counts all three in its titles; a card outside the
// selection gets singular titles and acts on itself alone.
TEST_F(CardMenuTest, TitlesCountTheTargetsOfASelectionTheClipIsPartOf) {
    build();
    app->setSelectedIds({clips[0].id, clips[1].id, clips[2].id});
    auto m = menuFor(clips[1].id, p.id);
    EXPECT_EQ(keys(m), (std::vector<std::string>{"takeLive", "properties", "-", "transition", "layer", "onEnd", "scaling",
                                                 "-", "duplicate", "addToPlaylist", "removeFromPlaylist", "-",
                                                 "showInFileManager", "removeFromLibrary"}));
    EXPECT_EQ(entry(m, "duplicate").title, "Duplicate 3 Clips");
    EXPECT_EQ(entry(m, "addToPlaylist").title, "Add 3 Clips to Playlist");
    EXPECT_EQ(entry(m, "removeFromPlaylist").title, "Remove 3 Clips from Playlist");
    EXPECT_EQ(entry(m, "removeFromLibrary").title, "Remove 3 Clips from Library");
    EXPECT_TRUE(entry(m, "removeFromLibrary").destructive);
    EXPECT_EQ(entry(m, "takeLive").title, "Take Live");
    // A clip outside the selection: singular, and it alone.
    m = menuFor(clips[3].id);
    EXPECT_EQ(entry(m, "duplicate").title, "Duplicate");
    EXPECT_EQ(entry(m, "removeFromLibrary").title, "Remove from Library");
    EXPECT_FALSE(ui::findEntry(m, "removeFromPlaylist")) << "unsorted";
    // countedTitle uses the singular text for a count of 1 and otherwise fills the count into the
    // plural pattern, giving "Duplicate 12 Clips" for 12.
    EXPECT_EQ(ui::countedTitle("Duplicate", "Duplicate %lld Clips", 1), "Duplicate");
    EXPECT_EQ(ui::countedTitle("Duplicate", "Duplicate %lld Clips", 12), "Duplicate 12 Clips");
}

// An offline clip cannot be taken live or shown in the file manager and gains a Relink entry. An
// audio clip loses layer and scaling. A clip on air offers Take Off Air.
TEST_F(CardMenuTest, OfflineAudioAndLiveClipsChangeTheEntries) {
    build();
    const MediaItem gone = addMissing();
    auto m = menuFor(gone.id);
    EXPECT_FALSE(entry(m, "takeLive").enabled);
    EXPECT_TRUE(ui::findEntry(m, "relink"));
    // The title ends in a single ellipsis character, not three dots.
    EXPECT_EQ(entry(m, "relink").title, QString::fromUtf8("Relink\u2026"));
    EXPECT_FALSE(entry(m, "showInFileManager").enabled);
    EXPECT_FALSE(ui::findEntry(menuFor(clips[0].id), "relink"));

    const MediaItem tone = add(audio());
    m = menuFor(tone.id);
    EXPECT_FALSE(ui::findEntry(m, "layer"));
    EXPECT_FALSE(ui::findEntry(m, "scaling"));
    EXPECT_EQ(keys(entry(m, "transition").children),
              (std::vector<std::string>{"transition.default", "transition.cut", "transition.fade"}));

    ASSERT_TRUE(app->trigger(clips[0], false));
    m = menuFor(clips[0].id);
    EXPECT_EQ(entry(m, "takeLive").title, "Take Off Air");
    // run calls the entry's action directly, with no widget in between.
    entry(m, "takeLive").run();
    EXPECT_FALSE(onAir());
}

// Fade and crossfade both mark the fade row, and choosing fade stores crossfade on every selected
// clip, not only the one whose menu was opened.
TEST_F(CardMenuTest, PickersMarkTheClipsValueAndWriteEveryTarget) {
    build();
    struct Case {
        std::optional<TransitionType> stored;
        const char* marked;
    } cases[] = {{std::nullopt, "transition.default"}, {TransitionType::fade, "transition.fade"},
                 {TransitionType::crossfade, "transition.fade"}, {TransitionType::zoom, "transition.zoom"}};
    for (const auto& c : cases) {
        app->library.setMeta(clips[0].id, [&](MediaItem& m) { m.transitionType = c.stored; });
        EXPECT_EQ(checkedRows(entry(menuFor(clips[0].id), "transition")), std::vector<std::string>{c.marked});
    }
    app->setSelectedIds({clips[0].id, clips[1].id});
    entry(menuFor(clips[0].id), "transition.fade").run();
    EXPECT_EQ(app->library.item(clips[0].id)->transitionType, TransitionType::crossfade);
    EXPECT_EQ(app->library.item(clips[1].id)->transitionType, TransitionType::crossfade);

    // On end falls back to the loop flag; a choice writes the action and the flag.
    app->library.setMeta(clips[2].id, [](MediaItem& m) {
        m.loop = true;
        m.endAction.reset();
    });
    // With no end action stored, the loop flag decides which row is checked.
    EXPECT_EQ(checkedRows(entry(menuFor(clips[2].id), "onEnd")), std::vector<std::string>{"end.Loop"});
    // Choosing Hold writes the end action and clears the loop flag, so the two cannot disagree.
    entry(menuFor(clips[2].id), "end.Hold").run();
    EXPECT_EQ(app->library.item(clips[2].id)->endAction, EndAction::hold);
    EXPECT_EQ(app->library.item(clips[2].id)->loop, false);
    // A clip with no layer or scaling set marks the auto and fit rows.
    EXPECT_EQ(checkedRows(entry(menuFor(clips[2].id), "layer")), std::vector<std::string>{"layer.auto"});
    EXPECT_EQ(checkedRows(entry(menuFor(clips[2].id), "scaling")), std::vector<std::string>{"scaling.fit"});
}

// Remove from Library only records a pending deletion of the selected clips, which stay in the
// library until that is answered; New Playlist opens the editor seeded with the selection in
// order.
TEST_F(CardMenuTest, RemoveFromLibraryOnlyAsksAndNewPlaylistSeedsTheEditor) {
    build();
    app->setSelectedIds({clips[0].id, clips[1].id});
    auto m = menuFor(clips[0].id, p.id);
    entry(m, "removeFromLibrary").run();
    ASSERT_TRUE(app->pendingDeletion);
    EXPECT_EQ(*app->pendingDeletion, PendingDeletion::clips({clips[0].id, clips[1].id}));
    EXPECT_TRUE(app->library.item(clips[0].id));
    entry(m, "newPlaylist").run();
    ASSERT_TRUE(app->playlistEditor);
    EXPECT_EQ(app->playlistEditor->seeds, (std::vector<std::string>{clips[0].id, clips[1].id}));
}

// The rendered menu, opened over a card of the board; entries chosen with real clicks.
class CardMenuClickTest : public CardMenuTest {
protected:
    // The board is built on the first open and reused by later opens in the same test.
    std::unique_ptr<ui::PlaylistBoardView> board;
    void TearDown() override {
        // The board goes before the base fixture tears down, while what context() gave it still
        // exists.
        board.reset();
        CardMenuTest::TearDown();
    }
    // Shows a 900 by 700 board, waits until it is exposed and one turn has laid out its cards,
    // then opens the card menu at the board's point (100, 100) in screen coordinates.
    QMenu* open(const std::string& id, std::optional<std::string> group) {
        if (!board) {
            board = std::make_unique<ui::PlaylistBoardView>(context());
            board->resize(900, 700);
            board->show();
            EXPECT_TRUE(QTest::qWaitForWindowExposed(board.get()));
            turn();
        }
        QMenu* menu = board->openCardMenu(*app->library.item(id), group, board->mapToGlobal(QPoint(100, 100)));
        EXPECT_TRUE(QTest::qWaitForWindowExposed(menu));
        return menu;
    }
    // Finds the action by its object name. If a submenu holds it, that submenu is popped up beside
    // its parent row, and the click goes to the submenu. A failed ASSERT returns from this helper
    // only.
    static void choose(QMenu* menu, const char* key) {
        QAction* a = menu->findChild<QAction*>(key);
        ASSERT_TRUE(a) << key;
        QMenu* owner = menu;
        for (QMenu* sub : menu->findChildren<QMenu*>())
            if (sub->actions().contains(a)) owner = sub;
        if (owner != menu) {
            owner->popup(menu->mapToGlobal(menu->actionGeometry(owner->menuAction()).topRight()));
            ASSERT_TRUE(QTest::qWaitForWindowExposed(owner));
        }
        ASSERT_TRUE(a->isEnabled()) << key;
        // A real left click at the centre of the action's row, followed by a turn so its effects
        // land before the test checks them.
        QTest::mouseClick(owner, Qt::LeftButton, {}, owner->actionGeometry(a).center());
        turn();
    }
};

// The clicks build on each other. The playlist red, green, blue becomes red, green, green's copy,
// blue after the duplicate, and then three clips again once blue is removed.
TEST_F(CardMenuClickTest, EachEntryDoesWhatTheStateSaysThroughARealClick) {
    build();
    choose(open(clips[0].id, p.id), "takeLive");
    ASSERT_TRUE(onAir());
    EXPECT_EQ(onAir()->mediaId, clips[0].id);

    choose(open(clips[1].id, p.id), "duplicate");
    const auto ids = board::findGroup(app->library, p.id)->mediaIds;
    ASSERT_EQ(ids.size(), 4u);
    EXPECT_EQ(ids[1], clips[1].id);
    EXPECT_EQ(app->library.item(ids[2])->name, clips[1].name) << "the copy right after its source";

    choose(open(clips[2].id, p.id), "removeFromPlaylist");
    EXPECT_EQ(board::findGroup(app->library, p.id)->mediaIds.size(), 3u);

    // Yellow is outside every playlist; its layer, scaling and add-to rows are picked from
    // submenus by choose.
    choose(open(clips[3].id, std::nullopt), "layer.Overlay");
    EXPECT_EQ(app->library.item(clips[3].id)->layer, LayerId::overlay);
    choose(open(clips[3].id, std::nullopt), "scaling.fill");
    EXPECT_EQ(app->library.item(clips[3].id)->fillMode, FillMode::fill);
    choose(open(clips[3].id, std::nullopt), std::string("addTo." + p.id).c_str());
    EXPECT_EQ(board::findGroup(app->library, p.id)->mediaIds.back(), clips[3].id);

    choose(open(clips[3].id, std::nullopt), "showInFileManager");
    // The fixture's reveal records each request; exactly one was made, holding only yellow's path.
    ASSERT_EQ(reveal.shown.size(), 1u);
    EXPECT_EQ(reveal.shown[0], std::vector<std::filesystem::path>{clips[3].path});

    // Properties chosen on the board's menu selects the clip.
    choose(open(clips[3].id, std::nullopt), "properties");
    EXPECT_EQ(app->selectedItemId(), clips[3].id);

    choose(open(clips[3].id, std::nullopt), "removeFromLibrary");
    // As in the model test, the clip stays in the library; the click only asks.
    EXPECT_TRUE(app->pendingDeletion);
    EXPECT_TRUE(app->library.item(clips[3].id));
}

// One menu is opened and closed only to create the board. A real context-menu event then goes to
// green's card, and QTRY_VERIFY waits until the board's menu shows.
TEST_F(CardMenuClickTest, ARightClickOnACardOpensItsMenu) {
    build();
    open(clips[0].id, p.id)->close();
    ui::MediaCard* card = board->section(p.id)->card(clips[1].id);
    ASSERT_TRUE(card);
    QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(20, 20), card->mapToGlobal(QPoint(20, 20)));
    QApplication::sendEvent(card, &event);
    QTRY_VERIFY(board->cardMenu() && board->cardMenu()->isVisible());
    // With no selection the title stays singular.
    EXPECT_EQ(board->cardMenu()->findChild<QAction*>("removeFromPlaylist")->iconText(), "Remove from Playlist");
}

// "Remove from Library" is drawn in red, apart from the entries that delete nothing, in the application's look.
TEST_F(CardMenuClickTest, TheDestructiveEntryIsRed) {
    // Kept for the whole test, before the menu is built.
    const AppLook look;
    build();
    QMenu* menu = open(clips[1].id, p.id);
    const QImage shot = menu->grab().toImage();
    const auto redIn = [&](const char* key) {
        // The row is clipped to the image, so pixelColor never reads outside it.
        const QRect row = menu->actionGeometry(menu->findChild<QAction*>(key)).intersected(shot.rect());
        int n = 0;
        for (int y = row.top(); y <= row.bottom(); ++y)
            for (int x = row.left(); x <= row.right(); ++x) {
                const QColor c = shot.pixelColor(x, y);
                // A pixel counts as red when its red channel is above 170 and both other channels
                // are below 120.
                n += c.red() > 170 && c.green() < 120 && c.blue() < 120;
            }
        return n;
    };
    // More than 20 red pixels in the destructive row, and none in the rows that delete nothing.
    EXPECT_GT(redIn("removeFromLibrary"), 20);
    EXPECT_EQ(redIn("duplicate"), 0);
    EXPECT_EQ(redIn("removeFromPlaylist"), 0);
    menu->close();
}

// A clip removed from its playlist, then added to another, from its card's menu by the keyboard (Shift+F10,
// the arrows, Return): the keyboard stays in the playlist it was removed from (on the card that took its
// place), and goes with a clip added from the unsorted clips to its new card, in view (its ring is looked at
// on the real window).
TEST_F(CardMenuClickTest, AClipMovedByTheKeyboardKeepsTheKeyboardOnItsCard) {
    build();
    // A second playlist, Encore, holding only yellow, to receive green later.
    const Group other = playlist({clips[3].id}, [](Group& g) { g.name = "Encore"; });
    open(clips[0].id, p.id)->close();
    // The board is made smaller, so the final check that the card lies fully inside the viewport
    // means something.
    board->resize(700, 420);
    ui::FocusRing::install(board.get());
    const auto moveByKeys = [&](const std::string& section, const std::vector<int>& keys) {
        // The offscreen platform takes the activation from the window when a menu closes: given back, and the
        // card reached by Tab.
        board->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(board.get()));
        ui::MediaCard* card = board->section(section)->card(clips[1].id);
        ASSERT_TRUE(card);
        card->clearFocus();
        // Tab focus is the reason that makes the focus ring show, which is checked before the menu
        // is opened.
        card->setFocus(Qt::TabFocusReason);
        ASSERT_TRUE(ui::ringShows(card)) << section;
        QTest::keyClick(card, Qt::Key_F10, Qt::ShiftModifier);
        QTRY_VERIFY(board->cardMenu() && board->cardMenu()->isVisible());
        // Keys go to whichever popup is active, so they can reach a submenu once Right opens it.
        for (int key : keys) QTest::keyClick(QApplication::activePopupWidget(), Qt::Key(key));
        turn();
    };
    const auto keyboardOnTheClip = [&](const std::string& section) {
        auto* focused = qobject_cast<ui::MediaCard*>(board->focusWidget());
        ASSERT_TRUE(focused) << "the keyboard is not on a card";
        EXPECT_EQ(focused->id(), clips[1].id);
        EXPECT_TRUE(board->section(section)->isAncestorOf(focused));
        // The focused card's whole rectangle must lie inside the viewport, not just be focused.
        EXPECT_TRUE(board->viewport()->rect().contains(QRect(focused->mapTo(board->viewport(), QPoint()), focused->size())));
    };
    // "Remove from Playlist" is the ninth entry: the clip goes to the unsorted clips at the board's foot.
    moveByKeys(p.id, {Qt::Key_Down, Qt::Key_Down, Qt::Key_Down, Qt::Key_Down, Qt::Key_Down, Qt::Key_Down, Qt::Key_Down,
                      Qt::Key_Down, Qt::Key_Down, Qt::Key_Return});
    // Green has left the playlist, which drops from three clips to two.
    ASSERT_EQ(board::findGroup(app->library, p.id)->mediaIds.size(), 2u);
    // The keyboard stays in the playlist being tidied, on the card that took the clip's place.
    {
        auto* focused = qobject_cast<ui::MediaCard*>(board->focusWidget());
        ASSERT_TRUE(focused) << "the keyboard is not on a card";
        // Index 1 now holds the card that moved into green's place.
        EXPECT_EQ(focused->id(), board::findGroup(app->library, p.id)->mediaIds[1]);
        EXPECT_TRUE(board->section(p.id)->isAncestorOf(focused));
    }
    // "Add to Playlist" is the eighth; Encore is its second row.
    moveByKeys(board::unsortedId, {Qt::Key_Down, Qt::Key_Down, Qt::Key_Down, Qt::Key_Down, Qt::Key_Down, Qt::Key_Down,
                                   Qt::Key_Down, Qt::Key_Down, Qt::Key_Right, Qt::Key_Down, Qt::Key_Return});
    // Encore went from yellow alone to two clips, and the keyboard must follow green to its new
    // card there.
    ASSERT_EQ(board::findGroup(app->library, other.id)->mediaIds.size(), 2u);
    keyboardOnTheClip(other.id);
}

// The open menu's entries are picked by their letters, as a keyboard operator picks them (Shift+F10, P).
TEST_F(CardMenuClickTest, ALetterPicksItsEntry) {
    build();
    // The menu goes once an entry is chosen.
    QPointer<QMenu> menu = open(clips[3].id, std::nullopt);
    QTest::keyClick(menu.data(), Qt::Key_P);
    turn();
    EXPECT_EQ(app->selectedItemId(), clips[3].id) << "P did not choose Properties";
    EXPECT_TRUE(!menu || !menu->isVisible());
    menu = open(clips[1].id, p.id);
    QTest::keyClick(menu.data(), Qt::Key_T);
    turn();
    ASSERT_TRUE(onAir()) << "T did not choose Take Live";
    EXPECT_EQ(onAir()->mediaId, clips[1].id);
}

// A playlist's name in the rendered menu reads as typed: its "&" is not taken as a mnemonic.
TEST_F(CardMenuClickTest, AnAmpersandInAPlaylistNameIsShownAsTyped) {
    build();
    Group rock = *board::findGroup(app->library, p.id);
    rock.name = "Rock & Roll";
    app->library.updateGroup(rock);
    QMenu* menu = open(clips[3].id, std::nullopt);
    // The add-to row is found by the object name addTo. followed by the playlist id.
    QAction* a = menu->findChild<QAction*>(QString::fromStdString("addTo." + p.id));
    ASSERT_TRUE(a);
    // The text keeps its ampersand, where a mnemonic reading would drop it.
    EXPECT_EQ(a->iconText(), "Rock & Roll") << "shown as " << a->iconText().toStdString();
    // Choosing the row still adds yellow at the playlist's end.
    choose(menu, std::string("addTo." + p.id).c_str());
    EXPECT_EQ(board::findGroup(app->library, p.id)->mediaIds.back(), clips[3].id);
}

}  // namespace
}  // namespace ombry::ui_test
