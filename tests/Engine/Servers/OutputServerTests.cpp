// The output server over loopback sockets: its routes, page roles and counts, state and transport pushes,
// the heartbeat on virtual time, the port search and the connection limit.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <filesystem>
#include <future>
#include <mutex>
#include <thread>

#include "Engine/Servers/OutputServer.hpp"
#include "NetTestSupport.hpp"
#include "support/TestEnv.hpp"

namespace ombry {
namespace {

using test::RawClient;

std::string get(const std::string& path, const std::string& method = "GET", const std::string& extra = "") {
    return method + " " + path + " HTTP/1.1\r\nHost: localhost\r\n" + extra + "\r\n";
}

std::int64_t revOf(const std::string& text) {
    const Json j = Json::parse(text);
    return j.at("state").at("rev").get<std::int64_t>();
}

OutputServer::StartResult startAndWait(OutputServer& server, std::uint16_t port) {
    std::promise<OutputServer::StartResult> started;
    server.start(port, [&](OutputServer::StartResult r) { started.set_value(std::move(r)); });
    return started.get_future().get();
}

class OutputServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        root = test::tempDir("out");
        bundle = root / "bundle";
        test::writeFile(bundle / "index.html", "<!doctype html><title>out</title>");
        test::writeFile(bundle / "app.js", "console.log(1)");
        test::writeFile(bundle / "sub" / "style.css", "body{}");
        test::writeFile(root / "secret.txt", "secret");
        test::writeFile(root / "bundle-evil" / "secret.txt", "sibling");
        test::writeFile(root / "clip.mov", std::string(1000, 'v'));
        test::writeFile(root / "thumb.jpg", "jpegbytes");

        server = makeServer();
        server->onConnections = [this](int n) {
            {
                std::lock_guard lock(mutex);
                counts.push_back(n);
            }
            changed.notify_all();
        };
        auto result = startAndWait(*server, 0);
        ASSERT_TRUE(std::holds_alternative<ServerInfo>(result));
        info = std::get<ServerInfo>(result);
        port = static_cast<std::uint16_t>(info.port);
    }
    void TearDown() override {
        if (server) server->stop();
    }

    std::shared_ptr<OutputServer> makeServer() {
        OutputServer::Options options;
        options.bindAddress = "127.0.0.1";
        options.loop = &loop;
        options.timers = &timers;
        return OutputServer::create(bundle, options);
    }

    // Waits until the last reported count is n (and at least `reports` reports came).
    bool countIs(int n, std::size_t reports = 1) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, std::chrono::duration<double>(test::netWait),
                                [&] { return counts.size() >= reports && counts.back() == n; });
    }
    std::size_t reports() {
        std::lock_guard lock(mutex);
        return counts.size();
    }

    // An upgraded page that said hello with `role` and received its first state.
    RawClient page(const std::string& role, std::int64_t* firstRev = nullptr) {
        RawClient c(port);
        EXPECT_TRUE(c.upgrade());
        EXPECT_TRUE(c.sendFrame(1, R"({"type":"hello","role":")" + role + R"("})"));
        auto state = c.readText();
        EXPECT_TRUE(state);
        if (state && firstRev) *firstRev = revOf(*state);
        return c;
    }

    // The timers outlive the loop, which may still hold connections when the fixture ends.
    net::ManualNetTimers timers;
    net::NetLoop loop;
    std::filesystem::path root, bundle;
    std::shared_ptr<OutputServer> server;
    ServerInfo info;
    std::uint16_t port = 0;
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<int> counts;
};

TEST_F(OutputServerTest, ServerInfoNamesLocalhostFirstThenTheLanAddresses) {
    const std::string local = "http://localhost:" + std::to_string(port) + "/";
    EXPECT_EQ(info.outputUrl, local);
    ASSERT_FALSE(info.urls.empty());
    EXPECT_EQ(info.urls[0], local);
    const auto lan = OutputServer::lanAddresses();
    ASSERT_EQ(info.urls.size(), 1 + lan.size());
    for (std::size_t i = 0; i < lan.size(); ++i) {
        EXPECT_EQ(info.urls[i + 1], "http://" + lan[i] + ":" + std::to_string(port) + "/");
        in_addr addr{};
        EXPECT_EQ(inet_pton(AF_INET, lan[i].c_str(), &addr), 1) << lan[i];
        EXPECT_NE(lan[i], "127.0.0.1");
    }
}

