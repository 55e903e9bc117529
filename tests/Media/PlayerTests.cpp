#include <gtest/gtest.h>

#include <csignal>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <functional>
#include <map>
#include <pthread.h>
#include <string>
#include <condition_variable>
#include <mutex>
#include <numeric>
#include <set>
#include <thread>

#include <sys/syscall.h>
#include <unistd.h>

#include "MediaFixtures.hpp"
#include "Platform/Clock.hpp"
#include "Platform/Log.hpp"
#include "Platform/MainQueue.hpp"
#include "Platform/Media/FrameStore.hpp"
#include "Platform/Media/FFmpegSupport.hpp"
#include "Platform/Media/MediaAsset.hpp"
#include "Platform/Media/MediaPlayer.hpp"
#include "Platform/Media/MediaPlayerImpl.hpp"
#include "support/Processes.hpp"
#include "support/TestEnv.hpp"
#include "support/TimeScale.hpp"

extern "C" {
#include <libavutil/cpu.h>
#include <libswscale/swscale.h>
}

using namespace ombry;
using namespace ombry::media;

namespace {

constexpr double kFrame = 1.0 / 30;

using test::PlayerRig;

AssetInfo loadInfo(ManualQueue& q, const std::filesystem::path& path, std::optional<MediaFailure>* failure = nullptr) {
    auto asset = MediaAsset::open(path);
    std::optional<MediaAsset::LoadResult> result;
    asset->load(8.0, [&](const MediaAsset::LoadResult& r) { result = r; });
    EXPECT_TRUE(q.waitUntil([&] { return result.has_value(); }));
    if (failure && result) *failure = result->second;
    return result && result->first ? *result->first : AssetInfo{};
}

// A thread of this process held inside a signal handler cannot run on, as a thread woken but not yet
// scheduled on a loaded machine; whatever it holds stays held until it is let go.
std::atomic<bool> heldInHandler{false}, letGo{false};

void holdHere(int) {
    heldInHandler = true;
    while (!letGo.load()) {
        timespec step{0, 1000000};
        nanosleep(&step, nullptr);
    }
    heldInHandler = false;
}

std::string readLine(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return line;
}

bool asleep(pid_t tid) {
    return readLine("/proc/self/task/" + std::to_string(tid) + "/syscall").rfind(std::to_string(SYS_futex) + " ", 0) == 0;
}

// The first thread of that name: the ones it starts (a decoder's workers) inherit the name.
std::optional<pid_t> firstThreadNamed(const std::string& name) {
    std::optional<pid_t> found;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        if (readLine(task.path() / "comm") != name) continue;
        const auto tid = pid_t(std::stol(task.path().filename().string()));
        if (!found || tid < *found) found = tid;
    }
    return found;
}

}  // namespace

TEST(MediaAsset, ReportsDurationAndPlayabilityOfCommonFormats) {
    ManualQueue q;
    ScopedMainQueue scope(q);
    struct Case {
        std::string name, args;
        bool video, audio;
        int rate;
    } cases[] = {
        {"av.mp4", "-f lavfi -i testsrc=s=64x48:r=30:d=2 -f lavfi -i sine=f=440:r=48000:d=2 -c:v libx264 -pix_fmt yuv420p -c:a aac -shortest", true, true, 48000},
        {"pcm24.wav", "-f lavfi -i sine=f=440:r=44100:d=2 -c:a pcm_s24le", false, true, 44100},
        {"tone.mp3", "-f lavfi -i sine=f=440:r=44100:d=2 -c:a libmp3lame", false, true, 44100},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto path = test::mediaFixture(c.name, c.args);
        ASSERT_FALSE(path.empty());
        const AssetInfo info = loadInfo(q, path);
        EXPECT_TRUE(info.playable);
        EXPECT_NEAR(info.duration, 2.0, 0.1);
        EXPECT_EQ(info.hasVideo, c.video);
        EXPECT_EQ(info.hasAudio, c.audio);
        EXPECT_EQ(info.sampleRate, c.rate);
    }
}

TEST(MediaAsset, BadFilesFailCleanly) {
    ManualQueue q;
    ScopedMainQueue scope(q);
    const auto dir = test::tempDir("bad");
    std::string noise(20000, '\0');
    for (size_t i = 0; i < noise.size(); ++i) noise[i] = char((i * 7919u) >> 3);
    test::writeFile(dir / "noise.mp4", noise);
    // moov at the end: cut off, the file has no index.
    const auto whole = test::mediaFixture("whole.mp4", "-f lavfi -i testsrc=s=64x48:r=30:d=2 -c:v libx264 -pix_fmt yuv420p");
    ASSERT_FALSE(whole.empty());
    const std::string bytes = test::readFile(whole);
    test::writeFile(dir / "cut.mp4", bytes.substr(0, bytes.size() / 2));

    for (auto [path, code] : {std::pair{dir / "noise.mp4", MediaFailure::Code::format},
                              std::pair{dir / "cut.mp4", MediaFailure::Code::format},
                              std::pair{dir / "gone.mp4", MediaFailure::Code::missing}}) {
        SCOPED_TRACE(path.string());
        std::optional<MediaFailure> failure;
        const AssetInfo info = loadInfo(q, path, &failure);
        EXPECT_FALSE(info.playable);
        ASSERT_TRUE(failure.has_value());
        EXPECT_EQ(failure->code, code);
        EXPECT_FALSE(failure->message.empty());
    }
}

TEST(MediaAsset, TruncatedDataPlaysWhatIsThereAndEnds) {
    PlayerRig rig;
    const auto fast = test::mediaFixture("fast.mp4", "-f lavfi -i testsrc=s=64x48:r=30:d=2 -c:v libx264 -pix_fmt yuv420p -movflags +faststart");
    ASSERT_FALSE(fast.empty());
    const std::string bytes = test::readFile(fast);
    const auto cut = test::tempDir("cut") / "half.mp4";
    test::writeFile(cut, bytes.substr(0, bytes.size() / 2));
    auto p = rig.open(cut);
    ASSERT_EQ(p->readiness(), Readiness::ready);
    ASSERT_TRUE(rig.preroll(*p));
    int ends = 0;
    p->onEndOfItem = [&] { ++ends; };
    p->play();
    for (int i = 0; i < 80; ++i) {
        rig.q.advance(kFrame);
        p->latestFrame(appClock().monotonic());
    }
    EXPECT_EQ(ends, 1);
}

TEST(MediaAsset, CancelledLoadNeverAnswers) {
    ManualQueue q;
    ScopedMainQueue scope(q);
    auto asset = MediaAsset::open(test::countingClip());
    bool called = false, later = false;
    asset->load(8.0, [&](const MediaAsset::LoadResult&) { called = true; }).cancel();
    // A load asked for after the cancelled one answers no sooner than it would have.
    asset->load(8.0, [&](const MediaAsset::LoadResult&) { later = true; });
    ASSERT_TRUE(q.waitUntil([&] { return later; }));
    q.advance(10);
    EXPECT_FALSE(called);
}

TEST(MediaPlayer, ExactSeekLandsOnTheFrameOnShowAtThatTime) {
    PlayerRig rig;
    auto p = rig.open(test::countingClip());
    ASSERT_EQ(p->readiness(), Readiness::ready);
    EXPECT_NEAR(p->duration(), 2.0, 0.01);
    for (auto [t, n] : {std::pair{1.0, 30}, {0.51, 15}, {0.0, 0}, {1.99, 59}, {0.2, 6}, {1.7, 51}}) {
        SCOPED_TRACE(t);
        bool finished = false;
        p->seek(t, [&](bool f) { finished = f; });
        ASSERT_TRUE(rig.q.waitUntil([&] { return finished; }));
        EXPECT_EQ(rig.shown(*p), n);
        EXPECT_NEAR(p->currentTime(), t, 1e-9);
    }
}

TEST(MediaPlayer, ASupersededSeekCompletesUnfinished) {
    PlayerRig rig;
    auto p = rig.open(test::countingClip());
    std::vector<bool> results;
    p->seek(0.5, [&](bool f) { results.push_back(f); });
    p->seek(1.5, [&](bool f) { results.push_back(f); });
    ASSERT_TRUE(rig.q.waitUntil([&] { return results.size() == 2; }));
    EXPECT_EQ(results, (std::vector<bool>{false, true}));
    EXPECT_EQ(rig.shown(*p), 45);
}

TEST(MediaPlayer, ATornDownPlayersPictureMemoryGoesToTheNextButAFrameStillHeldKeepsItsOwn) {
    PlayerRig rig;
    FrameStore& store = FrameStore::shared();
    auto first = rig.open(test::countingClip());
    ASSERT_TRUE(rig.preroll(*first));
    first->play();
    rig.q.advance(5 * kFrame);
    ASSERT_TRUE(rig.frameIs(*first, 5));
    const auto held = first->latestFrame(appClock().monotonic());
    const std::vector<uint8_t> pixels = held->storage;
    const size_t before = store.heldBytes();
    first.reset();
    ASSERT_TRUE(MediaPlayer::awaitTeardowns(10));
    const size_t handed = store.heldBytes();
    EXPECT_GT(handed, before);
    // The next player decodes into that memory; the frame a consumer kept is not part of it.
    auto second = rig.open(test::countingClip());
    ASSERT_TRUE(rig.preroll(*second));
    second->play();
    for (int n = 0; n < 10; ++n) {
        ASSERT_TRUE(rig.frameIs(*second, n));
        rig.q.advance(kFrame);
    }
    EXPECT_LT(store.heldBytes(), handed);
    EXPECT_EQ(held->storage, pixels);
    EXPECT_EQ(test::frameNumber(*held), 5);
}

