// The connection layer over real loopback sockets: request heads and bodies, body dispositions, replies in
// request order, files with ranges, the limits and watchdogs, WebSocket framing and handshake.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <fstream>
#include <mutex>

#include "Engine/Servers/HTTPConnection.hpp"
#include "Engine/Servers/WireBytes.hpp"
#include "Platform/MainQueue.hpp"
#include "NetTestSupport.hpp"
#include "support/TestEnv.hpp"

namespace ombry {
namespace {

using test::maskedFrame;
using test::RawClient;

// Records what happened on the server's strand; the test thread waits on it.
struct Events {
    // Guards every field below: the strand writes them through update, and the test thread reads
    // them in waitFor predicates or under its own lock_guard.
    std::mutex mutex;
    std::condition_variable changed;
    // Each routed request is copied in before onRoute or the default reply runs, so a test that
    // waits on this list knows the route has started.
    std::vector<HTTPRequest> requests;
    std::vector<std::string> messages;
    // Counts calls to TestServer::remove, one for each connection that has ended, so tests can
    // wait for a connection's end with waitFor.
    int removed = 0;

    // Runs f with the mutex held and notifies only after unlocking, so a waiter that wakes can
    // take the lock at once.
    template <class F>
    void update(F&& f) {
        {
            std::lock_guard lock(mutex);
            f();
        }
        changed.notify_all();
    }
    // The predicate is checked with the mutex held, each time the condition is notified. The
    // result is false only when the time ran out with the predicate still false.
    template <class P>
    bool waitFor(P&& pred, double seconds = test::netWait) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, std::chrono::duration<double>(seconds), pred);
    }
};

// A ClientConnDelegate that accepts on loopback, makes a ClientConn for each socket and keeps it
// in conns_ until remove erases it. It records what reaches it in events and lets a test swap in
// onRoute, onFrame and onDisposition.
class TestServer final : public ClientConnDelegate, public std::enable_shared_from_this<TestServer> {
public:
    // One strand is made here and passed to every connection the server creates, so accepting, the
    // delegate calls and the test's onStrand work share it.
    TestServer(net::NetLoop& loop, net::NetTimers& timers) : loop_(loop), timers_(timers), strand_(loop.makeStrand()) {}

    // The fixture reads port as soon as start returns, so this relies on runOn having run the
    // lambda by then.
    void start() {
        net::runOn(loop_, strand_, [this] {
            // Port 0 lets the system pick a free port, which is read back from the bound acceptor
            // into port.
            listener_ = std::make_shared<net::tcp::acceptor>(net::openListener(strand_, "127.0.0.1", 0));
            port = listener_->local_endpoint().port();
            // The accept callback holds the server weakly: a socket accepted after the server is
            // gone gets no connection.
            acceptLoop(listener_, [weak = weak_from_this()](net::tcp::socket s) {
                auto self = weak.lock();
                if (!self) return;
                auto conn = ClientConn::create(std::move(s), self, self->strand_, self->timers_, self->limits);
                // The map keeps each connection alive and is keyed by its address, so remove,
                // which is given only a reference, can find it.
                self->conns_[conn.get()] = conn;
                conn->start();
            });
        });
    }
    // Closes the acceptor and every connection still held, on the strand.
    void stop() {
        net::runOn(loop_, strand_, [this] {
            listener_->close();
            // The map is moved out before closing. If close calls back into remove, the erase then
            // hits the emptied map rather than the one being iterated.
            auto conns = std::move(conns_);
            for (auto& [k, c] : conns) c->close();
        });
    }
    // Runs fn on the server's strand. The tests read what fn sets right after this returns, so it
    // must have run by then.
    void onStrand(const std::function<void()>& fn) { net::runOn(loop_, strand_, fn); }

    // The default reply echoes the request path as the body with a matching Content-Length. For
    // example, /split gets "Content-Length: 6" and the body /split.
    void route(HTTPRequest request, const std::shared_ptr<ClientConn>& conn) override {
        events.update([&] { events.requests.push_back(request); });
        if (onRoute) return onRoute(request, conn);
        conn->reply(ClientConn::httpResponse("200 OK", {{"Content-Length", std::to_string(request.path.size())}},
                                             request.path));
    }
    // onFrame runs before the message is recorded, so a test that waits for the message count
    // already has the connection stored by its onFrame.
    void handleFrame(std::string_view message, const std::shared_ptr<ClientConn>& conn) override {
        if (onFrame) onFrame(std::string(message), conn);
        events.update([&] { events.messages.emplace_back(message); });
    }
    void remove(ClientConn& conn) override {
        conns_.erase(&conn);
        events.update([&] { ++events.removed; });
    }
    // Only the path /refused is refused, whatever the headers hold.
    bool authorizeUpgrade(const std::string& path, const HTTPHeaders&) override { return path != "/refused"; }
    // Without a hook every body is buffered whole before the request is routed.
    BodyDisposition disposition(const HTTPRequest& request, std::int64_t contentLength,
                                const std::shared_ptr<ClientConn>& conn) override {
        return onDisposition ? onDisposition(request, contentLength, conn) : BodyDisposition::buffer();
    }

    // Written on the strand in start; the tests read it afterwards.
    std::uint16_t port = 0;
    // Passed to each connection when it is created, so a change here affects only connections
    // accepted later. The tests leave it at the defaults.
    ConnLimits limits;
    Events events;
    // The tests set these hooks before their clients connect, and the delegate calls them on the
    // strand.
    std::function<void(const HTTPRequest&, const std::shared_ptr<ClientConn>&)> onRoute;
    std::function<void(const std::string&, const std::shared_ptr<ClientConn>&)> onFrame;
    std::function<BodyDisposition(const HTTPRequest&, std::int64_t, const std::shared_ptr<ClientConn>&)> onDisposition;

private:
    net::NetLoop& loop_;
    net::NetTimers& timers_;
    net::Strand strand_;
    std::shared_ptr<net::tcp::acceptor> listener_;
    // Touched only on the strand: in the accept callback, in stop and in remove.
    std::map<const ClientConn*, std::shared_ptr<ClientConn>> conns_;
};

// Each test gets a started server on its own loop, with manual timers that move only when the test
// advances them.
class ConnTest : public ::testing::Test {
protected:
    void SetUp() override {
        server = std::make_shared<TestServer>(loop, timers);
        server->start();
    }
    // Closes the listener and any connection still open before the members are destroyed.
    void TearDown() override { server->stop(); }

