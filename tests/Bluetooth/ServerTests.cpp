/*
 * Tests the Bluetooth control server against a fake radio, with no hardware. The fixture builds
 * the server on a Boost.Asio io_context with a manual clock and the fake peripheral factory. Each
 * test plays the platform through FakeRadio, whose reports are only posted, so it calls run() to
 * drain the queue before asserting. Assertions read what the radio recorded: services,
 * advertising, write responses and notified chunks, which BleReceiver reassembles into messages.
 * The tests cover password gating, snapshot and tick delivery, chunking, compression, sequence
 * numbers and thumbnail records built from JPEGs made with turbojpeg.
 */
#include <gtest/gtest.h>
#include <turbojpeg.h>

#include <boost/asio/io_context.hpp>

#include <filesystem>
#include <fstream>

#include "../Media/ExifFixture.hpp"
#include "BleReceiver.hpp"
#include "Engine/Servers/BLEControlServer.hpp"
#include "Engine/Servers/PasswordGate.hpp"
#include "FakePeripheral.hpp"
#include "Platform/Log.hpp"
#include "support/TestEnv.hpp"

namespace ombry {
namespace {

using test::BleMessage;
using test::FakeRadio;

// Clips are numbered from 1 with ids "clip-1", "clip-2" and so on, and all share one name, so the
// snapshot text grows with the count and compresses well. A count of 0 gives an empty clip list,
// and `rev` lets a test push snapshots that differ.
ControlSnapshot snapshotOf(int clips, int64_t rev = 1) {
    ControlSnapshot s;
    s.rev = rev;
    for (int i = 1; i <= clips; ++i) {
        ControlClip c;
        c.index = i;
        c.id = "clip-" + std::to_string(i);
        c.name = "Opening titles";
        s.clips.push_back(c);
    }
    return s;
}

// Only currentTime varies between ticks, so a test can tell from the wire text which tick arrived.
ControlTransportMessage tickAt(double t) {
    ControlTransportMessage m;
    m.currentTime = t;
    m.duration = 9;
    m.playing = true;
    return m;
}

const ControlSnapshot kSnapshot = snapshotOf(3);

// Fixture that owns the server's queue, clock and fake radio, and records every client count and
// Bluetooth state the server reports, so tests check the latest value with back().
class BleServer : public ::testing::Test {
protected:
    void SetUp() override { server = makeServer("Stage Left"); }

    // Every server made here shares the fixture's radio through the factory. A null host lets a
    // test check the default advertised name.
    std::shared_ptr<BLEControlServer> makeServer(std::optional<std::string> host) {
        auto s = BLEControlServer::create(ioc.get_executor(), test::fakeFactory(radio), std::move(host), clock);
        s->onClientsChanged = [this](int n) { clientCounts.push_back(n); };
        s->onStateChange = [this](bt::BluetoothState st) { states.push_back(st); };
        return s;
    }
    // Runs everything queued on the server's queue.
    void run() {
        // poll() leaves the context stopped once it has no more work, so without restart() every
        // later run() would execute nothing.
        ioc.restart();
        ioc.poll();
    }
    void startUp() {
        server->start();
        run();
    }
    // Started with the password "pw" and a phone on the state characteristic; `performed` counts the
    // commands run.
    void startWithPassword() {
        // Completes each command at once with ok, so a command is counted only if the server
        // decided to run it.
        server->perform = [this](ControlCommand, std::function<void(ControlResult)> done) {
            ++performed;
            done(ControlResult::ok());
        };
        // Configured before start, so the first advertisement already carries the password marker.
        server->configureControl(std::string("pw"));
        startUp();
        // subscribe() only posts the report, and the run() that follows delivers it.
        radio->subscribe("phone", ble::stateCharUuid);
        run();
    }
    std::vector<BleMessage> messagesOn(const std::string& chr) {
        // A fresh receiver reassembles every chunk sent on `chr` so far, so repeated calls return
        // all messages to date unless a test clears radio->sent in between.
        test::BleReceiver rx;
        return rx.takeAll(radio->sentOn(chr));
    }

