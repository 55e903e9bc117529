// The menu bar over a real state: the commands act through the state's operations, the show menus follow
// the keyboard focus, Open Recent follows the recent projects and the hooks of other parts enable their items.
#include <QAction>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>

#include <filesystem>
#include <memory>

#include "UiTestSupport.hpp"
#include "Engine/Library/Store.hpp"
#include "Platform/LogFile.hpp"
#include "Ui/Shell/OmbryCommands.hpp"

namespace ombry::ui_test {
namespace {

namespace fs = std::filesystem;

using ui::commands::Command;
using ui::commands::Menu;

// Gives each test the window's command set, its actions by command, and two helpers that the show
// menus need: making the window active under the key monitor, and checking that the playback and
// program menus change state together.
class CommandsTest : public UiTest {
protected:
    ui::OmbryCommands& commands() { return window().commands(); }
    QAction* action(Command c) { return commands().action(c); }
    // The show menus are enabled only while the main window has focus, so tests call this before
    // they trigger a show command or send a key. The ASSERT_TRUE inside returns from this helper
    // only, so the calling test keeps running. turn() then lets the pending activation events run.
    void activate() {
        auto& w = window();
        app->installKeyboardMonitor();
        w.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&w));
        turn();
    }
    // Walks every table entry of the Playback and Program menus, tracking whether all of them are
    // enabled and whether none are. It returns true only when all are enabled. A mixed state fails
    // the expectation and returns false. If the table has no such entries, both flags stay true
    // and the result is true.
    bool showMenusEnabled() {
        bool all = true, none = true;
        for (const auto& s : ui::commands::table())
            if (s.menu == Menu::playback || s.menu == Menu::program) {
                all = all && action(s.command)->isEnabled();
                none = none && !action(s.command)->isEnabled();
            }
        EXPECT_TRUE(all || none) << "the show menus are enabled or disabled as a whole";
        return all;
    }
};

TEST_F(CommandsTest, TheMenuBarHoldsEveryMenuInOrderWithTheShowKeysShownButNotRegistered) {
    make();
    QMenuBar* bar = window().menuBar();
    QStringList titles;
    for (QAction* a : bar->actions()) titles << a->text();
    EXPECT_EQ(titles, (QStringList{"&File", "&Edit", "&Playback", "P&rogram", "&Help"}));
    EXPECT_EQ(action(Command::cutToBlack)->text(), QString("Cut to &Black\tB"));
    EXPECT_TRUE(action(Command::cutToBlack)->shortcut().isEmpty()) << "B reaches the show through the key filter only";
    EXPECT_EQ(action(Command::addMedia)->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_I));
    // Settings is owned by the Edit menu and Check for Updates by the Help menu, not by the menu
    // bar or the window.
    EXPECT_EQ(action(Command::settings)->parent(), static_cast<QObject*>(commands().menu(Menu::edit)));
    EXPECT_EQ(action(Command::checkForUpdates)->parent(), static_cast<QObject*>(commands().menu(Menu::help)));
    // Walks every action in the bar, including those inside submenus. Separators and submenu
    // titles are skipped, and each remaining item must have some text.
    for (QAction* a : bar->findChildren<QAction*>()) {
        if (!a->isSeparator() && !a->menu()) {
            EXPECT_FALSE(a->text().isEmpty());
        }
    }
}

TEST_F(CommandsTest, ClearingFromTheMenuCancelsTheAdvanceAndCutToBlackDoesNot) {
    make();
    // advanceStays tells which command should leave the playlist's timed advance pending after it
    // acts.
    struct Case {
        Command command;
        bool advanceStays;
    };
    for (const Case& c : {Case{Command::cutToBlack, true}, Case{Command::clearMediaLayer, false},
                          Case{Command::clearAllLayers, false}}) {
        SCOPED_TRACE(ui::commands::entry(c.command).title);
        // Each case starts from cleared layers and normal output, so the result does not depend on
        // the state the previous case left behind.
        app->program.clearAll();
        app->program.setBlack(false);
        const MediaItem a = add(video("red")), b = add(video("green"));
        // A 30-second advance on a two-clip playlist means that triggering the first clip leaves
        // an advance pending toward the second.
        playlist({a.id, b.id}, [](Group& g) { g.advanceSeconds = 30; });
        ASSERT_TRUE(app->trigger(*app->library.item(a.id), false));
        ASSERT_TRUE(app->advancePending());
        activate();
        action(c.command)->trigger();
        EXPECT_EQ(app->advancePending(), c.advanceStays);
        if (c.command == Command::cutToBlack) {
            EXPECT_TRUE(app->program.state().black);
            action(c.command)->trigger();
            EXPECT_FALSE(app->program.state().black) << "chosen twice, the output is restored";
        } else {
            EXPECT_FALSE(onAir());
            // The 31 seconds pass the playlist's 30-second advance, so an advance that was still
            // pending would have put the second clip on air.
            advance(0.1);
            q.advance(31);
            EXPECT_FALSE(onAir()) << "the cleared playlist does not go on by itself";
        }
    }
}