    // Builds a minimal HTTP/1.1 GET head with a Host header. The extra headers must each end in
    // CRLF. For example, get("/a") is "GET /a HTTP/1.1\r\nHost: x\r\n\r\n".
    std::string get(const std::string& path, const std::string& extra = "") {
        return "GET " + path + " HTTP/1.1\r\nHost: x\r\n" + extra + "\r\n";
    }
    int requestCount() {
        std::lock_guard lock(server->events.mutex);
        return static_cast<int>(server->events.requests.size());
    }
    // Returns a copy taken under the lock. at throws if fewer than i+1 requests were routed.
    HTTPRequest request(std::size_t i) {
        std::lock_guard lock(server->events.mutex);
        return server->events.requests.at(i);
    }
    // Waits until `n` timers are armed: the connections have got that far.
    bool armedTimers(std::size_t n) {
        // Polls every 10 ms, 1000 times, so it gives up after about 10 s.
        for (int i = 0; i < 1000; ++i) {
            if (timers.armed() >= n) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }
    bool waitRemoved(int n) {
        return server->events.waitFor([&] { return server->events.removed >= n; });
    }

    // The timers outlive the loop, which may still hold connections when the fixture ends.
    net::ManualNetTimers timers;
    // Declared after timers, so it is destroyed before them. Members are destroyed in reverse
    // order: server first, then loop, then timers.
    net::NetLoop loop;
    std::shared_ptr<TestServer> server;
};

// Byte i of the file is 'a' + i % 26, so the expected bytes at any offset can be rebuilt with
// pattern. The directory is made once per process, and a second call with the same name overwrites
// the file.
std::filesystem::path writeBytes(const std::string& name, std::size_t size) {
    static auto dir = test::tempDir("files");
    const auto path = dir / name;
    std::ofstream out(path, std::ios::binary);
    for (std::size_t i = 0; i < size; ++i) out.put(static_cast<char>('a' + i % 26));
    return path;
}

// Both ends are inclusive and the bytes match the file offsets from writeBytes. For example,
// pattern(0, 2) is "abc" and pattern(26, 27) is "ab".
std::string pattern(std::size_t from, std::size_t to) {
    std::string s;
    for (std::size_t i = from; i <= to; ++i) s += static_cast<char>('a' + i % 26);
    return s;
}

// --- pure helpers ---

TEST(ParseRange, RangesOnAThousandByteFile) {
    // expected holds the inclusive first and last byte, or nullopt when the header gives no
    // satisfiable range.
    struct Case {
        const char* value;
        std::optional<std::pair<std::int64_t, std::int64_t>> expected;
    };
    // Worked cases on a 1000-byte file: "-100" is a suffix, 1000 - 100 = 900 up to 999. "-2000"
    // asks for more than the file holds and is clamped to 0..999. "1000-" starts past the last
    // byte, and "500-400" ends before it starts, so both give nullopt. The unit must be a
    // lower-case "bytes=" with no space before it.
    const Case cases[] = {
        {"bytes=0-", std::pair<std::int64_t, std::int64_t>{0, 999}},
        {"bytes=-100", std::pair<std::int64_t, std::int64_t>{900, 999}},
        {"bytes=-2000", std::pair<std::int64_t, std::int64_t>{0, 999}},
        {"bytes=10-20000", std::pair<std::int64_t, std::int64_t>{10, 999}},
        {"bytes=10-19", std::pair<std::int64_t, std::int64_t>{10, 19}},
        {"bytes= 5 - 6 ", std::pair<std::int64_t, std::int64_t>{5, 6}},
        {"bytes=500-400", std::nullopt},
        {"bytes=1000-", std::nullopt},
        {"bytes=-0", std::nullopt},
        {"bytes=-", std::nullopt},
        {"bytes=abc-", std::nullopt},
        {"Bytes=0-1", std::nullopt},
        {" bytes=0-1", std::nullopt},
        {"bytes=5", std::nullopt},
        // A list is read as one range with an unreadable end: the whole file from its first start.
        {"bytes=0-99,200-299", std::pair<std::int64_t, std::int64_t>{0, 999}},
        {"bytes=0-abc", std::pair<std::int64_t, std::int64_t>{0, 999}},
    };
    for (const auto& c : cases) EXPECT_EQ(ClientConn::parseRange(c.value, 1000), c.expected) << c.value;
    // On an empty file no range can be satisfied, not even a suffix or one starting at 0.
    EXPECT_EQ(ClientConn::parseRange("bytes=-5", 0), std::nullopt);
    EXPECT_EQ(ClientConn::parseRange("bytes=0-", 0), std::nullopt);
}

// Accepts one optional sign and digits only, within int64. 9223372036854775808 is one past
// INT64_MAX and is refused, as are an empty string, a lone sign, a leading space and a decimal
// point.
TEST(ParseDecimal, SignsDigitsAndOverflow) {
    EXPECT_EQ(parseDecimal("42"), 42);
    EXPECT_EQ(parseDecimal("+7"), 7);
    EXPECT_EQ(parseDecimal("-3"), -3);
    EXPECT_EQ(parseDecimal("9223372036854775807"), INT64_MAX);
    EXPECT_EQ(parseDecimal("-9223372036854775808"), INT64_MIN);
    for (const char* bad : {"", "+", "1x", " 1", "9223372036854775808", "1.5"}) EXPECT_EQ(parseDecimal(bad), std::nullopt) << bad;
}

TEST(ContentType, TableByLowerCasedExtension) {
    const std::pair<const char*, const char*> cases[] = {
        {"/a/index.HTML", "text/html; charset=utf-8"}, {"x.htm", "text/html; charset=utf-8"},
        {"app.mjs", "text/javascript; charset=utf-8"}, {"s.css", "text/css; charset=utf-8"},
        {"d.json", "application/json; charset=utf-8"}, {"clip.MOV", "video/mp4"},
        {"c.m4v", "video/mp4"},                         {"c.webm", "video/webm"},
        {"c.mkv", "video/x-matroska"},                  {"i.jpeg", "image/jpeg"},
        {"i.svg", "image/svg+xml"},                     {"i.avif", "image/avif"},
        {"s.mp3", "audio/mpeg"},                        {"s.m4a", "audio/mp4"},
        {"s.oga", "audio/ogg"},                         {"s.flac", "audio/flac"},
        {"notes.txt", "application/octet-stream"},      {"/dir.png/noext", "application/octet-stream"},
    };
    for (const auto& [path, type] : cases) EXPECT_EQ(ClientConn::contentType(path), type) << path;
}

// Nothing is added: no Content-Length, no Connection header, so callers must pass Content-Length
// themselves, as every reply in this file does.
TEST(HttpResponse, StatusHeadersBodyAndNothingElse) {
    EXPECT_EQ(ClientConn::httpResponse("204 No Content", {{"A", "1"}, {"B", "two"}}, ""),
              "HTTP/1.1 204 No Content\r\nA: 1\r\nB: two\r\n\r\n");
    EXPECT_EQ(ClientConn::httpResponse("200 OK", {}, "hi"), "HTTP/1.1 200 OK\r\n\r\nhi");
}

// --- requests ---

TEST_F(ConnTest, HeadAndBodySplitAcrossReadsAreParsedOnce) {
    RawClient c(server->port);
    const std::string body = "0123456789";
    // The first send ends in the middle of a header name, so the parser must keep partial heads
    // across reads.
    ASSERT_TRUE(c.send("POST /split HTTP/1.1\r\nHo"));
    EXPECT_TRUE(c.quietFor(0.05));
    // Header names arrive in mixed case and are stored lower-cased. For the repeated x-dup, the
    // last value wins with its spaces and tab trimmed. Four body bytes ride along with the head.
    ASSERT_TRUE(c.send("st: x\r\nContent-LENGTH: 10\r\nX-Dup: first\r\nx-dup:  last \t\r\n\r\n0123"));
    EXPECT_TRUE(c.quietFor(0.05));
    // Nothing is routed while 6 of the 10 body bytes are still missing.
    EXPECT_EQ(requestCount(), 0);
    ASSERT_TRUE(c.send("456789"));
    auto reply = c.readReply();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->body, "/split");
    ASSERT_EQ(requestCount(), 1);
    const auto r = request(0);
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.body, body);
    EXPECT_EQ(r.headers.at("content-length"), "10");
    EXPECT_EQ(r.headers.at("x-dup"), "last");
    EXPECT_EQ(r.headers.at("host"), "x");
}

// The buffered-body limit is 65536 bytes: exactly that much is routed, and 65537 is refused from
// the Content-Length alone, before any body byte is sent.
TEST_F(ConnTest, BufferedBodyOf64KiBPassesOneByteMoreClosesWithoutReply) {
    {
        RawClient c(server->port);
        ASSERT_TRUE(c.send("POST /ok HTTP/1.1\r\nContent-Length: 65536\r\n\r\n" + std::string(65536, 'x')));
        auto reply = c.readReply();
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->status(), 200);
        // This is the request from the first connection; the second never adds one.
        EXPECT_EQ(request(0).body.size(), 65536u);
    }
    RawClient c(server->port);
    ASSERT_TRUE(c.send("POST /big HTTP/1.1\r\nContent-Length: 65537\r\n\r\n"));
    EXPECT_TRUE(c.closedWithin());
    // The refusal sends no status line at all, only the close.
    EXPECT_EQ(c.buffered(), "");
    EXPECT_EQ(requestCount(), 1);
}

// Two chunks of 40000 bytes (hex 9c40 from "%zx") make 80000 decoded bytes, over the 65536 limit,
// so the connection closes before anything is routed.
TEST_F(ConnTest, ChunkedBodyOverTheLimitClosesToo) {
    RawClient c(server->port);
    std::string chunk(40000, 'y');
    char size[16];
    std::snprintf(size, sizeof size, "%zx", chunk.size());
    ASSERT_TRUE(c.send("POST /c HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n" + std::string(size) + "\r\n" + chunk +
                       "\r\n" + size + "\r\n" + chunk + "\r\n0\r\n\r\n"));
    EXPECT_TRUE(c.closedWithin());
    EXPECT_EQ(requestCount(), 0);
}

TEST_F(ConnTest, ConnectionIsKeptUnlessTheClientAsksToClose) {
    struct Case {
        std::string request;
        bool kept;
    };
    // HTTP/1.1 stays open unless the client sends "Connection: close". HTTP/1.0 closes unless the
    // client sends "Connection: keep-alive".
    const Case cases[] = {
        {"GET /a HTTP/1.1\r\n\r\n", true},
        {"GET /a HTTP/1.1\r\nConnection: close\r\n\r\n", false},
        {"GET /a HTTP/1.0\r\n\r\n", false},
        {"GET /a HTTP/1.0\r\nConnection: keep-alive\r\n\r\n", true},
    };
    for (const auto& k : cases) {
        RawClient c(server->port);
        // A second request is pipelined behind each case, so whether it is answered shows whether
        // the connection was kept.
        ASSERT_TRUE(c.send(k.request + get("/second")));
        auto reply = c.readReply();
        ASSERT_TRUE(reply) << k.request;
        EXPECT_EQ(reply->body, "/a");
        if (k.kept) {
            EXPECT_EQ(c.readReply()->body, "/second") << k.request;
        } else {
            // When closing, the pipelined /second is dropped unanswered. The close is orderly, not
            // a reset, even though unread bytes were left.
            EXPECT_TRUE(c.closedWithin()) << k.request;
            EXPECT_EQ(c.buffered(), "");
            EXPECT_FALSE(c.wasReset());
        }
    }
}

// The head limit is 32 KiB: a 32 KiB - 100 pad plus the request line and Host stays under it, and
// a 33 KiB pad is over it.
TEST_F(ConnTest, HeadOver32KiBClosesJustUnderIsServed) {
    {
        RawClient c(server->port);
        const std::string head = get("/small", "X-Pad: " + std::string(32 * 1024 - 100, 'p') + "\r\n");
        ASSERT_LT(head.size(), 32u * 1024);
        ASSERT_TRUE(c.send(head));
        auto reply = c.readReply();
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->status(), 200);
    }
    RawClient c(server->port);
    // The send result is not asserted, because the server may close while the large head is still
    // being written.
    c.send(get("/big", "X-Pad: " + std::string(33 * 1024, 'p') + "\r\n"));
    EXPECT_TRUE(c.closedWithin());
    EXPECT_EQ(c.buffered(), "");
    // The count stays at the one request from the first connection.
    EXPECT_EQ(requestCount(), 1);
}

