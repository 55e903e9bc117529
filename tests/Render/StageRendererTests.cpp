// The layer hosts and the stage renderer end to end: real decoding of generated clips, real GL on the
// headless context, the virtual clock for every timer (real waits only for decoder threads).
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <array>
#include <fstream>

#include "Platform/Log.hpp"
#include "Platform/Media/MediaProbe.hpp"
#include "Platform/Media/StillDecoder.hpp"
#include "Render/Audio/AudioTapNode.hpp"
#include "StageRendererFixture.hpp"
#include "support/Processes.hpp"

using namespace ombry;
using namespace ombry::stage_test;

namespace {

// ------------------------------------------------------------------------------------------ takes

TEST_F(StageRendererTest, ATriggerOnTheStoreBecomesTheComposedClip) {
    EXPECT_TRUE(looksLike(centre(), kClear, 0));
    auto cue = take(item("red", colourClip("red")));
    ASSERT_TRUE(until([&] { return onAir(cue); }));
    frame();
    EXPECT_TRUE(looksLike(centre(), kRed)) << centre().r << "," << centre().g << "," << centre().b;
    EXPECT_EQ(r->lastRev(), store.state().rev);
    // The clip plays: the media's picture keeps arriving.
    const auto& media = *host().slot(host().activeIndex()).media;
    EXPECT_GT(media.player->rate(), 0);
    const int shown = media.framesDelivered;
    EXPECT_TRUE(until([&] { return media.framesDelivered >= shown + 2; }, 0.5));
    EXPECT_TRUE(errors.empty());
}

TEST_F(StageRendererTest, ACutNeverBlanksAndShowsTheNewClipOnTheFirstFrameAfterItsLoad) {
    auto red = take(item("red", colourClip("red")));
    ASSERT_TRUE(until([&] { return onAir(red); }));
    auto blue = take(item("blue", colourClip("blue")));
    // Until the reveal every frame shows the old clip; the first frame after it shows the new one.
    auto blueRevealed = [&] {
        const double now = appClock().monotonic();
        for (int i = 0; i < 2; ++i) {
            const auto& s = host().slot(i);
            const auto& other = host().slot(1 - i);
            if (s.cue && s.cue->cueId == blue.cueId && s.visual.opacity.value(now) == 1 &&
                (!other.media || other.visual.opacity.value(now) == 0))
                return true;
        }
        return false;
    };
    bool shown = false;
    for (int n = 0; n < 240 && !shown; ++n) {
        settle();
        q.advance(1.0 / 60);
        out->pump();
        shown = blueRevealed();
        r->tick(appClock().monotonic());
        EXPECT_TRUE(looksLike(centre(), shown ? kBlue : kRed)) << "frame " << n << (shown ? " after" : " before");
    }
    ASSERT_TRUE(shown);
    ASSERT_TRUE(until([&] { return onAir(blue); }));
    EXPECT_EQ(host().livePlayers(), 1);  // the old clip was torn down after the transition
}

// A cold take is prerolled before it goes on air: when its load lands, its first picture is on the GPU
// and the next one is already decoded, so its clock starts at the reveal without waiting on its decoder.
// On air it then shows every picture in turn, each for its own period (two 60 Hz ticks of a 30 fps clip),
// none skipped or held, while its reports say it plays on.
TEST_F(StageRendererTest, AColdTakeGoesOnAirPrerolledAndPlaysEveryPictureInTurn) {
    bool loaded = false, pictureOnGpu = false;
    int decodedAhead = -1;
    r->onLoaded = [&](LayerId, const std::string&) {
        const auto& media = *incomingSlot().media;
        loaded = true;
        pictureOnGpu = media.texture != nullptr;
        decodedAhead = media.player->bufferedFrames();
    };
    auto cue = take(item("numbers", numberedClip()));
    ASSERT_TRUE(until([&] { return loaded; }));
    EXPECT_TRUE(pictureOnGpu) << "the take's load landed before its first picture was on the GPU";
    EXPECT_GE(decodedAhead, 1) << "the take's load landed before its next picture was decoded";

    // The composed frames from the first that shows the clip, for one second.
    std::vector<int> shown;
    ASSERT_TRUE(until([&] { return centre().a == 255; }));
    shown.push_back(pictureNumber(centre()));
    statuses.clear();
    for (int n = 0; n < 60; ++n) {
        ASSERT_TRUE(frame());
        shown.push_back(pictureNumber(centre()));
    }
    std::string seen;
    for (int p : shown) seen += std::to_string(p) + " ";
    EXPECT_EQ(shown.front(), 0) << seen;
    int run = 1;
    for (size_t i = 1; i < shown.size(); ++i) {
        ASSERT_TRUE(shown[i] == shown[i - 1] || shown[i] == shown[i - 1] + 1) << "a picture skipped: " << seen;
        run = shown[i] == shown[i - 1] ? run + 1 : 1;
        ASSERT_LE(run, 2) << "a picture held past its period: " << seen;
    }
    EXPECT_NEAR(shown.back() - shown.front(), 30, 1) << seen;
    const auto& media = *host().slot(host().activeIndex()).media;
    EXPECT_EQ(media.player->framesDropped(), 0u);
    ASSERT_GE(statuses.size(), 3u);
    for (size_t i = 1; i < statuses.size(); ++i) {
        EXPECT_EQ(statuses[i].cueId, cue.cueId);
        EXPECT_TRUE(statuses[i].playing);
        EXPECT_GT(statuses[i].currentTime, statuses[i - 1].currentTime);
    }
}

// A cold take opens its clip's file once: the player reads on from the file its probe opened.
TEST_F(StageRendererTest, AColdTakeOpensItsClipsFileOnce) {
    const auto path = colourClip("red", 1.0);
    const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    // Closes too: two opens in a row with nothing between would reach us as one event.
    ASSERT_GE(inotify_add_watch(watch, path.c_str(), IN_OPEN | IN_CLOSE_NOWRITE), 0);
    int opens = 0;
    auto count = [&] {
        alignas(inotify_event) char buffer[4096];
        for (ssize_t n; (n = ::read(watch, buffer, sizeof buffer)) > 0;)
            for (char* at = buffer; at < buffer + n; at += sizeof(inotify_event) + reinterpret_cast<inotify_event*>(at)->len)
                opens += (reinterpret_cast<inotify_event*>(at)->mask & IN_OPEN) != 0;
    };
    auto cue = take(item("red", path));
    ASSERT_TRUE(until([&] {
        count();
        return onAir(cue);
    }));
    expectPlaying(cue, kRed);
    count();
    ::close(watch);
    EXPECT_EQ(opens, 1);
    // And nothing holds a second one open while the clip plays.
    int held = 0;
    for (const auto& fd : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code ec;
        held += std::filesystem::read_symlink(fd.path(), ec) == path;
    }
    EXPECT_EQ(held, 1);
}

TEST_F(StageRendererTest, CrossfadeAtItsMidpointMixesByTheEaseCurve) {
    auto red = take(item("red", colourClip("red")));
    ASSERT_TRUE(until([&] { return onAir(red); }));
    take(item("blue", colourClip("blue")), TransitionType::crossfade, 1000);
    const double start = revealStart();
    ASSERT_GT(start, 0);
    // The old clip lies on top and fades out over the fully opaque new one.
    const auto& old = host().slot(host().activeIndex());
    EXPECT_EQ(old.visual.zPosition, 1);
    const float o = Tween{1, 0, start, 1000}.value(start + 0.5);
    EXPECT_NEAR(o, 0.198, 0.002);
    r->tick(start + 0.5);
    const Rgba c = centre();
    EXPECT_TRUE(looksLike(c, {int(std::lround(255 * o)), 0, int(std::lround(255 * (1 - o))), 255}))
        << c.r << "," << c.g << "," << c.b;
}

TEST_F(StageRendererTest, SlideAndZoomGeometryAtChosenTimes) {
    // Slide of 800 ms onto the empty media layer: the clip enters from the right, nothing leaves.
    auto red = take(item("red", colourClip("red")), TransitionType::slide, 800);
    const double start = revealStart();
    std::vector<StageDraw> draws;
    host().collectDraws(draws, start + 0.4);
    ASSERT_EQ(draws.size(), 1u);
    const float x = Tween{float(W), 0, start, 800}.value(start + 0.4);
    EXPECT_EQ(draws[0].quad, StageQuad::rect({0, 0, W, H}, {x, 1}, {W, H}));
    EXPECT_FLOAT_EQ(draws[0].opacity, 1);
    r->tick(start + 0.4);
    EXPECT_TRUE(looksLike(pixel(int(x) - 2, H / 2), kClear, 0));
    EXPECT_TRUE(looksLike(pixel(int(x) + 3, H / 2), kRed));
    ASSERT_TRUE(until([&] { return onAir(red); }));

    // Zoom of 500 ms over it: the new clip shrinks from 1.12 on top; the old one fades and shrinks to 0.94.
    take(item("blue", colourClip("blue")), TransitionType::zoom, 500);
    const double z = revealStart();
    draws.clear();
    host().collectDraws(draws, z + 0.25);
    ASSERT_EQ(draws.size(), 2u);
    const float e = Tween{0, 1, z, 500}.value(z + 0.25);
    const StageRect whole{0, 0, W, H};
    EXPECT_EQ(draws[0].quad, StageQuad::rect(whole, {0, 1.0f - 0.06f * e}, {W, H}));  // old, below
    EXPECT_NEAR(draws[0].opacity, 1 - e, 1e-5);
    EXPECT_EQ(draws[1].quad, StageQuad::rect(whole, {0, 1.12f - 0.12f * e}, {W, H}));  // new, on top
    EXPECT_FLOAT_EQ(draws[1].opacity, 1);
}

TEST_F(StageRendererTest, FirstTakeOnTheBackgroundRisesOutOfBlack) {
    take(item("lime", stillImage("lime"), MediaKind::image), TransitionType::fade, 400,
         {.layer = LayerId::background});
    double start = -1;
    ASSERT_TRUE(until([&] {
        const auto& in = incomingSlot(LayerId::background);
        if (in.visual.coverOpacity && in.visual.coverOpacity->durationMs > 0) start = in.visual.coverOpacity->start;
        return start > 0;
    }));
    // Half way the cover is at 1 minus the ease curve; at the end it is gone.
    const float cover = Tween{1, 0, start, 400}.value(start + 0.2);
    r->tick(start + 0.2);
    EXPECT_TRUE(looksLike(centre(), {0, int(std::lround(255 * (1 - cover))), 0, 255}, 3));
    r->tick(start + 0.4);
    EXPECT_TRUE(looksLike(centre(), kLime, 3));
}

// ------------------------------------------------------------------------------------ failures, prepare

TEST_F(StageRendererTest, AMissingFileReportsItsCodeAndThePreviousClipStaysOnAir) {
    auto red = take(item("red", colourClip("red")));
    ASSERT_TRUE(until([&] { return onAir(red); }));
    auto gone = item("gone", test::tempDir("gone") / "nothing.mp4");
    auto failed = take(gone);
    MediaItem unknownItem;
    unknownItem.id = "unknown";
    auto unknown = take(unknownItem);
    ASSERT_TRUE(until([&] { return errors.size() == 2 && host().idle(); }));
    EXPECT_EQ(errors[0], std::make_tuple(LayerId::media, failed.cueId, IssueCode::mediaMissing));
    EXPECT_EQ(errors[1], std::make_tuple(LayerId::media, unknown.cueId, IssueCode::mediaMissing));
    expectPlaying(red, kRed);

    // A file that is not media at all fails as a format error, and an unreadable image as such.
    const auto junk = test::tempDir("junk") / "junk.mp4";
    { std::ofstream(junk) << "not a movie"; }
    auto bad = take(item("junk", junk));
    auto badImage = take(item("junkimg", junk, MediaKind::image));
    ASSERT_TRUE(until([&] { return errors.size() == 4 && host().idle(); }));
    EXPECT_EQ(std::get<2>(errors[2]), IssueCode::mediaFormat) << std::get<1>(errors[2]) << bad.cueId;
    EXPECT_EQ(std::get<2>(errors[3]), IssueCode::imageUnreadable) << badImage.cueId;
    EXPECT_EQ(host().current()->cueId, red.cueId);
}

// The file opens and probes fine, but the player then cannot read it: the take fails and the previous
// clip stays, instead of an empty picture going on air.
TEST_F(StageRendererTest, APlayerThatFailsAfterTheFileOpenedFailsTheTake) {
    auto red = take(item("red", colourClip("red")));
    ASSERT_TRUE(until([&] { return onAir(red); }));
    const auto dir = test::tempDir("swap");
    const auto path = dir / "swap.mp4";
    std::filesystem::copy_file(colourClip("blue"), path);
    AssetWarmer::warm(path.string());
    ASSERT_TRUE(until([&] { return AssetWarmer::warmed() && AssetWarmer::warmed()->readiness() == media::Readiness::ready; }));
    { std::ofstream(dir / "junk") << "not a movie"; }
    std::filesystem::rename(dir / "junk", path);
    auto swapped = take(item("swap", path));
    ASSERT_TRUE(until([&] { return errors.size() == 1 && host().idle(); }));
    EXPECT_EQ(errors[0], std::make_tuple(LayerId::media, swapped.cueId, IssueCode::mediaFormat));
    EXPECT_EQ(host().current()->cueId, red.cueId);
    frame();
    EXPECT_TRUE(looksLike(centre(), kRed));
    ASSERT_TRUE(until([&] { return host().livePlayers() == 1; }));
}

// The still decodes, but the GPU refuses its texture: that is this clip's problem (it won't play), not
// the video engine failing to start; the take fails and the previous clip stays.
TEST_F(StageRendererTest, AStillWhoseTextureCannotBeMadeFailsAsAMediaFormatProblem) {
    auto red = take(item("red", colourClip("red")));
    ASSERT_TRUE(until([&] { return onAir(red); }));
    gl->refuse = true;
    auto lime = take(item("lime", stillImage("lime"), MediaKind::image));
    // No frame is composed while the context is refused: only the still's texture asks for it.
    ASSERT_TRUE(q.waitUntil([&] { return !errors.empty() && host().idle(); }, 20.0));
    gl->refuse = false;
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0], std::make_tuple(LayerId::media, lime.cueId, IssueCode::mediaFormat));
    expectPlaying(red, kRed);
}

