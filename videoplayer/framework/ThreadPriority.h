// Scheduling of the picture threads (decoding and conversion to BGRA). On a
// machine that cannot keep up, the sound, the reading and the engine's tick
// must still get the processor when they need it: pictures can be passed
// over, a gap in the sound cannot. The picture threads run with a lower
// weight and as batch work (a wake-up does not take the processor from the
// running thread). Threads a picture thread starts (a decoder's own
// workers) inherit both.
#pragma once

// How much lower than the process's other threads a picture thread runs:
// a niceness this much above theirs (a tenth of their weight at 10).
// VIDEOPLAYER_PICTURE_NICE overrides it (0 to 19; 0 runs picture threads
// like every other).
constexpr int kPictureThreadNice = 5;

// Called at the start of a picture thread. Returns false when the
// thread's priority could not be lowered or it could not be made batch work
// (it then runs as before in that respect).
bool LowerPictureThreadPriority();
