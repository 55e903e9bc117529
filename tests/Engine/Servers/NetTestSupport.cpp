/*
 * Test-side network helpers: a raw TCP client that parses HTTP replies and WebSocket frames, zlib
 * helpers for gzip bodies and per-message deflate, loopback port finders, a runner that reruns one
 * test inside a private network namespace, and a background thread that holds many connections
 * open. Every RawClient read appends to the single buffer in_, and readReply and readFrame only
 * remove what they parse from its front, so bytes that arrive after a reply or frame stay for the
 * next call. Flood's thread and its callers share stop_ and reopened_.
 */
#include "NetTestSupport.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <chrono>
#include <stdexcept>

#include "support/Processes.hpp"

namespace ombry::test {
namespace {

using Clock = std::chrono::steady_clock;

// ASCII-only lowercasing, so header lookups ignore case: readReply stores lowered names and
// header() lowers the queried one.
std::string lower(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

// Strips spaces and tabs on the left, and also a trailing \r on the right, so "  gzip\r" becomes
// "gzip".
std::string trim(const std::string& s) {
    const auto b = s.find_first_not_of(" \t");
    const auto e = s.find_last_not_of(" \t\r");
    // For "\r" alone, b is 0 and e is npos, so the length wraps to 0 and the result is empty.
    return b == std::string::npos ? std::string() : s.substr(b, e - b + 1);
}

}  // namespace

// Reads the number after the first space, so "HTTP/1.1 101 Switching Protocols" gives 101. A line
// without a space, or with no digits there, gives 0.
int HttpReply::status() const {
    const auto space = statusLine.find(' ');
    return space == std::string::npos ? 0 : std::atoi(statusLine.c_str() + space + 1);
}

// An absent header and a header with an empty value both give an empty string.
std::string HttpReply::header(const std::string& name) const {
    auto it = headers.find(lower(name));
    return it == headers.end() ? std::string() : it->second;
}

// A moved-from or closed client holds -1 and closes nothing.
RawClient::~RawClient() {
    if (fd_ >= 0) ::close(fd_);
}

// Setting -1 keeps the destructor from closing the descriptor a second time.
void RawClient::close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

// The source is left with -1, so only the new object closes the socket.
RawClient::RawClient(RawClient&& o) noexcept : fd_(o.fd_), in_(std::move(o.in_)), reset_(o.reset_) { o.fd_ = -1; }

// Asks for a 4096-byte receive buffer on IPv4 loopback; the size is set before connecting, so it
// applies from the start of the connection.
RawClient RawClient::slowReader(std::uint16_t port) {
    RawClient c;
    c.connect(port, "127.0.0.1", 4096);
    return c;
}

// Passing 0 leaves SO_RCVBUF at the system default.
void RawClient::connect(std::uint16_t port, const char* host) { connect(port, host, 0); }

// Binds the local end to `source` with port 0, so the kernel picks the local port.
RawClient RawClient::from(const char* source, std::uint16_t port) {
    RawClient c;
    c.connect(port, "127.0.0.1", 0, source);
    return c;
}

RawClient RawClient::between(const char* source, const char* host, std::uint16_t port, int receiveBuffer) {
    RawClient c;
    c.connect(port, host, receiveBuffer, source);
    return c;
}

// Non-blocking: this returns while the handshake may still be in progress.
RawClient RawClient::opening(const char* source, const char* host, std::uint16_t port) {
    RawClient c;
    c.connect(port, host, 0, source, false);
    return c;
}

// The family comes from a ':' in host, and `source` goes through the same fill, so both must be of
// that family. When bind or connect fails, fd_ is left at -1.
void RawClient::connect(std::uint16_t port, const char* host, int receiveBuffer, const char* source, bool wait) {
    const bool v6 = std::string_view(host).find(':') != std::string_view::npos;
    fd_ = ::socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC | (wait ? 0 : SOCK_NONBLOCK), 0);
    if (receiveBuffer > 0) ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    sockaddr_storage own{}, addr{};
    // Set by fill; both calls use the same family, so the connect size equals the bind size.
    socklen_t size = 0;
    auto fill = [&](sockaddr_storage& to, const char* text, std::uint16_t p) {
        if (v6) {
            auto& a = reinterpret_cast<sockaddr_in6&>(to);
            a.sin6_family = AF_INET6;
            a.sin6_port = htons(p);
            // A link-local address names its link: "fe80::1%veth0".
            const std::string_view whole(text);
            const std::string address(whole.substr(0, whole.find('%')));
            // The text after '%' is an interface name; if_nametoindex returns 0 for an unknown
            // name.
            if (address.size() < whole.size()) a.sin6_scope_id = ::if_nametoindex(text + address.size() + 1);
            ::inet_pton(AF_INET6, address.c_str(), &a.sin6_addr);
            size = sizeof(sockaddr_in6);
        } else {
            auto& a = reinterpret_cast<sockaddr_in&>(to);
            a.sin_family = AF_INET;
            a.sin_port = htons(p);
            ::inet_pton(AF_INET, text, &a.sin_addr);
            size = sizeof(sockaddr_in);
        }
    };
    if (source) {
        fill(own, source, 0);
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&own), size) != 0) {
            ::close(fd_);
            fd_ = -1;
            return;
        }
    }
    fill(addr, host, port);
    // On a non-blocking socket EINPROGRESS counts as success; a blocking socket closes on any
    // failure.
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&addr), size) != 0 && (wait || errno != EINPROGRESS)) {
        ::close(fd_);
        fd_ = -1;
        return;
    }
    // Disables Nagle, so small test writes go out at once instead of being held and coalesced.
    int one = 1;
    ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