    boost::asio::io_context ioc;
    // Drives both the tick pacing and the password pause, and also holds a wall time that tests
    // can step independently.
    ManualClock clock;
    std::shared_ptr<FakeRadio> radio = std::make_shared<FakeRadio>();
    std::shared_ptr<BLEControlServer> server;
    std::vector<int> clientCounts;
    std::vector<bt::BluetoothState> states;
    int performed = 0;
    CapturingLogSink log;
    // Declared after `log`, so the sink is installed after the capture exists and removed before
    // it is destroyed.
    ScopedLogSink logScope{log};
};

TEST_F(BleServer, PublishesTheServiceAndAdvertisesTheHost) {
    // The factory is called only by start(), so constructing the server leaves peripheralsMade at
    // 0.
    EXPECT_EQ(radio->peripheralsMade, 0) << "no radio until started";
    startUp();
    ASSERT_EQ(radio->services.size(), 1u);
    const auto& service = radio->services[0];
    EXPECT_EQ(service.uuid, "7B3C0001-9E7D-4C22-8A4B-1F5E30D6C9AA");
    // Exactly three characteristics in this order: the first is writable only, the other two
    // notify only.
    ASSERT_EQ(service.characteristics.size(), 3u);
    const struct {
        const char* uuid;
        bool write, notify;
    } want[] = {{"7B3C0002-9E7D-4C22-8A4B-1F5E30D6C9AA", true, false},
                {"7B3C0003-9E7D-4C22-8A4B-1F5E30D6C9AA", false, true},
                {"7B3C0004-9E7D-4C22-8A4B-1F5E30D6C9AA", false, true}};
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(service.characteristics[i].uuid, want[i].uuid);
        EXPECT_EQ(service.characteristics[i].write, want[i].write);
        EXPECT_EQ(service.characteristics[i].notify, want[i].notify);
    }
    ASSERT_TRUE(radio->advertising);
    EXPECT_EQ(radio->advertising->serviceUuids, std::vector<std::string>{"7B3C0001-9E7D-4C22-8A4B-1F5E30D6C9AA"});
    EXPECT_EQ(radio->advertising->localName, "Stage Left");
    EXPECT_TRUE(log.contains("control advertising as Stage Left"));
    // One poweredOn state, which comes from the factory reporting the power as soon as it makes
    // the peripheral.
    EXPECT_EQ(states, std::vector<bt::BluetoothState>{bt::BluetoothState::poweredOn});