TEST_F(StageRendererTest, APreparedClipIsTakenWithoutASecondLoad) {
    auto blue = item("blue", colourClip("blue"));
    r->prepare(LayerId::media, "blue", MediaKind::video, -3.0, std::nullopt);
    ASSERT_TRUE(until([&] { return host().prepared() != nullptr; }));
    EXPECT_EQ(host().loadsStarted(), 1);
    EXPECT_EQ(host().livePlayers(), 1);
    // The same key again (an absent trim equals a negative one) starts nothing.
    r->prepare(LayerId::media, "blue", MediaKind::video, std::nullopt, 0.0);
    auto cue = take(blue);
    ASSERT_TRUE(until([&] { return onAir(cue); }));
    EXPECT_EQ(host().loadsStarted(), 1);
    EXPECT_FALSE(host().preparedKey());
    frame();
    EXPECT_TRUE(looksLike(centre(), kBlue));

    // A take right after the selection waits for the running preload instead of loading twice.
    auto red = item("red", colourClip("red"));
    r->prepare(LayerId::media, "red", MediaKind::video, std::nullopt, std::nullopt);
    auto second = take(red);
    ASSERT_TRUE(until([&] { return onAir(second); }));
    EXPECT_EQ(host().loadsStarted(), 2);
    // Preparing another layer drops this layer's preload; an image is never prepared.
    r->prepare(LayerId::media, "blue", MediaKind::video, std::nullopt, std::nullopt);
    r->prepare(LayerId::overlay, "blue", MediaKind::image, std::nullopt, std::nullopt);
    EXPECT_FALSE(host().preparedKey());
    EXPECT_FALSE(host(LayerId::overlay).preparedKey());
    ASSERT_TRUE(until([&] { return host().livePlayers() == 1; }));
}

