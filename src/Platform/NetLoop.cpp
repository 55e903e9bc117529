/*
 * Runs each NetLoop's io_context on a thread of its own and gives the servers ways back onto its
 * strands. StrandPosts register with a per-context service that clears their strands when the
 * context shuts down, so later posts do nothing. Timers come in two kinds: steady_timer-backed
 * ones that tell stale handlers apart by a generation counter, and ManualNetTimers, whose virtual
 * clock moves only when advance() runs due timers one at a time on their strands. Opening
 * listeners and listing IPv4 interface addresses complete the file.
 */
#include "Platform/NetLoop.hpp"

#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <sys/socket.h>

#include <chrono>
#include <cmath>
#include <future>

#include <boost/asio/post.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/steady_timer.hpp>

#include "Platform/Ipc/ThreadName.hpp"

namespace ombry::net {

// Construction blocks until the thread reports its id, so onLoopThread is right as soon as the
// constructor returns. Capturing `started` by reference holds because id.get() does not return
// before set_value has run.
NetLoop::NetLoop(const char* threadName) : work_(asio::make_work_guard(context_)) {
    std::promise<std::thread::id> started;
    auto id = started.get_future();
    thread_ = std::thread([this, &started, threadName] {
        setCurrentThreadName(threadName);
        started.set_value(std::this_thread::get_id());
        context_.run();
    });
    threadId_ = id.get();
}

// Resetting the guard alone would let run() return only after queued work drained; stop() ends it
// after the current handler, so queued handlers are dropped before the join.
NetLoop::~NetLoop() {
    work_.reset();
    context_.stop();
    if (thread_.joinable()) thread_.join();
}

NetLoop& netLoop() {
    static NetLoop loop;
    return loop;
}

NetLoop& outputNetLoop() {
    static NetLoop loop("ombry-net-out");
    return loop;
}

namespace {

// The StrandPosts of one loop: their strands are let go of while the loop's services still exist.
class StrandPostRegistry final : public asio::execution_context::service {
public:
    static asio::execution_context::id id;
    explicit StrandPostRegistry(asio::execution_context& context) : service(context) {}

    // A post created after shutdown has its strand cleared at once, so it posts nothing. Otherwise
    // expired entries are pruned on each add, so live_ holds only posts still alive.
    void add(const std::shared_ptr<StrandPost::Shared>& shared) {
        std::unique_lock lock(mutex_);
        if (shutDown_) {
            lock.unlock();
            std::lock_guard own(shared->mutex);
            shared->strand.reset();
            return;
        }
        std::erase_if(live_, [](const auto& w) { return w.expired(); });
        live_.push_back(shared);
    }

private:
    // Runs while the context's services still exist. Neither this nor add holds the registry mutex
    // while taking a post's mutex, and each strand is reset under its post's own mutex, so a
    // concurrent operator() sees either the strand or nothing.
    void shutdown() override {
        std::vector<std::weak_ptr<StrandPost::Shared>> all;
        {
            std::lock_guard lock(mutex_);
            shutDown_ = true;
            all.swap(live_);
        }
        for (const auto& w : all)
            if (auto shared = w.lock()) {
                std::lock_guard lock(shared->mutex);
                shared->strand.reset();
            }
    }

    std::mutex mutex_;
    bool shutDown_ = false;
    std::vector<std::weak_ptr<StrandPost::Shared>> live_;
};

asio::execution_context::id StrandPostRegistry::id;

}  // namespace

StrandPost::StrandPost(const Strand& strand) : shared_(std::make_shared<Shared>()) {
    shared_->strand.emplace(strand);
    asio::use_service<StrandPostRegistry>(static_cast<asio::execution_context&>(strand.get_inner_executor().context()))
        .add(shared_);
}

// On the loop thread, posting and then waiting would block the very thread that must run the
// handler, so fn runs inline there. The [&] captures stay valid because the wait lasts until
// set_value.
void runOn(NetLoop& loop, const Strand& strand, const std::function<void()>& fn) {
    if (loop.onLoopThread()) {
        fn();
        return;
    }
    std::promise<void> done;
    asio::post(strand, [&] {
        fn();
        done.set_value();
    });
    done.get_future().wait();
}

namespace {

class SteadyNetTimer final : public NetTimer {
public:
    explicit SteadyNetTimer(const Strand& strand) : timer_(strand) {}

    // Each arm takes a new generation, and a handler runs fn only if its generation is still
    // current. Example: arm gives generation 1, its handler is queued, a re-arm gives 2, and the
    // queued handler sees 2≠1 and returns. The weak pointer makes a handler for a destroyed timer
    // return.
    void arm(double seconds, std::function<void()> fn) override {
        const std::uint64_t generation = ++state_->generation;
        timer_.expires_after(std::chrono::duration_cast<std::chrono::steady_clock::duration>(
            std::chrono::duration<double>(seconds)));
        // A handler already queued when the timer is re-armed still runs: the generation tells it apart.
        timer_.async_wait([weak = std::weak_ptr<State>(state_), generation, fn = std::move(fn)](ErrorCode ec) {
            auto state = weak.lock();
            if (ec || !state || state->generation != generation) return;
            fn();
        });
    }

