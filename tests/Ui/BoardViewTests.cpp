// The playlist board over a real state: takes, selection clicks, the marquee, drops of cards and files,
// hover preparation, the empty board, the header, and thumbnails that arrive from the worker.
#include <QAccessible>
#include <QButtonGroup>
#include <QImage>
#include <QLabel>
#include <QMimeData>
#include <QSignalSpy>
#include <QScrollBar>
#include <QSlider>
#include <QToolButton>
#include <QUrl>

#include <fstream>
#include <limits>

#include "UiTestSupport.hpp"
#include "Ui/Board/DragAutoScroller.hpp"
#include "Ui/Board/IncomingSection.hpp"
#include "Ui/Board/MediaCard.hpp"
#include "Ui/Board/PlaylistBoardView.hpp"
#include "Ui/Board/PlaylistSection.hpp"
#include "Ui/Board/ThumbnailLoader.hpp"
#include "Engine/Cloud/FakeInbox.hpp"
#include "Engine/Library/Store.hpp"
#include "support/TestEnv.hpp"

namespace ombry::ui_test {
namespace {

// Fixture for the board over a real application state. The board stays null until show() runs, so
// every test calls build(), or make() and then show(), before it touches the board;
// BoardAnchorTest builds its own taller board instead.
class BoardViewTest : public UiTest {
protected:
    // Held here, not by a window, so TearDown controls when it is destroyed.
    std::unique_ptr<ui::PlaylistBoardView> board;
    // Clips in the order they were added. Tests index into it, so the playlists build() makes
    // depend on that order.
    std::vector<MediaItem> clips;
    // The playlists build() creates: p holds clips 0–2 and q clips 3–4. BoardAnchorTest reuses
    // them for 3 and 12 clips.
    Group p, q;

