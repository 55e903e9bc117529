/*
 * Starts a private Xvfb process in the constructor and stops it in the destructor. The constructor
 * spawns Xvfb with a pipe's write end passed through -displayfd, reads the display number the
 * server writes there, and then points DISPLAY at it. Any failure leaves a message in error_ and
 * an empty display_.
 */
#include "XvfbServer.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

extern char** environ;

namespace ombry::test {

XvfbServer::XvfbServer(std::vector<std::string> screens) {
    int fds[2];
    if (::pipe(fds) != 0) {
        error_ = "pipe failed";
        return;
    }
    const std::string fd = std::to_string(fds[1]);
    std::vector<std::string> args = {"Xvfb", "-displayfd", fd, "-nolisten", "tcp", "-noreset"};
    for (std::size_t i = 0; i < screens.size(); ++i) {
        // Each screen gets depth 24 appended, so "1920x1080" as the first entry becomes "-screen 0
        // 1920x1080x24".
        args.insert(args.end(), {"-screen", std::to_string(i), screens[i] + "x24"});
    }
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Only the parent keeps the read end, and the parent closes its write end after spawning, so a
    // server that exits without writing ends the read loop with EOF.
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    const int rc = posix_spawnp(&pid_, "Xvfb", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    if (rc != 0) {
        // Keeps the destructor from signalling a process that never started.
        pid_ = -1;
        ::close(fds[0]);
        error_ = "Xvfb cannot be started";
        return;
    }
    // The server writes its display number once it accepts clients.
    std::string number;
    pollfd p{fds[0], POLLIN, 0};
    // Each poll waits up to 10 s, and the loop stops at a newline, a timeout, EOF or an error.
    while (number.find('\n') == std::string::npos && ::poll(&p, 1, 10000) > 0) {
        char buf[32];
        const ssize_t n = ::read(fds[0], buf, sizeof buf);
        if (n <= 0) break;
        number.append(buf, size_t(n));
    }
    ::close(fds[0]);
    while (!number.empty() && (number.back() == '\n' || number.back() == ' ')) number.pop_back();
    if (number.empty()) {
        error_ = "Xvfb did not report a display";
        return;
    }
    display_ = ":" + number;
    ::setenv("DISPLAY", display_.c_str(), 1);
    ::unsetenv("WAYLAND_DISPLAY");
}

XvfbServer::~XvfbServer() {
    // A server that started but reported no display still has a pid here and is stopped.
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
}

}  // namespace ombry::test