    // A second server on the same radio, with no host name, advertises the default name instead.
    auto nameless = makeServer(std::nullopt);
    auto radio2 = radio;
    nameless->start();
    run();
    EXPECT_EQ(radio2->advertising->localName, "Ombry");
}

TEST_F(BleServer, PasswordMarkerFollowsThePasswordsPresenceOnly) {
    startUp();
    const int starts = radio->advertisingStarts;
    // Surrounding whitespace is trimmed, so this counts as a password, and advertising restarts
    // with the marker UUID added.
    server->configureControl(std::string("  secret\n"));
    run();
    EXPECT_EQ(radio->advertising->serviceUuids, (std::vector<std::string>{ble::serviceUuid, "7B3C"}));
    EXPECT_EQ(radio->advertisingStarts, starts + 1);

    server->configureControl(std::string("another"));
    run();
    // Advertising depends only on whether a password exists, not on its value, so no restart
    // happens here.
    EXPECT_EQ(radio->advertisingStarts, starts + 1) << "one password to another leaves advertising alone";

    // A password of only whitespace trims to nothing and counts as none, which removes the marker
    // and restarts advertising once more.
    server->configureControl(std::string(" \t\r\n"));
    run();
    EXPECT_EQ(radio->advertising->serviceUuids, std::vector<std::string>{ble::serviceUuid});
    EXPECT_EQ(radio->advertisingStarts, starts + 2);

    server->configureControl(std::nullopt);
    run();
    EXPECT_EQ(radio->advertisingStarts, starts + 2) << "none to none changes nothing";
}

TEST_F(BleServer, PasswordSetBeforeStartIsAdvertisedAtOnce) {
    server->configureControl(std::string("pw"));
    startUp();
    EXPECT_EQ(radio->advertising->serviceUuids, (std::vector<std::string>{ble::serviceUuid, "7B3C"}));
    // A single advertising start: the password never forced a second restart.
    EXPECT_EQ(radio->advertisingStarts, 1);
}

// With no password every path passes, even one that is not a URL. With a password, some `k` query
// value must equal it exactly after percent-decoding. Case matters, any of several `k` values may
// match, and a missing or empty value, an uppercase K, a fragment, a space in the path or a bad
// escape all fail.
TEST(BleAuthorization, ByTheQueryK) {
    const std::optional<std::string> pw = "Secret";
    const struct {
        const char* path;
        std::optional<std::string> password;
        bool allowed;
    } cases[] = {
        {"/api/clip/next", std::nullopt, true},
        {"not even a url", std::nullopt, true},
        {"/api/clip/next", pw, false},
        {"/api/clip/next?k=Secret", pw, true},
        {"/api/volume/step?by=2&k=Secret", pw, true},
        {"/api/clip/next?x=1&k=wrong&k=Secret", pw, true},
        {"/api/clip/next?k=secret", pw, false},
        {"/api/clip/next?k=SECRET", pw, false},
        {"/api/clip/next?k=Sec%72et", pw, true},
        {"/api/clip/next?k", pw, false},
        {"/api/clip/next?k=", pw, false},
        {"/api/clip/next?K=Secret", pw, false},
        {"/api/clip/next?", pw, false},
        {"/api/clip next?k=Secret", pw, false},
        {"/api/clip/next?k=Secret%zz", pw, false},
        {"/api/clip/next#k=Secret", pw, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(BLEControlServer::authorized(c.path, c.password), c.allowed);
    }
}

// Dereferences the parse result, so it is only for paths known to parse.
ControlCommand commandOf(const std::string& path) { return *ControlCommand::parse(path); }

// A write holding three requests. Each is handled in order, only the first request gets an ATT
// answer, and a failed command or unknown route only reaches the log. The `t` query is not part of
// the parsed command.
TEST_F(BleServer, WritesRunCommandsAndAnswerTheFirstRequest) {
    std::vector<ControlCommand> performed;
    server->perform = [&](ControlCommand command, std::function<void(ControlResult)> done) {
        performed.push_back(command);
        done(std::holds_alternative<control::TriggerId>(command.value) ? ControlResult::notFound("no clip with id x")
                                                                       : ControlResult::ok());
    };
    startUp();

    auto ids = radio->write({"/api/clip/next", "/api/trigger/id/x?t=1", "/api/nope"}, ble::commandCharUuid);
    run();
    EXPECT_EQ(performed, (std::vector<ControlCommand>{commandOf("/api/clip/next"), commandOf("/api/trigger/id/x")}));
    ASSERT_EQ(radio->responses.size(), 1u);
    EXPECT_EQ(radio->responses[0], std::make_pair(ids[0], bt::AttResult::success));
    EXPECT_TRUE(log.contains(R"(command /api/trigger/id/x -> notFound("no clip with id x"))"));
    EXPECT_TRUE(log.contains("unknown route /api/nope"));

    // Second request not UTF-8: the first is handled, the error goes to the first request.
    performed.clear();
    // Invalid UTF-8 in the second value stops the write there: the first command runs, the third
    // never does, and the first id gets unlikelyError, value 0x0E.
    ids = radio->write({"/api/transport/play", std::string("/api/\xC3\x28"), "/api/clip/prev"}, ble::commandCharUuid);
    run();
    EXPECT_EQ(performed, std::vector<ControlCommand>{commandOf("/api/transport/play")});
    ASSERT_EQ(radio->responses.size(), 2u);
    EXPECT_EQ(radio->responses[1], std::make_pair(ids[0], bt::AttResult::unlikelyError));
    EXPECT_EQ(uint8_t(radio->responses[1].second), 0x0E);

    performed.clear();
    // A request with no value is refused with an error and runs nothing.
    ids = radio->write({std::nullopt}, ble::commandCharUuid);
    run();
    EXPECT_TRUE(performed.empty());
    EXPECT_EQ(radio->responses.back(), std::make_pair(ids[0], bt::AttResult::unlikelyError));

    // An empty write produces no response, so the response count stays at three.
    radio->write({}, ble::commandCharUuid);
    run();
    EXPECT_EQ(radio->responses.size(), 3u) << "an empty write is ignored";
}

// With no perform hook the command is logged as badRequest, yet the write is still answered with
// success. The logged route omits the query.
TEST_F(BleServer, WithoutAHookACommandIsLoggedAsNotWired) {
    startUp();
    radio->write({"/api/clip/next?x=1"}, ble::commandCharUuid);
    run();
    EXPECT_TRUE(log.contains(R"(command /api/clip/next -> badRequest("control not wired"))"));
    EXPECT_EQ(radio->responses.back().second, bt::AttResult::success);
}

TEST_F(BleServer, WrongPasswordIsRejectedOnTheStateCharacteristicAndNotRun) {
    startWithPassword();
    // With the link refusing everything, rejections pile up in the outbox, and the test checks
    // that the two bad writes leave only one waiting.
    radio->acceptBeforeRefusing = 0;  // the link is busy while both are refused
    // The first has no password, the second the wrong case, and both must be rejected.
    radio->write({"/api/clip/next", "/api/clip/next?k=PW"}, ble::commandCharUuid);
    run();
    radio->linkReady();
    run();
    EXPECT_EQ(performed, 0);
    EXPECT_TRUE(log.contains("command rejected — control password required"));
    const auto messages = messagesOn(ble::stateCharUuid);
    ASSERT_EQ(messages.size(), 1u) << "at most one rejection waits in the queue";
    EXPECT_EQ(messages[0].text(), ble::unauthorizedMessage);
    // The rejection goes out on the state characteristic, uncompressed.
    EXPECT_FALSE(messages[0].compressed);

    radio->write({"/api/clip/next?k=pw"}, ble::commandCharUuid);
    run();
    EXPECT_EQ(performed, 1);
}

// Anyone in radio range guessing: the HTTP server's gate. After the free wrong passwords each answered one
// pauses that central; a wrong one in the pause is dropped unanswered and not run, while the right
// password from the same central runs at once and another central is answered as before.
TEST_F(BleServer, AGuessingCentralIsPausedTheRightPasswordNever) {
    startWithPassword();
    auto rejections = [&] {
        int n = 0;
        for (const auto& m : messagesOn(ble::stateCharUuid)) n += m.text() == ble::unauthorizedMessage ? 1 : 0;
        radio->sent.clear();
        return n;
    };
    auto guess = [&](const std::string& central) {
        radio->write({"/api/clip/next?k=guess"}, ble::commandCharUuid, central);
        run();
    };
    // freeWrongPasswords + 1 guesses are all answered; the last one starts the pause for this
    // central.
    for (int i = 0; i <= PasswordGate::freeWrongPasswords; ++i) guess("guesser");
    EXPECT_EQ(rejections(), PasswordGate::freeWrongPasswords + 1);
    guess("guesser");  // in the 0.5 s pause
    EXPECT_EQ(rejections(), 0) << "a guess in the pause is not answered";
    // The correct password runs even inside the pause, so a legitimate user is never locked out.
    radio->write({"/api/clip/next?k=pw"}, ble::commandCharUuid, "guesser");
    run();
    EXPECT_EQ(performed, 1);
    // The pause belongs to "guesser" only, so "phone" is still answered.
    guess("phone");
    EXPECT_EQ(rejections(), 1);
    // Advancing the manual clock 0.5 s ends the pause; the right-password command is still the
    // only one run.
    clock.advance(0.5);
    guess("guesser");
    EXPECT_EQ(rejections(), 1) << "answered again once the pause is over";
    EXPECT_EQ(performed, 1);
}

// A phone may send an accent as a letter and a combining mark: the password is compared as the HTTP server
// compares it, composed.
TEST_F(BleServer, APasswordWithAnAccentIsTheSameComposedOrDecomposed) {
    std::vector<ControlCommand> performed;
    server->perform = [&](ControlCommand command, std::function<void(ControlResult)> done) {
        performed.push_back(command);
        done(ControlResult::ok());
    };
    // The password is stored with the precomposed é.
    server->configureControl(std::string("Caf\u00E9"));
    startUp();
    // Sends "e" followed by the UTF-8 combining acute accent, percent-encoded; after composition
    // it matches.
    radio->write({"/api/clip/next?k=Cafe%CC%81"}, ble::commandCharUuid);
    run();
    radio->write({"/api/clip/prev?k=Caf%C3%A9"}, ble::commandCharUuid);
    run();
    // Without the accent the password differs, so this command is not run.
    radio->write({"/api/transport/play?k=Cafe"}, ble::commandCharUuid);
    run();
    EXPECT_EQ(performed, (std::vector<ControlCommand>{commandOf("/api/clip/next"), commandOf("/api/clip/prev")}));
    EXPECT_TRUE(PasswordGate::secretsMatch("Cafe\u0301", "Caf\u00E9")) << "the HTTP server's comparison agrees";
}

TEST_F(BleServer, NewSubscriberGetsTheSnapshotOnlyWithoutAPassword) {
    // A snapshot pushed before start is kept and sent to the first subscriber.
    server->push(kSnapshot);
    startUp();
    radio->subscribe("phone", ble::stateCharUuid);
    run();
    auto messages = messagesOn(ble::stateCharUuid);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].text(), wireText(kSnapshot));
    EXPECT_EQ(clientCounts.back(), 1);

