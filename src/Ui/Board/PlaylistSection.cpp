/*
 * Builds one board section and its drag-and-drop handling, along with the empty-section outline
 * and the empty-board drop target. setSection is the entry point: it copies the section and
 * redraws the header only when its look changed. It rebuilds the playback chips only when their
 * keys changed, and reuses MediaCard widgets by clip id, relaying out the grid only when order,
 * count or tile size moved. During a drag, dragEnter and dragMove compute a gap from the cards'
 * current frames and store it with setInsertion, which the Indicator overlay draws. The drop
 * clears every sibling's line and defers the state change with a queued call, since the drop can
 * rebuild the dragged card's section.
 */
#include "Ui/Board/PlaylistSection.hpp"

#include <QDrag>
#include <QDragEnterEvent>
#include <QHBoxLayout>
#include <QMimeData>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>

#include "Ui/Board/DragAutoScroller.hpp"
#include "Ui/Board/MediaCard.hpp"
#include "Ui/Board/ThumbnailLoader.hpp"
#include "Ui/Bridge/DesktopSeams.hpp"
#include "Ui/Widgets/Theme.hpp"
#include "Ui/Widgets/FlowGridLayout.hpp"
#include "Ui/Widgets/Symbols.hpp"

namespace ombry::ui {

namespace rules = board_rules;

namespace {

// Takes Rgba's channels as fractions from 0 to 1 and narrows them to float.
QColor qcolor(const Rgba& c) { return QColor::fromRgbF(float(c.r), float(c.g), float(c.b), float(c.a)); }

// Sizes the font in pixels rather than points, so it does not follow the screen's point-to-pixel
// scale.
QFont pixelFont(int px, QFont::Weight weight) {
    QFont f;
    f.setPixelSize(px);
    f.setWeight(weight);
    return f;
}

// Takes a drag that carries text, which a card's drag sets to its clip id, or URLs, which file
// drags carry; a null mime object is refused.
bool acceptable(const QMimeData* data) { return data && (data->hasText() || data->hasUrls()); }

}  // namespace

// Keeps only local-file URLs, in the drag's order. A drop with none yields an empty list, which
// both drop handlers treat as nothing to add.
std::vector<std::string> droppedPaths(const QMimeData& data) {
    std::vector<std::string> paths;
    for (const QUrl& url : data.urls())
        if (url.isLocalFile()) paths.push_back(url.toLocalFile().toStdString());
    return paths;
}

// ---- EmptyPlaylistDrop ----

EmptyPlaylistDrop::EmptyPlaylistDrop(QWidget* parent) : QWidget(parent), label_(new QLabel(this)) {
    setObjectName(QStringLiteral("emptyPlaylistDrop"));
    auto* layout = new QVBoxLayout(this);
    // The top and bottom margins of 26 add up to the 52 that sizeHint puts around the label's
    // height.
    layout->setContentsMargins(8, 26, 8, 26);
    label_->setObjectName(QStringLiteral("emptyPlaylistHint"));
    label_->setAlignment(Qt::AlignCenter);
    label_->setFont(pixelFont(12, QFont::Normal));
    label_->setForegroundRole(QPalette::PlaceholderText);
    layout->addWidget(label_);
}

void EmptyPlaylistDrop::setHint(const QString& hint) { label_->setText(hint); }
QString EmptyPlaylistDrop::hint() const { return label_->text(); }
QSize EmptyPlaylistDrop::sizeHint() const { return {200, label_->sizeHint().height() + 52}; }

void EmptyPlaylistDrop::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPen pen(theme::hairline(), 1);
    // A dash of 5 then a gap of 4, in pen-width units.
    pen.setDashPattern({5, 4});
    p.setPen(pen);
    // Inset by half a pixel so the 1-pixel pen lies on pixel centres and the whole outline stays
    // inside the widget.
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 10, 10);
}

// ---- the drop indicator, over the section, taking no mouse ----

