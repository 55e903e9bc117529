// The remote-control server over loopback sockets: the port search and stop on virtual time, clients and
// their roles, the pushes and the transport throttle, routes and the password, uploads, and advertising
// through a fake DNS-SD advertiser.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <deque>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <thread>

#include "Engine/Intake/Intake.hpp"
#include "Engine/Servers/ControlServer.hpp"
#include "Engine/Servers/OutputServer.hpp"
#include "Engine/Model/JsonCoding.hpp"
#include "NetTestSupport.hpp"
#include "Platform/Clock.hpp"
#include "Platform/Log.hpp"
#include "support/TestEnv.hpp"

namespace ombry {
namespace {

namespace fs = std::filesystem;
using test::RawClient;
using Status = ControlServer::AdvertiseStatus;

std::string request(const std::string& path, const std::string& method = "GET", const std::string& extra = "") {
    return method + " " + path + " HTTP/1.1\r\nHost: localhost\r\n" + extra + "\r\n";
}

// Waits for `done` under the lock, bounded by the failure guard.
template <class Pred>
bool waitFor(std::mutex& mutex, std::condition_variable& cv, Pred done) {
    std::unique_lock lock(mutex);
    return cv.wait_for(lock, std::chrono::duration<double>(test::netWait), done);
}

// Holds a loopback port so that nothing else can bind it.
struct PortHolder {
    int fd = -1;
    explicit PortHolder(std::uint16_t port) {
        fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(port);
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 1) != 0) release();
    }
    ~PortHolder() { release(); }
    void release() {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
};

// Records registrations; replies are given by the test.
class FakeAdvertiser final : public dnssd::Advertiser {
public:
    struct Call {
        dnssd::ServiceSpec service;
        Reply reply;
    };
    Result registerService(const dnssd::ServiceSpec& service, Reply reply) override {
        std::lock_guard lock(mutex);
        calls.push_back({service, std::move(reply)});
        changed.notify_all();
        if (syncError) return {nullptr, syncError};
        return {std::make_unique<dnssd::Registration>(), 0};
    }
    std::size_t count() {
        std::lock_guard lock(mutex);
        return calls.size();
    }
    bool countIs(std::size_t n) { return waitFor(mutex, changed, [&] { return calls.size() == n; }); }
    Call last() {
        std::lock_guard lock(mutex);
        return calls.back();
    }

    std::mutex mutex;
    std::condition_variable changed;
    std::vector<Call> calls;
    int syncError = 0;  // set before a registration to fail it at once
};

class ControlServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        root = test::tempDir("ctl");
        incoming = root / "incoming";
        test::writeFile(root / "upload.html", "<!doctype html><title>upload</title>");
        uploadPageFile = root / "upload.html";
        test::writeFile(root / "thumbs" / "a b.jpg", "0123456789");
    }
    void TearDown() override {
        if (server) server->stop();
    }

    std::shared_ptr<ControlServer> make(bool withHooks = true) {
        ControlServer::Options options;
        options.bindAddress = bindAddress;
        options.loop = &loop;
        options.timers = &timers;
        options.advertiser = advertiser;
        options.serviceName = "Stage";
        options.uploadPage = uploadPageFile;
        options.incomingDir = incoming;
        options.fileWork = fileWork;
        options.fileOps = fileOps;
        options.stateHopSeconds = stateHopSeconds;
        options.heartbeatSeconds = heartbeatSeconds;
        auto s = ControlServer::create(options);
        s->onClientsChanged = [this](int remotes, int companions) {
            std::lock_guard lock(mutex);
            counts.emplace_back(remotes, companions);
            changed.notify_all();
        };
        s->onAdvertiseStatus = [this](Status status) {
            std::lock_guard lock(mutex);
            statuses.push_back(status);
            changed.notify_all();
        };
        if (!withHooks) return s;
        s->perform = [this](ControlCommand command, ControlReply reply) {
            std::lock_guard lock(mutex);
            commands.push_back(command);
            changed.notify_all();
            if (deferReplies)
                deferred.push_back(std::move(reply));
            else if (reply.start())
                reply(nextResult);
        };
        s->snapshot = [this](std::function<void(std::optional<ControlSnapshot>)> reply) {
            std::unique_lock lock(mutex);
            ++stateAsks;
            changed.notify_all();
            if (deferState) return stateReplies.push_back(std::move(reply));
            const auto answer = fresh;
            lock.unlock();
            reply(answer);
        };
        s->uploadShow = [](std::function<void(UploadShow)> reply) {
            reply({"show-1", "Gala", {{"p1", "Walk-in"}, {"p2", "Show"}}, {"show-0"}});
        };
        s->ingestUpload = [this](UploadIngestRequest request, std::function<void(UploadIngestResult)> reply) {
            std::lock_guard lock(mutex);
            ingests.push_back(request);
            changed.notify_all();
            reply(ingestResult);
        };
        return s;
    }

    ControlServer::StartResult startOn(std::uint16_t preferred) {
        std::promise<ControlServer::StartResult> started;
        server->start(preferred, [&](ControlServer::StartResult r) { started.set_value(std::move(r)); });
        return started.get_future().get();
    }
    void startServer(bool withHooks = true) {
        server = make(withHooks);
        auto result = startOn(0);
        ASSERT_TRUE(std::holds_alternative<ServerInfo>(result));
        port = static_cast<std::uint16_t>(std::get<ServerInfo>(result).port);
    }
    // Runs after everything queued on the server's strand so far (configuration, pushes).
    void sync() {
        RawClient c(port);
        ASSERT_TRUE(c.send(request("/")));
        ASSERT_TRUE(c.readReply());
    }

    std::optional<test::HttpReply> get(const std::string& path, const std::string& method = "GET",
                                       const std::string& extra = "") {
        RawClient c(port);
        if (!c.send(request(path, method, extra))) return std::nullopt;
        return c.readReply(method == "HEAD");
    }

    bool countsAre(int remotes, int companions) {
        return waitFor(mutex, changed, [&] {
            return !counts.empty() && counts.back() == std::pair{remotes, companions};
        });
    }
    std::size_t commandCount() {
        std::lock_guard lock(mutex);
        return commands.size();
    }
    // The main thread's turn: each command waiting there is carried out and answered with `result`, unless
    // its reply was withdrawn first. How many were carried out.
    std::size_t carryOutWaiting(ControlResult result = ControlResult::ok()) {
        std::vector<ControlReply> waiting;
        {
            std::lock_guard lock(mutex);
            waiting.swap(deferred);
        }
        std::size_t done = 0;
        for (const auto& reply : waiting)
            if (reply.start()) {
                ++done;
                reply(result);
            }
        std::lock_guard lock(mutex);
        carriedOut += done;
        return done;
    }
    bool timerArmed(std::size_t n) {
        for (int i = 0; i < 2000 && timers.armed() < n; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return timers.armed() >= n;
    }

    // The server on every address with the password "4711" and uploads with the token "tok", for the
    // devices of a test's own network holding hundreds of connections.
    void startForTheNetwork() {
        test::raiseFileLimit();
        bindAddress = "::";
        startServer();
        server->configureControl("4711");
        server->configureUpload(true, "tok");
        sync();
    }

    // An output server on the fixture's loop and every address, serving root/"page" and the media "clip"
    // (root/"clip.mp4"), and its port; null when it does not start.
    std::pair<std::shared_ptr<OutputServer>, std::uint16_t> startOutput() {
        OutputServer::Options options;
        options.bindAddress = "::";
        options.loop = &loop;
        options.timers = &timers;
        options.heartbeatSeconds = heartbeatSeconds;
        auto output = OutputServer::create(root / "page", options);
        std::promise<OutputServer::StartResult> started;
        output->start(0, [&](OutputServer::StartResult r) { started.set_value(std::move(r)); });
        const auto result = started.get_future().get();
        if (!std::holds_alternative<ServerInfo>(result)) return {nullptr, 0};
        output->updateMediaIndex({{"clip", (root / "clip.mp4").string()}});
        return {output, static_cast<std::uint16_t>(std::get<ServerInfo>(result).port)};
    }

    // A WebSocket client that upgraded (with `query`) and said hello as `role`.
    RawClient client(const std::string& role, const std::string& query = "") {
        RawClient c(port);
        EXPECT_TRUE(c.upgrade("/" + query));
        EXPECT_TRUE(c.sendFrame(1, R"({"type":"hello","role":")" + role + R"("})"));
        return c;
    }

    net::ManualNetTimers timers;
    net::NetLoop loop;
    std::string bindAddress = "127.0.0.1";  // "::" for the devices of a test's own network
    std::shared_ptr<FakeAdvertiser> advertiser = std::make_shared<FakeAdvertiser>();
    fs::path root, incoming;
    std::shared_ptr<ControlServer> server;
    std::uint16_t port = 0;
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::pair<int, int>> counts;
    std::vector<Status> statuses;
    std::vector<ControlCommand> commands;
    std::vector<ControlReply> deferred;  // commands waiting for the main thread
    std::size_t carriedOut = 0;          // of them, by carryOutWaiting
    std::vector<UploadIngestRequest> ingests;
    bool deferReplies = false;
    ControlResult nextResult = ControlResult::ok();
    std::optional<ControlSnapshot> fresh;
    double stateHopSeconds = 0;  // the virtual clock stands still: no spacing unless a test asks
    double heartbeatSeconds = 15;  // both servers'; a test moving the clock for minutes of a show sets it longer
    int stateAsks = 0;
    bool deferState = false;
    std::vector<std::function<void(std::optional<ControlSnapshot>)>> stateReplies;
    std::function<void(std::function<void()>)> fileWork;  // null: the server's own thread
    std::function<void(std::function<void()>)> fileOps;   // null: the file threads
    fs::path uploadPageFile;
    UploadIngestResult ingestResult = UploadIngestResult{true, "clip-1", "Clip", {}};
};

// The application's clock, on virtual time from `start` until the end of the scope.
struct AppClockAt {
    ManualClock clock;
    explicit AppClockAt(double start) : clock(start) { setAppClock(&clock); }
    ~AppClockAt() { setAppClock(nullptr); }
};

ControlSnapshot snapshotRev(std::int64_t rev) {
    ControlSnapshot s;
    s.rev = rev;
    return s;
}

// MARK: port search and stop

TEST_F(ControlServerTest, TakenPortMovesToTheNextAfterFourTriesAboutHalfASecondApart) {
    const std::uint16_t taken = test::freePortPair();
    PortHolder holder(taken);
    ASSERT_GE(holder.fd, 0);
    server = make();
    std::promise<ControlServer::StartResult> started;
    auto result = started.get_future();
    server->start(taken, [&](ControlServer::StartResult r) { started.set_value(std::move(r)); });
    // Three retries 0.15 s apart on the taken port, then the next one at once.
    for (int retry = 0; retry < 3; ++retry) {
        ASSERT_TRUE(timerArmed(1)) << retry;
        EXPECT_EQ(result.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout) << retry;
        timers.advance(0.15);
    }
    ASSERT_EQ(result.wait_for(std::chrono::duration<double>(test::netWait)), std::future_status::ready);
    auto r = result.get();
    ASSERT_TRUE(std::holds_alternative<ServerInfo>(r));
    const auto& info = std::get<ServerInfo>(r);
    EXPECT_EQ(info.port, taken + 1);
    for (const auto& url : info.urls) EXPECT_TRUE(url.ends_with(":" + std::to_string(taken + 1) + "/")) << url;
    port = static_cast<std::uint16_t>(taken + 1);
    EXPECT_EQ(get("/")->status(), 200);
}

TEST_F(ControlServerTest, StopWhileRetryingCancelsTheStartAndBindsNothingLater) {
    const std::uint16_t taken = test::freePortPair();
    PortHolder holder(taken);
    ASSERT_GE(holder.fd, 0);
    server = make();
    std::promise<ControlServer::StartResult> started;
    auto result = started.get_future();
    server->start(taken, [&](ControlServer::StartResult r) { started.set_value(std::move(r)); });
    ASSERT_TRUE(timerArmed(1));
    server->stop();
    ASSERT_EQ(result.wait_for(std::chrono::duration<double>(test::netWait)), std::future_status::ready);
    auto r = result.get();
    ASSERT_TRUE(std::holds_alternative<ControlServer::StartError>(r));
    EXPECT_EQ(std::get<ControlServer::StartError>(r), ControlServer::StartError::cancelled);
    // The port is free now: a retry that still ran would bind it.
    holder.release();
    timers.advance(1.0);
    RawClient probe;
    for (std::uint16_t p : {taken, static_cast<std::uint16_t>(taken + 1)}) {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(p);
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_NE(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0) << p;
        ::close(fd);
    }
}

// MARK: clients, pushes and the heartbeat

TEST_F(ControlServerTest, ClientsGetTheLastSnapshotAndCountOnceTheySayHello) {
    startServer();
    server->push(snapshotRev(7));
    sync();
    RawClient c(port);
    ASSERT_TRUE(c.upgrade());
    auto first = c.readText();
    ASSERT_TRUE(first);
    EXPECT_EQ(Json::parse(*first).at("rev"), 7);
    ASSERT_TRUE(countsAre(0, 0));  // upgraded, not counted before its hello
    ASSERT_TRUE(c.sendFrame(1, R"({"type":"hello","role":"controller"})"));
    auto again = c.readText();  // the state once more after the hello
    ASSERT_TRUE(again);
    EXPECT_EQ(Json::parse(*again).at("rev"), 7);
    EXPECT_TRUE(countsAre(1, 0));
    RawClient companion = client("companion");
    EXPECT_TRUE(countsAre(1, 1));
    RawClient odd = client("x");
    ASSERT_TRUE(odd.sendFrame(1, R"({"type":"hello","role":7})"));  // a role that is not text: a remote
    EXPECT_TRUE(countsAre(2, 1));
    ASSERT_TRUE(odd.sendFrame(1, "not json"));
    ASSERT_TRUE(odd.sendFrame(1, R"({"type":"play"})"));
    EXPECT_TRUE(odd.readText());  // ignored ones send nothing; the next hello still answers
    companion.close();
    EXPECT_TRUE(countsAre(2, 0));
    server->stop();
    EXPECT_TRUE(countsAre(0, 0));
    EXPECT_TRUE(c.closedWithin());
}

// A client that sends its first frames right behind the upgrade request, in the same write, before the 101
// came: they are read once the connection is a WebSocket, not lost.
TEST_F(ControlServerTest, FramesSentRightBehindTheUpgradeRequestAreRead) {
    startServer();
    server->push(snapshotRev(7));
    sync();
    RawClient c(port);
    ASSERT_TRUE(c.send("GET / HTTP/1.1\r\nHost: localhost\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                       "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n" +
                       test::maskedFrame(1, R"({"type":"hello","role":"companion"})") +
                       test::maskedFrame(1, R"({"type":"hello","role":"remote"})")));
    auto reply = c.readReply(true);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status(), 101);
    EXPECT_TRUE(countsAre(1, 0));  // both hellos read, the last one counting
    auto text = c.readText();
    ASSERT_TRUE(text);
    EXPECT_EQ(Json::parse(*text).at("rev"), 7);
}

// A browser told nothing sees 1006 (abnormal closure): a server that stops says it is going away.
TEST_F(ControlServerTest, StopSendsEachWebSocketACloseFrameGoingAwayAndClosesPlainConnections) {
    startServer();
    server->push(snapshotRev(3));
    sync();
    RawClient answering = client("remote"), silent = client("companion");
    ASSERT_TRUE(answering.readText());
    ASSERT_TRUE(silent.readText());
    RawClient plain(port);
    ASSERT_TRUE(plain.send("GET / HTTP/1.1\r\nHost: x\r\n\r\n"));
    ASSERT_TRUE(plain.readReply());
    server->stop();
    for (RawClient* c : {&answering, &silent}) {
        std::optional<RawClient::Frame> frame;
        do frame = c->readFrame();
        while (frame && frame->opcode == 1);  // a push already on its way
        ASSERT_TRUE(frame);
        EXPECT_EQ(frame->opcode, 8);
        ASSERT_GE(frame->payload.size(), 2u);
        EXPECT_EQ((std::uint8_t(frame->payload[0]) << 8) | std::uint8_t(frame->payload[1]), 1001);
    }
    ASSERT_TRUE(answering.sendFrame(8, std::string("\x03\xE9", 2)));
    EXPECT_TRUE(answering.closedWithin());
    EXPECT_TRUE(plain.closedWithin());
    EXPECT_TRUE(plain.buffered().empty());
    // The one that never answers is closed when the closing handshake times out.
    EXPECT_TRUE(silent.closedWithin(10));
}