TEST_F(OutputServerTest, BundleFilesAreServedAndConfinedToTheFolder) {
    struct Case {
        std::string path;
        int status;
        std::string body, type;
    };
    const Case cases[] = {
        {"/", 200, "<!doctype html><title>out</title>", "text/html; charset=utf-8"},
        {"/app.js?v=3", 200, "console.log(1)", "text/javascript; charset=utf-8"},
        {"//sub/style.css", 200, "body{}", "text/css; charset=utf-8"},
        {"/sub/../app.js", 200, "console.log(1)", "text/javascript; charset=utf-8"},
        {"/../secret.txt", 404, "", ""},
        {"/sub/../../secret.txt", 404, "", ""},
        {"/../bundle-evil/secret.txt", 404, "", ""},
        {"/%2e%2e/secret.txt", 404, "", ""},
        {"/missing.html", 404, "", ""},
        {"/sub", 404, "", ""},
    };
    RawClient c(port);
    for (const auto& k : cases) {
        ASSERT_TRUE(c.send(get(k.path)));
        auto reply = c.readReply();
        ASSERT_TRUE(reply) << k.path;
        EXPECT_EQ(reply->status(), k.status) << k.path;
        EXPECT_EQ(reply->body, k.body) << k.path;
        if (k.status == 200) {
            EXPECT_EQ(reply->header("content-type"), k.type);
            EXPECT_EQ(reply->header("cache-control"), "no-cache");
            EXPECT_EQ(reply->header("accept-ranges"), "bytes");
        } else {
            EXPECT_EQ(reply->header("content-length"), "0");
        }
        EXPECT_EQ(reply->header("access-control-allow-origin"), "*");
    }
}

TEST_F(OutputServerTest, MediaAndThumbnailsByIdWithRangesAndAnyMethod) {
    server->updateMediaIndex({{"clip 1", (root / "clip.mov").string()}, {"gone", (root / "nothing.mp4").string()}});
    server->updateThumbIndex({{"clip 1", (root / "thumb.jpg").string()}, {"gone", (root / "nothing.jpg").string()}});
    RawClient c(port);
    ASSERT_TRUE(c.send(get("/media/clip%201", "GET", "Range: bytes=-100\r\n")));
    auto ranged = c.readReply();
    ASSERT_TRUE(ranged);
    EXPECT_EQ(ranged->status(), 206);
    EXPECT_EQ(ranged->header("content-range"), "bytes 900-999/1000");
    EXPECT_EQ(ranged->header("content-type"), "video/mp4");
    EXPECT_EQ(ranged->body, std::string(100, 'v'));

    ASSERT_TRUE(c.send(get("/media/clip%201", "POST")));
    EXPECT_EQ(c.readReply()->body.size(), 1000u);
    ASSERT_TRUE(c.send(get("/thumb/clip%201?size=2")));
    auto thumb = c.readReply();
    EXPECT_EQ(thumb->body, "jpegbytes");
    EXPECT_EQ(thumb->header("content-type"), "image/jpeg");
    ASSERT_TRUE(c.send(get("/media/clip%201", "HEAD")));
    auto head = c.readReply(true);
    EXPECT_EQ(head->header("content-length"), "1000");

    for (const char* missing : {"/media/clip%202", "/media/gone", "/thumb/gone", "/thumb/missing", "/media"}) {
        ASSERT_TRUE(c.send(get(missing)));
        auto reply = c.readReply();
        ASSERT_TRUE(reply) << missing;
        EXPECT_EQ(reply->statusLine, "HTTP/1.1 404 Not Found") << missing;
        EXPECT_EQ(reply->body, "");
    }
    // A new index replaces the whole old one.
    server->updateMediaIndex({{"other", (root / "clip.mov").string()}});
    ASSERT_TRUE(c.send(get("/media/clip%201")));
    EXPECT_EQ(c.readReply()->status(), 404);
}

TEST_F(OutputServerTest, OptionsAnswersThePreflightWithoutABody) {
    RawClient c(port);
    ASSERT_TRUE(c.send(get("/media/x", "OPTIONS") + get("/app.js")));
    auto reply = c.readReply(true);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->statusLine, "HTTP/1.1 204 No Content");
    EXPECT_EQ(reply->header("access-control-allow-origin"), "*");
    EXPECT_EQ(reply->header("access-control-allow-methods"), "GET, OPTIONS");
    EXPECT_EQ(reply->header("content-length"), "0");
    EXPECT_EQ(reply->headers.size(), 3u);
    EXPECT_EQ(c.readReply()->body, "console.log(1)");  // the next bytes are the next reply
}

TEST_F(OutputServerTest, OnlyOutputPagesAreCounted) {
    RawClient preview = page("preview");
    ASSERT_TRUE(countIs(0, 1));
    RawClient output = page("output");
    ASSERT_TRUE(countIs(1, 2));
    RawClient other = page("x");
    ASSERT_TRUE(countIs(2, 3));
    RawClient empty = page("");
    ASSERT_TRUE(countIs(3, 4));
    RawClient silent(port);  // upgraded, never says hello
    ASSERT_TRUE(silent.upgrade());
    output.close();
    ASSERT_TRUE(countIs(2, 5));
    // Only a change of the count is reported: a preview and plain requests come and go unreported.
    preview.close();
    for (int i = 0; i < 5; ++i) {
        RawClient plain(port);
        ASSERT_TRUE(plain.send(get("/app.js")));
        ASSERT_TRUE(plain.readReply());
    }
    empty.close();
    ASSERT_TRUE(countIs(1, 6));
    EXPECT_EQ(reports(), 6u);
}