// Preloading decodes and uploads the clip's first picture, so its take shows in the very next frame.
TEST_F(StageRendererTest, APreparedClipShowsInTheFirstFrameAfterItsTake) {
    auto red = take(item("red", colourClip("red")));
    ASSERT_TRUE(until([&] { return onAir(red); }));
    auto blue = item("blue", colourClip("blue"));
    r->prepare(LayerId::media, "blue", MediaKind::video, std::nullopt, std::nullopt);
    ASSERT_TRUE(until([&] { return host().prepared() != nullptr; }));
    EXPECT_TRUE(host().prepared()->texture);
    ASSERT_TRUE(frame());
    EXPECT_TRUE(looksLike(centre(), kRed));
    take(blue);
    ASSERT_TRUE(frame());
    EXPECT_TRUE(looksLike(centre(), kBlue)) << centre().r << "," << centre().g << "," << centre().b;
}

// The GPU cannot take a clip's first picture when it is loaded (refused here; in the field all its
// buffers may still be read): a clip taken paused gets no newer picture, so the same one is uploaded on
// a later frame instead of the layer staying empty.
TEST_F(StageRendererTest, APausedClipWhoseFirstUploadFailedShowsOnALaterFrame) {
    gl->refuse = true;
    auto cue = take(item("blue", colourClip("blue")), TransitionType::cut, 0, {.playing = false});
    ASSERT_TRUE(until([&] { return onAir(cue); }));
    EXPECT_FALSE(host().slot(host().activeIndex()).media->texture);
    gl->refuse = false;
    ASSERT_TRUE(frame());
    EXPECT_TRUE(looksLike(centre(), kBlue)) << centre().r << "," << centre().g << "," << centre().b;
    EXPECT_EQ(host().slot(host().activeIndex()).media->player->rate(), 0);
}

// Likewise a preload's first picture is uploaded on a later frame, ahead of the take, which then shows
// in the first frame after it.
TEST_F(StageRendererTest, APreloadWhoseFirstUploadFailedGetsItBeforeItsTake) {
    auto blue = item("blue", colourClip("blue"));
    gl->refuse = true;
    r->prepare(LayerId::media, "blue", MediaKind::video, std::nullopt, std::nullopt);
    ASSERT_TRUE(until([&] { return host().prepared() != nullptr; }));
    EXPECT_FALSE(host().prepared()->texture);
    gl->refuse = false;
    ASSERT_TRUE(frame());
    EXPECT_TRUE(host().prepared()->texture);
    take(blue);
    ASSERT_TRUE(frame());
    EXPECT_TRUE(looksLike(centre(), kBlue)) << centre().r << "," << centre().g << "," << centre().b;
}

// A new player whose start-trim seek or preroll is slow (a loaded machine): the take is late, never failed.
// The previous clip plays on for as long as it takes, and the new one goes on air once it is ready.
TEST_F(StageRendererTest, ASlowPlayerStartMakesTheTakeLateWhileThePreviousClipPlaysOn) {
    using Step = NativeLayerHost::StartStep;
    struct Case {
        Step step;
        double trimStart;
    };
    for (const Case c : {Case{Step::seek, 0.5}, Case{Step::preroll, 0}}) {
        SCOPED_TRACE(c.step == Step::seek ? "seek" : "preroll");
        auto red = take(item("red", colourClip("red", 30.0)));
        ASSERT_TRUE(until([&] { return onAir(red); }));
        errors.clear();
        std::function<void()> go;
        host().loader().stallStart = [&](Step step, const std::string&, std::function<void()> resume) {
            if (step != c.step || go) return false;
            stalledLoads += 1;
            go = std::move(resume);
            return true;
        };
        auto blueItem = item("blue", colourClip("blue"));
        blueItem.trimStart = c.trimStart;
        auto blue = take(blueItem);
        ASSERT_TRUE(q.waitUntil([&] { return bool(go); }, 20.0));
        const int loads = host().loadsStarted();
        runFor(6.0);
        EXPECT_TRUE(errors.empty());
        EXPECT_EQ(host().reportingCueId(), red.cueId);
        expectPlaying(red, kRed);

        stalledLoads = 0;
        go();
        ASSERT_TRUE(until([&] { return onAir(blue); }));
        EXPECT_TRUE(errors.empty());
        EXPECT_EQ(host().loadsStarted(), loads);  // the late load was the one that went on air
        expectPlaying(blue, kBlue);
        EXPECT_EQ(host().livePlayers(), 1);
        host().loader().stallStart = nullptr;
    }
}

// A take whose player never starts holds nothing up: the states that come behind it leave it behind at
// once (its player goes), collapse to the newest, and that one goes on air; nothing is reported.
TEST_F(StageRendererTest, AStuckTakeIsLeftBehindByTheNextStateAndTheNewestGoesOnAir) {
    using Step = NativeLayerHost::StartStep;
    auto red = take(item("red", colourClip("red", 4.0)));
    ASSERT_TRUE(until([&] { return onAir(red); }));
    bool stalled = false;
    host().loader().stallStart = [&](Step step, const std::string&, const std::function<void()>&) {
        if (step != Step::preroll || stalled) return false;
        stalledLoads += 1;
        return stalled = true;
    };
    take(item("blue", colourClip("blue")));
    ASSERT_TRUE(q.waitUntil([&] { return stalled; }, 20.0));
    runFor(0.5);
    EXPECT_EQ(host().livePlayers(), 2);
    const int loads = host().loadsStarted();
    // Many states come while the take is stuck; the newest leaves the layer on yellow.
    for (int i = 0; i < 20; ++i) {
        take(item("lime", colourClip("lime")));
        store.clearLayer(LayerId::media);
    }
    stalledLoads = 0;  // left behind by the first of them
    auto yellow = take(item("yellow", colourClip("yellow")));
    ASSERT_TRUE(until([&] { return onAir(yellow); }, 1.0));
    EXPECT_TRUE(errors.empty());
    EXPECT_EQ(host().loadsStarted(), loads + 1);  // yellow alone; the states between never loaded
    frame();
    EXPECT_TRUE(looksLike(centre(), {255, 255, 0, 255}));
    EXPECT_EQ(host().livePlayers(), 1);
    host().loader().stallStart = nullptr;
}

// A preload whose player never starts keeps it only until the selection moves on; a take of that clip
// waits for it (late, the previous clip on air) and a take of another clip leaves it behind at once.
TEST_F(StageRendererTest, AStuckPreloadMakesItsTakeLateAndLetsGoWhenTheSelectionMovesOn) {
    auto red = take(item("red", colourClip("red", 30.0)));
    ASSERT_TRUE(until([&] { return onAir(red); }));
    bool stalled = false;
    host().loader().stallStart = [&](NativeLayerHost::StartStep step, const std::string&, const std::function<void()>&) {
        if (step != NativeLayerHost::StartStep::preroll || stalled) return false;
        stalledLoads += 1;
        return stalled = true;
    };
    auto blue = item("blue", colourClip("blue"));
    r->prepare(LayerId::media, "blue", MediaKind::video, std::nullopt, std::nullopt);
    ASSERT_TRUE(until([&] { return stalled; }, 0.5));  // the preload first leaves a take 60 ms to come
    EXPECT_EQ(host().livePlayers(), 2);
    const int loads = host().loadsStarted();
    take(blue);
    runFor(4.0);
    EXPECT_TRUE(host().preparedKey());
    EXPECT_EQ(host().loadsStarted(), loads);  // the take waits for the preload, it does not load again
    EXPECT_TRUE(errors.empty());
    expectPlaying(red, kRed);

    auto lime = take(item("lime", colourClip("lime")));
    ASSERT_TRUE(until([&] { return onAir(lime); }, 1.0));
    EXPECT_TRUE(host().preparedKey()) << "the selection has not moved";
    r->prepare(LayerId::media, "red", MediaKind::video, std::nullopt, std::nullopt);
    stalledLoads = 0;
    ASSERT_TRUE(until([&] { return host().prepared() != nullptr; }));
    EXPECT_EQ(host().livePlayers(), 2);  // lime on air and the red preload: the stuck one is gone
    EXPECT_TRUE(errors.empty());
    host().loader().stallStart = nullptr;
}

