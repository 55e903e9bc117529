#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QPixmap>
#include <QScreen>

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <QThread>
#include <QVBoxLayout>

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

#include "Platform/Clock.hpp"
#include "Platform/Media/AudioOutput.hpp"
#include "Render/NativeStageRenderer.hpp"
#include "Platform/Ipc/SharedSurface.hpp"
#include "Syphon/SyphonOutput.hpp"
#include "Ui/Qt/DisplayOutputWindow.hpp"
#include "Ui/Qt/NativeStageView.hpp"
#include "Ui/Qt/QtGpu.hpp"
#include "Ui/Qt/QtMainQueue.hpp"
#include "Ui/Qt/QtScreens.hpp"
#include "XvfbServer.hpp"
#include "support/TestEnv.hpp"

namespace ombry::ui {
namespace {

struct Color {
    int r, g, b, a;
};

::testing::AssertionResult near(QRgb px, Color want, int tolerance = 3) {
    const Color got{qRed(px), qGreen(px), qBlue(px), qAlpha(px)};
    if (std::abs(got.r - want.r) <= tolerance && std::abs(got.g - want.g) <= tolerance &&
        std::abs(got.b - want.b) <= tolerance && std::abs(got.a - want.a) <= tolerance)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "got (" << got.r << ", " << got.g << ", " << got.b << ", " << got.a
                                         << "), want (" << want.r << ", " << want.g << ", " << want.b << ", "
                                         << want.a << ")";
}

constexpr Color stageBlue{30, 144, 255, 255};  // "#1E90FF"
constexpr Color black{0, 0, 0, 255};
constexpr Color clear{0, 0, 0, 0};

// One application, GL context and renderer per test process; the frame loop is driven by each test.
class DisplayUiTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        xvfb = new test::XvfbServer();
        ASSERT_TRUE(xvfb->running()) << xvfb->error();
        ::setenv("QT_QPA_PLATFORM", "xcb", 1);
        prepareApplicationGl();
        static int argc = 1;
        static char name[] = "display_ui_tests";
        static char* argv[] = {name, nullptr};
        app = new QApplication(argc, argv);
        queue = new QtMainQueue();
        setMainQueue(queue);
        auto made = QtGpuContext::create();
        ASSERT_TRUE(made.context) << made.error;
        context = static_cast<QtGpuContext*>(made.context.release());
        renderer = NativeStageRenderer::create(*context, nullptr, {.frameClock = nullptr,
                                                                   .audioOutput = media::AudioOutput::createNull(false)})
                       .release();
        ASSERT_TRUE(renderer);
    }
    static void TearDownTestSuite() {
        delete renderer;
        delete context;
        setMainQueue(nullptr);
        delete queue;
        delete app;
        delete xvfb;
    }

    void SetUp() override {
        ASSERT_TRUE(renderer);
        setStage(960, 720);  // 4:3, so a 16:9 screen shows black bars left and right
    }

    void setStage(int64_t w, int64_t h) {
        ProgramState state;
        state.rev = ++rev;
        state.stage = {w, h, 60, "#1E90FF"};
        renderer->apply(state);
    }

    // Runs the event loop and the frame loop until `done` holds or `seconds` pass.
    static bool spin(const std::function<bool()>& done, bool tick = true, int seconds = 5) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        while (std::chrono::steady_clock::now() < until) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            if (tick) renderer->tick(appClock().monotonic());
            if (done()) return true;
        }
        return false;
    }

    // The second screen (1280 by 720), where the program windows open.
    QScreen* secondScreen() { return screens.screen(DisplayOutputManager(screens).displays().at(1).id); }

    QtScreenProvider screens;
    static inline test::XvfbServer* xvfb = nullptr;
    static inline QApplication* app = nullptr;
    static inline QtMainQueue* queue = nullptr;
    static inline QtGpuContext* context = nullptr;
    static inline NativeStageRenderer* renderer = nullptr;
    static inline int64_t rev = 0;
};

