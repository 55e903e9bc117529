#pragma once
// The compositor's GL programs, and their building issued early in the start-up and collected before the
// first frame, all on the frame loop's thread and context.
#include <array>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "Platform/Gpu/GlObjects.hpp"
#include "Platform/Gpu/GpuContext.hpp"
#include "Platform/Gpu/FrameTextures.hpp"
#include "Platform/Gpu/VideoFrame.hpp"
#include "Render/RenderError.hpp"

namespace ombry {

// A linked stage program and where its uniforms are (-1: not in that program).
struct StageProgram {
    GlProgram program;
    GLint corners = -1, opacity = -1, color = -1, drawableSize = -1, radius = -1, layout = -1;
};

// Every program the compositor draws with.
struct StagePrograms {
    // One textured program per sampling, per colour matrix and range for the YUV samplings, and per kind of
    // plane storage (textures for stills, one buffer for video).
    static size_t texturedIndex(GpuSampling s, VideoColorMatrix m, VideoColorRange r, bool buffered);
    // Compiles and links them all with the compositor's context current, waiting for each.
    static RenderResult<StagePrograms> build();

    std::array<StageProgram, 2 * 5 * 6> textured;
    StageProgram solid;
    StageProgram present;
};

// Where and how long the programs were built, and how long the first frame waited for them.
struct StageProgramStats {
    std::thread::id builtOn;
    double buildSeconds = 0;
    double waitedSeconds = 0;
};

// The programs' compiles and links issued at start with the compositor's context current, and collected
// before the first frame: a driver that compiles in the background does it while the start goes on, and no
// other thread makes a context of the compositor's share group current. Whoever takes them owns them.
class StageProgramBuild {
public:
    using Builder = std::function<RenderResult<StagePrograms>()>;

    // Makes `context` (the compositor's) current and issues every compile and link without waiting. With a
    // `builder`, nothing is issued and take() runs it instead.
    static std::unique_ptr<StageProgramBuild> start(GpuContext& context, Builder builder = {});
    // The compositor's context current: what was issued and not taken is deleted.
    ~StageProgramBuild();
    StageProgramBuild(const StageProgramBuild&) = delete;
    StageProgramBuild& operator=(const StageProgramBuild&) = delete;

    // The compositor's context current: waits for the driver and hands the programs over. Once only.
    RenderResult<StagePrograms> take();
    bool taken() const { return taken_; }

    // After take(): the thread that built them, how long that took, and how long take() waited.
    const StageProgramStats& stats() const { return stats_; }

private:
    struct Submitted {
        size_t slot = 0;  // see slotOf()
        GlProgramSubmission program;
    };
    StageProgramBuild() = default;

    Builder builder_;
    std::vector<Submitted> submitted_;
    double submitSeconds_ = 0;
    bool taken_ = false;
    StageProgramStats stats_;
};

}  // namespace ombry
