/*
 * Paints one clip's card, turns pointer and key input into the card's signals, and registers
 * accessibility interfaces for media and incoming cards. The setters store the item, the tile and
 * the flags, and they repaint only when a value changes. paintEvent draws the thumbnail box
 * through paintThumbnail, then the chips, a cached border, the badge and two elided text lines.
 * Kind glyphs and borders are cached in QPixmapCache under keys built from everything that shapes
 * them. A press stores its point; moving past the drag distance emits dragStarted, and a release
 * inside the card emits clicked, so one press yields at most one of the two.
 */
#include "Ui/Board/MediaCard.hpp"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QApplication>
#include <QContextMenuEvent>
#include <QEnterEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPixmapCache>

#include <algorithm>
#include <cmath>

#include "Ui/Board/BoardRules.hpp"
#include "Ui/Board/IncomingSection.hpp"
#include "Ui/Board/ThumbnailLoader.hpp"
#include "Ui/Widgets/Theme.hpp"
#include "Ui/Widgets/FocusRing.hpp"
#include "Ui/Widgets/GroupKeys.hpp"
#include "Ui/Widgets/Symbols.hpp"

namespace ombry::ui {

namespace rules = board_rules;

namespace {

// Corner radius in logical pixels. It is shared by the fill shape and the border art, and it is
// scaled by the pixel ratio in the shape sent to the thumbnail loader.
constexpr double radius = 9;

QColor fromHsb(const Hsb& c) {
    // fromHsvF takes each component as a fraction from 0 to 1.
    return QColor::fromHsvF(float(c.hue), float(c.saturation), float(c.brightness), float(c.alpha));
}

QFont pixelFont(int px, QFont::Weight weight) {
    // Starts from the application font and only fixes the pixel size and the weight.
    QFont f = QApplication::font();
    f.setPixelSize(px);
    f.setWeight(weight);
    return f;
}

// A capsule with a text: the card's chips and badges.
void paintCapsule(QPainter& p, QPointF at, bool alignRight, bool alignBottom, const QString& text, const QFont& f,
                  const QColor& textColor, const QColor& fill, double padX, double padY) {
    // Sizes the capsule to the text plus padding. at is the top-left corner, unless the flags make
    // it the right and/or bottom edge, which lets chips be pinned to any corner. A radius of half
    // the height gives round ends.
    const QFontMetricsF m(f);
    const QSizeF size(m.horizontalAdvance(text) + 2 * padX, m.height() + 2 * padY);
    QRectF r(at, size);
    if (alignRight) r.moveRight(at.x());
    if (alignBottom) r.moveBottom(at.y());
    p.setPen(Qt::NoPen);
    p.setBrush(fill);
    p.drawRoundedRect(r, r.height() / 2, r.height() / 2);
    p.setFont(f);
    p.setPen(textColor);
    p.drawText(r, Qt::AlignCenter, text);
}

QColor accent() { return QApplication::palette().color(QPalette::Highlight); }

// The kind symbol over a card's gradient, white at 0.45, drawn once per size: shaping the symbol font's
// ligature for every card painted during a scroll cost more than the rest of the thumbnail.
QPixmap kindGlyph(MediaKind kind, int size, qreal dpr) {
    const std::string name = rules::kindSymbol(kind);
    // The key combines the symbol name, the size and the pixel ratio, so each combination is
    // shaped once and reused for as long as the cache keeps it.
    const QString key = QStringLiteral("ombry.card.glyph/%1/%2/%3").arg(QString::fromStdString(name)).arg(size).arg(dpr);
    QPixmap pm;
    if (!QPixmapCache::find(key, &pm)) {
        QColor c(255, 255, 255);
        c.setAlphaF(0.45f);
        pm = symbols::pixmap(name, size, c, dpr);
        QPixmapCache::insert(key, pm);
    }
    return pm;
}

// The border of a card's thumbnail box in one look, stroked once per size and look (antialiased rounded
// strokes were the costliest part of painting a card).
QPixmap borderArt(QSizeF box, const QColor& line, double width, qreal dpr) {
    // Keyed by box size, colour including alpha, line width and pixel ratio. A change of hover or
    // selection therefore picks another cached pixmap instead of stroking again.
    const QString key = QStringLiteral("ombry.card.border/%1x%2/%3/%4/%5")
                            .arg(box.width())
                            .arg(box.height())
                            .arg(line.rgba())
                            .arg(width)
                            .arg(dpr);
    QPixmap pm;
    if (!QPixmapCache::find(key, &pm)) {
        // The pixmap is made in device pixels and tagged with the ratio, so drawn at the box's
        // top-left it covers the box exactly. For example, a 160x90 box at ratio 2 gives a 320x180
        // pixmap.
        pm = QPixmap((box * dpr).toSize());
        pm.setDevicePixelRatio(dpr);
        pm.fill(Qt::transparent);
        QPainter p(&pm);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(line, width));
        p.setBrush(Qt::NoBrush);
        const QRectF r(QPointF(), box);
        // Insets the rectangle by half the line width so the whole stroke stays inside the pixmap.
        // The radius shrinks by the same amount so the stroke follows the fill's corners.
        p.drawRoundedRect(r.adjusted(width / 2, width / 2, -width / 2, -width / 2), radius - width / 2,
                          radius - width / 2);
        p.end();
        QPixmapCache::insert(key, pm);
    }
    return pm;
}

}  // namespace