TEST_F(DisplayUiTest, ProgramWindowOnTheSecondScreenShowsTheComposedStage) {
    DisplayOutputManager manager(screens);
    auto listed = manager.displays();
    ASSERT_EQ(listed.size(), 2u);
    EXPECT_TRUE(listed[0].isPrimary);
    EXPECT_EQ(listed[1].width, 1280);
    EXPECT_EQ(listed[1].height, 720);
    const DisplayId second = listed[1].id;

    manager.setWindowFactory(std::make_unique<QtDisplayWindowFactory>(*renderer, *context, screens));
    manager.open(second);
    ASSERT_TRUE(manager.isOpen(second));
    QScreen* screen = screens.screen(second);
    ASSERT_TRUE(screen);

    auto center = [&] { return screen->grabWindow(0).toImage().pixel(640, 360); };
    ASSERT_TRUE(spin([&] { return near(center(), stageBlue); })) << near(center(), stageBlue).message();
    const QImage shot = screen->grabWindow(0).toImage();
    ASSERT_EQ(shot.size(), QSize(1280, 720));
    // The 960 by 720 stage fills the height; 160 pixels of black on each side.
    EXPECT_TRUE(near(shot.pixel(165, 10), stageBlue));
    EXPECT_TRUE(near(shot.pixel(1114, 710), stageBlue));
    EXPECT_TRUE(near(shot.pixel(150, 360), black));
    EXPECT_TRUE(near(shot.pixel(1130, 360), black));
    // The first screen is not covered.
    EXPECT_FALSE(near(screens.screen(listed[0].id)->grabWindow(0).toImage().pixel(960, 540), stageBlue, 20));

    // Closed: the window goes and the renderer no longer presents into it.
    manager.close(second);
    EXPECT_FALSE(manager.isOpen(second));
    EXPECT_TRUE(spin([&] { return !near(center(), stageBlue, 20); }));
}

// A window made and registered by hand, as the factory does.
struct OpenWindow {
    std::unique_ptr<DisplayOutputWindow> window;
    static OpenWindow on(QScreen* screen, QtGpuContext& context, NativeStageRenderer& renderer,
                         std::function<void()> beforeSwap = {}) {
        OpenWindow w{std::make_unique<DisplayOutputWindow>(screen, context)};
        if (beforeSwap) w.window->setBeforeSwap(std::move(beforeSwap));
        const QRect g = screen->geometry();
        if (!w.window->start({g.x(), g.y(), g.width(), g.height()})) w.window.reset();
        else renderer.addView(w.window->target());
        return w;
    }
    void close(NativeStageRenderer& renderer) {
        if (!window) return;
        renderer.removeView(window->target().get());
        window.reset();
    }
};

// The application's frame sharing: the stage is read back asynchronously on the frame loop's own context;
// no other thread makes a context of the Qt share group current.
TEST_F(DisplayUiTest, FrameSharingReadsTheStageOnTheFrameLoopsContextOnly) {
    ::setenv("XDG_RUNTIME_DIR", test::tempDir("rt").c_str(), 1);
    const uint64_t foreign = GpuContext::foreignCurrents();
    ASSERT_TRUE(context->makeCurrent());
    SyphonOutput output("Program", context);
    ASSERT_TRUE(output.server());
    renderer->setCompositeConsumer(SyphonOutput::consumerKey,
                                   [&](const GpuRenderTarget& stage, int) { output.publish(stage); });
    EXPECT_TRUE(spin([&] { return output.framesPublished() >= 2; }));
    renderer->setCompositeConsumer(SyphonOutput::consumerKey, std::nullopt);
    output.flush();
    auto surface = output.server()->newFrameImage();
    ASSERT_TRUE(surface);
    EXPECT_EQ(surface->width(), 960);
    EXPECT_EQ(surface->height(), 720);
    EXPECT_TRUE(surface->flags() & SharedSurface::flagBottomUp);
    EXPECT_EQ(GpuContext::foreignCurrents(), foreign) << "a GL context was made current on another thread";
    std::vector<uint8_t> bytes;
    ASSERT_TRUE(surface->read(bytes));
    const uint8_t* p = &bytes[size_t(360) * size_t(surface->bytesPerRow()) + size_t(480) * 4];
    EXPECT_TRUE(near(qRgba(p[2], p[1], p[0], p[3]), stageBlue));
}

