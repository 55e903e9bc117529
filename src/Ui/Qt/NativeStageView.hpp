#pragma once
// epoxy before any Qt header that pulls in the system GL header.
#include <epoxy/gl.h>

#include <QImage>
#include <QOpenGLContext>
#include <QWidget>
#include <QWindow>

#include <QPointer>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "Render/NativeStageView.hpp"
#include "Render/StageViewTarget.hpp"
#include "Ui/Qt/StageWindow.hpp"

namespace ombry {
class NativeStageRenderer;
class StageCompositor;
}

namespace ombry::ui {

// A native child window that shows the composed stage, letterboxed, with corners rounded by `cornerRadius`
// points, and an overlay image over it: a stage window (the frame loop draws and swaps it), so a resize,
// hide or re-parent never meets a swap under way, and a window holding the view stays on the raster backing
// store: only the view's own area is swapped. It registers with the renderer when made and leaves its table when
// destroyed; the renderer presents into it while it can be seen and must outlive it. Main thread only.
class NativeStageView final : public StageWindow {
public:
    NativeStageView(NativeStageRenderer& renderer, double cornerRadius);
    ~NativeStageView() override;

    double cornerRadius() const { return cornerRadius_; }
    // What the renderer presents into.
    std::shared_ptr<StageViewTarget> target() const;
    // Drawn over the stage with premultiplied alpha, stretched to the view; transparent where the stage
    // shows. Outside the stage's rounded rectangle the frame is black unless the overlay covers it. Shown
    // with the next frame the frame loop composes.
    void setOverlay(QImage image);
    // Replaces the pixels of the overlay at `at` (device pixels) with `part`, after any earlier change: the
    // frame loop hands GL only those pixels, so a small change costs it little whatever the view's size.
    void setOverlayPart(QImage part, QPoint at);
    // Asked on every frame: false while the widget holding the view is hidden or scrolled away.
    void setVisibleInOwner(std::function<bool()> visible) { visibleInOwner_ = std::move(visible); }
    uint64_t overlaysShown() const { return overlaysShown_; }
    // Changes of the overlay waiting for the frame loop, for tests.
    std::size_t overlayPartsPending() const { return overlayParts_.size(); }
    // What the overlay cost the frame loop: bytes handed to GL and the thread's CPU seconds, for the benchmark.
    uint64_t overlayBytesUploaded() const { return overlayBytes_; }
    double overlayUploadSeconds() const { return overlaySeconds_; }
protected:
    void exposeEvent(QExposeEvent* event) override;
    bool event(QEvent* event) override;

private:
    class Target;
    class Occlusion;
    void watchOcclusion();
    bool presentable() const;
    void present(StageCompositor& compositor);
    void uploadOverlay();

    NativeStageRenderer& renderer_;
    double cornerRadius_;
    std::shared_ptr<Target> target_;
    std::function<bool()> visibleInOwner_;
    // X tells of a window hidden under others only to those that ask; Qt does not ask for this one.
    std::unique_ptr<Occlusion> occlusion_;
    bool obscured_ = false;
    // The compositor's context: the overlay's texture belongs to it, and a view may outlive it at exit.
    QPointer<QOpenGLContext> compositorContext_;
    GLuint overlayTexture_ = 0;
    QSize overlayTextureSize_;
    QImage overlay_;
    bool overlayWhole_ = false;  // overlay_ replaces the texture at the next upload
    struct OverlayPart {
        QImage image;
        QPoint at;
    };
    std::vector<OverlayPart> overlayParts_;
    uint64_t overlayVersion_ = 0, overlayUploaded_ = 0;
    uint64_t overlaysShown_ = 0;
    uint64_t overlayBytes_ = 0;
    double overlaySeconds_ = 0;
};

// The program preview of the main window: the stage with corners rounded by 9 points, in a native child
// window embedded in this widget. The corners are painted in the colour of what lies behind (the
// palette's window colour), since nothing shows through a native window; the overlay painter draws over
// the picture.
class ProgramPreviewNative : public QWidget {
public:
    static constexpr double cornerRadius = 9;
    using OverlayPainter = std::function<void(QPainter& painter, QSize size)>;

    explicit ProgramPreviewNative(NativeStageRenderer& renderer, QWidget* parent = nullptr);
    NativeStageView* view() const { return view_; }
    QWidget* container() const { return container_; }

    void setOverlayPainter(OverlayPainter painter);
    // Paints the overlay afresh, once per event-loop turn however often it is asked for.
    void updateOverlay();
    // A part of the overlay that changes often (the timecode): `painter` paints it within `box` (in the
    // widget's coordinates) over the rest. updateOverlayBox() paints only it again, over the rest as last
    // painted: what that costs the main thread follows the box's size, not the preview's or its text.
    void setOverlayBox(QRect box, OverlayPainter painter);
    void updateOverlayBox();
    // The main thread's CPU seconds spent painting the overlay, for the benchmark.
    double overlayPaintSeconds() const { return paintSeconds_; }

protected:
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void renderOverlay();
    void scheduleOverlay();
    // The box's pixels at `dpr`, within an image of `pixels`.
    QRect boxPixels(qreal dpr, QSize pixels) const;

    NativeStageView* view_;
    QWidget* container_;
    OverlayPainter painter_;
    bool overlayPending_ = false;
    bool wholeOverlayPending_ = false;
    bool boxPending_ = false;
    QRect box_;
    OverlayPainter boxPainter_;
    QImage under_;  // the overlay without the box, as last painted, at the view's pixels
    double paintSeconds_ = 0;
};

}  // namespace ombry::ui
