// Keyboard control and the transport operations behind it, on the application state over the real renderer.
#include "AppStateFixture.hpp"
#include "Platform/Product.hpp"

using namespace ombry;
using namespace ombry::app_test;

namespace {

// Extends the application-state fixture with the two window queries the key handler consults, a
// setup that installs them with the keyboard monitor, and helpers that add clips, press keys, fake
// playback reports and drain the transport commands sent so far.
class KeyboardTest : public AppStateTest {
protected:
    // The window as it stands while the operator works the show: main window active, no text input.
    bool textFocused = false;
    bool mainIsKey = true;
    // make() comes first because it creates the application state that the queries and the monitor
    // are attached to.
    AppState& makeWithKeys() {
        make();
        // The lambdas capture this, so each press reads the flags as they stand at that moment; a
        // test flips textFocused or mainIsKey between presses without installing anything again.
        app->focusInTextInput = [this] { return textFocused; };
        app->mainWindowIsKey = [this] { return mainIsKey; };
        // The queries are set before installing, because installing reads the window's focus at
        // that moment (the focus test checks isMainWindowFocused right after it).
        app->installKeyboardMonitor();
        return *app;
    }
    // Unsorted stills named "clip0", "clip1" …, in board order; stills so that takes land at once.
    std::vector<MediaItem> clips(int count) {
        std::vector<std::string> paths;
        for (int i = 0; i < count; ++i) {
            // Every clip is a copy of the same blue still under its own name; overwrite_existing
            // lets a later test reuse the same names in the shared temp directory.
            const fs::path p = test::tempDir("keyboard-clips") / ("clip" + std::to_string(i) + ".png");
            fs::copy_file(stage_test::stillImage("blue"), p, fs::copy_options::overwrite_existing);
            paths.push_back(p.string());
        }
        // Tests index the result as board order: c[0] is clip0, and the digit test expects
        // Key::digit2 to take c[1].
        return app->library.add(paths);
    }
    // Returns whether the handler used the key; false means the key passes on, for example to the
    // menus.
    bool press(Key key, unsigned modifiers = 0) { return app->handleKey(key, modifiers); }
    // A playback report of the layer's cue at `seconds`, as the renderer would give it.
    void report(LayerId layer, double seconds) {
        const auto& cue = onAir(layer);
        // A failing ASSERT here returns only from report, not from the calling test body.
        ASSERT_TRUE(cue);
        // The report reuses the live cue's ids and playing flag so it is taken as that cue's; only
        // the playhead time comes from the test.
        app->program.recordStatus(TransportStatus{layer, cue->cueId, cue->mediaId, seconds, 60, cue->playing, false});
    }
    std::vector<TransportCommandMessage> sent() {
        // The member is cleared after the move because a moved-from vector is not guaranteed
        // empty; each call returns only the commands since the previous call.
        auto out = std::move(transports);
        transports.clear();
        return out;
    }
};

// Transport of the primary layer.

TEST_F(KeyboardTest, PlayPauseActsOnTheFirstOfMediaAudioOverlayBackgroundThatHoldsACue) {
    make();
    // With no layer holding a cue, play/pause, restart and relative seek all send nothing.
    app->playPausePrimary();
    app->restartPrimary();
    app->seekRelative(5);
    EXPECT_TRUE(sent().empty()) << "no layer holds a cue: nothing is sent";

    const MediaItem tone = add(audio());
    ASSERT_TRUE(app->trigger(tone, false));
    // Discards the commands sent by the trigger itself, so only the play/pause command is counted.
    sent();
    app->playPausePrimary();
    auto out = sent();
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].layer, LayerId::audio);
    EXPECT_EQ(out[0].action, "pause");
    // A pause carries no time; only seeks do.
    EXPECT_FALSE(out[0].time);
    EXPECT_FALSE(onAir(LayerId::audio)->playing);

    // With both media and audio holding cues, the media layer becomes the primary and receives the
    // command.
    const MediaItem clip = add(video());
    ASSERT_TRUE(app->trigger(clip, false));
    sent();
    app->playPausePrimary();
    out = sent();
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].layer, LayerId::media) << "media comes before audio";
    EXPECT_EQ(out[0].action, "pause");
    EXPECT_FALSE(onAir(LayerId::media)->playing);
    EXPECT_FALSE(onAir(LayerId::audio)->playing) << "the audio layer is left as it was";

    // A second press on the now-paused media layer sends play.
    app->playPausePrimary();
    out = sent();
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].action, "play");
    EXPECT_TRUE(onAir(LayerId::media)->playing);
}