    radio->sent.clear();
    server->configureControl(std::string("pw"));
    radio->subscribe("tablet", ble::stateCharUuid);
    run();
    // With a password the snapshot waits for an authorized /api/state, yet the tablet still counts
    // as a client, so the count goes to 2.
    EXPECT_TRUE(radio->sent.empty()) << "with a password a new subscriber waits for /api/state";
    EXPECT_EQ(clientCounts.back(), 2);

    radio->write({"/api/state?k=pw"}, ble::commandCharUuid);
    run();
    messages = messagesOn(ble::stateCharUuid);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].text(), wireText(kSnapshot));

    // Pushed snapshots reach every subscriber, password or not: the links cannot be told apart.
    radio->sent.clear();
    // A pushed snapshot goes out once on the characteristic, not once per central.
    server->push(snapshotOf(3, 2));
    run();
    EXPECT_EQ(messagesOn(ble::stateCharUuid).size(), 1u);

    radio->unsubscribe("phone", ble::stateCharUuid);
    run();
    EXPECT_EQ(clientCounts.back(), 1);
}

TEST_F(BleServer, SnapshotsAreCompressedWhenThatHelps) {
    startUp();
    // A maximum length of 20 forces every message into many small chunks.
    radio->subscribe("phone", ble::stateCharUuid, 20);
    const ControlSnapshot big = snapshotOf(100), empty = snapshotOf(0);
    server->push(big);
    run();
    server->push(empty);
    run();
    const auto messages = messagesOn(ble::stateCharUuid);
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_TRUE(messages[0].compressed);
    EXPECT_EQ(messages[0].text(), wireText(big));
    const std::string emptyText = wireText(empty);
    // Whether the empty snapshot is compressed is not fixed here; the test only requires the
    // server to agree with BLEFrame::compress.
    EXPECT_EQ(messages[1].compressed, BLEFrame::compress(BLEBytes(emptyText.begin(), emptyText.end())).has_value());
    EXPECT_EQ(messages[1].text(), emptyText);
    // Sequence numbers count messages on the characteristic, so the two snapshots are 0 and 1.
    EXPECT_EQ(messages[0].seq, 0);
    EXPECT_EQ(messages[1].seq, 1);
    for (const auto& chunk : radio->sentOn(ble::stateCharUuid)) EXPECT_LE(chunk.size(), 20u);
}

