// The compositor's programs issued as the application starts, on the compositor's own context, and taken by
// the first frame: built once, failures kept, and no other thread makes a context current.
#include <mutex>
#include <thread>

#include "GlTestSupport.hpp"

using namespace ombry;
using namespace ombry::test;

namespace {

// 8-bit RGBA expectations; clear is what the rounded present leaves outside its corners.
const Rgba red{255, 0, 0, 255}, green{0, 255, 0, 255}, clear{0, 0, 0, 0};

// Counts the builds.
struct Builds {
    // count is read under the lock because the builder is not assumed to run on the test's thread.
    std::mutex mutex;
    int count = 0;

    // Builder that records its run and returns a rendererFailed error naming a shader file, so the
    // test can see the same message come back.
    StageProgramBuild::Builder failing() {
        return [this]() -> RenderResult<StagePrograms> {
            note();
            return RenderError{IssueCode::rendererFailed, "stageSolidFragment.glsl: 0:1(1): error: syntax error"};
        };
    }
    void note() {
        std::lock_guard lock(mutex);
        ++count;
    }
};

// A context the driver refuses to make current.
class RefusedContext final : public GpuContext {
public:
    // makeCurrent always fails, so a build started on this context cannot issue its programs.
    bool makeCurrent() override { return false; }
    void doneCurrent() override {}
    std::string renderer() const override { return "refused"; }
};

class ProgramBuild : public GlTest {
protected:
    // Creates a compositor on the fixture's context with the given build and an 8×8 stage; returns
    // null, after recording a failure, if creation fails.
    std::unique_ptr<StageCompositor> makeCompositor(std::unique_ptr<StageProgramBuild> build) {
        auto made = StageCompositor::create(*context(), std::move(build));
        EXPECT_TRUE(made.ok()) << (made.ok() ? "" : made.error().message);
        if (!made.ok()) return nullptr;
        auto c = std::move(made.value());
        EXPECT_TRUE(c->setStageSize({8, 8}));
        return c;
    }
    Builds builds;
};

// A red 1×1 texture fills the 8×8 stage and a green quad covers x 4 to 8, so (1,4) is red and
// (6,4) green. Presented at 40×40 the stage is scaled five times: x 10 falls in the red half, x 30
// in the green, and corner (0,0) is cut away by the radius 4.
TEST_F(ProgramBuild, ProgramsIssuedAtStartDrawTheFirstFrameAndArePresentedOnTheFrameLoopsThreadOnly) {
    const uint64_t foreign = GpuContext::foreignCurrents();
    auto build = StageProgramBuild::start(*context());
    ASSERT_TRUE(build);
    auto c = makeCompositor(std::move(build));
    ASSERT_TRUE(c);
    // The first frame takes them without being told to wait: a full red still, the right half green.
    StillImage s;
    s.width = s.height = 1;
    s.stride = 4;
    s.pixels = {255, 0, 0, 255};
    auto texture = c->makeImageTexture(std::move(s));
    ASSERT_TRUE(texture.ok());
    const StageQuad all = StageQuad::rect({0, 0, 8, 8}, {}, {8, 8});
    ASSERT_TRUE(c->render({StageDraw::textured(texture.value(), all, 1),
                           StageDraw::solid({0, 1, 0}, StageQuad::rect({4, 0, 4, 8}, {}, {8, 8}), 1)},
                          {0, 0, 0, 0}));
    Pixels p = readTarget(c->target());
    EXPECT_TRUE(near(p.at(1, 4), red, 0));
    EXPECT_TRUE(near(p.at(6, 4), green, 0));
    // The rounded-corner present program came from the same build.
    GpuRenderTarget out = GpuRenderTarget::create(40, 40);
    c->present({out.framebuffer(), 40, 40, 1}, 4);
    Pixels shown = readTarget(out);
    EXPECT_TRUE(near(shown.at(0, 0), clear, 0));
    EXPECT_TRUE(near(shown.at(10, 20), red, 0));
    EXPECT_TRUE(near(shown.at(30, 20), green, 0));

    EXPECT_FALSE(c->awaitPrograms());
    ASSERT_TRUE(c->render({}, {0, 0, 0, 0}));
    // programStats names the thread the programs were built on, which must be the one rendering.
    EXPECT_EQ(c->programStats().builtOn, std::this_thread::get_id());
    EXPECT_GT(c->programStats().buildSeconds, 0);
    EXPECT_EQ(GpuContext::foreignCurrents(), foreign) << "a context was made current on another thread";
}

// The first render fails, awaitPrograms returns the same stored error on each of two calls, and
// the builder ran only once.
TEST_F(ProgramBuild, AFailedBuildIsKeptDrawsNothingAndIsNotBuiltAgain) {
    auto c = makeCompositor(StageProgramBuild::start(*context(), builds.failing()));
    ASSERT_TRUE(c);
    EXPECT_FALSE(c->render({StageDraw::solid({1, 0, 0}, StageQuad::rect({0, 0, 8, 8}, {}, {8, 8}), 1)}, {0, 0, 0, 0}));
    for (int i = 0; i < 2; ++i) {
        const auto error = c->awaitPrograms();
        ASSERT_TRUE(error);
        EXPECT_EQ(error->code, IssueCode::rendererFailed);
        EXPECT_NE(error->message.find("stageSolidFragment.glsl"), std::string::npos) << error->message;
    }
    std::lock_guard lock(builds.mutex);
    EXPECT_EQ(builds.count, 1);
}

// With the context refused, start issues nothing; the programs are built when the first render
// takes them, and it draws green.
TEST_F(ProgramBuild, AContextRefusedAtStartIssuesNothingAndTheyAreBuiltWhenTaken) {
    RefusedContext refused;
    auto c = makeCompositor(StageProgramBuild::start(refused));
    ASSERT_TRUE(c);
    EXPECT_FALSE(c->awaitPrograms());
    ASSERT_TRUE(c->render({StageDraw::solid({0, 1, 0}, StageQuad::rect({0, 0, 8, 8}, {}, {8, 8}), 1)}, {0, 0, 0, 0}));
    EXPECT_TRUE(near(readTarget(c->target()).at(3, 3), green, 0));
}

// Freeing the unused programs raises no GL error, and the fixture's compositor still draws on this
// thread afterwards.
TEST_F(ProgramBuild, ACompositorGoneBeforeItsFirstFrameFreesWhatWasIssued) {
    auto c = makeCompositor(StageProgramBuild::start(*context()));
    ASSERT_TRUE(c);
    c.reset();
    EXPECT_EQ(takeGlError(), GLenum(GL_NO_ERROR));
    // This thread's context is current again and the next compositor draws.
    compositor().render({StageDraw::solid({1, 0, 0}, whole(), 1)}, {0, 0, 0, 0});
    EXPECT_TRUE(near(readTarget(compositor().target()).at(3, 3), red, 0));
}

}  // namespace