// The owner may go away once stop() has returned: a remote still closing reports to it no more.
TEST_F(ControlServerTest, StopIsTheLastReport) {
    startServer();
    RawClient remote = client("remote");
    ASSERT_TRUE(countsAre(1, 0));
    server->stop();
    std::size_t atStop = 0;
    {
        std::lock_guard lock(mutex);
        EXPECT_EQ(counts.back(), (std::pair{0, 0}));
        atStop = counts.size();
    }
    // The remote answers the close frame, and the server closes the connection after that handshake.
    std::optional<RawClient::Frame> frame;
    do frame = remote.readFrame();
    while (frame && frame->opcode != 8);
    ASSERT_TRUE(frame);
    ASSERT_TRUE(remote.sendFrame(8, std::string("\x03\xE9", 2)));
    ASSERT_TRUE(remote.closedWithin());
    remote.close();  // the server's side closes once the client's has
    // A report would follow at once.
    std::unique_lock lock(mutex);
    EXPECT_FALSE(changed.wait_for(lock, std::chrono::milliseconds(200), [&] { return counts.size() > atStop; }));
}

TEST_F(ControlServerTest, PushSendsEverySnapshotToEveryUpgradedClient) {
    startServer();
    RawClient a = client("remote"), b = client("companion");
    ASSERT_TRUE(countsAre(1, 1));
    server->push(snapshotRev(1));
    server->push(snapshotRev(2));
    for (RawClient* c : {&a, &b}) {
        for (int rev : {1, 2}) {
            auto text = c->readText();
            ASSERT_TRUE(text);
            EXPECT_EQ(Json::parse(*text).at("rev"), rev);
        }
    }
    // A snapshot that cannot be written is dropped; the last good one still serves /api/state.
    ControlSnapshot bad = snapshotRev(3);
    bad.masterVolumeDB = std::nan("");
    server->push(bad);
    server->push(snapshotRev(4));
    auto next = a.readText();
    ASSERT_TRUE(next);
    EXPECT_EQ(Json::parse(*next).at("rev"), 4);
}

TEST_F(ControlServerTest, TransportTicksAreThrottledToOneASecondButChangesGoAtOnce) {
    startServer();
    RawClient c = client("remote");
    ASSERT_TRUE(countsAre(1, 0));
    struct Tick {
        double currentTime;
        bool playing;
    };
    // 0.25 s apart: advancing play, then a 2 s seek, then a pause.
    const std::vector<Tick> ticks{{0, true},    {0.25, true}, {0.5, true},  {0.75, true},
                                  {1.0, true},  {1.25, true}, {3.5, true},  {3.75, false},
                                  {3.75, false}, {3.75, false}};
    std::vector<std::pair<double, bool>> sent;
    for (std::size_t i = 0; i < ticks.size(); ++i) {
        ControlTransportMessage m;
        m.currentTime = ticks[i].currentTime;
        m.duration = 10;
        m.playing = ticks[i].playing;
        server->pushTransport(m);
        server->push(snapshotRev(std::int64_t(i)));  // a marker behind the tick
        for (;;) {
            auto text = c.readText();
            ASSERT_TRUE(text);
            const Json j = Json::parse(*text);
            if (j.at("type") == "state") {
                ASSERT_EQ(j.at("rev"), std::int64_t(i));
                break;
            }
            sent.emplace_back(j.at("currentTime").get<double>(), j.at("playing").get<bool>());
        }
        timers.advance(0.25);
    }
    const std::vector<std::pair<double, bool>> expected{{0, true}, {1.0, true}, {3.5, true}, {3.75, false}};
    EXPECT_EQ(sent, expected);
}

TEST_F(ControlServerTest, HeartbeatDropsAClientThatStopsAnsweringPings) {
    startServer();
    RawClient answering = client("remote");
    RawClient silent = client("remote");
    ASSERT_TRUE(countsAre(2, 0));
    server->push(snapshotRev(1));
    ASSERT_TRUE(answering.readText());
    ASSERT_TRUE(silent.readFrame());
    for (int tick = 0; tick < 2; ++tick) {
        timers.advance(15);
        auto ping = answering.readFrame();
        ASSERT_TRUE(ping);
        ASSERT_EQ(ping->opcode, 9);
        ASSERT_TRUE(answering.sendFrame(10, ping->payload));
        ASSERT_TRUE(answering.sendFrame(1, R"({"type":"hello"})"));
        ASSERT_TRUE(answering.readText());  // the reply to the hello: the pong before it was read
        if (tick == 0) {
            auto silentPing = silent.readFrame();
            ASSERT_TRUE(silentPing);
            EXPECT_EQ(silentPing->opcode, 9);
        }
    }
    EXPECT_TRUE(silent.closedWithin());
    EXPECT_TRUE(countsAre(1, 0));
    EXPECT_TRUE(answering.connected());
}

TEST_F(ControlServerTest, RemoteThatNeverReadsIsClosedWhileTheOthersKeepTheirPushes) {
    startServer();
    ControlSnapshot big = snapshotRev(1);
    big.host = std::string(4096, 'h');
    server->push(big);
    RawClient reader = client("remote");
    ASSERT_TRUE(countsAre(1, 0));
    ASSERT_TRUE(reader.readText());
    RawClient slow = RawClient::slowReader(port);
    ASSERT_TRUE(slow.upgrade());
    // Hellos without end, never reading; the companion hello last says, by its count, they were read.
    std::string flood;
    for (int i = 0; i < 5000; ++i) flood += test::maskedFrame(1, R"({"type":"hello","role":"remote"})");
    flood += test::maskedFrame(1, R"({"type":"hello","role":"companion"})");
    ASSERT_TRUE(slow.send(flood));
    ASSERT_TRUE(countsAre(1, 1));
    for (std::int64_t rev = 2; rev <= 4; ++rev) {
        big.rev = rev;
        server->push(big);
        // Its hello and its upgrade may both have been answered with the first.
        std::int64_t got = 0;
        while (got < rev) {
            auto text = reader.readText();
            ASSERT_TRUE(text) << rev;
            got = Json::parse(*text).at("rev").get<std::int64_t>();
        }
        EXPECT_EQ(got, rev);
    }
    // Pong frames sent unasked keep the slow remote alive for the heartbeat; not taking its pushes does not.
    // Each hello behind a pong changes its role, and the count that follows says the pong was read.
    for (int tick = 0; tick < 3; ++tick) {
        timers.advance(15);
        auto ping = reader.readFrame();
        ASSERT_TRUE(ping);
        ASSERT_EQ(ping->opcode, 9);
        ASSERT_TRUE(reader.sendFrame(10, ping->payload));
        const bool remote = tick % 2 == 0;
        ASSERT_TRUE(slow.send(test::maskedFrame(10, "") +
                              test::maskedFrame(1, remote ? R"({"type":"hello","role":"remote"})"
                                                          : R"({"type":"hello","role":"companion"})")));
        ASSERT_TRUE(remote ? countsAre(2, 0) : countsAre(1, 1)) << tick;
        ASSERT_TRUE(reader.sendFrame(1, R"({"type":"hello"})"));
        ASSERT_TRUE(reader.readText());  // the answer to the hello: the pong before it was read
    }
    // A minute after its write began.
    timers.advance(15);
    EXPECT_TRUE(slow.closedWithin(5));
    EXPECT_TRUE(countsAre(1, 0));
    big.rev = 5;
    server->push(big);
    auto text = reader.readText();
    ASSERT_TRUE(text);
    EXPECT_EQ(Json::parse(*text).at("rev"), 5);
}

// MARK: routes and the password

TEST_F(ControlServerTest, PasswordGateTakesTheLastKOrTheHeaderAfterNormalisation) {
    startServer();
    // Trimmed of Unicode white space (a no-break space, a line separator as pasted); é precomposed.
    server->configureControl("\xC2\xA0 s\xC3\xA9same \n\xE2\x80\xA8");
    sync();
    struct Case {
        std::string target, extra;
        int status;
    };
    const std::vector<Case> cases{
        {"/api/state", "", 401},
        {"/api/state?k=s%C3%A9same", "", 200},
        {"/api/state?k=se%CC%81same", "", 200},  // e + combining acute: the same text after NFC
        {"/api/state", "X-Control-Password: s\xC3\xA9same\r\n", 200},
        {"/api/state?k=wrong&k=s%C3%A9same", "", 200},
        {"/api/state?k=s%C3%A9same&k", "", 401},
        {"/api/state?k=s%C3%A9sam", "", 401},
        {"/api/state?k=s%C3%A9same", "X-Control-Password: wrong\r\n", 200},
        {"/api/state?k=wrong", "X-Control-Password: s\xC3\xA9same\r\n", 200},  // the header after the query
        {"/api/clips", "X-Control-Password: wrong\r\n", 401},
        {"/nothing", "", 401},
        {"/", "", 200},
    };
    for (const auto& c : cases) {
        auto reply = get(c.target, "GET", c.extra);
        ASSERT_TRUE(reply) << c.target;
        EXPECT_EQ(reply->status(), c.status) << c.target << " " << c.extra;
        if (c.status == 401) {
            EXPECT_EQ(reply->body, R"({"ok":false,"error":"control password required"})");
            EXPECT_EQ(reply->body.size(), 48u);
            EXPECT_EQ(reply->header("access-control-allow-origin"), "*");
            EXPECT_EQ(reply->header("cache-control"), "no-cache");
        }
    }
    auto unknown = get("/nothing?k=s%C3%A9same");
    EXPECT_EQ(unknown->status(), 404);
    EXPECT_EQ(Json::parse(unknown->body), Json::parse(R"({"ok":false,"error":"unknown route /nothing"})"));
    // The upload routes ask for the upload token, never the password.
    EXPECT_EQ(get("/upload")->body, "Upload link invalid, or uploads are disabled in Ombry's settings.\n");
    EXPECT_EQ(Json::parse(get("/api/upload/meta")->body).at("error"), "bad or missing token");
    // Only blanks: no password at all.
    server->configureControl(" \t ");
    sync();
    EXPECT_EQ(get("/api/state")->status(), 200);
}

