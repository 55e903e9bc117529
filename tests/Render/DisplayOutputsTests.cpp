/*
 * Exercises DisplayOutputManager against fake screens, windows and a window factory. It covers
 * listing screens in pixels, opening and closing one window per display, DSP-01 issues for failed
 * opens, and the delayed reconciliation after screen changes. The fakes write into a shared
 * WindowLog, so a test can count windows created and closed and see every frame change.
 * FakeScreens::change fires the manager's screen callback, and the ManualQueue installed as main
 * queue lets a test advance time past the half-second wait. findScreen is checked on its own
 * against a table of recorded identities and current screens.
 */
#include <gtest/gtest.h>

#include "Engine/Model/Issues.hpp"
#include "Platform/MainQueue.hpp"
#include "Render/DisplayOutputs.hpp"

namespace ombry {
namespace {

// A screen provider whose list the test edits directly; change() calls onScreensChanged only when
// it is set, so it does nothing once the manager has cleared it.
class FakeScreens final : public ScreenProvider {
public:
    std::vector<DisplayScreen> list;
    std::vector<DisplayScreen> screens() const override { return list; }
    void change() {
        if (onScreensChanged) onScreensChanged();
    }
};

// Shared record of what the fake factory and windows did, read by the tests after the manager
// creates, closes or resizes windows.
struct WindowLog {
    int created = 0;
    int closed = 0;
    std::vector<DisplayRect> frames;  // every setFrame
};

// Starts at its screen's frame; setFrame stores and logs the new frame, and close only counts, so
// a closed window still reports its last frame.
class FakeWindow final : public DisplayWindow {
public:
    FakeWindow(DisplayRect frame, WindowLog& log) : frame_(frame), log_(log) {}
    DisplayRect frame() const override { return frame_; }
    void setFrame(const DisplayRect& f) override {
        frame_ = f;
        log_.frames.push_back(f);
    }
    void close() override { ++log_.closed; }
    uint64_t framesShown() const override { return 0; }

private:
    DisplayRect frame_;
    WindowLog& log_;
};

class FakeFactory final : public DisplayWindowFactory {
public:
    // With fails set, create returns nullptr without counting, which stands for a window that
    // cannot be made.
    FakeFactory(WindowLog& log, bool fails = false) : log_(log), fails_(fails) {}
    std::unique_ptr<DisplayWindow> create(const DisplayScreen& screen) override {
        if (fails_) return nullptr;
        ++log_.created;
        return std::make_unique<FakeWindow>(screen.frame, log_);
    }

private:
    WindowLog& log_;
    bool fails_;
};

// Field order of DisplayScreen: id, name, frame in points, scale, primary flag.
DisplayScreen screenOf(DisplayId id, std::string name, DisplayRect frame, double scale = 1, bool primary = false) {
    return {id, std::move(name), frame, scale, primary};
}

class DisplayOutputsTest : public ::testing::Test {
protected:
    // The issue log is process-wide, so it is cleared here and in TearDown to keep issues from
    // leaking between tests.
    void SetUp() override {
        IssueLog::shared().clear();
        screens.list = {screenOf(1, "Built-in", {0, 0, 1512, 982}, 2, true),
                        screenOf(2, "Projector", {1512, 0, 1920, 1080})};
        manager.setWindowFactory(std::make_unique<FakeFactory>(log));
        // lost gets one entry per reconciliation that dropped displays; changed counts every
        // reconciliation.
        manager.onDisplaysLost = [this](const std::vector<std::string>& names) { lost.push_back(names); };
        manager.onDisplaysChanged = [this] { ++changed; };
    }
    void TearDown() override { IssueLog::shared().clear(); }

    // Flattens the log's recent entries into (code text, subject) pairs so whole lists compare in
    // one expectation.
    std::vector<std::pair<std::string, std::optional<std::string>>> issues() const {
        std::vector<std::pair<std::string, std::optional<std::string>>> out;
        for (const auto& i : IssueLog::shared().recent()) out.emplace_back(rawValue(i.code), i.subject);
        return out;
    }

