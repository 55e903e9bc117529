/*
 * Holds the media board's labels, card-look precedence, contrast-checked chip and header colours,
 * edge auto-scroll speeds, and the geometry of drop gaps, insertion lines and marquee selection.
 * Each function computes from its arguments, with the theme colours and the user's locale as its
 * only other inputs.
 */
#include "Ui/Board/BoardRules.hpp"

#include "Ui/Widgets/Theme.hpp"

#include <QLocale>

#include <algorithm>
#include <cmath>

namespace ombry::ui::board_rules {

// Non-finite input shows as zero, so NaN or infinity never reaches the label.
QString durationLabel(double seconds) {
    if (!std::isfinite(seconds)) seconds = 0;
    return QLocale().toString(seconds, 'f', 1) + QStringLiteral(" s");
}

// With playlists selected, the sections stay visible even when all are empty, so each can show its
// own hint.
bool showsEmptyBoard(const std::vector<BoardSection>& sections, bool playlistsSelected) {
    if (sections.empty()) return true;
    if (playlistsSelected) return false;
    return std::all_of(sections.begin(), sections.end(), [](const BoardSection& s) { return s.items.empty(); });
}

QString emptyBoardTitle(bool hasMedia) {
    return hasMedia ? QStringLiteral("No media matches your search.") : QStringLiteral("No media yet.");
}

QString itemCount(std::size_t count) {
    return QString::number(qulonglong(count)) + (count == 1 ? QStringLiteral(" item") : QStringLiteral(" items"));
}

QString emptySectionHint(const std::string& sectionId) {
    return sectionId == "unsorted"
               ? QStringLiteral("Empty \u2014 drag clips here to remove them from playlists.")
               : QStringLiteral("Empty \u2014 drop media or files here to add them to this playlist.");
}

long long advanceWholeSeconds(double seconds) { return static_cast<long long>(clampedAdvanceSeconds(seconds)); }

// The chips follow a fixed order: timer, then end-of-clip, then loop. An unset flag counts as off.
std::vector<PlaybackChip> playbackChips(const Group& group) {
    std::vector<PlaybackChip> chips;
    if (const auto interval = advanceInterval(group)) {
        const long long s = advanceWholeSeconds(*interval);
        chips.push_back({"timer", QStringLiteral("%1s").arg(s), QStringLiteral("Advances every %1 seconds").arg(s)});
    }
    if (group.advanceOnEnd.value_or(false)) chips.push_back({"forward.end", {}, QStringLiteral("Advances when a clip ends")});
    if (group.loopPlaylist.value_or(false)) chips.push_back({"repeat", {}, QStringLiteral("Loops the playlist")});
    return chips;
}

// Speed grows with the square of how deep the pointer is in the 60 pt zone, with a floor of 25 and
// a cap of 1000. Distance 30 gives t 0.5 and 250. Distance 55 gives about 6.9, raised to 25.
// Distance -10 caps t at 1 and gives 1000. The negated test also returns 0 for NaN.
double edgeSpeed(double distance) {
    constexpr double zone = 60;
    if (!(distance < zone)) return 0;
    const double t = std::min(1.0, (zone - distance) / zone);
    return std::max(25.0, 1000 * t * t);
}

// Both edges are measured because a view shorter than two zones can be near both. The larger speed
// wins there, and a tie scrolls down. With top 0 and bottom 500, y 480 gives about 444 and y 10
// gives about -694.
double scrollVelocity(const QRectF& visible, QPointF pointer) {
    constexpr double side = 20;
    if (pointer.x() < visible.left() - side || pointer.x() > visible.right() + side) return 0;
    const double up = edgeSpeed(pointer.y() - visible.top());
    const double down = edgeSpeed(visible.bottom() - pointer.y());
    if (down != 0 && down >= up) return down;
    return -up;
}

CardBorder cardBorder(bool live, bool selected, bool hovered) {
    if (live) return CardBorder::live;
    if (selected) return CardBorder::selected;
    if (hovered) return CardBorder::hovered;
    return CardBorder::plain;
}

double borderWidth(CardBorder border) {
    return border == CardBorder::live || border == CardBorder::selected ? 2 : 1;
}

CardBadge cardBadge(bool live, bool offline) {
    if (live) return CardBadge::live;
    if (offline) return CardBadge::offline;
    return CardBadge::none;
}

// The tooltip checks offline before live, unlike cardBadge() and accessibleValue(), so a live clip
// with a missing file gets the relink hint.
QString tooltip(bool live, bool offline) {
    if (offline) return QStringLiteral("File missing \u2014 right-click to relink");
    if (live) return QStringLiteral("Click to take off air");
    return QStringLiteral("Click to take live");
}

QString accessibleValue(bool live, bool offline, const QString& detail) {
    if (live) return QStringLiteral("Live");
    if (offline) return QStringLiteral("Offline");
    return detail;
}

LayerId effectiveLayer(const MediaItem& item) {
    if (item.layer) return *item.layer;
    return item.kind == MediaKind::audio ? LayerId::audio : LayerId::media;
}

QString layerChipText(LayerId layer) {
    switch (layer) {
        case LayerId::background: return QStringLiteral("BG");
        case LayerId::overlay: return QStringLiteral("OVL");
        case LayerId::audio: return QStringLiteral("AUD");
        case LayerId::media: break;
    }
    return QStringLiteral("MED");
}

QColor layerChipTint(LayerId layer) {
    switch (layer) {
        case LayerId::background: return QColor(64, 200, 224);   // teal
        case LayerId::overlay: return QColor(220, 160, 255);     // purple
        case LayerId::audio: return QColor(255, 159, 10);        // orange
        case LayerId::media: break;
    }
    return QColor(100, 180, 255);  // blue
}

QColor chipFill() { return QColor(0, 0, 0, 191); }

// Uses WCAG relative luminance: channels are linearised from sRGB and weighted. The ratio (lighter
// + 0.05) / (darker + 0.05) runs from 1 for equal colours to 21 for white on black.
double contrast(const QColor& a, const QColor& b) {
    const auto luminance = [](const QColor& c) {
        const auto linear = [](double v) { return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
        return 0.2126 * linear(c.redF()) + 0.7152 * linear(c.greenF()) + 0.0722 * linear(c.blueF());
    };
    const double la = luminance(a), lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

QColor over(const QColor& top, const QColor& below) {
    const double a = top.alphaF();
    return QColor::fromRgbF(float(top.redF() * a + below.redF() * (1 - a)), float(top.greenF() * a + below.greenF() * (1 - a)),
                            float(top.blueF() * a + below.blueF() * (1 - a)));
}

QColor headerFill(const QColor& tint) {
    QColor fill = tint;
    fill.setAlphaF(0.13f);
    return over(fill, theme::windowBackground());
}

// Raises alpha in 0.05 steps, testing the composited colour, until it reaches 4.5:1; the loop ends
// within 20 steps because alpha is capped at 1. If even opaque text falls short, the opaque
// secondary colour is returned.
QColor quietTextOn(const QColor& background) {
    QColor text = theme::secondaryText();
    while (contrast(over(text, background), background) < 4.5 && text.alphaF() < 1)
        text.setAlphaF(std::min(1.0f, text.alphaF() + 0.05f));
    return over(text, background);
}

std::string kindSymbol(MediaKind kind) {
    switch (kind) {
        case MediaKind::image: return "photo";
        case MediaKind::audio: return "music.note";
        case MediaKind::video: break;
    }
    return "film";
}

// A point above a card's top falls in the gap before it; a point within its height goes before it
// when left of its centre. With one row of cards at x 0 to 100 and 110 to 210, point (150, 50)
// passes the first card and returns 1, because 150 is left of the centre at 160.
int dropIndex(const std::vector<std::string>& ids, const FrameMap& frames, QPointF point) {
    const double x = point.x(), y = point.y();
    for (std::size_t i = 0; i < ids.size(); ++i) {
        auto it = frames.find(ids[i]);
        if (it == frames.end()) continue;
        const QRectF& f = it->second;
        if (y < f.top()) return int(i);
        if (y <= f.bottom() && x < f.center().x()) return int(i);
    }
    return int(ids.size());
}

// An index on a framed card draws 6 pt left of that card. The end index, or a card without a
// frame, falls back to 6 pt right of the last card, and to nothing if that card has no frame
// either.
std::optional<InsertionLine> insertionLine(const std::vector<std::string>& ids, const FrameMap& frames, int index) {
    if (ids.empty()) return std::nullopt;
    if (index >= 0 && std::size_t(index) < ids.size())
        if (auto it = frames.find(ids[std::size_t(index)]); it != frames.end())
            return InsertionLine{it->second.left() - 6, it->second.top(), it->second.bottom()};
    if (auto it = frames.find(ids.back()); it != frames.end())
        return InsertionLine{it->second.right() + 6, it->second.top(), it->second.bottom()};
    return std::nullopt;
}

namespace {
// Overlap on one axis. A marquee drawn straight down (or across) has no width (or height) and still crosses
// every card it passes through.
bool overlaps(double from, double to, double lo, double hi) {
    // A zero-width span must lie strictly inside the card. Otherwise the open-interval test skips
    // cards that only share an edge. A vertical line at x 5 hits a card spanning 0 to 10 but not
    // one spanning 5 to 10.
    if (from == to) return lo < from && from < hi;
    return from < hi && lo < to;
}
}  // namespace

std::set<std::string> idsIntersecting(const FrameMap& frames, const QRectF& rect) {
    std::set<std::string> ids;
    for (const auto& [id, f] : frames)
        if (overlaps(rect.left(), rect.right(), f.left(), f.right()) &&
            overlaps(rect.top(), rect.bottom(), f.top(), f.bottom()))
            ids.insert(id);
    return ids;
}

// Normalised, so width and height are never negative whichever way the pointer moved. A straight
// vertical drag gives width 0, which overlaps() handles.
QRectF marqueeRect(QPointF anchor, QPointF point) {
    return QRectF(std::min(anchor.x(), point.x()), std::min(anchor.y(), point.y()), std::abs(anchor.x() - point.x()),
                  std::abs(anchor.y() - point.y()));
}

}  // namespace ombry::ui::board_rules
