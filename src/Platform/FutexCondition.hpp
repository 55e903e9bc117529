#pragma once
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace ombry::platform {

// A condition variable over a std::mutex whose notify never waits: it bumps a counter and wakes the
// sleepers with one system call. The C library's own can hold a notifier until threads that an earlier
// notify woke have been scheduled, so a frame loop notifying decoder threads would wait on them under load.
class FutexCondition {
public:
    FutexCondition() = default;
    FutexCondition(const FutexCondition&) = delete;
    FutexCondition& operator=(const FutexCondition&) = delete;

    void notify_all() noexcept;
    // Blocks until a notify (or spuriously); `lock` is let go meanwhile and held again on return.
    void wait(std::unique_lock<std::mutex>& lock);
    template <class Rep, class Period>
    std::cv_status wait_for(std::unique_lock<std::mutex>& lock, const std::chrono::duration<Rep, Period>& d) {
        return waitNs(lock, std::chrono::duration_cast<std::chrono::nanoseconds>(d).count());
    }

private:
    std::cv_status waitNs(std::unique_lock<std::mutex>& lock, int64_t ns);  // ns < 0: no limit

    std::atomic<uint32_t> seq_{0};
    std::atomic<uint32_t> sleepers_{0};
    static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t) && std::atomic<uint32_t>::is_always_lock_free);
};

}  // namespace ombry::platform
