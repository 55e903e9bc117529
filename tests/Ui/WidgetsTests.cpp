// The shared widgets, offscreen.
#include <QGlyphRun>
#include <QPushButton>
#include <QSignalSpy>
#include <QTextLayout>

#include "UiTestSupport.hpp"
#include "Ui/Widgets/Chip.hpp"
#include "Ui/Widgets/FlowGridLayout.hpp"
#include "Ui/Widgets/Popover.hpp"
#include "Ui/Widgets/Switch.hpp"
#include "Ui/Widgets/Symbols.hpp"
#include "Ui/Board/IncomingSection.hpp"
#include "Ui/Board/PlaylistEditor.hpp"

namespace ombry::ui_test {
namespace {

TEST(Widgets, SwitchTogglesOnClickAndOnSpaceOnceTabbedTo) {
    QWidget host;
    auto* before = new QPushButton(QStringLiteral("Before"), &host);
    auto* s = new ui::Switch(&host);
    s->move(0, 40);
    host.show();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&host));
    QSignalSpy toggled(s, &QAbstractButton::toggled);
    QTest::mouseClick(s, Qt::LeftButton);
    EXPECT_TRUE(s->isChecked());
    QTest::mouseClick(s, Qt::LeftButton);
    EXPECT_FALSE(s->isChecked());
    EXPECT_EQ(toggled.count(), 2);
    before->setFocus();
    QTest::keyClick(&host, Qt::Key_Tab);
    EXPECT_TRUE(s->hasFocus()) << "Tab does not reach the switch";
    QTest::keyClick(s, Qt::Key_Space);
    EXPECT_TRUE(s->isChecked());
}

TEST(Widgets, ChipMakesRoomForItsSymbol) {
    ui::Chip plain(QStringLiteral("LIVE"));
    ui::Chip withSymbol(QStringLiteral("LIVE"));
    withSymbol.setSymbol("bolt.fill");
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
    EXPECT_EQ(items[2]->geometry(), QRect(220, 0, 100, 50));
    EXPECT_EQ(items[3]->geometry(), QRect(0, 60, 100, 50));
    EXPECT_EQ(grid->heightForWidth(330), 110);
    EXPECT_EQ(grid->heightForWidth(100), 5 * 50 + 4 * 10);
}

TEST(Widgets, SymbolsDrawFromTheIconFont) {
    ASSERT_TRUE(ui::symbols::available()) << "fonts-material-design-icons-iconfont is not installed";
    const QImage drawn = ui::symbols::pixmap("play.fill", 24, Qt::white).toImage();
    int lit = 0;
    for (int y = 0; y < drawn.height(); ++y)
        for (int x = 0; x < drawn.width(); ++x) lit += qAlpha(drawn.pixel(x, y)) > 128;
    EXPECT_GT(lit, 50);
    const QImage none = ui::symbols::pixmap("no.such.symbol", 24, Qt::white).toImage();
    for (int y = 0; y < none.height(); ++y)
        for (int x = 0; x < none.width(); ++x) ASSERT_EQ(qAlpha(none.pixel(x, y)), 0);
}

// The glyphs the icon font shapes a ligature into: one for a name it knows, a glyph per letter otherwise.
int glyphsOf(std::string_view ligature) {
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
    for (std::string_view name : ui::symbols::names()) {
        const auto lig = ui::symbols::ligature(name);
        ASSERT_TRUE(lig);
        EXPECT_EQ(glyphsOf(*lig), 1) << name << " -> " << *lig;
    }
    make();
    ui::symbols::unresolved().clear();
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
    window();
    turn();
    ui::PlaylistEditorForm editor(*app, PlaylistEditorTarget::create({}));
    ui::IncomingSection band;
    std::vector<ui::IncomingDownload> downloads;
    for (std::optional<MediaKind> kind : {std::optional<MediaKind>(MediaKind::video), std::optional<MediaKind>(MediaKind::image),
                                          std::optional<MediaKind>(MediaKind::audio), std::optional<MediaKind>()})
        downloads.push_back({std::to_string(downloads.size()), "upload", kind, 1, 10});
    band.set(downloads, SequenceEncode{"enc", "Countdown", 24, 0.5}, ui::TileSize::medium);
    band.show();
    app->setSearchText("no clip is called this");
    turn();
    ASSERT_TRUE(window().findChild<QWidget*>("emptyBoard")->isVisible());
    std::string missing;
    for (const std::string& name : ui::symbols::unresolved()) missing += name + " ";
    EXPECT_TRUE(ui::symbols::unresolved().empty()) << "no glyph for: " << missing;
}

}  // namespace
}  // namespace ombry::ui_test