// The preview in a top-level window like the main window's: its picture is a native child window, so
// it is seen in a screenshot of the root window, not in the window's backing store.
struct PreviewWindow {
    static constexpr QPoint at{100, 80};
    static constexpr Color background{40, 50, 60, 255};
    static constexpr Color mark{255, 0, 255, 255};
    QWidget top;
    ProgramPreviewNative* preview = nullptr;
    explicit PreviewWindow(NativeStageRenderer& renderer, QSize size = {400, 225}) {
        top.setGeometry(QRect(at, size + QSize(20, 20)));
        QPalette pal = top.palette();
        pal.setColor(QPalette::Window, QColor(background.r, background.g, background.b));
        top.setPalette(pal);
        top.setAutoFillBackground(true);
        preview = new ProgramPreviewNative(renderer, &top);
        preview->setGeometry(QRect(QPoint(10, 10), size));
        // A mark in the top-right corner, as the layer badges sit.
        preview->setOverlayPainter([](QPainter& p, QSize s) {
            p.fillRect(QRect(s.width() - 30, 10, 20, 10), QColor(mark.r, mark.g, mark.b));
        });
    }
    NativeStageView* view() const { return preview->view(); }
    // A pixel of the picture, in its own coordinates, from the root window.
    static QRgb pixel(const QImage& shot, int x, int y) { return shot.pixel(at + QPoint(10 + x, 10 + y)); }
    static QImage shot() { return QGuiApplication::primaryScreen()->grabWindow(0).toImage(); }
    bool shows(QSize size) const {
        const QImage image = shot();
        return view()->overlaysShown() > 0 && near(pixel(image, size.width() / 2, size.height() / 2), stageBlue) &&
               near(pixel(image, size.width() - 20, 15), mark);
    }
};

TEST_F(DisplayUiTest, PreviewShowsTheStageAndItsOverlayInARealWindowAndStaysFittedWhenResized) {
    setStage(1920, 1080);
    PreviewWindow w(*renderer);
    EXPECT_EQ(w.view()->cornerRadius(), 9);
    w.top.show();
    ASSERT_TRUE(spin([&] { return w.shows({400, 225}); }, true, 30))
        << "the stage and the mark are not on the screen";
    EXPECT_EQ(w.view()->drawable(), (StageDrawable{400, 225, 1}));
    EXPECT_GE(w.view()->framesShown(), 1u);

    QImage shot = PreviewWindow::shot();
    shot.copy(QRect(PreviewWindow::at, w.top.size())).save(QStringLiteral(OMBRY_SHOT_DIR "/preview-window.png"));
    // Straight edges in the stage's colour; the corners outside the rounding in the colour behind.
    for (auto [x, y] : {std::pair{0, 112}, {399, 112}, {200, 0}, {200, 224}, {9, 9}, {390, 215}})
        EXPECT_TRUE(near(PreviewWindow::pixel(shot, x, y), stageBlue, 40)) << x << ", " << y;
    for (auto [x, y] : {std::pair{0, 0}, {1, 1}, {399, 0}, {0, 224}, {398, 223}})
        EXPECT_TRUE(near(PreviewWindow::pixel(shot, x, y), PreviewWindow::background, 6)) << x << ", " << y;
    EXPECT_TRUE(near(PreviewWindow::pixel(shot, -5, 100), PreviewWindow::background));

    // Larger: the picture fills the new size, the mark stays top-right.
    w.top.resize(620, 358);
    w.preview->resize(600, 338);
    ASSERT_TRUE(spin([&] { return w.view()->drawable() == StageDrawable{600, 338, 1} && w.shows({600, 338}); }));
    ASSERT_TRUE(spin([&] {
        const QImage image = PreviewWindow::shot();
        return near(PreviewWindow::pixel(image, 598, 300), stageBlue) &&
               near(PreviewWindow::pixel(image, 300, 336), stageBlue) &&
               near(PreviewWindow::pixel(image, 599, 337), PreviewWindow::background, 6);
    }));
    EXPECT_TRUE(near(PreviewWindow::pixel(PreviewWindow::shot(), 602, 300), PreviewWindow::background));
}

