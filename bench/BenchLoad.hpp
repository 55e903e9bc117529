#pragma once
// Load and listening shared by the benchmarks: threads that keep cores spinning, and a sink's monitor read
// through parec, its left channel handed over sample by sample.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace ombry::bench {

class BusyLoops {
public:
    explicit BusyLoops(int count) {
        for (int i = 0; i < count; ++i)
            loops_.emplace_back([this] {
                volatile std::uint64_t x = 0;
                while (!stop_.load(std::memory_order_relaxed)) x = x + 1;
            });
    }
    ~BusyLoops() { stop(); }
    void stop() {
        stop_ = true;
        for (auto& t : loops_) t.join();
        loops_.clear();
    }

private:
    std::atomic<bool> stop_{false};
    std::vector<std::thread> loops_;
};

class MonitorReader {
public:
    // `device` is the monitor source, "<sink>.monitor"; `onSample` (the left channel) runs on the reader's thread.
    MonitorReader(const std::string& server, const std::string& device, std::function<void(float)> onSample)
        : MonitorReader(server, device, std::function<void(float, float)>([onSample = std::move(onSample)](float left, float) {
              onSample(left);
          })) {}
    // Both channels of each frame.
    MonitorReader(const std::string& server, const std::string& device, std::function<void(float, float)> onFrame) {
        int fds[2];
        if (pipe(fds) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            dup2(fds[1], 1);
            close(fds[0]);
            execlp("parec", "parec", "--server", server.c_str(), "-d", device.c_str(), "--raw", "--format=float32le",
                   "--rate=48000", "--channels=2", "--latency-msec=20", static_cast<char*>(nullptr));
            _exit(127);
        }
        close(fds[1]);
        pipe_ = fdopen(fds[0], "r");
        thread_ = std::thread([this, onFrame = std::move(onFrame)] {
            float frame[2];
            while (std::fread(frame, sizeof frame, 1, pipe_) == 1) onFrame(frame[0], frame[1]);
        });
    }
    ~MonitorReader() { stop(); }
    // Ends parec and waits until every sample it sent has been handed over.
    void stop() {
        if (pid_ <= 0) return;
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
        pid_ = -1;
        thread_.join();
        std::fclose(pipe_);
    }

private:
    pid_t pid_ = -1;
    FILE* pipe_ = nullptr;
    std::thread thread_;
};

}  // namespace ombry::bench
