// The General, Output and Remote Control panes and the first-run sheet over a real state: each control writes
// exactly its field and the engines follow.
#include <QLayout>
#include <QAbstractButton>
#include <QAbstractItemView>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSlider>

#include <fstream>
#include <set>

#include "FakeNdiFixture.hpp"
#include "UiTestSupport.hpp"
#include "Engine/Library/Store.hpp"
#include "Ui/Settings/OnboardingView.hpp"
#include "Ui/Settings/QRShareRow.hpp"
#include "Ui/Settings/SettingsRules.hpp"
#include "Ui/Settings/SettingsView.hpp"
#include "Ui/Settings/StageSizeFields.hpp"
#include "Ui/Widgets/Theme.hpp"

namespace ombry::ui_test {
namespace {

// Update controls that the tests steer directly. `feed` answers `hasFeed`, `can` answers
// `canCheckForUpdates`, and `checks` counts each `checkForUpdates` call. A test can flip what the
// General pane sees and count presses of its button. With the defaults, a feed exists but checking
// is not possible, so the check button starts disabled.
struct FakeUpdates final : ui::UpdateControls {
    bool can = false;
    bool feed = true;
    int checks = 0;
    bool hasFeed() const override { return feed; }
    bool canCheckForUpdates() const override { return can; }
    void checkForUpdates() override { ++checks; }
};

// Fixture that builds the settings window over the state that `make()` creates. It drives the
// window through real mouse and key events, each followed by `turn()` so queued work runs before
// the next assertion.
class PaneTest : public UiTest {
protected:
    // The window goes with the state it shows.
    void TearDown() override {
        delete windows.window("settings");
        UiTest::TearDown();
    }
    // Read by the `audioDevices` callback each time it runs, because the lambda captures `this`. A
    // test may therefore fill it after `make()` and before `open()`.
    std::vector<AudioOutputDevice> devices;
    FakeUpdates updates;
    // Hands the window the app, its signals, the preferences, the reveal recorder and `updates`.
    // Tests that replace `app` or `stateSignals` must do so before the first `open()`, since the
    // window is built over whatever they point to then.
    void define() {
        window();
        ui::SettingsContext c{*app, *stateSignals, *preferences, &reveal, &updates, {}};
        c.audioDevices = [this] { return devices; };
        ui::defineSettingsWindow(windows, c);
    }
    ui::SettingsView& open(SettingsSection section) {
        // The window is defined only on the first open. Later opens, including one after
        // `close()`, reuse the same `SettingsView`, which is what lets a test observe what closing
        // stored.
        if (!windows.window("settings")) define();
        ui::openSettings(windows, *app, section);
        auto* w = dynamic_cast<ui::SettingsView*>(windows.window("settings"));
        EXPECT_TRUE(w);
        EXPECT_TRUE(QTest::qWaitForWindowExposed(w));
        turn();
        return *w;
    }
    // Closes without deleting and then runs the event loop, so work the pane does on close has
    // happened when the caller checks settings.
    void close() {
        windows.window("settings")->close();
        turn();
    }
    // Searches only the pane currently shown, so names from other sections are not found. A
    // missing window, pane or child gives null plus a failure naming the object.
    template <class T = QWidget>
    T* find(const char* name) {
        auto* w = dynamic_cast<ui::SettingsView*>(windows.window("settings"));
        T* found = w && w->pane() ? w->pane()->findChild<T*>(QString::fromLatin1(name)) : nullptr;
        EXPECT_TRUE(found) << name;
        return found;
    }
    // Callers pass only widgets that are labels; the cast checks nothing.
    static QString text(QWidget* w) { return static_cast<QLabel*>(w)->text(); }
    // Lists only entries that carry item data, so entries without a value are left out. "Custom"
    // carries the data "custom" and is listed.
    static QStringList items(QComboBox* box) {
        QStringList out;
        for (int i = 0; i < box->count(); ++i)
            if (!box->itemData(i).isNull()) out << box->itemText(i);
        return out;
    }
    // Picks an entry from the open list with the mouse, as an operator does.
    static void choose(QComboBox* box, const QString& itemText) {
        const int want = box->findText(itemText);
        ASSERT_GE(want, 0) << itemText.toStdString();
        box->showPopup();
        QAbstractItemView* list = box->view();
        // The popup must be exposed before it can take a click; clicking an unmapped list would do
        // nothing.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(list->window()));
        // The index is built in the combo's own model column and root, so it names the same row
        // that `findText` returned.
        const QModelIndex index = box->model()->index(want, box->modelColumn(), box->rootModelIndex());
        // Scrolls so the row's rectangle lies inside the viewport even when the list is longer
        // than the popup.
        list->scrollTo(index);
        const QPoint at = list->visualRect(index).center();
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, at);
        turn();
        // Waits for the popup to close, so a following `choose` does not meet a list that is still
        // open.
        QTRY_VERIFY(!list->window()->isVisible());
    }
    // `selectAll` makes the typed text replace the field's contents. Passing `pressReturn` false
    // lets a test check what is applied while editing, or apply by leaving the field.
    static void type(QLineEdit* field, const QString& t, bool pressReturn = true) {
        field->setFocus();
        field->selectAll();
        QTest::keyClicks(field, t);
        if (pressReturn) QTest::keyClick(field, Qt::Key_Return);
        turn();
    }
    static void click(QAbstractButton* b) {
        QTest::mouseClick(b, Qt::LeftButton);
        turn();
    }
    // Parses `settings.json` from the store directory into default `AppSettings`, so a test can
    // compare what was written to disk with the settings in memory.
    AppSettings storedOnDisk() {
        AppSettings s;
        fromJson(nlohmann::json::parse(readFile(Store::dir() / "settings.json")), s);
        return s;
    }
    // Reads the whole file into a string. A missing file yields an empty string, on which the JSON
    // parse throws.
    static std::string readFile(const std::filesystem::path& p) {
        std::ifstream in(p);
        return {std::istreambuf_iterator<char>(in), {}};
    }
};

// ---- General ----

TEST_F(PaneTest, GeneralTilesUpdatesAndTheSupportFolder) {
    make();
    open(SettingsSection::general);
    EXPECT_TRUE(find<QAbstractButton>("tileMedium")->isChecked()) << "the default is medium";
    // The tile choice goes both to the preferences object and to the defaults store under the key
    // `tileSize`, written as "large".
    click(find<QAbstractButton>("tileLarge"));
    EXPECT_EQ(preferences->tileSize(), ui::TileSize::large);
    EXPECT_EQ(defaults.string("tileSize"), "large");
    EXPECT_FALSE(find<QAbstractButton>("tileMedium")->isChecked());

    EXPECT_EQ(text(find("versionText")), ui::settings::appVersionString());
    // Without an updater that installs by itself, the switch has nothing to do and is not shown.
    EXPECT_FALSE(find("autoInstallUpdates")->isVisible());
    auto* beta = find<QAbstractButton>("receiveBetaUpdates");
    EXPECT_FALSE(beta->isChecked());
    click(beta);
    EXPECT_TRUE(defaults.boolValue("receiveBetaUpdates"));

    auto* check = find<QPushButton>("checkForUpdates");
    // Disabled because `updates.can` starts false.
    EXPECT_FALSE(check->isEnabled());
    updates.can = true;
    // Only the `changed` signal makes the pane ask `canCheckForUpdates` again; changing `can`
    // alone would leave the button as it was.
    emit updates.changed();
    EXPECT_TRUE(check->isEnabled()) << "enabled without reopening the pane";
    click(check);
    EXPECT_EQ(updates.checks, 1);

    // Ombry's own folder opens, not its parent with the folder selected in it.
    click(find<QAbstractButton>("revealSupportFolder"));
    EXPECT_EQ(reveal.opened, std::vector<std::filesystem::path>{Store::dir()});
    EXPECT_TRUE(reveal.shown.empty());
}

// No update feed is built in: then there is nothing to check or to receive, and no update control shows.
TEST_F(PaneTest, WithoutAnUpdateFeedNoUpdateControlShows) {
    // With no feed, none of the three update controls shows, whatever `can` says. Only the version
    // line remains.
    updates.feed = false;
    updates.can = false;
    make();
    open(SettingsSection::general);
    EXPECT_FALSE(find("receiveBetaUpdates")->isVisible());
    EXPECT_FALSE(find("checkForUpdates")->isVisible());
    EXPECT_FALSE(find("autoInstallUpdates")->isVisible());
    EXPECT_TRUE(find("versionText")->isVisible());
}

TEST_F(PaneTest, RecentIssuesShowCopyAndClear) {
    make();
    open(SettingsSection::general);
    EXPECT_EQ(text(find("noIssues")), "Nothing has gone wrong this session.");
    auto* pane = dynamic_cast<ui::SettingsView*>(windows.window("settings"))->pane();
    // With an empty log the copy button is not created at all, not merely hidden, so the lookup in
    // the pane returns null.
    EXPECT_FALSE(pane->findChild<QPushButton*>("copyIssues")) << "no buttons for an empty log";

    // The two `mediaMissing` reports share one row counted ×2. Three reports therefore give two
    // rows, the network failure on top.
    IssueLog::shared().report(IssueCode::mediaMissing, std::string("intro.mov"));
    IssueLog::shared().report(IssueCode::mediaMissing, std::string("intro.mov"), std::nullopt, true);
    IssueLog::shared().report(IssueCode::controlServerFailed);
    turn();
    const auto rows = pane->findChildren<QWidget*>("issueRow");
    ASSERT_EQ(rows.size(), 2);
    EXPECT_EQ(rows[0]->findChild<QLabel*>("issueCode")->text(), "NET-02") << "newest first";
    // A row for a single occurrence has no count label.
    EXPECT_FALSE(rows[0]->findChild<QLabel*>("issueCount"));
    EXPECT_EQ(rows[1]->findChild<QLabel*>("issueCode")->text(), "MED-01");
    EXPECT_EQ(rows[1]->findChild<QLabel*>("issueCount")->text(), QString::fromUtf8("\u00D72"));
    EXPECT_EQ(rows[1]->findChild<QLabel*>("issueMessage")->text(),
              QString::fromStdString(IssueLog::shared().recent()[1].message()));

    // Seeding the clipboard with other text makes it visible that the copy replaced it.
    clipboard.clearAndSet(plainTextType, "older");
    click(find<QPushButton>("copyIssues"));
    const auto& recent = IssueLog::shared().recent();
    // Summaries are joined newest first with a newline between them and none after the last.
    EXPECT_EQ(clipboard.data(plainTextType), recent[0].summary() + "\n" + recent[1].summary());

    // Clearing empties the shared log itself, and the pane falls back to its empty message and
    // drops every row.
    click(find<QPushButton>("clearIssues"));
    EXPECT_TRUE(IssueLog::shared().recent().empty());
    EXPECT_EQ(text(find("noIssues")), "Nothing has gone wrong this session.");
    EXPECT_TRUE(pane->findChildren<QWidget*>("issueRow").isEmpty());
}

// ---- Output ----

TEST_F(PaneTest, CustomResolutionIsRememberedBeforeAListedChoice) {
    make();
    open(SettingsSection::output);
    auto* picker = find<QComboBox>("resolutionPicker");
    // The presets come in this order, with Custom always last. Remembered custom sizes are
    // inserted just before Custom.
    EXPECT_EQ(items(picker), (QStringList{"1920x1080", "1280x720", "3840x2160", "Custom"}));
    EXPECT_EQ(picker->itemData(picker->findText("Custom")).toString(), "custom");
    EXPECT_EQ(picker->currentText(), "1920x1080");
    EXPECT_FALSE(find("stageSizeFields")->isVisible());

    choose(picker, "Custom");
    EXPECT_TRUE(find("stageSizeFields")->isVisible());
    // Choosing Custom only reveals the size fields; the stage keeps its size until a field is
    // edited.
    EXPECT_EQ(app->resolution(), "1920x1080") << "choosing Custom changes nothing but the pane";
    // Only the width is typed, so the height stays at 1080 and the stage becomes 2048x1080 once
    // Return is pressed.
    type(find<QLineEdit>("stageWidth"), "2048");
    EXPECT_EQ(app->resolution(), "2048x1080");
    EXPECT_TRUE(app->settings().customResolutions.empty()) << "editing remembers nothing by itself";

    choose(picker, "1280x720");
    // The edited custom size is remembered only when the operator leaves Custom for a listed
    // choice.
    EXPECT_EQ(app->settings().customResolutions, std::vector<std::string>{"2048x1080"});
    EXPECT_EQ(app->resolution(), "1280x720");
    EXPECT_FALSE(find("stageSizeFields")->isVisible());
    EXPECT_EQ(items(picker), (QStringList{"1920x1080", "1280x720", "3840x2160", "2048x1080", "Custom"}));

    // Custom, then a preset without an edit: the live size, a preset, is not remembered.
    choose(picker, "Custom");
    choose(picker, "3840x2160");
    // The list is unchanged because 3840x2160 is a preset and nothing was edited while on Custom.
    EXPECT_EQ(app->settings().customResolutions, std::vector<std::string>{"2048x1080"});
    EXPECT_EQ(app->resolution(), "3840x2160");
}

TEST_F(PaneTest, AStageFormatNotListedShowsCustomAndIsRememberedWhenTheWindowCloses) {
    make();
    // Both values are set before the pane opens and match no preset, so the pane must show them
    // through Custom.
    app->setResolution("2000x1000");
    app->setFrameRate("50p");
    open(SettingsSection::output);
    EXPECT_EQ(find<QComboBox>("resolutionPicker")->currentText(), "Custom");
    EXPECT_EQ(find<QLineEdit>("stageWidth")->text(), "2000");
    EXPECT_EQ(find<QLineEdit>("stageHeight")->text(), "1000");
    EXPECT_EQ(find<QComboBox>("frameRatePicker")->currentText(), "Custom");
    // The fields are filled from the live values: "2000x1000" splits into 2000 and 1000, and "50p"
    // shows as 50.
    EXPECT_EQ(find<QLineEdit>("stageFps")->text(), "50");
    EXPECT_TRUE(app->settings().customResolutions.empty());
    close();
    // Closing the window remembers both formats, even though the operator never left Custom.
    EXPECT_EQ(app->settings().customResolutions, std::vector<std::string>{"2000x1000"});
    EXPECT_EQ(app->settings().customFrameRates, std::vector<std::string>{"50p"});
    open(SettingsSection::output);
    EXPECT_EQ(find<QComboBox>("resolutionPicker")->currentText(), "2000x1000");
    EXPECT_FALSE(find("stageSizeFields")->isVisible());
    // The remembered rate now sits among the listed rates, after the presets and before Custom,
    // and is selected.
    EXPECT_EQ(items(find<QComboBox>("frameRatePicker")), (QStringList{"60p", "30p", "25p", "24p", "50p", "Custom"}));
    EXPECT_EQ(find<QComboBox>("frameRatePicker")->currentText(), "50p");
}

TEST_F(PaneTest, CustomFrameRateKeepsTheStageLimitsAndIsRememberedBeforeAListedRate) {
    make();
    open(SettingsSection::output);
    auto* rates = find<QComboBox>("frameRatePicker");
    choose(rates, "Custom");
    ASSERT_TRUE(find("stageFps")->isVisible());
    // Typing 0 leaves the rate at 60, and 500 is held to 240. The stage's limits thus bound what a
    // custom rate can set.
    type(find<QLineEdit>("stageFps"), "0");
    EXPECT_EQ(app->stageFps(), 60);
    type(find<QLineEdit>("stageFps"), "500");
    EXPECT_EQ(app->stageFps(), 240);
    choose(rates, "30p");
    // Leaving Custom remembers the rate as last applied, 240p, not the 500 that was typed.
    EXPECT_EQ(app->settings().customFrameRates, std::vector<std::string>{"240p"});
    EXPECT_EQ(app->frameRate(), "30p");
}

TEST_F(PaneTest, EachSwitchWritesExactlyItsFieldAndNdiStartsTheOutput) {
    // The NDI runtime must load before `make()`, or the NDI switch would have no sender to start.
    test::FakeNdi ndi;
    ASSERT_TRUE(ndi.loaded());
    make();
    open(SettingsSection::output);
    // Pairs each switch's object name with the settings field it must flip.
    struct Case {
        const char* name;
        bool AppSettings::*field;
    };
    for (const Case& c : {Case{"syphonOutput", &AppSettings::syphonOutputEnabled},
                          Case{"ndiOutput", &AppSettings::ndiOutputEnabled},
                          Case{"allowPrimary", &AppSettings::allowOutputOnPrimaryDisplay},
                          Case{"allowController", &AppSettings::allowOutputOnControllerDisplay},
                          Case{"monitorAudio", &AppSettings::audioMonitorEnabled}}) {
        SCOPED_TRACE(c.name);
        // The expected settings are the current ones with only this field flipped. Comparing whole
        // structs catches any other field the switch might touch.
        AppSettings want = app->settings();
        want.*c.field = !(want.*c.field);
        click(find<QAbstractButton>(c.name));
        EXPECT_EQ(app->settings(), want);
        EXPECT_EQ(storedOnDisk(), want) << "saved at once";
        EXPECT_EQ(find<QAbstractButton>(c.name)->isChecked(), want.*c.field);
    }
    // Each switch was flipped once, so both outputs are on. That shows they started off.
    EXPECT_TRUE(app->ndiEnabled());
    EXPECT_TRUE(app->syphonEnabled());
    {
        // Reads the runtime's counters under its mutex.
        std::lock_guard lock(ndi->mutex);
        EXPECT_EQ(ndi->instancesAlive, 1) << "the NDI sender runs on the fake runtime";
        EXPECT_EQ(ndi->sourceName, "Ombry - Program");
    }
    // Turning NDI off again removes the one sender instance.
    click(find<QAbstractButton>("ndiOutput"));
    EXPECT_FALSE(app->ndiEnabled());
    std::lock_guard lock(ndi->mutex);
    EXPECT_EQ(ndi->instancesAlive, 0);
}

TEST_F(PaneTest, AvSyncMovesInStepsOfFiveOnlyWhileNdiIsOn) {
    make();
    open(SettingsSection::output);
    auto* row = find("avSyncRow");
    auto* slider = find<QSlider>("avSync");
    // The delay row is disabled while NDI is off.
    EXPECT_FALSE(row->isEnabled());
    EXPECT_EQ(text(find("avSyncValue")), "0 ms");
    click(find<QAbstractButton>("ndiOutput"));
    EXPECT_TRUE(row->isEnabled());
    slider->setFocus();
    // Three right-arrow steps give 15 ms, so one step is 5 ms.
    for (int i = 0; i < 3; ++i) QTest::keyClick(slider, Qt::Key_Right);
    turn();
    EXPECT_EQ(app->settings().ndiAudioDelayMs, 15);
    EXPECT_EQ(text(find("avSyncValue")), "15 ms");
    // End moves to the slider's maximum, 500 ms.
    QTest::keyClick(slider, Qt::Key_End);
    turn();
    EXPECT_EQ(app->settings().ndiAudioDelayMs, 500);
    // Dimmed with NDI off, still showing the stored delay.
    click(find<QAbstractButton>("ndiOutput"));
    EXPECT_FALSE(row->isEnabled());
    EXPECT_EQ(text(find("avSyncValue")), "500 ms");
}

TEST_F(PaneTest, OutputAddressDisplaysAndMonitorDevice) {
    make();
    devices = {{"sink-a", "Speakers"}, {"sink-b", "Headphones"}};
    AppSettings s = app->settings();
    // A stored device ID that matches no listed device.
    s.monitorDeviceUID = "unplugged";
    app->setSettings(s);
    open(SettingsSection::output);
    // Before the server reports its address the pane shows a placeholder, and the copy button
    // leaves the clipboard alone.
    EXPECT_EQ(text(find("outputUrl")), QString::fromUtf8("starting\u2026"));
    clipboard.clearAndSet(plainTextType, "kept");
    click(find<QPushButton>("copyOutputUrl"));
    EXPECT_EQ(clipboard.data(plainTextType), "kept") << "nothing to copy before the server runs";
    app->serverInfo = ServerInfo{7340, "http://localhost:7340/", {"http://localhost:7340/"}};
    // The pane refreshes only when `serverInfo` is notified; setting the field alone shows nothing
    // new.
    app->notify(Aspect::serverInfo);
    turn();
    EXPECT_EQ(text(find("outputUrl")), "http://localhost:7340/");
    click(find<QPushButton>("copyOutputUrl"));
    EXPECT_EQ(clipboard.data(plainTextType), "http://localhost:7340/");

    EXPECT_TRUE(find("noDisplays")->isVisible());
    EXPECT_EQ(text(find("noDisplays")), "No displays detected.");

    auto* device = find<QComboBox>("monitorDevice");
    // The unmatched ID adds an extra last entry that is selected. The stored ID stays as it is
    // until the operator chooses.
    EXPECT_EQ(items(device), (QStringList{"System Default", "Speakers", "Headphones", "Unavailable device"}));
    EXPECT_EQ(device->currentText(), "Unavailable device");
    EXPECT_EQ(app->settings().monitorDeviceUID, "unplugged") << "kept until another entry is chosen";
    choose(device, "Headphones");
    EXPECT_EQ(app->settings().monitorDeviceUID, "sink-b");
    // Once another device is chosen, the unavailable entry is dropped.
    EXPECT_EQ(items(device), (QStringList{"System Default", "Speakers", "Headphones"}));
    choose(device, "System Default");
    // "System Default" clears the stored ID to `nullopt` rather than storing a name.
    EXPECT_EQ(app->settings().monitorDeviceUID, std::nullopt);
}

TEST_F(PaneTest, DisplayRowsMarkTheScreensTheGuardsKeepFree) {
    // Two screens: the primary one, and the one the main window stands on.
    struct TwoScreens final : ScreenProvider {
        std::vector<DisplayScreen> screens() const override {
            // The first screen's 1280 by 800 frame, with 2 as its fourth field, is shown as
            // 2560×1600 and marked primary. The second screen shows its own 1920×1080.
            return {DisplayScreen{1, "Built-in", {0, 0, 1280, 800}, 2, true},
                    DisplayScreen{2, "Studio", {1280, 0, 1920, 1080}, 1, false}};
        }
    };
    // Static, so the provider outlives the `AppState` that points to it.
    static TwoScreens two;
    AppEnvironment e = env();
    e.screens = &two;
    // Rebuilds the state and its signals over the new environment before `open()`, so the window
    // is defined over these two screens.
    app = std::make_unique<AppState>(std::move(e));
    stateSignals = std::make_unique<ui::StateSignals>(*app);
    app->mainWindowDisplay = [] { return std::optional<DisplayId>(2); };
    open(SettingsSection::output);
    EXPECT_FALSE(find("noDisplays")->isVisible());
    auto rows = [&] { return find("displayRows")->findChildren<QWidget*>("displayRow"); };
    auto marked = [&] {
        std::vector<bool> out;
        for (QWidget* row : rows()) out.push_back(row->findChild<QLabel*>("restricted") != nullptr);
        return out;
    };
    ASSERT_EQ(rows().size(), 2);
    EXPECT_EQ(rows()[0]->findChild<QLabel*>("displayName")->text(), "Built-in");
    EXPECT_EQ(rows()[0]->findChild<QLabel*>("displayDetail")->text(), QString::fromUtf8("2560\u00D71600 \u00B7 primary"));
    EXPECT_EQ(rows()[1]->findChild<QLabel*>("displayDetail")->text(), QString::fromUtf8("1920\u00D71080"));
    // At first both screens are marked: the primary one, and the one the main window stands on.
    EXPECT_EQ(marked(), (std::vector<bool>{true, true}));
    // Each allow switch clears the mark of its own screen only.
    click(find<QAbstractButton>("allowPrimary"));
    EXPECT_EQ(marked(), (std::vector<bool>{false, true}));
    click(find<QAbstractButton>("allowController"));
    EXPECT_EQ(marked(), (std::vector<bool>{false, false}));
}

// ---- Remote control ----

TEST_F(PaneTest, PortIsAppliedOnReturnOrFocusLossNotOnEveryKeystroke) {
    make();
    // Starts the app and runs the queue so the control server is up on the default port 7341
    // before the pane opens.
    app->start();
    q.runPending();
    open(SettingsSection::remote);
    auto* port = find<QLineEdit>("controlPort");
    EXPECT_EQ(port->text(), "7341");
    // Cleared so only the calls caused by the port change are counted.
    control->calls.clear();
    type(port, "8080", false);
    q.runPending();
    EXPECT_EQ(control->countPrefix("start"), 0) << "the server moved while the port was typed";
    EXPECT_EQ(app->settings().remoteControlPort, 7341);
    QTest::keyClick(port, Qt::Key_Return);
    turn();
    q.runPending();
    EXPECT_EQ(app->settings().remoteControlPort, 8080);
    // A port change restarts the server in this order: stop, then the password (empty here), the
    // upload setting, and a start on the new port.
    EXPECT_EQ(control->calls, (std::vector<std::string>{"stop", "password ", "upload off ", "start 8080"}));

    struct Case {
        const char* typed;
        std::int64_t port;
    };
    // The field is applied on Return each time, and it then shows the stored port. "80a81" ends as
    // 8081 because the letter does not stay in the field. "abc", 0 and 65536 leave 8081 in place.
    // "07341" stores 7341, and 65535, the top of the range, is accepted.
    for (const Case& c : {Case{"80a81", 8081}, Case{"abc", 8081}, Case{"0", 8081}, Case{"65536", 8081},
                          Case{"07341", 7341}, Case{"65535", 65535}}) {
        SCOPED_TRACE(c.typed);
        type(port, c.typed);
        EXPECT_EQ(app->settings().remoteControlPort, c.port);
        EXPECT_EQ(port->text(), QString::number(c.port)) << "the field shows the stored port";
    }
    // Leaving the field applies it too.
    type(port, "9000", false);
    // Moving focus to the password field is the focus loss that applies the typed port.
    find<QLineEdit>("controlPassword")->setFocus();
    turn();
    EXPECT_EQ(app->settings().remoteControlPort, 9000);
}

TEST_F(PaneTest, WifiOffLeavesThreeSectionsAndTheSecurityNoteFollowsThePassword) {
    make();
    open(SettingsSection::remote);
    auto shown = [&](const char* name) { return find(name)->isVisible(); };
    EXPECT_TRUE(shown("addressSection"));
    EXPECT_TRUE(shown("pairingSection"));
    EXPECT_TRUE(shown("securitySection"));
    EXPECT_EQ(text(find("securityTitle")), "No password. Use trusted networks only");

    auto* password = find<QLineEdit>("controlPassword");
    EXPECT_EQ(password->echoMode(), QLineEdit::Password);
    // Spaces are stored verbatim, yet the title still reports no password.
    type(password, "   ", false);
    EXPECT_EQ(app->settings().remoteControlPassword, "   ") << "stored as typed";
    EXPECT_EQ(text(find("securityTitle")), "No password. Use trusted networks only")
        << "a blank password is no password: the servers require none";
    type(password, " s3cret ", false);
    EXPECT_EQ(app->settings().remoteControlPassword, " s3cret ");
    EXPECT_EQ(text(find("securityTitle")), "Password required");
    // The password also reaches the Bluetooth side, with its spaces kept.
    EXPECT_EQ(ble->calls.back(), "password  s3cret ");
    // `clear()` alone is a programmatic change. Typing a character and deleting it makes the empty
    // value arrive through the keyboard, as it does for an operator.
    password->clear();
    QTest::keyClick(password, Qt::Key_A);
    QTest::keyClick(password, Qt::Key_Backspace);
    turn();
    EXPECT_EQ(app->settings().remoteControlPassword, "");
    EXPECT_EQ(text(find("securityTitle")), "No password. Use trusted networks only");

    // Turning Wi-Fi off hides the address, pairing and security sections and disables the port
    // field. The password stays editable because Bluetooth still uses it.
    click(find<QAbstractButton>("allowWifi"));
    EXPECT_FALSE(app->settings().remoteControlEnabled);
    for (const char* gone : {"addressSection", "pairingSection", "securitySection"}) EXPECT_FALSE(shown(gone)) << gone;
    for (const char* kept : {"wifiSection", "bluetoothSection", "passwordSection"}) EXPECT_TRUE(shown(kept)) << kept;
    EXPECT_FALSE(find("controlPort")->isEnabled());
    EXPECT_TRUE(password->isEnabled());
}

// Another program holds the configured port: the server moves up, and the pane says where it really listens
// beside the port setting, until it listens on the configured port again.
TEST_F(PaneTest, APortHeldElsewhereShowsWhereTheServerReallyListens) {
    make();
    // The server's start answers with the port it got: the asked one, or the next one up when it is held.
    control->holdStarts = true;
    // Ports another program holds in this test.
    const std::set<std::int64_t> held{7341, 8080};
    // Answers every pending start with the first free port at or above the setting. For example,
    // 7341 is held so the answer is 7342, 8080 gives 8081, and 9000 is free so it stays 9000.
    const auto listen = [&] {
        // The list is moved out and then cleared, so new starts queued while the answers run are
        // kept for the next call.
        auto pending = std::move(control->pendingStarts);
        control->pendingStarts.clear();
        std::int64_t port = app->settings().remoteControlPort;
        while (held.count(port)) ++port;
        const std::string url = "http://localhost:" + std::to_string(port) + "/";
        for (auto& done : pending) done(ServerInfo{port, url, {url}});
        q.runPending();
        turn();
    };
    app->start();
    q.runPending();
    listen();
    open(SettingsSection::remote);
    auto* port = find<QLineEdit>("controlPort");
    auto* note = find<QLabel>("portInUse");
    EXPECT_EQ(port->text(), "7341") << "the field is the setting";
    // The server listens on 7342 while the field still shows the configured 7341.
    ASSERT_TRUE(app->controlServerInfo());
    EXPECT_EQ(app->controlServerInfo()->port, 7342);
    EXPECT_TRUE(note->isVisible()) << "the pane shows only the configured port";
    EXPECT_EQ(note->text(), "Port 7341 is in use by another program, so Ombry listens on port 7342: point "
                            "controllers at port 7342.");
    struct Case {
        const char* typed;
        bool moved;
        const char* says;
    };
    // Moving to a held port shows the note, a free port hides it, and returning to a held port
    // shows it again.
    for (const Case& c : {Case{"8080", true, "Port 8080 is in use by another program, so Ombry listens on port 8081"},
                          Case{"9000", false, ""}, Case{"8080", true, "Port 8080"}}) {
        SCOPED_TRACE(c.typed);
        type(port, c.typed);
        q.runPending();
        listen();
        EXPECT_EQ(note->isVisible(), c.moved);
        if (c.moved) {
            EXPECT_TRUE(note->text().startsWith(QString::fromLatin1(c.says))) << note->text().toStdString();
        }
    }
    // Wi-Fi off: no server, no note.
    click(find<QAbstractButton>("allowWifi"));
    q.runPending();
    turn();
    // With Wi-Fi off no server runs, so the note hides.
    EXPECT_FALSE(note->isVisible());
}

TEST_F(PaneTest, AddressesPairingCodeDiscoveryAndBluetooth) {
    make();
    open(SettingsSection::remote);
    // Before the server reports, the pane shows a starting line and a no-address message in place
    // of the pairing code.
    EXPECT_TRUE(find("addressStarting")->isVisible());
    EXPECT_TRUE(find("noPairingAddress")->isVisible());
    EXPECT_FALSE(find("pairingCode")->isVisible());

    // The first address is labelled as this computer and the second as the network address. Only
    // the network one feeds the pairing code.
    app->setControlServerInfo(ServerInfo{7342, "http://localhost:7342/", {"http://localhost:7342/", "http://10.0.0.5:7342/"}});
    turn();
    EXPECT_FALSE(find("addressStarting")->isVisible());
    auto* pane = dynamic_cast<ui::SettingsView*>(windows.window("settings"))->pane();
    const auto rows = pane->findChildren<QWidget*>("addressRow");
    ASSERT_EQ(rows.size(), 2);
    EXPECT_EQ(rows[0]->findChild<QLabel*>("addressLabel")->text(), "This computer");
    EXPECT_EQ(rows[0]->findChild<QLabel*>("address")->text(), "http://localhost:7342/");
    EXPECT_EQ(rows[1]->findChild<QLabel*>("addressLabel")->text(), "On your network");
    click(rows[1]->findChild<QPushButton*>("copyAddress"));
    EXPECT_EQ(clipboard.data(plainTextType), "http://10.0.0.5:7342/");
    auto* qr = find<ui::QRShareRow>("pairingCode");
    EXPECT_TRUE(qr->isVisible());
    // The pairing value takes host and port from the network address, without scheme or trailing
    // slash.
    EXPECT_EQ(qr->value(), "ombry://10.0.0.5:7342");
    EXPECT_TRUE(qr->codeBox()->isVisible());
    EXPECT_FALSE(find("noPairingAddress")->isVisible());

    EXPECT_FALSE(find("discoveryStatus")->isVisible());
    // The discovery line is hidden until a status arrives. For a failure, its text is what
    // `discoveryLine` makes of the same status.
    control->onAdvertiseStatus(AdvertiseStatus{AdvertiseStatus::Kind::failed, {}, -65563});
    q.runPending();
    turn();
    EXPECT_TRUE(find("discoveryStatus")->isVisible());
    EXPECT_EQ(text(find("discoveryStatus")), ui::settings::discoveryLine(AdvertiseStatus{AdvertiseStatus::Kind::failed, {}, -65563}).text);

    EXPECT_FALSE(find("bluetoothWarning")->isVisible());
    // Bluetooth is allowed first. The warning then follows each power state the Bluetooth side
    // reports, showing while off and hiding once on again.
    click(find<QAbstractButton>("allowBluetooth"));
    ble->onStateChange(bt::BluetoothState::poweredOff);
    q.runPending();
    turn();
    EXPECT_TRUE(find("bluetoothWarning")->isVisible());
    EXPECT_EQ(text(find("bluetoothWarning")), "Bluetooth is turned off on this computer");
    ble->onStateChange(bt::BluetoothState::poweredOn);
    q.runPending();
    turn();
    EXPECT_FALSE(find("bluetoothWarning")->isVisible());
}

// Pixels of a widget's own drawing that are clearly green, and clearly orange.
std::pair<int, int> greenAndOrange(QWidget* w) {
    const QImage image = w->grab().toImage();
    int green = 0, orange = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            // Each pixel adds 0 or 1 to each count. Green needs the green channel to exceed red by
            // more than 60 and blue by more than 30, so (40, 160, 90) counts. Orange needs red
            // above 150, red above green by more than 40, and green above blue by more than 30, so
            // (230, 140, 40) counts.
            green += c.green() > c.red() + 60 && c.green() > c.blue() + 30;
            orange += c.red() > 150 && c.red() > c.green() + 40 && c.green() > c.blue() + 30;
        }
    return {green, orange};
}