class PlaylistSection::Indicator final : public QWidget {
public:
    // Covers the section, since resizeEvent sets its geometry, and lets mouse events through to
    // the widgets beneath; it starts hidden until setInsertion shows it.
    explicit Indicator(PlaylistSection* section) : QWidget(section), section_(section) {
        setObjectName(QStringLiteral("dropIndicator"));
        setAttribute(Qt::WA_TransparentForMouseEvents);
        hide();
    }

protected:
    // Reads the gap from the section at each paint, so it draws whatever setInsertion last stored.
    void paintEvent(QPaintEvent*) override {
        const auto index = section_->insertionIndex();
        if (!index) return;
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QColor tint = qcolor(section_->section().tint);
        // With no cards the gap is the whole section, so it is outlined in the section's tint,
        // inset by half of the 2-pixel pen.
        if (section_->section().items.empty()) {
            p.setPen(QPen(tint, 2));
            p.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 10, 10);
            return;
        }
        // Otherwise draws a vertical line in the tint at the gap, when the rules give one for that
        // index.
        if (const auto line = section_->insertionLine(*index)) {
            p.setPen(QPen(tint, 2, Qt::SolidLine, Qt::RoundCap));
            p.drawLine(QPointF(line->x, line->top), QPointF(line->x, line->bottom));
        }
    }

private:
    PlaylistSection* section_;
};

// ---- PlaylistSection ----

PlaylistSection::PlaylistSection(AppState& state, PointerState& pointer, ThumbnailLoader& thumbnails,
                                 DragAutoScroller& scroller, QWidget* parent)
    : QWidget(parent), state_(state), pointer_(pointer), thumbnails_(thumbnails), scroller_(scroller) {
    setObjectName(QStringLiteral("playlistSection"));
    setAcceptDrops(true);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(6, 6, 6, 6);
    layout->setSpacing(10);

    header_ = new QWidget(this);
    header_->setObjectName(QStringLiteral("sectionHeader"));
    auto* h = new QHBoxLayout(header_);
    h->setContentsMargins(11, 7, 11, 7);
    h->setSpacing(8);
    symbol_ = new QLabel(header_);
    symbol_->setObjectName(QStringLiteral("sectionSymbol"));
    title_ = new QLabel(header_);
    title_->setObjectName(QStringLiteral("sectionTitle"));
    title_->setTextFormat(Qt::PlainText);
    title_->setFont(pixelFont(13, QFont::DemiBold));
    count_ = new QLabel(header_);
    count_->setObjectName(QStringLiteral("sectionCount"));
    count_->setFont(pixelFont(11, QFont::Normal));
    chips_ = new QWidget(header_);
    chips_->setObjectName(QStringLiteral("playbackChips"));
    chipsLayout_ = new QHBoxLayout(chips_);
    chipsLayout_->setContentsMargins(0, 0, 2, 0);
    chipsLayout_->setSpacing(8);
    h->addWidget(symbol_);
    h->addWidget(title_);
    h->addWidget(count_);
    h->addStretch(1);
    h->addWidget(chips_);
    // This button is the anchor handed to onPlaybackSettings.
    auto* playback = new QToolButton(header_);
    playback->setObjectName(QStringLiteral("playbackSettings"));
    playback->setToolTip(QStringLiteral("Playback settings"));
    playback->setAccessibleName(QStringLiteral("Playlist playback settings"));
    playback->setIcon(symbols::icon("ellipsis.circle", 14, palette().color(QPalette::PlaceholderText)));
    playback->setAutoRaise(true);
    playback->setFocusPolicy(Qt::TabFocus);
    // Does nothing for a section with no playlist or when no callback is set; setSection also
    // hides the button when there is no playlist.
    connect(playback, &QToolButton::clicked, this, [this] {
        if (section_.groupId && onPlaybackSettings) onPlaybackSettings(*section_.groupId, playback_);
    });
    playback_ = playback;
    h->addWidget(playback);
    layout->addWidget(header_);

    grid_ = new QWidget(this);
    grid_->setObjectName(QStringLiteral("cardGrid"));
    gridLayout_ = new FlowGridLayout(grid_, 12);
    gridLayout_->setRowSpacing(14);
    layout->addWidget(grid_);
    empty_ = new EmptyPlaylistDrop(this);
    layout->addWidget(empty_);

    // Created last, so it sits above the header, the grid and the empty hint in the section's
    // stacking order.
    indicator_ = new Indicator(this);
}

// Searches the cards linearly in board order and returns the first card with the id, or null when
// there is none.
MediaCard* PlaylistSection::card(const std::string& id) const {
    for (MediaCard* c : cards_)
        if (c->id() == id) return c;
    return nullptr;
}