// A take that waits for the preload of its clip gets that load's failure: it is reported once, and the
// take does not load the clip a second time.
TEST_F(StageRendererTest, ATakeWaitingForAFailingPreloadReportsItsFailureWithoutLoadingAgain) {
    auto red = take(item("red", colourClip("red", 30.0)));
    ASSERT_TRUE(until([&] { return onAir(red); }));
    const auto broken = test::tempDir("broken") / "broken.mp4";
    test::writeFile(broken, std::string(4096, 'x'));
    auto bad = item("bad", broken);
    const int loads = host().loadsStarted();
    r->prepare(LayerId::media, "bad", MediaKind::video, std::nullopt, std::nullopt);
    auto cue = take(bad);
    ASSERT_TRUE(until([&] { return !errors.empty() && host().idle(); }));
    EXPECT_EQ(host().loadsStarted(), loads + 1);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(std::get<1>(errors[0]), cue.cueId);
    expectPlaying(red, kRed);
}

// A preparation that failed while a queued take claimed it, then let go when a newer state collapsed that
// take, is not handed to a later take of the clip: once its file is there, the clip loads afresh and plays.
TEST_F(StageRendererTest, AFailedPreparationGoesWithTheTakeThatClaimedIt) {
    auto red = take(item("red", colourClip("red", 30.0)));
    ASSERT_TRUE(until([&] { return onAir(red); }));
    const auto later = test::tempDir("stale-preparation") / "later.mp4";
    auto gone = item("gone", later);
    r->prepare(LayerId::media, "gone", MediaKind::video, std::nullopt, std::nullopt);
    auto blue = take(item("blue", colourClip("blue", 30.0)), TransitionType::crossfade, 600);
    take(gone);  // queued behind blue's take: its preparation fails meanwhile
    ASSERT_TRUE(until([&] { return host().reportingCueId() == blue.cueId; }));
    auto lime = take(item("lime", colourClip("lime", 30.0)));  // collapses the queued take
    ASSERT_TRUE(until([&] { return onAir(lime); }));
    std::filesystem::copy_file(colourClip("blue", 30.0), later);
    auto again = take(gone);
    ASSERT_TRUE(until([&] { return onAir(again) || !errors.empty(); }));
    EXPECT_TRUE(errors.empty()) << "the take failed with the old preparation's error";
    expectPlaying(again, kBlue);
}

// A clip prepared from its file and then relinked to another file plays its new file.
TEST_F(StageRendererTest, ARelinkedClipPlaysItsNewFile) {
    auto red = take(item("red", colourClip("red", 30.0)));
    ASSERT_TRUE(until([&] { return onAir(red); }));
    auto clip = item("clip", colourClip("lime", 30.0));
    r->prepare(LayerId::media, "clip", MediaKind::video, std::nullopt, std::nullopt);
    ASSERT_TRUE(until([&] { return host().prepared() != nullptr; }));
    paths["clip"] = colourClip("blue", 30.0).string();
    auto cue = take(clip);
    ASSERT_TRUE(until([&] { return onAir(cue); }));
    expectPlaying(cue, kBlue);
}

// ---------------------------------------------------------------------------------- playback and status

// Stills keep their file's colours on the stage and in their thumbnails. One flat green, written by Debian's
// encoders as AVIF in full range (avifenc's default) and limited range, each with BT.601 and BT.709
// coefficients, as a full-range JPEG and as a lossy WebP, is compared with what a reference decoder from
// Debian (libheif's heif-convert, djpeg, dwebp) makes of the same file, decoded when the fixture is made.
// (avifdec goes through libyuv, whose limited-range BT.709 is 5 levels off in blue for this green.) Small
// and at 1280 by 720, where a still that names no matrix is still BT.601, not BT.709 as an untagged clip of
// that size is.
TEST_F(StageRendererTest, StillsKeepTheirFilesColoursOnTheStageAndInTheirThumbnails) {
    namespace fs = std::filesystem;
    const fs::path dir = test::tempDir("still-colours");
    struct Case {
        std::string name;
        std::string encode;  // IN and OUT stand for the source and the still
        std::string decode;  // OUT and REF for the still and the reference decoder's picture
    } cases[] = {
        {"full-601.avif", "avifenc -s 10 IN OUT", "heif-convert OUT REF.png"},
        {"full-709.avif", "avifenc -s 10 --cicp 1/13/1 IN OUT", "heif-convert OUT REF.png"},
        {"limited-601.avif", "avifenc -s 10 -r limited IN OUT", "heif-convert OUT REF.png"},
        {"limited-709.avif", "avifenc -s 10 -r limited --cicp 1/13/1 IN OUT", "heif-convert OUT REF.png"},
        // Its matrix unnamed: coded and read as BT.601, at every size.
        {"unnamed-matrix.avif", "avifenc -s 10 -r limited --cicp 1/13/2 IN OUT", "heif-convert OUT REF.png"},
        {"full.jpg", "cjpeg -quality 95 -sample 1x1 -outfile OUT PPM", "djpeg -outfile REF.ppm OUT"},
        {"lossy.webp", "cwebp -quiet -q 90 IN -o OUT", "dwebp -quiet OUT -o REF.png"},
    };
    auto filled = [&](std::string command, const fs::path& in, const fs::path& ppm, const fs::path& out,
                      const fs::path& ref) {
        for (auto [key, value] : {std::pair<std::string, std::string>{"PPM", ppm.string()},
                                  {"IN", in.string()}, {"OUT", out.string()}, {"REF", ref.string()}})
            for (auto at = command.find(key); at != std::string::npos; at = command.find(key, at + value.size()))
                command.replace(at, key.size(), "'" + value + "'");
        return command + " >/dev/null 2>&1";
    };
    auto centreOf = [](const StillImage& img) {
        const uint8_t* p = &img.pixels[size_t(img.height / 2) * img.stride + size_t(img.width / 2) * 4];
        return Rgba{p[0], p[1], p[2], 255};
    };
    for (const std::string size : {"64x36", "1280x720"}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(size + " " + c.name);
            const fs::path green = fixture("green-" + size + ".png", "-f lavfi -i color=c=0x1FBE3F:s=" + size + " -frames:v 1");
            const fs::path ppm = fixture("green-" + size + ".ppm", "-f lavfi -i color=c=0x1FBE3F:s=" + size + " -frames:v 1");
            const fs::path still = dir / (size + "-" + c.name), ref = dir / (size + "-" + c.name + ".ref");
            ASSERT_EQ(std::system(filled(c.encode, green, ppm, still, ref).c_str()), 0) << filled(c.encode, green, ppm, still, ref);
            ASSERT_EQ(std::system(filled(c.decode, green, ppm, still, ref).c_str()), 0) << filled(c.decode, green, ppm, still, ref);
            const fs::path refFile = ref.string() + (c.decode.find("REF.ppm") != std::string::npos ? ".ppm" : ".png");
            const auto reference = media::decodeStill(refFile.string());
            ASSERT_TRUE(std::holds_alternative<StillImage>(reference));
            const Rgba expected = centreOf(std::get<StillImage>(reference));

            auto cue = take(item(size + "-" + c.name, still, MediaKind::image));
            ASSERT_TRUE(until([&] { return onAir(cue); }));
            ASSERT_TRUE(frame());
            EXPECT_TRUE(test::near(centre(), expected, 2)) << "on the stage";

            const auto thumb = media::probe::imageThumb(still);
            ASSERT_TRUE(thumb);
            EXPECT_TRUE(test::near(centreOf(*thumb), expected, 2)) << "in the thumbnail";
        }
    }
}