TEST(FrameStore, HandsOutTheSmallestBufferThatFitsAndHoldsNoMoreThanItsLimit) {
    FrameStore store;
    const size_t mib = size_t(1) << 20;
    for (size_t n : {20, 8, 12, 30}) store.give(std::vector<uint8_t>(n * mib));
    EXPECT_EQ(store.heldBytes(), 40 * mib);  // 30 MiB more would pass the limit
    EXPECT_EQ(store.take(9 * mib).size(), 12 * mib);
    EXPECT_TRUE(store.take(21 * mib).empty());
    EXPECT_EQ(store.heldBytes(), 28 * mib);
}

// Which streams hand over to a decoder with FFmpeg's thread count once their first picture is out: from
// 1080p60's rate of pixels up (59.94 included), and pictures from 1080p up that each stand alone.
TEST(MediaPlayer, StreamsFrom1080p60UpGetTheDecoderThreadsTheyNeed) {
    struct Case {
        AVCodecID codec;
        int width, height;
        AVRational rate;
        bool heavy;
    } cases[] = {
        {AV_CODEC_ID_H264, 1280, 720, {60, 1}, false},      {AV_CODEC_ID_H264, 1920, 1080, {30, 1}, false},
        {AV_CODEC_ID_H264, 1920, 1080, {60000, 1001}, true}, {AV_CODEC_ID_H264, 1920, 1080, {60, 1}, true},
        {AV_CODEC_ID_HEVC, 3840, 2160, {30, 1}, true},       {AV_CODEC_ID_PRORES, 1920, 1080, {25, 1}, true},
        {AV_CODEC_ID_PRORES, 1280, 720, {25, 1}, false},
    };
    for (const auto& c : cases) {
        AVFormatContext* fmt = avformat_alloc_context();
        AVStream* st = avformat_new_stream(fmt, nullptr);
        st->codecpar->codec_type = AVMEDIA_TYPE_VIDEO;
        st->codecpar->codec_id = c.codec;
        st->codecpar->width = c.width;
        st->codecpar->height = c.height;
        st->avg_frame_rate = c.rate;
        const int threads = ff::heavyPlaybackThreads(st);
        EXPECT_EQ(threads > 0, c.heavy && av_cpu_count() + 1 > ff::playbackThreads(st))
            << avcodec_get_name(c.codec) << " " << c.width << "x" << c.height << " at " << av_q2d(c.rate);
        avformat_free_context(fmt);
    }
}

// Also a 1080p ProRes clip (pictures that each stand alone, decoded on frame threads): it decodes its first
// picture on few threads, then hands over to a decoder with many, and converts on several threads; no
// picture may be lost or put out twice on the way.
TEST(MediaPlayer, PlaysEveryFrameInOrderOnTheVirtualClock) {
    const std::filesystem::path clips[] = {
        test::countingClip(),
        test::mediaFixture("count-prores-1080p.mov", "-f lavfi -i \"color=c=black:s=1920x1080:r=30:d=2,format=yuv420p,"
                                                     "geq=lum='N*4':cb=128:cr=128\" -c:v prores_ks -profile:v 3 -pix_fmt yuv422p10le"),
        // 10-bit H.264 2160p with B-frames and a key picture every half second: the decoder with more
        // threads takes over after one of them, with B-frames shown after a later picture's packet.
        test::mediaFixture("count-h264-10bit-2160p.mp4",
                           "-f lavfi -i \"color=c=black:s=64x48:r=30:d=2,format=yuv420p,geq=lum='N*4':cb=128:cr=128,"
                           "scale=3840:2160:flags=neighbor\" -c:v libx264 -preset ultrafast -pix_fmt yuv420p10le "
                           "-x264-params keyint=15:min-keyint=15:scenecut=0:bframes=3:b-adapt=0"),
    };
    for (const auto& clip : clips) {
        SCOPED_TRACE(clip.filename().string());
        ASSERT_FALSE(clip.empty());
        PlayerRig rig;
        auto p = rig.open(clip);
        ASSERT_TRUE(rig.preroll(*p));
        p->play();
        for (int n = 0; n < 60; ++n) {
            ASSERT_TRUE(rig.frameIs(*p, n)) << "frame " << n << " shown " << rig.shown(*p);
            // The clock moves on once the decoder is ahead (its ring full, or the clip's end in it): no
            // picture is late, however slow the machine.
            rig.q.waitUntil([&] { return p->bufferedFrames() >= 4 || n >= 56; }, 5 * test::timeScale);
            rig.q.advance(kFrame);
        }
        EXPECT_EQ(p->framesDropped(), 0u);
        EXPECT_EQ(p->framesDecoded(), 60u) << "pictures put out twice";
    }
}

// A player takes over the file its asset opened and probed; the probe's deadline was the asset's, and the
// player reads on past it (a clip plays long after its load), also after the asset is gone.
TEST(MediaPlayer, APlayerOfAProbedAssetReadsOnPastTheProbesDeadline) {
    PlayerRig rig;
    auto asset = MediaAsset::open(test::largeCountingClip());
    ASSERT_TRUE(rig.q.waitUntil([&] { return asset->readiness() != Readiness::unknown; }));
    ASSERT_EQ(asset->readiness(), Readiness::ready);
    std::optional<MediaAsset::LoadResult> probed;
    asset->load(0.05, [&](const MediaAsset::LoadResult& r) { probed = r; });
    ASSERT_TRUE(rig.q.waitUntil([&] { return probed.has_value(); }));
    ASSERT_TRUE(probed->first);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // the deadline is on the real clock
    auto p = std::make_unique<MediaPlayer>(std::move(asset), PlayerOptions{.output = rig.out});
    ASSERT_TRUE(rig.q.waitUntil([&] { return p->readiness() != Readiness::unknown; }));
    ASSERT_EQ(p->readiness(), Readiness::ready);
    ASSERT_TRUE(rig.preroll(*p));
    p->play();
    for (int n = 0; n < 60; ++n) {
        ASSERT_TRUE(rig.frameIs(*p, n)) << "frame " << n << " shown " << rig.shown(*p);
        rig.q.advance(kFrame);
    }
}

TEST(MediaPlayer, EndTrimStopsPlaybackThereOnce) {
    PlayerRig rig;
    auto p = rig.open(test::countingClip(), {.forwardEndTime = 0.5});
    EXPECT_NEAR(p->endTime(), 0.5, 1e-9);
    ASSERT_TRUE(rig.preroll(*p));
    int ends = 0;
    p->onEndOfItem = [&] { ++ends; };
    // The host also watches the trim with a boundary observer: both may fire, the end notice only once.
    int boundary = 0;
    p->addBoundaryObserver({0.5}, [&] { ++boundary; });
    p->play();
    for (int i = 0; i < 30; ++i) {
        p->latestFrame(appClock().monotonic());
        rig.q.advance(kFrame);
    }
    EXPECT_EQ(ends, 1);
    EXPECT_EQ(boundary, 1);
    EXPECT_EQ(p->rate(), 0.0);
    EXPECT_NEAR(p->currentTime(), 0.5, 1e-9);
    EXPECT_TRUE(rig.frameIs(*p, 14)) << rig.shown(*p);
}

TEST(MediaPlayer, NoActionAtEndHoldsTheEndAndKeepsTheRate) {
    PlayerRig rig;
    auto p = rig.open(test::countingClip(1.0));
    p->setActionAtEnd(ActionAtEnd::none);
    ASSERT_TRUE(rig.preroll(*p));
    int ends = 0;
    p->onEndOfItem = [&] { ++ends; };
    p->play();
    rig.q.advance(1.5);
    EXPECT_EQ(ends, 1);
    EXPECT_EQ(p->rate(), 1.0);
    EXPECT_NEAR(p->currentTime(), p->endTime(), 1e-9);
}

// A playlist that wraps round to the clip that just ended seeks it to the start and plays it again, after
// the whole file has been read (the end reached) or while its last frames are still to show.
TEST(MediaPlayer, ASeekToTheStartAfterTheWholeFileWasReadPlaysAgain) {
    for (double at : {1.2, 0.7}) {
        SCOPED_TRACE(at);
        PlayerRig rig;
        auto p = rig.open(test::countingClip(1.0));
        p->setActionAtEnd(ActionAtEnd::pause);
        ASSERT_TRUE(rig.preroll(*p));
        p->play();
        for (double t = 0; t < at; t += kFrame) {
            p->latestFrame(appClock().monotonic());
            rig.q.advance(kFrame);
        }
        bool sought = false;
        p->seek(0, [&](bool finished) { sought = finished; });
        p->play();
        ASSERT_TRUE(rig.q.waitUntil([&] { return sought; }, 10.0));
        for (int n = 0; n < 10; ++n) {
            ASSERT_TRUE(rig.frameIs(*p, n)) << "frame " << n << " shown " << rig.shown(*p);
            rig.q.advance(kFrame);
        }
    }
}

