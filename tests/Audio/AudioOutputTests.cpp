// The monitor output's lock-free parts under contention: the clock pair the audio thread publishes, and
// sources coming and going while the output mixes. Meant to run under ThreadSanitizer too.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "AudioTestSupport.hpp"
#include "Platform/MainQueue.hpp"
#include "Platform/Media/AudioOutput.hpp"
#include "Platform/Media/SeqLockPair.hpp"

namespace ombry {
namespace {

using media::AudioOutput;
using media::AudioSource;
using media::SeqLockPair;
using test::eventually;

// Waiting readers and one that never waits (the audio thread's): none takes half a write, and the
// versions the latter takes only grow.
TEST(SeqLockPair, ReadersNeverSeeATornPair) {
    SeqLockPair pair(1, 2);
    constexpr int writes = 200000;
    std::atomic<bool> stop{false};
    std::atomic<int> torn{0}, backwards{0};
    std::vector<std::thread> readers;
    for (int r = 0; r < 3; ++r)
        readers.emplace_back([&] {
            double last = 0;
            while (!stop.load()) {
                const auto [a, b] = pair.load();
                if (b != 2 * a) torn.fetch_add(1);
                if (a < last) backwards.fetch_add(1);
                last = a;
            }
        });
    // It runs until it has taken the last write.
    double lastTaken = 0;
    readers.emplace_back([&] {
        uint64_t seen = 0;
        for (;;) {
            const bool stopping = stop.load();
            if (pair.version() != seen)
                if (const auto set = pair.tryLoad()) {
                    if (set->second != 2 * set->first || set->version % 2 != 0) torn.fetch_add(1);
                    if (set->version <= seen) backwards.fetch_add(1);
                    seen = set->version;
                    lastTaken = set->first;
                }
            if (stopping && pair.version() == seen) break;
        }
    });
    std::thread writer([&] {
        for (int i = 1; i <= writes; ++i) pair.store(i, 2.0 * i);
    });
    writer.join();
    stop.store(true);
    for (auto& t : readers) t.join();
    EXPECT_EQ(torn.load(), 0);
    EXPECT_EQ(backwards.load(), 0);
    EXPECT_EQ(lastTaken, double(writes));
    EXPECT_EQ(pair.load(), std::make_pair(double(writes), 2.0 * writes));
}

// A source that notices being rendered after its removal returned. Its frame count is a plain field:
// reading it after removal races with a render the output failed to wait for, which the race detector
// reports.
class ProbeSource final : public AudioSource {
public:
    void renderAdd(float* out, int frames, double) override {
        if (retired.load()) lateRenders.fetch_add(1);
        framesSeen += frames;
        // As much work as a player's render, so removals land inside mixes.
        for (int i = 0; i < frames * AudioOutput::kChannels; ++i) out[i] += 1e-3f * float(i % 7);
        if (retired.load()) lateRenders.fetch_add(1);
        renders.fetch_add(1);
    }
    std::atomic<bool> retired{false};
    std::atomic<int> renders{0};
    int64_t framesSeen = 0;
    static inline std::atomic<int> lateRenders{0};
};

TEST(AudioOutputSources, AddAndRemoveWhileMixing) {
    ManualQueue q;  // its clock paces the null output, moved by the mixing thread
    ScopedMainQueue scope(q);
    auto output = AudioOutput::createNull(/*paced=*/false);
    std::atomic<bool> stop{false};
    std::atomic<int64_t> mixes{0};
    std::thread mixer([&] {
        while (!stop.load()) {
            q.clock().advance(0.01);  // one 480-frame block due
            output->pump();
            mixes.fetch_add(1);
        }
    });

    constexpr int perThread = 400;
    std::vector<std::vector<std::unique_ptr<ProbeSource>>> kept(3);
    std::atomic<int> unrendered{0};
    std::vector<std::thread> churn;
    for (int c = 0; c < 3; ++c)
        churn.emplace_back([&, c] {
            for (int i = 0; i < perThread; ++i) {
                auto source = std::make_unique<ProbeSource>();
                ASSERT_TRUE(output->addSource(source.get()));
                // Half are removed at once, in the middle of whatever mix is running; half once they
                // have been mixed.
                if (i % 2 && !eventually([&] { return source->renders.load() > 0; })) unrendered.fetch_add(1);
                output->removeSource(source.get());
                source->retired.store(true);
                EXPECT_GE(source->framesSeen, 0);  // the plain read the race detector checks
                kept[size_t(c)].push_back(std::move(source));
            }
        });
    for (auto& t : churn) t.join();
    // Removed sources stay removed while mixing goes on.
    const int64_t before = mixes.load();
    ASSERT_TRUE(eventually([&] { return mixes.load() > before + 20; }));
    stop.store(true);
    mixer.join();

    EXPECT_EQ(unrendered.load(), 0);
    EXPECT_EQ(ProbeSource::lateRenders.load(), 0);
    int64_t rendered = 0;
    for (auto& list : kept)
        for (auto& s : list) rendered += s->renders.load();
    EXPECT_GE(rendered, 3 * perThread / 2);
}

}  // namespace
}  // namespace ombry

