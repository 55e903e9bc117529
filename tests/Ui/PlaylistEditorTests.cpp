// The playlist editor and the new-playlist popover: their rules as tables, the form over a real state, the
// saved-playlist picker, and the presenter that opens them from AppState.playlistEditor.
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QSignalSpy>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>

#include "UiTestSupport.hpp"
#include "Ui/Board/PlaylistEditor.hpp"
#include "Ui/Bridge/DialogService.hpp"
#include "Ui/Widgets/Theme.hpp"

namespace ombry::ui_test {
namespace {

namespace er = ui::editor_rules;
using Target = PlaylistEditorTarget;

// Title and confirm text depend only on whether the target creates or edits; the seeds and the id
// play no part.
TEST(PlaylistEditorRules, TitlesPalettesAndTheConfirmRule) {
    EXPECT_EQ(er::title(Target::create({})), "New Playlist");
    EXPECT_EQ(er::title(Target::edit("x")), "Edit Playlist");
    EXPECT_EQ(er::confirmTitle(Target::create({})), "Create");
    EXPECT_EQ(er::confirmTitle(Target::edit("x")), "Save");
    // The ends of both tables are pinned: the first and last colour, the first icon and the
    // twelfth. A reordering or a shortened table shows up here.
    EXPECT_EQ(std::string(er::colours.front()), "#5f6670");
    EXPECT_EQ(std::string(er::colours.back()), "#7fb88f");
    EXPECT_EQ(std::string(er::icons[0]), "list.bullet");
    EXPECT_EQ(std::string(er::icons[11]), "sparkles");
    // Creating needs a name with something besides whitespace. Editing allows an empty name, since
    // a blank name keeps the old one, as a later test shows.
    struct Case {
        Target target;
        const char* name;
        bool allowed;
    } cases[] = {{Target::create({}), "", false},    {Target::create({}), " \t ", false},
                 {Target::create({}), " Show ", true}, {Target::edit("x"), "", true}};
    for (const auto& c : cases) EXPECT_EQ(er::canConfirm(c.target, c.name), c.allowed) << c.name;
    // "item" is singular only for 1; 0 takes the plural.
    EXPECT_EQ(er::clipCount(1), "1 item");
    EXPECT_EQ(er::clipCount(0), "0 items");
    // Names a person says, not the stored values.
    EXPECT_EQ(er::colourName("#5f6670"), "Grey");
    // colourName matches case-insensitively. A colour off the palette comes back as its own hex
    // text.
    EXPECT_EQ(er::colourName("#5F6670"), "Grey");
    EXPECT_EQ(er::colourName("#123456"), "#123456");
    EXPECT_EQ(er::symbolName("list.bullet"), "List");
    EXPECT_EQ(er::symbolName("mic"), "Microphone");
    // No palette colour or icon falls back to its raw stored value, so each has a name of its own.
    for (const char* c : er::colours) EXPECT_FALSE(er::colourName(c).startsWith('#')) << c;
    for (const char* i : er::icons) EXPECT_NE(er::symbolName(i), QString::fromLatin1(i)) << i;
}

// New Playlist from its menu keys: typing goes at once into the name field, Tab moves to the colours,
// Escape closes it and the window's show keys act again.
TEST_F(UiTest, NewPlaylistTakesTheKeysAtOnceAndEscapeGivesThemBack) {
    make();
    auto& w = window();
    // The keyboard monitor is what lets the window's show keys act. The last step checks B reaches
    // it again once the popover has gone.
    app->installKeyboardMonitor();
    w.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&w));
    // Ctrl+Shift+N opens the new-playlist popover as the application's active popup, polled for
    // below.
    QTest::keyClick(w.windowHandle(), Qt::Key_N, Qt::ControlModifier | Qt::ShiftModifier);
    ui::NewPlaylistPopover* popover = nullptr;
    QTRY_VERIFY((popover = qobject_cast<ui::NewPlaylistPopover*>(QApplication::activePopupWidget())));
    QTRY_VERIFY(popover->isVisible());
    // Keys are sent to the popover's window, not to the field. The name field must already hold
    // the focus for "Encore" to land in it.
    for (char c : std::string("Encore")) QTest::keyClick(popover->windowHandle(), c);
    EXPECT_EQ(popover->form()->findChild<QLineEdit*>("editorName")->text(), "Encore") << "the typing was lost";
    QTest::keyClick(popover->windowHandle(), Qt::Key_Tab);
    ASSERT_TRUE(QApplication::focusWidget());
    // Swatch object names are "swatch" plus the hex value. The first stop after the name is the
    // palette's first colour.
    EXPECT_EQ(QApplication::focusWidget()->objectName(), "swatch#5f6670") << "Tab does not reach the colours";
    QTest::keyClick(popover->windowHandle(), Qt::Key_Escape);
    QTRY_VERIFY(!QApplication::activePopupWidget());
    // B on the main window turns the program black only if the popover let go of the keys.
    QTest::keyClick(w.windowHandle(), Qt::Key_B);
    EXPECT_TRUE(app->program.state().black) << "the show keys did not come back";
}

