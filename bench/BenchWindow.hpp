#pragma once
// The application's window on a private X server, as the window benchmarks run it.
#include <QApplication>
#include <QTimer>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "BenchApp.hpp"
#include "Ui/Qt/QtGpu.hpp"
#include "Ui/Widgets/Theme.hpp"
#include "XvfbServer.hpp"

namespace ombry::bench {

// A home of its own in a fresh folder, a private X server, GL prepared for the application, the
// QApplication with the theme, and a 1280x720 H.264 test clip. error() is not empty when the X server
// did not start (then there is no QApplication).
class WindowBench {
public:
    WindowBench(const std::string& folderPrefix, const char* programName)
        : dir_(makeFolder(folderPrefix)), name_(programName) {
        ::setenv("XDG_DATA_HOME", (dir_ / "data").c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (dir_ / "config").c_str(), 1);
        if (!xvfb_.running()) {
            error_ = xvfb_.error();
            return;
        }
        ::setenv("QT_QPA_PLATFORM", "xcb", 1);
        clip_ = testClip(dir_ / "clip.mp4", "red", 1280, 720);
        ui::prepareApplicationGl();
        argv_[0] = name_.data();
        qt_ = std::make_unique<QApplication>(argc_, argv_);
        ui::theme::apply(*qt_);
    }
    ~WindowBench() {
        qt_.reset();
        std::filesystem::remove_all(dir_);
    }
    WindowBench(const WindowBench&) = delete;
    WindowBench& operator=(const WindowBench&) = delete;

    const std::string& error() const { return error_; }
    const std::filesystem::path& clip() const { return clip_; }

private:
    std::filesystem::path dir_, clip_;
    std::string name_;
    test::XvfbServer xvfb_;
    int argc_ = 1;
    char* argv_[2] = {nullptr, nullptr};
    std::unique_ptr<QApplication> qt_;
    std::string error_;
};

// Runs the event loop for `seconds`, calling `every100ms` meanwhile when given.
inline void runEventLoopFor(double seconds, const std::function<void()>& every100ms = {}) {
    QTimer timer;
    if (every100ms) {
        QObject::connect(&timer, &QTimer::timeout, every100ms);
        timer.start(100);
    }
    QTimer::singleShot(int(seconds * 1000), qApp, [] { QCoreApplication::exit(0); });
    QApplication::exec();
}

}  // namespace ombry::bench