TEST_F(ControlServerTest, FixedTextsAreExactBytes) {
    startServer();
    auto root = get("/");
    ASSERT_TRUE(root);
    EXPECT_EQ(root->body, "Ombry control API \xE2\x80\x94 see /api/state\n");
    EXPECT_EQ(root->body.size(), 37u);
    EXPECT_EQ(root->header("content-type"), "text/plain; charset=utf-8");
    EXPECT_EQ(root->header("access-control-allow-origin"), "*");
    EXPECT_EQ(root->header("cache-control"), "");
    auto page = get("/upload");
    EXPECT_EQ(page->status(), 401);
    EXPECT_EQ(page->body.size(), 66u);
    EXPECT_EQ(page->header("access-control-allow-origin"), "");

    server->configureControl("pw");
    sync();
    RawClient ws(port);
    ASSERT_TRUE(ws.send("GET /?k=no HTTP/1.1\r\nHost: x\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                        "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n"));
    auto refused = ws.readReply();
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status(), 401);
    EXPECT_EQ(refused->body, "control password required\n");
    EXPECT_EQ(refused->body.size(), 26u);
    RawClient admitted(port);
    EXPECT_TRUE(admitted.upgrade("/?k=pw"));
}

// Only a change of the counts is reported (each report is work on the main thread): plain requests that
// come and go, as an attacker's thousands a second, report nothing.
TEST_F(ControlServerTest, ConnectionsThatChangeNoCountReportNothing) {
    startServer();
    RawClient remote = client("remote");
    ASSERT_TRUE(countsAre(1, 0));
    const auto reportsBefore = [&] {
        std::lock_guard lock(mutex);
        return counts.size();
    }();
    for (int i = 0; i < 5; ++i) {
        ASSERT_TRUE(get("/api/state"));
    }
    RawClient companion = client("companion");
    ASSERT_TRUE(countsAre(1, 1));
    std::lock_guard lock(mutex);
    EXPECT_EQ(counts.size(), reportsBefore + 1);
}

// Guessing the password: a few wrong ones are told at once; then each answered one pauses the guesser
// twice as long as the one before, and is answered with the connection closed, so a guess holds no slot.
// While it is paused its guesses wait for the pause's end, a later one beside an earlier (sending the earlier
// away would bring its guesser straight back). The right password from the same host, another host and a
// client that gave none are answered at once meanwhile.
TEST_F(ControlServerTest, WrongPasswordsPauseTheGuesserWithoutHoldingItsSlots) {
    CapturingLogSink log;
    ScopedLogSink scoped(log);
    startServer();
    server->configureControl("1234");
    sync();
    auto refused = [](RawClient& c) {
        auto reply = c.readReply();
        return reply && reply->status() == 401;
    };
    auto waitArmed = [&](double seconds) {
        for (int i = 0; i < 2000 && !timers.armedIn(seconds); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return timers.armedIn(seconds);
    };
    for (int i = 0; i < PasswordGate::freeWrongPasswords; ++i) {
        RawClient c(port);
        ASSERT_TRUE(c.send(request("/api/state?k=000" + std::to_string(i))));
        EXPECT_TRUE(refused(c));
        EXPECT_TRUE(c.quietFor(0.01)) << "kept open while the guesses are free";
    }
    // The sixth is answered at once and closed; the guesser is paused for 0.5 s.
    RawClient sixth(port);
    ASSERT_TRUE(sixth.send(request("/api/state", "GET", "X-Control-Password: 0005\r\n")));
    EXPECT_TRUE(refused(sixth));
    EXPECT_TRUE(sixth.closedWithin());
    // Its next guesses wait for the pause's end, the earlier kept waiting when a later one comes.
    RawClient seventh(port), eighth(port);
    ASSERT_TRUE(seventh.send(request("/api/state?k=0006")));
    ASSERT_TRUE(waitArmed(0.5));
    EXPECT_TRUE(seventh.quietFor(0.05));
    ASSERT_TRUE(eighth.send(request("/api/state?k=0007")));
    // Meanwhile, at once: the right password from the same host, no password, another host's wrong one.
    EXPECT_EQ(get("/api/state?k=1234")->status(), 200);
    RawClient admitted(port);
    EXPECT_TRUE(admitted.upgrade("/?k=1234"));
    EXPECT_EQ(get("/api/state")->status(), 401);
    RawClient other = RawClient::from("127.0.0.2", port);
    ASSERT_TRUE(other.send(request("/api/state?k=9999")));
    EXPECT_TRUE(refused(other));
    for (RawClient* waiting : {&seventh, &eighth}) EXPECT_TRUE(waiting->quietFor(0.05));
    timers.advance(0.5);
    for (RawClient* waiting : {&seventh, &eighth}) {
        EXPECT_TRUE(refused(*waiting));
        EXPECT_TRUE(waiting->closedWithin());
    }
    // The next one is answered at once and pauses it twice as long: a WebSocket upgrade in that pause waits
    // for its end like any other guess.
    RawClient ninth(port);
    ASSERT_TRUE(ninth.send(request("/api/state?k=0008")));
    EXPECT_TRUE(refused(ninth));
    RawClient ws(port);
    ASSERT_TRUE(ws.send("GET /?k=0009 HTTP/1.1\r\nHost: x\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                        "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n"));
    ASSERT_TRUE(waitArmed(1));
    timers.advance(0.9);
    EXPECT_TRUE(ws.quietFor(0.05));
    timers.advance(0.1);
    auto wsRefused = ws.readReply();
    ASSERT_TRUE(wsRefused);
    EXPECT_EQ(wsRefused->status(), 401);
    EXPECT_EQ(wsRefused->body, "control password required\n");
    // One line for the burst, naming the host, never the guesses.
    int lines = 0;
    for (const auto& r : log.records()) {
        if (r.message.find("Wrong control passwords from 127.0.0.1") != std::string::npos) ++lines;
        EXPECT_EQ(r.message.find("000"), std::string::npos) << r.message;
    }
    EXPECT_EQ(lines, 1);
    // A minute without a wrong password and the host starts again.
    timers.advance(PasswordGate::guessMemorySeconds + 1);
    RawClient again(port);
    ASSERT_TRUE(again.send(request("/api/state?k=0010")));
    EXPECT_TRUE(refused(again));
    EXPECT_TRUE(again.quietFor(0.01));
}

// A control server of the fixture's own in a network namespace of the test's own whose loopback also carries
// `addresses`; `body` counts its failures with `check`.
template <class Body>
void inLan(const std::vector<std::string>& addresses, Body body) {
    const auto status = test::inPrivateNetwork(test::currentTest(), addresses, [&] {
        int failures = 0;
        auto check = [&](bool ok, const std::string& what) {
            if (!ok) std::fprintf(stderr, "failed: %s\n", what.c_str());
            failures += ok ? 0 : 1;
        };
        body(check);
        return failures;
    });
    if (!status) GTEST_SKIP() << "no network namespace can be made here";
    EXPECT_EQ(*status, 0);
}

// A full server while guessers from seventeen hosts hold every slot with guesses waiting for their answer:
// a phone on another host, and one behind a guesser's address with the right password, are served.
TEST_F(ControlServerTest, GuessersOnManyHostsLeaveRoomForThePhone) {
    std::vector<std::string> addresses{"10.9.0.1/24", "10.9.0.2/24"};
    const std::size_t hosts = 17;
    auto hostOf = [](std::size_t i) { return "10.9.0." + std::to_string(10 + i); };
    for (std::size_t h = 0; h < hosts; ++h) addresses.push_back(hostOf(h) + "/24");
    inLan(addresses, [&](auto check) {
        test::raiseFileLimit();
        startServer();
        server->configureControl("1234");
        sync();
        auto from = [&](const std::string& source) { return RawClient::from(source.c_str(), port); };
        std::vector<RawClient> guessers;
        guessers.reserve(maxConnectionsPerServer);
        // Each host's free guesses and one answered one: every host is paused.
        for (std::size_t h = 0; h < hosts; ++h)
            for (int i = 0; i <= PasswordGate::freeWrongPasswords; ++i) {
                RawClient c = from(hostOf(h));
                check(c.send(request("/api/state?k=1")) && c.readReply().has_value(), "a free guess is answered");
            }
        // As many guesses as the server has slots, all in the pause.
        for (std::size_t i = 0; i < maxConnectionsPerServer; ++i) {
            guessers.push_back(from(hostOf(i % hosts)));
            check(guessers.back().send(request("/api/state?k=2")), "a guess is sent");
        }
        check(timerArmed(1), "the guesses wait");
        for (const std::string phone : {"10.9.0.2", "10.9.0.10"}) {
            RawClient c = from(phone);
            auto reply = c.send(request("/api/state?k=1234")) ? c.readReply() : std::nullopt;
            check(reply && reply->status() == 200, "the phone on " + phone + " is served");
        }
    });
}

// Wrong passwords from the addresses of one IPv6 /64 count as one guesser's: a device may use any address of
// its /64. The right password from any of them is answered at once meanwhile.
TEST_F(ControlServerTest, WrongPasswordsFromOneSlash64AreOneGuessers) {
    inLan({"fd00::1/64", "fd00::2/64"},
          [&](auto check) {
        bindAddress = "::";
        startServer();
        server->configureControl("1234");
        sync();
        auto from = [&](const char* source) { return RawClient::between(source, "fd00::1", port); };
        for (int i = 0; i < PasswordGate::freeWrongPasswords; ++i) {
            RawClient c = from("fd00::1");
            auto reply = c.send(request("/api/state?k=000" + std::to_string(i))) ? c.readReply() : std::nullopt;
            check(reply && reply->status() == 401 && c.quietFor(0.01), "a free guess is answered, the connection kept");
        }
        RawClient sixth = from("fd00::2");
        auto reply = sixth.send(request("/api/state?k=0005")) ? sixth.readReply() : std::nullopt;
        check(reply && reply->status() == 401 && sixth.closedWithin(),
              "the neighbour's guess is the /64's sixth: answered and closed");
        RawClient seventh = from("fd00::2");
        check(seventh.send(request("/api/state?k=0006")) && seventh.quietFor(0.05),
              "the next one waits for the pause's end");
        RawClient phone = from("fd00::2");
        auto right = phone.send(request("/api/state?k=1234")) ? phone.readReply() : std::nullopt;
        check(right && right->status() == 200, "the right password is answered at once");
    });
}

// A phone behind the address of a device at its cap (guesses waiting for their pause's end, or heads under
// way): the phone takes the place of one of those connections, a waiting guess before any head even when
// the heads came first, and the device coming back at once takes another one's place, never the phone's
// before its request has come.
TEST_F(ControlServerTest, ADeviceComingBackDoesNotTakeThePhonesPlaceBehindItsAddress) {
    inLan({"10.9.0.1/24"},
          [&](auto check) {
        startServer();
        server->configureControl("1234");
        sync();
        const char* device = "10.9.0.1";
        const std::string head = "GET /api/state?k=2 HTTP/1.1\r\n", guess = request("/api/state?k=2");
        struct Kind {
            const char* name;
            std::size_t heads;  // the device's first connections send the start of a head, the rest a wrong password
        };
        bool paused = false;
        for (const Kind& kind : {Kind{"heads under way", maxUnprovenPerPeer}, Kind{"waiting guesses", 0},
                                 Kind{"heads, then waiting guesses", maxUnprovenPerPeer / 2}}) {
            const std::string name = kind.name;
            if (kind.heads < maxUnprovenPerPeer && !std::exchange(paused, true))
                for (int i = 0; i <= PasswordGate::freeWrongPasswords; ++i) {
                    RawClient c = RawClient::from(device, port);
                    check(c.send(request("/api/state?k=1")) && c.readReply().has_value(), name + ": answered");
                }
            std::vector<RawClient> held;
            held.reserve(maxUnprovenPerPeer + 1);
            for (std::size_t i = 0; i < maxUnprovenPerPeer; ++i) {
                held.push_back(RawClient::from(device, port));
                check(held.back().send(i < kind.heads ? head : guess), name + ": sent");
            }
            for (auto& h : held) check(h.quietFor(0.02), name + ": waits");
            RawClient phone = RawClient::from(device, port);
            std::optional<std::size_t> gone;
            const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(test::netWait);
            while (!gone && std::chrono::steady_clock::now() < until)
                for (std::size_t i = 0; i < held.size() && !gone; ++i)
                    if (held[i].closedWithin(0.002)) gone = i;
            check(gone.has_value(), name + ": one gave way to the phone");
            check(!gone || kind.heads == maxUnprovenPerPeer || *gone >= kind.heads,
                  name + ": a waiting guess gave way first");
            held.push_back(RawClient::from(device, port));
            check(held.back().send(kind.heads == maxUnprovenPerPeer ? head : guess), name + ": the device came back");
            check(held.back().quietFor(0.05), name + ": it waits");
            auto reply = phone.send(request("/api/state?k=1234")) ? phone.readReply() : std::nullopt;
            check(reply && reply->status() == 200, name + ": the phone is answered");
        }
    });
}

// 300 addresses of one IPv6 /64, each holding one connection to each server and opening it again whenever
// it is sent away (any device may use any address of its /64, and each address counts as a device). What
// the show's own devices do meanwhile is served to the end: a new output page, a connected page's media
// (a range, then the whole clip), a phone that holds its control WebSocket sending commands, an upload
// under way.
TEST_F(ControlServerTest, ThreeHundredAddressesOfOneSlash64LockNothingOut) {
    std::vector<std::string> addresses{"fd00::1/64", "fd00::2/64", "fd00::3/64", "fd00::4/64", "fd00::5/64"};
    std::vector<std::string> attackers;
    for (int i = 1; i <= 300; ++i) attackers.push_back("fd00::1:" + std::to_string(i));
    for (const auto& a : attackers) addresses.push_back(a + "/64");
    const std::string clip(4 << 20, 'c');
    test::writeFile(root / "page" / "index.html", "<!doctype html>");
    test::writeFile(root / "clip.mp4", clip);
    inLan(addresses, [&](auto check) {
        startForTheNetwork();
        const auto started = startOutput();
        const auto& output = started.first;
        const std::uint16_t outPort = started.second;
        if (!output) return check(false, "the output server starts");
        auto to = [](const char* source, std::uint16_t p) { return RawClient::between(source, "fd00::1", p); };
        auto page = [&](const char* source) {
            RawClient c = to(source, outPort);
            return c.upgrade() && c.sendFrame(1, R"({"type":"hello","role":"output"})") && c.readText();
        };
        RawClient shown = to("fd00::2", outPort);
        check(shown.upgrade() && shown.sendFrame(1, R"({"type":"hello","role":"output"})") && shown.readText(),
              "a page is shown");
        RawClient phone = to("fd00::3", port);
        check(phone.upgrade("/?k=4711"), "the phone holds its control WebSocket");
        const std::size_t piece = 64 * 1024, pieces = 16;
        RawClient upload = to("fd00::4", port);
        check(upload.send("POST /api/upload/file?k=tok&filename=clip.mp4 HTTP/1.1\r\nHost: x\r\nContent-Length: " +
                          std::to_string(piece * pieces) + "\r\n\r\n" + std::string(piece, 'u')),
              "an upload begins");

        test::Flood outFlood(attackers, "fd00::1", outPort, attackers.size());
        test::Flood ctlFlood(attackers, "fd00::1", port, attackers.size());
        check(outFlood.reopened(attackers.size()) && ctlFlood.reopened(attackers.size()),
              "the servers send the attackers' connections away");

        check(page("fd00::5"), "a new output page is served");
        // A small receive buffer: the clip is on its way for as long as the page takes to read it.
        RawClient media = RawClient::between("fd00::2", "fd00::1", outPort, 64 * 1024);
        auto partial =
            media.send(request("/media/clip", "GET", "Range: bytes=0-99\r\n")) ? media.readReply() : std::nullopt;
        check(partial && partial->status() == 206 && partial->body == clip.substr(0, 100),
              "the page's media range is served");
        // The whole clip, read a piece at a time while the attackers keep coming back.
        bool ok = media.send(request("/media/clip")) && media.readUntil("\r\n\r\n");
        const std::size_t headEnd = media.buffered().find("\r\n\r\n") + 4;
        for (std::size_t got = 0; ok && got < clip.size(); got += piece) {
            ok = media.readAtLeast(headEnd + std::min(clip.size(), got + piece));
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        check(ok && media.buffered().substr(headEnd) == clip, "the page's media is streamed to the end");
        media.buffered().clear();
        // Connections that have shown they belong, idle between two requests while the attackers come back:
        // the page's media connection and a program's on this machine.
        RawClient local(outPort);
        auto first = local.send(request("/index.html")) ? local.readReply() : std::nullopt;
        check(first && first->status() == 200, "a loopback client is served");
        check(outFlood.reopened(outFlood.count() + 100), "the attackers keep coming back");
        auto again = media.send(request("/media/clip", "GET", "Range: bytes=100-199\r\n")) ? media.readReply() : std::nullopt;
        check(again && again->status() == 206 && again->body == clip.substr(100, 100),
              "the page's media connection, idle meanwhile, is served its next range");
        auto second = local.send(request("/index.html")) ? local.readReply() : std::nullopt;
        check(second && second->status() == 200, "the loopback client, idle meanwhile, is served again");
        for (int i = 0; i < 10; ++i) {
            RawClient command = to("fd00::3", port);
            auto reply = command.send(request("/api/black/toggle?k=4711")) ? command.readReply() : std::nullopt;
            check(reply && reply->status() == 200, "the phone's command " + std::to_string(i) + " is served");
        }
        check(phone.quietFor(0.001), "the phone's WebSocket stays");
        bool sent = true;
        for (std::size_t i = 1; i < pieces && sent; ++i) {
            sent = upload.send(std::string(piece, 'u'));
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        auto uploaded = sent ? upload.readReply() : std::nullopt;
        check(uploaded && uploaded->status() == 200, "the upload is served to the end");
        outFlood.stop();
        ctlFlood.stop();
        output->stop();
    });
}

// Devices on the network that have shown they belong, more of them than there are places: 40 IPv4 addresses
// holding 6 each, or one on each of 300 addresses of one IPv6 /64 (one device for this count), each opened
// again whenever the server sends it away.
struct ProvenAttack {
    const char* name;
    std::vector<std::string> sources;
    const char* host;     // the server's address in the attackers' family
    std::size_t count;    // connections held
};

std::vector<ProvenAttack> provenAttacks() {
    std::vector<std::string> ipv4, slash64;
    for (int i = 0; i < 40; ++i) ipv4.push_back("10.9.0." + std::to_string(100 + i));
    for (int i = 1; i <= 300; ++i) slash64.push_back("fd00::1:" + std::to_string(i));
    return {{"40 addresses", ipv4, "10.9.0.1", 6 * ipv4.size()}, {"one /64", slash64, "fd00::1", slash64.size()}};
}

std::vector<std::string> provenAttackNetwork() {
    std::vector<std::string> addresses{"fd00::1/64", "10.9.0.1/24"};
    for (int i = 2; i <= 6; ++i) addresses.push_back("10.9.0." + std::to_string(i) + "/24");
    for (const auto& attack : provenAttacks())
        for (const auto& a : attack.sources) addresses.push_back(a + (attack.host[0] == 'f' ? "/64" : "/24"));
    return addresses;
}

// Pages that said hello from devices holding more than their share: a display's page connected before keeps
// fetching whole clips and ranges, a new page from another device stays, and loopback pages are untouched.
TEST_F(ControlServerTest, HelloedPagesFromManyAddressesCutNoDisplaysClips) {
    const std::string clip(4 << 20, 'c');
    test::writeFile(root / "page" / "index.html", "<!doctype html>");
    test::writeFile(root / "clip.mp4", clip);
    inLan(provenAttackNetwork(), [&](auto check) {
        test::raiseFileLimit();
        bindAddress = "::";
        startServer();
        const auto started = startOutput();
        const auto& output = started.first;
        const std::uint16_t outPort = started.second;
        if (!output) return check(false, "the output server starts");
        // A page that said hello (in the same packet, as the attackers do) and received the state.
        auto page = [&](const char* source, const char* host) {
            RawClient c = RawClient::between(source, host, outPort);
            if (!c.send(test::pageHello()) || !c.readReply(true) || !c.readText()) c.close();
            return c;
        };
        std::vector<RawClient> local;
        for (int i = 0; i < 4; ++i) local.push_back(page("127.0.0.1", "127.0.0.1"));
        RawClient shown = page("10.9.0.2", "10.9.0.1");
        check(shown.connected(), "the display's page is shown");
        // A small receive buffer: the clip is on its way for as long as the display takes to read it.
        RawClient media = RawClient::between("10.9.0.2", "10.9.0.1", outPort, 64 * 1024);
        for (const auto& attack : provenAttacks()) {
            const std::string name = attack.name;
            test::Flood flood(attack.sources, attack.host, outPort, attack.count, test::pageHello());
            check(flood.reopened(attack.count / 4), name + ": the server sends the attackers' pages away");
            const auto joined = std::chrono::steady_clock::now();
            RawClient newcomer = page("10.9.0.3", "10.9.0.1");
            check(newcomer.connected(), name + ": a new page is served");
            for (int round = 0; round < 3; ++round) {
                const std::string at = name + ", round " + std::to_string(round);
                auto range = media.send(request("/media/clip", "GET", "Range: bytes=100-199\r\n")) ? media.readReply()
                                                                                                   : std::nullopt;
                check(range && range->status() == 206 && range->body == clip.substr(100, 100),
                      at + ": the display's range is served");
                bool ok = media.send(request("/media/clip")) && media.readUntil("\r\n\r\n");
                const std::size_t headEnd = media.buffered().find("\r\n\r\n") + 4;
                for (std::size_t got = 0; ok && got < clip.size(); got += 64 * 1024) {
                    ok = media.readAtLeast(headEnd + std::min(clip.size(), got + 64 * 1024));
                    std::this_thread::sleep_for(std::chrono::milliseconds(2));
                }
                check(ok && media.buffered().substr(headEnd) == clip, at + ": the display's whole clip comes");
                media.buffered().clear();
                check(flood.reopened(flood.count() + 10), at + ": the attackers keep coming back");
            }
            const double kept = std::chrono::duration<double>(std::chrono::steady_clock::now() - joined).count();
            check(newcomer.quietFor(std::max(0.0, 3.0 - kept)), name + ": the new page stays 3 s");
            check(shown.quietFor(0.001), name + ": the display's page stays");
            std::size_t up = 0;
            for (auto& p : local) up += p.quietFor(0.001) ? 1 : 0;
            check(up == local.size(), name + ": " + std::to_string(up) + " of 4 loopback pages stayed");
        }
        output->stop();
    });
}

// Uploads with the right token trickled from devices holding more than their share: the phone holding its
// control WebSocket has every command answered, and a guest's 1 MiB upload is stored.
TEST_F(ControlServerTest, TrickledUploadsWithTheTokenLeaveThePhoneAndAGuestTheirPlaces) {
    inLan(provenAttackNetwork(), [&](auto check) {
        startForTheNetwork();
        auto to = [&](const char* source) { return RawClient::between(source, "10.9.0.1", port); };
        RawClient phone = to("10.9.0.4");
        check(phone.upgrade("/?k=4711"), "the phone holds its control WebSocket");
        {
            std::lock_guard lock(mutex);
            deferReplies = true;
        }
        const std::string upload = "POST /api/upload/file?k=tok&filename=a.mp4 HTTP/1.1\r\nHost: x\r\n"
                                   "Content-Length: 1000000000\r\n\r\n" + std::string(16, 'u');
        int command = 0;
        for (const auto& attack : provenAttacks()) {
            const std::string name = attack.name;
            test::Flood flood(attack.sources, attack.host, port, attack.count, upload);
            check(flood.reopened(attack.count / 4), name + ": the server sends the attackers' uploads away");
            // Each command waits for the main thread while the attackers come back.
            for (int i = 0; i < 5; ++i, ++command) {
                const std::string at = name + ": the phone's command " + std::to_string(i);
                RawClient c = to("10.9.0.4");
                check(c.send(request("/api/volume/step?by=1&k=4711")) &&
                          waitFor(mutex, changed, [&] { return deferred.size() == 1; }),
                      at + " reaches the main thread");
                check(flood.reopened(flood.count() + 20), at + ": the attackers keep coming back");
                carryOutWaiting();
                auto reply = c.readReply();
                check(reply && reply->status() == 200, at + " is answered");
            }
            const std::size_t size = 1 << 20;
            RawClient guest = to("10.9.0.5");
            bool sent = guest.send("POST /api/upload/file?k=tok&filename=guest.mp4 HTTP/1.1\r\nHost: x\r\n"
                                   "Content-Length: " + std::to_string(size) + "\r\n\r\n");
            for (std::size_t piece = 0; piece < 16 && sent; ++piece) {
                sent = guest.send(std::string(size / 16, 'g'));
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
            auto stored = sent ? guest.readReply() : std::nullopt;
            check(stored && stored->status() == 200, name + ": the guest's upload is stored");
            check(phone.quietFor(0.001), name + ": the phone's WebSocket stays");
        }
        std::lock_guard lock(mutex);
        check(carriedOut == std::size_t(command), "every command answered was done once");
        check(std::count_if(ingests.begin(), ingests.end(), [](const auto& i) { return i.originalFilename == "guest.mp4"; }) == 2,
              "both guest uploads were handed over");
    });
}

// More connections prove themselves over time than there are places, each closing after its answer: the
// places they leave are free again, and the phone holding its WebSocket keeps it.
TEST_F(ControlServerTest, ProvenConnectionsThatCloseLeaveTheirPlaces) {
    inLan({"10.9.0.1/24", "10.9.0.2/24"}, [&](auto check) {
        bindAddress = "::";
        startServer();
        server->configureControl("4711");
        sync();
        RawClient phone = RawClient::between("10.9.0.2", "10.9.0.1", port);
        check(phone.upgrade("/?k=4711"), "the phone holds its control WebSocket");
        std::size_t answered = 0;
        for (std::size_t i = 0; i < maxProvenConnections + 16; ++i) {
            RawClient c = RawClient::between("10.9.0.2", "10.9.0.1", port);
            auto reply = c.send(request("/api/black/toggle?k=4711")) ? c.readReply() : std::nullopt;
            answered += reply && reply->status() == 200 ? 1 : 0;
        }
        check(answered == maxProvenConnections + 16, std::to_string(answered) + " commands answered");
        check(phone.quietFor(0.001), "the phone's WebSocket stays");
    });
}

// A device holding every place of those that have shown they belong gives them up to another one's newcomers:
// its longest idle connection first, then its newest, never its command waiting for the main thread.
TEST_F(ControlServerTest, ADeviceGivesUpItsIdleConnectionThenItsNewestNeverOneWaitingForItsAnswer) {
    inLan({"10.9.0.1/24", "10.9.0.2/24", "10.9.0.3/24"}, [&](auto check) {
        test::raiseFileLimit();
        bindAddress = "::";
        startServer();
        server->configureControl("4711");
        sync();
        auto from = [&](const char* source) { return RawClient::between(source, "10.9.0.1", port); };
        const std::string command = request("/api/black/toggle?k=4711");
        RawClient idle = from("10.9.0.2");
        auto first = idle.send(command) ? idle.readReply() : std::nullopt;
        check(first && first->status() == 200, "the device's first command is answered");
        std::vector<RawClient> remotes;
        remotes.reserve(maxProvenConnections - 2);
        for (std::size_t i = 0; i + 2 < maxProvenConnections; ++i) {
            remotes.push_back(from("10.9.0.2"));
            check(remotes.back().upgrade("/?k=4711"), "a remote of the device holds its WebSocket");
        }
        {
            std::lock_guard lock(mutex);
            deferReplies = true;
        }
        auto waitForCommands = [&](std::size_t n) { return waitFor(mutex, changed, [&] { return deferred.size() == n; }); };
        RawClient waiting = from("10.9.0.2");
        check(waiting.send(command) && waitForCommands(1), "the device's command waits for the main thread");
        // The places are full: each newcomer from another device takes one of this device's.
        RawClient other = from("10.9.0.3");
        check(other.send(command) && waitForCommands(2), "another device's command is taken in");
        check(idle.closedWithin(), "the device's idle connection gave way first");
        RawClient another = from("10.9.0.3");
        check(another.send(command) && waitForCommands(3), "another device's second command is taken in");
        check(remotes.back().closedWithin(), "then the device's newest remote gave way");
        check(remotes.front().quietFor(0.001) && waiting.quietFor(0.001), "its older remote and its command stay");
        check(carryOutWaiting() == 3, "the three waiting commands are carried out");
        for (RawClient* c : {&waiting, &other, &another}) {
            auto reply = c->readReply();
            check(reply && reply->status() == 200, "a command waiting for its answer is answered");
        }
    });
}

// Commands whose connections lose their places are never carried out: one refused its place as it proves
// itself is not handed on, and one sent away while it waits for the main thread has its reply withdrawn. A
// device at its share gives up its own idle connection to its new command rather than refuse it.
TEST_F(ControlServerTest, ACommandWhoseConnectionLosesItsPlaceIsNeverCarriedOut) {
    inLan({"10.9.0.1/24", "10.9.0.2/24", "10.9.0.3/24"}, [&](auto check) {
        startForTheNetwork();
        auto from = [&](const char* source) { return RawClient::between(source, "10.9.0.1", port); };
        const std::string command = request("/api/black/toggle?k=4711");
        auto handedOn = [&] {
            std::lock_guard lock(mutex);
            return commands.size();
        };
        RawClient idle = from("10.9.0.2");
        auto first = idle.send(command) ? idle.readReply() : std::nullopt;
        check(first && first->status() == 200, "the device's first command is answered");
        {
            std::lock_guard lock(mutex);
            deferReplies = true;
        }
        auto waitForCommands = [&](std::size_t n) { return waitFor(mutex, changed, [&] { return deferred.size() == n; }); };
        // The device fills every place with its idle connection and commands waiting for the main thread.
        std::vector<RawClient> waiting;
        waiting.reserve(maxProvenConnections + 1);
        for (std::size_t i = 0; i + 1 < maxProvenConnections; ++i) {
            waiting.push_back(from("10.9.0.2"));
            check(waiting.back().send(command), "a command is sent");
        }
        check(waitForCommands(maxProvenConnections - 1), "the device's commands wait for the main thread");
        waiting.push_back(from("10.9.0.2"));
        check(waiting.back().send(command) && waitForCommands(maxProvenConnections),
              "the device's next command is taken in");
        check(idle.closedWithin(), "in the place of its idle connection");
        RawClient refused = from("10.9.0.2");
        check(refused.send(command) && refused.closedWithin() && refused.buffered().empty(),
              "its next one, with no place of its own to take, is closed unanswered");
        RawClient other = from("10.9.0.3");
        check(other.send(command) && waitForCommands(maxProvenConnections + 1), "another device's command is taken in");
        check(handedOn() == maxProvenConnections + 2, "the refused one was never handed on");
        check(waiting.back().closedWithin() && waiting.back().buffered().empty(),
              "in the place of the device's newest command, closed unanswered");
        check(carryOutWaiting() == maxProvenConnections,
              "the main thread carries out every command but the one sent away");
        waiting.pop_back();
        waiting.push_back(std::move(other));
        std::size_t answered = 0;
        for (auto& c : waiting) {
            auto reply = c.readReply();
            answered += reply && reply->status() == 200 ? 1 : 0;
        }
        check(answered == maxProvenConnections, std::to_string(answered) + " commands answered");
    });
}

// This machine's programs hold places of their own: with 64 loopback pages held, 112 network devices hold
// their 224 places, two each, and none is sent away; a device that comes then takes one of them.
TEST_F(ControlServerTest, LoopbackPagesLeaveTheNetworkItsPlaces) {
    std::vector<std::string> addresses{"10.9.0.1/24"};
    auto hostOf = [](std::size_t i) { return "10.9.0." + std::to_string(100 + i); };
    const std::size_t devices = maxProvenConnections / 2;
    for (std::size_t i = 0; i <= devices; ++i) addresses.push_back(hostOf(i) + "/24");
    test::writeFile(root / "page" / "index.html", "<!doctype html>");
    inLan(addresses, [&](auto check) {
        test::raiseFileLimit();
        const auto [output, outPort] = startOutput();
        if (!output) return check(false, "the output server starts");
        auto page = [&](const std::string& source, const char* host) {
            RawClient c = RawClient::between(source.c_str(), host, outPort);
            if (!c.send(test::pageHello()) || !c.readReply(true) || !c.readText()) c.close();
            return c;
        };
        std::vector<RawClient> local, network;
        local.reserve(64);
        network.reserve(2 * devices);
        for (int i = 0; i < 64; ++i) local.push_back(page("127.0.0.1", "127.0.0.1"));
        for (std::size_t i = 0; i < 2 * devices; ++i) network.push_back(page(hostOf(i / 2), "10.9.0.1"));
        auto up = [](std::vector<RawClient>& pages) {
            std::size_t n = 0;
            for (auto& p : pages) n += p.connected() && p.quietFor(0.001) ? 1 : 0;
            return n;
        };
        check(up(local) == 64, "the loopback pages stay");
        const std::size_t held = up(network);
        check(held == 2 * devices, std::to_string(held) + " of the network's " + std::to_string(2 * devices) + " stay");
        RawClient newcomer = page(hostOf(devices), "10.9.0.1");
        check(newcomer.connected() && newcomer.quietFor(0.001), "a device that comes gets a place");
        check(up(network) == 2 * devices - 1 && up(local) == 64, "one device holding two gave one up for it");
        output->stop();
    });
}

// fe80::/64 is every link's: the same link-local address on two links is two devices. A phone that reaches
// the server by its link-local address on the show's link keeps its WebSocket and has every command carried
// out while that address on another link holds more places with the upload token than there are.
TEST_F(ControlServerTest, LinkLocalAddressesOnTwoLinksAreTwoDevices) {
    const std::vector<std::string> network{
        "link add show type veth peer name showpeer", "link add guest type veth peer name guestpeer",
        "link set show up",  "link set showpeer up",  "link set guest up", "link set guestpeer up",
        "addr add fe80::1/64 dev show nodad", "addr add fe80::9/64 dev showpeer nodad",
        "addr add fe80::1/64 dev guest nodad", "addr add fe80::9/64 dev guestpeer nodad"};
    inLan(network, [&](auto check) {
        test::raiseFileLimit();
        startForTheNetwork();
        RawClient phone = RawClient::between("fe80::9%showpeer", "fe80::1%showpeer", port);
        check(phone.upgrade("/?k=4711"), "the phone holds its control WebSocket");
        const std::string upload = "POST /api/upload/file?k=tok&filename=a.mp4 HTTP/1.1\r\nHost: x\r\n"
                                   "Content-Length: 1000000000\r\n\r\n" + std::string(16, 'u');
        test::Flood flood({"fe80::9%guestpeer"}, "fe80::1%guestpeer", port, maxProvenConnections + 16, upload);
        check(flood.reopened(16), "the server sends the other link's uploads away");
        {
            std::lock_guard lock(mutex);
            deferReplies = true;
        }
        for (int i = 0; i < 5; ++i) {
            const std::string at = "the phone's command " + std::to_string(i);
            RawClient c = RawClient::between("fe80::9%showpeer", "fe80::1%showpeer", port);
            check(c.send(request("/api/volume/step?by=1&k=4711")) &&
                      waitFor(mutex, changed, [&] { return deferred.size() == 1; }),
                  at + " reaches the main thread");
            check(flood.reopened(flood.count() + 16), at + ": the other link keeps coming back");
            check(carryOutWaiting() == 1, at + " is carried out");
            auto reply = c.readReply();
            check(reply && reply->status() == 200, at + " is answered");
        }
        check(phone.quietFor(0.001), "the phone's WebSocket stays");
        flood.stop();
    });
}

// A display showing two video layers, there before an attack, holds its page and two clip streams and
// fetches the next take while devices that just came hold more pages that said hello than there are
// places: 225 from 75 addresses, 224 from 56, 224 from 112. Its take is served, its streams run to their
// end, and a new page from another device is served too.
TEST_F(ControlServerTest, ADisplayWithTwoVideoLayersIsServedItsTakesUnderHelloedPages) {
    struct Attack {
        std::size_t addresses, each;
    };
    const std::vector<Attack> attacks{{75, 3}, {56, 4}, {112, 2}};
    std::vector<std::string> addresses{"10.9.0.1/24", "10.9.0.2/24", "10.9.0.3/24"};
    auto hostOf = [](std::size_t i) { return "10.9.0." + std::to_string(100 + i); };
    for (std::size_t i = 0; i < 112; ++i) addresses.push_back(hostOf(i) + "/24");
    const std::string clip(4 << 20, 'c');
    test::writeFile(root / "page" / "index.html", "<!doctype html>");
    test::writeFile(root / "clip.mp4", clip);
    inLan(addresses, [&](auto check) {
        test::raiseFileLimit();
        const auto [output, outPort] = startOutput();
        if (!output) return check(false, "the output server starts");
        auto page = [&](const char* source) {
            RawClient c = RawClient::between(source, "10.9.0.1", outPort);
            if (!c.send(test::pageHello()) || !c.readReply(true) || !c.readText()) c.close();
            return c;
        };
        RawClient shown = page("10.9.0.2");
        check(shown.connected(), "the display's page is shown");
        // The two layers' clips, each on a connection of its own, on their way for as long as the display
        // takes to read them (a small receive buffer).
        std::vector<RawClient> layers;
        auto startLayers = [&] {
            layers.clear();
            for (int i = 0; i < 2; ++i) {
                layers.push_back(RawClient::between("10.9.0.2", "10.9.0.1", outPort, 64 * 1024));
                check(layers.back().send(request("/media/clip")) && layers.back().readUntil("\r\n\r\n"),
                      "a layer's clip starts");
            }
        };
        auto finishLayers = [&](const std::string& at) {
            for (auto& layer : layers) {
                const std::size_t headEnd = layer.buffered().find("\r\n\r\n") + 4;
                check(layer.readAtLeast(headEnd + clip.size()) && layer.buffered().substr(headEnd) == clip,
                      at + ": a layer's clip comes to its end");
            }
        };
        startLayers();
        timers.advance(seniorSeconds);  // the show was there before the attack
        for (const Attack& attack : attacks) {
            const std::string name = std::to_string(attack.addresses) + " x " + std::to_string(attack.each);
            std::vector<std::string> sources;
            for (std::size_t i = 0; i < attack.addresses; ++i) sources.push_back(hostOf(i));
            test::Flood flood(sources, "10.9.0.1", outPort, attack.addresses * attack.each, test::pageHello());
            check(flood.reopened(3), name + ": the server sends the attackers' pages away");
            for (int take = 0; take < 2; ++take) {
                const std::string at = name + ", take " + std::to_string(take);
                RawClient next = RawClient::between("10.9.0.2", "10.9.0.1", outPort);
                auto range = next.send(request("/media/clip", "GET", "Range: bytes=100-199\r\n")) ? next.readReply()
                                                                                                 : std::nullopt;
                check(range && range->status() == 206 && range->body == clip.substr(100, 100),
                      at + ": the display's next take is served");
                check(flood.reopened(flood.count() + 10), at + ": the attackers keep coming back");
                auto again = next.send(request("/media/clip", "GET", "Range: bytes=200-299\r\n")) ? next.readReply()
                                                                                                  : std::nullopt;
                check(again && again->status() == 206, at + ": and its next range");
            }
            RawClient newcomer = page("10.9.0.3");
            check(newcomer.connected(), name + ": a new page is served");
            finishLayers(name);
            check(shown.quietFor(0.001), name + ": the display's page stays");
            flood.stop();
            startLayers();
        }
        output->stop();
    });
}

// What a display holds before others come is its own, and stays its own through a moment without it.
// Phases, each on a server of its own, the virtual clock standing for the time shown: a display there 11 s
// (page and two video layers) opens a layer's stream again while 222 devices hold one page each, and takes
// none of their only places; a display that came with devices holding two pages each gives up a layer's
// stream to one of them, not its page; 56 addresses with one quiet page each from 12 s before the display came grow to 4 each
// after it has shown 11 s; a display there 11 s before 300 pages from 40 addresses, or 75 x 3, drops all its
// connections 12 s into the attack and comes back 0.3 s later. Its takes are served, its layers run to their
// end and its page stays.
TEST_F(ControlServerTest, ADisplayKeepsWhatItHeldBeforeOthersCameAndThroughAMomentAway) {
    std::vector<std::string> addresses{"10.9.0.1/16", "10.9.0.2/16"};
    auto hostOf = [](std::size_t i) { return "10.9." + std::to_string(1 + i / 200) + "." + std::to_string(1 + i % 200); };
    for (std::size_t i = 0; i < 222; ++i) addresses.push_back(hostOf(i) + "/16");
    const std::string clip(4 << 20, 'c');
    test::writeFile(root / "page" / "index.html", "<!doctype html>");
    test::writeFile(root / "clip.mp4", clip);
    heartbeatSeconds = 1000;  // the clock stands for the time shown; pings are not what is tested
    inLan(addresses, [&](auto check) {
        test::raiseFileLimit();
        std::shared_ptr<OutputServer> output;
        std::uint16_t outPort = 0;
        auto page = [&](const std::string& source) {
            RawClient c = RawClient::between(source.c_str(), "10.9.0.1", outPort);
            if (!c.send(test::pageHello()) || !c.readReply(true) || !c.readText()) c.close();
            return c;
        };
        // The display: its page and two layers' clips on their way for as long as it takes to read them.
        struct Display {
            RawClient page;
            std::vector<RawClient> layers;
        };
        auto show = [&](const std::string& at) {
            Display d{page("10.9.0.2"), {}};
            check(d.page.connected(), at + ": the display's page is shown");
            for (int i = 0; i < 2; ++i) {
                d.layers.push_back(RawClient::between("10.9.0.2", "10.9.0.1", outPort, 64 * 1024));
                check(d.layers.back().send(request("/media/clip")) && d.layers.back().readUntil("\r\n\r\n"),
                      at + ": a layer's clip starts");
            }
            return d;
        };
        auto take = [&] {
            RawClient next = RawClient::between("10.9.0.2", "10.9.0.1", outPort);
            auto range = next.send(request("/media/clip", "GET", "Range: bytes=100-199\r\n")) ? next.readReply()
                                                                                             : std::nullopt;
            return range && range->status() == 206 && range->body == clip.substr(100, 100);
        };
        auto finish = [&](Display& d, const std::string& at) {
            for (auto& layer : d.layers) {
                const std::size_t headEnd = layer.buffered().find("\r\n\r\n") + 4;
                check(layer.readAtLeast(headEnd + clip.size()) && layer.buffered().substr(headEnd) == clip,
                      at + ": a layer's clip comes to its end");
            }
            check(d.page.quietFor(0.001), at + ": the display's page stays");
        };
        auto restart = [&] {
            if (output) output->stop();
            std::tie(output, outPort) = startOutput();
            return output != nullptr;
        };

        if (!restart()) return check(false, "the output server starts");
        {
            const std::string at = "221 devices holding one";
            Display d = show(at);
            timers.advance(11);
            std::vector<RawClient> one;
            one.reserve(222);
            for (std::size_t i = 0; i < 221; ++i) one.push_back(page(hostOf(i)));
            // A layer's player opens its stream again, and another device takes the place meanwhile: the
            // stream comes back to a place the display held since before them all, with none free.
            d.layers.back().close();
            one.push_back(page(hostOf(221)));
            check(one.back().connected(), at + ": a device takes the place the layer left");
            RawClient again = RawClient::between("10.9.0.2", "10.9.0.1", outPort);
            check(again.send(request("/media/clip", "GET", "Range: bytes=100-199\r\n")) && again.closedWithin(),
                  at + ": the layer's stream, with no place it may take, goes");
            std::size_t up = 0;
            for (auto& p : one) up += p.connected() && p.quietFor(0.001) ? 1 : 0;
            check(up == one.size(), at + ": " + std::to_string(up) + " of 222 only pages stay");
            d.layers.pop_back();
            finish(d, at);
        }

        if (!restart()) return check(false, "the output server starts again");
        {
            // Devices that came with the display, two pages each: the one that needs a place takes it from
            // the display, the biggest holder, which gives up a layer's stream before its page.
            const std::string at = "the display's page last";
            Display d = show(at);
            std::vector<RawClient> two;
            two.reserve(222);
            for (std::size_t i = 0; i < 111; ++i) {
                two.push_back(page(hostOf(i)));
                two.push_back(page(hostOf(i)));
            }
            std::size_t up = 0;
            for (auto& p : two) up += p.connected() && p.quietFor(0.001) ? 1 : 0;
            check(up == two.size(), at + ": " + std::to_string(up) + " of 222 pages stay");
            check(d.layers.back().closedWithin(), at + ": the display's newest layer gave way");
            check(d.page.quietFor(0.001), at + ": its page stays");
        }

        if (!restart()) return check(false, "the output server starts again");
        {
            const std::string at = "early pages";
            std::vector<std::string> sources;
            std::vector<RawClient> early;
            for (std::size_t i = 0; i < 56; ++i) {
                sources.push_back(hostOf(i));
                early.push_back(page(hostOf(i)));
            }
            timers.advance(12);
            Display d = show(at);
            timers.advance(11);
            test::Flood flood(sources, "10.9.0.1", outPort, 3 * sources.size(), test::pageHello());
            check(flood.reopened(3), at + ": the server sends the grown pages away");
            for (int i = 0; i < 3; ++i) {
                check(take(), at + ": the display's take " + std::to_string(i) + " is served");
                check(flood.reopened(flood.count() + 10), at + ": the attackers keep coming back");
            }
            finish(d, at);
            flood.stop();
        }

        struct Attack {
            const char* name;
            std::size_t addresses, count;
        };
        for (const Attack& attack : {Attack{"300 pages from 40", 40, 300}, Attack{"75 x 3", 75, 225}}) {
            if (!restart()) return check(false, "the output server starts again");
            const std::string at = attack.name;
            std::vector<std::string> sources;
            for (std::size_t i = 0; i < attack.addresses; ++i) sources.push_back(hostOf(i));
            Display before = show(at);
            timers.advance(11);
            test::Flood flood(sources, "10.9.0.1", outPort, attack.count, test::pageHello());
            check(flood.reopened(3), at + ": the server sends the attackers' pages away");
            check(take(), at + ": the display's take before the blip is served");
            timers.advance(12);
            before.page.close();
            for (auto& layer : before.layers) layer.close();
            check(flood.reopened(flood.count() + 20), at + ": the attackers take the places it left");
            timers.advance(0.3);
            Display d = show(at + ", back");
            for (int i = 0; i < 3; ++i) {
                check(take(), at + ": the display's take " + std::to_string(i) + " after the blip is served");
                check(flood.reopened(flood.count() + 10), at + ": the attackers keep coming back");
            }
            finish(d, at + ", back");
            flood.stop();
        }
        output->stop();
    });
}

// The control password never gives way to a lesser secret, whenever it comes: 12 s into 225 uploads with
// the token trickled from 45 addresses, and from 75, the operator's phone, there 11 s before, loses its
// WebSocket (a screen lock, a roam) and reconnects; under 224 from 56 a controller sends HTTP commands with
// the password and holds nothing between them. Each command is answered and carried out once.
TEST_F(ControlServerTest, ThePasswordKeepsItsPlaceAgainstTheUploadTokenWheneverItComes) {
    std::vector<std::string> addresses{"10.9.0.1/16", "10.9.0.4/16"};
    auto hostOf = [](std::size_t i) { return "10.9.1." + std::to_string(1 + i); };
    for (std::size_t i = 0; i < 75; ++i) addresses.push_back(hostOf(i) + "/16");
    heartbeatSeconds = 1000;  // the clock stands for the time shown; pings are not what is tested
    inLan(addresses, [&](auto check) {
        const std::string upload = "POST /api/upload/file?k=tok&filename=a.mp4 HTTP/1.1\r\nHost: x\r\n"
                                   "Content-Length: 1000000000\r\n\r\n" + std::string(16, 'u');
        struct Attack {
            std::size_t addresses, count;
            bool phoneHoldsItsWebSocket;
        };
        std::size_t sent = 0;
        for (const Attack& attack : {Attack{45, 225, true}, Attack{75, 225, true}, Attack{56, 224, false}}) {
            const std::string name = std::to_string(attack.count) + " from " + std::to_string(attack.addresses);
            if (server) server->stop();
            {
                std::lock_guard lock(mutex);
                deferReplies = false;
            }
            incoming = root / ("incoming " + name);  // each phase's uploads' files apart
            startForTheNetwork();
            auto to = [&] { return RawClient::between("10.9.0.4", "10.9.0.1", port); };
            // 224 exactly fill the places: they are all there once each has its file.
            const bool over = attack.count > maxProvenConnections;
            auto filled = [&] {
                const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(test::netWait);
                for (;;) {
                    std::error_code ec;
                    std::size_t files = 0;
                    for (auto it = fs::directory_iterator(incoming, ec); !ec && it != fs::directory_iterator(); ++it) ++files;
                    if (files >= attack.count) return true;
                    if (std::chrono::steady_clock::now() > until) return false;
                    std::this_thread::sleep_for(std::chrono::milliseconds(5));
                }
            };
            std::vector<std::string> sources;
            for (std::size_t i = 0; i < attack.addresses; ++i) sources.push_back(hostOf(i));
            std::optional<RawClient> phone;
            if (attack.phoneHoldsItsWebSocket) {
                phone.emplace(to());
                check(phone->upgrade("/?k=4711"), name + ": the phone holds its control WebSocket");
            }
            timers.advance(11);
            test::Flood flood(sources, "10.9.0.1", port, attack.count, upload);
            check(over ? flood.reopened(attack.count / 8) : filled(), name + ": the attackers' uploads fill the places");
            timers.advance(12);
            if (phone) {
                phone.emplace(to());
                check(phone->upgrade("/?k=4711"), name + ": the phone's WebSocket is back");
                check(flood.reopened(flood.count() + 20), name + ": the attackers keep coming back");
            }
            {
                std::lock_guard lock(mutex);
                deferReplies = true;
            }
            for (int i = 0; i < 4; ++i, ++sent) {
                const std::string at = name + ": command " + std::to_string(i);
                RawClient c = to();
                check(c.send(request("/api/volume/step?by=1&k=4711")) &&
                          waitFor(mutex, changed, [&] { return deferred.size() == 1; }),
                      at + " reaches the main thread");
                check(flood.reopened(flood.count() + (over ? 20 : 1)), at + ": an upload gave way");
                check(carryOutWaiting() == 1, at + " is carried out");
                auto reply = c.readReply();
                check(reply && reply->status() == 200, at + " is answered");
            }
            if (phone) check(phone->quietFor(0.001), name + ": the phone's WebSocket stays");
            flood.stop();
        }
        std::lock_guard lock(mutex);
        check(commands.size() == sent && carriedOut == sent, "every command was handed on and carried out once");
    });
}

// With soft = hard = 1024 open files, the places fit them: 56 addresses holding clip streams (each a socket
// and an open file) and uploads with the token (the same) on both servers, in this same process, leave this
// machine's own takes and state reads answered, and no upload is told of the disk.
TEST_F(ControlServerTest, WithFewOpenFilesAnAttackLeavesLoopbackCommandsAnswered) {
    std::vector<std::string> addresses{"10.9.0.1/16"};
    auto hostOf = [](std::size_t i) { return "10.9.1." + std::to_string(1 + i); };
    std::vector<std::string> sources;
    for (std::size_t i = 0; i < 56; ++i) {
        sources.push_back(hostOf(i));
        addresses.push_back(hostOf(i) + "/16");
    }
    test::writeFile(root / "page" / "index.html", "<!doctype html>");
    test::writeFile(root / "clip.mp4", std::string(16 << 20, 'c'));
    inLan(addresses, [&](auto check) {
        rlimit files{1024, 1024};
        check(::setrlimit(RLIMIT_NOFILE, &files) == 0, "the limit is 1024");
        CapturingLogSink log;
        ScopedLogSink scoped(log);
        bindAddress = "::";
        startServer();
        server->configureControl("4711");
        server->configureUpload(true, "tok");
        sync();
        const auto [output, outPort] = startOutput();
        if (!output) return check(false, "the output server starts");
        check(log.contains("Open files are limited to 1024"), "a log line says the places were cut");
        const std::string upload = "POST /api/upload/file?k=tok&filename=a.mp4 HTTP/1.1\r\nHost: x\r\n"
                                   "Content-Length: 1000000000\r\n\r\n" + std::string(16, 'u');
        // The process's open descriptors, the attackers' own included.
        auto openFiles = [] {
            std::size_t n = 0;
            std::error_code ec;
            for (auto it = fs::directory_iterator("/proc/self/fd", ec); !ec && it != fs::directory_iterator(); ++it) ++n;
            return n;
        };
        std::size_t most = 0;
        test::Flood streams(sources, "10.9.0.1", outPort, 224, request("/media/clip"));
        test::Flood uploads(sources, "10.9.0.1", port, 224, upload);
        check(streams.reopened(20) && uploads.reopened(20), "the servers send the attackers away");
        for (int i = 0; i < 10; ++i) {
            most = std::max(most, openFiles());
            const std::string at = "round " + std::to_string(i);
            RawClient take(outPort);
            auto range = take.send(request("/media/clip", "GET", "Range: bytes=0-99\r\n")) ? take.readReply()
                                                                                           : std::nullopt;
            check(range && range->status() == 206, at + ": a loopback take is served");
            auto state = get("/api/state?k=4711");
            check(state && state->status() == 200, at + ": a loopback state read is answered");
            check(streams.reopened(streams.count() + 5) && uploads.reopened(uploads.count() + 5),
                  at + ": the attackers keep coming back");
        }
        streams.stop();
        uploads.stop();
        check(most + 64 < 1024, std::to_string(most) + " descriptors open at most: room to spare");
        check(!log.contains("Too many open files"), "no upload was refused for the disk");
        output->stop();
    });
}

// The output server has its own thread: pages that keep it busy cost the remote-control server nothing.
TEST(ServerThreads, TheControlServerAnswersWhileTheOutputServerIsBusy) {
    const auto root = test::tempDir("threads");
    test::writeFile(root / "index.html", "<!doctype html>");
    OutputServer::Options outputOptions;
    outputOptions.bindAddress = "127.0.0.1";
    auto output = OutputServer::create(root, outputOptions);
    std::promise<void> release, entered;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<bool> blocked = false;
    // A page's hello is reported on the output server's thread: it stays busy there until released.
    output->onConnections = [&](int) {
        if (blocked.exchange(true)) return;
        entered.set_value();
        released.wait();
    };
    std::promise<OutputServer::StartResult> outputStarted;
    output->start(0, [&](OutputServer::StartResult r) { outputStarted.set_value(std::move(r)); });
    const auto outputResult = outputStarted.get_future().get();
    ASSERT_TRUE(std::holds_alternative<ServerInfo>(outputResult));

    ControlServer::Options controlOptions;
    controlOptions.bindAddress = "127.0.0.1";
    auto control = ControlServer::create(controlOptions);
    std::promise<ControlServer::StartResult> controlStarted;
    control->start(0, [&](ControlServer::StartResult r) { controlStarted.set_value(std::move(r)); });
    const auto controlResult = controlStarted.get_future().get();
    ASSERT_TRUE(std::holds_alternative<ServerInfo>(controlResult));

    RawClient page(static_cast<std::uint16_t>(std::get<ServerInfo>(outputResult).port));
    ASSERT_TRUE(page.upgrade());
    ASSERT_TRUE(page.sendFrame(1, R"({"type":"hello","role":"output"})"));
    entered.get_future().wait();
    RawClient phone(static_cast<std::uint16_t>(std::get<ServerInfo>(controlResult).port));
    ASSERT_TRUE(phone.send(request("/api/state")));
    const auto reply = phone.readReply();
    release.set_value();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status(), 200);
    control->stop();
    output->stop();
}

TEST_F(ControlServerTest, OptionsAnswersWithoutRunningTheCommand) {
    startServer();
    server->configureControl("pw");
    sync();
    auto pre = get("/api/transport/play", "OPTIONS");
    ASSERT_TRUE(pre);
    EXPECT_EQ(pre->status(), 204);
    EXPECT_EQ(pre->header("access-control-allow-methods"), "GET, POST, OPTIONS");
    EXPECT_EQ(pre->header("access-control-allow-origin"), "*");
    EXPECT_EQ(pre->header("content-length"), "0");
    EXPECT_EQ(pre->header("access-control-allow-headers"), "");
    EXPECT_EQ(commandCount(), 0u);
    // The same path as a POST runs (so the count above would have seen a run).
    EXPECT_EQ(get("/api/transport/play?k=pw", "POST", "Content-Length: 0\r\n")->status(), 200);
    EXPECT_EQ(commandCount(), 1u);
}

TEST_F(ControlServerTest, CommandResultsBecomeStatusesAndBodies) {
    startServer();
    struct Case {
        ControlResult result;
        int status;
        std::string body;
    };
    const std::vector<Case> cases{
        {ControlResult::ok(), 200, R"({"ok":true})"},
        {ControlResult::notFound("no clip x"), 404, R"({"ok":false,"error":"no clip x"})"},
        {ControlResult::badRequest("bad"), 400, R"({"ok":false,"error":"bad"})"},
        {ControlResult::refused("That clip is offline."), 409, R"({"ok":false,"error":"That clip is offline."})"},
    };
    for (const auto& c : cases) {
        nextResult = c.result;
        auto reply = get("/api/transport/pause");
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->status(), c.status) << c.body;
        EXPECT_EQ(Json::parse(reply->body), Json::parse(c.body));
        EXPECT_EQ(reply->header("content-type"), "application/json; charset=utf-8");
    }
    std::lock_guard lock(mutex);
    ASSERT_EQ(commands.size(), cases.size());
    EXPECT_EQ(commands[0], ControlCommand(control::Pause{}));
}

TEST_F(ControlServerTest, WithoutHooksCommandsAreNotWiredAndStateIsTheLastPush) {
    startServer(false);
    auto command = get("/api/transport/play");
    EXPECT_EQ(command->status(), 400);
    EXPECT_EQ(Json::parse(command->body).at("error"), "control not wired");
    EXPECT_EQ(get("/api/state")->body, "{}");
    EXPECT_EQ(get("/api/clips")->body, R"({"clips":[]})");
    ControlSnapshot s = snapshotRev(5);
    s.clips.push_back({});
    s.clips.back().id = "c1";
    server->push(s);
    sync();
    EXPECT_EQ(Json::parse(get("/api/state")->body).at("rev"), 5);
    EXPECT_EQ(Json::parse(get("/api/clips")->body).at("clips").at(0).at("id"), "c1");
}

TEST_F(ControlServerTest, StateAsksTheApplicationFirst) {
    startServer();
    server->push(snapshotRev(5));
    sync();
    EXPECT_EQ(Json::parse(get("/api/state")->body).at("rev"), 5);  // the hook had nothing
    fresh = snapshotRev(9);
    EXPECT_EQ(Json::parse(get("/api/state")->body).at("rev"), 9);
}

TEST_F(ControlServerTest, RequestsWhileTheHookIsAskedShareItsAnswerAndItIsAskedOncePerFrame) {
    stateHopSeconds = 1.0 / 60;
    startServer();
    deferState = true;
    std::vector<RawClient> waiting;
    for (int i = 0; i < 8; ++i) {
        waiting.emplace_back(port);
        ASSERT_TRUE(waiting.back().send(request("/api/state")));
    }
    sync();  // accepted after the eight, so read after their requests
    {
        std::lock_guard lock(mutex);
        ASSERT_EQ(stateAsks, 1);
        ASSERT_EQ(stateReplies.size(), 1u);
    }
    stateReplies.front()(snapshotRev(9));
    for (auto& c : waiting) {
        const auto reply = c.readReply();
        ASSERT_TRUE(reply);
        EXPECT_EQ(Json::parse(reply->body).at("rev"), 9);
    }

    // The next request within the same frame waits for the frame to pass before the hook is asked again.
    RawClient late(port);
    ASSERT_TRUE(late.send(request("/api/state")));
    ASSERT_TRUE(timerArmed(2));  // the heartbeat and the hop
    {
        std::lock_guard lock(mutex);
        EXPECT_EQ(stateAsks, 1);
    }
    timers.advance(1.0 / 60);
    ASSERT_TRUE(waitFor(mutex, changed, [&] { return stateAsks == 2; }));
    stateReplies.back()(std::nullopt);  // nothing: the last push, here none
    const auto reply = late.readReply();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->body, "{}");
}

TEST_F(ControlServerTest, ALiveSnapshotAnswersTheStateWithoutTheHookItsTimesMovingOn) {
    AppClockAt time(100);
    ManualClock& clock = time.clock;
    startServer();
    ControlSnapshot built = snapshotRev(3);
    built.layers.media = ControlLayer{"m1", "Intro", MediaKind::video, true, 1, 1.7e12, 0, 12.5};
    built.transport = ControlTransport{LayerId::media, 0, 12.5, true};
    const auto live = LiveSnapshot::make(built, {{LayerId::media, TransportAnchor{2, 100, true, 12.5}}});
    server->push(live);
    RawClient remote = client("remote");
    for (int greeting = 0; greeting < 2; ++greeting) {  // on its upgrade, and after its hello
        const auto text = remote.readText();
        ASSERT_TRUE(text);
        EXPECT_EQ(Json::parse(*text).at("transport").at("currentTime"), 2);
    }
    sync();

    EXPECT_EQ(get("/api/state")->body, live->text(100));
    clock.advance(1.5);
    const Json later = Json::parse(get("/api/state")->body);
    EXPECT_EQ(later.at("transport").at("currentTime"), 3.5);
    EXPECT_EQ(later.at("layers").at("media").at("currentTime"), 3.5);
    EXPECT_EQ(later.at("rev"), 3);

    // Re-anchored (paused at 9 s): served from then on, and not sent to the remotes.
    server->updatePlayheads(live->withAnchors({{LayerId::media, TransportAnchor{9, 101.5, false, 12.5}}}));
    sync();
    clock.advance(3);
    EXPECT_EQ(Json::parse(get("/api/state")->body).at("transport"),
              Json::parse(R"({"layer":"media","currentTime":9,"duration":12.5,"playing":false})"));
    EXPECT_EQ(Json::parse(get("/api/clips")->body), Json::parse(R"({"clips":[]})"));
    server->push(snapshotRev(4));
    const auto next = remote.readText();
    ASSERT_TRUE(next);
    EXPECT_EQ(Json::parse(*next).at("rev"), 4) << "the new anchors went to the remote";
    std::lock_guard lock(mutex);
    EXPECT_EQ(stateAsks, 0);
}

// A show of `clips` clips with a video playing on the media layer: its state is worth compressing, and its
// time fields move on between moments.
std::shared_ptr<const LiveSnapshot> playingShow(std::int64_t rev, int clips) {
    ControlSnapshot built = snapshotRev(rev);
    for (int i = 0; i < clips; ++i)
        built.clips.push_back(ControlClip{i + 1, "clip-" + std::to_string(i), "Clip number " + std::to_string(i),
                                          MediaKind::video, LayerId::media, "Walk-in", 12.5 + i, i == 0, 1.7e12});
    built.layers.media = ControlLayer{"clip-0", "Clip number 0", MediaKind::video, true, 1, 1.7e12, 0, 12.5};
    built.transport = ControlTransport{LayerId::media, 0, 12.5, true};
    return LiveSnapshot::make(built, {{LayerId::media, TransportAnchor{2, 100, true, 12.5}}});
}

// One whole response as it came: head and Content-Length bytes of body.
std::string rawReply(RawClient& c) {
    if (!c.readUntil("\r\n\r\n")) return {};
    const std::size_t headEnd = c.buffered().find("\r\n\r\n") + 4;
    const std::string head = c.buffered().substr(0, headEnd);
    const auto at = head.find("Content-Length: ");
    if (at == std::string::npos) return c.take(headEnd);
    const std::size_t length = std::stoul(head.substr(at + 16));
    if (!c.readAtLeast(headEnd + length)) return {};
    return c.take(headEnd + length);
}

std::string plainJsonReply(const std::string& body) {
    return "HTTP/1.1 200 OK\r\nContent-Type: application/json; charset=utf-8\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\nAccess-Control-Allow-Origin: *\r\nCache-Control: no-cache\r\n\r\n" + body;
}

// A client that takes gzip gets the state and the clips compressed, decoding to exactly the plain body, at
// every moment; one that does not say so, or refuses gzip, gets exactly the bytes it always had.
TEST_F(ControlServerTest, StateAndClipsAreGzipEncodedForClientsThatTakeItAndPlainForTheOthers) {
    AppClockAt time(100);
    ManualClock& clock = time.clock;
    startServer();
    const auto live = playingShow(3, 60);
    server->push(live);
    sync();
    const std::string clips = get("/api/clips")->body;
    ASSERT_GT(clips.size(), 1024u);
    struct Case {
        const char* acceptEncoding;  // null: no header
        bool gzip;
    };
    const Case cases[] = {
        {nullptr, false},          {"gzip", true},           {"gzip, deflate, br", true},
        {"GZIP", true},            {"x-gzip", true},         {"*", true},
        {"br;q=1.0, gzip;q=0.2", true}, {"identity;q=0, gzip", true},
        {"gzip;q=0", false},       {"gzip; q=0.000, *", false}, {"*;q=0", false},
        {"identity", false},       {"deflate, br", false},   {"gzip;q=x", false},
        {"", false},
    };
    for (const double at : {100.0, 101.5}) {
        clock.setMonotonic(at);
        const std::string state = live->text(at);
        for (const auto& [path, body] : {std::pair{"/api/state", state}, std::pair{"/api/clips", clips}}) {
            for (const Case& c : cases) {
                SCOPED_TRACE(std::string(path) + " at " + std::to_string(at) + ", Accept-Encoding: " +
                             (c.acceptEncoding ? c.acceptEncoding : "(none)"));
                RawClient client(port);
                const std::string header = c.acceptEncoding ? "Accept-Encoding: " + std::string(c.acceptEncoding) + "\r\n" : "";
                ASSERT_TRUE(client.send(request(path, "GET", header)));
                const std::string reply = rawReply(client);
                if (!c.gzip) {
                    EXPECT_EQ(reply, plainJsonReply(body));
                    continue;
                }
                const std::size_t headEnd = reply.find("\r\n\r\n") + 4;
                const std::string gz = reply.substr(headEnd);
                EXPECT_EQ(reply.substr(0, headEnd),
                          "HTTP/1.1 200 OK\r\nContent-Type: application/json; charset=utf-8\r\nContent-Length: " +
                              std::to_string(gz.size()) +
                              "\r\nAccess-Control-Allow-Origin: *\r\nCache-Control: no-cache\r\n"
                              "Content-Encoding: gzip\r\nVary: Accept-Encoding\r\n\r\n");
                EXPECT_EQ(test::gunzip(gz), body);
                EXPECT_LT(gz.size() * 3, body.size());
            }
        }
    }
    // A state too small to gain from it goes plain, whatever the client takes.
    server->push(snapshotRev(4));
    sync();
    RawClient small(port);
    ASSERT_TRUE(small.send(request("/api/state", "GET", "Accept-Encoding: gzip\r\n")));
    EXPECT_EQ(rawReply(small), plainJsonReply(wireText(snapshotRev(4))));
}

// A HEAD gets the head its GET would get and no body, on every route, gzip or not: a client that reads
// the next reply on the same connection reads exactly it.
TEST_F(ControlServerTest, HeadRepliesCarryNoBody) {
    startServer();
    server->push(playingShow(3, 60));
    sync();
    struct Case {
        const char* path;
        const char* extra;
        int status;
    };
    const Case cases[] = {
        {"/api/state", "Accept-Encoding: gzip\r\n", 200}, {"/api/state", "", 200}, {"/api/clips", "", 200},
        {"/", "", 200}, {"/nothing", "", 404}, {"/api/thumb/none", "", 404}, {"/upload", "", 401},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.path) + " " + c.extra);
        RawClient client(port);
        ASSERT_TRUE(client.send(request(c.path, "HEAD", c.extra) + request("/")));
        auto head = client.readReply(true);
        ASSERT_TRUE(head);
        EXPECT_EQ(head->status(), c.status);
        EXPECT_NE(head->header("content-length"), "0");
        auto next = client.readReply();
        ASSERT_TRUE(next);
        EXPECT_EQ(next->statusLine, "HTTP/1.1 200 OK") << "the HEAD's body came in its place";
        EXPECT_EQ(next->body, "Ombry control API \xE2\x80\x94 see /api/state\n");
    }
}

// RFC 7692: a server may not answer server_max_window_bits=8 with a larger window, and zlib cannot make
// 8: such an offer is declined, the client's other offers stand.
TEST_F(ControlServerTest, AnOfferOfAnEightBitWindowIsDeclined) {
    startServer();
    struct Case {
        const char* offers;
        const char* answer;  // empty: no extension
    };
    const Case cases[] = {
        {"permessage-deflate; server_max_window_bits=8", ""},
        {"permessage-deflate; server_max_window_bits=\"8\"; client_max_window_bits", ""},
        {"permessage-deflate; server_max_window_bits=8, permessage-deflate", "Sec-WebSocket-Extensions: permessage-deflate"},
        {"permessage-deflate; server_max_window_bits=9", "permessage-deflate"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.offers);
        RawClient ws(port);
        auto head = ws.upgradeWith(std::string("Sec-WebSocket-Extensions: ") + c.offers + "\r\n");
        ASSERT_TRUE(head);
        EXPECT_EQ(head->status(), 101);
        const std::string answer = head->header("sec-websocket-extensions");
        if (std::string(c.answer).empty()) {
            EXPECT_EQ(answer, "");
        } else {
            EXPECT_NE(("Sec-WebSocket-Extensions: " + answer).find(c.answer), std::string::npos) << answer;
        }
    }
}

// A remote's messages are a hello: one that inflates to far more than any command needs closes the
// connection before it is parsed, and its neighbours are served as before.
TEST_F(ControlServerTest, AControlMessageLargerThanAnyCommandIsRefused) {
    startServer();
    for (const bool compressed : {true, false}) {
        SCOPED_TRACE(compressed);
        RawClient flood(port);
        auto head = flood.upgradeWith("Sec-WebSocket-Extensions: permessage-deflate\r\n");
        ASSERT_TRUE(head);
        const std::string text = R"({"type":"hello","role":"remote","pad":")" + std::string(64 * 1024, ' ') + "\"}";
        if (compressed) {
            // RSV1 on a masked text frame: the payload is the message deflated.
            std::string frame = test::maskedFrame(1, test::deflateMessage(text));
            frame[0] = static_cast<char>(frame[0] | 0x40);
            ASSERT_TRUE(flood.send(frame));
        } else {
            ASSERT_TRUE(flood.sendFrame(1, text));
        }
        EXPECT_TRUE(flood.closedWithin(2));
        RawClient remote(port);
        ASSERT_TRUE(remote.upgrade());
        ASSERT_TRUE(remote.sendFrame(1, R"({"type":"hello"})"));
        EXPECT_TRUE(countsAre(1, 0));
        remote.close();
        ASSERT_TRUE(countsAre(0, 0));
    }
}

// A remote that negotiated permessage-deflate gets a big state compressed, decoding to exactly the message
// the others get as text; small messages go as text to both.
TEST_F(ControlServerTest, ABigStateGoesCompressedToRemotesThatNegotiatedItAndAsTextToTheOthers) {
    AppClockAt time(100);
    ManualClock& clock = time.clock;
    startServer();
    server->push(playingShow(3, 60));
    sync();
    RawClient plain(port), compressing(port);
    ASSERT_TRUE(plain.upgrade());
    const auto answer = compressing.upgradeWith("Sec-WebSocket-Extensions: permessage-deflate; client_max_window_bits\r\n");
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->header("sec-websocket-extensions"), "permessage-deflate; server_no_context_takeover");
    auto both = [&](const std::string& expected, bool compressed) {
        const auto text = plain.readFrame();
        ASSERT_TRUE(text);
        EXPECT_FALSE(text->rsv1);
        EXPECT_EQ(text->payload, expected);
        const auto other = compressing.readFrame();
        ASSERT_TRUE(other);
        EXPECT_EQ(other->opcode, 1);
        EXPECT_EQ(other->rsv1, compressed);
        EXPECT_EQ(compressed ? test::inflateMessage(other->payload) : other->payload, expected);
        if (compressed) {
            EXPECT_LT(other->payload.size() * 3, expected.size());
        }
    };
    both(playingShow(3, 60)->text(100), true);  // on the upgrade
    clock.advance(2);
    server->push(playingShow(4, 60));
    both(playingShow(4, 60)->text(102), true);
    // The remote's own compressed hello is read: it is answered with the state again.
    std::string hello = test::maskedFrame(1, test::deflateMessage(R"({"type":"hello","role":"companion"})"));
    hello[0] = static_cast<char>(hello[0] | 0x40);
    ASSERT_TRUE(compressing.send(hello));
    EXPECT_TRUE(countsAre(0, 1));
    const auto again = compressing.readFrame();
    ASSERT_TRUE(again);
    EXPECT_EQ(test::inflateMessage(again->payload), playingShow(4, 60)->text(102));
    server->pushTransport(ControlTransportMessage{LayerId::media, 4, 12.5, true});
    both(wireText(ControlTransportMessage{LayerId::media, 4, 12.5, true}), false);
}

