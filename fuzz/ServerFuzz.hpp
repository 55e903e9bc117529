#pragma once
// What the server targets share: a server of this process on a loopback port with its own loop and virtual
// clock, and the client side, one loopback connection per input that sends the input's bytes (in segments,
// each once the server answered the one before, where a target splits them), closes its sending side and
// reads whatever comes back until the server closes.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "Engine/Model/Protocol.hpp"
#include "FuzzSupport.hpp"
#include "Platform/NetLoop.hpp"

namespace ombry::fuzz {

struct Exchange {
    std::string received;
    bool closedByServer = false;  // false: still open at the deadline
};

// libFuzzer's -timeout alarm (SIGALRM) interrupts a waiting call whatever the handler's flags: such a call is
// waited for again, never taken for a dead server.
inline int pollFor(int fd, short events, int ms) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
        pollfd p{fd, events, 0};
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        const int n = ::poll(&p, 1, int(std::max<std::int64_t>(left.count(), 0)));
        if (n >= 0 || errno != EINTR) return n;
    }
}

inline int connectLoopback(std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    FUZZ_CHECK(fd >= 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        // Interrupted, the connection goes on being made: its outcome is the socket's error once writable.
        FUZZ_CHECK(errno == EINTR);
        FUZZ_CHECK(pollFor(fd, POLLOUT, 10000) == 1);
        int error = 0;
        socklen_t length = sizeof error;
        FUZZ_CHECK(::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0);
    }
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return fd;
}

inline void sendAll(int fd, std::string_view bytes) {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;  // the peer closed before taking it all
        sent += std::size_t(n);
    }
}

// Reads into `out` until `done` holds for what came, the server closes, or `seconds` pass. `idle`, when
// given, runs whenever nothing came for 10 ms.
inline void readUntil(int fd, Exchange& out, double seconds, const std::function<bool(const std::string&)>& done,
                      const std::function<void()>& idle = {}) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    char buffer[65536];
    while (!out.closedByServer && !(done && done(out.received))) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        const int ready = pollFor(fd, POLLIN, idle ? int(std::min<std::int64_t>(left.count(), 10)) : int(left.count()));
        if (ready < 0) break;
        if (ready == 0) {
            if (idle) idle();
            continue;
        }
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            out.closedByServer = true;
            break;
        }
        out.received.append(buffer, std::size_t(n));
    }
}

// Sends the segments in turn, each once `answered` holds for what came back (or `segmentWait` seconds
// passed), closes its sending side, then reads until the server closes or `seconds` pass.
inline Exchange exchange(std::uint16_t port, const std::vector<std::string_view>& segments, double seconds,
                         const std::function<bool(const std::string&)>& answered = {}, double segmentWait = 0.5,
                         const std::function<void()>& idle = {}) {
    Exchange out;
    const int fd = connectLoopback(port);
    for (std::size_t i = 0; i < segments.size() && !out.closedByServer; ++i) {
        if (i > 0 && answered) readUntil(fd, out, segmentWait, answered, idle);
        if (!out.closedByServer) sendAll(fd, segments[i]);
    }
    ::shutdown(fd, SHUT_WR);
    readUntil(fd, out, seconds, {}, idle);
    ::close(fd);
    return out;
}

inline Exchange exchange(std::uint16_t port, std::string_view bytes, double seconds,
                         const std::function<void()>& idle = {}) {
    return exchange(port, std::vector<std::string_view>{bytes}, seconds, {}, 0, idle);
}

// Raw bytes no reply could echo from a request: every text a server puts into a reply is JSON-escaped or
// UTF-8, so only the file's own bytes can carry them. Each target keeps such a file outside what it serves.
inline constexpr char kSecretBytes[] = "\x00\xff\xfeOMBRY\x01SECRET\x80\x00";
inline constexpr std::string_view kSecret{kSecretBytes, sizeof kSecretBytes - 1};

