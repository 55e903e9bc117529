/*
 * Runs the installed application again and again on one generated project for a set time, driving
 * it from outside through its HTTP remote control, xdotool keys and clicks under Xvfb, and a
 * frame-sharing client, and counts each action and failure in StressFigures. runStress sets up the
 * X server, openbox when installed, a Pulse server and the project once, then builds one Run per
 * cycle. Each Run is started, given random steps at a fixed pace until its own time or the whole
 * time is up, then ended by Quit or SIGTERM in turn. Every Run writes into the caller's figures
 * and draws from the caller's seeded generator. Failures are sorted into start failures, deaths by
 * signal, missed ends and exits by itself, with hang dumps, cores and backtraces kept under the
 * keep directory.
 */
#include "StressShow.hpp"

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

#include "../Audio/PulseServer.hpp"
#include "../Ndi/FakeNdi.hpp"
#include "../Syphon/SyphonTestClient.hpp"
#include "../Engine/Servers/NetTestSupport.hpp"
#include "../Ui/InstalledApp.hpp"
#include "../Ui/XvfbServer.hpp"
#include "Engine/Library/ProjectDoc.hpp"
#include "Engine/Library/Store.hpp"
#include "Syphon/SyphonServer.hpp"
#include "Syphon/SyphonServerConnectionManager.hpp"
#include "support/Processes.hpp"
#include "support/TestEnv.hpp"