TEST_F(BleServer, ALaterSnapshotReplacesOneNotStartedAndTakesItsOwnNumber) {
    startUp();
    radio->subscribe("phone", ble::stateCharUuid, 20);
    radio->subscribe("phone", ble::thumbCharUuid, 20);
    run();
    // A long thumbnail record is being sent: the link takes its first chunk and then refuses.
    radio->acceptBeforeRefusing = 1;
    // No index entry matches, so the record is a length byte plus the 200-byte id, 201 bytes, and
    // no JPEG.
    radio->write({"/api/thumb/" + std::string(200, 'x')}, ble::commandCharUuid);
    run();
    server->push(snapshotOf(2, 1));
    server->push(snapshotOf(2, 2));
    run();
    // The outbox holds the unfinished thumbnail and one snapshot: the second push replaced the
    // first, which had not started.
    EXPECT_EQ(server->outboxSize(), 2u);
    radio->linkReady();
    run();
    const auto thumbs = messagesOn(ble::thumbCharUuid);
    ASSERT_EQ(thumbs.size(), 1u);
    EXPECT_EQ(thumbs[0].payload.size(), 201u);
    const auto states = messagesOn(ble::stateCharUuid);
    ASSERT_EQ(states.size(), 1u);
    EXPECT_EQ(states[0].text(), wireText(snapshotOf(2, 2)));
    // The replaced snapshot had taken number 0, so the one sent carries 1.
    EXPECT_EQ(states[0].seq, 1) << "the number of the replaced snapshot is never sent";
    // Whole messages in queue order: every thumbnail chunk before the first state chunk.
    ASSERT_GE(radio->sent.size(), 2u);
    EXPECT_EQ(radio->sent.back().first, ble::stateCharUuid);
    EXPECT_EQ(radio->sent.front().first, ble::thumbCharUuid);
}

TEST_F(BleServer, ARefusedChunkIsResentWhenTheLinkIsReady) {
    startUp();
    radio->subscribe("phone", ble::thumbCharUuid, 20);
    run();
    // One length byte plus 95 id bytes makes 96, which goes out as six chunks at a maximum length
    // of 20.
    const std::string id(95, 'q');  // a record of 96 bytes: six chunks, never compressed
    radio->acceptBeforeRefusing = 2;
    radio->write({"/api/thumb/" + id}, ble::commandCharUuid);
    run();
    EXPECT_EQ(radio->sent.size(), 2u);
    // Accepts one chunk and refuses the next, so that refused chunk must be resent later, not
    // skipped.
    radio->linkReady(1);
    run();
    EXPECT_EQ(radio->sent.size(), 3u);
    radio->linkReady();
    run();
    // The final three chunks follow, six in all, matching the count stated for the record.
    EXPECT_EQ(radio->sent.size(), 6u);
    const auto messages = messagesOn(ble::thumbCharUuid);
    ASSERT_EQ(messages.size(), 1u) << "no chunk lost or repeated";
    EXPECT_EQ(messages[0].payload.size(), 96u);
    EXPECT_EQ(std::string(messages[0].payload.begin() + 1, messages[0].payload.end()), id);
}

TEST_F(BleServer, ChunksFitTheSmallestSubscriber) {
    startUp();
    // The phone allows 182 bytes, but the watch limits every chunk to 20, since notifications go
    // to all subscribers.
    radio->subscribe("phone", ble::stateCharUuid, 182);
    radio->subscribe("watch", ble::stateCharUuid, 20);
    server->push(snapshotOf(20));
    run();
    const auto chunks = radio->sentOn(ble::stateCharUuid);
    ASSERT_FALSE(chunks.empty());
    for (const auto& c : chunks) EXPECT_LE(c.size(), 20u);
    EXPECT_EQ(messagesOn(ble::stateCharUuid).at(0).text(), wireText(snapshotOf(20)));
}