// A change of a small part of the preview's overlay (as the timecode changes while a clip rolls) costs the
// frame loop that part's pixels whatever the preview's size, and shows with the rest of the overlay intact.
TEST_F(DisplayUiTest, ASmallChangeOfThePreviewsOverlayHandsGlOnlyItsPixelsAtAnySize) {
    setStage(1920, 1080);
    constexpr Color green{0, 255, 0, 255}, yellow{255, 255, 0, 255};
    const QRect box(20, 40, 40, 20);
    for (const QSize size : {QSize(400, 225), QSize(800, 450)}) {
        SCOPED_TRACE(size.width());
        PreviewWindow w(*renderer, size);
        QColor colour(0, 255, 0);
        int painted = 0;
        w.preview->setOverlayPainter([&](QPainter& p, QSize s) {
            ++painted;
            p.fillRect(QRect(s.width() - 30, 10, 20, 10), QColor(PreviewWindow::mark.r, PreviewWindow::mark.g,
                                                                 PreviewWindow::mark.b));
        });
        w.preview->setOverlayBox(box, [&](QPainter& p, QSize) { p.fillRect(box.adjusted(10, 5, -10, -5), colour); });
        w.top.show();
        ASSERT_TRUE(spin([&] { return w.shows(size) && near(PreviewWindow::pixel(PreviewWindow::shot(), 40, 50), green); },
                         true, 30));
        for (const QColor next : {QColor(255, 255, 0), QColor(0, 255, 0)}) {
            const uint64_t before = w.view()->overlayBytesUploaded();
            const int paintedBefore = painted;
            colour = next;
            w.preview->updateOverlayBox();
            const Color want = next == QColor(255, 255, 0) ? yellow : green;
            ASSERT_TRUE(spin([&] { return near(PreviewWindow::pixel(PreviewWindow::shot(), 40, 50), want); }));
            EXPECT_LE(w.view()->overlayBytesUploaded() - before, uint64_t(box.width() * box.height() * 4))
                << "the whole overlay went to GL for a change of " << box.width() << "x" << box.height();
            EXPECT_EQ(painted, paintedBefore) << "the rest of the overlay was painted again";
            const QImage shot = PreviewWindow::shot();
            EXPECT_TRUE(w.shows(size)) << "the rest of the overlay went";
            EXPECT_TRUE(near(PreviewWindow::pixel(shot, 0, 0), PreviewWindow::background, 6));
            EXPECT_TRUE(near(PreviewWindow::pixel(shot, 100, 100), stageBlue));
        }
    }
}

// As in the main window: the preview at the top of a scrolling column with `below` under it, and `beside`
// (when given) in another column to its left. The window takes both.
struct PreviewColumn {
    QWidget top;
    QScrollArea* column = nullptr;
    QWidget* content = nullptr;
    ProgramPreviewNative* preview = nullptr;
    PreviewColumn(NativeStageRenderer& renderer, QSize size, QSize previewSize, QWidget* below,
                  QWidget* beside = nullptr) {
        top.setGeometry(QRect(PreviewWindow::at, size));
        auto* layout = new QHBoxLayout(&top);
        if (beside) layout->addWidget(beside);
        column = new QScrollArea(&top);
        column->setWidgetResizable(true);
        content = new QWidget();
        auto* contentLayout = new QVBoxLayout(content);
        preview = new ProgramPreviewNative(renderer, content);
        preview->setFixedSize(previewSize);
        contentLayout->addWidget(preview);
        contentLayout->addWidget(below);
        column->setWidget(content);
        layout->addWidget(column);
    }
};

