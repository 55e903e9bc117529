// The application entry: the command line, the self-test, then the window and the show.
#include <QApplication>

#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "Platform/LogFile.hpp"
#include "Platform/Memory.hpp"
#include "App/SelfTest.hpp"
#include "Platform/Product.hpp"
#include "Platform/Version.hpp"
#include "Ui/Qt/QtGpu.hpp"
#include "Ui/Shell/Application.hpp"
#include "Ui/Shell/CommandLine.hpp"
#include "Ui/Shell/QuitSignals.hpp"
#include "Ui/Shell/SingleInstance.hpp"
#include "Ui/Widgets/Theme.hpp"
#include "Ui/Widgets/Accessibility.hpp"

int main(int argc, char** argv) {
    // Before any thread: a show runs for hours and its decoders come and go.
    ombry::platform::boundAllocator();
    // Each server holds up to 256 network and 256 loopback connections beside the show's files and devices:
    // more descriptors than the usual soft limit of 1024.
    if (rlimit files{}; ::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
        files.rlim_cur = std::min<rlim_t>(files.rlim_max, std::max<rlim_t>(files.rlim_cur, 8192));
        ::setrlimit(RLIMIT_NOFILE, &files);
    }
    using namespace ombry;
    using namespace ombry::ui;
    std::vector<std::string> args(argv + 1, argv + argc);
    const CommandLine line = parseCommandLine(args);
    switch (line.action) {
        case CommandLine::Action::refuse:
            std::fprintf(stderr, "%s\n", line.error.c_str());
            return 2;
        case CommandLine::Action::help:
            std::fputs(helpText("ombry").c_str(), stdout);
            return 0;
        case CommandLine::Action::version:
            std::printf("%s %s\n", product::name, version::shortVersion);
            return 0;
        case CommandLine::Action::selftest: {
            // Before anything else, and without a display: it checks the installed tree only.
            const auto tree = selftest::runningTree();
            const auto checks = selftest::run(tree);
            for (const auto& l : selftest::report(tree, checks)) std::printf("%s\n", l.c_str());
            std::fflush(stdout);
            return selftest::exitStatus(checks);
        }
        case CommandLine::Action::run:
            break;
    }

    // Without a display Qt would abort with a message of its own.
    const char* platform = std::getenv("QT_QPA_PLATFORM");
    if ((!platform || !*platform) && !std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY")) {
        std::fprintf(stderr, "Ombry needs a graphical desktop session: no display was found (DISPLAY is not set).\n");
        return 1;
    }

    prepareApplicationGl();
    QApplication qt(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Ombry"));
    QApplication::setApplicationVersion(QString::fromLatin1(version::shortVersion));
    QApplication::setDesktopFileName(QStringLiteral("com.dovel.Ombry"));
    theme::apply(qt);
    installAccessibility();

    // One Ombry per session: a later start hands its document to the running one.
    SingleInstance instance;
    if (instance.handOver(line.document)) return 0;

    // Beside the system log, a small file the Help menu can show. Never destroyed: a player whose teardown
    // outlasts the exit's wait for it still logs as the process's statics go.
    setLogSink(new TeeLogSink(makeSystemLogSink(), std::make_unique<RotatingFileSink>(logsDir())));
    Application app;
    instance.listen([&app](const std::filesystem::path& document) {
        if (!document.empty()) app.openDocument(document);
        app.bringForward();
    });
    // SIGTERM and SIGINT quit without a question, through the same shutdown as the Quit command.
    QuitSignals quitSignals([&app](int) { app.requestQuit(false); });
    if (line.document) app.openDocument(*line.document);
    app.launch();
    return QApplication::exec();
}