void PlaylistSection::setSection(const BoardSection& section, TileSize tile) {
    // The header is redone when the title, symbol or tint changed, or while the stored section has
    // no id yet, as before the first call.
    const bool retitled = section.title != section_.title || section.symbol != section_.symbol ||
                          !(section.tint == section_.tint) || section_.id.empty();
    section_ = section;
    setProperty("sectionId", QString::fromStdString(section.id));
    if (retitled) {
        title_->setText(QString::fromStdString(section.title));
        const QColor tint = qcolor(section.tint);
        symbol_->setPixmap(symbols::pixmap(section.symbol, 14, tint));
        // Read on the header's tint, not only on the window.
        theme::colourText(count_, rules::quietTextOn(rules::headerFill(tint)));
        setAccessibleName(QString::fromStdString(section.title));
        header_->setAccessibleName(QString::fromStdString(section.title));
        // Every section has one: a screen reader tells them apart by the playlist.
        playback_->setAccessibleName(QStringLiteral("Playlist playback settings for %1").arg(QString::fromStdString(section.title)));
        update();
    }
    count_->setText(rules::itemCount(section.items.size()));
    playback_->setVisible(section.groupId.has_value());
    // A section without a playlist, or whose group is gone from the library, gets no chips.
    rebuildChips(section.groupId ? board::findGroup(state_.library, *section.groupId) : nullptr);

    // Cards by id: the ones still shown are kept, new ones made, the rest go.
    std::unordered_map<std::string, std::vector<MediaCard*>> pool;
    // Each id maps to a list, so a clip shown twice keeps two cards; each occurrence takes one
    // card from the back.
    for (MediaCard* c : cards_) pool[c->id()].push_back(c);
    std::vector<MediaCard*> next;
    next.reserve(section.items.size());
    // The grid is relaid out when the count or tile size changed, when a card is new, or when any
    // kept card sits at a new index. Example: with cards [a,b] and items [b,a], index 0 takes b,
    // which differs from cards_[0], so reordered turns true.
    bool reordered = cards_.size() != section.items.size() || tile != tile_;
    for (std::size_t i = 0; i < section.items.size(); ++i) {
        const MediaItem& item = section.items[i];
        MediaCard* c = nullptr;
        if (auto it = pool.find(item.id); it != pool.end() && !it->second.empty()) {
            c = it->second.back();
            it->second.pop_back();
        } else {
            c = new MediaCard(state_, thumbnails_, grid_);
            connect(c, &MediaCard::clicked, this, &PlaylistSection::onCardClicked);
            connect(c, &MediaCard::dragStarted, this, &PlaylistSection::onCardDrag);
            // Looks the card up by id when the menu is asked for, and hands on its current item
            // with this section's playlist.
            connect(c, &MediaCard::menuRequested, this, [this](const QString& cid, QPoint at) {
                if (MediaCard* m = card(cid.toStdString()); m && onCardMenu) onCardMenu(m->item(), section_.groupId, at);
            });
            reordered = true;
        }
        c->setItem(item);
        c->setTile(tile);
        // cards_[i] is in range here, because while reordered is false the counts match.
        if (!reordered && cards_[i] != c) reordered = true;
        next.push_back(c);
    }
    for (auto& [id, rest] : pool)
        for (MediaCard* c : rest) {
            c->hide();
            c->deleteLater();  // a card may be the source of the drag that is dropping now
        }
    cards_ = std::move(next);
    tile_ = tile;
    // Only in that case is the layout emptied and refilled in board order; takeAt hands back
    // layout items, which are deleted, while the card widgets stay children of grid_.
    if (reordered) {
        while (QLayoutItem* li = gridLayout_->takeAt(0)) delete li;
        // Every card takes the width of the current tile size.
        gridLayout_->setItemWidth(metrics(tile).cardWidth);
        for (MediaCard* c : cards_) {
            gridLayout_->addWidget(c);
            // Cards made after the grid was shown stay hidden until show() is called.
            c->show();
        }
        // Tab follows the cards in board order, however they came to be made.
        for (std::size_t i = 1; i < cards_.size(); ++i) QWidget::setTabOrder(cards_[i - 1], cards_[i]);
        gridLayout_->invalidate();
    }
    const bool empty = section.items.empty();
    grid_->setVisible(!empty);
    empty_->setVisible(empty);
    // The hint comes from the rules by section id and is set only while the section is empty.
    if (empty) empty_->setHint(rules::emptySectionHint(section.id));
}

