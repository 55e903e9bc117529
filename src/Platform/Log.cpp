/*
 * Sends each log line to one sink: an installed sink if one is set, otherwise a system sink chosen
 * once per process. That sink is the systemd journal when its socket exists, or stderr otherwise.
 * logLine wraps its arguments in a LogRecord and hands it to logSink(). ScopedLogSink installs a
 * sink for a scope, and CapturingLogSink keeps records under a mutex so they can be read and
 * searched later.
 */
#include "Platform/Log.hpp"

#include <syslog.h>
#include <systemd/sd-journal.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>

#include "Platform/Product.hpp"

namespace ombry {
namespace {

// A level outside the listed cases falls back to LOG_NOTICE.
int priority(LogLevel level) {
    switch (level) {
        case LogLevel::debug: return LOG_DEBUG;
        case LogLevel::info: return LOG_INFO;
        case LogLevel::notice: return LOG_NOTICE;
        case LogLevel::error: return LOG_ERR;
        case LogLevel::fault: return LOG_CRIT;
    }
    return LOG_NOTICE;
}

class JournalSink final : public LogSink {
public:
    void write(const LogRecord& r) override {
        // sd_journal_send needs the nullptr to end its field list. The privacy flag goes out as a
        // 0 or 1 field, whereas the stderr sink drops both level and privacy.
        sd_journal_send("MESSAGE=%s", r.message.c_str(), "PRIORITY=%d", priority(r.level),
                        "SYSLOG_IDENTIFIER=%s", "ombry", "OMBRY_SUBSYSTEM=%s", product::logSubsystem,
                        "OMBRY_CATEGORY=%s", r.category.c_str(), "OMBRY_PRIVATE=%d", r.isPrivate ? 1 : 0, nullptr);
    }
};

class StderrSink final : public LogSink {
public:
    void write(const LogRecord& r) override {
        // The lock keeps lines from concurrent writers from interleaving.
        std::lock_guard lock(mutex_);
        std::fprintf(stderr, "%s [%s] %s\n", product::logSubsystem, r.category.c_str(), r.message.c_str());
    }

private:
    std::mutex mutex_;
};

// The caller owns the installed sink and must keep it alive while it is installed.
std::atomic<LogSink*> installedSink{nullptr};

}  // namespace

std::unique_ptr<LogSink> makeSystemLogSink() {
    std::error_code ec;
    // Passing ec keeps exists() from throwing, so an error counts as no journal and stderr is
    // used.
    if (std::filesystem::exists("/run/systemd/journal/socket", ec)) return std::make_unique<JournalSink>();
    return std::make_unique<StderrSink>();
}

void CapturingLogSink::write(const LogRecord& record) {
    std::lock_guard lock(mutex_);
    records_.push_back(record);
}
std::vector<LogRecord> CapturingLogSink::records() const {
    std::lock_guard lock(mutex_);
    return records_;
}
bool CapturingLogSink::contains(const std::string& text) const {
    std::lock_guard lock(mutex_);
    // An empty text matches as soon as any record exists.
    for (const auto& r : records_)
        if (r.message.find(text) != std::string::npos) return true;
    return false;
}
void CapturingLogSink::clear() {
    std::lock_guard lock(mutex_);
    records_.clear();
}

LogSink& logSink() {
    if (LogSink* s = installedSink.load()) return *s;
    // Never destroyed: a player torn down on the reaper thread may log while the process's statics go.
    static LogSink* const system = makeSystemLogSink().release();
    return *system;
}
void setLogSink(LogSink* sink) { installedSink.store(sink); }

void logLine(LogLevel level, const std::string& category, const std::string& message, bool isPrivate) {
    logSink().write(LogRecord{level, category, message, isPrivate});
}

// Nested scopes must end in reverse order, or a destructor restores a sink that is no longer
// current.
ScopedLogSink::ScopedLogSink(LogSink& sink) : previous_(installedSink.load()) { setLogSink(&sink); }
ScopedLogSink::~ScopedLogSink() { setLogSink(previous_); }

}  // namespace ombry