namespace ombry {
namespace {

// The sound queued at the server: small behind a real-time feeding thread, larger behind one at normal
// priority; every underrun is counted and doubles it, up to 1 s.
TEST(OutputBuffer, StartsByPriorityAndGrowsWithEveryUnderrunUpToOneSecond) {
    struct Case {
        bool realtime;
        std::vector<double> targets;  // at the start, then after each underrun
    } cases[] = {
        {true, {0.04, 0.08, 0.16, 0.32, 0.64, 1.0, 1.0}},
        {false, {0.2, 0.4, 0.8, 1.0, 1.0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.realtime ? "real-time" : "normal priority");
        media::OutputBuffer buffer(c.realtime);
        EXPECT_DOUBLE_EQ(buffer.target(), c.targets[0]);
        for (size_t i = 1; i < c.targets.size(); ++i) {
            EXPECT_EQ(buffer.underrun(double(i)), c.targets[i] > c.targets[i - 1]);
            EXPECT_DOUBLE_EQ(buffer.target(), c.targets[i]);
            EXPECT_EQ(buffer.underruns(), i);
        }
    }
}

// Fed every 10 ms of the virtual clock: underruns grow the buffer; once the feeding thread keeps up, each
// minute without an underrun halves it, back down to its floor and no further. An underrun during the calm
// starts the minute again.
TEST(OutputBuffer, ComesBackDownToItsFloorOnceTheFeedingThreadKeepsUp) {
    for (const bool realtime : {true, false}) {
        SCOPED_TRACE(realtime ? "real-time" : "normal priority");
        media::OutputBuffer buffer(realtime);
        const double floor = buffer.target();
        EXPECT_DOUBLE_EQ(buffer.floor(), floor);
        double now = 1000;
        // Fed for `seconds`; the targets it shrank to, with when.
        auto feed = [&](double seconds) {
            std::vector<std::pair<double, double>> shrank;
            for (const double end = now + seconds; now < end; now += 0.01)
                if (buffer.fed(now)) shrank.emplace_back(now, buffer.target());
            return shrank;
        };
        EXPECT_TRUE(feed(120).empty()) << "a buffer at its floor shrank";
        for (int i = 0; i < 8; ++i) {
            buffer.underrun(now);
            feed(0.5);
        }
        ASSERT_DOUBLE_EQ(buffer.target(), media::OutputBuffer::kMost);
        const double calmFrom = now - 0.5;
        EXPECT_TRUE(feed(59).empty()) << "shrank within a minute of an underrun";
        // An underrun 59 s into the calm: its minute starts again.
        buffer.underrun(now);
        const double restarted = now;
        const auto steps = feed(600);
        ASSERT_FALSE(steps.empty());
        EXPECT_NEAR(steps.front().first - restarted, 60, 0.02) << "calm since " << calmFrom;
        for (size_t k = 1; k < steps.size(); ++k) {
            EXPECT_NEAR(steps[k].first - steps[k - 1].first, 60, 0.02);
            EXPECT_LT(steps[k].second, steps[k - 1].second);
        }
        EXPECT_DOUBLE_EQ(buffer.target(), floor) << "not back at its floor after ten calm minutes";
        EXPECT_LE(steps.back().first - restarted, 6 * 60 + 0.02);
        EXPECT_EQ(buffer.underruns(), 9u);
    }
}

}  // namespace
}  // namespace ombry
