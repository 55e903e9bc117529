#include "Ui/Board/PlaylistBoardView.hpp"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QSlider>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <array>
#include <iterator>
#include <cmath>

#include "Ui/Board/CardMenuModel.hpp"
#include "Ui/Board/DragAutoScroller.hpp"
#include "Ui/Board/IncomingSection.hpp"
#include "Ui/Board/MediaCard.hpp"
#include "Ui/Board/PlaylistPlaybackTip.hpp"
#include "Ui/Board/PlaylistSection.hpp"
#include "Ui/Board/ThumbnailLoader.hpp"
#include "Ui/Bridge/DesktopSeams.hpp"
#include "Ui/Bridge/Preferences.hpp"
#include "Ui/Bridge/RefreshGate.hpp"
#include "Ui/Bridge/WindowRegistry.hpp"
#include "Ui/Widgets/Accessibility.hpp"
#include "Ui/Widgets/FocusRing.hpp"
#include "Ui/Widgets/GroupKeys.hpp"
#include "Ui/Widgets/LayOutNow.hpp"
#include "Ui/Widgets/Popover.hpp"

namespace ombry::ui {

namespace rules = board_rules;

namespace {
constexpr int bottomMargin = 38;
constexpr std::array<AppTransition, 4> transitionCases{AppTransition::cut, AppTransition::fade, AppTransition::slide,
                                                       AppTransition::zoom};
QString transitionLabel(AppTransition t) {
    switch (t) {
        case AppTransition::cut: return QStringLiteral("Cut");
        case AppTransition::slide: return QStringLiteral("Slide");
        case AppTransition::zoom: return QStringLiteral("Zoom");
        case AppTransition::fade: break;
    }
    return QStringLiteral("Fade");
}
QFont pixelFont(int px, QFont::Weight weight) {
    QFont f;
    f.setPixelSize(px);
    f.setWeight(weight);
    return f;
}
}  // namespace

// The cloud inbox's rows still to process, in the order the inbox listed them.
std::vector<IncomingDownload> incomingDownloads(const AppState& state) {
    std::vector<IncomingDownload> rows;
    rows.reserve(state.cloudDownloads().size());
    for (const CloudDownload& d : state.cloudDownloads()) rows.push_back({d.id, d.name, d.kind, d.received, d.total});
    return rows;
}

void CardFrames::keep(const std::set<std::string>& ids) {
    for (auto it = frames.begin(); it != frames.end();)
        it = ids.count(it->first) ? std::next(it) : frames.erase(it);
}

// Draws the marquee over the content; takes no mouse.
class PlaylistBoardView::Overlay final : public QWidget {
public:
    explicit Overlay(PlaylistBoardView* board, QWidget* parent) : QWidget(parent), board_(board) {
        setObjectName(QStringLiteral("marqueeOverlay"));
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        const auto r = board_->marquee();
        if (!r) return;
        QPainter p(this);
        QColor accent = palette().color(QPalette::Highlight);
        QColor fill = accent;
        fill.setAlphaF(0.12f);
        accent.setAlphaF(0.7f);
        p.fillRect(*r, fill);
        p.setPen(QPen(accent, 1));
        p.drawRect(r->adjusted(0.5, 0.5, -0.5, -0.5));
    }

private:
    PlaylistBoardView* board_;
};

PlaylistBoardView::PlaylistBoardView(const ViewContext& context, QWidget* parent, ThumbnailLoader* thumbnails)
    : QScrollArea(parent), context_(context), thumbnails_(thumbnails ? *thumbnails : ThumbnailLoader::shared()) {
    installMediaCardAccessibility();
    setObjectName(QStringLiteral("board"));
    setAccessibleName(QStringLiteral("Playlist board"));
    setFrameShape(QFrame::NoFrame);
    setWidgetResizable(true);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    verticalScrollBar()->setAccessibleName(QStringLiteral("Scroll the board"));
    setMinimumWidth(476);
    setFocusPolicy(Qt::NoFocus);

    scroller_ = new DragAutoScroller(context.pointer, this);
    scroller_->probe = this;
    scroller_->onScroll = [this](double) { followDrag(); };

    content_ = new QWidget;
    content_->setObjectName(QStringLiteral("boardContent"));
    // Opaque, so a scroll moves the painted board and repaints only the strip it uncovers.
    content_->setAutoFillBackground(true);
    content_->installEventFilter(this);
    content_->setAcceptDrops(true);  // around the empty board, see eventFilter
    column_ = new QVBoxLayout(content_);
    column_->setContentsMargins(18, 12, 18, bottomMargin);
    column_->setSpacing(22);
    buildHeader();
    column_->addWidget(header_);
    incoming_ = new IncomingSection(content_);
    column_->addWidget(incoming_);
    sectionsBox_ = new QWidget(content_);
    sectionsBox_->setObjectName(QStringLiteral("boardSections"));
    sectionsLayout_ = new QVBoxLayout(sectionsBox_);
    sectionsLayout_->setContentsMargins(0, 0, 0, 0);
    sectionsLayout_->setSpacing(22);
    column_->addWidget(sectionsBox_);
    emptyBoard_ = new EmptyBoard(context.state, content_);
    column_->addWidget(emptyBoard_);
    column_->addStretch(1);
    overlay_ = new Overlay(this, content_);
    setWidget(content_);

    gate_ = new RefreshGate(this, [this] { refresh(); });
    gate_->watch(context.stateSignals, {Aspect::program, Aspect::groups, Aspect::media, Aspect::offlineIds,
                                        Aspect::sidebarSelection, Aspect::clipSelection, Aspect::search,
                                        Aspect::project, Aspect::sequenceEncode, Aspect::cloudDownloads});
    connect(&context.preferences, &Preferences::changed, this, [this](const QString& key) {
        if (key == QLatin1String(Preferences::tileSizeKey)) gate_->poke();
    });
    refresh();
}

PlaylistBoardView::~PlaylistBoardView() { scroller_->stop(); }

void PlaylistBoardView::buildHeader() {
    header_ = new QWidget(content_);
    header_->setObjectName(QStringLiteral("boardHeader"));
    headerColumn_ = new QVBoxLayout(header_);
    headerColumn_->setContentsMargins(0, 0, 0, 0);
    headerColumn_->setSpacing(10);
    auto* row = new QWidget(header_);
    headerRow_ = new QHBoxLayout(row);
    headerRow_->setContentsMargins(0, 0, 0, 0);
    headerRow_->setSpacing(14);

    titleBlock_ = new QWidget(row);
    auto* tb = new QVBoxLayout(titleBlock_);
    tb->setContentsMargins(0, 0, 0, 0);
    tb->setSpacing(2);
    title_ = new QLabel(titleBlock_);
    title_->setObjectName(QStringLiteral("boardTitle"));
    title_->setFont(pixelFont(20, QFont::Bold));
    title_->setTextFormat(Qt::PlainText);
    subtitle_ = new QLabel(titleBlock_);
    subtitle_->setObjectName(QStringLiteral("boardSubtitle"));
    subtitle_->setFont(pixelFont(12, QFont::Normal));
    subtitle_->setForegroundRole(QPalette::PlaceholderText);
    tb->addWidget(title_);
    tb->addWidget(subtitle_);

    controls_ = new QWidget(row);
    controls_->setObjectName(QStringLiteral("transitionControls"));
    auto* cl = new QHBoxLayout(controls_);
    cl->setContentsMargins(0, 0, 0, 0);
    cl->setSpacing(14);
    auto* picker = new QWidget(controls_);
    picker->setObjectName(QStringLiteral("masterTransition"));
    picker->setAccessibleName(QStringLiteral("Master Transition"));
    picker->setToolTip(QStringLiteral("Master transition"));
    auto* pl = new QHBoxLayout(picker);
    pl->setContentsMargins(0, 0, 0, 0);
    pl->setSpacing(0);
    // The armed transition filled with the accent colour, as the settings window's segments.
    picker->setStyleSheet(QStringLiteral(
        "QToolButton { background: rgba(255,255,255,0.07); border: 1px solid rgba(255,255,255,0.10); padding: 3px 10px;"
        " color: #ebebf0; }"
        "QToolButton:checked { background: rgb(10,132,255); color: white; border-color: rgb(10,132,255); }"));
    // One is chosen, kept by hand: a button group leaves only the chosen button a Tab stop and moves
    // between them by arrows, which are the show's keys here.
    for (std::size_t i = 0; i < transitionCases.size(); ++i) {
        auto* b = new QToolButton(picker);
        b->setText(transitionLabel(transitionCases[i]));
        b->setObjectName(QStringLiteral("transition") + transitionLabel(transitionCases[i]));
        b->setAccessibleName(QStringLiteral("Master Transition ") + transitionLabel(transitionCases[i]));
        b->setToolTip(QStringLiteral("Master transition"));
        b->setCheckable(true);
        exposeAsChoice(b);
        b->setFocusPolicy(Qt::TabFocus);
        b->setAutoRaise(false);
        transitions_.push_back(b);
        pl->addWidget(b);
        connect(b, &QToolButton::clicked, this, [this, i] {
            context_.state.masterTransition = transitionCases[i];
            for (std::size_t j = 0; j < transitions_.size(); ++j) transitions_[j]->setChecked(j == i);
        });
    }
    duration_ = new QSlider(Qt::Horizontal, controls_);
    duration_->setObjectName(QStringLiteral("transitionDuration"));
    duration_->setAccessibleName(QStringLiteral("Transition duration"));
    duration_->setToolTip(QStringLiteral("Transition duration"));
    duration_->setRange(0, 200);
    duration_->setFixedWidth(110);
    duration_->setFocusPolicy(Qt::TabFocus);
    // Read in seconds, as its label shows it.
    speakValue(duration_, {[] { return 0.01; }, [](double s) { return rules::durationLabel(s); }});
    durationLabel_ = new QLabel(controls_);
    durationLabel_->setObjectName(QStringLiteral("transitionDurationLabel"));
    durationLabel_->setFont(pixelFont(12, QFont::Normal));
    durationLabel_->setForegroundRole(QPalette::PlaceholderText);
    connect(duration_, &QSlider::valueChanged, this, [this](int v) {
        context_.state.transitionDuration = v / 100.0;
        durationLabel_->setText(rules::durationLabel(v / 100.0));
    });
    cl->addWidget(picker);
    cl->addWidget(duration_);
    cl->addWidget(durationLabel_);

    headerRow_->addWidget(titleBlock_);
    headerRow_->addStretch(1);
    headerRow_->addWidget(controls_);
    headerColumn_->addWidget(row);
}

void PlaylistBoardView::layoutHeader() {
    // The room the content column gives the header (its side insets are 18 each).
    const int available = viewport()->width() - 36;
    const int need = titleBlock_->sizeHint().width() + 16 + 2 * 14 + controls_->sizeHint().width();
    const bool narrow = available < need;
    if (narrow == narrow_) return;
    narrow_ = narrow;
    if (narrow) {
        headerRow_->removeWidget(controls_);
        headerColumn_->addWidget(controls_, 0, Qt::AlignLeft);
    } else {
        headerColumn_->removeWidget(controls_);
        headerRow_->addWidget(controls_);
    }
}

void PlaylistBoardView::resizeEvent(QResizeEvent* event) {
    QScrollArea::resizeEvent(event);
    layoutHeader();
    overlay_->setGeometry(content_->rect());
}

bool PlaylistBoardView::viewportEvent(QEvent* event) {
    if (event->type() == QEvent::Resize) {
        // A wider or narrower board (its scroll bar coming or going, the window or the columns resized)
        // reflows the cards: the anchor stays where it was. A board at its top stays at its top, wherever the
        // pointer rests (a window placed and sized at the start under a resting pointer).
        const bool atTop = verticalScrollBar()->value() == 0 && keptRoom_ == 0;
        const std::optional<ScrollAnchor> anchor = atTop ? std::nullopt : scrollAnchor();
        layoutHeader();
        const bool handled = QScrollArea::viewportEvent(event);
        if (anchor) keepAnchor(*anchor);
        return handled;
    }
    // The pointer left the board (not for a menu or tip over it): the kept room goes, keeping the first
    // card in view where it is.
    if (event->type() == QEvent::Leave && keptRoom_ > 0 && !pointerOverBoard()) {
        const std::optional<ScrollAnchor> anchor = scrollAnchor();
        setKeptRoom(0);
        if (anchor) keepAnchor(*anchor);
    }
    return QScrollArea::viewportEvent(event);
}

PlaylistSection* PlaylistBoardView::section(const std::string& id) const {
    for (PlaylistSection* s : sections_)
        if (s->section().id == id) return s;
    return nullptr;
}

PlaylistSection* PlaylistBoardView::sectionAt(QPoint global) const {
    if (!viewport()->rect().contains(viewport()->mapFromGlobal(global))) return nullptr;
    for (PlaylistSection* s : sections_)
        if (s->isVisible() && s->rect().contains(s->mapFromGlobal(global))) return s;
    return nullptr;
}

void PlaylistBoardView::followDrag() {
    const QPoint global = context_.pointer.globalPosition();
    PlaylistSection* under = sectionAt(global);
    for (PlaylistSection* s : sections_)
        s->setInsertion(s == under ? std::optional<int>(s->dropIndexAt(QPointF(global))) : std::nullopt);
}

bool PlaylistBoardView::pointerOverBoard() const {
    if (!isVisible()) return false;
    return viewport()->rect().contains(viewport()->mapFromGlobal(context_.pointer.globalPosition()));
}

std::optional<PlaylistBoardView::ScrollAnchor> PlaylistBoardView::scrollAnchor() const {
    if (!isVisible() || !sectionsBox_->isVisible()) return std::nullopt;
    const QPoint at = viewport()->mapFromGlobal(context_.pointer.globalPosition());
    const bool over = pointerOverBoard();
    std::optional<ScrollAnchor> first;
    for (PlaylistSection* s : sections_) {
        if (!s->isVisible()) continue;
        const QRect sr(s->mapTo(viewport(), QPoint()), s->size());
        if (over && sr.contains(at)) {
            for (MediaCard* c : s->cards()) {
                const QRect cr(c->mapTo(viewport(), QPoint()), c->size());
                if (c->isVisible() && cr.contains(at)) return ScrollAnchor{s->section().id, c->id(), cr.top(), true};
            }
            return ScrollAnchor{s->section().id, {}, sr.top(), true};
        }
        if (first || sr.bottom() < 0) continue;
        // The first card at least partly in view, else the section itself.
        first = ScrollAnchor{s->section().id, {}, sr.top(), false};
        for (MediaCard* c : s->cards()) {
            const QRect cr(c->mapTo(viewport(), QPoint()), c->size());
            if (c->isVisible() && cr.bottom() >= 0) {
                first = ScrollAnchor{s->section().id, c->id(), cr.top(), false};
                break;
            }
        }
    }
    if (first) first->underPointer = over;
    return first;
}

QWidget* PlaylistBoardView::anchorWidget(const ScrollAnchor& anchor) const {
    PlaylistSection* s = section(anchor.section);
    if (!s || !s->isVisible()) return nullptr;
    if (anchor.clip.empty()) return s;
    MediaCard* c = s->card(anchor.clip);
    return c && c->isVisible() ? c : nullptr;
}

// Lays the content out now, as the next turn of the event loop would, so that positions can be read.
void PlaylistBoardView::settleLayout() { settleScrollArea(this); }

void PlaylistBoardView::setBottomInset(int px) {
    const QMargins m = column_->contentsMargins();
    const int bottom = std::max(bottomMargin, px + 12);
    if (m.bottom() != bottom) column_->setContentsMargins(m.left(), m.top(), m.right(), bottom);
}

void PlaylistBoardView::setKeptRoom(int room) {
    room = std::max(0, room);
    if (room == keptRoom_) return;
    keptRoom_ = room;
    sectionsLayout_->setContentsMargins(0, room, 0, 0);
}

// Scrolls so that the anchor is back where it was; where the board cannot scroll up far enough and the
// pointer rests on it, room is kept above the sections instead.
void PlaylistBoardView::keepAnchor(const ScrollAnchor& anchor) {
    QScrollBar* bar = verticalScrollBar();
    // A change can take more than one pass to settle (a relayout that a relayout causes): a few at most.
    for (int pass = 0; pass < 4; ++pass) {
        settleLayout();
        QWidget* w = anchorWidget(anchor);
        if (!w) return;
        const int d = w->mapTo(viewport(), QPoint()).y() - anchor.top;
        if (d == 0) return;
        if (d > 0 && keptRoom_ > 0) {
            setKeptRoom(keptRoom_ - std::min(keptRoom_, d));
            continue;
        }
        const int want = bar->value() + d;
        if (want < 0 && anchor.underPointer) {
            setKeptRoom(keptRoom_ - want);
            bar->setValue(0);
            continue;
        }
        if (std::max(0, std::min(want, bar->maximum())) == bar->value()) return;  // as near as it can be
        bar->setValue(want);
    }
}

void PlaylistBoardView::refresh() {
    AppState& state = context_.state;
    // The anchor holds the board still while what it shows changes under the operator; a playlist the
    // operator chooses (or another project) is a new page, read from its header and first card.
    const bool sameView = state.selection() == shownSelection_ && state.projects().currentProjectURL() == shownProject_;
    shownSelection_ = state.selection();
    shownProject_ = state.projects().currentProjectURL();
    const std::optional<ScrollAnchor> anchor = sameView ? scrollAnchor() : std::nullopt;
    // Room kept for a pointer that has left the board is given back with this change.
    if (keptRoom_ > 0 && (!sameView || !pointerOverBoard())) setKeptRoom(0);
    const std::optional<KeyboardCard> keyboard = keyboardCard();
    refreshContent();
    if (anchor) keepAnchor(*anchor);
    else if (!sameView) {
        settleLayout();
        verticalScrollBar()->setValue(0);
    }
    if (keyboard) keepKeyboardOnACard(*keyboard);
}

std::optional<PlaylistBoardView::KeyboardCard> PlaylistBoardView::keyboardCard() const {
    // The window's keyboard, also while another window (Properties) is the active one.
    QWidget* focused = window()->focusWidget();
    if (!focused || !content_->isAncestorOf(focused)) return std::nullopt;
    for (PlaylistSection* s : sections_) {
        const auto& cards = s->cards();
        for (std::size_t i = 0; i < cards.size(); ++i)
            if (cards[i] == focused)
                return KeyboardCard{cards[i], cards[i]->id(), s->section().id, i, ringShows(focused)};
    }
    return std::nullopt;
}

void PlaylistBoardView::keepKeyboardOnACard(const KeyboardCard& was) {
    if (was.card && was.card->isVisible() && window()->focusWidget() == was.card) return;
    const auto shown = [](MediaCard* c) { return c && c->isVisible(); };
    MediaCard* to = nullptr;
    // The clip moved (added to a playlist shown, or still in another section): its card there. Taken out of
    // its playlist (to the unsorted clips at the board's foot) while that playlist still shows cards, it
    // leaves the keyboard where the operator works: on the card that took its place.
    const PlaylistSection* left = section(was.section);
    const bool working = left && left->isVisible() && !left->cards().empty() && was.section != board::unsortedId;
    for (PlaylistSection* s : sections_)
        if (!to && s->isVisible() && s->section().id != was.section && shown(s->card(was.clip)) &&
            !(working && s->section().id == board::unsortedId))
            to = s->card(was.clip);
    // Else the card that took its place, or the one before it.
    if (PlaylistSection* s = section(was.section); !to && s && s->isVisible() && !s->cards().empty())
        to = s->cards()[std::min(was.index, s->cards().size() - 1)];
    // Else the board's first card.
    for (PlaylistSection* s : sections_)
        if (!to && s->isVisible() && !s->cards().empty()) to = s->cards().front();
    if (!shown(to)) return;
    // The ring goes with the keyboard only where it showed before the change, and the board scrolls to it:
    // a new card (of the clip's new section) is laid out first.
    settleLayout();
    to->setFocus(was.ring ? Qt::OtherFocusReason : Qt::NoFocusReason);
    if (was.ring) scrollIntoView(to);
}

void PlaylistBoardView::refreshContent() {
    AppState& state = context_.state;
    const std::vector<BoardSection> sections = state.boardSections();
    const bool selected = !state.selectedPlaylistIds().empty();
    title_->setText(QString::fromStdString(state.boardTitle()));
    subtitle_->setText(QString::fromStdString(state.boardSubtitle()));
    for (std::size_t i = 0; i < transitionCases.size(); ++i)
        transitions_[i]->setChecked(transitionCases[i] == state.masterTransition);
    if (!duration_->isSliderDown()) {
        const double d = std::isfinite(state.transitionDuration) ? state.transitionDuration : 0;
        const QSignalBlocker block(duration_);
        duration_->setValue(int(std::lround(std::clamp(d, 0.0, 2.0) * 100)));
        durationLabel_->setText(rules::durationLabel(d));
    }

    const bool empty = rules::showsEmptyBoard(sections, selected);
    emptyBoard_->setVisible(empty);
    sectionsBox_->setVisible(!empty);
    if (empty) emptyBoard_->setHasMedia(!state.library.media().empty());
    const TileSize tile = context_.preferences.tileSize();
    incoming_->set(incomingDownloads(state), state.sequenceEncode(), tile);

    std::map<std::string, PlaylistSection*> pool;
    for (PlaylistSection* s : sections_) pool[s->section().id] = s;
    std::vector<PlaylistSection*> next;
    if (!empty) {
        next.reserve(sections.size());
        for (const BoardSection& bs : sections) {
            PlaylistSection* s = nullptr;
            if (auto it = pool.find(bs.id); it != pool.end()) {
                s = it->second;
                pool.erase(it);
            } else {
                s = new PlaylistSection(state, context_.pointer, thumbnails_, *scroller_, sectionsBox_);
                s->onCardMenu = [this](const MediaItem& clip, const std::optional<std::string>& gid, QPoint at) {
                    openCardMenu(clip, gid, at);
                };
                s->onPlaybackSettings = [this](const std::string& gid, QWidget* anchor) { openPlaybackTip(gid, anchor); };
                s->sectionAt = [this](QPoint global) { return sectionAt(global); };
            }
            s->setSection(bs, tile);
            next.push_back(s);
        }
    }
    for (auto& [id, s] : pool) {
        s->hide();
        s->deleteLater();
    }
    if (next != sections_) {
        while (QLayoutItem* li = sectionsLayout_->takeAt(0)) delete li;
        for (PlaylistSection* s : next) {
            sectionsLayout_->addWidget(s);
            s->show();
        }
    }
    sections_ = std::move(next);

    std::set<std::string> live;
    const auto& layers = state.program.state().layers;
    for (LayerId l : {LayerId::background, LayerId::media, LayerId::overlay, LayerId::audio})
        if (const auto& a = layers[l].active) live.insert(a->mediaId);
    for (PlaylistSection* s : sections_) s->updateFlags(live, state.library.offlineIds(), state.selectedIds());

    std::vector<std::string> ids = board::visibleIds(sections);
    if (ids != visibleIds_) {
        frames_.keep(std::set<std::string>(ids.begin(), ids.end()));
        visibleIds_ = std::move(ids);
    }
    overlay_->raise();
}

QMenu* PlaylistBoardView::openCardMenu(const MediaItem& clip, const std::optional<std::string>& groupId, QPoint at) {
    if (menu_) menu_->close();
    CardMenuActions actions;
    WindowRegistry* windows = &context_.windows;
    actions.openProperties = [windows] { windows->open(QStringLiteral("properties")); };
    FileReveal* reveal = context_.reveal;
    actions.reveal = [reveal](const std::string& path) {
        if (reveal) reveal->reveal({std::filesystem::path(path)});
    };
    // Parented to the board, which outlives the refresh that a chosen entry causes.
    auto* menu = new QMenu(this);
    menu->setObjectName(QStringLiteral("cardMenu"));
    menu->setAttribute(Qt::WA_DeleteOnClose);
    renderCardMenu(*menu, ui::cardMenu(context_.state, clip, groupId, actions));
    menu_ = menu;
    if (!at.isNull()) menu->popup(at);
    return menu;
}

Popover* PlaylistBoardView::openPlaybackTip(const std::string& groupId, QWidget* anchor) {
    if (tip_) tip_->close();
    auto* popover = new Popover(this);
    popover->setObjectName(QStringLiteral("playbackPopover"));
    popover->setAccessibleName(PlaylistPlaybackTipView::title());
    popover->setAttribute(Qt::WA_DeleteOnClose);
    auto* layout = new QVBoxLayout(popover);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new PlaylistPlaybackTipView(context_.state, context_.stateSignals, groupId, popover));
    tip_ = popover;
    const QRect at = anchor ? QRect(anchor->mapToGlobal(QPoint(0, 0)), anchor->size()) : QRect(mapToGlobal(QPoint()), QSize());
    popover->showAt(at);
    return popover;
}

