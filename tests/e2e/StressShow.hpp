#pragma once
// A show under stress, as an operator's hands and a remote would put it: the installed application on a
// private two-screen X server (with openbox when it is installed) and a private sound server, a project of
// videos, stills and audio on all four layers with a playlist that advances by itself, and, every fifth of
// a second, one of: a take or a clear over the remote control, black, a resize, a minimise or restore of
// the main window, the program window on the second screen opened or closed, the Settings window opened,
// typed into (the stage's size and rate among it) and closed, the Properties window of a clip opened and
// closed, the preview scrolled out of view and back. The application is ended and started again every
// couple of minutes, by Quit and by SIGTERM in turn, each of which must end it within its bound with status
// 0. Frame sharing and NDI are on throughout: a frame-sharing client in this process takes every frame,
// and the fake NDI runtime (given by `ndiRuntime`) reports a receiver, so both read the stage back on every
// frame. A run that dies is counted, its core (the core limit is raised for the application only) and its
// backtrace kept.
#include <filesystem>
#include <string>
#include <vector>

namespace ombry::test {

struct StressOptions {
    double seconds = 120;
    // Where the cores, backtraces, the application's logs and screenshots of failures are kept.
    std::filesystem::path keep;
    // How long one application runs before it is ended and started again.
    double runSeconds = 90;
    double stepSeconds = 0.2;
    unsigned seed = 1;
    // An installed tree to run instead of this build's (another build, for a comparison).
    std::filesystem::path tree;
    // The folder of the fake NDI runtime ("libndi.so.6") the application loads.
    std::filesystem::path ndiRuntime;
};

struct StressFigures {
    double seconds = 0;
    int runs = 0, takes = 0, clears = 0, blacks = 0, resizes = 0, minimises = 0, displaysOpened = 0,
        settingsOpened = 0, stageChanges = 0, propertiesOpened = 0, previewScrolls = 0;
    int sharedFrames = 0;  // frames the frame-sharing client was told of
    int crashes = 0;          // runs that died of a signal
    int exitFailures = 0;     // Quit or SIGTERM that did not end the run within its bound with status 0
    int unexpectedExits = 0;  // runs that ended by themselves, not of a signal (a sanitizer's halt among them)
    int sanitizerReports = 0; // reports naming a frame of ours
    int startFailures = 0;
    // One entry per crash or failure: what happened, and where its core, backtrace and logs are.
    std::vector<std::string> reports;

    std::string json() const;
    StressFigures& operator+=(const StressFigures& other);
};

// Runs the show for `options.seconds`; the environment's DISPLAY is replaced by a private server.
StressFigures runStress(const StressOptions& options);

}  // namespace ombry::test
