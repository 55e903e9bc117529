// Actions that overlap in time, as in a real show, through the application state and the real renderer on
// the virtual clock: a take still loading while the fader rides, Black, other layers and clip ends come;
// clears and takes that fail behind one another; faded advances through playlists; a take that never loads.
#include "AppStateFixture.hpp"
#include "Render/AssetWarmer.hpp"
#include "Render/Audio/AudioTapNode.hpp"
#include "support/HeldOpen.hpp"

namespace ombry::app_test {
namespace {

using Step = NativeLayerHost::StartStep;

class OverlapTest : public AppStateTest {
protected:
    void SetUp() override {
        AppStateTest::SetUp();
        make();
        app->started = true;
        app->program.setStage([](StageConfig& st) {
            st.width = stage_test::W;
            st.height = stage_test::H;
            st.fps = 30;
        });
    }
    NativeLayerHost& host(LayerId l = LayerId::media) { return *app->previewRenderer().host(l); }
    // The composed centre of the stage in the next frame, composed once the GPU has caught up with the
    // frames before it (a busy GPU makes the frame loop drop a frame rather than wait).
    test::Rgba centre() {
        auto& c = app->previewRenderer().compositor();
        const uint64_t last = c.frameFences().upcoming() - 1;
        EXPECT_TRUE(q.waitUntil([&] { return last == 0 || (c.context().makeCurrent() && c.frameFences().passed(last)); },
                                20.0));
        q.advance(1.0 / 30);
        app->previewRenderer().tick(appClock().monotonic());
        return test::readTarget(app->previewRenderer().compositor().target()).at(stage_test::W / 2, stage_test::H / 2);
    }
    bool shows(LayerId l, const std::string& mediaId) {
        return host(l).current() && host(l).current()->mediaId == mediaId && host(l).idle();
    }
    // Holds the first new player of `mediaId` on `l` before it is ready (a decoder that hangs while it
    // opens) until release().
    struct Hold {
        std::function<void()> go;
        bool held = false;
    };
    void holdReady(Hold& hold, const std::string& mediaId, LayerId l = LayerId::media) {
        host(l).loader().stallStart = [this, &hold, mediaId](Step step, const std::string& id, std::function<void()> go) {
            if (step != Step::ready || id != mediaId || hold.held) return false;
            hold.held = true;
            gates_.push_back(go);
            hold.go = std::move(go);
            ++stalledLoads;
            return true;
        };
    }
    // The show keys reach the state, as from the main window with no text field focused.
    void keysReachTheApp() {
        app->focusInTextInput = [] { return false; };
        app->mainWindowIsKey = [] { return true; };
        app->installKeyboardMonitor();
    }
    // A row of a table starts from an empty program, out of Black, with no issue reported.
    void startRow() {
        IssueLog::shared().clear();
        app->program.clearAll();
        app->program.setBlack(false);
        ASSERT_NO_FATAL_FAILURE(advance(1.0));
    }
    // A clip whose file the test removes later, before the library knows it is gone.
    MediaItem addVanishing(const std::string& name) {
        const fs::path copy = test::tempDir("went-away") / name;
        fs::copy_file(video("lime"), copy, fs::copy_options::overwrite_existing);
        return add(copy.string());
    }
    // One frame as the frame loop runs it, the sound clock moving with it.
    void frame(double dt = 1.0 / 30) {
        ASSERT_NO_FATAL_FAILURE(advance(dt));
        out->pump();
        app->previewRenderer().tick(appClock().monotonic());
    }
    void release(Hold& hold) {
        stalledLoads = 0;
        if (hold.go) std::exchange(hold.go, nullptr)();
    }
    // A new listening state (makeListening) in place of the one before, whose loads have landed.
    void listenAfresh(std::vector<float>& heard) {
        if (app) {
            ASSERT_TRUE(q.waitUntil([this] { return settled(); }, 20.0));
            app.reset();
        }
        heard.clear();
        makeListening(heard);
    }
    bool soundReady() { return soundAhead(host()); }
    // 10 ms (or `dt`) of the frame loop and the sound clock, once the decoders are ahead of it.
    void soundStep(double dt = 0.01) {
        ASSERT_TRUE(q.waitUntil([&] { return settled() && soundReady(); }, 20.0));
        q.advance(dt);
        out->pump();
        app->previewRenderer().tick(appClock().monotonic());
    }
    // 10 ms in which the main thread is held up, as on a busy machine: no task and no frame runs, while
    // the sound goes on (the decoders ahead of it, on their own threads).
    void stalledStep() {
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!soundReady()) {
            ASSERT_LT(std::chrono::steady_clock::now(), limit) << "the decoders did not get ahead of the clock";
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        q.clock().advance(0.01);
        out->pump();
    }
    // A 2 s clip of one colour with its own tone; `soundSeconds` of it when its sound track is shorter.
    static std::string toneClip(const std::string& colour, int hz, double soundSeconds = 2) {
        char sound[16];
        std::snprintf(sound, sizeof sound, "%g", soundSeconds);
        const bool whole = soundSeconds >= 2;
        const std::string args = "-f lavfi -i color=c=" + colour + ":s=64x36:r=30:d=2 -f lavfi -i sine=frequency=" +
                                 std::to_string(hz) + ":sample_rate=48000:duration=" + sound +
                                 " -c:v libx264 -pix_fmt yuv420p -g 15 -c:a aac" + (whole ? " -shortest" : "");
        return stage_test::fixture(colour + "-" + std::to_string(hz) + "-2s" + (whole ? "" : "-sound" + std::string(sound)) +
                                       ".mp4",
                                   args)
            .string();
    }
    // A clip of `seconds` of one colour with its own tone, `soundSeconds` long when its sound track is shorter.
    static std::string lengthClip(const std::string& colour, int hz, double seconds, double soundSeconds = 0) {
        char length[16], sound[16];
        std::snprintf(length, sizeof length, "%g", seconds);
        std::snprintf(sound, sizeof sound, "%g", soundSeconds > 0 ? soundSeconds : seconds);
        const bool whole = !(soundSeconds > 0);
        return stage_test::fixture(colour + "-" + std::to_string(hz) + "-" + length + "s" +
                                       (whole ? "" : "-sound" + std::string(sound)) + ".mp4",
                                   "-f lavfi -i color=c=" + colour + ":s=64x36:r=30:d=" + length +
                                       " -f lavfi -i sine=frequency=" + std::to_string(hz) +
                                       ":sample_rate=48000:duration=" + sound +
                                       " -c:v libx264 -pix_fmt yuv420p -g 15 -c:a aac" + (whole ? " -shortest" : ""))
            .string();
    }
    // Every held start, let go at the end whatever the test did.
    std::vector<std::function<void()>> gates_;
    void TearDown() override {
        for (auto& go : gates_) go();
        for (LayerId l : {LayerId::background, LayerId::media, LayerId::overlay, LayerId::audio})
            if (app) host(l).loader().stallStart = nullptr;
        stalledLoads = 0;
        AppStateTest::TearDown();
    }
};

// A state that does not name another cue for the layer leaves a take that is still loading alone: the
// take lands within a few frames of its player being ready, from the one load it began with. Each row
// disturbs a take of blue (red on air) 30 times a second while blue's player hangs for half a second.
TEST_F(OverlapTest, AStateThatLeavesALoadingTakesCueAloneNeverRestartsIt) {
    const MediaItem red = add(video("red"));
    const MediaItem blue = add(video("blue"));
    MediaItem over1 = add(video("lime"));
    MediaItem over2 = add(video("yellow"));
    MediaItem tone = add(audio());
    MediaItem ending = add(stage_test::colourClip("white", 0.3).string());
    for (const auto* m : {&over1, &over2, &ending})
        app->library.setMeta(m->id, [](MediaItem& x) {
            x.layer = LayerId::overlay;
            x.endAction = EndAction::clear;
        });
    over1 = *app->library.item(over1.id);
    over2 = *app->library.item(over2.id);
    ending = *app->library.item(ending.id);
    tone = *app->library.item(tone.id);

    struct Row {
        const char* label;
        std::function<void()> before;
        std::function<void(int)> step;
        std::function<void()> during;  // checked while the take is still loading
    };
    const std::vector<Row> rows = {
        {"master fader ride", {}, [&](int i) { app->setMasterVolumeDB(-0.5 * (i % 20)); }, {}},
        {"layer fader ride", {}, [&](int i) { app->program.setLayerVolume(LayerId::media, 1.0 - 0.03 * (i % 20)); }, {}},
        {"Black on and off", {}, [&](int i) { app->program.setBlack(i % 2 == 0); }, {}},
        {"play and pause on another layer", [&] { ASSERT_TRUE(app->trigger(tone, false)); },
         [&](int i) { app->program.setLayerPlaying(LayerId::audio, i % 2 == 1); }, {}},
        {"takes on the overlay", {}, [&](int i) {
             if (i % 5 == 0) {
                 ASSERT_TRUE(app->trigger(i % 10 == 0 ? over1 : over2, false));
             }
         },
         {}},
        {"a clip ending on another layer",
         [&] {
             ASSERT_TRUE(app->trigger(ending, false));
             for (int i = 0; i < 30 && !shows(LayerId::overlay, ending.id); ++i) ASSERT_NO_FATAL_FAILURE(frame());
         },
         [](int) {},
         // It ended through the renderer's own end report, and its end action cleared it.
         [&] { EXPECT_FALSE(onAir(LayerId::overlay)); }},
    };
    // Cold, and loaded ahead by its selection (before start-up nothing is prepared).
    for (const bool prepared : {false, true})
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.label) + (prepared ? ", prepared" : ", cold"));
        app->started = prepared;
        app->program.clearAll();
        app->program.setBlack(false);
        app->setMasterVolumeDB(0);
        advance(0.1);
        ASSERT_TRUE(app->trigger(red, false));
        ASSERT_NO_FATAL_FAILURE(advance(0.2));
        ASSERT_TRUE(shows(LayerId::media, red.id));
        if (row.before) row.before();
        Hold hold;
        holdReady(hold, blue.id);
        ASSERT_TRUE(app->trigger(blue, false));
        ASSERT_TRUE(q.waitUntil([&] { return hold.held; }, 20.0));
        const int loads = host().loadsStarted();
        for (int i = 0; i < 15; ++i) {
            row.step(i);
            ASSERT_NO_FATAL_FAILURE(frame());
        }
        EXPECT_EQ(host().loadsStarted(), loads) << "the take was loaded again";
        if (row.during) row.during();
        release(hold);
        int ticks = 0;
        for (int i = 15; ticks < 30 && !shows(LayerId::media, blue.id); ++i, ++ticks) {
            row.step(i);
            ASSERT_NO_FATAL_FAILURE(frame());
        }
        EXPECT_LE(ticks, 4) << "the take did not land within a few frames of its player being ready";
        EXPECT_EQ(host().loadsStarted(), loads) << "the take was loaded again";
        ASSERT_TRUE(onAir());
        EXPECT_EQ(onAir()->mediaId, blue.id);
        host().loader().stallStart = nullptr;
    }
}

