// The program sound where a clip's sound ends, in the installed application: clips of 5 s, each with its
// own tone on the left channel and a marker on the right (a 10 ms burst at 2.5 s, where no fade reaches),
// played on a private X server (with a window manager) into a private PulseAudio server whose sink's monitor
// is recorded with parec for OMBRY_BENCH_SECONDS (default 60) while OMBRY_BENCH_BUSY busy loops (default 0)
// load the machine. Each clip's file is decoded beforehand to learn how far after its marker its sound ends,
// so every end is located in the recording by its marker: the outgoing tone's level is taken in its sound's
// last 40 ms (and in the 40 ms after, where nothing of it should be left) against its level at the marker,
// in Blackman-Harris windows that leave the incoming tone out, and how long before its end the last window
// over 1 % of it ends. Also per end: the tone's fall from its last
// 40 ms window over half its level to its first under 5 % (a dead stop is one window) and the longest
// silence (under 1e-3) within a second of the end.
// OMBRY_BENCH_CASE chooses what ends the sound: "advances" (the default: a looping playlist advancing on end
// with a fade), "short-sound" (the same with clips whose sound ends 0.2 s before their pictures), "short"
// (a looping playlist of a 5 s clip, a short one of OMBRY_BENCH_SHORT seconds, default 1.1, whose marker is
// at its middle and whose level is taken against the 5 s clips' own, and another 5 s clip), "clears"
// (the clips taken one at a time and cleared at their end in turn by a remote's clear and by the C key, each
// sent 0.3 s after the fade should have begun, and by their end action "clear"), or "sound-gap" (the
// advances of the first case with clips whose sound ends OMBRY_BENCH_SOUND seconds into their 5 s of
// pictures, default 1, each marker 0.25 s into it with a pitch of its own: when each next clip's sound
// starts, its marker less the marker's place in its file, against the end of the outgoing clip's pictures).
// OMBRY_BENCH_FADE sets the transition's length in seconds (default the application's 0.6), through the
// board's slider reached with Tab on the accessibility bus. OMBRY_BENCH_TREE runs another installed tree (a
// build before a change) instead of this build's.
//
//     OMBRY_BENCH_CASE=clears OMBRY_BENCH_FADE=1.5 build/bench/bench_faded_advances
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
#include <complex>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <thread>
#include <tuple>

#include "Audio/PulseServer.hpp"
#include "BenchLoad.hpp"
#include "BenchStats.hpp"
#include "Engine/Library/ProjectDoc.hpp"
#include "Engine/Library/Store.hpp"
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

constexpr int kRate = 48000;
constexpr size_t kWindow = 1920;  // 40 ms
constexpr size_t kHop = 480;      // 10 ms
constexpr double kClipSeconds = 5.0;
constexpr double kMarkerSeconds = 2.5;
// The markers' bursts: the short clip's has its own pitch, as its tone may be the weaker at its marker.
constexpr int kMarkerHz = 6000, kShortMarkerHz = 9000;
// In the sound-gap case each clip's marker has its own pitch, 1 kHz from the next (a 10 ms window leaves the
// others out), and is found by it: there the clips may follow one another faster than markers() can part.
int gapMarkerHz(int k) { return 3000 + 1000 * k; }
constexpr double kGapMarkerSeconds = 0.25;
constexpr int kTones[] = {300, 420, 540, 660, 780, 900};
constexpr int kClips = 6;

// What ends a clip's sound in the "clears" case, by the clip's place.
enum class Ending { advance, remote, keys, endAction };
Ending clearOf(int k) { return k % 3 == 0 ? Ending::remote : k % 3 == 1 ? Ending::endAction : Ending::keys; }
const char* nameOf(Ending e) {
    switch (e) {
        case Ending::advance: return "advance";
        case Ending::remote: return "remote's clear";
        case Ending::keys: return "C key";
        case Ending::endAction: return "end action clear";
    }
    return "";
}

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