TEST_F(UiTest, TheEditorCreatesAPlaylistWithItsSeedsAndSelectsIt) {
    make();
    const MediaItem a = add(video("red"));
    const MediaItem b = add(video("blue"));
    const Group other = playlist({b.id});
    // Both clips are seeds, and b already belongs to `other`, which sets up the copy rule checked
    // below.
    ui::PlaylistEditorForm form(*app, Target::create({a.id, b.id}));
    form.show();
    auto* confirm = form.findChild<QPushButton*>("editorConfirm");
    EXPECT_FALSE(confirm->isEnabled());
    // The padded name enables Create and is stored trimmed, as "Encore".
    QTest::keyClicks(form.findChild<QLineEdit*>("editorName"), "  Encore ");
    EXPECT_TRUE(confirm->isEnabled());
    // Icon buttons are named "icon." plus the symbol, and the group stores the bare symbol, here
    // "star".
    QTest::mouseClick(form.findChild<QAbstractButton*>("swatch#cd7f7f"), Qt::LeftButton);
    QTest::mouseClick(form.findChild<QAbstractButton*>("icon.star"), Qt::LeftButton);
    EXPECT_EQ(form.form().color, "#cd7f7f");
    QSignalSpy done(&form, &ui::PlaylistEditorForm::finished);
    // Return in the name field confirms, just as the Create button does, and emits finished
    // exactly once.
    QTest::keyClick(form.findChild<QLineEdit*>("editorName"), Qt::Key_Return);
    EXPECT_EQ(done.count(), 1);
    const Group& made = app->library.groups().back();
    EXPECT_EQ(made.name, "Encore");
    EXPECT_EQ(made.color, "#cd7f7f");
    EXPECT_EQ(made.icon, "star");
    ASSERT_EQ(made.mediaIds.size(), 2u);
    EXPECT_EQ(made.mediaIds[0], a.id);
    // A clip that already sits in a playlist joins the new one under a fresh id, so `other` keeps
    // b as its only clip.
    EXPECT_NE(made.mediaIds[1], b.id) << "a clip already in a playlist comes as a copy";
    EXPECT_EQ(board::findGroup(app->library, other.id)->mediaIds, std::vector<std::string>{b.id});
    EXPECT_EQ(app->selection(), (std::set<SidebarItem>{SidebarItem::playlist(made.id)}));
}