// Loops over partial writes and retries EINTR. MSG_NOSIGNAL turns a closed peer into an error
// instead of SIGPIPE. A zero return, EAGAIN or any other error gives false.
bool RawClient::send(const std::string& bytes) {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        const ssize_t n = ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        sent += static_cast<std::size_t>(n);
    }
    return true;
}

// Half-closes: the peer sees end of stream, and this side can still read.
void RawClient::shutdownWrite() { ::shutdown(fd_, SHUT_WR); }

// Returns 1 when data was appended, 0 on end of stream or a recv error, and -1 on timeout or poll
// failure. The timeout is cut to whole milliseconds, so 0.0005 s polls without waiting.
int RawClient::readSome(double seconds) {
    pollfd p{fd_, POLLIN, 0};
    const int r = ::poll(&p, 1, static_cast<int>(seconds * 1000));
    if (r <= 0) return -1;
    char chunk[65536];
    const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
    if (n > 0) {
        in_.append(chunk, static_cast<std::size_t>(n));
        return 1;
    }
    // End of stream leaves reset_ as it was; a recv error sets it to whether that error was
    // ECONNRESET.
    if (n < 0) reset_ = errno == ECONNRESET;
    return 0;
}

// Bytes already buffered count toward n. The deadline covers all reads together, and end of stream
// returns false even when some bytes arrived.
bool RawClient::readAtLeast(std::size_t n, double seconds) {
    const auto deadline = Clock::now() + std::chrono::duration<double>(seconds);
    while (in_.size() < n) {
        const double left = std::chrono::duration<double>(deadline - Clock::now()).count();
        if (left <= 0 || readSome(left) != 1) return false;
    }
    return true;
}

// The whole buffer is searched again after each read, so a needle split across two reads is still
// found.
bool RawClient::readUntil(const std::string& needle, double seconds) {
    const auto deadline = Clock::now() + std::chrono::duration<double>(seconds);
    while (in_.find(needle) == std::string::npos) {
        const double left = std::chrono::duration<double>(deadline - Clock::now()).count();
        if (left <= 0 || readSome(left) != 1) return false;
    }
    return true;
}

// Asking for more than is buffered takes everything there is.
std::string RawClient::take(std::size_t n) {
    std::string out = in_.substr(0, n);
    in_.erase(0, n);
    return out;
}

// The head, up to and including the blank line, is consumed; later bytes stay buffered. Head and
// body each get their own `seconds`, so a full reply may take up to twice that.
std::optional<HttpReply> RawClient::readReply(bool headOnly, double seconds) {
    if (!readUntil("\r\n\r\n", seconds)) return std::nullopt;
    const auto end = in_.find("\r\n\r\n");
    const std::string head = take(end + 4);
    HttpReply reply;
    std::size_t lineStart = 0;
    bool first = true;
    while (lineStart < head.size()) {
        const auto lineEnd = head.find("\r\n", lineStart);
        const std::string line = head.substr(lineStart, lineEnd - lineStart);
        lineStart = lineEnd + 2;
        // The head always ends in an empty line, which ends the loop.
        if (line.empty()) break;
        if (first) {
            reply.statusLine = line;
            first = false;
            continue;
        }
        const auto colon = line.find(':');
        // Lines without a colon are skipped.
        if (colon == std::string::npos) continue;
        // A repeated header keeps its last value.
        reply.headers[lower(trim(line.substr(0, colon)))] = trim(line.substr(colon + 1));
    }
    if (!headOnly) {
        // With no Content-Length, strtoull on "" gives 0 and the body is empty.
        const std::size_t length = std::strtoull(reply.header("content-length").c_str(), nullptr, 10);
        if (!readAtLeast(length, seconds)) return std::nullopt;
        reply.body = take(length);
    }
    return reply;
}