CardFrames& PlaylistBoardView::cardFrames() {
    for (PlaylistSection* s : sections_)
        for (MediaCard* c : s->cards())
            frames_.frames[c->id()] = QRectF(QRect(c->mapTo(content_, QPoint(0, 0)), c->size()));
    return frames_;
}

bool PlaylistBoardView::eventFilter(QObject* watched, QEvent* event) {
    if (watched == content_) {
        // The content is the board's background: its presses are the marquee's or nobody's.
        switch (event->type()) {
            case QEvent::MouseButtonPress: {
                auto* e = static_cast<QMouseEvent*>(event);
                if (e->button() != Qt::LeftButton) return true;
                // Only the content column takes the gesture, not the room below its last part.
                const QWidget* last = sectionsBox_->isVisible() ? sectionsBox_ : static_cast<QWidget*>(emptyBoard_);
                if (e->position().y() > last->geometry().bottom()) return true;
                pressAt_ = e->position();
                return true;
            }
            case QEvent::MouseMove: {
                auto* e = static_cast<QMouseEvent*>(event);
                if (pressAt_) marqueeMove(e->position());
                return true;
            }
            case QEvent::MouseButtonRelease: {
                auto* e = static_cast<QMouseEvent*>(event);
                if (e->button() == Qt::LeftButton && pressAt_) marqueeRelease();
                return true;
            }
            case QEvent::DragEnter:
            case QEvent::DragMove:
            case QEvent::Drop:
                // The empty board's files may land anywhere on the board, not only on its hint.
                if (emptyBoard_->isVisible())
                    emptyBoard_->takeDrag(event);
                else
                    event->ignore();
                return true;
            case QEvent::Resize: overlay_->setGeometry(content_->rect()); break;
            default: break;
        }
    }
    return QScrollArea::eventFilter(watched, event);
}

