// The installed application as a screen reader meets it: a private session bus with the accessibility bus
// launcher on it, the application under a window manager, read through AT-SPI (pyatspi in
// atspi_probe.py) and driven with real keys. Every control of the main window with 20 clips, of the
// settings window's panes and of an open popover has a name a person says, and the windows are windows
// with their titles. The counts are printed for a person to compare.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <atomic>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <regex>
#include <map>
#include <set>
#include <thread>

#include "OperatorWindow.hpp"
#include "support/PrivateBus.hpp"

namespace ombry {
namespace {

using test::Json;
using test::waitFor;

// A tip or popover and how the keyboard opens it.
struct PopoverCase {
    const char* what;
    const char* opener;        // the control Tab reaches (the start of its name)...
    const char* move = "";     // ...keys that move within its group...
    const char* open = "Return"; // ...and the keys that open the popover there, or a menu
    const char* then = "";     // the menu's entry
    const char* inside = "";   // a control inside the popover that Tab reaches, where...
    const char* there = "";    // ...these keys are pressed: the popover changes
    const char* role = "";     // a control client that connects first, as this role
    const char* grouped = "";  // the role of choices in groups: a Tab stop per group, arrows within
};

class AccessibilityBus : public test::OperatorWindow {
protected:
    AccessibilityBus() = default;
    AccessibilityBus(const std::string& screen, int panel) : OperatorWindow(screen, panel) {}
    void SetUp() override {
        std::vector<std::string> colours;
        for (int i = 0; i < 20; ++i) {
            char c[8];
            std::snprintf(c, sizeof c, "#%02x%02x%02x", 40 + 10 * i, 200 - 8 * i, 90 + 5 * i);
            colours.push_back(std::string("0x") + (c + 1));
        }
        stills = test::tempDir("stills");
        // Two saved playlists, for the new-playlist popover's "From Library" tab.
        beforeStart = [&] { saveToLibrary({"Walk-in", "Interval"}); };
        startOnTheBus(test::stillsProject(stills, colours, "Spring Gala 2026", "Opening"));
    }
    // The accessibility bus, then the application with `project` on it.
    void startOnTheBus(const test::fs::path& project) {
        ::setenv("DBUS_SESSION_BUS_ADDRESS", bus.address().c_str(), 1);
        runtime = test::tempDir("atspi-runtime");
        ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
        launcher = std::make_unique<test::Child>(
            std::vector<std::string>{"/usr/libexec/at-spi-bus-launcher", "--launch-immediately"});
        std::vector<std::string> all = {"QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1", "QT_ACCESSIBILITY=1"};
        all.insert(all.end(), env.begin(), env.end());
        startWith(project, all);
    }
    // The first control of any window named `name`.
    Json controlNamed(const std::string& name) {
        for (const auto& w : windows())
            for (const auto& control : w["controls"])
                if (control.value("name", "") == name) return control;
        return Json();
    }
    // Opens Settings with Ctrl+, and chooses the section named `section` with the pointer on its row: the
    // settings window as the bus shows it then (null when it did not open).
    Json settingsAt(const std::string& section) {
        keys("ctrl+comma");
        Json settings;
        if (!waitFor([&] {
                const auto shown = windowsNamed(windows(), "Settings");
                if (!shown.empty()) settings = shown.front();
                return settings.is_object();
            }, 15))
            return Json();
        for (const auto& control : settings["controls"])
            if (control.value("role", "") == "list item" && control.value("name", "") == section) clickOn(control, 1);
        std::this_thread::sleep_for(std::chrono::milliseconds(int(600 * test::sanitizerSlowdown)));
        const auto shown = windowsNamed(windows(), "Settings");
        return shown.empty() ? Json() : shown.front();
    }
    // Opens the card's Properties window from its menu ("Properties" is the second entry); on a slow machine
    // the menu may come after the keys: again.
    bool openProperties(const Json& card, Json* all = nullptr) {
        Json seen;
        for (int attempt = 0; attempt < 3; ++attempt) {
            clickOn(card, 3);
            std::this_thread::sleep_for(std::chrono::milliseconds(int(600 * test::sanitizerSlowdown)));
            keys("Down Down Return");
            if (waitFor([&] { seen = windows(); return !windowsNamed(seen, "Properties").empty(); }, 5)) {
                if (all) *all = seen;
                return true;
            }
        }
        if (all) *all = seen;
        return false;
    }
    void TearDown() override {
        OperatorWindow::TearDown();
        launcher.reset();
        ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    }
    Json probe(const std::string& args) {
        // A bus that stops answering fails the one probe, not the whole run.
        const std::string out = test::shell("timeout 60 /usr/bin/python3 " OMBRY_ATSPI_PROBE " " + args + " 2>&1");
        Json j = Json::parse(out, nullptr, false);
        EXPECT_FALSE(j.is_discarded()) << out;
        EXPECT_FALSE(j.contains("error")) << out;
        return j;
    }
    Json windows() { return probe("windows ombry")["windows"]; }
    // The windows of a role whose name contains `name`.
    std::vector<Json> windowsNamed(const Json& all, const std::string& name) {
        std::vector<Json> out;
        for (const auto& w : all)
            if (w.value("name", "").find(name) != std::string::npos && w.value("showing", false)) out.push_back(w);
        return out;
    }
    // The windows whose name contains `name`, shown or not.
    int inTree(const std::string& name) {
        int n = 0;
        for (const auto& w : windows()) n += w.value("name", "").find(name) != std::string::npos;
        return n;
    }
    // A name a person does not say: none, a symbol font's code point, or a toolkit class.
    static std::string badName(const Json& control) {
        const std::string name = control.value("name", "");
        if (name.empty()) return "no name";
        static const std::regex className(R"(^Q[A-Z][A-Za-z]+$|::)");
        if (std::regex_search(name, className)) return "a class name";
        // UTF-8 of the private-use area U+E000...U+F8FF starts with EE or EF 80...A3.
        for (std::size_t i = 0; i + 1 < name.size(); ++i) {
            const auto b = static_cast<unsigned char>(name[i]), n = static_cast<unsigned char>(name[i + 1]);
            if (b == 0xEE || (b == 0xEF && n < 0xA4)) return "a symbol's code point";
        }
        if (std::regex_search(name, std::regex(R"(#[0-9a-fA-F]{6}|\.[a-z]+\.|^[a-z]+\.[a-z]+$)"))) return "a code";
        return {};
    }
    struct Counts {
        int controls = 0, focusable = 0, named = 0;
    };
    // A name as a reader says it: capitals sound alike.
    static std::string spoken(std::string name) {
        std::transform(name.begin(), name.end(), name.begin(), [](unsigned char ch) { return char(std::tolower(ch)); });
        return name;
    }
    // Every control's name must say which one it is: a name given twice in one window, in any capitals, is a
    // bad name too (scroll bars aside: a reader says which area they scroll by their place).
    static Counts count(const Json& window, std::vector<std::string>* bad = nullptr) {
        Counts c;
        std::map<std::string, int> uses;
        for (const auto& control : window["controls"])
            if (control.value("role", "") != "scroll bar") ++uses[spoken(control.value("name", ""))];
        for (const auto& control : window["controls"]) {
            ++c.controls;
            c.focusable += control.value("focusable", false);
            std::string why = badName(control);
            const std::string name = control.value("name", "");
            if (why.empty() && !name.empty() && control.value("role", "") != "scroll bar" && uses[spoken(name)] > 1)
                why = "the name of " + std::to_string(uses[spoken(name)]) + " controls";
            if (why.empty()) ++c.named;
            else if (bad) bad->push_back(control.value("role", "") + " \"" + name + "\": " + why);
        }
        return c;
    }
    static void report(const std::string& what, const Counts& c, int reached = -1) {
        std::printf("[counts] %s: controls %d, focusable %d, reachable by Tab %s, named %d\n", what.c_str(), c.controls,
                    c.focusable, reached < 0 ? "-" : std::to_string(reached).c_str(), c.named);
    }
    // Presses Tab `presses` times in the window: the names of the controls that took the focus, in order,
    // and those that are focusable and enabled but never took it.
    struct TabWalk {
        std::vector<std::string> order;
        std::vector<std::string> missed;
        // Tab stops that are no control a person can name or use (a frame, a scroll area).
        std::vector<std::string> unnamed;
    };
    TabWalk tabThrough(const std::string& title, int presses) {
        const Json r = probe("tab ombry '" + title + "' " + std::to_string(presses));
        TabWalk walk;
        std::set<int> seen;
        std::set<std::string> unnamed;
        for (const auto& s : r["steps"]) {
            if (s.is_object() && unnamed.insert(s.value("role", "") + " \"" + s.value("name", "") + "\"").second)
                walk.unnamed.push_back(s.value("role", "") + " \"" + s.value("name", "") + "\"");
            if (s.is_number() && seen.insert(s.get<int>()).second)
                walk.order.push_back(r["controls"][s.get<std::size_t>()].value("name", ""));
        }
        for (std::size_t i = 0; i < r["controls"].size(); ++i) {
            const Json& c = r["controls"][i];
            if (c.value("focusable", false) && c.value("enabled", false) && !seen.count(int(i)))
                walk.missed.push_back(c.value("role", "") + " \"" + c.value("name", "") + "\"");
        }
        return walk;
    }

    // Presses `keys` in the window `window`, then Tab until a control whose name begins with `name` has the
    // keyboard: the focused control (null when none).
    Json focusAfter(const std::string& window, const std::string& keys, const std::string& name = "") {
        return probe("focus ombry '" + window + "' '" + keys + "' '" + name + "' 80").value("focused", Json());
    }
    static std::string nameOf(const Json& control) {
        return control.is_object() ? control.value("name", "") : std::string("(nothing)");
    }
    // A control's place as the bus gives it (in the window's own pixels).
    static QRect extents(const Json& control) {
        if (!control.is_object() || !control["extents"].is_array()) return {};
        const auto& e = control["extents"];
        return {e[0].get<int>(), e[1].get<int>(), e[2].get<int>(), e[3].get<int>()};
    }
    static std::string text(const QRect& r) {
        return std::to_string(r.x()) + "," + std::to_string(r.y()) + " " + std::to_string(r.width()) + "x" +
               std::to_string(r.height());
    }
    // Clicks `button` in the middle of a control where the bus places it on the screen (the bus gives places
    // in the window's own pixels, the pointer moves in the screen's).
    void clickOn(const Json& control, int button) {
        const auto& e = control["extents"];
        test::shell("xdotool mousemove --sync " + std::to_string((e[0].get<int>() + e[2].get<int>() / 2) * scale) +
                    " " + std::to_string((e[1].get<int>() + e[3].get<int>() / 2) * scale) + " click " +
                    std::to_string(button));
    }
    // The screen as it is now, into the build's tests folder, for a person to look at.
    void saveShot(const std::string& name) {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));  // painted, for the screenshot only
        test::XClient(xvfb.display()).screenshot().save(
            QString::fromStdString((test::fs::path(OMBRY_BUILD_DIR) / "tests" / (name + ".png")).string()));
    }
    void openEachFromTheKeyboard(const std::vector<PopoverCase>& cases);
    // Shift+Tab from the board back to "Cut to Black" (within `presses`), then Settings opened and closed by
    // the keys: the keyboard comes back to the button. The focused control then.
    Json cutToBlackAfterSettings(const std::string& title, int presses) {
        Json now;
        for (int i = 0; i < presses && nameOf(now) != "Cut to Black"; ++i) now = focusAfter(title, "shift+Tab");
        if (nameOf(now) != "Cut to Black") {
            ADD_FAILURE() << "Shift+Tab never reached the button";
            return now;
        }
        keys("ctrl+comma");
        if (!waitFor([&] { return !windowsNamed(windows(), "Settings").empty(); }, 15)) ADD_FAILURE() << "no Settings window";
        keys("Escape");
        if (!waitFor([&] { return windowsNamed(windows(), "Settings").empty() && activeWindow() == mainWindow(); }, 10))
            ADD_FAILURE() << "Escape did not close Settings";
        return focusAfter(title, "");
    }

