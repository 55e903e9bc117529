/*
 * Turns a view's size in points and its window's scale into a drawable size in pixels.
 */
#include "Render/NativeStageView.hpp"

#include <cmath>

namespace ombry {

StageDrawable stageDrawableSize(double widthPoints, double heightPoints, std::optional<double> windowScale,
                                const StageDrawable& previous) {
    StageDrawable d = previous;
    d.contentsScale = windowScale && *windowScale > 0 ? *windowScale : 2.0;
    const double w = widthPoints * d.contentsScale, h = heightPoints * d.contentsScale;
    // 400 by 300 points at scale 2 gives 800 by 600; a zero or NaN area keeps the previous pixels
    // but takes the new scale.
    if (!(w > 0) || !(h > 0)) return d;
    d.width = int(std::lround(w));
    d.height = int(std::lround(h));
    return d;
}

}  // namespace ombry
