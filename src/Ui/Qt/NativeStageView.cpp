/*
 * Implements the native child window that shows the composed stage under an overlay image, and the
 * widget that embeds it in the main window. ProgramPreviewNative paints the overlay on the main
 * thread, folds repeated requests into one queued renderOverlay() per event-loop turn, and hands
 * the view either a whole image or a small box image; each hand-over bumps overlayVersion_. The
 * renderer reaches the view through the Target adapter: presentable() decides whether a frame is
 * drawn, and present() uploads any newer overlay version to a GL texture inside presentStage's
 * callback before compositing it. The Occlusion filter records X visibility events, so a view
 * fully covered by other windows is skipped.
 */
#include "Ui/Qt/NativeStageView.hpp"

#include <QAbstractNativeEventFilter>
#include <QEvent>
#include <QExposeEvent>
#include <QGuiApplication>
#include <QPainter>
#include <QPainterPath>
#include <QPlatformSurfaceEvent>
#include <QVBoxLayout>

#include <QtGui/qguiapplication_platform.h>

#include <epoxy/gl.h>
#include <xcb/xcb.h>

#include <time.h>

#include <cmath>
#include <cstdlib>
#include <utility>

#include "Render/NativeStageRenderer.hpp"
#include "Render/StageCompositor.hpp"
#include "Ui/Qt/QtGpu.hpp"

namespace ombry::ui {

namespace {
// Counts CPU time of the calling thread only, so the benchmark counters leave out time spent
// blocked or waiting.
double threadSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}
}  // namespace

// Holds a plain reference to the view, so it is only valid while the view lives; the view's
// destructor takes it out of the renderer before anything else.
class NativeStageView::Target final : public StageViewTarget {
public:
    explicit Target(NativeStageView& v) : view_(v) {}
    bool presentable() const override { return view_.presentable(); }
    void present(StageCompositor& compositor) override { view_.present(compositor); }
    double cornerRadius() const override { return view_.cornerRadius_; }

private:
    NativeStageView& view_;
};

class NativeStageView::Occlusion final : public QAbstractNativeEventFilter {
public:
    explicit Occlusion(NativeStageView& v) : view_(v) { qGuiApp->installNativeEventFilter(this); }
    ~Occlusion() override { qGuiApp->removeNativeEventFilter(this); }
    // Returns false in every case so Qt still handles the event; it only records state. The 0x7f
    // mask clears the bit X sets on events sent by another client, so those count too.
    bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override {
        if (type != "xcb_generic_event_t") return false;
        const auto* e = static_cast<const xcb_generic_event_t*>(message);
        if ((e->response_type & 0x7f) != XCB_VISIBILITY_NOTIFY) return false;
        const auto* v = static_cast<const xcb_visibility_notify_event_t*>(message);
        // Events for other windows are ignored; only fully obscured counts as hidden, so a partly
        // covered view keeps presenting.
        if (v->window == view_.winId()) view_.obscured_ = v->state == XCB_VISIBILITY_FULLY_OBSCURED;
        return false;
    }

private:
    NativeStageView& view_;
};

// When the compositor's context is not a QtGpuContext, compositorContext_ stays null and
// presentable() returns false for the view's whole life. Registration comes last, once the
// drawable is set.
NativeStageView::NativeStageView(NativeStageRenderer& renderer, double cornerRadius)
    : StageWindow(dynamic_cast<QtGpuContext*>(&renderer.compositor().context())), renderer_(renderer),
      cornerRadius_(cornerRadius), target_(std::make_shared<Target>(*this)) {
    if (auto* qt = dynamic_cast<QtGpuContext*>(&renderer.compositor().context())) compositorContext_ = qt->context();
    // Read-only: clicks and focus stay with the window around it.
    setFlags(flags() | Qt::WindowTransparentForInput | Qt::WindowDoesNotAcceptFocus);
    updateDrawable();
    renderer_.addView(target_);
}

// Leaving the renderer first means no present() reaches a half-destroyed view; the event filter
// goes before the X window does.
NativeStageView::~NativeStageView() {
    renderer_.removeView(target_.get());
    occlusion_.reset();
    // The overlay's texture belongs to the compositor's context, unless that went first and took it along.
    if (overlayTexture_ && compositorContext_ && renderer_.compositor().context().makeCurrent())
        glDeleteTextures(1, &overlayTexture_);
}

std::shared_ptr<StageViewTarget> NativeStageView::target() const { return target_; }