    // The application at QT_SCALE_FACTOR `factor` (none when empty).
    void scaledBy(const char* factor) {
        if (!*factor) return;
        env.push_back(std::string("QT_SCALE_FACTOR=") + factor);
        scale = std::atoi(factor);
    }
    // Added to the application's environment; the screen's pixels per window pixel (QT_SCALE_FACTOR).
    std::vector<std::string> env;
    int scale = 1;
    test::fs::path stills;
    test::PrivateBus bus;
    test::fs::path runtime;
    std::unique_ptr<test::Child> launcher;
};

// A control client of the given role, connected while it lives: it reads what the server sends and answers
// its pings, as a phone or a button controller does, so the server keeps it.
class ConnectedClient {
public:
    ConnectedClient(std::uint16_t port, const std::string& role) : client_(port) {
        ok_ = client_.upgrade("/") && client_.sendFrame(1, R"({"type":"hello","role":")" + role + "\"}");
        if (ok_)
            reader_ = std::thread([this] {
                while (!stop_) client_.readText(0.2);
            });
    }
    ~ConnectedClient() {
        stop_ = true;
        if (reader_.joinable()) reader_.join();
    }
    bool ok() const { return ok_; }

private:
    test::RawClient client_;
    bool ok_ = false;
    std::atomic<bool> stop_{false};
    std::thread reader_;
};

// Pixels that differ (by more than a little, in any channel) between two pictures of one size, outside `skip`.
int differing(const QImage& a, const QImage& b, const QRect& skip = {}) {
    int n = 0;
    for (int y = 0; y < std::min(a.height(), b.height()); ++y)
        for (int x = 0; x < std::min(a.width(), b.width()); ++x) {
            if (skip.contains(x, y)) continue;
            const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
            n += std::abs(qRed(p) - qRed(q)) > 24 || std::abs(qGreen(p) - qGreen(q)) > 24 ||
                 std::abs(qBlue(p) - qBlue(q)) > 24;
        }
    return n;
}

std::string joined(const std::vector<std::string>& lines) {
    std::string out;
    for (const auto& l : lines) out += l + "\n";
    return out;
}

TEST_F(AccessibilityBus, TheMainWindowNamesEveryControl) {
    const Json all = windows();
    // The window a screen reader announces by the project it shows.
    std::vector<Json> main;
    for (const auto& w : windowsNamed(all, "Ombry"))
        if (w.value("name", "") == "Spring Gala 2026 \u2014 Ombry") main.push_back(w);
    ASSERT_FALSE(main.empty()) << all.dump(1);
    EXPECT_EQ(main.front().value("role", ""), "frame");
    std::vector<std::string> bad;
    const Counts c = count(main.front(), &bad);
    EXPECT_GE(c.controls, 40) << "the window's controls are not in the tree";
    EXPECT_EQ(joined(bad), "");
    // A slider's value is in the unit a person reads: the master volume in dB from -60 to +6.
    bool master = false;
    for (const auto& control : main.front()["controls"])
        if (control.value("name", "") == "Master volume" && control.contains("value")) {
            master = true;
            EXPECT_DOUBLE_EQ(control["value"].value("min", 0.0), -60.0) << control.dump();
            EXPECT_DOUBLE_EQ(control["value"].value("max", 0.0), 6.0) << control.dump();
        }
    EXPECT_TRUE(master) << "no master volume slider with a value";
    // The master transition is one choice of four: radio buttons, not check boxes.
    for (const auto& control : main.front()["controls"])
        if (control.value("name", "").rfind("Master Transition ", 0) == 0) {
            EXPECT_EQ(control.value("role", ""), "radio button") << control.value("name", "");
        }
    const TabWalk walk = tabThrough(main.front().value("name", ""), c.focusable + 4);
    report("main window, 20 clips", c, int(walk.order.size()));
    EXPECT_EQ(joined(walk.unnamed), "") << "Tab stops that are no control";
    // Tab reaches the sidebar's playlist list on its current row; Ctrl+arrows move between the rows.
    std::vector<std::string> missed;
    for (const auto& m : walk.missed)
        if (m.rfind("list item", 0) != 0) missed.push_back(m);
    EXPECT_EQ(joined(missed), "") << "focusable but not reached by Tab";
    // Reading order: the toolbar, the sidebar, the board, the program column.
    // The walk starts wherever the keyboard was: positions are counted from the first toolbar control.
    const auto index = [&](const std::string& name) {
        return long(std::find(walk.order.begin(), walk.order.end(), name) - walk.order.begin());
    };
    const long n = long(walk.order.size()), start = index("Project: Spring Gala 2026");
    ASSERT_LT(start, n) << joined(walk.order);
    const auto at = [&](const std::string& name) { return index(name) < n ? (index(name) - start + n) % n : n; };
    const std::vector<std::string> inOrder = {"Project: Spring Gala 2026", "Search media", "Output OFFLINE", "New Playlist",
                                              "Master Transition Cut", "Master Transition Zoom", "0x28c85a",
                                              "0x32c05f", "0xe630b9", "Master volume", "Cut to Black"};
    for (std::size_t i = 1; i < inOrder.size(); ++i)
        EXPECT_LT(at(inOrder[i - 1]), at(inOrder[i])) << inOrder[i - 1] << " then " << inOrder[i] << " in " << joined(walk.order);
}

// Tab follows the board's reading order, through the window's own Tab handling: a clip duplicated after the
// board was built (its card made last) is the next stop after its original, not after the last card.
TEST_F(AccessibilityBus, TabFollowsTheReadingOrderNotTheOrderTheCardsWereMade) {
    const std::string title = "Spring Gala 2026 \u2014 Ombry";
    const Json card = controlNamed("0x28c85a");
    ASSERT_TRUE(card.is_object()) << "no card named 0x28c85a";
    // "Duplicate" is the menu's seventh entry, after the separator.
    clickOn(card, 3);
    std::this_thread::sleep_for(std::chrono::milliseconds(int(600 * test::sanitizerSlowdown)));
    keys("Down Down Down Down Down Down Down Return");
    ASSERT_TRUE(waitFor([&] { return state()["clips"].size() == 21; }, 10)) << "the menu duplicated nothing";
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ASSERT_EQ(nameOf(focusAfter(title, "", "0x28c85a")), "0x28c85a") << "Tab never reached the first card";
    EXPECT_EQ(nameOf(focusAfter(title, "Tab")), "0x28c85a") << "the next stop is not the duplicate beside it";
    EXPECT_EQ(nameOf(focusAfter(title, "Tab")), "0x32c05f") << "the third stop is not the second clip";
}

// A playlist row says it has the keyboard only while it has: not at the start (the board has it), then on
// the list's current row once Tab reaches the list, and no more once Tab moves on.
TEST_F(AccessibilityBus, APlaylistRowSaysItHasTheKeyboardOnlyWhileItHas) {
    const std::string title = "Spring Gala 2026 \u2014 Ombry";
    const auto rowFocused = [&] { return controlNamed("All Playlists").value("focused", false); };
    ASSERT_TRUE(controlNamed("All Playlists").is_object()) << "no row named All Playlists";
    EXPECT_FALSE(rowFocused()) << "at the start, with the keyboard on the board";
    ASSERT_EQ(nameOf(focusAfter(title, "", "All Playlists")), "All Playlists") << "Tab never reached the rows";
    EXPECT_TRUE(rowFocused()) << "the list has the keyboard on this row";
    const Json next = focusAfter(title, "Tab");
    EXPECT_NE(nameOf(next), "All Playlists");
    EXPECT_FALSE(rowFocused()) << "after Tab moved on to " << nameOf(next);
}

// Within a group the keyboard moves with Ctrl and an arrow (keys the show does not use), Return acts on
// what it is on and Shift+F10 opens its menu; the plain arrows, Space and Home stay the show's wherever the
// keyboard is.
TEST_F(AccessibilityBus, TheKeyboardMovesWithinTheSidebarTheCardsAndTheFaderWithoutTakingAShowKey) {
    const std::string title = "Spring Gala 2026 \u2014 Ombry";
    ASSERT_TRUE(takes("1", "0x28c85a"));

    // The sidebar's rows: Tab reaches the list, Ctrl+↓ moves to the playlist, Return chooses it.
    Json now = focusAfter(title, "", "All Playlists");
    ASSERT_EQ(nameOf(now), "All Playlists") << "Tab never reached the playlist rows";
    EXPECT_EQ(now.value("role", ""), "list item");
    now = focusAfter(title, "ctrl+Down");
    EXPECT_EQ(nameOf(now), "Opening") << "Ctrl+Down did not move to the next row";
    EXPECT_FALSE(now.value("selected", true)) << "moving chose the row";
    saveShot("focus-ring-row");
    now = focusAfter(title, "Return");
    EXPECT_TRUE(now.value("selected", false)) << "Return did not choose the row";
    test::shell("xdotool key shift+F10");
    EXPECT_TRUE(waitFor([&] { return menuOpen(); }, 5)) << "Shift+F10 opened no menu for the row";
    test::shell("xdotool key Escape");
    EXPECT_TRUE(waitFor([&] { return !menuOpen(); }, 5));
    // The show's arrow, with the keyboard on the rows: the next clip goes live, the row stays.
    keys("Right");
    EXPECT_TRUE(waitFor([&] { return live() == "0x32c05f"; }, 5)) << "→ on a row did not step the clips";
    EXPECT_EQ(nameOf(focusAfter(title, "")), "Opening");

    // The cards: Ctrl+→ moves to the next card, Ctrl+↓ to the row below and Ctrl+↑ back; Return takes the
    // card live.
    now = focusAfter(title, "", "0x28c85a");
    ASSERT_EQ(nameOf(now), "0x28c85a") << "Tab never reached the first card";
    EXPECT_EQ(nameOf(focusAfter(title, "ctrl+Right")), "0x32c05f");
    const Json first = focusAfter(title, "ctrl+Left");
    EXPECT_EQ(nameOf(first), "0x28c85a");
    const Json below = focusAfter(title, "ctrl+Down");
    ASSERT_TRUE(below.is_object() && below["extents"].is_array());
    EXPECT_GT(below["extents"][1].get<int>(), first["extents"][1].get<int>()) << nameOf(below) << " is not below";
    EXPECT_EQ(below["extents"][0].get<int>(), first["extents"][0].get<int>()) << nameOf(below) << " is not under it";
    EXPECT_EQ(nameOf(focusAfter(title, "ctrl+Up")), "0x28c85a");
    saveShot("focus-ring-card-moved");
    keys("Left");
    EXPECT_TRUE(waitFor([&] { return live() == "0x28c85a"; }, 5)) << "← on a card did not step the clips";
    focusAfter(title, "ctrl+Down Return");
    EXPECT_TRUE(waitFor([&] { return live() == nameOf(below); }, 5)) << "Return did not take the focused card live";

    // The master fader: Ctrl+↑/↓ move it by 1 dB, ↑ stays the show's 3 dB, End does not throw it to the top.
    ASSERT_EQ(nameOf(focusAfter(title, "", "Master volume")), "Master volume");
    const double before = volume();
    keys("ctrl+Up");
    EXPECT_TRUE(waitFor([&] { return volume() == before + 1; }, 5)) << "Ctrl+Up: " << volume() - before << " dB";
    keys("ctrl+Down ctrl+Down");
    EXPECT_TRUE(waitFor([&] { return volume() == before - 1; }, 5)) << "Ctrl+Down twice: " << volume() - before << " dB";
    keys("Up");
    EXPECT_TRUE(waitFor([&] { return volume() == before + 2; }, 5)) << "↑ on the fader: " << volume() - before << " dB";
    keys("End");
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    EXPECT_EQ(volume(), before + 2) << "End moved the fader";
    keys("ctrl+Up");  // a key after End: End's effect, if any, has landed before this one's
    EXPECT_TRUE(waitFor([&] { return volume() == before + 3; }, 5)) << volume() - before << " dB";
    saveShot("focus-ring-fader");
}

