// Media intake: content hashing beside the openssl CLI, probing and thumbnailing a mixed batch under the
// probe gate, adding a folder of 1000 stills while timing every main-thread task, and learning a large AVIF's
// size.
#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>

#include "Engine/Intake/ContentHash.hpp"
#include "Engine/Intake/Intake.hpp"
#include "Engine/Library/Library.hpp"
#include "Engine/Library/Store.hpp"
#include "Platform/MainQueue.hpp"
#include "Platform/Media/StillDecoder.hpp"

using namespace ombry;
namespace fs = std::filesystem;
using Steady = std::chrono::steady_clock;

namespace {

// Each run gets its own folder under the temp directory, told apart by the process id so two runs
// at once never share files. The first call creates it and points XDG_DATA_HOME into it; calls
// after that only return the same path.
const fs::path& benchFolder() {
    // Never destroyed: the clean-up at exit still needs it.
    static const fs::path* p = [] {
        auto* dir = new fs::path(fs::temp_directory_path() / ("ombry-bench-intake-" + std::to_string(::getpid())));
        fs::create_directories(*dir);
        // The support folder (thumbnails, media) of this run, not the user's.
        ::setenv("XDG_DATA_HOME", (*dir / "data").c_str(), 1);
        return dir;
    }();
    return *p;
}

// The destructor of this global runs at program exit and removes the whole run folder, generated
// sources included, so the fs::exists checks below only save work within one run. The error_code
// overload keeps a failed removal from throwing during exit.
struct Cleanup {
    ~Cleanup() {
        std::error_code ec;
        fs::remove_all(benchFolder(), ec);
    }
} cleanup;

// Seconds, as a double, from `since` to now on the steady clock.
double elapsed(Steady::time_point since) { return std::chrono::duration<double>(Steady::now() - since).count(); }

// Builds exactly 1 GiB as 1024 blocks of 1 MiB. The fixed seed 7 makes the bytes the same on every
// run, and an existing file is reused as it is.
fs::path gibFile() {
    const fs::path file = benchFolder() / "one.gib";
    if (fs::exists(file)) return file;
    std::vector<char> block(1 << 20);
    std::mt19937 rng(7);
    for (auto& c : block) c = char(rng());
    std::ofstream out(file, std::ios::binary);
    for (int i = 0; i < 1024; ++i) {
        block[0] = char(i);  // no two blocks alike
        out.write(block.data(), std::streamsize(block.size()));
    }
    return file;
}

// SHA-256 of 1 GiB from the page cache, and the openssl CLI on the same file in the same run.
void BM_HashOneGiB(benchmark::State& state) {
    const fs::path file = gibFile();
    ContentHash::sha256(file);  // warm the cache
    // Seconds summed over all iterations, one sum for each side; the rates below are computed from
    // these sums, not from the framework's own timing.
    double ours = 0, theirs = 0;
    for (auto _ : state) {
        auto t0 = Steady::now();
        benchmark::DoNotOptimize(ContentHash::sha256(file));
        ours += elapsed(t0);
        // The openssl run is kept out of the framework's timed span and measured only by its own
        // clock into `theirs`.
        state.PauseTiming();
        t0 = Steady::now();
        const std::string cmd = "openssl dgst -sha256 '" + file.string() + "' > /dev/null";
        if (std::system(cmd.c_str()) != 0) state.SkipWithError("openssl failed");
        theirs += elapsed(t0);
        state.ResumeTiming();
    }
    // Each iteration hashes one GiB, so the iteration count is the GiB count: 3 iterations taking
    // 1.5 s in all give 2 GiB/s. A ratio above 1 means the openssl side took longer.
    const double gib = double(state.iterations());
    state.counters["ours_GiB_per_s"] = gib / ours;
    state.counters["openssl_GiB_per_s"] = gib / theirs;
    state.counters["ratio"] = theirs / ours;
}
BENCHMARK(BM_HashOneGiB)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// Generated sources are cached under "sources"; an empty path comes back when ffmpeg exits
// non-zero.
fs::path generate(const std::string& name, const std::string& args) {
    const fs::path out = benchFolder() / "sources" / name;
    if (fs::exists(out)) return out;
    fs::create_directories(out.parent_path());
    const std::string cmd = "ffmpeg -nostdin -hide_banner -loglevel error -y " + args + " '" + out.string() + "'";
    if (std::system(cmd.c_str()) != 0) return {};
    return out;
}

// Clips, stills and sounds of the kinds a show holds, 200 files in all (copies under their own names).
std::vector<fs::path> mixedBatch() {
    // A 1000x1000 picture that song.mp3 carries as its attached cover.
    const fs::path cover = generate("cover.png", "-f lavfi -i testsrc2=s=1000x1000 -frames:v 1");
    const std::vector<fs::path> sources = {
        generate("hd.mp4", "-f lavfi -i testsrc2=s=1920x1080:r=30:d=3 -c:v libx264 -preset veryfast -pix_fmt yuv420p"),
        generate("sd.webm", "-f lavfi -i testsrc2=s=640x360:r=25:d=3 -c:v libvpx-vp9 -deadline realtime"),
        generate("photo.jpg", "-f lavfi -i testsrc2=s=4000x3000 -frames:v 1 -q:v 3"),
        generate("slide.png", "-f lavfi -i testsrc2=s=1920x1080 -frames:v 1"),
        generate("song.mp3", "-f lavfi -i sine=d=3 -i '" + cover.string() +
                                 "' -map 0 -map 1 -c:a libmp3lame -c:v png -disposition:v attached_pic -id3v2_version 3"),
        generate("voice.wav", "-f lavfi -i sine=d=3 -c:a pcm_s24le"),
    };
    std::vector<fs::path> batch;
    const fs::path dir = benchFolder() / "batch";
    fs::create_directories(dir);
    // The 200 files cycle over the six sources by i % 6, so the first two sources get 34 copies
    // and the other four 33. Hard links cost no extra disk, and each name keeps its source's
    // extension.
    for (int i = 0; i < 200; ++i) {
        const fs::path& src = sources[size_t(i) % sources.size()];
        const fs::path copy = dir / (std::to_string(i) + src.extension().string());
        if (!fs::exists(copy)) fs::create_hard_link(src, copy);
        batch.push_back(copy);
    }
    return batch;
}

void BM_ProbeAndThumbnail200Mixed(benchmark::State& state) {
    const auto batch = mixedBatch();
    ManualQueue q;
    ScopedMainQueue scope(q);
    // hardware_concurrency() may return 0 when unknown; the clamp turns that into 1 and caps the
    // limit at 6.
    const int limit = std::clamp<int>(int(std::thread::hardware_concurrency()), 1, 6);
    double total = 0;
    for (auto _ : state) {
        // Building the library, intake and path list is kept out of the timed span.
        state.PauseTiming();
        Library library;
        MediaRegistry registry;
        MediaTombstones tombstones;
        Intake intake(library, registry, tombstones, {limit, {}, {}, {}});
        std::vector<std::string> paths;
        for (const auto& p : batch) paths.push_back(p.string());
        state.ResumeTiming();
        const auto t0 = Steady::now();
        intake.addMedia(paths, std::nullopt, false, false);
        // Done only when no probe is in flight and the probe gate has nothing active, waiting at
        // most 600 s.
        q.waitUntil([&] { return intake.probesInFlight() == 0 && intake.probeGate().active() == 0; }, 600);
        total += elapsed(t0);
        state.PauseTiming();
        std::size_t thumbs = 0;
        // Media with a thumbAt value are counted as thumbnailed; fewer than 150 of the 200 ends
        // the benchmark with an error.
        for (const auto& m : library.media()) thumbs += m.thumbAt ? 1 : 0;
        if (thumbs < 150) state.SkipWithError("thumbnails missing");
        state.ResumeTiming();
    }
    state.counters["files_per_s"] = 200.0 * double(state.iterations()) / total;
    state.counters["gate_limit"] = limit;
}
BENCHMARK(BM_ProbeAndThumbnail200Mixed)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

// The main queue with every task timed: the longest one is how long the window would freeze.
class TimedQueue final : public MainQueue {
public:
    explicit TimedQueue(ManualQueue& inner) : inner_(inner) {}
    void post(Task fn) override { inner_.post(timed(std::move(fn))); }
    TaskHandle postAfter(double s, Task fn) override { return inner_.postAfter(s, timed(std::move(fn))); }
    TaskHandle postAfterBoot(double s, Task fn) override { return inner_.postAfterBoot(s, timed(std::move(fn))); }
    double now() const override { return inner_.now(); }
    bool isMainThread() const override { return inner_.isMainThread(); }
    // The longest single task in seconds, kept across tasks until the caller resets it.
    double longest = 0;

private:
    // The wrapper times only the call of the task itself, not any wait in the queue.
    Task timed(Task fn) {
        return [this, fn = std::move(fn)] {
            const auto t0 = Steady::now();
            fn();
            longest = std::max(longest, elapsed(t0));
        };
    }
    ManualQueue& inner_;
};

void BM_AddFolderOf1000Stills(benchmark::State& state) {
    const fs::path still = generate("still.png", "-f lavfi -i testsrc2=s=1280x720 -frames:v 1");
    const fs::path folder = benchFolder() / "stills";
    fs::create_directories(folder);
    for (int i = 0; i < 1000; ++i) {
        const fs::path p = folder / ("still " + std::to_string(i) + ".png");
        if (!fs::exists(p)) fs::create_hard_link(still, p);
    }
    ManualQueue q;
    // The manual queue is installed first and the timing wrapper over it second; the wrapper
    // forwards now() to that same queue.
    ScopedMainQueue clock(q);
    TimedQueue timed(q);
    ScopedMainQueue scope(static_cast<MainQueue&>(timed));
    double addCall = 0, longest = 0, all = 0;
    for (auto _ : state) {
        Library library;
        library.adopt(ProjectDoc::make("Bench"), benchFolder() / "Bench.ombry", false);  // writes happen for real
        MediaRegistry registry;
        MediaTombstones tombstones;
        Intake intake(library, registry, tombstones, {std::clamp<int>(int(std::thread::hardware_concurrency()), 1, 6), {}, {}, {}});
        // Reset so each iteration's task maximum is its own; the maximum across iterations is kept
        // in `longest`.
        timed.longest = 0;
        const auto t0 = Steady::now();
        const auto added = intake.addMedia({folder.string()}, std::nullopt, true, true);
        // How long the addMedia call itself blocked, apart from the probing that follows it.
        addCall = std::max(addCall, elapsed(t0));
        q.waitUntil([&] { return intake.probesInFlight() == 0 && intake.probeGate().active() == 0; }, 600);
        q.advance(Library::coalesceSeconds + 0.1);  // the coalesced write of the probe results
        all += elapsed(t0);
        longest = std::max(longest, timed.longest);
        // Every one of the 1000 linked stills must come back from addMedia.
        if (added.size() != 1000) state.SkipWithError("not all stills were added");
    }
    state.counters["addMedia_ms"] = addCall * 1000;
    state.counters["longest_other_main_task_ms"] = longest * 1000;
    state.counters["stills_per_s"] = 1000.0 * double(state.iterations()) / all;
}
BENCHMARK(BM_AddFolderOf1000Stills)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

// An 8192 x 4320 AVIF: its size as a numbered run's frame is learned from its boxes; beside it, by decoding the
// picture, as the size was learned before.
fs::path largeAvif() {
    // The whole process exits if the picture cannot be made, since both AVIF benchmarks read this
    // file.
    const fs::path file = benchFolder() / "wide.avif";
    if (!fs::exists(file) &&
        std::system(("ffmpeg -nostdin -loglevel error -y -f lavfi -i color=c=0x204080:s=8192x4320 -frames:v 1 "
                     "-c:v libaom-av1 -still-picture 1 -cpu-used 8 '" + file.string() + "'").c_str()) != 0)
        std::exit(1);
    return file;
}
// ru_maxrss is a peak in kilobytes on Linux, so dividing by 1024 gives MiB.
double peakMiB() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_maxrss) / 1024;
}
void avifSize(benchmark::State& state, bool decode) {
    const std::string file = largeAvif().string();
    // Because the figure is a peak, growth shows only where this benchmark goes above every peak
    // reached before it in the process.
    const double before = peakMiB();
    for (auto _ : state) {
        if (decode) {
            const auto r = media::decodeStill(file);
            benchmark::DoNotOptimize(r);
        } else {
            const auto size = media::stillPixelSize(file);
            // Read only from the file's boxes; any width other than 8192 counts as a failure.
            if (!size || size->width != 8192) state.SkipWithError("no size");
        }
    }
    state.counters["peak_growth_MiB"] = peakMiB() - before;
}
void BM_AvifSizeFromItsBoxes(benchmark::State& state) { avifSize(state, false); }
void BM_AvifSizeByDecoding(benchmark::State& state) { avifSize(state, true); }
// Boxes first: the peak the decoding reaches would hide theirs.
BENCHMARK(BM_AvifSizeFromItsBoxes)->Unit(benchmark::kMillisecond)->Iterations(20)->UseRealTime();
// Only 3 iterations, against 20 for the box read.
BENCHMARK(BM_AvifSizeByDecoding)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace

// The generated main runs the benchmarks; the Cleanup destructor runs after it returns.
BENCHMARK_MAIN();