// A whole image supersedes every queued part, so they are dropped; a null image makes the next
// upload delete the texture.
void NativeStageView::setOverlay(QImage image) {
    overlay_ = std::move(image);
    overlayWhole_ = true;
    overlayParts_.clear();
    ++overlayVersion_;
}

void NativeStageView::setOverlayPart(QImage part, QPoint at) {
    if (part.isNull()) return;
    // Parts it covers would only be overwritten: while the view is not presented (covered, scrolled away)
    // the timecode's box changes 30 times a second, and only the newest may wait for the frame loop.
    const QRect into(at, part.size());
    // For example, a new part at (10,10) of 50x20 removes an older one at (20,12) of 30x10, which
    // it contains; an older part it only overlaps stays, is applied first, and is then partly
    // overwritten.
    std::erase_if(overlayParts_, [&](const OverlayPart& p) { return into.contains(QRect(p.at, p.image.size())); });
    overlayParts_.push_back({std::move(part), at});
    ++overlayVersion_;
}

// X11 only, and once per X window: occlusion_ being set stops a second install.
void NativeStageView::watchOcclusion() {
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    if (occlusion_ || !x11 || !x11->connection()) return;
    xcb_connection_t* c = x11->connection();
    const auto window = xcb_window_t(winId());
    // A round trip to the server; with no reply occlusion_ stays null, so the next expose tries
    // again.
    auto* attributes = xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, window), nullptr);
    if (!attributes) return;
    // Setting XCB_CW_EVENT_MASK replaces the whole mask, so the events Qt already selects are kept
    // and visibility changes added. The reply is malloc'd by xcb, hence free().
    const uint32_t mask = attributes->your_event_mask | XCB_EVENT_MASK_VISIBILITY_CHANGE;
    std::free(attributes);
    occlusion_ = std::make_unique<Occlusion>(*this);
    xcb_change_window_attributes(c, window, XCB_CW_EVENT_MASK, &mask);
    xcb_flush(c);
}

// Called on every expose; watchOcclusion() returns at once after the first success.
void NativeStageView::exposeEvent(QExposeEvent*) {
    if (isExposed()) watchOcclusion();
}

bool NativeStageView::event(QEvent* e) {
    // The X window goes: the next one is watched afresh once exposed, and starts out visible.
    if (e->type() == QEvent::PlatformSurface &&
        static_cast<QPlatformSurfaceEvent*>(e)->surfaceEventType() == QPlatformSurfaceEvent::SurfaceAboutToBeDestroyed) {
        occlusion_.reset();
        obscured_ = false;
    }
    return StageWindow::event(e);
}

// A QPointer, so a compositor context destroyed first reads as null here.
bool NativeStageView::presentable() const {
    // Exposed in a shown window, shown by its owner, with a drawable.
    if (!compositorContext_ || !handle() || !isExposed() || obscured_ || drawable().width < 1) return false;
    const QWindow* top = this;
    while (top->parent()) top = top->parent();
    // The top-level window is climbed to because a minimized or unmapped main window leaves it
    // unexposed. An unset visibleInOwner_ counts as visible.
    if (!top->isExposed()) return false;
    return !visibleInOwner_ || visibleInOwner_();
}

