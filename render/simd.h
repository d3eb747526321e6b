// Inside the engine only: which of its kernels run. Each kernel has a plain
// C++ body, which every processor compiles, and on x86-64 bodies for SSE2
// (with SSSE3 where the processor has it), AVX2 and AVX-512BW; the level in
// use (simdLevel(), render.h) chooses among them once, for the whole run.
#pragma once

#include "render/render.h"

namespace strivane::detail {

// True when the level in use allows `level`'s bodies.
inline bool simdAllows(SimdLevel level) { return simdLevel() >= level; }

}  // namespace strivane::detail