// The keyboard given back to a control by a window's closing shows there: Properties, opened from the menu
// of the card the keyboard is on and closed again, gives the keyboard back to that card with its ring, and
// Return takes it live (Return acts only where the ring shows).
TEST_F(AccessibilityBus, TheCardGivenTheKeyboardBackShowsItsRingAndReturnTakesIt) {
    const std::string title = "Spring Gala 2026 \u2014 Ombry";
    ASSERT_EQ(nameOf(focusAfter(title, "", "0x32c05f")), "0x32c05f") << "Tab never reached the card";
    keys("shift+F10");
    ASSERT_TRUE(waitFor([&] { return menuOpen(); }, 5)) << "Shift+F10 opened no menu";
    keys("Down Down Return");
    ASSERT_TRUE(waitFor([&] { return !windowsNamed(windows(), "Properties").empty(); }, 10)) << "no Properties window";
    keys("Escape");
    ASSERT_TRUE(waitFor([&] { return windowsNamed(windows(), "Properties").empty() && activeWindow() == mainWindow(); }, 10))
        << "Escape did not close Properties";
    ASSERT_EQ(nameOf(focusAfter(title, "")), "0x32c05f") << "the keyboard did not come back to the card";
    saveShot("ring-back-after-properties");
    EXPECT_TRUE(takes("Return", "0x32c05f")) << "Return did not take live the card its ring shows; live: " << live();
}

// The sidebar's rows are the same: the keyboard back from the Settings window on an output row or a
// playlist row shows its ring there, and Return opens the tip or chooses the row.
TEST_F(AccessibilityBus, ASidebarRowGivenTheKeyboardBackShowsItsRingAndReturnActs) {
    const std::string title = "Spring Gala 2026 \u2014 Ombry";
    const auto tipOpen = [&] {
        for (const auto& w : windows())
            if (w.value("role", "") == "dialog" && w.value("showing", false)) return true;
        return false;
    };
    const auto throughSettings = [&] {
        keys("ctrl+comma");
        ASSERT_TRUE(waitFor([&] { return !windowsNamed(windows(), "Settings").empty(); }, 15)) << "no Settings window";
        keys("Escape");
        ASSERT_TRUE(waitFor([&] { return windowsNamed(windows(), "Settings").empty() && activeWindow() == mainWindow(); }, 10))
            << "Escape did not close Settings";
    };

    const std::string row = nameOf(focusAfter(title, "", "Audio Monitor"));
    ASSERT_EQ(row.rfind("Audio Monitor", 0), 0u) << "Tab never reached the row: " << row;
    throughSettings();
    ASSERT_EQ(nameOf(focusAfter(title, "")), row) << "the keyboard did not come back to the row";
    saveShot("ring-back-output-row");
    keys("Return");
    EXPECT_TRUE(waitFor(tipOpen, 5)) << "Return on the row with its ring opened no tip";
    keys("Escape");
    ASSERT_TRUE(waitFor([&] { return !tipOpen(); }, 5));

    // A playlist row: Ctrl+arrows move along the rows with the ring; Return chooses the one it shows.
    ASSERT_EQ(nameOf(focusAfter(title, "", "All Playlists")), "All Playlists") << "Tab never reached the rows";
    throughSettings();
    EXPECT_EQ(nameOf(focusAfter(title, "ctrl+Down")), "Opening");
    EXPECT_TRUE(focusAfter(title, "Return").value("selected", false)) << "Return did not choose the row its ring shows";
}

// Tab from the Settings sections into a pane scrolled to its foot: the pane scrolls to the control the
// keyboard lands on, which shows within the window.
TEST_F(AccessibilityBus, TabIntoAScrolledSettingsPaneShowsTheControlItLandsOn) {
    ASSERT_TRUE(settingsAt("Output").is_object()) << "no Settings window";
    const unsigned long id =
        std::strtoul(test::shell("xdotool search --onlyvisible --name '^Ombry Settings$' | head -1").c_str(), nullptr, 10);
    ASSERT_NE(id, 0ul);
    const QRect window = test::XClient(xvfb.display()).clientArea(xcb_window_t(id));
    // The wheel over the pane, to its foot.
    test::shell("xdotool mousemove --sync " + std::to_string(window.right() - 100) + " " +
                std::to_string(window.center().y()) + " click --repeat 30 --delay 20 5");
    std::this_thread::sleep_for(std::chrono::milliseconds(int(500 * test::sanitizerSlowdown)));
    const Json now = focusAfter("Ombry Settings", "Tab");
    ASSERT_TRUE(now.is_object() && now["extents"].is_array()) << "Tab from the sections reached nothing";
    const auto& e = now["extents"];
    const QRect shown(e[0].get<int>(), e[1].get<int>(), e[2].get<int>(), e[3].get<int>());
    saveShot("settings-tab-into-scrolled-pane");
    EXPECT_TRUE(window.contains(shown)) << nameOf(now) << " at " << shown.x() << "," << shown.y() << " " << shown.width()
                                        << "x" << shown.height() << ", out of the window at " << window.x() << ","
                                        << window.y() << " " << window.width() << "x" << window.height();
    keys("Escape");
}

// Every slider reads on the bus in the unit a person reads, its range too: the transition duration in
// seconds (0 to 2), the master volume in dB, the A/V sync in milliseconds (0 to 500).
TEST_F(AccessibilityBus, EverySliderReadsInItsUnit) {
    struct Unit {
        const char* name;
        double min, max;
        const char* unit;
    };
    const std::vector<Unit> units = {
        {"Transition duration", 0, 2, " s"}, {"Master volume", -60, 6, " dB"}, {"A/V sync", 0, 500, " ms"}};
    std::vector<Json> sliders;
    const auto collect = [&](const Json& window) {
        for (const auto& control : window["controls"])
            if (control.value("role", "") == "slider") sliders.push_back(control);
    };
    for (const auto& w : windowsNamed(windows(), "Ombry")) collect(w);
    const Json settings = settingsAt("Output");
    ASSERT_TRUE(settings.is_object()) << "no Settings window";
    collect(settings);
    keys("Escape");

    std::set<std::string> seen;
    for (const auto& slider : sliders) {
        const std::string name = slider.value("name", "");
        seen.insert(name);
        ASSERT_TRUE(slider.contains("value")) << name << " has no value";
        const std::string text = slider.value("valueText", "");
        const auto unit = std::find_if(units.begin(), units.end(), [&](const Unit& u) { return name == u.name; });
        if (unit == units.end()) {
            ADD_FAILURE() << "a slider not in the table: " << slider.dump();
            continue;
        }
        EXPECT_DOUBLE_EQ(slider["value"].value("min", -1.0), unit->min) << slider.dump();
        EXPECT_DOUBLE_EQ(slider["value"].value("max", -1.0), unit->max) << slider.dump();
        const double current = slider["value"].value("current", -1000.0);
        EXPECT_TRUE(current >= unit->min && current <= unit->max) << slider.dump();
        // The value in words, where the bus carries it (not every toolkit's bridge does).
        if (!text.empty()) {
            EXPECT_TRUE(text.size() > std::strlen(unit->unit) && text.substr(text.size() - std::strlen(unit->unit)) == unit->unit)
                << name << " reads \"" << text << "\"";
        }
    }
    for (const auto& u : units) EXPECT_TRUE(seen.count(u.name)) << "no slider named " << u.name;
}

// A screen reader hears "focused" from one object at most (a list's current row with its list): with the
// keyboard on the board (no control), on a card, on the Settings sections and on a control of a Settings
// pane.
TEST_F(AccessibilityBus, NoTwoObjectsSayTheyHaveTheKeyboard) {
    const std::string title = "Spring Gala 2026 \u2014 Ombry";
    const auto atMostOne = [&](const std::string& when) {
        const Json said = probe("saysfocused ombry")["focused"];
        EXPECT_LE(said.size(), 1u) << when << ": " << said.dump();
    };
    atMostOne("at the start, the keyboard on the board");
    ASSERT_EQ(nameOf(focusAfter(title, "", "0x28c85a")), "0x28c85a");
    atMostOne("on a card");
    ASSERT_TRUE(settingsAt("Remote Control").is_object()) << "no Settings window";
    atMostOne("on the Settings sections");
    ASSERT_TRUE(focusAfter("Ombry Settings", "Tab").is_object());
    atMostOne("on a control of a Settings pane");
    keys("Escape");
}

// An issue banner reaches a screen reader as it appears, and again when the same issue comes back (its
// count goes up on the banner already shown): an object with the alert role, shown.
TEST_F(AccessibilityBus, AnIssueBannerIsAnnouncedEachTimeTheIssueComes) {
    const test::fs::path heard = test::tempDir("atspi-events") / "events";
    auto listener = std::make_unique<test::Child>(
        std::vector<std::string>{"/usr/bin/python3", OMBRY_ATSPI_PROBE, "listen", "ombry", "40", heard.string()});
    const auto lines = [&] {
        std::vector<Json> out;
        std::ifstream in(heard);
        for (std::string line; std::getline(in, line);) out.push_back(Json::parse(line, nullptr, false));
        return out;
    };
    const auto alerts = [&] {
        std::vector<std::string> found;
        for (const auto& e : lines())
            if (e.is_object() && e.value("role", "") == "alert" &&
                (e.value("type", "") == "object:announcement" ||
                 (e.value("type", "") == "object:state-changed:showing" && e.value("detail1", 0) == 1)))
                found.push_back(e.value("name", ""));
        return found;
    };
    ASSERT_TRUE(waitFor([&] { return !lines().empty(); }, 15)) << "the listener did not start";
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));  // the application learns of the listener
    // The third clip's file is gone: taking it fails with a banner.
    test::fs::remove(stills / "0x3cb864.png");
    keys("3");
    ASSERT_TRUE(waitFor([&] { return alerts().size() == 1; }, 10)) << "no alert heard; events: " << [&] {
        std::string all;
        for (const auto& e : lines()) all += e.dump() + "\n";
        return all;
    }();
    EXPECT_NE(alerts().front().find("0x3cb864"), std::string::npos) << alerts().front();
    keys("3");
    EXPECT_TRUE(waitFor([&] { return alerts().size() == 2; }, 10)) << "the issue came again unannounced";
}

