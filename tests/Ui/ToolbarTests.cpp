// The toolbar over a real state: the project menu, search, Add Media, the stage-format pickers with their
// custom tips, and the pills.
#include <QAction>
#include <QLabel>
#include <QFontMetricsF>
#include <QLineEdit>
#include <QMenu>
#include <QToolBar>

#include "UiTestSupport.hpp"
#include "Engine/Library/Store.hpp"
#include "Ui/Program/ConnectionPills.hpp"
#include "Ui/Program/PillRules.hpp"
#include "Ui/Program/GlassMenuPicker.hpp"
#include "Ui/Program/StageFormatTips.hpp"
#include "Ui/Settings/SettingsView.hpp"
#include "Ui/Settings/StageSizeFields.hpp"
#include "Ui/Shell/MainWindowRoot.hpp"
#include "Ui/Shell/OmbryCommands.hpp"
#include "Ui/Widgets/Theme.hpp"
#include "Ui/Shell/ToolbarRules.hpp"

namespace ombry::ui_test {
namespace {

namespace fs = std::filesystem;

// The fixture adds helpers that read menus and pickers as text, so that checks compare whole
// lists.
class ToolbarTest : public UiTest {
protected:
    ui::MainWindowRoot& root() { return window().root(); }
    // A separator becomes "-", which keeps the menu's grouping visible in the expected list.
    static QStringList titles(QMenu* menu) {
        QStringList out;
        for (QAction* a : menu->actions()) out << (a->isSeparator() ? QStringLiteral("-") : a->text());
        return out;
    }
    // rebuildMenu runs first so the actions reflect the current state; separators are skipped.
    // When checked is given, it collects the texts of the checked entries.
    static QStringList entries(ui::GlassMenuPicker* picker, QStringList* checked = nullptr) {
        picker->rebuildMenu();
        QStringList out;
        for (QAction* a : picker->pickerMenu()->actions()) {
            if (a->isSeparator()) continue;
            out << a->text();
            if (checked && a->isChecked()) *checked << a->text();
        }
        return out;
    }
    // Returns the first action whose text matches, after a rebuild, or nullptr when none does.
    static QAction* entry(ui::GlassMenuPicker* picker, const QString& text) {
        picker->rebuildMenu();
        for (QAction* a : picker->pickerMenu()->actions())
            if (a->text() == text) return a;
        return nullptr;
    }
};

// Only toolbar widgets with a non-empty objectName are listed, so the check pins the order of the
// named items while unnamed spacers or separators drop out.
TEST_F(ToolbarTest, TheToolbarHoldsItsItemsInOrderEachWithAnAccessibleName) {
    make();
    QToolBar* bar = root().toolbar();
    QStringList names;
    for (QAction* a : bar->actions())
        if (auto* w = bar->widgetForAction(a); w && !w->objectName().isEmpty()) names << w->objectName();
    EXPECT_EQ(names, (QStringList{"projectMenu", "searchMedia", "addMedia", "companionPill", "remotePill",
                                  "resolutionItem", "frameRateItem", "outputStatusPill"}));
    for (QWidget* w : {static_cast<QWidget*>(root().projectMenu()), static_cast<QWidget*>(root().search()->field()),
                       static_cast<QWidget*>(root().addMedia()), static_cast<QWidget*>(root().resolution()->picker()),
                       static_cast<QWidget*>(root().frameRate()->picker()), static_cast<QWidget*>(root().outputPill())})
        EXPECT_FALSE(w->accessibleName().isEmpty()) << w->objectName().toStdString();
    EXPECT_EQ(root().search()->field()->placeholderText(), "Search media");
    EXPECT_EQ(root().addMedia()->text(), "Add Media");
    EXPECT_EQ(root().resolution()->picker()->toolTip(), "Output resolution");
    EXPECT_EQ(root().frameRate()->picker()->toolTip(), "Frame rate");
    EXPECT_EQ(root().projectMenu()->toolTip(), "Project");
}

// The project name is longer than any of the three widths, so each shown label is a middle cut
// with one ellipsis.
TEST_F(ToolbarTest, TheProjectLabelIsCutToTheWidthTheWindowGivesIt) {
    make();
    window();
    app->library.setProjectName("Annual General Meeting of the Regional Choir Association 2026 final");
    const QFontMetricsF metrics(ui::toolbar::projectLabelFont());
    for (int width : {200, 240, 480}) {
        // turn() runs between setting the width and reading the label, so the new width reaches
        // the menu item before it is checked.
        app->setProjectNameWidth(width);
        turn();
        const QString shown = root().projectMenu()->text();
        EXPECT_LE(metrics.horizontalAdvance(shown), width);
        const QString full = QString::fromStdString(app->library.projectName());
        // kept counts the characters of the cut label without its ellipsis.
        const int kept = int(shown.size()) - 1;
        const int front = ui::toolbar::frontCharacters(kept + 1);
        // A label built with kept + 1 characters, split the same 58% way, must measure wider than
        // the width. This shows the cut keeps as many characters as fit, not merely few enough.
        EXPECT_GT(metrics.horizontalAdvance(full.left(front) + QChar(0x2026) + full.right(kept + 1 - front)), width)
            << "one more character would not fit in " << width;
        // The front of the label must match frontCharacters(kept), so the font-based cut uses the
        // same split as the pure rule.
        EXPECT_TRUE(shown.startsWith(full.left(ui::toolbar::frontCharacters(kept))));
    }
    // A short name needs no cut and is shown whole at 200.
    app->library.setProjectName("Show");
    app->setProjectNameWidth(200);
    turn();
    EXPECT_EQ(root().projectMenu()->text(), "Show");
}

TEST_F(ToolbarTest, TheProjectMenuOffersTheProjectCommandsAndShowsTheFileInTheFileManager) {
    make();
    ui::ProjectMenuItem* item = root().projectMenu();
    // The File menu's own items, with their letters.
    EXPECT_EQ(titles(item->projectMenu()),
              (QStringList{"&New Project…", "&Open Project…", "Open Recent", "-", "&Save Project As…",
                           "Show in File Manager", "-", "Media Storage…"}));
    // Saving and opening a second project makes it the most recent entry, which enables Open
    // Recent and puts "Second" first.
    const fs::path other = Store::projectsDir() / "Second.ombry";
    Store::saveDoc(ProjectDoc::make("Second"), other);
    app->projects().openProject(other);
    turn();
    ASSERT_TRUE(item->recentMenu()->menuAction()->isEnabled());
    EXPECT_EQ(item->recentMenu()->actions().value(0)->text(), "Second");

    // "Show in File Manager" hands the open project's path to the reveal stub, as a single call
    // holding one path.
    item->projectMenu()->findChild<QAction*>("showProjectFile")->trigger();
    ASSERT_EQ(reveal.shown.size(), 1u);
    EXPECT_EQ(reveal.shown[0], std::vector<fs::path>{other});

    // "Media Storage…" puts the settings on their media pane, also when the window is open already.
    ui::openSettings(windows, *app, SettingsSection::output);
    item->projectMenu()->findChild<QAction*>("mediaStorage")->trigger();
    EXPECT_EQ(app->settingsSection(), SettingsSection::media);
    ASSERT_TRUE(windows.window("settings"));
    EXPECT_TRUE(windows.window("settings")->isVisible());
}

TEST_F(ToolbarTest, AddMediaAndSearchGoThroughTheState) {
    make();
    // The click goes through the panels stub: one open request, titled "Add Media", that allows
    // several files.
    QTest::mouseClick(root().addMedia(), Qt::LeftButton);
    ASSERT_EQ(panels.openRequests.size(), 1u);
    EXPECT_EQ(panels.openRequests[0].title, "Add Media");
    EXPECT_TRUE(panels.openRequests[0].allowsMultiple);

    QLineEdit* field = root().search()->field();
    QTest::keyClicks(field, "Ab");
    // Typing writes to the state on each edit, with no turn() between.
    EXPECT_EQ(app->searchText(), "Ab") << "each edit is written at once";
    // The other direction: text set in the state reaches the field only after a turn().
    app->setSearchText("intro");
    turn();
    EXPECT_EQ(field->text(), "intro");
}

TEST_F(ToolbarTest, ThePickersOfferPresetsThenRememberedValuesAndSetTheStage) {
    make();
    ui::GlassMenuPicker* res = root().resolution()->picker();
    ui::GlassMenuPicker* rate = root().frameRate()->picker();
    EXPECT_EQ(res->text(), "1920x1080");
    QStringList checked;
    // Presets come first and "Custom…" last; the current resolution is the single checked entry.
    EXPECT_EQ(entries(res, &checked), (QStringList{"1920x1080", "1280x720", "3840x2160", "Custom…"}));
    EXPECT_EQ(checked, QStringList{"1920x1080"});
    entry(res, "1280x720")->trigger();
    EXPECT_EQ(app->resolution(), "1280x720");
    EXPECT_EQ(res->text(), "1280x720");

    app->rememberCustomFrameRate("50p");
    turn();
    // A remembered custom rate is placed after the presets and before "Custom…".
    EXPECT_EQ(entries(rate), (QStringList{"60p", "30p", "25p", "24p", "50p", "Custom…"}));
    entry(rate, "50p")->trigger();
    // Choosing "50p" sets the stage to 50 frames per second.
    EXPECT_EQ(app->stageFps(), 50);

    // A size set elsewhere that is neither offered nor remembered: shown, nothing checked.
    app->setResolution("1000x500");
    turn();
    EXPECT_EQ(res->text(), "1000x500");
    checked.clear();
    entries(res, &checked);
    EXPECT_TRUE(checked.isEmpty());
}

TEST_F(ToolbarTest, TheFrameRateTipSetsTheStageAsEditsAreCommittedAndRemembersTheRateWhenItCloses) {
    make();
    window();
    ui::StageFormatItem* item = root().frameRate();
    // Closed without edits on a preset: nothing remembered.
    item->showCustom();
    ASSERT_TRUE(item->tip());
    // The cast relies on the frame-rate item opening a CustomFrameRateTipView as its tip.
    auto* tip = static_cast<ui::CustomFrameRateTipView*>(item->tip());
    EXPECT_EQ(tip->field()->text(), "60");
    tip->close();
    turn();
    EXPECT_TRUE(app->settings().customFrameRates.empty());
    // The tip goes away after closing rather than at once, so QTRY_VERIFY polls until it is gone.
    QTRY_VERIFY(!item->tip());

    item->showCustom();
    tip = static_cast<ui::CustomFrameRateTipView*>(item->tip());
    QLineEdit* field = tip->field();
    struct Case {
        const char* typed;
        std::int64_t fps;
    };
    // "0" and "abc" are refused and the stage keeps 60; "500" and "1000" are clamped to 240; "48"
    // is taken as it stands. After each Return the field is rewritten with the stage's value.
    for (const Case& c : {Case{"0", 60}, Case{"abc", 60}, Case{"500", 240}, Case{"1000", 240}, Case{"48", 48}}) {
        field->selectAll();
        QTest::keyClicks(field, c.typed);
        QTest::keyClick(field, Qt::Key_Return);
        EXPECT_EQ(app->stageFps(), c.fps) << c.typed;
        EXPECT_EQ(field->text(), QString::number(c.fps)) << "the field shows what the stage holds";
    }
    // A value still being typed counts when the tip closes.
    field->selectAll();
    // "1200" is typed but never committed with Return.
    QTest::keyClicks(field, "1200");
    tip->close();
    EXPECT_EQ(app->stageFps(), 240);
    // Closing commits the pending 1200, clamped to 240, and remembers only that closing rate as
    // "240p"; the 48 committed earlier is not remembered.
    EXPECT_EQ(app->settings().customFrameRates, std::vector<std::string>{"240p"});
    turn();
    EXPECT_EQ(root().frameRate()->picker()->text(), "240p");
}

TEST_F(ToolbarTest, TheResolutionTipSetsTheStageFieldByFieldAndRemembersOnlyTheFinalSizeWhenItCloses) {
    make();
    window();
    ui::StageFormatItem* item = root().resolution();
    item->showCustom();
    ASSERT_TRUE(item->tip());
    auto* tip = static_cast<ui::CustomResolutionTipView*>(item->tip());
    EXPECT_EQ(tip->fields()->widthField()->text(), "1920");
    tip->close();
    // The tip opened on a preset and closed unchanged, so nothing is added to the custom list.
    EXPECT_TRUE(app->settings().customResolutions.empty()) << "a preset is never remembered";
    QTRY_VERIFY(!item->tip());

    item->showCustom();
    tip = static_cast<ui::CustomResolutionTipView*>(item->tip());
    QLineEdit* w = tip->fields()->widthField();
    QLineEdit* h = tip->fields()->heightField();
    // Each field commits on its own: the width changes the stage while the height stays 1080.
    w->selectAll();
    QTest::keyClicks(w, "2048");
    QTest::keyClick(w, Qt::Key_Return);
    EXPECT_EQ(app->resolution(), "2048x1080") << "each committed field changes the stage at once";
    h->selectAll();
    // A height of 0 is refused, and the field is reset to the stage's 1080.
    QTest::keyClicks(h, "0");
    QTest::keyClick(h, Qt::Key_Return);
    EXPECT_EQ(app->resolution(), "2048x1080") << "below 1 is ignored";
    EXPECT_EQ(h->text(), "1080");
    h->selectAll();
    // "1,000" is not read as a whole number, so the stage keeps its height.
    QTest::keyClicks(h, "1,000");
    QTest::keyClick(h, Qt::Key_Return);
    EXPECT_EQ(app->resolution(), "2048x1080") << "not a whole number: not applied";
    h->selectAll();
    QTest::keyClicks(h, "858");
    QTest::keyClick(h, Qt::Key_Return);
    EXPECT_EQ(app->resolution(), "2048x858");
    tip->close();
    // Only the size the stage holds when the tip closes is remembered; the 2048x1080 step in
    // between is not.
    EXPECT_EQ(app->settings().customResolutions, std::vector<std::string>{"2048x858"}) << "only the final size";
    turn();
    // Index 3 follows the three presets, so the remembered size is listed right after them.
    EXPECT_EQ(entries(root().resolution()->picker()).value(3), "2048x858");

    // A width past the stage's limit, still being typed as the tip closes: the stage's 8192 is remembered.
    QTRY_VERIFY(!item->tip());
    item->showCustom();
    tip = static_cast<ui::CustomResolutionTipView*>(item->tip());
    tip->fields()->widthField()->selectAll();
    // The uncommitted width 10000 is applied on close and clamped to 8192 with the height kept at
    // 858. It is added after the size remembered earlier.
    QTest::keyClicks(tip->fields()->widthField(), "10000");
    tip->close();
    EXPECT_EQ(app->resolution(), "8192x858");
    EXPECT_EQ(app->settings().customResolutions, (std::vector<std::string>{"2048x858", "8192x858"}));
}

// With nothing live the pill starts OFFLINE; a click still cuts to black, and a second click
// restores it to OFFLINE.
TEST_F(ToolbarTest, TheOutputPillCutsToBlackAndRestores) {
    make();
    ui::OutputStatusPill* pill = root().outputPill();
    EXPECT_EQ(pill->text(), "OFFLINE");
    QTest::mouseClick(pill, Qt::LeftButton);
    EXPECT_TRUE(app->program.state().black);
    turn();
    EXPECT_EQ(pill->text(), "BLACK");
    EXPECT_EQ(pill->tint(), ui::theme::black());
    EXPECT_EQ(pill->toolTip(), "Restore output");
    QTest::mouseClick(pill, Qt::LeftButton);
    turn();
    EXPECT_FALSE(app->program.state().black);
    EXPECT_EQ(pill->text(), "OFFLINE");
    const MediaItem clip = add(video("red"));
    // Triggering a clip puts it live, so after a turn the pill reads LIVE and offers to cut to
    // black.
    ASSERT_TRUE(app->trigger(clip, false));
    turn();
    EXPECT_EQ(pill->text(), "LIVE");
    EXPECT_EQ(pill->toolTip(), "Cut to black");
    EXPECT_EQ(pill->accessibleName(), "Output LIVE") << "named for what it shows, beside the button of its action";
    EXPECT_EQ(pill->accessibleDescription(), "Cut to black");
}

TEST_F(ToolbarTest, ConnectionPillsShowWhileRemotesAreConnectedAndTheirTipsListThem) {
    make();
    window();
    EXPECT_FALSE(root().remoteEntry()->isVisible());
    EXPECT_FALSE(root().companionEntry()->isVisible());
    // Two Wi-Fi remotes and one Bluetooth remote make three in all; runPending delivers the queued
    // notifications before the turn.
    control->onClientsChanged(2, 0);
    ble->onClientsChanged(1);
    q.runPending();
    turn();
    ASSERT_TRUE(root().remoteEntry()->isVisible());
    auto* pill = root().toolbar()->findChild<ui::RemotePill*>("remotePill");
    ASSERT_TRUE(pill);
    // QTRY_COMPARE waits, since the pill's text may settle after the turn.
    QTRY_COMPARE(pill->text(), QString("REMOTE \u00D73"));
    EXPECT_EQ(pill->toolTip(), "3 remotes connected over Wi-Fi and Bluetooth");
    EXPECT_TRUE(pill->showsWifi());
    EXPECT_TRUE(pill->showsBluetooth());

    QTest::mouseClick(pill, Qt::LeftButton);
    QPointer<ui::Popover> tip = pill->tip();
    ASSERT_TRUE(tip);
    QTRY_VERIFY(tip->isVisible());
    // A second click leaves the open tip open rather than toggling it shut.
    QTest::mouseClick(pill, Qt::LeftButton);
    EXPECT_TRUE(tip->isVisible()) << "a tap only ever opens the tip";
    EXPECT_EQ(tip->findChild<QLabel*>("wifiCount")->text(), "2 remotes");
    EXPECT_EQ(tip->findChild<QLabel*>("bluetoothCount")->text(), "1 remote");
    ble->onClientsChanged(0);
    q.runPending();
    // A drop takes effect only after clientDropDelay, so the clock is advanced just past it before
    // the rows are checked.
    q.advance(AppState::clientDropDelay + 0.1);
    turn();
    EXPECT_FALSE(tip->findChild<QWidget*>("bluetoothRow")->isVisible()) << "the tip follows the counts while open";
    EXPECT_TRUE(tip->findChild<QWidget*>("wifiRow")->isVisible());

    // With no remotes left and two companion connections, the remote pill hides while the
    // companion pill shows.
    control->onClientsChanged(0, 2);
    q.runPending();
    q.advance(AppState::clientDropDelay + 0.1);
    turn();
    EXPECT_FALSE(root().remoteEntry()->isVisible());
    // The last remote gone, the pill goes and its open tip with it: no greyed tip is left behind to swallow
    // the next click.
    EXPECT_FALSE(tip && tip->isVisible()) << "the tip stayed open after its pill went";
    EXPECT_FALSE(QApplication::activePopupWidget());
    ASSERT_TRUE(root().companionEntry()->isVisible());
    auto* companion = root().toolbar()->findChild<ui::CompanionPill*>("companionPill");
    QTRY_COMPARE(companion->text(), QString("COMPANION \u00D72"));
    EXPECT_EQ(companion->toolTip(), "2 Companion connections");
    companion->openTip();
    ASSERT_TRUE(companion->tip());
    // The expected caption uses the control server's port when the server reports one and
    // std::nullopt otherwise, matching the rule tested in ToolbarRulesTests.
    const auto port = app->controlServerInfo() ? std::optional<std::int64_t>(app->controlServerInfo()->port) : std::nullopt;
    EXPECT_EQ(companion->tip()->findChild<QLabel*>("companionCount")->text(), "2 connections");
    EXPECT_EQ(companion->tip()->findChild<QLabel*>("companionCaption")->text(), ui::pills::companionCaption(port));
    // The name stands whole beside the count.
    turn();
    QLabel* name = nullptr;
    // The name label is found by its text, since the check looks it up without an objectName.
    for (QLabel* l : companion->tip()->findChildren<QLabel*>())
        if (l->text() == "Bitfocus Companion") name = l;
    ASSERT_TRUE(name);
    // A width of at least the size hint means the name is laid out in full beside the count.
    EXPECT_GE(name->width(), name->sizeHint().width());
}

}  // namespace
}  // namespace ombry::ui_test