TEST_F(ControlServerTest, ACommandStillRunsAfterItsConnectionClosed) {
    startServer();
    deferReplies = true;
    {
        RawClient c(port);
        ASSERT_TRUE(c.send(request("/api/transport/play")));
    }  // closed at once
    ASSERT_TRUE(waitFor(mutex, changed, [&] { return commands.size() == 1; }));
    // A button that sends and does not wait: the server, reading nothing until it answers, never withdrew it.
    EXPECT_EQ(carryOutWaiting(), 1u);  // its answer goes nowhere
    deferReplies = false;
    EXPECT_EQ(get("/api/transport/play")->status(), 200);
}

TEST_F(ControlServerTest, ThumbnailsByDecodedIdWithRanges) {
    startServer();
    server->updateThumbIndex({{"a b", (root / "thumbs" / "a b.jpg").string()}, {"gone", (root / "nope.jpg").string()}});
    sync();
    auto whole = get("/api/thumb/a%20b");
    EXPECT_EQ(whole->status(), 200);
    EXPECT_EQ(whole->body, "0123456789");
    auto part = get("/api/thumb/a%2520b", "GET", "Range: bytes=2-4\r\n");  // decoded once more
    EXPECT_EQ(part->status(), 206);
    EXPECT_EQ(part->body, "234");
    auto gone = get("/api/thumb/gone");
    EXPECT_EQ(gone->status(), 404);
    EXPECT_EQ(Json::parse(gone->body).at("error"), "no thumbnail for gone");
}

