// The board in the real main window on a private X server: a project of 30 clips in three playlists,
// a screenshot for the developer to look at, and a real drag of a card into another section.
#include <QContextMenuEvent>
#include <QCursor>
#include <QDir>
#include <QMenu>
#include <QScreen>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QTimer>
#include <QWindow>

#include <cstdlib>

#include "UiTestSupport.hpp"
#include "Engine/Library/Store.hpp"
#include "support/TestEnv.hpp"
#include "Ui/Board/MediaCard.hpp"
#include "Ui/Board/PlaylistBoardView.hpp"
#include "Ui/Board/PlaylistSection.hpp"
#include "Ui/Shell/RootChromeView.hpp"
#include "Ui/Widgets/Theme.hpp"

namespace ombry::ui_test {
namespace {

class BoardWindowTest : public UiTest {
protected:
    std::vector<Group> playlists;
    std::vector<MediaItem> clips;

    void project() {
        // The look the application runs with.
        ui::theme::apply(*qApp);
        make();
        const char* colours[] = {"red", "green", "blue", "yellow", "white", "cyan", "magenta", "orange", "purple", "gray"};
        for (int g = 0; g < 3; ++g) {
            std::vector<std::string> ids;
            for (int i = 0; i < 10; ++i) {
                MediaItem m = add(i == 4 ? image() : i == 7 ? audio() : video(colours[(g * 3 + i) % 10]));
                app->library.setMeta(m.id, [&](MediaItem& x) { x.name = "Scene " + std::to_string(g * 10 + i + 1); });
                clips.push_back(*app->library.item(m.id));
                ids.push_back(m.id);
            }
            Group p = playlist(ids, [&](Group& x) {
                x.name = std::vector<std::string>{"Opening", "Main Show", "Encore"}[std::size_t(g)];
                x.color = std::vector<std::string>{"#e5484d", "#3e63dd", "#30a46c"}[std::size_t(g)];
                if (g == 1) {
                    x.advanceSeconds = 10;
                    x.loopPlaylist = true;
                }
            });
            playlists.push_back(p);
        }
    }
    ui::PlaylistBoardView* board() { return window().findChild<ui::PlaylistBoardView*>("board"); }
    // Numbered frames of one colour for an image-sequence encode; the paths written.
    static std::vector<std::string> countdown(int n) {
        const auto dir = test::tempDir("seq");
        std::filesystem::create_directories(Store::mediaIncomingDir());
        std::vector<std::string> frames;
        for (int i = 1; i <= n; ++i) {
            QImage frame(64, 36, QImage::Format_ARGB32);
            frame.fill(QColor(40, 160, 220));
            const auto to = dir / ("count_" + std::to_string(1000 + i) + ".png");
            if (frame.save(QString::fromStdString(to.string()), "PNG")) frames.push_back(to.string());
        }
        return frames;
    }
    static std::string shotPath(const char* name) {
        const char* dir = std::getenv("OMBRY_SCREENSHOTS");
        return (dir ? std::string(dir) : QDir::currentPath().toStdString()) + "/" + name;
    }
};

TEST_F(BoardWindowTest, TheBoardInTheMainWindowAndARealDragBetweenSections) {
    project();
    auto& w = window();
    ui::PlaylistBoardView* b = board();
    ASSERT_TRUE(b);
    turn();
    ASSERT_EQ(b->sections().size(), 4u);  // three playlists and Unsorted
    // Something live, something selected, something missing, for the picture.
    ui::MediaCard* first = b->section(playlists[0].id)->cards().at(0);
    QTest::mouseClick(first, Qt::LeftButton, Qt::NoModifier, QPoint(30, 30));
    turn();
    app->setSelectedIds({clips[2].id, clips[3].id});
    app->library.markOffline(clips[5].id);
    QTRY_VERIFY(b->section(playlists[0].id)->cards().at(5)->isOffline());
    QTest::qWait(50);  // let the X server draw (a screenshot, not a check)
    const QImage shot = w.screen()->grabWindow(w.winId()).toImage();
    ASSERT_FALSE(shot.isNull());
    EXPECT_TRUE(shot.save(QString::fromStdString(shotPath("board-window.png"))));
    app->setSelectedIds({});

    // A real drag: press on a card of "Opening", move it over "Main Show" and release between its first two
    // cards. The drag runs its own loop, so the moves are posted before it starts.
    ui::PlaylistSection* target = b->section(playlists[1].id);
    ui::MediaCard* dragged = b->section(playlists[0].id)->cards().at(1);
    ui::MediaCard* before = target->cards().at(1);
    const QPoint drop = before->mapTo(&w, QPoint(12, 40));
    const std::string id = dragged->id();
    bool released = false;
    QTimer::singleShot(100, &w, [&] {
        QTest::mouseMove(&w, drop + QPoint(0, -3));
        QTimer::singleShot(100, &w, [&] {
            QTest::mouseMove(&w, drop);
            QTimer::singleShot(100, &w, [&] {
                QTest::mouseRelease(&w, Qt::LeftButton, Qt::NoModifier, drop);
                released = true;
            });
        });
    });
    // The press and the first move go to the card, which starts the drag; the posted moves and the release
    // reach the drag through the application's event filter while it runs.
    pointer.pressed = Qt::LeftButton;
    QTest::mousePress(dragged, Qt::LeftButton, Qt::NoModifier, QPoint(40, 40));
    QTest::mouseMove(dragged, QPoint(72, 44));  // returns when the drag has ended
    pointer.pressed = Qt::NoButton;
    QTRY_VERIFY(released);
    const auto inTarget = [&] { return board::findGroup(app->library, playlists[1].id)->mediaIds; };
    QTRY_COMPARE(inTarget().size(), std::size_t(11));
    EXPECT_EQ(inTarget().at(1), id);
    EXPECT_EQ(board::findGroup(app->library, playlists[0].id)->mediaIds.size(), 9u);
}

TEST_F(BoardWindowTest, AnOpenCardMenuOverTheBoardWithTheIncomingBandOfAnEncode) {
    project();
    auto& w = window();
    ui::PlaylistBoardView* b = board();
    ASSERT_TRUE(b);
    const std::vector<std::string> frames = countdown(240);
    ASSERT_EQ(frames.size(), 240u);
    // The encode's reports reach the state through its main queue, which this test does not run: the band
    // stays as the encode started.
    app->importSequence(frames, "Countdown", playlists[0].id, 24);
    turn();
    ASSERT_TRUE(app->sequenceEncode());
    app->setSelectedIds({clips[1].id, clips[2].id, clips[3].id});
    turn();
    ui::MediaCard* card = b->section(playlists[0].id)->cards().at(2);
    QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(60, 40), card->mapToGlobal(QPoint(60, 40)));
    QApplication::sendEvent(card, &event);
    QTRY_VERIFY(b->cardMenu() && b->cardMenu()->isVisible());
    QMenu* addTo = b->cardMenu()->findChild<QMenu*>("addToPlaylist");
    ASSERT_TRUE(addTo);
    EXPECT_EQ(addTo->menuAction()->iconText(), "Add 3 Clips to Playlist");
    QTest::qWait(100);  // let the X server draw (a screenshot, not a check)
    const QImage shot = w.screen()->grabWindow(0).toImage();
    ASSERT_FALSE(shot.isNull());
    EXPECT_TRUE(shot.save(QString::fromStdString(shotPath("board-menu-incoming.png"))));
    b->cardMenu()->close();