TEST_F(UiTest, EditingKeepsAnOffPaletteColourAndABlankNameKeepsTheOldOne) {
    make();
    // An off-palette colour and no icon at all, to see what the edit form makes of each.
    Group g = playlist({}, [](Group& x) {
        x.name = "Stage";
        x.color = "#123456";
        x.icon.reset();
    });
    ui::PlaylistEditorForm form(*app, Target::edit(g.id));
    // The missing icon reads as "list.bullet", and the off-palette colour is kept as it is.
    EXPECT_EQ(form.form(), (er::Form{"Stage", "#123456", "list.bullet"}));
    // No swatch is checked, because the stored colour matches none of them.
    for (auto* s : form.findChildren<QAbstractButton*>())
        if (s->objectName().startsWith("swatch")) {
            EXPECT_FALSE(s->isChecked()) << s->objectName().toStdString();
        }
    EXPECT_TRUE(form.findChild<QAbstractButton*>("icon.list.bullet")->isChecked());
    form.findChild<QLineEdit*>("editorName")->clear();
    // Confirming with a cleared name keeps "Stage". The form's default icon is written as
    // "list.bullet", where none was stored before.
    QTest::mouseClick(form.findChild<QPushButton*>("editorConfirm"), Qt::LeftButton);
    const Group* now = board::findGroup(app->library, g.id);
    EXPECT_EQ(now->name, "Stage");
    EXPECT_EQ(now->color, "#123456");
    EXPECT_EQ(now->icon, "list.bullet");
    // Escape closes without a write.
    ui::PlaylistEditorForm again(*app, Target::edit(g.id));
    QSignalSpy done(&again, &ui::PlaylistEditorForm::finished);
    // The swatch click changes only the form; Escape then ends it with finished and no write.
    QTest::mouseClick(again.findChild<QAbstractButton*>("swatch#7596b8"), Qt::LeftButton);
    QTest::keyClick(&again, Qt::Key_Escape);
    EXPECT_EQ(done.count(), 1);
    EXPECT_EQ(board::findGroup(app->library, g.id)->color, "#123456");
}

// Mean brightness of a widget's own drawing, under the application's look.
double brightness(QWidget* w) {
    // Mean of qGray over every pixel of the grab. The max(1, …) keeps an empty grab from dividing
    // by zero.
    const QImage image = w->grab().toImage();
    double sum = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) sum += qGray(image.pixel(x, y));
    return sum / std::max(1, image.width() * image.height());
}

// The chosen tab stands out from the other, and the highlight follows a click to the other tab and back.
TEST_F(UiTest, TheChosenPopoverTabLooksChosen) {
    // Held for the whole test, so the tabs are grabbed under the application's look.
    const AppLook look;
    make();
    ui::NewPlaylistPopover popover(*app, *stateSignals, dialogs, Target::create({}));
    popover.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&popover));
    auto* created = popover.findChild<QToolButton*>("tabNew");
    auto* saved = popover.findChild<QToolButton*>("tabSaved");
    // New, then Saved, then New again, so the highlight is checked moving both ways. The chosen
    // tab must be more than 15 grey levels brighter than the other.
    for (const bool toSaved : {false, true, false}) {
        SCOPED_TRACE(toSaved ? "From Library" : "New");
        QTest::mouseClick(toSaved ? saved : created, Qt::LeftButton);
        turn();
        QWidget* chosen = toSaved ? saved : created;
        QWidget* other = toSaved ? created : saved;
        EXPECT_GT(brightness(chosen), brightness(other) + 15) << "the chosen tab looks like the other one";
    }
}