TEST_F(ConnTest, MalformedHeadsCloseWithoutReply) {
    // Three heads the parser rejects: a request line with no target or version, raw high bytes in
    // the target, and raw high bytes in a header value.
    for (const std::string& head : {std::string("GARBAGE\r\n\r\n"), std::string("GET /\xff\xfe HTTP/1.1\r\n\r\n"),
                                   get("/", "X-Bad: \xC3\x28\r\n")}) {
        RawClient c(server->port);
        // Not asserted, for the same reason as the oversize head: the server may close at any
        // moment.
        c.send(head);
        EXPECT_TRUE(c.closedWithin());
        EXPECT_EQ(c.buffered(), "") << head;
    }
    EXPECT_EQ(requestCount(), 0);
}

// A connection waits 30 s for a request; a head has 5 s from its first byte (the server's tests trace those
// edges); a request with its body, 60 s.
TEST_F(ConnTest, IdleConnectionsGoAfter30SecondsABodyNotCompletedIn60IsClosed) {
    // idle never sends; partial stops mid-body (5 of 10 bytes); served has finished one request
    // and now waits for the next.
    RawClient idle(server->port);
    RawClient partial(server->port);
    RawClient served(server->port);
    ASSERT_TRUE(served.send(get("/a")));
    ASSERT_TRUE(served.readReply());
    ASSERT_TRUE(partial.send("POST /slow HTTP/1.1\r\nContent-Length: 10\r\n\r\n01234"));
    ASSERT_TRUE(partial.quietFor(0.05));
    // The clients connect asynchronously. Advancing the clock before their timers are armed would
    // move time past them unseen.
    ASSERT_TRUE(armedTimers(5));  // every connection is waiting for its request or reading it
    // 29 s is under the 30 s wait for a request, so nothing has closed yet.
    timers.advance(29);
    EXPECT_TRUE(idle.quietFor(0.05));
    EXPECT_TRUE(served.quietFor(0.05));
    // At 31 s both connections that are waiting for a request have passed 30 s.
    timers.advance(2);
    EXPECT_TRUE(idle.closedWithin());
    EXPECT_TRUE(served.closedWithin());  // 30 s without a further request
    // partial is inside a request, so its 60 s limit applies instead.
    EXPECT_TRUE(partial.quietFor(0.05));
    // 59 s in all, still under 60.
    timers.advance(28);
    EXPECT_TRUE(partial.quietFor(0.05));
    // 61 s, past the 60 s a request with its body may take.
    timers.advance(2);
    EXPECT_TRUE(partial.closedWithin());
    // Only served's request was routed; the partial body never completed.
    EXPECT_EQ(requestCount(), 1);
}

TEST_F(ConnTest, PipelinedRequestsAreAnsweredInOrderWhenTheFirstReplyComesLater) {
    // Written on the strand and read on the test's thread, so both sides use heldMutex.
    std::shared_ptr<ClientConn> held;
    std::mutex heldMutex;
    server->onRoute = [&](const HTTPRequest& r, const std::shared_ptr<ClientConn>& conn) {
        if (r.path == "/slow") {
            std::lock_guard lock(heldMutex);
            held = conn;  // answered later, from another thread
            return;
        }
        conn->reply(ClientConn::httpResponse("200 OK", {{"Content-Length", std::to_string(r.path.size())}}, r.path));
    };
    RawClient c(server->port);
    // All three requests arrive in one send, so the connection parses them together.
    ASSERT_TRUE(c.send(get("/slow") + get("/fast") + get("/last")));
    ASSERT_TRUE(server->events.waitFor([&] { return !server->events.requests.empty(); }));
    // /fast and /last are already answered by the route, but nothing goes out while /slow, which
    // came first, has no reply.
    EXPECT_TRUE(c.quietFor(0.1));
    // The reply is made from a thread that is neither the strand nor the test's main thread. join
    // makes sure it was made before reading.
    std::thread([&] {
        std::lock_guard lock(heldMutex);
        held->reply(ClientConn::httpResponse("200 OK", {{"Content-Length", "5"}}, "/slow"));
    }).join();
    // The held reply releases the two queued behind it in request order.
    for (const char* expected : {"/slow", "/fast", "/last"}) {
        auto reply = c.readReply();
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->body, expected);
    }
}

TEST_F(ConnTest, RepliesMadeOnTheMainQueueKeepTheRequestOrder) {
    // The servers' pattern for work on the model: hop to the main queue holding the connection weakly,
    // reply from there; the reply goes back to the strand.
    ManualQueue main;
    server->onRoute = [&](const HTTPRequest& r, const std::shared_ptr<ClientConn>& conn) {
        // Only a weak pointer goes to the main queue, so a task that runs after the connection
        // ended does nothing.
        std::weak_ptr<ClientConn> weak = conn;
        main.post([weak, path = r.path] {
            if (auto c = weak.lock())
                c->reply(ClientConn::httpResponse("200 OK", {{"Content-Length", std::to_string(path.size())}}, path));
        });
    };
    RawClient c(server->port);
    ASSERT_TRUE(c.send(get("/one") + get("/two") + get("/three")));
    for (const char* expected : {"/one", "/two", "/three"}) {
        // Replies already read along with an earlier one wait in the client's buffer.
        ASSERT_TRUE(main.waitUntil([&] { return !c.buffered().empty() || !c.quietFor(0); })) << expected;
        auto reply = c.readReply();
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->body, expected);
    }
}

TEST_F(ConnTest, HalfClosedClientStillReceivesPendingRepliesAndFileStreams) {
    // Three full 256 KiB pieces and 17 bytes more, so the file is read in several pieces and ends
    // on a short one.
    const auto big = writeBytes("big.bin", 3 * 256 * 1024 + 17);
    server->onRoute = [&](const HTTPRequest& r, const std::shared_ptr<ClientConn>& conn) {
        // serveFile takes no range here, and the request's method decides whether a body is sent.
        if (r.path == "/file") return conn->serveFile(big.string(), std::nullopt, r.method);
        conn->reply(ClientConn::httpResponse("200 OK", {{"Content-Length", "2"}}, "ok"));
    };
    RawClient c(server->port);
    ASSERT_TRUE(c.send(get("/file") + get("/other")));
    // The client ends its sending after both requests. That end of input must not cut off the
    // replies still owed.
    c.shutdownWrite();
    auto file = c.readReply();
    ASSERT_TRUE(file);
    EXPECT_EQ(file->body.size(), 3u * 256 * 1024 + 17);
    EXPECT_EQ(file->body, pattern(0, 3 * 256 * 1024 + 16));
    auto other = c.readReply();
    ASSERT_TRUE(other);
    EXPECT_EQ(other->body, "ok");
    // After the last owed reply the server closes in order, not with a reset.
    EXPECT_TRUE(c.closedWithin());
    EXPECT_FALSE(c.wasReset());
}

// --- files ---

class FileTest : public ConnTest {
protected:
    void SetUp() override {
        ConnTest::SetUp();
        // The file is read from the member at route time, so a test can point file elsewhere
        // between requests. A Range header, looked up in lower case, is passed through.
        server->onRoute = [this](const HTTPRequest& r, const std::shared_ptr<ClientConn>& conn) {
            const std::string* range = r.header("range");
            conn->serveFile(file.string(), range ? std::optional<std::string>(*range) : std::nullopt, r.method);
        };
    }
    // .mp4 makes every reply's content type video/mp4.
    std::filesystem::path file = writeBytes("thousand.mp4", 1000);
};

TEST_F(FileTest, RangeTableOnAThousandByteFile) {
    struct Case {
        const char* range;
        int status;
        std::int64_t first, last;
    };
    // The same ranges as the ParseRange table. An unsatisfiable range gets the whole file with
    // 200, not an error status, and a list is served from its first start to the end.
    const Case cases[] = {
        {"bytes=0-", 206, 0, 999},    {"bytes=-100", 206, 900, 999},       {"bytes=-2000", 206, 0, 999},
        {"bytes=10-20000", 206, 10, 999}, {"bytes=500-400", 200, 0, 999}, {"bytes=1000-", 200, 0, 999},
        {"bytes=0-99,200-299", 206, 0, 999}, {nullptr, 200, 0, 999},
    };
    // Reusing one connection also shows that each file reply leaves it open for the next.
    RawClient c(server->port);  // one kept-open connection for all of them
    for (const auto& k : cases) {
        ASSERT_TRUE(c.send(get("/f", k.range ? std::string("Range: ") + k.range + "\r\n" : "")));
        auto reply = c.readReply();
        ASSERT_TRUE(reply) << (k.range ? k.range : "none");
        EXPECT_EQ(reply->status(), k.status) << k.range;
        // For example, bytes=-100 gives first 900 and last 999, so 999 - 900 + 1 = 100.
        EXPECT_EQ(reply->header("content-length"), std::to_string(k.last - k.first + 1));
        EXPECT_EQ(reply->body, pattern(k.first, k.last));
        EXPECT_EQ(reply->header("content-type"), "video/mp4");
        EXPECT_EQ(reply->header("accept-ranges"), "bytes");
        EXPECT_EQ(reply->header("access-control-allow-origin"), "*");
        EXPECT_EQ(reply->header("cache-control"), "no-cache");
        // Content-Range is sent only with 206, for example "bytes 900-999/1000".
        if (k.status == 206)
            EXPECT_EQ(reply->header("content-range"),
                      "bytes " + std::to_string(k.first) + "-" + std::to_string(k.last) + "/1000");
        else
            EXPECT_EQ(reply->headers.count("content-range"), 0u);
    }
}