struct Sound {
    std::vector<float> left, right;
};

// The sink's monitor, as parec hands it over.
class Recorder {
public:
    Recorder(const test::PulseServer& server)
        : reader_(server.address(), std::string(test::PulseServer::sinkName) + ".monitor",
                  std::function<void(float, float)>([this](float l, float r) {
                      heard_.left.push_back(l);
                      heard_.right.push_back(r);
                  })) {}
    const Sound& stop() {
        reader_.stop();
        return heard_;
    }

private:
    Sound heard_;
    bench::MonitorReader reader_;
};

// Where the markers begin: a burst over 0.04 within 10 ms of at least 100 ms under 0.01 (the coder's
// pre-echo may rise before the burst; a clip fading in carries its marker at a fraction of 0.5).
std::vector<size_t> markers(const std::vector<float>& right) {
    std::vector<size_t> out;
    size_t quiet = 0, quietUntil = 0;
    bool wasQuiet = false;
    for (size_t i = 0; i < right.size(); ++i) {
        const float v = std::abs(right[i]);
        if (v > 0.04f && wasQuiet && i - quietUntil <= kRate / 100) {
            out.push_back(i);
            quiet = 0;
            wasQuiet = false;
            i += kRate / 2;
            continue;
        }
        quiet = v < 0.01f ? quiet + 1 : 0;
        if (quiet >= kRate / 10) wasQuiet = true, quietUntil = i;
    }
    return out;
}

// The tone's level in the window of `length` samples from `at` (2 × |DFT| over the window's weight: a steady
// tone's amplitude), with a Hann window, or a 4-term Blackman-Harris one whose side lobes (-92 dB) leave a
// tone 120 Hz away out of a 40 ms window.
double toneLevel(const std::vector<float>& s, size_t at, double hz, bool harris, size_t length = kWindow) {
    if (at + length > s.size()) return 0;
    std::complex<double> sum = 0;
    double weight = 0;
    for (size_t k = 0; k < length; ++k) {
        const double x = 2 * M_PI * double(k) / double(length - 1);
        const double w = harris ? 0.35875 - 0.48829 * std::cos(x) + 0.14128 * std::cos(2 * x) - 0.01168 * std::cos(3 * x)
                                : 0.5 - 0.5 * std::cos(x);
        weight += w;
        sum += w * double(s[at + k]) * std::polar(1.0, -2 * M_PI * hz * double(at + k) / kRate);
    }
    return 2 * std::abs(sum) / weight;
}

// A clip's marker in its file, and how far after it its sound ends, in samples.
struct MarkerPlace {
    long at = 0, toEnd = 0;
};
// Where the bursts of a marker of `hz` are, with their level: in each run of 10 ms windows (every 1 ms)
// over 0.01 at that pitch, the strongest window (a burst lasts 10 ms; a fading clip's is a fraction of 0.5).
// A burst of another pitch leaks in at a few per cent of its level: the caller keeps the strongest.
std::vector<std::pair<size_t, double>> pitchMarkers(const std::vector<float>& right, int hz) {
    constexpr size_t kHopMs = kRate / 1000, kLength = kRate / 100;
    // Windows with nothing over 0.005 in them are passed over unmeasured.
    std::vector<size_t> loud(right.size() + 1, 0);
    for (size_t i = 0; i < right.size(); ++i) loud[i + 1] = loud[i] + (std::abs(right[i]) > 0.005f);
    std::vector<std::pair<size_t, double>> out;
    size_t best = 0;
    double top = 0;
    for (size_t at = 0; at + kLength <= right.size(); at += kHopMs) {
        const double level = loud[at + kLength] > loud[at] ? toneLevel(right, at, hz, false, kLength) : 0;
        if (level > 0.01) {
            if (level > top) top = level, best = at;
        } else if (top > 0) {
            out.push_back({best, top});
            top = 0;
        }
    }
    if (top > 0) out.push_back({best, top});
    return out;
}