namespace ombry::test {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using Clock = std::chrono::steady_clock;

namespace {

// The password that start writes into the application's settings and that api appends to every
// request as k=.
constexpr const char* kPassword = "stress";
// Where things are, from the corners xdotool reports under openbox: in the main window at 1600x900, the
// outputs' row of the second screen from its bottom-left corner and the board's first card; in the Settings
// window, the Output section and that pane's stage resolution and frame rate lists.
constexpr int kMainWidth = 1600, kMainHeight = 900;
// Offsets from the main window's origin, so they hold only at 1600x900; for a window at (0,0) and
// 900 high, the outputs row is clicked at (98, 900 - 155 = 745).
constexpr int kDisplayRowX = 98, kDisplayRowFromBottom = 155;
// Valid only at the size restore brings the window back to, which is the size start sets before
// recording first_.
constexpr int kFirstCardX = 373, kFirstCardY = 224;
// Added to the Settings window's origin; the two field rows are clicked only after the Output
// section has been chosen at kSettingsOutputY.
constexpr int kSettingsListX = 60, kSettingsOutputY = 38, kSettingsFieldX = 556, kSettingsResolutionY = 70,
              kSettingsRateY = 100;

// Takes its arguments by value and puts the fixed flags in front (no stdin, errors only, overwrite
// the output); true only when ffmpeg exits with 0.
bool ffmpeg(std::vector<std::string> args) {
    args.insert(args.begin(), {"ffmpeg", "-nostdin", "-loglevel", "error", "-y"});
    return runProcess(args) == 0;
}

// The last group is n zero-padded to twelve digits, so id(7) ends in "000000000007"; media take 1
// to 8 and the two groups 100 and 101.
std::string id(int n) {
    char buf[40];
    std::snprintf(buf, sizeof buf, "5AE55000-0000-4000-8000-%012d", n);
    return buf;
}

// Videos, stills and sounds on all four layers; "Show" holds them all, "Loop" advances every 2 s.
fs::path makeProject(const fs::path& dir) {
    // One generated file: the ffmpeg input arguments in make, with the output path appended later,
    // plus how the project files it.
    struct Item {
        std::string name;
        MediaKind kind;
        LayerId layer;
        std::vector<std::string> make;
    };
    // Eight files: three videos, three stills and two sounds, spread over the media, background,
    // overlay and audio layers.
    const std::vector<Item> items = {
        {"bars.mp4", MediaKind::video, LayerId::media,
         {"-f", "lavfi", "-i", "testsrc2=s=640x360:r=30:d=6", "-f", "lavfi", "-i", "sine=f=440:d=6", "-c:v",
          "libx264", "-pix_fmt", "yuv420p", "-c:a", "aac", "-shortest"}},
        {"red.mp4", MediaKind::video, LayerId::media,
         {"-f", "lavfi", "-i", "color=c=red:s=1280x720:r=25:d=4", "-c:v", "libx264", "-pix_fmt", "yuv420p"}},
        {"backdrop.mp4", MediaKind::video, LayerId::background,
         {"-f", "lavfi", "-i", "mandelbrot=s=640x360:r=30", "-t", "5", "-c:v", "libx264", "-pix_fmt", "yuv420p"}},
        {"logo.png", MediaKind::image, LayerId::overlay,
         {"-f", "lavfi", "-i", "color=c=blue:s=320x180,format=rgba,pad=640:360:160:90:color=black@0", "-frames:v",
          "1"}},
        {"slide.png", MediaKind::image, LayerId::media,
         {"-f", "lavfi", "-i", "color=c=yellow:s=1920x1080", "-frames:v", "1"}},
        {"lower.png", MediaKind::image, LayerId::overlay,
         {"-f", "lavfi", "-i", "color=c=white:s=1920x200,format=rgba", "-frames:v", "1"}},
        {"bed.wav", MediaKind::audio, LayerId::audio, {"-f", "lavfi", "-i", "sine=f=660:d=5"}},
        {"sting.wav", MediaKind::audio, LayerId::audio, {"-f", "lavfi", "-i", "sine=f=880:d=2"}},
    };
    // "Show" keeps the default fields; "Loop" sets a crossfade, 2.0 and two true flags by
    // position, so their order must match Group's members.
    ProjectDoc doc = ProjectDoc::make("Stress");
    Group show{id(100), "Show", {}, {}, {}, {}, {}, {}, {}, {}};
    Group loop{id(101), "Loop", {}, {}, {}, {}, TransitionType::crossfade, 2.0, true, true};
    // Any ffmpeg failure returns an empty path at once, which runStress reports as no media.
    for (std::size_t i = 0; i < items.size(); ++i) {
        const fs::path file = dir / items[i].name;
        auto args = items[i].make;
        args.push_back(file.string());
        if (!ffmpeg(args)) return {};
        MediaItem m;
        // Ids run 1 to 8 in list order, and the order field is the same index as a double.
        m.id = id(int(i + 1));
        m.name = items[i].name;
        m.kind = items[i].kind;
        m.path = file.string();
        m.layer = items[i].layer;
        m.order = double(i);
        // Only the background video is set to loop.
        if (items[i].layer == LayerId::background) m.loop = true;
        doc.media.push_back(m);
        show.mediaIds.push_back(m.id);
        // Even indexes only: bars.mp4, backdrop.mp4, slide.png and bed.wav go into Loop.
        if (i % 2 == 0) loop.mediaIds.push_back(m.id);
    }
    doc.groups = {show, loop};
    // Stage of 1280x720 at 30 with a transparent background.
    doc.stage = StageConfig{1280, 720, 30, "transparent"};
    const fs::path project = dir / "Stress.ombry";
    Store::saveDoc(doc, project);
    return project;
}

// Filled from xdotool's X, Y, WIDTH and HEIGHT lines; any field it does not print stays 0.
struct Geometry {
    int x = 0, y = 0, w = 0, h = 0;
};

// One application, driven from outside until it is ended.
class Run {
public:
    // keep_ is declared before app_, so it is built first and app_ can log into run-<number>; the
    // app is put on screen 0 with the Pulse address, the NDI runtime directory and the fake
    // receivers variable set to 1.
    Run(const XvfbServer& xvfb, bool windowManager, const PulseServer& pulse, const fs::path& project,
        const fs::path& ndiRuntime, const fs::path& keep, int number, StressFigures& figures, std::mt19937& random)
        : xvfb_(xvfb), windowManager_(windowManager), keep_(keep / ("run-" + std::to_string(number))), number_(number), figures_(figures),
          random_(random),
          app_(xvfb.display() + ".0",
               {"PULSE_SERVER=" + pulse.address(), "NDI_RUNTIME_DIR_V6=" + ndiRuntime.string(),
                std::string(fakeNdiReceiversVariable) + "=1"},
               keep_),
          project_(project) {}
    // Shared frames are added to the figures only here, so a run's count arrives when the Run is
    // destroyed, and only when watchSharedFrames found a server.
    ~Run() {
        if (sharing_) figures_.sharedFrames += sharing_->count(syphon_message::newFrame);
    }
    // An empty tree leaves the installed application in use.
    void useTree(const fs::path& tree) {
        if (!tree.empty()) app_.useTree(tree);
    }

