// The program sound with every core busy: a looping 1080p30 clip with a 440 Hz tone plays through the
// monitor output into a private PulseAudio null sink for OMBRY_BENCH_SECONDS (default 120) while eight
// busy loops (OMBRY_BENCH_BUSY) load the machine; the sink's monitor is recorded and every stretch of
// silence over 20 ms inside the tone is a hole (goal: none). With OMBRY_BENCH_NO_REALTIME=1 the process
// gives up CAP_SYS_NICE first, as a desktop user without a real-time grant runs it.
#include <benchmark/benchmark.h>
#include <linux/capability.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <thread>
#include <vector>

#include "PulseServer.hpp"
#include "BenchLoad.hpp"
#include "BenchStats.hpp"
#include "Platform/Clock.hpp"
#include "Platform/MainQueue.hpp"
#include "Platform/Media/MediaPlayer.hpp"

using namespace ombry;
using namespace ombry::media;
using ombry::bench::envInt;

namespace {

std::filesystem::path toneClip() {
    const auto dir = std::filesystem::temp_directory_path() / "ombry-bench";
    std::filesystem::create_directories(dir);
    const auto out = dir / "sound-load-1080p30.mp4";
    if (!std::filesystem::exists(out))
        std::system(("ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc2=s=1920x1080:r=30:d=20 -f lavfi -i "
                     "sine=f=440:r=48000:d=20 -c:v libx264 -preset veryfast -pix_fmt yuv420p -c:a aac -shortest '" +
                     out.string() + "'")
                        .c_str());
    return out;
}

// Reads the sink's monitor through parec and measures the silent stretches once the tone has begun.
class HoleCounter {
public:
    HoleCounter(const test::PulseServer& server, const std::string& sink)
        : reader_(server.address(), sink + ".monitor", [this](float sample) { hear(sample); }) {}
    void stop() { reader_.stop(); }
    int holes() const { return holes_; }
    double longestMs() const { return longest_ * 1000.0 / 48000; }
    bool heard() const { return started_; }

private:
    void hear(float sample) {
        const bool silent = std::abs(sample) < 1e-4f;
        if (!started_) {
            started_ = !silent;
            return;
        }
        if (silent) {
            ++run_;
            return;
        }
        if (run_ > 960) {  // 20 ms
            ++holes_;
            longest_ = std::max(longest_, run_);
        }
        run_ = 0;
    }
    bool started_ = false;
    long run_ = 0, longest_ = 0;
    int holes_ = 0;
    bench::MonitorReader reader_;  // last: its thread starts once the counts above are set
};

void BM_ProgramSoundUnderLoad(benchmark::State& state) {
    const int seconds = envInt("OMBRY_BENCH_SECONDS", 120);
    const int busy = envInt("OMBRY_BENCH_BUSY", 8);
    const auto clip = toneClip();
    for (auto _ : state) {
        test::PulseServer server;
        if (!server.ok()) {
            state.SkipWithError(server.why().c_str());
            return;
        }
        setenv("PULSE_SERVER", server.address().c_str(), 1);
        ManualQueue q;
        ScopedMainQueue scope(q);
        setAppClock(nullptr);  // real sound runs on the real clock
        auto out = AudioOutput::create(std::string(test::PulseServer::sinkName));
        if (!out->isLive()) {
            state.SkipWithError("no live output");
            return;
        }
        HoleCounter counter(server, test::PulseServer::sinkName);
        {
            MediaPlayer p(MediaAsset::open(clip), {.output = out});
            q.waitUntil([&] { return p.readiness() != Readiness::unknown; }, 30);
            bool prerolled = false;
            p.preroll([&](bool) { prerolled = true; });
            q.waitUntil([&] { return prerolled; }, 30);
            p.setActionAtEnd(ActionAtEnd::loop);
            bench::BusyLoops loops(busy);
            p.play();
            // The frame loop: the newest picture every 60th of a second, and the main queue's work.
            const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
            while (std::chrono::steady_clock::now() < end) {
                p.latestFrame(appClock().monotonic());
                q.waitUntil([] { return false; }, 1.0 / 60);
            }
            loops.stop();
            state.counters["dropped_frames"] = double(p.framesDropped());
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        counter.stop();
        state.counters["holes_over_20ms"] = counter.holes();
        state.counters["longest_hole_ms"] = counter.longestMs();
        state.counters["tone_heard"] = counter.heard() ? 1 : 0;
        state.counters["underruns"] = double(out->underruns());
        state.counters["buffer_ms"] = out->bufferSeconds() * 1000;
        state.counters["seconds"] = seconds;
        state.counters["busy_loops"] = busy;
        unsetenv("PULSE_SERVER");
    }
}
BENCHMARK(BM_ProgramSoundUnderLoad)->Iterations(1)->Unit(benchmark::kSecond);

// Capabilities are per thread and inherited by the threads a thread makes: dropping CAP_SYS_NICE here,
// before any other thread exists, leaves the whole process without real-time or raised priorities.
void dropSysNice() {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2] = {};
    if (syscall(SYS_capget, &header, data) != 0) return;
    data[0].effective &= ~(1u << CAP_SYS_NICE);
    data[0].permitted &= ~(1u << CAP_SYS_NICE);
    data[0].inheritable &= ~(1u << CAP_SYS_NICE);
    syscall(SYS_capset, &header, data);
}

}  // namespace

int main(int argc, char** argv) {
    if (envInt("OMBRY_BENCH_NO_REALTIME", 0)) dropSysNice();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
