// The installed application in a real window: installed from this build into a temporary prefix, started
// on a private X server with the remote control on, driven by curl, key presses and close requests, and
// looked at through screenshots.
#include <gtest/gtest.h>

#include <QImage>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <optional>
#include <random>
#include <thread>

#include "Engine/Cloud/FakeInbox.hpp"
#include "Engine/Library/ProjectDoc.hpp"
#include "Engine/Library/Store.hpp"
#include "InstalledApp.hpp"
#include "XvfbServer.hpp"
#include "support/Processes.hpp"
#include "support/TestEnv.hpp"

namespace ombry {
namespace {

namespace fs = std::filesystem;
using test::near;
using test::waitFor;
using test::XClient;

// A port for the remote control, which binds it seconds later when the application has started: one below the
// ephemeral range (32768 and up), from which other tests' connections and port-0 servers draw, so that none of
// them takes it meanwhile and leaves the test asking another port than the application's.
int freePort() {
    static std::mt19937 pick(std::random_device{}());
    for (;;) {
        const int port = 20000 + int(pick() % 12000);
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(std::uint16_t(port));
        const bool free = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
        ::close(fd);
        if (free) return port;
    }
}

// A still of one colour, made with ffmpeg.
fs::path still(const fs::path& dir, const std::string& colour) {
    const fs::path p = dir / (colour + ".png");
    if (!fs::exists(p)) {
        EXPECT_EQ(test::runProcess({"ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                                    "color=c=" + colour + ":s=640x360", "-frames:v", "1", p.string()}),
                  0);
    }
    return p;
}

fs::path project(const fs::path& dir, const std::string& name, const std::vector<std::string>& colours) {
    ProjectDoc doc = ProjectDoc::make(name);
    int order = 0;
    for (const auto& colour : colours) {
        MediaItem m;
        char id[40];
        std::snprintf(id, sizeof id, "6F1C2A4E-3B7D-4F0A-9E21-%012d", order + 100 * int(name.size()));
        m.id = id;
        m.name = colour;
        m.kind = MediaKind::image;
        m.path = still(dir, colour).string();
        m.order = order++;
        m.width = 640;
        m.height = 360;
        doc.media.push_back(m);
    }
    const fs::path file = dir / (name + ".ombry");
    Store::saveDoc(doc, file);
    return file;
}

class InstalledWindow : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(xvfb.running()) << xvfb.error();
        installed = std::make_unique<test::InstalledApp>(xvfb.display());
        home = installed->home();
        // Past the first-run sheet, which would take the keys these tests send to the main window.
        test::writeFile(home / "config/Ombry/defaults.json", "{\"hasSeenOnboarding\": true}");
        port = freePort();
        test::writeFile(home / "data/Ombry/settings.json",
                        "{\"remoteControlEnabled\": true, \"remoteControlPort\": " + std::to_string(port) + "}");
    }
    // What the application printed (a sanitizer's report among it) is worth more than the wait that failed.
    void TearDown() override {
        if (!HasFailure()) return;
        std::fprintf(stderr, "--- the application's output ---\n%s\n%s\n", installed->logs().c_str(),
                     installed->coreBacktrace().c_str());
    }
    pid_t start(std::vector<std::string> args, std::vector<std::string> extraEnv = {}) {
        return installed->start(std::move(args), std::move(extraEnv));
    }
    std::optional<int> exitOf(pid_t pid, double seconds) { return installed->exitOf(pid, seconds); }
    std::string http(const std::string& method, const std::string& path) {
        return test::shell("curl -s -m 5 -X " + method + " http://127.0.0.1:" + std::to_string(port) + path);
    }
    // A take over the remote control and its answer: a request refused or dropped fails here, not as a
    // preview that never changes.
    std::string take(int index) { return http("POST", "/api/trigger/index/" + std::to_string(index)); }
    static constexpr const char* kTaken = "{\"ok\":true}";
    std::vector<std::string> clipNames() {
        const auto state = nlohmann::json::parse(http("GET", "/api/state"), nullptr, false);
        std::vector<std::string> names;
        if (state.is_object() && state.contains("clips"))
            for (const auto& c : state["clips"]) names.push_back(c.value("name", ""));
        return names;
    }
    std::optional<XClient::Window> mainWindow() {
        auto ws = x->mainWindows();
        if (ws.empty()) return std::nullopt;
        return ws.front();
    }
    // The colour at the middle of the program preview, top of the right column.
    QRgb previewCentre(const QImage& shot, const QRect& window) {
        const int program = std::max(370, int(0.28 * window.width()));
        const int left = window.right() + 1 - program + 12, right = window.right() - 12;
        const int top = window.top() + 12;
        const int height = (right - left + 1) * 9 / 16;
        return shot.pixel((left + right) / 2, top + height / 2);
    }
    // Pixels in the media layer's colour in the top band of the program column.
    int tealPixels(const QImage& shot, const QRect& window) {
        const int program = std::max(370, int(0.28 * window.width()));
        int n = 0;
        // The badges sit at the preview's top, below the menu bar and the toolbar; the layer rows start lower.
        for (int y = window.top(); y < window.top() + 200; ++y)
            for (int x = window.right() + 1 - program; x <= window.right(); ++x) {
                const QRgb px = shot.pixel(x, y);
                n += std::abs(qRed(px) - 64) < 30 && std::abs(qGreen(px) - 200) < 30 && std::abs(qBlue(px) - 224) < 30;
            }
        return n;
    }
    void saveShot(const QImage& shot, const std::string& name) {
        const fs::path out = fs::path(OMBRY_BUILD_DIR) / "tests" / (name + ".png");
        shot.save(QString::fromStdString(out.string()));
    }
    void key(xcb_window_t window, const std::string& keys) {
        test::shell("xdotool windowfocus --sync " + std::to_string(window) + " key --clearmodifiers " + keys);
    }

    test::XvfbServer xvfb;
    std::unique_ptr<XClient> x = std::make_unique<XClient>(xvfb.display());
    // After the X server, so its processes end first.
    std::unique_ptr<test::InstalledApp> installed;
    fs::path home;
    int port = 0;
};

TEST_F(InstalledWindow, OpensFullSizeAndRunsTheShowFromCurlAndKeys) {
    const fs::path a = project(home, "a", {"red", "blue"});
    const fs::path b = project(home, "b", {"lime"});
    const pid_t app = start({a.string(), b.string()});
    ASSERT_GT(app, 0);
    ASSERT_TRUE(waitFor([&] { return mainWindow().has_value(); }, 20)) << "no window";
    const QRect geometry = mainWindow()->geometry;
    EXPECT_EQ(geometry.size(), QSize(1920, 1080)) << "the screen's available area (no window manager here)";
    ASSERT_TRUE(waitFor([&] { return !clipNames().empty(); }, 20)) << "the remote control does not answer";
    EXPECT_EQ(clipNames(), (std::vector<std::string>{"red", "blue"})) << "a.ombry is open, b.ombry is not";

    ASSERT_EQ(take(1), kTaken);
    QImage shot;
    EXPECT_TRUE(waitFor([&] {
        shot = x->screenshot();
        return near(previewCentre(shot, geometry), 255, 0, 0);
    }, 10)) << "the preview does not show clip 1";
    saveShot(shot, "window_e2e_clip1");
    // The overlays are drawn into the picture: the media layer's badge shows in its teal.
    EXPECT_TRUE(waitFor([&] { return tealPixels(x->screenshot(), geometry) >= 4; }, 10))
        << "no live media badge over the preview";

    key(mainWindow()->id, "2");
    EXPECT_TRUE(waitFor([&] { return near(previewCentre(x->screenshot(), geometry), 0, 0, 255); }, 10))
        << "pressing 2 in the window did not take clip 2";
    key(mainWindow()->id, "1");
    EXPECT_TRUE(waitFor([&] { return near(previewCentre(x->screenshot(), geometry), 255, 0, 0); }, 10))
        << "pressing 1 in the window did not take clip 1";

    // A second start hands its document over and ends.
    const fs::path c = project(home, "c", {"yellow", "lime", "white"});
    const pid_t second = start({c.string()});
    EXPECT_EQ(exitOf(second, 10), 0);
    EXPECT_TRUE(waitFor([&] { return clipNames() == std::vector<std::string>{"yellow", "lime", "white"}; }, 10));
    EXPECT_FALSE(exitOf(app, 0.1)) << "the running one goes on";
}

TEST_F(InstalledWindow, ClosingWhileOnAirAsksAndCancelKeepsItRunning) {
    const pid_t app = start({project(home, "show", {"red"}).string()});
    ASSERT_TRUE(waitFor([&] { return mainWindow().has_value() && !clipNames().empty(); }, 20));
    ASSERT_EQ(take(1), kTaken);
    const auto window = *mainWindow();
    ASSERT_TRUE(waitFor([&] { return near(previewCentre(x->screenshot(), window.geometry), 255, 0, 0); }, 10));

    x->requestClose(window.id);
    ASSERT_TRUE(waitFor([&] { return x->mainWindows().size() == 2; }, 10)) << "no confirmation";
    const auto dialog = x->mainWindows().back();
    EXPECT_LT(dialog.geometry.width(), 800);
    EXPECT_TRUE(window.geometry.contains(dialog.geometry.center()))
        << dialog.geometry.x() << "," << dialog.geometry.y() << " " << dialog.geometry.width() << "x"
        << dialog.geometry.height();
    std::this_thread::sleep_for(std::chrono::milliseconds(500));  // painted, for the screenshot only
    saveShot(x->screenshot(), "window_e2e_quit_question");
    key(dialog.id, "Escape");  // "Cancel"
    EXPECT_TRUE(waitFor([&] { return x->mainWindows().size() == 1; }, 10));
    EXPECT_FALSE(exitOf(app, 0.5)) << "Cancel keeps it running";
    EXPECT_FALSE(clipNames().empty());

    x->requestClose(window.id);
    ASSERT_TRUE(waitFor([&] { return x->mainWindows().size() == 2; }, 10));
    key(x->mainWindows().back().id, "Tab space");  // "Quit"
    EXPECT_EQ(exitOf(app, 5), 0);
}

// The quit waits for its teardowns at most 2 s; on a busy machine the process may need longer to go, so
// the test waits for the exit itself rather than timing it.
TEST_F(InstalledWindow, TerminationSignalEndsItWithTheProjectWritten) {
    const fs::path file = project(home, "show", {"red", "blue"});
    const pid_t app = start({file.string()});
    ASSERT_TRUE(waitFor([&] { return mainWindow().has_value() && clipNames().size() == 2; }, 20));
    ASSERT_EQ(take(2), kTaken);
    ASSERT_TRUE(waitFor([&] { return near(previewCentre(x->screenshot(), mainWindow()->geometry), 0, 0, 255); }, 10));
    ::kill(app, SIGTERM);
    const auto code = exitOf(app, 30);
    ASSERT_TRUE(code) << "still running 30 s after SIGTERM";
    EXPECT_EQ(*code, 0);
    const auto doc = Store::loadDoc<ProjectDoc>(file);
    ASSERT_TRUE(doc) << "the project is not a readable document after the quit";
    EXPECT_EQ(doc->media.size(), 2u);
}

// The display outputs open when the process is killed come back at the next start; a normal quit takes
// the record of them along, so the start after it opens none and finds no opening that ended a run.
TEST_F(InstalledWindow, OutputsOpenAtAKillComeBackButNotAfterANormalQuit) {
    const fs::path file = project(home, "show", {"red"});
    const fs::path record = installed->supportDir() / "session.json";
    XClient second(xvfb.display() + ".1");
    auto up = [&] { return mainWindow().has_value() && !clipNames().empty(); };
    auto outputOpen = [&] { return !second.windows("").empty(); };
    pid_t app = start({file.string()});
    ASSERT_TRUE(waitFor(up, 20));
    // The switch of the second screen's row, last of the display outputs at the foot of the sidebar.
    const QRect g = mainWindow()->geometry;
    const QPoint row(g.x() + 214, g.bottom() + 1 - 136);
    ASSERT_TRUE(waitFor([&] { return x->screenshot().pixel(row) != qRgb(0, 0, 0); }, 10)) << "the window is not painted";
    test::shell("DISPLAY=" + xvfb.display() + ".0 xdotool mousemove --sync " + std::to_string(row.x()) + " " +
                std::to_string(row.y()) + " click 1");
    ASSERT_TRUE(waitFor(outputOpen, 15)) << "no program window on the second screen";
    // Shown, as the record says: an output whose opening never got that far is not opened again by itself.
    ASSERT_TRUE(waitFor([&] {
        const auto doc = nlohmann::json::parse(test::readFile(record), nullptr, false);
        return doc.is_object() && doc.value("openDisplays", nlohmann::json::array()).size() == 1 &&
               doc["openDisplays"][0].value("shown", false);
    }, 15)) << test::readFile(record);

    ::kill(app, SIGKILL);
    ASSERT_TRUE(exitOf(app, 10));
    app = start({file.string()});
    ASSERT_TRUE(waitFor(up, 20));
    EXPECT_TRUE(waitFor(outputOpen, 15)) << "the output was not opened again after the kill";

    key(mainWindow()->id, "ctrl+q");
    ASSERT_TRUE(waitFor([&] { return x->mainWindows().size() == 2; }, 10)) << "no question with an output open";
    key(x->mainWindows().back().id, "Tab space");  // "Quit"
    ASSERT_EQ(exitOf(app, 30), 0);
    EXPECT_FALSE(fs::exists(record)) << "a normal quit left the record of open outputs: " << test::readFile(record);

    app = start({file.string()});
    ASSERT_TRUE(waitFor(up, 20));
    // The outputs are opened before the remote control answers; a window mapped late still shows in 2 s.
    EXPECT_FALSE(waitFor(outputOpen, 2)) << "an output opened by itself after a normal quit";
    ::kill(app, SIGTERM);
    EXPECT_EQ(exitOf(app, 30), 0);
}

// With uploads from anywhere on, every way of quitting tells the inbox service that this computer went
// offline before the process ends.
TEST_F(InstalledWindow, EveryWayOfQuittingSendsTheInboxItsOfflineNotice) {
    test::FakeInbox service;
    test::writeFile(home / "data/Ombry/settings.json",
                    nlohmann::json{{"remoteControlEnabled", true},
                                   {"remoteControlPort", port},
                                   {"cloudUploadEnabled", true},
                                   {"cloudServiceURL", service.origin() + "/"},
                                   {"cloudInboxId", service.inboxId},
                                   {"cloudAppSecret", service.appSecret},
                                   {"cloudUploadPassword", "amber-otter-1234"}}
                        .dump());
    const fs::path file = project(home, "show", {"red"});
    const std::pair<const char*, std::function<void(pid_t)>> ways[] = {
        {"Ctrl+Q", [&](pid_t) { key(mainWindow()->id, "ctrl+q"); }},
        {"the window's close", [&](pid_t) { x->requestClose(mainWindow()->id); }},
        {"SIGTERM", [](pid_t app) { ::kill(app, SIGTERM); }},
    };
    for (const auto& [way, quit] : ways) {
        SCOPED_TRACE(way);
        const std::size_t before = service.count("POST", "/app/offline");
        const pid_t app = start({file.string()});
        ASSERT_GT(app, 0);
        ASSERT_TRUE(waitFor([&] { return mainWindow().has_value() && !clipNames().empty(); }, 20));
        // The loop is running: it has asked the service for uploads.
        ASSERT_TRUE(service.waitFor([&] { return service.count("GET", "/app/wait") > 0; }, 20)) << "no long poll";
        quit(app);
        const auto code = exitOf(app, 30);
        ASSERT_TRUE(code) << "still running 30 s after the quit";
        EXPECT_EQ(*code, 0);
        EXPECT_EQ(service.count("POST", "/app/offline"), before + 1) << "no offline notice before the end";
    }
}

TEST_F(InstalledWindow, WithoutGlTheRendererErrorIsShownAndTheProcessEndsWithStatusOne) {
    // No GL for Qt's windows: the compositor's context cannot be made.
    const pid_t app = start({}, {"QT_XCB_GL_INTEGRATION=none"});
    ASSERT_TRUE(waitFor([&] { return !x->windows("Ombry").empty(); }, 20)) << "no alert";
    const auto alert = x->windows("Ombry").front();
    EXPECT_LT(alert.geometry.width(), 900) << "the alert, not the main window";
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // painted, for the screenshot only
    saveShot(x->screenshot(), "window_e2e_renderer_error");
    EXPECT_FALSE(exitOf(app, 0.5)) << "the alert waits for the operator";
    key(alert.id, "Return");  // "Quit"
    EXPECT_EQ(exitOf(app, 10), 1);
}

TEST_F(InstalledWindow, AStageShaderThatDoesNotCompileShowsTheRendererErrorBeforeAnyWindow) {
    // The programs compile on a thread of their own while the window is made; their failure still comes
    // before the window.
    installed->useTree(test::InstalledApp::treeWith("share/ombry/shaders/stageSolidFragment.glsl",
                                                    "#version 330 core\nthis is not a shader\n"));
    const pid_t app = start({});
    bool windowShown = false;
    ASSERT_TRUE(waitFor([&] {
        for (const auto& w : x->windows("")) windowShown = windowShown || w.geometry.width() >= 900;
        return !x->windows("Ombry").empty();
    }, 20)) << "no alert";
    const auto alert = x->windows("Ombry").front();
    EXPECT_LT(alert.geometry.width(), 900) << "the alert, not the main window";
    EXPECT_FALSE(windowShown) << "the main window showed before the alert";
    EXPECT_FALSE(exitOf(app, 0.5)) << "the alert waits for the operator";
    key(alert.id, "Return");  // "Quit"
    EXPECT_EQ(exitOf(app, 10), 1);
    std::string logs;
    for (const auto& e : fs::recursive_directory_iterator(home / "state"))
        if (e.is_regular_file()) logs += test::readFile(e.path());
    EXPECT_NE(logs.find("REN-01"), std::string::npos) << logs;
    EXPECT_NE(logs.find("stageSolidFragment.glsl"), std::string::npos) << logs;
}

// The first start under a window manager (openbox), with no saved frame: the window's outer frame, title
// bar included, lies inside the screen's available area, and so does its status bar, on a desktop
// monitor, a laptop with a top panel and a doubled scale. Screenshots first-frame-<case>.png.
struct ScreenCase {
    const char* name;
    int width, height;
    int panel;  // a top panel's height, 0 for none
    int scale;
};

class FirstFrame : public ::testing::TestWithParam<ScreenCase> {};

TEST_P(FirstFrame, TheOuterFrameLiesInsideTheAvailableArea) {
    const ScreenCase c = GetParam();
    test::XvfbServer xvfb({std::to_string(c.width) + "x" + std::to_string(c.height)});
    ASSERT_TRUE(xvfb.running()) << xvfb.error();
    XClient x(xvfb.display());
    // The desktop's panel is there before the window manager, which takes its strut as it starts.
    if (c.panel) x.topPanel(c.panel);
    test::WindowManager wm(xvfb.display());
    ASSERT_TRUE(wm.running()) << "openbox did not start";
    const QRect available(0, c.panel, c.width, c.height - c.panel);
    ASSERT_TRUE(waitFor([&] { return x.workArea() == available; }, 10)) << "the panel is not reserved";
    std::vector<std::string> env;
    if (c.scale != 1) env.push_back("QT_SCALE_FACTOR=" + std::to_string(c.scale));
    test::InstalledApp installed(xvfb.display(), env);
    test::writeFile(installed.home() / "config/Ombry/defaults.json", "{\"hasSeenOnboarding\": true}");
    const pid_t app = installed.start({project(installed.home(), "show", {"red", "blue"}).string()});
    ASSERT_GT(app, 0);
    std::vector<xcb_window_t> ws;
    ASSERT_TRUE(waitFor([&] {
        ws = x.managedMain();
        return !ws.empty();
    }, 30)) << "no window";
    // Settled: the same frame twice, half a second apart.
    QRect frame, last;
    waitFor([&] {
        frame = x.outerFrame(ws.front());
        const bool same = frame.isValid() && frame == last;
        last = frame;
        if (!same) std::this_thread::sleep_for(std::chrono::milliseconds(500));
        return same;
    }, 15);
    const QRect client = x.clientArea(ws.front());
    const auto text = [](const QRect& r) {
        return std::to_string(r.x()) + "," + std::to_string(r.y()) + " " + std::to_string(r.width()) + "x" +
               std::to_string(r.height());
    };
    EXPECT_GT(frame.height(), client.height()) << "the manager's title bar is part of the frame";
    EXPECT_TRUE(available.contains(frame)) << "frame " << text(frame) << " in " << text(available);
    EXPECT_TRUE(available.contains(client)) << "client " << text(client) << " in " << text(available);
    // It fills the area, as a first start should.
    EXPECT_GE(frame.width(), available.width() - 8) << text(frame);
    EXPECT_GE(frame.height(), available.height() - 8) << text(frame);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));  // painted, for the screenshot only
    const QImage shot = x.screenshot();
    shot.save(QString::fromStdString((fs::path(OMBRY_BUILD_DIR) / "tests" / ("first-frame-" + std::string(c.name) + ".png")).string()));
    EXPECT_FALSE(installed.exitOf(app, 0.1)) << installed.logs();
}

INSTANTIATE_TEST_SUITE_P(Screens, FirstFrame,
                         ::testing::Values(ScreenCase{"1920x1080", 1920, 1080, 0, 1},
                                           ScreenCase{"1366x768_panel", 1366, 768, 32, 1},
                                           ScreenCase{"2560x1440_2x", 2560, 1440, 0, 2}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace ombry