TEST_F(KeyboardTest, RestartAndSeekSendSeeksOnThePrimaryLayerWithoutChangingItsPlayState) {
    make();
    ASSERT_TRUE(app->trigger(add(video()), false));
    app->playPausePrimary();  // paused: a seek must not start it
    sent();

    // Each case reports first (if at all) and then seeks, so the target is relative to the
    // reported time, not to the previous seek: no report and +5 gives 5; 3 − 5 clamps to 0; 10 −
    // 2.5 gives 7.5; 1000 + 30 gives 1030 with no upper clamp; a NaN step gives 0.
    struct Case {
        std::optional<double> reported;  // none: no report yet
        double by;
        double target;
    };
    // The first case runs before any report of the cue.
    for (const Case& c : {Case{std::nullopt, 5, 5}, Case{3, -5, 0}, Case{10, 5, 15}, Case{10, -2.5, 7.5},
                          Case{1000, 30, 1030}, Case{10, std::nan(""), 0}}) {
        if (c.reported) report(LayerId::media, *c.reported);
        app->seekRelative(c.by);
        const auto out = sent();
        ASSERT_EQ(out.size(), 1u);
        EXPECT_EQ(out[0].layer, LayerId::media);
        EXPECT_EQ(out[0].action, "seek");
        ASSERT_TRUE(out[0].time);
        EXPECT_DOUBLE_EQ(*out[0].time, c.target) << "reported " << c.reported.value_or(-1) << " by " << c.by;
    }

    report(LayerId::media, 12);
    // Restart is a seek to 0; the layer was paused earlier and stays paused.
    app->restartPrimary();
    const auto out = sent();
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].action, "seek");
    EXPECT_EQ(out[0].time, std::optional<double>(0.0));
    EXPECT_FALSE(onAir()->playing);
}

// Volume and mute.

TEST_F(KeyboardTest, MuteRemembersTheVolumeAndUnmuteRestoresIt) {
    make();
    app->setMasterVolumeDB(-12);
    app->toggleMute();
    EXPECT_TRUE(app->isMuted());
    EXPECT_DOUBLE_EQ(app->premuteDB(), -12);
    // Muting shows the floor of −60 dB; the linear master volume checked next is 10^(−60/20) =
    // 0.001.
    EXPECT_DOUBLE_EQ(app->masterVolumeDB(), -60);
    EXPECT_NEAR(app->program.state().masterVolume, 0.001, 1e-9);

    app->toggleMute();
    EXPECT_FALSE(app->isMuted());
    EXPECT_DOUBLE_EQ(app->masterVolumeDB(), -12);
    // −12 dB restored as 10^(−12/20) ≈ 0.251 linear.
    EXPECT_NEAR(app->program.state().masterVolume, std::pow(10.0, -12.0 / 20), 1e-9);

    // A volume change while muted does not unmute; the next toggle still restores the remembered volume.
    app->toggleMute();
    // Setting −57 while muted leaves the remembered −12, so the next toggle restores −12, not −57.
    app->setMasterVolumeDB(-57);
    app->toggleMute();
    EXPECT_FALSE(app->isMuted());
    EXPECT_DOUBLE_EQ(app->masterVolumeDB(), -12);
}

// The key handler.

