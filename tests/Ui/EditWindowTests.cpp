// Edits in the installed application's real window, under a window manager (openbox) on a private X server,
// with xdotool's pointer and keys: a drag held at the board's edge while the board scrolls under it, a saved
// playlist deleted from its popover, the Remote Control pane's warnings in their colour. Each was wrong only
// with a real pointer, a real popup or the application's style sheet on a managed window.
#include <QImage>

#include <boost/asio/ip/tcp.hpp>

#include <algorithm>
#include <map>

#include "OperatorWindow.hpp"

namespace ombry {
namespace {

using test::fs::path;
using test::waitFor;

struct Colour {
    std::string name;
    QRgb rgb;
};
// A colour per playlist, in board order.
const std::vector<Colour> kColours = {{"red", qRgb(255, 0, 0)},     {"lime", qRgb(0, 255, 0)},
                                      {"blue", qRgb(0, 0, 255)},    {"yellow", qRgb(255, 255, 0)},
                                      {"magenta", qRgb(255, 0, 255)}, {"cyan", qRgb(0, 255, 255)},
                                      {"white", qRgb(255, 255, 255)}, {"orange", qRgb(255, 128, 0)}};
constexpr int kPerPlaylist = 5;

std::string clipId(std::size_t n) {
    char id[64];
    std::snprintf(id, sizeof id, "7A2C4E1B-5D3F-4A6B-8C9D-%012zu", n);
    return id;
}
std::string playlistId(std::size_t n) {
    char id[64];
    std::snprintf(id, sizeof id, "5B0E9C3A-1D2F-4E6A-9B8C-%012zu", n);
    return id;
}

// One playlist per colour, each of five stills filled with it.
path boardProject(const path& dir) {
    ProjectDoc doc = ProjectDoc::make("Board");
    for (std::size_t g = 0; g < kColours.size(); ++g) {
        Group group;
        group.id = playlistId(g);
        group.name = kColours[g].name;
        for (int i = 0; i < kPerPlaylist; ++i) {
            const std::size_t n = g * kPerPlaylist + std::size_t(i);
            const path still = dir / (kColours[g].name + "-" + std::to_string(i) + ".png");
            QImage image(320, 180, QImage::Format_RGB32);
            image.fill(kColours[g].rgb);
            EXPECT_TRUE(image.save(QString::fromStdString(still.string()), "PNG"));
            MediaItem m;
            m.id = clipId(n);
            m.name = kColours[g].name + " " + std::to_string(i + 1);
            m.kind = MediaKind::image;
            m.path = still.string();
            m.order = int(n);
            m.width = 320;
            m.height = 180;
            doc.media.push_back(m);
            group.mediaIds.push_back(m.id);
        }
        doc.groups.push_back(group);
    }
    const path file = dir / "Board.ombry";
    Store::saveDoc(doc, file);
    return file;
}

// The playlist (by colour index) a colour on the screen belongs to, if any.
std::optional<std::size_t> playlistOf(QRgb px) {
    for (std::size_t g = 0; g < kColours.size(); ++g)
        if (test::near(px, qRed(kColours[g].rgb), qGreen(kColours[g].rgb), qBlue(kColours[g].rgb), 24)) return g;
    return std::nullopt;
}

class EditWindow : public test::OperatorWindow {
protected:
    QImage shot() { return test::XClient(xvfb.display()).screenshot(); }
    void save(const QImage& image, const std::string& name) {
        image.save(QString::fromStdString((path(OMBRY_BUILD_DIR) / "tests" / (name + ".png")).string()));
    }
    void moveTo(QPoint root) { xdo("mousemove --sync " + std::to_string(root.x()) + " " + std::to_string(root.y())); }
};

// A card dragged down to the board's lower edge and held still there: the board scrolls by itself, other
// playlists pass under the pointer, and the clip goes into the one under the pointer at the release, at the
// gap its insertion line shows (the first, left of the first card's middle), not to the end of the playlist
// the pointer last moved over.
TEST_F(EditWindow, ACardHeldAtTheBoardsEdgeDropsWhereThePointerIsAfterTheBoardScrolled) {
    const path project = boardProject(test::tempDir("board"));
    startWith(project);
    const QRect c = client();
    // The first red card, once the thumbnails show: its row of red along a line through the cards.
    QRect first;
    ASSERT_TRUE(waitFor([&] {
        const QImage s = shot();
        for (int y = c.top() + 60; y < c.bottom() - 60 && first.isNull(); y += 4)
            for (int x = c.left() + 250; x < c.right() - 500; ++x) {
                if (!playlistOf(s.pixel(x, y)) || *playlistOf(s.pixel(x, y)) != 0) continue;
                int right = x;
                while (right < c.right() && playlistOf(s.pixel(right + 1, y)) == std::optional<std::size_t>(0)) ++right;
                int bottom = y;
                while (bottom < c.bottom() && playlistOf(s.pixel(x + 2, bottom + 1)) == std::optional<std::size_t>(0))
                    ++bottom;
                if (right - x > 60 && bottom - y > 30) first = QRect(QPoint(x, y), QPoint(right, bottom));
                break;
            }
        return !first.isNull();
    }, 30)) << "no red card on the board";
    save(shot(), "edit-window-board");
    const int cardWidth = first.width();
    // Left of the first card's middle, 45 px above the board's foot (its lower edge zone): the status bar
    // under the board is the window's last 28 px.
    const QPoint hold(first.center().x() - cardWidth / 4, c.bottom() - 28 - 45);
    // Beside the drag's picture, which hides what lies under the pointer: the second card of a row.
    const auto underPointer = [&](const QImage& s) -> std::optional<std::size_t> {
        const auto a = playlistOf(s.pixel(hold.x() + cardWidth, hold.y()));
        const auto b = playlistOf(s.pixel(hold.x() + cardWidth, hold.y() + 30));
        return a == b ? a : std::nullopt;
    };

    const QPoint from = first.center();
    moveTo(from);
    xdo("mousedown 1");
    for (int i = 1; i <= 10; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        moveTo(from + (hold - from) * i / 10);
    }
    // The playlist the drag last moved over, then held still: at least two playlists further on the board
    // has scrolled past the one the drag knows.
    std::optional<std::size_t> before;
    ASSERT_TRUE(waitFor([&] { return (before = underPointer(shot())).has_value(); }, 10));
    std::optional<std::size_t> now;
    QImage atRelease;
    const bool scrolled = waitFor([&] {
        atRelease = shot();
        now = underPointer(atRelease);
        return now && *now >= *before + 2;
    }, 60);
    xdo("mouseup 1");
    save(atRelease, "edit-window-drag-held");
    ASSERT_TRUE(scrolled) << "the board did not scroll two playlists past " << kColours[*before].name;

    // The red clip is the first of the playlist under the pointer, and nowhere else.
    const std::string red = clipId(0);
    const path doc = project;
    std::optional<ProjectDoc> read;
    const auto holding = [&](std::size_t g) -> std::vector<std::string> {
        for (const Group& group : read->groups)
            if (group.id == playlistId(g)) return group.mediaIds;
        return {};
    };
    ASSERT_TRUE(waitFor([&] {
        read = Store::readDoc<ProjectDoc>(doc).value;
        if (!read) return false;
        const auto reds = holding(0);
        return std::find(reds.begin(), reds.end(), red) == reds.end();
    }, 10)) << "the red clip never left its playlist";
    const auto into = holding(*now);
    ASSERT_FALSE(into.empty());
    EXPECT_EQ(into.front(), red) << "not first in " << kColours[*now].name << ", the playlist under the pointer";
    for (std::size_t g = 1; g < kColours.size(); ++g)
        if (g != *now) {
            const auto other = holding(g);
            EXPECT_EQ(std::find(other.begin(), other.end(), red), other.end()) << "dropped into " << kColours[g].name;
        }
    save(shot(), "edit-window-dropped");
}

// The trash button of a saved playlist in the new-playlist popover's "From Library" tab: the question shows,
// Return answers its default "Delete", and the snapshot is gone from the saved playlists on disk.
TEST_F(EditWindow, ASavedPlaylistIsDeletedFromThePopoverAfterTheQuestion) {
    beforeStart = [&] { saveToLibrary({"Walk-in"}); };
    startWith(test::stillsProject(test::tempDir("stills"), {"red"}));
    const auto savedNames = [&] {
        std::vector<std::string> names;
        const Json doc = Json::parse(test::readFile(app->supportDir() / "savedPlaylists.json"), nullptr, false);
        if (doc.is_object() && doc["playlists"].is_array())
            for (const auto& p : doc["playlists"]) names.push_back(p.value("name", ""));
        return names;
    };
    ASSERT_EQ(savedNames(), std::vector<std::string>{"Walk-in"});

    // The popover: a window of its own without a title or frame.
    keys("ctrl+shift+n");
    std::optional<test::XClient::Window> popover;
    ASSERT_TRUE(waitFor([&] {
        for (const auto& w : test::XClient(xvfb.display()).windows(""))
            if (w.title.empty() && w.geometry.width() > 200 && w.geometry.width() < 900 && w.geometry.height() > 100 &&
                w.geometry.height() < 900)
                popover = w;
        return popover.has_value();
    }, 10)) << "Ctrl+Shift+N opened no popover";
    // "From Library", the right of its two tabs along the top.
    const QRect g = popover->geometry;
    const QPoint fromLibrary(g.left() + 16 + (g.width() - 32) * 3 / 4, g.top() + 28);
    xdo("mousemove --sync " + std::to_string(fromLibrary.x()) + " " + std::to_string(fromLibrary.y()) + " click 1");
    // The trash button: the red symbol at the right of the saved playlist's row.
    QPoint trash;
    QImage listed;
    ASSERT_TRUE(waitFor([&] {
        listed = shot();
        int n = 0;
        QPoint sum;
        for (int y = g.top(); y < g.bottom(); ++y)
            for (int x = g.left() + g.width() / 2; x < g.right(); ++x)
                if (test::near(listed.pixel(x, y), 255, 69, 58, 30)) ++n, sum += QPoint(x, y);
        if (n < 12) return false;
        trash = sum / n;
        return true;
    }, 10)) << "no saved playlist with its trash button in the popover";
    save(listed, "edit-window-saved-playlists");
    xdo("mousemove --sync " + std::to_string(trash.x()) + " " + std::to_string(trash.y()) + " click 1");

    // The question, a window of the main window's title besides it.
    unsigned long question = 0;
    ASSERT_TRUE(waitFor([&] {
        for (const auto w : test::XClient(xvfb.display()).managed("Ombry"))
            if (w != mainWindow()) question = w;
        return question != 0;
    }, 10)) << "no question after the trash button; the saved playlists: " << savedNames().size();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // drawn, for the screenshot only
    save(shot(), "edit-window-delete-question");
    EXPECT_EQ(savedNames(), std::vector<std::string>{"Walk-in"}) << "deleted before the answer";
    keys("Return");
    EXPECT_TRUE(waitFor([&] { return savedNames().empty(); }, 10)) << "the saved playlist is still there";
}

// Settings > Remote Control without a password (and without the discovery service): its warnings are drawn
// in the warning colour and the secondary text, nowhere in the green of a working, locked remote.
TEST_F(EditWindow, RemoteControlWarningsAreNotDrawnInTheOkGreen) {
    startWith(test::stillsProject(test::tempDir("stills"), {"red"}));
    keys("ctrl+comma");
    unsigned long settings = 0;
    ASSERT_TRUE(waitFor([&] {
        const auto found = test::XClient(xvfb.display()).managed("Ombry Settings");
        settings = found.empty() ? 0 : found.front();
        return settings != 0;
    }, 10)) << "Ctrl+, opened no settings window";
    // Tall enough to show the whole pane, as a user would make it.
    xdo("windowsize --sync " + std::to_string(settings) + " 900 1000");
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const QRect area = test::XClient(xvfb.display()).clientArea(xcb_window_t(settings));
    const auto green = [](QRgb px) { return qGreen(px) > 140 && qRed(px) < 120 && qBlue(px) < 150 && qGreen(px) > qBlue(px) + 40; };
    const auto orange = [](QRgb px) { return qRed(px) > 190 && qGreen(px) > 100 && qGreen(px) < 200 && qBlue(px) < 90; };
    // The Remote Control row of the sections list: its green symbol, the only green there.
    QPoint row;
    ASSERT_TRUE(waitFor([&] {
        const QImage s = shot();
        int n = 0;
        QPoint sum;
        for (int y = area.top(); y < area.bottom(); ++y)
            for (int x = area.left(); x < area.left() + 200; ++x)
                if (green(s.pixel(x, y))) ++n, sum += QPoint(x, y);
        if (n < 10) return false;
        row = sum / n;
        return true;
    }, 10)) << "no Remote Control row in the settings";
    xdo("mousemove --sync " + std::to_string(row.x() + 40) + " " + std::to_string(row.y()) + " click 1");
    // The pane, right of the list: the warning symbol drawn in orange says it shows.
    const QRect pane(area.left() + 210, area.top(), area.width() - 210, area.height());
    const auto count = [&](const QImage& s, const std::function<bool(QRgb)>& is) {
        int n = 0;
        for (int y = pane.top(); y < pane.bottom(); ++y)
            for (int x = pane.left(); x < pane.right(); ++x) n += is(s.pixel(x, y));
        return n;
    };
    QImage pane0;
    const bool warned = waitFor([&] {
        pane0 = shot();
        return count(pane0, orange) > 5;  // the warning symbol
    }, 10);
    save(pane0, "edit-window-remote-control");
    ASSERT_TRUE(warned) << "the Remote Control pane shows no warning";
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // settled
    pane0 = shot();
    save(pane0, "edit-window-remote-control");
    EXPECT_LT(count(pane0, green), 10) << "text drawn in the OK green";
    EXPECT_GT(count(pane0, orange), 200) << "the discovery warning is not drawn in orange";
}

// Another program holds the output server's port (7340): the output server moves up, but never onto the
// remote-control server's port (7341), which phones and button controllers are set up for. In a network of
// the test's own, where both ports are free whatever else runs on this machine.
TEST_F(EditWindow, ATakenOutputPortLeavesTheRemoteControlOnItsPort) {
    const auto status = test::inPrivateNetwork("EditWindow.ATakenOutputPortLeavesTheRemoteControlOnItsPort", {}, [&] {
        boost::asio::io_context io;
        boost::system::error_code ec;
        boost::asio::ip::tcp::acceptor taken(io);
        taken.open(boost::asio::ip::tcp::v4(), ec);
        if (!ec) taken.bind({boost::asio::ip::address_v4::loopback(), 7340}, ec);
        if (!ec) taken.listen(8, ec);
        EXPECT_FALSE(ec) << "7340 could not be held: " << ec.message();
        beforeStart = [&] {
            port = 7341;
            test::writeFile(app->supportDir() / "settings.json",
                            test::Json{{"remoteControlEnabled", true}, {"remoteControlPort", 7341}}.dump());
        };
        startWith(test::stillsProject(test::tempDir("stills"), {"red"}));
        // The control server answers on 7341 with the show's state...
        EXPECT_TRUE(state().contains("clips")) << "no remote control on 7341";
        EXPECT_EQ(test::shell("curl -s -m 5 http://127.0.0.1:7341/").rfind("Ombry control API", 0), 0u)
            << "the output server took the remote-control port";
        return 0;
    });
    ASSERT_TRUE(status) << "no network namespace of the test's own";
    EXPECT_EQ(*status, 0) << "the test failed in its own network";
}

}  // namespace
}  // namespace ombry