TEST(MediaPlayer, LoopRestartsAtTheLoopStartWithoutMissingAFrame) {
    PlayerRig rig;
    auto p = rig.open(test::countingClip(1.0));
    ASSERT_NEAR(p->endTime(), 1.0, 1e-6);
    const test::LoopRun run = test::loopCountingClip(rig, *p);
    ASSERT_TRUE(run.everyFrame);
    EXPECT_EQ(run.ends, 0);
    EXPECT_EQ(run.passes, 3);
    EXPECT_EQ(p->framesDropped(), 0u);
    EXPECT_NEAR(p->currentTime(), 0.2, 1e-6);
}

TEST(MediaPlayer, PeriodicAndBoundaryObserversFireWhilePlaying) {
    PlayerRig rig;
    auto p = rig.open(test::countingClip());
    ASSERT_TRUE(rig.preroll(*p));
    std::vector<double> ticks;
    auto periodic = p->addPeriodicObserver(0.25, [&](double t) { ticks.push_back(t); });
    std::vector<double> crossed;
    p->addBoundaryObserver({0.5, 1.5}, [&] { crossed.push_back(p->currentTime()); });
    p->play();
    rig.q.advance(1.0);
    ASSERT_EQ(ticks.size(), 4u);
    for (size_t i = 0; i < ticks.size(); ++i) EXPECT_NEAR(ticks[i], 0.25 * double(i + 1), 1e-6);
    ASSERT_EQ(crossed.size(), 1u);
    EXPECT_NEAR(crossed[0], 0.5, 1e-6);
    p->pause();
    rig.q.advance(1.0);
    EXPECT_EQ(ticks.size(), 4u);  // no ticks while paused
    p->removeObserver(periodic);
    p->play();
    rig.q.advance(0.6);
    EXPECT_EQ(ticks.size(), 4u);
    EXPECT_EQ(crossed.size(), 2u);
}

TEST(MediaPlayer, OutputSizeIsRespectedButNeverUpscaled) {
    PlayerRig rig;
    auto big = rig.open(test::countingClip(), {.maxWidth = 32, .maxHeight = 32});
    ASSERT_TRUE(rig.preroll(*big));
    auto f = big->latestFrame(appClock().monotonic());
    ASSERT_TRUE(f);
    EXPECT_EQ(f->width, 32);
    EXPECT_EQ(f->height, 24);
    auto up = rig.open(test::countingClip(), {.outputWidth = 640, .outputHeight = 480});
    ASSERT_TRUE(rig.preroll(*up));
    f = up->latestFrame(appClock().monotonic());
    ASSERT_TRUE(f);
    EXPECT_EQ(f->width, 64);
    EXPECT_EQ(f->height, 48);
    EXPECT_EQ(f->format, VideoPixelFormat::yuv420p);
}