// Runs inside presentStage's callback, with GL calls going to the current context; comparing
// versions makes frames with no new overlay cost nothing. Count adds the elapsed thread time on
// every return path, the early ones included.
void NativeStageView::uploadOverlay() {
    if (overlayUploaded_ == overlayVersion_) return;
    const double t0 = threadSeconds();
    struct Count {
        double t0;
        double& total;
        ~Count() { total += threadSeconds() - t0; }
    } count{t0, overlaySeconds_};
    // Everything queued up to this point is consumed by this call, so later frames skip it until
    // the next change.
    overlayUploaded_ = overlayVersion_;
    // A null whole image removes the overlay: texture and parts go, and present() then composites
    // none.
    if (overlayWhole_ && overlay_.isNull()) {
        if (overlayTexture_) glDeleteTextures(1, &overlayTexture_);
        overlayTexture_ = 0;
        overlayWhole_ = false;
        overlayParts_.clear();
        return;
    }
    // The frame loop may have left a pixel buffer of a video upload bound.
    GLint unpackBuffer = 0;
    // With a pixel unpack buffer bound, GL would read the image pointer as an offset into that
    // buffer; the binding is restored at the end.
    glGetIntegerv(GL_PIXEL_UNPACK_BUFFER_BINDING, &unpackBuffer);
    glBindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    // 32-bit ARGB words, as the painter leaves them: no conversion on this thread.
    auto argb = [](const QImage& image) {
        // Images already premultiplied ARGB pass through as they are; others are converted.
        return image.format() == QImage::Format_ARGB32_Premultiplied
                   ? image
                   : image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    };
    if (overlayWhole_) {
        overlayWhole_ = false;
        const QImage whole = argb(overlay_);
        // Let go of it, so the painter's next change to its image copies nothing.
        overlay_ = QImage();
        if (!overlayTexture_) glGenTextures(1, &overlayTexture_);
        glBindTexture(GL_TEXTURE_2D, overlayTexture_);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
        // Row length is in pixels: 6400 bytes per line gives 1600, so any padding at a line's end
        // is stepped over.
        glPixelStorei(GL_UNPACK_ROW_LENGTH, int(whole.bytesPerLine() / 4));
        // BGRA read as reversed 8-bit fields of a 32-bit word matches QImage's native ARGB32
        // words, so no swizzle happens on the CPU; the texture takes the image's size.
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, whole.width(), whole.height(), 0, GL_BGRA,
                     GL_UNSIGNED_INT_8_8_8_8_REV, whole.constBits());
        overlayTextureSize_ = whole.size();
        overlayBytes_ += uint64_t(whole.width()) * uint64_t(whole.height()) * 4;
    }
    // Parts with no texture yet have nothing to land on and are cleared just below.
    if (overlayTexture_) {
        glBindTexture(GL_TEXTURE_2D, overlayTexture_);
        for (const OverlayPart& p : overlayParts_) {
            // For example, with an 800x450 texture, a 40x20 part at (780,440) uploads
            // (780,440,20,10) with no skip; one at (-5,3) uploads (0,3,15,10), skipping its first
            // 5 columns.
            const QRect into = QRect(p.at, p.image.size()).intersected(QRect(QPoint(0, 0), overlayTextureSize_));
            if (into.isEmpty()) continue;
            const QImage part = argb(p.image);
            glPixelStorei(GL_UNPACK_ROW_LENGTH, int(part.bytesPerLine() / 4));
            glPixelStorei(GL_UNPACK_SKIP_PIXELS, into.x() - p.at.x());
            glPixelStorei(GL_UNPACK_SKIP_ROWS, into.y() - p.at.y());
            glTexSubImage2D(GL_TEXTURE_2D, 0, into.x(), into.y(), into.width(), into.height(), GL_BGRA,
                            GL_UNSIGNED_INT_8_8_8_8_REV, part.constBits());
            overlayBytes_ += uint64_t(into.width()) * uint64_t(into.height()) * 4;
        }
        // Unpack state belongs to the context, which the frame loop uses for its other uploads, so
        // the skips go back to zero.
        glPixelStorei(GL_UNPACK_SKIP_PIXELS, 0);
        glPixelStorei(GL_UNPACK_SKIP_ROWS, 0);
    }
    overlayParts_.clear();
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    glBindTexture(GL_TEXTURE_2D, 0);
    glBindBuffer(GL_PIXEL_UNPACK_BUFFER, GLuint(unpackBuffer));
}

// Only when presentStage reports the frame shown does overlaysShown_ advance, so it gives the
// newest overlay version that reached the screen.
void NativeStageView::present(StageCompositor& compositor) {
    // Corners and bars transparent over the cleared black; the overlay paints the corners.
    const bool shown = presentStage(compositor, cornerRadius_, [&](const PresentSurface& surface) {
        uploadOverlay();
        if (overlayTexture_) compositor.overlay(surface, overlayTexture_);
    });
    if (shown) overlaysShown_ = overlayUploaded_;
}

// The container takes ownership of the view window; it also passes mouse and focus through,
// matching the view's own flags.
ProgramPreviewNative::ProgramPreviewNative(NativeStageRenderer& renderer, QWidget* parent)
    : QWidget(parent), view_(new NativeStageView(renderer, cornerRadius)) {
    container_ = QWidget::createWindowContainer(view_, this);
    container_->setObjectName(QStringLiteral("previewSurface"));
    container_->setAttribute(Qt::WA_TransparentForMouseEvents);
    container_->setFocusPolicy(Qt::NoFocus);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(container_);
    // A hidden container, or one scrolled fully out of sight, makes the view not presentable.
    view_->setVisibleInOwner([this] { return container_->isVisible() && !container_->visibleRegion().isEmpty(); });
    // A screen of another scale needs the overlay at its pixels.
    connect(view_, &QWindow::screenChanged, this, [this] { updateOverlay(); });
    updateOverlay();
}