// Under the application's look (its style sheet), a warning is drawn in the warning colour, not in the green
// the same label had while all was well.
TEST_F(PaneTest, RemoteControlWarningsAreDrawnInTheWarningColour) {
    // Held for the whole test so the application's style sheet applies when the labels are
    // grabbed.
    const AppLook look;
    make();
    open(SettingsSection::remote);
    app->setControlServerInfo(ServerInfo{7342, "http://localhost:7342/", {"http://localhost:7342/", "http://10.0.0.5:7342/"}});
    control->onAdvertiseStatus(AdvertiseStatus{AdvertiseStatus::Kind::registered, "Studio", 0});
    q.runPending();
    turn();
    auto* discovery = find<QLabel>("discoveryStatus");
    ASSERT_TRUE(discovery->isVisible());
    // While registered, the same label is drawn with green pixels.
    EXPECT_GT(greenAndOrange(discovery).first, 0) << "registered: green";

    control->onAdvertiseStatus(AdvertiseStatus{AdvertiseStatus::Kind::failed, {}, AdvertiseStatus::serviceNotRunning});
    q.runPending();
    turn();
    // After the failure, no green pixel may remain and some must be orange.
    auto [green, orange] = greenAndOrange(discovery);
    EXPECT_EQ(green, 0) << "a warning drawn in green";
    EXPECT_GT(orange, 0);

    // Without a password the security title is a caution in the dimmed text, not the green of "locked".
    auto* title = find<QLabel>("securityTitle");
    ASSERT_EQ(title->text(), "No password. Use trusted networks only");
    EXPECT_EQ(greenAndOrange(title).first, 0) << "no password drawn in green";
}