TEST_F(CommandsTest, VolumeItemsStepThreeDecibelsWithinTheFaderRange) {
    make();
    activate();
    struct Case {
        double from;
        Command command;
        double to;
    };
    // Each step is 3 dB, held within -60 to +6. For example, 4.5 up gives 6 rather than 7.5, -58.5
    // down gives -60, and steps at either limit stay where they are.
    for (const Case& c : {Case{0, Command::volumeUp, 3}, Case{4.5, Command::volumeUp, 6}, Case{6, Command::volumeUp, 6},
                          Case{-58.5, Command::volumeDown, -60}, Case{-60, Command::volumeDown, -60},
                          Case{-3, Command::volumeDown, -6}}) {
        app->setMasterVolumeDB(c.from);
        action(c.command)->trigger();
        EXPECT_DOUBLE_EQ(app->masterVolumeDB(), c.to) << c.from;
    }
    app->setMasterVolumeDB(-12);
    // Mute drops the volume to -60, and choosing it again brings back the -12 that was set before.
    action(Command::mute)->trigger();
    EXPECT_DOUBLE_EQ(app->masterVolumeDB(), -60);
    action(Command::mute)->trigger();
    EXPECT_DOUBLE_EQ(app->masterVolumeDB(), -12);
}

TEST_F(CommandsTest, TheShowMenusAreDisabledWhileTextIsEditedOrTheWindowIsNotActive) {
    make();
    activate();
    EXPECT_TRUE(showMenusEnabled());
    // The field is parented to the window's board, so the window owns it and deletes it. Its focus
    // makes the state report text editing.
    auto* field = new QLineEdit(window().board());
    field->show();
    field->setFocus();
    QTRY_VERIFY(field->hasFocus());
    EXPECT_TRUE(app->isTextEditing());
    EXPECT_FALSE(showMenusEnabled());
    EXPECT_TRUE(action(Command::addMedia)->isEnabled()) << "the file commands stay";
    EXPECT_TRUE(action(Command::settings)->isEnabled());
    // A chord of a disabled item does nothing.
    const MediaItem a = add(video("red")), b = add(video("green"));
    playlist({a.id, b.id});
    app->setSelectedItemId(b.id);
    const auto before = app->visibleClips();
    // Ctrl+Alt+Up is the chord of the item that moves the selected clip up. With b second in the
    // playlist and selected, an unchanged order shows that the chord was ignored.
    QTest::keyClick(window().windowHandle(), Qt::Key_Up, Qt::ControlModifier | Qt::AltModifier);
    EXPECT_EQ(app->visibleClips().front().id, before.front().id);

    window().board()->setFocus();
    QTRY_VERIFY(!app->isTextEditing());
    EXPECT_TRUE(showMenusEnabled());
    QTest::keyClick(window().windowHandle(), Qt::Key_Up, Qt::ControlModifier | Qt::AltModifier);
    EXPECT_EQ(app->visibleClips().front().id, b.id) << "enabled again, the chord moves the clip up";
    (void)a;

    // Another window in front: the show menus go.
    QWidget other;
    other.show();
    other.activateWindow();
    QTRY_VERIFY(other.isActiveWindow());
    QTRY_VERIFY(!app->isMainWindowFocused());
    EXPECT_FALSE(showMenusEnabled());
    EXPECT_TRUE(action(Command::newProject)->isEnabled());
}

TEST_F(CommandsTest, KeysGoToAnOpenMenuNotToTheShow) {
    make();
    activate();
    // Starts from 0 dB, so any Down key that reaches the show would show up as -3.
    app->setMasterVolumeDB(0);
    QMenu* program = commands().menu(Menu::program);
    // Opens the Program menu as if its title had been clicked.
    window().menuBar()->setActiveAction(program->menuAction());
    QTRY_VERIFY(program->isVisible());
    QTest::keyClick(program->windowHandle(), Qt::Key_Down);
    QTest::keyClick(program->windowHandle(), Qt::Key_Down);
    QTest::keyClick(program->windowHandle(), Qt::Key_Up);
    EXPECT_DOUBLE_EQ(app->masterVolumeDB(), 0) << "Down and Up moved through the menu";
    EXPECT_TRUE(program->activeAction());
    // B is the letter of "Cut to Black" in the open menu: the item acts, once, and the menu closes.
    QTest::keyClick(program->windowHandle(), Qt::Key_B);
    QTRY_VERIFY(!program->isVisible());
    EXPECT_TRUE(app->program.state().black);
    // Sent to the main window rather than the menu, Down lowers the volume one step, from 0 to -3.
    QTest::keyClick(window().windowHandle(), Qt::Key_Down);
    EXPECT_DOUBLE_EQ(app->masterVolumeDB(), -3) << "with the menu closed the key is the show's again";
}