// A still taken while 20 volume steps come is decoded once.
TEST_F(OverlapTest, AStillTakenUnderAFaderRideIsDecodedOnce) {
    const MediaItem red = add(video("red"));
    const MediaItem still = add(stage_test::fixture("big-blue.png", "-f lavfi -i color=c=blue:s=4000x3000 -frames:v 1").string());
    ASSERT_TRUE(app->trigger(red, false));
    advance(0.2);
    const int loads = host().loadsStarted();
    ASSERT_TRUE(app->trigger(still, false));
    q.runPending();
    for (int i = 0; i < 20; ++i) {
        app->setMasterVolumeDB(-0.5 * i);
        q.runPending();
    }
    for (int i = 0; i < 40 && !shows(LayerId::media, still.id); ++i) ASSERT_NO_FATAL_FAILURE(advance(0.05));
    ASSERT_TRUE(shows(LayerId::media, still.id));
    EXPECT_EQ(host().loadsStarted(), loads + 1);
    EXPECT_TRUE(stage_test::looksLike(centre(), stage_test::kBlue));
}

// States that do not change what a layer shows leave it alone: a still on air is not decoded again by
// 20 volume steps (a change of its fill is, once), and a clear's fade runs to its end through them.
TEST_F(OverlapTest, VolumeStepsLeaveAStillOnAirAndAClearsFadeAlone) {
    app->transitionDuration = 0.6;
    const MediaItem red = add(video("red"));
    const MediaItem still = add(image());
    ASSERT_TRUE(app->trigger(still, false));
    for (int i = 0; i < 60 && !shows(LayerId::media, still.id); ++i) ASSERT_NO_FATAL_FAILURE(frame());
    ASSERT_TRUE(shows(LayerId::media, still.id));
    const int decodes = host().loader().stillDecodes();
    for (int i = 0; i < 20; ++i) {
        app->setMasterVolumeDB(-0.5 * i);
        ASSERT_NO_FATAL_FAILURE(frame());
    }
    EXPECT_EQ(host().loader().stillDecodes(), decodes) << "the still on air was decoded again";
    app->program.setActiveFillMode(still.id, FillMode::fill);
    for (int i = 0; i < 10; ++i) ASSERT_NO_FATAL_FAILURE(frame());
    EXPECT_EQ(host().loader().stillDecodes(), decodes + 1);

    ASSERT_TRUE(app->trigger(red, false));
    for (int i = 0; i < 60 && !shows(LayerId::media, red.id); ++i) ASSERT_NO_FATAL_FAILURE(frame());
    ASSERT_TRUE(shows(LayerId::media, red.id));
    app->program.clearLayer(LayerId::media);
    for (int i = 0; i < 30; ++i) {
        app->setMasterVolumeDB(-0.5 * (i % 10));
        ASSERT_NO_FATAL_FAILURE(frame());
    }
    EXPECT_FALSE(host().current()) << "the clear's fade stopped part way";
    EXPECT_FALSE(host().slot(0).media || host().slot(1).media) << "the cleared clip's player was kept";
    EXPECT_TRUE(stage_test::looksLike(centre(), stage_test::kClear));
}

// An operator's action during a crossfade, then a take that fails 50 ms later: the failure never undoes
// the action. Red on air, blue taken with a crossfade, the action while blue fades in, then a take of a clip
// whose file has just gone. Also the clear of a fade the next take cut short.
TEST_F(OverlapTest, ATakeThatFailsNeverUndoesTheOperatorsActionBeforeIt) {
    app->transitionDuration = 0.6;
    keysReachTheApp();
    const MediaItem red = add(video("red"));
    const MediaItem blue = add(video("blue"));
    const MediaItem lime = add(video("lime"));
    MediaItem overlay = add(video("yellow"));
    app->library.setMeta(overlay.id, [](MediaItem& m) { m.layer = LayerId::overlay; });
    overlay = *app->library.item(overlay.id);
    struct Row {
        const char* label;
        bool crossfading;  // the action comes while blue fades in, else once blue is on air and red fading out
        std::function<void()> action;
        std::optional<std::string> media;  // what the media layer ends with (none: empty)
        test::Rgba centre;
        bool black = false;
        bool overlayOn = false;
    };
    const std::vector<Row> rows = {
        {"the C key", true, [&] { ASSERT_TRUE(app->handleKey(Key::c, 0)); }, std::nullopt, stage_test::kClear},
        {"the phone's clear", true, [&] { EXPECT_EQ(app->performControl(control::ClearLayer{LayerId::media}).kind, ControlResult::Kind::ok); },
         std::nullopt, stage_test::kClear},
        {"a second click clearing blue", false, [&] { ASSERT_TRUE(app->trigger(blue, false)); }, std::nullopt,
         stage_test::kClear},
        {"Black", true, [&] { ASSERT_TRUE(app->handleKey(Key::b, 0)); }, blue.id, test::Rgba{0, 0, 0, 255}, true},
        {"a take of another clip that lands", false, [&] { ASSERT_TRUE(app->trigger(lime, false)); }, lime.id,
         stage_test::kLime},
        {"an overlay take", true, [&] { ASSERT_TRUE(app->trigger(overlay, false)); }, blue.id, test::Rgba{255, 255, 0, 255},
         false, true},
    };
    int n = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        ASSERT_NO_FATAL_FAILURE(startRow());
        const MediaItem gone = addVanishing("gone-" + std::to_string(++n) + ".mp4");
        ASSERT_TRUE(app->trigger(red, false));
        ASSERT_NO_FATAL_FAILURE(advance(1.0));
        ASSERT_TRUE(shows(LayerId::media, red.id));
        fs::remove(gone.path);
        ASSERT_TRUE(app->trigger(blue, false));
        const std::string blueCue = onAir()->cueId;
        // Blue has loaded and fades in over red.
        for (int i = 0; i < 60 && host().reportingCueId() != blueCue; ++i) ASSERT_NO_FATAL_FAILURE(frame());
        ASSERT_EQ(host().reportingCueId(), blueCue);
        ASSERT_NO_FATAL_FAILURE(frame());
        if (!row.crossfading) {
            for (int i = 0; i < 60 && !shows(LayerId::media, blue.id); ++i) ASSERT_NO_FATAL_FAILURE(frame());
            ASSERT_TRUE(shows(LayerId::media, blue.id));
        }
        row.action();
        if (row.media == lime.id) {
            for (int i = 0; i < 60 && host().reportingCueId() != onAir()->cueId; ++i) ASSERT_NO_FATAL_FAILURE(frame());
        }
        ASSERT_NO_FATAL_FAILURE(frame());
        ASSERT_NO_FATAL_FAILURE(frame());
        ASSERT_TRUE(app->trigger(gone, false));
        for (int i = 0; i < 90; ++i) ASSERT_NO_FATAL_FAILURE(frame());
        ASSERT_TRUE(issue(IssueCode::mediaMissing)) << "the take did not fail";
        EXPECT_EQ(app->program.state().black, row.black);
        EXPECT_EQ(bool(onAir(LayerId::overlay)), row.overlayOn);
        if (row.media) {
            ASSERT_TRUE(onAir());
            EXPECT_EQ(onAir()->mediaId, *row.media);
            EXPECT_TRUE(shows(LayerId::media, *row.media));
        } else {
            EXPECT_FALSE(onAir()) << "the cleared clip is said to be live again: " << onAir()->mediaId;
            EXPECT_FALSE(host().current()) << "the cleared clip is on the screens again";
        }
        EXPECT_TRUE(stage_test::looksLike(centre(), row.centre));
        app->program.clearAll();
        ASSERT_NO_FATAL_FAILURE(advance(1.0));
    }
}

