// The synthesizer as the rest of the program sees it; app/, audio/ and player/ include this
// header and nothing else under synth/.
//
// An instance is one SynthInstance, a plain block its owner allocates (it is large: keep it
// on the heap or in static storage). Its owner chooses the lane table, the thread pool and
// the seeds (setLaneKernels, setRenderPool, setFixedSeed), then calls init with the patch
// map and the sample rate, setGlobals with the song's global block and setSpeechTexts with
// the speech texts; after that it alternates processMessages (one batch of messages at a
// sample position) and render (any number of sample frames). Instances share nothing, so
// several may run at once on different threads, each with its own pool or none.
//
// The synthesizer computes in single precision, rounded after every operation; render
// enters that numeric mode itself, and NumericMode gives it to callers that compute
// alongside (the output's 16-bit conversion).
#pragma once

#include "synth/base/synth_math.h"      // NumericMode, toInt32
#include "synth/engine/globals.h"       // setGlobals
#include "synth/engine/render_pool.h"   // RenderPool, poolSetThreads, kMaxRenderThreads
#include "synth/engine/synth_instance.h" // SynthInstance, init, render, the queries
#include "synth/lanes/lane_kernels.h"   // the lane tables an owner may choose from
#include "synth/speech/text_reader.h"   // kMaxDurationNumber, the speech texts' reader