TEST_F(BleServer, TicksAtMostOncePerSecondOnTheMonotonicClockAndOnlyToSubscribers) {
    startUp();
    const ControlTransportMessage tick = tickAt(1);
    server->pushTransport(tick);
    run();
    // No subscriber, so nothing is sent and no pacing window opens.
    EXPECT_TRUE(radio->sent.empty()) << "nobody listens";

    radio->subscribe("phone", ble::stateCharUuid);
    run();
    // Ten pushes 0.09 s apart span 0.9 s; only the first is sent, the rest fall inside its
    // one-second window.
    for (int i = 0; i < 10; ++i) {
        server->pushTransport(tick);
        run();
        clock.advance(0.09);
    }
    EXPECT_EQ(messagesOn(ble::stateCharUuid).size(), 1u) << "the silent first push used no window";

    // A second later on the monotonic clock, while the wall clock was stepped back an hour.
    clock.advance(0.2);
    clock.setWallMs(clock.wallMs() - 3600e3);
    server->pushTransport(tick);
    run();
    auto messages = messagesOn(ble::stateCharUuid);
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[1].text(), wireText(tick));
    EXPECT_FALSE(messages[1].compressed);

    // 0.999 s after the last send is still inside the window, so nothing more is sent.
    clock.advance(0.999);
    server->pushTransport(tick);
    run();
    EXPECT_EQ(messagesOn(ble::stateCharUuid).size(), 2u);
}

TEST_F(BleServer, ATickDroppedBehindAQueuedOneStillUsesItsWindow) {
    startUp();
    radio->subscribe("phone", ble::stateCharUuid, 20);
    run();
    radio->acceptBeforeRefusing = 0;  // the link is busy: the first tick stays queued
    server->pushTransport(tickAt(1));
    run();
    clock.advance(1.5);
    // Dropped because a tick is still queued, but it opens a new window at 1.5 s.
    server->pushTransport(tickAt(2));  // dropped behind the queued one
    run();
    radio->linkReady();
    run();
    ASSERT_EQ(messagesOn(ble::stateCharUuid).size(), 1u);
    clock.advance(0.5);
    // Only 0.5 s after the dropped tick's window opened, so this one is suppressed too, and only
    // tick 1 ever arrives.
    server->pushTransport(tickAt(3));  // inside the window the dropped one opened
    run();
    const auto messages = messagesOn(ble::stateCharUuid);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].text(), wireText(tickAt(1)));
}

TEST_F(BleServer, AThumbnailWithNobodyOnItsCharacteristicIsDiscarded) {
    startUp();
    radio->subscribe("phone", ble::stateCharUuid);
    radio->write({"/api/thumb/abc"}, ble::commandCharUuid);
    run();
    // Only the state characteristic has a subscriber, so the thumbnail record is neither sent nor
    // queued.
    EXPECT_TRUE(radio->sent.empty());
    EXPECT_EQ(server->outboxSize(), 0u);
}

TEST_F(BleServer, PowerLossDropsListenersAndTheServiceComesBackByItself) {
    startUp();
    radio->subscribe("phone", ble::stateCharUuid);
    run();
    ASSERT_EQ(clientCounts.back(), 1);
    // The link refuses, so the snapshot stays in the outbox until the power drops.
    radio->acceptBeforeRefusing = 0;
    server->push(kSnapshot);
    run();
    radio->setPower(bt::BluetoothState::poweredOff);
    run();
    EXPECT_EQ(clientCounts.back(), 0);
    // Losing power empties both the subscriber list and the outbox.
    EXPECT_EQ(server->outboxSize(), 0u);
    EXPECT_EQ(states.back(), bt::BluetoothState::poweredOff);

    // Mimics the stack forgetting everything with the power, so the restored service and
    // advertising must come from the server on its own, without start().
    radio->services.clear();  // the stack forgot the service with the power
    radio->advertising.reset();
    radio->acceptBeforeRefusing = -1;
    radio->setPower(bt::BluetoothState::poweredOn);
    run();
    EXPECT_EQ(radio->services.size(), 1u);
    EXPECT_TRUE(radio->advertising);
    EXPECT_EQ(states.back(), bt::BluetoothState::poweredOn);
    EXPECT_TRUE(radio->sent.empty()) << "the queued snapshot went with the listeners";
}

TEST_F(BleServer, StopTakesTheServiceDownAndStartBringsItBackWithTheSameRadio) {
    startUp();
    radio->subscribe("phone", ble::stateCharUuid);
    run();
    // stop() clears services, advertising and subscribers, and pushes afterwards reach nothing.
    server->stop();
    run();
    EXPECT_TRUE(radio->services.empty());
    EXPECT_FALSE(radio->advertising);
    EXPECT_EQ(clientCounts.back(), 0);
    server->push(kSnapshot);
    run();
    EXPECT_TRUE(radio->sent.empty());
    server->start();
    run();
    EXPECT_EQ(radio->services.size(), 1u);
    EXPECT_TRUE(radio->advertising);
    // start() after stop() reuses the first peripheral instead of asking the factory again.
    EXPECT_EQ(radio->peripheralsMade, 1);
}

