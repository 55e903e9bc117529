// The main window over a real state: its columns and sizes, what it remembers, the close question, the
// show keys and the program preview.
#include <QApplication>
#include <QLineEdit>
#include <QScreen>
#include <QSplitter>

#include "UiTestSupport.hpp"
#include "Ui/Program/ProgramPreview.hpp"
#include "Ui/Shell/MainWindowRules.hpp"
#include "Ui/Shell/OmbryCommands.hpp"
#include "Engine/Library/Store.hpp"

namespace ombry::ui_test {
namespace {

// Checks the window a first run opens: the three splitter children by object name and in order,
// the preview inside the third one within 50 px of its top, the minimum size and the untitled
// title.
TEST_F(UiTest, OpensWithThreeNamedColumnsAndThePreviewAtTheTopOfTheProgramColumn) {
    auto& w = window();
    auto* split = w.findChild<QSplitter*>("mainSplit");
    ASSERT_TRUE(split);
    ASSERT_EQ(split->count(), 3);
    EXPECT_EQ(split->widget(0)->objectName(), "sidebar");
    EXPECT_EQ(split->widget(1)->objectName(), "board");
    EXPECT_EQ(split->widget(2)->objectName(), "programColumn");
    auto* preview = w.findChild<ui::ProgramPreview*>("programPreview");
    ASSERT_TRUE(preview);
    EXPECT_TRUE(split->widget(2)->isAncestorOf(preview));
    EXPECT_LT(preview->mapTo(split->widget(2), QPoint()).y(), 50) << "under the section caption only";
    EXPECT_EQ(w.minimumSize(), QSize(1120, 600));
    EXPECT_EQ(w.windowTitle(), QString("Untitled \u2014 Ombry"));
    // First run: the screen's available area (at least the minimum), the sidebar 245 wide, the program
    // column max(370, 0.28 × split width).
    const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
    EXPECT_EQ(w.size(), available.size().expandedTo(QSize(1120, 600)));
    const auto sizes = split->sizes();
    EXPECT_EQ(sizes[0], 245);
    // Worked example: a split 1500 wide gives max(370, 420) = 420 for the program column, and one
    // 1200 wide gives max(370, 336) = 370.
    EXPECT_EQ(sizes[2], std::max(370, int(0.28 * split->width())));
    // Saved at once.
    ASSERT_TRUE(preferences->windowFrameText());
    // The saved frame must equal the frame on screen with an empty second part, and it is written
    // on the first show, before any quit.
    EXPECT_EQ(ui::mainwindow::savedFrame(*preferences->windowFrameText()), (ui::mainwindow::SavedFrame{w.frameGeometry(), {}}));
}

// The title names the open project, as the desktop's window list and task switcher show it, and follows
// the project through File ▸ Open, New and Save As.
TEST_F(UiTest, TheTitleNamesTheOpenProject) {
    auto& w = window();
    EXPECT_EQ(w.windowTitle(), QString("Untitled \u2014 Ombry")) << "the project opened at start";
    // Writes a fresh project document into the projects folder and returns its path, so each open
    // answer points at a real file.
    const auto saved = [](const std::string& name) {
        const std::filesystem::path file = Store::projectsDir() / (name + ".ombry");
        Store::saveDoc(ProjectDoc::make(name), file);
        return file;
    };
    // Each File ▸ Open trigger takes the next answer in this order, so the first open loads
    // "Spring Gala 2026" and the second "Encore".
    panels.openAnswers = {saved("Spring Gala 2026"), saved("Encore")};
    ui::OmbryCommands& commands = w.commands();
    // Waits up to 2 s and then returns the title actually shown, so a failed compare reports that
    // title and not just a timeout.
    const auto titled = [&](const QString& title) {
        (void)QTest::qWaitFor([&] { return w.windowTitle() == title; }, 2000);
        return w.windowTitle();
    };
    commands.action(ui::commands::Command::openProject)->trigger();
    EXPECT_EQ(titled("Spring Gala 2026 \u2014 Ombry"), QString("Spring Gala 2026 \u2014 Ombry"));
    commands.action(ui::commands::Command::openProject)->trigger();
    EXPECT_EQ(titled("Encore \u2014 Ombry"), QString("Encore \u2014 Ombry"));
    // Save As goes through the project store without a panel, and the title must follow the new
    // file name.
    app->projects().saveProjectAs(Store::projectsDir() / "Encore (late).ombry");
    EXPECT_EQ(titled("Encore (late) \u2014 Ombry"), QString("Encore (late) \u2014 Ombry"));
    // Both no project and an empty name give the bare application name.
    EXPECT_EQ(ui::mainwindow::windowTitle(std::nullopt), "Ombry") << "no project";
    EXPECT_EQ(ui::mainwindow::windowTitle(std::string()), "Ombry");
}

TEST_F(UiTest, ColumnsKeepTheirLimitsAndTheBoardTakesUpResizes) {
    auto& w = window();
    auto* split = w.split();
    // Dragging the sidebar's divider far to the right stops at 320, far to the left at 180.
    QSplitterHandle* handle = split->handle(1);
    // Presses on the handle 10 px down, moves it by dx and releases there. The splitter clamps the
    // sidebar, so 400 px either way lands on the limits.
    auto drag = [&](int dx) {
        QTest::mousePress(handle, Qt::LeftButton, {}, QPoint(0, 10));
        QTest::mouseMove(handle, QPoint(dx, 10));
        QTest::mouseRelease(handle, Qt::LeftButton, {}, QPoint(dx, 10));
    };
    drag(400);
    EXPECT_EQ(split->sizes()[0], 320);
    drag(-400);
    EXPECT_EQ(split->sizes()[0], 180);
    // Widens the window by 200 after the drags: the program column keeps its width and the board
    // takes all of the 200.
    const int program = split->sizes()[2];
    const int board = split->sizes()[1];
    w.resize(w.width() + 200, w.height());
    turn();
    EXPECT_EQ(split->sizes()[2], program);
    EXPECT_EQ(split->sizes()[1], board + 200);
    // The minimum widths add up to 180 + 476 + 300 = 956, which stays under the window's 1120
    // minimum with room left for the handles.
    EXPECT_EQ(split->widget(0)->minimumWidth(), 180);
    EXPECT_EQ(split->widget(1)->minimumWidth(), 476);
    EXPECT_EQ(split->widget(2)->minimumWidth(), 300);
}

TEST_F(UiTest, ASecondStartRestoresTheSavedGeometryAndSplitAndDropsTheLegacyKeys) {
    // The earlier format holds an origin and a size. It is read once into a 1300 × 800 window, and
    // both legacy keys are removed.
    defaults.set("mainWindowFrame", "{{0, 0}, {1300, 800}}");
    defaults.set("NSSplitView Subview Frames boardProgramSplit", "old");
    {
        auto& w = window();
        EXPECT_EQ(w.size(), QSize(1300, 800)) << "the earlier version's frame is taken once";
        EXPECT_FALSE(defaults.value("mainWindowFrame"));
        EXPECT_FALSE(defaults.value("NSSplitView Subview Frames boardProgramSplit"));
        // The dividers and the size are set, written by saveState, and then the first window is
        // destroyed so a second controller reads them back.
        w.split()->setSizes({200, 700, 398});
        w.resize(1250, 780);
        w.saveState();
        mainWindow.reset();
    }
    // Builds a second controller on the same context. hadSavedSplit is known before showing, and
    // the saved dividers hold through the first show.
    ui::MainWindowController again(context());
    EXPECT_TRUE(again.hadSavedSplit());
    again.showWindow();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&again));
    EXPECT_EQ(again.size(), QSize(1250, 780));
    EXPECT_EQ(again.split()->sizes()[0], 200) << "saved dividers are not moved at the first show";
}

