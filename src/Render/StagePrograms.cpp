/*
 * Builds every GL program the compositor draws with from one quad vertex shader and three fragment
 * shaders. The textured shader is varied through #define lines that pick the sampling, the plane
 * storage and, for YUV, a colour matrix and offset. allPrograms() is the single list of programs
 * and their slots. Both the blocking StagePrograms::build() and the two-step StageProgramBuild
 * walk that list, so either path fills the same slots. located() turns each linked program into a
 * StageProgram with its uniform locations and sampler units set.
 */
#include "Render/StagePrograms.hpp"

#include <chrono>
#include <tuple>

#include <fmt/format.h>

namespace ombry {

namespace {
const char* const vertexFile = "stageQuadVertex.glsl";

const char* samplingDefine(GpuSampling s) {
    switch (s) {
    case GpuSampling::rgbaPremultiplied: return "#define SAMPLING_RGBA_PREMULTIPLIED 1";
    case GpuSampling::rgbaStraight: return "#define SAMPLING_RGBA_STRAIGHT 1";
    case GpuSampling::yuv: return "#define SAMPLING_YUV 1";
    case GpuSampling::yuva: return "#define SAMPLING_YUVA 1";
    case GpuSampling::nv12: return "#define SAMPLING_NV12 1";
    }
    return "";
}

bool isYuv(GpuSampling s) {
    return s == GpuSampling::yuv || s == GpuSampling::yuva || s == GpuSampling::nv12;
}

// Only YUV samplings get YUV_MATRIX and YUV_OFFSET; RGBA programs differ only by sampling and
// plane storage. {:.9g} writes nine significant digits, which is enough for each value to read
// back unchanged as a single-precision float.
std::string texturedDefines(GpuSampling s, VideoColorMatrix m, VideoColorRange r, bool buffered) {
    std::string d = samplingDefine(s);
    if (buffered) d += "\n#define PLANES_IN_BUFFER 1";
    if (!isYuv(s)) return d;
    const YuvToRgb t = yuvToRgb(m, r);
    return d + fmt::format("\n#define YUV_MATRIX mat3({:.9g}, {:.9g}, {:.9g}, {:.9g}, {:.9g}, {:.9g}, {:.9g}, {:.9g}, {:.9g})"
                           "\n#define YUV_OFFSET vec3({:.9g}, {:.9g}, {:.9g})",
                           t.matrix[0], t.matrix[1], t.matrix[2], t.matrix[3], t.matrix[4], t.matrix[5], t.matrix[6],
                           t.matrix[7], t.matrix[8], t.offset[0], t.offset[1], t.offset[2]);
}

constexpr std::array<GpuSampling, 5> allSamplings = {GpuSampling::rgbaPremultiplied, GpuSampling::rgbaStraight,
                                                     GpuSampling::yuv, GpuSampling::yuva, GpuSampling::nv12};

RenderError failed(std::string message) { return {IssueCode::rendererFailed, std::move(message)}; }

// The rfind(prefix, 0) == 0 test is a starts-with check. Any missing-file message becomes one
// bundle error, and other compile or link errors pass through as written.
RenderResult<StageProgram> located(GlProgramResult built) {
    if (!built.program) {
        if (built.error.rfind("shader file missing", 0) == 0) return failed("stage shaders missing from bundle");
        return failed(built.error);
    }
    StageProgram p;
    p.program = std::move(built.program);
    const GLuint id = p.program.get();
    p.corners = glGetUniformLocation(id, "u_corners");
    p.opacity = glGetUniformLocation(id, "u_opacity");
    p.color = glGetUniformLocation(id, "u_color");
    p.drawableSize = glGetUniformLocation(id, "u_drawableSize");
    p.radius = glGetUniformLocation(id, "u_radius");
    p.layout = glGetUniformLocation(id, "u_layout");
    // glUniform writes to the program in use, so the program is bound while its samplers get
    // units. Those values stay with the program, so drawing never has to set them again.
    glUseProgram(id);
    if (const GLint planes = glGetUniformLocation(id, "u_planes"); planes >= 0) glUniform1i(planes, 0);
    for (int i = 0; i < 4; ++i) {
        const GLint unit = glGetUniformLocation(id, fmt::format("u_plane{}", i).c_str());
        if (unit >= 0) glUniform1i(unit, i);
    }
    glUseProgram(0);
    return p;
}

// One program to build: where it goes (a textured index, or the two past them) and its sources.
struct ProgramSource {
    size_t slot;
    const char* fragment;
    std::string defines;
};
constexpr size_t texturedCount = std::tuple_size_v<decltype(StagePrograms::textured)>;
constexpr size_t solidSlot = texturedCount, presentSlot = texturedCount + 1;

// With the skips below, unbuffered keeps only the two RGBA samplings. Buffered keeps straight RGBA
// plus six matrix/range pairs for each of the three YUV samplings, which is 19. That makes 21
// textured programs plus solid and present; the other textured slots keep a default StageProgram.
std::vector<ProgramSource> allPrograms() {
    std::vector<ProgramSource> out;
    for (bool buffered : {false, true})
        for (GpuSampling s : allSamplings)
            for (VideoColorMatrix m : {VideoColorMatrix::bt601, VideoColorMatrix::bt709, VideoColorMatrix::bt2020})
                for (VideoColorRange r : {VideoColorRange::limited, VideoColorRange::full}) {
                    // texturedIndex() ignores matrix and range for RGBA samplings, so only the
                    // bt601/limited pass is kept. The other passes would compile duplicates into
                    // the same slot.
                    if (!isYuv(s) && (m != VideoColorMatrix::bt601 || r != VideoColorRange::limited)) continue;
                    // Video is never premultiplied; stills never come as YUV.
                    if (buffered ? s == GpuSampling::rgbaPremultiplied : isYuv(s)) continue;
                    out.push_back({StagePrograms::texturedIndex(s, m, r, buffered), "stageTexturedFragment.glsl",
                                   texturedDefines(s, m, r, buffered)});
                }
    out.push_back({solidSlot, "stageSolidFragment.glsl", {}});
    out.push_back({presentSlot, "stagePresentFragment.glsl", {}});
    return out;
}

StageProgram& slotOf(StagePrograms& programs, size_t slot) {
    if (slot == solidSlot) return programs.solid;
    if (slot == presentSlot) return programs.present;
    return programs.textured[slot];
}

double secondsSince(std::chrono::steady_clock::time_point t) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}
}  // namespace