TEST(MediaPlayer, AlphaSurvivesDecoding) {
    PlayerRig rig;
    const std::string src = "-f lavfi -i \"color=c=red@0.5:s=64x48:r=30:d=1,format=rgba\" ";
    struct Case {
        std::string name, args;
    } cases[] = {
        {"alpha.webm", src + "-c:v libvpx-vp9 -pix_fmt yuva420p -auto-alt-ref 0"},
        {"alpha.mov", src + "-c:v prores_ks -profile:v 4444 -pix_fmt yuva444p10le"},
        {"png.mov", src + "-c:v png -pix_fmt rgba"},
        {"rle.mov", src + "-c:v qtrle -pix_fmt argb"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto path = test::mediaFixture(c.name, c.args);
        ASSERT_FALSE(path.empty());
        auto p = rig.open(path);
        ASSERT_EQ(p->readiness(), Readiness::ready);
        ASSERT_TRUE(rig.preroll(*p));
        auto f = p->latestFrame(appClock().monotonic());
        ASSERT_TRUE(f);
        EXPECT_TRUE(f->format == VideoPixelFormat::yuva420p || f->format == VideoPixelFormat::bgra);
        EXPECT_NEAR(test::centreAlpha(*f), 128, 3);
    }
}

// 10-bit 4:2:0 pictures of their own size skip the scaler: the bytes must still be the scaler's, for
// limited and full range, an odd size (a plane's row ends off the vector width) and every sample value's
// last two bits at every dither position.
TEST(MediaPlayer, TenBitPicturesComeOutAsTheScalerWritesThem) {
    PlayerRig rig;
    const std::string src =
        "-f lavfi -i \"nullsrc=s=67x45:r=30:d=0.2,format=yuv420p10le,geq=lum='mod(X*37+Y*101,1024)':cb='mod(X*53+Y*7,"
        "1024)':cr='mod(X*11+Y*131,1024)'\" -c:v ffv1 ";
    struct Case {
        std::string name, args;
        VideoColorRange range;
    } cases[] = {
        {"ten-bit-limited.mkv", src + "-color_range tv", VideoColorRange::limited},
        {"ten-bit-full.mkv", src + "-color_range pc", VideoColorRange::full},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto path = test::mediaFixture(c.name, c.args);
        ASSERT_FALSE(path.empty());
        const ff::FramePtr decoded = ff::decodeFirstPicture(path.string(), 4096);
        ASSERT_TRUE(decoded);
        ASSERT_EQ(decoded->format, AV_PIX_FMT_YUV420P10);
        // The scaler as the player sets it up for any other picture.
        const bool full = c.range == VideoColorRange::full;
        SwsContext* sws = sws_getContext(67, 45, AV_PIX_FMT_YUV420P10, 67, 45, AV_PIX_FMT_YUV420P, SWS_BICUBIC, nullptr, nullptr, nullptr);
        ASSERT_TRUE(sws);
        const int* coeffs = sws_getCoefficients(SWS_CS_ITU601);
        sws_setColorspaceDetails(sws, coeffs, full, coeffs, full, 0, 1 << 16, 1 << 16);
        ff::FramePtr want(av_frame_alloc());
        want->width = 67;
        want->height = 45;
        want->format = AV_PIX_FMT_YUV420P;
        ASSERT_GE(av_frame_get_buffer(want.get(), 64), 0);
        ASSERT_EQ(sws_scale(sws, decoded->data, decoded->linesize, 0, 45, want->data, want->linesize), 45);
        sws_freeContext(sws);

        auto p = rig.open(path);
        ASSERT_TRUE(rig.preroll(*p));
        const auto f = p->latestFrame(appClock().monotonic());
        ASSERT_TRUE(f);
        ASSERT_EQ(f->format, VideoPixelFormat::yuv420p);
        ASSERT_EQ(f->width, 67);
        ASSERT_EQ(f->height, 45);
        EXPECT_EQ(f->range, c.range);
        int differing = 0;
        for (int i = 0; i < 3; ++i)
            for (int y = 0; y < (i ? 23 : 45); ++y)
                for (int x = 0; x < (i ? 34 : 67); ++x)
                    differing += f->data[size_t(i)][y * f->stride[size_t(i)] + x] != want->data[i][y * want->linesize[i] + x];
        EXPECT_EQ(differing, 0) << "of " << 67 * 45 + 2 * 34 * 23 << " samples";
    }
}

TEST(MediaPlayer, DeliverySizeRule) {
    EXPECT_EQ(fittedDeliverySize(3840, 2160, 1920, 1080), (PixelSize{1920, 1080}));
    EXPECT_EQ(fittedDeliverySize(1000, 700, 333, 333), (PixelSize{332, 232}));
    EXPECT_EQ(fittedDeliverySize(4000, 3, 1920, 1080), (PixelSize{1920, 2}));
    EXPECT_FALSE(fittedDeliverySize(1280, 720, 1920, 1080));
    EXPECT_FALSE(fittedDeliverySize(0, 720, 1920, 1080));
}

namespace {
struct RecordingProcessor : AudioProcessor {
    AudioFormat format;
    std::atomic<int> prepared{0};
    std::atomic<long> frames{0};
    std::atomic<float> peak{0};
    std::atomic<bool> badShape{false};
    void prepare(const AudioFormat& f) override {
        format = f;
        ++prepared;
    }
    void process(AudioBlock& b) override {
        if (b.channels != format.channels || !b.interleaved || b.frames <= 0) badShape = true;
        float pk = peak;
        for (int i = 0; i < b.frames * b.channels; ++i) pk = std::max(pk, std::abs(b.planes[0][i]));
        peak = pk;
        frames += b.frames;
    }
};
}  // namespace

TEST(MediaPlayer, ProcessorSeesFloatBlocksAtTheFilesOwnRate) {
    PlayerRig rig;
    for (auto [name, args, rate] :
         {std::tuple{"p24.wav", "-f lavfi -i sine=f=440:r=44100:d=2 -c:a pcm_s24le", 44100},
          std::tuple{"m.mp3", "-f lavfi -i sine=f=440:r=32000:d=2 -c:a libmp3lame", 32000}}) {
        SCOPED_TRACE(name);
        auto proc = std::make_shared<RecordingProcessor>();
        auto p = rig.open(test::mediaFixture(name, args), {.processor = proc});
        ASSERT_EQ(p->readiness(), Readiness::ready);
        EXPECT_EQ(proc->prepared, 1);
        EXPECT_EQ(proc->format.sampleRate, rate);
        EXPECT_TRUE(proc->format.isFloat32);
        ASSERT_TRUE(rig.preroll(*p));
        p->play();
        for (int i = 0; i < 10; ++i) {
            ASSERT_TRUE(rig.q.waitUntil([&] { return p->bufferedAudio() > 0.12; }));
            rig.q.advance(0.05);
            rig.out->pump();
        }
        // Half a second played: that many frames at the file's rate, give or take a block.
        EXPECT_NEAR(double(proc->frames), 0.5 * rate, 1100);
        EXPECT_GT(proc->peak, 0.1f);  // lavfi's sine has an amplitude of 1/8
        EXPECT_LE(proc->peak, 1.01f);
        EXPECT_FALSE(proc->badShape);
    }
}

namespace {
// Everything a null output mixed, from its first block on (left channel).
struct MixRecording {
    std::vector<float> left;
    double start = -1;
    AudioOutput::MixObserver observer() {
        return [this](const float* mix, int frames, double startTime) {
            if (start < 0) start = startTime;
            for (int i = 0; i < frames; ++i) left.push_back(mix[size_t(i) * AudioOutput::kChannels]);
        };
    }
    size_t indexAt(double time) const { return size_t(std::llround((time - start) * AudioOutput::kRate)); }
};

// 1 s at the output's rate, so the mix carries the file's samples unchanged: 0.5 cos(2 pi 1000 t).
std::filesystem::path cosineClip() {
    return test::mediaFixture("cos48k.wav",
                              "-f lavfi -i \"aevalsrc=0.5*cos(2*PI*1000*t)|0.5*cos(2*PI*1000*t):s=48000:d=1\" -c:a pcm_f32le");
}
float cosineAt(size_t i) { return float(0.5 * std::cos(2 * M_PI * 1000 * double(i) / AudioOutput::kRate)); }

// Opens and prerolls a player on `rig`, waits until `seconds` of sound are decoded, and moves to the
// middle of one of the output's 10 ms blocks, where a start must not be rounded to the block.
std::unique_ptr<MediaPlayer> bufferedPlayer(PlayerRig& rig, const std::filesystem::path& path, double seconds,
                                            PlayerOptions opt = {}) {
    auto p = rig.open(path, std::move(opt));
    if (p->readiness() != Readiness::ready || !rig.preroll(*p) || !rig.q.waitUntil([&] { return p->bufferedAudio() > seconds; }))
        return nullptr;
    rig.q.advance(0.0125);
    rig.out->pump();
    return p;
}

// Virtual time moves on in 10 ms steps, the output rendering each.
void playFor(PlayerRig& rig, double seconds) {
    for (int i = 0; i < int(std::lround(seconds / 0.01)); ++i) {
        rig.q.advance(0.01);
        rig.out->pump();
    }
}
}  // namespace

TEST(MediaPlayer, TheFirstSamplesOfTheFileReachTheMixAtTheStartOfPlay) {
    MixRecording rec;
    PlayerRig rig;
    rig.out = AudioOutput::createNull(false, rec.observer());
    auto p = bufferedPlayer(rig, cosineClip(), 0.5);
    ASSERT_TRUE(p);
    p->play();
    const double start = appClock().monotonic();
    playFor(rig, 0.25);
    const size_t first = rec.indexAt(start);
    ASSERT_GT(first, 0u);
    ASSERT_GE(rec.left.size(), first + 9600);
    for (size_t i = 0; i < first; ++i) ASSERT_EQ(rec.left[i], 0.0f) << "sound before the start, at " << i;
    // The first 200 ms of the file, sample for sample from the start on: nothing lost, nothing early.
    for (size_t i = 0; i < 9600; ++i) ASSERT_NEAR(rec.left[first + i], cosineAt(i), 1e-4) << "at " << i;
}

TEST(MediaPlayer, AfterASeekTheResampledSoundStartsAfreshAtTheNewTime) {
    MixRecording rec;
    PlayerRig rig;
    rig.out = AudioOutput::createNull(false, rec.observer());
    const auto clip = test::mediaFixture(
        "cos44k.wav", "-f lavfi -i \"aevalsrc=0.5*cos(2*PI*1000*t)|0.5*cos(2*PI*1000*t):s=44100:d=2\" -c:a pcm_f32le");
    auto p = bufferedPlayer(rig, clip, 0.5);
    ASSERT_TRUE(p);
    // 1 kHz has whole periods at 0 and at 0.5 s: from either start the mix is 0.5 cos(2 pi 1000 t).
    // Silent from `silentFrom` (an index into the mix) until `start`, then the sound.
    auto soundStartsAt = [&](double start, size_t silentFrom) {
        const size_t first = rec.indexAt(start);
        ASSERT_GE(rec.left.size(), first + 4800);
        for (size_t i = silentFrom; i < first; ++i) ASSERT_EQ(rec.left[i], 0.0f) << "sound before the start, at " << i;
        // Resampled, past the ripple of the onset: within half a frame of the start (the wave moves by up to
        // 0.065 a frame), where the priming of the resampler or the sound before the seek would be far off.
        for (size_t i = 0; i < 16; ++i) ASSERT_NEAR(rec.left[first + i], cosineAt(i), 0.1) << "at " << i;
        for (size_t i = 16; i < 4800; ++i) ASSERT_NEAR(rec.left[first + i], cosineAt(i), 0.04) << "at " << i;
    };
    p->play();
    const double start = appClock().monotonic();
    playFor(rig, 0.3);
    soundStartsAt(start, 0);
    bool sought = false;
    double restart = 0;
    const size_t seekedAt = rec.left.size();
    p->seek(0.5, [&](bool f) {
        sought = f;
        restart = appClock().monotonic();
    });
    // The output hands the old sound's blocks back to the decoder as it runs.
    for (int i = 0; i < 200 && !sought; ++i) {
        rig.q.advance(0.01);
        rig.out->pump();
        rig.q.waitUntil([&] { return sought; }, 0.02);
    }
    ASSERT_TRUE(sought);
    ASSERT_TRUE(rig.q.waitUntil([&] { return p->bufferedAudio() > 0.5; }));
    playFor(rig, 0.3);
    soundStartsAt(restart, seekedAt);
}

TEST(MediaPlayer, AtOtherRatesTheSoundIsSilentAndBackAtRateOneItIsInStep) {
    MixRecording rec;
    PlayerRig rig;
    rig.out = AudioOutput::createNull(false, rec.observer());
    auto proc = std::make_shared<RecordingProcessor>();
    auto p = bufferedPlayer(rig, cosineClip(), 0.8, {.processor = proc});
    ASSERT_TRUE(p);
    const size_t from = rec.left.size();
    p->setRate(2.0);
    playFor(rig, 0.2);
    EXPECT_NEAR(p->currentTime(), 0.4, 1e-6);
    for (size_t i = from; i < rec.left.size(); ++i) ASSERT_EQ(rec.left[i], 0.0f) << "sound at rate 2, at " << i;
    EXPECT_EQ(proc->frames, 0);
    p->play();
    const double resumed = appClock().monotonic();
    playFor(rig, 0.15);
    // 0.4 s is a whole number of periods: from the resume on the mix is the file from 0.4 s on.
    const size_t first = rec.indexAt(resumed);
    ASSERT_GE(rec.left.size(), first + 4800);
    for (size_t i = 0; i < 4800; ++i) ASSERT_NEAR(rec.left[first + i], cosineAt(i), 1e-4) << "at " << i;
    EXPECT_GT(proc->frames, 0);
}

namespace {
// A processor whose prepare() (called on the player's demux thread while it opens the file) blocks
// until released: a decode thread stuck for as long as the test likes.
struct StuckProcessor : AudioProcessor {
    std::mutex mutex;
    std::condition_variable cv;
    bool entered = false, released = false, releasedByGuard = false, unprepared = false;

    void prepare(const AudioFormat&) override {
        std::unique_lock lock(mutex);
        entered = true;
        cv.notify_all();
        cv.wait(lock, [&] { return released; });
    }
    void process(AudioBlock&) override {}
    void unprepare() override {
        std::lock_guard lock(mutex);
        unprepared = true;
        cv.notify_all();
    }
    bool waitFor(bool StuckProcessor::*flag, double seconds) {
        std::unique_lock lock(mutex);
        return cv.wait_for(lock, std::chrono::duration<double>(seconds), [&] { return this->*flag; });
    }
    void release(bool byGuard) {
        std::lock_guard lock(mutex);
        if (!released) releasedByGuard = byGuard;
        released = true;
        cv.notify_all();
    }
};
}  // namespace

TEST(MediaPlayer, DestroyingAPlayerWhoseDecoderIsStuckReturnsAtOnceAndTheReaperJoinsItLater) {
    ManualQueue q;
    ScopedMainQueue scope(q);
    auto proc = std::make_shared<StuckProcessor>();
    auto player = std::make_unique<MediaPlayer>(MediaAsset::open(cosineClip()),
                                                PlayerOptions{.processor = proc, .output = AudioOutput::createNull(false)});
    ASSERT_TRUE(proc->waitFor(&StuckProcessor::entered, 10.0));
    // Failure guard only: a destructor that waits for the demux thread would wait forever; let it go.
    std::thread guard([&] {
        if (!proc->waitFor(&StuckProcessor::released, 10.0)) proc->release(true);
    });
    player.reset();
    proc->release(false);
    guard.join();
    EXPECT_FALSE(proc->releasedByGuard) << "the destructor waited for the stuck decode thread";
    // The reaper takes the player off once its thread comes free: unprepare() comes after the joins.
    EXPECT_TRUE(proc->waitFor(&StuckProcessor::unprepared, 10.0));
}

namespace {
// The process clock, watched: counts reads made on other threads once the test says the player is gone,
// and can hold the video thread's first read until then (a thread caught mid-read by the teardown).
struct WatchedClock : Clock {
    explicit WatchedClock(bool holdVideoRead) : hold(holdVideoRead), inner(appClock()), test(std::this_thread::get_id()) {
        setAppClock(this);
    }
    ~WatchedClock() override { setAppClock(&inner); }
    double monotonic() const override {
        note();
        return inner.monotonic();
    }
    double wallMs() const override { return inner.wallMs(); }
    double boottime() const override { return inner.boottime(); }

    void note() const {
        if (std::this_thread::get_id() == test) return;
        std::unique_lock lock(mutex);
        if (gone) ++lateReads;
        cv.notify_all();
        char name[16] = {};
        pthread_getname_np(pthread_self(), name, sizeof name);
        if (!hold || held || std::string(name) != "media-video") return;
        held = inside = true;
        cv.notify_all();
        cv.wait_for(lock, std::chrono::milliseconds(500), [&] { return gone; });
        if (gone) readOutlivedTheHandle = true;
        inside = false;
    }
    void handleGone() {
        std::lock_guard lock(mutex);
        gone = true;
        cv.notify_all();
    }
    bool waitFor(const std::function<bool()>& pred, double seconds) {
        std::unique_lock lock(mutex);
        return cv.wait_for(lock, std::chrono::duration<double>(seconds), pred);
    }

    const bool hold;
    Clock& inner;
    const std::thread::id test;
    mutable std::mutex mutex;
    mutable std::condition_variable cv;
    bool gone = false;
    mutable bool held = false, inside = false, readOutlivedTheHandle = false;
    mutable int lateReads = 0;
};
}  // namespace

// The caller's clock and main queue may go with the handle (a test's do): once the destructor returns,
// no thread of the player reads the clock, neither a decode thread caught mid-read nor the pacing
// thread of the player's own null output, even while the reaper still waits for a stuck thread.
TEST(MediaPlayer, OnceDestroyedNoPlayerThreadReadsTheClock) {
    {
        SCOPED_TRACE("a video thread reading the clock");
        ManualQueue q;
        ScopedMainQueue scope(q);
        WatchedClock clock(true);
        auto player = std::make_unique<MediaPlayer>(MediaAsset::open(test::countingClip()),
                                                    PlayerOptions{.output = AudioOutput::createNull(false)});
        ASSERT_TRUE(clock.waitFor([&] { return clock.inside; }, 10.0));
        player.reset();
        clock.handleGone();
        ASSERT_TRUE(MediaPlayer::awaitTeardowns(10));
        std::lock_guard lock(clock.mutex);
        EXPECT_FALSE(clock.readOutlivedTheHandle) << "the destructor returned while the video thread read the clock";
        EXPECT_EQ(clock.lateReads, 0);
    }
    {
        SCOPED_TRACE("the player's own output");
        ManualQueue q;
        ScopedMainQueue scope(q);
        WatchedClock clock(false);
        auto proc = std::make_shared<StuckProcessor>();
        auto player = std::make_unique<MediaPlayer>(MediaAsset::open(cosineClip()), PlayerOptions{.processor = proc});
        ASSERT_TRUE(proc->waitFor(&StuckProcessor::entered, 10.0));
        player.reset();
        clock.handleGone();
        // Its pacing thread read the clock every few milliseconds.
        EXPECT_FALSE(clock.waitFor([&] { return clock.lateReads > 0; }, 0.3)) << "a player thread read the clock after the destructor returned";
        proc->release(false);
        ASSERT_TRUE(MediaPlayer::awaitTeardowns(10));
    }
}

// A looping clip's sound wraps without a gap: the mix heard over three passes has no silence longer than
// 2 ms, for sound files of the common kinds and for a video's sound. A transport stream's AAC sound starts
// before its first picture with the encoder's priming, which it does not mark as such: those 21 ms of the
// file are heard at every pass; its loop start lies before the first picture.
TEST(MediaPlayer, LoopingSoundWrapsWithoutAGap) {
    struct Case {
        std::string name, args;
        size_t longestSilence = 96;  // samples at 48 kHz
    } cases[] = {
        {"loop-tone.wav", "-f lavfi -i sine=f=440:r=48000:d=1 -c:a pcm_s16le"},
        {"loop-tone.m4a", "-f lavfi -i sine=f=440:r=48000:d=1 -c:a aac"},
        {"loop-tone.mp3", "-f lavfi -i sine=f=440:r=44100:d=1 -c:a libmp3lame"},
        {"loop-av.mp4", "-f lavfi -i color=c=red:s=64x36:r=30:d=1 -f lavfi -i sine=f=440:r=48000:d=1 -c:v libx264 "
                        "-pix_fmt yuv420p -c:a aac"},
        {"loop-av.ts", "-f lavfi -i color=c=red:s=64x36:r=30:d=1 -f lavfi -i sine=f=440:r=48000:d=1 -c:v libx264 "
                       "-pix_fmt yuv420p -c:a aac", 1024},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto path = test::mediaFixture(c.name, c.args);
        ASSERT_FALSE(path.empty());
        ManualQueue q;
        ScopedMainQueue scope(q);
        std::vector<float> heard;
        auto out = AudioOutput::createNull(false, [&](const float* mix, int frames, double) {
            for (int i = 0; i < frames; ++i) heard.push_back(mix[2 * i]);
        });
        PlayerOptions options;
        options.output = out;
        MediaPlayer p(MediaAsset::open(path), options);
        ASSERT_TRUE(q.waitUntil([&] { return p.readiness() == Readiness::ready; }));
        p.setActionAtEnd(ActionAtEnd::loop);
        bool rolled = false;
        p.preroll([&](bool done) { rolled = done; });
        ASSERT_TRUE(q.waitUntil([&] { return rolled; }));
        p.play();
        // Ten-millisecond steps, each once the decoder has sound ready ahead of the clock (as it has on a
        // machine that keeps up): a gap left is the player's, not the test's pace.
        for (int step = 0; step < 330; ++step) {
            q.waitUntil([&] { return p.bufferedAudio() >= 0.05; }, 5.0);
            q.advance(0.01);
            out->pump();
        }
        ASSERT_GT(heard.size(), size_t(48000 * 3));
        size_t longest = 0, run = 0, at = 0;
        for (size_t i = 4800; i < heard.size(); ++i) {
            run = std::abs(heard[i]) < 1e-3f ? run + 1 : 0;
            if (run > longest) {
                longest = run;
                at = i;
            }
        }
        EXPECT_LE(longest, c.longestSilence) << "a gap of " << longest * 1000.0 / 48000 << " ms ending at "
                                << double(at) / 48000 << " s";
    }
}

namespace {

// The decoder's pace on the virtual clock: open (as fast as it goes) or held, where each packet it decodes
// takes a permit the test hands out. Skipped packets take none.
struct DecoderGate {
    std::mutex mutex;
    std::condition_variable cv;
    bool open = true, inGate = false;
    int permits = 0, used = 0;
    double askedAt = 0;  // on the virtual clock: when the decoder last asked for a packet

    void attach(PlayerOptions& opt) {
        opt.beforeVideoPacket = [this] {
            std::unique_lock lock(mutex);
            inGate = true;
            askedAt = appClock().monotonic();
            cv.notify_all();
            cv.wait(lock, [&] { return open || permits > 0; });
            if (!open) --permits, ++used;
            inGate = false;
        };
    }
    int usedPermits() {
        std::lock_guard lock(mutex);
        return used;
    }
    void setOpen(bool o) {
        {
            std::lock_guard lock(mutex);
            open = o;
        }
        cv.notify_all();
    }
    // A player of `clip` behind this gate, prerolled with the gate open, then playing with it closed.
    std::unique_ptr<MediaPlayer> play(PlayerRig& rig, const std::filesystem::path& clip) {
        PlayerOptions opt;
        attach(opt);
        auto p = rig.open(clip, opt);
        EXPECT_TRUE(rig.preroll(*p));
        setOpen(false);
        p->play();
        return p;
    }
    // Hands out `n` permits for this step (a decoder cannot save up time it spent waiting) and waits until
    // the decoder used them and asked for the next, or cannot go on: its ring is full or its packets ran out.
    void grant(MediaPlayer& p, int n) {
        {
            std::lock_guard lock(mutex);
            permits = n;
        }
        cv.notify_all();
        const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(5 * test::timeScale);
        while (std::chrono::steady_clock::now() < until) {
            {
                std::unique_lock lock(mutex);
                if (cv.wait_for(lock, std::chrono::milliseconds(1), [&] { return permits == 0 && inGate; })) return;
            }
            if (p.bufferedFrames() >= 4) return;
        }
    }
    // A frame of the clock in which the decoder gets through `n` packets, each costing its share of the frame
    // on the clock: the clock moves on while a packet decodes.
    void decodeFrame(PlayerRig& rig, MediaPlayer& p, int n) {
        if (n == 0) rig.q.advance(kFrame);
        for (int i = 0; i < n; ++i) {
            rig.q.advance(kFrame / n);
            grant(p, 1);
        }
        rig.out->pump();
    }
};

// A clip of `seconds` at 30 fps, 64x48 H.264 with two B-frames (that nothing refers to) between reference
// pictures and a key picture every `gop` seconds and nowhere else; the frame number in luma: the left
// half counts to 59, the right half the sixties.
std::filesystem::path gopClip(double seconds, double gop) {
    const std::string g = std::to_string(std::lround(gop * 30));
    return test::mediaFixture("gop" + g + "-" + std::to_string(std::lround(seconds * 30)) + ".mp4",
                              "-f lavfi -i \"color=c=black:s=64x48:r=30:d=" + std::to_string(seconds) +
                                  ",format=yuv420p,geq=lum='if(lt(X,W/2),mod(N,60)*4,floor(N/60)*4)':cb=128:cr=128\" "
                                  "-c:v libx264 -qp 10 -x264-params bframes=2:b-adapt=0:b-pyramid=none:keyint=" + g +
                                  ":min-keyint=" + g + ":scenecut=0 -pix_fmt yuv420p");
}

int gopFrameNumber(const VideoFrame& f) {
    const uint8_t* row = f.data[0] + size_t(f.height / 2) * size_t(f.stride[0]);
    return int(std::lround(row[f.width / 4] / 4.0)) + 60 * int(std::lround(row[f.width * 3 / 4] / 4.0));
}

}  // namespace

// A decoder slower than its clock (here one picture decoded per two frames of virtual time): the player
// leaves late pictures undecoded, and the picture keeps moving with the clock instead of sitting on
// the last one decoded in time while time runs on. A codec whose pictures stand alone stays within a few
// frames; one with key pictures every 0.4 s skips to the next one when far behind.
TEST(MediaPlayer, ADecoderFallingBehindDropsLatePicturesInsteadOfFreezing) {
    struct Case {
        const char* name;
        std::filesystem::path clip;
        double maxLag;    // seconds the picture may be behind its clock
        double maxStill;  // seconds one picture may stay while the clock runs
    } cases[] = {
        {"intra", test::mediaFixture("count-intra.mov", "-f lavfi -i \"color=c=black:s=64x48:r=30:d=2,format=yuvj420p,"
                                                        "geq=lum='N*4':cb=128:cr=128\" -c:v mjpeg -q:v 1"),
         0.2, 0.2},
        {"key pictures", test::countingClip(), 0.8, 0.5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_FALSE(c.clip.empty());
        PlayerRig rig;
        DecoderGate gate;  // open while prerolling, then one decode per permit
        auto p = gate.play(rig, c.clip);
        const double start = appClock().monotonic();
        double worstLag = 0, worstStill = 0, lastChange = start;
        int last = rig.shown(*p);
        for (int step = 0; step < 26; ++step) {
            rig.q.advance(2 * kFrame);
            rig.out->pump();
            gate.grant(*p, 1);
            rig.q.runPending();
            const double now = appClock().monotonic();
            const int shown = rig.shown(*p);
            if (shown != last) {
                last = shown;
                lastChange = now;
            }
            if (now - start < 0.3) continue;  // the ring decoded ahead is played out first
            worstLag = std::max(worstLag, (now - start) - shown * kFrame);
            worstStill = std::max(worstStill, now - lastChange);
        }
        EXPECT_LE(worstLag, c.maxLag) << "the picture fell behind its clock";
        EXPECT_LE(worstStill, c.maxStill) << "one picture stayed while the clock ran";
        EXPECT_GT(p->framesDropped(), 0u);
        gate.setOpen(true);
    }
}

namespace {

// The lines that say a clip cannot be decoded in real time.
std::vector<std::string> slowLines(const CapturingLogSink& log) {
    std::vector<std::string> lines;
    for (const auto& r : log.records())
        if (r.message.find("cannot be decoded in real time") != std::string::npos) lines.push_back(r.message);
    return lines;
}

}  // namespace

// A clip this machine cannot decode in real time (here its decoder takes 40 ms of wall time a picture of
// 33 ms) is said so once, with the rate measured in wall time.
TEST(MediaPlayer, AClipDecodedSlowerThanItPlaysIsLoggedOnceWithItsRate) {
    CapturingLogSink log;
    ScopedLogSink scope(log);
    const auto clip = gopClip(12, 10);
    ASSERT_FALSE(clip.empty());
    PlayerRig rig;
    PlayerOptions opt;
    opt.beforeVideoPacket = [] { std::this_thread::sleep_for(std::chrono::milliseconds(40)); };
    auto p = rig.open(clip, opt);
    ASSERT_TRUE(rig.preroll(*p));
    p->play();
    // The clock runs about as fast as wall time; the line comes after two seconds of pictures decoded.
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(10 * test::timeScale);
    while (slowLines(log).empty() && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(33));
        rig.q.advance(kFrame);
        rig.out->pump();
        rig.q.runPending();
        p->latestFrame(appClock().monotonic());
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // a second line would come no sooner
    const auto lines = slowLines(log);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find(clip.filename().string()), std::string::npos) << lines[0];
    double rate = 0, wanted = 0;
    const auto at = lines[0].find(": ");
    ASSERT_NE(at, std::string::npos) << lines[0];
    ASSERT_EQ(std::sscanf(lines[0].c_str() + at, ": %lf pictures a second of its %lf", &rate, &wanted), 2) << lines[0];
    EXPECT_LE(rate, 25.5) << lines[0];
    EXPECT_GT(rate, 10) << lines[0];
    EXPECT_DOUBLE_EQ(wanted, 30) << lines[0];
}

// A clip decoded fast but on a clock that leaps while each picture decodes (two frames of it per picture,
// as a benchmark's or a test's virtual clock does) is not said to be slower than it plays.
TEST(MediaPlayer, AClockThatLeapsWhileAPictureDecodesIsNotTakenForSlowDecoding) {
    CapturingLogSink log;
    ScopedLogSink scope(log);
    // 10 pictures a second: a test machine's step takes far less than the 100 ms of a picture.
    const auto clip = test::mediaFixture("ten-a-second.mp4", "-f lavfi -i testsrc=s=64x48:r=10:d=16 -c:v libx264 -pix_fmt yuv420p -g 10");
    ASSERT_FALSE(clip.empty());
    PlayerRig rig;
    DecoderGate gate;
    auto p = gate.play(rig, clip);
    for (int step = 0; step < 60; ++step) {
        rig.q.advance(0.2);
        rig.out->pump();
        gate.grant(*p, 1);
        rig.q.runPending();
        p->latestFrame(appClock().monotonic());
    }
    EXPECT_GE(gate.usedPermits(), 50) << "the decoder did not get through the looks";
    EXPECT_EQ(slowLines(log), std::vector<std::string>{});
    gate.setOpen(true);
}

namespace {

// The lines of pictures dropped: how many each says, and why.
struct DropLine {
    uint64_t count = 0;
    std::string text;
};
std::vector<DropLine> dropLines(const CapturingLogSink& log) {
    std::vector<DropLine> lines;
    for (const auto& r : log.records()) {
        const auto at = r.message.find(": ");
        unsigned long long n = 0;
        if (r.category == "MED" && at != std::string::npos && r.message.find(" pictures dropped ") != std::string::npos &&
            std::sscanf(r.message.c_str() + at, ": %llu pictures dropped", &n) == 1)
            lines.push_back({n, r.message});
    }
    return lines;
}

}  // namespace

// Hiccups: the decoder keeps up at twice real time (a packet it asks for takes half a frame of the clock),
// stalls for a moment (0.2 s: its ring of pictures runs dry; then 0.6 s: far behind), and keeps up again.
// Whatever the distance to the next key picture, the picture catches up without standing still, only
// pictures already late are left out (once caught up, every picture shows in turn), and each one left out
// is counted, and logged with why when the player goes.
TEST(MediaPlayer, AfterADecoderHiccupThePictureCatchesUpMovingAndOnlyLatePicturesAreDropped) {
    CapturingLogSink log;
    ScopedLogSink logTo(log);
    struct Phase {
        int steps;    // frames of the clock
        int permits;  // packets decoded per frame; 0: stalled
    };
    const Phase phases[] = {{30, 2}, {6, 0}, {30, 2}, {18, 0}, {60, 2}};
    for (const double gop : {0.4, 4.0, 10.0}) {
        SCOPED_TRACE("key pictures every " + std::to_string(gop) + " s");
        const auto clip = gopClip(std::max(gop + 2.5, 5.5), gop);
        ASSERT_FALSE(clip.empty());
        PlayerRig rig;
        DecoderGate gate;
        auto p = gate.play(rig, clip);
        std::set<int> seen;
        int step = 0, last = -1, lastChange = 0, resumed = 0, worstStill = 0;
        bool caughtUp = true;
        std::vector<int> outOfTurn, neverCaughtUp;
        for (const Phase& phase : phases) {
            if (phase.permits == 0 && !caughtUp) neverCaughtUp.push_back(step);
            if (phase.permits == 0) caughtUp = false;
            for (int i = 0; i < phase.steps; ++i) {
                ++step;
                gate.decodeFrame(rig, *p, phase.permits);
                rig.q.runPending();
                auto f = p->latestFrame(appClock().monotonic());
                const int shown = f ? gopFrameNumber(*f) : -1;
                f.reset();
                seen.insert(shown);
                if (shown != last) {
                    last = shown;
                    lastChange = step;
                }
                if (phase.permits == 0) {
                    resumed = step;
                    continue;
                }
                worstStill = std::max(worstStill, step - std::max(lastChange, resumed));
                if (!caughtUp && shown == step) caughtUp = true;
                else if (caughtUp && shown != step) outOfTurn.push_back(step);
            }
        }
        if (!caughtUp) neverCaughtUp.push_back(step);
        EXPECT_LE(worstStill * kFrame, 0.5 + 1e-9) << "one picture stayed while the clock ran";
        EXPECT_EQ(neverCaughtUp, std::vector<int>{}) << "the picture had not caught up with its clock at these frames";
        EXPECT_EQ(outOfTurn, std::vector<int>{}) << "pictures not yet late were left out, seen when the clock reached them";
        EXPECT_EQ(p->framesDropped(), uint64_t(last + 1) - seen.size()) << "pictures left out and not counted";
        const uint64_t dropped = p->framesDropped();
        gate.setOpen(true);
        log.clear();
        p.reset();
        ASSERT_TRUE(MediaPlayer::awaitTeardowns(10));
        const auto lines = dropLines(log);
        ASSERT_EQ(lines.size(), 1u) << "the dropped pictures were not logged once as the player went";
        EXPECT_EQ(lines[0].count, dropped) << lines[0].text;
        EXPECT_NE(lines[0].text.find(clip.filename().string()), std::string::npos) << lines[0].text;
        // Far behind, the decoder goes on at the next key picture when the clock has passed it.
        if (gop < 1) {
            EXPECT_NE(lines[0].text.find(" skipped to a key picture"), std::string::npos) << lines[0].text;
        }
    }
}

// A decoder with a cost on the virtual clock: a packet it asks for at clock time a is decoded at a + its
// cost, the clock moving on meanwhile; waiting for room in the ring to hand its picture over costs it
// nothing more (the next packet is asked for once that room came). The clock moves in twelfths of a frame
// and the frame loop looks at the picture once a frame.
struct PacedDecoder {
    static constexpr int kTicks = 12;  // clock steps a frame
    static constexpr int kRing = 4;    // pictures the player's ring holds
    PlayerRig& rig;
    DecoderGate gate;
    std::unique_ptr<MediaPlayer> p;
    double start = 0;
    int64_t tick = 0, asked = -1;  // the tick at which the decoder asked for the packet it waits for; -1: none

    PacedDecoder(PlayerRig& r, const std::filesystem::path& clip) : rig(r), p(gate.play(r, clip)), start(appClock().monotonic()) {
        settle();
    }
    ~PacedDecoder() { gate.setOpen(true); }

    bool asking() {
        std::lock_guard lock(gate.mutex);
        if (!gate.inGate || gate.permits > 0) return false;
        asked = std::llround((gate.askedAt - start) / (kFrame / kTicks));
        return true;
    }
    // Waits until the decoder cannot go on before the clock moves: it asks for a packet, or holds a picture
    // for which the ring has no room (a moment of it to tell that from one just queued).
    void settle() {
        const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(5 * test::timeScale);
        while (std::chrono::steady_clock::now() < until) {
            if (asking()) return;
            if (p->bufferedFrames() >= kRing) {
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
                if (asking()) return;
                if (p->bufferedFrames() >= kRing) {
                    asked = -1;
                    return;
                }
            }
            std::unique_lock lock(gate.mutex);
            gate.cv.wait_for(lock, std::chrono::milliseconds(1));
        }
        ADD_FAILURE() << "the decoder neither asked for a packet nor waited for room";
    }
    // `frames` frames of the clock with the decoder at `rate` packets a frame (0: stalled); `look(frame, shown)`
    // after the frame loop's look at each.
    template <class Look>
    void run(int frames, double rate, Look&& look) {
        const int64_t cost = rate > 0 ? std::max<int64_t>(1, std::llround(kTicks / rate)) : 0;
        for (const int64_t end = tick + int64_t(frames) * kTicks; tick < end;) {
            rig.q.advance(kFrame / kTicks);
            ++tick;
            if (tick % kTicks == 0) {
                rig.out->pump();
                rig.q.runPending();
                auto f = p->latestFrame(appClock().monotonic());
                const int shown = f ? gopFrameNumber(*f) : -1;
                f.reset();
                look(int(tick / kTicks), shown);
                settle();
            }
            if (asked < 0) asking();
            if (rate > 0 && asked >= 0 && tick >= asked + cost) {
                {
                    std::lock_guard lock(gate.mutex);
                    gate.permits = 1;
                }
                gate.cv.notify_all();
                settle();
            }
        }
    }
};

// A decoder that keeps up with its clock stalls once, for about as long as its ring of pictures lasts: the
// pictures it held come out late. Then only late pictures are left out: once a picture shows in turn, every
// picture after it shows when the clock reaches it, and each one left out is counted. Slow decoders (1.2
// times real time) catch up over many frames, close to the clock; fast ones (3 to 6 times) just after pacing
// themselves on the ring, when a packet's cost counting that wait for room would make it look as slow as the
// clock.
TEST(MediaPlayer, AfterAStallADecoderThatKeepsUpLeavesOutOnlyLatePictures) {
    struct Case {
        double rate;  // packets decoded per frame of the clock
        int before;   // frames played before the stall
        int stall;    // frames the decoder stands still
    } const cases[] = {{1.2, 40, 6}, {1.2, 40, 8}, {3, 41, 6}, {4, 42, 6}, {6, 41, 6}};
    constexpr int kAfter = 40;  // frames played after the stall
    const auto clip = gopClip(5.5, 4);
    ASSERT_FALSE(clip.empty());
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.rate) + " packets a frame, stalled " + std::to_string(c.stall) + " frames after " +
                     std::to_string(c.before));
        PlayerRig rig;
        PacedDecoder d(rig, clip);
        std::set<int> seen;
        int last = -1;
        bool caughtUp = false;
        std::vector<int> outOfTurn;
        auto look = [&](bool watch) {
            return [&, watch](int frame, int shown) {
                seen.insert(shown);
                last = shown;
                if (!watch) return;
                if (!caughtUp && shown == frame) caughtUp = true;
                else if (caughtUp && shown != frame) outOfTurn.push_back(frame);
            };
        };
        d.run(c.before, c.rate, look(false));
        d.run(c.stall, 0, look(false));
        d.run(kAfter, c.rate, look(true));
        EXPECT_TRUE(caughtUp) << "the picture never caught up with its clock";
        EXPECT_EQ(outOfTurn, std::vector<int>{}) << "pictures not yet late were left out, seen when the clock reached them";
        EXPECT_EQ(d.p->framesDropped(), uint64_t(last + 1) - seen.size()) << "pictures left out and not counted";
    }
}