void paintThumbnail(QPainter& p, const QRectF& box, const MediaItem& item, const QImage& thumbnail, bool offline) {
    QPainterPath shape;
    shape.addRoundedRect(box, radius, radius);
    // The gradient is always painted first. It shows through transparent margins and stands in
    // while no picture is loaded.
    const auto colours = gradient(item);
    QLinearGradient fill(box.topLeft(), box.bottomRight());
    fill.setColorAt(0, fromHsb(colours[0]));
    fill.setColorAt(1, fromHsb(colours[1]));
    p.fillPath(shape, fill);
    const qreal dpr = p.device()->devicePixelRatioF();
    // Offline cards never take this path, because their picture has to be greyed and dimmed. Any
    // other image that doesn't match the box in device pixels with alpha is clipped and scaled
    // below.
    if (!offline && thumbnail.size() == (box.size() * dpr).toSize() && thumbnail.hasAlphaChannel()) {
        // Shaped for this box on the loader's worker: rounded and sized already.
        p.drawImage(box.topLeft(), thumbnail);
        return;
    }
    p.save();
    p.setClipPath(shape);
    // Offline pictures and glyphs are drawn at 0.55 opacity over the gradient.
    if (offline) p.setOpacity(0.55);
    if (!thumbnail.isNull()) {
        QImage picture = thumbnail;
        if (offline) {
            // Grey, keeping the transparency of a fitted picture's margins.
            picture = thumbnail.convertToFormat(QImage::Format_Grayscale8).convertToFormat(QImage::Format_ARGB32);
            if (thumbnail.hasAlphaChannel()) picture.setAlphaChannel(thumbnail.convertToFormat(QImage::Format_Alpha8));
        }
        // Fill covers the box and the clip path crops the overflow, while fit keeps the whole
        // picture inside and leaves gradient margins. For example, a 16:9 image in a 4:3 box
        // either fills the full height and overflows sideways, or fits the full width with bands
        // above and below.
        const QSizeF scaled = QSizeF(picture.size())
                                  .scaled(box.size(), item.fillMode == FillMode::fill ? Qt::KeepAspectRatioByExpanding
                                                                                       : Qt::KeepAspectRatio);
        QRectF target(QPointF(), scaled);
        target.moveCenter(box.center());
        p.drawImage(target, picture);
    } else {
        // The glyph is 36 percent of the box height, centred. For example, a 90-pixel box gives
        // 32.4, rounded to a 32-pixel glyph.
        const double s = box.height() * 0.36;
        QRectF glyph(0, 0, s, s);
        glyph.moveCenter(box.center());
        p.drawPixmap(glyph.topLeft(), kindGlyph(item.kind, int(std::lround(s)), p.device()->devicePixelRatioF()));
    }
    p.restore();
}

// Thumbnail, gap, name line, gap and detail line. With the class constants that is the thumbnail
// height plus 44.
int MediaCard::heightFor(TileSize tile) { return metrics(tile).thumbnailHeight + gap + nameHeight + gap + detailHeight; }