    // A handler already queued with no error code would still run; bumping the generation stops
    // it.
    void cancel() override {
        ++state_->generation;
        timer_.cancel();
    }

private:
    struct State {
        std::uint64_t generation = 0;
    };
    asio::steady_timer timer_;
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

class SteadyNetTimers final : public NetTimers {
public:
    double now() const override {
        return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
    }
    std::unique_ptr<NetTimer> make(const Strand& strand) override { return std::make_unique<SteadyNetTimer>(strand); }
};

}  // namespace

NetTimers& steadyNetTimers() {
    static SteadyNetTimers timers;
    return timers;
}

class ManualNetTimer final : public NetTimer {
public:
    ManualNetTimer(ManualNetTimers& owner, const Strand& strand) : owner_(owner), strand_(strand) {}
    // Removing this timer's entries keeps advance from posting for it, or a posted handler from
    // calling fn, after it is gone.
    ~ManualNetTimer() override { cancel(); }

    // Erasing from firing_ makes a fire already posted but not yet run find no entry and skip. The
    // owner's counter orders timers armed for the same instant.
    void arm(double seconds, std::function<void()> fn) override {
        std::lock_guard lock(owner_.mutex_);
        owner_.firing_.erase(this);
        owner_.entries_.insert_or_assign(
            this, ManualNetTimers::Entry{owner_.now_ + seconds, owner_.nextGeneration_++, strand_, std::move(fn)});
    }
    void cancel() override {
        std::lock_guard lock(owner_.mutex_);
        owner_.entries_.erase(this);
        owner_.firing_.erase(this);
    }

private:
    ManualNetTimers& owner_;
    Strand strand_;
};

double ManualNetTimers::now() const {
    std::lock_guard lock(mutex_);
    return now_;
}

std::unique_ptr<NetTimer> ManualNetTimers::make(const Strand& strand) {
    return std::make_unique<ManualNetTimer>(*this, strand);
}

std::size_t ManualNetTimers::armed() const {
    std::lock_guard lock(mutex_);
    return entries_.size();
}

// Compares each entry's due time with now_ + seconds to within 1e-6.
bool ManualNetTimers::armedIn(double seconds) const {
    std::lock_guard lock(mutex_);
    for (const auto& [key, entry] : entries_)
        if (std::abs(entry.due - (now_ + seconds)) < 1e-6) return true;
    return false;
}

// The target is fixed once. Each pass rescans, so timers armed by a fired fn inside the window
// also fire. Example: at 1000, advance(5) with timers due at 1002 and 1001 fires 1001 (now_ 1001),
// then 1002, then sets now_ to 1005.
void ManualNetTimers::advance(double seconds) {
    double target;
    {
        std::lock_guard lock(mutex_);
        target = now_ + seconds;
    }
    for (;;) {
        std::unique_lock lock(mutex_);
        auto next = entries_.end();
        for (auto it = entries_.begin(); it != entries_.end(); ++it) {
            if (it->second.due > target) continue;
            // Equal due times go to the lower generation, the one armed first.
            if (next == entries_.end() || it->second.due < next->second.due ||
                (it->second.due == next->second.due && it->second.generation < next->second.generation))
                next = it;
        }
        if (next == entries_.end()) {
            now_ = target;
            return;
        }
        // A due time already past leaves now_ where it is, so the clock never goes back.
        if (next->second.due > now_) now_ = next->second.due;
        const void* key = next->first;
        Entry entry = std::move(next->second);
        entries_.erase(next);
        firing_[key] = entry.generation;
        lock.unlock();

        std::promise<void> ran;
        // The wait below keeps `ran` alive for the handler. Called on the loop thread, it would
        // wait forever.
        asio::post(entry.strand, [this, key, generation = entry.generation, fn = std::move(entry.fn), &ran] {
            bool live;
            {
                std::lock_guard inner(mutex_);
                auto it = firing_.find(key);
                live = it != firing_.end() && it->second == generation;
                if (live) firing_.erase(it);
            }
            if (live) fn();
            ran.set_value();
        });
        ran.get_future().wait();
    }
}

tcp::acceptor openListener(const Strand& strand, const std::string& address, std::uint16_t port) {
    const auto ip = asio::ip::make_address(address);
    tcp::acceptor acceptor(strand);
    tcp::endpoint endpoint(ip, port);
    ErrorCode ec;
    acceptor.open(endpoint.protocol(), ec);
    // Only the unspecified IPv6 address falls back, to all IPv4 addresses; any other open failure
    // throws.
    if (ec && ip.is_v6() && ip.is_unspecified()) {
        // No IPv6 on this machine: all IPv4 addresses instead.
        endpoint = tcp::endpoint(tcp::v4(), port);
        acceptor.open(endpoint.protocol());
    } else if (ec) {
        throw boost::system::system_error(ec);
    }
    acceptor.set_option(tcp::acceptor::reuse_address(true));
    // Clearing v6_only before bind lets "::" also accept IPv4 connections.
    if (endpoint.address().is_v6() && endpoint.address().is_unspecified())
        acceptor.set_option(asio::ip::v6_only(false));
    acceptor.bind(endpoint);
    acceptor.listen(asio::socket_base::max_listen_connections);
    return acceptor;
}

std::vector<std::string> lanIPv4Addresses() {
    std::vector<std::string> out;
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return out;
    for (ifaddrs* i = list; i; i = i->ifa_next) {
        if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET) continue;
        if (!(i->ifa_flags & IFF_UP) || (i->ifa_flags & IFF_LOOPBACK)) continue;
        char host[NI_MAXHOST] = {};
        if (getnameinfo(i->ifa_addr, sizeof(sockaddr_in), host, sizeof host, nullptr, 0, NI_NUMERICHOST) != 0)
            continue;
        std::string name = host;
        if (name.empty() || name == "127.0.0.1") continue;
        out.push_back(std::move(name));
    }
    freeifaddrs(list);
    return out;
}

}  // namespace ombry::net
