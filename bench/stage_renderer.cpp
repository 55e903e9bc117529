// The stage renderer in real time on the headless GL context (llvmpipe here, a real GPU in the field):
//  - take latency: from the program state reaching the renderer to the first composed frame showing the
//    clip, for a clip prepared ahead and for one loaded by the take; in 60 Hz frame intervals and in
//    renderer ticks, at 1080p and at a light 640x360 stage whose ticks fit the frame budget even on
//    software GL, so that the pipeline's own delay shows apart from the GPU's speed; for a cold take,
//    where its time goes (probe, player open, preroll, first upload, reveal, then the tick that shows it),
//    and whether the clip then plays on without a stall;
//  - the cost of one frame (tick) with three 1080p H.264 layers playing, against the 16.7 ms budget.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <vector>

#include "BenchStage.hpp"
#include "BenchStats.hpp"
#include "Platform/Clock.hpp"
#include "Render/NativeLayerHost.hpp"

using namespace ombry;

namespace {

constexpr double kFrame = 1.0 / 60;

std::filesystem::path clip(const std::string& name, const std::string& colour, int width, int height) {
    const auto dir = std::filesystem::temp_directory_path() / "ombry-bench-stage";
    std::filesystem::create_directories(dir);
    const auto out = dir / (std::to_string(height) + "p-" + name);
    const std::string size = std::to_string(width) + "x" + std::to_string(height);
    if (!std::filesystem::exists(out))
        std::system(("ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc2=s=" + size + ":r=30:d=6 -vf "
                     "\"drawbox=c=" + colour + ":t=fill:w=iw/5:h=ih/4\" -c:v libx264 -preset veryfast -g 30 "
                     "-pix_fmt yuv420p '" + out.string() + "'").c_str());
    return out;
}

struct Stage : bench::BenchStage {
    explicit Stage(bool clock, int width = 1920, int height = 1080) : BenchStage(clock, width, height) {
        for (auto [id, colour] : {std::pair{"a", "red"}, {"b", "blue"}, {"c", "green"}})
            add(id, MediaKind::video, clip(std::string(id) + ".mp4", colour, width, height));
    }
    bool onAir(LayerId layer, const std::string& cueId) {
        auto* h = r->host(layer);
        return h->current() && h->current()->cueId == cueId && h->idle();
    }
};

// From the store's take to the first composed frame in which the new clip is drawn fully: in 60 Hz
// intervals of real time and in renderer ticks (the first tick after the take counts 1). A cold take's
// stages (medians, ms after the take unless said otherwise): probe_ms, the file probed and its player
// made; open_ms, the player's own open (its duration); preroll_ms, its preroll (its duration);
// upload_ms, the first picture's upload (its duration); reveal_ms, the take revealing the clip;
// ticks_at_reveal (mean), the ticks composed by then, so that ticks - ticks_at_reveal is what waiting
// for the next tick costs. Then, with the clip on air, the next half second of ticks: stalls, ticks
// that showed the same picture while a newer one was due (a picture held more than one of its own
// periods), and late_frames, pictures the clip decoded too late to show.
void takeLatency(benchmark::State& state, bool prepared, int width, int height) {
    Stage s(true, width, height);
    bench::TakeStages stages;
    std::string showing;
    std::optional<double> takenAt, shownAt;
    uint64_t takenTick = 0, shownTick = 0;
    std::vector<double> composedAt;  // every composed frame's time
    auto* host = s.r->host(LayerId::media);
    // The clip on air being watched for stalls: a tick that comes on time (within half a frame of the
    // last) and still shows a picture older than its period and a tick's phase is a stall (counted once
    // per held picture). Ticks that come late are the loop's lateness, not the clip's.
    const SlotMedia* watched = nullptr;
    int watchedPictures = 0;
    double pictureSince = 0;
    bool holding = false;
    int stalls = 0;
    constexpr double kPeriod = 1.0 / 30;  // the clips' rate
    s.r->setCompositeConsumer("probe", [&](const GpuRenderTarget&, int) {
        const double now = appClock().monotonic();
        const double previous = composedAt.empty() ? now : composedAt.back();
        composedAt.push_back(now);
        if (watched) {
            if (watched->framesDelivered != watchedPictures) {
                watchedPictures = watched->framesDelivered;
                pictureSince = now;
                holding = false;
            } else if (!holding && now - previous < 1.5 * kFrame && now - pictureSince > kPeriod + kFrame + 0.002) {
                holding = true;
                ++stalls;
            }
        }
        if (!takenAt || shownAt) return;
        if (s.showsFully(showing, now)) {
            shownAt = now;
            shownTick = s.r->framesComposed();
        }
    });
    int n = 0;
    double frames = 0, ticks = 0, worstTicks = 0, ticksAtReveal = 0;
    std::vector<double> probe, open, preroll, upload, reveal;
    uint64_t late = 0;
    for (auto _ : state) {
        const auto& item = s.items[n++ % 2 ? "b" : "a"];
        if (prepared) {
            s.r->prepare(LayerId::media, item.id, MediaKind::video, std::nullopt, std::nullopt);
            s.runUntil([&] { return host->prepared() != nullptr; });
        }
        takenAt.reset();
        shownAt.reset();
        stages.take();
        auto cue = s.store.trigger(item, {.transitionType = TransitionType::cut, .durationMs = 0});
        showing = cue.cueId;
        takenAt = appClock().monotonic();
        takenTick = s.r->framesComposed();
        s.runUntil([&] { return shownAt.has_value() && s.onAir(LayerId::media, cue.cueId); });
        frames += (*shownAt - *takenAt) / kFrame;
        const double t = double(shownTick - takenTick);
        ticks += t;
        worstTicks = std::max(worstTicks, t);
        state.SetIterationTime(*shownAt - *takenAt);
        if (prepared) continue;

        state.PauseTiming();
        const auto take = stages.last().value();
        const double t0 = *takenAt;
        auto ms = [&](std::optional<double> at) { return at ? (*at - t0) * 1000 : -1.0; };
        probe.push_back(ms(take.probed));
        open.push_back(take.openMs);
        preroll.push_back(take.prerollMs);
        upload.push_back(take.loaded && take.prerolled ? (*take.loaded - *take.prerolled) * 1000 : -1);
        reveal.push_back(ms(take.revealed));
        if (take.revealed)
            ticksAtReveal += double(std::count_if(composedAt.begin(), composedAt.end(),
                                                  [&](double c) { return c > t0 && c <= *take.revealed; }));
        // On air: half a second of ticks, each checked in the consumer below.
        watched = host->slot(host->activeIndex()).media.get();
        const uint64_t dropped = watched->player->framesDropped();
        watchedPictures = watched->framesDelivered;
        pictureSince = appClock().monotonic();
        holding = false;
        const double until = pictureSince + 0.5;
        s.runUntil([&] { return appClock().monotonic() >= until; });
        auto& media = *watched;
        watched = nullptr;
        late += media.player->framesDropped() - dropped;
        state.ResumeTiming();
    }
    state.counters["frames60"] = benchmark::Counter(frames / double(std::max(n, 1)));
    state.counters["ticks"] = benchmark::Counter(ticks / double(std::max(n, 1)));
    state.counters["worst_ticks"] = benchmark::Counter(worstTicks);
    // Frames the compositor skipped because the GPU was still reading every buffer: explains outliers.
    state.counters["uploads_skipped"] = double(s.r->compositor().uploadsSkipped());
    if (prepared) return;
    state.counters["probe_ms"] = bench::median(probe);
    state.counters["open_ms"] = bench::median(open);
    state.counters["preroll_ms"] = bench::median(preroll);
    state.counters["upload_ms"] = bench::median(upload);
    state.counters["reveal_ms"] = bench::median(reveal);
    state.counters["ticks_at_reveal"] = ticksAtReveal / double(std::max(n, 1));
    state.counters["stalls"] = double(stalls);
    state.counters["late_frames"] = double(late);
}

void BM_TakeLatencyPrepared1080p(benchmark::State& state) { takeLatency(state, true, 1920, 1080); }
void BM_TakeLatencyCold1080p(benchmark::State& state) { takeLatency(state, false, 1920, 1080); }
void BM_TakeLatencyPrepared360p(benchmark::State& state) { takeLatency(state, true, 640, 360); }
void BM_TakeLatencyCold360p(benchmark::State& state) { takeLatency(state, false, 640, 360); }
BENCHMARK(BM_TakeLatencyPrepared1080p)->UseManualTime()->Iterations(12)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TakeLatencyCold1080p)->UseManualTime()->Iterations(12)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TakeLatencyPrepared360p)->UseManualTime()->Iterations(12)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TakeLatencyCold360p)->UseManualTime()->Iterations(12)->Unit(benchmark::kMillisecond);