TEST_F(FileTest, HeadHasTheHeadOfGetAndNoBody) {
    RawClient c(server->port);
    ASSERT_TRUE(c.send("HEAD /f HTTP/1.1\r\nRange: bytes=-100\r\n\r\n" + get("/f")));
    // The head is read on its own, so if HEAD had sent its 100 bytes they would lead the next
    // reply and spoil its status line.
    auto head = c.readReply(true);
    ASSERT_TRUE(head);
    EXPECT_EQ(head->status(), 206);
    EXPECT_EQ(head->header("content-length"), "100");
    // The very next bytes are the second reply: the HEAD sent no body.
    auto second = c.readReply();
    ASSERT_TRUE(second);
    EXPECT_EQ(second->statusLine, "HTTP/1.1 200 OK");
    EXPECT_EQ(second->body.size(), 1000u);
}

TEST_F(FileTest, EmptyFileIs200WithLengthZeroWithOrWithoutRange) {
    // Changing file before the client connects is enough, since the route reads it per request.
    file = writeBytes("empty.png", 0);
    RawClient c(server->port);
    // On 0 bytes every range is unsatisfiable, so each case is a plain 200 with length 0.
    for (const char* extra : {"", "Range: bytes=0-\r\n", "Range: bytes=-5\r\n"}) {
        ASSERT_TRUE(c.send(get("/e", extra)));
        auto reply = c.readReply();
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->status(), 200) << extra;
        EXPECT_EQ(reply->header("content-length"), "0");
        EXPECT_EQ(reply->header("content-type"), "image/png");
    }
    // A zero-length body leaves the connection usable.
    ASSERT_TRUE(c.send(get("/again")));
    EXPECT_EQ(c.readReply()->status(), 200);
}

TEST_F(FileTest, MissingFileOrFolderIs404AndTheConnectionStays) {
    RawClient c(server->port);
    // A missing path and a directory both give 404 with an empty body.
    for (const auto& path : {std::filesystem::path("/nonexistent/file"), file.parent_path()}) {
        file = path;
        ASSERT_TRUE(c.send(get("/x")));
        auto reply = c.readReply();
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->statusLine, "HTTP/1.1 404 Not Found");
        EXPECT_EQ(reply->header("content-length"), "0");
        EXPECT_EQ(reply->header("access-control-allow-origin"), "*");
    }
}

// The largest send buffer the kernel grows a socket to (net.ipv4.tcp_wmem's last value).
std::size_t largestSendBuffer() {
    // tcp_wmem holds three numbers: least, initial and largest.
    std::ifstream in("/proc/sys/net/ipv4/tcp_wmem");
    std::size_t least = 0, initial = 0, largest = 0;
    in >> least >> initial >> largest;
    // Falls back to 4 MiB (4 << 20) when the file cannot be read.
    return largest > 0 ? largest : 4u << 20;
}

TEST_F(FileTest, FileThatEndsEarlyWhileStreamingClosesTheConnection) {
    // cut is 262154 bytes, 10 bytes into the second piece.
    constexpr std::size_t piece = 256 * 1024, cut = piece + 10;
    // Larger than all the server can read ahead of a client that takes nothing: its send buffer at the
    // largest, the client's few kilobytes and a piece being read. So the cut below always comes while the
    // reply is still streaming, however the threads are scheduled.
    const std::size_t size = largestSendBuffer() + 4 * piece + (2u << 20);
    file = writeBytes("shrinking.mp4", size);
    RawClient c = RawClient::slowReader(server->port);
    ASSERT_TRUE(c.send(get("/f") + get("/next")));
    auto head = c.readReply(true);
    ASSERT_TRUE(head);
    // The head has promised the full size before the file shrinks.
    EXPECT_EQ(head->header("content-length"), std::to_string(size));
    // Truncating after the head was sent leaves the server unable to send what Content-Length
    // promised, so it must close.
    std::filesystem::resize_file(file, cut);
    EXPECT_TRUE(c.closedWithin());
    // The file's bytes up to where the server found it ending (the cut, or further where a read overtook
    // it), and nothing after them, not even the next reply, which the client would take for the rest of
    // this one.
    const std::string& body = c.buffered();
    ASSERT_GE(body.size(), cut);
    ASSERT_LT(body.size(), size);
    // Every byte sent matches the file's pattern: nothing is padded or repeated.
    EXPECT_TRUE(body == pattern(0, body.size() - 1)) << body.size();
    // The pipelined /next is never routed once the stream fails.
    EXPECT_EQ(requestCount(), 1);
}

TEST_F(FileTest, FifoOrDeviceIs404AtOnceAndHoldsUpNoOtherRequest) {
    const auto fifo = test::tempDir("fifo") / "pipe.mp4";
    // A FIFO has no size to serve, and serving it must not block the strand.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // Should an open wait for a writer, this lets it go at the end (a FIFO opened for both ends never waits).
    struct Release {
        std::filesystem::path path;
        ~Release() {
            const int fd = ::open(path.c_str(), O_RDWR | O_NONBLOCK);
            if (fd >= 0) ::close(fd);
        }
    } release{fifo};
    RawClient c(server->port);
    // /dev/zero is a character device and also gets 404.
    for (const auto& path : {fifo, std::filesystem::path("/dev/zero")}) {
        file = path;
        ASSERT_TRUE(c.send(get("/x")));
        // The wait is 5 s; a blocking open or read would exceed it.
        auto reply = c.readReply(false, 5);
        ASSERT_TRUE(reply) << path;
        EXPECT_EQ(reply->statusLine, "HTTP/1.1 404 Not Found");
    }
    // A second connection is served afterwards, so the strand was not left blocked.
    file = writeBytes("after.mp4", 10);
    RawClient other(server->port);
    ASSERT_TRUE(other.send(get("/y")));
    auto served = other.readReply(false, 5);
    ASSERT_TRUE(served);
    EXPECT_EQ(served->body, pattern(0, 9));
}

TEST_F(FileTest, LargeFileIsStreamedWholeAndInOrder) {
    // 5 MiB + 3 bytes spans many pieces; the range skips the first 1000 bytes.
    file = writeBytes("large.webm", 5 * 1024 * 1024 + 3);
    RawClient c(server->port);
    ASSERT_TRUE(c.send(get("/f", "Range: bytes=1000-\r\n")));
    auto reply = c.readReply();
    ASSERT_TRUE(reply);
    // 5 MiB + 3 - 1000 bytes, from offset 1000 to the last byte, 5 MiB + 2.
    EXPECT_EQ(reply->body.size(), 5u * 1024 * 1024 + 3 - 1000);
    EXPECT_EQ(reply->body, pattern(1000, 5 * 1024 * 1024 + 2));
}

// --- streamed bodies and refusals ---

struct TestSink final : HTTPBodySink {
    // Shared with the server, so that fields the connection changes can be waited for with
    // waitFor.
    Events& events;
    std::string received;
    int pieces = 0;
    bool finished = false, cancelled = false;
    // SIZE_MAX means the sink never throws. Otherwise the throw comes after the chunk is counted,
    // so received includes the piece that failed.
    std::size_t failAfter = SIZE_MAX;
    explicit TestSink(Events& e) : events(e) {}
    void write(std::string_view chunk) override {
        events.update([&] {
            received.append(chunk);
            ++pieces;
        });
        if (received.size() > failAfter) throw std::runtime_error("disk full");
    }
    void finish() override { events.update([&] { finished = true; }); }
    void cancel() override { events.update([&] { cancelled = true; }); }
};

// The declared length is 1000003 bytes; the body is sent in two parts with a clock advance between
// them.
TEST_F(ConnTest, StreamedBodyReachesTheSinkInOrderAndItsOwnerReplies) {
    auto sink = std::make_shared<TestSink>(server->events);
    std::weak_ptr<ClientConn> uploader;
    // The disposition is asked with the declared Content-Length before any of the body is taken,
    // and only /upload is streamed.
    server->onDisposition = [&](const HTTPRequest& r, std::int64_t length, const std::shared_ptr<ClientConn>& conn) {
        if (r.path != "/upload") return BodyDisposition::buffer();
        EXPECT_EQ(length, 1'000'003);
        // Kept weakly; the test replies through it after the body is done.
        uploader = conn;
        return BodyDisposition::stream(sink);
    };
    RawClient c(server->port);
    const std::string body = pattern(0, 1'000'002);
    ASSERT_TRUE(c.send("POST /upload HTTP/1.1\r\nContent-Length: 1000003\r\n\r\n" + body.substr(0, 300000)));
    // All 300000 bytes reach the sink before the rest is sent.
    ASSERT_TRUE(server->events.waitFor([&] { return sink->received.size() == 300000; }));
    // 45 s is under the 60 s a request may take, so the upload stays open.
    timers.advance(45);  // slow but not idle for 60 s
    // /after rides behind the body's last bytes in the same send.
    ASSERT_TRUE(c.send(body.substr(300000) + get("/after")));
    ASSERT_TRUE(server->events.waitFor([&] { return sink->finished; }));
    EXPECT_EQ(sink->received, body);
    EXPECT_FALSE(sink->cancelled);
    // The next request waits for the upload's reply.
    EXPECT_TRUE(c.quietFor(0.05));
    EXPECT_EQ(requestCount(), 0);
    // Only the upload's owner replies; the connection makes no reply of its own for a streamed
    // body.
    uploader.lock()->reply(ClientConn::httpResponse("200 OK", {{"Content-Length", "4"}}, "done"));
    EXPECT_EQ(c.readReply()->body, "done");
    EXPECT_EQ(c.readReply()->body, "/after");
}