// Each popover opened from the keyboard (Tab to its control, Return, and a menu's entry where the control
// opens a menu): in the tree as a dialog with a name and named controls, no two alike, the keyboard
// inside it, Tab moving within it, and Escape closing it with the keyboard back on the control that
// opened it. The counts are printed.
void AccessibilityBus::openEachFromTheKeyboard(const std::vector<PopoverCase>& cases) {
    const std::string title = "Spring Gala 2026 \u2014 Ombry";
    const auto openDialog = [&] {
        for (const auto& w : windows())
            if (w.value("role", "") == "dialog" && w.value("showing", false)) return w;
        return Json();
    };
    const auto controlNamed = [&](const std::string& start) {
        for (const auto& w : windows())
            for (const auto& control : w["controls"])
                if (control.value("name", "").rfind(start, 0) == 0) return true;
        return false;
    };
    for (const PopoverCase& c : cases) {
        SCOPED_TRACE(c.what);
        std::optional<ConnectedClient> client;
        if (*c.role) {
            client.emplace(port, c.role);
            ASSERT_TRUE(client->ok()) << "the " << c.role << " did not connect";
            EXPECT_TRUE(waitFor([&] { return controlNamed(c.opener); }, 10)) << "no pill for a connected " << c.role;
        }
        std::string opener = nameOf(focusAfter(title, "", c.opener));
        if (opener.rfind(c.opener, 0) != 0) {
            std::string names;
            for (const auto& w : windows())
                for (const auto& control : w["controls"]) names += "\"" + control.value("name", "") + "\" ";
            ADD_FAILURE() << "Tab never reached \"" << c.opener << "\"; the controls: " << names;
            continue;
        }
        if (*c.move) opener = nameOf(focusAfter(title, c.move));
        keys(c.open);
        if (*c.then) {
            ASSERT_TRUE(waitFor([&] { return menuOpen(); }, 10)) << c.open << " opened no menu";
            keys(c.then);
        }
        Json dialog;
        ASSERT_TRUE(waitFor([&] { return (dialog = openDialog()).is_object(); }, 10)) << c.open << " opened nothing";
        EXPECT_EQ(badName(dialog), "") << "the popover itself is not named";
        if (*c.inside) {
            ASSERT_EQ(nameOf(focusAfter(dialog.value("name", ""), "", c.inside)), c.inside) << "Tab never reached it";
            const std::string before = dialog.dump();
            keys(c.there);
            ASSERT_TRUE(waitFor([&] { return (dialog = openDialog()).is_object() && dialog.dump() != before; }, 10))
                << c.there << " on \"" << c.inside << "\" changed nothing";
        }
        std::vector<std::string> bad;
        const Counts n = count(dialog, &bad);
        EXPECT_EQ(joined(bad), "");
        // Each control says which it is: no two share a name.
        std::set<std::string> names;
        for (const auto& control : dialog["controls"])
            EXPECT_TRUE(names.insert(control.value("name", "")).second) << "two controls named " << control.value("name", "");
        // The keyboard is inside: on one of its controls.
        bool inside = false;
        for (const auto& control : dialog["controls"]) inside = inside || control.value("focused", false);
        EXPECT_TRUE(inside || n.focusable == 0) << "the keyboard stayed outside";
        const TabWalk walk = tabThrough(dialog.value("name", ""), n.focusable + 3);
        report(std::string("popover ") + c.what, n, int(walk.order.size()));
        EXPECT_EQ(joined(walk.unnamed), "") << c.what << ": Tab stops that are no control";
        std::vector<std::string> missed;
        for (const auto& m : walk.missed)
            if (!*c.grouped || m.rfind(std::string(c.grouped) + " ", 0) != 0) missed.push_back(m);
        EXPECT_EQ(joined(missed), "") << "focusable but not reached by Tab";
        std::string shot = "popover-" + std::string(c.what);
        std::replace(shot.begin(), shot.end(), ' ', '-');
        saveShot(shot);
        EXPECT_TRUE(openDialog().is_object()) << "Tab left the popover";
        keys("Escape");
        EXPECT_TRUE(waitFor([&] { return !openDialog().is_object(); }, 5)) << "Escape left it open";
        EXPECT_EQ(nameOf(focusAfter(title, "")), opener) << "the keyboard did not come back";
    }
}

TEST_F(AccessibilityBus, EverySidebarTipTakesTheKeyboardAndGivesItBack) {
    openEachFromTheKeyboard({
        {"playback tip", "Playlist playback settings"},
        {"OBS tip", "OBS \u2014 Browser Source"},
        {"audio monitor tip", "Audio Monitor"},
        // The screen the main window is on, where output is off until Settings allows it.
        {"display-blocked tip", "screen, 1920\u00d71080 \u00b7 primary"},
    });
}

// The remote and companion pills show only while such a client is connected: one connects for its case.
TEST_F(AccessibilityBus, EveryToolbarTipTakesTheKeyboardAndGivesItBack) {
    openEachFromTheKeyboard({
        // "Custom…" is the last entry of the toolbar's pickers.
        {.what = "custom resolution tip", .opener = "Output resolution", .then = "Up Return"},
        {.what = "custom frame rate tip", .opener = "Frame rate", .then = "Up Return"},
        {.what = "remote tip", .opener = "REMOTE", .role = "remote"},
        {.what = "companion tip", .opener = "COMPANION", .role = "companion"},
    });
}

// Tab stops at the chosen of the new-playlist popover's two tabs; → chooses "From Library". A playlist's
// menu (Shift+F10 on its row) edits it in a popover.
TEST_F(AccessibilityBus, ThePlaylistPopoversTakeTheKeyboardAndGiveItBack) {
    openEachFromTheKeyboard({
        {.what = "saved-playlists picker", .opener = "New Playlist", .inside = "New", .there = "Right"},
        {.what = "edit playlist popover", .opener = "All Playlists", .move = "ctrl+Down", .open = "shift+F10",
         .then = "Down Return", .grouped = "radio button"},
    });
}

// Settings comes from Ctrl+, and goes with Escape; it is a window with its title, and each pane's
// controls are named.
TEST_F(AccessibilityBus, TheSettingsWindowIsAWindowWithItsTitleAndNamedControls) {
    test::shell("xdotool key ctrl+comma");
    Json all;
    ASSERT_TRUE(waitFor([&] { all = windows(); return !windowsNamed(all, "Settings").empty(); }, 15))
        << "Ctrl+, opened no settings window: " << all.dump(1);
    const Json settings = windowsNamed(all, "Settings").front();
    EXPECT_EQ(settings.value("name", ""), "Ombry Settings");
    EXPECT_TRUE(settings.value("role", "") == "frame" || settings.value("role", "") == "dialog" ||
                settings.value("role", "") == "window")
        << settings.value("role", "");
    // Each pane, chosen with the pointer on its row of the sections list.
    std::vector<Json> panes;
    for (const auto& control : settings["controls"])
        if (control.value("role", "") == "list item") panes.push_back(control);
    EXPECT_GE(panes.size(), 5u);
    std::set<std::string> dropDowns;
    for (const auto& pane : panes) {
        clickOn(pane, 1);
        std::this_thread::sleep_for(std::chrono::milliseconds(600));
        const auto shown = windowsNamed(windows(), "Settings");
        ASSERT_FALSE(shown.empty());
        std::vector<std::string> bad;
        const Counts c = count(shown.front(), &bad);
        EXPECT_EQ(joined(bad), "") << pane.value("name", "");
        for (const auto& control : shown.front()["controls"])
            if (control.value("role", "") == "combo box") dropDowns.insert(control.value("name", ""));
        const TabWalk walk = tabThrough("Ombry Settings", c.focusable + 4);
        report("settings " + pane.value("name", ""), c, int(walk.order.size()));
        EXPECT_EQ(joined(walk.unnamed), "") << pane.value("name", "") << ": Tab stops that are no control";
        // Within the sections list and the tile-size segments the arrows move (this window has no show keys).
        std::vector<std::string> missed;
        for (const auto& m : walk.missed)
            if (m.rfind("list item", 0) != 0 && m.find("Media tiles:") == std::string::npos) missed.push_back(m);
        EXPECT_EQ(joined(missed), "") << pane.value("name", "") << ": focusable but not reached by Tab";
    }

    // A drop-down is named by its label, not by what it shows ("1920x1080", "60p").
    std::string names;
    for (const auto& n : dropDowns) names += "\"" + n + "\" ";
    for (const char* label : {"Resolution", "Frame rate", "Output device", "Type"})
        EXPECT_TRUE(dropDowns.count(label)) << "no drop-down named \"" << label << "\" among " << names;
    EXPECT_EQ(dropDowns.size(), 4u) << names;

    test::shell("xdotool key Escape");
    EXPECT_TRUE(waitFor([&] { return windowsNamed(windows(), "Settings").empty(); }, 10)) << "Escape left it open";
    EXPECT_TRUE(waitFor([&] { return inTree("Settings") == 0; }, 10)) << "the closed window is still in the tree";
}

// A card's Properties window, opened from its menu: a window with its title and named controls, every
// focusable one reached by Tab; Escape closes it. The counts are printed.
TEST_F(AccessibilityBus, ThePropertiesWindowIsAWindowWithItsTitleAndNamedControls) {
    const Json card = controlNamed("0x28c85a");
    ASSERT_TRUE(card.is_object()) << "no card named 0x28c85a";
    Json all;
    ASSERT_TRUE(openProperties(card, &all)) << "the card's menu opened no Properties window: " << all.dump(1);
    const Json properties = windowsNamed(all, "Properties").front();
    EXPECT_EQ(properties.value("name", ""), "Properties");
    EXPECT_TRUE(properties.value("role", "") == "frame" || properties.value("role", "") == "dialog" ||
                properties.value("role", "") == "window")
        << properties.value("role", "");
    std::vector<std::string> bad;
    const Counts c = count(properties, &bad);
    EXPECT_EQ(joined(bad), "");
    EXPECT_GE(c.controls, 4) << "the pickers and trim fields are not in the tree: " << properties.dump(1);
    const TabWalk walk = tabThrough("Properties", c.focusable + 4);
    report("properties window, a still", c, int(walk.order.size()));
    EXPECT_EQ(joined(walk.unnamed), "") << "Tab stops that are no control";
    EXPECT_EQ(joined(walk.missed), "") << "focusable but not reached by Tab";
    keys("Escape");
    EXPECT_TRUE(waitFor([&] { return windowsNamed(windows(), "Properties").empty(); }, 10)) << "Escape left it open";
    EXPECT_TRUE(waitFor([&] { return inTree("Properties") == 0; }, 10)) << "the closed window is still in the tree";
}

// New Playlist (Ctrl+Shift+N) opens a popover: it is in the tree while open, with named controls, and the
// name typed at once lands in its field; Escape closes it.
TEST_F(AccessibilityBus, AnOpenPopoverIsInTheTreeWithNamedControls) {
    test::shell("xdotool key ctrl+shift+n");
    Json all, popover;
    ASSERT_TRUE(waitFor([&] {
        all = windows();
        for (const auto& w : all)
            if (w.value("role", "") == "dialog" && w.value("showing", false)) popover = w;
        return popover.is_object();
    }, 15)) << "no popover in the tree: " << all.dump(1);
    std::vector<std::string> bad;
    const Counts c = count(popover, &bad);
    EXPECT_EQ(joined(bad), "");
    EXPECT_GE(c.controls, 20) << "the name field, nine colours and twelve symbols";
    bool grey = false, list = false;
    for (const auto& control : popover["controls"]) {
        grey = grey || control.value("name", "") == "Grey";
        list = list || control.value("name", "") == "List";
    }
    EXPECT_TRUE(grey && list) << popover.dump(1);
    // New and From Library are the tabs of two pages.
    int tabs = 0;
    for (const auto& control : popover["controls"])
        if (control.value("name", "") == "New" || control.value("name", "") == "From Library") {
            ++tabs;
            EXPECT_EQ(control.value("role", ""), "page tab") << control.value("name", "");
        }
    EXPECT_EQ(tabs, 2) << popover.dump(1);
    const TabWalk walk = tabThrough(popover.value("name", ""), c.focusable + 4);
    report("popover New Playlist", c, int(walk.order.size()));
    EXPECT_EQ(joined(walk.unnamed), "") << "Tab stops that are no control";
}