// A clip loaded ahead by its selection, then relinked to another file: its take plays the new file.
TEST_F(OverlapTest, ARelinkedClipPlaysItsNewFile) {
    const MediaItem red = add(video("red"));
    const fs::path lime = test::tempDir("relinked") / "clip.mp4";
    fs::copy_file(video("lime"), lime);
    const MediaItem clip = add(lime.string());
    ASSERT_TRUE(app->trigger(red, false));
    for (int i = 0; i < 30 && !shows(LayerId::media, red.id); ++i) ASSERT_NO_FATAL_FAILURE(frame());
    app->setSelectedItemId(clip.id);
    for (int i = 0; i < 30 && !host().prepared(); ++i) ASSERT_NO_FATAL_FAILURE(frame());
    ASSERT_TRUE(host().prepared()) << "the selection was not loaded ahead";
    ASSERT_TRUE(app->library.relink(clip.id, video("blue"), false));
    ASSERT_TRUE(app->trigger(*app->library.item(clip.id), false));
    for (int i = 0; i < 30 && !shows(LayerId::media, clip.id); ++i) ASSERT_NO_FATAL_FAILURE(frame());
    ASSERT_TRUE(shows(LayerId::media, clip.id));
    EXPECT_TRUE(stage_test::looksLike(centre(), stage_test::kBlue)) << "the clip played the file it was prepared from";
}

// A on air, a take of B still loading, a take of C that fails: the program goes back to A with A's
// playhead, not to B and not to a playhead lost with B.
TEST_F(OverlapTest, AFailedTakeBehindALoadingOneKeepsTheOnAirClipsPlayhead) {
    const MediaItem red = add(video("red"));
    const MediaItem blue = add(video("blue"));
    const MediaItem gone = addVanishing("behind-gone.mp4");
    ASSERT_TRUE(app->trigger(red, false));
    advance(1.0);
    const ActiveCue shown = *onAir();
    const double playhead = std::get<0>(app->transportProgress(LayerId::media));
    ASSERT_GT(playhead, 0.5);
    fs::remove(gone.path);
    Hold hold;
    holdReady(hold, blue.id);
    ASSERT_TRUE(app->trigger(blue, false));
    ASSERT_TRUE(q.waitUntil([&] { return hold.held; }, 20.0));
    advance(0.2);
    ASSERT_TRUE(app->trigger(gone, false));
    // At once, before the clip on air reports its playhead again.
    ASSERT_TRUE(q.waitUntil([&] { return onAir() && onAir()->cueId == shown.cueId; }, 20.0));
    EXPECT_EQ(*onAir(), shown);
    const auto [current, duration, playing] = app->transportProgress(LayerId::media);
    EXPECT_TRUE(playing) << "the playhead of the clip on air was lost";
    EXPECT_GT(current, playhead + 0.15);
    EXPECT_GT(duration, 0);
    EXPECT_TRUE(stage_test::looksLike(centre(), stage_test::kRed));
    release(hold);
}

// A take whose player never becomes ready is late, not failed: after a few seconds the operator sees it
// under the clip's name, the clip on air stays on the screens and in the sound, and the report goes once
// the clip lands. A sound clip has no preroll to wait for its player, so only the readiness wait holds it.
TEST_F(OverlapTest, ATakeThatDoesNotLoadIsReportedLateAndResolvedWhenItLands) {
    struct Row {
        const char* label;
        LayerId layer;
        std::string before, late;
    };
    auto tone = [](int hz) {
        return stage_test::fixture("tone-" + std::to_string(hz) + "-60s.wav",
                                   "-f lavfi -i sine=frequency=" + std::to_string(hz) + ":sample_rate=48000:duration=60")
            .string();
    };
    for (const Row& row : {Row{"video", LayerId::media, video("red"), video("blue")},
                           Row{"sound", LayerId::audio, tone(440), tone(660)}}) {
        SCOPED_TRACE(row.label);
        IssueLog::shared().clear();
        const MediaItem before = add(row.before);
        const MediaItem late = add(row.late);
        ASSERT_TRUE(app->trigger(before, false));
        for (int i = 0; i < 30 && !shows(row.layer, before.id); ++i) ASSERT_NO_FATAL_FAILURE(frame());
        ASSERT_TRUE(shows(row.layer, before.id));
        Hold hold;
        holdReady(hold, late.id, row.layer);
        ASSERT_TRUE(app->trigger(late, false));
        ASSERT_TRUE(q.waitUntil([&] { return hold.held; }, 20.0));
        advance(NativeLayerHost::kLateTakeSeconds - 0.5);
        EXPECT_FALSE(issue(IssueCode::mediaTimeout)) << "reported before a few seconds of trying";
        advance(3.0);
        const Issue* reported = issue(IssueCode::mediaTimeout);
        ASSERT_TRUE(reported);
        EXPECT_EQ(reported->subject, fs::path(late.path).filename().string());
        ASSERT_TRUE(host(row.layer).current());
        EXPECT_EQ(host(row.layer).current()->mediaId, before.id) << "the take gave up or went on air without its player";
        EXPECT_FALSE(host(row.layer).idle()) << "the take gave up";
        const auto& shown = host(row.layer).slot(host(row.layer).activeIndex()).media;
        ASSERT_TRUE(shown && shown->player);
        EXPECT_GT(shown->player->rate(), 0) << "the clip on air stopped";
        if (row.layer == LayerId::media) {
            EXPECT_TRUE(stage_test::looksLike(centre(), stage_test::kRed));
        }
        EXPECT_EQ(onAir(row.layer)->mediaId, late.id);

        release(hold);
        for (int i = 0; i < 30 && !shows(row.layer, late.id); ++i) ASSERT_NO_FATAL_FAILURE(frame());
        EXPECT_TRUE(shows(row.layer, late.id));
        if (row.layer == LayerId::media) {
            EXPECT_TRUE(stage_test::looksLike(centre(), stage_test::kBlue));
        }
        EXPECT_FALSE(issue(IssueCode::mediaTimeout)) << "the late take landed but is still reported";
        EXPECT_FALSE(issue(IssueCode::mediaFormat));
        host(row.layer).loader().stallStart = nullptr;
    }
}

// A take waiting behind a long transition is as late to the operator as one whose file loads slowly:
// reported after a few seconds from its take, and resolved when it lands.
TEST_F(OverlapTest, ATakeQueuedBehindARunningTransitionIsReportedLate) {
    app->transitionDuration = 6.0;
    const MediaItem red = add(video("red"));
    const MediaItem blue = add(video("blue"));
    ASSERT_TRUE(app->trigger(red, false));
    const std::string redCue = onAir()->cueId;
    for (int i = 0; i < 60 && host().reportingCueId() != redCue; ++i) ASSERT_NO_FATAL_FAILURE(frame());
    ASSERT_EQ(host().reportingCueId(), redCue) << "red did not begin its fade";
    ASSERT_TRUE(app->trigger(blue, false));
    ASSERT_NO_FATAL_FAILURE(advance(NativeLayerHost::kLateTakeSeconds - 0.5));
    EXPECT_FALSE(issue(IssueCode::mediaTimeout)) << "reported before a few seconds of waiting";
    ASSERT_NO_FATAL_FAILURE(advance(1.0));
    const Issue* reported = issue(IssueCode::mediaTimeout);
    ASSERT_TRUE(reported) << "the take waiting behind red's fade was not reported late";
    EXPECT_EQ(reported->subject, fs::path(blue.path).filename().string());
    for (int i = 0; i < 300 && !shows(LayerId::media, blue.id); ++i) ASSERT_NO_FATAL_FAILURE(frame());
    ASSERT_TRUE(shows(LayerId::media, blue.id));
    EXPECT_FALSE(issue(IssueCode::mediaTimeout)) << "the late take landed but is still reported";
}

// A late take's notice goes when the take does: replaced by another take, or cleared.
TEST_F(OverlapTest, ALateTakesNoticeGoesWhenTheTakeIsReplacedOrCleared) {
    const MediaItem red = add(video("red"));
    const MediaItem blue = add(video("blue"));
    const MediaItem lime = add(video("lime"));
    for (const bool replaced : {true, false}) {
        SCOPED_TRACE(replaced ? "replaced" : "cleared");
        IssueLog::shared().clear();
        ASSERT_TRUE(app->trigger(red, false));
        for (int i = 0; i < 30 && !shows(LayerId::media, red.id); ++i) ASSERT_NO_FATAL_FAILURE(frame());
        Hold hold;
        holdReady(hold, blue.id);
        ASSERT_TRUE(app->trigger(blue, false));
        ASSERT_TRUE(q.waitUntil([&] { return hold.held; }, 20.0));
        ASSERT_NO_FATAL_FAILURE(advance(NativeLayerHost::kLateTakeSeconds + 0.5));
        ASSERT_TRUE(issue(IssueCode::mediaTimeout));
        if (replaced) {
            ASSERT_TRUE(app->trigger(lime, false));
            // Blue's held preparation goes with its take: the selection has moved on to lime.
            stalledLoads = 0;
            for (int i = 0; i < 30 && !shows(LayerId::media, lime.id); ++i) ASSERT_NO_FATAL_FAILURE(frame());
            ASSERT_TRUE(shows(LayerId::media, lime.id));
        } else {
            app->program.clearLayer(LayerId::media);
            ASSERT_NO_FATAL_FAILURE(frame());
        }
        EXPECT_FALSE(issue(IssueCode::mediaTimeout)) << "the notice of a take that is gone stays";
        release(hold);
        host().loader().stallStart = nullptr;
        app->program.clearAll();
        ASSERT_NO_FATAL_FAILURE(advance(1.0));
    }
}