    void TearDown() override {
        // The board is destroyed before the base fixture's teardown runs, because it was built
        // from context() and must not outlive it.
        board.reset();
        UiTest::TearDown();
    }
    // Clips 0–2 in P, 3–4 in Q, 5 unsorted.
    void build() {
        make();
        // Six clips in six colours. The sixth is put in no playlist, so it becomes the only card
        // of the unsorted section.
        for (const char* c : {"red", "green", "blue", "yellow", "white", "black"}) clips.push_back(add(video(c)));
        p = playlist({clips[0].id, clips[1].id, clips[2].id});
        q = playlist({clips[3].id, clips[4].id});
        // Shown after the library and playlists exist, so the first layout already has P, Q and
        // unsorted.
        show();
    }
    void show() {
        board = std::make_unique<ui::PlaylistBoardView>(context());
        // 900 wide keeps the header wide (the header test finds it narrow at 480) and fits three
        // medium cards in a row, which the marquee test asserts.
        board->resize(900, 800);
        board->show();
        // Tests read geometry through mapTo and mapToGlobal, which is only meaningful once the
        // window is exposed.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(board.get()));
        turn();
    }
    ui::PlaylistSection* section(const std::string& id) { return board->section(id); }
    ui::MediaCard* card(const std::string& id) {
        // Sections are searched in board order and the first card with that id is returned. Null
        // means no section shows it, and click() asserts on that.
        for (auto* s : board->sections())
            if (auto* c = s->card(id)) return c;
        return nullptr;
    }
    void click(const std::string& id, Qt::KeyboardModifiers held = Qt::NoModifier) {
        // Modifiers go through the pointer seam, not the event, which always carries NoModifier.
        // The board's Ctrl, Shift and Alt handling therefore comes from pointer.held. It is reset
        // afterwards so later clicks are plain.
        pointer.held = held;
        ui::MediaCard* c = card(id);
        ASSERT_TRUE(c) << id;
        // (20, 20) lies well inside a 208-wide card.
        QTest::mouseClick(c, Qt::LeftButton, Qt::NoModifier, QPoint(20, 20));
        pointer.held = Qt::NoModifier;
        turn();
    }
    // Reads the stored order from the library, not from the widgets, so drop tests check what was
    // saved.
    std::vector<std::string> groupIds(const std::string& id) { return board::findGroup(app->library, id)->mediaIds; }
    // A drag entering, moving over and dropping on a section at a point of its own.
    void dropOn(QWidget* s, QPoint at, QMimeData* data) {
        // Enter, move and drop all use the same point, as a real drag would. Both actions are
        // offered, and the move must settle on Copy.
        QDragEnterEvent enter(at, Qt::CopyAction | Qt::MoveAction, data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(s, &enter);
        EXPECT_TRUE(enter.isAccepted());
        QDragMoveEvent move(at, Qt::CopyAction | Qt::MoveAction, data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(s, &move);
        // Copy is expected whether or not Alt is held. Whether the clip moves or is copied is
        // decided from the seam's modifiers at the drop, as
        // ADraggedCardMovesToTheDropGapAndAltCopiesIt shows.
        EXPECT_EQ(move.dropAction(), Qt::CopyAction);
        QDropEvent drop(QPointF(at), Qt::CopyAction | Qt::MoveAction, data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(s, &drop);
        turn();
    }
    QPoint leftHalfOf(ui::PlaylistSection* s, const std::string& id) {
        // (10, 10) is left of the card's middle x (104 for a 208-wide card), so the gap chosen is
        // the one just before that card.
        return card(id)->mapTo(s, QPoint(10, 10));
    }
};

TEST_F(BoardViewTest, ShowsSectionsOfCardsUnderItsHeader) {
    build();
    // Without a sidebar selection the title covers all playlists. The subtitle counts 2 playlists
    // and all 6 clips, including the unsorted one.
    EXPECT_EQ(board->findChild<QLabel*>("boardTitle")->text(), "All Playlists");
    EXPECT_EQ(board->findChild<QLabel*>("boardSubtitle")->text(), QString::fromUtf8("2 playlists \u00B7 6 media"));
    // P, Q and unsorted, in that order. The unsorted section is last and holds only clip 5.
    ASSERT_EQ(board->sections().size(), 3u);
    EXPECT_EQ(board->sections()[0]->cards().size(), 3u);
    EXPECT_EQ(board->sections()[1]->findChild<QLabel*>("sectionCount")->text(), "2 items");
    EXPECT_EQ(board->sections()[2]->section().id, "unsorted");
    EXPECT_EQ(board->sections()[2]->cards().at(0)->id(), clips[5].id);
    EXPECT_FALSE(board->findChild<QWidget*>("emptyBoard")->isVisible());
    // Medium tiles: 208 wide, a 208×117 picture box; a tile-size change resizes every card at once.
    EXPECT_EQ(card(clips[0].id)->width(), 208);
    // The picture box keeps 16:9: 208 × 117, and at large size 272 × 153.
    EXPECT_EQ(card(clips[0].id)->thumbnailRect().size(), QSize(208, 117));
    preferences->setTileSize(ui::TileSize::large);
    turn();
    EXPECT_EQ(card(clips[0].id)->thumbnailRect().size(), QSize(272, 153));
    // Cards are kept by id across refreshes.
    ui::MediaCard* before = card(clips[1].id);
    // Renaming through the library must update the existing card in place. The pointer comparison
    // below fails if the card is rebuilt.
    app->library.setMeta(clips[1].id, [](MediaItem& m) { m.name = "Renamed"; });
    turn();
    EXPECT_EQ(card(clips[1].id), before);
    EXPECT_EQ(before->item().name, "Renamed");
}

TEST_F(BoardViewTest, AClickTakesAClipLiveAndASecondClickTakesItOff) {
    build();
    click(clips[0].id);
    ASSERT_TRUE(onAir());
    EXPECT_EQ(onAir()->mediaId, clips[0].id);
    EXPECT_TRUE(card(clips[0].id)->isLive());
    EXPECT_EQ(card(clips[0].id)->toolTip(), "Click to take off air");
    // The interface is queried once and read again after the second click. Its value follows the
    // card's state: "Live" while on air, then the card's detail.
    QAccessibleInterface* a = QAccessible::queryAccessibleInterface(card(clips[0].id));
    ASSERT_TRUE(a);
    EXPECT_EQ(a->text(QAccessible::Value), "Live");
    EXPECT_EQ(a->role(), QAccessible::Button);
    click(clips[0].id);
    EXPECT_FALSE(onAir());
    EXPECT_FALSE(card(clips[0].id)->isLive());
    EXPECT_EQ(a->text(QAccessible::Value), card(clips[0].id)->detail());
}

TEST_F(BoardViewTest, CtrlTogglesShiftExtendsAndAPlainClickClearsAndTakes) {
    build();
    // Ctrl-clicks only select and never take a clip live, so onAir stays empty.
    click(clips[0].id, Qt::ControlModifier);
    click(clips[2].id, Qt::ControlModifier);
    EXPECT_EQ(app->selectedIds(), (std::set<std::string>{clips[0].id, clips[2].id}));
    EXPECT_FALSE(onAir());
    // With both Ctrl and Shift held, the Ctrl toggle applies: clip 2 leaves the selection and the
    // set becomes {clip 0}.
    click(clips[2].id, Qt::ControlModifier | Qt::ShiftModifier);  // Ctrl wins: toggled off, not extended
    EXPECT_EQ(app->selectedIds(), (std::set<std::string>{clips[0].id}));
    // Trace: Ctrl on clip 0 toggles it off, leaving {}. Ctrl on clip 1 gives {1} and makes it the
    // anchor. Shift on clip 3 extends from the anchor in board order across P and Q, giving {1, 2,
    // 3}.
    click(clips[0].id, Qt::ControlModifier);
    click(clips[1].id, Qt::ControlModifier);
    click(clips[3].id, Qt::ShiftModifier);
    EXPECT_EQ(app->selectedIds(), (std::set<std::string>{clips[1].id, clips[2].id, clips[3].id}));
    EXPECT_TRUE(card(clips[2].id)->isSelected());
    EXPECT_FALSE(onAir());
    // Alt counts as a plain click. It clears the selection and anchor and takes clip 4 live. The
    // selection may then be empty or just clip 4.
    click(clips[4].id, Qt::AltModifier);  // Alt is a plain click
    EXPECT_TRUE(app->selectedIds().empty() || app->selectedIds() == std::set<std::string>{clips[4].id});
    EXPECT_FALSE(app->selectedIds().count(clips[1].id));
    EXPECT_FALSE(app->selectionAnchorId());
    ASSERT_TRUE(onAir());
    EXPECT_EQ(onAir()->mediaId, clips[4].id);
}

TEST_F(BoardViewTest, AMarqueeSelectsTheCardsItTouchesAndShrinkingItDeselects) {
    build();
    QWidget* content = board->content();
    // Card rectangles are computed in content coordinates, because the marquee events are sent to
    // the content widget.
    const QRect first(card(clips[0].id)->mapTo(content, QPoint(0, 0)), card(clips[0].id)->size());
    const QRect third(card(clips[2].id)->mapTo(content, QPoint(0, 0)), card(clips[2].id)->size());
    ASSERT_EQ(first.top(), third.top()) << "three cards in a row";
    // A selection held before the press. The marquee without Shift replaces it, so clip 5 is gone
    // after the drag.
    app->setSelectedIds({clips[5].id});
    // 8 pt left of the first card is empty board, so the press starts a marquee rather than a card
    // press.
    const QPoint start(first.left() - 8, first.top() + 20);  // empty space left of the first card
    QTest::mousePress(content, Qt::LeftButton, Qt::NoModifier, start);
    // A move of (2, 1) is about 2.2 pt, under the 4 pt threshold, so no marquee exists yet.
    QTest::mouseMove(content, start + QPoint(2, 1));  // under 4 pt: no marquee yet
    EXPECT_FALSE(board->marquee());
    // The box now reaches 30 pt into the third card, so all three cards of the row touch it.
    QTest::mouseMove(content, QPoint(third.left() + 30, first.top() + 40));
    ASSERT_TRUE(board->marquee());
    EXPECT_EQ(app->selectedIds(), (std::set<std::string>{clips[0].id, clips[1].id, clips[2].id}));
    // Shrinking the box while dragging re-evaluates the selection: only the first card still
    // touches it.
    QTest::mouseMove(content, QPoint(first.right() + 4, first.top() + 40));
    EXPECT_EQ(app->selectedIds(), (std::set<std::string>{clips[0].id}));
    QTest::mouseRelease(content, Qt::LeftButton, Qt::NoModifier, QPoint(first.right() + 4, first.top() + 40));
    EXPECT_FALSE(board->marquee());
    EXPECT_EQ(app->selectedIds(), (std::set<std::string>{clips[0].id}));
    // Releasing the marquee leaves no auto-scroll running.
    EXPECT_FALSE(board->autoScroller().running());

    // With Shift held at the start the marquee adds to what was selected.
    pointer.held = Qt::ShiftModifier;
    QTest::mousePress(content, Qt::LeftButton, Qt::NoModifier, start);
    pointer.held = Qt::NoModifier;
    // 10 pt straight down passes the threshold, so the marquee starts on this move.
    QTest::mouseMove(content, start + QPoint(0, 10));
    QTest::mouseMove(content, QPoint(third.left() + 30, first.top() + 40));
    pointer.held = Qt::ShiftModifier;
    QTest::mouseMove(content, QPoint(third.left() + 31, first.top() + 40));
    pointer.held = Qt::NoModifier;
    QTest::mouseRelease(content, Qt::LeftButton, Qt::NoModifier, QPoint(third.left() + 31, first.top() + 40));
    EXPECT_EQ(app->selectedIds(), (std::set<std::string>{clips[0].id, clips[1].id, clips[2].id}));
}

// A marquee dragged perfectly straight across a row has no height and still selects the cards it crosses.
TEST_F(BoardViewTest, AMarqueeDrawnStraightAcrossSelectsTheCardsItCrosses) {
    build();
    QWidget* content = board->content();
    const QRect first(card(clips[0].id)->mapTo(content, QPoint(0, 0)), card(clips[0].id)->size());
    const QRect second(card(clips[1].id)->mapTo(content, QPoint(0, 0)), card(clips[1].id)->size());
    const QPoint start(first.left() - 8, first.top() + 20);
    QTest::mousePress(content, Qt::LeftButton, Qt::NoModifier, start);
    // A 6 pt move with no vertical change passes the threshold and gives a marquee of zero height.
    QTest::mouseMove(content, start + QPoint(6, 0));
    QTest::mouseMove(content, QPoint(second.left() + 30, start.y()));
    ASSERT_TRUE(board->marquee());
    EXPECT_EQ(board->marquee()->height(), 0);
    EXPECT_EQ(app->selectedIds(), (std::set<std::string>{clips[0].id, clips[1].id}));
    QTest::mouseRelease(content, Qt::LeftButton, Qt::NoModifier, QPoint(second.left() + 30, start.y()));
    EXPECT_EQ(app->selectedIds(), (std::set<std::string>{clips[0].id, clips[1].id}));
}

TEST_F(BoardViewTest, AClickOnEmptyBoardSpaceClearsTheSelectionButNotBelowTheContent) {
    build();
    QWidget* content = board->content();
    app->setSelectedIds({clips[0].id});
    // P's bottom-left, taken in the boardSections widget's coordinates, is mapped into content.
    // The (10, 11) offset puts the click in the space between P and Q.
    const QPoint gap = section(p.id)->geometry().bottomLeft();
    QTest::mouseClick(content, Qt::LeftButton, Qt::NoModifier,
                      board->findChild<QWidget*>("boardSections")->mapTo(content, gap) + QPoint(10, 11));
    EXPECT_TRUE(app->selectedIds().empty());
    EXPECT_FALSE(app->selectionAnchorId());
    app->setSelectedIds({clips[0].id});
    // 5 pt above the content's bottom lies below the last section, and a click there keeps the
    // selection.
    QTest::mouseClick(content, Qt::LeftButton, Qt::NoModifier, QPoint(10, content->height() - 5));
    EXPECT_EQ(app->selectedIds(), (std::set<std::string>{clips[0].id}));
}

TEST_F(BoardViewTest, ADraggedCardMovesToTheDropGapAndAltCopiesIt) {
    build();
    ui::PlaylistSection* target = section(q.id);
    // Before Q's second card.
    {
        std::unique_ptr<QMimeData> data(ui::PlaylistSection::dragData(clips[0].id));
        // Dropping clip 0 on the left half of clip 4 gives index 1 in Q: [3, 0, 4]. Without Alt
        // the clip is moved, so P loses it.
        dropOn(target, leftHalfOf(target, clips[4].id), data.get());
    }
    EXPECT_EQ(groupIds(q.id), (std::vector<std::string>{clips[3].id, clips[0].id, clips[4].id}));
    EXPECT_EQ(groupIds(p.id), (std::vector<std::string>{clips[1].id, clips[2].id}));
    // After the drop the section no longer shows an insertion point.
    EXPECT_FALSE(target->insertionIndex());
    // Alt at the drop copies: the original stays in P.
    pointer.held = Qt::AltModifier;
    {
        std::unique_ptr<QMimeData> data(ui::PlaylistSection::dragData(clips[1].id));
        // The left half of clip 3 is index 0, so the copy goes first and Q grows to four.
        dropOn(section(q.id), leftHalfOf(section(q.id), clips[3].id), data.get());
    }
    pointer.held = Qt::NoModifier;
    const auto ids = groupIds(q.id);
    ASSERT_EQ(ids.size(), 4u);
    EXPECT_NE(ids[0], clips[1].id);
    EXPECT_EQ(app->library.item(ids[0])->name, clips[1].name);
    EXPECT_EQ(groupIds(p.id), (std::vector<std::string>{clips[1].id, clips[2].id}));
}

// The drop lands at the gap under the pointer when it is released, whatever gap the drag entered or last
// moved over (the board may have scrolled under a resting pointer since).
TEST_F(BoardViewTest, ADropLandsAtItsOwnGapNotAtTheLastMoveOrTheStart) {
    build();
    ui::PlaylistSection* target = section(p.id);
    std::unique_ptr<QMimeData> data(ui::PlaylistSection::dragData(clips[4].id));
    const QPoint start = leftHalfOf(target, clips[0].id), moved = leftHalfOf(target, clips[1].id),
                 released = leftHalfOf(target, clips[2].id);
    // Enter at clip 0 (index 0) and move at clip 1 (index 1), but drop at clip 2. The drop
    // position alone decides the result: index 2 gives [0, 1, 4, 2].
    QDragEnterEvent enter(start, Qt::CopyAction, data.get(), Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &enter);
    QDragMoveEvent move(moved, Qt::CopyAction, data.get(), Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &move);
    ASSERT_EQ(target->insertionIndex(), 1);
    QDropEvent drop(QPointF(released), Qt::CopyAction, data.get(), Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &drop);
    turn();
    EXPECT_EQ(groupIds(p.id), (std::vector<std::string>{clips[0].id, clips[1].id, clips[4].id, clips[2].id}));
}

TEST_F(BoardViewTest, ADragShowsTheInsertionLineAndLeavingHidesIt) {
    build();
    ui::PlaylistSection* target = section(p.id);
    std::unique_ptr<QMimeData> data(ui::PlaylistSection::dragData(clips[4].id));
    const QPoint at = leftHalfOf(target, clips[1].id);
    // An enter without any move already computes the insertion index.
    QDragEnterEvent enter(at, Qt::CopyAction, data.get(), Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &enter);
    ASSERT_EQ(target->insertionIndex(), 1);
    const QRect second(card(clips[1].id)->mapTo(target, QPoint(0, 0)), card(clips[1].id)->size());
    const auto line = target->insertionLine(1);
    ASSERT_TRUE(line);
    // The line sits 6 pt left of the card it precedes, the same offset the pure insertionLine rule
    // uses.
    EXPECT_EQ(line->x, second.left() - 6);
    EXPECT_TRUE(target->findChild<QWidget*>("dropIndicator")->isVisible());
    // Entering a drag starts the auto-scroller. Leaving the section does not stop it; in the
    // auto-scroller test it stops on a step taken once no button is held.
    EXPECT_TRUE(board->autoScroller().running());
    QDragLeaveEvent leave;
    QApplication::sendEvent(target, &leave);
    EXPECT_FALSE(target->insertionIndex());
    EXPECT_TRUE(board->autoScroller().running()) << "leaving does not stop the scroller";
}

TEST_F(BoardViewTest, FilesDroppedOnASectionLandInTheirOrderAtTheDropGap) {
    build();
    // Three new files, listed deliberately out of creation order. They must land in the order of
    // the URLs: c, a, b.
    const std::string a = video("cyan"), b = image(), c = video("magenta");
    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(QString::fromStdString(c)), QUrl::fromLocalFile(QString::fromStdString(a)),
                  QUrl::fromLocalFile(QString::fromStdString(b))});
    ui::PlaylistSection* target = section(p.id);
    // Index 1 in P: [0, c, a, b, 1, 2]. The three files push clip 1 from index 1 to 4, and P grows
    // from 3 to 6.
    dropOn(target, leftHalfOf(target, clips[1].id), &data);
    const auto ids = groupIds(p.id);
    ASSERT_EQ(ids.size(), 6u);
    EXPECT_EQ(ids[0], clips[0].id);
    EXPECT_EQ(app->library.item(ids[1])->path, c);
    EXPECT_EQ(app->library.item(ids[2])->path, a);
    EXPECT_EQ(app->library.item(ids[3])->path, b);
    EXPECT_EQ(ids[4], clips[1].id);
}

TEST_F(BoardViewTest, HoverPreparesTheClipOnce) {
    build();
    int preloads = 0;
    // Adds 1 for each preloaded notification; other aspects add 0.
    auto sub = app->observe([&](Aspect a) { preloads += a == Aspect::preloaded; });
    ui::MediaCard* c = card(clips[2].id);
    QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
    QApplication::sendEvent(c, &enter);
    EXPECT_EQ(app->preloadedId(), clips[2].id);
    EXPECT_TRUE(c->isHovered());
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(c, &leave);
    // A second enter after a leave reaches the same card, but the count below must stay at one
    // preload.
    QApplication::sendEvent(c, &enter);
    EXPECT_EQ(preloads, 1);
}

TEST_F(BoardViewTest, TheEmptyBoardStandsInUntilThereIsMediaAndForASearchThatHidesAll) {
    make();
    show();
    // The board was shown with an empty library, so the empty board stands in and uses the "no
    // media yet" title.
    auto* empty = board->findChild<ui::EmptyBoard*>("emptyBoard");
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->isVisible());
    EXPECT_EQ(empty->title(), "No media yet.");
    add(video("red"));
    turn();
    EXPECT_FALSE(empty->isVisible());
    // A single clip outside any playlist gives just the unsorted section.
    ASSERT_EQ(board->sections().size(), 1u);
    EXPECT_EQ(board->sections()[0]->section().id, "unsorted");
    // A search that hides everything brings it back with the other title.
    app->setSearchText("nothing like it");
    turn();
    EXPECT_TRUE(empty->isVisible());
    EXPECT_EQ(empty->title(), "No media matches your search.");
}

// Files dropped on the empty board are added to the library, outside any playlist.
TEST_F(BoardViewTest, FilesDroppedOnTheEmptyBoardAreAdded) {
    make();
    show();
    auto* empty = board->findChild<ui::EmptyBoard*>("emptyBoard");
    ASSERT_TRUE(empty && empty->isVisible());
    // Heap-allocated and deleted only after QTRY_COMPARE, so the MIME data outlives the whole
    // asynchronous import.
    auto* data = new QMimeData;
    data->setUrls({QUrl::fromLocalFile(QString::fromStdString(video("green"))),
                   QUrl::fromLocalFile(QString::fromStdString(image()))});
    dropOn(empty, empty->rect().center(), data);
    // QTRY_COMPARE polls, because the two files may be added after the drop returns.
    QTRY_COMPARE(app->library.media().size(), 2u);
    turn();
    EXPECT_FALSE(empty->isVisible());
    ASSERT_EQ(board->sections().size(), 1u);
    EXPECT_EQ(board->sections()[0]->section().id, "unsorted");
    EXPECT_EQ(board->sections()[0]->cards().size(), 2u);
    delete data;
}

// Files may be dropped anywhere on the empty board, not only on its hint: at the side and below it, where
// a drag's events go to the widget there that takes drops.
TEST_F(BoardViewTest, TheWholeEmptyBoardTakesDroppedFiles) {
    make();
    show();
    auto* empty = board->findChild<ui::EmptyBoard*>("emptyBoard");
    ASSERT_TRUE(empty && empty->isVisible());
    auto* data = new QMimeData;
    data->setUrls({QUrl::fromLocalFile(QString::fromStdString(video("green")))});
    // Two points: beside the hint at the left edge, and near the bottom of the viewport.
    for (const QPoint at : {QPoint(5, board->viewport()->height() / 2),
                            QPoint(board->viewport()->width() / 2, board->viewport()->height() - 10)}) {
        // The widget under the point may not take drops itself. The loop climbs parents to the
        // first that does, as Qt does when delivering a drag.
        QWidget* target = board->viewport()->childAt(at);
        while (target && !target->acceptDrops()) target = target->parentWidget();
        ASSERT_TRUE(target) << "nothing takes a drop at " << at.x() << "," << at.y();
        const QPoint local = target->mapFrom(board->viewport(), at);
        QDragEnterEvent enter(local, Qt::CopyAction | Qt::MoveAction, data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(target, &enter);
        EXPECT_TRUE(enter.isAccepted()) << at.x() << "," << at.y();
        // Only the lower point actually drops. The library must therefore end with exactly one
        // item, not two.
        if (at.x() != 5) dropOn(target, local, data);  // the files go below the hint
    }
    QTRY_COMPARE(app->library.media().size(), 1u);
    delete data;
}

TEST_F(BoardViewTest, AnEmptySelectedPlaylistShowsItsSectionWithTheHint) {
    make();
    clips.push_back(add(video()));
    p = playlist({});
    // Selecting the playlist in the sidebar limits the board to it. That is why its single empty
    // section shows, instead of the empty board.
    app->setSelection({SidebarItem::playlist(p.id)});
    show();
    ASSERT_EQ(board->sections().size(), 1u);
    auto* hint = board->sections()[0]->findChild<QLabel*>("emptyPlaylistHint");
    ASSERT_TRUE(hint);
    EXPECT_TRUE(hint->isVisible());
    EXPECT_EQ(hint->text(), QString::fromUtf8("Empty \u2014 drop media or files here to add them to this playlist."));
    EXPECT_EQ(board->findChild<QLabel*>("boardTitle")->text(), "P");
    EXPECT_EQ(board->findChild<QLabel*>("boardSubtitle")->text(), "0 media");
    // An empty section drops at index 0 wherever the point is.
    EXPECT_EQ(board->sections()[0]->dropIndex(QPointF(40, 40)), 0);
}

TEST_F(BoardViewTest, TheHeaderWritesTheMasterTransitionAndDurationAndFoldsWhenNarrow) {
    build();
    board->findChild<QToolButton*>("transitionZoom")->click();
    EXPECT_EQ(app->masterTransition, AppTransition::zoom);
    auto* slider = board->findChild<QSlider*>("transitionDuration");
    // A slider value of 200 gives 2.0 s, so the slider counts in hundredths of a second.
    slider->setValue(200);
    EXPECT_DOUBLE_EQ(app->transitionDuration, 2.0);
    EXPECT_EQ(board->findChild<QLabel*>("transitionDurationLabel")->text(), "2.0 s");
    slider->setValue(0);
    EXPECT_EQ(board->findChild<QLabel*>("transitionDurationLabel")->text(), "0.0 s");
    EXPECT_FALSE(board->headerIsNarrow());
    // At 480 wide the header folds, moving the transition controls below the subtitle line.
    board->resize(480, 800);
    turn();
    EXPECT_TRUE(board->headerIsNarrow());
    auto* controls = board->findChild<QWidget*>("transitionControls");
    EXPECT_GT(controls->mapTo(board->content(), QPoint(0, 0)).y(),
              board->findChild<QLabel*>("boardSubtitle")->mapTo(board->content(), QPoint(0, 0)).y());
    // Every button in the board, not only the header's, must have an accessible name.
    for (auto* w : board->findChildren<QAbstractButton*>()) EXPECT_FALSE(w->accessibleName().isEmpty()) << w->objectName().toStdString();
    EXPECT_FALSE(slider->accessibleName().isEmpty());
}

TEST_F(BoardViewTest, TheAutoScrollerScrollsTowardTheEdgeWhileTheButtonIsHeld) {
    make();
    // 24 unsorted clips; in a 600 × 400 board they overflow, and the assert below needs a scroll
    // range.
    for (int i = 0; i < 24; ++i) clips.push_back(add(video(i % 2 ? "red" : "blue")));
    show();
    board->resize(600, 400);
    turn();
    ui::DragAutoScroller& s = board->autoScroller();
    auto* bar = board->verticalScrollBar();
    ASSERT_GT(bar->maximum(), 0);
    double scrolled = 0;
    s.onScroll = [&](double dy) { scrolled += dy; };
    pointer.pressed = Qt::LeftButton;
    // 5 pt below the viewport counts as past the edge, at the full 1000 pt/s.
    pointer.position = board->viewport()->mapToGlobal(QPoint(100, board->viewport()->height() + 5));
    s.begin();
    // Six steps reach about 100 pt, so each step moves about 16.7 pt, a sixtieth of a second at
    // 1000 pt/s. onScroll sums the same amounts, starting from value 0.
    for (int i = 0; i < 6; ++i) s.step();  // past the edge: 1000 pt/s, about 16.7 per tick
    EXPECT_NEAR(bar->value(), 100, 1);
    EXPECT_EQ(scrolled, bar->value());
    // 25 pt left of the view is outside the 20 pt side tolerance, so the bar does not move.
    pointer.position = board->viewport()->mapToGlobal(QPoint(-25, board->viewport()->height() - 5));
    s.step();
    EXPECT_NEAR(bar->value(), 100, 1) << "25 pt beside the view: no scrolling";
    bar->setValue(0);
    scrolled = 0;
    // Above the top while already at value 0: the step asks for an upward scroll, but the deltas
    // onScroll receives add up to 0.
    pointer.position = board->viewport()->mapToGlobal(QPoint(100, -10));
    s.step();
    EXPECT_EQ(scrolled, 0) << "the top of the document";
    // Once no button is held, the next step stops the scroller.
    pointer.pressed = Qt::NoButton;
    s.step();
    EXPECT_FALSE(s.running());
}

TEST_F(BoardViewTest, TheIncomingBandShowsARunningSequenceEncodeAboveTheSections) {
    build();
    auto* band = board->findChild<ui::IncomingSection*>("incomingSection");
    ASSERT_TRUE(band);
    EXPECT_FALSE(band->isVisible());
    // Real frames encoded through the import; the band follows the encode's record.
    const auto dir = test::tempDir("seq");
    std::filesystem::create_directories(Store::mediaIncomingDir());
    std::vector<std::string> numbered;
    // 24 small PNGs named frame_1001 to frame_1024. The card's detail later reports "Encoding 24
    // frames".
    for (int i = 1; i <= 24; ++i) {
        QImage frame(32, 24, QImage::Format_ARGB32);
        frame.fill(QColor(200, 40, i * 10));
        const auto to = dir / ("frame_" + std::to_string(1000 + i) + ".png");
        ASSERT_TRUE(frame.save(QString::fromStdString(to.string()), "PNG"));
        numbered.push_back(to.string());
    }
    // Imported into P. The band shows while sequenceEncode() is set and hides once it clears.
    app->importSequence(numbered, "Countdown", p.id, 24);
    turn();
    ASSERT_TRUE(app->sequenceEncode());
    EXPECT_TRUE(band->isVisible());
    EXPECT_EQ(band->subtitle(), "1 sequence encoding");
    ASSERT_EQ(band->cards().size(), 1u);
    EXPECT_EQ(band->cards()[0]->name(), "Countdown");
    EXPECT_EQ(band->cards()[0]->badge(), "ENCODING");
    EXPECT_TRUE(band->cards()[0]->detail().startsWith("Encoding 24 frames"));
    QAccessibleInterface* a = QAccessible::queryAccessibleInterface(band->cards()[0]);
    ASSERT_TRUE(a);
    EXPECT_TRUE(a->text(QAccessible::Value).startsWith("Encoding, ")) << a->text(QAccessible::Value).toStdString();
    // The band's top is above the first section's top in content coordinates, so it sits above the
    // sections.
    EXPECT_LT(band->geometry().top(), board->sections()[0]->mapTo(board->content(), QPoint()).y());
    // The encode runs for real, so up to 60 s are allowed.
    ASSERT_TRUE(app_test::AppStateTest::q.waitUntil([&] { return !app->sequenceEncode(); }, 60.0))
        << "the import never finished";
    turn();
    EXPECT_FALSE(band->isVisible());
}

// A slow download from the loopback inbox shows as a row of the band while it runs and leaves it when the
// item is done with (here refused: its bytes are no media file).
TEST_F(BoardViewTest, TheIncomingBandShowsACloudDownloadWhileItRuns) {
    test::FakeInbox service;
    // 4 × 256 KiB = 1,048,576 bytes. At 700,000 B/s the body takes about 1.5 s, which leaves time
    // to see a partial count.
    const std::int64_t size = 4 * 256 * 1024;  // four of the client's blocks, so progress is reported on the way
    service.addItem({.key = "k", .size = size, .filename = "clip.mp4", .title = "Opening", .generated = size});
    service.setScript([&](const test::FakeInbox::Request& r) -> std::optional<test::FakeInbox::Answer> {
        // Only the file GET is scripted with a rate limit. The nullopt answer for everything else
        // leaves the fake inbox's default handling in place.
        if (r.method == "GET" && r.path.ends_with("/app/file"))
            return test::FakeInbox::Answer{.generated = size, .bytesPerSecond = 700'000};
        return std::nullopt;
    });
    build();
    auto* band = board->findChild<ui::IncomingSection*>("incomingSection");
    ASSERT_TRUE(band);
    AppSettings s = app->settings();
    s.cloudUploadEnabled = true;
    s.cloudServiceURL = service.origin();
    s.cloudInboxId = service.inboxId;
    s.cloudAppSecret = service.appSecret;
    s.cloudUploadPassword = "long-enough-1";
    app->setSettings(s);
    app->start();
    auto& q = app_test::AppStateTest::q;
    const auto midway = [&] {
        const auto& rows = app->cloudDownloads();
        return !rows.empty() && rows[0].received > 0 && rows[0].received < size;
    };
    // The client spaces its progress reports on the application clock, virtual here: move it with real time.
    bool seen = false;
    // Up to 400 rounds: wait 0.05 s of real time for a midway row, and otherwise advance the
    // virtual clock by 0.05 s so the client's spaced reports can fall due.
    for (int step = 0; step < 400 && !seen; ++step) {
        seen = q.waitUntil(midway, 0.05);
        if (!seen) q.advance(0.05);
    }
    ASSERT_TRUE(seen) << "no progress was seen";
    turn();
    ASSERT_TRUE(band->isVisible());
    EXPECT_EQ(band->subtitle(), "1 upload downloading");
    ASSERT_EQ(band->cards().size(), 1u);
    EXPECT_EQ(band->cards()[0]->name(), "Opening");
    EXPECT_TRUE(band->cards()[0]->detail().contains(" of ")) << band->cards()[0]->detail().toStdString();
    EXPECT_GT(band->cards()[0]->fraction(), 0);
    EXPECT_LT(band->cards()[0]->fraction(), 1);
    // The DELETE shows the item was dealt with. Its bytes are no media file, so it is refused, and
    // the row then leaves cloudDownloads.
    ASSERT_TRUE(q.waitUntil([&] { return service.count("DELETE", "/app/file") == 1; }, 20)) << "the item was never done with";
    ASSERT_TRUE(q.waitUntil([&] { return app->cloudDownloads().empty(); }, 20));
    turn();
    EXPECT_FALSE(band->isVisible());
    // Uploads are switched off and the test waits until no request is in flight and no sync runs,
    // so no cloud work continues past the test.
    s.cloudUploadEnabled = false;
    app->setSettings(s);
    ASSERT_TRUE(q.waitUntil([&] { return app->cloudRequestsInFlight() == 0 && !app->cloudSyncing(); }, 20));
}

TEST(ThumbnailLoaderTest, PicturesArriveFromTheWorkerAndANewThumbnailReplacesTheOld) {
    const auto folder = test::tempDir("thumbs");
    QImage red(64, 36, QImage::Format_RGB32);
    red.fill(Qt::red);
    ASSERT_TRUE(red.save(QString::fromStdString((folder / "clip.jpg").string()), "JPG"));
    ui::ThumbnailLoader loader(folder);
    QWidget requester;
    // A nullopt time starts no load, and loadsStarted stays 0.
    EXPECT_TRUE(loader.image("clip", std::nullopt, &requester).isNull());
    EXPECT_EQ(loader.loadsStarted(), 0);
    // The first request with a time starts a load and returns null. The second identical request
    // starts no new one, so the count is 1.
    EXPECT_TRUE(loader.image("clip", 1000, &requester).isNull()) << "never decoded on the calling thread";
    EXPECT_TRUE(loader.image("clip", 1000, &requester).isNull());
    EXPECT_EQ(loader.loadsStarted(), 1);
    QSignalSpy loaded(&loader, &ui::ThumbnailLoader::loaded);
    QTRY_COMPARE(loaded.count(), 1);
    const QImage first = loader.image("clip", 1000, &requester);
    ASSERT_FALSE(first.isNull());
    EXPECT_EQ(first.size(), QSize(64, 36));
    QImage blue(32, 18, QImage::Format_RGB32);
    blue.fill(Qt::blue);
    ASSERT_TRUE(blue.save(QString::fromStdString((folder / "clip.jpg").string()), "JPG"));
    // The file is overwritten with a 32 × 18 picture. A new time starts a second load.
    EXPECT_TRUE(loader.image("clip", 2000.7, &requester).isNull());
    QTRY_COMPARE(loaded.count(), 2);
    // A request at 2000 gets the picture loaded for 2000.7 and starts no load of its own; the
    // count of 4 below proves it. So 2000.7 and 2000 share one entry.
    EXPECT_EQ(loader.image("clip", 2000, &requester).size(), QSize(32, 18));
    // A missing file is looked for again; bad times and unsafe ids read nothing.
    EXPECT_TRUE(loader.image("gone", 5, &requester).isNull());
    loader.waitForIdle();
    EXPECT_TRUE(loader.image("gone", 5, &requester).isNull());
    // 1 + 1 for the two times, plus 2 for "gone": a missing file starts a load again on each
    // request, giving 4.
    EXPECT_EQ(loader.loadsStarted(), 4);
    EXPECT_TRUE(loader.image("clip", std::numeric_limits<double>::infinity(), &requester).isNull());
    EXPECT_TRUE(loader.image("../clip", 1000, &requester).isNull());
    // Neither the infinite time nor the id with "../" started a load.
    EXPECT_EQ(loader.loadsStarted(), 4);
}

// A card's picture comes from the worker already sized to its box with rounded corners: filled (cropped)
// or fitted inside with the rest left clear for the gradient.
TEST(ThumbnailLoaderTest, ShapedPicturesAreCutToTheBoxOnTheWorker) {
    const auto folder = test::tempDir("thumbs-shaped");
    QImage square(300, 300, QImage::Format_RGB32);
    square.fill(Qt::red);
    ASSERT_TRUE(square.save(QString::fromStdString((folder / "clip.jpg").string()), "JPG"));
    ui::ThumbnailLoader loader(folder);
    QWidget requester;
    const QSize box(208, 117);
    struct Case {
        bool fill;
        QPoint clear;   // outside the picture
        QPoint filled;  // inside it
    } cases[] = {{true, {0, 0}, {10, 58}}, {false, {40, 58}, {104, 58}}};
    for (const auto& c : cases) {
        // A fresh shape per case means one load each. The count of 2 below shows the empty shape
        // started none.
        const ui::ThumbnailShape shape{box, c.fill, 9, 1};
        EXPECT_TRUE(loader.image("clip", 1000, shape, &requester).isNull()) << "never shaped on the calling thread";
        loader.waitForIdle();
        const QImage picture = loader.image("clip", 1000, shape, &requester);
        ASSERT_EQ(picture.size(), box) << c.fill;
        EXPECT_EQ(qAlpha(picture.pixel(c.clear)), 0) << c.fill;
        EXPECT_EQ(qAlpha(picture.pixel(c.filled)), 255) << c.fill;
        EXPECT_GT(qRed(picture.pixel(c.filled)), 200) << c.fill;
    }
    EXPECT_TRUE(loader.image("clip", 1000, ui::ThumbnailShape{}, &requester).isNull()) << "no box, no picture";
    EXPECT_EQ(loader.loadsStarted(), 2);
}

}  // namespace
}  // namespace ombry::ui_test

namespace ombry::ui_test {
namespace {

// A board taller than its window: P with 3 clips above Q with 12. The pointer rests on a card while the
// board changes above it; the card stays where it is on the screen.
class BoardAnchorTest : public BoardViewTest {
protected:
    // Four images that tests add to P to make it grow above the target card.
    std::vector<MediaItem> more;
    void tall() {
        make();
        for (int i = 0; i < 15; ++i) {
            clips.push_back(add(video(i % 2 ? "red" : "blue")));
            // Clips 0–2 are named "alpha", the rest "beta", so searching "beta" hides all of P.
            app->library.setMeta(clips.back().id, [&](MediaItem& m) { m.name = (i < 3 ? "alpha " : "beta ") + std::to_string(i); });
        }
        p = playlist({clips[0].id, clips[1].id, clips[2].id});
        std::vector<std::string> ids;
        for (int i = 3; i < 15; ++i) ids.push_back(clips[std::size_t(i)].id);
        q = playlist(ids);
        board = std::make_unique<ui::PlaylistBoardView>(context());
        // 760 × 520 is small enough that P above Q's 12 clips overflows, and the test asserts a
        // scroll range.
        board->resize(760, 520);
        board->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(board.get()));
        turn();
    }
    // Rests the pointer on the card (as the pointer seam reports it) and gives its top on the screen.
    int restOn(ui::MediaCard* c) {
        // Sets only the seam's position, 40 pt into the card. No event is sent. The card's top on
        // screen is returned for later comparison.
        pointer.position = c->mapToGlobal(QPoint(40, 40));
        return c->mapToGlobal(QPoint()).y();
    }
    std::vector<std::string> encodeFrames(int n) {
        const auto dir = test::tempDir("seq");
        std::filesystem::create_directories(Store::mediaIncomingDir());
        std::vector<std::string> out;
        for (int i = 1; i <= n; ++i) {
            QImage frame(32, 24, QImage::Format_ARGB32);
            frame.fill(QColor(20, 40, i * 10));
            const auto to = dir / ("frame_" + std::to_string(1000 + i) + ".png");
            // EXPECT rather than ASSERT, because gtest's ASSERT macros can only be used in
            // functions returning void.
            EXPECT_TRUE(frame.save(QString::fromStdString(to.string()), "PNG"));
            out.push_back(to.string());
        }
        return out;
    }
};

TEST_F(BoardAnchorTest, TheCardUnderThePointerStaysPutWhenTheBoardChangesAboveIt) {
    tall();
    QScrollBar* bar = board->verticalScrollBar();
    ASSERT_GT(bar->maximum(), 0) << "the board must scroll for this test";
    ui::MediaCard* target = card(clips[10].id);
    // Scrolls so clip 10 is visible with the bar above 0. Changes above the card can then be
    // compensated by scrolling.
    board->ensureWidgetVisible(target);
    turn();
    ASSERT_GT(bar->value(), 0);
    const int top = restOn(target);
    // Checks both that the same card object still shows clip 10 and that its top on screen has not
    // moved.
    const auto stays = [&](const char* what) {
        EXPECT_EQ(card(clips[10].id), target) << what;
        EXPECT_EQ(target->mapToGlobal(QPoint()).y(), top) << what;
    };

    // A section above grows by a row.
    for (int i = 0; i < 4; ++i) more.push_back(add(image()));
    for (const MediaItem& m : more) app->library.addToGroup(p.id, m.id);
    turn();
    stays("clips added to the playlist above");
    // The search hides the clips above.
    app->setSearchText("beta");
    turn();
    stays("a search that hides the section above");
    app->setSearchText("");
    turn();
    stays("the search cleared");
    // The incoming band appears above and goes when the encode ends.
    app->importSequence(encodeFrames(24), "Countdown", std::nullopt, 24);
    turn();
    ASSERT_TRUE(app->sequenceEncode());
    ASSERT_TRUE(board->findChild<ui::IncomingSection*>("incomingSection")->isVisible());
    stays("the incoming band appeared");
    ASSERT_TRUE(app_test::AppStateTest::q.waitUntil([&] { return !app->sequenceEncode(); }, 60.0)) << "the encode never finished";
    turn();
    ASSERT_FALSE(board->findChild<ui::IncomingSection*>("incomingSection")->isVisible());
    stays("the incoming band went");
}

// At the top of the board there is nothing to scroll back: the band's room stays empty while the pointer
// rests on the board and goes when it leaves.
TEST_F(BoardAnchorTest, AtTheTopTheBandsRoomIsKeptUntilThePointerLeaves) {
    tall();
    app->importSequence(encodeFrames(24), "Countdown", std::nullopt, 24);
    turn();
    ASSERT_TRUE(app->sequenceEncode());
    QScrollBar* bar = board->verticalScrollBar();
    // At value 0 there is nothing above to scroll back. To keep the card in place, the board holds
    // the band's room instead.
    bar->setValue(0);
    turn();
    ui::MediaCard* target = card(clips[1].id);
    const int top = restOn(target);
    ASSERT_TRUE(app_test::AppStateTest::q.waitUntil([&] { return !app->sequenceEncode(); }, 60.0)) << "the encode never finished";
    turn();
    EXPECT_EQ(target->mapToGlobal(QPoint()).y(), top);
    // More than 100 pt of room is kept after the band has gone.
    EXPECT_GT(board->keptRoom(), 100);
    // The pointer leaves the board: the room goes, and the board is as it was before the band.
    pointer.position = board->mapToGlobal(QPoint(-50, -50));
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(board->viewport(), &leave);
    turn();
    EXPECT_EQ(board->keptRoom(), 0);
    EXPECT_EQ(bar->value(), 0);
    // With the room gone, P starts 22 pt below the header's bottom edge (bottom() + 1).
    EXPECT_EQ(section(p.id)->mapTo(board->content(), QPoint()).y(),
              board->findChild<QWidget*>("boardHeader")->geometry().bottom() + 1 + 22);
}

// The card under the pointer changed between press and release (another clip came in before it): the
// release takes nothing.
TEST_F(BoardAnchorTest, AReleaseOverAnotherCardThanThePressTakesNothing) {
    tall();
    ui::MediaCard* pressed = card(clips[4].id);
    const QPoint at(40, 40);
    restOn(pressed);
    // The press lands on clip 4's card at (40, 40), the same point restOn reported to the seam.
    QTest::mousePress(pressed, Qt::LeftButton, Qt::NoModifier, at);
    // A remote puts another clip first in Q: every card of Q moves one place on.
    app->handleClipDrop({clips[0].id}, app->boardSections()[1], 0, true);
    turn();
    // Confirms that the pressed card moved, so the pointer now rests over a different card.
    ASSERT_NE(pressed->mapToGlobal(QPoint()), pointer.position - at);
    // The release is sent to the card that was pressed, at the seam's position mapped into it.
    // That position lies outside where the press was, so nothing goes live.
    QTest::mouseRelease(pressed, Qt::LeftButton, Qt::NoModifier, pressed->mapFromGlobal(pointer.position));
    turn();
    EXPECT_FALSE(onAir()) << "the release took " << onAir()->mediaId;
}

}  // namespace
}  // namespace ombry::ui_test