    // Starts it and waits for its window and its remote control; false when it did not come up.
    bool start() {
        // A fresh port for each run, written into that run's settings before launch.
        port_ = freePort();
        // Marks onboarding as seen, so no first-run window gets in the way of the keys and clicks.
        writeFile(app_.home() / "config/Ombry/defaults.json", "{\"hasSeenOnboarding\": true}");
        // Turns on remote control at port_ with kPassword, plus both frame outputs for the sharing
        // client and the fake receivers.
        writeFile(app_.supportDir() / "settings.json",
                  Json{{"remoteControlEnabled", true},
                       {"remoteControlPort", port_},
                       {"remoteControlPassword", kPassword},
                       {"syphonOutputEnabled", true},
                       {"ndiOutputEnabled", true}}
                      .dump());
        // The project path is the only argument; a pid of 0 or less means the launch itself
        // failed.
        pid_ = app_.start({project_.string()});
        if (pid_ <= 0) return false;
        // Returns early when the process has ended, so a dead app does not use the whole bound of
        // 60; otherwise it needs both the main window and a /api/state body that parses as a JSON
        // object (parsing does not throw here).
        const bool up = waitFor([&] {
            if (ended()) return true;
            main_ = findWindow("^(.+ \u2014 )?Ombry$");  // "<project> — Ombry"
            return main_ != 0 && Json::parse(api("/api/state"), nullptr, false).is_object();
        }, 60);
        if (!up || ended()) return false;
        // Sized to 1600x900 before first_ is read, so the fixed offsets above apply whenever
        // restore brings it back.
        xdo("windowsize --sync " + std::to_string(main_) + " " + std::to_string(kMainWidth) + " " +
            std::to_string(kMainHeight));
        first_ = geometry(main_);
        // Watching starts only once the app is up.
        watchSharedFrames();
        return true;
    }

    // One action; false once the application has died.
    bool step(int kind) {
        if (ended()) return false;
        switch (kind) {
            // Six of the sixteen kinds runStress draws are takes, of index 1 to 12 (random % 12
            // gives 0 to 11).
            case 0: case 1: case 2: case 3: case 4: case 5:
                api("/api/trigger/index/" + std::to_string(1 + random_() % 12));
                ++figures_.takes;
                break;
            case 6:
                // An odd draw clears everything, an even one clears only media.
                api(random_() % 2 ? "/api/clear/all" : "/api/clear/media");
                ++figures_.clears;
                break;
            case 7:
                api("/api/black/toggle");
                ++figures_.blacks;
                break;
            case 8: case 9:
                // Width 1000 to 1899 and height 560 to 1039; the window stays so until restore.
                xdo("windowsize " + std::to_string(main_) + " " + std::to_string(1000 + random_() % 900) + " " +
                    std::to_string(560 + random_() % 480));
                ++figures_.resizes;
                break;
            case 10: minimiseAndRestore(); break;
            case 11: toggleDisplay(); break;
            case 12: settings(); break;
            case 13: scrollPreview(); break;
            case 14: properties(); break;
            // Kind 15 does nothing, a pause at the step pace.
            default: break;
        }
        // False when this step brought the app down.
        return !ended();
    }