// A decoder behind its clock (1.5 times real time after a stall of 0.4 s, with a key picture every 0.4 s)
// goes on at a key picture only once the clock has passed it: until then the pictures before it may still
// come out in time, or late but keeping the picture moving. So when the decoder reaches each key picture
// before the clock does, it never skips to one; after a stall long enough for the clock to pass one, it does.
TEST(MediaPlayer, ACatchingUpDecoderSkipsOnlyToAKeyPictureTheClockHasPassed) {
    CapturingLogSink log;
    ScopedLogSink logTo(log);
    constexpr double kRate = 1.5;        // packets decoded per frame of the clock
    constexpr int kBefore = 40, kAfter = 40;  // frames played before and after the stall
    struct Case {
        int stall;        // frames the decoder stands still
        bool skipsToKey;  // the clock passes a key picture the decoder has not reached
    } const cases[] = {{12, false}, {24, true}};
    const auto clip = gopClip(5.5, 0.4);
    ASSERT_FALSE(clip.empty());
    for (const Case& c : cases) {
        SCOPED_TRACE("stalled " + std::to_string(c.stall) + " frames");
        {
            PlayerRig rig;
            PacedDecoder d(rig, clip);
            bool caughtUp = false;
            d.run(kBefore, kRate, [](int, int) {});
            d.run(c.stall, 0, [](int, int) {});
            d.run(kAfter, kRate, [&](int frame, int shown) { caughtUp = caughtUp || shown == frame; });
            EXPECT_TRUE(caughtUp) << "the picture never caught up with its clock";
            log.clear();
        }
        ASSERT_TRUE(MediaPlayer::awaitTeardowns(10));
        const auto lines = dropLines(log);
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0].text.find(" skipped to a key picture") != std::string::npos, c.skipsToKey) << lines[0].text;
    }
}