TEST_F(ControlServerTest, PasswordChangeDropsAdmittedClients) {
    startServer();
    server->configureControl("old");
    sync();
    RawClient admitted = client("remote", "?k=old");
    ASSERT_TRUE(countsAre(1, 0));
    server->configureControl("old");  // the same password: nothing happens
    sync();
    EXPECT_TRUE(admitted.sendFrame(1, R"({"type":"hello"})"));
    EXPECT_TRUE(countsAre(1, 0));
    server->configureControl("new");
    EXPECT_TRUE(admitted.closedWithin());
    EXPECT_TRUE(countsAre(0, 0));
    RawClient again = client("remote", "?k=new");
    EXPECT_TRUE(countsAre(1, 0));
}

// MARK: uploads

class ControlUploadTest : public ControlServerTest {
protected:
    void SetUp() override {
        ControlServerTest::SetUp();
        startServer();
        server->configureUpload(true, "tok");
        sync();
    }
    std::string upload(const std::string& query, std::int64_t length, const std::string& extra = "") {
        return "POST /api/upload/file?" + query + " HTTP/1.1\r\nHost: x\r\n" +
               (length >= 0 ? "Content-Length: " + std::to_string(length) + "\r\n" : std::string()) + extra + "\r\n";
    }
    std::vector<fs::path> incomingFiles() {
        std::vector<fs::path> files;
        std::error_code ec;
        for (auto& e : fs::directory_iterator(incoming, ec)) files.push_back(e.path());
        return files;
    }
    // Waits for the incoming folder to be emptied (the file is deleted on another thread).
    bool incomingEmptied() {
        for (int i = 0; i < 2000; ++i) {
            if (incomingFiles().empty()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    }
    // Restarts the server with its file work held until the test runs it (a slow disk).
    void holdFileWork() {
        fileWork = [this](std::function<void()> job) {
            std::lock_guard lock(mutex);
            held.push_back(std::move(job));
            changed.notify_all();
        };
        server->stop();
        startServer();
        server->configureUpload(true, "tok");
        sync();
    }
    // Runs the oldest held job once there is one.
    bool runHeld() {
        std::function<void()> job;
        {
            std::unique_lock lock(mutex);
            if (!changed.wait_for(lock, std::chrono::duration<double>(test::netWait), [&] { return !held.empty(); }))
                return false;
            job = std::move(held.front());
            held.pop_front();
        }
        job();
        return true;
    }
    std::size_t heldCount() {
        std::lock_guard lock(mutex);
        return held.size();
    }
    // Restarts the server with the file work that requests wait for held until the test runs it.
    void holdFileOps() {
        fileOps = [this](std::function<void()> job) {
            std::lock_guard lock(mutex);
            heldOps.push_back(std::move(job));
            changed.notify_all();
        };
        server->stop();
        startServer();
        server->configureUpload(true, "tok");
        sync();
    }
    std::deque<std::function<void()>> held, heldOps;
};

TEST_F(ControlUploadTest, AnUploadLandsInTheIncomingFolderAndIsHandedOver) {
    RawClient c(port);
    ASSERT_TRUE(c.send(upload("k=tok&filename=clip.MP4&title=%20%20&playlist=%20p1%20&newPlaylist=New", 10) +
                       "0123456789"));
    auto reply = c.readReply();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status(), 200);
    EXPECT_EQ(Json::parse(reply->body), Json::parse(R"({"ok":true,"id":"clip-1","name":"Clip"})"));
    std::lock_guard lock(mutex);
    ASSERT_EQ(ingests.size(), 1u);
    const auto& r = ingests[0];
    const fs::path temp(r.tempPath);
    EXPECT_EQ(temp.parent_path(), incoming);
    EXPECT_EQ(temp.extension(), ".MP4");
    EXPECT_EQ(test::readFile(temp), "0123456789");
    EXPECT_EQ(r.originalFilename, "clip.MP4");
    EXPECT_EQ(r.displayName, std::nullopt);
    EXPECT_EQ(r.playlistId, "p1");
    EXPECT_EQ(r.newPlaylistName, "New");
    EXPECT_EQ(r.origin, MediaOrigin::upload);
    // The connection stays open after a reply that follows the body.
    ASSERT_TRUE(c.send(request("/")));
    EXPECT_EQ(c.readReply()->status(), 200);
}

TEST_F(ControlUploadTest, RefusalsBeforeTheBodyCloseTheConnection) {
    struct Case {
        std::string head;
        int status;
        std::string error;
    };
    const std::vector<Case> cases{
        {upload("k=bad&filename=a.mp4", 10), 401, "bad or missing token"},
        {upload("filename=a.mp4", 10, "X-Upload-Token: bad\r\n"), 401, "bad or missing token"},
        {upload("k=bad&filename=a.mp4", 0), 401, "bad or missing token"},  // the token before the length
        {upload("k=tok&filename=a.mp4", -1), 411, "Content-Length required"},
        {upload("k=tok&filename=a.mp4", 0), 411, "Content-Length required"},
        {upload("k=tok&filename=a.mp4", 17179869185), 413, "file exceeds 16 GB limit"},
        {upload("k=tok&filename=notes.txt", 10), 415, "unsupported file type: notes.txt"},
        {upload("k=tok", 10), 415, "unsupported file type: upload"},
        // Escapes that are not UTF-8, with a body too large to buffer and a small one.
        {upload("k=tok&filename=caf%E9.png", 100000), 400, "upload address not valid: its escapes must be UTF-8 text"},
        {upload("k=%FF&filename=a.png", 10), 400, "upload address not valid: its escapes must be UTF-8 text"},
    };
    for (const auto& c : cases) {
        RawClient client(port);
        ASSERT_TRUE(client.send(c.head));
        auto reply = client.readReply();
        ASSERT_TRUE(reply) << c.head;
        EXPECT_EQ(reply->status(), c.status) << c.head;
        EXPECT_EQ(Json::parse(reply->body), Json::parse(R"({"ok":false,"error":")" + c.error + R"("})")) << c.head;
        EXPECT_EQ(reply->header("access-control-allow-origin"), "*");
        EXPECT_TRUE(client.closedWithin()) << c.head;
    }
    // Exactly 16 GiB is accepted: the body is awaited (a refusal would have come at once).
    RawClient big(port);
    ASSERT_TRUE(big.send(upload("filename=a.mp4", 17179869184, "X-Upload-Token: tok\r\n") + "abc"));
    bool streaming = false;
    for (int i = 0; i < 2000 && !streaming; ++i) {
        streaming = incomingFiles().size() == 1;
        if (!streaming) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_TRUE(streaming);
    big.close();
    EXPECT_TRUE(ingests.empty());
}

TEST_F(ControlUploadTest, TargetThatIsNotUtf8IsAnsweredWithoutItsQuery) {
    for (const std::string target : {"/api/upload/file?k=tok&filename=caf%E9.png", "/api/nothing?k=tok%FF"}) {
        RawClient c(port);
        ASSERT_TRUE(c.send(request(target)));
        auto reply = c.readReply();
        ASSERT_TRUE(reply) << target;
        EXPECT_EQ(reply->status(), 404);
        EXPECT_EQ(Json::parse(reply->body).at("error"), "unknown route " + target.substr(0, target.find('?')));
        EXPECT_EQ(reply->body.find("tok"), std::string::npos) << reply->body;
    }
}

TEST_F(ControlUploadTest, RefusedSenderStillReadsTheReplyWhileSendingItsBody) {
    RawClient c(port);
    ASSERT_TRUE(c.send(upload("k=bad&filename=a.mp4", 4 << 20)));
    c.send(std::string(256 * 1024, 'x'));
    auto reply = c.readReply();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status(), 401);
}

TEST_F(ControlUploadTest, DisconnectMidBodyDeletesTheTemporaryFile) {
    RawClient c(port);
    ASSERT_TRUE(c.send(upload("k=tok&filename=a.wav", 1000) + std::string(500, 'x')));
    auto exists = [&] {
        for (int i = 0; i < 2000; ++i) {
            auto files = incomingFiles();
            if (files.size() == 1 && fs::file_size(files[0]) == 500) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    };
    ASSERT_TRUE(exists());
    c.close();
    EXPECT_TRUE(incomingEmptied());
    std::lock_guard lock(mutex);
    EXPECT_TRUE(ingests.empty());
}

TEST_F(ControlUploadTest, FailuresAfterTheBodyAre500) {
    ingestResult = UploadIngestResult::failed("That file is damaged.");
    RawClient c(port);
    ASSERT_TRUE(c.send(upload("k=tok&filename=a.png", 3) + "abc"));
    auto refused = c.readReply();
    EXPECT_EQ(refused->status(), 500);
    EXPECT_EQ(Json::parse(refused->body).at("error"), "That file is damaged.");

    // The incoming folder cannot be made: nothing is written.
    server->stop();
    fs::remove_all(incoming);
    test::writeFile(incoming, "a file where the folder should be");
    startServer(false);
    server->configureUpload(true, "tok");
    sync();
    RawClient d(port);
    ASSERT_TRUE(d.send(upload("k=tok&filename=a.png", 3) + "abc"));
    auto disk = d.readReply();
    EXPECT_EQ(disk->status(), 500);
    // With the reason, as the host's log has it.
    const std::string error = Json::parse(disk->body).at("error");
    EXPECT_EQ(error.rfind("cannot write to disk: ", 0), 0u) << error;
    EXPECT_GT(error.size(), std::string("cannot write to disk: ").size()) << error;
}

// Kept in the show but not yet saved with it: accepted (202) with "kept" and the reason, nothing for the
// sender to send again. The show the page names reaches the intake.
TEST_F(ControlUploadTest, AKeptUploadIsAccepted202AndTheNamedShowReachesTheIntake) {
    ingestResult = UploadIngestResult::keptUnsaved("clip-1", "Clip", "PRJ-02 \u2014 kept");
    RawClient c(port);
    ASSERT_TRUE(c.send(upload("k=tok&filename=a.png&show=%20show-7%20", 3) + "abc"));
    auto reply = c.readReply();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status(), 202);
    EXPECT_EQ(Json::parse(reply->body),
              Json::parse(R"({"ok":true,"kept":true,"id":"clip-1","name":"Clip","message":"PRJ-02 \u2014 kept"})"));
    std::lock_guard lock(mutex);
    ASSERT_EQ(ingests.size(), 1u);
    EXPECT_EQ(ingests[0].projectId, "show-7");
}

// An upload naming a show that is not open is refused before its body, with the sentence; one naming the
// show by an id it was saved from (Save As) is its own; one naming none goes to the show open.
TEST_F(ControlUploadTest, AnUploadForAShowNotOpenIsRefusedBeforeItsBody) {
    server->setUploadProject("show-2", {"show-1"});
    sync();
    RawClient c(port);
    ASSERT_TRUE(c.send(upload("k=tok&filename=a.png&show=show-9", 3)));
    auto refused = c.readReply();
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status(), 409);
    EXPECT_EQ(Json::parse(refused->body).at("error"), Intake::showChangedMessage);
    EXPECT_TRUE(c.closedWithin());
    for (const char* query : {"k=tok&filename=b.png&show=show-1", "k=tok&filename=c.png"}) {
        RawClient d(port);
        ASSERT_TRUE(d.send(upload(query, 3) + "abc"));
        auto reply = d.readReply();
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->status(), 200) << query;
    }
    std::lock_guard lock(mutex);
    ASSERT_EQ(ingests.size(), 2u) << "the refused one never reached the intake";
    EXPECT_EQ(ingests[0].projectId, "show-1");
    EXPECT_EQ(ingests[1].projectId, "show-2");
}