// Two ten-second videos in a playlist that advances every two seconds.
class TrimWhileAdvancing : public AccessibilityBus {
protected:
    TrimWhileAdvancing() = default;
    TrimWhileAdvancing(const std::string& screen, int panel) : AccessibilityBus(screen, panel) {}
    void SetUp() override {
        const test::fs::path dir = test::tempDir("videos");
        ProjectDoc doc = ProjectDoc::make("Trims");
        Group g;
        g.id = "5B0E9C3A-1D2F-4E6A-9B8C-000000000001";
        g.name = "Walk-in";
        g.advanceSeconds = advanceSeconds;
        for (const std::string colour : {"red", "blue"}) {
            const test::fs::path file = dir / (colour + ".mp4");
            std::vector<std::string> args = {"ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                                             "color=c=" + colour + ":s=320x180:r=25:d=10"};
            if (colour == "blue" && blueSounds)
                args.insert(args.end(), {"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000:d=10", "-c:a", "aac"});
            args.insert(args.end(), {"-pix_fmt", "yuv420p", file.string()});
            ASSERT_EQ(test::runProcess(args), 0);
            MediaItem m;
            m.id = "7A2C4E1B-5D3F-4A6B-8C9D-00000000000" + std::to_string(doc.media.size());
            m.name = colour;
            m.kind = MediaKind::video;
            m.path = file.string();
            m.order = int(doc.media.size());
            doc.media.push_back(m);
            g.mediaIds.push_back(m.id);
        }
        if (withStill) {
            // A still after the two videos: Properties shows it without a trim.
            const test::fs::path file = dir / "green.png";
            ASSERT_EQ(test::runProcess({"ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                                        "color=c=green:s=1920x1080", "-frames:v", "1", file.string()}),
                      0);
            MediaItem m;
            m.id = "7A2C4E1B-5D3F-4A6B-8C9D-00000000000" + std::to_string(doc.media.size());
            m.name = "green";
            m.kind = MediaKind::image;
            m.path = file.string();
            m.order = int(doc.media.size());
            m.width = 1920;
            m.height = 1080;
            doc.media.push_back(m);
            g.mediaIds.push_back(m.id);
        }
        doc.groups.push_back(g);
        project = dir / "Trims.ombry";
        Store::saveDoc(doc, project);
        startOnTheBus(project);
    }
    // The stored trim-in (or trim-out) of a clip, as the project document on disk holds it.
    std::optional<double> storedTrimIn(const std::string& clip, const char* key = "trimStart") {
        std::ifstream in(project);
        const Json doc = Json::parse(in, nullptr, false);
        if (doc.is_object())
            for (const auto& m : doc["media"])
                if (m.value("name", "") == clip && m.contains(key)) return m[key].get<double>();
        return std::nullopt;
    }
    std::optional<double> storedTrimOut(const std::string& clip) { return storedTrimIn(clip, "trimEnd"); }
    std::string http(const std::string& path) {
        return test::shell("curl -s -m 5 -X POST http://127.0.0.1:" + std::to_string(port) + path);
    }
    test::fs::path project;
    std::optional<double> advanceSeconds = 2;
    // blue with a sound track: its facts have rows that red's have not (sample rate, channels).
    bool blueSounds = false;
    // A still "green" after the videos.
    bool withStill = false;
};

// The operator types a trim-in for the clip on air ("1", about to become "12.5") and the playlist advances
// before the typing is done: the window follows the next clip and the half-typed second is stored on no clip.
// A trim typed and committed with Return is stored.
TEST_F(TrimWhileAdvancing, ATrimTypedAndInterruptedByAnAdvanceIsNotStored) {
    Json card;
    // The cards are there once the clips have been probed (their duration gives the window its trim fields).
    ASSERT_TRUE(waitFor([&] { card = controlNamed("red"); return card.is_object(); }, 30)) << "no card named red";
    ASSERT_TRUE(waitFor([&] { return state()["clips"].size() == 2 && state()["clips"][0].value("duration", 0.0) > 0; }, 30))
        << state().dump();
    ASSERT_TRUE(openProperties(card)) << "the card's menu opened no Properties window";
    ASSERT_EQ(nameOf(focusAfter("Properties", "", "Trim in")), "Trim in");

    // red goes live; the playlist advances to blue two seconds later.
    http("/api/trigger/index/1");
    ASSERT_TRUE(waitFor([&] { return live() == "red"; }, 5));
    keys("ctrl+a");
    type("1");
    ASSERT_TRUE(waitFor([&] { return live() == "blue"; }, 10)) << "the playlist did not advance";
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));  // the document is written 0.4 s after a change
    EXPECT_EQ(storedTrimIn("red"), std::nullopt) << "the half-typed trim was stored on the clip it was typed for";
    EXPECT_EQ(storedTrimIn("blue"), std::nullopt) << "the half-typed trim was stored on the next clip";

    // Now typed and committed, for the clip the window shows.
    keys("ctrl+a");
    type("3");
    keys("Return");
    EXPECT_TRUE(waitFor([&] { return storedTrimIn("blue") == 3.0; }, 5)) << "a committed trim was not stored";
    EXPECT_EQ(storedTrimIn("red"), std::nullopt);
}

// The same two videos in a playlist that does not advance.
class TrimClickedAway : public TrimWhileAdvancing {
protected:
    TrimClickedAway() = default;
    TrimClickedAway(const std::string& screen, int panel) : TrimWhileAdvancing(screen, panel) {}
    void SetUp() override {
        advanceSeconds.reset();
        TrimWhileAdvancing::SetUp();
    }
    // The two cards, once the clips are probed (their duration gives Properties its trim fields), and red's
    // Properties opened from its menu.
    void openRedsProperties(Json& red, Json& blue) {
        ASSERT_NO_FATAL_FAILURE(probed(red, blue));
        ASSERT_TRUE(openProperties(red)) << "the card's menu opened no Properties window";
    }
    // The two cards once the clips are probed.
    void probed(Json& red, Json& blue) {
        ASSERT_TRUE(waitFor([&] { red = controlNamed("red"); blue = controlNamed("blue"); return red.is_object() && blue.is_object(); }, 30))
            << "no cards named red and blue";
        const std::size_t clips = withStill ? 3 : 2;
        ASSERT_TRUE(waitFor([&] {
            const Json all = state()["clips"];
            return all.size() == clips && all[0].value("duration", 0.0) > 0 && all[1].value("duration", 0.0) > 0;
        }, 30)) << state().dump();
    }
};

// A click elsewhere is no commit: "3" typed into red's trim-out and a click on the blue card (which takes
// blue live, and the window follows it) stores nothing on either clip. Tab and Return store what is typed,
// on the clip the window shows.
TEST_F(TrimClickedAway, ATrimHalfTypedAndLeftByAClickIsNotStoredTabAndReturnStoreIt) {
    Json red, blue;
    ASSERT_NO_FATAL_FAILURE(openRedsProperties(red, blue));
    ASSERT_EQ(nameOf(focusAfter("Properties", "", "Trim out")), "Trim out");
    keys("ctrl+a");
    type("3");
    saveShot("trim-half-typed");
    clickOn(blue, 1);
    ASSERT_TRUE(waitFor([&] { return live() == "blue"; }, 5)) << "the click did not take blue live";
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));  // the document is written 0.4 s after a change
    EXPECT_EQ(storedTrimOut("red"), std::nullopt) << "the half-typed trim was stored on the clip it was typed for";
    EXPECT_EQ(storedTrimOut("blue"), std::nullopt) << "the half-typed trim was stored on the clip clicked";

    // Back in the window (the click raised the main window over it; the window manager brings it back, as a
    // task bar does), which shows blue: Tab stores the trim-in, Return the trim-out.
    test::shell("xdotool search --onlyvisible --name '^Properties$' windowactivate --sync");
    Json trimIn;
    for (const auto& w : windowsNamed(windows(), "Properties"))
        for (const auto& control : w["controls"])
            if (control.value("name", "") == "Trim in") trimIn = control;
    ASSERT_TRUE(trimIn.is_object()) << "no Trim in field";
    clickOn(trimIn, 1);
    ASSERT_TRUE(waitFor([&] { return activeWindow() != mainWindow(); }, 5)) << "the click did not activate Properties";
    keys("ctrl+a");
    type("2");
    keys("Tab");
    EXPECT_TRUE(waitFor([&] { return storedTrimIn("blue") == 2.0; }, 5)) << "Tab did not store the trim-in";
    keys("ctrl+a");
    type("4");
    keys("Return");
    EXPECT_TRUE(waitFor([&] { return storedTrimOut("blue") == 4.0; }, 5)) << "Return did not store the trim-out";
    saveShot("trim-stored");
    EXPECT_EQ(storedTrimIn("red"), std::nullopt);
    EXPECT_EQ(storedTrimOut("red"), std::nullopt);
}

// Tab to Cut to Black, Settings opened and closed: the keyboard comes back to the button with its ring, and
// Return presses it.
TEST_F(AccessibilityBus, AButtonGivenTheKeyboardBackShowsItsRingAndReturnPressesIt) {
    const std::string title = "Spring Gala 2026 \u2014 Ombry";
    ASSERT_TRUE(takes("1", "0x28c85a"));
    ASSERT_EQ(nameOf(cutToBlackAfterSettings(title, 4)), "Cut to Black");
    saveShot("ring-back-cut-to-black");
    keys("Return");
    EXPECT_TRUE(waitFor([&] { return black(); }, 5)) << "Return did not press the button its ring shows";
}

// The playlist's menu gives each entry a letter: D there duplicates the playlist.
TEST_F(AccessibilityBus, ALetterInAPlaylistsMenuPicksItsEntry) {
    const Json row = controlNamed("Opening");
    ASSERT_TRUE(row.is_object()) << "no row named Opening";
    clickOn(row, 3);
    ASSERT_TRUE(waitFor([&] { return menuOpen(); }, 5)) << "no menu for the row";
    keys("d");
    EXPECT_TRUE(waitFor([&] {
        int playlists = 0;
        for (const auto& w : windows())
            for (const auto& control : w["controls"])
                playlists += control.value("role", "") == "list item" &&
                             control.value("name", "").rfind("Opening", 0) == 0;
        return playlists == 2;
    }, 5)) << "D in the playlist's menu did not duplicate it";
    if (menuOpen()) keys("Escape");
}

// A laptop's screen with a panel, or a doubled one, and a project taller than the board: "Opening" with 24
// stills, "Encore" with 16.
struct SmallScreen {
    const char* name;
    const char* screen;
    int panel;
    const char* scale;  // QT_SCALE_FACTOR, or empty
};

class SmallScreenBus : public AccessibilityBus, public ::testing::WithParamInterface<SmallScreen> {
protected:
    SmallScreenBus() : AccessibilityBus(GetParam().screen, GetParam().panel) {
        scaledBy(GetParam().scale);
    }
    void SetUp() override {
        stills = test::tempDir("stills");
        ProjectDoc doc = ProjectDoc::make("Tour");
        const auto playlist = [&](const std::string& name, int n, int hue) {
            Group g;
            g.id = "5B0E9C3A-1D2F-4E6A-9B8C-00000000000" + std::to_string(doc.groups.size() + 1);
            g.name = name;
            for (int i = 0; i < n; ++i) {
                MediaItem m;
                char id[40];
                std::snprintf(id, sizeof id, "7A2C4E1B-5D3F-4A6B-8C9D-%012d", int(doc.media.size()));
                m.id = id;
                m.name = name + " " + std::to_string(i + 1);
                m.kind = MediaKind::image;
                m.path = (stills / (m.name + ".png")).string();
                m.order = int(doc.media.size());
                m.width = 320;
                m.height = 180;
                QImage still(320, 180, QImage::Format_RGB32);
                still.fill(QColor::fromHsv((hue + 9 * i) % 360, 200, 220));
                EXPECT_TRUE(still.save(QString::fromStdString(m.path)));
                doc.media.push_back(m);
                g.mediaIds.push_back(m.id);
            }
            doc.groups.push_back(g);
        };
        playlist("Opening", 24, 0);
        playlist("Encore", 16, 180);
        project = stills / "Tour.ombry";
        Store::saveDoc(doc, project);
        // The pointer rests over the board, on a card below its first row, as the operator's may at a start
        // (at the screen's centre the pointer of a 1366x768 screen lies on the first row, whose place is the
        // top anyway; lower down it is on a card that a reflow moves).
        const int width = std::atoi(GetParam().screen), height = std::atoi(std::strchr(GetParam().screen, 'x') + 1);
        test::shell("DISPLAY=" + xvfb.display() + " xdotool mousemove " + std::to_string(width / 2) + " " +
                    std::to_string(height * 5 / 6));
        startOnTheBus(project);
        ASSERT_TRUE(waitFor([&] { return controlNamed("Encore 16").is_object(); }, 30)) << "no cards";
        std::this_thread::sleep_for(std::chrono::milliseconds(int(500 * test::sanitizerSlowdown)));
    }
    std::string title() const { return "Tour \u2014 Ombry"; }
    // The board's scroll bar as the bus shows it: its value, and its extents (the board's height on the screen).
    Json boardBar() { return controlNamed("Scroll the board"); }
    // Whether a control lies within the board's height on the screen.
    bool onTheBoard(const std::string& name, std::string* where) {
        const QRect board = extents(boardBar()), control = extents(controlNamed(name));
        *where = name + " at " + text(control) + ", the board at " + text(board);
        return board.isValid() && control.isValid() && control.top() >= board.top() && control.bottom() <= board.bottom();
    }
    void saveShot(const std::string& name) { AccessibilityBus::saveShot(name + "-" + GetParam().name); }
    test::fs::path project;
};

