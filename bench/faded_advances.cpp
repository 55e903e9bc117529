// The program sound at faded advances on end, in the installed application: a looping playlist of five 5 s
// clips, each with its own tone, advancing on end with a fade (the application's 0.6 s crossfade), taken
// once over the remote control and left to advance for OMBRY_BENCH_SECONDS (default 60) while
// OMBRY_BENCH_BUSY busy loops (default 0) load the machine. The sink's monitor of a private PulseAudio
// server is recorded with parec; at every advance the outgoing tone's fall is measured (from half its level
// to under 5 %, in 40 ms windows every 10 ms: a fade takes hundreds of ms, a dead stop one window), its
// level 100 ms before that and in its last 40 ms (before it fell under 1 %), and the longest silence (under
// 1e-3) within a second of its end.
// OMBRY_BENCH_TREE runs another installed tree (a build before a change) instead of this build's.
// OMBRY_BENCH_CASE chooses what ends the sound: "advances" (the default), "short-sound" (the same advances
// with clips whose sound track ends 0.2 s before their pictures: levels are at the sound's end), or "clears"
// (the clips taken one at a time, not in a playlist, and cleared at their end in turn by their end action
// and by the remote's clear sent 0.3 s after their fade should have begun).
//
//     build/bench/bench_faded_advances
#include <benchmark/benchmark.h>
#include <signal.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>

#include "Audio/PulseServer.hpp"
#include "BenchLoad.hpp"
#include "BenchStats.hpp"
#include "Engine/Library/ProjectDoc.hpp"
#include "Engine/Library/Store.hpp"
#include "InstalledApp.hpp"
#include "XvfbServer.hpp"
#include "support/Processes.hpp"
#include "support/TestEnv.hpp"

namespace fs = std::filesystem;
using Json = nlohmann::json;
using namespace ombry;
using ombry::bench::envInt;

namespace {

constexpr int kRate = 48000;
constexpr size_t kWindow = 1920;  // 40 ms
constexpr size_t kHop = 480;      // 10 ms
constexpr int kTones[] = {300, 420, 540, 660, 780};

// A loopback port nothing listens on now.
int freePort() {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t n = sizeof a;
    int port = 0;
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), n) == 0 && getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n) == 0)
        port = ntohs(a.sin_port);
    close(fd);
    return port;
}

std::string clipId(int k) { return "FADE0000-0000-4000-8000-00000000000" + std::to_string(k); }

// The sink's monitor, left channel, as parec hands it over.
class Recorder {
public:
    Recorder(const test::PulseServer& server)
        : reader_(server.address(), std::string(test::PulseServer::sinkName) + ".monitor",
                  [this](float sample) { heard_.push_back(sample); }) {}
    const std::vector<float>& stop() {
        reader_.stop();
        return heard_;
    }

private:
    std::vector<float> heard_;
    bench::MonitorReader reader_;
};

// The level of a tone in 40 ms Hann windows, one every 10 ms.
std::vector<double> toneLevels(const std::vector<float>& heard, double hz) {
    std::vector<double> window(kWindow);
    double weight = 0;
    for (size_t k = 0; k < kWindow; ++k) weight += window[k] = 0.5 - 0.5 * std::cos(2 * M_PI * double(k) / double(kWindow - 1));
    std::vector<double> levels;
    for (size_t at = 0; at + kWindow <= heard.size(); at += kHop) {
        double re = 0, im = 0;
        for (size_t k = 0; k < kWindow; ++k) {
            const double phase = 2 * M_PI * hz * double(at + k) / kRate;
            re += window[k] * heard[at + k] * std::cos(phase);
            im += window[k] * heard[at + k] * std::sin(phase);
        }
        levels.push_back(2 * std::hypot(re, im) / weight);
    }
    return levels;
}

struct Advance {
    int tone = 0;            // Hz
    double atSeconds = 0;    // where the outgoing tone fell under 5 %
    double fallMs = 0;       // from its last window over half its level to its first under 5 %
    double before100 = 0;    // its level 100 ms before that, of its steady level
    double last40 = 0;       // its level in the 40 ms before it fell under 1 %
    double silenceMs = 0;    // the longest silence within a second of it
};