TEST_F(CommandsTest, OpenRecentListsTheRecentProjectsNewestFirstAndOpensTheChosenOne) {
    make();
    // A default RecentsStore holds no projects, so the list has no items.
    EXPECT_FALSE(ui::commands::recentItems(RecentsStore{}).size()) << "an empty list has no items";
    // An ampersand in a Qt action's text marks a mnemonic, so the item must double it for the name
    // to read literally.
    const fs::path other = Store::projectsDir() / "Rock & Roll.ombry";
    Store::saveDoc(ProjectDoc::make("Rock & Roll"), other);
    // Saved before the other project opens, so that the older entry can be chosen from the list
    // afterwards.
    const fs::path first = *app->projects().currentProjectURL();
    app->projects().openProject(other);
    turn();
    QMenu* recent = commands().recentMenu();
    ASSERT_TRUE(recent->menuAction()->isEnabled());
    // Two entries: the project just opened first, and the one open at the start second.
    ASSERT_EQ(recent->actions().size(), 2);
    EXPECT_EQ(recent->actions()[0]->text(), QString("Rock && Roll")) << "the name as plain text, newest first";
    recent->actions()[1]->trigger();
    EXPECT_EQ(*app->projects().currentProjectURL(), first);
    turn();
    // Once the events run, the reopened project heads the list again.
    EXPECT_EQ(recent->actions()[0]->text(), QString::fromStdString(app->library.projectName()));
}

TEST_F(CommandsTest, NewPlaylistSettingsAndRevealCrashLogsReachTheirTargets) {
    make();
    activate();
    action(Command::newPlaylist)->trigger();
    ASSERT_TRUE(app->playlistEditor);
    EXPECT_EQ(*app->playlistEditor, PlaylistEditorTarget::create({}));

    action(Command::settings)->trigger();
    ASSERT_TRUE(windows.window("settings"));
    EXPECT_TRUE(windows.window("settings")->isVisible());

    action(Command::revealCrashLogs)->trigger();
    // reveal records each request to show paths. A single request naming only the logs folder is
    // expected.
    ASSERT_EQ(reveal.shown.size(), 1u);
    EXPECT_EQ(reveal.shown[0], std::vector<fs::path>{logsDir()});
    EXPECT_TRUE(fs::is_directory(logsDir())) << "made so the file manager has a folder to show";
}

TEST_F(CommandsTest, ItemsOfOtherPartsStayDisabledUntilTheirHooksAreConnected) {
    make();
    EXPECT_FALSE(action(Command::checkForUpdates)->isEnabled()) << "a window without an updater";
    EXPECT_FALSE(action(Command::checkForUpdates)->isVisible()) << "no feed: not shown";
    EXPECT_TRUE(action(Command::importSlides)->isEnabled()) << "the window connects its slides link sheet";
    // Shared with the hooks: the window refreshes its commands again while the fixture tears it down.
    auto canCheck = std::make_shared<bool>(false);
    auto checks = std::make_shared<int>(0), sheets = std::make_shared<int>(0);
    // The first and third hooks count how often Check for Updates and Import Slides call them. The
    // second decides whether checking is currently possible, and reads canCheck each time it runs.
    commands().setHooks({[checks] { ++*checks; }, [canCheck] { return *canCheck; }, [sheets] { ++*sheets; },
                         [] { return true; }});
    EXPECT_TRUE(action(Command::checkForUpdates)->isVisible()) << "a feed is configured";
    EXPECT_FALSE(action(Command::checkForUpdates)->isEnabled()) << "the updater cannot check yet";
    EXPECT_TRUE(action(Command::importSlides)->isEnabled());
    *canCheck = true;
    // canCheck is read only when the commands refresh, so the item stays disabled until refresh()
    // runs.
    commands().refresh();
    EXPECT_TRUE(action(Command::checkForUpdates)->isEnabled());
    action(Command::checkForUpdates)->trigger();
    action(Command::importSlides)->trigger();
    // Each trigger calls its hook exactly once.
    EXPECT_EQ(*checks, 1);
    EXPECT_EQ(*sheets, 1);
}

}  // namespace
}  // namespace ombry::ui_test
