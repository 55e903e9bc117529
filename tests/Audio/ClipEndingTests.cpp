// Where a clip's ending is placed: its picture's transitions by the end of its pictures, its sound's
// silence by the end of its sound track, for clips whose sound ends with their pictures, a little before,
// or seconds before.
#include <gtest/gtest.h>

#include <limits>

#include "AudioTestSupport.hpp"
#include "Render/Audio/AudioTapNode.hpp"
#include "Render/Audio/ClipEnding.hpp"

namespace ombry {
namespace {

constexpr double kLead = ClipEnding::kLead;

TEST(ClipEnding, ThePicturesTransitionsArePlacedByTheirEndWhereverTheSoundEnds) {
    struct Row {
        const char* label;
        double start, end, soundEnd;
        bool loops;
        double fade;
        std::optional<double> warning;  // when it warns of its end
        double in;                      // the fade into it
        double now, out, clear;         // a take's fade out of it and a clear's, beginning at `now`
    };
    const double none = 0;
    const Row rows[] = {
        {"no sound end", 0, 6, none, false, 0.6, 6 - 0.6 - kLead, 0.6, 3, 0.6, 0.6},
        {"sound to the end", 0, 6, 6, false, 1.5, 6 - 1.5 - kLead, 1.5, 3, 1.5, 1.5},
        {"sound 0.2 s early", 0, 4, 3.8, false, 0.6, 4 - 0.6 - kLead, 0.6, 4 - 0.6 - kLead, 0.6, 0.6},
        {"sound 5 s early, 0.6 s", 0, 6, 1, false, 0.6, 5.4 - kLead, 0.6, 3, 0.6, 0.6},
        {"sound 5 s early, 1.5 s", 0, 6, 1, false, 1.5, 4.5 - kLead, 1.5, 4.5 - kLead, 1.5, 1.5},
        {"sound 5 s early, a take in its silent tail", 0, 6, 1, false, 1.0, 5 - kLead, 1.0, 3, 1.0, 1.0},
        {"sound 0.2 s early in 6 s", 0, 6, 5.8, false, 1.5, 4.5 - kLead, 1.5, 4.5 - kLead, 1.5, 1.5},
        {"a start trim", 2, 6, 3, false, 0.6, 5.4 - kLead, 0.6, 3, 0.6, 0.6},
        // An end action's clear comes a transition before the end: its picture has the whole transition.
        {"an end action's clear on time", 0, 6, 1, false, 1.5, 4.5 - kLead, 1.5, 4.5, 1.48, 1.5},
        // Less than the transition left: a take's fade is the time left, a little before the end; a
        // clear's holds the last picture no longer than the lead.
        {"0.3 s before the end", 0, 6, 5.8, false, 1.5, 4.5 - kLead, 1.5, 5.7, 0.28, 0.3 + kLead},
        {"after the end's margin", 0, 6, 1, false, 1.0, 5 - kLead, 1.0, 5.99, ClipEnding::kShortestRamp, 0.01 + kLead},
        // Shorter than its fade and the lead: warns as it starts, and its fade in leaves room for one out.
        {"1.1 s, a 1 s fade", 0, 1.1, none, false, 1.0, 0.001, 0.425, 0.5, 0.58, 0.6 + kLead},
        {"1.1 s with 0.5 s of sound, a 1 s fade", 0, 1.1, 0.5, false, 1.0, 0.001, 0.425, 0.5, 0.58, 0.6 + kLead},
        {"0.8 s, a 1.5 s fade", 0, 0.8, none, false, 1.5, 0.001, 0.275, 0.3, 0.48, 0.5 + kLead},
        {"1.1 s, a 0.6 s fade", 0, 1.1, none, false, 0.6, 1.1 - 0.6 - kLead, 0.55, 0.3, 0.6, 0.6},
        {"looping", 0, 6, 1, true, 0.6, std::nullopt, 0.6, 5.9, 0.6, 0.6},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        const ClipEnding ending(row.start, row.end, row.soundEnd, row.loops);
        const auto warning = ending.warningAt(row.fade);
        ASSERT_EQ(warning.has_value(), row.warning.has_value());
        if (warning) {
            EXPECT_NEAR(*warning, *row.warning, 1e-9);
        }
        EXPECT_NEAR(ending.fittedIn(row.fade), row.in, 1e-9);
        EXPECT_NEAR(ending.fittedOut(row.fade, row.now), row.out, 1e-9);
        EXPECT_NEAR(ending.fittedClear(row.fade, row.now), row.clear, 1e-9);
        EXPECT_NEAR(ending.soundEnd(), row.soundEnd > 0 ? row.soundEnd : row.end, 1e-9);
    }
}

// The sound's silence stays at its own end: a clip whose sound ends 5 s before its pictures is silent by
// then, whatever the picture's transitions do; one cleared or replaced after its sound's fall should have
// begun falls over what is left (from the next block), so its fall is shorter than the transition.
TEST(ClipEnding, TheSoundIsSilentByTheEndOfItsSoundTrack) {
    struct Row {
        const char* label;
        double end, soundEnd, fade;
        double from;       // the first block's time
        double fullUntil;  // heard at its full level up to here
    };
    const Row rows[] = {
        {"sound 5 s early, silenced at its start", 6, 1, 0.6, 0, 1 - 0.02 - 0.6},
        {"sound 0.2 s early, silenced a transition and the lead before the pictures end", 4, 3.8, 0.6, 3.15,
         3.8 - 0.02 - 0.6},
        {"sound 0.2 s early, silenced as its sound's fall should have begun, 1.5 s", 6, 5.8, 1.5, 4.5, 4.5},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        AudioTapNode node(true);
        media::AudioFormat format;
        format.sampleRate = 48000;
        format.channels = 1;
        static_cast<media::AudioProcessor&>(node).prepare(format);
        node.setCueGain(1.0, 0.001);
        ClipEnding(0, row.end, row.soundEnd, false).silence(node, row.fade);
        double heardAtEnd = -1, lastFull = row.from;
        for (double t = row.from; t < row.soundEnd; t += 0.01) {
            test::PlanarBlock b(1, 480);
            b.block.time = t;
            static_cast<media::AudioProcessor&>(node).process(b.block);
            if (b.data[0][479] >= 0.999f) lastFull = t + 0.01;
            if (t + 0.01 >= row.soundEnd - 0.015) heardAtEnd = std::max(heardAtEnd, double(b.data[0][479]));
        }
        EXPECT_EQ(heardAtEnd, 0.0) << "heard at its sound's end";
        EXPECT_GE(lastFull, row.fullUntil - 0.011) << "its fall began early";
        EXPECT_LE(lastFull, row.fullUntil + 0.011) << "its fall began late";
    }
}

}  // namespace
}  // namespace ombry