TEST_F(UiTest, ASavedPlaylistComesBackThroughThePopoverAndDeletingAsksFirst) {
    make();
    const MediaItem a = add(video());
    Group g = playlist({a.id}, [](Group& x) { x.name = "Walk-in"; });
    ui::NewPlaylistPopover popover(*app, *stateSignals, dialogs, Target::create({a.id}));
    popover.show();
    ASSERT_TRUE(popover.form());
    // A name is typed, then the tabs go to Saved and back. The rebuilt form must come back empty.
    QTest::keyClicks(popover.form()->findChild<QLineEdit*>("editorName"), "Typed");
    QTest::mouseClick(popover.findChild<QToolButton*>("tabSaved"), Qt::LeftButton);
    ASSERT_TRUE(popover.picker());
    // With nothing saved yet, the picker shows its empty-state title.
    EXPECT_TRUE(popover.picker()->findChild<QLabel*>("savedEmptyTitle")->isVisible());
    EXPECT_EQ(popover.picker()->findChild<QLabel*>("savedEmptyTitle")->text(), "No saved playlists yet");
    QTest::mouseClick(popover.findChild<QToolButton*>("tabNew"), Qt::LeftButton);
    EXPECT_EQ(popover.form()->form().name, "") << "switching tabs rebuilds the form";

    // Twelve saves of one group give twelve rows. The list stays at most 280 pixels high, and each
    // row's count is its clip count, here one clip.
    for (int i = 0; i < 12; ++i) app->savedPlaylists().saveGroupToLibrary(g.id);
    QTest::mouseClick(popover.findChild<QToolButton*>("tabSaved"), Qt::LeftButton);
    turn();
    EXPECT_LE(popover.picker()->list()->height(), 280);
    EXPECT_EQ(popover.picker()->findChild<QLabel*>("savedCount")->text(), "1 item");

    // Delete asks (the popover closes for the question); cancelling keeps it.
    dialogs.answers = {1};
    const std::size_t saved = app->savedPlaylists().savedPlaylists().playlists.size();
    QTest::mouseClick(popover.picker()->findChild<QToolButton*>("savedDelete"), Qt::LeftButton);
    ASSERT_EQ(dialogs.asked.size(), 1u);
    EXPECT_EQ(dialogs.asked[0].message, QString::fromUtf8("Delete \u201CWalk-in\u201D from the saved playlists?"));
    EXPECT_EQ(app->savedPlaylists().savedPlaylists().playlists.size(), saved);
    // The popover hides for the question and is shown again before the second delete.
    EXPECT_FALSE(popover.isVisible());
    popover.show();
    turn();
    dialogs.answers = {0};
    QTest::mouseClick(popover.picker()->findChild<QToolButton*>("savedDelete"), Qt::LeftButton);
    turn();
    EXPECT_EQ(app->savedPlaylists().savedPlaylists().playlists.size(), saved - 1);
    popover.show();
    turn();  // the rows, rebuilt without the deleted one

    // Add imports the playlist and closes.
    const std::size_t before = app->library.groups().size();
    // The first remaining row is still a copy of Walk-in. Add imports it with its one clip as a
    // new group at the end and closes the popover.
    QTest::mouseClick(popover.picker()->findChild<QPushButton*>("savedAdd"), Qt::LeftButton);
    EXPECT_EQ(app->library.groups().size(), before + 1);
    EXPECT_EQ(app->library.groups().back().name, "Walk-in");
    EXPECT_EQ(app->library.groups().back().mediaIds.size(), 1u);
    EXPECT_FALSE(popover.isVisible());
}

// With the application's own dialogs: the popover opened over the main window as the presenter opens it, the
// trash button pressed, and the real confirmation answered with a click on its "Delete" button.
TEST_F(UiTest, DeletingASavedPlaylistAsksWithARealDialogAndDeletesOnDelete) {
    make();
    const MediaItem a = add(video());
    Group g = playlist({a.id}, [](Group& x) { x.name = "Walk-in"; });
    app->savedPlaylists().saveGroupToLibrary(g.id);
    auto& main = window();
    // The real service shows a QMessageBox. The popover is parented to the main window and deleted
    // on close, as the presenter opens it.
    ui::QtDialogService real;
    auto* popover = new ui::NewPlaylistPopover(*app, *stateSignals, real, Target::create({}), &main);
    popover->setAttribute(Qt::WA_DeleteOnClose);
    // The anchor is a 1×1 rectangle at (40, 40) of the main window, in global coordinates.
    popover->showAt(QRect(main.mapToGlobal(QPoint(40, 40)), QSize(1, 1)));
    QTest::mouseClick(popover->findChild<QToolButton*>("tabSaved"), Qt::LeftButton);
    ASSERT_TRUE(popover->picker());
    QTest::mouseClick(popover->picker()->findChild<QToolButton*>("savedDelete"), Qt::LeftButton);
    QMessageBox* box = nullptr;
    // Polled until the confirmation is the active modal widget and visible.
    QTRY_VERIFY((box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) && box->isVisible());
    EXPECT_EQ(box->text(), QString::fromUtf8("Delete \u201CWalk-in\u201D from the saved playlists?"));
    QAbstractButton* del = nullptr;
    // The button is found by its text, so the check is on the word the operator reads.
    for (QAbstractButton* b : box->buttons())
        if (b->text() == QStringLiteral("Delete")) del = b;
    ASSERT_TRUE(del);
    QTest::mouseClick(del, Qt::LeftButton);
    // Polled, since the delete may land only after the box has closed.
    QTRY_VERIFY(app->savedPlaylists().savedPlaylists().playlists.empty());
}