TEST_F(UiTest, ResizingSetsTheProjectNameWidthOnTheNextTurn) {
    auto& w = window();
    // Each width in turn must give its project name width: 1400 → 480, 1157 → 240, 1120 → 200.
    // QTRY_COMPARE allows the next turns of the event loop for it.
    for (auto [width, want] : std::vector<std::pair<int, int>>{{1400, 480}, {1157, 240}, {1120, 200}}) {
        w.resize(width, 800);
        QTRY_COMPARE(app->projectNameWidth(), want);
    }
}

TEST_F(UiTest, ClosingWhileOnAirAsksAndCancelKeepsTheShow) {
    make();
    // make() and a video clip give a show with something to put live. Triggering it and advancing
    // 0.1 s leaves one layer live.
    const MediaItem clip = add(video());
    auto& w = window();
    // Nothing live: no question.
    ASSERT_TRUE(app->trigger(clip, false));
    advance(0.1);
    // Each answer is the index of a button, so 0 is "Cancel". The asked record shows "Quit" at
    // index 1 marked destructive.
    dialogs.answers = {0};  // "Cancel"
    w.close();
    ASSERT_EQ(dialogs.asked.size(), 1u);
    EXPECT_EQ(dialogs.asked[0].message, "Quit Ombry while on air?");
    EXPECT_EQ(dialogs.asked[0].informative, "1 layer is live. Quitting stops all output immediately.");
    EXPECT_EQ(dialogs.asked[0].buttons, QStringList({"Cancel", "Quit"}));
    EXPECT_EQ(dialogs.asked[0].destructive, 1);
    EXPECT_TRUE(w.isVisible());
    EXPECT_TRUE(onAir());
    // Answering "Quit" on the second close hides the window and sets quitConfirmed.
    dialogs.answers = {1};  // "Quit"
    w.close();
    EXPECT_EQ(dialogs.asked.size(), 2u);
    QTRY_VERIFY(!w.isVisible());
    EXPECT_TRUE(w.quitConfirmed);
}

TEST_F(UiTest, ClosingWithNothingOnAirAsksNothing) {
    auto& w = window();
    w.close();
    EXPECT_TRUE(dialogs.asked.empty());
    QTRY_VERIFY(!w.isVisible());
}