// Where a clip's marker is in its file (found by `markers`, or by its pitch `hz` when given), and how far
// after it its sound ends, in samples: its file decoded as the application decodes it.
std::optional<MarkerPlace> markerPlace(const fs::path& clip, int hz = 0) {
    const fs::path raw = clip.string() + ".f32";
    if (test::runProcess({"ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-i", clip.string(), "-map", "0:a", "-f",
                          "f32le", "-ac", "2", "-ar", std::to_string(kRate), raw.string()}) != 0)
        return std::nullopt;
    std::ifstream in(raw, std::ios::binary);
    Sound s;
    float frame[2];
    while (in.read(reinterpret_cast<char*>(frame), sizeof frame)) s.left.push_back(frame[0]), s.right.push_back(frame[1]);
    std::vector<size_t> found = hz ? std::vector<size_t>{} : markers(s.right);
    if (hz)
        for (const auto& [at, level] : pitchMarkers(s.right, hz)) found.push_back(at);
    if (found.size() != 1) return std::nullopt;
    return MarkerPlace{long(found.front()), long(s.right.size()) - long(found.front())};
}

struct End {
    int clip = 0;
    Ending ending = Ending::advance;
    double atSeconds = 0;  // the sound's end in the recording
    double last40 = 0;     // the tone in the sound's last 40 ms, of its level at the marker
    double after40 = 0;    // in the 40 ms after its end
    double quietMs = 0;    // how long before its end the last 40 ms window over 1 % ends (< 0: after it)
    double fallMs = 0;     // from its last window over half its level to its first under 5 %
    double silenceMs = 0;  // the longest silence within a second of the end
};

// Each advance from one clip to the next in the playlist's order, heard by their markers: when the next
// clip's sound starts (its marker less the marker's place in its file) against the end of the outgoing
// clip's pictures (its marker and the rest of its 5 s), in seconds (< 0: before it).
std::vector<double> startsAgainstPictureEnds(const Sound& heard, const std::map<int, MarkerPlace>& places) {
    // Each burst as the pitch heard strongest within 30 ms of it.
    std::vector<std::tuple<size_t, double, int>> heardAt;
    for (int c = 0; c < kClips; ++c)
        for (const auto& [m, level] : pitchMarkers(heard.right, gapMarkerHz(c))) heardAt.push_back({m, level, c});
    std::sort(heardAt.begin(), heardAt.end());
    std::vector<std::pair<size_t, int>> found;
    for (size_t i = 0; i < heardAt.size();) {
        auto strongest = heardAt[i];
        size_t j = i + 1;
        for (; j < heardAt.size() && std::get<0>(heardAt[j]) < std::get<0>(heardAt[i]) + kRate * 3 / 100; ++j)
            if (std::get<1>(heardAt[j]) > std::get<1>(strongest)) strongest = heardAt[j];
        found.push_back({std::get<0>(strongest), std::get<2>(strongest)});
        i = j;
    }
    std::vector<double> out;
    for (size_t i = 1; i < found.size(); ++i) {
        const auto [m0, k0] = found[i - 1];
        const auto [m1, k1] = found[i];
        if (k1 != (k0 + 1) % kClips) continue;  // a marker missed between them
        const double pictureEnd = double(m0) + kClipSeconds * kRate - double(places.at(k0).at);
        const double start = double(m1) - double(places.at(k1).at);
        out.push_back((start - pictureEnd) / kRate);
    }
    return out;
}