void ProgramPreviewNative::setOverlayPainter(OverlayPainter painter) {
    painter_ = std::move(painter);
    updateOverlay();
}

void ProgramPreviewNative::updateOverlay() {
    wholeOverlayPending_ = true;
    scheduleOverlay();
}

void ProgramPreviewNative::setOverlayBox(QRect box, OverlayPainter painter) {
    box_ = box;
    boxPainter_ = std::move(painter);
    updateOverlay();
}

void ProgramPreviewNative::updateOverlayBox() {
    boxPending_ = true;
    scheduleOverlay();
}

// For example, a resize and a palette change in one turn post a single renderOverlay().
void ProgramPreviewNative::scheduleOverlay() {
    if (overlayPending_) return;
    overlayPending_ = true;
    QMetaObject::invokeMethod(this, [this] { renderOverlay(); }, Qt::QueuedConnection);
}

// For example, box (10,20,33,11) at dpr 1.5 scales to (15,30,49.5,16.5), aligns outward to
// (15,30,50,17), then is clipped to the image.
QRect ProgramPreviewNative::boxPixels(qreal dpr, QSize pixels) const {
    return QRectF(box_.x() * dpr, box_.y() * dpr, box_.width() * dpr, box_.height() * dpr)
        .toAlignedRect()
        .intersected(QRect(QPoint(0, 0), pixels));
}

void ProgramPreviewNative::renderOverlay() {
    overlayPending_ = false;
    struct Count {
        double t0;
        double& total;
        ~Count() { total += threadSeconds() - t0; }
    } count{threadSeconds(), paintSeconds_};
    // Cleared up front, since a whole repaint also paints the box.
    const bool box = std::exchange(boxPending_, false);
    const QSize size = container_->size();
    if (size.isEmpty()) return;
    const qreal dpr = view_->devicePixelRatio();
    // Rounded per axis: 641x361 at 1.25 gives 801x451.
    const QSize pixels(int(std::lround(size.width() * dpr)), int(std::lround(size.height() * dpr)));
    // The box over a copy of what lies under it (whose top-left pixel is `at`), clipped to it.
    auto paintBox = [&](QImage& image, QPoint at) {
        if (!boxPainter_) return;
        QPainter p(&image);
        p.setRenderHint(QPainter::Antialiasing);
        // Copies keep the device pixel ratio, so the painter works in widget units: at (15,30) and
        // dpr 1.5 translates by (-10,-20), putting box (10,20) at the part's origin.
        p.translate(-QPointF(at) / dpr);
        p.setClipRect(box_);
        boxPainter_(p, size);
    };
    // A change of size or scale also forces a whole repaint, because under_ no longer matches the
    // view's pixels.
    if (wholeOverlayPending_ || under_.size() != pixels || under_.devicePixelRatio() != dpr) {
        wholeOverlayPending_ = false;
        under_ = QImage(pixels, QImage::Format_ARGB32_Premultiplied);
        under_.setDevicePixelRatio(dpr);
        under_.fill(Qt::transparent);
        QPainter p(&under_);
        p.setRenderHint(QPainter::Antialiasing);
        // The corners: what lies behind the preview, since a native window shows nothing through.
        QPainterPath outside;
        outside.addRect(QRectF(QPointF(0, 0), QSizeF(size)));
        QPainterPath inside;
        inside.addRoundedRect(QRectF(QPointF(0, 0), QSizeF(size)), cornerRadius, cornerRadius);
        p.fillPath(outside.subtracted(inside), palette().color(QPalette::Window));
        if (painter_) {
            p.save();
            painter_(p, size);
            p.restore();
        }
        p.end();
        // under_ keeps the picture without the box, so each box repaint starts from clean pixels
        // rather than the previous timecode.
        QImage whole = under_.copy();
        paintBox(whole, {});
        view_->setOverlay(std::move(whole));
        return;
    }
    const QRect px = boxPixels(dpr, pixels);
    // Nothing to do unless the box was asked for and lies at least partly inside the image.
    if (!box || px.isEmpty()) return;
    QImage part = under_.copy(px);
    paintBox(part, px.topLeft());
    view_->setOverlayPart(std::move(part), px.topLeft());
}

void ProgramPreviewNative::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    updateOverlay();
}

void ProgramPreviewNative::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    updateOverlay();
}

void ProgramPreviewNative::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    // The palette's window colour fills the corners, so a palette change repaints them.
    if (event->type() == QEvent::PaletteChange) updateOverlay();
}

}  // namespace ombry::ui