// Chips are keyed by symbol and text. When the keys match the last ones no widget is touched,
// which keeps the header stable across repeated setSection calls.
void PlaylistSection::rebuildChips(const Group* group) {
    std::vector<rules::PlaybackChip> chips;
    if (group) chips = rules::playbackChips(*group);
    std::vector<std::string> keys;
    for (const auto& c : chips) keys.push_back(c.symbol + "|" + c.text.toStdString());
    if (keys == chipKeys_) return;
    chipKeys_ = keys;
    // Deletes both the chip widget and its layout item; takeAt alone would leave the widget
    // behind.
    while (QLayoutItem* li = chipsLayout_->takeAt(0)) {
        delete li->widget();
        delete li;
    }
    const QColor dim = palette().color(QPalette::PlaceholderText);
    for (const auto& c : chips) {
        auto* chip = new QWidget(chips_);
        chip->setObjectName(QString::fromStdString("chip." + c.symbol));
        chip->setToolTip(c.help);
        chip->setAccessibleName(c.help);
        auto* row = new QHBoxLayout(chip);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(3);
        auto* icon = new QLabel(chip);
        icon->setPixmap(symbols::pixmap(c.symbol, 12, dim));
        row->addWidget(icon);
        // A chip with empty text shows only its icon.
        if (!c.text.isEmpty()) {
            auto* text = new QLabel(c.text, chip);
            text->setObjectName(QStringLiteral("chipText"));
            text->setFont(pixelFont(10, QFont::DemiBold));
            text->setForegroundRole(QPalette::PlaceholderText);
            row->addWidget(text);
        }
        chipsLayout_->addWidget(chip);
    }
    // Hidden when there are no chips, so the empty box adds no spacing to the header.
    chips_->setVisible(!chips.empty());
}

void PlaylistSection::updateFlags(const std::set<std::string>& live, const std::set<std::string>& offline,
                                  const std::set<std::string>& selected) {
    // Sets each card's three marks from whether its id is in each of the three sets.
    for (MediaCard* c : cards_) c->setFlags(live.count(c->id()) > 0, offline.count(c->id()) > 0, selected.count(c->id()) > 0);
}

void PlaylistSection::onCardClicked(const QString& qid) {
    const std::string id = qid.toStdString();
    // The click signal carries only the id, so the modifiers come from the shared pointer state.
    // Ctrl is tested before Shift, so Ctrl+Shift toggles.
    const Qt::KeyboardModifiers mods = pointer_.modifiers();
    if (mods & Qt::ControlModifier) {
        state_.toggleClipSelection(id);
        return;
    }
    if (mods & Qt::ShiftModifier) {
        state_.extendClipSelection(id);
        return;
    }
    // A plain click drops any selection and triggers the clip; an id no longer in the library only
    // clears the selection.
    state_.clearClipSelection();
    if (const MediaItem* m = state_.library.item(id)) {
        // Copied out of the library first, so trigger is given no reference into the storage it
        // may change.
        const MediaItem item = *m;
        state_.trigger(item, false);
    }
}

QMimeData* PlaylistSection::dragData(const std::string& id) {
    // The drag carries only the clip id, as plain text; the QDrag it is set on takes ownership of
    // it.
    auto* data = new QMimeData;
    data->setText(QString::fromStdString(id));
    return data;
}

void PlaylistSection::onCardDrag(const QString& qid) {
    MediaCard* source = card(qid.toStdString());
    if (!source) return;
    const MediaItem item = source->item();
    // The number of clips the drag moves, taken from contextTargets for this clip, is drawn onto
    // the preview.
    const int count = int(state_.contextTargets(item.id).size());
    auto* drag = new QDrag(source);
    drag->setMimeData(dragData(item.id));
    drag->setPixmap(mediaDragPreview(item, tile_, count, thumbnails_.image(item.id, item.thumbAt, source->thumbnailShape(), nullptr)));
    // The pointer holds the thumbnail's centre: with a card width of 160 and a thumbnail height of
    // 90, the hotspot is (80, 45).
    drag->setHotSpot(QPoint(metrics(tile_).cardWidth / 2, metrics(tile_).thumbnailHeight / 2));
    // Starts auto-scroll before exec, which blocks until the drag ends; Copy is the default
    // action.
    scroller_.begin();
    drag->exec(Qt::CopyAction | Qt::MoveAction, Qt::CopyAction);
    // The drop may have rebuilt this section: nothing of it is touched here.
}

