// The players left after a take whose clip was relinked while it waited, in the installed application: a
// playlist of "Ring" (60 s) and "Target" advancing on end, so that taking Ring loads Target ahead; then,
// with the file panel of Settings ▸ Media's "Relink…" open on Target and the new file's path typed, "Cover"
// is taken with the board's 2 s crossfade and Target right behind it (its take waits for the crossfade and
// claims the preparation), Return relinks Target to another file meanwhile, and Target's take loads that
// file itself. Then Clear All: once the application settles, the threads of its media players
// (media-demux, media-video, media-convert in /proc/<pid>/task/*/comm; a player by its one media-video
// thread) and the clip files it holds open are counted. After the clear one player with Target's current
// file stays, as it does in the same round without a relink (OMBRY_BENCH_RELINK=0 cancels the panel
// instead); a claimed preparation left behind is one more. One application per round.
// Driven from outside as an operator does (xdotool's keys and pointer, controls found on the
// accessibility bus, takes and clears over the remote control). OMBRY_BENCH_ROUNDS rounds (default 3), the
// relink going back and forth between two files; OMBRY_BENCH_TREE runs another installed tree;
// OMBRY_BENCH_LOGS keeps the application's logs in that folder.
//
//     build/bench/bench_claim_release
#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <thread>

#include "BenchStats.hpp"
#include "Engine/Library/ProjectDoc.hpp"
#include "Engine/Library/Store.hpp"
#include "Engine/Servers/NetTestSupport.hpp"
#include "InstalledApp.hpp"
#include "XvfbServer.hpp"
#include "support/PrivateBus.hpp"
#include "support/Processes.hpp"
#include "support/TestEnv.hpp"

namespace fs = std::filesystem;
using Json = nlohmann::json;
using namespace ombry;
using ombry::bench::envInt;

namespace {

const std::string kRing = "C1A10000-0000-4000-8000-000000000001";
const std::string kTarget = "C1A10000-0000-4000-8000-000000000002";
const std::string kCover = "C1A10000-0000-4000-8000-000000000003";

// The media players' threads of a process, by name.
std::map<std::string, int> playerThreads(pid_t pid) {
    std::map<std::string, int> out;
    std::error_code ec;
    for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
        std::ifstream in(task.path() / "comm");
        std::string name;
        std::getline(in, name);
        if (name == "media-demux" || name == "media-video" || name == "media-convert") ++out[name];
    }
    return out;
}

int total(const std::map<std::string, int>& threads) {
    int n = 0;
    for (const auto& [name, count] : threads) n += count;
    return n;
}

// Whether the process has the file open.
bool open(pid_t pid, const fs::path& file) {
    std::error_code ec;
    for (const auto& fd : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
        std::error_code rc;
        if (fs::read_symlink(fd.path(), rc) == file) return true;
    }
    return false;
}

std::string line(std::string text) { return text.substr(0, text.find('\n')); }

Json probe(const std::string& args) {
    return Json::parse(test::shell("/usr/bin/python3 " OMBRY_ATSPI_PROBE " " + args + " 2>/dev/null"), nullptr, false);
}

// The first shown control named `name` in a window whose name contains `window`.
Json control(const std::string& window, const std::string& name) {
    const Json all = probe("windows ombry");
    if (!all.is_object()) return Json();
    for (const auto& w : all["windows"])
        if (w.value("name", "").find(window) != std::string::npos && w.value("showing", false))
            for (const auto& c : w["controls"])
                if (c.value("name", "") == name) return c;
    return Json();
}

bool windowShown(const std::string& window) {
    const Json all = probe("windows ombry");
    if (!all.is_object()) return false;
    for (const auto& w : all["windows"])
        if (w.value("name", "").find(window) != std::string::npos && w.value("showing", false)) return true;
    return false;
}

void clickOn(const Json& c, int button) {
    const auto& e = c["extents"];
    test::shell("xdotool mousemove --sync " + std::to_string(e[0].get<int>() + e[2].get<int>() / 2) + " " +
                std::to_string(e[1].get<int>() + e[3].get<int>() / 2) + " click " + std::to_string(button));
}

