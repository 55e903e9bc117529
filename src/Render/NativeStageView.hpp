#pragma once
// What every stage view shares, whatever toolkit shows it: the size of its drawable.
#include <optional>

namespace ombry {

// A view's drawable in pixels and the pixels per point it was sized with.
struct StageDrawable {
    int width = 0;
    int height = 0;
    double contentsScale = 2;
    bool operator==(const StageDrawable&) const = default;
};

// The drawable of a view `widthPoints` by `heightPoints` on a window of the given scale (none when the view
// is not in a window: 2, so it is sharp on a dense screen once shown). A view without area keeps the
// previous drawable size.
StageDrawable stageDrawableSize(double widthPoints, double heightPoints, std::optional<double> windowScale,
                                const StageDrawable& previous);

}  // namespace ombry
