// The program panel's and the properties window's rules as tables, without a widget.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "Ui/Program/ProgramPanelRules.hpp"
#include "Ui/Properties/PropertiesRules.hpp"
#include "Ui/Widgets/DragTrack.hpp"

namespace ombry::ui {
namespace {

constexpr double inf = std::numeric_limits<double>::infinity();
const double nan = std::nan("");

TEST(ProgramPanelRules, LiveCountAndButtonTexts) {
    EXPECT_EQ(panel::liveCount(0, 4), "0 of 4 live");
    EXPECT_EQ(panel::liveCount(2, 4), "2 of 4 live");
    EXPECT_EQ(panel::blackButtonText(false), "Cut to Black");
    EXPECT_EQ(panel::blackButtonText(true), "Restore Output");
}

// The fader spans 66 dB, from -60 to +6, so the fraction is (dB + 60) / 66: 0 dB gives 60/66 and
// -12.5 dB gives 47.5/66. Each case is checked both ways, and its label carries a sign and one
// decimal.
TEST(ProgramPanelRules, FaderMapsMinusSixtyToPlusSixDecibelsOntoItsTravel) {
    struct Case {
        double db, fraction;
        const char* label;
    };
    for (const Case& c : {Case{-60, 0, "-60.0 dB"}, Case{6, 1, "+6.0 dB"}, Case{0, 60.0 / 66, "+0.0 dB"},
                          Case{-12.5, 47.5 / 66, "-12.5 dB"}}) {
        EXPECT_DOUBLE_EQ(panel::faderFraction(c.db), c.fraction) << c.db;
        EXPECT_NEAR(panel::faderDB(c.fraction), c.db, 1e-9) << c.db;
        EXPECT_EQ(panel::levelLabel(c.db), c.label) << c.db;
    }
    // A level just under zero never reads "-0.0"; a level that is no number reads as the floor.
    EXPECT_EQ(panel::levelLabel(-0.04), "+0.0 dB");
    // A NaN level is labelled as the -60 dB floor rather than printing "nan".
    EXPECT_EQ(panel::levelLabel(nan), "-60.0 dB");

    // A 100-point fader with its 9-point cap: travel 91, the pointer at the cap's centre.
    EXPECT_DOUBLE_EQ(panel::faderTravel(100, 9), 91);
    EXPECT_DOUBLE_EQ(panel::faderTravel(5, 9), 1);
    // The pointer is measured from the cap's centre, 4.5 points down. At y = 4.5 the offset is 0,
    // giving fraction 1; at y = 95.5 the offset is the full 91, giving 0.
    EXPECT_DOUBLE_EQ(panel::faderFractionAt(4.5, 100, 9), 1);
    EXPECT_DOUBLE_EQ(panel::faderFractionAt(95.5, 100, 9), 0);
    // y = 50 lies 45.5 points below the top centre, so the fraction is 1 - 45.5/91.
    EXPECT_DOUBLE_EQ(panel::faderFractionAt(50, 100, 9), 1 - 45.5 / 91);
    EXPECT_DOUBLE_EQ(panel::faderFractionAt(-40, 100, 9), 1) << "above the top pins +6 dB";
    EXPECT_DOUBLE_EQ(panel::faderFractionAt(400, 100, 9), 0) << "below the bottom pins -60 dB";
}

// The unlit height is the meter height times (1 - level), with the level clamped to [0, 1]. A
// level of 0.25 leaves 90 of 120 dark. Negative, zero and NaN levels leave the whole 120 dark, and
// anything above 1 lights it all.
TEST(ProgramPanelRules, MeterDarkensTheUnlitPartFromTheTop) {
    struct Case {
        double level, unlit;
    };
    for (const Case& c : {Case{0, 120}, Case{-1, 120}, Case{nan, 120}, Case{0.5, 60}, Case{0.25, 90}, Case{1, 0},
                          Case{1.7, 0}})
        EXPECT_DOUBLE_EQ(panel::unlitHeight(c.level, 120), c.unlit) << c.level;
}

// The track leaves 5 points at each end, so x = 5 + (width - 10) * fraction with the fraction
// clamped. At width 110, 0.25 maps to 30 and NaN maps to 5. Width 8 still yields x = 6 at fraction
// 1, so the usable part never drops below one point.
TEST(ProgramPanelRules, TrackGeometryIsFivePlusUsableTimesFraction) {
    struct Case {
        double width, fraction, x;
    };
    for (const Case& c : {Case{110, 0, 5}, Case{110, 0.25, 30}, Case{110, 1, 105}, Case{110, -2, 5}, Case{110, 3, 105},
                          Case{110, nan, 5}, Case{8, 1, 6}})
        EXPECT_DOUBLE_EQ(track::x(c.fraction, c.width), c.x) << c.width << " " << c.fraction;
    // fractionAt inverts x: (55 - 5) / 100 = 0.5. Points past either end clamp to 0 or 1.
    EXPECT_DOUBLE_EQ(track::fractionAt(55, 110), 0.5);
    EXPECT_DOUBLE_EQ(track::fractionAt(-20, 110), 0);
    EXPECT_DOUBLE_EQ(track::fractionAt(500, 110), 1);
}

// The seek time is the clamped fraction times the duration: 1.4 of 10 seeks to 10. No seek is made
// unless the duration is a finite positive number, so zero, negative, NaN and infinite durations
// all give nullopt.
TEST(ProgramPanelRules, ScrubSeeksOnlyWhenTheDurationIsKnown) {
    struct Case {
        double fraction, duration;
        std::optional<double> seek;
    };
    for (const Case& c : {Case{0.5, 60, 30.0}, Case{0, 60, 0.0}, Case{1.4, 10, 10.0}, Case{-1, 10, 0.0},
                          Case{0.5, 0, std::nullopt}, Case{0.5, -3, std::nullopt}, Case{0.5, nan, std::nullopt},
                          Case{0.5, inf, std::nullopt}})
        EXPECT_EQ(panel::scrubSeekTime(c.fraction, c.duration), c.seek) << c.fraction << " of " << c.duration;

    struct Progress {
        double current, duration, fraction;
    };
    // Progress is the current time over the duration, capped at 1 (70 of 60 gives 1). Any
    // non-finite current time or duration, or a zero duration, gives 0, so the bar never receives
    // NaN.
    for (const Progress& c : {Progress{30, 60, 0.5}, Progress{70, 60, 1}, Progress{5, 0, 0}, Progress{5, nan, 0},
                              Progress{5, inf, 0}, Progress{nan, 60, 0}, Progress{inf, 60, 0}, Progress{-inf, 60, 0}})
        EXPECT_DOUBLE_EQ(panel::progressFraction(c.current, c.duration), c.fraction) << c.current << "/" << c.duration;

    // While dragging the time shown is the dragged fraction of the duration, else the playhead.
    EXPECT_DOUBLE_EQ(panel::shownTime(0.25, 3, 60), 15);
    // With no drag in progress, the playhead time of 3 is shown.
    EXPECT_DOUBLE_EQ(panel::shownTime(std::nullopt, 3, 60), 3);
    // A dragged fraction over a zero duration shows 0, not the playhead.
    EXPECT_DOUBLE_EQ(panel::shownTime(0.25, 3, 0), 0);
    // An infinite playhead time is shown as 0.
    EXPECT_DOUBLE_EQ(panel::shownTime(std::nullopt, inf, 60), 0);
}

TEST(ProgramPanelRules, PrimaryLayerIsTheFirstOfMediaAudioOverlayBackground) {
    // Builds a state with an active cue on each listed layer, carrying the given playing flag.
    // Layers left out stay without a cue.
    auto with = [](std::initializer_list<std::pair<LayerId, bool>> cues) {
        ProgramState s;
        for (auto [layer, playing] : cues) {
            ActiveCue cue;
            cue.playing = playing;
            s.layers[layer].active = cue;
        }
        return s;
    };
    // An empty state has no primary layer, so nothing counts as rolling.
    EXPECT_EQ(panel::primaryLayer(ProgramState{}), std::nullopt);
    EXPECT_FALSE(panel::rolling(ProgramState{}));
    // Media outranks audio whether or not it plays. Rolling follows the primary layer's own flag,
    // so playing audio does not count here.
    EXPECT_EQ(panel::primaryLayer(with({{LayerId::audio, true}, {LayerId::media, false}})), LayerId::media);
    EXPECT_FALSE(panel::rolling(with({{LayerId::audio, true}, {LayerId::media, false}})))
        << "a paused media clip holds the timecode although audio plays";
    EXPECT_EQ(panel::primaryLayer(with({{LayerId::overlay, true}, {LayerId::audio, true}})), LayerId::audio);
    EXPECT_EQ(panel::primaryLayer(with({{LayerId::background, true}, {LayerId::overlay, false}})), LayerId::overlay);
    EXPECT_TRUE(panel::rolling(with({{LayerId::background, true}})));
}

// Only the id, kind and name are set. Every probed field stays at its default, which is the
// "unknown" case that facts() leaves out.
MediaItem clip(MediaKind kind) {
    MediaItem m;
    m.id = "c";
    m.kind = kind;
    m.name = "Clip";
    return m;
}

// 61.4 s reads "1:01", minutes and whole seconds. The facts come in the fixed order type,
// duration, resolution, frame rate.
TEST(PropertiesRules, FactsInOrderAndOnlyTheKnownOnes) {
    MediaItem video = clip(MediaKind::video);
    video.duration = 61.4;
    video.width = 1920;
    video.height = 1080;
    video.fps = 29.97;
    using F = properties::Fact;
    EXPECT_EQ(properties::facts(video), (std::vector<F>{{"Type", "Video"},
                                                        {"Duration", "1:01"},
                                                        {"Resolution", "1920x1080"},
                                                        {"Frame rate", "29 fps"}}));
    MediaItem audio = clip(MediaKind::audio);
    audio.sampleRate = 48000;
    audio.bitDepth = 24;
    audio.channels = 2;
    EXPECT_EQ(properties::facts(audio),
              (std::vector<F>{{"Type", "Audio"}, {"Sample rate", "48000 Hz"}, {"Bit depth", "24-bit"}, {"Channels", "Stereo"}}));
    EXPECT_EQ(properties::facts(clip(MediaKind::image)), (std::vector<F>{{"Type", "Image"}}))
        << "an unprobed clip shows its type alone";

    // One channel reads "Mono" and two read "Stereo", as above. Any other count is printed as a
    // bare number.
    EXPECT_EQ(properties::channelsText(1), "Mono");
    EXPECT_EQ(properties::channelsText(6), "6");
    // The whole part, never rounded; a rate that is no finite number never reaches an integer.
    for (auto [fps, text] : std::vector<std::pair<double, const char*>>{
             {29.97, "29 fps"}, {59.94, "59 fps"}, {25, "25 fps"}, {0.5, "0 fps"}, {nan, "\u2014"}, {inf, "\u2014"},
             {-inf, "\u2014"}, {1e300, "\u2014"}})
        EXPECT_EQ(properties::frameRateText(fps), text) << fps;
}

// A picker holds (label, value) option pairs and the index of the selected one. shown() reads the
// label at that index.
TEST(PropertiesRules, PickersShowTheStoredOverride) {
    MediaItem m = clip(MediaKind::video);
    auto labels = [](const auto& picker) {
        std::vector<std::string> out;
        for (const auto& o : picker.options) out.push_back(o.first);
        return out;
    };
    auto shown = [](const auto& picker) { return picker.options[std::size_t(picker.selected)].first; };
    EXPECT_EQ(labels(properties::transitionPicker(m)), (std::vector<std::string>{"Default", "Cut", "Fade", "Slide", "Zoom"}));
    EXPECT_EQ(shown(properties::transitionPicker(m)), "Default");
    // Both fade and crossfade are stored types that the menu shows as its single "Fade" entry.
    for (TransitionType t : {TransitionType::fade, TransitionType::crossfade}) {
        m.transitionType = t;
        EXPECT_EQ(shown(properties::transitionPicker(m)), "Fade");
    }
    m.transitionType = TransitionType::zoom;
    EXPECT_EQ(shown(properties::transitionPicker(m)), "Zoom");

    EXPECT_EQ(labels(properties::layerPicker(m)), (std::vector<std::string>{"Auto", "Background", "Media", "Overlay"}));
    EXPECT_EQ(shown(properties::layerPicker(m)), "Auto");
    m.layer = LayerId::overlay;
    EXPECT_EQ(shown(properties::layerPicker(m)), "Overlay");
    EXPECT_EQ(shown(properties::scalingPicker(m)), "Fit");
    m.fillMode = FillMode::fill;
    EXPECT_EQ(shown(properties::scalingPicker(m)), "Fill");

    EXPECT_EQ(shown(properties::endActionPicker(m)), "Hold");
    // With looping on and no end action, the picker shows Loop. Once an end action is stored, as
    // on the next lines, that action is shown instead.
    m.loop = true;
    EXPECT_EQ(shown(properties::endActionPicker(m)), "Loop") << "looping without an end action";
    m.endAction = EndAction::clear;
    EXPECT_EQ(shown(properties::endActionPicker(m)), "Clear");

    // Audio clips get a shorter transition menu, with no Slide or Zoom, and no layer or scaling
    // pickers.
    MediaItem a = clip(MediaKind::audio);
    EXPECT_EQ(labels(properties::transitionPicker(a)), (std::vector<std::string>{"Default", "Cut", "Fade"}));
    EXPECT_FALSE(properties::showsLayerAndScaling(a));
    // A stored slide the audio menu does not offer is still shown, as one more entry.
    a.transitionType = TransitionType::slide;
    EXPECT_EQ(labels(properties::transitionPicker(a)), (std::vector<std::string>{"Default", "Cut", "Fade", "Slide"}));
    EXPECT_EQ(shown(properties::transitionPicker(a)), "Slide");
    // The audio layer is not among the four video labels, yet a stored audio layer is still shown,
    // the same way the stored slide is above.
    m.layer = LayerId::audio;
    EXPECT_EQ(shown(properties::layerPicker(m)), "Audio");
}

// Trim appears only for video and audio clips with a known finite duration. A still keeps its
// duration but never shows trim.
TEST(PropertiesRules, TrimOnlyForTimedClipsAndShownInTheLocale) {
    MediaItem v = clip(MediaKind::video);
    EXPECT_FALSE(properties::showsTrim(v)) << "no duration yet";
    v.duration = 12.5;
    EXPECT_TRUE(properties::showsTrim(v));
    MediaItem still = clip(MediaKind::image);
    still.duration = 5;
    EXPECT_FALSE(properties::showsTrim(still));
    MediaItem a = clip(MediaKind::audio);
    a.duration = 3;
    EXPECT_TRUE(properties::showsTrim(a));
    a.duration = nan;
    EXPECT_FALSE(properties::showsTrim(a));

    // Unset trims show 0 for the in point and the full duration for the out point. Numbers are
    // formatted with one decimal using the locale's separator, so 2.3 becomes "2,3" in German.
    const QLocale c = QLocale::c(), german(QLocale::German, QLocale::Germany);
    EXPECT_EQ(properties::formatSeconds(properties::trimInShown(v), c), "0.0");
    EXPECT_EQ(properties::formatSeconds(properties::trimOutShown(v), c), "12.5");
    v.trimStart = 2.3;
    v.trimEnd = 10;
    EXPECT_EQ(properties::formatSeconds(properties::trimInShown(v), german), "2,3");
    EXPECT_EQ(properties::formatSeconds(properties::trimOutShown(v), german), "10,0");

    // Parsing trims surrounding spaces and accepts the locale's decimal separator. It rejects
    // empty text, words, inf, nan and out-of-range values, so only finite numbers come through.
    EXPECT_EQ(properties::parseSeconds("3.5", c), 3.5);
    EXPECT_EQ(properties::parseSeconds(" 3,5 ", german), 3.5);
    EXPECT_EQ(properties::parseSeconds("-1", c), -1.0) << "a negative entry parses; the state clamps it";
    for (const char* bad : {"", "abc", "inf", "nan", "1e999"}) EXPECT_EQ(properties::parseSeconds(bad, c), std::nullopt) << bad;
}

// A typed trim is stored by Tab or Shift+Tab (Return has its own signal); a click elsewhere, another window
// taking the keyboard or the window itself moving it drops it; a menu over the field keeps it.
TEST(PropertiesRules, OnlyTabStoresATrimTheFieldLoses) {
    using properties::TrimLeave;
    // Each focus reason maps to one of three outcomes. Tab and Backtab store the typed trim, a
    // popup keeps it pending, and every other reason listed drops it.
    const std::pair<Qt::FocusReason, TrimLeave> cases[] = {
        {Qt::TabFocusReason, TrimLeave::store},       {Qt::BacktabFocusReason, TrimLeave::store},
        {Qt::MouseFocusReason, TrimLeave::drop},      {Qt::ActiveWindowFocusReason, TrimLeave::drop},
        {Qt::OtherFocusReason, TrimLeave::drop},      {Qt::ShortcutFocusReason, TrimLeave::drop},
        {Qt::MenuBarFocusReason, TrimLeave::drop},    {Qt::PopupFocusReason, TrimLeave::keep},
    };
    for (const auto& [reason, leave] : cases) EXPECT_EQ(properties::trimLeave(reason), leave) << int(reason);
}

}  // namespace
}  // namespace ombry::ui