// Data read meanwhile is appended, not dropped. Returns true only on end of stream or a recv
// error, and false on timeout.
bool RawClient::closedWithin(double seconds) {
    const auto deadline = Clock::now() + std::chrono::duration<double>(seconds);
    for (;;) {
        const double left = std::chrono::duration<double>(deadline - Clock::now()).count();
        if (left <= 0) return false;
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left * 1000)) <= 0) return false;
        char chunk[65536];
        const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
        if (n > 0) {
            in_.append(chunk, static_cast<std::size_t>(n));
            continue;
        }
        if (n < 0) reset_ = errno == ECONNRESET;
        return true;
    }
}

// True only if nothing became readable in the whole time; a close by the peer is readable, so it
// gives false.
bool RawClient::quietFor(double seconds) {
    pollfd p{fd_, POLLIN, 0};
    return ::poll(&p, 1, static_cast<int>(seconds * 1000)) == 0;
}

// Any status other than 101 gives false. Frames the server sends right after the head stay in in_.
bool RawClient::upgrade(const std::string& path, const std::string& key) {
    if (!send("GET " + path +
              " HTTP/1.1\r\nHost: localhost\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
              "Sec-WebSocket-Key: " +
              key + "\r\nSec-WebSocket-Version: 13\r\n\r\n"))
        return false;
    auto reply = readReply(true);
    return reply && reply->status() == 101;
}

// extraHeaders must end each header with \r\n, since the last "\r\n" only ends the head, as in
// "Sec-WebSocket-Extensions: permessage-deflate\r\n".
std::optional<HttpReply> RawClient::upgradeWith(const std::string& extraHeaders, const std::string& path) {
    if (!send("GET " + path +
              " HTTP/1.1\r\nHost: localhost\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
              "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n" +
              extraHeaders + "\r\n"))
        return std::nullopt;
    auto reply = readReply(true);
    if (!reply || reply->status() != 101) return std::nullopt;
    return reply;
}

namespace {

// Inflates `input` with these window bits; nothing on an error or, when `whole`, before the stream's end.
std::optional<std::string> inflateWith(const std::string& input, int windowBits, bool whole) {
    // Each pass hands inflate a fresh 16 KiB buffer and keeps going while it returns Z_OK. A
    // Z_BUF_ERROR with no input left only means all the input has been used.
    z_stream z{};
    if (inflateInit2(&z, windowBits) != Z_OK) return std::nullopt;
    std::string out;
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(input.data()));
    z.avail_in = static_cast<uInt>(input.size());
    int result = Z_OK;
    char buffer[16384];
    while (result == Z_OK) {
        z.next_out = reinterpret_cast<Bytef*>(buffer);
        z.avail_out = sizeof buffer;
        result = inflate(&z, Z_SYNC_FLUSH);
        out.append(buffer, sizeof buffer - z.avail_out);
        if (result == Z_BUF_ERROR && z.avail_in == 0) break;  // all input taken
    }
    // A stream counts as ended only if no bytes follow its end.
    const bool ended = result == Z_STREAM_END && z.avail_in == 0;
    inflateEnd(&z);
    if (result != Z_STREAM_END && result != Z_BUF_ERROR && result != Z_OK) return std::nullopt;
    if (whole && !ended) return std::nullopt;
    return out;
}

}  // namespace

// 16 + 15 selects a gzip wrapper with a 32 KiB window, and the stream must be complete.
std::optional<std::string> gunzip(const std::string& body) { return inflateWith(body, 16 + 15, true); }

std::optional<std::string> inflateMessage(const std::string& payload) {
    // Raw deflate. The 00 00 ff ff tail that per-message deflate strips from a message is put
    // back, and the stream need not end, since a message stops at a sync flush.
    return inflateWith(payload + std::string("\x00\x00\xff\xff", 4), -15, false);
}