// A JPEG of w by h pixels, left half red and right half blue.
std::string jpegOf(int w, int h) {
    // Zero-filled, so green is always 0; each pixel then takes full red or full blue.
    std::vector<uint8_t> rgb(size_t(w) * size_t(h) * 3);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            uint8_t* p = &rgb[(size_t(y) * size_t(w) + size_t(x)) * 3];
            // Left of w / 2 is red; for w = 400, columns 0 to 199.
            p[0] = x < w / 2 ? 255 : 0;
            p[2] = x < w / 2 ? 0 : 255;
        }
    tjhandle tj = tjInitCompress();
    unsigned char* out = nullptr;
    unsigned long size = 0;
    // A pitch of 0 means w * 3 bytes per row; 4:4:4 sampling at quality 95 keeps the colour edge
    // sharp.
    tjCompress2(tj, rgb.data(), w, 0, h, TJPF_RGB, &out, &size, TJSAMP_444, 95, 0);
    // The buffer turbojpeg allocated is copied into the string and then released with tjFree.
    std::string jpeg(reinterpret_cast<char*>(out), size);
    tjFree(out);
    tjDestroy(tj);
    return jpeg;
}

// A width of 0 marks a picture that could not be decoded.
struct Decoded {
    int width = 0, height = 0;
    std::vector<uint8_t> rgb;
    // Row-major RGB, three bytes per pixel.
    const uint8_t* at(int x, int y) const { return &rgb[(size_t(y) * size_t(width) + size_t(x)) * 3]; }
};

Decoded decodeJpeg(const BLEBytes& jpeg) {
    Decoded d;
    tjhandle tj = tjInitDecompress();
    int sub = 0, space = 0;
    // Reads the size from the header first so the buffer can be sized; if the header fails, width
    // stays 0.
    if (tjDecompressHeader3(tj, jpeg.data(), jpeg.size(), &d.width, &d.height, &sub, &space) == 0) {
        d.rgb.resize(size_t(d.width) * size_t(d.height) * 3);
        // A failed decompress also zeroes the width, so tests guard pixel reads with ASSERT_GT on
        // the width.
        if (tjDecompress2(tj, jpeg.data(), jpeg.size(), d.rgb.data(), d.width, 0, d.height, TJPF_RGB, 0) != 0) d.width = 0;
    }
    tjDestroy(tj);
    return d;
}

class BleThumbs : public BleServer {
protected:
    // Each thumbnail test starts with the server running and the phone subscribed to the thumbnail
    // characteristic.
    void SetUp() override {
        BleServer::SetUp();
        dir = test::tempDir("thumbs");
        startUp();
        radio->subscribe("phone", ble::thumbCharUuid);
        run();
    }
    // The record the phone gets for one request: its id and JPEG bytes.
    std::pair<std::string, BLEBytes> request(const std::string& path) {
        // Counts earlier records, so exactly one new record must appear for this request.
        const size_t before = messagesOn(ble::thumbCharUuid).size();
        radio->write({path}, ble::commandCharUuid);
        run();
        const auto messages = messagesOn(ble::thumbCharUuid);
        EXPECT_EQ(messages.size(), before + 1);
        if (messages.size() != before + 1) return {};
        const BLEBytes& p = messages.back().payload;
        // The record is one length byte, then that many id bytes, then the JPEG. at() throws if
        // the payload is empty.
        const size_t len = p.at(0);
        return {std::string(p.begin() + 1, p.begin() + 1 + long(len)), BLEBytes(p.begin() + 1 + long(len), p.end())};
    }
    std::filesystem::path dir;
};