// A clip that names no matrix is coded BT.601 under 720 lines and BT.709 from 720 (as cameras and encoders
// leave it untagged): each size of a flat green, coded with its size's matrix, is drawn on the stage and in
// its thumbnail within 2 levels of ffmpeg's exact decode with that matrix. At HD the two matrices differ by
// 9 to 22 levels here; a clip tagged BT.601 at HD keeps its tag.
TEST_F(StageRendererTest, UntaggedClipsTakeTheMatrixOfTheirSizeOnTheStageAndInTheirThumbnails) {
    struct Case {
        const char* size;
        const char* matrix;  // what the clip is coded with
        bool tagged;
    } cases[] = {
        {"1280x720", "bt709", false}, {"1920x1080", "bt709", false}, {"640x360", "bt601", false},
        {"1280x720", "bt601", true},
    };
    for (const auto& c : cases) {
        const std::string name = std::string("green-") + c.size + "-" + c.matrix + (c.tagged ? "-tagged" : "") + ".mp4";
        SCOPED_TRACE(name);
        const auto clip = fixture(name, std::string("-f lavfi -i color=c=0x1EBE3C:s=") + c.size +
                                            ":r=30:d=2,format=rgb24,scale=out_color_matrix=" + c.matrix +
                                            ":out_range=tv,format=yuv420p -c:v libx264 -qp 0 -g 15" +
                                            (c.tagged ? " -colorspace smpte170m" : ""));
        ASSERT_FALSE(clip.empty());
        // ffmpeg's own decode of the centre with the clip's matrix.
        const std::filesystem::path raw = test::tempDir("clip-colours") / (name + ".rgb");
        ASSERT_EQ(test::runProcess({"ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-i", clip.string(), "-vf",
                                    std::string("scale=in_color_matrix=") + c.matrix + ":in_range=tv:flags=accurate_rnd+full_chroma_int,format=rgb24,crop=2:2",
                                    "-frames:v", "1", "-f", "rawvideo", raw.string()}),
                  0);
        std::ifstream in(raw, std::ios::binary);
        unsigned char rgb[3] = {};
        ASSERT_TRUE(in.read(reinterpret_cast<char*>(rgb), 3));
        const Rgba expected{uint8_t(rgb[0]), uint8_t(rgb[1]), uint8_t(rgb[2]), 255};

        auto cue = take(item(name, clip));
        ASSERT_TRUE(until([&] { return onAir(cue); }));
        ASSERT_TRUE(frame());
        EXPECT_TRUE(test::near(centre(), expected, 2)) << "on the stage";
        const auto thumb = media::probe::videoFrame(clip);
        ASSERT_TRUE(thumb);
        const uint8_t* p = &thumb->pixels[size_t(thumb->height / 2) * thumb->stride + size_t(thumb->width / 2) * 4];
        EXPECT_TRUE(test::near(Rgba{p[0], p[1], p[2], 255}, expected, 2)) << "in the thumbnail";
    }
}

// Pixels that are not square take their shown shape on the stage: a PAL 4:3 picture (stored 5:4, pixels
// of 16:15), an anamorphic 16:9 one (pixels of 64:45), and a container whose display size overrides the
// picture's square pixels. On a 16:9 stage 108 lines high they are 144 and 192 wide, not 135.
TEST_F(StageRendererTest, NonSquarePixelsTakeTheirShownShapeOnTheStage) {
    store.setStage([](StageConfig& s) {
        s.width = 192;
        s.height = 108;
    });
    const std::string source = "-f lavfi -i color=c=red:s=60x48:r=30:d=2 -c:v libx264 -pix_fmt yuv420p -g 15 ";
    const auto square = fixture("sar-square.mp4", source + "-vf setsar=1");
    struct Case {
        const char* name;
        std::filesystem::path clip;
        int width;
    };
    const Case cases[] = {
        {"PAL 4:3", fixture("sar-pal43.mp4", source + "-vf setsar=16/15"), 144},
        {"anamorphic 16:9", fixture("sar-pal169.mp4", source + "-vf setsar=64/45"), 192},
        {"container display size", fixture("sar-display169.mkv", "-i '" + square.string() + "' -c copy -aspect 16:9"),
         192},
        {"square", square, 135},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_FALSE(c.clip.empty());
        auto cue = take(item(c.name, c.clip));
        ASSERT_TRUE(until([&] { return onAir(cue); }));
        ASSERT_TRUE(frame());
        const auto pixels = test::readTarget(r->compositor().target());
        int first = -1, last = -1;
        for (int x = 0; x < pixels.width; ++x)
            if (looksLike(pixels.at(x, pixels.height / 2), kRed, 40)) {
                if (first < 0) first = x;
                last = x;
            }
        EXPECT_NEAR(last - first + 1, c.width, 2);
    }
}

TEST_F(StageRendererTest, AClipWithAnEndTrimReportsEndedOnce) {
    auto cue = take(item("red", colourClip("red", 2.0)), TransitionType::cut, 0, {});
    ASSERT_TRUE(until([&] { return onAir(cue); }));
    // Same media again with an end trim: a new take.
    TriggerOptions trimmed;
    auto m = item("red", colourClip("red", 2.0));
    m.trimEnd = 0.5;
    auto end = take(m);
    ASSERT_TRUE(until([&] { return onAir(end); }));
    runFor(1.0);
    std::vector<TransportStatus> ended;
    for (const auto& s : statuses)
        if (s.ended) ended.push_back(s);
    ASSERT_EQ(ended.size(), 1u);
    EXPECT_EQ(ended[0].cueId, end.cueId);
    EXPECT_NEAR(ended[0].duration, 0.5, 1e-6);
    EXPECT_NEAR(ended[0].currentTime, 0.5, 0.02);
    EXPECT_FALSE(ended[0].playing);

    // "play" on the ended clip restarts it at its start trim and reports playing.
    statuses.clear();
    r->applyTransport(LayerId::media, "play", std::nullopt);
    ASSERT_FALSE(statuses.empty());
    EXPECT_TRUE(statuses.back().playing);
    EXPECT_FALSE(statuses.back().ended);
}

TEST_F(StageRendererTest, ALoopingClipKeepsPlaying) {
    auto m = item("red1", colourClip("red", 1.0));
    auto cue = take(m, TransitionType::cut, 0, {.loop = true});
    ASSERT_TRUE(until([&] { return onAir(cue); }));
    statuses.clear();
    runFor(2.5);
    ASSERT_GE(statuses.size(), 8u);
    double previous = 0;
    bool wrapped = false;
    for (const auto& s : statuses) {
        EXPECT_FALSE(s.ended);
        EXPECT_TRUE(s.playing);
        EXPECT_LE(s.currentTime, 1.0 + 1e-6);
        if (s.currentTime < previous) wrapped = true;
        previous = s.currentTime;
    }
    EXPECT_TRUE(wrapped);
    EXPECT_TRUE(endings.empty());
    frame();
    EXPECT_TRUE(looksLike(centre(), kRed));
}

