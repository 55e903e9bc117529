// The show keys of the installed application in a real window, under a window manager (openbox) on a
// private X server: the operator's pointer and keys come from xdotool, never from the test setting focus.
// The search field, the menu bar and a display output each must leave the keys with the show.
#include <fstream>

#include "OperatorWindow.hpp"

namespace ombry {
namespace {

using test::waitFor;

class ShowKeysWindow : public test::OperatorWindow {
protected:
    void SetUp() override {
        project = test::stillsProject(test::tempDir("stills"), {"red", "blue", "lime"});
        startWith(project);
        save("show-keys-window");
    }
    void save(const std::string& name) {
        test::XClient(xvfb.display()).screenshot().save(
            QString::fromStdString((test::fs::path(OMBRY_BUILD_DIR) / "tests" / (name + ".png")).string()));
    }
    // Return, where the operator sees no control with the keyboard's ring, opens nothing (New Playlist would
    // take the keys into its name field): B then still cuts to black.
    void returnOpensNothing(const std::string& when) {
        keys("Return");
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        const bool popover = menuOpen();
        EXPECT_FALSE(popover) << when << ": Return opened a popover";
        keys("b");
        const bool cut = waitFor([&] { return black(); }, 5);
        EXPECT_TRUE(cut) << when << ": B did not cut to black";
        if (popover) keys("Escape");
        if (cut) {
            keys("b");
            EXPECT_TRUE(waitFor([&] { return !black(); }, 5)) << when;
        }
    }
    // The playlists of the project document as written.
    test::Json groups() {
        std::ifstream in(project);
        const test::Json doc = test::Json::parse(in, nullptr, false);
        return doc.is_object() ? doc.value("groups", test::Json::array()) : test::Json::array();
    }
    test::fs::path project;
};

// One click in the search field must not take the show keys away: Escape (clearing the text), Return
// (keeping it) and a click elsewhere in the window each give them back at once.
TEST_F(ShowKeysWindow, TheSearchFieldGivesTheKeysBack) {
    ASSERT_TRUE(takes("1", "red"));

    // Return keeps the filter: "b" leaves only blue, which is then clip 1.
    click(searchField());
    type("b");
    keys("Return");
    EXPECT_TRUE(takes("1", "blue")) << "after Return the keys stay in the field";
    EXPECT_FALSE(black()) << "the b typed into the field cut to black";

    // Escape clears the filter: 3 is lime again.
    click(searchField());
    type("b");
    keys("Escape");
    EXPECT_TRUE(takes("3", "lime")) << "after Escape the keys stay in the field, or the filter stays";

    // A click on the empty board, which takes no focus itself; "re" leaves only red.
    click(searchField());
    type("re");
    click(emptyBoard());
    EXPECT_TRUE(takes("1", "red")) << "after a click outside the keys stay in the field";
    keys("b");
    EXPECT_TRUE(waitFor([&] { return black(); }, 5));
    keys("b");
    EXPECT_TRUE(waitFor([&] { return !black(); }, 5));
}

// The window's own first focus is the board, where Return presses nothing; leaving the search field gives the
// keyboard back to where it was, not to the sidebar's "+".
TEST_F(ShowKeysWindow, ReturnAfterTheStartAndAfterTheSearchFieldOpensNoPopover) {
    returnOpensNothing("after the start");
    click(searchField());
    type("x");
    keys("Escape");
    returnOpensNothing("after Escape in the search field");
    click(searchField());
    type("re");
    keys("Return");
    returnOpensNothing("after Return in the search field");
    click(searchField());
    click(emptyBoard());
    returnOpensNothing("after a click out of the search field");
}

// New Playlist from the keyboard: a name, the arrows in the colour group and in the symbol grid, Return
// creates it with the colour and symbol chosen.
TEST_F(ShowKeysWindow, TheArrowsChooseANewPlaylistsColourAndSymbolAndReturnCreatesIt) {
    keys("ctrl+shift+n");
    ASSERT_TRUE(waitFor([&] { return menuOpen(); }, 5)) << "New Playlist did not open";
    type("Walk-in");
    // Grey, two to the right: Green. The symbols: a row down, one to the right: the eighth, "globe".
    keys("Tab Right Right Tab Down Right");
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    save("show-keys-new-playlist");
    keys("Return");
    test::Json created;
    EXPECT_TRUE(waitFor([&] {
        for (const auto& g : groups())
            if (g.value("name", "") == "Walk-in") created = g;
        return created.is_object();
    }, 5)) << "Return created no playlist: " << groups().dump();
    EXPECT_EQ(created.value("color", ""), "#6fb495") << created.dump();
    EXPECT_EQ(created.value("icon", ""), "globe") << created.dump();
    EXPECT_FALSE(menuOpen()) << "the popover stayed open";
}

// The first run: the onboarding sheet over the window; after its "Get Started" the keys are the show's and
// Return opens nothing.
class FirstRun : public ShowKeysWindow {
protected:
    void SetUp() override {
        sheetAtStart = true;
        beforeStart = [&] { test::writeFile(app->home() / "config/Ombry/defaults.json", "{\"hasSeenOnboarding\": false}"); };
        ShowKeysWindow::SetUp();
    }
};

// The sheet is of a fixed size: the window manager offers no Maximize for it. From the second page the
// keyboard goes back with Back (Shift+Tab, Return), then forward again.
TEST_F(FirstRun, TheSheetCannotBeMaximizedAndTheKeyboardGoesBackAPage) {
    const unsigned long sheet = activeWindow();
    ASSERT_NE(sheet, mainWindow()) << "no onboarding sheet";
    const std::string actions = test::shell("xprop -id " + std::to_string(sheet) + " _NET_WM_ALLOWED_ACTIONS");
    EXPECT_NE(actions.find("_NET_WM_ACTION_CLOSE"), std::string::npos) << actions;
    EXPECT_EQ(actions.find("MAXIMIZE"), std::string::npos) << actions;
    save("onboarding-welcome");
    keys("Return");  // Continue
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    save("onboarding-how-it-works");
    keys("shift+Tab Return");  // Back
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_EQ(activeWindow(), sheet) << "Back closed the sheet: it was Get Started";
    keys("Return");  // Continue
    keys("Return");  // Get Started
    EXPECT_TRUE(waitFor([&] { return activeWindow() == mainWindow(); }, 10)) << "the sheet did not close";
}

TEST_F(FirstRun, ReturnAfterGetStartedOpensNoPopover) {
    ASSERT_NE(activeWindow(), mainWindow()) << "no onboarding sheet";
    keys("Return");  // Continue
    keys("Return");  // Get Started
    ASSERT_TRUE(waitFor([&] { return activeWindow() == mainWindow(); }, 10)) << "the sheet did not close";
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    returnOpensNothing("after Get Started");
}

// Alt, F10 or an open menu give the keys to the menus: an arrow moves through them and never steps the
// clips or the master volume. The letters of the menus and their items pick them.
TEST_F(ShowKeysWindow, NoKeyReachesTheShowWhileTheMenuBarHasTheKeyboard) {
    ASSERT_TRUE(takes("1", "red"));
    const double volumeBefore = volume();
    // After B has cut to black, every key sent before it has been handled.
    const auto nothingReachedTheShow = [&](const char* how) {
        keys("b");
        ASSERT_TRUE(waitFor([&] { return black(); }, 5)) << how << ": the keys did not come back";
        EXPECT_EQ(live(), "red") << how << ": an arrow stepped the clips";
        EXPECT_EQ(volume(), volumeBefore) << how << ": an arrow changed the master volume";
        keys("b");
        ASSERT_TRUE(waitFor([&] { return !black(); }, 5));
    };

    // Alt alone: the menu bar shows its current menu highlighted.
    keys("alt");
    QImage shot;
    EXPECT_TRUE(waitFor([&] { shot = test::XClient(xvfb.display()).screenshot(); return highlighted(shot) > 40; }, 5))
        << "the menu bar in keyboard mode shows no current menu";
    shot.save(QString::fromStdString((test::fs::path(OMBRY_BUILD_DIR) / "tests" / "show-keys-menubar.png").string()));
    keys("Right Down Down Escape Escape");
    nothingReachedTheShow("Alt, then the arrows");

    keys("F10");
    EXPECT_TRUE(waitFor([&] { return menuOpen(); }, 5)) << "F10 opened no menu";
    keys("Down Left Up Escape Escape");
    nothingReachedTheShow("F10, then the arrows");

    // Alt+R opens Program, C there is Clear All Layers.
    keys("alt+r");
    EXPECT_TRUE(waitFor([&] { return menuOpen(); }, 5)) << "Alt+R opened no menu";
    keys("c");
    EXPECT_TRUE(waitFor([&] { return live().empty(); }, 5)) << "the item's letter did not clear the program";
    EXPECT_TRUE(takes("2", "blue"));
}

// Opening a display output leaves the keyboard with the main window: the output is not a place to type.
TEST_F(ShowKeysWindow, ADisplayOutputNeverTakesTheKeys) {
    ASSERT_TRUE(takes("1", "red"));
    test::XClient screen1(xvfb.display() + ".1");
    const auto displayShowsRed = [&] {
        const QImage shot = screen1.screenshot();
        return !screen1.windows("").empty() && test::near(shot.pixel(640, 360), 255, 0, 0);
    };
    click(secondScreenRow());
    ASSERT_TRUE(waitFor(displayShowsRed, 20)) << "no display output on the second screen";
    EXPECT_EQ(activeWindow(), mainWindow());
    EXPECT_TRUE(takes("2", "blue")) << "the display output took the keys";

    click(secondScreenRow());
    ASSERT_TRUE(waitFor([&] { return screen1.windows("").empty(); }, 20)) << "the display output did not close";
    EXPECT_TRUE(takes("3", "lime")) << "the keys are gone after the display output closed";
}

}  // namespace
}  // namespace ombry