TEST_F(ControlUploadTest, TheFileIsSyncedAwayFromTheNetworkThreadBeforeItIsHandedOn) {
    // Syncing a large file takes seconds on a slow disk: meanwhile other requests are answered.
    holdFileWork();
    RawClient c(port);
    ASSERT_TRUE(c.send(upload("k=tok&filename=a.mov", 10) + "0123456789"));
    ASSERT_TRUE(runHeld());  // the body's one piece
    ASSERT_TRUE(waitFor(mutex, changed, [&] { return held.size() == 1; }));
    EXPECT_EQ(get("/")->status(), 200);
    EXPECT_TRUE(c.quietFor(0.05));
    {
        std::lock_guard lock(mutex);
        EXPECT_TRUE(ingests.empty());
    }
    ASSERT_TRUE(runHeld());
    auto reply = c.readReply();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status(), 200);
    std::lock_guard lock(mutex);
    ASSERT_EQ(ingests.size(), 1u);
    EXPECT_EQ(test::readFile(ingests[0].tempPath), "0123456789");
}

TEST_F(ControlUploadTest, FileWorkARequestWaitsForHoldsNoOtherRequest) {
    // Making an upload's file and the upload page's first read wait for the disk: while they do, other
    // requests are answered.
    holdFileOps();
    RawClient up(port), page(port);
    ASSERT_TRUE(up.send(upload("k=tok&filename=a.mov", 3, "Expect: 100-continue\r\n")));
    ASSERT_TRUE(waitFor(mutex, changed, [&] { return heldOps.size() == 1; }));
    ASSERT_TRUE(page.send(request("/upload?k=tok")));
    ASSERT_TRUE(waitFor(mutex, changed, [&] { return heldOps.size() == 2; }));
    RawClient again(port);
    ASSERT_TRUE(again.send(request("/upload?k=tok")));
    EXPECT_EQ(get("/")->status(), 200);
    EXPECT_TRUE(up.quietFor(0.05));  // no leave to send before the file is there
    std::deque<std::function<void()>> jobs;
    {
        std::lock_guard lock(mutex);
        jobs.swap(heldOps);
    }
    for (auto& job : jobs) job();
    ASSERT_TRUE(up.readUntil("HTTP/1.1 100 Continue\r\n\r\n"));
    up.take(up.buffered().size());
    ASSERT_TRUE(up.send("abc"));
    auto uploaded = up.readReply();
    ASSERT_TRUE(uploaded);
    EXPECT_EQ(uploaded->status(), 200);
    for (RawClient* c : {&page, &again}) {
        auto shown = c->readReply();
        ASSERT_TRUE(shown);
        EXPECT_EQ(shown->body, "<!doctype html><title>upload</title>");
    }
    std::lock_guard lock(mutex);
    EXPECT_TRUE(heldOps.empty()) << "the page is read once";
}