TEST_F(StageRendererTest, EndingSoonFiresAtTheDurationMinusTheTransitionAndTheLead) {
    auto cue = take(item("red", colourClip("red", 2.0)), TransitionType::crossfade, 600);
    std::optional<double> firedAt;
    r->onEnding = [&](LayerId l, const std::string& id) {
        endings.emplace_back(l, id);
        for (int i = 0; i < 2; ++i)
            if (host().slot(i).media && host().slot(i).media->cueId == id)
                firedAt = host().slot(i).media->player->currentTime();
    };
    ASSERT_TRUE(until([&] { return !endings.empty(); }, 8.0));
    ASSERT_EQ(endings.size(), 1u);
    EXPECT_EQ(endings[0], std::make_pair(LayerId::media, cue.cueId));
    ASSERT_TRUE(firedAt);
    EXPECT_NEAR(*firedAt, 1.4 - NativeLayerHost::kEndingLead, 0.02);
    runFor(1.0);
    EXPECT_EQ(endings.size(), 1u);
    // A seek back arms it again.
    r->applyTransport(LayerId::media, "seek", 1.0);
    r->applyTransport(LayerId::media, "play", std::nullopt);
    ASSERT_TRUE(until([&] { return endings.size() == 2; }, 1.0));
}

TEST_F(StageRendererTest, StatusEvery250msForTheReportingCueOnly) {
    auto red = take(item("red", colourClip("red")));
    ASSERT_TRUE(until([&] { return onAir(red); }));
    statuses.clear();
    runFor(1.0);
    ASSERT_GE(statuses.size(), 4u);
    ASSERT_LE(statuses.size(), 5u);
    for (size_t i = 1; i < statuses.size(); ++i)
        EXPECT_NEAR(statuses[i].currentTime - statuses[i - 1].currentTime, 0.25, 0.02);
    for (const auto& s : statuses) EXPECT_EQ(s.cueId, red.cueId);

    // From the moment the next take attaches its media, only the new cue reports.
    auto blue = take(item("blue", colourClip("blue")), TransitionType::crossfade, 1000);
    ASSERT_TRUE(until([&] { return host().reportingCueId() == blue.cueId; }));
    statuses.clear();
    ASSERT_TRUE(until([&] { return onAir(blue); }));
    ASSERT_FALSE(statuses.empty());
    for (const auto& s : statuses) EXPECT_EQ(s.cueId, blue.cueId);

    // Transport: pause reports once, seek reports the new time, a NaN or infinite seek is ignored.
    statuses.clear();
    r->applyTransport(LayerId::media, "pause", std::nullopt);
    ASSERT_EQ(statuses.size(), 1u);
    EXPECT_FALSE(statuses[0].playing);
    r->applyTransport(LayerId::media, "seek", std::nan(""));
    r->applyTransport(LayerId::media, "seek", INFINITY);
    r->applyTransport(LayerId::media, "seek", std::nullopt);
    r->applyTransport(LayerId::media, "rewind", 1.0);
    runFor(0.3);
    EXPECT_EQ(statuses.size(), 1u);
    r->applyTransport(LayerId::media, "seek", 1.25);
    ASSERT_TRUE(until([&] { return statuses.size() == 2; }));
    EXPECT_NEAR(statuses[1].currentTime, 1.25, 1e-6);
    EXPECT_FALSE(statuses[1].playing);
    // A clear stops the reports at once.
    store.clearLayer(LayerId::media);
    statuses.clear();
    ASSERT_TRUE(until([&] { return !host().current(); }, 2.0));
    r->applyTransport(LayerId::media, "play", std::nullopt);
    EXPECT_TRUE(statuses.empty());
}

// ------------------------------------------------------------------------------------ the stage itself

TEST_F(StageRendererTest, BlackFadesIn250msAndReversesFromWhereItStands) {
    store.setStage([](StageConfig& s) { s.background = "#FF0000"; });
    const double t0 = appClock().monotonic();
    store.setBlack(true);
    r->tick(t0 + 0.125);
    const float half = Tween{0, 1, t0, 250}.value(t0 + 0.125);
    EXPECT_TRUE(test::near(centre(), {int(std::lround(255 * (1 - half))), 0, 0, 255}, 2));
    r->tick(t0 + 0.3);
    EXPECT_TRUE(test::near(centre(), {0, 0, 0, 255}, 1));

    // Off during a fade: from the value it has now, back to 0 over 250 ms.
    q.advance(0.3);
    const double t1 = appClock().monotonic();
    store.setBlack(false);
    q.advance(0.05);
    store.setBlack(true);
    const double t2 = appClock().monotonic();
    const float at = Tween{1, 0, t1, 250}.value(t2);
    EXPECT_EQ(r->blackOpacity(), (Tween{at, 1, t2, 250}));
}

TEST_F(StageRendererTest, AStaleRevisionChangesNothing) {
    ProgramState s = store.state();
    s.rev = 50;
    s.stage.background = "#1E90FF";
    r->apply(s);
    r->tick(appClock().monotonic());
    EXPECT_TRUE(test::near(centre(), {30, 144, 255, 255}, 1));
    ProgramState stale = s;
    stale.rev = 49;
    stale.stage.background = "#FFFFFF";
    stale.black = true;
    r->apply(stale);
    EXPECT_EQ(r->lastRev(), 50);
    EXPECT_EQ(r->stage().background, "#1E90FF");
    EXPECT_EQ(r->blackOpacity().to, 0);
    ProgramState same = stale;
    same.rev = 50;
    r->apply(same);
    EXPECT_EQ(r->stage().background, "#FFFFFF");
}

TEST(StageRendererColour, CssColourTable) {
    using C = std::array<float, 4>;
    const C clear{0, 0, 0, 0};
    for (const char* s : {"#000000", "transparent", "#fff", "white", "#12345G", "#1234567", ""})
        EXPECT_EQ(NativeStageRenderer::cssColor(s), clear) << s;
    EXPECT_EQ(NativeStageRenderer::cssColor("#1E90FF"), (C{30 / 255.f, 144 / 255.f, 1, 1}));
    EXPECT_EQ(NativeStageRenderer::cssColor("#ffffff"), (C{1, 1, 1, 1}));
}

TEST_F(StageRendererTest, StageSizeChangeDropsPreloadsButAFrameRateChangeDoesNot) {
    item("blue", colourClip("blue"));
    r->prepare(LayerId::media, "blue", MediaKind::video, std::nullopt, std::nullopt);
    store.setStage([](StageConfig& s) { s.fps = 30; });
    EXPECT_TRUE(host().preparedKey());
    store.setStage([](StageConfig& s) { s.width = 32; });
    EXPECT_FALSE(host().preparedKey());
    EXPECT_EQ(r->compositor().stageSize(), (StageSize{32, H}));
    EXPECT_EQ(host().stageSize(), (StageSize{32, H}));
}

class FakeView : public StageViewTarget {
public:
    bool visible = true;
    int presented = 0;
    bool presentable() const override { return visible; }
    void present(StageCompositor&) override { ++presented; }
    double cornerRadius() const override { return 0; }
};