    // Ends it by Quit (the keys) or SIGTERM; false when it did not end within the bound with status 0.
    bool end(bool byQuit) {
        // Already ended counts as ended; the caller sorts out how it ended.
        if (ended()) return true;
        // Nothing on air, so that Quit asks nothing.
        api("/api/clear/all");
        // Black off too, so nothing is left on air, then a pause before quitting.
        api("/api/black/off");
        std::this_thread::sleep_for(std::chrono::milliseconds(700));
        if (byQuit) {
            // Remaps and resizes the main window first, so it can take focus and keys.
            restore();
            xdo("windowfocus --sync " + std::to_string(main_) + " key --clearmodifiers ctrl+q");
            // With a program window open it asks first; "Quit" is the second button.
            unsigned long question = 0;
            // Any visible window titled exactly "Ombry" other than the main one is taken as the
            // question; with several, the last listed wins.
            waitFor([&] {
                std::istringstream ids(shell("DISPLAY=" + xvfb_.display() +
                                             ".0 xdotool search --onlyvisible --name '^Ombry$' 2>/dev/null"));
                for (unsigned long w; ids >> w;)
                    if (w != main_) question = w;
                return question != 0 || ended();
            }, displayOpen_ ? 10 : 2);  // on a loaded machine the question can take seconds to show
            // Tab moves focus to the second button and space presses it.
            if (question) xdo("windowfocus --sync " + std::to_string(question) + " key Tab space");
        } else {
            ::kill(pid_, SIGTERM);
        }
        // The quit bound, stretched as every wait is in a sanitizer build.
        if (!status_) status_ = app_.exitOf(pid_, 3);
        if (status_ && *status_ == 0) return true;
        if (!status_) {
            // Its threads where it hangs, then it goes.
            // Every thread, the main thread (listed last) included.
            const std::string bt = shell("gdb -batch -nx -p " + std::to_string(pid_) +
                                         " -ex 'set pagination off' -ex 'thread apply all bt' 2>&1");
            writeFile(keep_ / "hang.txt", bt);
            ::kill(pid_, SIGKILL);
            // Marks the SIGKILL as ours so died does not count it as a crash.
            killedByUs_ = true;
            status_ = app_.exitOf(pid_, 10);
        }
        // Reached on a nonzero status or after a kill; counted once as an exit failure.
        report(std::string(byQuit ? "Quit" : "SIGTERM") + " did not end run " + std::to_string(number_) +
               " within its bound with status 0 (status " + (status_ ? std::to_string(*status_) : "none") + ")");
        ++figures_.exitFailures;
        return false;
    }

    // Whether it died, and of what; keeps its core and backtrace when it died of a signal.
    bool died() {
        // The SIGKILL after a missed end is ours, counted as that missed end, not as a crash.
        if (!ended() || !status_ || *status_ < 128 || killedByUs_) return false;
        ++figures_.crashes;
        std::string what = "run " + std::to_string(number_) + " died of signal " + std::to_string(*status_ - 128);
        // An empty backtrace means no core was found for this run.
        const std::string bt = app_.coreBacktrace(keep_);
        if (!bt.empty()) {
            writeFile(keep_ / "backtrace.txt", bt);
            what += "; core and backtrace in " + keep_.string();
        } else {
            what += "; no core was written (see /proc/sys/kernel/core_pattern)";
        }
        report(what);
        return true;
    }

    // Called by runStress when the steps stopped and died found no signal.
    void endedByItself() {
        ++figures_.unexpectedExits;
        report("run " + std::to_string(number_) + " ended by itself with status " +
               (status_ ? std::to_string(*status_) : "none") + "; its log is in " + keep_.string());
    }

    // Each report runs from its header to the next "SUMMARY:" (or the end of the logs) and counts
    // only when it names ombry:: or /src/; searching again from at + 1 finds each header once.
    int sanitizerReportsOfOurs() const {
        int n = 0;
        const std::string logs = app_.logs();
        for (const char* head : {"WARNING: ThreadSanitizer:", "ERROR: AddressSanitizer:", "runtime error:"}) {
            for (std::size_t at = logs.find(head); at != std::string::npos; at = logs.find(head, at + 1)) {
                const std::size_t end = logs.find("SUMMARY:", at);
                const std::string one = logs.substr(at, end == std::string::npos ? std::string::npos : end - at);
                if (one.find("ombry::") != std::string::npos || one.find("/src/") != std::string::npos) ++n;
            }
        }
        return n;
    }

private:
    // A client of the application's frame sharing takes every frame for the rest of the run.
    void watchSharedFrames() {
        ::setenv("XDG_RUNTIME_DIR", (app_.home() / "runtime").c_str(), 1);
        // XDG_RUNTIME_DIR is set for this whole test process, so discovery looks in this run's
        // runtime directory; the bound is scaled by sanitizerSlowdown.
        const auto server = SyphonTestClient::discover("Program", 10 * sanitizerSlowdown);
        if (!server) {
            report("run " + std::to_string(number_) + ": no frame-sharing server to watch");
            return;
        }
        sharing_ = std::make_unique<SyphonTestClient>();
        // Registers with the found server by its uuid, or an empty string when it has none.
        sharing_->registerWith(server->value(syphon_key::uuidKey, ""));
    }

