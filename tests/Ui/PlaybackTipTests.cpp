// The playlist playback tip: its rules as tables, and the tip over a real state writing one field at a time
// to the playlist as it is at that moment.
#include <QComboBox>
#include <QLineEdit>

#include <cmath>
#include <limits>

#include "UiTestSupport.hpp"
#include "Ui/Board/BoardRules.hpp"
#include "Ui/Board/PlaylistBoardView.hpp"
#include "Ui/Board/PlaylistPlaybackTip.hpp"
#include "Ui/Board/PlaylistSection.hpp"
#include "Ui/Widgets/Switch.hpp"

namespace ombry::ui_test {
namespace {

namespace tr = ui::tip_rules;

// Each row maps a stored transition to the combo row the tip shows. An absent field is row 0, and
// fade and crossfade both read back as row 2. So row 2 has one value to write, and fade and
// crossfade share a row.
TEST(PlaybackTipRules, TransitionRowsAndWrites) {
    struct Case {
        std::optional<TransitionType> stored;
        int row;
    } cases[] = {{std::nullopt, 0}, {TransitionType::cut, 1}, {TransitionType::fade, 2},
                 {TransitionType::crossfade, 2}, {TransitionType::slide, 3}, {TransitionType::zoom, 4}};
    for (const auto& c : cases) EXPECT_EQ(tr::transitionRow(c.stored), c.row);
    EXPECT_EQ(tr::transitionForRow(2), TransitionType::crossfade) << "Fade stores crossfade";
    EXPECT_EQ(tr::transitionForRow(0), std::nullopt);
    Group g;
    g.transitionType = TransitionType::zoom;
    // Row 0 writes nothing: a group that had zoom comes back from withTransition with the field
    // gone, not set to some default type.
    EXPECT_FALSE(tr::withTransition(g, 0).transitionType) << "Default removes the field";
}

// The group starts with no advanceSeconds, so each switch below is judged on what it writes from
// an empty state and then from a set one.
TEST(PlaybackTipRules, SwitchesWriteAbsenceAndTheIntervalIsClamped) {
    Group g;
    g.name = "Keep";
    // Turning advance-every on with no interval stored seeds 10, the same figure intervalText
    // shows for an absent value.
    EXPECT_EQ(tr::withAdvanceEvery(g, true).advanceSeconds, 10);
    g.advanceSeconds = 30;
    // With 30 stored, turning the switch off removes the field instead of writing 0 or keeping 30.
    EXPECT_FALSE(tr::withAdvanceEvery(g, false).advanceSeconds);
    EXPECT_EQ(tr::withAdvanceOnEnd(g, true).advanceOnEnd, true);
    EXPECT_FALSE(tr::withAdvanceOnEnd(g, false).advanceOnEnd.has_value());
    EXPECT_FALSE(tr::withLoop(g, false).loopPlaylist.has_value());
    // Each with-function copies the rest of the group, so the name set above is still there after
    // a loop write.
    EXPECT_EQ(tr::withLoop(g, true).name, "Keep");
    // Clamp table: anything below 1 stores 1, including 0, negatives, NaN and even infinity. 0.5
    // goes up to 1, not down to 0. 1e12 is capped at 86400, and 45 passes unchanged.
    struct Case {
        double entered, stored;
    } cases[] = {{45, 45}, {0.5, 1}, {0, 1}, {-3, 1}, {std::nan(""), 1},
                 {std::numeric_limits<double>::infinity(), 1}, {1e12, 86400}};
    // The entered value is streamed on failure, so a failing NaN or infinity row names itself.
    for (const auto& c : cases) EXPECT_EQ(tr::withInterval(g, c.entered).advanceSeconds, c.stored) << c.entered;
    EXPECT_EQ(tr::intervalText(std::nullopt), "10");
    EXPECT_EQ(tr::intervalText(45), "45");
}

// The tip is built on the group's id, not on a Group copy. Each control reads the library's
// current group and changes just its own field.
TEST_F(UiTest, ThePlaybackTipWritesOneFieldToThePlaylistAsItIsNow) {
    make();
    const MediaItem a = add(video());
    // Crossfade is stored and advanceSeconds is absent. So the combo reads "Fade", and the seconds
    // field is disabled while showing the default 10.
    Group g = playlist({a.id}, [](Group& x) { x.transitionType = TransitionType::crossfade; });
    ui::PlaylistPlaybackTipView tip(*app, *stateSignals, g.id);
    tip.show();
    turn();
    auto* transition = tip.findChild<QComboBox*>("tipTransition");
    auto* every = tip.findChild<ui::Switch*>("tipAdvanceEvery");
    auto* seconds = tip.findChild<QLineEdit*>("tipSeconds");
    auto* loop = tip.findChild<ui::Switch*>("tipLoop");
    ASSERT_TRUE(transition && every && seconds && loop);
    EXPECT_EQ(transition->currentText(), "Fade");
    EXPECT_FALSE(seconds->isEnabled());
    EXPECT_EQ(seconds->text(), "10");

    // A change made elsewhere shows and survives the tip's next write.
    Group renamed = *board::findGroup(app->library, g.id);
    renamed.name = "Renamed";
    app->library.updateGroup(renamed);
    QTest::mouseClick(every, Qt::LeftButton);
    turn();
    const Group* now = board::findGroup(app->library, g.id);
    EXPECT_EQ(now->name, "Renamed");
    EXPECT_EQ(now->advanceSeconds, 10);
    EXPECT_TRUE(seconds->isEnabled());
    seconds->selectAll();
    // The text goes through QLocale so its decimal separator is the one the field parses. On
    // Return, 0.5 is clamped to 1.
    QTest::keyClicks(seconds, QLocale().toString(0.5));
    QTest::keyClick(seconds, Qt::Key_Return);
    EXPECT_EQ(board::findGroup(app->library, g.id)->advanceSeconds, 1);
    // Two clicks turn loop on and then off. Off writes absence rather than false, and the interval
    // written before is untouched, since each write changes one field.
    QTest::mouseClick(loop, Qt::LeftButton);
    QTest::mouseClick(loop, Qt::LeftButton);
    EXPECT_FALSE(board::findGroup(app->library, g.id)->loopPlaylist.has_value()) << "off writes absent";
    EXPECT_EQ(board::findGroup(app->library, g.id)->advanceSeconds, 1) << "the earlier write survives";
    // Turning advance-every off removes advanceSeconds, and the field falls back to showing 10.
    QTest::mouseClick(every, Qt::LeftButton);
    turn();
    EXPECT_FALSE(board::findGroup(app->library, g.id)->advanceSeconds);
    EXPECT_EQ(seconds->text(), "10");
    // Deleted meanwhile: an empty tip, no writes.
    app->deleteGroup(g.id);
    turn();
    // findChild<QWidget*> takes the first child widget as the tip's content. After the delete it
    // is hidden, and nothing more is written for the gone id.
    EXPECT_FALSE(tip.findChild<QWidget*>()->isVisible());
}

// Each playlist section carries a playback button whose accessible name includes the playlist's
// name. The "unsorted" section keeps its button hidden.
TEST_F(UiTest, TheSectionHeaderButtonOpensThePlaybackTip) {
    make();
    const MediaItem a = add(video());
    Group g = playlist({a.id});
    ui::PlaylistBoardView board(context());
    board.resize(900, 600);
    board.show();
    turn();
    ui::PlaylistSection* section = board.section(g.id);
    ASSERT_TRUE(section);
    EXPECT_EQ(section->playbackButton()->accessibleName(), QString::fromStdString("Playlist playback settings for " + g.name));
    EXPECT_FALSE(board.section("unsorted")->playbackButton()->isVisible());
    QTest::mouseClick(section->playbackButton(), Qt::LeftButton);
    // Polled with QTRY_VERIFY, since the tip need not be showing on the return of the click.
    // board.playbackTip() holds the PlaylistPlaybackTipView for the clicked section's group.
    QTRY_VERIFY(board.playbackTip() && board.playbackTip()->isVisible());
    auto* tip = board.playbackTip()->findChild<ui::PlaylistPlaybackTipView*>();
    ASSERT_TRUE(tip);
    EXPECT_EQ(tip->groupId(), g.id);
    board.playbackTip()->close();
}

// The interval typed into the tip opened from the section's button: kept however the tip closes (Escape, a
// click outside), shown as stored after Return; a stored 0 is shown as it runs: no timer.
TEST_F(UiTest, TheTypedIntervalIsKeptHoweverTheTipClosesAndShownAsStored) {
    make();
    const MediaItem a = add(video());
    // The group starts with 10 stored, so every later value in this test is a change the tip must
    // write.
    Group g = playlist({a.id}, [](Group& x) { x.advanceSeconds = 10; });
    ui::PlaylistBoardView board(context());
    board.resize(900, 600);
    board.show();
    turn();
    // Opens the tip from the section's button, clicks the seconds field and selects all, so the
    // next typing replaces the shown value.
    auto openTip = [&]() -> QLineEdit* {
        QTest::mouseClick(board.section(g.id)->playbackButton(), Qt::LeftButton);
        // QTRY_VERIFY returns on failure from the function it sits in. It is wrapped in a void
        // lambda because openTip itself returns a pointer.
        [&] { QTRY_VERIFY(board.playbackTip() && board.playbackTip()->isVisible()); }();
        auto* seconds = board.playbackTip()->findChild<QLineEdit*>("tipSeconds");
        QTest::mouseClick(seconds, Qt::LeftButton);
        QTest::keyClick(seconds, Qt::Key_A, Qt::ControlModifier);
        return seconds;
    };
    const auto stored = [&] { return board::findGroup(app->library, g.id)->advanceSeconds; };

    QLineEdit* typed = openTip();
    QTest::keyClicks(typed, "25");
    // 25 never got a Return, so only the tip's closing path can have stored it.
    QTest::keyClick(typed, Qt::Key_Escape);  // the field passes it on; the tip closes
    turn();
    QTRY_VERIFY(!board.playbackTip());
    EXPECT_EQ(stored(), 25) << "Escape lost the typed interval";

    QTest::keyClicks(openTip(), "40");
    board.playbackTip()->close();  // as a click outside closes it
    turn();
    EXPECT_EQ(stored(), 40) << "closing lost the typed interval";

    QLineEdit* seconds = openTip();
    QTest::keyClicks(seconds, QLocale().toString(0.5));
    QTest::keyClick(seconds, Qt::Key_Return);
    turn();
    // 0.5 is stored as 1 and the field is rewritten to "1", whatever the locale's spelling of 0.5
    // was.
    EXPECT_EQ(stored(), 1);
    EXPECT_EQ(seconds->text(), "1") << "the field shows what was stored";
    QTest::keyClick(seconds, Qt::Key_A, Qt::ControlModifier);
    // 100000 is over the cap, so 86400 is stored. The field shows it through the current locale
    // with no decimals, so the check holds whatever grouping that locale uses.
    QTest::keyClicks(seconds, "100000");
    QTest::keyClick(seconds, Qt::Key_Return);
    turn();
    EXPECT_EQ(stored(), 86400);
    EXPECT_EQ(seconds->text(), QLocale().toString(86400.0, 'f', 0));
    board.playbackTip()->close();
    turn();

    // Stored 0 never advances: the tip and the section's chips say so.
    g = *board::findGroup(app->library, g.id);
    g.advanceSeconds = 0;
    app->library.updateGroup(g);
    turn();
    QTest::mouseClick(board.section(g.id)->playbackButton(), Qt::LeftButton);
    QTRY_VERIFY(board.playbackTip() && board.playbackTip()->isVisible());
    EXPECT_FALSE(board.playbackTip()->findChild<ui::Switch*>("tipAdvanceEvery")->isChecked());
    EXPECT_FALSE(board.playbackTip()->findChild<QLineEdit*>("tipSeconds")->isEnabled());
    EXPECT_TRUE(ui::board_rules::playbackChips(*board::findGroup(app->library, g.id)).empty());
    board.playbackTip()->close();
}

}  // namespace
}  // namespace ombry::ui_test