// While a clip plays, its dropped pictures are logged once a minute; the line as it stops says the rest.
// Here the frame loop looks at the picture only every half second: the pictures between are dropped.
TEST(MediaPlayer, DroppedPicturesAreLoggedOnceAMinuteOfPlayAndWhenThePlayerGoes) {
    CapturingLogSink log;
    ScopedLogSink logTo(log);
    PlayerRig rig;
    auto p = rig.open(test::countingClip());
    ASSERT_TRUE(rig.preroll(*p));
    p->setActionAtEnd(ActionAtEnd::loop);
    p->play();
    size_t linesAt59 = 0;
    for (int step = 1; step <= 130; ++step) {
        ASSERT_TRUE(rig.q.waitUntil([&] { return p->bufferedFrames() >= 1; }));
        rig.q.advance(0.5);
        rig.out->pump();
        p->latestFrame(appClock().monotonic());
        if (step == 118) linesAt59 = dropLines(log).size();
    }
    const auto whilePlaying = dropLines(log);
    EXPECT_EQ(linesAt59, 0u) << "a line came before a minute of play";
    ASSERT_EQ(whilePlaying.size(), 1u);
    EXPECT_NE(whilePlaying[0].text.find("late at display"), std::string::npos) << whilePlaying[0].text;
    // Counted once the player has stopped: until the decoder has caught up with the clock and filled its
    // ring, it still leaves late pictures out.
    p->pause();
    ASSERT_TRUE(rig.q.waitUntil([&] { return p->bufferedFrames() >= media::detail::kRingFrames; }));
    const uint64_t dropped = p->framesDropped();
    EXPECT_GT(dropped, whilePlaying[0].count);
    p.reset();
    ASSERT_TRUE(MediaPlayer::awaitTeardowns(10));
    const auto lines = dropLines(log);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].count + lines[1].count, dropped) << "pictures logged twice, or not at all";
}