// The first start, with the pointer resting over the board: the board shows its top (the transition
// picker, the first playlist's header and first card), not the card under the pointer.
TEST_P(SmallScreenBus, TheFirstStartShowsTheBoardFromItsTop) {
    const Json bar = boardBar();
    ASSERT_TRUE(bar.is_object() && bar.contains("value")) << "the board does not scroll";
    saveShot("board-first-start");
    EXPECT_EQ(bar["value"].value("current", -1.0), bar["value"].value("min", 0.0)) << bar.dump();
    for (const char* name : {"Master Transition Cut", "Playlist playback settings for Opening", "Opening 1"}) {
        std::string where;
        EXPECT_TRUE(onTheBoard(name, &where)) << where;
    }
}

// Scrolled to the end of All Playlists, the operator chooses "Encore": the board shows Encore from its top
// (its header, its playback button, its first card); 1 then takes Encore's first clip, which is in view.
TEST_P(SmallScreenBus, ChoosingAPlaylistShowsItFromItsTop) {
    const QRect board = extents(boardBar());
    ASSERT_TRUE(board.isValid()) << "the board does not scroll";
    test::shell("xdotool mousemove --sync " + std::to_string((board.left() - 200) * scale) + " " +
                std::to_string(board.center().y() * scale) + " click --repeat 60 --delay 15 5");
    ASSERT_TRUE(waitFor([&] {
        const Json v = boardBar()["value"];
        return v.is_object() && v.value("current", -1.0) == v.value("max", 0.0);
    }, 10)) << "the wheel did not scroll the board to its end: " << boardBar().dump();
    const Json row = controlNamed("Encore");
    ASSERT_EQ(row.value("role", ""), "list item") << "no row named Encore";
    clickOn(row, 1);
    ASSERT_TRUE(waitFor([&] { return controlNamed("Opening 1").is_null(); }, 10)) << "Encore was not chosen";
    std::this_thread::sleep_for(std::chrono::milliseconds(int(300 * test::sanitizerSlowdown)));
    saveShot("board-after-playlist-change");
    const Json bar = boardBar();
    EXPECT_EQ(bar["value"].value("current", -1.0), bar["value"].value("min", 0.0)) << bar.dump();
    for (const char* name : {"Master Transition Cut", "Playlist playback settings for Encore", "Encore 1"}) {
        std::string where;
        EXPECT_TRUE(onTheBoard(name, &where)) << where;
    }
    EXPECT_TRUE(takes("1", "Encore 1"));
}

// The quit question, on air, with Tab on "Quit": one object says it has the keyboard (not the button row
// too). Its sentence fits on a line or two.
TEST_P(SmallScreenBus, TheQuitQuestionHasOneFocusedObject) {
    ASSERT_TRUE(takes("1", "Opening 1"));
    keys("ctrl+q");
    ASSERT_TRUE(waitFor([&] { return !windowsNamed(windows(), "Ombry").empty() && controlNamed("Quit").is_object(); }, 10))
        << "no quit question";
    ASSERT_EQ(nameOf(focusAfter("Ombry", "", "Quit")), "Quit") << "Tab never reached Quit";
    saveShot("quit-question");
    const Json said = probe("saysfocused ombry")["focused"];
    EXPECT_EQ(said.size(), 1u) << said.dump();
    keys("Escape");
    EXPECT_TRUE(waitFor([&] { return controlNamed("Quit").is_null(); }, 5)) << "Escape did not cancel the question";
    EXPECT_EQ(live(), "Opening 1");
}

INSTANTIATE_TEST_SUITE_P(Screens, SmallScreenBus,
                         ::testing::Values(SmallScreen{"1366x768_panel", "1366x768", 32, ""},
                                           SmallScreen{"2560x1440_2x", "2560x1440", 0, "2"}),
                         [](const auto& info) { return std::string(info.param.name); });

// The same project on each screen an operator meets: a desktop's, a laptop's with a panel, a doubled one.
class OperatorScreens : public SmallScreenBus {};

// A board at its top stays at its top when the window is resized with the pointer resting on a card (the
// card under the pointer is the anchor only of a board scrolled away from its top).
TEST_P(OperatorScreens, AResizedWindowKeepsTheBoardAtItsTop) {
    const Json bar = boardBar();
    ASSERT_TRUE(bar.is_object() && bar.contains("value")) << "the board does not scroll";
    ASSERT_EQ(bar["value"].value("current", -1.0), bar["value"].value("min", 0.0)) << bar.dump();
    // The pointer on the second card of the second row: a narrower board, of fewer columns, moves it to
    // another row, and it stays within the board.
    std::map<std::string, QRect> cards;
    for (const auto& w : windows())
        for (const auto& control : w["controls"])
            if (control.value("name", "").rfind("Opening ", 0) == 0) cards[control.value("name", "")] = extents(control);
    int columns = 1;
    while (cards["Opening " + std::to_string(columns + 1)].top() == cards["Opening 1"].top()) ++columns;
    const std::string card = "Opening " + std::to_string(columns + 2);
    std::string where;
    ASSERT_TRUE(onTheBoard(card, &where)) << where;
    const QRect at = cards[card];
    test::shell("xdotool mousemove --sync " + std::to_string(at.center().x() * scale) + " " +
                std::to_string(at.center().y() * scale));
    const QRect before = client(), board = extents(boardBar());
    // As narrow as the window goes (its columns' least widths hold it): two columns of cards at most.
    test::shell("xdotool windowsize " + std::to_string(mainWindow()) + " " + std::to_string(before.width() * 3 / 5) + " " +
                std::to_string(before.height()));
    ASSERT_TRUE(waitFor([&] { return extents(boardBar()) != board; }, 10)) << "the board was not resized";
    std::this_thread::sleep_for(std::chrono::milliseconds(int(300 * test::sanitizerSlowdown)));  // painted, for the shot
    saveShot("board-resized-at-top");
    const Json after = boardBar();
    EXPECT_EQ(after["value"].value("current", -1.0), after["value"].value("min", 0.0))
        << "the pointer rested on " << card << ": " << after.dump();
    EXPECT_TRUE(onTheBoard("Opening 1", &where)) << where;
}

// A clip removed from its playlist, then added to another one, from its card's menu by the keyboard: the
// keyboard stays on a card, in view, not on a control elsewhere in the window. Remove from Playlist in All
// Playlists leaves it in the playlist the operator tidies (the card that took the clip's place); Add to
// Playlist from the unsorted clips takes it to the clip's new card.
TEST_P(OperatorScreens, AddAndRemoveFromPlaylistByTheKeyboardLeaveTheKeyboardOnACard) {
    // The playlists holding the clip, as the project document on disk lists them.
    const auto playlistOf = [&](const std::string& clip) {
        std::ifstream in(project);
        const Json doc = Json::parse(in, nullptr, false);
        if (!doc.is_object()) return std::string("no document");
        std::string id, in_;
        for (const auto& m : doc["media"])
            if (m.value("name", "") == clip) id = m.value("id", "");
        for (const auto& g : doc["groups"])
            for (const auto& m : g["mediaIds"])
                if (m.get<std::string>() == id) in_ += (in_.empty() ? "" : ", ") + g.value("name", "");
        return in_.empty() ? std::string("none") : in_;
    };
    const auto fromItsMenu = [&](const std::string& keys) {
        test::shell("xdotool key shift+F10");
        ASSERT_TRUE(waitFor([&] { return menuOpen(); }, 5)) << "Shift+F10 opened no menu";
        this->keys(keys);
    };
    const auto keyboardOn = [&](const std::string& clip, const char* when) {
        const Json now = focusAfter(title(), "");
        std::string where;
        EXPECT_EQ(nameOf(now), clip) << when;
        EXPECT_TRUE(onTheBoard(clip, &where)) << when << ": " << where;
    };
    ASSERT_EQ(nameOf(focusAfter(title(), "", "Opening 3")), "Opening 3") << "Tab never reached the card";
    // "Remove from Playlist" is the ninth entry.
    ASSERT_NO_FATAL_FAILURE(fromItsMenu("Down Down Down Down Down Down Down Down Down Return"));
    ASSERT_TRUE(waitFor([&] { return playlistOf("Opening 3") == "none"; }, 10)) << playlistOf("Opening 3");
    ASSERT_TRUE(waitFor([&] { return controlNamed("Unsorted").is_object() || !menuOpen(); }, 5));
    std::this_thread::sleep_for(std::chrono::milliseconds(int(300 * test::sanitizerSlowdown)));
    saveShot("keyboard-after-remove-from-playlist");
    // Where the operator works: on the card that took its place, not on the clip's card at the board's foot.
    keyboardOn("Opening 4", "after Remove from Playlist");

    // "Add to Playlist" is the eighth entry; its second row is Encore. From the clip's card among the
    // unsorted clips, the keyboard goes with it to its card in Encore.
    ASSERT_EQ(nameOf(focusAfter(title(), "", "Opening 3")), "Opening 3") << "Tab never reached the unsorted card";
    ASSERT_NO_FATAL_FAILURE(fromItsMenu("Down Down Down Down Down Down Down Down Right Down Return"));
    ASSERT_TRUE(waitFor([&] { return playlistOf("Opening 3") == "Encore"; }, 10)) << playlistOf("Opening 3");
    std::this_thread::sleep_for(std::chrono::milliseconds(int(300 * test::sanitizerSlowdown)));
    saveShot("keyboard-after-add-to-playlist");
    keyboardOn("Opening 3", "after Add to Playlist");
    // Return there takes the clip live: the keyboard is where its ring shows.
    EXPECT_TRUE(takes("Return", "Opening 3")) << "Return did not take the card live";
}

// New Playlist from its shortcut: the board shows the new playlist, and Shift+Tab back into the sidebar's
// list lands on its row (not on "All Playlists"), where Return keeps the board on it.
TEST_P(OperatorScreens, AfterNewPlaylistTheListsKeyboardIsOnTheNewRow) {
    keys("ctrl+shift+n");
    ASSERT_TRUE(waitFor([&] {
        for (const auto& w : windows())
            if (w.value("role", "") == "dialog" && w.value("showing", false)) return true;
        return false;
    }, 10)) << "no New Playlist popover";
    type("Finale");
    keys("Return");
    ASSERT_TRUE(waitFor([&] { return controlNamed("Finale").value("role", "") == "list item"; }, 10)) << "no row Finale";
    ASSERT_TRUE(waitFor([&] { return controlNamed("Opening 1").is_null(); }, 10)) << "the board does not show Finale";
    // From the board's first stop back into the sidebar: its output rows, then the list.
    ASSERT_EQ(nameOf(focusAfter(title(), "", "Master Transition")).rfind("Master Transition", 0), 0u)
        << "Tab never reached the board";
    const std::set<std::string> rows = {"All Playlists", "Opening", "Encore", "Finale"};
    Json now;
    for (int i = 0; i < 12 && !rows.count(nameOf(now)); ++i) now = focusAfter(title(), "shift+Tab");
    saveShot("new-playlist-shift-tab");
    ASSERT_EQ(nameOf(now), "Finale") << "Shift+Tab into the list";
    EXPECT_TRUE(controlNamed("Finale").value("focused", false));
    keys("Return");
    std::this_thread::sleep_for(std::chrono::milliseconds(int(300 * test::sanitizerSlowdown)));
    EXPECT_TRUE(controlNamed("Opening 1").is_null()) << "Return switched the board away from Finale";
}