    // The playback tip of "Main Show" (an interval and a loop set), from its header button.
    QTest::mouseClick(b->section(playlists[1].id)->playbackButton(), Qt::LeftButton);
    QTRY_VERIFY(b->playbackTip() && b->playbackTip()->isVisible());
    QTest::qWait(100);  // let the X server draw (a screenshot, not a check)
    const QImage tipShot = w.screen()->grabWindow(0).toImage();
    EXPECT_TRUE(tipShot.save(QString::fromStdString(shotPath("board-playback-tip.png"))));
    b->playbackTip()->close();
    ASSERT_TRUE(q.waitUntil([&] { return !app->sequenceEncode(); }, 60.0));
}

// The pointer rests on a card of "Main Show" (moved there through the X server) while an encode's band
// comes and goes above the sections and a banner is raised: the same card stays under the pointer, and a
// real click there takes it.
TEST_F(BoardWindowTest, TheCardUnderARestingPointerStaysThroughABannerAndTheEndOfAnEncode) {
    project();
    auto& w = window();
    ui::PlaylistBoardView* b = board();
    ASSERT_TRUE(b);
    turn();
    ui::MediaCard* target = b->section(playlists[1].id)->cards().at(6);
    b->ensureWidgetVisible(target, 0, 60);
    turn();
    const QPoint at = target->mapToGlobal(QPoint(60, 50));
    pointer.position = at;
    ASSERT_EQ(std::system(("xdotool mousemove " + std::to_string(at.x()) + " " + std::to_string(at.y())).c_str()), 0);
    QTRY_COMPARE(QCursor::pos(), at);
    const auto under = [&]() -> std::string {
        for (QWidget* x = QApplication::widgetAt(at); x; x = x->parentWidget())
            if (auto* c = qobject_cast<ui::MediaCard*>(x)) return c->id();
        return {};
    };
    ASSERT_EQ(under(), target->id());

    const std::vector<std::string> frames = countdown(48);
    ASSERT_EQ(frames.size(), 48u);
    app->importSequence(frames, "Countdown", playlists[0].id, 24);
    turn();
    ASSERT_TRUE(app->sequenceEncode());
    EXPECT_EQ(under(), target->id()) << "the band appeared";
    // An issue comes up as a banner.
    IssueLog::shared().report(IssueCode::mediaMissing, "Opening Titles.mov");
    turn();
    ASSERT_FALSE(w.chrome()->bannerIds().empty());
    EXPECT_EQ(under(), target->id()) << "a banner came up";
    ASSERT_TRUE(q.waitUntil([&] { return !app->sequenceEncode(); }, 60.0)) << "the encode never finished";
    turn();
    EXPECT_EQ(under(), target->id()) << "the band went";
    QTest::qWait(100);  // let the X server draw (a screenshot, not a check)
    EXPECT_TRUE(w.screen()->grabWindow(w.winId()).toImage().save(QString::fromStdString(shotPath("board-anchor.png"))));

    ASSERT_EQ(std::system("xdotool click 1"), 0);
    QTRY_VERIFY(onAir().has_value());
    EXPECT_EQ(onAir()->mediaId, target->id());
}

// Three banners over the board's foot, the window on a laptop's screen: the board scrolled to its end
// keeps room below the last section for them, so the last row of cards shows clear of them, and a real click
// on the card that lay under them takes it. The banners stay over the board column, off the sidebar's
// output rows and the program column.
TEST_F(BoardWindowTest, TheCardsUnderTheBannerStackScrollClearAndTakeAClick) {
    project();
    auto& w = window();
    w.resize(1366, 700);
    turn();
    ui::PlaylistBoardView* b = board();
    ASSERT_TRUE(b);
    for (const char* file : {"Opening Titles.mov", "Sponsor Loop.mov", "Walk-in Music.wav"})
        IssueLog::shared().report(IssueCode::mediaMissing, std::string(file));
    turn();
    ASSERT_EQ(w.chrome()->bannerIds().size(), 3u);
    const auto inWindow = [&](const QWidget* x) { return QRect(x->mapTo(&w, QPoint(0, 0)), x->size()); };
    QRect stack;
    for (auto* banner : w.chrome()->findChildren<QWidget*>("issueBanner")) stack |= inWindow(banner);
    const QRect column = inWindow(w.board());
    EXPECT_GE(stack.left(), column.left()) << "over the sidebar";
    EXPECT_LE(stack.right(), column.right()) << "over the program column";

    // The board's scroll bar dragged down to its end with the pointer (the wheel of the test's pointer
    // reaches no window without a window manager).
    QScrollBar* bar = b->verticalScrollBar();
    QStyleOptionSlider option;
    option.initFrom(bar);
    option.subControls = QStyle::SC_All;
    option.orientation = Qt::Vertical;
    option.minimum = bar->minimum();
    option.maximum = bar->maximum();
    option.sliderPosition = option.sliderValue = bar->value();
    option.singleStep = bar->singleStep();
    option.pageStep = bar->pageStep();
    const QRect handle = bar->style()->subControlRect(QStyle::CC_ScrollBar, &option, QStyle::SC_ScrollBarSlider, bar);
    const QPoint grab = bar->mapToGlobal(handle.center()), end = bar->mapToGlobal(QPoint(handle.center().x(), bar->height() + 300));
    ASSERT_EQ(std::system(("xdotool mousemove --sync " + std::to_string(grab.x()) + " " + std::to_string(grab.y()) +
                           " mousedown 1 mousemove --sync " + std::to_string(end.x()) + " " + std::to_string(end.y()) +
                           " mouseup 1")
                              .c_str()),
              0);
    QTRY_VERIFY2(b->verticalScrollBar()->maximum() > 0 && b->verticalScrollBar()->value() == b->verticalScrollBar()->maximum(),
                 qPrintable(QStringLiteral("scrolled to %1 of %2, the board %3 high, its scroll bar's handle grabbed at %4,%5")
                                .arg(b->verticalScrollBar()->value())
                                .arg(b->verticalScrollBar()->maximum())
                                .arg(b->height())
                                .arg(grab.x())
                                .arg(grab.y())));
    turn();
    // The last row's card nearest the middle of the banners: the one they covered.
    const auto& cards = b->section(playlists[2].id)->cards();
    ui::MediaCard* target = nullptr;
    for (ui::MediaCard* c : cards) {
        const QRect r = inWindow(c);
        if (!target || r.top() > inWindow(target).top() ||
            (r.top() == inWindow(target).top() &&
             std::abs(r.center().x() - stack.center().x()) < std::abs(inWindow(target).center().x() - stack.center().x())))
            target = c;
    }
    ASSERT_TRUE(target);
    EXPECT_FALSE(inWindow(target).intersects(stack)) << "the last row stays under the banners";
    ASSERT_TRUE(inWindow(b->viewport()).contains(inWindow(target).center())) << "the last row is out of view";
    QTest::qWait(100);  // let the X server draw (a screenshot, not a check)
    EXPECT_TRUE(w.screen()->grabWindow(w.winId()).toImage().save(QString::fromStdString(shotPath("board-banners.png"))));
    const QPoint at = target->mapToGlobal(target->rect().center());
    ASSERT_EQ(std::system(("xdotool mousemove --sync " + std::to_string(at.x()) + " " + std::to_string(at.y()) + " click 1").c_str()), 0);
    QTRY_VERIFY(onAir().has_value());
    EXPECT_EQ(onAir()->mediaId, target->id());
}

}  // namespace
}  // namespace ombry::ui_test