inline void writeSecret(const std::filesystem::path& file) {
    std::ofstream(file, std::ios::binary).write(kSecret.data(), std::streamsize(kSecret.size()));
}

// One server on an ephemeral loopback port, living as long as the process: its loop thread serves every
// input. Virtual time moves by `secondsPerInput` after each input, so that the heartbeat stays far off and
// each input runs alone, and by `secondsPerWait` (a frame unless set) each 10 ms an input or the health
// check waits with nothing coming back, as frames go on passing for a server that spaces its work by time,
// and an answer it delays (a wrong password's slow-down) comes.
template <class Server>
struct InProcessServer {
    net::ManualNetTimers timers;
    net::NetLoop loop;
    std::shared_ptr<Server> server;
    std::uint16_t port = 0;
    std::uint64_t inputs = 0;
    double secondsPerInput = 0;
    double secondsPerWait = 1.0 / 60;
    // Every 64th input this request is still answered with `healthExpect` in the reply.
    std::string healthRequest;
    std::string healthExpect;

    virtual ~InProcessServer() = default;

    typename Server::Options options() {
        typename Server::Options o;
        o.bindAddress = "127.0.0.1";
        o.loop = &loop;
        o.timers = &timers;
        return o;
    }

    void start(std::shared_ptr<Server> created) {
        server = std::move(created);
        std::promise<typename Server::StartResult> started;
        server->start(0, [&](typename Server::StartResult r) { started.set_value(std::move(r)); });
        const auto result = started.get_future().get();
        FUZZ_CHECK(std::holds_alternative<ServerInfo>(result));
        port = std::uint16_t(std::get<ServerInfo>(result).port);
    }

    // How one input goes out: all at once unless a target splits it, and the next segment once what came
    // back says the last was answered.
    virtual std::vector<std::string_view> segments(std::string_view bytes) { return {bytes}; }
    virtual bool answered(const std::string& /*received*/) { return true; }

    // One input on one connection: the server answers it and closes once the client is done sending, no
    // reply carries the secret, every reply is HTTP, and the server keeps answering.
    void serve(std::string_view bytes) {
        // Ten seconds: only a connection the server leaves open waits that long, and a loaded sanitizer
        // build answers well within it.
        const Exchange e = exchange(port, segments(bytes), 10, [this](const std::string& r) { return answered(r); },
                                    0.5, [this] { timers.advance(secondsPerWait); });
        if (secondsPerInput > 0) timers.advance(secondsPerInput);
        FUZZ_CHECK(e.closedByServer);
        FUZZ_CHECK(e.received.find(kSecret) == std::string::npos);
        FUZZ_CHECK(e.received.empty() || e.received.starts_with("HTTP/1.1 ") || e.received.starts_with("HTTP/1.0 "));
        if (++inputs % 64 == 0 && !stillServing()) {
            std::fprintf(stderr, "fuzz: the server stopped answering\n");
            std::abort();
        }
    }

    // A plain request still gets its answer, the virtual clock moving on while it waits.
    bool stillServing() {
        const Exchange e = exchange(port, healthRequest, 10, [this] { timers.advance(secondsPerWait); });
        return e.received.find(healthExpect) != std::string::npos;
    }
};

}  // namespace ombry::fuzz

// libFuzzer's two entry points for a target whose server is `Served` (an InProcessServer): made before the
// first input and kept for the life of the process, since its loop thread serves every input.
#define OMBRY_SERVER_FUZZ_TARGET(Served)                                                      \
    namespace {                                                                              \
    Served* served = nullptr;                                                                \
    }                                                                                        \
    extern "C" int LLVMFuzzerInitialize(int*, char***) {                                     \
        ombry::fuzz::quietLog();                                                             \
        served = new Served;                                                                 \
        return 0;                                                                            \
    }                                                                                        \
    extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {      \
        served->serve(ombry::fuzz::text(data, size));                                        \
        return 0;                                                                            \
    }
