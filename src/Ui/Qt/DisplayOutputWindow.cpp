#include "Ui/Qt/DisplayOutputWindow.hpp"

#include <QScreen>

#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "Render/NativeStageRenderer.hpp"
#include "Render/StageCompositor.hpp"
#include "Ui/Qt/QtGpu.hpp"
#include "Ui/Qt/QtScreens.hpp"

namespace ombry::ui {

namespace {

// Off unless OMBRY_FRAME_LOG names a file: then one line per swap, "<monotonic seconds> <swap count>" (the
// window's swaps so far; the frame loop swaps it once per frame it composes, so each swap shows a new one),
// for the benchmark of what reaches a display.
FILE* openFrameLog() {
    const char* path = std::getenv("OMBRY_FRAME_LOG");
    if (!path || !*path) return nullptr;
    FILE* f = std::fopen(path, "a");
    if (f) std::setvbuf(f, nullptr, _IOLBF, 0);
    return f;
}

}  // namespace

class DisplayOutputWindow::Target final : public StageViewTarget {
public:
    explicit Target(DisplayOutputWindow& w) : window_(w) {}
    bool presentable() const override {
        return window_.handle() && window_.isExposed() && window_.drawable().width > 0;
    }
    void present(StageCompositor& compositor) override { window_.present(compositor); }
    double cornerRadius() const override { return 0; }

private:
    DisplayOutputWindow& window_;
};

DisplayOutputWindow::DisplayOutputWindow(QScreen* screen, QtGpuContext& compositorContext)
    : StageWindow(&compositorContext), target_(std::make_shared<Target>(*this)), frameLog_(openFrameLog()) {
    // An output, not a place to type: it never takes the keyboard from the main window, where the show
    // keys are.
    setFlags(Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::WindowDoesNotAcceptFocus);
    setProperty("_q_showWithoutActivating", true);
    setScreen(screen);
}

DisplayOutputWindow::~DisplayOutputWindow() {
    if (frameLog_) std::fclose(frameLog_);
}

std::shared_ptr<StageViewTarget> DisplayOutputWindow::target() const { return target_; }

bool DisplayOutputWindow::start(const DisplayRect& frame) {
    setGeometry(frame.x, frame.y, frame.width, frame.height);
    create();
    if (!handle()) return false;
    // showFullScreen() without its activation request, which such a window refuses with a warning.
    setWindowStates(Qt::WindowFullScreen);
    setVisible(true);
    setGeometry(frame.x, frame.y, frame.width, frame.height);
    raise();
    updateDrawable();
    return true;
}

void DisplayOutputWindow::present(StageCompositor& compositor) {
    if (!presentStage(compositor, 0) || !frameLog_) return;
    std::fprintf(frameLog_, "%.6f %llu\n",
                 std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(),
                 static_cast<unsigned long long>(swaps()));
}

namespace {

// The manager's handle on one program window.
class QtDisplayWindow final : public DisplayWindow {
public:
    QtDisplayWindow(std::unique_ptr<DisplayOutputWindow> window, NativeStageRenderer& renderer)
        : window_(std::move(window)), renderer_(renderer) {}
    ~QtDisplayWindow() override { close(); }
    DisplayRect frame() const override {
        if (!window_) return {};
        const QRect g = window_->geometry();
        return {g.x(), g.y(), g.width(), g.height()};
    }
    void setFrame(const DisplayRect& f) override {
        if (window_) window_->setGeometry(f.x, f.y, f.width, f.height);
    }
    void close() override {
        if (!window_) return;
        renderer_.removeView(window_->target().get());
        window_.reset();
    }
    uint64_t framesShown() const override { return window_ ? window_->framesShown() : 0; }

private:
    std::unique_ptr<DisplayOutputWindow> window_;
    NativeStageRenderer& renderer_;
};

}  // namespace

QtDisplayWindowFactory::QtDisplayWindowFactory(NativeStageRenderer& renderer, QtGpuContext& context,
                                               QtScreenProvider& screens)
    : renderer_(renderer), context_(context), screens_(screens) {}

std::unique_ptr<DisplayWindow> QtDisplayWindowFactory::create(const DisplayScreen& screen) {
    QScreen* qscreen = screen.id ? screens_.screen(*screen.id) : nullptr;
    if (!qscreen) return nullptr;
    auto window = std::make_unique<DisplayOutputWindow>(qscreen, context_);
    if (!window->start(screen.frame)) return nullptr;
    renderer_.addView(window->target());
    return std::make_unique<QtDisplayWindow>(std::move(window), renderer_);
}

}  // namespace ombry::ui