// While the preview is not presented (covered by another window on an X server without a compositor, or
// scrolled out of its column) a rolling clip's timecode keeps changing, 30 times a second: only its newest
// box waits for the frame loop, and the first frame back hands GL that one box.
TEST_F(DisplayUiTest, APreviewNotPresentedKeepsOnlyTheNewestTimecodeBoxForItsFirstFrameBack) {
    setStage(1920, 1080);
    constexpr Color green{0, 255, 0, 255}, yellow{255, 255, 0, 255};
    const QRect box(20, 40, 40, 20);
    for (const bool covered : {true, false}) {
        SCOPED_TRACE(covered ? "covered" : "scrolled out");
        QColor colour(0, 255, 0);
        auto* below = new QWidget();
        below->setFixedHeight(1200);
        PreviewColumn w(*renderer, {440, 300}, {400, 225}, below);
        QWidget& top = w.top;
        QScrollArea* column = w.column;
        ProgramPreviewNative* preview = w.preview;
        preview->setOverlayBox(box, [&](QPainter& p, QSize) { p.fillRect(box.adjusted(10, 5, -10, -5), colour); });
        NativeStageView* view = preview->view();
        auto boxShows = [&](Color want) {
            return near(PreviewWindow::shot().pixel(preview->mapToGlobal(QPoint(40, 50))), want);
        };
        top.show();
        ASSERT_TRUE(spin([&] { return view->overlaysShown() > 0 && boxShows(green); }, true, 30));

        QWidget cover;
        cover.setGeometry(top.frameGeometry().adjusted(-20, -20, 20, 20));
        if (covered) cover.show();
        else column->verticalScrollBar()->setValue(column->verticalScrollBar()->maximum());
        ASSERT_TRUE(spin([&] { return !view->target()->presentable(); }));
        // Ten seconds of timecode, each change painted, the frame loop running between them.
        for (int i = 0; i < 300; ++i) {
            colour = i == 299 ? QColor(255, 255, 0) : QColor::fromHsv(i % 240, 255, 160);
            preview->updateOverlayBox();
            QCoreApplication::processEvents();
            const uint64_t composed = renderer->framesComposed();
            if (i % 2 == 0) {
                ASSERT_TRUE(spin([&] { return renderer->framesComposed() > composed; }));
            }
        }
        EXPECT_LE(view->overlayPartsPending(), 1u);

        const uint64_t bytes = view->overlayBytesUploaded(), shown = view->framesShown();
        if (covered) cover.hide();
        else column->verticalScrollBar()->setValue(0);
        ASSERT_TRUE(spin([&] { return view->framesShown() > shown; }, true, 10));
        EXPECT_EQ(view->overlayBytesUploaded() - bytes, uint64_t(box.width()) * uint64_t(box.height()) * 4);
        EXPECT_TRUE(spin([&] { return boxShows(yellow); })) << "the newest timecode is not the one shown";
    }
}

// The preview in a scrolling column beside another column.
TEST_F(DisplayUiTest, PreviewInAScrollingColumnMakesOnlyItsAncestorsNative) {
    setStage(1920, 1080);
    auto* beside = new QWidget();
    auto* besideChild = new QLabel(QStringLiteral("board"), beside);
    auto* row = new QLabel(QStringLiteral("row"));
    PreviewColumn c(*renderer, {700, 300}, {320, 180}, row, beside);
    c.top.show();
    ASSERT_TRUE(spin([&] { return c.preview->view()->framesShown() >= 1; }, true, 30));
    // The chain that clips the picture is native; nothing beside it is.
    for (QWidget* w : {static_cast<QWidget*>(c.preview), c.content, c.column->viewport()})
        EXPECT_TRUE(w->internalWinId()) << w->metaObject()->className();
    for (QWidget* w : {beside, static_cast<QWidget*>(besideChild), static_cast<QWidget*>(row)})
        EXPECT_FALSE(w->internalWinId()) << w->metaObject()->className();
}

TEST_F(DisplayUiTest, PreviewStopsPresentingWhileHiddenOrCoveredAndResumes) {
    setStage(1920, 1080);
    PreviewWindow w(*renderer);
    w.top.show();
    ASSERT_TRUE(spin([&] { return w.shows({400, 225}); }, true, 30));
    const auto target = w.view()->target();
    // Runs frames while the view is not presentable; true when none of ten composed ones was swapped into it.
    auto presentsNothing = [&] {
        if (!spin([&] { return !target->presentable(); })) return false;
        const uint64_t swaps = w.view()->swaps(), composed = renderer->framesComposed();
        spin([&] { return renderer->framesComposed() >= composed + 10; });
        QCoreApplication::processEvents();
        return renderer->framesComposed() >= composed + 10 && w.view()->swaps() == swaps;
    };

    w.top.hide();
    EXPECT_TRUE(presentsNothing()) << "hidden";
    w.top.show();
    uint64_t shown = w.view()->framesShown();
    EXPECT_TRUE(spin([&] { return w.view()->framesShown() > shown + 2; })) << "shown again";

    // Another window over the whole of it.
    QWidget cover;
    cover.setGeometry(QRect(PreviewWindow::at - QPoint(20, 20), w.top.size() + QSize(40, 40)));
    cover.show();
    EXPECT_TRUE(presentsNothing()) << "covered";
    cover.hide();
    shown = w.view()->framesShown();
    EXPECT_TRUE(spin([&] { return w.view()->framesShown() > shown + 2; })) << "uncovered";
}