// A long saved-playlist name is shortened in its row; "Add" and the trash button stay inside the row.
TEST_F(UiTest, ALongSavedPlaylistNameLeavesItsButtonsInTheRow) {
    make();
    const MediaItem a = add(video());
    // This long name must be shortened to fit a row of the popover's width.
    const std::string longName = "Walk-in music for the second half of the evening, before the speeches begin again";
    Group g = playlist({a.id}, [&](Group& x) { x.name = longName; });
    app->savedPlaylists().saveGroupToLibrary(g.id);
    ui::NewPlaylistPopover popover(*app, *stateSignals, dialogs, Target::create({}));
    popover.show();
    QTest::mouseClick(popover.findChild<QToolButton*>("tabSaved"), Qt::LeftButton);
    turn();
    auto* row = popover.picker()->findChild<QWidget*>("savedRow");
    ASSERT_TRUE(row);
    // Each button must lie within its row's rectangle. Mapped into popover coordinates, it must
    // also lie within the popover, so nothing is pushed off its edge.
    for (QWidget* button : {static_cast<QWidget*>(row->findChild<QPushButton*>("savedAdd")),
                            static_cast<QWidget*>(row->findChild<QToolButton*>("savedDelete"))}) {
        ASSERT_TRUE(button);
        EXPECT_TRUE(button->isVisible());
        EXPECT_TRUE(row->rect().contains(button->geometry())) << button->objectName().toStdString();
        EXPECT_TRUE(popover.rect().contains(QRect(button->mapTo(&popover, QPoint(0, 0)), button->size())));
    }
    // The label is shortened, but the full name is kept in its tooltip.
    EXPECT_EQ(row->findChild<QLabel*>("savedName")->toolTip().toStdString(), longName);
}

TEST_F(UiTest, ThePresenterOpensTheEditorTheStateAsksForAndClearsItsOwnTarget) {
    make();
    Group g = playlist({});
    QWidget host;
    host.resize(400, 300);
    host.show();
    // The presenter watches AppState.playlistEditor through stateSignals. A create target opens a
    // NewPlaylistPopover, and an edit target opens a PlaylistEditorSheet.
    ui::PlaylistEditorPresenter presenter(*app, *stateSignals, dialogs, &host, {});
    // The field is set and then announced with notify, which is how the presenter learns of it.
    app->playlistEditor = Target::create({});
    app->notify(Aspect::playlistEditor);
    QTRY_VERIFY(qobject_cast<ui::NewPlaylistPopover*>(presenter.open()));
    presenter.open()->close();
    // Closing the popover clears the state's target, so the same request does not open it again.
    QTRY_VERIFY(!app->playlistEditor);
    app->playlistEditor = Target::edit(g.id);
    app->notify(Aspect::playlistEditor);
    QTRY_VERIFY(qobject_cast<ui::PlaylistEditorSheet*>(presenter.open()));
    auto* sheet = static_cast<ui::PlaylistEditorSheet*>(presenter.open());
    // The edit sheet carries Qt::Popup too.
    EXPECT_TRUE(sheet->windowFlags() & Qt::Popup);  // a popover, never a window of its own
    // Cancel clears the target just as closing does.
    QTest::mouseClick(sheet->form()->findChild<QPushButton*>("editorCancel"), Qt::LeftButton);
    QTRY_VERIFY(!app->playlistEditor);
}

}  // namespace
}  // namespace ombry::ui_test