// A disk that never answers at all: an upload page that is a FIFO without a writer.
TEST_F(ControlUploadTest, APageThatCannotBeReadHoldsNoOtherRequest) {
    uploadPageFile = root / "page.fifo";
    ASSERT_EQ(::mkfifo(uploadPageFile.c_str(), 0600), 0);
    server->stop();
    startServer();
    server->configureUpload(true, "tok");
    sync();
    RawClient page(port);
    ASSERT_TRUE(page.send(request("/upload?k=tok")));
    ASSERT_TRUE(page.quietFor(0.05));
    const auto other = get("/");
    // The reader's open waits for a writer: give it one, whatever happened above.
    std::ofstream(uploadPageFile) << "<p>late</p>";
    ASSERT_TRUE(other);
    EXPECT_EQ(other->status(), 200);
    auto shown = page.readReply();
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->body, "<p>late</p>");
}

TEST_F(ControlUploadTest, AnUploadFinishedAsTheServerStopsIsNotHandedOn) {
    holdFileWork();
    RawClient c(port);
    ASSERT_TRUE(c.send(upload("k=tok&filename=a.mov", 10) + "0123456789"));
    ASSERT_TRUE(runHeld());  // the body's one piece
    ASSERT_TRUE(waitFor(mutex, changed, [&] { return held.size() == 1; }));  // syncing it
    server->stop();
    ASSERT_TRUE(runHeld());
    EXPECT_TRUE(incomingEmptied());
    server.reset();  // waits for the network thread
    std::lock_guard lock(mutex);
    EXPECT_TRUE(ingests.empty());
}