TEST_F(OutputServerTest, PageGetsTheLatestStateRightAfterItsHelloNotBefore) {
    ProgramState s;
    s.rev = 3;
    server->broadcastState(s);
    s.rev = 7;
    s.black = true;
    server->broadcastState(s);
    RawClient c(port);
    ASSERT_TRUE(c.upgrade());
    EXPECT_TRUE(c.quietFor(0.05));
    ASSERT_TRUE(c.sendFrame(1, R"({"type":"hello","role":"output"})"));
    auto first = c.readText();
    ASSERT_TRUE(first);
    EXPECT_EQ(revOf(*first), 7);
    EXPECT_EQ(Json::parse(*first).at("type"), "state");
    EXPECT_EQ(Json::parse(*first).at("state").at("black"), true);
}

TEST_F(OutputServerTest, LowerRevisionIsDroppedEqualOneIsSentAgain) {
    std::int64_t first = -1;
    RawClient output = page("output", &first);
    EXPECT_EQ(first, 0);
    RawClient silent(port);  // pages without a hello get the pushes too
    ASSERT_TRUE(silent.upgrade());
    // Its ping's answer says the server's side of the handshake is done: a push waiting behind the 101
    // would be replaced by the next state.
    ASSERT_TRUE(silent.sendFrame(9, "sync"));
    ASSERT_EQ(silent.readFrame()->opcode, 10);
    for (std::int64_t rev : {5, 4, 5}) {
        ProgramState s;
        s.rev = rev;
        server->broadcastState(s);
    }
    server->sendTransport({LayerId::overlay, "seek", 3.5});  // marks the end
    for (RawClient* c : {&output, &silent}) {
        std::vector<std::string> texts;
        for (int i = 0; i < 3; ++i) {
            auto t = c->readText();
            ASSERT_TRUE(t);
            texts.push_back(*t);
        }
        EXPECT_EQ(revOf(texts[0]), 5);
        EXPECT_EQ(revOf(texts[1]), 5);
        EXPECT_EQ(Json::parse(texts[2]), Json::parse(R"({"type":"transport","layer":"overlay","action":"seek","time":3.5})"));
    }
}

TEST_F(OutputServerTest, PushRightAfterTheHandshakeReachesTheNewPage) {
    // The 101 reaches the client before the server has finished its side of the handshake: a push made in
    // between must still arrive. Many rounds, since the gap is short.
    for (std::int64_t rev = 1; rev <= 40; ++rev) {
        RawClient c(port);
        ASSERT_TRUE(c.upgrade());
        ProgramState s;
        s.rev = rev;
        server->broadcastState(s);
        auto text = c.readText();
        ASSERT_TRUE(text) << rev;
        EXPECT_EQ(revOf(*text), rev);
    }
}

TEST_F(OutputServerTest, StateThatCannotBeWrittenIsDroppedButStillCountsAsTheLatest) {
    RawClient output = page("output");
    ProgramState bad;
    bad.rev = 9;
    bad.masterVolume = std::nan("");
    server->broadcastState(bad);
    ProgramState older;
    older.rev = 8;
    server->broadcastState(older);
    ProgramState good;
    good.rev = 9;
    server->broadcastState(good);
    auto text = output.readText();
    ASSERT_TRUE(text);
    EXPECT_EQ(revOf(*text), 9);
    EXPECT_EQ(Json::parse(*text).at("state").at("masterVolume"), 1.0);
}

TEST_F(OutputServerTest, HeartbeatDropsAPageThatStopsAnswering) {
    RawClient answering = page("output");
    RawClient byMessage = page("output");
    RawClient silent = page("output");
    ASSERT_TRUE(countIs(3, 3));
    // Pongs are synchronised by a hello behind them: its state reply means the pong was read.
    auto answer = [](RawClient& c, bool frame) {
        auto ping = c.readFrame();
        ASSERT_TRUE(ping);
        ASSERT_EQ(ping->opcode, 9);
        ASSERT_TRUE(frame ? c.sendFrame(10, ping->payload) : c.sendFrame(1, R"({"type":"pong","t":1})"));
        ASSERT_TRUE(c.sendFrame(1, R"({"type":"hello","role":"output"})"));
        ASSERT_TRUE(c.readText());
    };
    for (int tick = 0; tick < 3; ++tick) {
        timers.advance(15);
        answer(answering, true);
        answer(byMessage, false);
        if (tick == 0) {
            auto ping = silent.readFrame();
            ASSERT_TRUE(ping);
            EXPECT_EQ(ping->opcode, 9);
        }
        if (tick == 1) {
            EXPECT_TRUE(silent.closedWithin());
            EXPECT_TRUE(countIs(2));
        }
    }
}