// Raw deflate at level 6 in one sync-flushed call. The last 4 bytes, the 00 00 ff ff sync marker,
// are cut off as per-message deflate requires; the +16 leaves room for the flush.
std::string deflateMessage(const std::string& text) {
    z_stream z{};
    deflateInit2(&z, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    std::string out(deflateBound(&z, text.size()) + 16, '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
    z.avail_in = static_cast<uInt>(text.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, Z_SYNC_FLUSH);
    out.resize(out.size() - z.avail_out - 4);
    deflateEnd(&z);
    return out;
}

// Builds a client frame, which must be masked, using a fixed mask key. Lengths below 126 fit in 7
// bits; up to 65535 use 126 plus 16 bits; larger ones use 127 plus 64 bits big-endian. A 300-byte
// payload gives 0xFE, 0x01, 0x2C.
std::string maskedFrame(std::uint8_t opcode, const std::string& payload, bool fin) {
    const unsigned char mask[4] = {0x37, 0xfa, 0x21, 0x3d};
    std::string out;
    out += static_cast<char>((fin ? 0x80 : 0) | opcode);
    const std::size_t n = payload.size();
    if (n < 126) {
        out += static_cast<char>(0x80 | n);
    } else if (n < 65536) {
        out += static_cast<char>(0x80 | 126);
        out += static_cast<char>(n >> 8);
        out += static_cast<char>(n & 0xff);
    } else {
        out += static_cast<char>(0x80 | 127);
        for (int i = 7; i >= 0; --i) out += static_cast<char>((static_cast<std::uint64_t>(n) >> (8 * i)) & 0xff);
    }
    out.append(reinterpret_cast<const char*>(mask), 4);
    // Byte i is XORed with mask[i % 4].
    for (std::size_t i = 0; i < n; ++i) out += static_cast<char>(payload[i] ^ mask[i % 4]);
    return out;
}

bool RawClient::sendFrame(std::uint8_t opcode, const std::string& payload, bool fin) {
    return send(maskedFrame(opcode, payload, fin));
}

// Waits for each part of the header, then for the whole payload, before consuming anything, so a
// timeout leaves in_ unchanged for a retry.
std::optional<RawClient::Frame> RawClient::readFrame(double seconds) {
    if (!readAtLeast(2, seconds)) return std::nullopt;
    const auto b0 = static_cast<unsigned char>(in_[0]);
    const auto b1 = static_cast<unsigned char>(in_[1]);
    std::size_t header = 2;
    std::uint64_t length = b1 & 0x7f;
    if (length == 126) {
        if (!readAtLeast(4, seconds)) return std::nullopt;
        length = (static_cast<unsigned char>(in_[2]) << 8) | static_cast<unsigned char>(in_[3]);
        header = 4;
    } else if (length == 127) {
        if (!readAtLeast(10, seconds)) return std::nullopt;
        length = 0;
        for (int i = 2; i < 10; ++i) length = (length << 8) | static_cast<unsigned char>(in_[i]);
        header = 10;
    }
    // Server frames must not be masked, so a masked one throws instead of returning nullopt.
    if (b1 & 0x80) throw std::runtime_error("server frames are never masked");
    if (!readAtLeast(header + length, seconds)) return std::nullopt;
    Frame f;
    f.fin = b0 & 0x80;
    f.rsv1 = b0 & 0x40;
    f.opcode = b0 & 0x0f;
    take(header);
    f.payload = take(length);
    return f;
}

// Ping frames (opcode 9) get a pong (10) with the same payload when answerPings is set, and are
// skipped otherwise. A text frame (1) is returned. Any other frame is consumed and gives nullopt.
// Each readFrame gets the full `seconds`.
std::optional<std::string> RawClient::readText(double seconds, bool answerPings) {
    for (;;) {
        auto f = readFrame(seconds);
        if (!f) return std::nullopt;
        if (f->opcode == 9) {
            if (answerPings) sendFrame(10, f->payload);
            continue;
        }
        if (f->opcode == 1) return f->payload;
        return std::nullopt;
    }
}

namespace {
// Binds to loopback without listening, and returns -1 if the port is taken.
int boundSocket(std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}
std::uint16_t portOf(int fd) {
    sockaddr_in addr{};
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    return ntohs(addr.sin_port);
}
}  // namespace

// Port 0 makes the kernel pick a free port, which is read back and then released.
std::uint16_t freePort() {
    const int fd = boundSocket(0);
    const auto port = portOf(fd);
    ::close(fd);
    return port;
}

// Looks for a free port p with p+1 also free, over at most 100 tries. Port 65535 is skipped
// because 65536 does not fit in 16 bits. Socket a stays bound while p+1 is tried.
std::uint16_t freePortPair() {
    for (int attempt = 0; attempt < 100; ++attempt) {
        const int a = boundSocket(0);
        const auto port = portOf(a);
        if (port >= 65535) {
            ::close(a);
            continue;
        }
        const int b = boundSocket(static_cast<std::uint16_t>(port + 1));
        ::close(a);
        if (b >= 0) {
            ::close(b);
            return port;
        }
    }
    throw std::runtime_error("no pair of free loopback ports");
}

}  // namespace ombry::test

namespace ombry::test {

// Inside the child the marker variable is set, so body runs directly. Otherwise nullopt when
// unshare fails its probe, else the result of rerunning only this test in a new namespace.
std::optional<int> inPrivateNetwork(const std::string& test, const std::vector<std::string>& addresses,
                                    const std::function<int()>& body) {
    constexpr const char* inside = "OMBRY_TEST_PRIVATE_NETWORK";
    if (std::getenv(inside)) return body();
    // Without root, -r maps the user to root in a new user namespace, so `ip` can set up the
    // network namespace.
    const std::string flag = ::getuid() == 0 ? "-n" : "-rn";
    if (runProcess({"unshare", flag, "true"}, "/dev/null") != 0) return std::nullopt;
    // The test runs again in a fresh process inside the namespace: a forked copy of this one, whose
    // other threads it would not have, cannot start threads of its own under ThreadSanitizer.
    // One `ip` for every address: a test may need hundreds.
    std::string setup = "ip link set lo up && ip -batch - <<'EOF' || exit 1\n";
    for (const auto& a : addresses) {
        // Whole `ip` commands (links, addresses on them) as given.
        if (a.rfind("link ", 0) == 0 || a.find(" dev ") != std::string::npos) setup += a + "\n";
        else setup += "addr add " + a + " dev lo" + (a.find(':') != std::string::npos ? " nodad" : "") + "\n";
    }
    // After the here-document, exec replaces the shell with the test binary: $0 is self and $@ is
    // the filter argument.
    setup += "EOF\nexec \"$0\" \"$@\"";
    std::error_code ec;
    const std::string self = std::filesystem::read_symlink("/proc/self/exe", ec).string();
    ::setenv(inside, "1", 1);
    const int status = runProcess({"unshare", flag, "sh", "-c", setup, self,
                                   "--gtest_filter=" + test});
    ::unsetenv(inside);
    return status;
}

}  // namespace ombry::test

namespace ombry::test {

// Each pass visits every slot: a connection the server closed is dropped and counted, an empty or
// failed slot is reopened without blocking, and `sent` goes out once per connection. The thread
// captures this, so it must be joined before the object goes away.
Flood::Flood(std::vector<std::string> sources, std::string host, std::uint16_t port, std::size_t count,
             std::string sent, double seconds) {
    thread_ = std::thread([this, sources = std::move(sources), host = std::move(host), port, count,
                           sent = std::move(sent), seconds] {
        struct Held {
            std::optional<RawClient> client;
            bool sent = false;
        };
        std::vector<Held> held(count);
        const auto end = Clock::now() + std::chrono::duration<double>(seconds);
        bool first = true;
        while (!stop_ && Clock::now() < end) {
            for (std::size_t i = 0; i < held.size() && !stop_; ++i) {
                auto& h = held[i];
                // What the server sent is read and dropped; its close is seen at once.
                if (h.client && h.client->connected() && h.client->closedWithin(0.001)) {
                    h.client.reset();
                    ++reopened_;
                }
                if (!h.client || !h.client->connected()) {
                    // Sources go round-robin: with two sources, slot 5 uses sources[1].
                    h.client.emplace(RawClient::opening(sources[i % sources.size()].c_str(), host.c_str(), port));
                    h.sent = false;
                }
                // Clearing the buffer keeps memory from growing over a long flood.
                h.client->buffered().clear();
                // A send on a connection still being set up may fail; h.sent stays false, and the
                // next pass retries.
                if (h.client->connected() && !h.sent && !sent.empty()) h.sent = h.client->send(sent);
            }
            // The first pass opens every connection without waiting; later passes are 20 ms apart.
            if (!first) std::this_thread::sleep_for(std::chrono::milliseconds(20));
            first = false;
        }
    });
}

// Joins the thread, since it uses this object's members.
Flood::~Flood() { stop(); }

void Flood::stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
}

// Polls every 5 ms until n reopens are seen or time runs out.
bool Flood::reopened(std::size_t n, double seconds) const {
    const auto end = Clock::now() + std::chrono::duration<double>(seconds);
    while (reopened_ < n && Clock::now() < end) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return reopened_ >= n;
}

// The upgrade request and a masked hello text frame come in one string, so both go out in the same
// write.
std::string pageHello() {
    return "GET / HTTP/1.1\r\nHost: x\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
           "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n" +
           maskedFrame(1, R"({"type":"hello","role":"output"})");
}

// Raises the soft limit on open files to the hard limit, so tests can hold many sockets.
void raiseFileLimit() {
    rlimit files{};
    ::getrlimit(RLIMIT_NOFILE, &files);
    files.rlim_cur = files.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &files);
}

}  // namespace ombry::test
