#pragma once

namespace ombry {

class StageCompositor;

// Something the composed stage is shown in: a display window or the program preview. The renderer holds
// views weakly and, once per composed frame, presents into each one that can be seen.
class StageViewTarget {
public:
    virtual ~StageViewTarget() = default;
    // In a window, with a drawable wider than 0, and visible (not minimised or fully covered).
    virtual bool presentable() const = 0;
    // Shows the stage texture (compositor.target()) with cornerRadius(): draws it into the view's surface
    // with compositor.present() and swaps, on the frame loop (the main thread) with the compositor's
    // context, the only one that draws; must not block.
    virtual void present(StageCompositor& compositor) = 0;
    // In points; 0 for square corners.
    virtual double cornerRadius() const = 0;
};

}  // namespace ombry
