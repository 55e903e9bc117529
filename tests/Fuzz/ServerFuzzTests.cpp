// The server targets' harness must not take a living server for a dead one: a false "stopped answering"
// aborts fuzzing and the seed replay alike.
#include <gtest/gtest.h>

#include <signal.h>
#include <time.h>
#include <unistd.h>
#include <sys/syscall.h>

#include <atomic>
#include <thread>

#include "Engine/Servers/ControlServer.hpp"
#include "ServerFuzz.hpp"

using namespace ombry;

namespace {

// An interval timer that sends SIGALRM to this thread every millisecond, through a handler without
// SA_RESTART, as libFuzzer's -timeout does: every wait of this thread is cut short again and again.
class Alarms {
public:
    Alarms() {
        struct sigaction sa{};
        sa.sa_handler = [](int) { ++count; };
        sigemptyset(&sa.sa_mask);
        ::sigaction(SIGALRM, &sa, &previous_);
        sigevent ev{};
        ev.sigev_notify = SIGEV_THREAD_ID;
        ev.sigev_signo = SIGALRM;
        ev._sigev_un._tid = pid_t(::syscall(SYS_gettid));  // glibc names no field for it
        EXPECT_EQ(::timer_create(CLOCK_MONOTONIC, &ev, &timer_), 0);
        itimerspec every{{0, 1'000'000}, {0, 1'000'000}};
        EXPECT_EQ(::timer_settime(timer_, 0, &every, nullptr), 0);
    }
    ~Alarms() {
        ::timer_delete(timer_);
        ::sigaction(SIGALRM, &previous_, nullptr);
    }
    static inline std::atomic<int> count{0};

private:
    timer_t timer_{};
    struct sigaction previous_{};
};

// A loopback listener with room for one waiting connection; `serve` runs on a thread of its own.
struct Listener {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    std::uint16_t port = 0;
    std::thread thread;
    Listener() {
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        EXPECT_EQ(::listen(fd, 0), 0);
        socklen_t length = sizeof addr;
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &length);
        port = ntohs(addr.sin_port);
    }
    ~Listener() {
        if (thread.joinable()) thread.join();
        ::close(fd);
    }
};

}  // namespace

// A server that takes a while to answer, and a connection that is made only after a while (its listener's
// queue is full, so the handshake waits for the client's retry): both are waited for through the alarms.
TEST(ServerFuzzHarness, AnAlarmDuringConnectOrPollIsNotADeadServer) {
    Listener listener;
    const int first = fuzz::connectLoopback(listener.port);  // fills the queue
    listener.thread = std::thread([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        ::close(::accept(listener.fd, nullptr, nullptr));  // the first: room for the next
        const int c = ::accept(listener.fd, nullptr, nullptr);
        char request[256];
        (void)::recv(c, request, sizeof request, 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        const std::string reply = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";
        (void)::send(c, reply.data(), reply.size(), MSG_NOSIGNAL);
        ::close(c);
    });
    fuzz::Exchange e;
    {
        Alarms alarms;
        e = fuzz::exchange(listener.port, "GET / HTTP/1.1\r\n\r\n", 10);
    }
    ::close(first);
    EXPECT_GT(Alarms::count.load(), 100);
    EXPECT_EQ(e.received, "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
    EXPECT_TRUE(e.closedByServer);
}

namespace {

struct ControlServed : fuzz::InProcessServer<ControlServer> {
    ControlServed() {
        secondsPerInput = 1.0 / 60;
        healthRequest = "GET /api/state HTTP/1.1\r\nHost: x\r\n\r\n";
        healthExpect = "\"rev\":7";
        auto o = options();
        auto created = ControlServer::create(o);
        created->snapshot = [](std::function<void(std::optional<ControlSnapshot>)> reply) {
            ControlSnapshot s;
            s.rev = 7;
            reply(s);
        };
        start(std::move(created));
    }
    ~ControlServed() override { server->stop(); }
};

}  // namespace

// The control server asks for the state at most once a frame of its clock. After an input whose second
// state request was answered only when the input's frame passed, the health check's own request waits for
// the next frame: it comes while the check waits.
TEST(ServerFuzzHarness, TheHealthCheckGetsAStateThatWaitsForTheNextFrame) {
    ControlServed served;
    const std::string state = "GET /api/state HTTP/1.1\r\nHost: x\r\n\r\n";
    served.serve(state + state);
    EXPECT_TRUE(served.stillServing());
}