    bool ended() {
        // A zero bound only polls; once set, status_ is kept and not asked for again.
        if (!status_) status_ = app_.exitOf(pid_, 0);
        return status_.has_value();
    }
    void report(const std::string& what) { figures_.reports.push_back(what); }

    std::string api(const std::string& path) {
        // Adds the password with ? or &, so "/api/state" becomes "/api/state?k=stress"; curl gives
        // up after 5 seconds.
        const std::string sep = path.find('?') == std::string::npos ? "?" : "&";
        return shell("curl -s -m 5 'http://127.0.0.1:" + std::to_string(port_) + path + sep + "k=" + kPassword + "'");
    }
    // screen picks the Xvfb screen and defaults to 0.
    void xdo(const std::string& args, int screen = 0) {
        shell("DISPLAY=" + xvfb_.display() + "." + std::to_string(screen) + " xdotool " + args + " 2>/dev/null");
    }
    unsigned long findWindow(const std::string& name) {
        const std::string out =
            shell("DISPLAY=" + xvfb_.display() + ".0 xdotool search --onlyvisible --name '" + name + "' 2>/dev/null");
        // Reads the first id printed; no output gives 0, which the callers treat as not found.
        return std::strtoul(out.c_str(), nullptr, 10);
    }
    Geometry geometry(unsigned long window) {
        Geometry g;
        std::istringstream in(shell("DISPLAY=" + xvfb_.display() + ".0 xdotool getwindowgeometry --shell " +
                                    std::to_string(window) + " 2>/dev/null"));
        // Lines without '=' are skipped; keys other than the four are ignored.
        for (std::string line; std::getline(in, line);) {
            const auto eq = line.find('=');
            if (eq == std::string::npos) continue;
            const int v = std::atoi(line.c_str() + eq + 1);
            const std::string key = line.substr(0, eq);
            if (key == "X") g.x = v;
            if (key == "Y") g.y = v;
            if (key == "WIDTH") g.w = v;
            if (key == "HEIGHT") g.h = v;
        }
        return g;
    }
    // The main window back at its first size, shown, so that its rows are where they were (nothing moves it).
    void restore() {
        // Undoes either kind of minimise before resizing.
        if (minimised_) {
            xdo("windowmap --sync " + std::to_string(main_));
            xdo("windowactivate " + std::to_string(main_));
            minimised_ = false;
        }
        xdo("windowsize --sync " + std::to_string(main_) + " " + std::to_string(first_.w) + " " +
            std::to_string(first_.h));
        // A pause so the window has settled before offsets are clicked.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
    void minimiseAndRestore() {
        if (!minimised_) {
            // Without a window manager, minimising is the unmap one would do.
            xdo((windowManager_ ? "windowminimize " : "windowunmap ") + std::to_string(main_));
            minimised_ = true;
            ++figures_.minimises;
        } else {
            xdo("windowmap " + std::to_string(main_));
            xdo("windowactivate " + std::to_string(main_));
            minimised_ = false;
        }
    }
    void toggleDisplay() {
        restore();
        const Geometry g = geometry(main_);
        // The same click opens or closes the program window; only opening is checked, by a window
        // appearing on screen 1 within 5.
        click(g.x + kDisplayRowX, g.y + g.h - kDisplayRowFromBottom);
        if (!displayOpen_) {
            XClient screen1(xvfb_.display() + ".1");
            if (waitFor([&] { return !screen1.windows("").empty(); }, 5)) {
                displayOpen_ = true;
                ++figures_.displaysOpened;
            }
        } else {
            // Closing is taken on trust, without a check.
            displayOpen_ = false;
        }
    }
    void settings() {
        restore();
        xdo("windowfocus --sync " + std::to_string(main_) + " key --clearmodifiers ctrl+comma");
        unsigned long window = 0;
        // Nothing is counted when Settings does not open within 10.
        if (!waitFor([&] { return (window = findWindow("^Ombry Settings$")) != 0; }, 10)) return;
        ++figures_.settingsOpened;
        const Geometry g = geometry(window);
        // The Output pane, then its stage resolution and frame rate, each a step up or down the list.
        click(g.x + kSettingsListX, g.y + kSettingsOutputY);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        // Each list is clicked open, moved one step up or down and confirmed with Return.
        for (const int y : {kSettingsResolutionY, kSettingsRateY}) {
            click(g.x + kSettingsFieldX, y + g.y);
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            xdo(std::string("key ") + (random_() % 2 ? "Down" : "Up") + " Return");
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
        // Counted even if a click missed its list.
        ++figures_.stageChanges;
        XClient screen0(xvfb_.display() + ".0");
        // Closed by a close request, then waits up to 5 for it to go.
        screen0.requestClose(xcb_window_t(window));
        waitFor([&] { return findWindow("^Ombry Settings$") == 0; }, 5);
    }
    void properties() {
        restore();
        const Geometry g = geometry(main_);
        // The first card's menu; Properties is its second entry.
        xdo("mousemove --sync " + std::to_string(g.x + kFirstCardX) + " " + std::to_string(g.y + kFirstCardY) +
            " click 3");
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        xdo("key Down Down Return");
        unsigned long window = 0;
        if (!waitFor([&] { return (window = findWindow("^Properties$")) != 0; }, 10)) return;
        ++figures_.propertiesOpened;
        // From its first picker to the trim in or out field, a trim typed and stored (Tab), then the window
        // closed as its title bar's button would.
        xdo("windowfocus --sync " + std::to_string(window) + " key --repeat " + std::to_string(4 + random_() % 2) +
            " Tab");
        // Types 0.5, 1.5 or 2.5, which the next Tab stores.
        xdo("type --delay 30 " + std::to_string(random_() % 3) + ".5");
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        xdo("key Tab");
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        XClient screen0(xvfb_.display() + ".0");
        screen0.requestClose(xcb_window_t(window));
        waitFor([&] { return findWindow("^Properties$") == 0; }, 5);
    }
    void click(int x, int y) { xdo("mousemove --sync " + std::to_string(x) + " " + std::to_string(y) + " click 1"); }
    void scrollPreview() {
        // A short window scrolls the program column; the preview goes out of view and comes back.
        xdo("windowsize --sync " + std::to_string(main_) + " 1300 560");
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        const Geometry g = geometry(main_);
        // Button 5 scrolls down and button 4 up; the first scroll goes down, and later ones
        // alternate.
        xdo("mousemove --sync " + std::to_string(g.x + g.w - 120) + " " + std::to_string(g.y + 300) +
            (scrolledDown_ ? " click --repeat 12 4" : " click --repeat 12 5"));
        scrolledDown_ = !scrolledDown_;
        ++figures_.previewScrolls;
    }

    // Owned by runStress and must outlive the Run.
    const XvfbServer& xvfb_;
    bool windowManager_;
    fs::path keep_;
    int number_;
    // Shared with runStress and every other Run; each action and failure is counted here.
    StressFigures& figures_;
    // The caller's generator, so each step's choices come from the same seeded sequence.
    std::mt19937& random_;
    InstalledApp app_;
    fs::path project_;
    int port_ = 0;
    pid_t pid_ = -1;
    // Empty while the app runs; holds its exit status once seen.
    std::optional<int> status_;
    bool killedByUs_ = false;
    // 0 until start finds the main window.
    unsigned long main_ = 0;
    // The main window's geometry right after start's resize, which restore returns it to.
    Geometry first_;
    bool minimised_ = false, displayOpen_ = false, scrolledDown_ = false;
    // Null when no frame-sharing server was found.
    std::unique_ptr<SyphonTestClient> sharing_;
};

}  // namespace

// Every counter plus the list of reports, as one JSON object.
std::string StressFigures::json() const {
    return Json{{"seconds", seconds},
                {"runs", runs},
                {"takes", takes},
                {"clears", clears},
                {"blacks", blacks},
                {"resizes", resizes},
                {"minimises", minimises},
                {"displaysOpened", displaysOpened},
                {"settingsOpened", settingsOpened},
                {"stageChanges", stageChanges},
                {"propertiesOpened", propertiesOpened},
                {"previewScrolls", previewScrolls},
                {"sharedFrames", sharedFrames},
                {"crashes", crashes},
                {"exitFailures", exitFailures},
                {"unexpectedExits", unexpectedExits},
                {"sanitizerReports", sanitizerReports},
                {"startFailures", startFailures},
                {"reports", reports}}
        .dump();
}

// Sums every counter, seconds included, and appends the other's reports after this one's.
StressFigures& StressFigures::operator+=(const StressFigures& o) {
    seconds += o.seconds;
    runs += o.runs, takes += o.takes, clears += o.clears, blacks += o.blacks, resizes += o.resizes;
    minimises += o.minimises, displaysOpened += o.displaysOpened, settingsOpened += o.settingsOpened;
    stageChanges += o.stageChanges, propertiesOpened += o.propertiesOpened, previewScrolls += o.previewScrolls;
    sharedFrames += o.sharedFrames;
    crashes += o.crashes, exitFailures += o.exitFailures, unexpectedExits += o.unexpectedExits;
    sanitizerReports += o.sanitizerReports;
    startFailures += o.startFailures;
    reports.insert(reports.end(), o.reports.begin(), o.reports.end());
    return *this;
}

StressFigures runStress(const StressOptions& options) {
    StressFigures figures;
    XvfbServer xvfb;
    // Without an X server nothing can run; counted as a start failure.
    if (!xvfb.running()) {
        figures.reports.push_back("no X server: " + xvfb.error());
        ++figures.startFailures;
        return figures;
    }
    pid_t openbox = -1;
    // openbox is used only when installed, and a pid above 0 tells each Run a window manager is
    // there.
    if (std::system("command -v openbox >/dev/null 2>&1") == 0)
        openbox = spawnProcess({"openbox", "--sm-disable"});
    PulseServer pulse;
    // Cores, logs, hangs and backtraces go under keep, one run-N directory per run.
    const fs::path keep = options.keep.empty() ? tempDir("stress") : options.keep;
    fs::create_directories(keep);
    const fs::path project = makeProject(tempDir("media"));
    // Needs both the generated project and an application, either a given tree or an installed
    // one.
    if (project.empty() || (options.tree.empty() && InstalledApp::prefix().empty())) {
        figures.reports.push_back("no media or no installed application");
        ++figures.startFailures;
        stopProcess(openbox);
        return figures;
    }
    std::mt19937 random(options.seed);
    const auto begin = Clock::now();
    const auto seconds = [&] { return std::chrono::duration<double>(Clock::now() - begin).count(); };
    while (seconds() < options.seconds) {
        // The run number is figures.runs before the increment, so runs are numbered from 0.
        Run run(xvfb, openbox > 0, pulse, project, options.ndiRuntime, keep, figures.runs, figures, random);
        run.useTree(options.tree);
        ++figures.runs;
        // A failed start that was death by signal is counted as a crash by died; any other failed
        // start counts as a start failure.
        if (!run.start()) {
            if (!run.died()) {
                ++figures.startFailures;
                figures.reports.push_back("run " + std::to_string(figures.runs - 1) + " did not come up");
            }
            continue;
        }
        // A run ends at runSeconds but never past the whole time: with 100 in all, 30 per run and
        // 85 gone, it stops at 100.
        const double until = std::min(options.seconds, seconds() + options.runSeconds);
        bool alive = true;
        for (int n = 0; alive && seconds() < until; ++n) {
            // The deadline is set before the step, so each step takes stepSeconds including its
            // own time; a slower step is followed at once.
            const auto next = Clock::now() + std::chrono::milliseconds(int(options.stepSeconds * 1000));
            alive = run.step(int(random() % 16));
            std::this_thread::sleep_until(next);
        }
        // runs has been incremented already, so odd-numbered runs quit by keys and even ones get
        // SIGTERM.
        if (alive) run.end(figures.runs % 2 == 0);
        // An app that dies during the steps is checked for a signal first; any other ending is an
        // exit by itself.
        if (!run.died() && !alive) run.endedByItself();
        // Sanitizer reports are counted for every run that started, whether it ended well or not.
        figures.sanitizerReports += run.sanitizerReportsOfOurs();
    }
    // Elapsed time from the first run to the last, excluding setup.
    figures.seconds = seconds();
    stopProcess(openbox);
    return figures;
}

}  // namespace ombry::test