TEST_F(KeyboardTest, KeysActOnlyOnceInstalledWithTheMainWindowActiveAndNoTextInputFocused) {
    make();
    ASSERT_TRUE(app->trigger(add(video()), false));
    sent();
    // Before the window queries exist, every key is declined.
    EXPECT_FALSE(press(Key::space)) << "no window layer yet";
    app->focusInTextInput = [this] { return textFocused; };
    app->mainWindowIsKey = [this] { return mainIsKey; };
    // Queries set but no monitor installed: still declined.
    EXPECT_FALSE(press(Key::space)) << "not installed";
    EXPECT_FALSE(app->isMainWindowFocused());
    app->installKeyboardMonitor();
    EXPECT_TRUE(app->isMainWindowFocused()) << "installing takes the window's focus as it is";

    textFocused = true;
    EXPECT_FALSE(press(Key::space));
    // With a text field focused, show keys such as J are declined as well as Space.
    EXPECT_FALSE(press(Key::j));
    textFocused = false;
    mainIsKey = false;
    EXPECT_FALSE(press(Key::space)) << "the settings or properties window is active";
    EXPECT_TRUE(sent().empty());
    // The media cue is still playing, so none of the declined presses acted.
    EXPECT_TRUE(onAir()->playing);

    mainIsKey = true;
    // Main window active and no text focus: Space is used and pauses the cue.
    EXPECT_TRUE(press(Key::space));
    EXPECT_EQ(sent().size(), 1u);
    EXPECT_FALSE(onAir()->playing);

    // The published flags follow what the window tells.
    app->setTextEditing(true);
    EXPECT_TRUE(app->isTextEditing());
    app->setMainWindowFocused(false);
    EXPECT_FALSE(app->isMainWindowFocused());
}

TEST_F(KeyboardTest, ShiftIsIgnoredAndAnyOtherModifierTakesTheKeyOutOfThePlainTable) {
    makeWithKeys();
    ASSERT_TRUE(app->trigger(add(video()), false));
    sent();
    report(LayerId::media, 10);
    struct Case {
        Key key;
        unsigned modifiers;
        bool used;
        std::optional<std::string> action;  // the transport command sent, if any
        std::optional<double> time;
    };
    // Rows run in order on one cue reported at 10 s; seeks send commands but no new report, so J
    // with Shift (ignored) targets 5 and L targets 15. Space with Shift pauses, plain Space plays
    // again; Home, Page Up and 0 seek to 0. Ctrl, Alt or Meta, alone or with Shift, make the key
    // unused.
    for (const Case& c : {
             Case{Key::j, keyShift, true, "seek", 5},
             Case{Key::l, 0, true, "seek", 15},
             Case{Key::space, keyShift, true, "pause", std::nullopt},
             Case{Key::space, 0, true, "play", std::nullopt},
             Case{Key::home, 0, true, "seek", 0},
             Case{Key::pageUp, keyShift, true, "seek", 0},
             Case{Key::digit0, 0, true, "seek", 0},
             Case{Key::pageDown, 0, false, std::nullopt, std::nullopt},
             Case{Key::x, 0, false, std::nullopt, std::nullopt},
             Case{Key::j, keyCtrl, false, std::nullopt, std::nullopt},
             Case{Key::j, keyAlt, false, std::nullopt, std::nullopt},
             Case{Key::j, keyMeta, false, std::nullopt, std::nullopt},
             Case{Key::j, keyCtrl | keyShift, false, std::nullopt, std::nullopt},
             Case{Key::space, keyCtrl, false, std::nullopt, std::nullopt},
             Case{Key::a, keyCtrl | keyAlt, false, std::nullopt, std::nullopt},
         }) {
        EXPECT_EQ(press(c.key, c.modifiers), c.used) << int(c.key) << " with " << c.modifiers;
        const auto out = sent();
        // ASSERT stops the whole test at the first row that sends a wrong number of commands, so
        // later rows never run on a wrong state.
        ASSERT_EQ(out.size(), c.action ? 1u : 0u) << int(c.key) << " with " << c.modifiers;
        if (!c.action) continue;
        EXPECT_EQ(out[0].action, *c.action);
        EXPECT_EQ(out[0].time, c.time);
    }
}

