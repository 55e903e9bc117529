// The window's chrome over a real state: issue banners from real reports, every question answered through
// the state, the slides link sheet against a loopback server, and the status bar.
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSplitter>
#include <QSignalSpy>
#include <QToolButton>

#include "LoopbackHttp.hpp"
#include "SequenceDeckImportFixture.hpp"
#include "UiTestSupport.hpp"
#include "Ui/Shell/IssueBannerView.hpp"
#include "Ui/Shell/OmbryCommands.hpp"
#include "Ui/Shell/RootChromeView.hpp"
#include "Ui/Shell/SlidesLinkSheet.hpp"
#include "Ui/Shell/StatusBarView.hpp"
#include "Ui/Widgets/Theme.hpp"
#include "Ui/Shell/UpdaterController.hpp"

namespace ombry::ui_test {
namespace {

namespace fs = std::filesystem;
using app_test::group;

class ChromeTest : public UiTest {
protected:
    fs::path dir = test::tempDir("chrome");

    ui::RootChromeView& chrome() { return *window().chrome(); }
    ui::StatusBarView& statusBar() { return *window().findChild<ui::StatusBarView*>("statusBar"); }
    // Lists the banner widgets in the order of chrome().bannerIds(), not in widget-child order.
    // For each id it scans every child named "issueBanner" and keeps the ones whose issueId
    // matches. A banner whose id is not in bannerIds is left out.
    std::vector<ui::IssueBannerView*> banners() {
        std::vector<ui::IssueBannerView*> out;
        for (const std::string& id : chrome().bannerIds())
            for (auto* b : chrome().findChildren<ui::IssueBannerView*>("issueBanner"))
                if (b->issueId() == id) out.push_back(b);
        return out;
    }
    // Dereferences the label found by object name, so the named QLabel must exist under `in`.
    QString text(QWidget* in, const char* name) { return in->findChild<QLabel*>(name)->text(); }
    // Runs the main queue, the real threads' answers and the event loop until `pred` holds.
    bool until(const std::function<bool()>& pred, double seconds = 60) {
        // Allows seconds / 0.02 rounds, truncated; the default 60 s gives 3000. Each round runs
        // the main queue's pending work, turns the event loop, checks `pred`, then waits up to
        // 0.02 s for it. One last check after the loop catches a predicate that became true during
        // the final wait.
        for (int i = 0; i < int(seconds / 0.02); ++i) {
            q.runPending();
            turn();
            if (pred()) return true;
            q.waitUntil(pred, 0.02);
        }
        return pred();
    }
    // Collects each asked dialog's message, in the order the dialogs were asked.
    std::vector<QString> askedTitles() const {
        std::vector<QString> out;
        for (const auto& r : dialogs.asked) out.push_back(r.message);
        return out;
    }
};

// A playlist of an image followed by a missing clip, advancing after 1 s, is taken twice. Each
// take reaches the missing clip and reports the same issue. The banner stays single and its count
// appears only on the repeat.
TEST_F(ChromeTest, AnOfflineClipTakenShowsARedBannerCountedOnTheSecondTry) {
    make();
    window();
    const MediaItem first = add(image());
    const MediaItem gone = addMissing();
    playlist({first.id, gone.id}, [](Group& g) { g.advanceSeconds = 1; });
    EXPECT_TRUE(banners().empty());
    // clearAll before each take makes the second attempt start from an empty program, as the first
    // did.
    for (int attempt = 1; attempt <= 2; ++attempt) {
        app->program.clearAll();
        ASSERT_TRUE(app->trigger(*app->library.item(first.id), false));
        // 1.2 s is past the group's advanceSeconds of 1, so the playlist has moved to the missing
        // clip.
        advance(1.2);  // the playlist advances by itself onto the missing clip
        turn();
        ASSERT_EQ(banners().size(), 1u);
        ui::IssueBannerView* b = banners()[0];
        EXPECT_EQ(text(b, "bannerCode"), "MED-01");
        EXPECT_EQ(b->accentColor(), ui::theme::live());
        EXPECT_TRUE(text(b, "bannerMessage").contains("gone.mp4"));
        QLabel* count = b->findChild<QLabel*>("bannerCount");
        // The count label is hidden on the first attempt and shows "×2" (multiplication sign) on
        // the second.
        EXPECT_EQ(count->isVisible(), attempt == 2);
        EXPECT_EQ(count->text(), attempt == 2 ? QString("\u00D72") : QString());
    }
}

// Five reports (four mediaFormat, then one browserSourceCodec) leave three banners, newest first.
// They are e.mp4 (OUT-03, yellow), then d.mp4 and c.mp4 (red); a.mp4 and b.mp4 wait unseen.
TEST_F(ChromeTest, ThreeNewestBannersWithTheirActions) {
    make();
    window();
    bool settingsOpened = false;
    // The "settings" window factory only records that it was built, so the feedback button's
    // effect can be observed.
    windows.define("settings", [&] {
        settingsOpened = true;
        return new QWidget;
    });
    IssueLog& log = IssueLog::shared();
    for (const char* subject : {"a.mp4", "b.mp4", "c.mp4", "d.mp4"}) log.report(IssueCode::mediaFormat, subject);
    log.report(IssueCode::browserSourceCodec, "e.mp4");
    turn();
    auto shown = banners();
    ASSERT_EQ(shown.size(), 3u);
    EXPECT_EQ(text(shown[0], "bannerCode"), "OUT-03");
    EXPECT_EQ(shown[0]->accentColor(), ui::theme::yellow());
    EXPECT_TRUE(text(shown[1], "bannerMessage").contains("d.mp4"));
    EXPECT_TRUE(text(shown[2], "bannerMessage").contains("c.mp4"));
    EXPECT_EQ(shown[1]->accentColor(), ui::theme::live());

    // Copy Details replaces the clipboard's content with the issue's details.
    clipboard.clearAndSet("image/png", "x");
    QTest::mouseClick(shown[1]->findChild<QPushButton*>("copyDetails"), Qt::LeftButton);
    // shown[1] is d.mp4, so comparing with recent()[1] holds only while the log lists issues
    // newest first, as the banners do.
    EXPECT_EQ(clipboard.data(plainTextType), log.recent()[1].supportDetails());
    EXPECT_FALSE(clipboard.hasData("image/png"));

    // "Send Feedback…" says what it does: the settings window on its General pane, with the feedback form.
    app->setSettingsSection(SettingsSection::media);
    auto* feedback = shown[1]->findChild<QPushButton*>("emailSupport");
    EXPECT_EQ(feedback->text(), QStringLiteral("Send Feedback\u2026"));
    QTest::mouseClick(feedback, Qt::LeftButton);
    EXPECT_EQ(app->settingsSection(), SettingsSection::general);
    EXPECT_TRUE(settingsOpened);

    // Dismissing the top one brings the fourth newest in at the bottom; a new report brings it back.
    const std::string top = shown[0]->issueId();
    QTest::mouseClick(shown[0]->findChild<QToolButton*>("dismissIssue"), Qt::LeftButton);
    turn();
    shown = banners();
    ASSERT_EQ(shown.size(), 3u);
    EXPECT_TRUE(text(shown[2], "bannerMessage").contains("b.mp4"));
    EXPECT_EQ(log.recent().size(), 5u) << "a dismissed issue stays in the log";
    // Reporting the same code and subject again puts the dismissed id back at the front, so a
    // repeat report revives that issue rather than adding a new one.
    log.report(IssueCode::browserSourceCodec, "e.mp4");
    turn();
    EXPECT_EQ(chrome().bannerIds().front(), top);

    // Clearing the log removes every banner.
    log.clear();
    turn();
    EXPECT_TRUE(banners().empty());
}

// Banners lie over the bottom of the columns, above the status bar: raising and dismissing them moves
// nothing, no strip is kept above the columns, and the board beside them still takes the pointer.
TEST_F(ChromeTest, BannersLieOverTheColumnsAndMoveNothing) {
    make();
    auto& w = window();
    QWidget* content = w.centralWidget();
    // Gives a widget's rectangle in window coordinates, so geometry from different parents can be
    // compared.
    const auto place = [&](QWidget* x) { return QRect(x->mapTo(&w, QPoint()), x->size()); };
    EXPECT_EQ(place(w.split()), place(content)) << "the columns fill the content, no strip above them";
    // Column geometry is recorded before any banner exists; the checks after raising and clearing
    // banners compare against it.
    const QRect board = place(w.board()), sidebar = place(w.sidebar()), program = place(w.programColumn());
    IssueLog& log = IssueLog::shared();
    for (const char* subject : {"a.mp4", "b.mp4", "c.mp4"}) log.report(IssueCode::mediaFormat, subject);
    turn();
    ASSERT_EQ(banners().size(), 3u);
    EXPECT_EQ(place(w.board()), board);
    EXPECT_EQ(place(w.sidebar()), sidebar);
    EXPECT_EQ(place(w.programColumn()), program);
    const QRect bar = place(&statusBar());
    const QRect lowest = place(banners().back());
    EXPECT_TRUE(banners().front()->isVisible());
    // QRect::bottom() is inclusive, so bottom() + 1 is the first row below the banner. For
    // example, a bottom of 699 gives 700, plus the 8-pixel gap, which must equal the status bar's
    // top of 708.
    EXPECT_EQ(lowest.bottom() + 1 + 8, bar.top()) << "the stack rests 8 above the status bar";
    EXPECT_GE(place(banners().front()).top(), content->mapTo(&w, QPoint()).y());
    // Beside the banners, and in the gap between two, the pointer reaches the board.
    const QPoint beside(lowest.left() - 4, lowest.center().y());
    ASSERT_TRUE(board.contains(beside));
    // The widget under the point must be neither the chrome nor inside it, so the chrome does not
    // take the pointer outside its banners.
    EXPECT_FALSE(chrome().isAncestorOf(w.childAt(beside)) || w.childAt(beside) == &chrome());
    // 4 px above the lowest banner falls in the gap between it and the one above.
    const QPoint gap(lowest.center().x(), lowest.top() - 4);
    EXPECT_FALSE(chrome().isAncestorOf(w.childAt(gap)) || w.childAt(gap) == &chrome());
    // On the banner itself the pointer does reach the chrome.
    EXPECT_TRUE(chrome().isAncestorOf(w.childAt(lowest.center())));

    log.clear();
    turn();
    EXPECT_TRUE(banners().empty());
    // With no banners the chrome collapses to zero height, and the columns keep their place.
    EXPECT_EQ(chrome().height(), 0);
    EXPECT_EQ(place(w.board()), board);
    EXPECT_EQ(place(w.split()), place(content));
}

// Pending deletions set on the state are turned into questions. Only the confirming button
// deletes, and the pending deletion is cleared after either answer.
TEST_F(ChromeTest, APendingDeletionIsAskedAndDeletesOnlyOnConfirmation) {
    make();
    window();
    const MediaItem a = add(image());
    const MediaItem b = add(video());
    const Group p = playlist({a.id});
    const Group other = app->library.createGroup("Other");

    // Answers are button indexes; 0 is the first button, Cancel.
    dialogs.answers = {0};  // Cancel
    app->pendingDeletion = PendingDeletion::clips({a.id});
    app->notify(Aspect::pendingDeletion);
    turn();
    ASSERT_EQ(dialogs.asked.size(), 1u);
    EXPECT_EQ(dialogs.asked[0].message, QString::fromStdString("Remove \u201C" + a.name + "\u201D from the library?"));
    EXPECT_EQ(dialogs.asked[0].buttons, (QStringList{"Cancel", "Remove"}));
    EXPECT_TRUE(app->library.item(a.id)) << "nothing deleted without confirmation";
    // Cancelling still clears the pending deletion, so the question is not asked again.
    EXPECT_FALSE(app->pendingDeletion);

    dialogs.answers = {1};
    // Two clips switch the message to the plural count form.
    app->pendingDeletion = PendingDeletion::clips({a.id, b.id});
    app->notify(Aspect::pendingDeletion);
    turn();
    ASSERT_EQ(dialogs.asked.size(), 2u);
    EXPECT_EQ(dialogs.asked[1].message, "Remove 2 clips from the library?");
    EXPECT_FALSE(app->library.item(a.id));
    EXPECT_FALSE(app->library.item(b.id));

    // A deletion that replaces the one on screen is asked in turn; the answer never reaches the unseen one.
    dialogs.holdAnswers = true;
    app->pendingDeletion = PendingDeletion::playlists({p.id});
    app->notify(Aspect::pendingDeletion);
    turn();
    ASSERT_EQ(dialogs.waiting(), 1u);
    EXPECT_EQ(dialogs.asked.back().buttons, (QStringList{"Cancel", "Delete"}));
    EXPECT_EQ(dialogs.asked.back().informative, "Its clips stay in the library, under Unsorted.");
    // The pending playlist deletion is replaced while the first question is still on screen.
    app->pendingDeletion = PendingDeletion::playlists({other.id});
    app->notify(Aspect::pendingDeletion);
    turn();
    // Answering Delete to the first question deletes nothing, because its deletion is no longer
    // the pending one.
    ASSERT_TRUE(dialogs.answer(1));
    EXPECT_TRUE(group(*app, "P")) << "the playlist asked about was replaced before the answer";
    // Only after a turn is the replacing deletion asked as a second question.
    turn();
    ASSERT_EQ(dialogs.waiting(), 1u);
    EXPECT_EQ(dialogs.asked.back().message, "Delete \u201COther\u201D?");
    ASSERT_TRUE(dialogs.answer(1));
    EXPECT_FALSE(group(*app, "Other"));
    EXPECT_TRUE(group(*app, "P"));
    EXPECT_FALSE(app->pendingDeletion);
}

// Two decks added at once are asked about one after the other. The buttons are indexed 0 "into the
// target", 1 "New Playlist", 2 Cancel.
TEST_F(ChromeTest, DeckQuestionsAreAnsweredOneAtATimeThroughTheState) {
    make();
    window();
    const Group target = app->library.createGroup("Opening");
    const auto first = app_test::deck(dir / "Pitch.pdf", 2);
    const auto second = app_test::deck(dir / "Budget.pdf", 3, "0 0 1");
    dialogs.holdAnswers = true;
    app->addMedia({first.string(), second.string()}, target.id, true, true);
    turn();
    ASSERT_EQ(dialogs.waiting(), 1u) << "one question at a time";
    EXPECT_EQ(dialogs.asked[0].message, "\u201CPitch\u201D has 2 slides");
    // Cancelling Pitch drops only that deck; Budget's question follows.
    ASSERT_TRUE(dialogs.answer(2));  // Cancel: the next deck still comes
    turn();
    ASSERT_EQ(dialogs.waiting(), 1u);
    EXPECT_EQ(dialogs.asked[1].message, "\u201CBudget\u201D has 3 slides");
    ASSERT_TRUE(dialogs.answer(0));  // into "Opening"
    // The pending list is empty as soon as the last answer is given, before the import itself
    // finishes.
    EXPECT_TRUE(app->pendingDeckImports().empty());
    // The import finishes off the main queue, hence the wait. The target must reach 3 media,
    // Budget's 3 slides.
    ASSERT_TRUE(until([&] { return group(*app, "Opening") && group(*app, "Opening")->mediaIds.size() == 3; }));
    EXPECT_FALSE(group(*app, "Pitch")) << "the cancelled deck is not imported";
    EXPECT_EQ(dialogs.waiting(), 0u);

    // "New Playlist" makes a playlist of the deck's own.
    app->addMedia({first.string()}, target.id, true, true);
    turn();
    EXPECT_EQ(dialogs.asked.back().buttons[1], "New Playlist \u201CPitch\u201D");
    ASSERT_TRUE(dialogs.answer(1));
    // Pitch's 2 slides land in a new playlist named after the deck, and Opening keeps its 3.
    ASSERT_TRUE(until([&] { return group(*app, "Pitch") && group(*app, "Pitch")->mediaIds.size() == 2; }));
    EXPECT_EQ(group(*app, "Opening")->mediaIds.size(), 3u);
}

// A folder of 12 frames named "intro_…" is recognised as a sequence named "intro". Choosing one
// clip starts an encode that the status bar reports until it ends.
TEST_F(ChromeTest, TheSequenceDialogEncodesOneClipThatTheStatusBarShows) {
    make();
    window();
    const Group target = app->library.createGroup("Titles");
    const auto frames = app_test::frames(dir, "intro_", 12);
    dialogs.holdAnswers = true;
    app->addMedia({dir.string()}, target.id, true, true);
    turn();
    ASSERT_EQ(dialogs.waiting(), 1u);
    EXPECT_EQ(dialogs.asked[0].message, "\u201Cintro\u201D looks like an image sequence");
    EXPECT_EQ(dialogs.asked[0].buttons, (QStringList{"Import as One Clip", "Import as 12 Images", "Cancel"}));
    QWidget* encode = statusBar().findChild<QWidget*>("encodeProgress");
    EXPECT_FALSE(encode->isVisible());
    // Answer 0, "Import as One Clip", clears the pending sequence import and starts the encode.
    ASSERT_TRUE(dialogs.answer(0));
    EXPECT_TRUE(app->pendingSequenceImports().empty());
    ASSERT_TRUE(app->sequenceEncode());
    turn();
    EXPECT_TRUE(encode->isVisible());
    EXPECT_TRUE(statusBar().findChild<QLabel*>("encodeText")->text().startsWith("Encoding \u201Cintro\u201D\u2026 "));
    // The encode runs on its own, so the wait lasts until the state no longer holds it.
    ASSERT_TRUE(until([&] { return !app->sequenceEncode(); }));
    turn();
    EXPECT_FALSE(encode->isVisible());
    ASSERT_EQ(group(*app, "Titles")->mediaIds.size(), 1u);
    // The encoded sequence is a single video in the target playlist.
    EXPECT_EQ(app->library.item(group(*app, "Titles")->mediaIds[0])->kind, MediaKind::video);

    // Separate images: added outside the playlist, and no second question.
    const std::size_t before = app->library.media().size();
    app->addMedia({dir.string()}, target.id, true, true);
    turn();
    ASSERT_TRUE(dialogs.answer(1));
    turn();
    EXPECT_EQ(app->library.media().size(), before + 12);
    EXPECT_EQ(group(*app, "Titles")->mediaIds.size(), 1u);
    EXPECT_EQ(dialogs.waiting(), 0u);
    EXPECT_EQ(dialogs.asked.size(), 2u);
}

// An unsupported file raises an alert whose text comes from the state's prompt; answering clears
// the prompt so it is not asked again.
TEST_F(ChromeTest, TheUnsupportedFileAlertIsAnsweredThroughTheState) {
    make();
    window();
    const fs::path notes = dir / "notes.txt";
    std::ofstream(notes) << "not media";
    dialogs.holdAnswers = true;
    // No target group is given, so the file would go to the library alone.
    app->addMedia({notes.string()}, std::nullopt, true, true);
    turn();
    ASSERT_EQ(dialogs.waiting(), 1u);
    EXPECT_EQ(dialogs.asked[0].message, "Unsupported file type");
    // The informative text is exactly the state's prompt string.
    EXPECT_EQ(dialogs.asked[0].informative.toStdString(), *app->unsupportedFilePrompt());
    ASSERT_TRUE(dialogs.answer(0));
    EXPECT_FALSE(app->unsupportedFilePrompt());
    turn();
    EXPECT_EQ(dialogs.asked.size(), 1u);

    // A picture refused for its size is no unsupported type: the alert says the files couldn't be used.
    const fs::path tall = test::tempDir("tall") / "tall.png";
    // The fixture is one 1200 × 9000 red frame made from an ffmpeg lavfi colour source, refused
    // for its size and not for its type.
    fs::copy_file(stage_test::fixture("tall.png", "-f lavfi -i color=c=red:s=1200x9000 -frames:v 1"), tall);
    app->addMedia({tall.string()}, std::nullopt, true, true);
    turn();
    ASSERT_EQ(dialogs.waiting(), 1u);
    EXPECT_EQ(dialogs.asked[1].message, "Couldn't use these files");
    EXPECT_NE(dialogs.asked[1].informative.toStdString().find("1200 \u00D7 9000 pixels"), std::string::npos);
    ASSERT_TRUE(dialogs.answer(0));
    // Both in one add: the unsupported type names the alert.
    app->addMedia({notes.string(), tall.string()}, std::nullopt, true, true);
    turn();
    ASSERT_EQ(dialogs.waiting(), 1u);
    EXPECT_EQ(dialogs.asked[2].message, "Unsupported file type");
    ASSERT_TRUE(dialogs.answer(0));
}

// The fixture serves slides exports from a loopback HTTP server.
class SlidesSheetTest : public ChromeTest {
protected:
    // A two-page PDF; importing it yields two media.
    std::string pdf = test::pdfBytes(std::vector<test::PdfPage>(2, test::PdfPage{64, 48}));
    // Any path containing "missing" gets a 404 with no body. Every other path gets the PDF, with a
    // Content-Disposition filename that becomes the playlist name "Town Hall".
    test::LoopbackServer server{[this](const std::string& path) {
        if (path.find("missing") != std::string::npos) return test::LoopbackServer::Answer{"HTTP/1.1 404 Not Found", ""};
        return test::LoopbackServer::Answer{
            "HTTP/1.1 200 OK\r\nContent-Type: application/pdf\r\nContent-Disposition: attachment; filename=\"Town Hall.pdf\"",
            pdf};
    }};
    ui::SlidesLinkSheet* open() {
        // Points slide fetches at the loopback origin. A docs.google.com link is then requested
        // there, as the recorded export path shows.
        app->slidesOrigin = server.origin();
        app->setSlidesLinkSheetOpen(true);
        turn();
        ui::SlidesLinkSheet* sheet = chrome().slidesLinkSheet();
        // EXPECT rather than ASSERT because the helper returns a value; callers assert the pointer
        // themselves.
        EXPECT_TRUE(sheet && sheet->isVisible());
        return sheet;
    }
    QLineEdit* field(ui::SlidesLinkSheet* s) { return s->findChild<QLineEdit*>("slidesLink"); }
    QPushButton* importButton(ui::SlidesLinkSheet* s) { return s->findChild<QPushButton*>("slidesImport"); }
};

TEST_F(SlidesSheetTest, ImportsADeckFromALinkAndCloses) {
    make();
    window();
    ui::SlidesLinkSheet* sheet = open();
    ASSERT_TRUE(sheet);
    EXPECT_FALSE(importButton(sheet)->isEnabled());
    // A field of only spaces keeps the import button disabled, and Return then starts nothing.
    QTest::keyClicks(field(sheet), "   ");
    EXPECT_FALSE(importButton(sheet)->isEnabled()) << "spaces alone";
    QTest::keyClick(field(sheet), Qt::Key_Return);
    EXPECT_FALSE(sheet->working());
    // The surrounding spaces and tab are trimmed. The deck id is taken from the /edit link and
    // fetched as /export/pdf.
    field(sheet)->setText("  https://docs.google.com/presentation/d/1AbC-xyz_0123456789abcdef/edit \t");
    QTest::keyClick(field(sheet), Qt::Key_Return);
    EXPECT_TRUE(sheet->working());
    EXPECT_FALSE(field(sheet)->isEnabled());
    EXPECT_FALSE(importButton(sheet)->isEnabled());
    EXPECT_TRUE(sheet->findChild<QProgressBar*>("slidesProgress")->isVisible());
    // QPointer reads null if the sheet is deleted on closing, so the wait never touches a freed
    // widget.
    QPointer<ui::SlidesLinkSheet> watched(sheet);
    ASSERT_TRUE(until([&] { return !watched || !watched->isVisible(); }));
    EXPECT_FALSE(app->slidesLinkSheetOpen());
    ASSERT_TRUE(until([&] { return group(*app, "Town Hall") != nullptr; }));
    EXPECT_EQ(group(*app, "Town Hall")->mediaIds.size(), 2u);
    EXPECT_EQ(server.paths(), std::vector<std::string>{"/presentation/d/1AbC-xyz_0123456789abcdef/export/pdf"});

    // Opened again: a new, empty sheet.
    ui::SlidesLinkSheet* again = open();
    ASSERT_TRUE(again);
    EXPECT_TRUE(field(again)->text().isEmpty());
    EXPECT_FALSE(again->findChild<QWidget*>("slidesErrorRow")->isVisible());
}

TEST_F(SlidesSheetTest, TheMenuCommandsOpenTheSheetAndCheckForUpdates) {
    make();
    // The feed URL is on the same loopback server, whose handler answers /feed.json with the PDF,
    // so the check ends in the "couldn't check" alert.
    ui::UpdaterController updater(*preferences, dialogs, {server.origin() + "/feed.json", "1.0"});
    auto ctx = context();
    ctx.updates = &updater;
    // A separate window controller is built so its context carries this updater.
    mainWindow = std::make_unique<ui::MainWindowController>(ctx);
    mainWindow->showWindow();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(mainWindow.get()));
    ui::OmbryCommands& commands = mainWindow->commands();
    QAction* importSlides = commands.action(ui::commands::Command::importSlides);
    ASSERT_TRUE(importSlides->isEnabled());
    importSlides->trigger();
    turn();
    EXPECT_TRUE(app->slidesLinkSheetOpen());
    ASSERT_TRUE(mainWindow->chrome()->slidesLinkSheet());
    EXPECT_TRUE(mainWindow->chrome()->slidesLinkSheet()->isVisible());
    // reject() closes the sheet the menu command opened.
    mainWindow->chrome()->slidesLinkSheet()->reject();
    turn();

