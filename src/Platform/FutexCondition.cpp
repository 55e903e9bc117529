#include "Platform/FutexCondition.hpp"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <ctime>

namespace ombry::platform {

namespace {
uint32_t* word(std::atomic<uint32_t>& a) { return reinterpret_cast<uint32_t*>(&a); }
}  // namespace

void FutexCondition::notify_all() noexcept {
    // Either the sleeper counted itself before this load, or it reads the new count and does not sleep.
    seq_.fetch_add(1, std::memory_order_seq_cst);
    if (sleepers_.load(std::memory_order_seq_cst) == 0) return;
    ::syscall(SYS_futex, word(seq_), FUTEX_WAKE_PRIVATE, INT_MAX, nullptr, nullptr, 0);
}

void FutexCondition::wait(std::unique_lock<std::mutex>& lock) { waitNs(lock, -1); }

std::cv_status FutexCondition::waitNs(std::unique_lock<std::mutex>& lock, int64_t ns) {
    // Read under the caller's mutex: a notify after the predicate was checked changes the count.
    sleepers_.fetch_add(1, std::memory_order_seq_cst);
    const uint32_t seen = seq_.load(std::memory_order_seq_cst);
    lock.unlock();
    timespec limit{};
    if (ns >= 0) limit = {time_t(ns / 1000000000), long(ns % 1000000000)};
    const long r = ::syscall(SYS_futex, word(seq_), FUTEX_WAIT_PRIVATE, seen, ns >= 0 ? &limit : nullptr, nullptr, 0);
    const bool timedOut = r == -1 && errno == ETIMEDOUT;
    sleepers_.fetch_sub(1, std::memory_order_seq_cst);
    lock.lock();
    return timedOut ? std::cv_status::timeout : std::cv_status::no_timeout;
}

}  // namespace ombry::platform
