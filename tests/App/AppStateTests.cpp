// The application state over the real renderer on the headless context, real generated clips and the
// virtual clock.
#include "AppStateFixture.hpp"
#include "Platform/Log.hpp"

#include <thread>

using namespace ombry;
using namespace ombry::app_test;

namespace {

// Construction.

TEST_F(AppStateTest, ConstructionStartsFromTheDefaultsAndWritesNoSettings) {
    app = std::make_unique<AppState>(env());
    // The checks from here to the settings comparison fix what a fresh start must show: the
    // all-playlists selection, a fade of 0.6 s, a visible UI, no preview yet, not started, and a
    // 1920×1080 stage at 60 fps.
    EXPECT_EQ(app->selection(), std::set<SidebarItem>{SidebarItem::allPlaylists()});
    EXPECT_EQ(app->masterTransition, AppTransition::fade);
    EXPECT_DOUBLE_EQ(app->transitionDuration, 0.6);
    EXPECT_TRUE(app->uiVisible());
    EXPECT_FALSE(app->previewConnected);
    EXPECT_FALSE(app->started);
    EXPECT_EQ(app->settings(), AppSettings::defaults());
    // Construction only reads settings, so a first launch leaves the store without settings.json
    // until something is changed.
    EXPECT_FALSE(fs::exists(Store::dir() / "settings.json"));
    EXPECT_EQ(app->program.state().stage.width, 1920);
    EXPECT_EQ(app->program.state().stage.height, 1080);
    EXPECT_EQ(app->program.state().stage.fps, 60);
    // The initial project is open, and the renderer saw the program through the wiring.
    EXPECT_FALSE(app->library.projectId().empty());
    EXPECT_EQ(app->previewRenderer().lastRev(), app->program.state().rev);
    EXPECT_FALSE(app->outputBundle().empty());
}

TEST_F(AppStateTest, StoredSettingsAreReadAndUnreadableSideFilesGiveEmptyValuesSilently) {
    AppSettings stored;
    // The port is the one field changed from a default-built value, so reading 9100 back shows the
    // stored file was used and not the defaults.
    stored.remoteControlPort = 9100;
    Store::saveDoc(stored, Store::dir() / "settings.json");
    // Each side file holds text that is not valid JSON; construction must give an empty value for
    // each, and the issue log checked below must stay empty.
    for (const char* name : {"mediaRegistry.json", "deletedMedia.json", "savedPlaylists.json"})
        test::writeFile(Store::dir() / name, "{ not json");
    make();
    EXPECT_EQ(app->settings().remoteControlPort, 9100);
    EXPECT_EQ(app->mediaRegistry(), MediaRegistry{});
    EXPECT_EQ(app->mediaTombstones(), MediaTombstones{});
    EXPECT_TRUE(app->savedPlaylists().savedPlaylists().playlists.empty());
    EXPECT_TRUE(IssueLog::shared().recent().empty());
}

TEST_F(AppStateTest, WithoutARendererTheFatalIssueEndsConstructionBeforeTheProjectOpens) {
    // With rendererFails set, make() is expected to raise the fatal issue as a FatalCalled
    // exception; reaching FAIL() means construction went on anyway.
    rendererFails = true;
    try {
        make();
        FAIL() << "construction went on without a renderer";
    } catch (const FatalCalled& f) {
        EXPECT_EQ(f.code, IssueCode::rendererFailed);
    }
    // No project folder may exist afterwards, so the fatal issue has to come before the library
    // opens or creates its project.
    EXPECT_TRUE(fs::is_empty(Store::projectsDir()));
}

TEST_F(AppStateTest, ProgramsIssuedAtStartAreAwaitedBeforeTheWindowAndTheirFailureIsFatal) {
    // One pass with a program build that succeeds and one with a build that fails; SCOPED_TRACE
    // labels which pass a failure came from.
    for (const bool fails : {false, true}) {
        SCOPED_TRACE(fails ? "failing" : "built");
        auto e = env();
        // The renderer factory is replaced so the stage programs build through a builder this test
        // controls; in the failing pass the builder returns a RenderError instead of programs.
        e.makeRenderer = [this, fails](MeterEngine* meters) {
            StageProgramBuild::Builder builder;
            if (fails)
                builder = []() -> RenderResult<StagePrograms> {
                    return RenderError{IssueCode::rendererFailed, "stagePresentFragment.glsl: 0:1(1): error"};
                };
            // start only begins the build and its result is handed to the renderer, so an error
            // surfaces later in awaitRenderer; that is why construction can go on and open the
            // project first.
            auto build = StageProgramBuild::start(*context(), builder);
            EXPECT_TRUE(build);
            return NativeStageRenderer::create(*context(), meters, {.frameClock = nullptr, .audioOutput = out},
                                               std::move(build));
        };
        // Construction goes on while they build: the project opens.
        app = std::make_unique<AppState>(std::move(e));
        EXPECT_FALSE(app->library.projectId().empty());
        try {
            app->awaitRenderer();
            EXPECT_FALSE(fails) << "the failed build went unreported";
            // The programs must report the test's own thread as the one they were built on.
            EXPECT_EQ(app->previewRenderer().compositor().programStats().builtOn, std::this_thread::get_id());
        } catch (const FatalCalled& f) {
            EXPECT_TRUE(fails);
            EXPECT_EQ(f.code, IssueCode::rendererFailed);
        }
        // Each pass builds its own state, so the previous one is destroyed before the next pass
        // starts.
        app.reset();
    }
}

TEST(AppStateProbeLimit, FollowsTheCoresBetweenOneAndSix) {
    // Pairs of cores and limit: zero cores still allows one probe, counts up to six pass through,
    // and twelve is capped at six.
    const std::pair<unsigned, int> cases[] = {{0, 1}, {1, 1}, {2, 2}, {6, 6}, {12, 6}};
    for (auto [cores, limit] : cases) EXPECT_EQ(AppState::probeLimitFor(cores), limit) << cores;
}

// Taking clips live.

TEST_F(AppStateTest, AManualReTakeClearsTheClipWhileAnAutomaticOneRestartsItWithANewCue) {
    make();
    const MediaItem a = add(video());
    ASSERT_TRUE(app->trigger(a, false));
    ASSERT_TRUE(onAir());
    const std::string first = onAir()->cueId;
    // An automatic take of the clip already on air does not toggle it off; it starts the clip
    // again under a new cue id.
    ASSERT_TRUE(app->trigger(a, true));
    ASSERT_TRUE(onAir());
    EXPECT_NE(onAir()->cueId, first);
    EXPECT_TRUE(app->lastTriggerWasAutomatic());
    // A manual take of the clip on air clears its layer, and the automatic flag returns to false.
    EXPECT_TRUE(app->trigger(a, false));
    EXPECT_FALSE(onAir());
    EXPECT_FALSE(app->lastTriggerWasAutomatic());
    // The clip stays selected after the clear, so the selection follows the take and not the
    // layer.
    EXPECT_EQ(app->selectedItemId(), a.id);
}

TEST_F(AppStateTest, TheMissingFileCheckComesBeforeTheToggle) {
    make();
    MediaItem a = add(video());
    ASSERT_TRUE(app->trigger(a, false));
    const std::string cue = onAir()->cueId;
    // The caller's copy points at a file that has gone; the library knows it is offline.
    a.path = (test::tempDir("gone") / "moved.mp4").string();
    app->library.markOffline(a.id);
    IssueLog::shared().clear();
    // Refused before the toggle: the same clip is on air, so a toggle would have cleared it, yet
    // the cue id is unchanged; one beep and one mediaMissing issue named after the file record the
    // refusal.
    EXPECT_FALSE(app->trigger(a, false));
    ASSERT_TRUE(onAir());
    EXPECT_EQ(onAir()->cueId, cue);
    EXPECT_EQ(beeps, 1);
    const Issue* missing = issue(IssueCode::mediaMissing);
    ASSERT_TRUE(missing);
    EXPECT_EQ(missing->subject, "moved.mp4");
    // A repeated manual refusal keeps the count; an automatic one raises it, without a beep.
    EXPECT_FALSE(app->trigger(a, false));
    EXPECT_EQ(issue(IssueCode::mediaMissing)->count, 1);
    EXPECT_FALSE(app->trigger(a, true));
    EXPECT_EQ(issue(IssueCode::mediaMissing)->count, 2);
    // Two beeps in all come from the two manual refusals; the automatic refusal adds none.
    EXPECT_EQ(beeps, 2);
}

TEST_F(AppStateTest, AnOfflineClipWhoseFileCameBackGoesLiveAndLosesItsMark) {
    make();
    const MediaItem a = add(video());
    // The offline mark alone does not block a take: the file is still on disk, so the take
    // succeeds and the library drops the mark.
    app->library.markOffline(a.id);
    EXPECT_TRUE(app->trigger(a, false));
    EXPECT_TRUE(onAir());
    EXPECT_FALSE(app->library.offlineIds().count(a.id));
}

TEST_F(AppStateTest, ATakeNeitherLiftsNorMindsBlackAndFollowsAChangedLayer) {
    make();
    MediaItem a = add(video());
    // Black is set before the take to show that a take leaves the black flag as it was.
    app->program.setBlack(true);
    ASSERT_TRUE(app->trigger(a, false));
    ASSERT_TRUE(onAir());
    EXPECT_TRUE(app->program.state().black);
    // The toggle looks at the layer, not at the output: under black a manual re-take still clears.
    EXPECT_TRUE(app->trigger(a, false));
    EXPECT_FALSE(onAir());
    app->program.setBlack(false);
    // Moved to the overlay while on air: taken there, and the old cue stays on the media layer.
    ASSERT_TRUE(app->trigger(a, false));
    const std::string old = onAir()->cueId;
    // Both the library's copy and the caller's copy are moved to the overlay, so the take goes to
    // the new layer; the media layer's cue is left in place rather than toggled off.
    app->library.setMeta(a.id, [](MediaItem& m) { m.layer = LayerId::overlay; });
    a.layer = LayerId::overlay;
    ASSERT_TRUE(app->trigger(a, false));
    ASSERT_TRUE(onAir());
    EXPECT_EQ(onAir()->cueId, old);
    ASSERT_TRUE(onAir(LayerId::overlay));
    EXPECT_EQ(onAir(LayerId::overlay)->mediaId, a.id);
}

TEST_F(AppStateTest, TransitionsComeFromTheClipThenThePlaylistThenTheMasterAndNeverFade) {
    using TT = TransitionType;
    // One row per combination of sources; an unset optional means that level gives no transition
    // and the next level down is asked.
    struct Case {
        std::optional<TT> clip, list;
        AppTransition master;
        bool isAudio;
        TT expected;
    };
    // Rows read clip, playlist, master, audio, expected. The first level that is set wins: clip
    // zoom over master cut gives zoom, clip cut over playlist slide gives cut. A fade at any level
    // arrives as crossfade; on audio, slide and zoom also become crossfade, while cut stays cut.
    const Case cases[] = {
        {TT::fade, std::nullopt, AppTransition::cut, false, TT::crossfade},
        {TT::crossfade, std::nullopt, AppTransition::cut, false, TT::crossfade},
        {TT::cut, TT::slide, AppTransition::zoom, false, TT::cut},
        {TT::slide, std::nullopt, AppTransition::cut, true, TT::crossfade},
        {TT::zoom, std::nullopt, AppTransition::cut, true, TT::crossfade},
        {TT::zoom, std::nullopt, AppTransition::cut, false, TT::zoom},
        {std::nullopt, TT::slide, AppTransition::cut, false, TT::slide},
        {std::nullopt, TT::slide, AppTransition::cut, true, TT::crossfade},
        {std::nullopt, TT::fade, AppTransition::cut, false, TT::crossfade},
        {std::nullopt, std::nullopt, AppTransition::zoom, false, TT::zoom},
        {std::nullopt, std::nullopt, AppTransition::fade, false, TT::crossfade},
        {std::nullopt, std::nullopt, AppTransition::cut, true, TT::cut},
    };
    make();
    int n = 0;
    for (const auto& c : cases) {
        // Each row gets a new clip and a new playlist, so one row's settings cannot carry into the
        // next; both copies of the clip are set so the one passed to trigger agrees with the
        // library.
        MediaItem m = add(c.isAudio ? audio() : video());
        app->library.setMeta(m.id, [&](MediaItem& x) { x.transitionType = c.clip; });
        m.transitionType = c.clip;
        playlist({m.id}, [&](Group& g) { g.transitionType = c.list; });
        app->masterTransition = c.master;
        ASSERT_TRUE(app->trigger(m, true));
        // The audio clip's cue is looked for on the audio layer, every other clip's on the media
        // layer.
        const auto& cue = onAir(c.isAudio ? LayerId::audio : LayerId::media);
        ASSERT_TRUE(cue);
        EXPECT_EQ(cue->transition.type, c.expected) << "case " << n;
        ++n;
    }
}

TEST_F(AppStateTest, TheDurationIsTruncatedToWholeMillisecondsAndNeverCrashes) {
    // Seconds become milliseconds by truncation: 1.9999 s gives 1999 ms, not 2000. Negative and
    // NaN give 0, and 1e300 gives the largest int64 instead of an overflowing conversion.
    const std::pair<double, std::int64_t> cases[] = {
        {0.6, 600}, {1.9999, 1999}, {0, 0}, {-1, 0}, {std::nan(""), 0},
        {1e300, std::numeric_limits<std::int64_t>::max()}};
    make();
    const MediaItem a = add(video());
    for (auto [seconds, ms] : cases) {
        app->transitionDuration = seconds;
        // Automatic takes restart the same clip each round, so every duration produces a new cue;
        // a manual re-take would clear the clip instead.
        ASSERT_TRUE(app->trigger(a, true));
        // The store keeps no negative durations; everything else arrives as given.
        EXPECT_EQ(onAir()->transition.durationMs, std::max<std::int64_t>(ms, 0)) << seconds;
    }
}

TEST_F(AppStateTest, APlaylistThatAdvancesOnEndTakesItsClipsWithoutLoop) {
    make();
    MediaItem a = add(video());
    // The clip's own loop is set, yet inside a playlist that advances on end it must not loop,
    // since a looping clip gives the playlist no end to advance on.
    app->library.setMeta(a.id, [](MediaItem& m) { m.loop = true; });
    a.loop = true;
    // b belongs to no playlist, so its cue comes from its own settings alone.
    MediaItem b = add(video());
    playlist({a.id}, [](Group& g) { g.advanceOnEnd = true; });
    ASSERT_TRUE(app->trigger(a, false));
    EXPECT_FALSE(onAir()->loop);
    // Outside such a playlist a clip with no loop of its own holds its last frame.
    ASSERT_TRUE(app->trigger(b, false));
    EXPECT_FALSE(onAir()->loop);
    EXPECT_EQ(onAir()->endAction, EndAction::hold);
}

TEST_F(AppStateTest, TheBrowserCodecWarningUsesTheProbeOnlyWithAnOutputPageAndRemembersItsVerdict) {
    make();
    const MediaItem h264 = add(video());
    // A second clip encoded as MPEG-4 Part 2; its entry in codecs gives it the mp4v code, which is
    // not among the playable codes tested further down.
    const MediaItem other = add(stage_test::fixture("mpeg4.mkv", "-f lavfi -i color=c=red:s=64x36:d=1 -c:v mpeg4")
                                    .string());
    codecs[other.path] = AppState::fourCC('m', 'p', '4', 'v');
    ASSERT_TRUE(app->trigger(h264, true));
    ASSERT_TRUE(app->trigger(other, true));
    q.runPending();
    // outputCount is still 0, so with no output page connected neither clip is probed and nothing
    // is cached, even once pending work has run.
    EXPECT_TRUE(probed.empty());
    EXPECT_TRUE(app->browserPlayableCache().empty());

    // With one output page connected, each take from here on checks its clip's codec.
    app->outputCount = 1;
    ASSERT_TRUE(app->trigger(h264, true));
    q.runPending();
    EXPECT_FALSE(issue(IssueCode::browserSourceCodec));
    ASSERT_TRUE(app->trigger(other, true));
    q.runPending();
    ASSERT_TRUE(issue(IssueCode::browserSourceCodec));
    EXPECT_EQ(issue(IssueCode::browserSourceCodec)->subject, "mpeg4.mkv");
    EXPECT_EQ(app->browserPlayableCache().at(other.id), false);
    EXPECT_EQ(app->browserPlayableCache().at(h264.id), true);
    // The next take reuses the verdict, and the repeated report raises the count.
    ASSERT_TRUE(app->trigger(other, true));
    q.runPending();
    // Only two probes in all, one per clip, although the mp4v clip was taken twice: the third take
    // used the cached verdict of false.
    EXPECT_EQ(probed.size(), 2u);
    EXPECT_EQ(issue(IssueCode::browserSourceCodec)->count, 2);
}

TEST(AppStateCodecs, SixCodesArePlayableInBrowsers) {
    for (const char* code : {"avc1", "muxa", "hvc1", "vp08", "vp09", "av01"})
        EXPECT_TRUE(AppState::browserPlayable(AppState::fourCC(code[0], code[1], code[2], code[3]))) << code;
    // mp4v and apcn are not in the set, hev1 differs from hvc1, and 1cva is avc1 spelled
    // backwards, so the order of the characters passed to fourCC matters.
    for (const char* code : {"mp4v", "apcn", "1cva", "hev1"})
        EXPECT_FALSE(AppState::browserPlayable(AppState::fourCC(code[0], code[1], code[2], code[3]))) << code;
}

TEST_F(AppStateTest, MasterVolumeInDecibelsSetsAGainCappedAtOne) {
    make();
    // Gain is 10^(dB/20), capped at 1: +6 dB and 0 dB both give 1, −20 dB gives 0.1 and −60 dB
    // gives 0.001. The dB value itself is kept as given, +6 included.
    const std::pair<double, double> cases[] = {{6, 1}, {0, 1}, {-20, 0.1}, {-60, 0.001}};
    for (auto [db, gain] : cases) {
        app->setMasterVolumeDB(db);
        EXPECT_DOUBLE_EQ(app->masterVolumeDB(), db);
        EXPECT_NEAR(app->program.state().masterVolume, gain, 1e-12) << db;
    }
}

TEST_F(AppStateTest, TransportProgressFollowsTheAnchor) {
    make();
    // A layer with nothing on it reports zero time, zero duration and not playing.
    EXPECT_EQ(app->transportProgress(LayerId::overlay), std::make_tuple(0.0, 0.0, false));
    const MediaItem a = add(image());  // reports no playhead of its own
    ASSERT_TRUE(app->trigger(a, false));
    const std::string cue = onAir()->cueId;
    app->program.recordStatus({LayerId::media, cue, a.id, 12.5, 20, false, false});
    // Reported as not playing, so the 30 s that pass leave the progress at the reported 12.5 s.
    advance(30);
    EXPECT_EQ(app->transportProgress(LayerId::media), std::make_tuple(12.5, 20.0, false));
    // Now reported playing: the anchor is 12.5 s at the report, so 30 s later the progress would
    // be 42.5 s, which is capped at the 20 s duration and shows as playing.
    app->program.recordStatus({LayerId::media, cue, a.id, 12.5, 20, true, false});
    advance(30);
    EXPECT_EQ(app->transportProgress(LayerId::media), std::make_tuple(20.0, 20.0, true));
}

TEST_F(AppStateTest, TrimsAreLimitedToTheClipAndAnEndAtOrBeforeZeroMeansNoEndTrim) {
    struct Case {
        std::optional<double> start, end;
        std::optional<double> trimStart, trimEnd;
    };
    // Rows read start, end, then the stored trims, for a clip 10 s long. A start of −3 or 0 stores
    // no start trim; an end of 30 past the clip, of 4 before a start of 5, or of 0 or −2 stores no
    // end trim; 2 to 8 is kept as given.
    const Case cases[] = {
        {-3, std::nullopt, std::nullopt, std::nullopt},
        {2, 8, 2, 8},
        {std::nullopt, 30, std::nullopt, std::nullopt},
        {5, 4, 5, std::nullopt},
        {std::nullopt, 0, std::nullopt, std::nullopt},
        {std::nullopt, -2, std::nullopt, std::nullopt},
        {0, 3, std::nullopt, 3},
    };
    make();
    const MediaItem a = add(video());
    // The duration is set by hand, so the limit the trims are checked against is known to be 10 s.
    app->library.setMeta(a.id, [](MediaItem& m) { m.duration = 10; });
    for (const auto& c : cases) {
        // An unset argument clears its trim rather than keeping the old one: the third row expects
        // no start trim after the second row stored 2.
        app->setItemTrim(a.id, c.start, c.end);
        const MediaItem* m = app->library.item(a.id);
        EXPECT_EQ(m->trimStart, c.trimStart);
        EXPECT_EQ(m->trimEnd, c.trimEnd);
    }
}

// Advance.

TEST(AppStateAdvance, CandidateOrder) {
    struct Case {
        int i, n;
        bool loops;
        std::vector<int> expected;
    };
    // Rows read index, count, loops, candidates. From clip 2 of 5 a loop tries 3 and 4, then wraps
    // to 0 and 1 and last to 2 itself; without a loop the list stops at the last clip, so from 4
    // of 5 there is none. A one-clip loop offers its own clip, and an empty playlist offers
    // nothing.
    const Case cases[] = {
        {2, 5, true, {3, 4, 0, 1, 2}}, {2, 5, false, {3, 4}}, {4, 5, false, {}},
        {0, 1, true, {0}},            {0, 1, false, {}},     {0, 0, true, {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(AppState::advanceCandidates(c.i, c.n, c.loops), c.expected) << c.i << "/" << c.n << c.loops;
}

TEST_F(AppStateTest, AClipEndAdvancesPastDanglingAndMissingClipsAndStopsAtTheEnd) {
    make();
    const MediaItem a = add(video());
    const MediaItem gone = addMissing();
    const MediaItem c = add(video());
    Group g = playlist({a.id, gone.id, c.id}, [](Group& g) { g.advanceOnEnd = true; });
    // A dangling id is put right after a, so the advance from a passes two unusable entries, the
    // dangling id and then the missing clip, before it reaches c.
    g.mediaIds.insert(g.mediaIds.begin() + 1, "no-such-clip");
    app->library.updateGroup(g);
    // c's end action is clear, so the final check can tell whether an end action was applied at
    // the end of the playlist.
    app->library.setMeta(c.id, [](MediaItem& m) { m.endAction = EndAction::clear; });

    ASSERT_TRUE(app->trigger(a, false));
    // The missing clip is reported under its file's name while the advance goes on to c, which
    // also becomes the selection.
    app->handleClipEnd(LayerId::media, onAir()->cueId);
    ASSERT_TRUE(onAir());
    EXPECT_EQ(onAir()->mediaId, c.id);
    EXPECT_EQ(app->selectedItemId(), c.id);
    ASSERT_TRUE(issue(IssueCode::mediaMissing));
    EXPECT_EQ(issue(IssueCode::mediaMissing)->subject, "gone.mp4");
    // The last clip of a playlist that does not loop ends: nothing is taken and its clear is not applied.
    const std::string last = onAir()->cueId;
    app->handleClipEnd(LayerId::media, last);
    ASSERT_TRUE(onAir());
    EXPECT_EQ(onAir()->cueId, last);
}

// The end of the clip on air: its playlist advances, or else the clip's own end action applies.
TEST_F(AppStateTest, AClipEndAdvancesItsPlaylistOrAppliesItsEndAction) {
    // The outcome of a row: the next clip taken, the same cue left on air, or the layer empty.
    enum class After { next, same, empty };
    struct Case {
        const char* name;
        std::optional<bool> advanceOnEnd, loops;
        std::optional<EndAction> endAction;
        bool lastMissing;  // the playlist's last clip has lost its file
        int ending;        // index of the clip that ends
        After after;
        int next = 0;  // index of the clip taken, for After::next
    };
    // In "not looping, next missing", clip 1's only candidate is the missing clip 2, so nothing is
    // taken and the cue stays; in "looping, last missing", the advance wraps past the missing clip
    // to clip 0. Where the playlist does not advance, the clip's end action chooses between
    // clearing and holding; inside an advancing playlist, a clear at the end is not applied.
    const Case cases[] = {
        {"looping, last ends", true, true, std::nullopt, false, 2, After::next, 0},
        {"not looping, last ends", true, false, EndAction::clear, false, 2, After::same},
        {"not looping, next missing", true, false, std::nullopt, true, 1, After::same},
        {"looping, last missing", true, true, std::nullopt, true, 1, After::next, 0},
        {"no advance, clear", std::nullopt, std::nullopt, EndAction::clear, false, 0, After::empty},
        {"no advance, hold", std::nullopt, std::nullopt, EndAction::hold, false, 0, After::same},
        {"advance off, clear", false, true, EndAction::clear, false, 1, After::empty},
    };
    make();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        IssueLog::shared().clear();
        // Every row adds three new clips, so ids never repeat between rows; the third clip is
        // missing only in rows that ask for it.
        std::vector<MediaItem> clips{add(video()), add(video()), c.lastMissing ? addMissing() : add(video())};
        for (auto& m : clips) {
            app->library.setMeta(m.id, [&](MediaItem& x) { x.endAction = c.endAction; });
            m.endAction = c.endAction;
        }
        playlist({clips[0].id, clips[1].id, clips[2].id}, [&](Group& g) {
            g.advanceOnEnd = c.advanceOnEnd;
            g.loopPlaylist = c.loops;
        });
        ASSERT_TRUE(app->trigger(clips[size_t(c.ending)], true));
        const std::string cue = onAir()->cueId;
        app->handleClipEnd(LayerId::media, cue);
        switch (c.after) {
            case After::next:
                ASSERT_TRUE(onAir());
                EXPECT_EQ(onAir()->mediaId, clips[size_t(c.next)].id);
                break;
            case After::same:
                ASSERT_TRUE(onAir());
                EXPECT_EQ(onAir()->cueId, cue);
                break;
            case After::empty: EXPECT_FALSE(onAir()); break;
        }
        // A mediaMissing issue appears exactly in the rows with a missing clip, so reaching that
        // clip reports it even when it is then skipped; the log is cleared at the start of each
        // row.
        EXPECT_EQ(issue(IssueCode::mediaMissing) != nullptr, c.lastMissing);
        // Clearing every layer returns the program to empty before the next row.
        app->program.clearAll();
    }
}

// A report of the end of the clip on air is handled before the primary layer is chosen: a media clip that
// clears itself at its end leaves the audio layer primary, and its own last report is not sent.
TEST_F(AppStateTest, AnEndReportIsHandledBeforeThePrimaryLayerIsChosen) {
    make();
    MediaItem v = add(video());
    app->library.setMeta(v.id, [](MediaItem& m) { m.endAction = EndAction::clear; });
    v.endAction = EndAction::clear;
    ASSERT_TRUE(app->trigger(v, false));
    ASSERT_TRUE(app->trigger(add(audio()), false));
    // Transport messages from the two takes are dropped so the check below sees only what the end
    // report causes.
    control->transports.clear();
    app->previewRenderer().onStatus({LayerId::media, onAir()->cueId, v.id, 60, 60, false, true});
    EXPECT_FALSE(onAir());
    EXPECT_TRUE(control->transports.empty());
}

TEST_F(AppStateTest, ALateEndReportAndAnEndOutsideAnAdvancingPlaylist) {
    make();
    MediaItem a = add(video());
    const MediaItem b = add(video());
    app->library.setMeta(a.id, [](MediaItem& m) { m.endAction = EndAction::clear; });
    a.endAction = EndAction::clear;
    ASSERT_TRUE(app->trigger(a, false));
    const std::string old = onAir()->cueId;
    ASSERT_TRUE(app->trigger(b, false));
    // The end report names a's old cue while b holds the layer, so a's clear must not be applied
    // to b.
    app->handleClipEnd(LayerId::media, old);
    ASSERT_TRUE(onAir());
    EXPECT_EQ(onAir()->mediaId, b.id);
    // Through the renderer's status report: a clip ending with "clear" leaves its layer.
    ASSERT_TRUE(app->trigger(a, false));
    app->previewRenderer().onStatus({LayerId::media, onAir()->cueId, a.id, 2, 2, false, true});
    EXPECT_FALSE(onAir());
}

TEST_F(AppStateTest, TheTimerAdvancesAndAnyTakeCancelsIt) {
    make();
    const MediaItem a = add(video());
    const MediaItem b = add(video());
    const MediaItem x = add(video());
    // A ten-second timer with no advance on end, so only the timer can move the playlist on.
    playlist({a.id, b.id}, [](Group& g) { g.advanceSeconds = 10; });
    ASSERT_TRUE(app->trigger(a, false));
    EXPECT_TRUE(app->advancePending());
    advance(10);
    ASSERT_TRUE(onAir());
    EXPECT_EQ(onAir()->mediaId, b.id);

    // Taking a again starts a new timer; five seconds in, a take of x, which is in no playlist,
    // cancels it, and 20 s later x is still on air.
    ASSERT_TRUE(app->trigger(a, false));
    advance(5);
    ASSERT_TRUE(app->trigger(x, false));
    EXPECT_FALSE(app->advancePending());
    advance(20);
    ASSERT_TRUE(onAir());
    EXPECT_EQ(onAir()->mediaId, x.id);
}

TEST_F(AppStateTest, NoTimerForAZeroOrNegativeAdvanceTime) {
    make();
    const MediaItem a = add(video());
    Group g = playlist({a.id}, [](Group& g) { g.advanceSeconds = 0; });
    ASSERT_TRUE(app->trigger(a, false));
    EXPECT_FALSE(app->advancePending());
    // The group returned by playlist() is edited and stored again, so the second take reads −4 s.
    g.advanceSeconds = -4;
    app->library.updateGroup(g);
    // An automatic take, because a manual take of the clip on air would clear it instead of
    // starting a timer.
    ASSERT_TRUE(app->trigger(a, true));
    EXPECT_FALSE(app->advancePending());
}

TEST_F(AppStateTest, TheAdvanceTimerWaitsAtLeastASecond) {
    make();
    const MediaItem a = add(video());
    const MediaItem b = add(video());
    // A time of 0.25 s is raised to one second: after 0.9 s a is still on air, and after 1.1 s b
    // has been taken.
    playlist({a.id, b.id}, [](Group& g) { g.advanceSeconds = 0.25; });
    ASSERT_TRUE(app->trigger(a, false));
    ASSERT_TRUE(app->advancePending());
    advance(0.9);
    ASSERT_TRUE(onAir());
    EXPECT_EQ(onAir()->mediaId, a.id);
    advance(0.2);
    ASSERT_TRUE(onAir());
    EXPECT_EQ(onAir()->mediaId, b.id);
}

// A stored interval too large for any clock waits a day, the longest interval kept, and then advances.
TEST_F(AppStateTest, AHugeAdvanceTimeWaitsADay) {
    make();
    MediaItem a = add(video());
    app->library.setMeta(a.id, [](MediaItem& m) { m.endAction = EndAction::loop; });  // on air all day
    // The caller's copy is read back from the library, so the take sees the loop end action.
    a = *app->library.item(a.id);
    const MediaItem b = add(video());
    // 1e300 seconds fits no clock, so the timer waits 86400 s. Time since the take: 1 + 86398 +
    // 0.5 = 86399.5 s, still short of the day, so a stays; one more second passes 86400 and b is
    // taken.
    playlist({a.id, b.id}, [](Group& g) { g.advanceSeconds = 1e300; });
    ASSERT_TRUE(app->trigger(a, false));
    ASSERT_TRUE(app->advancePending());
    advance(1);  // the take lands
    q.advance(86398);
    advance(0.5);
    ASSERT_TRUE(onAir());
    EXPECT_EQ(onAir()->mediaId, a.id);
    advance(1);
    ASSERT_TRUE(onAir());
    EXPECT_EQ(onAir()->mediaId, b.id);
}

TEST_F(AppStateTest, TheRestartOfAOneClipLoopSeeksTheLayerOfTheCueThatEnded) {
    make();
    const MediaItem under = add(video());
    MediaItem a = add(video());
    app->library.setMeta(a.id, [](MediaItem& m) { m.layer = LayerId::overlay; });
    a.layer = LayerId::overlay;
    playlist({a.id}, [](Group& g) {
        g.advanceOnEnd = true;
        g.loopPlaylist = true;
        g.advanceSeconds = 30;
    });
    ASSERT_TRUE(app->trigger(under, false));  // the media layer comes first in the primary order
    ASSERT_TRUE(app->trigger(a, false));
    const std::string cue = onAir(LayerId::overlay)->cueId;
    const std::string underCue = onAir(LayerId::media)->cueId;
    // transports is cleared so only the messages caused by the restart are counted.
    transports.clear();
    advance(20);
    // 20 s into the 30 s timer the overlay clip ends; as the only clip of a looping playlist it
    // restarts in place, with a seek to 0 and a play sent for the overlay layer, even though the
    // media layer comes first in the primary order.
    app->handleClipEnd(LayerId::overlay, cue);
    EXPECT_EQ(onAir(LayerId::overlay)->cueId, cue);
    EXPECT_EQ(onAir(LayerId::media)->cueId, underCue);
    ASSERT_EQ(transports.size(), 2u);
    EXPECT_EQ(transports[0].layer, LayerId::overlay);
    EXPECT_EQ(transports[0].action, "seek");
    EXPECT_EQ(transports[0].time, 0.0);
    EXPECT_EQ(transports[1].layer, LayerId::overlay);
    EXPECT_EQ(transports[1].action, "play");
    // One new timer runs from the restart: 30 s from now, not 10 s from now.
    EXPECT_TRUE(app->advancePending());
    transports.clear();
    advance(29);
    // Nothing is sent at 29 s, so the old timer, which had 10 s left at the restart, is gone; at
    // 30 s the new one restarts the one-clip loop with another seek and play.
    EXPECT_TRUE(transports.empty());
    advance(1);
    EXPECT_EQ(transports.size(), 2u);
    EXPECT_EQ(onAir(LayerId::overlay)->cueId, cue);
}

TEST_F(AppStateTest, ALoopingPlaylistWithAMissingClipRestartsTheOneThatEnded) {
    make();
    const MediaItem a = add(video());
    const MediaItem gone = addMissing();
    playlist({a.id, gone.id}, [](Group& g) {
        g.advanceOnEnd = true;
        g.loopPlaylist = true;
    });
    ASSERT_TRUE(app->trigger(a, false));
    const std::string cue = onAir()->cueId;
    transports.clear();
    // The only other candidate is the missing clip; the advance wraps back to a, which restarts
    // under the same cue with a seek, and the missing clip is reported.
    app->handleClipEnd(LayerId::media, cue);
    EXPECT_EQ(onAir()->cueId, cue);
    ASSERT_FALSE(transports.empty());
    EXPECT_EQ(transports[0].action, "seek");
    EXPECT_TRUE(issue(IssueCode::mediaMissing));
}

// Renderer errors.

TEST_F(AppStateTest, AStaleErrorDoesNothing) {
    make();
    const MediaItem a = add(video());
    playlist({a.id, add(video()).id}, [](Group& g) { g.advanceOnEnd = true; });
    ASSERT_TRUE(app->trigger(a, true));
    const std::string cue = onAir()->cueId;
    // One error names a cue that is not on air, the other names the right cue on the wrong layer;
    // both must be ignored, leaving the cue on air and the issue log empty.
    app->previewRenderer().onError(LayerId::media, "an-older-cue", IssueCode::mediaFormat);
    app->previewRenderer().onError(LayerId::overlay, cue, IssueCode::mediaFormat);
    ASSERT_TRUE(onAir());
    EXPECT_EQ(onAir()->cueId, cue);
    EXPECT_TRUE(IssueLog::shared().recent().empty());
}

TEST_F(AppStateTest, AnErrorAfterAnAutomaticTakeAdvancesAndAnAllFailingLoopStopsAfterOneCycle) {
    make();
    const MediaItem a = add(video("red"));
    const MediaItem b = add(video("blue"));
    const MediaItem c = add(video("lime"));
    playlist({a.id, b.id, c.id}, [](Group& g) {
        g.advanceOnEnd = true;
        g.loopPlaylist = true;
    });
    ASSERT_TRUE(app->trigger(a, true));
    std::vector<std::string> taken;
    // Each pass reports a format error for whatever is on air. The loop stops after ten passes, so
    // an advance that never ends fails the comparison below instead of hanging.
    for (int i = 0; i < 10 && onAir(); ++i) {
        taken.push_back(onAir()->mediaId);
        app->previewRenderer().onError(LayerId::media, onAir()->cueId, IssueCode::mediaFormat);
    }
    // Each clip is tried once, a, b and then c, and the cycle ends instead of wrapping back to a.
    EXPECT_EQ(taken, (std::vector<std::string>{a.id, b.id, c.id}));
    EXPECT_FALSE(onAir());
    const Issue* failed = issue(IssueCode::mediaFormat);
    ASSERT_TRUE(failed);
    EXPECT_EQ(IssueLog::shared().recent().size(), 3u);  // one per clip, each once
    EXPECT_EQ(failed->count, 1);
}

TEST_F(AppStateTest, AnErrorForADeletedFileMarksTheClipOfflineAndAManualTakeDoesNotAdvance) {
    withLinks = false;  // the library's own rescan, and every link left out
    make();
    const fs::path copy = test::tempDir("deleted") / "deleted.mp4";
    // The clip points at its own copy, so removing the file affects this clip only.
    fs::copy_file(video(), copy);
    const MediaItem a = add(copy.string());
    const MediaItem b = add(video());
    playlist({a.id, b.id}, [](Group& g) {
        g.advanceOnEnd = true;
        g.loopPlaylist = true;
    });
    ASSERT_TRUE(app->trigger(a, false));
    // The work started by the take settles before the file is removed.
    ASSERT_TRUE(q.waitUntil([&] { return settled(); }, 20.0));
    fs::remove(copy);
    // The error follows a manual take, so the clip leaves the layer without an advance to b; its
    // file is gone, so it is marked offline and a rescan starts.
    app->previewRenderer().onError(LayerId::media, onAir()->cueId, IssueCode::mediaFormat);
    EXPECT_FALSE(onAir());
    EXPECT_TRUE(app->library.offlineIds().count(a.id));
    EXPECT_TRUE(app->rescanInFlight());
    ASSERT_TRUE(issue(IssueCode::mediaFormat));
    EXPECT_EQ(issue(IssueCode::mediaFormat)->subject, "deleted.mp4");
    // The clip whose file is still there stays online, and the manual take advanced nothing.
    ASSERT_TRUE(app->trigger(b, false));
    // b's file still exists, so the same error leaves b online.
    app->previewRenderer().onError(LayerId::media, onAir()->cueId, IssueCode::mediaFormat);
    EXPECT_FALSE(onAir());
    EXPECT_FALSE(app->library.offlineIds().count(b.id));
    // The rescan that started finds the deleted file still gone.
    EXPECT_TRUE(q.waitUntil([&] { return !app->rescanInFlight(); }, 20.0));
    EXPECT_TRUE(app->library.offlineIds().count(a.id));
}

// A take whose file went away after it was added (not yet known to be offline) fails before it is shown:
// the clip on air stays on air and the program says so, with its playhead; the failure is reported under
// the file's name, once in the log with the error, and the clip is marked offline.
TEST_F(AppStateTest, ATakeThatFailsBeforeItIsShownLeavesTheClipOnAirAndTheProgramSaysSo) {
    CapturingLogSink log;
    ScopedLogSink logTo(log);
    make();
    // A small stage, so the centre pixel can be read back and compared with red.
    app->program.setStage([](StageConfig& st) {
        st.width = stage_test::W;
        st.height = stage_test::H;
    });
    const MediaItem red = add(video("red"));
    const fs::path copy = test::tempDir("went-away") / "went-away.mp4";
    fs::copy_file(video("blue"), copy, fs::copy_options::overwrite_existing);
    const MediaItem gone = add(copy.string());
    ASSERT_TRUE(app->trigger(red, false));
    // One second of play gives the red clip a playhead to compare with after the failed take.
    advance(1.0);
    const ActiveCue shown = *onAir();
    const auto& host = *app->previewRenderer().host(LayerId::media);
    ASSERT_TRUE(host.current());
    ASSERT_EQ(host.current()->cueId, shown.cueId);
    const double playhead = std::get<0>(app->transportProgress(LayerId::media));
    // The file is removed after the clip was added, so the library does not yet know the clip is
    // offline when it is taken.
    fs::remove(copy);

    // The take is accepted; the failure comes later, while the clip is being loaded.
    ASSERT_TRUE(app->trigger(gone, false));
    advance(0.5);
    ASSERT_TRUE(onAir()) << "the layer went empty";
    EXPECT_EQ(*onAir(), shown);
    EXPECT_EQ(host.current()->cueId, shown.cueId);
    const auto [current, duration, playing] = app->transportProgress(LayerId::media);
    EXPECT_TRUE(playing);
    // More than 0.3 s of the 0.5 s waited must show on the red clip's playhead, so it kept playing
    // through the failed take rather than restarting.
    EXPECT_GT(current, playhead + 0.3) << "the playhead of the clip on air went back";
    app->previewRenderer().tick(appClock().monotonic());
    EXPECT_TRUE(stage_test::looksLike(
        test::readTarget(app->previewRenderer().compositor().target()).at(stage_test::W / 2, stage_test::H / 2),
        stage_test::kRed));
    const Issue* missing = issue(IssueCode::mediaMissing);
    ASSERT_TRUE(missing);
    EXPECT_EQ(missing->subject, "went-away.mp4");
    EXPECT_TRUE(app->library.offlineIds().count(gone.id));
    // Only log lines starting with MED- are counted: exactly one must appear, and its error= must
    // carry text rather than a dash.
    std::vector<std::string> lines;
    for (const auto& r : log.records())
        if (r.message.rfind("MED-", 0) == 0) lines.push_back(r.message);
    ASSERT_EQ(lines.size(), 1u) << "one failure, " << lines.size() << " lines";
    EXPECT_EQ(lines[0].rfind("MED-01 Clip is missing subject=went-away.mp4 error=", 0), 0u) << lines[0];
    EXPECT_EQ(lines[0].find("error=-"), std::string::npos) << lines[0];
}

// Preloading.

TEST_F(AppStateTest, TheNextClipIsWarmedButNeverAnImage) {
    make();
    const MediaItem a = add(video());
    const MediaItem still = add(image());
    const MediaItem b = add(video());
    playlist({a.id, still.id, b.id}, [](Group& g) { g.advanceOnEnd = true; });
    // Taking the still warms b, the next video, and not the still; taking a, whose next entry is
    // the still, warms nothing more, so the list keeps one entry.
    ASSERT_TRUE(app->trigger(still, false));
    EXPECT_EQ(warmed, std::vector<std::string>{b.path});
    ASSERT_TRUE(app->trigger(a, false));
    EXPECT_EQ(warmed.size(), 1u);
}

TEST_F(AppStateTest, SelectingAClipPreparesItOnItsLayerOnlyAfterStartUp) {
    make();
    const MediaItem a = add(video());
    MediaItem over = add(video());
    app->library.setMeta(over.id, [](MediaItem& m) { m.layer = LayerId::overlay; });
    const MediaItem still = add(image());
    auto preparedOn = [&](LayerId l) -> std::optional<std::string> {
        const auto& key = app->previewRenderer().host(l)->preparedKey();
        return key ? std::optional<std::string>(key->mediaId) : std::nullopt;
    };

    // Before start-up, selecting a records it as preloaded but prepares nothing on the renderer.
    app->setSelectedItemId(a.id);
    EXPECT_EQ(app->preloadedId(), a.id);
    EXPECT_FALSE(preparedOn(LayerId::media));

    // started is set by hand, so selections from here on reach the renderer.
    app->started = true;
    app->setSelectedItemId(over.id);
    EXPECT_EQ(preparedOn(LayerId::overlay), over.id);
    // A still is recorded as preloaded but not prepared, so the overlay keeps over prepared.
    app->setSelectedItemId(still.id);
    EXPECT_EQ(app->preloadedId(), still.id);
    EXPECT_EQ(preparedOn(LayerId::overlay), over.id);
    // Preparing a on the media layer drops the overlay's preparation of over.
    app->setSelectedItemId(a.id);
    EXPECT_EQ(preparedOn(LayerId::media), a.id);
    EXPECT_FALSE(preparedOn(LayerId::overlay));
    // The clip on air is not prepared again.
    ASSERT_TRUE(app->trigger(a, false));
    ASSERT_TRUE(q.waitUntil([&] { return settled(); }, 20.0));
    // Once a is on air, selecting it again prepares nothing on the media layer, and over, selected
    // in between, stays prepared on the overlay.
    app->setSelectedItemId(over.id);
    EXPECT_FALSE(preparedOn(LayerId::media));
    app->setSelectedItemId(a.id);
    EXPECT_EQ(preparedOn(LayerId::overlay), over.id);
    EXPECT_FALSE(preparedOn(LayerId::media));
}

// Wiring.

TEST_F(AppStateTest, OnlyThePrimaryLayerReachesTheRemotes) {
    make();
    const MediaItem v = add(video());
    const MediaItem tone = add(audio());
    // report sends a playing status for the cue on a layer, or for the cue id "gone" when the
    // layer is empty.
    auto report = [&](LayerId l, bool ended = false) {
        const auto& cue = onAir(l);
        app->previewRenderer().onStatus({l, cue ? cue->cueId : "gone", "m", 1, 60, true, ended});
    };
    ASSERT_TRUE(app->trigger(v, false));
    ASSERT_TRUE(app->trigger(tone, false));
    control->transports.clear();
    // With both layers on air the media layer is primary, so the audio report goes nowhere and the
    // media report goes out.
    report(LayerId::audio);
    EXPECT_TRUE(control->transports.empty());
    report(LayerId::media);
    EXPECT_EQ(control->transportLayers(), std::vector<LayerId>{LayerId::media});
    // With the media layer cleared, audio becomes primary and its report goes out.
    app->program.clearLayer(LayerId::media);
    report(LayerId::audio);
    EXPECT_EQ(control->transportLayers().back(), LayerId::audio);
    app->program.clearAll();
    control->transports.clear();
    // With every layer cleared, a report for the audio layer goes nowhere.
    report(LayerId::audio);
    EXPECT_TRUE(control->transports.empty());
}

// A show left running while the machine sleeps advances on waking once its time has passed in the world.
TEST_F(AppStateTest, TheAdvanceTimerCountsTheTimeTheMachineSleeps) {
    make();
    const MediaItem a = add(video());
    const MediaItem b = add(video());
    playlist({a.id, b.id}, [](Group& g) { g.advanceSeconds = 10; });
    ASSERT_TRUE(app->trigger(a, false));
    // After 2 s awake and 7 s asleep, 9 of the 10 s have passed, so a is still on air; one more
    // second passes the ten and b is taken.
    advance(2);
    q.suspend(7);
    ASSERT_TRUE(q.waitUntil([this] { return settled(); }, 20.0));
    EXPECT_EQ(onAir()->mediaId, a.id);
    advance(1);
    EXPECT_EQ(onAir()->mediaId, b.id);
}

TEST_F(AppStateTest, ProgramChangesAndTransportGoToTheOutputServerInOrder) {
    make();
    const MediaItem a = add(video());
    playlist({a.id}, [](Group& g) {
        g.advanceOnEnd = true;
        g.loopPlaylist = true;
    });
    // Only the take and the volume change are counted: two states in rising revision order, the
    // last equal to the program's current state.
    server->states.clear();
    ASSERT_TRUE(app->trigger(a, false));
    app->setMasterVolumeDB(-20);
    ASSERT_EQ(server->states.size(), 2u);
    EXPECT_EQ(server->states[0].layers[LayerId::media].active->mediaId, a.id);
    EXPECT_EQ(server->states[1], app->program.state());
    EXPECT_LT(server->states[0].rev, server->states[1].rev);
    // The restart of a one-clip loop goes out as transport to the pages too.
    app->handleClipEnd(LayerId::media, onAir()->cueId);
    ASSERT_EQ(server->transports.size(), 2u);
    EXPECT_EQ(server->transports[0].action, "seek");
    EXPECT_EQ(server->transports[1].action, "play");
}

TEST_F(AppStateTest, LibraryChangesSendTheMediaAndThumbnailIndexes) {
    make();
    const MediaItem a = add(video());
    // Adding a clip sends a media index holding its id and path; it has no thumbnail yet, so the
    // thumbnail index is empty.
    ASSERT_FALSE(server->mediaIndexes.empty());
    EXPECT_EQ(server->mediaIndexes.back(), (MediaIndex{{a.id, a.path}}));
    EXPECT_EQ(server->thumbIndexes.back(), MediaIndex{});
    // Setting a thumbnail time gives the clip an entry pointing at its id plus .jpg in the
    // thumbnail folder, and the same index goes to the output server, the control server and the
    // Bluetooth remote.
    app->library.setMeta(a.id, [](MediaItem& m) { m.thumbAt = 1.7e12; });
    const MediaIndex thumbs{{a.id, (Store::thumbnailDir() / (a.id + ".jpg")).string()}};
    EXPECT_EQ(server->thumbIndexes.back(), thumbs);
    ASSERT_FALSE(control->thumbIndexes.empty());
    EXPECT_EQ(control->thumbIndexes.back(), thumbs);
    ASSERT_FALSE(ble->thumbIndexes.empty());
    EXPECT_EQ(ble->thumbIndexes.back(), thumbs);
}

// The servers and the Bluetooth remote report from their own threads: counts, the Bluetooth state and the
// control server's addresses land on the main queue, and a report that arrives after the state has gone
// does nothing.
TEST_F(AppStateTest, StatusReportsHopToTheMainQueue) {
    make();
    // The three reports come from another thread, which is joined before the checks.
    std::thread([this] {
        server->onConnections(2);
        control->onClientsChanged(3, 1);
        ble->onClientsChanged(4);
    }).join();
    EXPECT_EQ(app->outputCount, 0);  // nothing touched off the main thread
    // The Bluetooth count is the last one reported, so it is the one waited for before the other
    // counts are read.
    ASSERT_TRUE(q.waitUntil([this] { return app->bleRemoteCount() == 4; }, 20.0));
    EXPECT_EQ(app->outputCount, 2);
    EXPECT_EQ(app->wifiRemoteCount(), 3);
    EXPECT_EQ(app->companionCount(), 1);
    // The Bluetooth state counts only while the Bluetooth remote is on in the settings.
    auto reportState = [&](bt::BluetoothState state) {
        std::thread([&] { ble->onStateChange(state); }).join();
        q.runPending();
    };
    // poweredOn is ignored while the Bluetooth remote is off in the settings; once it is turned
    // on, the same report sets the state, and turning it off again clears it, so a later
    // poweredOff sets nothing.
    reportState(bt::BluetoothState::poweredOn);
    EXPECT_FALSE(app->bleState());
    AppSettings s = app->settings();
    s.bleRemoteEnabled = true;
    app->setSettings(s);
    reportState(bt::BluetoothState::poweredOn);
    EXPECT_EQ(app->bleState(), bt::BluetoothState::poweredOn);
    s.bleRemoteEnabled = false;
    app->setSettings(s);
    reportState(bt::BluetoothState::poweredOff);
    EXPECT_FALSE(app->bleState());  // stopping the remote clears it, and a late report sets nothing
    // Addresses of the control server count only once its start has set them.
    auto reportInfo = [&](std::int64_t port) {
        std::thread([&] { control->onInfoChange(ServerInfo{port, "http://localhost:" + std::to_string(port) + "/", {}}); })
            .join();
        q.runPending();
    };
    // Port 7341 arrives before any info was set and is dropped; once 7342 has been set, the report
    // of 7343 replaces it.
    reportInfo(7341);
    EXPECT_FALSE(app->controlServerInfo());
    app->setControlServerInfo(ServerInfo{7342, "http://localhost:7342/", {}});
    reportInfo(7343);
    ASSERT_TRUE(app->controlServerInfo());
    EXPECT_EQ(app->controlServerInfo()->port, 7343);
    // The advertisement's status shows until the next restart of the remote side.
    const AdvertiseStatus registered{AdvertiseStatus::Kind::registered, "Stage Left", 0};
    std::thread([&] { control->onAdvertiseStatus(registered); }).join();
    q.runPending();
    EXPECT_EQ(app->bonjourStatus(), registered);
    // Changing the remote-control port restarts the remote side, which clears the advertisement's
    // status.
    s.remoteControlPort = 7400;
    app->setSettings(s);
    q.runPending();
    EXPECT_FALSE(app->bonjourStatus());
    app.reset();
    // A report that comes after the state is destroyed still has its work run, and that work must
    // do nothing.
    server->onConnections(5);
    q.runPending();
}

// The level in dB and the mute reach both remotes also when the program's gain stays where it is: above
// 0 dB it is capped at 1, and muting at -60 dB leaves it at the bottom.
TEST_F(AppStateTest, VolumeAndMuteReachTheRemotesWhenTheGainStaysTheSame) {
    make();
    // The hook builds snapshots that hold only the level and the mute, so the checks see exactly
    // what each change sent.
    app->snapshotHook = [&]() -> std::optional<ControlSnapshot> {
        ControlSnapshot snapshot;
        snapshot.masterVolumeDB = app->masterVolumeDB();
        snapshot.muted = app->isMuted();
        return snapshot;
    };
    const double gain = app->program.state().masterVolume;
    // Going from +3 dB to +6 dB keeps the gain at its cap of 1, yet each call sends a snapshot,
    // the second one carrying 6 dB.
    app->setMasterVolumeDB(3);
    app->setMasterVolumeDB(6);
    EXPECT_EQ(app->program.state().masterVolume, gain);
    ASSERT_EQ(control->snapshots.size(), 2u);
    EXPECT_EQ(control->snapshots[1].masterVolumeDB, 6);
    app->setMasterVolumeDB(-60);  // the gain moves: one snapshot through the program's change
    ASSERT_EQ(control->snapshots.size(), 3u);
    // Muting from −60 dB leaves the gain where it was, so the fourth snapshot comes from the mute
    // itself and carries muted.
    app->toggleMute();  // -60 dB either way
    ASSERT_EQ(control->snapshots.size(), 4u);
    EXPECT_TRUE(control->snapshots[3].muted);
    EXPECT_EQ(ble->snapshots, control->snapshots);
}

// Each program and library change sends both remotes one new snapshot; playback reports of the primary
// layer go to both as transport messages.
TEST_F(AppStateTest, RemotesGetASnapshotPerChangeAndTheTransportOfThePrimaryLayer) {
    make();
    int built = 0;
    app->snapshotHook = [&]() -> std::optional<ControlSnapshot> {
        ++built;
        ControlSnapshot snapshot;
        snapshot.rev = app->program.state().rev;
        // The clip count in the snapshot shows it was built after the library change.
        snapshot.clips.resize(app->library.media().size());
        return snapshot;
    };
    const MediaItem a = add(video());  // a library change
    ASSERT_EQ(built, 1);
    ASSERT_EQ(control->snapshots.size(), 1u);
    EXPECT_EQ(control->snapshots[0].clips.size(), 1u);
    EXPECT_EQ(ble->snapshots, control->snapshots);
    ASSERT_TRUE(app->trigger(a, false));  // a program change
    ASSERT_EQ(built, 2);
    ASSERT_EQ(control->snapshots.size(), 2u);
    EXPECT_EQ(control->snapshots[1].rev, app->program.state().rev);
    EXPECT_EQ(ble->snapshots, control->snapshots);

    // A status of the primary media layer at 12.5 s of 60 s, playing, reaches both remotes as one
    // transport message with those values.
    app->previewRenderer().onStatus({LayerId::media, onAir()->cueId, a.id, 12.5, 60, true, false});
    const ControlTransportMessage expected{LayerId::media, 12.5, 60, true};
    ASSERT_EQ(control->transports.size(), 1u);
    EXPECT_EQ(control->transports[0], expected);
    EXPECT_EQ(ble->transports, control->transports);
}

// The remote-control server's and the Bluetooth remote's hooks are called on their own threads: the work
// runs on the main queue and the reply is given there; once the state has gone a command or an upload is
// answered "shutting down", a snapshot with nothing and the playlist list empty.
TEST_F(AppStateTest, RemoteCommandsAndSnapshotRequestsRunOnTheMainQueue) {
    make();
    std::vector<std::string> ran;
    // The hook records each command together with the thread it ran on, and answers notFound, so
    // its reply can be told apart from the shutting-down reply.
    app->performHook = [&](const ControlCommand& command) {
        ran.push_back(describe(command) + (q.isMainThread() ? " on main" : " elsewhere"));
        return ControlResult::notFound("no clip x");
    };
    app->snapshotHook = [&]() -> std::optional<ControlSnapshot> {
        ControlSnapshot snapshot;
        snapshot.rev = 42;
        return snapshot;
    };
    const Group list = app->library.createGroup("Walk-in");
    std::vector<ControlResult> results;
    std::vector<std::optional<ControlSnapshot>> snapshots;
    std::vector<UploadShow> shows;
    std::vector<UploadIngestResult> ingests;
    // ask makes every kind of remote request from one other thread: two commands, a show listing,
    // an upload hand-over and a snapshot.
    auto ask = [&] {
        // A landed upload: the ingest owns the file from the hand-over on.
        const fs::path landed = Store::mediaIncomingDir() / "landed.mp4";
        fs::create_directories(landed.parent_path());
        fs::copy_file(video(), landed, fs::copy_options::overwrite_existing);
        std::thread([&] {
            control->perform(control::ClearAll{}, [&](ControlResult r) { results.push_back(r); });
            ble->perform(control::Black{ToggleOp::on}, [&](ControlResult r) { results.push_back(r); });
            control->uploadShow([&](UploadShow s) { shows.push_back(std::move(s)); });
            control->ingestUpload({landed.string(), "Walk-in loop.mp4", std::nullopt, list.id, std::nullopt,
                                   MediaOrigin::upload, std::nullopt},
                                  [&](UploadIngestResult r) { ingests.push_back(std::move(r)); });
            control->snapshot([&](std::optional<ControlSnapshot> s) { snapshots.push_back(std::move(s)); });
        }).join();
    };
    ask();
    // The hook has not run right after the thread joins, so the work was not done on the calling
    // thread.
    EXPECT_TRUE(ran.empty());
    ASSERT_TRUE(q.waitUntil([&] { return snapshots.size() == 1; }, 20.0));
    EXPECT_EQ(ran, (std::vector<std::string>{describe(control::ClearAll{}) + " on main",
                                             describe(control::Black{ToggleOp::on}) + " on main"}));
    EXPECT_EQ(results, (std::vector<ControlResult>{ControlResult::notFound("no clip x"),
                                                   ControlResult::notFound("no clip x")}));
    ASSERT_TRUE(snapshots[0]);
    EXPECT_EQ(snapshots[0]->rev, 42);
    ASSERT_EQ(shows.size(), 1u);
    // The show listing names the project and its one playlist, Walk-in.
    EXPECT_EQ(shows[0], (UploadShow{app->library.projectId(), app->library.projectName(), {{list.id, "Walk-in"}}, {}}));
    ASSERT_TRUE(q.waitUntil([&] { return ingests.size() == 1; }, 60.0));
    ASSERT_TRUE(ingests[0].ok) << ingests[0].message;
    ASSERT_TRUE(app->library.item(ingests[0].id));
    // The ingested clip went into the playlist named in the hand-over.
    EXPECT_EQ(app->playlist(ingests[0].id)->id, list.id);

    // Everything started by the upload finishes before the state is destroyed.
    ASSERT_TRUE(q.waitUntil([&] { return settled() && app->intake().probesInFlight() == 0; }, 20.0));
    app.reset();
    ask();
    q.runPending();
    // With the state gone, the same requests are answered at once: the show listing empty, the
    // upload failed, both commands refused as shutting down, and the snapshot empty; the hook
    // never runs again, so ran keeps two entries.
    EXPECT_EQ(shows.back(), UploadShow{});
    ASSERT_EQ(ingests.size(), 2u);
    EXPECT_EQ(ingests[1], UploadIngestResult::failed("shutting down"));
    ASSERT_EQ(results.size(), 4u);
    EXPECT_EQ(results[2], ControlResult::badRequest("shutting down"));
    EXPECT_EQ(results[3], ControlResult::badRequest("shutting down"));
    ASSERT_EQ(snapshots.size(), 2u);
    EXPECT_FALSE(snapshots[1]);
    EXPECT_EQ(ran.size(), 2u);
}

// As wired: a remote's command is carried out on the program, and the snapshots sent and asked for are
// the application's own.
TEST_F(AppStateTest, RemoteCommandsReachThePlaybackAndSnapshotsDescribeTheProgram) {
    make();
    const MediaItem a = add(video());
    ASSERT_TRUE(app->trigger(a, false));
    ASSERT_FALSE(control->snapshots.empty());
    EXPECT_EQ(control->snapshots.back(), app->controlSnapshot());
    ASSERT_TRUE(control->snapshots.back().layers.media);
    EXPECT_EQ(control->snapshots.back().layers.media->mediaId, a.id);
    std::optional<ControlResult> result;
    std::optional<std::optional<ControlSnapshot>> asked;
    // A clear and then a snapshot request come from another thread; the wait is on the snapshot,
    // the later request, and it must already show the media layer empty at the program's revision.
    std::thread([&] {
        control->perform(control::ClearAll{}, [&](ControlResult r) { result = r; });
        control->snapshot([&](std::optional<ControlSnapshot> s) { asked = std::move(s); });
    }).join();
    ASSERT_TRUE(q.waitUntil([&] { return asked.has_value(); }, 20.0));
    EXPECT_EQ(result, ControlResult::ok());
    EXPECT_FALSE(onAir());
    ASSERT_TRUE(*asked);
    EXPECT_EQ((*asked)->rev, app->program.state().rev);
    EXPECT_FALSE((*asked)->layers.media);
    // The Bluetooth remote's last pushed snapshot matches the one asked for.
    EXPECT_EQ(ble->snapshots.back(), **asked);
}

TEST_F(AppStateTest, IntakeProbesAndLooksForLostFiles) {
    make();
    // Opening the project already probes; probeMissing adds exactly one more probe.
    const int probesAtOpen = intake->probes;
    app->probeMissing();
    EXPECT_EQ(intake->probes, probesAtOpen + 1);
    const fs::path copy = test::tempDir("lost") / "lost.mp4";
    fs::copy_file(video(), copy);
    const MediaItem a = add(copy.string());
    ASSERT_TRUE(app->trigger(a, false));
    fs::remove(copy);
    // The error for a clip whose file is gone starts intake's search once, while the library's own
    // rescan stays idle.
    app->previewRenderer().onError(LayerId::media, onAir()->cueId, IssueCode::mediaFormat);
    EXPECT_EQ(intake->rescans, 1);
    EXPECT_FALSE(app->rescanInFlight());  // intake's search, not the library's
}

TEST_F(AppStateTest, EveryMeterReportReachesTheStateEvenWhenEqual) {
    make();
    int reports = 0;
    // Two equal reports both reach onMeter, so the levels are not compared with the last ones
    // before they are passed on.
    app->onMeter = [&](const MeterLevels&) { ++reports; };
    const MeterLevels levels{0.5, 0.25, 0.75, 0.5};
    app->meterEngine().onLevels(levels);
    app->meterEngine().onLevels(levels);
    EXPECT_EQ(reports, 2);
    EXPECT_EQ(app->meter().l, 0.5);
    EXPECT_EQ(app->meter().pr, 0.5);
}

// The meter measures what is on air: a clip's tap leaves it when the clip goes, by a cut, a crossfade
// or a clear, and a take that fails leaves the clip on air measured.
TEST_F(AppStateTest, TheMeterHoldsTheTapsOfTheClipsOnAirOnly) {
    make();
    app->started = true;
    const MediaItem red = add(stage_test::colourClip("red", 60, true).string());
    const MediaItem blue = add(stage_test::colourClip("blue", 60, true).string());
    // A clip whose file goes before its take, while the library still knows it.
    const fs::path copy = test::tempDir("meter-gone") / "gone.mp4";
    fs::copy_file(video(), copy, fs::copy_options::overwrite_existing);
    const MediaItem gone = add(copy.string());
    fs::remove(copy);
    auto& host = *app->previewRenderer().host(LayerId::media);
    // shows is true once the media host is idle and holds the given clip, or holds nothing when
    // given nullopt.
    auto shows = [&](const std::optional<std::string>& mediaId) {
        const auto& current = host.current();
        return host.idle() && (current ? std::optional<std::string>(current->mediaId) : std::nullopt) == mediaId;
    };
    struct Step {
        const char* label;
        double transition;
        std::function<void()> action;
        std::optional<std::string> after;
    };
    // Each step sets the transition time, acts, plays one second, then expects the layer's clip
    // and one tap for a clip on air, or no tap for an empty layer; the failing take of gone must
    // leave red shown and still measured.
    const std::vector<Step> steps = {
        {"a cut to red", 0, [&] { ASSERT_TRUE(app->trigger(red, false)); }, red.id},
        {"a cut to blue", 0, [&] { ASSERT_TRUE(app->trigger(blue, false)); }, blue.id},
        {"a crossfade to red", 0.4, [&] { ASSERT_TRUE(app->trigger(red, false)); }, red.id},
        {"a take that fails", 0.4, [&] { ASSERT_TRUE(app->trigger(gone, false)); }, red.id},
        {"a clear", 0.4, [&] { app->program.clearLayer(LayerId::media); }, std::nullopt},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.label);
        app->transitionDuration = step.transition;
        step.action();
        ASSERT_NO_FATAL_FAILURE(advance(1.0));
        ASSERT_TRUE(shows(step.after));
        EXPECT_EQ(app->meterEngine().tapCount(), step.after ? 1u : 0u);
    }
}

TEST_F(AppStateTest, EachLostDisplayIsReportedInOrder) {
    make();
    // Left and Right are lost together; the log lists the newest first, so Right first and Left
    // second means they were reported in the given order.
    app->displays().onDisplaysLost({"Left", "Right"});
    const auto& recent = IssueLog::shared().recent();  // newest first
    ASSERT_EQ(recent.size(), 2u);
    EXPECT_EQ(recent[0].code, IssueCode::displayDisconnected);
    EXPECT_EQ(recent[0].subject, "Right");
    EXPECT_EQ(recent[1].subject, "Left");
    EXPECT_TRUE(app->openDisplayIDs().empty());
}

TEST_F(AppStateTest, AChangedStageGoesIntoTheProjectOnce) {
    make();
    // Setting 30 fps through the program stores the stage in the library and in the project
    // document on disk.
    app->program.setStage([](StageConfig& s) { s.fps = 30; });
    ASSERT_TRUE(app->library.stage());
    EXPECT_EQ(app->library.stage()->fps, 30);
    const auto doc = decodeJsonText<ProjectDoc>(test::readFile(*app->library.documentURL()));
    ASSERT_TRUE(doc.stage);
    EXPECT_EQ(doc.stage->fps, 30);
    // A program change that keeps the stage writes nothing.
    const auto written = fs::last_write_time(*app->library.documentURL());
    // The file's time is set back an hour, so a needless write would show up as a changed time.
    fs::last_write_time(*app->library.documentURL(), written - std::chrono::hours(1));
    app->program.setBlack(true);
    EXPECT_EQ(fs::last_write_time(*app->library.documentURL()), written - std::chrono::hours(1));
}

// End to end.

TEST_F(AppStateTest, APlaylistThatAdvancesOnEndGoesToTheNextClipWithoutABlankFrame) {
    // With realWarmer set, the clip opened ahead of time is checked below through AssetWarmer
    // itself.
    realWarmer = true;
    make();
    // A 30 fps stage, to match the steps of 1/30 s below.
    app->program.setStage([](StageConfig& st) {
        st.width = stage_test::W;
        st.height = stage_test::H;
        st.fps = 30;
    });
    const MediaItem a = add(stage_test::colourClip("red", 1.0).string());
    const MediaItem b = add(stage_test::colourClip("blue", 1.0).string());
    playlist({a.id, b.id}, [](Group& g) {
        g.advanceOnEnd = true;
        g.loopPlaylist = true;
    });
    ASSERT_TRUE(app->trigger(a, false));
    // The next clip is opening while the first one plays.
    ASSERT_TRUE(AssetWarmer::warmed());
    EXPECT_EQ(AssetWarmer::warmed()->path(), b.path);

    auto centre = [&] {
        return test::readTarget(app->previewRenderer().compositor().target()).at(stage_test::W / 2, stage_test::H / 2);
    };
    bool sawRed = false, sawBlue = false;
    int blankAfterRed = 0;
    // At most 150 frames, five seconds of the 30 fps clock; the loop ends early once blue has been
    // seen after red with b on air.
    for (int frame = 0; frame < 150 && !(sawBlue && onAir()->mediaId == b.id && frame > 0); ++frame) {
        advance(1.0 / 30);
        out->pump();
        app->previewRenderer().tick(appClock().monotonic());
        // Each frame's centre pixel is red, blue or neither. Blue counts only after red was seen,
        // and any other colour after red is a blank frame, of which there must be none.
        const auto px = centre();
        if (stage_test::looksLike(px, stage_test::kRed)) sawRed = true;
        else if (stage_test::looksLike(px, stage_test::kBlue)) sawBlue = sawRed;
        else if (sawRed) ++blankAfterRed;
        ASSERT_TRUE(onAir());
    }
    EXPECT_TRUE(sawRed);
    EXPECT_TRUE(sawBlue);
    EXPECT_EQ(blankAfterRed, 0);
    EXPECT_EQ(onAir()->mediaId, b.id);
    EXPECT_TRUE(app->lastTriggerWasAutomatic());
}


// An advance on end with a fade: the outgoing clip's sound fades out over the transition while the next
// one's fades in, with no silence between them, even when the next clip's player takes 0.7 s of the clock
// to start (as on a loaded machine).
TEST_F(AppStateTest, AFadedAdvanceOnEndCrossFadesTheSoundWithoutSilence) {
    std::vector<float> heard;
    // heard receives the samples that are checked for silence at the end.
    makeListening(heard);
    const MediaItem a = add(stage_test::colourClip("red", 1.5, true).string());
    // b is a blue clip with a 660 Hz tone, 1.5 s long like a.
    const MediaItem b = add(stage_test::fixture("blue-660.mp4", "-f lavfi -i color=c=blue:s=64x36:r=30:d=1.5 -f lavfi "
                                                                "-i sine=frequency=660:sample_rate=48000:duration=1.5 "
                                                                "-c:v libx264 -pix_fmt yuv420p -g 15 -c:a aac -shortest")
                                 .string());
    playlist({a.id, b.id}, [](Group& g) { g.advanceOnEnd = true; });
    auto& host = *app->previewRenderer().host(LayerId::media);
    std::function<void()> held;
    double heldAt = 0;
    bool stalled = false;
    // The first preroll of b is held: its continuation is kept and the clock time noted, and the
    // loop below releases it 0.7 s later, so b's player starts late.
    host.loader().stallStart = [&](NativeLayerHost::StartStep step, const std::string& mediaId, std::function<void()> go) {
        if (step != NativeLayerHost::StartStep::preroll || mediaId != b.id || stalled) return false;
        stalled = true;
        held = std::move(go);
        heldAt = appClock().monotonic();
        return true;
    };
    ASSERT_TRUE(app->trigger(a, false));
    // Steps of 10 ms, each once the decoders are ahead of the clock (the held player aside): the incoming
    // clip's too, whose sound starts during the crossfade while the outgoing one is still the active slot.
    auto soundReady = [&] { return soundAhead(host); };
    std::optional<double> bOnAir;
    // At most 400 steps of 10 ms, four seconds; the loop stops 0.3 s after b becomes the media
    // host's current clip.
    for (int i = 0; i < 400 && !(bOnAir && appClock().monotonic() > *bOnAir + 0.3); ++i) {
        // While b's start is held, only the sound is waited for, since the held player cannot
        // settle.
        ASSERT_TRUE(q.waitUntil([&] { return held ? soundReady() : settled() && soundReady(); }, 20.0));
        q.advance(0.01);
        out->pump();
        app->previewRenderer().tick(appClock().monotonic());
        if (held && appClock().monotonic() - heldAt >= 0.7) std::exchange(held, nullptr)();
        if (!bOnAir && host.current() && host.current()->mediaId == b.id) bOnAir = appClock().monotonic();
    }
    ASSERT_TRUE(bOnAir) << "the playlist did not advance";
    const Silence silence = longestSilence(heard);
    // The longest run of silence may be at most 96 samples.
    EXPECT_LE(silence.samples, 96u) << silence.describe();
}

// Loops on air, through the renderer's own end reports.

class AppStateLoopTest : public AppStateTest {
protected:
    // Frames of the stage for `seconds` of the virtual clock, as the frame loop runs them.
    void play(double seconds) {
        const double end = appClock().monotonic() + seconds;
        while (appClock().monotonic() < end) {
            advance(1.0 / 30);
            // A fatal failure inside advance ends the loop so the test can stop there.
            if (HasFatalFailure()) return;
            out->pump();
            app->previewRenderer().tick(appClock().monotonic());
            // As a display would: the decoders have the next pictures before the clock moves on.
            ASSERT_TRUE(q.waitUntil([this] { return picturesReady(); }, 20.0)) << "the decoders did not catch up";
        }
    }
    bool picturesReady() {
        const auto* h = app->previewRenderer().host(LayerId::media);
        const auto& m = h->slot(h->activeIndex()).media;
        // There is nothing to wait for when the active slot has no ready player.
        if (!m || !m->player || m->player->readiness() != media::Readiness::ready) return true;
        // Within 0.1 s of the end no more frames may come, so that counts as ready; otherwise at
        // least one buffered frame is needed.
        return m->player->currentTime() >= m->duration - 0.1 || m->player->bufferedFrames() > 0;
    }
    // After more than two passes of a one-second clip: the same cue, playing, somewhere inside the clip.
    void expectLooping(const std::string& cueId, const std::string& label) {
        ASSERT_TRUE(onAir()) << label;
        EXPECT_EQ(onAir()->cueId, cueId) << label;
        EXPECT_TRUE(onAir()->playing) << label;
        const auto [current, duration, playing] = app->transportProgress(LayerId::media);
        EXPECT_TRUE(playing) << label;

        // For a one-second clip the playhead must be between 0.05 s and 0.95 s; one stuck at 0 or
        // at the end would mean the loop stopped.
        EXPECT_GT(current, 0.05) << label << ": held at the start";
        EXPECT_LT(current, 0.95) << label << ": held at the end";
    }
};

TEST_F(AppStateLoopTest, AOneClipLoopingPlaylistLoopsWhateverItsTransition) {
    struct Case {
        const char* label;
        AppTransition kind;
        double seconds;
    };
    for (const Case& c : {Case{"cut", AppTransition::cut, 0}, Case{"fade of 0 s", AppTransition::fade, 0},
                          Case{"fade of 0.3 s", AppTransition::fade, 0.3}}) {
        // Each case builds a new state and, at the end, destroys it and empties the support
        // folder, so every case starts alike.
        make();
        app->masterTransition = c.kind;
        app->transitionDuration = c.seconds;
        const MediaItem a = add(stage_test::colourClip("red", 1.0).string());
        playlist({a.id}, [](Group& g) {
            g.advanceOnEnd = true;
            g.loopPlaylist = true;
        });
        ASSERT_TRUE(app->trigger(a, false));
        const std::string cue = onAir()->cueId;
        // 2.6 s of a one-second clip is more than two passes.
        play(2.6);
        expectLooping(cue, c.label);
        ASSERT_TRUE(q.waitUntil([this] { return settled(); }, 20.0));
        app.reset();
        q.runPending();
        emptySupportFolder();
    }
}

TEST_F(AppStateLoopTest, AClipWhoseEndActionIsLoopLoopsWithoutItsLoopFlag) {
    make();
    MediaItem a = add(stage_test::colourClip("red", 1.0).string());
    app->library.setMeta(a.id, [](MediaItem& m) { m.endAction = EndAction::loop; });
    a = *app->library.item(a.id);
    // The loop flag is false, so only the end action asks for the loop, and the take must turn
    // that into a looping cue.
    ASSERT_FALSE(a.loop);
    ASSERT_TRUE(app->trigger(a, false));
    EXPECT_TRUE(onAir()->loop);
    const std::string cue = onAir()->cueId;
    play(2.6);
    expectLooping(cue, "end action loop");
}

TEST_F(AppStateLoopTest, AClipTakenAgainAfterItEndedPlaysFromItsStart) {
    make();
    const MediaItem a = add(stage_test::colourClip("red", 1.0).string());
    const MediaItem b = add(stage_test::colourClip("blue", 1.0).string());
    playlist({a.id, b.id}, [](Group& g) {
        g.advanceOnEnd = true;
        g.loopPlaylist = true;
    });
    ASSERT_TRUE(app->trigger(a, false));
    // The operator paused it and scrubbed towards its end before letting it play out.
    const auto send = [this](const std::string& action, std::optional<double> time) {
        // Play and pause also set the layer's playing flag before the transport command is passed
        // on.
        if (action == "play" || action == "pause") app->program.setLayerPlaying(LayerId::media, action == "play");
        app->program.onTransport(TransportCommandMessage{LayerId::media, action, time});
    };
    // 0.2 s of play, a pause, a seek to 0.7 s, then 0.8 s of play: the clip reaches its end at 1 s
    // and the playlist moves on to b.
    play(0.2);
    send("pause", std::nullopt);
    play(0.1);
    send("seek", 0.7);
    play(0.1);
    send("play", std::nullopt);
    play(0.8);
    ASSERT_TRUE(onAir());
    ASSERT_EQ(onAir()->mediaId, b.id) << "the playlist did not move on";
    ASSERT_TRUE(app->trigger(a, false));
    const std::string cue = onAir()->cueId;
    play(0.4);
    ASSERT_TRUE(onAir());
    EXPECT_EQ(onAir()->mediaId, a.id) << "the clip taken again did not stay on air";
    EXPECT_EQ(onAir()->cueId, cue);
    const auto [current, duration, playing] = app->transportProgress(LayerId::media);
    EXPECT_TRUE(playing);
    // Under 0.9 s after 0.4 s of play: a, taken again, started near its beginning, not from the
    // earlier seek or from its end.
    EXPECT_LT(current, 0.9) << "started at its end";
}

// A slideshow of stills that advances on a timer, with one picture that cannot be read.
class AppStateSlideshowTest : public AppStateTest {
protected:
    MediaItem still(const std::string& colour) {
        const fs::path copy = test::tempDir("slides") / (colour + ".png");
        fs::copy_file(stage_test::stillImage(colour), copy, fs::copy_options::overwrite_existing);
        return add(copy.string());
    }
    MediaItem broken(const std::string& name) {
        const fs::path path = test::tempDir("slides") / name;
        test::writeFile(path, "not a picture");
        return add(path.string());
    }
    int reports(const std::string& subject) {
        // recent() lists the newest issue first, so this returns the count of the newest issue
        // with that subject, or 0 when there is none.
        for (const auto& i : IssueLog::shared().recent())
            if (i.subject == subject) return i.count;
        return 0;
    }
};

TEST_F(AppStateSlideshowTest, ABadStillIsReportedAndSkippedAtOnceOnEveryPass) {
    make();
    const MediaItem one = still("red");
    const MediaItem bad = broken("bad.png");
    const MediaItem three = still("blue");
    // Five-second slides that loop: one, bad, three.
    playlist({one.id, bad.id, three.id}, [](Group& g) {
        g.advanceSeconds = 5;
        g.loopPlaylist = true;
    });
    ASSERT_TRUE(app->trigger(one, false));
    for (int pass = 1; pass <= 3; ++pass) {
        // Each pass: 5.5 s after one was taken, bad's turn came and failed at once, so three is on
        // air and bad's count equals the pass number; 4.6 s later, three's five seconds are up and
        // one is back.
        advance(5.5);  // the bad one's turn came half a second ago
        ASSERT_TRUE(onAir()) << "pass " << pass << ": blank after the bad still";
        EXPECT_EQ(onAir()->mediaId, three.id) << "pass " << pass;
        EXPECT_EQ(reports("bad.png"), pass);
        advance(4.6);
        ASSERT_TRUE(onAir());
        EXPECT_EQ(onAir()->mediaId, one.id) << "pass " << pass;
    }
}

TEST_F(AppStateSlideshowTest, AManualTakeStartsANewCycleOfFailures) {
    make();
    const MediaItem a = broken("a.png");
    const MediaItem b = broken("b.png");
    playlist({a.id, b.id}, [](Group& g) {
        g.advanceSeconds = 5;
        g.loopPlaylist = true;
    });
    // The manual take fails without advancing; its timer takes b, and the cycle ends on a's second failure.
    ASSERT_TRUE(app->trigger(a, false));
    advance(6);
    EXPECT_EQ(reports("a.png"), 2);
    EXPECT_EQ(reports("b.png"), 1);
    EXPECT_FALSE(app->advancePending());
    // Taken by hand again: a new cycle, whose failures are reported again.
    ASSERT_TRUE(app->trigger(a, false));
    advance(6);
    // After the second manual take both counts have doubled, so the cycle of failures started
    // over.
    EXPECT_EQ(reports("a.png"), 4);
    EXPECT_EQ(reports("b.png"), 2);
}

TEST_F(AppStateSlideshowTest, APlaylistOnATimerWhoseEveryClipFailsStopsAfterOneCycle) {
    make();
    const MediaItem a = broken("a.png");
    const MediaItem b = broken("b.mp4");
    playlist({a.id, b.id}, [](Group& g) {
        g.advanceSeconds = 5;
        g.loopPlaylist = true;
    });
    std::vector<std::string> taken;
    // The program's change callback is wrapped: each new media cue id is recorded, and the
    // callback installed at construction still runs.
    auto changed = app->program.onChange;
    app->program.onChange = [&](const ProgramState& s) {
        if (const auto& cue = s.layers[LayerId::media].active; cue && (taken.empty() || taken.back() != cue->cueId))
            taken.push_back(cue->cueId);
        changed(s);
    };
    // An automatic take of a broken still; one second later the failing cycle has already left no
    // timer.
    ASSERT_TRUE(app->trigger(a, true));
    advance(1);
    EXPECT_FALSE(app->advancePending());
    advance(30);
    // Two cues in all, one per clip: the failing cycle does not wrap back to a, and each clip is
    // reported once.
    EXPECT_EQ(taken.size(), 2u);
    EXPECT_FALSE(onAir());
    EXPECT_EQ(reports("a.png"), 1);
    EXPECT_EQ(reports("b.mp4"), 1);
}

}  // namespace
