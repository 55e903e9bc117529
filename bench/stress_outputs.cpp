// The installed application under an operator's and a remote's changes, in several copies at once, each on
// a private two-screen X server (with openbox when installed): takes and clears over the remote control,
// black, resizes, minimising, the program window on the second screen opened and closed, Settings opened,
// typed into (the stage's size and rate) and closed, the preview scrolled away and back, frame sharing (with
// a client taking every frame) and NDI (the fake runtime, reporting a receiver) on, a playlist that
// advances by itself, the application ended by Quit and SIGTERM and started again every 90 s. `--load N`
// adds N busy loops. Counts the crashes (their cores and backtraces are kept under --keep), the ends that
// missed their bound or status 0 and the sanitizer reports naming a frame of ours, and prints the load
// average every minute.
//
//   build/bench/bench_stress_outputs [--copies 5] [--minutes 60] [--load 0] [--keep stress-<time>]
//                                    [--tree <another installed tree to run instead of this build's>]
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "StressShow.hpp"
#include "support/TestEnv.hpp"

namespace fs = std::filesystem;
using Json = nlohmann::json;

namespace {

std::string loadAverage() {
    std::ifstream in("/proc/loadavg");
    std::string one, five, fifteen;
    in >> one >> five >> fifteen;
    return one + " " + five + " " + fifteen;
}

}  // namespace

int main(int argc, char** argv) {
    int copies = 5, load = 0;
    double minutes = 60;
    fs::path keep = fs::current_path() / ("stress-" + std::to_string(std::time(nullptr)));
    fs::path tree;
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], "--copies") == 0) copies = std::atoi(argv[++i]);
        else if (std::strcmp(argv[i], "--minutes") == 0) minutes = std::atof(argv[++i]);
        else if (std::strcmp(argv[i], "--load") == 0) load = std::atoi(argv[++i]);
        else if (std::strcmp(argv[i], "--keep") == 0) keep = argv[++i];
        else if (std::strcmp(argv[i], "--tree") == 0) tree = argv[++i];
    }
    fs::create_directories(keep);
    std::printf("%d copies x %.1f min, %d busy loops, kept in %s; load %s\n", copies, minutes, load, keep.c_str(),
                loadAverage().c_str());
    std::fflush(stdout);

    std::vector<pid_t> busy;
    for (int i = 0; i < load; ++i) {
        const pid_t p = ::fork();
        if (p == 0) {
            volatile unsigned long n = 0;
            for (;;) n = n + 1;
        }
        busy.push_back(p);
    }
    std::vector<pid_t> children;
    for (int c = 0; c < copies; ++c) {
        const pid_t p = ::fork();
        if (p == 0) {
            ombry::test::StressOptions options;
            options.seconds = minutes * 60;
            options.keep = keep / ("copy-" + std::to_string(c));
            options.seed = unsigned(c + 1);
            options.tree = tree;
            options.ndiRuntime = FAKE_NDI_DIR;
            const auto figures = ombry::test::runStress(options);
            ombry::test::writeFile(options.keep / "figures.json", figures.json());
            std::error_code ec;
            fs::remove_all(ombry::test::processRoot(), ec);
            std::_Exit(0);
        }
        children.push_back(p);
    }
    // The load, once a minute, until every copy has ended.
    std::size_t left = children.size();
    auto nextLoad = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (left > 0) {
        std::this_thread::sleep_for(std::chrono::seconds(1));
        int status = 0;
        while (::waitpid(-1, &status, WNOHANG) > 0) --left;
        if (std::chrono::steady_clock::now() >= nextLoad) {
            std::printf("load %s\n", loadAverage().c_str());
            std::fflush(stdout);
            nextLoad += std::chrono::minutes(1);
        }
    }
    for (pid_t p : busy) {
        ::kill(p, SIGKILL);
        ::waitpid(p, nullptr, 0);
    }

    ombry::test::StressFigures all;
    for (int c = 0; c < copies; ++c) {
        std::ifstream in(keep / ("copy-" + std::to_string(c)) / "figures.json");
        const Json j = Json::parse(in, nullptr, false);
        if (!j.is_object()) {
            all.reports.push_back("copy " + std::to_string(c) + " left no figures");
            continue;
        }
        ombry::test::StressFigures f;
        f.seconds = j.value("seconds", 0.0);
        for (auto [field, key] : std::initializer_list<std::pair<int ombry::test::StressFigures::*, const char*>>{
                 {&ombry::test::StressFigures::runs, "runs"},
                 {&ombry::test::StressFigures::takes, "takes"},
                 {&ombry::test::StressFigures::clears, "clears"},
                 {&ombry::test::StressFigures::blacks, "blacks"},
                 {&ombry::test::StressFigures::resizes, "resizes"},
                 {&ombry::test::StressFigures::minimises, "minimises"},
                 {&ombry::test::StressFigures::displaysOpened, "displaysOpened"},
                 {&ombry::test::StressFigures::settingsOpened, "settingsOpened"},
                 {&ombry::test::StressFigures::stageChanges, "stageChanges"},
                 {&ombry::test::StressFigures::propertiesOpened, "propertiesOpened"},
                 {&ombry::test::StressFigures::previewScrolls, "previewScrolls"},
                 {&ombry::test::StressFigures::sharedFrames, "sharedFrames"},
                 {&ombry::test::StressFigures::crashes, "crashes"},
                 {&ombry::test::StressFigures::exitFailures, "exitFailures"},
                 {&ombry::test::StressFigures::unexpectedExits, "unexpectedExits"},
                 {&ombry::test::StressFigures::sanitizerReports, "sanitizerReports"},
                 {&ombry::test::StressFigures::startFailures, "startFailures"}})
            f.*field = j.value(key, 0);
        for (const auto& r : j.value("reports", std::vector<std::string>{}))
            f.reports.push_back("copy " + std::to_string(c) + ": " + r);
        all += f;
    }
    std::printf("%d copies, %.0f copy-minutes, %d runs: %d takes, %d clears, %d black, %d resizes, %d minimised, "
                "%d display windows opened, %d Settings (%d stage changes), %d Properties, %d preview scrolls, "
                "%d frames shared\n"
                "crashes %d, missed ends %d, unexpected exits %d, sanitizer reports of ours %d, failed starts %d; "
                "load %s\n",
                copies, all.seconds / 60, all.runs, all.takes, all.clears, all.blacks, all.resizes, all.minimises,
                all.displaysOpened, all.settingsOpened, all.stageChanges, all.propertiesOpened, all.previewScrolls, all.sharedFrames, all.crashes,
                all.exitFailures, all.unexpectedExits, all.sanitizerReports, all.startFailures, loadAverage().c_str());
    for (const auto& r : all.reports) std::printf("  %s\n", r.c_str());
    return all.crashes + all.exitFailures + all.unexpectedExits + all.sanitizerReports > 0 ? 1 : 0;
}