TEST_F(OutputServerTest, PageThatNeverReadsIsClosedWhileTheOthersKeepTheirPushes) {
    ProgramState big;
    big.stage.background = std::string(2048, 'b');
    server->broadcastState(big);
    RawClient reader = page("output");
    ASSERT_TRUE(countIs(1, 1));
    RawClient slow = RawClient::slowReader(port);
    ASSERT_TRUE(slow.upgrade());
    // Hellos without end, never reading: each asks for the whole state again. A preview hello last, whose
    // count report says the flood has been read.
    std::string flood;
    for (int i = 0; i < 5000; ++i) flood += test::maskedFrame(1, R"({"type":"hello","role":"output"})");
    flood += test::maskedFrame(1, R"({"type":"hello","role":"preview"})");
    ASSERT_TRUE(slow.send(flood));
    ASSERT_TRUE(countIs(1, 3));
    ProgramState s;
    s.rev = 1;
    server->broadcastState(s);
    auto pushed = reader.readText();
    ASSERT_TRUE(pushed);
    EXPECT_EQ(revOf(*pushed), 1);
    // Pong messages keep answering the heartbeat, but what the slow page is sent is not taken. Each hello
    // behind a pong changes the page's role, and the count that follows says the pong was read.
    std::size_t expectedReports = 3;
    for (int tick = 0; tick < 3; ++tick) {
        timers.advance(15);
        auto ping = reader.readFrame();
        ASSERT_TRUE(ping);
        ASSERT_EQ(ping->opcode, 9);
        ASSERT_TRUE(reader.sendFrame(10, ping->payload));
        ASSERT_TRUE(reader.sendFrame(1, R"({"type":"hello","role":"output"})"));
        ASSERT_TRUE(reader.readText());  // the answer to the hello: the pong before it was read
        const bool output = tick % 2 == 0;
        ASSERT_TRUE(slow.send(test::maskedFrame(1, R"({"type":"pong"})") +
                              test::maskedFrame(1, output ? R"({"type":"hello","role":"output"})"
                                                          : R"({"type":"hello","role":"preview"})")));
        ASSERT_TRUE(countIs(output ? 2 : 1, ++expectedReports)) << tick;
    }
    // A minute after its write began.
    timers.advance(15);
    EXPECT_TRUE(slow.closedWithin(5));
    s.rev = 2;
    server->broadcastState(s);
    pushed = reader.readText();
    ASSERT_TRUE(pushed);
    EXPECT_EQ(revOf(*pushed), 2);
}

TEST_F(OutputServerTest, PageThatFallsBehindOnTransportsIsClosedTheOthersGetThemAll) {
    RawClient reader = page("output");
    RawClient slow = RawClient::slowReader(port);
    ASSERT_TRUE(slow.upgrade());
    ASSERT_TRUE(slow.sendFrame(1, R"({"type":"hello","role":"output"})"));
    ASSERT_TRUE(countIs(2, 2));
    // A state larger than the socket buffers of both ends holds the slow page's first write.
    ProgramState big;
    big.rev = 1;
    big.stage.background = std::string(4 << 20, 'b');
    server->broadcastState(big);
    auto state = reader.readText();
    ASSERT_TRUE(state);
    EXPECT_EQ(revOf(*state), 1);
    // Transport commands all count; bursts of them as a show runs, each taken by the reader before the next.
    for (int burst = 0; burst < 6; ++burst) {
        for (int i = 0; i < 50; ++i) server->sendTransport({LayerId::media, "seek", double(burst * 50 + i)});
        for (int i = 0; i < 50; ++i) {
            auto text = reader.readText();
            ASSERT_TRUE(text) << burst;
            EXPECT_EQ(Json::parse(*text).at("time"), double(burst * 50 + i));
        }
    }
    EXPECT_TRUE(slow.closedWithin(5));
    EXPECT_TRUE(countIs(1));
}

