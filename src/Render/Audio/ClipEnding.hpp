#pragma once
// How a clip's pictures and sound end, in one place. Its pictures play to their own end (its end trim,
// else its length): when it warns of its end and how long the transitions into and out of it may run are
// placed by that end, so that its picture moves until the next clip covers it. Its sound alone goes silent
// by its sound track's end, which may come first: the fade that takes it there runs on its own clock,
// however late the take or clear that ends the clip runs, and may be shorter than the picture's.
// Times are the clip's own (its player's); main thread.
#include <optional>

namespace ombry {

class AudioTapNode;

class ClipEnding {
public:
    // How much earlier than its fade must begin a clip warns of its end: time for the next clip to start,
    // so that it plays when the fade begins, on a busy machine too.
    static constexpr double kLead = 0.25;
    // The shortest ramp of a sound going off air: a cut does not click.
    static constexpr int kShortestRampMs = 14;
    static constexpr double kShortestRamp = kShortestRampMs / 1000.0;

    // `start`: its start trim; `end`: its pictures' end; `soundEnd`: its sound track's end when that comes
    // before `end` (0 otherwise); `loops`: it never ends by itself.
    ClipEnding(double start, double end, double soundEnd, bool loops)
        : start_(start), end_(end), soundEnd_(soundEnd), loops_(loops) {}

    // Where its sound ends: its sound track's end when that comes first.
    double soundEnd() const { return soundEnd_ > 0 && soundEnd_ < end_ ? soundEnd_ : end_; }
    // When it warns of its end for a transition of `seconds`: the transition and the lead before its
    // pictures end, so that a clear's or the next clip's fade has the whole transition while its picture
    // moves; a clip shorter than that warns as it starts (a boundary at the start itself is never crossed).
    // None for a clip that loops, has no length, or ends by a cut.
    std::optional<double> warningAt(double seconds) const;
    // The transition into it, at most `seconds`: short enough that after it the lead and half a transition
    // out of it still fit before its pictures end (at least half of what the lead leaves).
    double fittedIn(double seconds) const;
    // The picture's transition out of it beginning at its time `now` while it plays, at most `seconds`:
    // over by the end of its pictures, so that its last picture never stands still on the screens (a take
    // or a clear given late gets the time left). Its sound falls by `silence`.
    double fittedOut(double seconds, double now) const;
    // The picture's fade of a clear given at its time `now` while it plays, at most `seconds`: its last
    // picture stands still on the screens for no more than the lead (a clear given late fades faster),
    // and an end action's clear, which comes a transition before its end, has the whole transition.
    double fittedClear(double seconds, double now) const;
    // The tap's sound falls to silence by a little before its sound's end, over the `seconds` before (from
    // the next block when that is later, so the fall may be shorter than the picture's), whatever its cue
    // gain does; nothing for a clip that loops.
    void silence(AudioTapNode& tap, double seconds) const;
    // The tap's fade lifted: the clip plays on.
    static void lift(AudioTapNode& tap);

private:
    // Faded this long before its end: its last samples are silent ones, its picture gone as its last shows.
    static constexpr double kBeforeEnd = 0.02;
    bool ends() const { return !loops_ && end_ > 0; }

    double start_, end_, soundEnd_;
    bool loops_;
};

}  // namespace ombry