    // "Check for Updates…" follows the updater: disabled while a check runs, enabled again after it.
    QAction* check = commands.action(ui::commands::Command::checkForUpdates);
    ASSERT_TRUE(check->isEnabled());
    // The spy is attached before triggering so a quick checkFinished is not missed.
    QSignalSpy finished(&updater, &ui::UpdaterController::checkFinished);
    check->trigger();
    EXPECT_FALSE(check->isEnabled());
    // Waits up to 20 s for the check to end.
    ASSERT_TRUE(finished.wait(20000));
    EXPECT_TRUE(check->isEnabled());
    EXPECT_EQ(dialogs.asked.back().message, "Ombry couldn't check for updates") << "the server has no feed";
    // ctx.updates points at the local updater, so the window is destroyed while the updater still
    // exists.
    mainWindow.reset();
}

TEST_F(SlidesSheetTest, StaysOpenWithTheReasonOnAnError) {
    make();
    window();
    ui::SlidesLinkSheet* sheet = open();
    ASSERT_TRUE(sheet);
    QLabel* error = sheet->findChild<QLabel*>("slidesError");
    // Text that is no deck link is refused on the spot: an error shows, nothing starts, and the
    // server sees no request.
    field(sheet)->setText("hello there");
    QTest::mouseClick(importButton(sheet), Qt::LeftButton);
    EXPECT_FALSE(sheet->working());
    EXPECT_TRUE(error->isVisible());
    EXPECT_EQ(error->text(), "That doesn't look like a Google Slides link. Copy the URL from your browser's address bar "
                             "while the deck is open.");
    EXPECT_TRUE(server.paths().empty()) << "nothing is fetched for a link that is no deck link";

    // "missing" in the path makes the server answer 404, which the sheet reports as no deck at
    // that link.
    field(sheet)->setText("https://docs.google.com/presentation/d/missing-deck-0123456789/edit");
    QTest::mouseClick(importButton(sheet), Qt::LeftButton);
    EXPECT_TRUE(sheet->working());
    ASSERT_TRUE(until([&] { return !sheet->working(); }));
    EXPECT_TRUE(sheet->isVisible());
    EXPECT_TRUE(app->slidesLinkSheetOpen());
    EXPECT_EQ(error->text(), "There's no Google Slides deck at that link. Check the URL, or the deck may have been deleted.");
    // After a failure the field and button are enabled again and the typed link is kept, so it can
    // be corrected and retried.
    EXPECT_TRUE(field(sheet)->isEnabled());
    EXPECT_TRUE(importButton(sheet)->isEnabled());
    EXPECT_EQ(field(sheet)->text(), "https://docs.google.com/presentation/d/missing-deck-0123456789/edit");
    // The sheet grew to the reason: both wrapped texts are whole.
    turn();
    // Each wrapped label is at least as tall as its text needs at its width, so neither message is
    // cut off.
    for (QLabel* l : {error, sheet->findChild<QLabel*>("sheetText")})
        EXPECT_GE(l->height(), l->heightForWidth(l->width())) << l->objectName().toStdString();

    // Cancel closes it in any state.
    QTest::mouseClick(sheet->findChild<QPushButton*>("slidesCancel"), Qt::LeftButton);
    turn();
    EXPECT_FALSE(app->slidesLinkSheetOpen());
}

// The status bar starts "Waiting" with only the Disk check passing. It switches to "On Air" after
// a take, and counts issues on a button that opens the General settings pane.
TEST_F(ChromeTest, TheStatusBarFollowsTheShowAndTheIssues) {
    make();
    window();
    bool settingsOpened = false;
    windows.define("settings", [&] {
        settingsOpened = true;
        return new QWidget;
    });
    ui::StatusBarView& bar = statusBar();
    EXPECT_EQ(window().statusBar(), &bar);
    EXPECT_EQ(bar.findChild<QLabel*>("onAirText")->text(), "Waiting");
    // Each check's first QLabel carries an "ok" property; at start only Disk is true.
    for (const char* name : {"Engine", "Display", "OBS", "Audio", "Remote", "Companion", "Disk"}) {
        auto* check = bar.findChild<QWidget*>(QStringLiteral("check") + name);
        ASSERT_TRUE(check) << name;
        EXPECT_EQ(check->findChildren<QLabel*>()[0]->property("ok").toBool(), std::string(name) == "Disk") << name;
    }
    QPushButton* issues = bar.findChild<QPushButton*>("issuesButton");
    EXPECT_FALSE(issues->isVisible());
    // The clock reads as two-digit hours, minutes and seconds.
    EXPECT_TRUE(QRegularExpression("^\\d\\d:\\d\\d:\\d\\d$").match(bar.findChild<QLabel*>("clock")->text()).hasMatch());

    const MediaItem clip = add(image());
    ASSERT_TRUE(app->trigger(*app->library.item(clip.id), false));
    turn();
    EXPECT_EQ(bar.findChild<QLabel*>("onAirText")->text(), "On Air");

    IssueLog::shared().report(IssueCode::mediaFormat, "a.mp4");
    turn();
    EXPECT_TRUE(issues->isVisible());
    // One issue gives the singular, two the plural.
    EXPECT_EQ(issues->text(), "1 issue");
    IssueLog::shared().report(IssueCode::mediaFormat, "b.mp4");
    turn();
    EXPECT_EQ(issues->text(), "2 issues");
    // The remote pane is chosen first so the switch to General can be seen.
    app->setSettingsSection(SettingsSection::remote);
    QTest::mouseClick(issues, Qt::LeftButton);
    EXPECT_EQ(app->settingsSection(), SettingsSection::general);
    EXPECT_TRUE(settingsOpened);
    IssueLog::shared().clear();
    turn();
    EXPECT_FALSE(issues->isVisible());
}

// Every visible button under the chrome, the status bar and the open slides sheet, and every line
// edit in the sheet, must have an accessible name.
TEST_F(ChromeTest, ShownControlsHaveAccessibleNames) {
    make();
    window();
    IssueLog::shared().report(IssueCode::mediaFormat, "a.mp4");
    // One report and the open sheet make the banner's buttons and the sheet's controls exist
    // before they are checked.
    app->setSlidesLinkSheetOpen(true);
    turn();
    std::vector<QWidget*> roots{&chrome(), &statusBar(), chrome().slidesLinkSheet()};
    for (QWidget* root : roots)
        for (auto* w : root->findChildren<QAbstractButton*>()) {
            // Only visible buttons are checked; hidden ones are skipped.
            if (w->isVisible()) {
                EXPECT_FALSE(w->accessibleName().isEmpty()) << w->objectName().toStdString();
            }
        }
    // The sheet's line edits are checked whether or not they are visible.
    for (auto* w : chrome().slidesLinkSheet()->findChildren<QLineEdit*>())
        EXPECT_FALSE(w->accessibleName().isEmpty());
}

}  // namespace
}  // namespace ombry::ui_test
