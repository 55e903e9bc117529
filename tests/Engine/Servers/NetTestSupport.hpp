#pragma once
// Loopback clients for the server tests: a raw TCP client that sends exact bytes and reads exact bytes, and
// WebSocket framing for it. Every wait is bounded (a failure guard only).
#include <cstdint>
#include <functional>
#include <atomic>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/TimeScale.hpp"

namespace ombry::test {

// Generous bound for waiting on events that should happen promptly.
inline constexpr double netWait = 10.0 * timeScale;

struct HttpReply {
    std::string statusLine;               // "HTTP/1.1 200 OK"
    std::map<std::string, std::string> headers;  // names lower-cased
    std::string body;
    int status() const;
    std::string header(const std::string& name) const;
};

class RawClient {
public:
    RawClient() = default;
    explicit RawClient(std::uint16_t port, const char* host = "127.0.0.1") { connect(port, host); }
    ~RawClient();
    RawClient(RawClient&& o) noexcept;
    RawClient& operator=(RawClient&&) = delete;

    void connect(std::uint16_t port, const char* host = "127.0.0.1");
    // A client whose receive buffer is a few kilobytes, set before it connects: a server writing to it
    // that it does not read fills the connection's buffers at once.
    static RawClient slowReader(std::uint16_t port);
    // A client of 127.0.0.1 whose own address is `source` (another loopback address, "127.0.0.2"): another
    // host as far as the server can tell.
    static RawClient from(const char* source, std::uint16_t port);
    // A client of `host` (IPv4 or IPv6, a link-local one with its link: "fe80::1%a2") from its own address
    // `source`, its receive buffer as slowReader's when `receiveBuffer` is given.
    static RawClient between(const char* source, const char* host, std::uint16_t port, int receiveBuffer = 0);
    // The same without waiting for the handshake: what is sent before it is made is refused (send is false).
    static RawClient opening(const char* source, const char* host, std::uint16_t port);
    bool connected() const { return fd_ >= 0; }
    void close();
    // Sends everything; false when the peer has gone.
    bool send(const std::string& bytes);
    void shutdownWrite();
    // Reads until `n` bytes are buffered; false on end of stream, error or timeout.
    bool readAtLeast(std::size_t n, double seconds = netWait);
    // Reads until `needle` is buffered.
    bool readUntil(const std::string& needle, double seconds = netWait);
    // Takes `n` bytes off the front of what was read.
    std::string take(std::size_t n);
    // One response: head, and a body of Content-Length bytes unless `headOnly`.
    std::optional<HttpReply> readReply(bool headOnly = false, double seconds = netWait);
    // True once the peer has closed (end of stream or reset) within `seconds`; bytes read meanwhile are kept.
    bool closedWithin(double seconds = netWait);
    // True when nothing arrives and the connection stays open for `seconds` (a short look; fails if it closes).
    bool quietFor(double seconds);
    // Whether the last close was a reset rather than an orderly end.
    bool wasReset() const { return reset_; }
    std::string& buffered() { return in_; }

    // WebSocket, client side: the upgrade request, then masked frames out and unmasked frames in.
    bool upgrade(const std::string& path = "/", const std::string& key = "dGhlIHNhbXBsZSBub25jZQ==");
    // The same with more header lines ("Sec-WebSocket-Extensions: ...\r\n"); the 101's head when it came.
    std::optional<HttpReply> upgradeWith(const std::string& extraHeaders, const std::string& path = "/");
    bool sendFrame(std::uint8_t opcode, const std::string& payload, bool fin = true);
    struct Frame {
        std::uint8_t opcode = 0;
        bool fin = false;
        bool rsv1 = false;  // compressed (permessage-deflate)
        std::string payload;
    };
    // The next whole frame from the server.
    std::optional<Frame> readFrame(double seconds = netWait);
    // The next text message's payload, skipping pings (answered when `answerPings`).
    std::optional<std::string> readText(double seconds = netWait, bool answerPings = true);

private:
    int fd_ = -1;
    std::string in_;
    bool reset_ = false;
    // Reads once with a deadline; 1 = bytes, 0 = end of stream, -1 = timeout or error.
    int readSome(double seconds);
    void connect(std::uint16_t port, const char* host, int receiveBuffer, const char* source = nullptr,
                 bool wait = true);
};

// A gzip body decoded; nothing when it is not one whole gzip member.
std::optional<std::string> gunzip(const std::string& body);
// A permessage-deflate payload decoded (the 00 00 FF FF added back); nothing when it does not decode.
std::optional<std::string> inflateMessage(const std::string& payload);
// A message compressed as a client sends it under permessage-deflate (without the final 00 00 FF FF).
std::string deflateMessage(const std::string& text);

// A masked client frame with a fixed mask (RFC 6455 section 5.7's key).
std::string maskedFrame(std::uint8_t opcode, const std::string& payload, bool fin = true);

// Runs `body` in the test's own process (the test `test`, "Suite.Name") started again inside a network namespace of its own (through a
// user namespace where that is what allows it), whose loopback interface also carries `addresses`
// ("10.9.0.1/24", "fd00::1/64"): the devices of a LAN, none of whose traffic leaves the namespace. An entry
// that begins with "link " or names a " dev " is an `ip` command of its own (links of the namespace and
// their addresses: "link add a1 type veth peer name a2", "addr add fe80::1/64 dev a1 nodad"). Its
// result there (the failures it counted, also reported as the inner run's own test failures); outside, the
// exit status of that run; nothing when no namespace can be made here.
std::optional<int> inPrivateNetwork(const std::string& test, const std::vector<std::string>& addresses,
                                    const std::function<int()>& body);

// Connections that devices of a network hold on a server, opened again whenever the server closes one: a
// flood. `count` connections from `sources` in turn (the i-th from sources[i % size]), each sending `sent`
// once (nothing: a silent socket; part of a head: a slow head; an upgrade and a hello: a page that never
// reads). A thread of its own passes over them every 20 ms, for at most `seconds`, until stopped.
class Flood {
public:
    Flood(std::vector<std::string> sources, std::string host, std::uint16_t port, std::size_t count,
          std::string sent = {}, double seconds = netWait);
    ~Flood();
    Flood(const Flood&) = delete;
    Flood& operator=(const Flood&) = delete;
    void stop();
    // Waits until the server has closed at least `n` of them and they were opened again.
    bool reopened(std::size_t n, double seconds = netWait) const;
    // How many the server has closed so far.
    std::size_t count() const { return reopened_; }

private:
    std::atomic<std::size_t> reopened_{0};
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// The WebSocket upgrade request of a page on "/" and its hello as an output page, masked: what a page sends.
std::string pageHello();

// The soft limit of open files raised to the hard one: a test holding hundreds of connections on both
// ends needs more than the usual 1024.
void raiseFileLimit();

// The running test's name, "Suite.Name", for inPrivateNetwork. Inline: the benchmarks that share this
// support link no test framework.
inline std::string currentTest() {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    return std::string(info->test_suite_name()) + "." + info->name();
}

// A loopback port free at the time of the call, and one whose next port is also free.
std::uint16_t freePort();
std::uint16_t freePortPair();

}  // namespace ombry::test
