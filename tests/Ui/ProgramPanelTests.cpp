// The program column over a real state: the layer rows, Clear All and Cut to Black, the transport and its
// scrub track, the master fader and meter, and the shared ticker on the virtual clock.
#include <cmath>
#include <map>

#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QToolButton>

#include "UiTestSupport.hpp"
#include "Ui/Bridge/Ticker.hpp"
#include "Ui/Program/AudioMeter.hpp"
#include "Ui/Program/LayerRow.hpp"
#include "Ui/Program/ProgramPanelRules.hpp"
#include "Ui/Program/ProgramPanelView.hpp"
#include "Ui/Program/ProgramTimecode.hpp"
#include "Ui/Widgets/DragTrack.hpp"
#include "Ui/Widgets/SectionLabel.hpp"

namespace ombry::ui_test {
namespace {

// "hh:mm:ss:ff" back to seconds.
double timecodeSeconds(const QString& text, int fps) {
    // Example at 30 fps: "00:01:01:15" is 0·3600 + 1·60 + 1 + 15/30 = 61.5 seconds. Exactly four
    // colon-separated fields are expected.
    const QStringList p = text.split(':');
    return p[0].toInt() * 3600 + p[1].toInt() * 60 + p[2].toInt() + p[3].toDouble() / fps;
}

class ProgramPanelTest : public UiTest {
protected:
    ui::ProgramPanelView& panel() {
        // EXPECT_TRUE rather than ASSERT_TRUE, since a fatal assertion cannot return from a
        // function that returns a reference.
        auto* p = window().findChild<ui::ProgramPanelView*>("programColumn");
        EXPECT_TRUE(p);
        return *p;
    }
    // Finds the row by its layer. On a miss it records a failure and returns the first row, so the
    // test can go on.
    ui::LayerRow& row(LayerId id) {
        for (auto* r : panel().rows())
            if (r->layer() == id) return *r;
        ADD_FAILURE() << "no row";
        return *panel().rows().front();
    }
    static QString text(QWidget* w, const char* child) { return w->findChild<QLabel*>(child)->text(); }
    // Takes the clip and lets the renderer report its playhead and duration.
    void take(const MediaItem& clip) {
        ASSERT_TRUE(app->trigger(clip, false));
        advance(0.2);
        turn();
    }
    // The action names from `transports`, in the order the layer host received them.
    std::vector<std::string> actions() const {
        std::vector<std::string> out;
        for (const auto& t : transports) out.push_back(t.action);
        return out;
    }
};

// The timecode reads at 4.5:1 or more over any picture: painted over white, over black and over the
// preview's grey, its brightest text against its plate.
TEST_F(ProgramPanelTest, TheTimecodeReadsOverAWhitePicture) {
    make();
    ui::ProgramTimecode timecode(*app, *stateSignals);
    // Relative luminance as in WCAG: each sRGB channel is linearised and then weighted. Contrast
    // is (L1 + 0.05) / (L2 + 0.05); white text on a black plate gives 1.05 / 0.05 = 21.
    const auto luminance = [](QRgb c) {
        const auto linear = [](int v) { return v <= 10 ? v / 255.0 / 12.92 : std::pow((v / 255.0 + 0.055) / 1.055, 2.4); };
        return 0.2126 * linear(qRed(c)) + 0.7152 * linear(qGreen(c)) + 0.0722 * linear(qBlue(c));
    };
    for (const QColor picture : {QColor(Qt::white), QColor(Qt::black), QColor(128, 128, 128)}) {
        // The shot is the widget's hinted size, filled with the picture colour, with the timecode
        // painted over it at the origin.
        QImage shot(timecode.sizeHint(), QImage::Format_RGB32);
        shot.fill(picture);
        {
            QPainter p(&shot);
            timecode.paintAt(p, QPoint(0, 0));
        }
        // The plate is the commonest colour inside the box; the text its brightest.
        std::map<QRgb, int> seen;
        double text = 0;
        // A four-pixel border is left out of the count and the brightest-pixel search.
        for (int y = 4; y < shot.height() - 4; ++y)
            for (int x = 4; x < shot.width() - 4; ++x) {
                ++seen[shot.pixel(x, y)];
                text = std::max(text, luminance(shot.pixel(x, y)));
            }
        // The plate is the colour seen most often inside the box. The ratio is the brightest pixel
        // against it.
        const QRgb plate = std::max_element(seen.begin(), seen.end(), [](auto& a, auto& b) { return a.second < b.second; })->first;
        const double ratio = (text + 0.05) / (luminance(plate) + 0.05);
        EXPECT_GE(ratio, 4.5) << "over " << picture.name().toStdString() << ": plate " << QColor(plate).name().toStdString();
    }
}

TEST_F(ProgramPanelTest, WithNothingLiveEveryRowIsOfflineAndClearAllIsDisabled) {
    make();
    auto& p = panel();
    // Four layers and none live. Clear All has nothing to clear, so it is disabled.
    EXPECT_EQ(p.liveCount()->text(), "0 of 4 live");
    EXPECT_FALSE(p.clearAll()->isEnabled());
    EXPECT_EQ(p.cutToBlack()->text(), "Cut to Black");
    QStringList captions;
    for (auto* l : p.findChildren<ui::SectionLabel*>()) captions << l->text();
    EXPECT_EQ(captions, QStringList({"PROGRAM OUTPUT", "PROGRAM LAYERS"}));
    QStringList tags;
    for (auto* r : p.rows()) {
        tags << text(r, "layerTag");
        EXPECT_EQ(text(r, "liveLabel"), "OFFLINE");
        EXPECT_FALSE(r->findChild<QToolButton*>("clearLayer")->isVisible());
        EXPECT_FALSE(r->transport()->isVisible());
        EXPECT_FALSE(r->volumeTrack()->isVisible());
    }
    // Tags in row order, with the overlay on top and audio at the bottom. Cut to Black sits below
    // them all.
    EXPECT_EQ(tags, QStringList({"OVL", "MED", "BG", "AUD"}));
    // The rows stand top to bottom in that order.
    for (std::size_t i = 1; i < p.rows().size(); ++i) EXPECT_GT(p.rows()[i]->y(), p.rows()[i - 1]->y());
    EXPECT_GT(p.cutToBlack()->y(), p.rows().back()->y());
}

TEST_F(ProgramPanelTest, AStillShowsLiveWithoutTransportAndAVideoAddsTransportAndVolume) {
    make();
    const MediaItem still = add(image());
    const MediaItem clip = add(video());
    // The still is moved to the overlay layer before it is taken. take reads the item back from
    // the library, so the new layer is the one used.
    app->library.setMeta(still.id, [](MediaItem& m) { m.layer = LayerId::overlay; });
    auto& p = panel();
    take(*app->library.item(still.id));
    take(clip);
    EXPECT_EQ(p.liveCount()->text(), "2 of 4 live");
    EXPECT_TRUE(p.clearAll()->isEnabled());
    auto& overlay = row(LayerId::overlay);
    EXPECT_EQ(text(&overlay, "liveLabel"), "LIVE");
    EXPECT_EQ(text(&overlay, "clipName"), QString::fromStdString(still.name));
    EXPECT_TRUE(overlay.findChild<QToolButton*>("clearLayer")->isVisible());
    EXPECT_FALSE(overlay.transport()->isVisible());
    EXPECT_FALSE(overlay.volumeTrack()->isVisible());
    auto& media = row(LayerId::media);
    EXPECT_TRUE(media.transport()->isVisible());
    EXPECT_TRUE(media.volumeTrack()->isVisible());
    // A freshly taken video's volume track starts full, at 1.0.
    EXPECT_DOUBLE_EQ(media.volumeTrack()->fraction(), 1.0);

    // A live clip whose library item is gone keeps its row without a clip name.
    app->library.remove({still.id});
    turn();
    EXPECT_FALSE(overlay.findChild<QLabel*>("clipName")->isVisible());
    // The row's clear button empties that layer only.
    QTest::mouseClick(media.findChild<QToolButton*>("clearLayer"), Qt::LeftButton);
    turn();
    EXPECT_FALSE(onAir());
    EXPECT_EQ(text(&media, "liveLabel"), "OFFLINE");
    EXPECT_FALSE(media.transport()->isVisible());
}

TEST_F(ProgramPanelTest, ClearAllStopsAPendingAdvanceBeforeClearing) {
    make();
    const MediaItem a = add(video());
    const MediaItem b = add(video("green"));
    // One second per clip, so taking a schedules an advance to b.
    playlist({a.id, b.id}, [](Group& g) { g.advanceSeconds = 1; });
    auto& p = panel();
    take(*app->library.item(a.id));
    ASSERT_TRUE(app->advancePending());
    QTest::mouseClick(p.clearAll(), Qt::LeftButton);
    EXPECT_FALSE(app->advancePending());
    // 1.5 seconds is past the one-second interval, so a timer left running would have put b on
    // air.
    advance(1.5);
    turn();
    EXPECT_FALSE(onAir()) << "the playlist did not advance on its own after Clear All";
    EXPECT_EQ(p.liveCount()->text(), "0 of 4 live");
    EXPECT_FALSE(p.clearAll()->isEnabled());
}

TEST_F(ProgramPanelTest, CutToBlackTurnsIntoRestoreOutputAndKeepsTheLayers) {
    make();
    const MediaItem clip = add(video());
    auto& p = panel();
    take(clip);
    // Cut to Black changes only the output: the layer stays live, so the count still reads 1 of 4.
    QTest::mouseClick(p.cutToBlack(), Qt::LeftButton);
    turn();
    EXPECT_TRUE(app->program.state().black);
    EXPECT_EQ(p.cutToBlack()->text(), "Restore Output");
    EXPECT_EQ(p.cutToBlack()->accessibleName(), "Restore Output");
    EXPECT_EQ(p.liveCount()->text(), "1 of 4 live");
    QTest::mouseClick(p.cutToBlack(), Qt::LeftButton);
    turn();
    EXPECT_FALSE(app->program.state().black);
    EXPECT_EQ(p.cutToBlack()->text(), "Cut to Black");
}

TEST_F(ProgramPanelTest, PlayPauseAndRestartSetTheStateFirstThenReachTheLayerHostInOrder) {
    make();
    const MediaItem clip = add(video());
    panel();
    take(clip);
    auto* t = row(LayerId::media).transport();
    transports.clear();
    EXPECT_EQ(t->playButton()->accessibleName(), "Pause Media layer");
    // The pause reaches the program state before anything else, and the button's name flips to
    // Play at once.
    QTest::mouseClick(t->playButton(), Qt::LeftButton);
    EXPECT_FALSE(onAir()->playing) << "paused in the program state at once";
    EXPECT_EQ(t->playButton()->accessibleName(), "Play Media layer");
    QTest::mouseClick(t->restartButton(), Qt::LeftButton);
    EXPECT_FALSE(onAir()->playing) << "restart does not change the playing state";
    QTest::mouseClick(t->playButton(), Qt::LeftButton);
    EXPECT_TRUE(onAir()->playing);
    // The host got pause, then seek, then play, in click order. Each was for the media layer, the
    // seek carried time 0 and the pause no time.
    EXPECT_EQ(actions(), (std::vector<std::string>{"pause", "seek", "play"}));
    for (const auto& m : transports) EXPECT_EQ(m.layer, LayerId::media);
    EXPECT_EQ(transports[1].time, 0.0);
    EXPECT_FALSE(transports[0].time);
    // The host took them: the clip plays on from the start.
    advance(0.5);
    // After half a second from the restart the playhead is under a second, and the clip is longer
    // than 50 seconds.
    const auto [current, duration, playing] = app->transportProgress(LayerId::media);
    EXPECT_TRUE(playing);
    EXPECT_GT(duration, 50);
    EXPECT_LT(current, 1.0);
}

TEST_F(ProgramPanelTest, DraggingTheScrubTrackMovesOnlyTheViewUntilTheReleaseSeeksOnce) {
    make();
    const MediaItem clip = add(video());
    panel();
    take(clip);
    auto* t = row(LayerId::media).transport();
    ui::DragTrack* track = t->scrubTrack();
    const double duration = std::get<1>(app->transportProgress(LayerId::media));
    ASSERT_GT(duration, 50);
    transports.clear();
    const int w = track->width();
    // Maps a fraction to an x inside a five-pixel inset at each end. With a width of 210, at(0.5)
    // is 5 + 200 × 0.5 = 105.
    auto at = [&](double f) { return QPoint(int(std::lround(5 + (w - 10) * f)), 6); };
    QTest::mousePress(track, Qt::LeftButton, {}, at(0.25));
    QTest::mouseMove(track, at(0.5));
    // While dragging, only scrubbing() and the time label move; no command goes to the host.
    EXPECT_TRUE(transports.empty()) << "no command while dragging";
    ASSERT_TRUE(t->scrubbing());
    EXPECT_NEAR(*t->scrubbing(), 0.5, 0.02);
    EXPECT_EQ(t->timeText(), QString::fromStdString(app->timecode(*t->scrubbing() * duration)))
        << "the time follows the pointer";
    // Dragging 40 pixels past the right edge clamps the fraction to exactly 1.0.
    QTest::mouseMove(track, QPoint(w + 40, 6));
    EXPECT_DOUBLE_EQ(*t->scrubbing(), 1.0) << "pinned at the end";
    // The release point, not the last move, sets the one seek: 0.75 of the duration, within 2%.
    QTest::mouseRelease(track, Qt::LeftButton, {}, at(0.75));
    ASSERT_EQ(transports.size(), 1u);
    EXPECT_EQ(transports[0].action, "seek");
    ASSERT_TRUE(transports[0].time);
    EXPECT_NEAR(*transports[0].time, 0.75 * duration, 0.02 * duration);
    EXPECT_FALSE(t->scrubbing());
    // The host seeks there; the playhead it reports comes back to the row.
    // (The exact seek decodes on the player's thread, in real time.)
    EXPECT_TRUE(q.waitUntil(
        [&] {
            // The renderer is ticked by hand with the application clock until the reported
            // playhead passes half the clip, for up to 20 seconds.
            app->previewRenderer().tick(appClock().monotonic());
            return std::get<0>(app->transportProgress(LayerId::media)) > 0.5 * duration;
        },
        20.0));
    EXPECT_NEAR(std::get<0>(app->transportProgress(LayerId::media)), 0.75 * duration, 0.05 * duration);
    turn();
    // Once the drag is over, the track shows the playhead the host reports again.
    EXPECT_NEAR(track->fraction(), 0.75, 0.05);
}

TEST_F(ProgramPanelTest, AClickOnTheScrubTrackBeforeTheDurationIsKnownSendsNoSeek) {
    make();
    const MediaItem clip = add(video());
    panel();
    ASSERT_TRUE(app->trigger(clip, false));
    turn();  // live, but the renderer has not reported a playhead yet
    auto* t = row(LayerId::media).transport();
    ASSERT_TRUE(t->isVisible());
    // Duration 0 means no playhead has been reported, and any fraction of 0 is time 0.
    ASSERT_EQ(std::get<1>(app->transportProgress(LayerId::media)), 0.0);
    transports.clear();
    QTest::mouseClick(t->scrubTrack(), Qt::LeftButton, {}, QPoint(t->scrubTrack()->width() / 2, 6));
    EXPECT_TRUE(transports.empty()) << "a live clip is not sent back to 0";
    EXPECT_FALSE(t->scrubbing());
    EXPECT_EQ(t->scrubTrack()->fraction(), 0.0);
    EXPECT_EQ(t->timeText(), "00:00:00:00");
}

TEST_F(ProgramPanelTest, TheVolumeTrackSetsTheLayerVolumeOnEveryStep) {
    make();
    const MediaItem clip = add(video());
    panel();
    take(clip);
    ui::DragTrack* v = row(LayerId::media).volumeTrack();
    const int w = v->width();
    // The press alone sets the volume: halfway along the inset travel gives 0.5, and a quarter
    // gives 0.25 on the move.
    QTest::mousePress(v, Qt::LeftButton, {}, QPoint(5 + (w - 10) / 2, 6));
    EXPECT_NEAR(onAir()->volume, 0.5, 0.02);
    QTest::mouseMove(v, QPoint(5 + (w - 10) / 4, 6));
    EXPECT_NEAR(onAir()->volume, 0.25, 0.02);
    // Released 30 pixels left of the track, the volume clamps to exactly 0.
    QTest::mouseRelease(v, Qt::LeftButton, {}, QPoint(-30, 6));
    EXPECT_EQ(onAir()->volume, 0.0);
}

TEST_F(ProgramPanelTest, TheFaderSetsTheMasterVolumeAndItsLabel) {
    make();
    auto* meter = panel().meter();
    ui::FaderTrack* fader = meter->fader();
    EXPECT_EQ(meter->level()->text(), "+0.0 dB");
    // The fader spans −60 to +6 dB, 66 dB in all. At 0 dB the cap's bottom sits 60/66 of the
    // travel (height − 9) up from the bottom.
    EXPECT_NEAR(fader->capRect().bottom(), fader->height() - (fader->height() - 9) * 60.0 / 66, 0.5);
    // Pressed 50 pixels above the top, the value clamps to +6 dB. Moved 50 below the bottom, it
    // clamps to −60 dB.
    QTest::mousePress(fader, Qt::LeftButton, {}, QPoint(8, -50));
    EXPECT_DOUBLE_EQ(app->masterVolumeDB(), 6);
    QTest::mouseMove(fader, QPoint(8, fader->height() + 50));
    EXPECT_DOUBLE_EQ(app->masterVolumeDB(), -60);
    QTest::mouseRelease(fader, Qt::LeftButton, {}, QPoint(8, fader->height() + 50));
    turn();
    EXPECT_EQ(meter->level()->text(), "-60.0 dB");
    EXPECT_NEAR(fader->capRect().bottom(), fader->height(), 0.01) << "the cap rests on the bottom";
    // −60 dB is 10^(−60/20) = 0.001 as a linear gain.
    EXPECT_NEAR(app->program.state().masterVolume, 0.001, 1e-6);
    // Another source of the volume (the keyboard's mute) moves the fader too.
    app->toggleMute();
    app->toggleMute();
    app->setMasterVolumeDB(-12.5);
    turn();
    EXPECT_EQ(meter->level()->text(), "-12.5 dB");
    EXPECT_DOUBLE_EQ(fader->fraction(), 47.5 / 66);
}

TEST_F(ProgramPanelTest, TheMeterDrawsTheStateLevelsAtMostOncePerInterval) {
    make();
    auto* bars = panel().meter()->bars();
    QTRY_VERIFY(bars->isVisible());
    const int before = bars->repaints();
    // Twenty reports in a row. The last is 0.02 × 20 = 0.4 left and 0.01 × 20 = 0.2 right, and
    // that is what the bars must show.
    for (int i = 1; i <= 20; ++i) app->meterEngine().onLevels(MeterLevels{0.02 * i, 0.01 * i, 1, 1});
    QTRY_COMPARE(bars->left(), 0.4);
    EXPECT_DOUBLE_EQ(bars->left(), 0.4);
    EXPECT_DOUBLE_EQ(bars->right(), 0.2);
    QApplication::processEvents();
    // At most two repaints for all twenty reports: updates are coalesced per interval, not drawn
    // one per report.
    EXPECT_LE(bars->repaints() - before, 2) << "twenty reports, one repaint";
}

TEST_F(ProgramPanelTest, TheTickerRunsOnlyWhileAClipPlaysAndTheWindowIsVisible) {
    make();
    const MediaItem clip = add(video());
    panel();
    ui::Ticker& ticker = stateSignals->ticker();
    // q runs the virtual clock. With nothing playing, a second passes with no tick at all.
    q.advance(1.0);
    EXPECT_FALSE(ticker.running());
    EXPECT_EQ(ticker.ticks(), 0) << "nothing plays";
    take(clip);
    EXPECT_TRUE(ticker.running());
    int ticks = ticker.ticks();
    q.advance(1.0);
    // About 30 ticks in one virtual second while a clip plays; ±1 allows for where the second
    // starts.
    EXPECT_NEAR(ticker.ticks() - ticks, 30, 1) << "30 a second while playing";

    auto* timecode = panel().preview()->timecode();
    const QString shown = timecode->text();
    q.advance(0.5);
    EXPECT_NE(timecode->text(), shown) << "the timecode follows the playhead";

    // Hiding the window stops the ticks even though the clip still plays. Showing it again starts
    // them.
    app->setUiVisible(false);
    turn();
    ticks = ticker.ticks();
    q.advance(1.0);
    EXPECT_EQ(ticker.ticks(), ticks) << "hidden window";
    app->setUiVisible(true);
    turn();
    q.advance(1.0);
    EXPECT_GT(ticker.ticks(), ticks);

    // Pausing the only playing clip stops the ticker as well.
    QTest::mouseClick(row(LayerId::media).transport()->playButton(), Qt::LeftButton);  // pause
    turn();
    EXPECT_FALSE(ticker.running());
    ticks = ticker.ticks();
    q.advance(1.0);
    EXPECT_EQ(ticker.ticks(), ticks) << "paused";
}

TEST_F(ProgramPanelTest, TimecodeFollowsTheMediaLayerAndReadsZeroWithNothingLive) {
    make();
    app->setFrameRate("30p");
    // At 30p, 61.5 s is 1 minute, 1 second and 0.5 × 30 = 15 frames.
    EXPECT_EQ(app->timecode(61.5), "00:01:01:15");
    auto* timecode = panel().preview()->timecode();
    EXPECT_EQ(timecode->text(), "00:00:00:00");
    const MediaItem tone = add(audio());
    const MediaItem clip = add(video());
    // The tone goes live first. The media clip is restarted after it, so the two playheads differ
    // by the time between.
    take(tone);
    take(clip);
    // Both play; the media layer's playhead is the one shown.
    QTest::mouseClick(row(LayerId::media).transport()->restartButton(), Qt::LeftButton);
    advance(0.3);
    turn();
    // Both play on; the media layer's playhead, restarted later, is the one shown (within a frame).
    const double shown = timecodeSeconds(timecode->text(), 30);
    EXPECT_NEAR(shown, std::get<0>(app->transportProgress(LayerId::media)), 0.1);
    // The audio layer is more than 0.15 s ahead of the shown value, so the timecode did not come
    // from it.
    EXPECT_GT(std::get<0>(app->transportProgress(LayerId::audio)) - shown, 0.15);
}

// In the application the timecode is painted by the preview's picture (a native window nothing can be drawn
// over), and its own widget stays hidden. It still follows a change of the program while nothing rolls: Clear
// All of a paused clip.
TEST_F(ProgramPanelTest, TheTimecodeDrawnInThePictureFollowsChangesWhileNothingRolls) {
    make();
    app->setFrameRate("30p");
    const MediaItem clip = add(video());
    auto* timecode = panel().preview()->timecode();
    int repaints = 0;
    // The callback counts the repaint requests the timecode makes for a native picture, in place
    // of redrawing its own widget.
    timecode->drawInPicture([&] { ++repaints; });  // as the preview does with its native picture
    take(clip);
    advance(1.0);
    turn();
    ASSERT_GT(timecodeSeconds(timecode->text(), 30), 0.5);
    QTest::mouseClick(row(LayerId::media).transport()->playButton(), Qt::LeftButton);  // pause
    advance(0.2);
    turn();
    // Paused, so nothing rolls and the ticker is not running; a change must reach the timecode by
    // other means.
    ASSERT_FALSE(ui::panel::rolling(app->program.state()));
    ASSERT_NE(timecode->text(), "00:00:00:00");

    QTest::mouseClick(panel().clearAll(), Qt::LeftButton);
    turn();
    // Clear All of the paused clip resets the text to zero and asks the picture for at least one
    // repaint.
    EXPECT_EQ(timecode->text(), "00:00:00:00");
    EXPECT_GT(repaints, 0);
}

TEST_F(ProgramPanelTest, EveryControlHasAnAccessibleName) {
    make();
    const MediaItem clip = add(video());
    auto& p = panel();
    take(clip);
    // Every visible button and slider must carry an accessible name; a failure names its object.
    for (auto* b : p.findChildren<QAbstractButton*>())
        if (b->isVisible()) {
            EXPECT_FALSE(b->accessibleName().isEmpty()) << b->objectName().toStdString();
        }
    for (auto* s : p.findChildren<QAbstractSlider*>())
        if (s->isVisible()) {
            EXPECT_FALSE(s->accessibleName().isEmpty()) << s->objectName().toStdString();
        }
    // Each says which layer it acts on.
    EXPECT_EQ(row(LayerId::media).volumeTrack()->accessibleName(), "Media layer volume");
    EXPECT_EQ(row(LayerId::media).transport()->scrubTrack()->accessibleName(), "Media layer position");
    EXPECT_EQ(row(LayerId::media).transport()->restartButton()->accessibleName(), "Restart Media layer");
    EXPECT_EQ(row(LayerId::media).findChild<QAbstractButton*>("clearLayer")->accessibleName(), "Clear Media layer");
    EXPECT_EQ(p.meter()->fader()->accessibleName(), "Master volume");
    EXPECT_EQ(p.meter()->fader()->toolTip(), "Master volume \u2014 drag to adjust");
}

}  // namespace
}  // namespace ombry::ui_test
