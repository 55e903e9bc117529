// The bridge between the state and the views: change events as Qt stateSignals, coalesced refreshes, typed
// preferences.
#include <QFileDialog>
#include <QSignalSpy>
#include <QTimer>

#include "UiTestSupport.hpp"
#include "Engine/Library/ProjectDoc.hpp"
#include "Ui/Bridge/DesktopSeams.hpp"
#include "Ui/Bridge/RefreshGate.hpp"

namespace ombry::ui_test {
namespace {

using ui::RefreshGate;

// Five hundred renames land in one event-loop turn; the gate turns them into a single refresh that
// runs on the next turn, and a later turn with no new change adds none.
TEST_F(UiTest, FiveHundredLibraryChangesInOneTurnGiveOneRefresh) {
    make();
    const MediaItem clip = add(image());
    QWidget view;
    // The view is shown, so the gate refreshes it on the next turn instead of only marking it
    // stale, as the hidden-view test below shows.
    view.show();
    int refreshes = 0;
    // The callback only counts calls; the count, not any redraw, is what the test checks.
    auto* gate = new RefreshGate(&view, [&] { ++refreshes; });
    // Only the media aspect is watched, so the volume change further down must not count.
    gate->watch(*stateSignals, {Aspect::media});
    // The spy counts the raw change signals, to set against the coalesced refresh count.
    QSignalSpy spy(stateSignals.get(), &ui::StateSignals::changed);
    for (int i = 0; i < 500; ++i)
        app->library.setMeta(clip.id, [i](MediaItem& m) { m.name = "Clip " + std::to_string(i); });
    // At least 500, because each setMeta call reports media at least once and may also report
    // other aspects.
    EXPECT_GE(spy.count(), 500);
    EXPECT_EQ(refreshes, 0) << "refreshes wait for the next turn of the event loop";
    // One turn flushes all 500 pending changes as one refresh; the second turn has nothing pending
    // and leaves the count at 1.
    turn();
    EXPECT_EQ(refreshes, 1);
    turn();
    EXPECT_EQ(refreshes, 1);
    // An aspect the view does not watch refreshes nothing.
    app->setMasterVolumeDB(-6);
    turn();
    EXPECT_EQ(refreshes, 1);
    // A change after the flush schedules exactly one more refresh, so the count goes from 1 to 2.
    app->library.setMeta(clip.id, [](MediaItem& m) { m.name = "Again"; });
    turn();
    EXPECT_EQ(refreshes, 2);
}

// The open panels' file-type filter carries a name, not only its patterns; read from the dialog itself, then
// cancelled.
TEST_F(UiTest, OpenPanelsNameTheirFileFilter) {
    // Each case pairs a request with the one filter string the dialog must offer, a name followed
    // by its patterns in brackets.
    struct Case {
        OpenPanelRequest request;
        const char* filter;
    };
    // The first request lists the extensions mp4, png and pdf; the second passes only
    // projectMimeType and no extensions, and must still give a named filter.
    for (const Case& c : {Case{{std::nullopt, true, true, {}, "Add Media", {"mp4", "png", "pdf"}},
                               "Media Files (*.mp4 *.png *.pdf)"},
                          Case{{std::nullopt, false, false, projectMimeType, {}, {}}, "Ombry Projects (*.ombry)"}}) {
        SCOPED_TRACE(c.filter);
        QStringList seen;
        // The panel call does not return until its dialog closes, so a 20 ms timer finds the
        // visible QFileDialog among the top-level widgets, copies its name filters and rejects it.
        QTimer poll;
        poll.setInterval(20);
        QObject::connect(&poll, &QTimer::timeout, [&] {
            for (QWidget* w : QApplication::topLevelWidgets())
                if (auto* dialog = qobject_cast<QFileDialog*>(w); dialog && dialog->isVisible()) {
                    seen = dialog->nameFilters();
                    dialog->reject();
                }
        });
        poll.start();
        ui::QtFilePanels panels;
        // Rejecting the dialog gives an empty result, which also shows that the timer reached it.
        EXPECT_TRUE(panels.runOpenPanelMultiple(c.request).empty()) << "cancelled";
        poll.stop();
        EXPECT_EQ(seen, QStringList{QString::fromLatin1(c.filter)});
    }
}

// Changes while the view is hidden do not call the refresh; they mark the gate stale, and showing
// the view brings one refresh and clears the flag.
TEST_F(UiTest, HiddenViewMarksItselfStaleAndRefreshesOnceWhenShown) {
    make();
    QWidget view;
    int refreshes = 0;
    auto* gate = new RefreshGate(&view, [&] { ++refreshes; });
    gate->watch(*stateSignals, {Aspect::groups});
    app->library.createGroup("One");
    app->library.createGroup("Two");
    turn();
    EXPECT_EQ(refreshes, 0);
    // Two group changes arrived while the view was hidden, so the gate is left stale with no
    // refresh run.
    EXPECT_TRUE(gate->stale());
    view.show();
    turn();
    EXPECT_EQ(refreshes, 1);
    EXPECT_FALSE(gate->stale());
    // Hiding and showing again with nothing changed since the last refresh must not refresh again.
    view.hide();
    view.show();
    turn();
    EXPECT_EQ(refreshes, 1) << "shown again with nothing changed";
}

// For each change, every changed signal it emits is checked, and one of them must carry the
// expected aspect; other aspects may fire as well.
TEST_F(UiTest, TheStateReportsEachAspectAsItChanges) {
    make();
    // A video clip is added so the take case has something to trigger.
    const MediaItem clip = add(video());
    struct Case {
        const char* what;
        std::function<void()> change;
        Aspect aspect;
    };
    // The cases share one app and run in order, so each starts from the state the one before left;
    // setting the unchanged settings must still report the settings aspect.
    const std::vector<Case> cases{
        {"take", [&] { ASSERT_TRUE(app->trigger(clip, false)); }, Aspect::program},
        {"playhead", [&] { advance(0.5); }, Aspect::clockEpoch},
        {"playlist", [&] { app->library.createGroup("P"); }, Aspect::groups},
        {"clip", [&] { app->library.setMeta(clip.id, [](MediaItem& m) { m.name = "N"; }); }, Aspect::media},
        {"offline", [&] { app->library.markOffline(clip.id); }, Aspect::offlineIds},
        {"sidebar", [&] { app->setSelection({}); }, Aspect::sidebarSelection},
        {"clip selection", [&] { app->toggleClipSelection(clip.id); }, Aspect::clipSelection},
        {"settings", [&] { app->setSettings(app->settings()); }, Aspect::settings},
        {"volume", [&] { app->setMasterVolumeDB(-3); }, Aspect::masterVolume},
        {"mute", [&] { app->toggleMute(); }, Aspect::masterVolume},
        {"issue", [&] { IssueLog::shared().report(IssueCode::displayDisconnected, "TV"); }, Aspect::issues},
        {"visible", [&] { app->setUiVisible(false); }, Aspect::uiVisible},
        {"search", [&] { app->setSearchText("x"); }, Aspect::search},
        {"name width", [&] { app->setProjectNameWidth(480); }, Aspect::project},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QSignalSpy spy(stateSignals.get(), &ui::StateSignals::changed);
        c.change();
        bool seen = false;
        // The first argument of each captured signal is the Aspect, read back out of the QVariant
        // the spy stored.
        for (const auto& args : spy) seen = seen || args.at(0).value<Aspect>() == c.aspect;
        EXPECT_TRUE(seen) << "no " << aspectName(c.aspect);
    }
    // The visible case hid the UI, so it is shown again before the test ends.
    app->setUiVisible(true);
}

// A StateSignals listens to the app only while it exists: after it leaves scope, a volume change
// reaches no connected lambda.
TEST_F(UiTest, SignalsEndTheirSubscriptionWhenTheyGo) {
    make();
    int calls = 0;
    {
        ui::StateSignals other(*app);
        // Adding the bool counts only master-volume changes, so the other aspects from the same
        // call add nothing.
        QObject::connect(&other, &ui::StateSignals::changed, [&](Aspect a) { calls += a == Aspect::masterVolume; });
        app->setMasterVolumeDB(-1);
        EXPECT_EQ(calls, 1);
    }
    // This change comes after the StateSignals is destroyed; the count stays at 1.
    app->setMasterVolumeDB(-2);
    EXPECT_EQ(calls, 1);
}

// Unknown names, wrong case, an empty string, a number and a missing key all read as medium; only
// the lowercase name a setter writes, such as "small", is recognised.
TEST_F(UiTest, TileSizePreferenceFallsBackToMediumAndAnnouncesChanges) {
    for (const char* stored : {"Large", "huge", "", "MEDIUM"}) {
        defaults.set("tileSize", stored);
        EXPECT_EQ(preferences->tileSize(), ui::TileSize::medium) << stored;
    }
    defaults.set("tileSize", 3);
    EXPECT_EQ(preferences->tileSize(), ui::TileSize::medium);
    defaults.remove("tileSize");
    EXPECT_EQ(preferences->tileSize(), ui::TileSize::medium);
    // The setter writes the lowercase name into the defaults and emits changed once, with the key
    // as its argument.
    QSignalSpy spy(preferences.get(), &ui::Preferences::changed);
    preferences->setTileSize(ui::TileSize::small);
    ASSERT_EQ(spy.count(), 1);
    EXPECT_EQ(spy.at(0).at(0).toString(), "tileSize");
    EXPECT_EQ(defaults.string("tileSize"), "small");
    // Another Preferences over the same defaults (the settings pane and the board) reads the same value.
    ui::Preferences other(defaults);
    EXPECT_EQ(other.tileSize(), ui::TileSize::small);
}

}  // namespace
}  // namespace ombry::ui_test