TEST_F(KeyboardTest, ArrowsStepTheVolumeWithinItsRangeAndMLeavesAndRestoresMute) {
    makeWithKeys();
    struct Case {
        double from;
        Key key;
        double to;
    };
    // Each arrow steps 3 dB within −60…6: 5 up clamps to 6, −59 down clamps to −60, −10 up gives
    // −7, 0 down gives −3.
    for (const Case& c : {Case{5, Key::up, 6}, Case{6, Key::up, 6}, Case{-59, Key::down, -60},
                          Case{-60, Key::down, -60}, Case{-10, Key::up, -7}, Case{0, Key::down, -3}}) {
        app->setMasterVolumeDB(c.from);
        EXPECT_TRUE(press(c.key));
        EXPECT_DOUBLE_EQ(app->masterVolumeDB(), c.to) << c.from;
    }
    app->setMasterVolumeDB(-12);
    EXPECT_TRUE(press(Key::m));
    EXPECT_DOUBLE_EQ(app->masterVolumeDB(), -60);
    // While muted, Up moves the shown volume from −60 to −57 without unmuting.
    EXPECT_TRUE(press(Key::up));
    EXPECT_DOUBLE_EQ(app->masterVolumeDB(), -57);
    EXPECT_TRUE(app->isMuted()) << "the arrows do not unmute";
    // Shift+M acts as M: it unmutes and restores the −12 remembered before muting, not −57.
    EXPECT_TRUE(press(Key::m, keyShift));
    EXPECT_FALSE(app->isMuted());
    EXPECT_DOUBLE_EQ(app->masterVolumeDB(), -12);
}

TEST_F(KeyboardTest, DigitsTakeTheVisibleClipOfThatNumberAndASwallowedKeyWithoutOne) {
    makeWithKeys();
    const auto c = clips(3);
    // Only three clips exist, yet the key is still reported as used, with nothing taken and
    // nothing selected.
    EXPECT_TRUE(press(Key::digit5)) << "no fifth clip, but the key is used";
    EXPECT_FALSE(onAir());
    EXPECT_FALSE(app->selectedItemId());
    // Digits count from 1: digit 2 takes c[1].
    EXPECT_TRUE(press(Key::digit2));
    ASSERT_TRUE(onAir());
    EXPECT_EQ(onAir()->mediaId, c[1].id);
    // A key built from the number 3 takes c[2].
    EXPECT_TRUE(press(digitKey(3)));
    EXPECT_EQ(onAir()->mediaId, c[2].id);
    // Both indices fall outside the three clips, so the program still shows c[2].
    app->triggerVisible(-1);
    app->triggerVisible(3);
    EXPECT_EQ(onAir()->mediaId, c[2].id);
}

TEST_F(KeyboardTest, ArrowsStepThroughTheVisibleClipsAndWrapAround) {
    makeWithKeys();
    const auto c = clips(4);
    // Playlist sections come first: clip3 in a playlist is the first visible clip.
    const Group p = playlist({c[3].id});
    // Playlist sections come before the unsorted clips, so c[3] leads the visible order.
    const std::vector<std::string> visible{c[3].id, c[0].id, c[1].id, c[2].id};
    std::vector<std::string> shown;
    for (const auto& m : app->visibleClips()) shown.push_back(m.id);
    ASSERT_EQ(shown, visible);

    struct Case {
        std::string search;
        std::optional<int> selected;  // position among the visible clips; none: nothing selected
        Key key;
        int taken;
    };
    // With four visible clips and none selected, Left takes index 2 and Right index 0; from 0,
    // Left wraps to 3; from 3, Right wraps to 0. With the search "clip1" only c[1] (visible[2])
    // shows; a selection hidden by the search counts as none.
    for (const Case& t : {
             Case{"", std::nullopt, Key::left, 2},  // four clips, none selected: the third
             Case{"", std::nullopt, Key::right, 0},
             Case{"", 0, Key::left, 3},
             Case{"", 3, Key::right, 0},
             Case{"", 1, Key::right, 2},
             Case{"", 2, Key::left, 1},
             Case{"clip1", std::nullopt, Key::left, 2},  // one clip shown: that one
             Case{"clip1", 1, Key::right, 2},            // the selected clip is hidden: counts as none
         }) {
        // Each row starts from an empty program, so the onAir check reflects only this row's
        // press.
        app->program.clearAll();
        app->setSearchText(t.search);
        app->setSelectedItemId(t.selected ? std::optional<std::string>(visible[std::size_t(*t.selected)]) : std::nullopt);
        EXPECT_TRUE(press(t.key));
        EXPECT_EQ(app->selectedItemId(), visible[std::size_t(t.taken)]) << "'" << t.search << "' from " << t.selected.value_or(-1);
        ASSERT_TRUE(onAir());
        EXPECT_EQ(onAir()->mediaId, visible[std::size_t(t.taken)]);
    }
    app->setSearchText("nothing shows");
    app->program.clearAll();
    // Still used when the search hides every clip, but nothing is taken.
    EXPECT_TRUE(press(Key::right));
    EXPECT_FALSE(onAir()) << "no visible clip: nothing taken";
    (void)p;
}

