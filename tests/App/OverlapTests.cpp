// Actions that overlap in time, as in a real show, through the application state and the real renderer on
// the virtual clock: a take still loading while the fader rides, Black, other layers and clip ends come;
// clears and takes that fail behind one another; faded advances through playlists; a take that never loads.
#include "AppStateFixture.hpp"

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

// A clear whose fade the next take cut short, then that take fails: the program says what the screens
// show, an empty layer, and the cleared clip does not come back.
TEST_F(OverlapTest, ATakeThatFailsAfterAClearLeavesTheLayerEmpty) {
    app->transitionDuration = 0.6;
    const MediaItem red = add(video("red"));
    const MediaItem gone = addVanishing("cleared-then-gone.mp4");
    ASSERT_TRUE(app->trigger(red, false));
    advance(1.0);
    ASSERT_TRUE(shows(LayerId::media, red.id));
    fs::remove(gone.path);
    ASSERT_TRUE(app->trigger(red, false));  // a second click clears it, with a fade
    ASSERT_FALSE(onAir());
    advance(0.2);
    ASSERT_TRUE(app->trigger(gone, false));
    advance(1.0);
    ASSERT_TRUE(issue(IssueCode::mediaMissing));
    EXPECT_FALSE(onAir()) << "the cleared clip is said to be live again";
    EXPECT_FALSE(host().current());
    EXPECT_TRUE(stage_test::looksLike(centre(), stage_test::kClear));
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
// under the clip's name, the clip on air stays on the screens, and the report goes once the clip lands.
TEST_F(OverlapTest, ATakeThatDoesNotLoadIsReportedLateAndResolvedWhenItLands) {
    const MediaItem red = add(video("red"));
    const MediaItem blue = add(video("blue"));
    ASSERT_TRUE(app->trigger(red, false));
    advance(0.3);
    Hold hold;
    holdReady(hold, blue.id);
    ASSERT_TRUE(app->trigger(blue, false));
    ASSERT_TRUE(q.waitUntil([&] { return hold.held; }, 20.0));
    advance(NativeLayerHost::kLateTakeSeconds - 0.5);
    EXPECT_FALSE(issue(IssueCode::mediaTimeout)) << "reported before a few seconds of trying";
    advance(3.0);
    const Issue* late = issue(IssueCode::mediaTimeout);
    ASSERT_TRUE(late);
    EXPECT_EQ(late->subject, fs::path(blue.path).filename().string());
    ASSERT_TRUE(host().current());
    EXPECT_EQ(host().current()->mediaId, red.id) << "the take gave up or went on air without its player";
    EXPECT_FALSE(host().idle()) << "the take gave up";
    EXPECT_TRUE(stage_test::looksLike(centre(), stage_test::kRed));
    EXPECT_EQ(onAir()->mediaId, blue.id);

    release(hold);
    advance(0.3);
    EXPECT_TRUE(shows(LayerId::media, blue.id));
    EXPECT_TRUE(stage_test::looksLike(centre(), stage_test::kBlue));
    EXPECT_FALSE(issue(IssueCode::mediaTimeout)) << "the late take landed but is still reported";
    EXPECT_FALSE(issue(IssueCode::mediaFormat));
}

// Faded advances on end through real playlists: at every advance the next clip was loaded ahead (each
// clip is loaded once per take), the outgoing sound fades out under the incoming one, and there is no
// silence longer than 20 ms.
TEST_F(OverlapTest, FadedAdvancesOnEndNeverFallSilent) {
    struct Row {
        const char* label;
        int clips;
        bool loops;
        int advances;
        bool selectElsewhere;
    };
    std::vector<float> heard;
    for (const Row row : {Row{"three clips", 3, false, 2, false}, Row{"a looping pair", 2, true, 3, false},
                          Row{"a looping pair, selection on another layer", 2, true, 3, true}}) {
        SCOPED_TRACE(row.label);
        if (app) {
            ASSERT_TRUE(q.waitUntil([this] { return settled(); }, 20.0));
            app.reset();
        }
        heard.clear();
        makeListening(heard);
        std::vector<std::string> ids;
        const char* colours[] = {"red", "blue", "lime"};
        const int tones[] = {440, 660, 550};
        for (int c = 0; c < row.clips; ++c) {
            const std::string name = std::string(colours[c]) + "-" + std::to_string(tones[c]) + ".mp4";
            const std::string args = "-f lavfi -i color=c=" + std::string(colours[c]) +
                                     ":s=64x36:r=30:d=1.5 -f lavfi -i sine=frequency=" + std::to_string(tones[c]) +
                                     ":sample_rate=48000:duration=1.5 -c:v libx264 -pix_fmt yuv420p -g 15 -c:a aac -shortest";
            ids.push_back(add(stage_test::fixture(name, args).string()).id);
        }
        MediaItem other = add(video("yellow"));
        app->library.setMeta(other.id, [](MediaItem& m) { m.layer = LayerId::overlay; });
        playlist(ids, [&](Group& g) {
            g.advanceOnEnd = true;
            g.loopPlaylist = row.loops;
            g.transitionType = TransitionType::fade;
        });
        auto& h = host();
        // A loaded machine: every new player takes 0.35 s of the clock to start. Loaded ahead, a clip
        // hides that; loaded at its take, it would leave the layer late and the sound silent.
        std::vector<std::pair<double, std::function<void()>>> starting;
        h.loader().stallStart = [&](Step step, const std::string&, std::function<void()> go) {
            if (step != Step::preroll) return false;
            starting.emplace_back(appClock().monotonic() + 0.35, std::move(go));
            stalledLoads = int(starting.size());
            return true;
        };
        const int loadsBefore = h.loadsStarted();
        ASSERT_TRUE(app->trigger(*app->library.item(ids[0]), false));
        // Both clips of a cross-fade have their sound decoded ahead before the clock moves.
        auto soundReady = [&] {
            for (int s = 0; s < 2; ++s) {
                const auto& m = h.slot(s).media;
                if (m && m->player && m->player->readiness() == media::Readiness::ready &&
                    m->player->bufferedAudio() < 0.05 && m->player->currentTime() < m->duration - 0.1)
                    return false;
            }
            return true;
        };
        auto step = [&] {
            ASSERT_TRUE(q.waitUntil([&] { return settled() && soundReady(); }, 20.0));
            q.advance(0.01);
            out->pump();
            app->previewRenderer().tick(appClock().monotonic());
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
        int takes = 1;
        std::string lastCue = onAir()->cueId;
        for (int i = 0; i < 1000 && takes <= row.advances; ++i) {
            ASSERT_NO_FATAL_FAILURE(step());
            if (onAir() && onAir()->cueId != lastCue) {
                lastCue = onAir()->cueId;
                ++takes;
                // The operator looks at a clip on another layer while the playlist runs.
                if (row.selectElsewhere) app->setSelectedItemId(other.id);
            }
        }
        ASSERT_GT(takes, row.advances) << "the playlist did not advance";
        // Run on past the last advance's fade.
        for (int i = 0; i < 80; ++i) ASSERT_NO_FATAL_FAILURE(step());
        h.loader().stallStart = nullptr;
        // A looping playlist has prepared the clip after the last take too.
        EXPECT_EQ(h.loadsStarted() - loadsBefore, takes + (row.loops ? 1 : 0)) << "a clip was loaded cold or twice";

        const Silence silence = longestSilence(heard);
        EXPECT_LE(silence.samples, 960u) << silence.describe();
        const size_t first = silence.first;
        // No sound stops dead: the level of 5 ms windows never falls to under a third of the one before.
        std::vector<double> level;
        for (size_t i = first; i + 240 <= heard.size(); i += 240) {
            double peak = 0;
            for (size_t k = i; k < i + 240; ++k) peak = std::max(peak, double(std::abs(heard[k])));
            level.push_back(peak);
        }
        double worst = 1;
        size_t worstAt = 0;
        for (size_t i = 1; i < level.size(); ++i)
            if (level[i - 1] > 0.05 && level[i] / level[i - 1] < worst) {
                worst = level[i] / level[i - 1];
                worstAt = i;
            }
        EXPECT_GT(worst, 1.0 / 3) << "the sound dropped to " << worst << " of its level within 5 ms, "
                                  << worstAt * 0.005 << " s after it began";
    }
}

}  // namespace
}  // namespace ombry::app_test