TEST_F(StageRendererTest, FramesAreThrottledAndHandedToConsumersAndVisibleViews) {
    // The GPU counts as done with every frame: the frames dropped while it runs behind are the
    // compositor's tests' concern, the stage rate is this one's.
    struct Done final : FrameFences::Probe {
        GLsync insert() override { return reinterpret_cast<GLsync>(uintptr_t(1)); }
        bool signaled(GLsync) override { return true; }
        void remove(GLsync) override {}
    };
    r->compositor().frameFences().setProbe(std::make_unique<Done>());
    std::vector<std::string> calls;
    r->setCompositeConsumer("syphon", [&](const GpuRenderTarget& t, int fps) {
        EXPECT_EQ(t.width(), W);
        EXPECT_EQ(fps, 60);
        calls.push_back("syphon");
    });
    r->setCompositeConsumer("ndi", [&](const GpuRenderTarget&, int) { calls.push_back("ndi"); });
    auto view = std::make_shared<FakeView>();
    auto hidden = std::make_shared<FakeView>();
    hidden->visible = false;
    r->addView(view);
    r->addView(hidden);
    {
        auto gone = std::make_shared<FakeView>();
        r->addView(gone);
    }
    // A 120 Hz clock on a 60 fps stage composes every second tick.
    const double t0 = appClock().monotonic() + 1;
    const uint64_t before = r->framesComposed();
    for (int i = 0; i < 8; ++i) r->tick(t0 + i / 120.0);
    EXPECT_EQ(r->framesComposed() - before, 4u);
    EXPECT_EQ(calls, (std::vector<std::string>{"syphon", "ndi", "syphon", "ndi", "syphon", "ndi", "syphon", "ndi"}));
    EXPECT_EQ(view->presented, 4);
    EXPECT_EQ(hidden->presented, 0);

    // Re-registering moves a key to the end; no body removes it.
    r->setCompositeConsumer("syphon", [&](const GpuRenderTarget&, int) { calls.push_back("syphon2"); });
    calls.clear();
    r->tick(t0 + 1);
    EXPECT_EQ(calls, (std::vector<std::string>{"ndi", "syphon2"}));
    r->setCompositeConsumer("ndi", std::nullopt);
    r->removeView(view.get());
    hidden->visible = true;
    calls.clear();
    r->tick(t0 + 2);
    EXPECT_EQ(calls, (std::vector<std::string>{"syphon2"}));
    EXPECT_EQ(view->presented, 5);  // the tick before the removal still presented
    EXPECT_EQ(hidden->presented, 1);

    // A 30 fps stage on the same clock: every fourth tick.
    store.setStage([](StageConfig& s) { s.fps = 30; });
    const uint64_t at = r->framesComposed();
    for (int i = 1; i <= 8; ++i) r->tick(t0 + 3 + i / 120.0);
    EXPECT_EQ(r->framesComposed() - at, 2u);
}

TEST_F(StageRendererTest, TimerFrameClockTicksAtItsRateOnTheMainQueue) {
    std::vector<double> ticks;
    TimerFrameClock clock(60);
    clock.start([&](double now) { ticks.push_back(now); });
    q.advance(0.5);
    EXPECT_GE(ticks.size(), 29u);
    EXPECT_LE(ticks.size(), 31u);
    clock.stop();
    const size_t n = ticks.size();
    q.advance(0.5);
    EXPECT_EQ(ticks.size(), n);
}

TEST_F(StageRendererTest, ClearFadesWithTheOutgoingTransitionAndANewTakeStopsTheWait) {
    auto red = take(item("red", colourClip("red")), TransitionType::fade, 1000);
    ASSERT_TRUE(until([&] { return onAir(red); }));
    store.clearLayer(LayerId::media);
    q.runPending();
    const auto& slot = host().slot(host().activeIndex());
    EXPECT_EQ(slot.visual.opacity.durationMs, 1000);
    EXPECT_FALSE(host().reportingCueId());
    runFor(0.5);
    EXPECT_TRUE(host().current());  // still fading
    auto blue = take(item("blue", colourClip("blue")), TransitionType::cut);
    ASSERT_TRUE(until([&] { return onAir(blue); }));
    frame();
    EXPECT_TRUE(looksLike(centre(), kBlue));
    store.clearLayer(LayerId::media);
    ASSERT_TRUE(until([&] { return !host().current(); }, 0.1));
    frame();
    EXPECT_TRUE(looksLike(centre(), kClear, 0));
    EXPECT_EQ(host().livePlayers(), 0);
}

// A failed take's issue line names the file and says in the loader's own words why it failed.
TEST_F(StageRendererTest, AFailedTakeLogsTheFileAndTheReason) {
    CapturingLogSink log;
    ScopedLogSink logScope(log);
    const auto dir = test::tempDir("reasons");
    { std::ofstream(dir / "notes.mp4") << "not a movie, just some text\n"; }
    { std::ofstream(dir / "empty.mov"); }
    take(item("notes", dir / "notes.mp4"));
    take(item("empty", dir / "empty.mov"));
    take(item("gone", dir / "gone.mp4"));
    ASSERT_TRUE(until([&] { return errors.size() == 3 && host().idle(); }));
    EXPECT_TRUE(log.contains("MED-02 Clip won't play subject=notes.mp4 error=the file is not a media file"));
    EXPECT_TRUE(log.contains("MED-02 Clip won't play subject=empty.mov error=the file is empty"));
    EXPECT_TRUE(log.contains("MED-01 Clip is missing subject=gone.mp4 error=media file unavailable"));
}


// ------------------------------------------------------------------------------------------ monitor audio

constexpr std::array<LayerId, 4> kAllLayers = {LayerId::background, LayerId::media, LayerId::overlay, LayerId::audio};

double monitorTarget(const std::shared_ptr<SlotMedia>& media) {
    return media && media->tap ? media->tap->monitorGainTarget.load() : -1;
}

// A switch reaches every host and, at once, the clip on air and the preload; the value the renderer
// already has touches no tap; a clip loaded afterwards starts with the new value.
TEST_F(StageRendererTest, MonitorSwitchReachesTheLoadedAndPreparedClipsOnlyWhenItChanges) {
    EXPECT_FALSE(r->monitorAudible());
    auto red = take(item("red", colourClip("red", 4.0, true)));
    ASSERT_TRUE(until([&] { return onAir(red); }));
    item("blue", colourClip("blue", 4.0, true));
    r->prepare(LayerId::media, "blue", MediaKind::video, std::nullopt, std::nullopt);
    ASSERT_TRUE(until([&] { return host().prepared() != nullptr; }));
    const auto live = host().slot(host().activeIndex()).media;
    const auto prepared = host().prepared();
    ASSERT_TRUE(live->tap && prepared->tap);
    using Targets = std::pair<double, double>;
    auto targets = [&] { return Targets{monitorTarget(live), monitorTarget(prepared)}; };
    EXPECT_EQ(targets(), Targets(0, 0));

    for (bool on : {true, false, true}) {
        SCOPED_TRACE(on);
        r->setMonitorAudible(on);
        EXPECT_EQ(r->monitorAudible(), on);
        for (LayerId l : kAllLayers) EXPECT_EQ(host(l).monitorAudible(), on);
        EXPECT_EQ(targets(), on ? Targets(1, 1) : Targets(0, 0));
    }
    live->tap->monitorGainTarget.store(0.5);
    prepared->tap->monitorGainTarget.store(0.25);
    r->setMonitorAudible(true);
    EXPECT_EQ(targets(), Targets(0.5, 0.25));

    // Loaded after the switch: the new tap is made with the host's value.
    auto lime = take(item("lime", colourClip("lime", 4.0, true)));
    ASSERT_TRUE(until([&] { return onAir(lime); }));
    EXPECT_EQ(monitorTarget(host().slot(host().activeIndex()).media), 1.0);
}

// In the middle of a crossfade both slots hold a clip, and both follow the switch.
TEST_F(StageRendererTest, MonitorSwitchDuringACrossfadeReachesBothClips) {
    auto red = take(item("red", colourClip("red", 4.0, true)));
    ASSERT_TRUE(until([&] { return onAir(red); }));
    take(item("blue", colourClip("blue", 4.0, true)), TransitionType::crossfade, 1000);
    ASSERT_GT(revealStart(), 0);
    r->setMonitorAudible(true);
    EXPECT_EQ(monitorTarget(host().slot(0).media), 1.0);
    EXPECT_EQ(monitorTarget(host().slot(1).media), 1.0);
}

// A load makes its tap before the player is ready; a switch in between still reaches the clip, whether it
// goes on air or into the preload.
TEST_F(StageRendererTest, AClipWhoseLoadWasUnderWayWhenTheMonitorSwitchedFollowsTheSwitch) {
    const auto blue = item("blue", colourClip("blue", 4.0, true));
    for (bool preparing : {false, true}) {
        SCOPED_TRACE(preparing ? "prepare" : "take");
        const bool on = !r->monitorAudible();
        bool switched = false;
        // The preroll runs after the tap was made and before the load hands the clip over.
        host().loader().stallStart = [&](NativeLayerHost::StartStep step, const std::string&, const std::function<void()>&) {
            if (step == NativeLayerHost::StartStep::preroll && !switched) {
                r->setMonitorAudible(on);
                switched = true;
            }
            return false;
        };
        std::shared_ptr<SlotMedia> loaded;
        if (preparing) {
            r->prepare(LayerId::media, "blue", MediaKind::video, std::nullopt, std::nullopt);
            ASSERT_TRUE(until([&] { return host().prepared() != nullptr; }));
            loaded = host().prepared();
        } else {
            auto cue = take(blue);
            ASSERT_TRUE(until([&] { return onAir(cue); }));
            loaded = host().slot(host().activeIndex()).media;
        }
        EXPECT_TRUE(switched);
        EXPECT_EQ(monitorTarget(loaded), on ? 1.0 : 0.0);
        host().loader().stallStart = nullptr;
    }
}