TEST_F(KeyboardTest, EscapeDropsTheSelectionFirstThenStopsTheMediaLayerAndTheAdvance) {
    makeWithKeys();
    const auto c = clips(3);
    // The 30 s advance leaves an advance pending once c[0] is taken.
    playlist({c[0].id, c[1].id}, [](Group& g) { g.advanceSeconds = 30; });
    const MediaItem tone = add(audio());
    ASSERT_TRUE(app->trigger(tone, false));
    ASSERT_TRUE(app->trigger(c[0], false));
    ASSERT_TRUE(app->advancePending());
    app->toggleClipSelection(c[1].id);
    // Toggle then extend sets both a selection and an anchor, which the first Escape must clear
    // together.
    app->extendClipSelection(c[2].id);
    ASSERT_FALSE(app->selectedIds().empty());
    ASSERT_TRUE(app->selectionAnchorId());

    EXPECT_TRUE(press(Key::escape));
    EXPECT_TRUE(app->selectedIds().empty());
    EXPECT_FALSE(app->selectionAnchorId());
    EXPECT_TRUE(onAir()) << "the first Escape only clears the selection";
    EXPECT_TRUE(app->advancePending());

    // The second Escape clears only the media layer and cancels the pending advance; the audio cue
    // stays.
    EXPECT_TRUE(press(Key::escape));
    EXPECT_FALSE(onAir());
    EXPECT_FALSE(app->advancePending());
    EXPECT_TRUE(onAir(LayerId::audio)) << "only the media layer is cleared";
}

// A window of the application's own above the main window (Properties after a click take): Escape puts it
// away and leaves the program and the selection; the next Escape acts on the show again.
TEST_F(KeyboardTest, EscapePutsAWindowAboveTheMainWindowAwayBeforeItActsOnTheShow) {
    makeWithKeys();
    const auto c = clips(2);
    ASSERT_TRUE(app->trigger(c[0], false));
    app->toggleClipSelection(c[1].id);
    int windowsShown = 1;
    // Returns true exactly once: with 1 the post-decrement test passes and leaves 0, after which
    // windowsShown > 0 short-circuits to false. The first Escape is spent on that window.
    app->putAwayWindow = [&] { return windowsShown > 0 && windowsShown-- > 0; };
    EXPECT_TRUE(press(Key::escape));
    EXPECT_EQ(windowsShown, 0);
    EXPECT_TRUE(onAir()) << "Escape cleared the program while a window showed above the main window";
    EXPECT_FALSE(app->selectedIds().empty());
    // With no window left, Escape returns to its order: the selection first, then the program.
    EXPECT_TRUE(press(Key::escape));
    EXPECT_TRUE(app->selectedIds().empty());
    EXPECT_TRUE(onAir());
    EXPECT_TRUE(press(Key::escape));
    EXPECT_FALSE(onAir());
}

TEST_F(KeyboardTest, BTogglesBlackAndCClearsEveryLayerAndTheAdvance) {
    makeWithKeys();
    const auto c = clips(2);
    playlist({c[0].id, c[1].id}, [](Group& g) { g.advanceSeconds = 30; });
    ASSERT_TRUE(app->trigger(add(audio()), false));
    ASSERT_TRUE(app->trigger(c[0], false));
    // Shift does not change B: the second press turns Black off.
    EXPECT_TRUE(press(Key::b));
    EXPECT_TRUE(app->program.state().black);
    EXPECT_TRUE(press(Key::b, keyShift));
    EXPECT_FALSE(app->program.state().black);
    // C clears every layer and the pending advance, so advancing the clock past the 30 s advance
    // leaves the program empty.
    EXPECT_TRUE(press(Key::c));
    EXPECT_TRUE(app->program.liveLayers().empty());
    EXPECT_FALSE(app->advancePending());
    // With nothing pending the auto-advance does not come back later.
    q.advance(31);
    EXPECT_TRUE(app->program.liveLayers().empty());
}

