/*
 * Turns stills and video frames into GPU textures, draws each frame's quads into an offscreen
 * stage target, and presents that target into window or other framebuffers. Programs are either
 * built in create() or taken from an earlier build by programsReady(), which every render, present
 * and overlay goes through first. render() stamps each drawn texture with the fence that follows
 * the frame. makeVideoTexture() rewrites cached planes only once that fence has passed, and
 * flushTextureCache(), called once per frame, ages and trims that cache. current_ remembers the
 * bound program and is reset to 0 at the start of each pass.
 */
#include "Render/StageCompositor.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>

#include <fmt/format.h>

namespace ombry {

namespace {
const char* const vertexFile = "stageQuadVertex.glsl";

// Video planes nobody has drawn for this many frames are given back to the driver, and never more than
// this many idle sets are kept (a stream that keeps changing size must not pile them up).
constexpr uint64_t idleFramesBeforeRelease = 120;
constexpr size_t maxIdleVideoTextures = 8;
// Plane sets of one format and size that may wait for the GPU to finish reading them before a frame is
// skipped: enough for four layers with every frame in flight. They do not count as idle.
constexpr size_t maxVideoTexturesInFlight = 12;
// Frames the GPU may still be working on when the next one is composed (this one included); past that the
// frame is dropped, so a GPU that cannot keep up shows each frame a frame late at most, not ever later.
constexpr uint64_t maxFramesInFlight = 2;

// The vertex shader takes the corners as uniforms: no vertex buffer per draw.
void uploadCorners(GLint location, const QuadVertices& v) {
    // Four vec4s in QuadVertices order (top-left, top-right, bottom-left, bottom-right), each
    // holding position x, y and then texture u, v; that order is the one GL_TRIANGLE_STRIP needs
    // for a rectangle.
    std::array<float, 16> corners{};
    for (size_t i = 0; i < 4; ++i) {
        corners[i * 4 + 0] = v[i].position[0];
        corners[i * 4 + 1] = v[i].position[1];
        corners[i * 4 + 2] = v[i].texCoord[0];
        corners[i * 4 + 3] = v[i].texCoord[1];
    }
    glUniform4fv(location, 4, corners.data());
}

// Adds the time of its scope to a total.
class UploadTimer {
public:
    // Time is added in the destructor, so early returns after the timer starts, such as a failed
    // upload, are counted too.
    explicit UploadTimer(double& total) : total_(total), start_(std::chrono::steady_clock::now()) {}
    ~UploadTimer() { total_ += std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count(); }
    UploadTimer(const UploadTimer&) = delete;
    UploadTimer& operator=(const UploadTimer&) = delete;

private:
    double& total_;
    std::chrono::steady_clock::time_point start_;
};

RenderError failed(std::string message) { return {IssueCode::rendererFailed, std::move(message)}; }
RenderError unreadable(std::string message) { return {IssueCode::imageUnreadable, std::move(message)}; }
}  // namespace

// For example, 720×480 with pixelAspect 1.2 gives a shown width of 864, so {864, 480}; a quarter
// turn swaps this to {480, 864}.
StageSize StageTexture::presentedSize() const {
    const double shownWidth = width() * pixelAspect;
    if (swapsSides(orientation)) return {double(height()), shownWidth};
    return {shownWidth, double(height())};
}

// translationX moves only x, and before scaling. For example, on 1920×1080 (centre 960, 540) with
// translationX 100 and scale 0.5, corner (0, 0) becomes (960 + (100 − 960)·0.5, 540 − 540·0.5) =
// (530, 270).
StageQuad StageQuad::rect(const StageRect& r, Transform t, StageSize stage) {
    const float cx = float(stage.width / 2), cy = float(stage.height / 2);
    auto map = [&](double x, double y) {
        return StagePoint{cx + (float(x) + t.translationX - cx) * t.scale, cy + (float(y) - cy) * t.scale};
    };
    const double minX = r.x, minY = r.y, maxX = r.x + r.width, maxY = r.y + r.height;
    return StageQuad{{map(minX, minY), map(maxX, minY), map(minX, maxY), map(maxX, maxY)}};
}

StageRect placedRect(StageSize picture, StageSize stage, bool fill) {
    // The negated tests also send NaN sides to the full stage.
    if (!(picture.width > 0) || !(picture.height > 0)) return {0, 0, stage.width, stage.height};
    const double kx = stage.width / picture.width, ky = stage.height / picture.height;
    // For example, a 1000×1000 picture on 1920×1080 gives kx 1.92 and ky 1.08. Fit picks 1.08,
    // giving 1080×1080 at x 420. Fill picks 1.92, giving 1920×1920 at y −420.
    const double k = fill ? std::max(kx, ky) : std::min(kx, ky);
    const double w = picture.width * k, h = picture.height * k;
    return {(stage.width - w) / 2, (stage.height - h) / 2, w, h};
}

StageCompositor::StageCompositor(GpuContext& context) : context_(context) {}

StageCompositor::~StageCompositor() {
    // Programs issued and never taken go with the rest, in this context.
    context_.makeCurrent();
    pendingPrograms_.reset();
}

void StageCompositor::install(StagePrograms programs) {
    textured_ = std::move(programs.textured);
    solid_ = std::move(programs.solid);
    present_ = std::move(programs.present);
}

// A build already taken, or no build at all, leaves only the stored error to report. When the
// context cannot be made current, this returns false without recording an error, so the next call
// tries again.
bool StageCompositor::programsReady() {
    if (!pendingPrograms_ || pendingPrograms_->taken()) return !programsError_;
    if (!context_.makeCurrent()) return false;
    auto built = pendingPrograms_->take();
    programStats_ = pendingPrograms_->stats();
    if (built)
        install(std::move(built.value()));
    else
        programsError_ = built.error();
    return !programsError_;
}

std::optional<RenderError> StageCompositor::awaitPrograms() {
    programsReady();
    return programsError_;
}

RenderResult<std::unique_ptr<StageCompositor>> StageCompositor::create(GpuContext& context,
                                                                      std::unique_ptr<StageProgramBuild> programs) {
    // The context must be current before the programs are built and before the vertex array and
    // target are made in it.
    if (!context.makeCurrent()) return failed("OpenGL unavailable");
    std::unique_ptr<StageCompositor> c(new StageCompositor(context));
    if (programs) {
        c->pendingPrograms_ = std::move(programs);
    } else {
        const auto t0 = std::chrono::steady_clock::now();
        auto built = StagePrograms::build();
        if (!built) return built.error();
        c->install(std::move(built.value()));
        c->programStats_.builtOn = std::this_thread::get_id();
        c->programStats_.buildSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    }

    // Containers, not shared between contexts: made in the compositor's own.
    GLuint vao = 0;
    glGenVertexArrays(1, &vao);
    c->vertexArray_.reset(vao);
    // Its size matches stageSize_'s default, since setStageSize() does nothing when asked for the
    // size it already holds.
    c->target_ = GpuRenderTarget::create(1920, 1080);
    if (!c->target_) return failed("the stage texture cannot be created");
    // One check covers every GL call above, including building the programs.
    if (takeGlError() != GL_NO_ERROR) return failed("OpenGL failed while building the compositor");
    return c;
}

RenderResult<StagePipeline> StageCompositor::makePipeline(const std::string& fragment, bool blending) const {
    auto built = loadGlProgram(vertexFile, fragment + ".glsl");
    if (!built.program) return failed(built.error);
    StagePipeline p;
    p.program_ = std::move(built.program);
    // A shader without u_corners yields −1, and GL silently ignores uploads to −1.
    p.corners_ = glGetUniformLocation(p.program_.get(), "u_corners");
    p.blending_ = blending;
    return p;
}

// Unlike render(), this binds and unbinds the vertex array itself and sets blending per pipeline.
// Updating current_ keeps a later use() from skipping a glUseProgram it needs.
void StageCompositor::drawQuad(const StagePipeline& pipeline, const QuadVertices& v) {
    glUseProgram(pipeline.program());
    current_ = pipeline.program();
    if (pipeline.blending()) {
        glEnable(GL_BLEND);
        glBlendFunc(GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
    } else {
        glDisable(GL_BLEND);
    }
    uploadCorners(pipeline.corners_, v);
    glBindVertexArray(vertexArray_.get());
    glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
    glBindVertexArray(0);
}

const StageCompositor::Program& StageCompositor::texturedProgram(const GpuFrameTextures& gpu) const {
    // textured_ holds one program per combination. StagePrograms::texturedIndex picks the entry
    // from the planes' sampling, matrix, range and whether they are buffered.
    return textured_[StagePrograms::texturedIndex(gpu.sampling(), gpu.matrix(), gpu.range(), gpu.buffered())];
}

void StageCompositor::use(const Program& p) {
    // Callers set current_ to 0 at the start of each pass, because other code may bind a different
    // program between passes.
    if (current_ != p.program.get()) {
        glUseProgram(p.program.get());
        current_ = p.program.get();
    }
}

void StageCompositor::setCorners(const Program& p, const QuadVertices& v) { uploadCorners(p.corners, v); }

// The stage target is drawn upside down in GL terms so that its texture row 0 (and the first row of a
// readback) is the stage's top row, like every other picture; presenting turns it upright again.
QuadVertices StageCompositor::stageVertices(const StageQuad& quad, StageOrientation orientation) const {
    const auto tc = texCoords(orientation);
    QuadVertices v{};
    for (size_t i = 0; i < 4; ++i) {
        // Stage y 0 (the top) maps to NDC −1, the bottom in GL terms. For example, on 1920×1080
        // the point (480, 270) becomes (−0.5, −0.5). The divisor is the unfloored stageSize_.
        const float nx = quad.corners[i].x / float(stageSize_.width);
        const float ny = quad.corners[i].y / float(stageSize_.height);
        v[i] = QuadVertex{{2 * nx - 1, 2 * ny - 1}, {tc[i].u, tc[i].v}};
    }
    return v;
}

void StageCompositor::drawTextured(const StageTexture& texture, const QuadVertices& v, float opacity) {
    const GpuFrameTextures& gpu = texture.gpu();
    const Program& p = texturedProgram(gpu);
    use(p);
    setCorners(p, v);
    glUniform1f(p.opacity, opacity);
    // Buffered frames keep every plane in one buffer texture. The uniform gives, for each of four
    // planes, its first element, width and height.
    if (gpu.buffered()) {
        std::array<GLint, 12> layout{};
        for (size_t i = 0; i < 4; ++i) {
            const GpuPlaneLayout& l = gpu.layout()[i];
            layout[i * 3] = l.first, layout[i * 3 + 1] = l.width, layout[i * 3 + 2] = l.height;
        }
        glUniform3iv(p.layout, 4, layout.data());
        glActiveTexture(GL_TEXTURE0);
        glBindTexture(GL_TEXTURE_BUFFER, gpu.bufferTexture());
    } else {
        // Planes are bound from the last down, so texture unit 0 is active afterwards. The caller
        // has bound the vertex array.
        for (int i = gpu.planeCount() - 1; i >= 0; --i) {
            glActiveTexture(GLenum(GL_TEXTURE0 + i));
            glBindTexture(GL_TEXTURE_2D, gpu.plane(i));
        }
    }
    glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
}

bool StageCompositor::render(const std::vector<StageDraw>& draws, const std::array<float, 4>& bg) {
    if (!target_ || !context_.makeCurrent() || !programsReady()) return false;
    const uint64_t frame = fences_.upcoming();
    // upcoming() numbers the fence this frame will issue. For example, frame 5 needs frame 3's
    // fence passed. The frame > 2 guard keeps the subtraction from wrapping for the first two
    // frames.
    if (frame > maxFramesInFlight && !fences_.passed(frame - maxFramesInFlight)) {
        ++framesDropped_;
        return false;
    }
    glBindFramebuffer(GL_FRAMEBUFFER, target_.framebuffer());
    glViewport(0, 0, target_.width(), target_.height());
    glDisable(GL_SCISSOR_TEST);
    glDisable(GL_DEPTH_TEST);
    glEnable(GL_BLEND);
    glBlendFunc(GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
    // The background is premultiplied here: (1, 0.5, 0, 0.5) clears to (0.5, 0.25, 0, 0.5).
    glClearColor(bg[0] * bg[3], bg[1] * bg[3], bg[2] * bg[3], bg[3]);
    glClear(GL_COLOR_BUFFER_BIT);
    glBindVertexArray(vertexArray_.get());
    current_ = 0;
    for (const StageDraw& d : draws) {
        // Also skips a NaN opacity.
        if (!(d.opacity > 0)) continue;
        if (d.kind == StageDraw::Kind::solid) {
            use(solid_);
            setCorners(solid_, stageVertices(d.quad, StageOrientation::up));
            glUniform4f(solid_.color, d.color[0] * d.opacity, d.color[1] * d.opacity, d.color[2] * d.opacity,
                        d.opacity);
            glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
        } else if (d.texture && d.texture->gpu()) {
            drawTextured(*d.texture, stageVertices(d.quad, d.texture->orientation), d.opacity);
            // The fence issued after the loop comes last, so makeVideoTexture will not rewrite
            // these planes until the GPU has finished this frame.
            d.texture->fencedBy_ = fences_.upcoming();
        }
    }
    glBindVertexArray(0);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    fences_.fence();
    return true;
}

void StageCompositor::present(const PresentSurface& surface, double cornerRadius) {
    const int dw = surface.width, dh = surface.height;
    if (dw < 1 || dh < 1 || !target_ || !context_.makeCurrent() || !programsReady()) return;
    const float tw = float(target_.width()), th = float(target_.height());
    glBindFramebuffer(GL_FRAMEBUFFER, surface.framebuffer);
    glViewport(0, 0, dw, dh);
    glDisable(GL_SCISSOR_TEST);
    glEnable(GL_BLEND);
    glBlendFunc(GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
    // With rounded corners, the bars and the cut corners must stay see-through.
    if (cornerRadius > 0)
        glClearColor(0, 0, 0, 0);
    else
        glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);

    // For example, 1920×1080 into 1000×1000 gives s ≈ 0.5208, hx 1.0 and hy 0.5625, leaving bars
    // above and below.
    const float s = std::min(float(dw) / tw, float(dh) / th);
    const float hx = s * tw / float(dw), hy = s * th / float(dh);
    // Texture row 0 (the stage's top) goes to NDC +hy, which undoes the upside-down stage target.
    const QuadVertices v = {{{{-hx, hy}, {0, 0}}, {{hx, hy}, {1, 0}}, {{-hx, -hy}, {0, 1}}, {{hx, -hy}, {1, 1}}}};
    const Program& p =
        cornerRadius > 0 ? present_ : textured_[StagePrograms::texturedIndex(GpuSampling::rgbaPremultiplied, {}, {}, false)];
    glBindVertexArray(vertexArray_.get());
    current_ = 0;
    use(p);
    setCorners(p, v);
    if (cornerRadius > 0) {
        glUniform2f(p.drawableSize, float(dw), float(dh));
        // The radius is given in points; contentsScale turns it into pixels.
        glUniform1f(p.radius, float(cornerRadius * surface.contentsScale));
    } else {
        glUniform1f(p.opacity, 1.0f);
    }
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, target_.texture());
    glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
    glBindVertexArray(0);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

void StageCompositor::overlay(const PresentSurface& surface, GLuint texture) {
    if (surface.width < 1 || surface.height < 1 || !texture || !context_.makeCurrent() || !programsReady()) return;
    glBindFramebuffer(GL_FRAMEBUFFER, surface.framebuffer);
    glViewport(0, 0, surface.width, surface.height);
    glDisable(GL_SCISSOR_TEST);
    glEnable(GL_BLEND);
    glBlendFunc(GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
    const QuadVertices v = {{{{-1, 1}, {0, 0}}, {{1, 1}, {1, 0}}, {{-1, -1}, {0, 1}}, {{1, -1}, {1, 1}}}};
    const Program& p = textured_[StagePrograms::texturedIndex(GpuSampling::rgbaPremultiplied, {}, {}, false)];
    glBindVertexArray(vertexArray_.get());
    current_ = 0;
    use(p);
    setCorners(p, v);
    glUniform1f(p.opacity, 1.0f);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, texture);
    glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
    glBindTexture(GL_TEXTURE_2D, 0);
    glBindVertexArray(0);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

bool StageCompositor::setStageSize(StageSize size) {
    // Sizes under 1, NaN and the current size all return true with nothing changed.
    if (!(size.width >= 1) || !(size.height >= 1) || size == stageSize_) return true;
    // For example, 1920.7 becomes a 1920-pixel target while stageSize_ keeps 1920.7. On failure,
    // both the target and the size stay as they were.
    const double w = std::floor(size.width), h = std::floor(size.height);
    if (w > maxRasterSide || h > maxRasterSide) return false;
    if (!context_.makeCurrent()) return false;
    GpuRenderTarget next = GpuRenderTarget::create(int(w), int(h));
    if (!next) return false;
    target_ = std::move(next);
    stageSize_ = size;
    return true;
}

std::shared_ptr<StageTexture> StageCompositor::makeVideoTexture(const VideoFrame& frame) {
    if (!frame.valid() || !context_.makeCurrent()) return nullptr;
    UploadTimer timer(uploadSeconds_);
    CachedVideo* reuse = nullptr;
    size_t inFlight = 0;
    for (auto& c : videoCache_) {
        // A use count of 1 means only the cache holds the texture; a slot or a frame's draw list
        // still showing it rules it out.
        if (c.texture.use_count() != 1 || !c.texture->gpu_.fits(frame.format, frame.width, frame.height)) continue;
        // The buffer is written unsynchronised: never while a queued draw may still read it.
        if (fences_.passed(c.texture->fencedBy_)) {
            reuse = &c;
            break;
        }
        // Only entries nobody holds, whose fence has not passed, count toward the in-flight limit.
        ++inFlight;
    }
    if (!reuse) {
        if (inFlight >= maxVideoTexturesInFlight) {
            ++uploadsSkipped_;
            return nullptr;
        }
        auto gpu = GpuFrameTextures::forVideo(frame.format, frame.width, frame.height);
        if (!gpu) return nullptr;
        // The entry's age starts at the current flush count.
        videoCache_.push_back({std::make_shared<StageTexture>(std::move(gpu), frame.orientation), flushes_});
        // The pointer stays valid because the vector is not changed again before it is used.
        reuse = &videoCache_.back();
    }
    // On failure, a newly made entry stays in the cache and is released later by
    // flushTextureCache's aging.
    if (!reuse->texture->gpu_.upload(frame)) return nullptr;
    // Reused planes may have served another stream of the same format and size, so orientation and
    // aspect are set on every frame.
    reuse->texture->orientation = frame.orientation;
    reuse->texture->pixelAspect = frame.pixelAspect;
    reuse->lastUsed = flushes_;
    return reuse->texture;
}

void StageCompositor::flushTextureCache() {
    // flushes_ counts frames; lastUsed values are measured against it.
    ++flushes_;
    for (auto& c : videoCache_)
        if (c.texture.use_count() > 1) c.lastUsed = flushes_;
    std::erase_if(videoCache_, [&](const CachedVideo& c) {
        // Entries unused for more than 120 flushes go, whatever their fence.
        return c.texture.use_count() == 1 && flushes_ - c.lastUsed > idleFramesBeforeRelease;
    });
    auto idle = [this](const CachedVideo& c) {
        // Idle means unheld and with its fence passed. Unheld entries still in flight are bounded
        // by maxVideoTexturesInFlight instead.
        return c.texture.use_count() == 1 && fences_.passed(c.texture->fencedBy_);
    };
    // Removes the least recently used idle entries until at most 8 remain.
    while (size_t(std::count_if(videoCache_.begin(), videoCache_.end(), idle)) > maxIdleVideoTextures) {
        auto oldest = videoCache_.end();
        for (auto it = videoCache_.begin(); it != videoCache_.end(); ++it)
            if (idle(*it) && (oldest == videoCache_.end() || it->lastUsed < oldest->lastUsed)) oldest = it;
        videoCache_.erase(oldest);
    }
}

StillImage StageCompositor::premultiplied(StillImage image) {
    if (image.alpha != StillAlpha::straight || !image.valid()) return image;
    const int alphaAt = 3;  // both byte orders keep alpha last
    for (int y = 0; y < image.height; ++y) {
        uint8_t* p = image.pixels.data() + image.stride * size_t(y);
        for (int x = 0; x < image.width; ++x, p += 4) {
            const unsigned a = p[alphaAt];
            if (a == 255) continue;
            // Rounds to nearest: for example, channel 200 at alpha 128 gives (25600 + 127) / 255 =
            // 100. Fully opaque pixels are left as they are.
            for (int c = 0; c < 3; ++c) p[c] = uint8_t((p[c] * a + 127) / 255);
        }
    }
    image.alpha = StillAlpha::premultiplied;
    return image;
}

RenderResult<std::shared_ptr<StageTexture>> StageCompositor::makeImageTexture(StillImage image) {
    if (!image.valid()) return unreadable("image failed to load");
    GLint maxSize = 0;
    if (!context_.makeCurrent()) return failed("OpenGL unavailable");
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &maxSize);
    // The size is checked before the timer starts, so rejected images add no upload time.
    if (image.width > maxSize || image.height > maxSize)
        return unreadable(fmt::format("image of {}×{} exceeds the GPU's limit of {} per side", image.width,
                                      image.height, maxSize));
    UploadTimer timer(uploadSeconds_);
    image = premultiplied(std::move(image));
    auto gpu = GpuFrameTextures::fromStill(image);
    if (!gpu) return failed("the image texture cannot be created");
    return std::make_shared<StageTexture>(std::move(gpu), image.orientation);
}

RenderResult<StillImage> StageCompositor::rasterize(const ScalableImage& image, double minHeight) {
    double w = image.width(), h = image.height();
    if (!(w > 0) || !(h > 0)) return unreadable("image failed to load");
    // Only scales up. For example, 100×50 with minHeight 200 gives k 4 and 400×200.
    if (h < minHeight) {
        const double k = minHeight / h;
        w *= k;
        h *= k;
    }
    // Allows sides such as 8192.4, which truncate to 8192. The negated form also rejects NaN and
    // infinity.
    if (!(w < maxRasterSide + 1.0) || !(h < maxRasterSide + 1.0))
        return unreadable(fmt::format("image of {:.0f}×{:.0f} exceeds {} pixels per side", w, h, maxRasterSide));
    const int iw = int(w), ih = int(h);
    // Sides below 1, such as a width of 0.5, truncate to 0 and are refused.
    if (iw < 1 || ih < 1) return unreadable("image failed to load");
    StillImage out = StillImage::packed(iw, ih, StillAlpha::premultiplied, StillByteOrder::bgra);
    if (!image.draw(out.pixels.data(), iw, ih, out.stride)) return unreadable("image failed to load");
    return out;
}

}  // namespace ombry