TEST_F(BleThumbs, SmallUprightJpegCachedByTheWholeRequestText) {
    const auto wide = dir / "wide.jpg";
    const auto turned = dir / "turned.jpg";
    test::writeFile(wide, jpegOf(400, 200));
    // Stored on its side: EXIF 6 turns it a quarter clockwise, the red left half to the top.
    test::writeFile(turned, test::withExifOrientation(jpegOf(400, 200), 6));
    // Maps ids to file paths; the first id contains a space, requested percent-encoded.
    server->updateThumbIndex({{"clip 1", wide.string()}, {"clip2", turned.string()}});

    auto [id, jpeg] = request("/api/thumb/clip%201?t=5");
    EXPECT_EQ(id, "clip 1");
    Decoded d = decodeJpeg(jpeg);
    // 400 by 200 scaled to fit 128 keeps its 2:1 shape, giving 128 by 64.
    EXPECT_EQ(d.width, 128);
    EXPECT_EQ(d.height, 64);
    ASSERT_GT(d.width, 0);
    EXPECT_GT(d.at(10, 32)[0], 200);  // red on the left
    EXPECT_GT(d.at(118, 32)[2], 200);  // blue on the right

    auto [id2, jpeg2] = request("/api/thumb/clip2");
    EXPECT_EQ(id2, "clip2");
    d = decodeJpeg(jpeg2);
    // The orientation swaps the sides: 64 wide and 128 high.
    EXPECT_EQ(d.width, 64);
    EXPECT_EQ(d.height, 128);
    ASSERT_GT(d.width, 0);
    EXPECT_GT(d.at(32, 10)[0], 200);   // red on top
    EXPECT_GT(d.at(32, 118)[2], 200);  // blue below

    // The same text is served from the cache, even once the file is gone; another text is made afresh.
    std::filesystem::remove(wide);
    // Same request text, including ?t=5, so the cached JPEG comes back although the file is gone.
    EXPECT_EQ(request("/api/thumb/clip%201?t=5").second, jpeg);
    // A different query makes a different key, and with no file the record carries no JPEG.
    auto [id3, fresh] = request("/api/thumb/clip%201?t=6");
    EXPECT_EQ(id3, "clip 1");
    EXPECT_TRUE(fresh.empty()) << "no file: a record with the id and no JPEG";
}

TEST_F(BleThumbs, SmallPicturesAreNotEnlargedAndTheQualityIsLow) {
    const auto small = dir / "small.jpg";
    test::writeFile(small, jpegOf(40, 30));
    const auto big = dir / "big.jpg";
    test::writeFile(big, jpegOf(1024, 1024));
    server->updateThumbIndex({{"s", small.string()}, {"b", big.string()}});
    Decoded d = decodeJpeg(request("/api/thumb/s").second);
    // A 40 by 30 picture is already within the box and keeps its size.
    EXPECT_EQ(d.width, 40);
    EXPECT_EQ(d.height, 30);
    const BLEBytes square = request("/api/thumb/b").second;
    d = decodeJpeg(square);
    EXPECT_EQ(d.width, 128);
    EXPECT_EQ(d.height, 128);
    // Quality 0.4 of a two-colour picture stays far under what quality 0.95 of it would take.
    EXPECT_LT(square.size(), 2500u);
}

TEST_F(BleThumbs, CacheIsEmptiedOnTheMissAfter301Entries) {
    for (int i = 0; i < 301; ++i) {
        // Each text differs in its query, so each missing-file request is a separate cache entry.
        radio->write({"/api/thumb/none?i=" + std::to_string(i)}, ble::commandCharUuid);
        run();
    }
    EXPECT_EQ(server->thumbCacheSize(), 301u);
    // A repeated text is a hit and does not clear the cache.
    radio->write({"/api/thumb/none?i=0"}, ble::commandCharUuid);  // a hit leaves it as it is
    run();
    EXPECT_EQ(server->thumbCacheSize(), 301u);
    // The next new text finds 301 entries, so the cache is emptied before this miss is stored,
    // leaving 1.
    radio->write({"/api/thumb/none?i=301"}, ble::commandCharUuid);
    run();
    EXPECT_EQ(server->thumbCacheSize(), 1u);
}

TEST_F(BleThumbs, IdsOver255BytesSendNothing) {
    // An id of 256 bytes cannot be given in the single length byte, so nothing is sent.
    radio->write({"/api/thumb/" + std::string(256, 'x')}, ble::commandCharUuid);
    run();
    EXPECT_TRUE(radio->sentOn(ble::thumbCharUuid).empty());
    EXPECT_EQ(request("/api/thumb/" + std::string(255, 'x')).first.size(), 255u);
}

TEST_F(BleServer, SequenceNumbersCountPerCharacteristicAndWrapAt32) {
    startUp();
    radio->subscribe("phone", ble::stateCharUuid);
    radio->subscribe("phone", ble::thumbCharUuid);
    run();
    // 33 snapshots get numbers 0 to 31 and then 0 again, since the count wraps at 32.
    for (int i = 0; i < 33; ++i) {
        server->push(snapshotOf(1, i));
        run();
    }
    radio->write({"/api/thumb/a"}, ble::commandCharUuid);
    run();
    const auto states = messagesOn(ble::stateCharUuid);
    ASSERT_EQ(states.size(), 33u);
    EXPECT_EQ(states[31].seq, 31);
    EXPECT_EQ(states[32].seq, 0);
    // The thumbnail characteristic keeps its own count, so its first record is 0.
    EXPECT_EQ(messagesOn(ble::thumbCharUuid).at(0).seq, 0);
}

}  // namespace
}  // namespace ombry
