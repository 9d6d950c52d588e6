// The vector routines of lane_kernels.h, written once for a lane count W (4 for SSE2, 8
// for AVX2, 16 for AVX-512) and compiled once per instruction set. Everything here has
// internal linkage, so the files that include this one keep their own copies; they include
// every other header first, and then this one inside their instruction-set region. The
// eight-lane forms exist where PENDULUM_LANES_AVX2 is 1, the sixteen-lane ones where
// PENDULUM_LANES_AVX512 is 1 as well.
//
// Each lane repeats the plain loop's operations in the plain loop's order, one IEEE single
// operation per source operation (the build contracts nothing), so each lane gives the
// plain loop's bits. Where the plain code rounds a double result once to float and checks
// for the rare midpoint case (mulFD, addFD), the lanes do the double arithmetic in double
// lanes and hand the few lanes that would need the careful rounding to the plain function.
#pragma once

#include "synth/lanes/table.h"