fs::path clip(const fs::path& dir, const std::string& name, const std::string& colour, int seconds) {
    const fs::path file = dir / name;
    test::runProcess({"ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                      "color=c=" + colour + ":s=640x360:r=30:d=" + std::to_string(seconds), "-f", "lavfi", "-i",
                      "sine=f=440:r=48000:d=" + std::to_string(seconds), "-c:v", "libx264", "-pix_fmt", "yuv420p",
                      "-c:a", "aac", "-shortest", file.string()});
    return file;
}

void BM_ClaimReleasedAfterRelink(benchmark::State& state) {
    const int rounds = envInt("OMBRY_BENCH_ROUNDS", 3);
    const char* tree = std::getenv("OMBRY_BENCH_TREE");
    test::XvfbServer xvfb;
    if (!xvfb.running()) return state.SkipWithError(xvfb.error().c_str());
    test::WindowManager wm(xvfb.display());
    if (!wm.running()) return state.SkipWithError("openbox did not start");
    if (!tree && test::InstalledApp::prefix().empty()) return state.SkipWithError("the install failed");
    test::PrivateBus bus;
    ::setenv("DBUS_SESSION_BUS_ADDRESS", bus.address().c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", test::tempDir("atspi-runtime").c_str(), 1);
    test::Child launcher({"/usr/libexec/at-spi-bus-launcher", "--launch-immediately"});

    const fs::path dir = test::tempDir("claim-release");
    const fs::path files[] = {clip(dir, "target-a.mp4", "lime", 30), clip(dir, "target-b.mp4", "magenta", 30)};
    ProjectDoc doc = ProjectDoc::make("Claims");
    const auto item = [&](const std::string& id, const std::string& name, const fs::path& path, int order) {
        MediaItem m;
        m.id = id;
        m.name = name;
        m.kind = MediaKind::video;
        m.path = path.string();
        m.order = order;
        m.transitionType = TransitionType::crossfade;
        doc.media.push_back(m);
    };
    item(kRing, "Ring", clip(dir, "ring.mp4", "red", 60), 0);
    item(kTarget, "Target", files[0], 1);
    item(kCover, "Cover", clip(dir, "cover.mp4", "blue", 60), 2);
    doc.groups = {Group{"C1A10000-0000-4000-8000-000000000100", "Show", {kRing, kTarget}, {}, {}, {},
                        TransitionType::crossfade, {}, true, false}};
    const fs::path project = dir / "Claims.ombry";
    Store::saveDoc(doc, project);

    std::vector<int> left;
    int oldHeld = 0, oldLeft = 0;
    for (auto _ : state)
        for (int round = 0; round < rounds; ++round) {
            const char* logs = std::getenv("OMBRY_BENCH_LOGS");
            test::InstalledApp app(xvfb.display(), {"QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1", "QT_ACCESSIBILITY=1"},
                                   logs ? fs::path(logs) : fs::path());
            if (tree) app.useTree(tree);
            const int port = test::freePort();
            test::writeFile(app.home() / "config/Ombry/defaults.json", "{\"hasSeenOnboarding\": true}");
            test::writeFile(app.supportDir() / "settings.json",
                            Json{{"remoteControlEnabled", true}, {"remoteControlPort", port},
                                 {"remoteControlPassword", "bench"}}
                                .dump());
            const auto api = [&](const std::string& path) {
                return test::shell("curl -s -m 5 'http://127.0.0.1:" + std::to_string(port) + path + "?k=bench'");
            };
            const auto onAir = [&] {
                const Json st = Json::parse(api("/api/state"), nullptr, false);
                const auto* media = st.is_object() && st.contains("layers") ? &st["layers"]["media"] : nullptr;
                return media && media->is_object() ? media->value("mediaId", "") : std::string();
            };
            const pid_t pid = app.start({project.string()});
            if (pid <= 0) return state.SkipWithError("the application did not start");
            if (!test::waitFor([&] { return Json::parse(api("/api/state"), nullptr, false).is_object(); }, 60))
                return state.SkipWithError("no remote control");
            const std::string window = line(test::shell("xdotool search --onlyvisible --name 'Ombry$' | head -1"));
            test::waitFor([&] { return line(test::shell("xdotool getactivewindow")) == window; }, 10);
            const std::string title = line(test::shell("xdotool getwindowname " + window));
            // The board's transition slider at its end: 2 s.
            const Json slider = probe("focus ombry '" + title + "' '' 'Transition duration' 80");
            if (!slider.is_object() || !slider["focused"].is_object() ||
                slider["focused"].value("name", "") != "Transition duration")
                return state.SkipWithError(("the slider was not reached: " + slider.dump()).c_str());
            test::shell("xdotool key End");
            // Settings ▸ Media, where each referenced clip has its file actions.
            test::shell("xdotool key ctrl+comma");
            if (!test::waitFor([&] { return windowShown("Settings"); }, 15)) return state.SkipWithError("no Settings window");
            const Json media = control("Settings", "Media");
            if (!media.is_object()) return state.SkipWithError("no Media section");
            clickOn(media, 1);

            // Ring on air loads Target ahead (its playlist's next clip).
            const fs::path from = files[round % 2], to = files[(round + 1) % 2];
            api("/api/trigger/id/" + kRing);
            if (!test::waitFor([&] { return onAir() == kRing; }, 10)) return state.SkipWithError("Ring was not taken");
            std::this_thread::sleep_for(std::chrono::seconds(3));
            if (!open(pid, from)) return state.SkipWithError("Target was not loaded ahead");
            // The project on disk holds the last round's relink, and the clip the file's name.
            const std::string name = round == 0 ? "Target" : from.filename().string();
            Json actions;
            test::waitFor([&] { return (actions = control("Settings", "File actions for " + name)).is_object(); }, 10);
            if (!actions.is_object()) return state.SkipWithError(("no file actions for " + name).c_str());
            clickOn(actions, 1);
            std::this_thread::sleep_for(std::chrono::milliseconds(600));
            test::shell("xdotool key --delay 100 Down Down Return");
            if (!test::waitFor([&] { return windowShown("Relink"); }, 10)) return state.SkipWithError("no relink panel");
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
            // OMBRY_BENCH_RELINK=0 cancels the panel instead: the same round without a relink, for comparison.
            const bool relink = envInt("OMBRY_BENCH_RELINK", 1) != 0;
            if (relink) test::shell("xdotool type --delay 20 '" + to.string() + "'");
            // Cover's 2 s crossfade under way, Target's take waits behind it; relinked meanwhile.
            api("/api/trigger/id/" + kCover);
            if (!test::waitFor([&] { return open(pid, dir / "cover.mp4"); }, 10)) return state.SkipWithError("Cover was not taken");
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            api("/api/trigger/id/" + kTarget);
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            test::shell(relink ? "xdotool key Return" : "xdotool key Escape");
            const fs::path plays = relink ? to : from;
            if (!test::waitFor([&] { return onAir() == kTarget && open(pid, plays) && !open(pid, dir / "cover.mp4"); }, 15))
                return state.SkipWithError("Target did not go on air with the file it was relinked to");
            std::this_thread::sleep_for(std::chrono::seconds(2));
            const bool heldBefore = open(pid, from);
            api("/api/clear/all");
            // Settled: the same count for 2 s, or 10 s.
            int last = -1;
            auto since = std::chrono::steady_clock::now();
            const auto until = since + std::chrono::seconds(10);
            while (std::chrono::steady_clock::now() < until) {
                const int now = total(playerThreads(pid));
                if (now != last) last = now, since = std::chrono::steady_clock::now();
                if (std::chrono::steady_clock::now() - since > std::chrono::seconds(2)) break;
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
            const auto threads = playerThreads(pid);
            const auto count = [&](const char* name) { return threads.count(name) ? threads.at(name) : 0; };
            left.push_back(count("media-video"));
            oldHeld += heldBefore;
            oldLeft += open(pid, from);
            std::printf("round %d: %s from %s to %s; the old file %s open while the new one played; after "
                        "the clear: %d players (threads: %d media-video, %d media-demux, %d media-convert), old file "
                        "%s, new file %s\n",
                        round + 1, relink ? "relinked" : "not relinked (the panel cancelled)", from.filename().c_str(),
                        to.filename().c_str(), heldBefore ? "still" : "not",
                        left.back(), count("media-video"), count("media-demux"), count("media-convert"),
                        open(pid, from) ? "open" : "closed", open(pid, to) ? "open" : "closed");
        }
    if (left.empty()) return state.SkipWithError("no round ran");
    int most = 0;
    for (int n : left) most = std::max(most, n);
    state.counters["rounds"] = double(left.size());
    state.counters["most_players_left"] = most;
    state.counters["old_file_held_on_air"] = oldHeld;
    state.counters["old_file_held_after_clear"] = oldLeft;
}
BENCHMARK(BM_ClaimReleasedAfterRelink)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