TEST_F(KeyboardTest, CtrlSelectsAllAndCopiesAndPastesPlaylistsOnlyWhenThereAreSome) {
    makeWithKeys();
    const auto c = clips(3);
    const Group p = playlist({c[0].id});
    // Shift is ignored with Ctrl+A: all three clips are selected.
    EXPECT_TRUE(press(Key::a, keyCtrl | keyShift));
    EXPECT_EQ(app->selectedIds(), (std::set<std::string>{c[0].id, c[1].id, c[2].id}));

    // Declined keys leave Ctrl+V and Ctrl+C to the menus when there is nothing to paste or no
    // playlist selected.
    EXPECT_FALSE(press(Key::v, keyCtrl)) << "nothing to paste: the menus get the key";
    EXPECT_FALSE(press(Key::c, keyCtrl)) << "no playlist selected in the sidebar";
    EXPECT_FALSE(clipboard.hasData(product::playlistClipboardType));

    // Selecting the playlist in the sidebar is what makes Ctrl+C copy it.
    app->setSelection({SidebarItem::playlist(p.id)});
    EXPECT_TRUE(press(Key::c, keyCtrl));
    EXPECT_TRUE(app->savedPlaylists().canPastePlaylist());
    EXPECT_TRUE(press(Key::v, keyCtrl));
    // The paste adds a second group next to the copied one.
    EXPECT_EQ(app->library.groups().size(), 2u);
    EXPECT_FALSE(press(Key::x, keyCtrl));
}

// Moving the selected clip within its section, as the menus do.
TEST_F(KeyboardTest, TheSelectedClipMovesWithinItsSectionAndNotPastItsEnds) {
    makeWithKeys();
    const auto c = clips(4);
    const Group p = playlist({c[0].id, c[1].id, c[2].id, c[3].id});
    // Maps the playlist's order to letters A–D so rows read as short expected sequences.
    const auto order = [&] {
        std::vector<std::string> ids;
        for (const auto& g : app->library.groups())
            if (g.id == p.id)
                for (const auto& id : g.mediaIds) ids.push_back(id == c[0].id ? "A" : id == c[1].id ? "B" : id == c[2].id ? "C" : "D");
        return ids;
    };
    struct Case {
        std::optional<int> selected;     // the primary clip
        std::set<int> selection;         // the clip selection
        int delta;
        std::vector<std::string> after;  // from A B C D
    };
    // Moves stay within the section: the last clip down or the first up leaves A B C D; A by +2
    // gives B C A D; with no primary clip, a single selected C by −2 gives C A B D; two selected
    // clips move nothing.
    for (const Case& t : {
             Case{3, {}, 1, {"A", "B", "C", "D"}},   // the last one down: nothing
             Case{0, {}, -1, {"A", "B", "C", "D"}},  // the first one up: nothing
             Case{2, {}, 1, {"A", "B", "D", "C"}},   // the second-to-last down becomes the last
             Case{1, {}, -1, {"B", "A", "C", "D"}},
             Case{0, {}, 2, {"B", "C", "A", "D"}},
             Case{std::nullopt, {2}, -2, {"C", "A", "B", "D"}},    // no primary clip: the one selected
             Case{std::nullopt, {1, 2}, 1, {"A", "B", "C", "D"}},  // several selected: nothing
         }) {
        // Restores A B C D on a copy of the stored group before each row, so rows do not depend on
        // one another.
        Group reset = *std::find_if(app->library.groups().begin(), app->library.groups().end(),
                                    [&](const Group& g) { return g.id == p.id; });
        reset.mediaIds = {c[0].id, c[1].id, c[2].id, c[3].id};
        app->library.updateGroup(reset);
        // The primary clip and the clip selection are set separately; the move falls back to the
        // selection only when no primary clip is set.
        app->setSelectedItemId(t.selected ? std::optional<std::string>(c[std::size_t(*t.selected)].id) : std::nullopt);
        std::set<std::string> ids;
        for (int i : t.selection) ids.insert(c[std::size_t(i)].id);
        app->setSelectedIds(ids);
        app->moveSelectedClip(t.delta);
        EXPECT_EQ(order(), t.after) << t.selected.value_or(-1) << " by " << t.delta;
    }
}

}  // namespace