board_rules::FrameMap PlaylistSection::cardFrames() const {
    rules::FrameMap frames;
    frames.reserve(cards_.size());
    for (MediaCard* c : cards_)
        frames[c->id()] = QRectF(QRect(c->mapTo(this, QPoint(0, 0)), c->size()));
    return frames;
}

static std::vector<std::string> idsOfItems(const BoardSection& s) {
    std::vector<std::string> ids;
    ids.reserve(s.items.size());
    for (const auto& m : s.items) ids.push_back(m.id);
    return ids;
}

// Frames are taken fresh on every call, so the gap follows the cards' present layout.
int PlaylistSection::dropIndex(QPointF at) const { return rules::dropIndex(idsOfItems(section_), cardFrames(), at); }

std::optional<board_rules::InsertionLine> PlaylistSection::insertionLine(int index) const {
    return rules::insertionLine(idsOfItems(section_), cardFrames(), index);
}

// nullopt hides the indicator. raise keeps it above the section's other children, and update
// repaints it at the new gap.
void PlaylistSection::setInsertion(std::optional<int> index) {
    insertionIndex_ = index;
    indicator_->setVisible(index.has_value());
    indicator_->raise();
    indicator_->update();
}

void PlaylistSection::resizeEvent(QResizeEvent* event) {
    // Keeps the indicator the size of the whole section.
    indicator_->setGeometry(rect());
    QWidget::resizeEvent(event);
}

void PlaylistSection::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(rules::headerFill(qcolor(section_.tint)));
    // The section paints the header's tinted rounded rectangle behind the header widget, at the
    // header's geometry.
    p.drawRoundedRect(QRectF(header_->geometry()), 8, 8);
}

void PlaylistSection::dragEnterEvent(QDragEnterEvent* event) {
    if (!acceptable(event->mimeData())) {
        event->ignore();
        return;
    }
    // A new drag over the section clears the flag left by an earlier drop, so the gap is tracked
    // again.
    dropCompleted_ = false;
    setInsertion(dropIndex(event->position()));
    // Restarts auto-scroll on enter and on each move, so a drag that comes in from outside the
    // board also scrolls it.
    scroller_.begin();
    // Copy is always proposed, for clips and files alike; the queued state call at the drop does
    // any moving.
    event->setDropAction(Qt::CopyAction);
    event->accept();
}

void PlaylistSection::dragMoveEvent(QDragMoveEvent* event) {
    if (!acceptable(event->mimeData())) {
        event->ignore();
        return;
    }
    scroller_.begin();
    // After a drop the gap stays as it was; otherwise the indicator is repainted only when the gap
    // changes.
    if (!dropCompleted_) {
        const int index = dropIndex(event->position());
        if (insertionIndex_ != index) setInsertion(index);
    }
    event->setDropAction(Qt::CopyAction);
    event->accept();
}

void PlaylistSection::clearInsertions() {
    // With no parent, only this section's line is cleared; otherwise every direct PlaylistSection
    // child of the parent is cleared, this one included.
    if (!parentWidget()) return setInsertion(std::nullopt);
    for (auto* s : parentWidget()->findChildren<PlaylistSection*>(Qt::FindDirectChildrenOnly)) s->setInsertion(std::nullopt);
}

void PlaylistSection::dragLeaveEvent(QDragLeaveEvent* event) {
    // The line may be in another section that the board scrolled under the pointer.
    clearInsertions();
    event->accept();
}

