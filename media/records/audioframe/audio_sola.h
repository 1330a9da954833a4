// Time stretching of whole frames with synchronised overlap-add: the
// frame is processed as 16-bit mono and the result converted back to its
// type; the result keeps the rate, has fresh energy and duration and is
// marked non-real (fill 2 after a shrink, 1 after a stretch). The input is
// left untouched; any thread.
#pragma once

#include "media/records/audioframe/audioframe.h"

// Removes ms of audio (an odd sample count removes one sample less); null
// when the frame is shorter than that or cannot be made.
audioframe* audio_sola_shrink(audioframe* frame, int ms);
// Adds ms of audio.
audioframe* audio_sola_stretch(audioframe* frame, int ms);