// The ring is the one mark: Cut to Black with the keyboard (given back after Settings, ringed) looks inside
// its edge as it does without the keyboard: no focus look of the style's own beside the ring.
TEST_P(OperatorScreens, AFocusedButtonShowsTheRingAndNoOtherMark) {
    const Json button = cutToBlackAfterSettings(title(), 6);
    ASSERT_EQ(nameOf(button), "Cut to Black");
    // The button's inside, clear of the ring around it.
    const QRect e = extents(button);
    const QRect inside(QPoint(e.left() * scale + 4, e.top() * scale + 4), QPoint(e.right() * scale - 4, e.bottom() * scale - 4));
    const QRect around(e.x() * scale - 6 * scale, e.y() * scale - 6 * scale, (e.width() + 12) * scale, (e.height() + 12) * scale);
    saveShot("button-focused-ringed");
    const QImage focused = test::XClient(xvfb.display()).screenshot();
    ASSERT_NE(nameOf(focusAfter(title(), "Tab")), "Cut to Black") << "Tab did not move on";
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // painted, for the screenshot
    saveShot("button-unfocused");
    const QImage unfocused = test::XClient(xvfb.display()).screenshot();
    EXPECT_EQ(differing(focused.copy(inside), unfocused.copy(inside)), 0)
        << "pixels inside the button that differ with the keyboard on it";
    EXPECT_GT(differing(focused.copy(around), unfocused.copy(around)), 40 * scale) << "no ring around the button";
}

// The search field's placeholder reads at 4.5:1 on the field's own fill, as drawn on the screen: its most
// contrasting pixel against the field's commonest one.
TEST_P(OperatorScreens, TheSearchPlaceholderReadsOnItsField) {
    const Json field = controlNamed("Search media");
    ASSERT_TRUE(field.is_object()) << "no search field";
    const QRect e = extents(field);
    const QImage shot = test::XClient(xvfb.display()).screenshot().copy(
        QRect(e.left() * scale, e.top() * scale, e.width() * scale, e.height() * scale));
    saveShot("search-placeholder");
    const auto luminance = [](QRgb c) {
        const auto linear = [](int v) { return v <= 10 ? v / 255.0 / 12.92 : std::pow((v / 255.0 + 0.055) / 1.055, 2.4); };
        return 0.2126 * linear(qRed(c)) + 0.7152 * linear(qGreen(c)) + 0.0722 * linear(qBlue(c));
    };
    std::map<QRgb, int> seen;
    for (int y = 0; y < shot.height(); ++y)
        for (int x = 0; x < shot.width(); ++x) ++seen[shot.pixel(x, y)];
    const QRgb fill = std::max_element(seen.begin(), seen.end(), [](const auto& a, const auto& b) { return a.second < b.second; })->first;
    double best = 1;
    for (const auto& [c, n] : seen) {
        const double a = luminance(c), b = luminance(fill);
        best = std::max(best, (std::max(a, b) + 0.05) / (std::min(a, b) + 0.05));
    }
    EXPECT_GE(best, 4.5) << "on " << QColor(fill).name().toStdString();
}

INSTANTIATE_TEST_SUITE_P(Screens, OperatorScreens,
                         ::testing::Values(SmallScreen{"1920x1080", "1920x1080", 0, ""},
                                           SmallScreen{"1366x768_panel", "1366x768", 32, ""},
                                           SmallScreen{"2560x1440_2x", "2560x1440", 0, "2"}),
                         [](const auto& info) { return std::string(info.param.name); });

// The two videos on a screen of the operator's, blue with a sound track (so its facts have two rows more
// than red's), and the Properties window moved beside the main window, to the screen's right edge, where an
// operator puts it to keep the cards clear.
class TrimsOnScreens : public TrimClickedAway, public ::testing::WithParamInterface<SmallScreen> {
protected:
    TrimsOnScreens() : TrimClickedAway(GetParam().screen, GetParam().panel) {
        blueSounds = true;
        withStill = true;
        scaledBy(GetParam().scale);
    }
    // The X window of the Properties window shown, 0 when none.
    unsigned long propertiesWindow() {
        return std::strtoul(test::shell("xdotool search --onlyvisible --name '^Properties$' | head -1").c_str(), nullptr, 10);
    }
    // The Properties window's client height on the screen.
    int propertiesHeight(unsigned long id) { return test::XClient(xvfb.display()).clientArea(xcb_window_t(id)).height(); }
    // Where the window manager stacks a client window: its place in its list from the bottom, -1 when not listed.
    static int stackedAt(unsigned long id) {
        const std::string list = test::shell("xprop -root _NET_CLIENT_LIST_STACKING");
        int at = 0;
        for (std::size_t i = list.find("0x"); i != std::string::npos; i = list.find("0x", i + 2), ++at)
            if (std::strtoul(list.c_str() + i, nullptr, 16) == id) return at;
        return -1;
    }
    // red's Properties opened and moved to the right edge: its X window.
    unsigned long openBeside(Json& red, Json& blue) {
        openRedsProperties(red, blue);
        if (HasFatalFailure()) return 0;
        const unsigned long id = std::strtoul(
            test::shell("xdotool search --onlyvisible --name '^Properties$' | head -1").c_str(), nullptr, 10);
        if (id == 0) return 0;
        const int width = std::atoi(GetParam().screen);
        const QRect area = test::XClient(xvfb.display()).clientArea(xcb_window_t(id));
        test::shell("xdotool windowmove --sync " + std::to_string(id) + " " + std::to_string(width - area.width() - 8) +
                    " y");
        test::shell("xdotool windowactivate --sync " + std::to_string(id));
        return id;
    }
    // A control of the Properties window by its name.
    Json inProperties(const std::string& name) {
        for (const auto& w : windowsNamed(windows(), "Properties"))
            for (const auto& control : w["controls"])
                if (control.value("name", "") == name) return control;
        return Json();
    }
    // Whether the control (or text) lies within the window's client area on the screen.
    bool inView(unsigned long id, const std::string& name, std::string* where) {
        const QRect window = test::XClient(xvfb.display()).clientArea(xcb_window_t(id));
        // Read from the Properties window alone (the label or the control of that name: one row).
        const Json control = probe("object ombry Properties '" + name + "'")["object"];
        if (!control.is_object()) {
            *where = "no " + name;
            return false;
        }
        const auto& e = control["extents"];
        const QRect shown(e[0].get<int>() * scale, e[1].get<int>() * scale, e[2].get<int>() * scale,
                          e[3].get<int>() * scale);
        *where = name + " at " + std::to_string(shown.y()) + "+" + std::to_string(shown.height()) +
                 ", the window at " + std::to_string(window.y()) + "+" + std::to_string(window.height());
        return window.contains(shown);
    }
    void saveShot(const std::string& name) { AccessibilityBus::saveShot(name + "-" + GetParam().name); }
};

// The keyboard in red's "Trim out" of a Properties window made as short as it goes, the operator takes blue
// from the main window: the window follows blue, whose facts are longer, and the field that keeps its
// keyboard is within the window, where what is typed next shows (it scrolls there once blue's rows are laid
// out: the rows push the field below the window's foot).
TEST_P(TrimsOnScreens, TheTrimFieldWithTheKeyboardStaysInViewAfterATake) {
    Json red, blue;
    const unsigned long id = openBeside(red, blue);
    ASSERT_NE(id, 0ul) << "no Properties window";
    // As short as it goes, as an operator may make it beside the main window.
    test::shell("xdotool windowsize " + std::to_string(id) + " " + std::to_string(340 * scale) + " " +
                std::to_string(320 * scale));
    ASSERT_TRUE(waitFor([&] { return propertiesHeight(id) == 320 * scale; }, 5)) << propertiesHeight(id);
    ASSERT_EQ(nameOf(focusAfter("Properties", "", "Trim out")), "Trim out");
    std::string where;
    ASSERT_TRUE(inView(id, "Trim out", &where)) << "before the take: " << where;
    saveShot("properties-before-take");
    clickOn(blue, 1);
    ASSERT_TRUE(waitFor([&] { return live() == "blue"; }, 5)) << "the click did not take blue live";
    std::this_thread::sleep_for(std::chrono::milliseconds(int(500 * test::sanitizerSlowdown)));
    EXPECT_TRUE(inView(id, "Trim out", &where)) << "after the take: " << where;
    saveShot("properties-after-take");
}

// Properties opened for a video from its card's menu is as tall as what it shows: "Trim out" and the note
// under it are whole inside the window without scrolling.
TEST_P(TrimsOnScreens, PropertiesOpensTallEnoughForTheTrimAndItsNote) {
    Json red, blue;
    ASSERT_NO_FATAL_FAILURE(openRedsProperties(red, blue));
    const unsigned long id = std::strtoul(
        test::shell("xdotool search --onlyvisible --name '^Properties$' | head -1").c_str(), nullptr, 10);
    ASSERT_NE(id, 0ul) << "no Properties window";
    saveShot("properties-opened");
    for (const char* name : {"Trim out", "Applies from the next take."}) {
        std::string where;
        EXPECT_TRUE(inView(id, name, &where)) << where;
    }
}

// Properties opened for the still (no trims: the window's shortest), closed, then opened for blue, a video
// with sound: it takes blue's height, with "Trim in", "Trim out" and the note inside, not the still's.
TEST_P(TrimsOnScreens, PropertiesOpenedAgainTakesTheHeightOfWhatItShows) {
    Json red, blue;
    ASSERT_NO_FATAL_FAILURE(probed(red, blue));
    const Json green = controlNamed("green");
    ASSERT_TRUE(green.is_object()) << "no card named green";
    ASSERT_TRUE(openProperties(green)) << "green's menu opened no Properties window";
    ASSERT_TRUE(waitFor([&] { return propertiesWindow() != 0; }, 5));
    const int still = propertiesHeight(propertiesWindow());
    saveShot("properties-still");
    keys("Escape");
    ASSERT_TRUE(waitFor([&] { return propertiesWindow() == 0 && activeWindow() == mainWindow(); }, 10))
        << "Escape did not close Properties";
    ASSERT_TRUE(openProperties(blue)) << "blue's menu opened no Properties window";
    unsigned long id = 0;
    ASSERT_TRUE(waitFor([&] { return (id = propertiesWindow()) != 0; }, 5));
    // Laid out once it shows blue.
    ASSERT_TRUE(waitFor([&] { return inProperties("Trim out").is_object(); }, 5)) << "no Trim out for blue";
    std::this_thread::sleep_for(std::chrono::milliseconds(int(300 * test::sanitizerSlowdown)));
    saveShot("properties-opened-again");
    for (const char* name : {"Trim in", "Trim out", "Applies from the next take."}) {
        std::string where;
        EXPECT_TRUE(inView(id, name, &where)) << where << " (the still's window was " << still << " high)";
    }
}

