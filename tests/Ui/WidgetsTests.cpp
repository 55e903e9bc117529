// The shared widgets, offscreen.
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QGlyphRun>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QTabBar>
#include <QToolButton>
#include <QVBoxLayout>
#include <QSignalSpy>
#include <QTextLayout>

#include "UiTestSupport.hpp"
#include "Ui/Widgets/Chip.hpp"
#include "Ui/Widgets/DragTrack.hpp"
#include "Ui/Widgets/FocusRing.hpp"
#include "Ui/Widgets/FlowGridLayout.hpp"
#include "Ui/Widgets/Popover.hpp"
#include "Ui/Widgets/Switch.hpp"
#include "Ui/Widgets/Symbols.hpp"
#include "Ui/Board/IncomingSection.hpp"
#include "Ui/Board/PlaylistEditor.hpp"

namespace ombry::ui_test {
namespace {

// Two clicks leave the switch unchecked with two toggled signals, so the Space press at the end
// must check it again. That shows the key reached the switch through Tab and not by a click.
TEST(Widgets, SwitchTogglesOnClickAndOnSpaceOnceTabbedTo) {
    QWidget host;
    auto* before = new QPushButton(QStringLiteral("Before"), &host);
    auto* s = new ui::Switch(&host);
    s->move(0, 40);
    host.show();
    // Tab traversal and key clicks only act in the active window, so the test waits for activation
    // before sending any input.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&host));
    QSignalSpy toggled(s, &QAbstractButton::toggled);
    QTest::mouseClick(s, Qt::LeftButton);
    EXPECT_TRUE(s->isChecked());
    QTest::mouseClick(s, Qt::LeftButton);
    EXPECT_FALSE(s->isChecked());
    EXPECT_EQ(toggled.count(), 2);
    // The switch follows the button in the focus chain, so one Tab from the button must land on
    // it.
    before->setFocus();
    QTest::keyClick(&host, Qt::Key_Tab);
    EXPECT_TRUE(s->hasFocus()) << "Tab does not reach the switch";
    QTest::keyClick(s, Qt::Key_Space);
    EXPECT_TRUE(s->isChecked());
}

// The ring is the one mark of the keyboard, in every window: a control of every kind, given the keyboard by
// Tab, shows the ring around it and is drawn inside as without the keyboard (no focus look of the style's or
// its own beside it); a dialog's first control shows it too.
TEST(Widgets, EveryKindOfControlIsMarkedByTheRingAlone) {
    const AppLook look;
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    std::vector<std::pair<const char*, QWidget*>> controls;
    const auto add = [&](const char* kind, QWidget* w) {
        // Every control is given StrongFocus, so each kind can take the keyboard by Tab, whatever
        // its default policy is.
        w->setFocusPolicy(Qt::StrongFocus);
        layout->addWidget(w);
        controls.emplace_back(kind, w);
    };
    add("button", new QPushButton(QStringLiteral("Cut to Black")));
    auto* combo = new QComboBox;
    combo->addItems({QStringLiteral("Fit"), QStringLiteral("Fill")});
    add("combo box", combo);
    auto* slider = new QSlider(Qt::Horizontal);
    slider->setValue(40);
    add("slider", slider);
    auto* track = new ui::DragTrack;
    track->setValue(60);
    add("drag track", track);
    add("check box", new QCheckBox(QStringLiteral("Loop")));
    add("radio button", new QRadioButton(QStringLiteral("Hold")));
    add("switch", new ui::Switch);
    auto* list = new QListWidget;
    list->addItems({QStringLiteral("Opening"), QStringLiteral("Encore")});
    list->setCurrentRow(0);
    list->setFixedHeight(60);
    add("list", list);
    auto* tool = new QToolButton;
    tool->setText(QStringLiteral("Up"));
    add("tool button", tool);
    auto* tabs = new QTabBar;
    tabs->addTab(QStringLiteral("New"));
    tabs->addTab(QStringLiteral("From Library"));
    add("tab bar", tabs);
    // This button goes into the layout but not into controls. It only takes the focus away before
    // each control is drawn plainly.
    auto* away = new QPushButton(QStringLiteral("Elsewhere"));
    layout->addWidget(away);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    ASSERT_TRUE(ui::FocusRing::of(&window)) << "a window of the application without the ring";
    const auto drawn = [](QWidget* w) { return w->grab().toImage(); };
    for (auto [kind, w] : controls) {
        // Focus moves away and events are processed before the grab, so the plain image shows the
        // control as drawn without the keyboard.
        away->setFocus(Qt::TabFocusReason);
        QApplication::processEvents();
        const QImage plain = drawn(w);
        w->setFocus(Qt::TabFocusReason);
        QApplication::processEvents();
        EXPECT_TRUE(ui::ringShows(w)) << kind << ": no ring";
        // The grab covers only the widget's own pixels. The images must match exactly, so any
        // pixel a control changes when it is focused counts as a focus look beside the ring.
        EXPECT_TRUE(drawn(w) == plain) << kind << ": a focus look of its own beside the ring";
    }
    // A dialog the application shows gets its ring too, around the control the dialog gives the keyboard
    // first (no key pressed).
    QDialog dialog(&window);
    auto* rows = new QVBoxLayout(&dialog);
    auto* type = new QComboBox;
    type->addItems({QStringLiteral("Media Files"), QStringLiteral("All Files")});
    rows->addWidget(type);
    rows->addWidget(new QPushButton(QStringLiteral("Open")));
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&dialog));
    ASSERT_TRUE(ui::FocusRing::of(&dialog)) << "a dialog without the ring";
    // The dialog hands focus to its first control on its own after showing, so this polls instead
    // of pressing a key.
    QTRY_COMPARE(QApplication::focusWidget(), type);
    EXPECT_TRUE(ui::ringShows(type)) << "the dialog's first control shows no mark";
}

