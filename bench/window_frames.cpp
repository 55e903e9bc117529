// What the main window costs the frame loop, which shares its thread: the worst interval between composed
// frames while the window is shown, resized every 100 ms and its preview runs, then shown without resizing,
// beside the same figure with the window hidden (goal: the window adds less than one frame interval). A
// private X server, llvmpipe; a 1280x720 H.264 clip live on a 1920x1080 stage.
//
//     build/bench/bench_window_frames
#include <benchmark/benchmark.h>

#include <QApplication>

#include <algorithm>
#include <chrono>
#include <filesystem>

#include "BenchWindow.hpp"
#include "Render/FrameClock.hpp"
#include "Ui/Shell/Application.hpp"

namespace fs = std::filesystem;
using namespace ombry;

namespace {

// A 60 Hz clock that notes the real time of every tick in which the renderer composed a frame.
class RecordingClock final : public FrameClock {
public:
    RecordingClock(NativeStageRenderer& r, std::vector<double>& intervals) : renderer_(r), intervals_(intervals) {}
    void start(std::function<void(double)> tick) override {
        inner_.start([this, tick = std::move(tick)](double now) {
            const auto before = renderer_.framesComposed();
            tick(now);
            if (renderer_.framesComposed() == before) return;
            const auto t = std::chrono::steady_clock::now();
            if (last_) intervals_.push_back(std::chrono::duration<double, std::milli>(t - *last_).count());
            last_ = t;
        });
    }
    void stop() override { inner_.stop(); }

private:
    NativeStageRenderer& renderer_;
    std::vector<double>& intervals_;
    TimerFrameClock inner_{60};
    std::optional<std::chrono::steady_clock::time_point> last_;
};

struct Figures {
    double worst = 0, p99 = 0;
    std::size_t frames = 0;
};

Figures figures(std::vector<double> v) {
    Figures f;
    if (v.empty()) return f;
    std::sort(v.begin(), v.end());
    f.worst = v.back();
    f.p99 = v[std::min(v.size() - 1, std::size_t(0.99 * double(v.size())))];
    f.frames = v.size() + 1;
    return f;
}

void BM_FrameIntervalsWithAndWithoutTheWindow(benchmark::State& state) {
    bench::WindowBench window("ombry-bench-frames-", "bench_window_frames");
    if (!window.error().empty()) return state.SkipWithError(window.error().c_str());
    const fs::path clip = window.clip();
    for (auto _ : state) {
        ui::Application app;
        std::vector<double> intervals;
        AppState& s = app.state();
        s.previewRenderer().setFrameClock(std::make_unique<RecordingClock>(s.previewRenderer(), intervals));
        s.masterTransition = AppTransition::cut;
        const auto added = s.library.add({clip.string()});
        app.launch();
        if (!added.empty()) s.trigger(added.front(), false);
        // Let the clip open and the window settle, then measure.
        bench::runEventLoopFor(1.0);
        intervals.clear();
        bool wide = false;
        bench::runEventLoopFor(4.0, [&] {
            wide = !wide;
            app.window().resize(wide ? 1600 : 1300, wide ? 1000 : 800);
        });
        const Figures shown = figures(intervals);
        intervals.clear();
        bench::runEventLoopFor(4.0);
        const Figures still = figures(intervals);
        app.window().hide();
        bench::runEventLoopFor(0.5);
        intervals.clear();
        bench::runEventLoopFor(4.0);
        const Figures hidden = figures(intervals);
        state.counters["worst_ms_window"] = shown.worst;
        state.counters["p99_ms_window"] = shown.p99;
        state.counters["frames_window"] = double(shown.frames);
        state.counters["worst_ms_window_still"] = still.worst;
        state.counters["frames_window_still"] = double(still.frames);
        state.counters["worst_ms_hidden"] = hidden.worst;
        state.counters["p99_ms_hidden"] = hidden.p99;
        state.counters["frames_hidden"] = double(hidden.frames);
        s.program.clearAll();
    }
}
BENCHMARK(BM_FrameIntervalsWithAndWithoutTheWindow)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