void PlaylistSection::dropEvent(QDropEvent* event) {
    // The drop's point on the screen, mapped through today's layout: the section under it, which is not
    // this one when the board scrolled since the pointer last moved.
    const QPointF global = mapToGlobal(event->position());
    PlaylistSection* into = sectionAt ? sectionAt(global.toPoint()) : this;
    const int index = into ? into->dropIndexAt(global) : 0;
    clearInsertions();
    dropCompleted_ = true;
    scroller_.stop();
    // Alt held at the drop asks the state to copy the clips instead of moving them.
    const bool copy = (pointer_.modifiers() & Qt::AltModifier) != 0;
    const QMimeData* data = event->mimeData();
    if (!into || !acceptable(data)) {
        event->ignore();
        return;
    }
    event->setDropAction(Qt::CopyAction);
    event->accept();
    // The target section is copied by value, because the queued call runs after the drop may have
    // rebuilt this section's contents.
    const BoardSection target = into->section_;
    const std::string text = data->hasText() ? data->text().toStdString() : std::string();
    const std::vector<std::string> paths = droppedPaths(*data);
    // After the drag has ended: the drop rebuilds the board, and the dragged card with it.
    QMetaObject::invokeMethod(
        this, [this, target, text, paths, index, copy] {
            // Text that names a library item is a clip drag: every clip in that clip's context
            // targets goes to the target at the gap. Any other text falls through to the file
            // paths, and with none of those the drop does nothing.
            if (!text.empty() && state_.library.item(text)) {
                state_.handleClipDrop(state_.contextTargets(text), target, index, copy);
                return;
            }
            if (!paths.empty()) state_.dropFiles(paths, target, index);
        },
        Qt::QueuedConnection);
}

// ---- EmptyBoard ----

EmptyBoard::EmptyBoard(AppState& state, QWidget* parent) : QWidget(parent), state_(state) {
    setObjectName(QStringLiteral("emptyBoard"));
    setAcceptDrops(true);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 60, 0, 60);
    layout->setSpacing(8);
    auto* symbol = new QLabel(this);
    symbol->setPixmap(symbols::pixmap("square.stack.3d.up.slash", 34, palette().color(QPalette::PlaceholderText)));
    symbol->setAlignment(Qt::AlignCenter);
    title_ = new QLabel(this);
    title_->setObjectName(QStringLiteral("emptyBoardTitle"));
    title_->setAlignment(Qt::AlignCenter);
    title_->setFont(pixelFont(13, QFont::DemiBold));
    auto* hint = new QLabel(QStringLiteral("Click Add Media, or drag video, image, and audio files here. Drop a PDF to "
                                           "import it as slides, or a run of numbered images to import them as one "
                                           "clip."),
                            this);
    hint->setObjectName(QStringLiteral("emptyBoardHint"));
    hint->setWordWrap(true);
    hint->setAlignment(Qt::AlignCenter);
    hint->setFont(pixelFont(12, QFont::Normal));
    hint->setForegroundRole(QPalette::PlaceholderText);
    layout->addWidget(symbol);
    layout->addWidget(title_);
    layout->addWidget(hint);
    // Starts with the title for a library that has no media.
    setHasMedia(false);
}

void EmptyBoard::setHasMedia(bool hasMedia) { title_->setText(board_rules::emptyBoardTitle(hasMedia)); }
QString EmptyBoard::title() const { return title_->text(); }

// Ignores other event types, a drag leave among them.
void EmptyBoard::takeDrag(QEvent* event) {
    switch (event->type()) {
        case QEvent::DragEnter: dragEnterEvent(static_cast<QDragEnterEvent*>(event)); break;
        case QEvent::DragMove: dragMoveEvent(static_cast<QDragMoveEvent*>(event)); break;
        case QEvent::Drop: dropEvent(static_cast<QDropEvent*>(event)); break;
        default: event->ignore(); break;
    }
}

void EmptyBoard::dragEnterEvent(QDragEnterEvent* event) {
    // Takes only file drags; a card's clip-id text alone is refused.
    if (event->mimeData()->hasUrls()) event->acceptProposedAction();
    else event->ignore();
}

void EmptyBoard::dragMoveEvent(QDragMoveEvent* event) {
    if (event->mimeData()->hasUrls()) event->acceptProposedAction();
}

void EmptyBoard::dropEvent(QDropEvent* event) {
    const std::vector<std::string> paths = droppedPaths(*event->mimeData());
    // Accepted even when there are no local files; addMedia is queued only for a non-empty list
    // and runs after the drop event has returned.
    event->acceptProposedAction();
    if (paths.empty()) return;
    QMetaObject::invokeMethod(
        this, [this, paths] { state_.addMedia(paths, std::nullopt, true, true); }, Qt::QueuedConnection);
}

}  // namespace ombry::ui