// Every window is drawn and swapped where the frame loop runs, with the compositor's own context: no other
// thread touches a window or a GL object of the compositor's group.
TEST_F(DisplayUiTest, EveryWindowIsDrawnAndSwappedOnTheFrameLoopsThreadWithTheCompositorsContext) {
    setStage(1920, 1080);
    QScreen* screen = secondScreen();
    ASSERT_TRUE(screen);
    struct Seen {
        std::mutex m;
        int swaps = 0, elsewhere = 0, otherContext = 0;
        void record() {
            std::lock_guard lock(m);
            ++swaps;
            if (QThread::currentThread() != QCoreApplication::instance()->thread()) ++elsewhere;
            if (QOpenGLContext::currentContext() != context->context()) ++otherContext;
        }
        int count() {
            std::lock_guard lock(m);
            return swaps;
        }
    } display, preview;
    OpenWindow open = OpenWindow::on(screen, *context, *renderer, [&] { display.record(); });
    ASSERT_TRUE(open.window);
    PreviewWindow w(*renderer);
    w.view()->setBeforeSwap([&] { preview.record(); });
    w.top.show();
    ASSERT_TRUE(spin([&] { return display.count() >= 10 && preview.count() >= 10 && w.shows({400, 225}); }, true, 30));
    open.close(*renderer);
    for (Seen* seen : {&display, &preview}) {
        std::lock_guard lock(seen->m);
        EXPECT_EQ(seen->elsewhere, 0) << "of " << seen->swaps << " swaps";
        EXPECT_EQ(seen->otherContext, 0) << "of " << seen->swaps << " swaps";
    }
    // Between frames the context is back on its own surface, so a window that goes takes nothing with it.
    EXPECT_NE(context->context()->surface(), static_cast<QSurface*>(w.view()));
}

// What an operator does to the windows while the show runs, each change made between two frames: the
// program windows opened, moved and closed, the preview resized, hidden, its native window destroyed and
// made again, the stage resized. The pictures stay right and nothing is left presenting into a window
// that went.
TEST_F(DisplayUiTest, WindowsChangedWhileTheFrameLoopRunsKeepShowingTheStage) {
    setStage(1920, 1080);
    QScreen* screen = secondScreen();
    ASSERT_TRUE(screen);
    const QRect g = screen->geometry();
    PreviewWindow w(*renderer);
    w.top.show();
    ASSERT_TRUE(spin([&] { return w.shows({400, 225}); }, true, 30));
    QPointer<NativeStageView> view(w.view());
    auto frames = [&](int n) {
        const uint64_t composed = renderer->framesComposed();
        return spin([&] { return renderer->framesComposed() >= composed + uint64_t(n); });
    };
    for (int round = 0; round < 12; ++round) {
        OpenWindow open = OpenWindow::on(screen, *context, *renderer);
        ASSERT_TRUE(open.window);
        ASSERT_TRUE(frames(2));
        open.window->setGeometry(g.x() + 10 * round, g.y(), 640 + 40 * round, 360);
        w.top.resize(400 + 10 * round, 245);
        w.preview->resize(380 + 10 * round, 225);
        setStage(round % 2 ? 1280 : 1920, round % 2 ? 720 : 1080);
        ASSERT_TRUE(frames(2));
        w.top.hide();
        ASSERT_TRUE(frames(1));
        view->destroy();
        w.top.show();
        ASSERT_TRUE(frames(2));
        open.close(*renderer);
        ASSERT_TRUE(frames(1));
    }
    ASSERT_TRUE(view);
    w.top.resize(420, 245);
    w.preview->resize(400, 225);
    setStage(1920, 1080);
    EXPECT_TRUE(spin([&] { return w.shows({400, 225}); }, true, 30)) << "the preview stopped showing the stage";
    OpenWindow open = OpenWindow::on(screen, *context, *renderer);
    ASSERT_TRUE(open.window);
    auto center = [&] { return screen->grabWindow(0).toImage().pixel(640, 360); };
    EXPECT_TRUE(spin([&] { return near(center(), stageBlue); })) << near(center(), stageBlue).message();
    open.close(*renderer);
}

}  // namespace
}  // namespace ombry::ui