// A clip prepared for a take that never comes (or not yet): however long it waits, whether it was rolled
// to its start or seeked to a start trim, and the frame loop looks at its picture meanwhile, none of its
// pictures was due, so none is counted or logged as dropped; played, it counts again.
TEST(MediaPlayer, APreparedPlayerThatNeverPlaysDropsNothing) {
    CapturingLogSink log;
    ScopedLogSink logTo(log);
    PlayerRig rig;
    struct Case {
        const char* name;
        double trim;
    } cases[] = {{"rolled to its start", 0}, {"seeked to a start trim", 1.35}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        log.clear();
        auto p = rig.open(test::countingClip(4.0));
        if (c.trim > 0) {
            bool sought = false;
            p->seek(c.trim, [&](bool f) { sought = f; });
            ASSERT_TRUE(rig.q.waitUntil([&] { return sought; }));
        }
        ASSERT_TRUE(rig.preroll(*p));
        for (int step = 0; step < 90; ++step) {
            rig.q.advance(kFrame);
            rig.out->pump();
            p->latestFrame(appClock().monotonic());
        }
        EXPECT_EQ(p->framesDropped(), 0u);
        p.reset();
        ASSERT_TRUE(MediaPlayer::awaitTeardowns(10));
        EXPECT_EQ(dropLines(log).size(), 0u) << dropLines(log)[0].text;
    }
}

