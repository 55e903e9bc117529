// The clip properties window over a real state: it follows the selection, shows the facts, and its pickers
// and trim fields store the clip's overrides.
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>

#include "UiTestSupport.hpp"
#include "Ui/Properties/PropertiesWindowView.hpp"
#include "Ui/Settings/SettingsView.hpp"

namespace ombry::ui_test {
namespace {

class PropertiesTest : public UiTest {
protected:
    ui::PropertiesWindowView& open(const std::string& id) {
        window();
        ui::openProperties(windows, *app, id);
        auto* w = dynamic_cast<ui::PropertiesWindowView*>(windows.window("properties"));
        EXPECT_TRUE(w);
        EXPECT_TRUE(QTest::qWaitForWindowExposed(w));
        turn();
        return *w;
    }
    static QString label(QWidget* w, const char* name) { return w->findChild<QLabel*>(name)->text(); }
    static bool shown(QWidget* w, const char* name) { return w->findChild<QWidget*>(name)->isVisible(); }
    static QStringList items(QComboBox* box) {
        QStringList out;
        for (int i = 0; i < box->count(); ++i) out << box->itemText(i);
        return out;
    }
    // Picks an entry as the keyboard does: one step at a time from the one shown.
    static void choose(QComboBox* box, const QString& text) {
        const int want = box->findText(text);
        ASSERT_GE(want, 0) << text.toStdString();
        box->setFocus();
        while (box->currentIndex() < want) QTest::keyClick(box, Qt::Key_Down);
        while (box->currentIndex() > want) QTest::keyClick(box, Qt::Key_Up);
        turn();
    }
    static void type(QLineEdit* field, const QString& text) {
        field->setFocus();
        field->selectAll();
        QTest::keyClicks(field, text);
        QTest::keyClick(field, Qt::Key_Return);
        turn();
    }
};

TEST_F(PropertiesTest, OpensFromTheEntryPointAndFollowsTheSelection) {
    make();
    const MediaItem first = add(video());
    const MediaItem second = add(image());
    auto& w = open(first.id);
    EXPECT_EQ(w.windowTitle(), "Properties");
    EXPECT_EQ(app->selectedItemId(), first.id);
    EXPECT_EQ(label(&w, "clipName"), QString::fromStdString(first.name));
    EXPECT_EQ(w.width(), 340);
    app->setSelectedItemId(second.id);
    turn();
    EXPECT_EQ(label(&w, "clipName"), QString::fromStdString(second.name));
    EXPECT_FALSE(shown(&w, "trimSection")) << "a still has no trim";
    app->setSelectedItemId(std::nullopt);
    turn();
    EXPECT_TRUE(shown(&w, "emptyHint"));
    EXPECT_EQ(label(&w, "emptyHint"), "Right-click a clip and choose Properties.");
    EXPECT_FALSE(shown(&w, "clipProperties"));
    // Opening again raises the same window.
    ui::openProperties(windows, *app, first.id);
    EXPECT_EQ(windows.window("properties"), &w);
    turn();
    EXPECT_EQ(label(&w, "clipName"), QString::fromStdString(first.name));
}

// A probed video (its trim fields shown) opens the window tall enough for all it shows (up to its maximum),
// and a name longer than the window is cut with an ellipsis.
TEST_F(PropertiesTest, OpensTallEnoughAndCutsALongNameWithAnEllipsis) {
    make();
    const MediaItem clip = add(video());
    const QString name = "Opening Titles with the sponsor reel and the long countdown before the doors open";
    app->library.setMeta(clip.id, [&](MediaItem& m) { m.name = name.toStdString(); m.duration = 12.5; });
    auto& w = open(clip.id);
    QWidget* content = w.widget();
    EXPECT_GE(w.viewport()->height(), std::min(content->minimumSizeHint().height(), w.maximumHeight() - 2))
        << "window " << w.height() << " for content " << content->minimumSizeHint().height();
    EXPECT_FALSE(w.verticalScrollBar()->isVisible() && content->minimumSizeHint().height() < w.maximumHeight());
    auto* shown = w.findChild<QLabel*>("clipName");
    EXPECT_TRUE(shown->text().endsWith(QChar(0x2026))) << shown->text().toStdString();
    EXPECT_LE(shown->fontMetrics().horizontalAdvance(shown->text()), shown->width());
    EXPECT_EQ(shown->toolTip(), name);
}

// In a window made 400 px tall, the trim note at the foot shows whole once the window is scrolled to its end.
TEST_F(PropertiesTest, TheTrimNoteShowsWholeAtTheFootOfAShortWindow) {
    make();
    const MediaItem clip = add(video());
    app->library.setMeta(clip.id, [](MediaItem& m) { m.duration = 12.5; });
    auto& w = open(clip.id);
    w.resize(w.width(), 400);
    turn();
    w.verticalScrollBar()->setValue(w.verticalScrollBar()->maximum());
    turn();
    auto* note = w.findChild<QLabel*>("trimNote");
    ASSERT_TRUE(note && note->isVisible());
    const QRect shown(note->mapTo(w.viewport(), QPoint()), note->size());
    EXPECT_TRUE(w.viewport()->rect().contains(shown))
        << "the note at " << shown.y() << "+" << shown.height() << " in a view " << w.viewport()->height() << " high";
    EXPECT_GE(note->height(), note->heightForWidth(note->width())) << "the note is cut inside its own row";
}

// Rows that arrive while the window shows (the clip's sound probed later, its file found missing) give it
// their height at once, up to its 560 px; beyond that the trim field with the keyboard is brought back into
// view, where what is typed next shows.
TEST_F(PropertiesTest, RowsArrivingWhileItShowsGiveItTheirHeightAndKeepTheFocusedFieldInView) {
    make();
    const MediaItem clip = add(video());
    app->library.setMeta(clip.id, [](MediaItem& m) {
        m.duration = 12.5;
        m.sampleRate.reset();
        m.channels.reset();
        m.bitDepth.reset();
    });
    auto& w = open(clip.id);
    const int before = w.height();
    app->library.setMeta(clip.id, [](MediaItem& m) {
        m.sampleRate = 48000;
        m.channels = 2;
        m.bitDepth = 24;
    });
    turn();
    turn();
    EXPECT_GT(w.height(), before) << "the window kept its height for three rows more";
    EXPECT_EQ(w.height(), w.sizeHint().height());
    auto* note = w.findChild<QLabel*>("trimNote");
    ASSERT_TRUE(note && note->isVisible());
    EXPECT_TRUE(w.viewport()->rect().contains(QRect(note->mapTo(w.viewport(), QPoint()), note->size())))
        << "the note below the window's foot";

    // The keyboard in "Trim out", then the file found missing: two rows more above it, past the window's most.
    w.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&w));
    w.trimOut()->setFocus(Qt::TabFocusReason);
    w.verticalScrollBar()->setValue(0);
    app->library.setMeta(clip.id, [](MediaItem& m) { m.name = "A clip whose file went missing"; });
    app->library.markOffline(clip.id);
    turn();
    turn();
    EXPECT_EQ(w.height(), std::min(w.sizeHint().height(), w.maximumHeight()));
    const QRect field(w.trimOut()->mapTo(w.viewport(), QPoint()), w.trimOut()->size());
    EXPECT_TRUE(w.viewport()->rect().contains(field))
        << "Trim out at " << field.y() << "+" << field.height() << " in a view " << w.viewport()->height() << " high";
}

