#pragma once
// The main window's middle column: the header (title, subtitle, master transition), then the playlist
// sections of media cards or the empty board, in one vertically scrolling column. A drag from empty board
// space draws the marquee; the edge auto-scroller keeps marquees and drags moving past the edges.
#include <QMenu>
#include <QPointer>
#include <QScrollArea>

#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "Ui/Board/BoardRules.hpp"
#include "Ui/Program/ViewContext.hpp"
#include "Ui/Widgets/Popover.hpp"

class QAbstractButton;
class QAbstractButton;
class QLabel;
class QSlider;
class QVBoxLayout;
class QHBoxLayout;

namespace ombry::ui {

class DragAutoScroller;
class EmptyBoard;
class IncomingSection;
struct IncomingDownload;
class PlaylistSection;
class RefreshGate;
class ThumbnailLoader;

// The set of card frames in the board's content coordinates, by clip id.
// The cloud downloads the incoming band shows.
std::vector<IncomingDownload> incomingDownloads(const AppState& state);

class CardFrames {
public:
    board_rules::FrameMap frames;
    void keep(const std::set<std::string>& ids);
    std::set<std::string> ids(const QRectF& intersecting) const { return board_rules::idsIntersecting(frames, intersecting); }
};

class PlaylistBoardView final : public QScrollArea {
    Q_OBJECT
public:
    PlaylistBoardView(const ViewContext& context, QWidget* parent = nullptr, ThumbnailLoader* thumbnails = nullptr);
    ~PlaylistBoardView() override;

    // Reads the state afresh (the gate calls it once per event-loop turn after a change).
    void refresh();
    RefreshGate& gate() const { return *gate_; }
    DragAutoScroller& autoScroller() const { return *scroller_; }
    QWidget* content() const { return content_; }
    const std::vector<PlaylistSection*>& sections() const { return sections_; }
    PlaylistSection* section(const std::string& id) const;
    // The section shown under a point of the screen, if any.
    PlaylistSection* sectionAt(QPoint global) const;
    // Frames of every shown card in content coordinates (the marquee's table).
    CardFrames& cardFrames();
    std::optional<QRectF> marquee() const { return marquee_; }
    bool headerIsNarrow() const { return narrow_; }
    // Room kept above the sections so that what the pointer rests on stays put when something above it
    // went while the board could not scroll further up; given back when the pointer leaves the board.
    int keptRoom() const { return keptRoom_; }
    // Room below the last section for what lies over the board's foot (the issue banners), so that the last
    // cards can be scrolled clear of it.
    void setBottomInset(int px);
    // The context menu of a card, built afresh (shown at `at` unless null); the open one until it closes.
    QMenu* openCardMenu(const MediaItem& clip, const std::optional<std::string>& groupId, QPoint at);
    QMenu* cardMenu() const { return menu_; }
    // A playlist's playback tip in a popover at the anchor; the open one until it closes.
    Popover* openPlaybackTip(const std::string& groupId, QWidget* anchor);
    Popover* playbackTip() const { return tip_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool viewportEvent(QEvent* event) override;

private:
    class Overlay;
    // What stays where it is on the screen while the board changes: a card (or, with no clip, a section)
    // and its top in viewport coordinates.
    struct ScrollAnchor {
        std::string section, clip;
        int top = 0;
        bool underPointer = false;
    };
    std::optional<ScrollAnchor> scrollAnchor() const;
    // The card with the window's keyboard before a change: its clip, its section and place there, and
    // whether its ring showed.
    struct KeyboardCard {
        QPointer<QWidget> card;
        std::string clip, section;
        std::size_t index = 0;
        bool ring = false;
    };
    std::optional<KeyboardCard> keyboardCard() const;
    // The change took that card off the board: the keyboard goes to the clip's card in another section, or
    // to its neighbour where it was, never to a control elsewhere in the window.
    void keepKeyboardOnACard(const KeyboardCard& was);
    QWidget* anchorWidget(const ScrollAnchor& anchor) const;
    void keepAnchor(const ScrollAnchor& anchor);
    bool pointerOverBoard() const;
    // After the board scrolled under a drag: the insertion line moves to the section and gap now under
    // the pointer.
    void followDrag();
    void setKeptRoom(int room);
    void settleLayout();
    void refreshContent();
    void buildHeader();
    void layoutHeader();
    void marqueePress(QPointF at);
    void marqueeMove(QPointF at);
    void marqueeRelease();
    void updateMarquee();

    ViewContext context_;
    ThumbnailLoader& thumbnails_;
    RefreshGate* gate_;
    DragAutoScroller* scroller_;
    QWidget* content_;
    QVBoxLayout* column_;
    QWidget* header_;
    QWidget* titleBlock_;
    QLabel* title_;
    QLabel* subtitle_;
    QWidget* controls_;
    QHBoxLayout* headerRow_;
    QVBoxLayout* headerColumn_;
    std::vector<QAbstractButton*> transitions_;
    QSlider* duration_;
    QLabel* durationLabel_;
    IncomingSection* incoming_;
    QWidget* sectionsBox_;
    QVBoxLayout* sectionsLayout_;
    EmptyBoard* emptyBoard_;
    Overlay* overlay_;
    std::vector<PlaylistSection*> sections_;
    std::vector<std::string> visibleIds_;
    CardFrames frames_;
    bool narrow_ = false;
    int keptRoom_ = 0;
    // What the board shows: the sidebar's choice in the project open. Another choice starts at its top.
    std::set<SidebarItem> shownSelection_;
    std::optional<std::filesystem::path> shownProject_;
    QPointer<QMenu> menu_;
    QPointer<Popover> tip_;

    // The marquee, in content coordinates.
    std::optional<QPointF> pressAt_;
    std::optional<QRectF> marquee_;
    std::set<std::string> marqueeBase_;
    QPointF marqueeAnchor_, marqueePoint_;
};

}  // namespace ombry::ui