// ---- The first-run sheet ----

TEST_F(PaneTest, OnboardingOpensOnceAndReturnAdvances) {
    make();
    auto& main = window();
    // Returns the sheet only while onboarding has not been seen. The `QPointer` turns null once
    // the sheet is deleted.
    QPointer<ui::OnboardingView> sheet = ui::presentOnboardingIfNeeded(&main, *preferences);
    ASSERT_TRUE(sheet);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(sheet.data()));
    // The sheet is modal to its window and has a fixed 540 by 420 size.
    EXPECT_EQ(sheet->windowModality(), Qt::WindowModal);
    EXPECT_EQ(sheet->size(), QSize(540, 420));
    EXPECT_EQ(sheet->page(), 0);
    EXPECT_EQ(sheet->primaryButton()->text(), "Continue");
    auto* dot0 = sheet->findChild<QAbstractButton*>("pageDot0");
    auto* dot1 = sheet->findChild<QAbstractButton*>("pageDot1");
    EXPECT_TRUE(dot0->isChecked());
    EXPECT_FALSE(dot1->isChecked());

    EXPECT_FALSE(sheet->backButton()->isVisible()) << "Back on the first page";
    // The dots sit at the sheet's middle on each page, whatever the buttons beside them say.
    const auto dotsMiddle = [&] {
        sheet->layout()->activate();
        // The dots' middle is halfway between the left edge of the first dot and the right edge of
        // the second, both mapped into the sheet. The 1-pixel tolerance covers integer halving.
        return (dot0->mapTo(sheet.data(), QPoint()).x() + dot1->mapTo(sheet.data(), QPoint(dot1->width(), 0)).x()) / 2;
    };
    EXPECT_NEAR(dotsMiddle(), sheet->width() / 2, 1);

    // Return presses the primary button, which advances from the first page.
    QTest::keyClick(sheet.data(), Qt::Key_Return);
    EXPECT_EQ(sheet->page(), 1);
    EXPECT_EQ(sheet->primaryButton()->text(), "Get Started");
    EXPECT_TRUE(sheet->findChild<QWidget*>("tourPage")->isVisible());
    EXPECT_NEAR(dotsMiddle(), sheet->width() / 2, 1);
    ASSERT_TRUE(sheet->backButton()->isVisible());
    QTest::mouseClick(sheet->backButton(), Qt::LeftButton);
    EXPECT_EQ(sheet->page(), 0) << "Back did not go back";
    QTest::keyClick(sheet.data(), Qt::Key_Return);
    ASSERT_EQ(sheet->page(), 1);
    // Clicking a page's dot jumps to that page. Clicking the dot of the page already shown changes
    // nothing.
    QTest::mouseClick(dot0, Qt::LeftButton);
    EXPECT_EQ(sheet->page(), 0);
    EXPECT_EQ(sheet->primaryButton()->text(), "Continue");
    QTest::mouseClick(dot0, Qt::LeftButton);
    EXPECT_EQ(sheet->page(), 0) << "the dot of the page shown changes nothing";
    EXPECT_TRUE(dot0->isChecked());

    QTest::keyClick(sheet.data(), Qt::Key_Return);
    // Return on the first page only advances; the sheet is marked seen only by Return on the last
    // page.
    EXPECT_FALSE(preferences->hasSeenOnboarding());
    QTest::keyClick(sheet.data(), Qt::Key_Return);
    EXPECT_TRUE(preferences->hasSeenOnboarding());
    // The sheet deletes itself, and a second request then returns nothing.
    QTRY_VERIFY(!sheet);
    EXPECT_EQ(ui::presentOnboardingIfNeeded(&main, *preferences), nullptr) << "shown once";
}

TEST_F(PaneTest, ClosingTheOnboardingAnyOtherWayEndsItToo) {
    make();
    auto& main = window();
    QPointer<ui::OnboardingView> sheet = ui::presentOnboardingIfNeeded(&main, *preferences);
    ASSERT_TRUE(sheet);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(sheet.data()));
    // Escape closes the sheet and marks onboarding as seen, just as finishing the pages does.
    QTest::keyClick(sheet.data(), Qt::Key_Escape);
    QTRY_VERIFY(!sheet);
    EXPECT_TRUE(preferences->hasSeenOnboarding());
}

}  // namespace
}  // namespace ombry::ui_test