// Escape and Ctrl+W close the properties and settings windows, as the keys close such windows on a
// desktop; the keys go to the window as the X server delivers them.
TEST_F(PropertiesTest, EscapeAndCtrlWCloseThePropertiesAndSettingsWindows) {
    make();
    const MediaItem clip = add(video());
    struct Case {
        const char* window;
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
    };
    for (const Case& c : {Case{"properties", Qt::Key_Escape, Qt::NoModifier}, Case{"properties", Qt::Key_W, Qt::ControlModifier},
                          Case{"settings", Qt::Key_Escape, Qt::NoModifier}, Case{"settings", Qt::Key_W, Qt::ControlModifier}}) {
        SCOPED_TRACE(std::string(c.window) + (c.key == Qt::Key_Escape ? " Escape" : " Ctrl+W"));
        if (std::string(c.window) == "properties") open(clip.id);
        else ui::openSettings(windows, *app);
        QWidget* w = windows.window(c.window);
        ASSERT_TRUE(w);
        w->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(w));
        QTest::keyClick(w->windowHandle(), c.key, c.modifiers);
        QTRY_VERIFY(!w->isVisible());
    }
    delete windows.window("settings");
}

TEST_F(PropertiesTest, ShowsTheFactsAndOnlyTheRowsThatFitTheClip) {
    make();
    const MediaItem tone = add(audio());
    app->library.setMeta(tone.id, [](MediaItem& m) {
        m.duration = 12.5;
        m.sampleRate = 48000;
        m.bitDepth = 16;
        m.channels = 1;
        m.fps.reset();
        m.width.reset();
        m.height.reset();
    });
    auto& w = open(tone.id);
    const std::vector<std::pair<QString, QString>> facts{
        {"Type", "Audio"}, {"Duration", "0:13"}, {"Sample rate", "48000 Hz"}, {"Bit depth", "16-bit"}, {"Channels", "Mono"}};
    EXPECT_EQ(w.factRows(), facts);
    EXPECT_EQ(items(w.transitionPicker()), QStringList({"Default", "Cut", "Fade"}));
    EXPECT_FALSE(shown(&w, "layerPickerRow"));
    EXPECT_FALSE(shown(&w, "scalingPickerRow"));
    EXPECT_TRUE(shown(&w, "trimSection"));
    EXPECT_EQ(w.trimIn()->text(), QLocale().toString(0.0, 'f', 1));
    EXPECT_EQ(w.trimOut()->text(), QLocale().toString(12.5, 'f', 1));
    EXPECT_FALSE(shown(&w, "offlineBlock"));

    const MediaItem gone = addMissing();
    app->library.setMeta(gone.id, [](MediaItem& m) { m.fps = 29.97; });
    app->setSelectedItemId(gone.id);
    turn();
    EXPECT_TRUE(shown(&w, "offlineBlock"));
    EXPECT_EQ(label(&w, "fileNotFound"), "File not found");
    EXPECT_EQ(w.findChild<QLabel*>("clipPath")->toolTip(), QString::fromStdString(gone.path));
    bool rate = false;
    for (const auto& [l, v] : w.factRows())
        if (l == "Frame rate") rate = v == "29 fps";
    EXPECT_TRUE(rate);
    // The relink panel cancelled: the clip stays offline, the window as it was.
    QTest::mouseClick(w.findChild<QPushButton*>("relink"), Qt::LeftButton);
    turn();
    EXPECT_TRUE(app->library.offlineIds().count(gone.id));
    EXPECT_TRUE(shown(&w, "offlineBlock"));
}

