#pragma once
// The installed application as an operator meets it: a private X server with a window manager (openbox)
// on its first screen, the application started with a project of one-colour stills and its remote control
// on (read back with curl), driven by xdotool's pointer and keys wherever the keyboard is.
#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <QImage>

#include <chrono>
#include <cstring>
#include <thread>

#include <nlohmann/json.hpp>

#include "Engine/Library/ProjectDoc.hpp"
#include "Engine/Library/SavedPlaylists.hpp"
#include "Engine/Library/Store.hpp"
#include "Engine/Servers/NetTestSupport.hpp"
#include "InstalledApp.hpp"
#include "XvfbServer.hpp"
#include "support/Processes.hpp"
#include "support/TestEnv.hpp"

namespace ombry::test {

namespace fs = std::filesystem;
using Json = nlohmann::json;

// A project of one-colour stills, named after their colours, made with ffmpeg.
// With `playlist`, the clips are in a playlist of that name; else outside any.
inline fs::path stillsProject(const fs::path& dir, const std::vector<std::string>& colours, const std::string& name = "Keys",
                              const std::string& playlist = {}) {
    ProjectDoc doc = ProjectDoc::make(name);
    int order = 0;
    for (const auto& colour : colours) {
        const fs::path still = dir / (colour + ".png");
        EXPECT_EQ(runProcess({"ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                                    "color=c=" + colour + ":s=320x180", "-frames:v", "1", still.string()}),
                  0);
        MediaItem m;
        char id[40];
        std::snprintf(id, sizeof id, "7A2C4E1B-5D3F-4A6B-8C9D-%012d", order);
        m.id = id;
        m.name = colour;
        m.kind = MediaKind::image;
        m.path = still.string();
        m.order = order++;
        m.width = 320;
        m.height = 180;
        doc.media.push_back(m);
    }
    if (!playlist.empty()) {
        Group g;
        g.id = "5B0E9C3A-1D2F-4E6A-9B8C-000000000001";
        g.name = playlist;
        for (const auto& m : doc.media) g.mediaIds.push_back(m.id);
        doc.groups.push_back(g);
    }
    const fs::path file = dir / (name + ".ombry");
    Store::saveDoc(doc, file);
    return file;
}

class OperatorWindow : public ::testing::Test {
protected:
    OperatorWindow() = default;
    // A first screen of another size ("WxH") and a top panel `panel` high, reserved before the window
    // manager starts, as a laptop's desktop has one.
    OperatorWindow(const std::string& screen, int panel) : panel(panel), xvfb({screen}) {}
    // Starts the X server's window manager, then the application with `project` and `env` added to its
    // environment.
    void startWith(const fs::path& project, std::vector<std::string> env = {}) {
        ASSERT_TRUE(xvfb.running()) << xvfb.error();
        if (panel) {
            panelClient = std::make_unique<XClient>(xvfb.display());
            panelClient->topPanel(panel);
        }
        // The window manager of screen 0, as an operator's desktop has one: it decorates, places and
        // activates windows and gives the focus on a click.
        wm = std::make_unique<WindowManager>(xvfb.display(), std::vector<std::string>{"--config-file", writeWmConfig().string()});
        ASSERT_TRUE(wm->running()) << "openbox did not start";
        app = std::make_unique<InstalledApp>(xvfb.display(), std::move(env));
        writeFile(app->home() / "config/Ombry/defaults.json", "{\"hasSeenOnboarding\": true}");
        port = freePort();
        writeFile(app->supportDir() / "settings.json",
                        Json{{"remoteControlEnabled", true}, {"remoteControlPort", port}}.dump());
        if (beforeStart) beforeStart();
        const pid_t pid = app->start({project.string()});
        ASSERT_GT(pid, 0);
        ASSERT_TRUE(waitFor([&] { return mainWindow() != 0 && state().contains("clips"); }, 30)) << app->logs();
        // Placed, mapped and active: openbox activates a new normal window (or the sheet over it).
        ASSERT_TRUE(waitFor([&] { return sheetAtStart ? activeWindow() != 0 : activeWindow() == mainWindow(); }, 10));
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
    void TearDown() override {
        app.reset();
        wm.reset();
        panelClient.reset();
    }
    fs::path writeWmConfig() {
        // Openbox's own defaults, without a desktop of its own to read.
        const fs::path file = tempDir("openbox") / "rc.xml";
        writeFile(file, "<?xml version=\"1.0\"?><openbox_config xmlns=\"http://openbox.org/3.4/rc\">"
                              "<focus><focusNew>yes</focusNew><followMouse>no</followMouse></focus>"
                              "<placement><policy>Smart</policy></placement></openbox_config>\n");
        return file;
    }

    // --- the application from outside ---
    Json state() {
        return Json::parse(shell("curl -s -m 5 http://127.0.0.1:" + std::to_string(port) + "/api/state"), nullptr,
                           false);
    }
    std::string live() {
        const Json s = state();
        if (!s.is_object() || !s["layers"]["media"].is_object()) return {};
        return s["layers"]["media"].value("name", "");
    }
    bool black() { return state().value("black", false); }
    double volume() { return state().value("masterVolumeDB", -1000.0); }
    unsigned long mainWindow() {
        return std::strtoul(shell("xdotool search --onlyvisible --name 'Ombry$' 2>/dev/null | head -1").c_str(),
                            nullptr, 10);
    }
    unsigned long activeWindow() {
        return std::strtoul(shell("xdotool getactivewindow 2>/dev/null").c_str(), nullptr, 10);
    }
    // The main window's client area on the root window (under the window manager's frame).
    QRect client() { return XClient(xvfb.display()).clientArea(xcb_window_t(mainWindow())); }

    // --- the operator's hands: whatever window has the keyboard gets them ---
    void xdo(const std::string& args) { shell("xdotool " + args); }
    void keys(const std::string& k) { xdo("key --delay 60 " + k); }
    void type(const std::string& text) { xdo("type --delay 60 '" + text + "'"); }
    void click(QPoint inClient) {
        const QPoint at = client().topLeft() + inClient;
        xdo("mousemove --sync " + std::to_string(at.x()) + " " + std::to_string(at.y()) + " click 1");
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
    }
    // Takes the clip live with its number and waits for it: the keys work.
    bool takes(const std::string& key, const std::string& clip) {
        keys(key);
        return waitFor([&] { return live() == clip; }, 5);
    }

    // Where things are in the window's client area (the toolbar under the menu bar, the status bar along
    // the bottom).
    QPoint searchField() { return {180, 40}; }
    // The empty board below the cards, which takes no focus itself.
    QPoint emptyBoard() { return {900, 700}; }
    // The row of the second screen among the outputs, at the foot of the sidebar (from the window's bottom,
    // which is where the window manager's frame lets it end).
    QPoint secondScreenRow() { return {60, client().height() - 135}; }
    // Pixels in the highlight's blue along the menu bar.
    int highlighted(const QImage& shot) {
        const QRect c = client();
        int n = 0;
        for (int y = c.top(); y < c.top() + 26; ++y)
            for (int x = c.left(); x < c.left() + 400; ++x) n += near(shot.pixel(x, y), 10, 132, 255, 30);
        return n;
    }
    // A menu is a window of its own on the root window, with no title and no frame.
    bool menuOpen() {
        XClient x(xvfb.display());
        for (const auto& w : x.windows(""))
            if (w.title.empty() && w.geometry.width() > 80 && w.geometry.width() < 600 && w.geometry.height() > 40 &&
                w.geometry.height() < 900)
                return true;
        return false;
    }

    // Saved playlists of these names (empty), as the application finds them at its start: for beforeStart.
    void saveToLibrary(const std::vector<std::string>& names) {
        SavedPlaylistsStore saved;
        for (const auto& name : names) {
            SavedPlaylistSnapshot snapshot;
            snapshot.id = "9D1F2E3A-4B5C-4D6E-8F70-00000000000" + std::to_string(saved.playlists.size() + 1);
            snapshot.name = name;
            snapshot.savedAt = 1.7e12;
            saved.playlists.push_back(snapshot);
        }
        writeFile(app->supportDir() / "savedPlaylists.json", toJson(saved).dump());
    }

    // Called with the home made, before the application starts (files it finds there at its start).
    std::function<void()> beforeStart;
    // A sheet over the main window has the keyboard at the start (the first run's onboarding).
    bool sheetAtStart = false;
    int panel = 0;
    XvfbServer xvfb;
    std::unique_ptr<XClient> panelClient;
    std::unique_ptr<WindowManager> wm;
    std::unique_ptr<InstalledApp> app;
    int port = 0;
};

}  // namespace ombry::test