TEST(Widgets, ChipMakesRoomForItsSymbol) {
    ui::Chip plain(QStringLiteral("LIVE"));
    ui::Chip withSymbol(QStringLiteral("LIVE"));
    withSymbol.setSymbol("bolt.fill");
    // The symbol only widens the chip. The height stays 20 with or without it, and NoFocus keeps
    // chips out of the Tab chain.
    EXPECT_GT(withSymbol.sizeHint().width(), plain.sizeHint().width());
    EXPECT_EQ(plain.sizeHint().height(), 20);
    EXPECT_EQ(plain.focusPolicy(), Qt::NoFocus);
}

TEST(Widgets, PopoverClosesOnEscape) {
    QWidget host;
    host.resize(400, 300);
    host.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&host));
    ui::Popover pop(&host);
    pop.resize(120, 80);
    QSignalSpy closed(&pop, &ui::Popover::closed);
    pop.showAt(QRect(host.mapToGlobal(QPoint(100, 100)), QSize(40, 20)));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&pop));
    // The popover opens below the anchor with a 6 px gap. For an anchor at global y Y with height
    // 20, its top is at Y + 20 + 6 = Y + 26.
    EXPECT_EQ(pop.pos().y(), host.mapToGlobal(QPoint(100, 100)).y() + 20 + 6);
    QTest::keyClick(&pop, Qt::Key_Escape);
    QTRY_VERIFY(!pop.isVisible());
    EXPECT_EQ(closed.count(), 1);
}

TEST(Widgets, FlowGridWrapsItemsOfOneWidth) {
    QWidget host;
    auto* grid = new ui::FlowGridLayout(&host, 10);
    grid->setItemWidth(100);
    std::vector<QWidget*> items;
    for (int i = 0; i < 5; ++i) {
        auto* w = new QWidget(&host);
        w->setFixedHeight(50);
        grid->addWidget(w);
        items.push_back(w);
    }
    host.resize(330, 200);
    host.show();
    grid->activate();
    // At width 330, with items 100 wide and spacing 10, three fit on a row (x 0, 110, 220). The
    // fourth wraps to x 0 at y 50 + 10 = 60, so two rows need 50 + 10 + 50 = 110.
    EXPECT_EQ(items[2]->geometry(), QRect(220, 0, 100, 50));
    EXPECT_EQ(items[3]->geometry(), QRect(0, 60, 100, 50));
    EXPECT_EQ(grid->heightForWidth(330), 110);
    // At width 100 only one item fits per row. Five rows with four gaps give 5 * 50 + 4 * 10 =
    // 290.
    EXPECT_EQ(grid->heightForWidth(100), 5 * 50 + 4 * 10);
}

