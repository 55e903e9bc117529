// What the program preview costs the frame loop, which shares its thread, while a clip rolls: the preview's
// overlay (corners, source and output lines, badges, the timecode) painted and handed to GL as the timecode
// changes (about 30 times a second), and the main thread's CPU time per second with the window shown and
// with it hidden. A private X server, llvmpipe, a looping 1280x720 H.264 clip live on a 1920x1080 stage, the
// window at 1300x800. Run once per device pixel ratio:
//
//     build/bench/bench_preview_overlay                     (1x)
//     QT_SCALE_FACTOR=2 build/bench/bench_preview_overlay   (2x)
#include <benchmark/benchmark.h>

#include <QApplication>

#include <time.h>

#include <filesystem>

#include "BenchWindow.hpp"
#include "Ui/Qt/NativeStageView.hpp"
#include "Ui/Shell/Application.hpp"

namespace fs = std::filesystem;
using namespace ombry;

namespace {

double threadSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

void BM_PreviewOverlayWhileAClipRolls(benchmark::State& state) {
    bench::WindowBench window("ombry-bench-overlay-", "bench_preview_overlay");
    if (!window.error().empty()) return state.SkipWithError(window.error().c_str());
    const fs::path clip = window.clip();
    constexpr double seconds = 4;
    for (auto _ : state) {
        ui::Application app;
        AppState& s = app.state();
        s.masterTransition = AppTransition::cut;
        const auto added = s.library.add({clip.string()});
        if (added.empty()) return state.SkipWithError("the clip was not added");
        s.library.setMeta(added.front().id, [](MediaItem& m) { m.loop = true; });
        const MediaItem looping = *s.library.item(added.front().id);
        app.launch();
        app.window().resize(1300, 800);
        s.trigger(looping, false);
        bench::runEventLoopFor(1.0);
        auto* preview = dynamic_cast<ui::ProgramPreviewNative*>(app.window().findChild<QWidget*>("previewPicture"));
        if (!preview) return state.SkipWithError("no native preview");
        const ui::NativeStageView* view = preview->view();
        const double paint0 = preview->overlayPaintSeconds(), upload0 = view->overlayUploadSeconds();
        const uint64_t bytes0 = view->overlayBytesUploaded(), shown0 = view->overlaysShown();
        const double cpu0 = threadSeconds();
        bench::runEventLoopFor(seconds);
        const double shownCpu = threadSeconds() - cpu0;
        state.counters["dpr"] = view->devicePixelRatio();
        state.counters["overlays_per_s"] = double(view->overlaysShown() - shown0) / seconds;
        state.counters["overlay_paint_ms_per_s"] = (preview->overlayPaintSeconds() - paint0) * 1000 / seconds;
        state.counters["overlay_upload_ms_per_s"] = (view->overlayUploadSeconds() - upload0) * 1000 / seconds;
        state.counters["overlay_kb_per_s"] = double(view->overlayBytesUploaded() - bytes0) / 1024 / seconds;
        state.counters["main_ms_per_s_shown"] = shownCpu * 1000 / seconds;
        app.window().hide();
        bench::runEventLoopFor(0.5);
        const double cpu1 = threadSeconds();
        bench::runEventLoopFor(seconds);
        state.counters["main_ms_per_s_hidden"] = (threadSeconds() - cpu1) * 1000 / seconds;
        s.program.clearAll();
    }
}
BENCHMARK(BM_PreviewOverlayWhileAClipRolls)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
