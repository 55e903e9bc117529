#pragma once

namespace ombry::platform {

// What a thread does, which decides how far its priority is raised. Only sound asks: the displays are drawn
// and swapped by the frame loop on the main thread, which keeps its normal priority.
enum class ThreadRole {
    audio,  // real-time sound: a late pass is an audible gap
};

// How far raiseThreadPriority got.
enum class PriorityResult {
    realtime,  // a real-time scheduling class (SCHED_FIFO)
    nice,      // the system refused real-time; the thread's nice value was lowered instead
    unchanged, // the system allowed neither
};

// Raises the calling thread's scheduling priority where the system allows it. Best effort: never
// fails, at most writes a debug line. Call it at the top of the thread's body.
PriorityResult raiseThreadPriority(ThreadRole role);

}  // namespace ombry::platform