TEST(Widgets, SymbolsDrawFromTheIconFont) {
    // A missing icon font fails here with the package name, not later as empty pixmaps.
    ASSERT_TRUE(ui::symbols::available()) << "fonts-material-design-icons-iconfont is not installed";
    const QImage drawn = ui::symbols::pixmap("play.fill", 24, Qt::white).toImage();
    int lit = 0;
    for (int y = 0; y < drawn.height(); ++y)
        for (int x = 0; x < drawn.width(); ++x) lit += qAlpha(drawn.pixel(x, y)) > 128;
    EXPECT_GT(lit, 50);
    // An unknown name gives a pixmap with every pixel fully transparent, not a fallback glyph.
    const QImage none = ui::symbols::pixmap("no.such.symbol", 24, Qt::white).toImage();
    for (int y = 0; y < none.height(); ++y)
        for (int x = 0; x < none.width(); ++x) ASSERT_EQ(qAlpha(none.pixel(x, y)), 0);
}

// The glyphs the icon font shapes a ligature into: one for a name it knows, a glyph per letter otherwise.
int glyphsOf(std::string_view ligature) {
    // The ligature is laid out as one line in the icon font at 24 px, and then its shaped glyphs
    // are counted.
    QTextLayout layout(QString::fromUtf8(ligature.data(), int(ligature.size())), ui::symbols::font(24));
    layout.beginLayout();
    layout.createLine();
    layout.endLayout();
    int n = 0;
    for (const QGlyphRun& run : layout.glyphRuns())
        for (quint32 g : run.glyphIndexes()) n += g != 0 ? 1 : 100;
    return n;
}

// Every symbol the views ask for (the playlists' twelve icons and their playback chips, the incoming band
// for each kind, the empty board, the sidebar, the toolbar and the program column) is in the table, and
// every ligature of the table is one glyph of the font.
TEST_F(UiTest, EverySymbolTheViewsUseIsAGlyphOfTheIconFont) {
    ASSERT_TRUE(ui::symbols::available()) << "fonts-material-design-icons-iconfont is not installed";
    // Each name of the table must map to a ligature, and that ligature must shape to exactly one
    // glyph.
    for (std::string_view name : ui::symbols::names()) {
        const auto lig = ui::symbols::ligature(name);
        ASSERT_TRUE(lig);
        EXPECT_EQ(glyphsOf(*lig), 1) << name << " -> " << *lig;
    }
    make();
    // The record is cleared first, so only names asked for while the views below are built and
    // shown end up in it.
    ui::symbols::unresolved().clear();
    // One playlist is made per icon the editor offers, each named and iconed by it, with advance,
    // end and loop settings on. Their playback chips are therefore drawn too.
    for (const char* icon : ui::editor_rules::icons) {
        const MediaItem clip = add(image());
        playlist({clip.id}, [&](Group& g) {
            g.name = icon;
            g.icon = icon;
            g.advanceSeconds = 5;
            g.advanceOnEnd = true;
            g.loopPlaylist = true;
        });
    }
    // The window is built and given a turn of the event loop, so its views paint and ask for their
    // symbols.
    window();
    turn();
    // The playlist editor and the incoming band are built on their own, so their symbols are asked
    // for as well.
    ui::PlaylistEditorForm editor(*app, PlaylistEditorTarget::create({}));
    ui::IncomingSection band;
    std::vector<ui::IncomingDownload> downloads;
    // There is one download for each media kind and one with no kind, so the band asks for the
    // symbol of every case.
    for (std::optional<MediaKind> kind : {std::optional<MediaKind>(MediaKind::video), std::optional<MediaKind>(MediaKind::image),
                                          std::optional<MediaKind>(MediaKind::audio), std::optional<MediaKind>()})
        downloads.push_back({std::to_string(downloads.size()), "upload", kind, 1, 10});
    band.set(downloads, SequenceEncode{"enc", "Countdown", 24, 0.5}, ui::TileSize::medium);
    band.show();
    // A search that matches no clip empties the board, which brings up the empty board and its
    // symbol. The check that follows confirms it shows.
    app->setSearchText("no clip is called this");
    turn();
    ASSERT_TRUE(window().findChild<QWidget*>("emptyBoard")->isVisible());
    // All the unresolved names are joined into one string, so a failure lists every missing glyph
    // at once.
    std::string missing;
    for (const std::string& name : ui::symbols::unresolved()) missing += name + " ";
    EXPECT_TRUE(ui::symbols::unresolved().empty()) << "no glyph for: " << missing;
}

}  // namespace
}  // namespace ombry::ui_test