std::vector<Advance> advancesIn(const std::vector<float>& heard) {
    std::vector<Advance> out;
    for (int hz : kTones) {
        const auto levels = toneLevels(heard, hz);
        if (levels.empty()) continue;
        const double top = *std::max_element(levels.begin(), levels.end());
        if (top < 0.01) continue;
        // Each stretch of the tone at full level, then its end.
        for (size_t w = 0; w < levels.size();) {
            if (levels[w] < 0.8 * top) {
                ++w;
                continue;
            }
            size_t end = w;
            while (end < levels.size() && levels[end] >= 0.05 * top) ++end;
            if (end + 100 >= levels.size()) break;  // still playing when the recording stopped
            size_t half = end;
            while (half > w && levels[half - 1] < 0.5 * top) --half;
            Advance a;
            a.tone = hz;
            a.atSeconds = double(end * kHop) / kRate;
            a.fallMs = double(end - half + 1) * 10;
            a.before100 = end >= 10 ? levels[end - 10] / top : 1;
            size_t stop = end;
            while (stop < levels.size() && levels[stop] >= 0.01 * top) ++stop;
            a.last40 = stop >= 4 ? levels[stop - 4] / top : 1;
            const size_t from = end * kHop > size_t(kRate) ? end * kHop - kRate : 0;
            const size_t to = std::min(heard.size(), end * kHop + kRate);
            size_t run = 0, longest = 0;
            for (size_t i = from; i < to; ++i) {
                run = std::abs(heard[i]) < 1e-3f ? run + 1 : 0;
                longest = std::max(longest, run);
            }
            a.silenceMs = double(longest) * 1000 / kRate;
            out.push_back(a);
            w = end;
        }
    }
    std::sort(out.begin(), out.end(), [](const Advance& a, const Advance& b) { return a.atSeconds < b.atSeconds; });
    return out;
}