// `faded`: the clip whose sound fades in and out about its marker (the short one, known by its marker's
// pitch), measured against the others' level at theirs, as loud in their files.
std::vector<End> endsIn(const Sound& heard, const std::map<int, long>& toEnd, const std::function<Ending(int)>& endingOf,
                        int faded = -1) {
    std::vector<End> out;
    std::vector<std::pair<size_t, std::pair<int, double>>> found;
    double full = 0;
    for (const size_t m : markers(heard.right)) {
        // The clip whose tone plays at its marker.
        int k = -1;
        double top = 0;
        for (int c = 0; c < kClips; ++c)
            if (const double level = toneLevel(heard.left, m, kTones[c], true); level > top) top = level, k = c;
        if (faded >= 0 && toneLevel(heard.right, m, kShortMarkerHz, false, kRate / 100) >
                              toneLevel(heard.right, m, kMarkerHz, false, kRate / 100))
            k = faded;
        found.push_back({m, {k, top}});
        if (k != faded) full = std::max(full, top);
    }
    for (auto [m, clip] : found) {
        auto [k, top] = clip;
        if (k == faded) top = full;
        if (k < 0 || top < 0.01 || !toEnd.count(k)) continue;
        const size_t end = m + size_t(toEnd.at(k));
        if (end + kRate > heard.left.size()) continue;  // still playing when the recording stopped
        End e;
        e.clip = k;
        e.ending = endingOf(k);
        e.atSeconds = double(end) / kRate;
        e.last40 = toneLevel(heard.left, end - kWindow, kTones[k], true) / top;
        e.after40 = toneLevel(heard.left, end, kTones[k], true) / top;
        for (size_t at = end + kRate / 10; at > end - kRate / 2; at -= kRate / 1000)
            if (toneLevel(heard.left, at - kWindow, kTones[k], true) / top >= 0.01) {
                e.quietMs = (double(end) - double(at)) * 1000 / kRate;
                break;
            }
        // The fall, in Hann windows every 10 ms from the marker on.
        size_t half = m, under = 0;
        for (size_t at = m; at + kWindow < end + kRate / 2; at += kHop) {
            const double level = toneLevel(heard.left, at, kTones[k], false) / top;
            if (level >= 0.5) half = at, under = 0;
            else if (level < 0.05 && !under) under = at;
        }
        e.fallMs = under > half ? double(under - half) * 1000 / kRate : 0;
        size_t run = 0, longest = 0;
        for (size_t i = end - kRate; i < end + kRate; ++i) {
            run = std::abs(heard.left[i]) < 1e-3f ? run + 1 : 0;
            longest = std::max(longest, run);
        }
        e.silenceMs = double(longest) * 1000 / kRate;
        out.push_back(e);
    }
    return out;
}

