/*
 * Places a clip's end warning, transition lengths and sound fade by its trims. For a clip that
 * loops or has no end, the fitting methods return seconds unchanged, and warningAt and silence do
 * nothing.
 */
#include "Render/Audio/ClipEnding.hpp"

#include <algorithm>
#include <limits>

#include "Render/Audio/AudioTapNode.hpp"

namespace ombry {

std::optional<double> ClipEnding::warningAt(double seconds) const {
    if (!ends() || !(seconds > 0)) return std::nullopt;
    // For example start 0, end 10, a 2 s transition: a warning at 7.75. A clip too short warns 1
    // ms after its start.
    const double at = std::max(end_ - seconds - kLead, start_ + 0.001);
    if (at >= end_) return std::nullopt;
    return at;
}

double ClipEnding::fittedIn(double seconds) const {
    if (!ends()) return seconds;
    const double left = end_ - start_ - kLead;
    // For example 3.75 s left and 6 asked: max(1.875, 0.75, 0.014) gives 1.875.
    return std::min(seconds, std::max({left / 2, left - seconds / 2, kShortestRamp}));
}

double ClipEnding::fittedOut(double seconds, double now) const {
    if (!ends()) return seconds;
    return std::min(seconds, std::max(end_ - kBeforeEnd - now, kShortestRamp));
}

double ClipEnding::fittedClear(double seconds, double now) const {
    if (!ends()) return seconds;
    return std::min(seconds, std::max(end_ - now, 0.0) + kLead);
}

void ClipEnding::silence(AudioTapNode& tap, double seconds) const {
    if (!ends()) return;
    tap.silenceBy(std::max(soundEnd() - kBeforeEnd, start_), std::max(seconds, kShortestRamp));
}

void ClipEnding::lift(AudioTapNode& tap) { tap.silenceBy(std::numeric_limits<double>::quiet_NaN(), 0); }

}  // namespace ombry