TEST_F(ConnTest, ExpectContinueGetsLeaveToSendOrTheFinalRefusal) {
    auto sink = std::make_shared<TestSink>(server->events);
    server->onDisposition = [&](const HTTPRequest& r, std::int64_t, const std::shared_ptr<ClientConn>& conn) {
        if (r.path == "/upload") return BodyDisposition::stream(sink);
        if (r.path == "/refused") {
            conn->sendHTTPClosing("401 Unauthorized", {{"Content-Length", "0"}}, "");
            return BodyDisposition::handled();
        }
        return BodyDisposition::buffer();
    };
    // The exact interim answer, with no headers.
    const std::string cont = "HTTP/1.1 100 Continue\r\n\r\n";
    {
        // Buffered and streamed bodies: the interim answer first, and the body only after it.
        RawClient c(server->port);
        // "100-Continue" in mixed case is still honoured. Only the head is sent, and the client
        // waits for leave before sending the body.
        ASSERT_TRUE(c.send("POST /buffered HTTP/1.1\r\nExpect: 100-Continue\r\nContent-Length: 5\r\n\r\n"));
        ASSERT_TRUE(c.readAtLeast(cont.size()));
        EXPECT_EQ(c.take(cont.size()), cont);
        ASSERT_TRUE(c.send("hello"));
        auto reply = c.readReply();
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->statusLine, "HTTP/1.1 200 OK");
        // This is the only request routed so far in this test.
        EXPECT_EQ(request(0).body, "hello");
        ASSERT_TRUE(c.send("POST /upload HTTP/1.1\r\nExpect: 100-continue\r\nContent-Length: 3\r\n\r\n"));
        ASSERT_TRUE(c.readAtLeast(cont.size()));
        EXPECT_EQ(c.take(cont.size()), cont);
        ASSERT_TRUE(c.send("abc"));
        // A streamed body also gets the interim answer before any of it is sent.
        ASSERT_TRUE(server->events.waitFor([&] { return sink->finished; }));
        EXPECT_EQ(sink->received, "abc");
    }
    {
        // Refused: the final status and nothing before it.
        RawClient c(server->port);
        // The refusal is made in disposition, before any interim answer. The first status the
        // client reads is 401, so no 100 went before it.
        ASSERT_TRUE(c.send("POST /refused HTTP/1.1\r\nExpect: 100-continue\r\nContent-Length: 5\r\n\r\n"));
        auto reply = c.readReply();
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->statusLine, "HTTP/1.1 401 Unauthorized");
    }
    {
        // Without a body, and from an HTTP/1.0 client, there is nothing to wait for.
        RawClient c(server->port);
        // A GET with no body and an HTTP/1.0 POST both carry Expect, and both are answered
        // directly, with no interim answer.
        ASSERT_TRUE(c.send("GET /plain HTTP/1.1\r\nExpect: 100-continue\r\n\r\n"
                           "POST /old HTTP/1.0\r\nConnection: keep-alive\r\nExpect: 100-continue\r\nContent-Length: 2\r\n\r\nhi"));
        auto first = c.readReply();
        ASSERT_TRUE(first);
        EXPECT_EQ(first->statusLine, "HTTP/1.1 200 OK");
        auto second = c.readReply();
        ASSERT_TRUE(second);
        EXPECT_EQ(second->statusLine, "HTTP/1.1 200 OK");
        EXPECT_EQ(second->body, "/old");
    }
}