MediaCard::MediaCard(AppState& state, ThumbnailLoader& thumbnails, QWidget* parent)
    : QWidget(parent), state_(state), thumbnails_(thumbnails) {
    setObjectName(QStringLiteral("mediaCard"));
    // WA_Hover gives the enter and leave events the hover border needs. Without mouse tracking,
    // move events arrive only while a button is held, which is all the drag check uses.
    setAttribute(Qt::WA_Hover);
    setMouseTracking(false);
    // Tab focus only, so clicking a card does not give it focus.
    setFocusPolicy(Qt::TabFocus);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // The card keeps a fixed size derived from its tile, and setTile resets it.
    setFixedSize(sizeHint());
}

QSize MediaCard::sizeHint() const { return {metrics(tile_).cardWidth, heightFor(tile_)}; }

ThumbnailShape MediaCard::thumbnailShape() const {
    const qreal dpr = devicePixelRatioF();
    // The size and the radius are in device pixels. The same box size in device pixels is what
    // paintThumbnail compares an image against for its fast path.
    return {(QSizeF(thumbnailRect().size()) * dpr).toSize(), item_.fillMode == FillMode::fill, radius * dpr, dpr};
}

QRect MediaCard::thumbnailRect() const { return {0, 0, metrics(tile_).cardWidth, metrics(tile_).thumbnailHeight}; }

QString MediaCard::detail() const { return QString::fromStdString(displayDetail(item_)); }

void MediaCard::setItem(const MediaItem& item) {
    // Equal items return early, so a refresh with unchanged data costs no repaint.
    if (item == item_) return;
    item_ = item;
    setProperty("clipId", QString::fromStdString(item_.id));
    updateTexts();
    update();
}

void MediaCard::setTile(TileSize tile) {
    if (tile == tile_) return;
    tile_ = tile;
    setFixedSize(sizeHint());
    update();
}

void MediaCard::setFlags(bool live, bool offline, bool selected) {
    if (live == live_ && offline == offline_ && selected == selected_) return;
    // Taken before the flags are overwritten, because only a change of selection is announced to
    // assistive technology.
    const bool selectionChanged = selected != selected_;
    live_ = live;
    offline_ = offline;
    selected_ = selected;
    updateTexts();
    update();
    if (selectionChanged && QAccessible::isActive()) {
        QAccessible::State s;
        // The state in this event marks only which flag changed. The current value is reported by
        // the accessible interface's state().
        s.selected = true;
        QAccessibleStateChangeEvent ev(this, s);
        QAccessible::updateAccessibility(&ev);
    }
}

void MediaCard::updateTexts() {
    // The tooltip depends on the live and offline flags and the name on the item, so both setItem
    // and setFlags call this.
    setToolTip(rules::tooltip(live_, offline_));
    setAccessibleName(QString::fromStdString(item_.name));
}

void MediaCard::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    const QRectF box = thumbnailRect();
    // Whatever image the loader returns for this id, time and shape is painted as it comes. A null
    // image falls back to the kind glyph.
    paintThumbnail(p, box, item_, thumbnails_.image(item_.id, item_.thumbAt, thumbnailShape(), this), offline_);

    const QFont chipFont = pixelFont(10, QFont::DemiBold);
    const QColor chipFill = rules::chipFill();
    const LayerId layer = rules::effectiveLayer(item_);
    paintCapsule(p, box.topLeft() + QPointF(6, 6), false, false, rules::layerChipText(layer), chipFont,
                 rules::layerChipTint(layer), chipFill, 6, 2);
    // The duration chip is pinned to the bottom-right corner and skipped when the duration text is
    // empty.
    if (const std::string d = displayDuration(item_); !d.empty())
        paintCapsule(p, box.bottomRight() + QPointF(-6, -6), true, true, QString::fromStdString(d), chipFont,
                     Qt::white, chipFill, 6, 2);

    // cardBorder decides which of live, selected and hovered wins. The resulting colour and width
    // then pick the cached border pixmap.
    const rules::CardBorder border = rules::cardBorder(live_, selected_, hovered_);
    QColor line;
    switch (border) {
        case rules::CardBorder::live: line = theme::live(); line.setAlphaF(0.95f); break;
        case rules::CardBorder::selected: line = accent(); break;
        case rules::CardBorder::hovered: line = QColor::fromRgbF(1, 1, 1, 0.35f); break;
        case rules::CardBorder::plain: line = QColor::fromRgbF(1, 1, 1, 0.09f); break;
    }
    p.drawPixmap(box.topLeft(), borderArt(box.size(), line, rules::borderWidth(border), devicePixelRatioF()));

    const rules::CardBadge badge = rules::cardBadge(live_, offline_);
    // The top-right badge reads LIVE in the live colour or OFFLINE in orange, and is omitted
    // otherwise.
    if (badge != rules::CardBadge::none)
        paintCapsule(p, box.topRight() + QPointF(-6, 6), true, false,
                     badge == rules::CardBadge::live ? QStringLiteral("LIVE") : QStringLiteral("OFFLINE"),
                     pixelFont(10, QFont::Bold), Qt::white, badge == rules::CardBadge::live ? theme::live() : theme::orange(),
                     5, 1.5);

    const double nameTop = box.bottom() + gap;
    const QFont nameFont = pixelFont(12, QFont::Medium);
    p.setFont(nameFont);
    // A selected card tints its name with the highlight colour. Both text lines are elided to the
    // card width.
    p.setPen(selected_ ? accent() : palette().color(QPalette::WindowText));
    const int width = metrics(tile_).cardWidth;
    p.drawText(QRectF(0, nameTop, width, nameHeight), Qt::AlignLeft | Qt::AlignVCenter,
               QFontMetrics(nameFont).elidedText(QString::fromStdString(item_.name), Qt::ElideRight, width));
    const QFont detailFont = pixelFont(11, QFont::Normal);
    p.setFont(detailFont);
    p.setPen(palette().color(QPalette::PlaceholderText));
    p.drawText(QRectF(0, nameTop + nameHeight + gap, width, detailHeight), Qt::AlignLeft | Qt::AlignVCenter,
               QFontMetrics(detailFont).elidedText(detail(), Qt::ElideRight, width));
}