TEST_F(ControlUploadTest, BodyIsWrittenOnTheFileThreadOnePieceAtATime) {
    // A disk slower than the network blocks its writes: they must not hold up the other connections, and
    // the body must wait in the sender's socket rather than in memory.
    holdFileWork();
    std::string body(1024 * 1024 + 99, '\0');
    for (std::size_t i = 0; i < body.size(); ++i) body[i] = char(i * 7 % 251);
    RawClient c(port);
    std::thread sender([&] { c.send(upload("k=tok&filename=a.mov", std::int64_t(body.size())) + body); });
    ASSERT_TRUE(waitFor(mutex, changed, [&] { return held.size() == 1; }));
    EXPECT_EQ(get("/")->status(), 200);
    for (;;) {
        std::function<void()> job;
        {
            std::unique_lock lock(mutex);
            // The next piece is read only once this one is written.
            EXPECT_FALSE(changed.wait_for(lock, std::chrono::milliseconds(20), [&] { return held.size() > 1; }));
            if (!changed.wait_for(lock, std::chrono::duration<double>(test::netWait),
                                  [&] { return !held.empty() || !ingests.empty(); }) ||
                held.empty())
                break;
            job = std::move(held.front());
            held.pop_front();
        }
        job();
    }
    sender.join();
    auto reply = c.readReply();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status(), 200);
    std::lock_guard lock(mutex);
    ASSERT_EQ(ingests.size(), 1u);
    EXPECT_EQ(test::readFile(ingests[0].tempPath), body);
}

TEST_F(ControlUploadTest, ClientGoneWhileAPieceIsWrittenDeletesTheFileAfterTheWrite) {
    holdFileWork();
    RawClient c(port);
    ASSERT_TRUE(c.send(upload("k=tok&filename=a.wav", 1000) + std::string(500, 'x')));
    ASSERT_TRUE(waitFor(mutex, changed, [&] { return held.size() == 1; }));
    c.close();
    // The write ends, then the connection finds its client gone and the file is deleted.
    while (!incomingFiles().empty() && runHeld()) {
    }
    EXPECT_TRUE(incomingFiles().empty());
    EXPECT_EQ(heldCount(), 0u);
    // A stop while a piece is being written: the file is deleted after the write, nothing is handed on.
    RawClient d(port);
    ASSERT_TRUE(d.send(upload("k=tok&filename=a.wav", 1000) + std::string(500, 'y')));
    ASSERT_TRUE(waitFor(mutex, changed, [&] { return held.size() == 1; }));
    server->stop();
    ASSERT_TRUE(waitFor(mutex, changed, [&] { return held.size() == 2; }));
    ASSERT_TRUE(runHeld());
    const auto files = incomingFiles();
    ASSERT_EQ(files.size(), 1u);
    EXPECT_GT(fs::file_size(files[0]), 0u);  // written, not cut off by the stop
    ASSERT_TRUE(runHeld());
    EXPECT_TRUE(incomingFiles().empty());
    std::lock_guard lock(mutex);
    EXPECT_TRUE(ingests.empty());
    EXPECT_TRUE(held.empty());
}

TEST_F(ControlUploadTest, FileThatCannotBeWrittenClosesTheConnectionAndIsDeleted) {
    // Files over 100 bytes cannot grow (EFBIG), as on a full disk.
    struct FileSizeLimit {
        rlimit old{};
        void (*oldHandler)(int) = nullptr;
        FileSizeLimit() {
            ::getrlimit(RLIMIT_FSIZE, &old);
            oldHandler = std::signal(SIGXFSZ, SIG_IGN);
            rlimit small = old;
            small.rlim_cur = 100;
            ::setrlimit(RLIMIT_FSIZE, &small);
        }
        ~FileSizeLimit() {
            ::setrlimit(RLIMIT_FSIZE, &old);
            std::signal(SIGXFSZ, oldHandler);
        }
    };
    RawClient c(port);
    {
        FileSizeLimit limit;
        ASSERT_TRUE(c.send(upload("k=tok&filename=a.wav", 1000) + std::string(1000, 'x')));
        EXPECT_TRUE(c.closedWithin());
        EXPECT_TRUE(incomingEmptied());
    }
    std::lock_guard lock(mutex);
    EXPECT_TRUE(ingests.empty());
}

TEST_F(ControlUploadTest, WithoutAnIngestHookTheFileIsDeleted) {
    server->stop();
    startServer(false);
    server->configureUpload(true, "tok");
    sync();
    RawClient c(port);
    ASSERT_TRUE(c.send(upload("k=tok&filename=a.png", 3) + "abc"));
    auto reply = c.readReply();
    EXPECT_EQ(reply->status(), 500);
    EXPECT_EQ(Json::parse(reply->body).at("error"), "upload not wired");
    EXPECT_TRUE(incomingFiles().empty());
}

TEST_F(ControlUploadTest, PageAndMetaNeedTheTokenAndUploadsEnabled) {
    auto page = get("/upload?k=tok");
    EXPECT_EQ(page->status(), 200);
    EXPECT_EQ(page->body, "<!doctype html><title>upload</title>");
    EXPECT_EQ(page->header("content-type"), "text/html; charset=utf-8");
    EXPECT_EQ(page->header("cache-control"), "no-cache");
    auto meta = get("/api/upload/meta", "GET", "X-Upload-Token: tok\r\n");
    EXPECT_EQ(meta->status(), 200);
    EXPECT_EQ(Json::parse(meta->body), Json::parse(R"({"show":{"id":"show-1","name":"Gala","savedFrom":["show-0"]},
        "playlists":[{"id":"p1","name":"Walk-in"},{"id":"p2","name":"Show"}],
        "maxBytes":17179869184,"extensions":{"video":["m4v","mkv","mov","mp4","ogv","webm"],
        "image":["avif","bmp","gif","jpeg","jpg","png","svg","webp"],"audio":["aac","flac","m4a","mp3","oga","ogg","wav"]}})"));
    // A GET of the upload endpoint is an ordinary route.
    auto notUpload = get("/api/upload/file?k=tok");
    EXPECT_EQ(notUpload->status(), 404);
    EXPECT_EQ(Json::parse(notUpload->body).at("error"), "unknown route /api/upload/file");
    server->configureUpload(false, "tok");
    sync();
    EXPECT_EQ(get("/upload?k=tok")->status(), 401);
    EXPECT_EQ(get("/api/upload/meta?k=tok")->status(), 401);
    server->configureUpload(true, "");
    sync();
    EXPECT_EQ(get("/upload?k=")->status(), 401);
}

// MARK: advertising

TEST_F(ControlServerTest, AdvertisingReportsStartingThenTheConfirmedName) {
    startServer();
    ASSERT_TRUE(advertiser->countIs(1));
    auto call = advertiser->last();
    EXPECT_EQ(call.service.name, "Stage");
    EXPECT_EQ(call.service.type, "_ombry._tcp");
    EXPECT_EQ(call.service.port, port);
    EXPECT_TRUE(call.service.txt.empty());
    call.reply(0, "Stage (2)");  // a collision resolved by the daemon
    ASSERT_TRUE(waitFor(mutex, changed, [&] { return statuses.size() == 2; }));
    EXPECT_EQ(statuses[0], (Status{Status::Kind::starting, {}, 0}));
    EXPECT_EQ(statuses[1], (Status{Status::Kind::registered, "Stage (2)", 0}));
}

// The service is withdrawn at once and registered again only after the pause, so that caches which saw its
// goodbye take the new announcement for a new service.
TEST_F(ControlServerTest, APasswordAddsTheTxtEntryOnlyWhenItsPresenceChanges) {
    startServer();
    ASSERT_TRUE(advertiser->countIs(1));
    advertiser->last().reply(0, "Stage");
    server->configureControl("pw");
    sync();
    EXPECT_EQ(advertiser->count(), 1u);
    timers.advance(1.9);
    EXPECT_EQ(advertiser->count(), 1u);
    timers.advance(0.1);
    ASSERT_TRUE(advertiser->countIs(2));
    EXPECT_EQ(advertiser->last().service.txt, std::vector<std::string>{"auth=1"});
    advertiser->last().reply(0, "Stage");
    server->configureControl("other");
    server->configureControl("third");
    sync();
    timers.advance(2);
    EXPECT_EQ(advertiser->count(), 2u);
    server->configureControl(std::nullopt);
    sync();
    timers.advance(2);
    ASSERT_TRUE(advertiser->countIs(3));
    EXPECT_TRUE(advertiser->last().service.txt.empty());
    advertiser->last().reply(0, "Stage");
    ASSERT_TRUE(waitFor(mutex, changed, [&] { return statuses.size() == 6; }));
    std::lock_guard lock(mutex);
    const Status starting{Status::Kind::starting, {}, 0}, registered{Status::Kind::registered, "Stage", 0};
    EXPECT_EQ(statuses, (std::vector<Status>{starting, registered, starting, registered, starting, registered}));
}

TEST_F(ControlServerTest, FailuresAreLoggedOncePerCodeAndRetriedByTheHeartbeat) {
    CapturingLogSink log;
    ScopedLogSink scoped(log);
    advertiser->syncError = -26;  // no daemon
    startServer();
    ASSERT_TRUE(waitFor(mutex, changed, [&] { return statuses.size() == 2; }));
    EXPECT_EQ(statuses[1], (Status{Status::Kind::failed, {}, -26}));
    timers.advance(15);  // no registration: tried again
    ASSERT_TRUE(advertiser->countIs(2));
    advertiser->syncError = 0;
    timers.advance(15);
    ASSERT_TRUE(advertiser->countIs(3));
    advertiser->last().reply(-7, "Stage");  // a later failure with another code
    {
        std::lock_guard lock(advertiser->mutex);
        advertiser->calls[1].reply(0, "old");  // a reply for a withdrawn registration is ignored
    }
    timers.advance(15);
    ASSERT_TRUE(advertiser->countIs(4));
    advertiser->last().reply(0, "Stage");
    ASSERT_TRUE(waitFor(mutex, changed, [&] { return statuses.size() == 4; }));
    {
        std::lock_guard lock(mutex);
        EXPECT_EQ(statuses[2], (Status{Status::Kind::failed, {}, -7}));
        EXPECT_EQ(statuses[3], (Status{Status::Kind::registered, "Stage", 0}));
    }
    int lines = 0;
    for (const auto& r : log.records())
        if (r.message.find("Bonjour registration failed") != std::string::npos) ++lines;
    EXPECT_EQ(lines, 2);  // -26 once although it came twice, then -7
    EXPECT_TRUE(log.contains("Bonjour registration failed (-26)"));
    // After a stop and a new start, starting is reported again.
    server->stop();
    ASSERT_TRUE(std::holds_alternative<ServerInfo>(startOn(0)));
    ASSERT_TRUE(waitFor(mutex, changed, [&] { return statuses.size() == 5; }));
    EXPECT_EQ(statuses[4], (Status{Status::Kind::starting, {}, 0}));
}

TEST(ControlServerSecrets, NormalisedConstantTimeComparison) {
    EXPECT_TRUE(PasswordGate::secretsMatch("caf\xC3\xA9", "cafe\xCC\x81"));
    EXPECT_FALSE(PasswordGate::secretsMatch("cafe", "caf\xC3\xA9"));
    EXPECT_FALSE(PasswordGate::secretsMatch("abc", "abcd"));
    EXPECT_FALSE(PasswordGate::secretsMatch("abcd", "abc"));
    EXPECT_FALSE(PasswordGate::secretsMatch("", "a"));
    EXPECT_TRUE(PasswordGate::secretsMatch("", ""));
}

TEST(ControlServerQuery, LaterItemsWinAndBareNamesRemove) {
    using Q = std::map<std::string, std::string>;
    EXPECT_EQ(ControlServer::queryDict("/a?k=1&k=2"), (Q{{"k", "2"}}));
    EXPECT_EQ(ControlServer::queryDict("/a?k=1&k"), Q{});
    EXPECT_EQ(ControlServer::queryDict("/a?k=a+b%20c&x="), (Q{{"k", "a+b c"}, {"x", ""}}));
    EXPECT_EQ(ControlServer::queryDict("/a"), Q{});
    EXPECT_EQ(ControlServer::queryDict("/a b?k=1"), Q{});  // not a URI reference
}

}  // namespace
}  // namespace ombry
