// Who gives way on a full server, as a table of devices' places: seniority counted place by place, places
// remembered through a moment without connections, a device's last place never taken; the places that fit
// the process's descriptors; and a command's reply raced by its start and its withdrawal on two threads.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "Engine/Control/ControlCommand.hpp"
#include "Engine/Servers/ConnectionPolicy.hpp"

namespace ombry {
namespace {

// A device that took its places at `times` (seconds, in order) and holds them all.
DevicePlaces holding(const std::vector<double>& times) {
    DevicePlaces places;
    for (double t : times) places.take(t);
    return places;
}

std::vector<double> times(std::size_t n, double at) { return std::vector<double>(n, at); }

std::vector<double> operator+(std::vector<double> a, const std::vector<double>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Whether a device holding `other`'s places gives one up to the newcomer of a device now holding `mine`'s
// (its newcomer's place last), at `now`.
struct Case {
    const char* name;
    std::vector<double> other, mine;
    double now;
    bool givesWay;
};

TEST(ConnectionPolicy, WhoGivesWayIsCountedPlaceByPlace) {
    const std::vector<Case> cases{
        // Devices that came together: fairness alone.
        {"as many as the newcomer's device after giving one", times(3, 0), times(2, 0), 5, true},
        {"fewer than the newcomer's device after giving one", times(3, 0), times(3, 0), 5, false},
        // A device's last place is never taken, not by a device senior in every place.
        {"the newest device's only connection, to a senior device opening one more", {30}, times(5, 0), 30, false},
        {"the newest device's only connection, to a senior device back to its third place", {30}, times(3, 0), 30,
         false},
        {"the only connection, to a device holding one", {30}, {0, 30}, 30, false},
        // The show there before an attack: its display (page, two clips, the next take) keeps its places.
        {"an attacker holding 3 to the display's take", times(3, 11), times(3, 0) + std::vector<double>{25}, 25, true},
        {"an attacker holding 2 to the display's take", times(2, 11), times(3, 0) + std::vector<double>{25}, 25, true},
        {"the display to an attacker's fourth", times(4, 0), times(3, 11) + std::vector<double>{25}, 25, false},
        // An early quiet page is senior alone: the flood its device opens later is not.
        {"an early page's device grown to 4 after the display came, to its take", std::vector<double>{0} + times(3, 23),
         times(4, 12) + std::vector<double>{30}, 30, true},
        {"the display to that device's reconnected fourth", times(4, 12), std::vector<double>{0} + times(3, 23), 30,
         false},
        // An attack there 10 s before a device counts against it (the line the guide states).
        {"an attacker there first holding 4, to a new page", times(4, 0), {20}, 20, false},
        {"an attacker there first holding 5, to a new page", times(5, 0), {20}, 20, true},
        {"an attacker there first holding 6, to a new display's first clip", times(6, 0), {20, 20}, 20, true},
        {"an attacker there first holding 6, to a new display's second clip", times(6, 0), times(3, 20), 20, false},
        // Places the newcomer's device never held count as taken now: an old attacker's sixth is senior.
        {"an attacker holding 6 since 12 s to the returning display's take", times(6, 11),
         times(3, 0) + std::vector<double>{23}, 23, true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(givesWayTo(holding(c.other), holding(c.mine), c.now), c.givesWay) << c.name;
    }
}

TEST(ConnectionPolicy, PlacesAreRememberedThroughAMomentWithoutConnectionsForMinutes) {
    DevicePlaces display = holding(times(4, 0));
    for (int i = 0; i < 4; ++i) display.release(50);  // a reload, a blip
    display.forget(50.3);
    EXPECT_EQ(display.held(), 0u);
    EXPECT_FALSE(display.empty());
    display.take(50.3);
    display.take(50.4);
    EXPECT_EQ(display.at(0, 60), 0) << "back within the memory: its places from when it first came";
    EXPECT_EQ(display.at(1, 60), 0);
    EXPECT_EQ(display.at(3, 60), 0) << "the places it holds again later are remembered too";
    // Against an attack that began 11 s after it came and has run 12 s.
    const DevicePlaces attacker = holding(times(6, 11));
    display.take(60);
    display.take(62);
    EXPECT_TRUE(givesWayTo(attacker, display, 62));

    // Let go longer than the memory: its places are forgotten from the top, the ones it holds stay.
    display.release(70);
    display.release(70);
    display.release(70);
    display.forget(70 + placeMemorySeconds - 1);
    EXPECT_EQ(display.at(3, 200), 0);
    display.forget(70 + placeMemorySeconds + 1);
    EXPECT_EQ(display.held(), 1u);
    EXPECT_EQ(display.at(0, 200), 0);
    EXPECT_EQ(display.at(1, 200), 200) << "forgotten";
    display.release(200);
    display.take(200 + placeMemorySeconds + 1);
    EXPECT_EQ(display.at(0, 500), 200 + placeMemorySeconds + 1) << "a place taken again after the memory is new";
    // Taken again after the memory without forget() first: a new place, and none remembered above it.
    DevicePlaces phone = holding({0, 1});
    phone.release(5);
    phone.release(5);
    phone.take(5 + placeMemorySeconds + 1);
    EXPECT_EQ(phone.at(0, 999), 5 + placeMemorySeconds + 1);
    EXPECT_EQ(phone.at(1, 999), 999);
}

TEST(ConnectionPolicy, ThePlacesFitTheDescriptorsTheProcessHas) {
    EXPECT_EQ(placesFor(1 << 20), (ServerPlaces{256, 256}));
    EXPECT_EQ(placesFor(filesKeptForTheApplication + 8 * 256), (ServerPlaces{256, 256}));
    EXPECT_EQ(placesFor(1024), (ServerPlaces{96, 96}));
    EXPECT_EQ(placesFor(1024).proven(), 64u);
    EXPECT_EQ(placesFor(100), (ServerPlaces{64, 64})) << "never fewer than room for newcomers beside the proven";
    // Both servers' places, two descriptors each, leave the application its own.
    for (const std::uint64_t files : {1024u, 1600u, 2048u, 4096u}) {
        const ServerPlaces places = placesFor(files);
        EXPECT_LE(2 * 2 * (places.network + places.loopback) + filesKeptForTheApplication, files) << files;
    }
}

// A command's start and its withdrawal, on two threads at once: exactly one of them wins each time (the
// command acts and its sender hears, or neither).
TEST(ControlReplyRace, StartAndWithdrawOnTwoThreadsNeverBothWin) {
    constexpr int rounds = 200000;
    std::vector<ControlReply> replies;
    replies.reserve(rounds);
    for (int i = 0; i < rounds; ++i) replies.push_back(ControlReply::withdrawable([](ControlResult) {}));
    std::vector<char> started(rounds), withdrawn(rounds);
    std::atomic<int> arrived{0};
    // Both threads meet before each round, so the two calls overlap as closely as the machine allows.
    auto meet = [&](int round) {
        arrived.fetch_add(1);
        while (arrived.load() < 2 * (round + 1)) std::this_thread::yield();
    };
    std::thread starter([&] {
        for (int i = 0; i < rounds; ++i) {
            meet(i);
            started[i] = replies[i].start();
        }
    });
    for (int i = 0; i < rounds; ++i) {
        meet(i);
        withdrawn[i] = replies[i].withdraw();
    }
    starter.join();
    int both = 0, neither = 0, starts = 0;
    for (int i = 0; i < rounds; ++i) {
        both += started[i] && withdrawn[i];
        neither += !started[i] && !withdrawn[i];
        starts += started[i];
    }
    EXPECT_EQ(both, 0) << "commands that acted while their sender was told nothing";
    EXPECT_EQ(neither, 0);
    // Each started reply stays started: withdrawing it later changes nothing.
    for (int i = 0; i < rounds; ++i) {
        if (started[i]) {
            ASSERT_FALSE(replies[i].withdraw());
        }
    }
    RecordProperty("starts", starts);
}

}  // namespace
}  // namespace ombry