// The playback pickers form one column: same left edge, same width, for a clip with a layer and for one
// without, in either order.
TEST_F(PropertiesTest, ThePlaybackPickersLineUp) {
    make();
    const MediaItem clip = add(video());
    const MediaItem tone = add(audio());
    auto& w = open(clip.id);
    for (const MediaItem* m : {&clip, &tone, &clip}) {
        SCOPED_TRACE(m->name);
        app->setSelectedItemId(m->id);
        turn();
        std::vector<QComboBox*> shownPickers;
        for (QComboBox* c : {w.transitionPicker(), w.layerPicker(), w.endActionPicker(), w.scalingPicker()})
            if (c->isVisible()) shownPickers.push_back(c);
        ASSERT_GE(shownPickers.size(), 2u);
        const QRect first(shownPickers.front()->mapTo(&w, QPoint()), shownPickers.front()->size());
        for (QComboBox* c : shownPickers) {
            const QRect r(c->mapTo(&w, QPoint()), c->size());
            EXPECT_EQ(r.left(), first.left()) << c->objectName().toStdString() << " is out of line";
            EXPECT_EQ(r.width(), first.width()) << c->objectName().toStdString();
            EXPECT_GE(r.width(), c->sizeHint().width()) << "its longest entry does not fit";
        }
    }
}

TEST_F(PropertiesTest, ALayerChoiceMovesTheClipsNextTakeAndLeavesTheLiveCue) {
    make();
    const MediaItem clip = add(video());
    auto& w = open(clip.id);
    ASSERT_TRUE(app->trigger(clip, false));
    advance(0.1);
    ASSERT_TRUE(onAir(LayerId::media));
    EXPECT_EQ(w.layerPicker()->currentText(), "Auto");
    choose(w.layerPicker(), "Overlay");
    EXPECT_EQ(app->library.item(clip.id)->layer, LayerId::overlay);
    EXPECT_TRUE(onAir(LayerId::media)) << "the cue on air keeps its layer";
    EXPECT_FALSE(onAir(LayerId::overlay));
    app->program.clearAll();
    ASSERT_TRUE(app->trigger(*app->library.item(clip.id), false));
    advance(0.1);
    EXPECT_TRUE(onAir(LayerId::overlay)) << "the next take goes to the chosen layer";
    EXPECT_FALSE(onAir(LayerId::media));
    EXPECT_EQ(w.layerPicker()->currentText(), "Overlay");
    choose(w.layerPicker(), "Auto");
    EXPECT_EQ(app->library.item(clip.id)->layer, std::nullopt);
}

TEST_F(PropertiesTest, TransitionEndActionAndScalingStoreWhatTheyShow) {
    make();
    const MediaItem clip = add(video());
    app->library.setMeta(clip.id, [](MediaItem& m) { m.loop = true; });
    auto& w = open(clip.id);
    EXPECT_EQ(w.endActionPicker()->currentText(), "Loop");
    choose(w.endActionPicker(), "Hold");
    EXPECT_EQ(app->library.item(clip.id)->endAction, EndAction::hold);
    EXPECT_EQ(app->library.item(clip.id)->loop, false);

    choose(w.transitionPicker(), "Fade");
    EXPECT_EQ(app->library.item(clip.id)->transitionType, TransitionType::crossfade);
    choose(w.transitionPicker(), "Default");
    EXPECT_EQ(app->library.item(clip.id)->transitionType, std::nullopt);

    ASSERT_TRUE(app->trigger(*app->library.item(clip.id), false));
    advance(0.1);
    choose(w.scalingPicker(), "Fill");
    EXPECT_EQ(app->library.item(clip.id)->fillMode, FillMode::fill);
    EXPECT_EQ(onAir()->fillMode, FillMode::fill) << "scaling changes the live cue at once";
    choose(w.transitionPicker(), "Zoom");
    EXPECT_NE(onAir()->transition.type, TransitionType::zoom) << "a transition choice leaves the live cue";
}