TEST_F(ConnTest, LargeStreamedBodyIsReadManyKilobytesAtATime) {
    // After a small head the read buffer is small; reading 4 MiB through it took 8192 system calls.
    auto sink = std::make_shared<TestSink>(server->events);
    server->onDisposition = [&](const HTTPRequest&, std::int64_t, const std::shared_ptr<ClientConn>&) {
        return BodyDisposition::stream(sink);
    };
    RawClient c(server->port);
    // 4 MiB = 4194304 bytes in one send.
    const std::string body = pattern(0, 4 * 1024 * 1024 - 1);
    ASSERT_TRUE(c.send("POST /u HTTP/1.1\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body));
    ASSERT_TRUE(server->events.waitFor([&] { return sink->finished; }));
    // The sink's fields are written under this mutex, so they are read under it too.
    std::lock_guard lock(server->events.mutex);
    EXPECT_EQ(sink->received, body);
    // Fewer than 512 pieces means more than 8 KiB per piece on average (4194304 / 512 = 8192).
    EXPECT_LT(sink->pieces, 512) << "pieces of " << body.size() / std::size_t(sink->pieces) << " bytes on average";
}

TEST_F(ConnTest, SinkThatThrowsOrStallsClosesAndIsCancelled) {
    std::vector<std::shared_ptr<TestSink>> sinks;
    // A new sink for each upload; the first one throws once it holds more than 10 bytes.
    server->onDisposition = [&](const HTTPRequest&, std::int64_t, const std::shared_ptr<ClientConn>&) {
        auto sink = std::make_shared<TestSink>(server->events);
        server->events.update([&] {
            // Set under the lock because waitFor predicates on the test thread read sinks.
            if (sinks.empty()) sink->failAfter = 10;
            sinks.push_back(sink);
        });
        return BodyDisposition::stream(sink);
    };
    RawClient throwing(server->port);
    // 50 of 100 bytes, so the first write already passes 10 bytes and throws.
    ASSERT_TRUE(throwing.send("POST /u HTTP/1.1\r\nContent-Length: 100\r\n\r\n" + std::string(50, 'z')));
    EXPECT_TRUE(throwing.closedWithin());
    // A throwing sink closes the connection and gets cancel, not finish.
    ASSERT_TRUE(server->events.waitFor([&] { return sinks[0]->cancelled; }));

    RawClient stalling(server->port);
    ASSERT_TRUE(stalling.send("POST /u HTTP/1.1\r\nContent-Length: 100\r\n\r\n" + std::string(5, 'z')));
    // The second connection stalls after 5 of its 100 bytes.
    ASSERT_TRUE(server->events.waitFor([&] { return sinks.size() == 2 && sinks[1]->received.size() == 5; }));
    // At 60 s it is still open, and by 75 s the request watchdog has closed it, cancelling the
    // sink unfinished.
    timers.advance(60);
    EXPECT_TRUE(stalling.quietFor(0.05));
    timers.advance(15);
    EXPECT_TRUE(stalling.closedWithin());
    ASSERT_TRUE(server->events.waitFor([&] { return sinks[1]->cancelled; }));
    EXPECT_FALSE(sinks[1]->finished);
}

// The client goes away with 80 of 100 bytes unsent.
TEST_F(ConnTest, PeerLeavingMidBodyCancelsTheSink) {
    auto sink = std::make_shared<TestSink>(server->events);
    server->onDisposition = [&](const HTTPRequest&, std::int64_t, const std::shared_ptr<ClientConn>&) {
        return BodyDisposition::stream(sink);
    };
    {
        RawClient c(server->port);
        ASSERT_TRUE(c.send("POST /u HTTP/1.1\r\nContent-Length: 100\r\n\r\n" + std::string(20, 'z')));
        // Leaving this scope destroys the client and closes its socket.
        ASSERT_TRUE(server->events.waitFor([&] { return sink->received.size() == 20; }));
    }
    ASSERT_TRUE(server->events.waitFor([&] { return sink->cancelled; }));
    EXPECT_FALSE(sink->finished);
}

// A sink whose writes wait for the test: each piece is stored (read from the connection's buffer) only when
// released, the way a slow disk answers late.
struct HeldSink final : HTTPBodySink {
    Events& events;
    // Each entry is a view of the connection's buffer plus the callback that answers it. The view
    // stays valid until the callback is called.
    std::deque<std::pair<std::string_view, std::function<void(bool)>>> held;
    // The peak count of pieces held at once; 1 shows that only one write is ever in flight.
    std::size_t mostHeld = 0;
    std::string received;
    bool finished = false, cancelled = false;
    explicit HeldSink(Events& e) : events(e) {}
    // Fails the test if called, since this sink expects all writes through writeThen.
    void write(std::string_view) override { ADD_FAILURE() << "the connection writes through writeThen"; }
    // Only queues the piece; it is stored and answered later, when the test calls release.
    void writeThen(std::string_view chunk, std::function<void(bool)> done) override {
        events.update([&] {
            held.emplace_back(chunk, std::move(done));
            mostHeld = std::max(mostHeld, held.size());
        });
    }
    // Stores (when ok) and answers the oldest held piece; false when none is held.
    bool release(bool ok = true) {
        // The callback is moved out and called after the lock is dropped, so anything it sets off
        // may take events.mutex itself.
        std::function<void(bool)> done;
        {
            std::lock_guard lock(events.mutex);
            if (held.empty()) return false;
            // A refused piece is answered false and not stored.
            if (ok) received.append(held.front().first);
            done = std::move(held.front().second);
            held.pop_front();
        }
        done(ok);
        return true;
    }
    void finish() override { events.update([&] { finished = true; }); }
    void cancel() override { events.update([&] { cancelled = true; }); }
};

TEST_F(ConnTest, PieceBeingWrittenHoldsItsUploadButNotTheNetworkThread) {
    auto sink = std::make_shared<HeldSink>(server->events);
    server->onDisposition = [&](const HTTPRequest& r, std::int64_t, const std::shared_ptr<ClientConn>&) {
        return r.path == "/u" ? BodyDisposition::stream(sink) : BodyDisposition::buffer();
    };
    RawClient up(server->port);
    const std::string body = pattern(0, 4 * 1024 * 1024 - 1);
    // The 4 MiB send blocks until the server reads, and the server reads only as pieces are
    // released, so it runs on its own thread.
    std::thread sender([&] {
        up.send("POST /u HTTP/1.1\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
    });
    // The first piece is now held by the sink.
    EXPECT_TRUE(server->events.waitFor([&] { return sink->held.size() == 1; }));
    // The disk, not the sender, is slow: the idle watchdog leaves the upload alone.
    timers.advance(75);
    // A second connection is served while the upload waits, so the strand is not blocked by the
    // write.
    RawClient other(server->port);
    ASSERT_TRUE(other.send(get("/other")));
    auto reply = other.readReply();
    EXPECT_TRUE(reply && reply->body == "/other");
    // No second piece goes to the sink while this one is being written.
    EXPECT_FALSE(server->events.waitFor([&] { return sink->held.size() > 1; }, 0.05));
    // Releases each piece as it is held until the sink is finished. Then release finds nothing
    // held and the loop ends.
    while (server->events.waitFor([&] { return !sink->held.empty() || sink->finished; }) && sink->release()) {
    }
    // The sender returns only once the server has read all 4 MiB.
    sender.join();
    std::lock_guard lock(server->events.mutex);
    EXPECT_TRUE(sink->finished);
    EXPECT_FALSE(sink->cancelled);
    EXPECT_EQ(sink->mostHeld, 1u);
    EXPECT_TRUE(sink->received == body) << sink->received.size() << " of " << body.size() << " bytes";
    // Neither connection ended.
    EXPECT_EQ(server->events.removed, 0);
}

TEST_F(ConnTest, PieceAnsweredAfterItsConnectionEndedIsStillWholeAndChangesNothing) {
    struct Case {
        const char* name;
        bool closeMidWrite;  // else the sink refuses the piece
    };
    // In "closed" the connection is closed while the piece is held; in "refused" the sink answers
    // the piece false.
    for (const Case& k : {Case{"closed", true}, Case{"refused", false}}) {
        auto sink = std::make_shared<HeldSink>(server->events);
        std::weak_ptr<ClientConn> uploader;
        server->onDisposition = [&](const HTTPRequest&, std::int64_t, const std::shared_ptr<ClientConn>& conn) {
            uploader = conn;
            return BodyDisposition::stream(sink);
        };
        // The loop reuses one server, so removals from the first case are counted first.
        const int removedBefore = server->events.removed;
        RawClient c(server->port);
        ASSERT_TRUE(c.send("POST /u HTTP/1.1\r\nContent-Length: 100\r\n\r\n" + std::string(20, 'z')));
        ASSERT_TRUE(server->events.waitFor([&] { return sink->held.size() == 1; })) << k.name;
        if (k.closeMidWrite) {
            // Closed from the test thread while the sink still holds the piece.
            uploader.lock()->close();
            // Cancelled at once: the sink orders its own cleanup after the write in flight.
            ASSERT_TRUE(server->events.waitFor([&] { return sink->cancelled; })) << k.name;
            ASSERT_TRUE(waitRemoved(removedBefore + 1)) << k.name;
            EXPECT_TRUE(c.closedWithin()) << k.name;
            // The piece's buffer outlives the connection until the sink is done with it.
            EXPECT_TRUE(sink->release());
        } else {
            // A refused piece ends the upload: the connection closes and the sink is cancelled.
            EXPECT_TRUE(sink->release(false));
            EXPECT_TRUE(c.closedWithin()) << k.name;
            ASSERT_TRUE(server->events.waitFor([&] { return sink->cancelled; })) << k.name;
        }
        server->onStrand([] {});  // the answer has come back to the strand
        std::lock_guard lock(server->events.mutex);
        // closed: the 20 bytes were stored after the connection ended. refused: nothing was
        // stored.
        EXPECT_EQ(sink->received, k.closeMidWrite ? std::string(20, 'z') : std::string()) << k.name;
        EXPECT_TRUE(sink->held.empty()) << k.name;
        EXPECT_FALSE(sink->finished) << k.name;
    }
}

TEST_F(ConnTest, RefusalBeforeTheBodyIsReceivedByAClientStillSending) {
    // 47 bytes, sent with a Content-Length built from its size.
    const std::string refusal = R"({"ok":false,"error":"file exceeds 16 GB limit"})";
    server->onDisposition = [&](const HTTPRequest&, std::int64_t, const std::shared_ptr<ClientConn>& conn) {
        conn->sendHTTPClosing("413 Payload Too Large",
                              {{"Content-Type", "application/json; charset=utf-8"},
                               {"Content-Length", std::to_string(refusal.size())}},
                              refusal);
        return BodyDisposition::handled();
    };
    RawClient c(server->port);
    // Far more than the socket buffers hold: without draining, closing would reset the connection.
    std::thread sender([&] { c.send("POST /api/upload/file HTTP/1.1\r\nContent-Length: 8000000\r\n\r\n" +
                                    std::string(8000000, 'b')); });
    sender.join();
    // The refusal is read only after all 8 MB were taken, so it waited in the client's buffer.
    auto reply = c.readReply();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status(), 413);
    EXPECT_EQ(reply->body, refusal);
    // Sending is shut down at once; input is discarded for up to 2 s, then the connection closes.
    EXPECT_TRUE(c.closedWithin());
    EXPECT_FALSE(c.wasReset());
    // The server still reads and discards what the client sends after the close.
    ASSERT_TRUE(c.send(std::string(100000, 'b')));
    // Within 0.05 s of real time the connection is not yet removed, since the manual clock has not
    // moved.
    EXPECT_FALSE(server->events.waitFor([&] { return server->events.removed > 0; }, 0.05));
    // 2.1 s passes the 2 s discard limit.
    timers.advance(2.1);
    EXPECT_TRUE(waitRemoved(1));
    // A body handled by the disposition is never routed.
    EXPECT_EQ(requestCount(), 0);
}

// Unlike the previous test, no clock advance is needed: the client's end of sending ends the
// discard.
TEST_F(ConnTest, RefusalEndsAtOnceWhenTheClientCloses) {
    server->onDisposition = [&](const HTTPRequest&, std::int64_t, const std::shared_ptr<ClientConn>& conn) {
        conn->sendHTTPClosing("401 Unauthorized", {{"Content-Length", "0"}}, "");
        return BodyDisposition::handled();
    };
    RawClient c(server->port);
    // Only the head is sent; the refusal comes from the disposition before any body.
    ASSERT_TRUE(c.send("POST /u HTTP/1.1\r\nContent-Length: 10\r\n\r\n"));
    ASSERT_TRUE(c.readReply());
    c.shutdownWrite();
    EXPECT_TRUE(c.closedWithin());
    EXPECT_TRUE(waitRemoved(1));
}

// --- WebSocket ---

TEST_F(ConnTest, HandshakeAnswersWithTheRfcAcceptKeyAndNothingElse) {
    const std::string upgrade = "GET /chat HTTP/1.1\r\nHost: server.example.com\r\nUpgrade: websocket\r\n"
                                "Connection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                                "Origin: http://example.com\r\nSec-WebSocket-Version: 13\r\n";
    // A client that also waits for leave to send gets the 101 alone: it has no body to send.
    for (const std::string extra : {"", "Expect: 100-continue\r\n"}) {
        RawClient c(server->port);
        ASSERT_TRUE(c.send(upgrade + extra + "\r\n"));
        ASSERT_TRUE(c.readUntil("\r\n\r\n")) << extra;
        // The whole head is compared, so any extra header, and any interim 100 answer before it,
        // would fail the test.
        EXPECT_EQ(c.take(c.buffered().find("\r\n\r\n") + 4),
                  "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                  "Sec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n\r\n")
            << extra;
        // Frames go on after it.
        ASSERT_TRUE(c.sendFrame(9, "hb"));
        auto pong = c.readFrame();
        ASSERT_TRUE(pong);
        EXPECT_EQ(pong->opcode, 10);
        EXPECT_EQ(pong->payload, "hb");
    }
    EXPECT_EQ(requestCount(), 0);  // an upgrade is not routed
}

// permessage-deflate is negotiated when offered, the server taking no context over; a shared message with a
// compressed form goes compressed (RSV1) to a client that negotiated the full window and as text to any
// other, and a message without one goes as text to all. A client's compressed messages are read.
TEST_F(ConnTest, PermessageDeflateIsNegotiatedWhenOfferedAndCompressedMessagesGoOnlyWhereItWas) {
    struct Case {
        const char* offer;
        // When null, no Sec-WebSocket-Extensions header may appear in the 101.
        const char* answer;  // null: none
        bool compressed;
    };
    // Traced: an offer limiting the server's window (server_max_window_bits=10) is accepted but
    // gets text, since the stored compressed form assumes the full window. A valueless
    // server_max_window_bits is declined, and so is an unknown extension.
    const Case cases[] = {
        {nullptr, nullptr, false},
        {"permessage-deflate", "permessage-deflate; server_no_context_takeover", true},
        {"permessage-deflate; client_max_window_bits", "permessage-deflate; server_no_context_takeover", true},
        {"permessage-deflate; client_max_window_bits=10",
         "permessage-deflate; server_no_context_takeover; client_max_window_bits=10", true},
        {"permessage-deflate; server_no_context_takeover; client_no_context_takeover",
         "permessage-deflate; server_no_context_takeover; client_no_context_takeover", true},
        {"permessage-deflate; server_max_window_bits=10",
         "permessage-deflate; server_no_context_takeover; server_max_window_bits=10", false},
        {"permessage-deflate; server_max_window_bits", nullptr, false},  // a value is required: declined
        {"x-webkit-deflate-frame", nullptr, false},
    };
    // A text with two small pieces of its own between three shared ones, as a state at one moment.
    auto whole = std::make_shared<const std::string>(pattern(0, 3000));
    // Three shared views into one 3001-byte string (0..999, 1000..1999, 2000..3000) plus two small
    // fields of their own.
    LiveSnapshot::Pieces pieces;
    pieces.owner = whole;
    pieces.shared = {std::string_view(*whole).substr(0, 1000), std::string_view(*whole).substr(1000, 1000),
                     std::string_view(*whole).substr(2000)};
    pieces.fields = {"12.5", "true"};
    auto message = std::make_shared<WireMessage>();
    // Both forms are built once and sent as they are to each client that qualifies.
    message->text = plainBytes(pieces);
    message->deflated = deflateMessageBytes(DeflatedPieces::of(pieces), pieces);
    // The plain text every client must get, either directly or after inflating.
    const std::string text = pieces.joined();

    std::shared_ptr<ClientConn> conn;
    // The connection is captured when its first frame arrives.
    server->onFrame = [&](const std::string&, const std::shared_ptr<ClientConn>& c) { conn = c; };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.offer ? c.offer : "(no offer)");
        RawClient client(server->port);
        ASSERT_TRUE(client.send("GET / HTTP/1.1\r\nHost: x\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                                "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n" +
                                (c.offer ? "Sec-WebSocket-Extensions: " + std::string(c.offer) + "\r\n" : "") + "\r\n"));
        ASSERT_TRUE(client.readUntil("\r\n\r\n"));
        EXPECT_EQ(client.take(client.buffered().find("\r\n\r\n") + 4),
                  "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                  "Sec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n" +
                      (c.answer ? "Sec-WebSocket-Extensions: " + std::string(c.answer) + "\r\n" : "") + "\r\n");
        // Messages build up across cases, so the count before this case is saved.
        const std::size_t before = server->events.messages.size();
        // The frame makes onFrame store this client's connection before the server sends.
        ASSERT_TRUE(client.sendFrame(1, "hi"));
        ASSERT_TRUE(server->events.waitFor([&] { return server->events.messages.size() > before; }));
        // sendText runs on the strand.
        server->onStrand([&] {
            conn->sendText(message);
            conn->sendText("small");
        });
        const auto first = client.readFrame();
        ASSERT_TRUE(first);
        EXPECT_EQ(first->opcode, 1);
        // RSV1 marks a compressed message, and it is set only in the cases that expect
        // compression.
        EXPECT_EQ(first->rsv1, c.compressed);
        if (c.compressed) {
            EXPECT_EQ(test::inflateMessage(first->payload), text);
            // The payload is the precomputed deflated bytes, not a fresh compression for this
            // connection.
            EXPECT_EQ(first->payload, message->deflated->joined());
        } else {
            EXPECT_EQ(first->payload, text);
        }
        const auto second = client.readFrame();
        ASSERT_TRUE(second);
        // A plain string has no compressed form and goes as text even where deflate was
        // negotiated.
        EXPECT_FALSE(second->rsv1);
        EXPECT_EQ(second->payload, "small");
        // Clients whose offer was declined do not send compressed frames.
        if (!c.answer) continue;
        // A compressed message from the client, split over two frames, arrives as its text.
        const std::string deflated = test::deflateMessage("Hello, compressed");
        // The compressed bytes are split over a first frame with FIN clear and a continuation
        // frame.
        std::string frames = maskedFrame(1, deflated.substr(0, 5), false) + maskedFrame(0, deflated.substr(5));
        // 0x40 sets RSV1 on the first frame's first byte only, where it marks the whole message as
        // compressed.
        frames[0] = static_cast<char>(frames[0] | 0x40);
        ASSERT_TRUE(client.send(frames));
        ASSERT_TRUE(server->events.waitFor([&] { return server->events.messages.size() > before + 1; }));
        std::lock_guard lock(server->events.mutex);
        EXPECT_EQ(server->events.messages.back(), "Hello, compressed");
    }
}

// "WebSocket" in mixed case is still taken as an upgrade, so the refusal comes from
// authorizeUpgrade and not from the parser.
TEST_F(ConnTest, RefusedUpgradeGets401TextAndCloses) {
    RawClient c(server->port);
    ASSERT_TRUE(c.send("GET /refused HTTP/1.1\r\nUpgrade: WebSocket\r\nConnection: Upgrade\r\n"
                       "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n"));
    EXPECT_TRUE(c.closedWithin());
    // 26 is the length of "control password required" plus its newline.
    EXPECT_EQ(c.buffered(),
              "HTTP/1.1 401 Unauthorized\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: 26\r\n\r\n"
              "control password required\n");
}

TEST_F(ConnTest, RfcExampleFramesMaskedFragmentedAndPing) {
    RawClient c(server->port);
    // upgrade performs the handshake and reads the 101.
    ASSERT_TRUE(c.upgrade());
    // A single-frame masked text message (RFC 6455 section 5.7).
    ASSERT_TRUE(c.send(std::string("\x81\x85\x37\xfa\x21\x3d\x7f\x9f\x4d\x51\x58", 11)));
    ASSERT_TRUE(server->events.waitFor([&] { return server->events.messages.size() == 1; }));
    EXPECT_EQ(server->events.messages[0], "Hello");
    // A fragmented message with a ping between its frames; the ping is answered with its payload.
    ASSERT_TRUE(c.send(maskedFrame(1, "Hel", false) + maskedFrame(9, "Hello") + maskedFrame(0, "lo", true)));
    auto pong = c.readFrame();
    ASSERT_TRUE(pong);
    EXPECT_EQ(pong->opcode, 10);
    EXPECT_EQ(pong->payload, "Hello");
    ASSERT_TRUE(server->events.waitFor([&] { return server->events.messages.size() == 2; }));
    EXPECT_EQ(server->events.messages[1], "Hello");
}

TEST_F(ConnTest, ServerFramesAreSingleUnmaskedTextFramesWithTheShortestLength) {
    std::shared_ptr<ClientConn> conn;
    server->onFrame = [&](const std::string&, const std::shared_ptr<ClientConn>& c) { conn = c; };
    RawClient c(server->port);
    ASSERT_TRUE(c.upgrade());
    ASSERT_TRUE(c.sendFrame(1, "hi"));
    ASSERT_TRUE(server->events.waitFor([&] { return !server->events.messages.empty(); }));
    server->onStrand([&] {
        conn->sendText("Hello");
        conn->sendText(std::string(125, 'a'));
        conn->sendText(std::string(256, 'b'));
        conn->sendText(std::string(65536, 'c'));
    });
    // Each frame is its header plus payload: 7 = 2 + 5, 127 = 2 + 125, 260 = 4 + 256, 65546 = 10 +
    // 65536.
    ASSERT_TRUE(c.readAtLeast(7 + 127 + 260 + 65546));
    // 5 bytes fit in the one-byte length.
    EXPECT_EQ(c.take(7), std::string("\x81\x05Hello", 7));
    // 125 is the largest one-byte length.
    EXPECT_EQ(c.take(2), std::string("\x81\x7d", 2));
    c.take(125);
    // 256 needs the 126 marker and a two-byte length.
    EXPECT_EQ(c.take(4), std::string("\x81\x7e\x01\x00", 4));
    c.take(256);
    // 65536 needs the 127 marker and an eight-byte length.
    EXPECT_EQ(c.take(10), std::string("\x81\x7f\x00\x00\x00\x00\x00\x01\x00\x00", 10));
}

TEST_F(ConnTest, UnmaskedClientFrameClosesTheConnection) {
    RawClient c(server->port);
    ASSERT_TRUE(c.upgrade());
    // The frame carries no mask bit, which a client frame must have.
    ASSERT_TRUE(c.send(std::string("\x81\x05Hello", 7)));
    EXPECT_TRUE(c.closedWithin());
    // The unmasked frame is never delivered.
    EXPECT_TRUE(server->events.messages.empty());
}

TEST_F(ConnTest, CloseFrameIsAnsweredThenTheConnectionEnds) {
    RawClient c(server->port);
    ASSERT_TRUE(c.upgrade());
    // A close frame (opcode 8) whose payload is a status code.
    ASSERT_TRUE(c.sendFrame(8, std::string("\x03\xe8", 2)));
    auto close = c.readFrame();
    ASSERT_TRUE(close);
    EXPECT_EQ(close->opcode, 8);
    // After the close answer the client ends its sending, and the server closes and removes the
    // connection.
    c.shutdownWrite();
    EXPECT_TRUE(c.closedWithin());
    EXPECT_TRUE(waitRemoved(1));
}

TEST_F(ConnTest, MessageOverOneMiBClosesExactlyOneMiBPasses) {
    RawClient c(server->port);
    ASSERT_TRUE(c.upgrade());
    // Exactly 1 MiB in one binary frame is delivered.
    ASSERT_TRUE(c.sendFrame(2, std::string(1024 * 1024, 'm')));
    ASSERT_TRUE(server->events.waitFor([&] { return server->events.messages.size() == 1; }));
    EXPECT_EQ(server->events.messages[0].size(), 1024u * 1024);
    // Over the limit across fragments as well.
    ASSERT_TRUE(c.sendFrame(2, std::string(1024 * 1024, 'm'), false));
    ASSERT_TRUE(c.sendFrame(0, "!", true));
    auto close = c.readFrame();
    ASSERT_TRUE(close);
    EXPECT_EQ(close->opcode, 8);
    EXPECT_EQ(close->payload.substr(0, 2), std::string("\x03\xf1", 2));  // 1009: message too big
    EXPECT_TRUE(c.closedWithin());
    // Only the first message was delivered.
    EXPECT_EQ(server->events.messages.size(), 1u);
}

TEST_F(ConnTest, HeartbeatPingsAndClosesAConnectionThatDidNotAnswer) {
    std::shared_ptr<ClientConn> conn;
    server->onFrame = [&](const std::string&, const std::shared_ptr<ClientConn>& c) { conn = c; };
    RawClient c(server->port);
    ASSERT_TRUE(c.upgrade());
    ASSERT_TRUE(c.sendFrame(1, "hello"));
    ASSERT_TRUE(server->events.waitFor([&] { return !server->events.messages.empty(); }));
    bool kept = false;
    // The first heartbeat has no unanswered ping, so it sends one and reports the connection kept.
    server->onStrand([&] { kept = conn->heartbeat(); });
    EXPECT_TRUE(kept);
    auto ping = c.readFrame();
    ASSERT_TRUE(ping);
    EXPECT_EQ(ping->opcode, 9);
    ASSERT_TRUE(c.sendFrame(10, ""));  // pong
    // Frames are handled in order, so once this message is seen the pong before it has been
    // processed.
    ASSERT_TRUE(c.sendFrame(1, "after pong"));
    ASSERT_TRUE(server->events.waitFor([&] { return server->events.messages.size() == 2; }));
    server->onStrand([&] { kept = conn->heartbeat(); });
    EXPECT_TRUE(kept);
    ASSERT_EQ(c.readFrame()->opcode, 9);
    // The last ping had no pong, so heartbeat reports false and the connection closes.
    server->onStrand([&] { kept = conn->heartbeat(); });  // no pong since
    EXPECT_FALSE(kept);
    EXPECT_TRUE(c.closedWithin());
}

// --- what a connection may hold for a client that does not read ---

// Upgraded clients in the order their first message came, each kept by the server's strand.
struct Upgraded {
    // Shared between the strand, in onFrame, and the test thread.
    std::mutex mutex;
    std::vector<std::shared_ptr<ClientConn>> conns;
    // onFrame fires for every message, so a connection is added only the first time.
    void add(const std::shared_ptr<ClientConn>& c) {
        std::lock_guard lock(mutex);
        if (std::find(conns.begin(), conns.end(), c) == conns.end()) conns.push_back(c);
    }
    std::shared_ptr<ClientConn> at(std::size_t i) {
        std::lock_guard lock(mutex);
        return conns.at(i);
    }
};

TEST_F(ConnTest, ClientThatDoesNotReadIsClosedWhenItsQueueIsFullOthersGetEveryMessage) {
    Upgraded up;
    server->onFrame = [&](const std::string&, const std::shared_ptr<ClientConn>& c) { up.add(c); };
    RawClient reader(server->port);
    ASSERT_TRUE(reader.upgrade());
    ASSERT_TRUE(reader.sendFrame(1, "first"));
    ASSERT_TRUE(server->events.waitFor([&] { return server->events.messages.size() == 1; }));
    RawClient slow = RawClient::slowReader(server->port);
    ASSERT_TRUE(slow.upgrade());
    ASSERT_TRUE(slow.sendFrame(1, "second"));
    ASSERT_TRUE(server->events.waitFor([&] { return server->events.messages.size() == 2; }));
    auto readerConn = up.at(0), slowConn = up.at(1);

    // Pushes come in bursts, as a show changes; the reader takes each burst before the next.
    const auto payload = std::make_shared<const std::string>(16 * 1024, 'p');
    std::size_t mostQueued = 0;
    bool slowOpen = true;
    // 20 bursts of 50 messages of 16 KiB each, about 800 KiB per burst to each client.
    for (int burst = 0; burst < 20; ++burst) {
        server->onStrand([&] {
            for (int i = 0; i < 50; ++i) {
                readerConn->sendText(payload);
                slowConn->sendText(payload);
            }
            // Measured on the strand right after each burst, while the slow client's queue is at
            // its fullest.
            mostQueued = std::max(mostQueued, slowConn->queuedBytes());
        });
        // The reader takes all 50 before the next burst, so its queue never fills.
        for (int i = 0; i < 50; ++i) {
            auto text = reader.readText();
            ASSERT_TRUE(text) << "burst " << burst;
            ASSERT_EQ(text->size(), payload->size());
        }
        // Read on the strand, where remove updates the count.
        server->onStrand([&] { slowOpen = server->events.removed == 0; });
    }
    EXPECT_FALSE(slowOpen);
    // The slow client's queue never held more than the byte limit, nor more than the message
    // limit's worth of these payloads.
    EXPECT_LE(mostQueued, ConnLimits{}.maxQueuedBytes);
    EXPECT_LE(mostQueued, ConnLimits{}.maxQueuedMessages * payload->size());
    EXPECT_TRUE(slow.closedWithin());
    // Only the slow client was removed; the reader still gets through below.
    EXPECT_EQ(server->events.removed, 1);
    reader.sendFrame(1, "still here");
    EXPECT_TRUE(server->events.waitFor([&] { return server->events.messages.size() == 3; }));
}

TEST_F(ConnTest, NewestStateTakesThePlaceOfAWaitingOneOtherKindsStay) {
    Upgraded up;
    server->onFrame = [&](const std::string&, const std::shared_ptr<ClientConn>& c) { up.add(c); };
    RawClient c(server->port);
    ASSERT_TRUE(c.upgrade());
    ASSERT_TRUE(c.sendFrame(1, "hello"));
    ASSERT_TRUE(server->events.waitFor([&] { return !server->events.messages.empty(); }));
    auto conn = up.at(0);
    std::size_t waiting = 0;
    // All sent in one turn of the strand: the first is being written, the rest wait behind it.
    server->onStrand([&] {
        for (int i = 0; i < 5000; ++i) {
            // 5000 states and 5000 transports: each newer one replaces the waiting one of its
            // kind.
            conn->sendText("state " + std::to_string(i), MessageKind::state);
            conn->sendText("transport " + std::to_string(i), MessageKind::transport);
        }
        conn->sendText("event a");
        // The waiting state is dropped and this one goes to the end, which is why it comes after
        // "event a" in the expected order.
        conn->sendText("state last", MessageKind::state);
        conn->sendText("event b");
        // The count here is 5, the number of texts the client reads below, so it includes the
        // message being written.
        waiting = conn->queuedMessages();
    });
    EXPECT_EQ(waiting, 5u);
    const std::vector<std::string> expected{"state 0", "transport 4999", "event a", "state last", "event b"};
    for (const auto& text : expected) {
        auto got = c.readText();
        ASSERT_TRUE(got);
        EXPECT_EQ(*got, text);
    }
    // Nothing beyond the five was queued.
    EXPECT_TRUE(c.quietFor(0.05));
}

TEST_F(ConnTest, WriteTheClientDoesNotTakeWithinAMinuteClosesTheConnection) {
    Upgraded up;
    server->onFrame = [&](const std::string&, const std::shared_ptr<ClientConn>& c) { up.add(c); };
    RawClient slow = RawClient::slowReader(server->port);
    ASSERT_TRUE(slow.upgrade());
    ASSERT_TRUE(slow.sendFrame(1, "hello"));
    ASSERT_TRUE(server->events.waitFor([&] { return !server->events.messages.empty(); }));
    auto conn = up.at(0);
    // More than the socket buffers of both ends hold; one message alone is never refused.
    server->onStrand([&] { conn->sendText(std::string(16 * 1024 * 1024, 's')); });
    // 59 s is under the minute a write may wait.
    timers.advance(59);
    int removed = -1;
    // Read on the strand, where remove changes the count.
    server->onStrand([&] { removed = server->events.removed; });
    EXPECT_EQ(removed, 0);
    // 61 s passes the minute, and the connection is removed and closed.
    timers.advance(2);
    EXPECT_TRUE(waitRemoved(1));
    EXPECT_TRUE(slow.closedWithin());
}

TEST_F(ConnTest, TextBeforeTheUpgradeSendsNothing) {
    std::shared_ptr<ClientConn> conn;
    server->onRoute = [&](const HTTPRequest&, const std::shared_ptr<ClientConn>& c) {
        conn = c;
        // Text on a connection that has not upgraded is dropped; only the HTTP reply goes out.
        c->sendText("early");
        c->reply(ClientConn::httpResponse("200 OK", {{"Content-Length", "0"}}, ""));
    };
    RawClient c(server->port);
    ASSERT_TRUE(c.send(get("/")));
    auto reply = c.readReply();
    ASSERT_TRUE(reply);
    EXPECT_TRUE(c.quietFor(0.05));
    // After the reply nothing more arrived, so the early text was never sent.
    EXPECT_EQ(c.buffered(), "");
}

}  // namespace
}  // namespace ombry
