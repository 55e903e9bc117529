/*
 * Holds pure helpers for the properties view: fact texts for a media item, picker options with the
 * item's stored choice selected, which rows show, trim values, seconds text under a locale, what a
 * trim edit does on focus loss, and where a window frame opens. The pickers share select(), which
 * appends an extra option when the stored value is not among the standard ones, so every picker
 * has a valid selection.
 */
#include "Ui/Properties/PropertiesRules.hpp"

#include <cmath>

#include <fmt/format.h>

namespace ombry::ui::properties {

namespace {
// Missing, NaN, infinite, zero or negative values all count as unknown.
bool knownPositive(const std::optional<double>& d) { return d && std::isfinite(*d) && *d > 0; }

std::string capitalised(std::string s) {
    // Only an ASCII lowercase first letter changes: "video" becomes "Video", and anything else is
    // returned as is.
    if (!s.empty() && s[0] >= 'a' && s[0] <= 'z') s[0] = char(s[0] - 'a' + 'A');
    return s;
}

// The first equal option wins. Otherwise the stored value is appended under extraLabel and
// selected, so `selected` is always a valid index.
template <class T>
void select(Picker<T>& picker, const T& stored, const std::string& extraLabel) {
    for (std::size_t i = 0; i < picker.options.size(); ++i)
        if (picker.options[i].second == stored) {
            picker.selected = int(i);
            return;
        }
    picker.options.emplace_back(extraLabel, stored);
    picker.selected = int(picker.options.size() - 1);
}
}  // namespace

std::string frameRateText(double fps) {
    // Whole part, truncated toward zero; only for values an integer holds.
    if (!std::isfinite(fps) || std::fabs(fps) >= 9.2e18) return "\u2014";
    return fmt::format("{} fps", std::int64_t(std::trunc(fps)));
}

std::string channelsText(std::int64_t channels) {
    if (channels == 1) return "Mono";
    if (channels == 2) return "Stereo";
    // Any other count is shown as a bare number, for example 6 gives "6".
    return std::to_string(channels);
}

std::vector<Fact> facts(const MediaItem& item) {
    // Type always comes first. Resolution needs both width and height, and every other fact
    // appears only when present.
    std::vector<Fact> out{{"Type", capitalised(std::string(rawValue(item.kind)))}};
    if (const std::string d = displayDuration(item); !d.empty()) out.push_back({"Duration", d});
    if (item.width && item.height) out.push_back({"Resolution", fmt::format("{}x{}", *item.width, *item.height)});
    if (item.fps) out.push_back({"Frame rate", frameRateText(*item.fps)});
    if (item.sampleRate) out.push_back({"Sample rate", fmt::format("{} Hz", *item.sampleRate)});
    if (item.bitDepth) out.push_back({"Bit depth", fmt::format("{}-bit", *item.bitDepth)});
    if (item.channels) out.push_back({"Channels", channelsText(*item.channels)});
    return out;
}

Picker<std::optional<AppTransition>> transitionPicker(const MediaItem& item) {
    Picker<std::optional<AppTransition>> p;
    p.options = {{"Default", std::nullopt}, {"Cut", AppTransition::cut}, {"Fade", AppTransition::fade}};
    // Audio offers only Default, Cut and Fade.
    if (item.kind != MediaKind::audio) {
        p.options.emplace_back("Slide", AppTransition::slide);
        p.options.emplace_back("Zoom", AppTransition::zoom);
    }
    std::optional<AppTransition> stored;
    if (item.transitionType) switch (*item.transitionType) {
            case TransitionType::cut: stored = AppTransition::cut; break;
            case TransitionType::fade:
            // A crossfade reads as Fade, since the picker has no crossfade option.
            case TransitionType::crossfade: stored = AppTransition::fade; break;
            case TransitionType::slide: stored = AppTransition::slide; break;
            case TransitionType::zoom: stored = AppTransition::zoom; break;
        }
    // For audio, a stored slide or zoom is missing from the options and gets appended under its
    // raw value.
    select(p, stored, stored ? std::string(rawValue(*stored)) : std::string("Default"));
    return p;
}

Picker<std::optional<LayerId>> layerPicker(const MediaItem& item) {
    Picker<std::optional<LayerId>> p;
    p.options = {{"Auto", std::nullopt},
                 {"Background", LayerId::background},
                 {"Media", LayerId::media},
                 {"Overlay", LayerId::overlay}};
    // A stored layer outside the three listed (for example audio) is appended under its
    // capitalised raw value.
    select(p, item.layer, item.layer ? capitalised(std::string(rawValue(*item.layer))) : std::string("Auto"));
    return p;
}

Picker<EndAction> endActionPicker(const MediaItem& item) {
    Picker<EndAction> p;
    p.options = {{"Hold", EndAction::hold}, {"Clear", EndAction::clear}, {"Loop", EndAction::loop}};
    // An explicit end action wins. Otherwise only loop == true means Loop, and a missing or false
    // loop means Hold.
    const EndAction stored = item.endAction ? *item.endAction : (item.loop == true ? EndAction::loop : EndAction::hold);
    select(p, stored, capitalised(std::string(rawValue(stored))));
    return p;
}

Picker<FillMode> scalingPicker(const MediaItem& item) {
    Picker<FillMode> p;
    p.options = {{"Fit", FillMode::fit}, {"Fill", FillMode::fill}};
    // A missing fill mode reads as Fit.
    const FillMode stored = item.fillMode.value_or(FillMode::fit);
    select(p, stored, capitalised(std::string(rawValue(stored))));
    return p;
}

bool showsLayerAndScaling(const MediaItem& item) { return item.kind != MediaKind::audio; }

// Trim shows for non-image items with a known positive duration.
bool showsTrim(const MediaItem& item) { return item.kind != MediaKind::image && knownPositive(item.duration); }

double trimInShown(const MediaItem& item) {
    // A missing or non-finite start shows as 0.
    return item.trimStart && std::isfinite(*item.trimStart) ? *item.trimStart : 0.0;
}

double trimOutShown(const MediaItem& item) {
    if (item.trimEnd && std::isfinite(*item.trimEnd)) return *item.trimEnd;
    // A missing end falls back to the whole duration, or to 0 when that is unknown.
    return knownPositive(item.duration) ? *item.duration : 0.0;
}

QString formatSeconds(double seconds, const QLocale& locale) {
    // One decimal in the locale's notation: 2.5 is "2.5" in English and "2,5" in German.
    // Non-finite values show as 0.0.
    return locale.toString(std::isfinite(seconds) ? seconds : 0.0, 'f', 1);
}

std::optional<double> parseSeconds(const QString& text, const QLocale& locale) {
    bool ok = false;
    // Surrounding spaces are ignored. Text the locale cannot parse, or a non-finite result, gives
    // nullopt.
    const double v = locale.toDouble(text.trimmed(), &ok);
    if (!ok || !std::isfinite(v)) return std::nullopt;
    return v;
}

// Tab and Backtab store the edit, a popup taking focus keeps it pending, and every other reason
// drops it.
TrimLeave trimLeave(Qt::FocusReason reason) {
    switch (reason) {
        case Qt::TabFocusReason:
        case Qt::BacktabFocusReason: return TrimLeave::store;
        case Qt::PopupFocusReason: return TrimLeave::keep;
        default: return TrimLeave::drop;
    }
}

// Moves without resizing. Right and bottom are fixed first, so a frame larger than the area ends
// up aligned to its top-left corner.
QRect withinArea(QRect frame, const QRect& area) {
    if (frame.right() > area.right()) frame.moveRight(area.right());
    if (frame.bottom() > area.bottom()) frame.moveBottom(area.bottom());
    if (frame.left() < area.left()) frame.moveLeft(area.left());
    if (frame.top() < area.top()) frame.moveTop(area.top());
    return frame;
}

// Recentres a frame that has less than half its width or height on the area, clamps it into the
// area, then moves it beside keepClear when the two overlap. Left of keepClear is tried first,
// then right. For example, with keepClear at x 600 and a 500 px frame in an area starting at 0,
// 592 ≥ 500, so the frame's right edge goes to 591, leaving 8 px free. With no room on either
// side, the frame stays where clamping put it.
QRect openingFrame(QRect frame, const QRect& area, const QRect& main, const QRect& keepClear) {
    // Left on another screen (or off every screen): brought to the main window.
    if (!area.intersects(frame) || area.intersected(frame).height() * 2 < frame.height() ||
        area.intersected(frame).width() * 2 < frame.width())
        frame.moveCenter(main.isValid() ? main.center() : area.center());
    frame = withinArea(frame, area);
    if (!keepClear.isValid() || !frame.intersects(keepClear)) return frame;
    constexpr int gap = 8;
    if (keepClear.left() - gap - area.left() >= frame.width())
        frame.moveRight(keepClear.left() - gap - 1);
    else if (area.right() - keepClear.right() - gap >= frame.width())
        frame.moveLeft(keepClear.right() + gap + 1);
    return frame;
}

}  // namespace ombry::ui::properties