void BM_FadedAdvancesOnEnd(benchmark::State& state) {
    const int seconds = envInt("OMBRY_BENCH_SECONDS", 60);
    const int busy = envInt("OMBRY_BENCH_BUSY", 0);
    const char* tree = std::getenv("OMBRY_BENCH_TREE");
    const std::string benchCase = std::getenv("OMBRY_BENCH_CASE") ? std::getenv("OMBRY_BENCH_CASE") : "advances";
    const bool clears = benchCase == "clears", shortSound = benchCase == "short-sound";
    if (!clears && !shortSound && benchCase != "advances") return state.SkipWithError("unknown OMBRY_BENCH_CASE");
    test::XvfbServer xvfb;
    if (!xvfb.running()) return state.SkipWithError(xvfb.error().c_str());
    test::PulseServer pulse;
    if (!pulse.ok()) return state.SkipWithError(pulse.why().c_str());
    if (!tree && test::InstalledApp::prefix().empty()) return state.SkipWithError("the install failed");

    const fs::path dir = test::tempDir("faded-advances");
    ProjectDoc doc = ProjectDoc::make("Advances");
    Group list{"FADE0000-0000-4000-8000-000000000100", "Fades", {}, {}, {}, {}, TransitionType::fade, {}, true, true};
    for (int k = 0; k < 5; ++k) {
        const fs::path clip = dir / ("tone-" + std::to_string(kTones[k]) + (shortSound ? "-short" : "") + ".mp4");
        std::vector<std::string> args{"ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                                      "testsrc2=s=640x360:r=30:d=5", "-f", "lavfi", "-i",
                                      "sine=f=" + std::to_string(kTones[k]) + ":r=48000:d=" + (shortSound ? "4.8" : "5"),
                                      "-c:v", "libx264", "-pix_fmt", "yuv420p", "-c:a", "aac"};
        if (!shortSound) args.push_back("-shortest");
        args.push_back(clip.string());
        test::runProcess(args);
        MediaItem m;
        m.id = clipId(k);
        m.name = clip.filename().string();
        m.kind = MediaKind::video;
        m.path = clip.string();
        m.order = k;
        if (clears) {
            m.transitionType = TransitionType::fade;
            if (k % 2 == 1) m.endAction = EndAction::clear;
        }
        doc.media.push_back(m);
        list.mediaIds.push_back(m.id);
    }
    if (!clears) doc.groups = {list};
    const fs::path project = dir / "Advances.ombry";
    Store::saveDoc(doc, project);

    std::vector<Advance> advances;
    for (auto _ : state) {
        test::InstalledApp app(xvfb.display(), {"PULSE_SERVER=" + pulse.address()});
        if (tree) app.useTree(tree);
        const int port = freePort();
        test::writeFile(app.home() / "config/Ombry/defaults.json", "{\"hasSeenOnboarding\": true}");
        test::writeFile(app.supportDir() / "settings.json",
                        Json{{"remoteControlEnabled", true}, {"remoteControlPort", port},
                             {"remoteControlPassword", "bench"}, {"audioMonitorEnabled", true}}
                            .dump());
        const auto api = [&](const std::string& path) {
            return test::shell("curl -s -m 5 'http://127.0.0.1:" + std::to_string(port) + path + "?k=bench'");
        };
        if (app.start({project.string()}) <= 0) return state.SkipWithError("the application did not start");
        if (!test::waitFor([&] { return Json::parse(api("/api/state"), nullptr, false).is_object(); }, 60))
            return state.SkipWithError("no remote control");
        bench::BusyLoops loops(busy);
        Recorder recorder(pulse);
        if (!clears) {
            api("/api/trigger/id/" + clipId(0));
            std::this_thread::sleep_for(std::chrono::seconds(seconds));
        }
        // Each clip taken by itself; an even one cleared by the remote 0.3 s after its 0.6 s fade should have
        // begun (as read from the playhead the state reports), an odd one by its end action.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        for (int k = 0; clears && std::chrono::steady_clock::now() < until; k = (k + 1) % 5) {
            const auto taken = std::chrono::steady_clock::now();
            api("/api/trigger/id/" + clipId(k));
            if (k % 2 == 0) {
                double at = -1;
                test::waitFor([&] {
                    const Json st = Json::parse(api("/api/state"), nullptr, false);
                    const auto* media = st.is_object() && st.contains("layers") ? &st["layers"]["media"] : nullptr;
                    if (!media || !media->is_object() || media->value("mediaId", "") != clipId(k)) return false;
                    at = media->value("currentTime", 0.0);
                    return at > 0.1;
                }, 10);
                if (at > 0) {
                    std::this_thread::sleep_for(std::chrono::duration<double>(std::max(0.0, 5.0 - 0.6 + 0.3 - at)));
                    api("/api/clear/media");
                }
            }
            std::this_thread::sleep_until(taken + std::chrono::milliseconds(6500));
        }
        advances = advancesIn(recorder.stop());
        loops.stop();
    }
    if (advances.empty()) return state.SkipWithError("no advance was heard");
    auto range = [&](double Advance::*field) {
        double lo = 1e9, hi = -1e9;
        for (const auto& a : advances) lo = std::min(lo, a.*field), hi = std::max(hi, a.*field);
        return std::make_pair(lo, hi);
    };
    int deadStops = 0, silences = 0;
    for (const auto& a : advances) {
        deadStops += a.fallMs <= 40;
        silences += a.silenceMs > 20;
        const int k = int(std::find(std::begin(kTones), std::end(kTones), a.tone) - std::begin(kTones));
        std::printf("%s at %6.2f s: fall 50%%->5%% %4.0f ms, %3.0f%% 100 ms before, %3.0f%% in its last 40 ms, "
                    "longest silence %5.1f ms\n",
                    !clears ? "advance" : k % 2 ? "end action clear" : "remote's clear", a.atSeconds, a.fallMs,
                    100 * a.before100, 100 * a.last40, a.silenceMs);
    }
    const auto fall = range(&Advance::fallMs), before = range(&Advance::before100), silence = range(&Advance::silenceMs),
               last = range(&Advance::last40);
    std::printf("%s: %zu ends, %d busy loops: fall %.0f-%.0f ms (%d in 40 ms or less), %.0f-%.0f%% 100 ms before, "
                "%.0f-%.0f%% in the last 40 ms, longest silence %.1f-%.1f ms (%d over 20 ms)\n",
                benchCase.c_str(), advances.size(), busy, fall.first, fall.second, deadStops, 100 * before.first, 100 * before.second,
                100 * last.first, 100 * last.second, silence.first, silence.second, silences);
    state.counters["highest_last_40ms_percent"] = 100 * last.second;
    state.counters["advances"] = double(advances.size());
    state.counters["dead_stops"] = deadStops;
    state.counters["silences_over_20ms"] = silences;
    state.counters["shortest_fall_ms"] = fall.first;
    state.counters["longest_silence_ms"] = silence.second;
}
BENCHMARK(BM_FadedAdvancesOnEnd)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
