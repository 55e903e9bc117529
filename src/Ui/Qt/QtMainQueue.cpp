/*
 * Runs tasks on the Qt main thread: post() queues them through the event loop, postAfter() starts
 * a cancellable single-shot QTimer, and postAfterBoot() keeps tasks in bootTasks_ keyed by
 * boot-clock time, with bootTimer_'s descriptor watched by a QSocketNotifier. Calls from other
 * threads hop to the main thread before any timer is touched.
 */
#include "Ui/Qt/QtMainQueue.hpp"

#include <QThread>
#include <QTimer>

#include <atomic>
#include <cmath>
#include <memory>

namespace ombry::ui {

// The descriptor becomes readable when the boot timer expires.
QtMainQueue::QtMainQueue() : bootNotifier_(bootTimer_.fd(), QSocketNotifier::Read) {
    connect(&bootNotifier_, &QSocketNotifier::activated, this, [this] { runDueBootTasks(); });
}

void QtMainQueue::post(Task fn) {
#if defined(__SANITIZE_THREAD__)
    // Qt hands the task over under a lock ThreadSanitizer cannot see; this release and acquire let it see
    // that what the poster wrote (a decoded picture, say) comes before the task reads it. Other builds need
    // no flag: Qt's lock orders it already.
    auto handed = std::make_shared<std::atomic<bool>>(false);
    handed->store(true, std::memory_order_release);
    fn = [fn = std::move(fn), handed] {
        (void)handed->load(std::memory_order_acquire);
        fn();
    };
#endif
    QMetaObject::invokeMethod(this, [fn = std::move(fn)] { fn(); }, Qt::QueuedConnection);
}

// The cancelled flag is shared with the returned handle and checked only when the timer fires, so
// cancelling after that has no effect.
TaskHandle QtMainQueue::postAfter(double seconds, Task fn) {
    auto cancelled = std::make_shared<std::atomic<bool>>(false);
    if (isMainThread()) {
        startTimer(seconds, cancelled, std::move(fn));
    } else {
        QMetaObject::invokeMethod(
            this, [this, seconds, cancelled, fn = std::move(fn)]() mutable { startTimer(seconds, cancelled, std::move(fn)); },
            Qt::QueuedConnection);
    }
    return TaskHandle(cancelled);
}

void QtMainQueue::startTimer(double seconds, const std::shared_ptr<std::atomic<bool>>& cancelled, Task fn) {
    // Zero, negative and NaN delays become 0 ms; 0.0015 s rounds to 2 ms.
    const int ms = seconds > 0 ? int(std::lround(seconds * 1000.0)) : 0;
    QTimer::singleShot(ms, Qt::PreciseTimer, this, [cancelled, fn = std::move(fn)] {
        if (!cancelled->load()) fn();
    });
}

TaskHandle QtMainQueue::postAfterBoot(double seconds, Task fn) {
    // The negated test also turns NaN into 0.
    if (!(seconds > 0)) seconds = 0;
    TaskHandle h = bootTasks_.pushAt(appClock().boottime() + seconds, std::move(fn));
    if (isMainThread())
        armBootTimer();
    else
        QMetaObject::invokeMethod(this, [this] { armBootTimer(); }, Qt::QueuedConnection);
    return h;
}

void QtMainQueue::armBootTimer() {
    const double due = bootTasks_.nextDue();
    if (due < 0)
        bootTimer_.disarm();
    else
        bootTimer_.armAt(due);
}

// Acknowledges the expiry, runs every task already due, releasing each one's captures before
// taking the next, then re-arms for the next due time or disarms when none is left.
void QtMainQueue::runDueBootTasks() {
    bootTimer_.acknowledge();
    Task t;
    while (bootTasks_.takeReady(appClock().boottime(), t)) {
        t();
        t = nullptr;
    }
    armBootTimer();
}

double QtMainQueue::now() const { return appClock().monotonic(); }

bool QtMainQueue::isMainThread() const { return QThread::currentThread() == thread(); }

}  // namespace ombry::ui