// A take whose file's reads stall in the kernel past the load's deadline (8 s from the take) fails with
// the timeout: its late notice gives way to the failure's own report, what was on air stays with its
// playhead, and when the reads resume nothing of the take comes back. Cold, loaded ahead by its selection,
// from an asset warmed (and stalled) long before the take, and a sound clip.
TEST_F(OverlapTest, ATakeWhoseReadsStallPastTheLoadTimeoutFailsAndLeavesNoNotice) {
    struct Row {
        const char* label;
        LayerId layer;
        bool prepared = false;
        bool warmed = false;
    };
    auto tone = [](int hz) {
        return stage_test::fixture("tone-" + std::to_string(hz) + "-60s.wav",
                                   "-f lavfi -i sine=frequency=" + std::to_string(hz) + ":sample_rate=48000:duration=60")
            .string();
    };
    const std::vector<Row> rows = {
        {"cold", LayerId::media},
        {"loaded ahead by its selection", LayerId::media, true},
        {"its asset warmed 5 s before", LayerId::media, false, true},
        {"sound", LayerId::audio},
    };
    int n = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        IssueLog::shared().clear();
        app->program.clearAll();
        app->started = row.prepared;
        ASSERT_NO_FATAL_FAILURE(advance(0.5));
        const bool sound = row.layer == LayerId::audio;
        const MediaItem before = add(sound ? tone(440) : video("red"));
        const fs::path copy = test::tempDir("stalled") / ("stalled-" + std::to_string(++n) + (sound ? ".wav" : ".mp4"));
        fs::copy_file(sound ? tone(660) : video("blue"), copy);
        const MediaItem stalled = add(copy.string());
        const std::string subject = copy.filename().string();
        ASSERT_TRUE(app->trigger(before, false));
        for (int i = 0; i < 30 && !shows(row.layer, before.id); ++i) ASSERT_NO_FATAL_FAILURE(frame());
        ASSERT_TRUE(shows(row.layer, before.id));
        const ActiveCue shown = *onAir(row.layer);

        test::HeldOpen held(stalled.path);
        double playhead = std::get<0>(app->transportProgress(row.layer));
        if (row.warmed) {
            AssetWarmer::warm(stalled.path);
            ASSERT_TRUE(held.arrived(1));
            q.advance(5.0);  // no frame waits for the warm slot: its probe never answers
        }
        ASSERT_TRUE(app->trigger(stalled, false));
        // The take's load has begun: on the warmed asset, or on a probe of its own.
        ASSERT_TRUE(q.waitUntil([&] { return row.warmed ? !AssetWarmer::warmedPath() : held.arrivals() > 0; }, 20.0));
        if (row.warmed) playhead += 5.0;
        stalledLoads = 1;
        ASSERT_NO_FATAL_FAILURE(advance(NativeLayerHost::kLateTakeSeconds + 0.5));
        const Issue* late = issue(IssueCode::mediaTimeout);
        ASSERT_TRUE(late) << "the stalled take was not reported late";
        const std::string lateId = late->id;
        ASSERT_NO_FATAL_FAILURE(advance(7.9 - NativeLayerHost::kLateTakeSeconds - 0.5));
        ASSERT_TRUE(onAir(row.layer));
        EXPECT_EQ(onAir(row.layer)->mediaId, stalled.id) << "the take gave up before the load's deadline";

        ASSERT_NO_FATAL_FAILURE(advance(0.2));
        stalledLoads = 0;
        ASSERT_TRUE(onAir(row.layer)) << "the failure emptied the layer";
        EXPECT_EQ(*onAir(row.layer), shown) << "the clip on air before the take is not said to be live again";
        EXPECT_TRUE(shows(row.layer, before.id));
        const auto [current, duration, playing] = app->transportProgress(row.layer);
        EXPECT_TRUE(playing);
        EXPECT_GT(current, playhead + 7.5) << "the playhead of the clip on air was lost";
        const Issue* failed = issue(IssueCode::mediaTimeout);
        ASSERT_TRUE(failed) << "the take did not fail with the timeout";
        EXPECT_EQ(failed->subject, subject);
        EXPECT_NE(failed->id, lateId) << "the late notice was left standing under the failure";
        EXPECT_EQ(failed->count, 1);
        EXPECT_EQ(std::count_if(IssueLog::shared().recent().begin(), IssueLog::shared().recent().end(),
                                [](const Issue& i) { return i.code == IssueCode::mediaTimeout; }),
                  1);
        if (!sound) {
            EXPECT_TRUE(stage_test::looksLike(centre(), stage_test::kRed));
        }

        // The operator dismisses the failure; then the reads resume.
        IssueLog::shared().dismiss(*failed);
        held.release();
        ASSERT_NO_FATAL_FAILURE(advance(3.0));
        EXPECT_EQ(*onAir(row.layer), shown);
        EXPECT_TRUE(shows(row.layer, before.id)) << "the failed take landed when its reads resumed";
        EXPECT_EQ(host(row.layer).livePlayers(), 1) << "the failed take's player was made";
        if (!sound) {
            EXPECT_TRUE(stage_test::looksLike(centre(), stage_test::kRed));
        }
        for (const Issue& i : IssueLog::shared().recent())
            EXPECT_TRUE(IssueLog::shared().dismissed().count(i.id))
                << "a banner came back after the reads resumed: " << rawValue(i.code) << " " << i.subject.value_or("");
    }
}