void PlaylistBoardView::marqueeMove(QPointF at) {
    if (!marquee_) {
        const QPointF d = at - *pressAt_;
        if (std::hypot(d.x(), d.y()) < rules::clickThreshold) return;
        const Qt::KeyboardModifiers mods = context_.pointer.modifiers();
        marqueeBase_ = (mods & (Qt::ShiftModifier | Qt::ControlModifier)) ? context_.state.selectedIds()
                                                                          : std::set<std::string>{};
        marqueeAnchor_ = *pressAt_;
        cardFrames();
        scroller_->begin();
        scroller_->onScroll = [this](double dy) {
            marqueePoint_.ry() += dy;
            updateMarquee();
        };
    }
    marqueePoint_ = at;
    updateMarquee();
}

void PlaylistBoardView::updateMarquee() {
    marquee_ = rules::marqueeRect(marqueeAnchor_, marqueePoint_);
    overlay_->update();
    std::set<std::string> ids = marqueeBase_;
    ids.merge(frames_.ids(*marquee_));
    if (ids != context_.state.selectedIds()) context_.state.setSelectedIds(std::move(ids));
}

void PlaylistBoardView::marqueeRelease() {
    if (!marquee_) context_.state.clearClipSelection();
    pressAt_.reset();
    marquee_.reset();
    marqueeBase_.clear();
    scroller_->onScroll = [this](double) { followDrag(); };
    scroller_->stop();
    overlay_->update();
}

}  // namespace ombry::ui
