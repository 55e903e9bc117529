// The media storage pane and the uploads pane in real windows on a private X server, with real content:
// managed files used here, elsewhere and nowhere, referenced and offline clips, a search folder; the upload
// link and the inbox registered by the loop against the loopback fake service. The screenshots are written
// to media-storage-pane.png and uploads-pane.png in the test's build folder for a person to look at.
#include <QPainter>
#include <QProcess>
#include <QScreen>

#include "Engine/Cloud/FakeInbox.hpp"
#include "Engine/Intake/MediaIngest.hpp"
#include "Platform/Uuid.hpp"
#include "UiTestSupport.hpp"
#include "Ui/Settings/MediaStorageRules.hpp"
#include "Ui/Settings/MediaStorageView.hpp"
#include "Ui/Settings/QRShareRow.hpp"
#include "Ui/Settings/SettingsForm.hpp"
#include "Ui/Settings/SettingsView.hpp"
#include "Ui/Settings/UploadsSettings.hpp"
#include "Ui/Widgets/Theme.hpp"

namespace ombry::ui_test {
namespace {

namespace fs = std::filesystem;

class SettingsPanesShot : public UiTest {
protected:
    // Empties the media and thumbnail folders, except the incoming folder, so that each test sees
    // only the files it writes itself; the count of four downloaded files checked later depends on
    // this.
    void SetUp() override {
        UiTest::SetUp();
        for (const auto& dir : {Store::mediaDir(), Store::thumbnailDir()})
            for (const auto& e : fs::directory_iterator(dir))
                if (e.path() != Store::mediaIncomingDir()) fs::remove_all(e.path());
    }
    void TearDown() override {
        // The settings window is deleted before the base teardown runs, so the pane is gone before
        // the rest of the fixture is torn down.
        delete windows.window("settings");
        UiTest::TearDown();
    }
    // The settings window on that section, as the operator opens it.
    ui::SettingsView* open(SettingsSection section) {
        window();
        ui::openSettings(windows, *app, section);
        auto* w = dynamic_cast<ui::SettingsView*>(windows.window("settings"));
        EXPECT_TRUE(w);
        EXPECT_TRUE(QTest::qWaitForWindowExposed(w));
        // The height is fixed at 780 while the window keeps its own width, so each screenshot has
        // the same height from run to run.
        w->resize(w->width(), 780);
        turn();
        return w;
    }
    void shoot(QWidget* window, const char* name) {
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
        // A few event-loop turns let layout and painting settle before the screen is read.
        for (int i = 0; i < 5; ++i) turn();
        // Grabbing window 0 takes the whole screen, so the frame geometry, decorations included,
        // is cut out of it instead of rendering the widget alone.
        const QImage screen = QGuiApplication::primaryScreen()->grabWindow(0).toImage();
        ASSERT_FALSE(screen.isNull());
        const QImage shot = screen.copy(window->frameGeometry());
        const QString file = QStringLiteral(QT_TESTCASE_BUILDDIR "/%1").arg(QLatin1String(name));
        EXPECT_TRUE(shot.save(file)) << file.toStdString();
        std::printf("screenshot: %s (%dx%d)\n", file.toUtf8().constData(), shot.width(), shot.height());
    }
};

// Four managed files: one used by this project, one used by another recent project, one kept for
// another show, and one used nowhere. There are also two referenced files: a logo outside the
// media folder and an offline clip.
TEST_F(SettingsPanesShot, MediaStoragePaneWithManagedReferencedAndOfflineMedia) {
    ui::theme::apply(*qApp);
    const fs::path used = Store::mediaDir() / "Opening titles.mp4";
    fs::copy_file(video(), used);
    // The content is filler. Only the byte count matters, and it matches the size recorded for the
    // file in the registry below.
    test::writeFile(Store::mediaDir() / "Interview take 2 from the phone upload.mov", std::string(2400000, 'x'));
    test::writeFile(Store::mediaDir() / "Sponsor loop.mp4", std::string(730000, 'x'));
    // An upload kept for a show not open now waits on its file: never listed as unused.
    const fs::path waiting = Store::mediaDir() / "Walk-in loop.mp4";
    test::writeFile(waiting, std::string(1200000, 'x'));
    // A false result means the manifest was written. It ties the file to a different show, and
    // this is what earns the waiting label checked below.
    ASSERT_FALSE(MediaIngest::writeManifest({std::nullopt, std::nullopt, "Walk-in", "another-show", makeUuid()}, waiting));
    MediaRegistry reg;
    // The registry records the origin and size of the two files that this project does not use.
    // The keys are only lookup names.
    reg.entries["h1"] = {"h1", "Interview take 2 from the phone upload.mov", 2400000, MediaOrigin::cloud, 1};
    reg.entries["h2"] = {"h2", "Sponsor loop.mp4", 730000, MediaOrigin::upload, 1};
    reg.save();
    // Another recent project uses the sponsor loop.
    ProjectDoc other = ProjectDoc::make("Friday Gala");
    MediaItem m;
    m.id = makeUuid();
    m.kind = MediaKind::video;
    m.name = "Sponsor loop";
    m.path = (Store::mediaDir() / "Sponsor loop.mp4").string();
    other.media.push_back(m);
    // The other project is written to disk and listed in the recents store, which is how the pane
    // finds its use of the sponsor loop.
    const fs::path otherFile = test::tempDir("projects") / "Friday Gala.ombry";
    test::writeFile(otherFile, encodeJson(other).dump());
    RecentsStore recents;
    recents.recents = {{other.id, "Friday Gala", otherFile.string(), 1}};
    recents.save();
    // The logo is copied outside the media folder, so it counts as referenced, not managed.
    // addMissing supplies the offline entry, giving the referenced count of two.
    make();
    add(used.string());
    const fs::path logo = test::tempDir("show") / "Station logo.png";
    fs::copy_file(image(), logo, fs::copy_options::overwrite_existing);
    add(logo.string());
    addMissing();
    AppSettings s = app->settings();
    // A relink folder under HOME, so the pane has a search folder path to show.
    s.autoRelinkFolderPath = (fs::path(std::getenv("HOME")) / "Shows" / "Backup drive").string();
    app->setSettings(s);

    ui::SettingsView* w = open(SettingsSection::media);
    auto* pane = dynamic_cast<ui::MediaStorageView*>(w->pane());
    ASSERT_TRUE(pane);
    QTRY_COMPARE(pane->downloadedSection()->header()->text(), QStringLiteral("Downloaded by Ombry (4)"));
    // Exactly one file, the walk-in loop, carries the waiting label; every other downloaded file
    // must show some other usage text.
    for (const auto& f : app->downloadedMediaFiles())
        EXPECT_EQ(ui::storage::usageLabel(f).toStdString() == "Upload waiting for its show", f.filename == "Walk-in loop.mp4") << f.filename;
    EXPECT_EQ(pane->referencedSection()->header()->text(), QStringLiteral("Referenced from other locations (2)"));
    shoot(w, "media-storage-pane.png");
}

TEST_F(SettingsPanesShot, UploadsPaneWithTheLinkAndARegisteredInbox) {
    ui::theme::apply(*qApp);
    test::FakeInbox service;
    make();
    // start and runPending let the startup work finish before the upload and cloud settings are
    // switched on.
    app->start();
    q.runPending();
    // Two URLs are listed, and the upload link checked below is built from the second one, not the
    // first.
    app->setControlServerInfo(ServerInfo{7341, "http://localhost:7341/", {"http://localhost:7341/", "http://192.168.1.20:7341/"}});
    AppSettings s = app->settings();
    s.mediaUploadEnabled = true;
    s.mediaUploadToken = AppSettings::makeUploadToken();
    s.cloudUploadEnabled = true;
    s.cloudServiceURL = service.origin();
    app->setSettings(s);
    // The pane is opened only once cloud status exists and no request is pending, so the inbox is
    // already registered in the screenshot.
    ASSERT_TRUE(q.waitUntil([&] { return app->cloudStatus() && app->cloudRequestsInFlight() == 0; }, 20));

    ui::SettingsView* w = open(SettingsSection::uploads);
    ASSERT_TRUE(dynamic_cast<ui::UploadsSettings*>(w->pane()));
    shoot(w, "uploads-pane.png");

    // The upload link's code as the screen shows it, on a white card, read back by a barcode reader.
    auto* share = w->pane()->findChild<ui::QRShareRow*>("uploadShare");
    ASSERT_TRUE(share);
    const std::string link = "http://192.168.1.20:7341/upload?k=" + *app->settings().mediaUploadToken;
    EXPECT_EQ(share->value().toStdString(), link);
    const QImage screen = QGuiApplication::primaryScreen()->grabWindow(0).toImage();
    const QRect where(share->codeBox()->mapToGlobal(QPoint(0, 0)), share->codeBox()->size());
    // A 20-pixel white border on each side gives the reader a plain margin around the code.
    QImage card(where.size() + QSize(40, 40), QImage::Format_RGB32);
    card.fill(Qt::white);
    QPainter(&card).drawImage(QPoint(20, 20), screen.copy(where));
    const QString file = QStringLiteral(QT_TESTCASE_BUILDDIR "/uploads-link-code.png");
    ASSERT_TRUE(card.save(file));
    QProcess zbar;
    // With --raw, zbarimg prints only the decoded text, and -q drops its summary, so stdout can be
    // compared with the link directly. A zero exit code means a code was found.
    zbar.start(QStringLiteral("zbarimg"), {QStringLiteral("--raw"), QStringLiteral("-q"), file});
    ASSERT_TRUE(zbar.waitForFinished(20000));
    EXPECT_EQ(zbar.exitCode(), 0) << zbar.readAllStandardError().toStdString();
    EXPECT_EQ(QString::fromUtf8(zbar.readAllStandardOutput()).trimmed().toStdString(), link);
    s = app->settings();
    // Cloud upload is switched off and the test waits for traffic to drain, so no request is still
    // aimed at the fake service when it is destroyed at the end of the test.
    s.cloudUploadEnabled = false;
    app->setSettings(s);
    ASSERT_TRUE(q.waitUntil([&] { return app->cloudRequestsInFlight() == 0 && !app->cloudSyncing(); }, 20));
}

}  // namespace
}  // namespace ombry::ui_test