// Properties beside the main window, and a click on a card there (it takes the clip live): Properties stays
// above the main window, where the operator left it.
TEST_P(TrimsOnScreens, PropertiesStaysAboveTheMainWindowAtAClickOnACard) {
    Json red, blue;
    const unsigned long id = openBeside(red, blue);
    ASSERT_NE(id, 0ul) << "no Properties window";
    const unsigned long main = mainWindow();
    ASSERT_GT(stackedAt(id), stackedAt(main)) << "not above the main window before the click";
    clickOn(blue, 1);
    ASSERT_TRUE(waitFor([&] { return live() == "blue"; }, 5)) << "the click did not take blue live";
    ASSERT_TRUE(waitFor([&] { return activeWindow() == main; }, 5)) << "the click did not activate the main window";
    std::this_thread::sleep_for(std::chrono::milliseconds(int(300 * test::sanitizerSlowdown)));
    saveShot("properties-after-card-click");
    EXPECT_NE(propertiesWindow(), 0ul) << "Properties is no longer shown";
    EXPECT_GT(stackedAt(id), stackedAt(main)) << "Properties went under the main window: "
                                              << test::shell("xprop -root _NET_CLIENT_LIST_STACKING");
}

// One operator's pass at each screen, in one application (the real-window tests are few and each costs a
// start): Properties open for the still and moved to the screen's right edge, a click on the "Scaling" picker;
// a click take of blue (a video with sound) and then its card menu's Properties, the window never closed: it
// grows to blue's trims and note. A click take of red, then Esc in the main window: red stays on air and
// Properties goes. Properties opened again from a card: it leaves Cut to Black and Clear All uncovered, and
// the picker that gets the keyboard back shows it (its ring, in pixels). The Add Media dialog (Ctrl+I): each
// Tab stop shows the keyboard (pixels).
TEST_P(TrimsOnScreens, AnOperatorsPassThroughPropertiesAndAddMedia) {
    const auto began = std::chrono::steady_clock::now();
    const auto stage = [&](const char* what) {
        std::printf("[pass] %5.1f s: %s\n", std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count(), what);
        std::fflush(stdout);
    };
    // A control of Properties as it shows now (read from that window alone), null when it is not shown.
    const auto shown = [&](const std::string& name) {
        const Json o = probe("object ombry Properties '" + name + "'")["object"];
        return o.is_object() && o.value("showing", false) ? o : Json();
    };
    // The card's menu, then its second entry "Properties"; on a slow machine the menu may come after the
    // keys: again. `opened` tells when the window shows the clip.
    const auto fromMenu = [&](const Json& card, const std::function<bool()>& opened) {
        for (int attempt = 0; attempt < 3; ++attempt) {
            clickOn(card, 3);
            std::this_thread::sleep_for(std::chrono::milliseconds(int(600 * test::sanitizerSlowdown)));
            keys("Down Down Return");
            if (waitFor(opened, 5)) return true;
        }
        return false;
    };
    const auto isOpen = [&] { return propertiesWindow() != 0; };
    Json red, blue;
    ASSERT_NO_FATAL_FAILURE(probed(red, blue));
    const Json green = controlNamed("green");
    ASSERT_TRUE(green.is_object()) << "no card named green";
    ASSERT_TRUE(fromMenu(green, isOpen)) << "green's menu opened no Properties window";
    unsigned long id = 0;
    ASSERT_TRUE(waitFor([&] { return (id = propertiesWindow()) != 0; }, 5));
    ASSERT_TRUE(waitFor([&] { return shown("Scaling").is_object(); }, 5)) << "no Scaling for the still";
    // Where an operator keeps it: at the screen's right edge.
    const int width = std::atoi(GetParam().screen);
    test::shell("xdotool windowmove --sync " + std::to_string(id) + " " +
                std::to_string(width - test::XClient(xvfb.display()).clientArea(xcb_window_t(id)).width() - 8) + " y");
    // The keyboard on the picker: it gets it back when the window opens again.
    ASSERT_EQ(nameOf(focusAfter("Properties", "", "Scaling")), "Scaling") << "Tab never reached Scaling";
    saveShot("pass-properties-still");
    stage("Properties for the still, its picker clicked");

    // A click take of blue: Properties follows it, open, and takes its height.
    clickOn(blue, 1);
    ASSERT_TRUE(waitFor([&] { return live() == "blue"; }, 5)) << "the click did not take blue live";
    ASSERT_TRUE(waitFor([&] { return shown("Trim out").is_object(); }, 5)) << "Properties did not follow blue";
    std::this_thread::sleep_for(std::chrono::milliseconds(int(500 * test::sanitizerSlowdown)));
    saveShot("pass-properties-after-click-take");
    stage("a click take of blue");
    for (const char* name : {"Trim in", "Trim out", "Applies from the next take."}) {
        std::string where;
        EXPECT_TRUE(inView(id, name, &where)) << "after the click take: " << where;
    }
    // Back to the still by its card menu, then blue's card menu: Properties never closes.
    ASSERT_TRUE(fromMenu(green, [&] { return shown("Trim out").is_null(); })) << "Properties did not follow green";
    ASSERT_TRUE(fromMenu(blue, [&] { return shown("Trim out").is_object(); })) << "Properties did not follow blue";
    std::this_thread::sleep_for(std::chrono::milliseconds(int(500 * test::sanitizerSlowdown)));
    saveShot("pass-properties-after-card-menu");
    stage("blue's card menu");
    EXPECT_EQ(propertiesWindow(), id) << "Properties was closed and made again";
    for (const char* name : {"Trim in", "Trim out", "Applies from the next take."}) {
        std::string where;
        EXPECT_TRUE(inView(id, name, &where)) << "after the card menu's Properties: " << where;
    }

    // A click take of red, then Esc in the main window, as the guide says Esc closes Properties.
    clickOn(red, 1);
    ASSERT_TRUE(waitFor([&] { return live() == "red"; }, 5)) << "the click did not take red live";
    ASSERT_TRUE(waitFor([&] { return activeWindow() == mainWindow(); }, 5)) << "the click did not activate the main window";
    keys("Escape");
    EXPECT_TRUE(waitFor([&] { return propertiesWindow() == 0; }, 5)) << "Esc did not close Properties";
    EXPECT_EQ(live(), "red") << "Esc took the clip off air while Properties showed";
    saveShot("pass-escape-after-click-take");
    stage("Esc after a click take of red");
    if (propertiesWindow() != 0) {
        test::shell("xdotool windowactivate --sync " + std::to_string(propertiesWindow()) + " key Escape");
        ASSERT_TRUE(waitFor([&] { return propertiesWindow() == 0; }, 5));
    }
    if (live() != "red") {
        ASSERT_TRUE(takes("1", "red"));
    }

    // Opened again from red's card: beside the program column, and the keyboard back on "Scaling", marked.
    ASSERT_TRUE(fromMenu(red, isOpen));
    ASSERT_TRUE(waitFor([&] { return (id = propertiesWindow()) != 0 && activeWindow() == id; }, 5));
    std::this_thread::sleep_for(std::chrono::milliseconds(int(600 * test::sanitizerSlowdown)));
    saveShot("pass-properties-opened-again");
    stage("Properties opened again");
    const QRect frame = test::XClient(xvfb.display()).outerFrame(xcb_window_t(id));
    const Json shownNow = windows();
    const auto named = [&](const std::string& name) {
        for (const auto& w : shownNow)
            for (const auto& control : w["controls"])
                if (control.value("name", "") == name) return control;
        return Json();
    };
    for (const char* name : {"Cut to Black", "Clear All"}) {
        const QRect e = extents(named(name));
        const QRect control(e.x() * scale, e.y() * scale, e.width() * scale, e.height() * scale);
        EXPECT_TRUE(control.isValid() && !frame.intersects(control))
            << "Properties at " << text(frame) << " covers " << name << " at " << text(control);
    }
    const Json focused = focusAfter("Properties", "");
    ASSERT_EQ(nameOf(focused), "Scaling") << "the keyboard did not come back to the picker";
    const QRect e = extents(focused);
    const QRect around(e.x() * scale - 8 * scale, e.y() * scale - 8 * scale, (e.width() + 16) * scale,
                       (e.height() + 16) * scale);
    const QImage marked = test::XClient(xvfb.display()).screenshot().copy(around);
    ASSERT_EQ(nameOf(focusAfter("Properties", "Tab")), "Trim in") << "Tab did not move on";
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // painted, for the screenshot
    const QImage unmarked = test::XClient(xvfb.display()).screenshot().copy(around);
    EXPECT_GT(differing(marked, unmarked), 40 * scale)
        << "the picker given the keyboard back by the window's opening shows it no more than without it";
    marked.save(QString::fromStdString((test::fs::path(OMBRY_BUILD_DIR) / "tests" /
                                        ("pass-scaling-marked-" + std::string(GetParam().name) + ".png")).string()));
    // No Minimize that empties the screen: Properties minimised goes, and the main window stays.
    // (openbox offers Minimize on a tool window whatever it asks for.)
    const unsigned long main = mainWindow();
    test::shell("xdotool windowminimize " + std::to_string(id));
    std::this_thread::sleep_for(std::chrono::milliseconds(int(600 * test::sanitizerSlowdown)));
    EXPECT_NE(mainWindow(), 0ul) << "a minimised Properties took the main window with it";
    if (propertiesWindow() != 0) keys("Escape");
    ASSERT_TRUE(waitFor([&] { return propertiesWindow() == 0; }, 5));
    if (activeWindow() != main) test::shell("xdotool windowactivate --sync " + std::to_string(main));
    ASSERT_TRUE(waitFor([&] { return activeWindow() == main; }, 5));

    stage("minimised");
    // Add Media: each Tab stop, marked while it has the keyboard (its picture then against the next stop's).
    keys("ctrl+i");
    ASSERT_TRUE(waitFor([&] { return !windowsNamed(windows(), "Add Media").empty(); }, 10)) << "no Add Media dialog";
    std::this_thread::sleep_for(std::chrono::milliseconds(int(600 * test::sanitizerSlowdown)));
    saveShot("pass-add-media");
    std::vector<std::string> stops, unmarkedStops;
    Json now = focusAfter("Add Media", "");
    QImage shot = test::XClient(xvfb.display()).screenshot();
    for (int i = 0; i < 24 && now.is_object(); ++i) {
        const std::string name = nameOf(now) + " (" + now.value("role", "") + ")";
        if (std::find(stops.begin(), stops.end(), name) != stops.end()) break;
        stops.push_back(name);
        const QRect c = extents(now);
        const QRect area(c.x() * scale - 6 * scale, c.y() * scale - 6 * scale, (c.width() + 12) * scale,
                         (c.height() + 12) * scale);
        const Json next = focusAfter("Add Media", "Tab");
        std::this_thread::sleep_for(std::chrono::milliseconds(250));  // painted, for the screenshot
        const QImage after = test::XClient(xvfb.display()).screenshot();
        // The next stop's own place (and its ring) aside: a neighbour's mark is not this one's.
        QRect skip;
        if (next.is_object()) {
            const QRect n = extents(next);
            skip = QRect(n.x() * scale - 8 * scale, n.y() * scale - 8 * scale, (n.width() + 16) * scale,
                         (n.height() + 16) * scale)
                       .translated(-area.topLeft());
        }
        if (differing(shot.copy(area), after.copy(area), skip) < 12 * scale) unmarkedStops.push_back(name);
        if (i == 3) saveShot("pass-add-media-tab");
        shot = after;
        now = next;
    }
    std::string all;
    for (const auto& s : stops) all += s + "; ";
    std::printf("[pass] Add Media Tab stops: %zu: %s\n", stops.size(), all.c_str());
    EXPECT_GE(stops.size(), 5u) << all;
    EXPECT_TRUE(unmarkedStops.empty()) << "Tab stops without a mark: " << joined(unmarkedStops) << "of " << all;
    stage("Add Media walked");
    keys("Escape");
}

INSTANTIATE_TEST_SUITE_P(Screens, TrimsOnScreens,
                         ::testing::Values(SmallScreen{"1920x1080", "1920x1080", 0, ""},
                                           SmallScreen{"1366x768_panel", "1366x768", 32, ""},
                                           SmallScreen{"2560x1440_2x", "2560x1440", 0, "2"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace ombry
