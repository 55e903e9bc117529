// Heavy codecs through the player: ProRes 422 HQ 1080p30, 10-bit HEVC 2160p30 and H.264 2160p60 (and, for
// the headroom only, H.264 1080p60 as the everyday clip), each with a tone (clips made with the ffmpeg CLI
// on first use, each longer than the distance between its key pictures).
// - BM_DecodeHeadroom: frames decoded and delivered as fast as the player goes (the virtual clock standing
//   still while each decoded picture is taken at once), over the clip's own rate: the real-time headroom
//   (goal >= 1.5 on a quiet machine); `ffmpeg -f null -` on the same file beside it. Clips of 4 s with a key
//   picture every second.
// - BM_PictureToSoundUnderLoad: the clip plays in real time, looping, for OMBRY_BENCH_SECONDS (default 20)
//   with OMBRY_BENCH_BUSY (default 8) busy loops; at every 60th of a second the picture on show is compared
//   with the playhead (which the sound follows), both counted on across the loop's passes: the largest
//   offset (goal < 100 ms) and the longest time one picture stayed while the playhead ran. Key pictures
//   every 1, 4 and 10 s (the second argument), the clip 2 s longer than that.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "BenchLoad.hpp"
#include "BenchStats.hpp"
#include "Platform/Clock.hpp"
#include "Platform/MainQueue.hpp"
#include "Platform/Media/MediaPlayer.hpp"

using namespace ombry;
using namespace ombry::media;
using ombry::bench::envInt;