    // Members are built in order and destroyed in reverse, so the main queue is installed before
    // the manager exists and stays installed until it is gone, and screens and log outlive it.
    ManualQueue queue;
    ScopedMainQueue scope{queue};
    FakeScreens screens;
    WindowLog log;
    DisplayOutputManager manager{screens};
    std::vector<std::vector<std::string>> lost;
    int changed = 0;
};

// Pixel size is frame times scale: the built-in gives 1512×2 = 3024 by 982×2 = 1964; Odd gives
// 1501.5 by 499.5, expected as 1501 by 499. The screen without an id is left out, and the order is
// the list's.
TEST_F(DisplayOutputsTest, ListsScreensInPixelsInSystemOrderSkippingThoseWithoutId) {
    screens.list.insert(screens.list.begin() + 1, DisplayScreen{std::nullopt, "Unknown", {0, 0, 800, 600}, 1, false});
    screens.list.push_back(screenOf(7, "Odd", {0, 0, 1001, 333}, 1.5));
    using Info = DisplayOutputManager::DisplayInfo;
    EXPECT_EQ(manager.displays(), (std::vector<Info>{{1, "Built-in", 3024, 1964, true},
                                                     {2, "Projector", 1920, 1080, false},
                                                     {7, "Odd", 1501, 499, false}}));
}

// The second open of an open display creates nothing, and the second close closes nothing; the
// window gets the screen's frame in points, not pixels.
TEST_F(DisplayOutputsTest, OpensOneWindowPerDisplayAndClosesIt) {
    manager.open(2);
    manager.open(2);
    EXPECT_EQ(log.created, 1);
    EXPECT_EQ(manager.openDisplays(), std::vector<DisplayId>{2});
    EXPECT_EQ(manager.window(2)->frame(), (DisplayRect{1512, 0, 1920, 1080}));
    EXPECT_TRUE(issues().empty());

    manager.close(2);
    manager.close(2);
    EXPECT_EQ(log.closed, 1);
    EXPECT_TRUE(manager.openDisplays().empty());
}

// An unknown id has no subject, while a missing factory or a failed create names the display.
// recent() lists the newest entry first, and one successful open clears every DSP-01 entry,
// including those for other displays.
TEST_F(DisplayOutputsTest, OpenFailuresReportDsp01AndASuccessResolvesThemAll) {
    manager.open(99);  // no such screen: no subject
    EXPECT_EQ(issues(), (decltype(issues()){{"DSP-01", std::nullopt}}));
    manager.open(99);  // automatic repeat counts up instead of adding a line
    ASSERT_EQ(IssueLog::shared().recent().size(), 1u);
    EXPECT_EQ(IssueLog::shared().recent()[0].count, 2);

    manager.setWindowFactory(nullptr);  // nothing to show the program with: the display's name
    manager.open(2);
    manager.setWindowFactory(std::make_unique<FakeFactory>(log, true));  // the window cannot be made
    manager.open(1);
    EXPECT_EQ(issues(), (decltype(issues()){{"DSP-01", "Built-in"}, {"DSP-01", "Projector"}, {"DSP-01", std::nullopt}}));
    EXPECT_TRUE(manager.openDisplays().empty());

    manager.setWindowFactory(std::make_unique<FakeFactory>(log));
    manager.open(1);
    EXPECT_TRUE(issues().empty());
    EXPECT_EQ(manager.openDisplays(), std::vector<DisplayId>{1});
}

TEST_F(DisplayOutputsTest, ABurstOfScreenChangesReconcilesOnceAfterHalfASecond) {
    manager.open(1);
    manager.open(2);
    // The projector is unplugged and another display plugged in within the half second.
    screens.list.pop_back();
    screens.change();
    queue.advance(0.2);
    screens.list.push_back(screenOf(3, "Monitor", {1512, 0, 2560, 1440}));
    screens.change();
    queue.advance(0.29);
    EXPECT_TRUE(manager.screenChangePending());
    EXPECT_EQ(changed, 0);
    EXPECT_EQ(log.closed, 0);

    queue.advance(0.02);
    EXPECT_FALSE(manager.screenChangePending());
    EXPECT_EQ(lost, (std::vector<std::vector<std::string>>{{"Projector"}}));
    EXPECT_EQ(changed, 1);
    EXPECT_EQ(log.closed, 1);
    EXPECT_EQ(manager.openDisplays(), std::vector<DisplayId>{1});
    EXPECT_FALSE(manager.isOpen(2));
    EXPECT_TRUE(log.frames.empty());  // the remaining window already covered its screen

    // Nothing is left queued, so much later the count is still one.
    queue.advance(5);
    EXPECT_EQ(changed, 1);

    // A later change starts a new wait.
    screens.change();
    queue.advance(0.5);
    EXPECT_EQ(changed, 2);
    EXPECT_EQ(lost.size(), 1u);  // nothing lost: no second report
}

// A new frame for an open display is applied with setFrame on its window; a display with no window
// only counts toward the change notice.
TEST_F(DisplayOutputsTest, ResolutionChangeResizesTheWindowWithoutClosingIt) {
    manager.open(2);
    screens.list[1].frame = {1512, 0, 1280, 720};
    screens.list[0].frame = {0, 0, 1728, 1117};  // no window there: nothing to resize
    screens.change();
    queue.advance(0.5);
    EXPECT_EQ(log.closed, 0);
    EXPECT_EQ(log.frames, (std::vector<DisplayRect>{{1512, 0, 1280, 720}}));
    EXPECT_EQ(manager.window(2)->frame(), (DisplayRect{1512, 0, 1280, 720}));
    EXPECT_TRUE(lost.empty());
    EXPECT_EQ(changed, 1);
}

// Three windows are open and only the built-in remains. The lost names come in id order, 2 then 5,
// and the empty name is reported as "Display".
TEST_F(DisplayOutputsTest, LostDisplaysAreReportedInIdOrderUnnamedOnesAsDisplay) {
    screens.list.push_back(screenOf(5, "", {0, 1080, 800, 600}));
    manager.open(5);
    manager.open(2);
    manager.open(1);
    screens.list = {screens.list[0]};
    screens.change();
    queue.advance(0.5);
    EXPECT_EQ(lost, (std::vector<std::vector<std::string>>{{"Projector", "Display"}}));
    EXPECT_EQ(manager.openDisplays(), std::vector<DisplayId>{1});
    EXPECT_EQ(log.closed, 2);
}

// Destroying the manager with a reconciliation pending closes its window and clears the provider's
// callback; the queued work then runs without notifying.
TEST(DisplayOutputsLifetime, ManagerGoneBeforeThePendingReconciliationClosesItsWindowsAndStaysQuiet) {
    ManualQueue queue;
    ScopedMainQueue scope(queue);
    FakeScreens screens;
    screens.list = {screenOf(1, "Main", {0, 0, 640, 480})};
    WindowLog log;
    int changed = 0;
    {
        DisplayOutputManager manager(screens);
        manager.setWindowFactory(std::make_unique<FakeFactory>(log));
        manager.onDisplaysChanged = [&] { ++changed; };
        manager.open(1);
        screens.change();
    }
    EXPECT_EQ(log.closed, 1);
    EXPECT_FALSE(bool(screens.onScreensChanged));
    queue.advance(1);
    EXPECT_EQ(changed, 0);
}

// A recorded screen is found again by its connector and model (and its place, where screens share a
// connector's name), else by a known model at its place or alone of its model; where that does not single
// one out, by no guess.
TEST(FindScreen, ByConnectorAndModelThenByModelAndNeverByAGuess) {
    const ScreenIdentity projector{"HDMI-1", "ACME P1 123", {1920, 0, 1920, 1080}};
    const ScreenIdentity monitor{"DP-1", "LG 27 9", {0, 0, 2560, 1440}};
    const ScreenIdentity anonymous{"VGA-0", "", {0, 0, 1024, 768}};
    struct Case {
        const char* what;
        ScreenIdentity recorded;
        std::vector<std::pair<DisplayId, ScreenIdentity>> now;
        std::optional<DisplayId> found;
    };
    const Case cases[] = {
        {"same connector and model, listed in another order", projector, {{1, monitor}, {2, projector}}, 2},
        {"moved to another connector, same place", projector,
         {{1, monitor}, {2, {"HDMI-2", projector.model, projector.frame}}}, 2},
        {"another connector and place, alone of its model", projector,
         {{1, monitor}, {3, {"HDMI-2", projector.model, {0, 1440, 1280, 720}}}}, 3},
        {"two of its model elsewhere", projector,
         {{1, {"HDMI-2", projector.model, {0, 0, 1280, 720}}}, {2, {"DP-2", projector.model, {1280, 0, 1280, 720}}}},
         std::nullopt},
        {"another screen on its connector", projector, {{1, {"HDMI-1", monitor.model, projector.frame}}}, std::nullopt},
        {"gone", projector, {{1, monitor}}, std::nullopt},
        {"no model: its connector", anonymous, {{1, monitor}, {4, {"VGA-0", "", {0, 0, 800, 600}}}}, 4},
        {"no model, another connector at its place", anonymous, {{1, {"VGA-1", "", anonymous.frame}}}, std::nullopt},
        {"screens that share a connector's name: the one at its place and size", anonymous,
         {{1, {"VGA-0", "", {0, 0, 1920, 1080}}}, {2, anonymous}}, 2},
        {"screens that share a connector's name, none at its place", anonymous,
         {{1, {"VGA-0", "", {0, 0, 1920, 1080}}}, {2, {"VGA-0", "", {0, 0, 1280, 720}}}}, std::nullopt},
    };
    // c.what is streamed into the failure message so a failing row names itself.
    for (const Case& c : cases) EXPECT_EQ(findScreen(c.recorded, c.now), c.found) << c.what;
}

}  // namespace
}  // namespace ombry