void BM_FadedAdvancesOnEnd(benchmark::State& state) {
    const int seconds = envInt("OMBRY_BENCH_SECONDS", 60);
    const int busy = envInt("OMBRY_BENCH_BUSY", 0);
    const char* tree = std::getenv("OMBRY_BENCH_TREE");
    const std::string benchCase = std::getenv("OMBRY_BENCH_CASE") ? std::getenv("OMBRY_BENCH_CASE") : "advances";
    const double fade = std::getenv("OMBRY_BENCH_FADE") ? std::atof(std::getenv("OMBRY_BENCH_FADE")) : 0.6;
    const bool clears = benchCase == "clears", shortSound = benchCase == "short-sound", shortClip = benchCase == "short",
               soundGap = benchCase == "sound-gap";
    if (!clears && !shortSound && !shortClip && !soundGap && benchCase != "advances")
        return state.SkipWithError("unknown OMBRY_BENCH_CASE");
    const double gapSound = std::getenv("OMBRY_BENCH_SOUND") ? std::atof(std::getenv("OMBRY_BENCH_SOUND")) : 1.0;
    if (!(gapSound >= 0.3 && gapSound <= kClipSeconds - 0.5))
        return state.SkipWithError("OMBRY_BENCH_SOUND is from 0.3 to 4.5 s");
    const double shortSeconds = std::getenv("OMBRY_BENCH_SHORT") ? std::atof(std::getenv("OMBRY_BENCH_SHORT")) : 1.1;
    if (!(shortSeconds >= 0.3 && shortSeconds <= kClipSeconds)) return state.SkipWithError("OMBRY_BENCH_SHORT is from 0.3 to 5 s");
    // The short case's playlist: a 5 s clip, the short one, another 5 s clip.
    const int clips = shortClip ? 3 : kClips, faded = shortClip ? 1 : -1;
    if (!(fade >= 0.1 && fade <= 2.0)) return state.SkipWithError("OMBRY_BENCH_FADE is from 0.1 to 2 s");
    test::XvfbServer xvfb;
    if (!xvfb.running()) return state.SkipWithError(xvfb.error().c_str());
    test::WindowManager wm(xvfb.display());
    if (!wm.running()) return state.SkipWithError("openbox did not start");
    test::PulseServer pulse;
    if (!pulse.ok()) return state.SkipWithError(pulse.why().c_str());
    if (!tree && test::InstalledApp::prefix().empty()) return state.SkipWithError("the install failed");

    const fs::path dir = test::tempDir("faded-advances");
    ProjectDoc doc = ProjectDoc::make("Advances");
    Group list{"FADE0000-0000-4000-8000-000000000100", "Fades", {}, {}, {}, {}, TransitionType::fade, {}, true, true};
    std::map<int, long> toEnd;
    std::map<int, MarkerPlace> places;
    for (int k = 0; k < clips; ++k) {
        const bool isShort = k == faded;
        const double length = isShort ? shortSeconds : kClipSeconds;
        const std::string sound = shortSound ? "4.8" : soundGap ? std::to_string(gapSound) : std::to_string(length);
        const double markerAt = isShort ? length / 2 - 0.005 : soundGap ? kGapMarkerSeconds : kMarkerSeconds;
        const fs::path clip = dir / ("tone-" + std::to_string(kTones[k]) + (shortSound ? "-short" : "") +
                                     (soundGap ? "-sound-" + sound : "") +
                                     (isShort ? "-" + std::to_string(length) + "s" : "") + ".mp4");
        const std::string tone = "sine=f=" + std::to_string(kTones[k]) + ":r=48000:d=" + sound;
        const std::string marker = "aevalsrc='if(between(t," + std::to_string(markerAt) + "," +
                                   std::to_string(markerAt + 0.01) + "),0.5*sin(2*PI*" +
                                   std::to_string(isShort ? kShortMarkerHz : soundGap ? gapMarkerHz(k) : kMarkerHz) + "*t),0)':s=48000:d=" + sound;
        test::runProcess({"ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                          "testsrc2=s=640x360:r=30:d=" + std::to_string(length), "-f", "lavfi", "-i", tone, "-f",
                          "lavfi", "-i", marker, "-filter_complex", "[1:a][2:a]join=inputs=2:channel_layout=stereo[a]",
                          "-map", "0:v", "-map", "[a]", "-c:v", "libx264", "-pix_fmt", "yuv420p", "-c:a", "aac", "-b:a",
                          "192k", clip.string()});
        const auto place = markerPlace(clip, soundGap ? gapMarkerHz(k) : 0);
        if (!place) return state.SkipWithError(("no marker found in " + clip.string()).c_str());
        toEnd[k] = place->toEnd;
        places[k] = *place;
        MediaItem m;
        m.id = clipId(k);
        m.name = clip.filename().string();
        m.kind = MediaKind::video;
        m.path = clip.string();
        m.order = k;
        if (clears) {
            m.transitionType = TransitionType::fade;
            if (clearOf(k) == Ending::endAction) m.endAction = EndAction::clear;
        }
        doc.media.push_back(m);
        list.mediaIds.push_back(m.id);
    }
    if (!clears) doc.groups = {list};
    const fs::path project = dir / "Advances.ombry";
    Store::saveDoc(doc, project);

    // The accessibility bus, only where the slider is moved.
    const bool slider = std::abs(fade - 0.6) > 1e-6;
    std::unique_ptr<test::PrivateBus> bus;
    std::unique_ptr<test::Child> launcher;
    std::vector<std::string> env{"PULSE_SERVER=" + pulse.address()};
    if (slider) {
        bus = std::make_unique<test::PrivateBus>();
        ::setenv("DBUS_SESSION_BUS_ADDRESS", bus->address().c_str(), 1);
        ::setenv("XDG_RUNTIME_DIR", test::tempDir("atspi-runtime").c_str(), 1);
        launcher = std::make_unique<test::Child>(
            std::vector<std::string>{"/usr/libexec/at-spi-bus-launcher", "--launch-immediately"});
        env.insert(env.end(), {"QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1", "QT_ACCESSIBILITY=1"});
    }

    std::vector<End> ends;
    std::vector<double> starts;
    for (auto _ : state) {
        test::InstalledApp app(xvfb.display(), env);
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
        const auto line = [](std::string text) { return text.substr(0, text.find('\n')); };
        const std::string window = line(test::shell("xdotool search --onlyvisible --name 'Ombry$' | head -1"));
        if (window.empty()) return state.SkipWithError("no main window");
        test::waitFor([&] { return line(test::shell("xdotool getactivewindow")) == window; }, 10);
        if (slider) {
            // Tab to the board's transition slider, then its keys: End is 2 s, each Page Down 0.1 s less.
            const std::string title = line(test::shell("xdotool getwindowname " + window));
            std::string keys = "End";
            for (int i = 0; i < int(std::lround((2.0 - fade) * 10)); ++i) keys += " Page_Down";
            const Json probe = Json::parse(test::shell("/usr/bin/python3 " OMBRY_ATSPI_PROBE " focus ombry '" +
                                                       title + "' '' 'Transition duration' 80"),
                                           nullptr, false);
            if (!probe.is_object() || !probe["focused"].is_object() ||
                probe["focused"].value("name", "") != "Transition duration")
                return state.SkipWithError(("the slider was not reached: " + probe.dump()).c_str());
            test::shell("xdotool key --delay 60 " + keys);
            const Json set = Json::parse(test::shell("/usr/bin/python3 " OMBRY_ATSPI_PROBE " focus ombry '" +
                                                     title + "'"),
                                         nullptr, false);
            const double value = set.is_object() && set["focused"].is_object() && set["focused"].contains("value")
                                     ? set["focused"]["value"].value("current", -1.0)
                                     : -1.0;
            if (std::abs(value - fade) > 0.005) return state.SkipWithError(("the slider reads " + set.dump()).c_str());
        }
        bench::BusyLoops loops(busy);
        Recorder recorder(pulse);
        if (!clears) {
            api("/api/trigger/id/" + clipId(0));
            std::this_thread::sleep_for(std::chrono::seconds(seconds));
        }
        // Each clip taken by itself and cleared at its end: by a remote or the C key 0.3 s after its fade
        // should have begun (as read from the playhead the state reports), or by its end action.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        for (int k = 0; clears && std::chrono::steady_clock::now() < until; k = (k + 1) % kClips) {
            const auto taken = std::chrono::steady_clock::now();
            api("/api/trigger/id/" + clipId(k));
            if (clearOf(k) != Ending::endAction) {
                double at = -1;
                test::waitFor([&] {
                    const Json st = Json::parse(api("/api/state"), nullptr, false);
                    const auto* media = st.is_object() && st.contains("layers") ? &st["layers"]["media"] : nullptr;
                    if (!media || !media->is_object() || media->value("mediaId", "") != clipId(k)) return false;
                    at = media->value("currentTime", 0.0);
                    return at > 0.1;
                }, 10);
                if (at > 0) {
                    std::this_thread::sleep_for(std::chrono::duration<double>(std::max(0.0, kClipSeconds - fade + 0.3 - at)));
                    if (clearOf(k) == Ending::remote)
                        api("/api/clear/media");
                    else
                        test::shell("xdotool key c");
                }
            }
            std::this_thread::sleep_until(taken + std::chrono::milliseconds(int(1000 * (kClipSeconds + 1.5))));
        }
        const Sound& heard = recorder.stop();
        if (soundGap)
            starts = startsAgainstPictureEnds(heard, places);
        else
            ends = endsIn(heard, toEnd, [&](int k) { return clears ? clearOf(k) : Ending::advance; }, faded);
        loops.stop();
    }
    if (soundGap) {
        if (starts.empty()) return state.SkipWithError("no advance was heard");
        for (const double s : starts) std::printf("the next clip's sound starts %+6.3f s from the picture's end\n", s);
        std::printf("sound-gap, %.1f s of sound in 5 s of pictures, fade %.1f s, %d busy loops: %zu advances, the next "
                    "clip's sound %+.3f to %+.3f s (median %+.3f s) from the picture's end\n",
                    gapSound, fade, busy, starts.size(), *std::min_element(starts.begin(), starts.end()),
                    *std::max_element(starts.begin(), starts.end()), bench::median(starts));
        state.counters["advances"] = double(starts.size());
        state.counters["median_start_from_picture_end_s"] = bench::median(starts);
        return;
    }
    if (ends.empty()) return state.SkipWithError("no end was heard");
    std::map<Ending, std::vector<End>> byEnding;
    int deadStops = 0, silences = 0;
    double worst = 0;
    for (const auto& e : ends) {
        byEnding[e.ending].push_back(e);
        deadStops += e.fallMs <= 40;
        silences += e.silenceMs > 20;
        worst = std::max(worst, e.last40);
        std::printf("%-16s %d%s at %6.2f s: %5.2f%% in its sound's last 40 ms, %5.2f%% in the 40 ms after, "
                    "under 1%% %3.0f ms before its end, fall 50%%->5%% %4.0f ms, longest silence %5.1f ms\n",
                    nameOf(e.ending), kTones[e.clip], e.clip == faded ? " (short)" : "", e.atSeconds, 100 * e.last40, 100 * e.after40, e.quietMs,
                    e.fallMs, e.silenceMs);
    }
    const auto summarise = [&](const std::string& what, const std::vector<End>& list) {
        const auto range = [&](double End::*field) {
            double lo = 1e9, hi = -1e9;
            for (const auto& e : list) lo = std::min(lo, e.*field), hi = std::max(hi, e.*field);
            return std::make_pair(lo, hi);
        };
        const auto last = range(&End::last40), after = range(&End::after40), fall = range(&End::fallMs),
                   silence = range(&End::silenceMs), quiet = range(&End::quietMs);
        std::printf("%s, fade %.1f s, %d busy loops, %s: %zu ends: %.2f-%.2f%% in the sound's last 40 ms, "
                    "%.2f-%.2f%% after it, under 1%% %.0f-%.0f ms before the end, fall %.0f-%.0f ms, "
                    "longest silence %.1f-%.1f ms\n",
                    benchCase.c_str(), fade, busy, what.c_str(), list.size(), 100 * last.first, 100 * last.second,
                    100 * after.first, 100 * after.second, quiet.first, quiet.second, fall.first, fall.second,
                    silence.first, silence.second);
    };
    for (const auto& [ending, list] : byEnding) summarise(nameOf(ending), list);
    std::vector<End> shortEnds;
    for (const auto& e : ends)
        if (e.clip == faded) shortEnds.push_back(e);
    if (!shortEnds.empty()) summarise("the short clip of " + std::to_string(shortSeconds) + " s", shortEnds);
    state.counters["highest_last_40ms_percent"] = 100 * worst;
    state.counters["ends"] = double(ends.size());
    state.counters["dead_stops"] = deadStops;
    state.counters["silences_over_20ms"] = silences;
}
BENCHMARK(BM_FadedAdvancesOnEnd)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