// The process's end as a benchmark or the application may reach it: a player that dropped pictures goes
// to the reaper and the process exits at once, the log sink the process's own (made after the reaper, as a
// first line after the first teardown makes it). The reaper logs the drops while the exit runs: the exit
// is a clean one, run after run.
TEST(MediaPlayer, AProcessExitingAsAPlayerWithDropsGoesExitsCleanly) {
    if (std::getenv("OMBRY_TEST_EXIT_AS_A_PLAYER_GOES")) {
        std::freopen("/dev/null", "w", stderr);
        setLogSink(nullptr);
        MediaPlayer::awaitTeardowns(0);  // the reaper and its wait at exit exist
        logLine(LogLevel::debug, "TST", "the process's own sink", false);
        auto* rig = new PlayerRig;  // the process exits under it
        auto p = rig->open(test::countingClip());
        if (!rig->preroll(*p)) std::_Exit(2);
        p->setActionAtEnd(ActionAtEnd::loop);
        p->play();
        for (int step = 0; step < 4; ++step) {
            if (!rig->q.waitUntil([&] { return p->bufferedFrames() >= 1; })) std::_Exit(3);
            rig->q.advance(0.5);
            rig->out->pump();
            p->latestFrame(appClock().monotonic());
        }
        if (p->framesDropped() == 0) std::_Exit(4);
        p.reset();
        std::exit(0);
    }
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    ::setenv("OMBRY_TEST_EXIT_AS_A_PLAYER_GOES", "1", 1);
    std::map<int, int> statuses;  // -1: ended by a signal
    for (int run = 0; run < 25; ++run)
        ++statuses[test::runProcess({self, std::string("--gtest_filter=") + info->test_suite_name() + "." + info->name()},
                                    "/dev/null")];
    ::unsetenv("OMBRY_TEST_EXIT_AS_A_PLAYER_GOES");
    EXPECT_EQ(statuses, (std::map<int, int>{{0, 25}})) << "exit statuses and how often";
}

// The frame loop takes the picture on show every tick, and starts, stops and seeks clips. A thread of the
// player that was woken but has not run yet (the machine is busy) must not hold that up.
TEST(MediaPlayer, TheFrameLoopNeverWaitsForAPlayerThreadToRun) {
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the race detector defers a signal to a thread blocked outside its interceptors";
#endif
    ASSERT_TRUE(MediaPlayer::awaitTeardowns(10));
    PlayerRig rig;
    // Shorter than the reading thread's queue: it reads to the end and then sleeps until told otherwise.
    const auto path = test::mediaFixture("half-second.mp4", "-f lavfi -i testsrc=s=64x48:r=30:d=0.5 -c:v libx264 -pix_fmt yuv420p");
    ASSERT_FALSE(path.empty());
    auto p = rig.open(path);
    ASSERT_TRUE(rig.preroll(*p));

    // Held while asleep, the reading thread keeps its place among the player's sleepers.
    std::optional<pid_t> reader;
    std::string previous;
    int steady = 0;
    for (int i = 0; i < 10000 && steady < 50; ++i) {
        reader = firstThreadNamed("media-demux");
        const std::string call = reader ? readLine("/proc/self/task/" + std::to_string(*reader) + "/syscall") : "";
        steady = reader && asleep(*reader) && call == previous ? steady + 1 : 0;
        previous = call;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_EQ(steady, 50) << "the reading thread never went to sleep";
    const auto decoder = firstThreadNamed("media-video");
    ASSERT_TRUE(decoder);
    struct sigaction hold {}, before {};
    hold.sa_handler = holdHere;
    sigemptyset(&hold.sa_mask);
    ASSERT_EQ(sigaction(SIGUSR2, &hold, &before), 0);
    letGo = false;
    ASSERT_EQ(syscall(SYS_tgkill, getpid(), *reader, SIGUSR2), 0);
    for (int i = 0; i < 10000 && !heldInHandler; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_TRUE(heldInHandler);

    // Should a tick wait for the held thread, this lets it go after a long while, and the test fails.
    std::mutex mutex;
    std::condition_variable wake;
    bool finished = false, rescued = false;
    std::thread rescuer([&] {
        std::unique_lock lock(mutex);
        if (wake.wait_for(lock, std::chrono::seconds(10), [&] { return finished; })) return;
        rescued = true;
        letGo = true;
    });
    // Ticks, each once the decoding thread (its pictures waiting to be shown) sleeps again: the pictures
    // on show, a play, a pause, a seek.
    auto tick = [&] {
        for (int i = 0; i < 10000 && !asleep(*decoder); ++i) std::this_thread::sleep_for(std::chrono::microseconds(200));
        rig.q.advance(1.0 / 60);
        p->latestFrame(appClock().monotonic());
    };
    for (int i = 0; i < 10; ++i) tick();
    p->play();
    for (int i = 0; i < 10; ++i) tick();
    p->pause();
    bool sought = false;
    p->seek(0.1, [&](bool) { sought = true; });
    for (int i = 0; i < 10; ++i) tick();
    {
        std::lock_guard lock(mutex);
        finished = true;
    }
    wake.notify_all();
    rescuer.join();
    EXPECT_FALSE(rescued) << "a tick waited for a player thread that could not run";
    letGo = true;
    for (int i = 0; i < 10000 && heldInHandler; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    sigaction(SIGUSR2, &before, nullptr);
    // Let go, the player goes on: the seek lands.
    EXPECT_TRUE(rig.q.waitUntil([&] { return sought; }));
}