void MediaCard::enterEvent(QEnterEvent* event) {
    hovered_ = true;
    update();
    // Hovering asks the state to preload the clip unless it is already the preloaded one. The clip
    // is looked up fresh, so one removed from the library is skipped.
    if (state_.preloadedId() != item_.id)
        if (const MediaItem* m = state_.library.item(item_.id)) state_.schedulePreload(m);
    QWidget::enterEvent(event);
}

void MediaCard::leaveEvent(QEvent* event) {
    hovered_ = false;
    update();
    QWidget::leaveEvent(event);
}

void MediaCard::mousePressEvent(QMouseEvent* event) {
    // Other buttons are ignored so the event goes on to the parent. The menu arrives through
    // contextMenuEvent instead.
    if (event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    pressAt_ = event->position().toPoint();
    event->accept();
}

void MediaCard::mouseMoveEvent(QMouseEvent* event) {
    if (!pressAt_ || !(event->buttons() & Qt::LeftButton)) return;
    // Uses the larger of the platform drag distance and the board's click threshold, so a click
    // with a little movement still counts as a click.
    const int distance = std::max(QApplication::startDragDistance(), int(rules::clickThreshold));
    if ((event->position().toPoint() - *pressAt_).manhattanLength() < distance) return;
    // Cleared before emitting, because a slot may delete the card. The later release then finds no
    // press and emits no click.
    pressAt_.reset();
    emit dragStarted(QString::fromStdString(item_.id));  // may delete this card: touch nothing after
}

void MediaCard::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton || !pressAt_) return;
    pressAt_.reset();
    // A release outside the card ends the press without a click.
    if (rect().contains(event->position().toPoint())) emit clicked(QString::fromStdString(item_.id));
}

void MediaCard::keyPressEvent(QKeyEvent* event) {
    // Return takes the focused card live when its ring shows (Space and the arrows stay the show's);
    // Shift+F10 opens its menu as the menu key does.
    const auto mods = event->modifiers() & ~Qt::KeypadModifier;
    if (plainReturn(event)) {
        if (ringShows(this)) emit clicked(QString::fromStdString(item_.id));
        return;
    }
    if (event->key() == Qt::Key_F10 && mods == Qt::ShiftModifier) {
        emit menuRequested(QString::fromStdString(item_.id), mapToGlobal(rect().center()));
        return;
    }
    // Ctrl+arrows move to the next card of the section, on the row or the row above or below.
    if (const GroupMove move = groupMove(event); move != GroupMove::none) {
        std::vector<QWidget*> cards;
        // The neighbours are the MediaCard widgets that are direct children of this card's parent.
        if (QWidget* grid = parentWidget())
            for (auto* c : grid->findChildren<MediaCard*>(Qt::FindDirectChildrenOnly)) cards.push_back(c);
        moveFocus(neighbour(this, cards, move));
        return;
    }
    QWidget::keyPressEvent(event);
}