TEST_F(PropertiesTest, TrimFieldsStoreClampedValuesAndShowWhatWasStored) {
    make();
    const MediaItem clip = add(video());
    app->library.setMeta(clip.id, [](MediaItem& m) { m.duration = 12.5; });
    auto& w = open(clip.id);
    const QLocale locale;
    auto s = [&](double v) { return locale.toString(v, 'f', 1); };
    EXPECT_EQ(w.trimIn()->text(), s(0));
    EXPECT_EQ(w.trimOut()->text(), s(12.5));

    type(w.trimOut(), s(8));
    EXPECT_EQ(app->library.item(clip.id)->trimEnd, 8.0);
    type(w.trimIn(), s(2));
    EXPECT_EQ(app->library.item(clip.id)->trimStart, 2.0);
    EXPECT_EQ(app->library.item(clip.id)->trimEnd, 8.0) << "the other end is kept";
    // A trim-in past the trim-out clears the trim-out: the field shows the whole duration again.
    type(w.trimIn(), s(9));
    EXPECT_EQ(app->library.item(clip.id)->trimEnd, std::nullopt);
    EXPECT_EQ(w.trimOut()->text(), s(12.5));
    EXPECT_EQ(w.trimIn()->text(), s(9));
    // Something that is no number changes nothing and the stored value comes back.
    type(w.trimIn(), "soon");
    EXPECT_EQ(app->library.item(clip.id)->trimStart, 9.0);
    EXPECT_EQ(w.trimIn()->text(), s(9));
    // Negative in: no trim-in; an out at or past the end: no trim-out.
    type(w.trimIn(), s(-3));
    EXPECT_EQ(app->library.item(clip.id)->trimStart, std::nullopt);
    EXPECT_EQ(w.trimIn()->text(), s(0));
    type(w.trimOut(), s(20));
    EXPECT_EQ(app->library.item(clip.id)->trimEnd, std::nullopt);
    EXPECT_EQ(w.trimOut()->text(), s(12.5));
}

// A trim being typed when a take selects another clip was never committed: it is stored on no clip, neither
// the one it was typed for nor the one the window moved to. And Return in a field nobody typed in stores
// nothing (the field shows a tenth of a second, the clip may be 5.005 s long).
TEST_F(PropertiesTest, ATrimTypedWhenATakeMovesTheSelectionIsStoredNowhereAndReturnAloneStoresNothing) {
    make();
    const MediaItem first = add(video());
    const MediaItem second = add(video("green"));
    app->library.setMeta(first.id, [](MediaItem& m) { m.duration = 12.5; });
    app->library.setMeta(second.id, [](MediaItem& m) { m.duration = 5.005; });
    auto& w = open(first.id);
    const QLocale locale;
    QTest::mouseClick(w.trimIn(), Qt::LeftButton);
    ASSERT_TRUE(w.trimIn()->hasFocus());
    QTest::keyClick(w.trimIn(), Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(w.trimIn(), locale.toString(3.5, 'f', 1));
    // A remote take (or an advance) selects the clip it takes, while the text is still being typed.
    ASSERT_TRUE(app->trigger(*app->library.item(second.id), false));
    turn();
    EXPECT_EQ(app->selectedItemId(), second.id);
    EXPECT_EQ(app->library.item(first.id)->trimStart, std::nullopt) << "a half-typed trim was stored";
    EXPECT_EQ(w.trimIn()->text(), locale.toString(0.0, 'f', 1)) << "the field shows the new clip";
    QTest::keyClick(w.trimIn(), Qt::Key_Return);
    turn();
    EXPECT_EQ(app->library.item(second.id)->trimStart, std::nullopt) << "the typed trim went to the next clip";

    QTest::mouseClick(w.trimOut(), Qt::LeftButton);
    QTest::keyClick(w.trimOut(), Qt::Key_Return);
    turn();
    EXPECT_EQ(app->library.item(second.id)->trimEnd, std::nullopt) << "an untouched field stored its rounded value";
    EXPECT_EQ(w.trimOut()->text(), locale.toString(5.005, 'f', 1));
}

}  // namespace
}  // namespace ombry::ui_test