namespace {

struct Clip {
    const char* name;
    const char* size;
    int fps;
    const char* codec;
};
const Clip kClips[] = {
    {"prores-hq-1080p30.mov", "1920x1080", 30, "-c:v prores_ks -profile:v 3 -pix_fmt yuv422p10le"},
    {"hevc10-2160p30.mp4", "3840x2160", 30, "-c:v libx265 -preset ultrafast -pix_fmt yuv420p10le -x265-params log-level=error:scenecut=0"},
    {"h264-2160p60.mp4", "3840x2160", 60, "-c:v libx264 -preset veryfast -pix_fmt yuv420p"},
    {"h264-1080p60.mp4", "1920x1080", 60, "-c:v libx264 -preset veryfast -pix_fmt yuv420p"},  // headroom only
};

// The clip with a key picture every `gop` seconds and nowhere else, `seconds` long.
std::filesystem::path make(const Clip& c, int gop, int seconds) {
    const auto dir = std::filesystem::temp_directory_path() / "ombry-bench";
    std::filesystem::create_directories(dir);
    const std::string stem(c.name);
    const auto dot = stem.rfind('.');
    const auto out = dir / (stem.substr(0, dot) + "-gop" + std::to_string(gop) + "-" + std::to_string(seconds) + "s" + stem.substr(dot));
    const std::string g = std::to_string(gop * c.fps), d = std::to_string(seconds);
    if (!std::filesystem::exists(out))
        std::system((std::string("ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc2=s=") + c.size + ":r=" +
                     std::to_string(c.fps) + ":d=" + d + " -f lavfi -i sine=f=440:r=48000:d=" + d + " " + c.codec + " -g " + g +
                     " -keyint_min " + g + " -sc_threshold 0 -c:a aac -shortest '" + out.string() + "'")
                        .c_str());
    return out;
}

bool prerolled(ManualQueue& q, MediaPlayer& p) {
    if (!q.waitUntil([&] { return p.readiness() != Readiness::unknown; }, 30)) return false;
    bool ready = false;
    p.preroll([&](bool) { ready = true; });
    return q.waitUntil([&] { return ready; }, 30);
}

void BM_DecodeHeadroom(benchmark::State& state) {
    const Clip& clip = kClips[state.range(0)];
    const auto path = make(clip, 1, 4);
    state.SetLabel(clip.name);
    for (auto _ : state) {
        ManualQueue q;
        ScopedMainQueue scope(q);
        auto out = AudioOutput::createNull(false);
        MediaPlayer p(MediaAsset::open(path), {.output = out});
        if (!prerolled(q, p)) return state.SkipWithError("no preroll");
        p.play();
        // The clock stands still while every decoded picture is taken at once: no picture is ever late, so
        // the player's catching up skips none, and the decoder runs as fast as it can.
        const auto t0 = std::chrono::steady_clock::now();
        const uint64_t before = p.framesDecoded();  // the preroll's
        const uint64_t total = uint64_t(clip.fps) * 4 - 2;
        q.waitUntil([&] {
            p.latestFrame(appClock().monotonic() + 3600);
            return p.framesDecoded() >= total;
        }, 60);
        const double frames = double(p.framesDecoded() - before);
        const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        state.counters["player_fps"] = frames / secs;
        state.counters["headroom_x"] = frames / secs / clip.fps;
        const auto f0 = std::chrono::steady_clock::now();
        std::system(("ffmpeg -nostdin -loglevel error -i '" + path.string() + "' -an -f null -").c_str());
        const double fsecs = std::chrono::duration<double>(std::chrono::steady_clock::now() - f0).count();
        state.counters["ffmpeg_headroom_x"] = clip.fps * 4 / fsecs / clip.fps;
    }
}
BENCHMARK(BM_DecodeHeadroom)->DenseRange(0, 3)->Iterations(1)->Unit(benchmark::kSecond);

void BM_PictureToSoundUnderLoad(benchmark::State& state) {
    const Clip& clip = kClips[state.range(0)];
    const int gop = int(state.range(1));
    const auto path = make(clip, gop, gop + 2);
    const int seconds = envInt("OMBRY_BENCH_SECONDS", 20);
    const int busy = envInt("OMBRY_BENCH_BUSY", 8);
    state.SetLabel(std::string(clip.name) + ", key pictures every " + std::to_string(gop) + " s");
    for (auto _ : state) {
        ManualQueue q;
        ScopedMainQueue scope(q);
        setAppClock(nullptr);  // real time: the decoder races the clock
        auto out = AudioOutput::createNull(true);
        MediaPlayer p(MediaAsset::open(path), {.output = out});
        if (!prerolled(q, p)) return state.SkipWithError("no preroll");
        p.setActionAtEnd(ActionAtEnd::loop);
        bench::BusyLoops loops(busy);
        p.play();
        const double len = p.endTime() > 0 ? p.endTime() : double(gop + 2);
        double worstOffset = 0, worstStill = 0, passes = 0, lastPlayhead = 0;
        uint64_t lastSerial = 0;
        double lastChange = appClock().monotonic();
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        while (std::chrono::steady_clock::now() < end) {
            q.waitUntil([] { return false; }, 1.0 / 60);
            const double now = appClock().monotonic();
            const auto f = p.latestFrame(now);
            if (!f) continue;
            // The playhead against the picture on show, both counted on across passes (a picture's time
            // runs on with the passes; the playhead goes back at each loop).
            const double playhead = p.currentTime();
            if (playhead < lastPlayhead - len / 2) passes += 1;
            lastPlayhead = playhead;
            worstOffset = std::max(worstOffset, std::abs(playhead + passes * len - f->time));
            if (f->serial != lastSerial) {
                lastSerial = f->serial;
                lastChange = now;
            }
            worstStill = std::max(worstStill, now - lastChange);
        }
        loops.stop();
        state.counters["worst_offset_ms"] = worstOffset * 1000;
        state.counters["longest_still_ms"] = worstStill * 1000;
        state.counters["dropped"] = double(p.framesDropped());
        state.counters["decoded"] = double(p.framesDecoded());
        state.counters["busy_loops"] = busy;
    }
}
BENCHMARK(BM_PictureToSoundUnderLoad)
    ->ArgsProduct({{0, 1, 2}, {1, 4, 10}})
    ->ArgNames({"clip", "gop"})
    ->Iterations(1)
    ->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