void MediaCard::contextMenuEvent(QContextMenuEvent* event) {
    event->accept();
    // From the menu key, at the card rather than where the pointer happens to be.
    const QPoint at = event->reason() == QContextMenuEvent::Keyboard ? mapToGlobal(rect().center()) : event->globalPos();
    emit menuRequested(QString::fromStdString(item_.id), at);
}

QPixmap mediaDragPreview(const MediaItem& item, TileSize tile, int count, const QImage& thumbnail) {
    const TileMetrics m = metrics(tile);
    // The preview holds the thumbnail box only, without the name and detail lines. A count of two
    // or more adds an accent badge at the top-right.
    QPixmap pixmap(m.cardWidth, m.thumbnailHeight);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    paintThumbnail(p, QRectF(0, 0, m.cardWidth, m.thumbnailHeight), item, thumbnail, false);
    if (count >= 2)
        paintCapsule(p, QPointF(m.cardWidth - 5, 5), true, false, QString::number(count), pixelFont(11, QFont::Bold),
                     Qt::white, accent(), 7, 2);
    return pixmap;
}

namespace {

class MediaCardAccessible final : public QAccessibleWidget {
public:
    // Exposed as a button with no children, whose single press action calls
    // triggerFromAccessibility.
    explicit MediaCardAccessible(MediaCard* card) : QAccessibleWidget(card, QAccessible::Button) {}
    MediaCard* card() const { return static_cast<MediaCard*>(widget()); }

    QString text(QAccessible::Text t) const override {
        switch (t) {
            case QAccessible::Name: return QString::fromStdString(card()->item().name);
            // The value combines live, offline and the detail line as board_rules formats them,
            // and the description reuses the tooltip.
            case QAccessible::Value: return rules::accessibleValue(card()->isLive(), card()->isOffline(), card()->detail());
            case QAccessible::Description: return card()->toolTip();
            default: return QAccessibleWidget::text(t);
        }
    }
    QAccessible::State state() const override {
        QAccessible::State s = QAccessibleWidget::state();
        s.selectable = true;
        // Always selectable, carrying the card's current selection, which matches the change event
        // setFlags sends.
        s.selected = card()->isSelected();
        return s;
    }
    int childCount() const override { return 0; }
    QAccessibleInterface* child(int) const override { return nullptr; }
    QStringList actionNames() const override { return {pressAction()}; }
    void doAction(const QString& name) override {
        if (name == pressAction()) card()->triggerFromAccessibility();
    }
};

// An incoming card: one element named after its media, its progress as the value.
class IncomingCardAccessible final : public QAccessibleWidget {
public:
    explicit IncomingCardAccessible(IncomingCard* card) : QAccessibleWidget(card, QAccessible::ProgressBar) {}
    QString text(QAccessible::Text t) const override {
        auto* card = static_cast<IncomingCard*>(widget());
        if (t == QAccessible::Name) return card->name();
        if (t == QAccessible::Value) return incoming_rules::accessibleValue(card->badge(), card->fraction());
        return QAccessibleWidget::text(t);
    }
    int childCount() const override { return 0; }
    QAccessibleInterface* child(int) const override { return nullptr; }
};

// Compares the class name including its namespace. Anything else gets nullptr, so Qt tries its
// other factories.
QAccessibleInterface* cardFactory(const QString& className, QObject* object) {
    if (!object || !object->isWidgetType()) return nullptr;
    if (className == QLatin1String("ombry::ui::MediaCard")) return new MediaCardAccessible(static_cast<MediaCard*>(object));
    if (className == QLatin1String("ombry::ui::IncomingCard"))
        return new IncomingCardAccessible(static_cast<IncomingCard*>(object));
    return nullptr;
}

}  // namespace

void MediaCard::triggerFromAccessibility() {
    // Uses the same look-up and copy as the menu's Take Live, so nothing happens if the clip has
    // left the library.
    if (const MediaItem* m = state_.library.item(item_.id)) {
        const MediaItem copy = *m;
        state_.trigger(copy, false);
    }
}

void installMediaCardAccessibility() {
    // The function-local static runs the installation once per process, however often this is
    // called.
    static const bool installed = [] {
        QAccessible::installFactory(cardFactory);
        return true;
    }();
    (void)installed;
}

}  // namespace ombry::ui