// One composed frame with three playing 1080p layers: frame pulls, YUV uploads, the composition and the
// consumers' hand-off. The budget is one 60 fps interval.
void BM_TickThreeLayers1080p(benchmark::State& state) {
    Stage s(false);
    std::vector<std::pair<LayerId, std::string>> cues;
    for (auto [layer, id] : {std::pair{LayerId::background, "a"}, {LayerId::media, "b"}, {LayerId::overlay, "c"}})
        cues.emplace_back(layer, s.store.trigger(s.items[id], {.layer = layer, .loop = true,
                                                               .transitionType = TransitionType::cut})
                                     .cueId);
    // The takes need ticks to see their pictures arrive; once on air only the measured ticks run, or the
    // pacing ticks would compose first and leave the measured ones nothing to do.
    bool pacing = true;
    std::function<void()> pace = [&] {
        if (!pacing) return;
        s.r->tick(appClock().monotonic());
        s.q.postAfter(kFrame, pace);
    };
    s.q.post(pace);
    s.runUntil([&] {
        for (auto& [layer, cue] : cues)
            if (!s.onAir(layer, cue)) return false;
        return true;
    });
    pacing = false;
    double worst = 0;
    for (auto _ : state) {
        double spent = 0;
        s.q.postAfter(kFrame, [&] {
            const auto t0 = std::chrono::steady_clock::now();
            s.r->tick(appClock().monotonic());
            spent = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
            s.q.quit();
        });
        s.q.run();
        worst = std::max(worst, spent);
        state.SetIterationTime(spent);
    }
    state.counters["worst_ms"] = worst * 1000;
    state.counters["budget_ms"] = kFrame * 1000;
    state.counters["composed"] = double(s.r->framesComposed());
    // Video frames not shown because every plane set was still being read by the GPU.
    state.counters["uploads_skipped"] = double(s.r->compositor().uploadsSkipped());
    // Ticks that composed nothing because the GPU was still on the frame before the last.
    state.counters["frames_dropped"] = double(s.r->compositor().framesDropped());
}
BENCHMARK(BM_TickThreeLayers1080p)->UseManualTime()->Iterations(240)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