// A clip whose every frame has its number in its grey level (luma 4 × n); n from the composed stage's grey,
// back through the limited range the decoder gives.
int shownFrameNumber(Rgba px) { return int(std::lround((px.r * 219.0 / 255.0 + 16.0) / 4.0)); }

std::filesystem::path countingClip() {
    return fixture("count-2s.mp4", "-f lavfi -i \"color=c=black:s=64x36:r=30:d=2,format=yuv420p,"
                                   "geq=lum='N*4':cb=128:cr=128\" -c:v libx264 -qp 0 -g 12 -bf 2");
}

TEST_F(StageRendererTest, APausedLayerHoldsTheFrameOfItsPauseTimeBesideAPlayingOne) {
    const auto counting = countingClip();
    ASSERT_FALSE(counting.empty());
    // Pauses a few frames in, at each phase of the 60 Hz ticks against the 30 fps clip.
    for (int phase = 0; phase < 3; ++phase) {
        SCOPED_TRACE("phase " + std::to_string(phase));
        auto under = take(item("under", colourClip("blue", 4.0)), TransitionType::cut, 0, {.layer = LayerId::background});
        auto cue = take(item("count" + std::to_string(phase), counting));
        ASSERT_TRUE(until([&] { return onAir(cue) && onAir(under, LayerId::background); }));
        ASSERT_TRUE(until([&] { return shownFrameNumber(centre()) >= 12; }));
        for (int i = 0; i < phase; ++i) ASSERT_TRUE(frame());
        const auto& player = *host().slot(host().activeIndex()).media->player;
        store.setLayerPlaying(LayerId::media, false);
        r->applyTransport(LayerId::media, "pause", std::nullopt);
        const double pausedAt = player.currentTime();
        const int expected = int(std::floor(pausedAt * 30 + 1e-6));
        for (int i = 0; i < 30; ++i) {
            ASSERT_TRUE(frame());
            ASSERT_EQ(shownFrameNumber(centre()), expected) << "paused at " << pausedAt << " s, frame " << i;
        }
        EXPECT_EQ(player.rate(), 0);
        EXPECT_GT(host(LayerId::background).slot(host(LayerId::background).activeIndex()).media->player->rate(), 0);
        store.clearLayer(LayerId::media);
        store.clearLayer(LayerId::background);
        ASSERT_TRUE(until([&] { return !host().current() && host().idle(); }));
    }
}

// A live stream's clock follows its device, whose position is sampled anew on each callback: it can
// stand a few milliseconds behind where it stood a moment before. Renders like the null output.
class SteppingClockOutput final : public media::AudioOutput {
public:
    std::atomic<double> behind{0};  // seconds the clock stands behind the application clock

    bool isLive() const override { return true; }
    void setDevice(std::optional<std::string>) override {}
    std::optional<std::string> device() const override { return std::nullopt; }
    double now() const override { return appClock().monotonic() - behind.load(); }
    double bufferSeconds() const override { return 0.08; }
    // The sound server ran dry.
    void ranDry(int times) { underruns_.fetch_add(uint64_t(times)); }
    void pump() override {
        const double until = now();
        if (!started_) head_ = until, started_ = true;
        while (head_ + kBlock / double(kRate) <= until) {
            mix(scratch_.data(), kBlock, head_);
            head_ += kBlock / double(kRate);
            renderHead_.store(head_);
        }
    }

private:
    static constexpr int kBlock = 480;
    std::vector<float> scratch_ = std::vector<float>(size_t(kBlock) * kChannels);
    double head_ = 0;
    bool started_ = false;
};

class SteppingClockStageTest : public StageRendererTest {
protected:
    std::shared_ptr<media::AudioOutput> makeOutput() override { return std::make_shared<SteppingClockOutput>(); }
    SteppingClockOutput& clock() { return static_cast<SteppingClockOutput&>(*out); }
};

TEST_F(SteppingClockStageTest, APausedLayerShowsTheFrameOfItsReportedTimeWhenTheSoundClockStepsBack) {
    const auto counting = countingClip();
    ASSERT_FALSE(counting.empty());
    // How far the clock steps back between the last frame and the pause; the frame before came 2 ms
    // after a new picture's time.
    for (double back : {0.0, 0.003, 0.012}) {
        SCOPED_TRACE("clock back " + std::to_string(back) + " s");
        clock().behind = 0;
        const std::string n = std::to_string(int(back * 1000));
        auto under = take(item("under" + n, counting), TransitionType::cut, 0, {.layer = LayerId::background});
        auto cue = take(item("count" + n, counting));
        ASSERT_TRUE(until([&] { return onAir(cue) && onAir(under, LayerId::background); }));
        ASSERT_TRUE(until([&] { return shownFrameNumber(centre()) >= 12; }));
        const auto& player = *host().slot(host().activeIndex()).media->player;
        const double now = player.currentTime();
        ASSERT_TRUE(frame(std::floor(now * 30 + 1) / 30 + 0.002 - now));
        const int shown = shownFrameNumber(centre());
        clock().behind = back;
        store.setLayerPlaying(LayerId::media, false);
        r->applyTransport(LayerId::media, "pause", std::nullopt);
        ASSERT_FALSE(statuses.empty());
        const TransportStatus paused = statuses.back();
        ASSERT_EQ(paused.cueId, cue.cueId);
        ASSERT_FALSE(paused.playing);
        const int reported = int(std::floor(paused.currentTime * 30 + 1e-6));
        for (int i = 0; i < 10; ++i) {
            ASSERT_TRUE(frame());
            ASSERT_EQ(shownFrameNumber(centre()), reported)
                << "shown " << shown << " before the pause, reported at " << paused.currentTime << " s, frame " << i;
        }
        EXPECT_EQ(reported, shown);
        EXPECT_GT(host(LayerId::background).slot(host(LayerId::background).activeIndex()).media->player->rate(), 0);
        store.clearLayer(LayerId::media);
        store.clearLayer(LayerId::background);
        ASSERT_TRUE(until([&] { return !host().current() && host().idle(); }));
    }
}

// Holes in the monitor sound reach the log on the frame loop, at most a line a second, each line with the
// holes since the last one and all of them; a second without holes writes nothing.
TEST_F(SteppingClockStageTest, MonitorSoundHolesAreLogged) {
    CapturingLogSink log;
    ScopedLogSink logScope(log);
    auto lines = [&] {
        std::vector<std::string> found;
        for (const auto& record : log.records())
            if (record.message.find("monitor sound underruns") != std::string::npos) found.push_back(record.category + " " + record.message);
        return found;
    };
    runFor(1.5);
    EXPECT_TRUE(lines().empty());
    clock().ranDry(2);
    ASSERT_TRUE(frame());
    clock().ranDry(1);
    runFor(1.0);
    EXPECT_EQ(lines(), std::vector<std::string>{"REN monitor sound underruns +3, 3 in all, buffer 80 ms"});
    runFor(1.5);
    EXPECT_EQ(lines().size(), 1u);
    clock().ranDry(1);
    runFor(1.5);
    ASSERT_EQ(lines().size(), 2u);
    EXPECT_EQ(lines()[1], "REN monitor sound underruns +1, 4 in all, buffer 80 ms");
}

}  // namespace