TEST_F(OutputServerTest, PortTakenMovesToTheNextOne) {
    const std::uint16_t taken = test::freePortPair();
    const int holder = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(taken);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(holder, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(::listen(holder, 1), 0);
    auto second = makeServer();
    auto result = startAndWait(*second, taken);
    ::close(holder);
    ASSERT_TRUE(std::holds_alternative<ServerInfo>(result));
    const auto& moved = std::get<ServerInfo>(result);
    EXPECT_EQ(moved.port, taken + 1);
    for (const auto& url : moved.urls) EXPECT_TRUE(url.ends_with(":" + std::to_string(taken + 1) + "/")) << url;
    RawClient c(static_cast<std::uint16_t>(taken + 1));
    ASSERT_TRUE(c.send(get("/app.js")));
    EXPECT_EQ(c.readReply()->body, "console.log(1)");
    second->stop();
}

TEST_F(OutputServerTest, TwentyOnePortsTakenIsNoPort) {
    std::vector<int> holders;
    std::uint16_t base = 0;
    for (int attempt = 0; attempt < 50 && !base; ++attempt) {
        for (int fd : holders) ::close(fd);
        holders.clear();
        const auto start = static_cast<std::uint16_t>(20000 + (test::freePort() % 10000));
        bool ok = true;
        for (int i = 0; i < 21 && ok; ++i) {
            const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in addr{};
            addr.sin_family = AF_INET;
            addr.sin_port = htons(static_cast<std::uint16_t>(start + i));
            addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            ok = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 && ::listen(fd, 1) == 0;
            holders.push_back(fd);
        }
        if (ok) base = start;
    }
    ASSERT_NE(base, 0);
    auto second = makeServer();
    auto result = startAndWait(*second, base);
    for (int fd : holders) ::close(fd);
    ASSERT_TRUE(std::holds_alternative<OutputServer::ServerError>(result));
    EXPECT_EQ(std::get<OutputServer::ServerError>(result), OutputServer::ServerError::noPort);
}

// An output server on every address of a network namespace of the test's own (test::inPrivateNetwork),
// whose loopback also carries `addresses`; `body` attacks it and counts its failures with `check`.
struct LanServer {
    net::ManualNetTimers timers;
    net::NetLoop loop;
    std::shared_ptr<OutputServer> server;
    std::uint16_t port = 0;
    int failures = 0;
    void check(bool ok, const std::string& what) {
        if (!ok) std::fprintf(stderr, "failed: %s\n", what.c_str());
        failures += ok ? 0 : 1;
    }
    // A page from `source` that said hello and received the state; not connected when it did not.
    RawClient page(const std::string& source) {
        RawClient c = RawClient::between(source.c_str(), host(source), port);
        if (!c.upgrade() || !c.sendFrame(1, R"({"type":"hello","role":"output"})") || !c.readText()) c.close();
        return c;
    }
    static const char* host(const std::string& source) {
        if (source.find(':') != std::string::npos) return "fd00::1";
        return source.rfind("127.", 0) == 0 ? "127.0.0.1" : "10.9.0.1";
    }
};

void inLan(std::vector<std::string> addresses, const std::function<void(LanServer&)>& body) {
    const auto root = test::tempDir("lan");
    test::writeFile(root / "index.html", "<!doctype html>");
    test::writeFile(root / "app.js", "console.log(1)");
    const auto status = test::inPrivateNetwork(test::currentTest(), addresses, [&] {
        test::raiseFileLimit();
        LanServer lan;
        OutputServer::Options options;
        options.bindAddress = "::";
        options.loop = &lan.loop;
        options.timers = &lan.timers;
        lan.server = OutputServer::create(root, options);
        const auto started = startAndWait(*lan.server, 0);
        if (!std::holds_alternative<ServerInfo>(started)) return 2;
        lan.port = static_cast<std::uint16_t>(std::get<ServerInfo>(started).port);
        body(lan);
        lan.server->stop();
        return lan.failures;
    });
    if (!status) GTEST_SKIP() << "no network namespace can be made here";
    EXPECT_EQ(*status, 0);
}

// "10.9.0.<first>/24" … for `count` hosts, and the same without the prefix.
std::vector<std::string> lanHosts(int first, int count, bool prefix = false) {
    std::vector<std::string> out;
    for (int i = 0; i < count; ++i) out.push_back("10.9.0." + std::to_string(first + i) + (prefix ? "/24" : ""));
    return out;
}

std::vector<std::string> joined(std::vector<std::vector<std::string>> lists) {
    std::vector<std::string> out;
    for (auto& list : lists) out.insert(out.end(), list.begin(), list.end());
    return out;
}

// A full server: room for a newcomer comes from the host holding the most connections that have shown
// nothing (heads under way, silent connections), whatever the newcomer's host holds; pages that said hello
// give way only to a page that has said hello too, from the host holding the most pages, and only while that
// host then still holds as many as the newcomer's.
TEST(OutputServerFull, ANewcomerIsServedInThePlaceOfOneOfTheBiggestHolders) {
    inLan(joined({{"10.9.0.1/24"}, lanHosts(2, 2, true), lanHosts(10, 16, true)}),
          [](LanServer& lan) {
        struct Kind {
            const char* name;
            std::string sent;  // by each of the hosts' connections
        };
        for (const Kind& kind : {Kind{"heads under way", "GET /app.js HTTP/1.1\r\n"}, Kind{"silent connections", ""},
                                 Kind{"pages that said hello", test::pageHello()}}) {
            const std::string name = kind.name;
            const std::size_t hosts = 16, each = maxConnectionsPerServer / hosts;
            const auto sources = lanHosts(10, int(hosts));
            std::vector<RawClient> attacker;
            attacker.reserve(maxConnectionsPerServer);
            for (std::size_t i = 0; i < maxConnectionsPerServer; ++i) {
                attacker.push_back(RawClient::between(sources[i / each].c_str(), "10.9.0.1", lan.port));
                lan.check(kind.sent.empty() || attacker.back().send(kind.sent), name + ": sent");
            }
            auto open = [&](std::size_t host) {
                std::size_t n = 0;
                for (std::size_t i = host * each; i < (host + 1) * each; ++i)
                    n += attacker[i].closedWithin(0.001) ? 0 : 1;
                return n;
            };
            // A phone and an output page on other hosts, then a host that has lost connections: each served.
            RawClient other = RawClient::between("10.9.0.2", "10.9.0.1", lan.port);
            auto reply = other.send(get("/app.js")) ? other.readReply() : std::nullopt;
            lan.check(reply && reply->status() == 200, name + ": a phone on another host is served");
            RawClient otherPage = lan.page("10.9.0.3");
            lan.check(otherPage.connected(), name + ": a page on another host is served");
            std::vector<std::size_t> held;
            for (std::size_t h = 0; h < hosts; ++h) held.push_back(open(h));
            const std::size_t fewest = std::size_t(std::min_element(held.begin(), held.end()) - held.begin());
            const bool pages = kind.sent == test::pageHello();
            lan.check(held[fewest] < each || pages, name + ": a host gave one up");
            RawClient more = pages ? lan.page(sources[fewest])
                                   : RawClient::between(sources[fewest].c_str(), "10.9.0.1", lan.port);
            if (!pages) {
                auto again = more.send(get("/app.js")) ? more.readReply() : std::nullopt;
                lan.check(again && again->status() == 200, name + ": the host that lost one is served");
            } else {
                // Only from a host that then still holds as many.
                const bool room = *std::max_element(held.begin(), held.end()) > held[fewest] + 1;
                lan.check(more.connected() == room, name + ": the host holding fewest pages gets a new one " +
                                                        (room ? "from a bigger holder" : "only in its own place"));
            }
            // No host is emptied: the places come from the biggest holders.
            for (std::size_t h = 0; h < hosts; ++h)
                lan.check(open(h) + 3 >= held[fewest], name + ": host " + std::to_string(h) + " kept its share");
            attacker.clear();
        }
    });
}

// Every browser source of a streaming program on this machine comes from loopback: no per-host cap there.
TEST_F(OutputServerTest, LoopbackPagesAreNotCappedAsOneDevice) {
    std::vector<RawClient> pages;
    pages.reserve(64);
    for (int i = 0; i < 64; ++i) pages.push_back(page("output"));
    ASSERT_TRUE(countIs(64));
    for (auto& p : pages) EXPECT_TRUE(p.quietFor(0.001));
}

// The browser sources of a streaming program on this machine stay up, and get back in when they reconnect,
// while many addresses of the network hold pages and slow heads: loopback never gives way to the network.
TEST(OutputServerFull, LoopbackPagesStayUpWhileManyAddressesAttack) {
    inLan(joined({{"10.9.0.1/24"}, lanHosts(10, 16, true), lanHosts(30, 8, true)}),
          [](LanServer& lan) {
        std::vector<RawClient> local;
        local.reserve(64);
        for (int i = 0; i < 64; ++i) local.push_back(lan.page("127.0.0.1"));
        for (auto& p : local) lan.check(p.connected(), "a loopback page is served");
        test::Flood pages(lanHosts(10, 16), "10.9.0.1", lan.port, 256, test::pageHello());
        test::Flood heads(lanHosts(30, 8), "10.9.0.1", lan.port, 256, "GET /app.js HTTP/1.1\r\nHo");
        lan.check(pages.reopened(256) && heads.reopened(256), "the attack goes on: the server sends connections away");
        for (int i = 0; i < 8; ++i)
            lan.check(lan.page("127.0.0.1").connected(), "a loopback page that reconnects is served");
        lan.check(heads.reopened(512), "the attack still goes on");
        std::size_t up = 0;
        for (auto& p : local) up += p.quietFor(0.001) ? 1 : 0;
        lan.check(up == local.size(), std::to_string(up) + " of 64 loopback pages stayed up");
    });
}

// Many people behind one address (a venue's NAT, a guest Wi-Fi): the pages it holds do not count against
// a new one from it, whether the rest of the server is free or full of another device's slow heads.
TEST(OutputServerFull, ASharedAddressHoldingManyPagesGetsANewOne) {
    inLan(joined({{"10.9.0.1/24", "10.9.0.2/24"}, lanHosts(30, 8, true)}),
          [](LanServer& lan) {
        for (const bool full : {false, true}) {
            const std::string name = full ? "server full of slow heads" : "server free";
            std::vector<RawClient> shared;
            shared.reserve(maxUnprovenPerPeer);
            for (std::size_t i = 0; i < maxUnprovenPerPeer; ++i) shared.push_back(lan.page("10.9.0.2"));
            for (auto& p : shared) lan.check(p.connected(), name + ": a page behind the shared address");
            std::optional<test::Flood> heads;
            if (full) {
                heads.emplace(lanHosts(30, 8), "10.9.0.1", lan.port, maxConnectionsPerServer,
                              "GET /app.js HTTP/1.1\r\nHo");
                lan.check(heads->reopened(32), name + ": the heads fill the server");
            }
            RawClient newcomer = lan.page("10.9.0.2");
            lan.check(newcomer.connected(), name + ": a new page behind the shared address is served");
            std::size_t up = 0;
            for (auto& p : shared) up += p.quietFor(0.001) ? 1 : 0;
            lan.check(up == shared.size(), name + ": " + std::to_string(up) + " of its pages stayed up");
        }
    });
}

// The devices of a LAN in a network namespace of the test's own: IPv6 neighbours share a /64 and are still
// different devices; a device at its cap gets a slot in the place of one of its idle connections.
TEST(OutputServerPeers, NeighboursAreTheirOwnDevicesAndAnIdleConnectionGivesWayAtTheCap) {
    const auto root = test::tempDir("peers");
    const auto status = test::inPrivateNetwork("OutputServerPeers.*", {"fd00::1/64", "fd00::2/64", "10.9.0.1/24", "10.9.0.2/24"}, [&] {
        net::ManualNetTimers timers;
        net::NetLoop loop;
        OutputServer::Options options;
        options.bindAddress = "::";
        options.loop = &loop;
        options.timers = &timers;
        auto server = OutputServer::create(root, options);
        const auto started = startAndWait(*server, 0);
        if (!std::holds_alternative<ServerInfo>(started)) return 2;
        const auto port = static_cast<std::uint16_t>(std::get<ServerInfo>(started).port);
        int failures = 0;
        auto check = [&](bool ok, const char* what) {
            if (!ok) std::fprintf(stderr, "failed: %s\n", what);
            failures += ok ? 0 : 1;
        };
        auto served = [&](RawClient& c) {
            auto reply = c.send(get("/media/none")) ? c.readReply() : std::nullopt;
            return reply && reply->status() == 404;
        };
        for (const char* family : {"fd00::", "10.9.0."}) {
            const std::string server = std::string(family) + "1", one = std::string(family) + "1",
                              two = std::string(family) + "2";
            std::vector<RawClient> idle;
            idle.reserve(maxUnprovenPerPeer);
            for (std::size_t i = 0; i < maxUnprovenPerPeer; ++i) {
                idle.push_back(RawClient::between(one.c_str(), server.c_str(), port));
                check(served(idle.back()), "an idle connection was served first");
            }
            RawClient neighbour = RawClient::between(two.c_str(), server.c_str(), port);
            check(served(neighbour), "the neighbour in the same /64 is served");
            RawClient more = RawClient::between(one.c_str(), server.c_str(), port);
            check(served(more), "a device at its cap is served in the place of its idle connection");
            std::size_t gone = 0;
            for (auto& c : idle) gone += c.closedWithin(0.01) ? 1 : 0;
            check(gone == 1, "exactly one idle connection gave way");
        }
        server->stop();
        return failures;
    });
    if (!status) GTEST_SKIP() << "no network namespace can be made here";
    EXPECT_EQ(*status, 0);
}

// A head has a few seconds from its first byte; a connection waits for its next request half a minute.
TEST_F(OutputServerTest, HeadsAndIdleConnectionsHoldTheirSlotForABoundedTime) {
    // A server without heartbeat ticks in the way: the only timers armed are the connection's.
    server->stop();
    OutputServer::Options options;
    options.bindAddress = "127.0.0.1";
    options.loop = &loop;
    options.timers = &timers;
    options.heartbeatSeconds = 1e6;
    server = OutputServer::create(bundle, options);
    auto started = startAndWait(*server, 0);
    ASSERT_TRUE(std::holds_alternative<ServerInfo>(started));
    port = static_cast<std::uint16_t>(std::get<ServerInfo>(started).port);

    struct Case {
        const char* name;
        bool servedFirst;  // a whole request went first, answered
        std::string sent;
        double seconds;
    };
    const std::vector<Case> cases{
        {"nothing sent", false, "", 30},
        {"one byte", false, "G", 5},
        {"part of a head", false, "GET /app.js HTTP/1.1\r\nHo", 5},
        {"part of a second head", true, "GET /app.js HT", 5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RawClient client(port);
        if (c.servedFirst) {
            ASSERT_TRUE(client.send(get("/app.js")));
            ASSERT_TRUE(client.readReply());
            timers.advance(5);  // the first head's deadline goes by: the second one's is armed anew
            ASSERT_TRUE(client.quietFor(0.05));
        }
        if (!c.sent.empty()) {
            ASSERT_TRUE(client.send(c.sent));
        }
        // The server has the bytes once its deadline for them is armed.
        for (int i = 0; i < 2000 && !timers.armedIn(c.seconds); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        ASSERT_TRUE(timers.armedIn(c.seconds));
        timers.advance(c.seconds - 0.1);
        EXPECT_TRUE(client.quietFor(0.1));
        timers.advance(0.1);
        EXPECT_TRUE(client.closedWithin());
    }
}

TEST_F(OutputServerTest, AWebSocketThatNeverSaysHelloIsClosedAtTheSecondHeartbeat) {
    RawClient greeted = page("output");
    RawClient silent(port);
    ASSERT_TRUE(silent.upgrade());
    ASSERT_TRUE(countIs(1));
    auto answer = [](RawClient& c) {
        auto ping = c.readFrame();
        ASSERT_TRUE(ping);
        ASSERT_EQ(ping->opcode, 9);
        ASSERT_TRUE(c.sendFrame(10, ping->payload));
    };
    timers.advance(15);
    answer(greeted);
    answer(silent);  // it answers pings, but says nothing
    // The pong is read before the next tick: a hello behind it has its state answer.
    ASSERT_TRUE(greeted.sendFrame(1, R"({"type":"hello","role":"output"})"));
    ASSERT_TRUE(greeted.readText());
    timers.advance(15);
    EXPECT_TRUE(silent.closedWithin());
    answer(greeted);
    EXPECT_TRUE(greeted.quietFor(0.1));
}

TEST_F(OutputServerTest, APageMessageLongerThanAPageSendsClosesTheConnection) {
    auto padded = [](std::size_t size) {
        std::string text = R"({"type":"hello","role":"output","pad":")";
        text += std::string(size - text.size() - 2, 'x');
        return text + "\"}";
    };
    RawClient fits(port);
    ASSERT_TRUE(fits.upgrade());
    ASSERT_TRUE(fits.sendFrame(1, padded(8 * 1024)));
    EXPECT_TRUE(fits.readText());
    RawClient over(port);
    ASSERT_TRUE(over.upgrade());
    ASSERT_TRUE(over.sendFrame(1, padded(8 * 1024 + 1)));
    EXPECT_TRUE(over.closedWithin());
    // Only the message's own type and role count, not those of what it holds.
    RawClient nested(port);
    ASSERT_TRUE(nested.upgrade());
    ASSERT_TRUE(nested.sendFrame(1, R"({"x":{"type":"hello"},"type":"meter","role":"output"})"));
    ASSERT_TRUE(nested.sendFrame(1, R"({"type":"hello","role":"preview","y":{"role":"output"}})"));
    EXPECT_TRUE(nested.readText());
    EXPECT_TRUE(nested.quietFor(0.1));  // one state: the first message was no hello
    ASSERT_TRUE(countIs(1));            // fits; the preview is not counted
}

// The owner may go away once stop() has returned: a page still closing reports to it no more.
TEST_F(OutputServerTest, StopReportsNoPagesAndNothingAfterIt) {
    RawClient output = page("output");
    ASSERT_TRUE(countIs(1));
    server->stop();
    std::size_t atStop = 0;
    {
        std::lock_guard lock(mutex);
        ASSERT_FALSE(counts.empty());
        EXPECT_EQ(counts.back(), 0);
        atStop = counts.size();
    }
    // The page answers the close frame, and the server closes the connection after that handshake.
    std::optional<RawClient::Frame> frame;
    do frame = output.readFrame();
    while (frame && frame->opcode != 8);
    ASSERT_TRUE(frame);
    ASSERT_TRUE(output.sendFrame(8, std::string("\x03\xE9", 2)));
    ASSERT_TRUE(output.closedWithin());
    output.close();  // the server's side closes once the client's has
    // A report would follow at once.
    std::unique_lock lock(mutex);
    EXPECT_FALSE(changed.wait_for(lock, std::chrono::milliseconds(200), [&] { return counts.size() > atStop; }));
}

TEST_F(OutputServerTest, StopClosesEveryConnectionAndTheListener) {
    RawClient output = page("output");
    RawClient http(port);
    server->stop();
    EXPECT_TRUE(output.closedWithin());
    EXPECT_TRUE(http.closedWithin());
    RawClient late(port);
    EXPECT_FALSE(late.connected());
}

}  // namespace
}  // namespace ombry