// Every way a late take ends, its reads stalled in the kernel: the layer's state (the program, the remotes'
// snapshot, the browser output's state) follows what goes on air, the late notice goes with the take, and
// when the reads resume only a take that is still wanted lands.
TEST_F(OverlapTest, ALateTakesLayerFollowsWhatGoesOnAirHoweverTheTakeEnds) {
    app->started = false;  // cold takes: each take's load is its own
    const MediaItem red = add(video("red"));
    const MediaItem lime = add(video("lime"));
    const fs::path copy = test::tempDir("stalled") / "stuck.mp4";
    fs::copy_file(video("blue"), copy);
    const MediaItem stuck = add(copy.string());
    enum class Ends { stuck, stuckAgain, red, redAgain, lime, empty };
    struct Row {
        const char* label;
        std::function<void()> action;
        Ends after;     // once the take has ended
        Ends end;       // once the reads have resumed
        bool heldOn;    // the take (or its successor) still waits for the stalled reads
        bool lateStays = false;
        bool black = false;
    };
    test::HeldOpen* held = nullptr;
    const std::vector<Row> rows = {
        {"it lands", [&] { held->release(); }, Ends::stuck, Ends::stuck, false},
        {"it fails", [&] { ASSERT_NO_FATAL_FAILURE(advance(8.2 - NativeLayerHost::kLateTakeSeconds - 0.5)); },
         Ends::red, Ends::red, false},
        {"another take", [&] { ASSERT_TRUE(app->trigger(lime, false)); }, Ends::lime, Ends::lime, false},
        {"the clip on the screens taken again", [&] { ASSERT_TRUE(app->trigger(red, false)); }, Ends::redAgain,
         Ends::redAgain, false},
        {"a new take of the same clip (a playlist's advance)", [&] { ASSERT_TRUE(app->trigger(stuck, true)); },
         Ends::stuckAgain, Ends::stuckAgain, true},
        {"the late clip clicked again", [&] { ASSERT_TRUE(app->trigger(stuck, false)); }, Ends::empty, Ends::empty,
         false},
        {"the phone's clear",
         [&] { EXPECT_EQ(app->performControl(control::ClearLayer{LayerId::media}).kind, ControlResult::Kind::ok); },
         Ends::empty, Ends::empty, false},
        {"Black", [&] { EXPECT_EQ(app->performControl(control::Black{ToggleOp::on}).kind, ControlResult::Kind::ok); },
         Ends::stuck, Ends::stuck, true, true, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        ASSERT_NO_FATAL_FAILURE(startRow());
        ASSERT_TRUE(app->trigger(red, false));
        for (int i = 0; i < 30 && !shows(LayerId::media, red.id); ++i) ASSERT_NO_FATAL_FAILURE(frame());
        ASSERT_TRUE(shows(LayerId::media, red.id));
        const ActiveCue redCue = *onAir();

        test::HeldOpen hold(stuck.path);
        held = &hold;
        ASSERT_TRUE(app->trigger(stuck, false));
        const ActiveCue stuckCue = *onAir();
        ASSERT_TRUE(q.waitUntil([&] { return hold.arrivals() > 0; }, 20.0));
        stalledLoads = 1;
        ASSERT_NO_FATAL_FAILURE(advance(NativeLayerHost::kLateTakeSeconds + 0.5));
        const Issue* late = issue(IssueCode::mediaTimeout);
        ASSERT_TRUE(late) << "the stalled take was not reported late";
        const std::string lateId = late->id;

        row.action();
        stalledLoads = row.heldOn ? 1 : 0;
        for (int i = 0; i < 45; ++i) ASSERT_NO_FATAL_FAILURE(frame());
        // The layer's state as the program, the remotes and the browser output have it, and what the screens show.
        auto check = [&](Ends expected, const char* when) {
            SCOPED_TRACE(when);
            const auto& active = onAir();
            const auto* live = control->current ? &control->current->built() : nullptr;
            ASSERT_TRUE(live && !server->states.empty());
            EXPECT_EQ(live->rev, app->program.state().rev) << "the remotes have an older state";
            EXPECT_EQ(server->states.back(), app->program.state()) << "the browser output has an older state";
            EXPECT_EQ(live->layers.media ? std::optional(live->layers.media->mediaId) : std::nullopt,
                      active ? std::optional(active->mediaId) : std::nullopt);
            switch (expected) {
                case Ends::stuck:
                case Ends::stuckAgain:
                    ASSERT_TRUE(active);
                    EXPECT_EQ(active->mediaId, stuck.id) << "the state left the late take";
                    if (expected == Ends::stuck) {
                        EXPECT_EQ(active->cueId, stuckCue.cueId);
                    } else {
                        EXPECT_NE(active->cueId, stuckCue.cueId);
                    }
                    break;
                case Ends::red:
                    EXPECT_EQ(active, std::optional(redCue)) << "the state does not name the clip on the screens";
                    EXPECT_TRUE(shows(LayerId::media, red.id));
                    break;
                case Ends::redAgain:
                case Ends::lime:
                    ASSERT_TRUE(active) << "the state lost the take that replaced the late one";
                    EXPECT_EQ(active->mediaId, expected == Ends::lime ? lime.id : red.id) << "the state still names "
                        << (active->mediaId == stuck.id ? "the late clip" : active->mediaId);
                    EXPECT_NE(active->cueId, redCue.cueId);
                    EXPECT_TRUE(shows(LayerId::media, active->mediaId));
                    EXPECT_EQ(host().current()->cueId, active->cueId);
                    break;
                case Ends::empty:
                    EXPECT_FALSE(active) << "the state still names " << active->mediaId;
                    EXPECT_FALSE(host().current()) << "the screens still show " << host().current()->mediaId;
                    break;
            }
        };
        ASSERT_NO_FATAL_FAILURE(check(row.after, "the take ended"));
        // The late notice goes with the take; only a failure leaves its own report.
        const Issue* timeout = issue(IssueCode::mediaTimeout);
        if (row.lateStays) {
            ASSERT_TRUE(timeout);
            EXPECT_EQ(timeout->id, lateId);
        } else if (row.after == Ends::red) {
            ASSERT_TRUE(timeout) << "the failure was not reported";
            EXPECT_NE(timeout->id, lateId) << "the late notice was left standing under the failure";
        } else if (row.after != Ends::stuckAgain) {
            EXPECT_FALSE(timeout) << "the notice of a take that has ended stays";
        } else {
            EXPECT_FALSE(timeout && timeout->id == lateId) << "the first take's notice stays";
        }

        hold.release();
        held = nullptr;
        stalledLoads = 0;
        for (int i = 0; i < 90; ++i) ASSERT_NO_FATAL_FAILURE(frame());
        ASSERT_NO_FATAL_FAILURE(check(row.end, "the reads resumed"));
        if (onAir()) {
            EXPECT_TRUE(shows(LayerId::media, onAir()->mediaId)) << "the screens do not show what the state names";
            ASSERT_TRUE(host().current());
            EXPECT_EQ(host().current()->cueId, onAir()->cueId);
        }
        if (row.end != Ends::red) {
            EXPECT_FALSE(issue(IssueCode::mediaTimeout)) << "a late notice stays after the take ended";
        }
        EXPECT_EQ(app->program.state().black, row.black);
    }
}

// The level of a tone of `hz` in 40 ms windows of the 48 kHz program sound, from `from` to `to` (samples),
// one every `hop` samples.
constexpr size_t kWindow = 1920;
std::vector<double> toneLevels(const std::vector<float>& heard, double hz, size_t from, size_t to, size_t hop = kWindow) {
    std::vector<double> levels;
    for (size_t at = from; at + kWindow <= std::min(to, heard.size()); at += hop) {
        // One bin of a Hann-windowed transform: the next clip's tone, 110 Hz or more away, hardly leaks in.
        double re = 0, im = 0, weight = 0;
        for (size_t k = 0; k < kWindow; ++k) {
            const double w = 0.5 - 0.5 * std::cos(2 * M_PI * double(k) / double(kWindow - 1));
            const double phase = 2 * M_PI * hz * double(k) / 48000.0;
            re += w * heard[at + k] * std::cos(phase);
            im += w * heard[at + k] * std::sin(phase);
            weight += w;
        }
        levels.push_back(2 * std::hypot(re, im) / weight);
    }
    return levels;
}

// Faded advances on end through real playlists, on a loaded machine where every new player takes longer
// to start than the fade's lead: at every advance the next clip was loaded ahead (each clip is loaded once
// per take), the program sound has no silence over 20 ms, and the outgoing clip's tone fades out under the
// incoming one instead of stopping dead.
TEST_F(OverlapTest, FadedAdvancesOnEndNeverFallSilent) {
    struct Row {
        const char* label;
        int clips;
        bool loops;
        int advances;
        bool selectElsewhere;
    };
    constexpr double kStart = 0.6;  // a new player's start-up: longer than the 0.4 s lead of the fade
    constexpr size_t kRate = 48000;
    std::vector<float> heard;
    for (const Row row : {Row{"three clips", 3, false, 2, false}, Row{"a looping pair", 2, true, 3, false},
                          Row{"a looping pair, selection on another layer", 2, true, 3, true}}) {
        SCOPED_TRACE(row.label);
        ASSERT_NO_FATAL_FAILURE(listenAfresh(heard));
        std::vector<std::string> ids;
        const char* colours[] = {"red", "blue", "lime"};
        const int tones[] = {440, 660, 550};
        for (int c = 0; c < row.clips; ++c) ids.push_back(add(toneClip(colours[c], tones[c])).id);
        MediaItem other = add(video("yellow"));
        app->library.setMeta(other.id, [](MediaItem& m) { m.layer = LayerId::overlay; });
        playlist(ids, [&](Group& g) {
            g.advanceOnEnd = true;
            g.loopPlaylist = row.loops;
            g.transitionType = TransitionType::fade;
        });
        auto& h = host();
        // Loaded ahead, a clip hides its start-up; loaded at its take, it would leave the layer late and
        // the sound silent once the outgoing clip has ended.
        std::vector<std::pair<double, std::function<void()>>> starting;
        h.loader().stallStart = [&](Step step, const std::string&, std::function<void()> go) {
            if (step != Step::preroll) return false;
            starting.emplace_back(appClock().monotonic() + kStart, std::move(go));
            stalledLoads = int(starting.size());
            return true;
        };
        const int loadsBefore = h.loadsStarted();
        ASSERT_TRUE(app->trigger(*app->library.item(ids[0]), false));
        auto step = [&] {
            ASSERT_NO_FATAL_FAILURE(soundStep());
            for (size_t k = 0; k < starting.size();) {
                if (starting[k].first > appClock().monotonic()) {
                    ++k;
                    continue;
                }
                auto go = std::move(starting[k].second);
                starting.erase(starting.begin() + std::ptrdiff_t(k));
                stalledLoads = int(starting.size());
                go();
            }
        };
        // Where in the program sound each advance was taken.
        std::vector<size_t> advancedAt;
        std::string lastCue = onAir()->cueId;
        for (int i = 0; i < 1500 && int(advancedAt.size()) < row.advances; ++i) {
            ASSERT_NO_FATAL_FAILURE(step());
            if (onAir() && onAir()->cueId != lastCue) {
                lastCue = onAir()->cueId;
                advancedAt.push_back(heard.size());
                // The operator looks at a clip on another layer while the playlist advances.
                if (row.selectElsewhere) app->setSelectedItemId(other.id);
            }
        }
        ASSERT_EQ(int(advancedAt.size()), row.advances) << "the playlist did not advance";
        // Run on past the last advance's fade.
        for (int i = 0; i < 120; ++i) ASSERT_NO_FATAL_FAILURE(step());
        h.loader().stallStart = nullptr;
        // A looping playlist has prepared the clip after the last take too.
        EXPECT_EQ(h.loadsStarted() - loadsBefore, row.advances + 1 + (row.loops ? 1 : 0))
            << "a clip was loaded cold or twice";

        const Silence silence = longestSilence(heard);
        EXPECT_LE(silence.samples, kRate / 50) << silence.describe();
        for (size_t a = 0; a < advancedAt.size(); ++a) {
            SCOPED_TRACE("advance " + std::to_string(a + 1));
            const double hz = tones[a % size_t(row.clips)];
            // The outgoing tone from before the take until well after its clip's end.
            const size_t at = advancedAt[a];
            const auto levels = toneLevels(heard, hz, at - kRate / 4, at + kRate);
            const double steady = *std::max_element(levels.begin(), levels.begin() + 5);
            ASSERT_GT(steady, 0.02) << "the outgoing tone was not playing before the advance";
            // A fade lowers it by about a tenth a window; a dead stop drops it all at once.
            double worstDrop = 0;
            size_t worstAt = 0;
            for (size_t w = 1; w < levels.size(); ++w)
                if (levels[w - 1] - levels[w] > worstDrop) {
                    worstDrop = levels[w - 1] - levels[w];
                    worstAt = w;
                }
            EXPECT_LT(worstDrop / steady, 0.3) << "the outgoing tone fell by " << 100 * worstDrop / steady
                                               << "% of its level within 40 ms, " << int(worstAt) * 40 - 250
                                               << " ms after the advance";
            EXPECT_LT(levels.back() / steady, 0.05) << "the outgoing tone did not go";
        }
    }
}

// A faded advance on end whose next clip starts late, as on a busy machine (its player ready 0.3 or 0.6 s
// after the advance, longer than the 0.4 s fade): the outgoing clip's sound still fades to silence by its
// end (under 5 % of its level in its last 40 ms, never from over half to under 5 % within 40 ms), also
// when its sound track ends 0.2 s before its pictures, and the program sound has no silence over 20 ms.
TEST_F(OverlapTest, AFadedAdvanceWhoseNextClipStartsLateFadesTheOutgoingOutByItsEnd) {
    constexpr size_t kRate = 48000;
    std::vector<float> heard;
    struct Row {
        double late;
        double soundSeconds;  // of the outgoing clip's 2 s
    };
    for (const Row row : {Row{0.3, 2}, Row{0.6, 2}, Row{0.3, 1.8}}) {
        const double late = row.late;
        SCOPED_TRACE("the next clip ready " + std::to_string(late) + " s after the advance, " +
                     std::to_string(row.soundSeconds) + " s of sound");
        ASSERT_NO_FATAL_FAILURE(listenAfresh(heard));
        std::vector<std::string> ids;
        const int tones[] = {440, 660};
        ids.push_back(add(toneClip("red", tones[0], row.soundSeconds)).id);
        ids.push_back(add(toneClip("blue", tones[1])).id);
        playlist(ids, [](Group& g) {
            g.advanceOnEnd = true;
            g.loopPlaylist = true;
            g.transitionType = TransitionType::fade;
        });
        auto& h = host();
        // The next clip's player, loaded ahead, is held before its first picture until `late` after the advance.
        std::function<void()> held;
        std::optional<double> releaseAt;
        h.loader().stallStart = [&](Step step, const std::string& id, std::function<void()> go) {
            if (step != Step::preroll || id != ids[1] || held || releaseAt) return false;
            held = std::move(go);
            stalledLoads = 1;
            return true;
        };
        ASSERT_TRUE(app->trigger(*app->library.item(ids[0]), false));
        auto step = [&] {
            ASSERT_NO_FATAL_FAILURE(soundStep());
            if (held && releaseAt && appClock().monotonic() >= *releaseAt) {
                stalledLoads = 0;
                std::exchange(held, nullptr)();
            }
        };
        const std::string first = onAir()->cueId;
        size_t advancedAt = 0;
        double outgoingTime = 0, outgoingEnd = 0;
        for (int i = 0; i < 600 && onAir()->cueId == first; ++i) {
            ASSERT_NO_FATAL_FAILURE(step());
            if (onAir()->cueId != first) {
                advancedAt = heard.size();
                releaseAt = appClock().monotonic() + late;
                const auto& m = h.slot(h.activeIndex()).media;
                ASSERT_TRUE(m && m->player);
                outgoingTime = m->player->currentTime();
                outgoingEnd = m->duration;
            }
        }
        ASSERT_GT(advancedAt, 0u) << "the playlist did not advance";
        for (int i = 0; i < 150; ++i) ASSERT_NO_FATAL_FAILURE(step());
        h.loader().stallStart = nullptr;
        EXPECT_FALSE(held) << "the next clip was never asked for";

        const Silence silence = longestSilence(heard);
        EXPECT_LE(silence.samples, kRate / 50) << silence.describe();
        // Where the outgoing clip's sound ends in the program sound.
        const double soundEnd = std::min(outgoingEnd, row.soundSeconds);
        const size_t end = advancedAt + size_t((soundEnd - outgoingTime) * double(kRate));
        ASSERT_LT(end, heard.size());
        const auto levels = toneLevels(heard, tones[0], advancedAt - kRate / 4, end, kWindow / 4);
        ASSERT_GT(levels.size(), 8u);
        const double steady = *std::max_element(levels.begin(), levels.begin() + 4);
        ASSERT_GT(steady, 0.02) << "the outgoing tone was not playing before the advance";
        EXPECT_LT(levels.back() / steady, 0.05)
            << "the outgoing tone was at " << 100 * levels.back() / steady << "% in the last 40 ms of its sound";
        for (size_t w = 4; w < levels.size(); ++w)
            EXPECT_FALSE(levels[w - 4] > 0.5 * steady && levels[w] < 0.05 * steady)
                << "the outgoing tone fell from " << 100 * levels[w - 4] / steady << "% to " << 100 * levels[w] / steady
                << "% within 40 ms, " << (double(w) * kWindow / 4 - kRate / 4) / 48.0 << " ms after the advance";
    }
}

// A clip's sound taken off air by a clear 0.3 s later than its fade's length before its end (a 2 s clip, a
// 1 s fade) still fades to silence by that end (under 5 % of its level in its last 40 ms) instead of
// stopping dead there: its end action's clear with the main thread held up 0.3 s, and a Clear from the keys
// and from a remote given 0.3 s late, or 0.3 s before the end with a 1.5 s fade. Its picture stands still
// on the screens, once the clip has reached its last frame, for no more than the lead.
TEST_F(OverlapTest, AClearLateBeforeAClipsEndFadesItsSoundOutByThatEnd) {
    constexpr size_t kRate = 48000;
    constexpr double kLength = 2.0;
    std::vector<float> heard;
    enum class By { endAction, key, remote };
    struct Row {
        const char* label;
        By by;
        double fade, before;  // the clear given `before` its end (the end action's: held up 0.3 s past it)
    };
    for (const Row row : {Row{"its end action", By::endAction, 1.0, 0.7}, Row{"the C key", By::key, 1.0, 0.7},
                          Row{"a remote's clear", By::remote, 1.0, 0.7},
                          Row{"the C key 0.3 s before the end, a 1.5 s fade", By::key, 1.5, 0.3},
                          Row{"a remote's clear 0.3 s before the end, a 1.5 s fade", By::remote, 1.5, 0.3}}) {
        SCOPED_TRACE(row.label);
        ASSERT_NO_FATAL_FAILURE(listenAfresh(heard));
        app->transitionDuration = row.fade;
        keysReachTheApp();
        const MediaItem added = add(toneClip("red", 440));
        app->library.setMeta(added.id, [&](MediaItem& m) {
            m.transitionType = TransitionType::fade;
            if (row.by == By::endAction) m.endAction = EndAction::clear;
        });
        ASSERT_TRUE(app->trigger(*app->library.item(added.id), false));
        // The clip's media, in whichever slot its take put it, and that slot.
        auto clipSlot = [&]() -> int {
            for (int k = 0; k < 2; ++k)
                if (const auto& media = host().slot(k).media; media && media->mediaId == added.id) return k;
            return -1;
        };
        const double at = kLength - row.before;
        size_t markAt = 0;  // the program sound's length when the clip was at `markTime`
        double markTime = 0;
        bool late = false;
        for (int i = 0; i < 600 && !late; ++i) {
            ASSERT_NO_FATAL_FAILURE(soundStep());
            const int k = clipSlot();
            if (k < 0) continue;
            const auto& m = host().slot(k).media;
            if (!m->player || host().reportingCueId() != onAir()->cueId) continue;
            const double t = m->player->currentTime();
            if (!markAt && t >= 0.5) {
                markAt = heard.size();
                markTime = t;
                ASSERT_NEAR(m->duration, kLength, 0.05);
            }
            if (row.by == By::endAction && t >= kLength - row.fade - 0.03) {
                ASSERT_TRUE(onAir()) << "cleared before its time";
                for (int s = 0; s < int((at - (kLength - row.fade) + 0.03) * 100); ++s)
                    ASSERT_NO_FATAL_FAILURE(stalledStep());
                late = true;
            } else if (row.by == By::key && t >= at) {
                ASSERT_TRUE(app->handleKey(Key::c, 0));
                late = true;
            } else if (row.by == By::remote && t >= at) {
                control->perform(control::ClearLayer{LayerId::media}, [](ControlResult) {});
                late = true;
            }
        }
        ASSERT_TRUE(late && markAt) << "the clip did not play to the clear";
        const size_t clearedAt = heard.size();
        // How long its picture is shown standing still: at its end, or not moving.
        double still = 0, lastTime = -1;
        for (int i = 0; i < 150; ++i) {
            ASSERT_NO_FATAL_FAILURE(soundStep());
            const int k = clipSlot();
            if (k < 0) continue;
            const auto& m = host().slot(k).media;
            const double t = m->player ? m->player->currentTime() : 0;
            if (host().slot(k).visual.opacity.value(appClock().monotonic()) > 0.01 && (m->ended || t <= lastTime))
                still += 0.01;
            lastTime = t;
        }
        EXPECT_FALSE(onAir()) << "the clip was not cleared";
        EXPECT_EQ(clipSlot(), -1) << "the cleared clip is still on the layer";
        EXPECT_LE(still, NativeLayerHost::kEndingLead + 0.015) << "its last picture stood still on the screens";
        const size_t end = markAt + size_t((kLength - markTime) * double(kRate));
        ASSERT_LT(end, heard.size());
        // Its level before the clear, once its fade in (as long as its transition) is over or nearly so.
        const auto before = toneLevels(heard, 440, markAt, clearedAt);
        ASSERT_FALSE(before.empty());
        const double steady = *std::max_element(before.begin(), before.end());
        ASSERT_GT(steady, 0.02) << "the tone was not playing before the clear";
        const double last = toneLevels(heard, 440, end - kWindow, end).at(0);
        EXPECT_LT(last / steady, 0.05) << "the tone was at " << 100 * last / steady << "% in the last 40 ms of its file";
    }
}

// A clip shorter than its fade and the lead (1.1 s, a 1 s fade) still warns of its end, as it starts: its
// playlist, advancing on end, takes the next clip while it plays (the take runs once the short clip's own
// fade in is over), and the crossfade begins from its moving picture, not from its last one held after
// its end.
TEST_F(OverlapTest, AClipShorterThanItsFadeStillWarnsAndCrossfadesFromAMovingPicture) {
    app->transitionDuration = 1.0;
    const MediaItem shortClip = add(stage_test::colourClip("red", 1.1).string());
    const MediaItem next = add(video("blue"));
    playlist({shortClip.id, next.id}, [](Group& g) {
        g.advanceOnEnd = true;
        g.transitionType = TransitionType::fade;
    });
    ASSERT_TRUE(app->trigger(*app->library.item(shortClip.id), false));
    const std::string first = onAir()->cueId;
    auto shortMedia = [&]() -> std::shared_ptr<SlotMedia> {
        for (int k = 0; k < 2; ++k)
            if (const auto& m = host().slot(k).media; m && m->mediaId == shortClip.id) return m;
        return nullptr;
    };
    std::optional<double> advancedAt;  // the short clip's time when the playlist advanced
    std::shared_ptr<SlotMedia> outgoing;
    double startedAt = -1, lastTime = -1;
    for (int i = 0; i < 120 && !shows(LayerId::media, next.id); ++i) {
        ASSERT_NO_FATAL_FAILURE(frame());
        const auto m = shortMedia();
        if (!m || !m->player) continue;
        if (!advancedAt && onAir() && onAir()->cueId != first) advancedAt = m->player->currentTime();
        // The next clip is on air and its crossfade runs over the short one.
        if (!onAir() || onAir()->cueId == first || host().reportingCueId() != onAir()->cueId) continue;
        if (!outgoing) {
            outgoing = m;
            startedAt = m->player->currentTime();
            EXPECT_FALSE(m->ended) << "the crossfade began from the clip's end";
            EXPECT_GT(m->player->rate(), 0) << "the crossfade began from a stopped picture";
        }
        lastTime = m->player->currentTime();
    }
    ASSERT_TRUE(shows(LayerId::media, next.id)) << "the playlist did not advance";
    ASSERT_TRUE(advancedAt);
    EXPECT_LT(*advancedAt, 0.5) << "the clip warned of its end late, or not at all";
    ASSERT_TRUE(outgoing) << "no crossfade from the short clip was seen";
    EXPECT_GT(lastTime, startedAt) << "the short clip's picture did not move during the crossfade";
}

// A video whose sound track ends before its pictures plays its pictures to their end: 6 s of pictures with
// 1 s of sound (a jingle over a long shot) or 5.8 s, and 4 s with 3.8 s. Its playlist, advancing on end,
// takes the next clip a transition and the lead before its pictures end, and its end action clears it a
// transition before (each within a step); a take with a 1 s fade in its silent tail comes when it is given.
// The fades into and out of it are the whole transition, its picture moves until it is covered or gone,
// its sound plays at its level until its ending begins and is under 5 % in its sound's last 40 ms (its
// fall may be shorter than the transition), and nothing of it is heard after its sound's end.
TEST_F(OverlapTest, AVideoWhoseSoundEndsFirstPlaysItsPicturesToTheirEnd) {
    constexpr size_t kRate = 48000;
    constexpr double kLead = NativeLayerHost::kEndingLead, kStep = 0.02, kFrame = 1.0 / 30;
    enum class By { advance, endAction, take };
    struct Row {
        double length, sound, fade;
        By by;
    };
    std::vector<float> heard;
    for (const Row row : {Row{6, 1, 0.6, By::advance}, Row{6, 1, 1.5, By::advance}, Row{6, 5.8, 0.6, By::advance},
                          Row{6, 5.8, 1.5, By::advance}, Row{6, 1, 0.6, By::endAction}, Row{6, 1, 1.5, By::endAction},
                          Row{6, 5.8, 0.6, By::endAction}, Row{6, 5.8, 1.5, By::endAction},
                          Row{4, 3.8, 0.6, By::endAction}, Row{4, 3.8, 1.5, By::endAction}, Row{6, 1, 1.0, By::take}}) {
        const char* by[] = {"advancing on end", "end action clear", "a take at 3 s"};
        SCOPED_TRACE(std::to_string(row.length) + " s with " + std::to_string(row.sound) + " s of sound, " +
                     by[int(row.by)] + ", a fade of " + std::to_string(row.fade) + " s");
        ASSERT_NO_FATAL_FAILURE(listenAfresh(heard));
        app->transitionDuration = row.fade;
        const std::string clip = add(lengthClip("red", 440, row.length, row.sound)).id;
        const std::string next = add(lengthClip("blue", 660, 4.0)).id;
        if (row.by == By::advance)
            playlist({clip, next}, [](Group& g) {
                g.advanceOnEnd = true;
                g.transitionType = TransitionType::fade;
            });
        for (const auto& id : {clip, next})
            app->library.setMeta(id, [&](MediaItem& m) {
                m.transitionType = TransitionType::fade;
                if (row.by == By::endAction && id == clip) m.endAction = EndAction::clear;
            });
        auto& h = host();
        auto slotOf = [&] {
            for (int k = 0; k < 2; ++k)
                if (const auto& m = h.slot(k).media; m && m->mediaId == clip) return k;
            return -1;
        };
        ASSERT_TRUE(app->trigger(*app->library.item(clip), false));
        const std::string cue = onAir()->cueId;
        size_t markAt = 0;  // the program sound's length when the clip's clock stood at `markTime`
        double markTime = 0, lastTime = -1;
        std::optional<double> endedAt;  // its time when the state stopped naming it
        int fadeInMs = -1, fadeOutMs = -1, stillSteps = 0, shownEnded = 0;
        bool seen = false;
        for (int i = 0; i < int((row.length + 3) / kStep); ++i) {
            ASSERT_NO_FATAL_FAILURE(soundStep(kStep));
            const int k = slotOf();
            if (k < 0) {
                if (seen) break;  // covered or cleared, and gone
                continue;
            }
            const auto& m = h.slot(k).media;
            if (!m->player) continue;
            seen = true;
            const double t = m->player->currentTime();
            if (!markAt && m->player->rate() > 0 && t > 0.05) {
                markAt = heard.size();
                markTime = t;
                ASSERT_NEAR(m->soundEnd, row.sound, 0.05);
            }
            const Tween& opacity = h.slot(k).visual.opacity;
            if (opacity.to == 1 && opacity.durationMs > 0) fadeInMs = opacity.durationMs;
            if (opacity.to == 0 && opacity.durationMs > 0 && fadeOutMs < 0) fadeOutMs = opacity.durationMs;
            if (markAt && opacity.value(appClock().monotonic()) > 0.01 && lastTime >= 0) {
                if (m->ended) ++shownEnded;
                if (t <= lastTime) ++stillSteps;
            }
            lastTime = t;
            if (!endedAt && (!onAir() || onAir()->cueId != cue)) endedAt = t;
            if (row.by == By::take && !endedAt && t >= 3.0) {
                ASSERT_TRUE(app->trigger(*app->library.item(next), false));
                endedAt = t;
            }
        }
        ASSERT_TRUE(seen && markAt && endedAt) << "the clip did not play to its ending";
        const auto at = [&](double t) { return markAt + size_t((t - markTime) * double(kRate)); };
        // On past its sound's end, where a fade ended first.
        for (int i = 0; i < 50 && heard.size() < at(row.sound) + 2 * kWindow; ++i)
            ASSERT_NO_FATAL_FAILURE(soundStep(kStep));
        ASSERT_GE(heard.size(), at(row.sound) + 2 * kWindow);
        ASSERT_EQ(slotOf(), -1) << "the clip was neither covered nor cleared";
        const int fadeMs = int(std::lround(row.fade * 1000));
        EXPECT_EQ(fadeInMs, fadeMs) << "the fade into it";
        EXPECT_EQ(fadeOutMs, fadeMs) << "the fade out of it";
        if (row.by != By::take) {
            // An end action's clear waits out the lead that an advance gives the next clip to start.
            const double lead = row.by == By::advance ? kLead : 0;
            EXPECT_GE(*endedAt, row.length - row.fade - lead - kFrame) << "it was taken off air early";
            EXPECT_LE(*endedAt, row.length - row.fade + kFrame) << "it was taken off air late";
        }
        EXPECT_EQ(shownEnded, 0) << "steps with the clip shown ended";
        EXPECT_EQ(stillSteps, 0) << "steps with the clip shown standing still";

        const auto levels = toneLevels(heard, 440, markAt, at(row.sound), kWindow / 4);
        ASSERT_FALSE(levels.empty());
        const double peak = *std::max_element(levels.begin(), levels.end());
        ASSERT_GT(peak, 0.02) << "the tone was not playing";
        const double before = std::min(row.sound, *endedAt) - 0.05;
        if (before <= markTime + double(kWindow) / kRate) {
            ADD_FAILURE() << "its ending began as it started";
        } else {
            const double held = toneLevels(heard, 440, at(before) - kWindow, at(before)).at(0);
            EXPECT_GT(held / peak, 0.7) << "its sound was at " << 100 * held / peak << "% of its peak " << before
                                        << " s into it, before its ending began";
        }
        if (row.sound > *endedAt) {
            const double last = toneLevels(heard, 440, at(row.sound) - kWindow, at(row.sound)).at(0);
            EXPECT_LT(last / peak, 0.05) << "its tone was at " << 100 * last / peak << "% in its sound's last 40 ms";
        }
        const double after = toneLevels(heard, 440, at(row.sound) + kWindow / 2, at(row.sound) + 2 * kWindow).at(0);
        EXPECT_LT(after / peak, 0.05) << "its tone was heard after its sound's end";
        if (row.by == By::advance && row.sound > *endedAt) {
            const Silence silence = longestSilence(heard);
            EXPECT_LE(silence.samples, kRate / 50) << silence.describe();
        }
    }
}

// A short clip between two faded clips of a playlist advancing on end (a sting or a bumper of 1.1 s or 0.8 s,
// shorter than its fade and the lead), reached through the playlist's own advance from a faded 4 s clip,
// ends as every faded end does: its tone is under 5 % of its full level in its sound's last 40 ms, the
// program sound has no silence over 20 ms from the first clip into the last, and its picture moves until
// the last clip has covered it (never shown ended or standing still). Fades of 1 s, 0.6 s and 1.5 s.
TEST_F(OverlapTest, AShortClipBetweenFadedClipsEndsAsEveryFadedEndDoes) {
    constexpr size_t kRate = 48000;
    std::vector<float> heard;
    struct Row {
        double fade, length;
        double in;  // the fade into it: after it, the lead and half a transition out still fit
    };
    for (const Row row : {Row{1.0, 1.1, 0.425}, Row{0.6, 1.1, 0.55}, Row{1.5, 1.1, 0.425}, Row{1.0, 0.8, 0.275},
                          Row{0.6, 0.8, 0.275}, Row{1.5, 0.8, 0.275}}) {
        SCOPED_TRACE(std::to_string(row.length) + " s between fades of " + std::to_string(row.fade) + " s");
        ASSERT_NO_FATAL_FAILURE(listenAfresh(heard));
        app->transitionDuration = row.fade;
        const std::string lead = add(lengthClip("red", 440, 4.0)).id;
        const std::string sting = add(lengthClip("blue", 660, row.length)).id;
        const std::string tail = add(lengthClip("lime", 550, 4.0)).id;
        playlist({lead, sting, tail}, [](Group& g) {
            g.advanceOnEnd = true;
            g.transitionType = TransitionType::fade;
        });
        auto& h = host();
        auto slotOf = [&](const std::string& mediaId) {
            for (int k = 0; k < 2; ++k)
                if (const auto& m = h.slot(k).media; m && m->mediaId == mediaId) return k;
            return -1;
        };
        ASSERT_TRUE(app->trigger(*app->library.item(lead), false));
        // The program sound's length when the short clip's clock stood at `markTime`.
        size_t markAt = 0;
        double markTime = 0, soundEnd = 0, lastTime = -1;
        int stillSteps = 0, shownEnded = 0;
        bool seen = false;
        // The fades into and out of it, and the short clip's time when the one out of it was set.
        int fadeInMs = -1, fadeOutMs = -1;
        double fadeOutFrom = 0;
        for (int i = 0; i < 1000; ++i) {
            ASSERT_NO_FATAL_FAILURE(soundStep());
            if (const int l = slotOf(lead); l >= 0 && fadeInMs < 0) {
                const Tween& o = h.slot(l).visual.opacity;
                if (o.to == 0 && o.durationMs > 0) fadeInMs = o.durationMs;
            }
            const int k = slotOf(sting);
            if (k < 0) {
                if (seen) break;  // covered and gone
                continue;
            }
            const auto& m = h.slot(k).media;
            if (!m->player) continue;
            seen = true;
            const double t = m->player->currentTime();
            if (const Tween& o = h.slot(k).visual.opacity; o.to == 0 && o.durationMs > 0 && fadeOutMs < 0) {
                fadeOutMs = o.durationMs;
                fadeOutFrom = t;
            }
            if (!markAt && m->player->rate() > 0 && t > 0.05) {
                markAt = heard.size();
                markTime = t;
                soundEnd = m->soundEnd > 0 ? m->soundEnd : m->duration;
            }
            if (markAt && h.slot(k).visual.opacity.value(appClock().monotonic()) > 0.01 && lastTime >= 0) {
                if (m->ended) ++shownEnded;
                if (t <= lastTime) ++stillSteps;
            }
            lastTime = t;
        }
        ASSERT_TRUE(seen && markAt) << "the short clip did not play";
        ASSERT_EQ(slotOf(sting), -1) << "the short clip was not covered";
        // Into the last clip, short of its own end.
        for (int i = 0; i < 30; ++i) ASSERT_NO_FATAL_FAILURE(soundStep());
        ASSERT_TRUE(shows(LayerId::media, tail));
        EXPECT_EQ(shownEnded, 0) << "steps with the short clip shown ended";
        EXPECT_EQ(stillSteps, 0) << "steps with the short clip shown standing still";
        EXPECT_EQ(fadeInMs, int(std::lround(row.in * 1000))) << "the fade into the short clip";
        // The fade out of it: over a little (20 ms) before its end, from its time when it was set (within
        // the step before it was seen), or the whole fade.
        const auto fadeOut = [&](double from) { return 1000 * std::min(row.fade, row.length - 0.02 - from); };
        EXPECT_GE(fadeOutMs, fadeOut(fadeOutFrom) - 1) << "the fade out of the short clip";
        EXPECT_LE(fadeOutMs, fadeOut(fadeOutFrom - 0.011) + 1) << "the fade out of the short clip";

        const Silence silence = longestSilence(heard);
        EXPECT_LE(silence.samples, kRate / 50) << silence.describe();
        // Its full level: the first clip's tone (as loud in its file) between its fade in and its advance.
        const auto leading = toneLevels(heard, 440, 0, kRate * 2);
        const double full = *std::max_element(leading.begin(), leading.end());
        ASSERT_GT(full, 0.02) << "the first clip's tone was not heard";
        const size_t end = markAt + size_t((soundEnd - markTime) * double(kRate));
        ASSERT_LT(end, heard.size());
        const double last = toneLevels(heard, 660, end - kWindow, end).at(0);
        EXPECT_LT(last / full, 0.05) << "the short clip's tone was at " << 100 * last / full
                                     << "% in the last 40 ms of its sound";
    }
}

// A Clear given while a take's transition runs, and a take at once after it whose clip is still loading:
// the cleared clip goes off air as the operator asked, picture and sound, while the next clip loads; the
// next clip then comes in from nothing.
TEST_F(OverlapTest, AClearDuringATransitionIsShownEvenWhenATakeFollowsAtOnce) {
    app->transitionDuration = 0.6;
    keysReachTheApp();
    const MediaItem red = add(video("red"));
    const MediaItem blue = add(toneClip("blue", 660));
    const MediaItem lime = add(video("lime"));
    struct Row {
        const char* label;
        std::function<void()> clear;
    };
    const std::vector<Row> rows = {
        {"the C key", [&] { ASSERT_TRUE(app->handleKey(Key::c, 0)); }},
        {"a remote's clear", [&] { control->perform(control::ClearLayer{LayerId::media}, [](ControlResult) {}); }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        ASSERT_NO_FATAL_FAILURE(startRow());
        ASSERT_TRUE(app->trigger(red, false));
        ASSERT_NO_FATAL_FAILURE(advance(1.0));
        ASSERT_TRUE(shows(LayerId::media, red.id));
        ASSERT_TRUE(app->trigger(blue, false));
        const std::string blueCue = onAir()->cueId;
        for (int i = 0; i < 60 && host().reportingCueId() != blueCue; ++i) ASSERT_NO_FATAL_FAILURE(frame());
        ASSERT_EQ(host().reportingCueId(), blueCue);
        ASSERT_NO_FATAL_FAILURE(frame());
        ASSERT_FALSE(host().idle()) << "blue's crossfade is over already";
        const auto blueMedia = host().slot(1 - host().activeIndex()).media;
        ASSERT_TRUE(blueMedia && blueMedia->mediaId == blue.id && blueMedia->tap);
        row.clear();
        ASSERT_TRUE(q.waitUntil([&] { return !onAir(); }, 20.0)) << "the clear did not arrive";
        Hold hold;
        holdReady(hold, lime.id);
        ASSERT_TRUE(app->trigger(lime, false));
        // Its load starts once blue's crossfade is over.
        for (int i = 0; i < 60 && !hold.held; ++i) ASSERT_NO_FATAL_FAILURE(frame());
        ASSERT_TRUE(hold.held);
        for (int i = 0; i < 45; ++i) ASSERT_NO_FATAL_FAILURE(frame());
        EXPECT_FALSE(host().shown()) << "the cleared clip stayed on air while the next one loaded";
        EXPECT_TRUE(stage_test::looksLike(centre(), stage_test::kClear)) << "the cleared clip is still on the screens";
        EXPECT_EQ(blueMedia->tap->cueGainTarget(), 0) << "the cleared clip is still heard";
        release(hold);
        for (int i = 0; i < 60 && !shows(LayerId::media, lime.id); ++i) ASSERT_NO_FATAL_FAILURE(frame());
        EXPECT_TRUE(shows(LayerId::media, lime.id));
        EXPECT_TRUE(stage_test::looksLike(centre(), stage_test::kLime));
    }
}

}  // namespace
}  // namespace ombry::app_test