// Each storage kind is a block of 30, split into blocks of 6 per sampling, hence 2 * 5 * 6 in the
// array. Inside a YUV block, matrix * 2 + range picks one of six; RGBA samplings take the block's
// first slot. For example, buffered with sampling value 2, matrix 1 and range 1 gives 30 + 12 + 3
// = 45.
size_t StagePrograms::texturedIndex(GpuSampling s, VideoColorMatrix m, VideoColorRange r, bool buffered) {
    return (buffered ? 5 * 6 : 0) + static_cast<size_t>(s) * 6 +
           (isYuv(s) ? static_cast<size_t>(m) * 2 + static_cast<size_t>(r) : 0);
}

RenderResult<StagePrograms> StagePrograms::build() {
    StagePrograms out;
    for (const ProgramSource& source : allPrograms()) {
        auto p = located(loadGlProgram(vertexFile, source.fragment, source.defines));
        if (!p) return p.error();
        slotOf(out, source.slot) = std::move(p.value());
    }
    return out;
}

std::unique_ptr<StageProgramBuild> StageProgramBuild::start(GpuContext& context, Builder builder) {
    std::unique_ptr<StageProgramBuild> b(new StageProgramBuild());
    b->builder_ = std::move(builder);
    // A builder, or a context that could not be made current, leaves submitted_ empty. take() then
    // builds synchronously instead of collecting.
    if (b->builder_ || !context.makeCurrent()) return b;
    const auto t0 = std::chrono::steady_clock::now();
    for (ProgramSource& source : allPrograms())
        b->submitted_.push_back({source.slot, submitGlProgram(vertexFile, source.fragment, source.defines)});
    // Starts the driver on them now rather than at the first status asked for.
    glFlush();
    b->submitSeconds_ = secondsSince(t0);
    return b;
}

StageProgramBuild::~StageProgramBuild() = default;

RenderResult<StagePrograms> StageProgramBuild::take() {
    // A second call fails rather than handing out nothing, because submitted_ is cleared after the
    // first.
    if (taken_) return failed("the stage programs were taken already");
    taken_ = true;
    const auto t0 = std::chrono::steady_clock::now();
    stats_.builtOn = std::this_thread::get_id();
    auto collect = [&]() -> RenderResult<StagePrograms> {
        // Issued nothing (a builder, or a context that was not current at start): built here and now.
        if (builder_ || submitted_.empty()) return builder_ ? builder_() : StagePrograms::build();
        StagePrograms out;
        for (Submitted& s : submitted_) {
            auto p = located(finishGlProgram(std::move(s.program)));
            if (!p) return p.error();
            slotOf(out, s.slot) = std::move(p.value());
        }
        return out;
    };
    auto result = collect();
    submitted_.clear();
    stats_.waitedSeconds = secondsSince(t0);
    // For an issued build the total is issue time plus wait. When take() built everything itself,
    // submitSeconds_ is still 0 and the total is just the wait.
    stats_.buildSeconds = submitSeconds_ + stats_.waitedSeconds;
    return result;
}

}  // namespace ombry