TEST_F(UiTest, NumberKeysInTheWindowTakeClipsButNotWhileTyping) {
    make();
    add(image());
    add(video("green"));
    // The number keys follow visibleClips order: 2 takes the second clip and 1 the first, each
    // seen as live after 0.1 s.
    const auto clips = app->visibleClips();
    ASSERT_EQ(clips.size(), 2u);
    const MediaItem& first = clips[0];
    const MediaItem& second = clips[1];
    auto& w = window();
    // The keyboard monitor is installed before the keys are sent, since the keys reach it through
    // the window handle or the focused widget.
    app->installKeyboardMonitor();
    w.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&w));
    QTest::keyClick(w.windowHandle(), Qt::Key_2);
    advance(0.1);
    ASSERT_TRUE(onAir());
    EXPECT_EQ(onAir()->mediaId, second.id);
    QTest::keyClick(w.windowHandle(), Qt::Key_1);
    advance(0.1);
    ASSERT_TRUE(onAir());
    EXPECT_EQ(onAir()->mediaId, first.id);
    // A key sent straight to the focused control (a button, a card …) is taken too.
    ASSERT_TRUE(QApplication::focusWidget());
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_2);
    advance(0.1);
    EXPECT_EQ(onAir()->mediaId, second.id);

    // A line edit with focus takes the typed "1" as text, and the live clip stays the second one.
    auto* field = new QLineEdit(w.board());
    field->show();
    field->setFocus();
    QTRY_VERIFY(field->hasFocus());
    QTest::keyClick(w.windowHandle(), Qt::Key_1);
    advance(0.1);
    EXPECT_EQ(field->text(), "1");
    EXPECT_EQ(onAir()->mediaId, second.id);
}

// uiVisible follows the window's minimised state both ways, waited for with QTRY_VERIFY.
TEST_F(UiTest, MinimisingTheWindowStopsTheMeters) {
    auto& w = window();
    EXPECT_TRUE(app->uiVisible());
    w.showMinimized();
    QTRY_VERIFY(!app->uiVisible());
    w.showNormal();
    QTRY_VERIFY(app->uiVisible());
}

TEST_F(UiTest, PreviewReadsOutTheSourceAgainstTheStageAndReshapesLater) {
    make();
    const MediaItem clip = add(video());
    // 1280 × 720 at 29.97 fps against the 1920 × 1080 stage: the source read-out rounds the rate
    // to 30p and its size tone is yellow.
    app->library.setMeta(clip.id, [](MediaItem& m) {
        m.width = 1280;
        m.height = 720;
        m.fps = 29.97;
    });
    auto& w = window();
    auto* preview = w.findChild<ui::ProgramPreview*>("programPreview");
    ASSERT_TRUE(preview);
    EXPECT_EQ(preview->outputText(), "OUT 1920x1080 \u00B7 60p");
    EXPECT_FALSE(preview->source());
    EXPECT_EQ(preview->picture()->accessibleName(), "Program preview");
    EXPECT_EQ(preview->picture()->accessibleDescription(), "No source");

    ASSERT_TRUE(app->trigger(clip, false));
    turn();
    ASSERT_TRUE(preview->source());
    EXPECT_EQ(preview->source()->text(), "SRC 1280x720 \u00B7 30p");
    EXPECT_EQ(preview->source()->sizeTone, ui::preview::Tone::yellow);
    EXPECT_EQ(preview->picture()->accessibleDescription(), QString::fromStdString(clip.name));
    const auto& badges = preview->badges();
    ASSERT_EQ(badges.size(), 4u);
    EXPECT_TRUE(std::any_of(badges.begin(), badges.end(), [](auto& b) { return b.id == LayerId::media && b.live; }));

    // The first reshape after showing happens within 0.5 s and gives the stage's 16:9.
    q.advance(0.5);  // the first reshape after showing: the stage's own 16:9
    EXPECT_DOUBLE_EQ(preview->previewAspect(), 1920.0 / 1080.0);
    // The stage turns portrait (1080 × 1920), so the read-out changes on the next turn and the
    // size tone becomes orange.
    app->program.setStage([](StageConfig& s) {
        s.width = 1080;
        s.height = 1920;
    });
    turn();
    EXPECT_EQ(preview->outputText(), "OUT 1080x1920 \u00B7 60p") << "the read-out follows at once";
    EXPECT_EQ(preview->source()->sizeTone, ui::preview::Tone::orange);
    // 0.39 s is still under the 0.4 s delay, and the extra 0.02 s (0.41 in all) passes it, so the
    // aspect becomes 1080/1920.
    q.advance(0.39);
    EXPECT_DOUBLE_EQ(preview->previewAspect(), 1920.0 / 1080.0) << "the shape waits 0.4 s";
    q.advance(0.02);
    EXPECT_DOUBLE_EQ(preview->previewAspect(), 1080.0 / 1920.0);
    // Taller than wide now: the picture keeps the stage's shape inside the preview.
    const QRect r = preview->pictureRect();
    // The 0.02 tolerance allows for whole-pixel rounding of the picture rectangle.
    EXPECT_NEAR(double(r.width()) / r.height(), 1080.0 / 1920.0, 0.02);
}

}  // namespace
}  // namespace ombry::ui_test
